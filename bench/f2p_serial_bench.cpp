// Data frames of the serial builders: the column gather and line interleave
// of a 64 MiB image for an 8-bit reversed and a 32-bit forward word-line
// geometry (frames in blocks of 512 columns, bit-matrix transposes), and
// the CRC-16 patch solver of the last OSPEL frame; and the memory work of a
// frame block of the full-size sample's geometry, which every in-memory frame
// build pays whatever its kernels (a fresh block's first touch, the stores of
// each column's line into slots a frame apart, and the staging itself),
// beside one pass over memory already touched. Run by hand:
// ./dev bench --benchmark_filter=F2pSerial
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "pgmio_f2p_serial_kernels.h"
#include "pgmio_f2p_serial_layout.h"

namespace {

namespace k = pgmio_f2p_serial;

constexpr uint64_t kImageBytes = 64u << 20;

const std::vector<unsigned char>& image() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(kImageBytes);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& byte : b) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            byte = static_cast<unsigned char>(x);
        }
        return b;
    }();
    return bytes;
}

// Builds every data frame of the image (range(0): control-block width).
void BM_F2pSerialFrameData(benchmark::State& state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> padding(w, 0);
    padding[w - 1] = 2;
    k::GEOMETRY g;
    g.width = w;
    g.parallel_frame_size = w == 8 ? 4096 : 1024;
    g.padding = padding.data();
    g.layout = w == 8 ? k::LAYOUT::REVERSED : k::LAYOUT::FORWARD;
    g.edcrc_bits = w == 8 ? 0 : 32;
    g.frame_bits = g.parallel_frame_size * w - 2 + g.edcrc_bits;
    g.n_frames = static_cast<uint32_t>(kImageBytes * 8 / g.frame_bits);
    const uint64_t frame_bits = uint64_t(g.parallel_frame_size + 1) * w;
    std::vector<unsigned char> frame(frame_bits / 8 + 8);
    const std::vector<unsigned char>& bytes = image();
    for (auto _ : state) {
        k::FRAME_DATA data(g, bytes.data(), bytes.size());
        for (uint32_t i = 0; i < g.n_frames; ++i) {
            std::fill(frame.begin(), frame.end(), 0);
            data.fill(frame.data(), frame_bits, i, 0);
            benchmark::DoNotOptimize(frame.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(uint64_t(g.n_frames) * g.frame_bits / 8));
}
BENCHMARK(BM_F2pSerialFrameData)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// The patch of one 4 KiB frame.
void BM_F2pSerialOspelPatch(benchmark::State& state) {
    std::vector<uint16_t> table(256);
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int s = 0; s < 8; ++s) c = static_cast<uint16_t>(c & 1u ? (c >> 1) ^ 0xA001 : c >> 1);
        table[i] = c;
    }
    std::vector<unsigned char> frame(image().begin(), image().begin() + 4096);
    for (auto _ : state) {
        benchmark::DoNotOptimize(k::solve_crc16_patch(table.data(), 0xFFFF, frame.data(), 1, 4096, 40));
    }
}
BENCHMARK(BM_F2pSerialOspelPatch)->Unit(benchmark::kMicrosecond);

// The full-size sample's core frames (SYNROADXL): 65472 columns of 32768
// rows, each frame's 4096 bytes of data in a slot of 4099 bytes, so a
// column's line of a band lies across two cache lines, as on the road.
constexpr uint64_t kXlColumns = 65472;
constexpr uint32_t kXlRows = 32768;
constexpr uint64_t kXlSlotBytes = 4099;
constexpr uint64_t kXlBlockBytes = kXlColumns * kXlSlotBytes;

const std::vector<unsigned char>& xl_image() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(kXlColumns * kXlRows / 8);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i + 8 <= b.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&b[i], &x, 8);
        }
        return b;
    }();
    return bytes;
}

// range(0): 0 one pass in order over a block touched before (what a pass
// over memory costs); 1 a fresh block, one pass in order (its pages' faults
// and zero fill); 2 a fresh block, each column's 64 bytes of each band of
// 512 rows stored into its slot, columns in order (the scatter's stores
// alone; range(1) threads, the bands split between them); 3 and 4 a fresh
// block, staged from the image on one thread in bands of 4 MiB (the
// staging whole), 3 on the AVX2 path, 4 on the processor's best. A fresh
// block is made and given back in each iteration, as the road makes one.
// Wall time: the threads of case 2 are the benchmark's own.
void BM_F2pSerialFrameBlockMemory(benchmark::State& state) {
    const int how = static_cast<int>(state.range(0));
    if (how == 3 && !k::path_available(k::PATH::AVX2)) {
        state.SkipWithError("the processor has no AVX2");
        return;
    }
    k::cap_path(how == 3 ? k::PATH::AVX2 : k::PATH::FULL);
    const uint64_t threads = static_cast<uint64_t>(state.range(1));
    std::vector<unsigned char> touched(how == 0 ? kXlBlockBytes : 0, 1);
    for (auto _ : state) {
        if (how == 0) {
            std::memset(touched.data(), 2, touched.size());
            benchmark::DoNotOptimize(touched.data());
            continue;
        }
        PGMIO_FRAME_BLOCK block(kXlBlockBytes);
        unsigned char* slots = block.staging_room(kXlBlockBytes);
        if (how == 1) {
            std::memset(slots, 2, kXlBlockBytes);
        } else if (how == 2) {
            // Bands split between the threads, as the crew claims them.
            const auto bands = [&](uint64_t first, uint64_t step) {
                uint64_t line[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                for (uint64_t at = first * sizeof line; at + sizeof line <= kXlSlotBytes - 3; at += step * sizeof line)
                    for (uint64_t c = 0; c < kXlColumns; ++c) {
                        // The scatter asks for the line 16 columns on as it does.
                        if (c + 16 < kXlColumns) __builtin_prefetch(slots + (c + 16) * kXlSlotBytes + at, 1);
                        std::memcpy(slots + c * kXlSlotBytes + at, line, sizeof line);
                        line[0] += c;
                    }
            };
            std::vector<std::thread> helpers;
            for (uint64_t t = 1; t < threads; ++t) helpers.emplace_back(bands, t, threads);
            bands(0, threads);
            for (std::thread& h : helpers) h.join();
        } else {
            const std::vector<unsigned char>& bytes = xl_image();
            k::stage_columns(bytes.data(), bytes.size(), kXlColumns, kXlRows, slots, kXlSlotBytes, true,
                             uint64_t{4} << 20, nullptr);
        }
        benchmark::DoNotOptimize(slots);
        benchmark::ClobberMemory();
    }
    k::cap_path(k::PATH::FULL);
    static const char* const label[] = {"touched, in order", "fresh, in order", "fresh, column lines",
                                        "fresh, staged on AVX2", "fresh, staged on the best path"};
    state.SetLabel(label[how]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kXlBlockBytes));
}
BENCHMARK(BM_F2pSerialFrameBlockMemory)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Args({3, 1})
    ->Args({4, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
