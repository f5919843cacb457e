// The frame builder's CRCs over large data: the bit-range CRC-16 of the
// frame CRCs (byte-aligned and from bit 3), the 8-bit CRC, the 32-bit CRC of
// processor-system data, and the line-order 32-bit CRC of the EDCRC over
// frames of widths 8 and 32 (transpose and table CRC), each over 64 MiB.
// Goal: 1 GB/s per core or more for the CRC-16 and the 32-bit CRCs. Run by
// hand (./dev bench --benchmark_filter=F2pCrc); reports bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "progshared/progshared.h"

namespace {

struct BENCH_TAG {};

constexpr uint64_t k_bytes = uint64_t{64} << 20;

const std::vector<unsigned char>& data() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> v(k_bytes + 64);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& b : v) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<unsigned char>(x);
        }
        return v;
    }();
    return bytes;
}

}  // namespace

// The frame geometry of a benchmark: any device's builder, with the width
// and words per frame set directly.
template <>
struct PGMIO_F2P_PEER<BENCH_TAG> {
    static std::unique_ptr<PGMIO_F2P> builder(uint32_t width, uint32_t words) {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNRILK");
        if (device == nullptr) return nullptr;
        auto f2p = std::make_unique<PGMIO_F2P>(device, "SYNRILK");
        f2p->m_cb_data_width = width;
        f2p->m_parallel_frame_size = words;
        return f2p;
    }
};

namespace {

// CRC-16 over 64 MiB from bit `first` (0: whole bytes; 3: every byte
// straddles two).
void BM_F2pCrc16BitRange(benchmark::State& state) {
    const auto first = static_cast<uint64_t>(state.range(0));
    data();  // made before the clock runs
    for (auto _ : state)
        benchmark::DoNotOptimize(PROGSHARED::calculate_crc16(data().data(), first, 8 * k_bytes, 0xFFFF, 0xA001));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
}
BENCHMARK(BM_F2pCrc16BitRange)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_F2pCrc8(benchmark::State& state) {
    auto f2p = PGMIO_F2P_PEER<BENCH_TAG>::builder(8, 1);
    if (!f2p) return state.SkipWithError("no device SYNRILK");
    for (auto _ : state) benchmark::DoNotOptimize(f2p->calculate_crc8(data().data(), 5, 8 * k_bytes, 0xFF));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
}
BENCHMARK(BM_F2pCrc8)->Unit(benchmark::kMillisecond);

void BM_F2pHpsCrc(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PGMIO_F2P::calculate_hps_crc(data().data(), 8 * k_bytes, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
}
BENCHMARK(BM_F2pHpsCrc)->Unit(benchmark::kMillisecond);

// The EDCRC's line-order CRC over 64 MiB in frames of `words` words of
// `width` bits (width 8: 1 byte per word, width 32: 4).
void BM_F2pCrc32Reverse(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto words = static_cast<uint32_t>(state.range(1));
    auto f2p = PGMIO_F2P_PEER<BENCH_TAG>::builder(width, words);
    if (!f2p) return state.SkipWithError("no device SYNRILK");
    const uint64_t frame_bytes = uint64_t{words} * (width / 8);
    const uint64_t frames = k_bytes / frame_bytes;
    data();  // made before the clock runs
    for (auto _ : state) {
        uint32_t crc = 0;
        for (uint64_t i = 0; i < frames; ++i)
            crc ^= f2p->calculate_crc32_reverse(data().data() + i * frame_bytes, 0, 0, 0x80000000u);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames * frame_bytes));
}
BENCHMARK(BM_F2pCrc32Reverse)
    ->Args({8, 1000})
    ->Args({8, 4096})
    ->Args({32, 250})
    ->Args({32, 1021})
    ->Args({32, 1024})
    ->Args({32, 256})
    ->Unit(benchmark::kMillisecond);

}  // namespace
