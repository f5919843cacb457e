// The output dispatch's file CRC-32 (the partial-reconfiguration base id:
// PGMIO_ASSEMBLER_SCRIBE::calculate_crc32_for_a_given_file) over a 256 MiB
// file, read in 1 MiB chunks. Goal: 1 GB/s per core or more; the ratio to the
// goal is printed as a counter. Run by hand (./dev bench
// --benchmark_filter=FileCrc); reports bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.h"
#include "pathkit/pathkit.h"
#include "pgmio_device_file_reader_export.h"

namespace {

constexpr uint64_t k_bytes = uint64_t{256} << 20;

// The file, written once into the temporary folder and removed at exit.
const std::string& file() {
    static const std::string path = [] {
        const std::filesystem::path p = std::filesystem::temp_directory_path() / "vellum_file_crc_bench.msf";
        bench_files::write_pseudo_random_file(p, k_bytes);
        std::atexit([] { std::filesystem::remove(std::filesystem::temp_directory_path() / "vellum_file_crc_bench.msf"); });
        return p.string();
    }();
    return path;
}

void BM_FileCrc32(benchmark::State& state) {
    const FIO_PATH path(file());
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = PGMIO_ASSEMBLER_SCRIBE::calculate_crc32_for_a_given_file(path);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
    state.counters["goal_ratio"] = benchmark::Counter(static_cast<double>(state.iterations() * k_bytes) / 1e9,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileCrc32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
