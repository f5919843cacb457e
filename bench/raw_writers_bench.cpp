// The raw output writers on a 256 MiB bitstream, to files in the system's
// temporary folder: raw binary (with the CRC word), raw programming data
// with bit reversal and a skip window, tabular text and hexadecimal records.
// Run by hand.
//
// Goals, printed as counters:
//  - raw binary and raw programming data: "x_cp" is the writer's time over
//    the time `cp` takes to copy the file it wrote (goal: at most 1.5);
//  - tabular text and hexadecimal records: "input_MB_s" is the input
//    bytes per second in MB (goal: at least 200), "x_goal" that over 200.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_file_options.h"
#include "pgmio_output_writers.h"
#include "pgmio_rbf_file_writer.h"

namespace {

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

constexpr uint64_t k_bytes = uint64_t{256} << 20;

const PGMIO_BIT_VECTOR& bitstream() {
    static const PGMIO_BIT_VECTOR* vector = [] {
        auto* v = new PGMIO_BIT_VECTOR(k_bytes * 8, false, PGMIO_GENERAL_BV_FRAME);
        unsigned char* p = v->get_base_address();
        uint32_t x = 12345;
        for (uint64_t i = 0; i < k_bytes; ++i) {
            x = x * 1103515245u + 12345u;
            p[i] = static_cast<unsigned char>(x >> 16);
        }
        return v;
    }();
    return *vector;
}

std::string temp_base(const char* name) {
    return (fs::temp_directory_path() / (std::string("raw_writers_") + name + "_" + std::to_string(::getpid())))
        .string();
}

double seconds_since(CLOCK::time_point start) {
    return std::chrono::duration<double>(CLOCK::now() - start).count();
}

// Runs the writer each iteration; `written` is the file it makes. The
// ratios take the best run of the writer and of `cp` (the machine is
// shared: the best run is the one least disturbed).
void run_writer(benchmark::State& state, const std::function<bool()>& write, const std::string& written,
                bool against_cp) {
    double best = 1e9;
    for (auto _ : state) {
        // Each run makes a new file, as cp does, rather than replacing one.
        fs::remove(written);
        const auto start = CLOCK::now();
        if (!write()) state.SkipWithError("write failed");
        best = std::min(best, seconds_since(start));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(k_bytes));
    if (against_cp) {
        const std::string copy = written + ".cp";
        const std::string command = "cp '" + written + "' '" + copy + "'";
        double cp_best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto start = CLOCK::now();
            if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
            cp_best = std::min(cp_best, seconds_since(start));
            fs::remove(copy);
        }
        state.counters["x_cp"] = best / cp_best;
    } else {
        const double mb_s = static_cast<double>(k_bytes) / 1e6 / best;
        state.counters["input_MB_s"] = mb_s;
        state.counters["x_goal"] = mb_s / 200.0;
    }
    fs::remove(written);
}

void BM_RawBinaryWithCrcWord(benchmark::State& state) {
    const PGMIO_BIT_VECTOR& v = bitstream();
    const std::string base = temp_base("rbf");
    run_writer(state, [&] { return pgmio_write_rbf_file(FIO_PATH(base + ".rbf"), &v, false, 0x11223344, 16); },
               base + ".rbf", true);
}

void BM_RawProgrammingDataReversedWithWindow(benchmark::State& state) {
    const PGMIO_BIT_VECTOR& v = bitstream();
    const std::string base = temp_base("rpd");
    run_writer(state,
               [&] {
                   return pgmio_write_rpd_file(FIO_PATH(base), v.get_base_address(), v.get_bit_size(), 4096,
                                               1u << 20, true);
               },
               base + ".rpd", true);
}

void BM_TabularText(benchmark::State& state) {
    const PGMIO_BIT_VECTOR& v = bitstream();
    const std::string base = temp_base("ttf");
    run_writer(state, [&] { return pgmio_write_ttf_file(FIO_PATH(base + ".ttf"), &v); }, base + ".ttf", false);
}

void BM_HexRecords(benchmark::State& state) {
    const PGMIO_BIT_VECTOR& v = bitstream();
    const std::string base = temp_base("hex");
    PGMIO_FILE_OPTIONS options;
    options.set_hex_address_count_up(true);
    run_writer(state, [&] { return pgmio_write_hex_records(FIO_PATH(base + ".hexout"), &v, &options); },
               base + ".hexout", false);
}

BENCHMARK(BM_RawBinaryWithCrcWord)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawProgrammingDataReversedWithWindow)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TabularText)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HexRecords)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
