// Bit arrays: unaligned cat, sub-range copy and offset init_array
// of 64 Mbit, which shift and merge per byte (words on little-endian hosts)
// and never loop per bit. Run by hand: ./dev bench --benchmark_filter=BitArray
#include <benchmark/benchmark.h>

#include <cstdint>

#include "pgm_bit_array.h"

namespace {

constexpr uint32_t kBits = 64u << 20;

const PGM_BIT_ARRAY& source() {
    static const PGM_BIT_ARRAY array = [] {
        PGM_BIT_ARRAY a(kBits + 64, 0);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (uint32_t k = 0; k < a.n_bytes_allocated(); ++k) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            a.data()[k] = static_cast<unsigned char>(x);
        }
        return a;
    }();
    return array;
}

// Appends 64 Mbit from source bit `offset` to an array of 3 bits, so the
// destination is unaligned too (offset 5 makes both sides unaligned by
// different amounts; offset 0 leaves only the destination unaligned).
void BM_BitArrayCatUnaligned(benchmark::State& state) {
    const PGM_BIT_ARRAY& src = source();
    const auto offset = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        PGM_BIT_ARRAY dst(3, 1);
        dst.cat(src, offset, kBits);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kBits / 8));
}
BENCHMARK(BM_BitArrayCatUnaligned)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

// Sub-range copy of 64 Mbit from source bit `offset` (8: byte-aligned memcpy).
void BM_BitArraySubRangeCopy(benchmark::State& state) {
    const PGM_BIT_ARRAY& src = source();
    const auto offset = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        PGM_BIT_ARRAY dst(src, offset, kBits);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kBits / 8));
}
BENCHMARK(BM_BitArraySubRangeCopy)->Arg(8)->Arg(5)->Unit(benchmark::kMillisecond);

// init_array at offsets into a buffer that is already large enough.
void BM_BitArrayInitArrayOffset(benchmark::State& state) {
    const PGM_BIT_ARRAY& src = source();
    PGM_BIT_ARRAY dst(kBits + 64, 0);
    for (auto _ : state) {
        dst.init_array(src.data(), 3, 6, kBits);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kBits / 8));
}
BENCHMARK(BM_BitArrayInitArrayOffset)->Unit(benchmark::kMillisecond);

}  // namespace
