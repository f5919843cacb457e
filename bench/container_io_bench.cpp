// Throughput of the object-file container: the CRC engine beside zlib's
// crc32() over the same 256 MiB buffer (CRC-32 and CRC-16/X-25), the image
// checksum, and writing and reading a full-size image plain and compressed,
// beside a plain write and read loop of the same bytes (the floor the
// container road is measured against). Run by hand (./dev bench); reports
// bytes per second.
//
// The image is the synthetic SYNHUGE device's (2^32 bits, two CRAM_DATA
// packets of 256 MiB each), filled with a repeating pattern so compression
// has work to do. The reads also run on the main road's image (SYNROADXL,
// 255.75 MiB in one packet), beside a read loop of the same size: argument
// "road" 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "pgmio_bitfield_export.h"
#include "progshared/crc_engine.h"
#include "pgmio_device_export.h"
#include "pgmio_pofio_export.h"

namespace {

constexpr uint64_t k_bits = uint64_t{1} << 32;
const char* const k_device = "SYNHUGE";

// An image of `bits` main bits filled with a pattern that repeats every
// 4 KiB block (a different byte per block).
std::unique_ptr<PGMIO_BITFIELD> pattern_image(uint64_t bits, uint32_t option_bits) {
    auto img = std::make_unique<PGMIO_BITFIELD>("Bench", bits, false, 0, false, 0, false, option_bits, false);
    unsigned char* p = img->get_base_address();
    for (uint64_t i = 0; i < img->get_byte_size(); i += 4096) std::memset(p + i, static_cast<int>(i >> 12), 4096);
    return img;
}

PGMIO_BITFIELD& shared_image() {
    static std::unique_ptr<PGMIO_BITFIELD> image = pattern_image(k_bits, 16);
    return *image;
}

// The main road's image: SYNROADXL's 65472 frames of 32768 bits.
constexpr uint64_t k_road_bits = uint64_t{65472} * 32768;
const char* const k_road_device = "SYNROADXL";

PGMIO_BITFIELD& road_image() {
    static std::unique_ptr<PGMIO_BITFIELD> image = pattern_image(k_road_bits, 32);
    return *image;
}

// The image and device of a benchmark's "road" argument.
PGMIO_BITFIELD& image_of(bool road) { return road ? road_image() : shared_image(); }
const char* device_of(bool road) { return road ? k_road_device : k_device; }

std::string bench_path(const char* name) { return gen_get_temp_path() + "/vellum_bench_" + name + ".sof"; }

// 256 MiB of varied bytes, shared by the CRC benchmarks.
const std::vector<uint8_t>& crc_buffer() {
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> b(std::size_t{256} << 20);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 131 + 7) ^ (i >> 13));
        return b;
    }();
    return buf;
}

// zlib's crc32() model (CRC-32/ISO-HDLC).
constexpr PGMIO_CRC_MODEL k_crc32{32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF};

void BM_Crc32Engine(benchmark::State& state) {
    const auto& buf = crc_buffer();
    const PGMIO_CRC crc(k_crc32);
    for (auto _ : state) benchmark::DoNotOptimize(crc.compute(buf.data(), buf.size()));
    if (crc.compute(buf.data(), buf.size()) != crc32(0, buf.data(), static_cast<uInt>(buf.size())))
        state.SkipWithError("engine and zlib disagree");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_Crc32Engine)->Unit(benchmark::kMillisecond);

void BM_Crc32Zlib(benchmark::State& state) {
    const auto& buf = crc_buffer();
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, buf.data(), static_cast<uInt>(buf.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);

void BM_Crc16X25(benchmark::State& state) {
    const auto& buf = crc_buffer();
    for (auto _ : state) benchmark::DoNotOptimize(pgmio_crc16_x25().compute(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_Crc16X25)->Unit(benchmark::kMillisecond);

void BM_ImageChecksum(benchmark::State& state) {
    PGMIO_BITFIELD& image = shared_image();
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(k_device);
    for (auto _ : state) benchmark::DoNotOptimize(image.get_checksum(device, true, false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.get_byte_size()));
}
BENCHMARK(BM_ImageChecksum)->Unit(benchmark::kMillisecond);

void BM_WriteContainer(benchmark::State& state) {
    const bool compress = state.range(0) != 0;
    PGMIO_BITFIELD& image = shared_image();
    PGMIO_POFIO io(ZOD_AVOICE_INDEX::lookup_device(k_device), "sof");
    const std::string path = bench_path(compress ? "w_gz" : "w_plain");
    for (auto _ : state) {
        if (!io.write_file(path, &image, k_device, nullptr, nullptr, nullptr, nullptr, 0, false, compress, 0))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.get_byte_size()));
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteContainer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadContainer(benchmark::State& state) {
    const bool compress = state.range(0) != 0;
    const bool road = state.range(1) != 0;
    PGMIO_BITFIELD& image = image_of(road);
    PGMIO_POFIO io(ZOD_AVOICE_INDEX::lookup_device(device_of(road)), "sof");
    const std::string path = bench_path(compress ? "r_gz" : "r_plain");
    if (!io.write_file(path, &image, device_of(road), nullptr, nullptr, nullptr, nullptr, 0, false, compress, 0)) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        PGMIO_BITFIELD* read = nullptr;
        if (!io.read_file(path, &read, nullptr, nullptr, nullptr)) state.SkipWithError("read failed");
        delete read;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.get_byte_size()));
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadContainer)
    ->ArgNames({"gz", "road"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

// The floor of the container road: the image's bytes written to a file and
// read back in blocks into a buffer touched before (so neither loop pays for
// first touches), with nothing else done to them.
constexpr std::size_t k_loop_block = std::size_t{4} << 20;

bool write_loop(const std::string& path, const unsigned char* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t at = 0; ok && at < size;) {
        const ssize_t n = ::write(fd, data + at, std::min(k_loop_block, size - at));
        ok = n > 0;
        at += ok ? static_cast<std::size_t>(n) : 0;
    }
    return ::close(fd) == 0 && ok;
}

void BM_PlainWriteLoop(benchmark::State& state) {
    PGMIO_BITFIELD& image = shared_image();
    const std::string path = bench_path("w_loop");
    for (auto _ : state)
        if (!write_loop(path, image.get_base_address(), image.get_byte_size())) state.SkipWithError("write failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.get_byte_size()));
    std::remove(path.c_str());
}
BENCHMARK(BM_PlainWriteLoop)->Unit(benchmark::kMillisecond);

void BM_PlainReadLoop(benchmark::State& state) {
    PGMIO_BITFIELD& image = image_of(state.range(0) != 0);
    const std::size_t size = image.get_byte_size();
    const std::string path = bench_path("r_loop");
    if (!write_loop(path, image.get_base_address(), size)) {
        state.SkipWithError("write failed");
        return;
    }
    std::vector<unsigned char> buf(size, 0);
    const auto read_all = [&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t at = 0;
        while (fd >= 0 && at < size) {
            const ssize_t n = ::read(fd, buf.data() + at, std::min(k_loop_block, size - at));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        if (fd >= 0) ::close(fd);
        return at == size;
    };
    // One untimed pass first: on these machines the first read into the
    // buffer costs five to seven times a later one even after it was
    // filled (0.77-0.93 s against 0.10-0.17 s for 512 MiB), and the floor
    // is the later one.
    if (!read_all()) state.SkipWithError("read failed");
    for (auto _ : state) {
        if (!read_all()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    std::remove(path.c_str());
}
BENCHMARK(BM_PlainReadLoop)->ArgName("road")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
