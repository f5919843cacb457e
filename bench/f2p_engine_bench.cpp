// The conversion driver's heavy path on a 256 MiB bitstream: an element's
// frames (list 0, reused as built) joined by the chain concatenation and
// stitched into one vector in sent order, for frames of an 8-bit and a
// 32-bit control-block geometry. Peak resident memory is reported as a
// counter (goal: at most three times the bitstream). Run by hand:
// ./dev bench --benchmark_filter=F2pEngine
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"

namespace {

constexpr uint64_t kStreamBytes = 256u << 20;

// An element of the main-road device whose list 0 holds frames of
// `frame_bytes` bytes, kStreamBytes in all, built for Passive Serial.
std::unique_ptr<PGM_CHAIN_ELEMENT> element_with_frames(uint32_t frame_bytes) {
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(ZOD_AVOICE_INDEX::lookup_device("SYNROAD"));
    element->set_bitfield(new PGMIO_BITFIELD("Bench", 96, false, 0, false, 0, false, 16, false));
    element->set_bitstream_mode(PGMIO_CS_1BIT_PASSIVE_SERIAL);
    element->init_bv_list(0);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t done = 0; done < kStreamBytes; done += frame_bytes) {
        auto* frame = new PGMIO_BIT_VECTOR(uint64_t(frame_bytes) * 8, false, PGMIO_CORE_FRAME);
        unsigned char* p = frame->get_base_address();
        for (uint32_t i = 0; i + 8 <= frame_bytes; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(p + i, &x, 8);
        }
        element->get_bv_list(0)->push_back(frame);
    }
    return element;
}

// range(0): frame bytes (4 KiB + 1 line of an 8-bit geometry, 4 KiB of a
// 32-bit one).
void BM_F2pEngineConcatenateAndStitch(benchmark::State& state) {
    auto element = element_with_frames(static_cast<uint32_t>(state.range(0)));
    const std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
    for (auto _ : state) {
        std::deque<PGMIO_BIT_VECTOR*> list;
        const bool ok = PGMIO_F2P::create_concatenated_bitstream(&chain, list, true, false,
                                                                 PGMIO_CS_1BIT_PASSIVE_SERIAL, nullptr, false);
        std::unique_ptr<PGMIO_BIT_VECTOR> stitched(ok ? PGMIO_BIT_VECTOR::reverse_byte_stitch(list, false) : nullptr);
        benchmark::DoNotOptimize(stitched.get());
        for (PGMIO_BIT_VECTOR* v : list) delete v;
        if (!ok) state.SkipWithError("concatenation failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStreamBytes));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_F2pEngineConcatenateAndStitch)->Arg(4097)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
