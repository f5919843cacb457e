// Flash layouts, run by hand: EPROM bit slicing of 64 MiB at widths 1, 4 and
// 8 with an unaligned first frame (and width 1 aligned), read padding of 64
// MiB, and the bit-boundary compression of random and sparse data; a memcpy
// of the same bytes beside them for the ratio. Each case reports its
// throughput and the process's peak resident memory (counter "peak_rss_mib").
// Other flash-layout cases join this file.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pof_layout.h"
#include "prefstore/prefstore.h"

namespace {

constexpr uint64_t IMAGE_BYTES = uint64_t{64} << 20;

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void fill(unsigned char* p, uint64_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    for (uint64_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = rng();
        std::memcpy(p + i, &v, 8);
    }
}

// `width` lines of 64 MiB in total, each a frame of 13 bits with 3 unused
// (so every later bit starts unaligned) and one big frame; padding 0 and a
// whole first frame keep width 1 aligned.
struct PAGE {
    std::vector<std::deque<PGMIO_BIT_VECTOR*>> lines;
    PAGE(unsigned width, bool aligned) {
        const uint64_t per_line = IMAGE_BYTES / width * 8;
        for (unsigned k = 0; k < width; ++k) {
            std::deque<PGMIO_BIT_VECTOR*> list;
            auto* big = new PGMIO_BIT_VECTOR(per_line, false, PGMIO_GENERAL_BV_FRAME);
            fill(big->get_base_address(), per_line / 8, k + 1);
            list.push_back(big);
            if (!aligned) {
                auto* first = new PGMIO_BIT_VECTOR(uint64_t{16}, true, PGMIO_GENERAL_BV_FRAME);
                first->set_padding(3);
                list.push_back(first);
            }
            lines.push_back(list);
        }
    }
    ~PAGE() {
        for (auto& l : lines)
            for (auto* f : l) delete f;
    }
};

void slice(benchmark::State& state, unsigned width, bool aligned) {
    PAGE page(width, aligned);
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH("bench.pof"), "NONE", &options, width, 1, false, 10.0, 1.0, false, true);
    for (auto _ : state) {
        PGMIO_LOGICAL_ADDR_DATA* block = nullptr;
        if (!pgmio_slice_eprom_bits(page.lines, block, &setup, false, 0)) state.SkipWithError("slicing failed");
        benchmark::DoNotOptimize(block);
        delete block;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
    state.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_SliceWidth1Aligned(benchmark::State& state) { slice(state, 1, true); }
void BM_SliceWidth1Unaligned(benchmark::State& state) { slice(state, 1, false); }
void BM_SliceWidth4Unaligned(benchmark::State& state) { slice(state, 4, false); }
void BM_SliceWidth8Unaligned(benchmark::State& state) { slice(state, 8, false); }

// Read padding of a width-1 page (first-read padding of 5 bits, a shifted
// copy into an all-ones buffer).
void BM_ReadPadding(benchmark::State& state) {
    cfg_test_set_value("PGM_OVERWRITE_BS_FOR_ALL_SCHEME", "on");
    cfg_test_set_value("PGM_OVERWRITE_FIRST_READ_PADDING_BITS", "5");
    PAGE page(1, true);
    PGMIO_FILE_OPTIONS options;
    options.set_mode(static_cast<PGMIO_CONFIG_SCHEME>(7));
    PGMIO_CCF setup(FIO_PATH("bench.pof"), "NONE", &options, 1, 1, false, 10.0, 1.0, false, true);
    for (auto _ : state) {
        PGMIO_LOGICAL_ADDR_DATA* block = nullptr;
        if (!pgmio_slice_eprom_bits(page.lines, block, &setup, false, 0)) state.SkipWithError("padding failed");
        delete block;
    }
    cfg_test_set_value("PGM_OVERWRITE_BS_FOR_ALL_SCHEME", "");
    cfg_test_set_value("PGM_OVERWRITE_FIRST_READ_PADDING_BITS", "");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
    state.counters["peak_rss_mib"] = peak_rss_mib();
}

// Compression with 4-bit packets; sparse data have 90 % zero nibbles.
void compress(benchmark::State& state, unsigned zero_percent, uint32_t alignment) {
    PGMIO_BITFIELD image("bench", IMAGE_BYTES * 8, false, 0, false, 0, false, 0, false);
    unsigned char* p = image.get_base_address();
    fill(p, IMAGE_BYTES, 9);
    if (zero_percent != 0) {
        std::mt19937 rng(5);
        for (uint64_t i = 0; i < IMAGE_BYTES; ++i) {
            if (rng() % 100 < zero_percent) p[i] &= 0xF0;
            if (rng() % 100 < zero_percent) p[i] &= 0x0F;
        }
    }
    for (auto _ : state) {
        PGMIO_BITFIELD* out = nullptr;
        int32_t last = 0;
        pgmio_compress_bitfield(&image, 0, &out, &last, 4, alignment, false, true, false);
        state.counters["ratio"] = static_cast<double>(out->get_qword_bit_size()) / (IMAGE_BYTES * 8);
        delete out;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
    state.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_CompressRandom(benchmark::State& state) { compress(state, 0, 0); }
void BM_CompressSparse(benchmark::State& state) { compress(state, 90, 0); }
void BM_CompressSparseAligned80(benchmark::State& state) { compress(state, 90, 80); }

// The reference: one memcpy of the same bytes.
void BM_Memcpy(benchmark::State& state) {
    std::vector<unsigned char> src(IMAGE_BYTES, 0x5A);
    std::unique_ptr<unsigned char[]> dst(new unsigned char[IMAGE_BYTES]);
    for (auto _ : state) {
        std::memcpy(dst.get(), src.data(), IMAGE_BYTES);
        benchmark::DoNotOptimize(dst.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliceWidth1Aligned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliceWidth1Unaligned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliceWidth4Unaligned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliceWidth8Unaligned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPadding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressSparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressSparseAligned80)->Unit(benchmark::kMillisecond);

}  // namespace
