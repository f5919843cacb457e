// The UTR1ES bitstream of a 4096-frame engineering-sample image
// (PGMIO_F2P::create_utr1es_bitstream with the production device's
// constants, with and without the CRAM CRC) beside the serial builder of the
// engineering-sample device itself on the same image (its frame count set to
// 4096, the engineering-sample flag off), which should take at least half as
// long. Needs the build tree's device database. Run by hand:
// ./dev bench --benchmark_filter=F2pUtr1es
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"

namespace {
struct UTR_BENCH_TAG {};
}  // namespace

template <>
struct PGMIO_F2P_PEER<UTR_BENCH_TAG> {
    static void as_plain_builder(PGMIO_F2P& b, uint32_t n_frames) {
        b.m_n_frames = n_frames;
        b.m_es_bitstream = false;
    }
};

namespace {

constexpr uint32_t kFrames = 4096;
constexpr uint64_t kImageBits = uint64_t(kFrames) * 1440;
// Bit 9 of the option register switches the CRAM CRC off.
constexpr uint32_t kNoCramCrc = 1u << 9;

std::unique_ptr<PGM_CHAIN_ELEMENT> element_of(uint32_t option_reg) {
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(ZOD_AVOICE_INDEX::lookup_device("LX3V70B912G2ES"));
    auto* image = new PGMIO_BITFIELD("utr1es_bench", kImageBits, false, 13646, false, 0, false, 32, false);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t i = 0; i < image->get_byte_size(); ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        image->get_base_address()[i] = static_cast<unsigned char>(x);
    }
    image->set_option_reg(option_reg);
    element->set_bitfield(image);
    element->init_bv_list(0);
    return element;
}

// range(0): 1 with the CRAM CRC.
void BM_F2pUtr1esBitstream(benchmark::State& state) {
    auto element = element_of(state.range(0) ? 0 : kNoCramCrc);
    PGMIO_F2P builder(ZOD_AVOICE_INDEX::lookup_device("LX3V85"), "lx3v70b912g2es");
    builder.set_device_id(3);
    for (auto _ : state) {
        builder.create_utr1es_bitstream(element.get(), nullptr);
        state.PauseTiming();
        element->clear_bv_list(0, false);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageBits / 8));
}
BENCHMARK(BM_F2pUtr1esBitstream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_F2pUtr1esSerialBuilderOnTheSameImage(benchmark::State& state) {
    auto element = element_of(kNoCramCrc);
    PGMIO_F2P builder(ZOD_AVOICE_INDEX::lookup_device("LX3V70B912G2ES"), "LX3V70B912G2ES");
    PGMIO_F2P_PEER<UTR_BENCH_TAG>::as_plain_builder(builder, kFrames);
    for (auto _ : state) {
        builder.create_serial_bitstream(element.get(), nullptr);
        state.PauseTiming();
        element->clear_bv_list(0, false);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageBits / 8));
}
BENCHMARK(BM_F2pUtr1esSerialBuilderOnTheSameImage)->Unit(benchmark::kMillisecond);

}  // namespace
