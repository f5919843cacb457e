// The unified JTAG engine's flash data sections on a 256 MiB flash image in
// four partitions of 64 MiB, a quarter of its 4096-byte blocks erased (0xFF)
// and the rest pseudo-random, written into a stream that only counts:
// - digest: the four digest tables (2 MiB and 64 KiB data digests in one
//   read, then the erased digests), against one SHA-512 pass over the image
//   (BM_Sha512Floor, what sha512sum does; run `sha512sum` on 256 MiB by
//   hand to compare);
// - bypass: the bypass maps of the four partitions;
// - text: the flash data chunks as hexadecimal text (compression off),
//   against stapl_arrays_bench's BM_hex per byte;
// - compression: the flash data chunks compressed;
// - all: the device data (jam2_gen_dev_data) of one element with that
//   flash, compression on and off, with the peak resident size against the
//   image.
// Run by hand (./dev bench), never a timed test.
//
// Goals: digest within 1.2x the time of SHA-512 over the bytes it digests
// (every data byte is digested twice, in 2 MiB and in 64 KiB blocks: compare
// with twice BM_Sha512Floor); bypass >= 2 GB/s; hexadecimal text within 2x
// stapl_arrays_bench's BM_hex per byte; peak resident size <= 1.5x the
// image (no copy of the flash data).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "bench_counting.h"
#include "../tests/stapl/uni_engine_test_peer.h"
#include "algolib/algolib.h"
#include "basekit/evp_digest.h"
#include "bench_peak.h"
#include "pgmio_jtag_unified_engine_export.h"

namespace {

using PEER = PGMIO_JTAG_UNI_ENGINE_TEST_PEER;

constexpr uint64_t k_image_bytes = uint64_t{256} << 20;
constexpr uint32_t k_partitions = 4;
constexpr uint64_t k_partition_bytes = k_image_bytes / k_partitions;

// A QSPI-like flash (count size 1, address step 1) whose image is cut into
// four partitions.
class BENCH_FLASH : public PGMALGO_FLASH_INFO {
public:
    explicit BENCH_FLASH(unsigned char* bv) : PGMALGO_FLASH_INFO("bench", k_image_bytes, bv, k_image_bytes) {}
    uint64_t get_qword_bv_n_bytes() const override { return m_bv_n_bytes; }
    uint32_t get_data_count_size() const override { return 1; }
    uint32_t get_address_step_size() const override { return 1; }
    uint32_t get_partition_count() const override { return k_partitions; }
    uint32_t get_partition_address(uint32_t i) const override { return static_cast<uint32_t>(i * k_partition_bytes); }
    uint32_t get_partition_size(uint32_t i) const override {
        return i < k_partitions ? static_cast<uint32_t>(k_partition_bytes) : 0;
    }
    unsigned char* get_partition_bv(uint32_t i) const override {
        return i < k_partitions ? m_bv + i * k_partition_bytes : nullptr;
    }
};

// The image: every fourth 4096-byte block erased, the others pseudo-random.
const std::vector<unsigned char>& image() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(k_image_bytes);
        uint64_t s = 0x9E3779B97F4A7C15ull;
        for (uint64_t i = 0; i + 8 <= k_image_bytes; i += 8) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            std::memcpy(b.data() + i, &s, 8);
        }
        for (uint64_t block = 0; block < k_image_bytes / 4096; block += 4)
            std::memset(b.data() + block * 4096, 0xFF, 4096);
        return b;
    }();
    return bytes;
}

// An engine with one algorithm element holding the bench flash, writing
// into a counting stream.
struct BENCH_ENGINE {
    explicit BENCH_ENGINE(bool compress) : out(&sink), engine("/nonexistent/bench.jam") {
        PEER::set_output(engine, &out);
        PEER::set_conversion_mode(engine, SVF_JAM_2);
        PEER::set_compress(engine, compress);
        algo = new PGMALGO_ELEMENT(static_cast<DEV_FAMILY_ENUM>(28), static_cast<DEV_DEVICE_ENUM>(1),
                                   PGMALGO_JTAG_INFO(10), 0, 0, nullptr);
        PEER::algo_elements(engine).push_back(algo);
        algo->add_flash_info(new BENCH_FLASH(const_cast<unsigned char*>(image().data())));
    }
    COUNTING_BUF sink;
    std::ostream out;
    PGMIO_JTAG_UNI_ENGINE engine;
    PGMALGO_ELEMENT* algo = nullptr;
};

void BM_Sha512Floor(benchmark::State& state) {
    const std::vector<unsigned char>& bytes = image();
    uint8_t digest[64];
    for (auto _ : state) {
        GEN_EVP_DIGEST::compute(GEN_DIGEST_KIND::SHA512, bytes.data(), bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_image_bytes));
}
BENCHMARK(BM_Sha512Floor)->Unit(benchmark::kMillisecond);

void BM_Digest(benchmark::State& state) {
    image();
    BENCH_ENGINE b(false);
    for (auto _ : state) {
        for (unsigned long type : {168ul, 170ul, 169ul, 171ul})
            if (!PEER::flash_sha_data(b.engine, b.algo, 0, type)) state.SkipWithError("digest refused");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_image_bytes));
}
BENCHMARK(BM_Digest)->Unit(benchmark::kMillisecond);

void BM_Bypass(benchmark::State& state) {
    image();
    BENCH_ENGINE b(false);
    for (auto _ : state)
        if (!PEER::flash_bypass_data(b.engine, b.algo, 0)) state.SkipWithError("bypass refused");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_image_bytes));
}
BENCHMARK(BM_Bypass)->Unit(benchmark::kMillisecond);

// The flash data chunks: range(0) 0 hexadecimal text, 1 compressed.
void BM_FlashData(benchmark::State& state) {
    image();
    BENCH_ENGINE b(state.range(0) != 0);
    for (auto _ : state)
        if (!PEER::flash_data(b.engine, b.algo, 0)) state.SkipWithError("flash data refused");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_image_bytes));
    state.counters["text_per_byte"] =
        static_cast<double>(b.sink.count) / static_cast<double>(state.iterations() * k_image_bytes);
}
BENCHMARK(BM_FlashData)->ArgName("compressed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole device data of the element: tables, every flash section, the
// flash API procedures (into a temporary file) and the fuse tables.
void BM_AllSections(benchmark::State& state) {
    image();
    bench_peak::reset_peak();
    for (auto _ : state) {
        BENCH_ENGINE b(state.range(0) != 0);
        if (!b.engine.jam2_gen_dev_data()) state.SkipWithError("the device data refused");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_image_bytes));
    bench_peak::report_peak(state, k_image_bytes);
}
BENCHMARK(BM_AllSections)->ArgName("compressed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
