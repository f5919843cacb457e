// The advanced dynamic compressor (PGMIO_ADV_DYNAMIC_CMP) on 64 MiB of
// run-heavy, nibble-sparse and random data: compression, decompression, and
// a round trip (compress, decompress, compare). Run by hand
// (./dev bench); reports input bytes per second, the stream's size against
// the input, the process's peak resident size from the start of the case
// (the held input included) and that peak against the input.
// Goals: compression >= 200 MB/s and decompression >= 1 GB/s on run-heavy
// data, peak memory <= 3x the input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_peak.h"
#include "pgmio_adv_dynamic_cmp_export.h"

namespace {

constexpr size_t k_bytes = size_t{64} << 20;

enum DATA { RUNS = 0, SPARSE = 1, RANDOM = 2 };

using bench_peak::reset_peak;

void report_peak(benchmark::State& state) { bench_peak::report_peak(state, k_bytes); }

// Configuration-image-like data: long runs of 0x00 and 0xFF, runs of other
// bytes, short literal stretches between them.
// One kind is held at a time, so the peak stays that of one input.
const std::vector<uint8_t>& data(DATA kind) {
    static std::vector<uint8_t> b;
    static int held = -1;
    if (held == kind) return b;
    held = kind;
    std::vector<uint8_t>().swap(b);
    std::mt19937 rng(17 + kind);
    b.reserve(k_bytes);
    while (b.size() < k_bytes) {
        if (kind == RANDOM) {
            b.push_back(static_cast<uint8_t>(rng()));
        } else if (kind == SPARSE) {
            const uint8_t lo = rng() % 10 < 7 ? 0 : static_cast<uint8_t>(1 + rng() % 15);
            const uint8_t hi = rng() % 10 < 7 ? 0 : static_cast<uint8_t>(1 + rng() % 15);
            b.push_back(static_cast<uint8_t>(hi << 4 | lo));
        } else {
            const unsigned what = rng() % 8;
            const size_t len = 16 + rng() % 20000;
            if (what < 4) b.insert(b.end(), len, 0x00);
            else if (what < 6) b.insert(b.end(), len, 0xFF);
            else if (what == 6) b.insert(b.end(), len / 16, static_cast<uint8_t>(rng()));
            else for (size_t i = 0; i < 64; ++i) b.push_back(static_cast<uint8_t>(rng()));
        }
    }
    b.resize(k_bytes);
    return b;
}

void BM_Compress(benchmark::State& state) {
    const auto& in = data(static_cast<DATA>(state.range(0)));
    reset_peak();
    uint32_t stream_size = 0;
    for (auto _ : state) {
        PGMIO_ADV_DYNAMIC_CMP cmp(in.data(), static_cast<uint32_t>(in.size()), state.range(1) != 0);
        if (!cmp.compress_data()) state.SkipWithError("compression failed");
        stream_size = cmp.get_output_data_size();
        benchmark::DoNotOptimize(cmp.get_output_data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["stream_per_input"] = static_cast<double>(stream_size) / static_cast<double>(in.size());
    report_peak(state);
}

void BM_Decompress(benchmark::State& state) {
    const auto& in = data(static_cast<DATA>(state.range(0)));
    reset_peak();
    PGMIO_ADV_DYNAMIC_CMP packer(in.data(), static_cast<uint32_t>(in.size()), state.range(1) != 0);
    packer.compress_data();
    for (auto _ : state) {
        PGMIO_ADV_DYNAMIC_CMP cmp(packer.get_output_data(), packer.get_output_data_size(), state.range(1) != 0);
        if (!cmp.decompress_data() || cmp.get_output_data_size() != in.size())
            state.SkipWithError("decompression failed");
        benchmark::DoNotOptimize(cmp.get_output_data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    report_peak(state);
}

// The class's own round trip, as an outside tool makes it: compress, decode
// the stream with a second object (no copy of it), compare. (The conversion
// engine decodes and compares as it goes; f2p_compress_bench times that
// road.)
void BM_CompressAndVerify(benchmark::State& state) {
    const auto& in = data(static_cast<DATA>(state.range(0)));
    reset_peak();
    for (auto _ : state) {
        PGMIO_ADV_DYNAMIC_CMP cmp(in.data(), static_cast<uint32_t>(in.size()), state.range(1) != 0);
        cmp.compress_data();
        PGMIO_ADV_DYNAMIC_CMP decoder(cmp.get_output_data(), cmp.get_output_data_size(), state.range(1) != 0);
        if (!decoder.decompress_data() || decoder.get_output_data_size() != in.size() ||
            std::memcmp(decoder.get_output_data(), in.data(), in.size()) != 0)
            state.SkipWithError("round trip failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    report_peak(state);
}

// Arguments: data kind (0 runs, 1 sparse, 2 random), four bytes boundary.
void data_kinds(benchmark::internal::Benchmark* b) {
    b->ArgNames({"data", "fb"});
    for (int kind : {RUNS, SPARSE, RANDOM})
        for (int fb : {0, 1}) b->Args({kind, fb});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Compress)->Apply(data_kinds);
BENCHMARK(BM_Decompress)->Apply(data_kinds);
BENCHMARK(BM_CompressAndVerify)->Apply(data_kinds);

}  // namespace
