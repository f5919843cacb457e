// Raw binary input through the device-file reader: a 256 MiB file read into
// the image's main area in one read, with and without per-byte bit reversal
// (256-entry table). Run by hand: ./dev bench --benchmark_filter=RawBinary
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_device_file_reader_export.h"

namespace {

const std::string& raw_file() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("vellum_raw_bench_" + std::to_string(::getpid()) + ".rbf"))
                                  .string();
        std::vector<char> block(1u << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 256; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return p;
    }();
    return path;
}

struct REMOVE_AT_EXIT {
    ~REMOVE_AT_EXIT() {
        std::error_code ec;
        std::filesystem::remove(raw_file(), ec);
    }
};

void BM_RawBinaryRead(benchmark::State& state) {
    static REMOVE_AT_EXIT cleanup;
    const bool reverse = state.range(0) != 0;
    for (auto _ : state) {
        PGMIO_BITFIELD* image = nullptr;
        if (!PGMIO_DEVICE_FILE_READER::read_rbf_file(raw_file(), reverse, &image)) state.SkipWithError("read failed");
        std::unique_ptr<PGMIO_BITFIELD> owned(image);
        benchmark::DoNotOptimize(image);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (256ll << 20));
}
BENCHMARK(BM_RawBinaryRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
