// Data frames of the serial builders: the column gather and line interleave
// of a 64 MiB image for an 8-bit reversed and a 32-bit forward word-line
// geometry (frames in blocks of 512 columns, bit-matrix transposes), and
// the CRC-16 patch solver of the last OSPEL frame. Run by hand:
// ./dev bench --benchmark_filter=F2pSerial
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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

}  // namespace
