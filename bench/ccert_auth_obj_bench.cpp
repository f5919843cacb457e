// An external-authentication compact certificate from a 256 MiB object file
// (.bin): the object is hashed 1 MiB at a time. Counters: the time against
// `sha384sum` of the same file (goal: within 1.5x) and the peak resident
// size above the process at rest (goal: at most 16 MiB). Run by hand
// (./dev bench --benchmark_filter=CcertAuthObj).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "bench_files.h"
#include "bench_peak.h"
#include "pgmio_compact_cert_writer_export.h"

namespace {

constexpr uint64_t k_bytes = uint64_t{256} << 20;

std::filesystem::path object_path() {
    return std::filesystem::temp_directory_path() / "vellum_ccert_auth_obj_bench.bin";
}

// The object, written once and removed at exit.
const std::string& object() {
    static const std::string path = [] {
        bench_files::write_pseudo_random_file(object_path(), k_bytes);
        std::atexit([] { std::filesystem::remove(object_path()); });
        return object_path().string();
    }();
    return path;
}

uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

double seconds_of_sha384sum(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(("sha384sum '" + path + "' > /dev/null").c_str());
    const auto end = std::chrono::steady_clock::now();
    return status == 0 ? std::chrono::duration<double>(end - start).count() : 0.0;
}

void BM_CcertAuthObj(benchmark::State& state) {
    PGM_COMPACT_CERT::INFO info;
    info.type = PGM_COMPACT_CERT::TYPE::EXT_AUTHENTICATION;
    info.subtype = PGM_COMPACT_CERT::SUBTYPE::EXT_AUTHENTICATION;
    info.auth_obj = object();
    PGMIO_COMPACT_CERT_WRITER::PACKETS packets;
    // Warm the page cache for both, so that neither pays for the disk.
    const double tool = seconds_of_sha384sum(info.auth_obj);
    const uint64_t rest = resident_bytes();
    bench_peak::reset_peak();
    double ours = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        unsigned long size = 0;
        unsigned char* bytes = PGMIO_COMPACT_CERT_WRITER::generate_compact_cert_data(size, &info, &packets);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (bytes == nullptr) state.SkipWithError("no certificate");
        delete[] bytes;
    }
    const uint64_t peak = bench_peak::peak_bytes();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
    state.counters["ratio_to_sha384sum"] =
        tool > 0 ? ours / static_cast<double>(state.iterations()) / seconds_of_sha384sum(info.auth_obj) : 0.0;
    state.counters["peak_above_rest_MiB"] =
        static_cast<double>(peak > rest ? peak - rest : 0) / double(1 << 20);
}
BENCHMARK(BM_CcertAuthObj)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
