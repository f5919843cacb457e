// Throughput of the object-file container: CRC-16/X-25 over a large buffer,
// the image checksum, and writing and reading a full-size image plain and
// compressed. Run by hand (./dev bench); reports bytes per second.
//
// The image is the synthetic SYNHUGE device's (2^32 bits, two CRAM_DATA
// packets of 256 MiB each), filled with a repeating pattern so compression
// has work to do.
#include <benchmark/benchmark.h>

#include <cstdio>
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

PGMIO_BITFIELD& shared_image() {
    static std::unique_ptr<PGMIO_BITFIELD> image = [] {
        auto img = std::make_unique<PGMIO_BITFIELD>("Bench", k_bits, false, 0, false, 0, false, 16, false);
        unsigned char* p = img->get_base_address();
        for (uint64_t i = 0; i < img->get_byte_size(); i += 4096) std::memset(p + i, static_cast<int>(i >> 12), 4096);
        return img;
    }();
    return *image;
}

std::string bench_path(const char* name) { return gen_get_temp_path() + "/vellum_bench_" + name + ".sof"; }

void BM_Crc16X25(benchmark::State& state) {
    std::vector<uint8_t> buf(std::size_t{256} << 20, 0x5A);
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
    PGMIO_BITFIELD& image = shared_image();
    PGMIO_POFIO io(ZOD_AVOICE_INDEX::lookup_device(k_device), "sof");
    const std::string path = bench_path(compress ? "r_gz" : "r_plain");
    if (!io.write_file(path, &image, k_device, nullptr, nullptr, nullptr, nullptr, 0, false, compress, 0)) {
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
BENCHMARK(BM_ReadContainer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
