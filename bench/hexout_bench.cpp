// Hexadecimal-record output of a 64 MiB buffer, counting addresses up and
// down, to a file in the system's temporary folder. Run by hand.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_file_options.h"
#include "pgmio_hexout.h"

namespace {

// Measures writing one prepared buffer as hexadecimal records, with the direction of the addresses
// as the only difference between the two cases. Data, path and options are built before the timed
// loop, so only the writer is timed, and each iteration writes to the same path.
void write_hexout(benchmark::State& state, bool count_up) {
    const std::size_t n = std::size_t{64} << 20;
    std::vector<uint8_t> data(n);
    // Multiplication binds before the shift, and the cast keeps the low byte: i = 1 gives 324027,
    // stored as 187.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("hexout_bench_" + std::to_string(::getpid()) + ".hexout")).string();
    PGMIO_FILE_OPTIONS options;
    options.set_hex_address_count_up(count_up);
    // Counting down needs room below the start.
    options.set_hex_start_address(count_up ? 0 : 0x0FFFFFFF);
    for (auto _ : state) {
        // The length is passed in bits, hence the 64-bit product.
        if (!pgmio_write_hexout_file(path, data.data(), uint64_t{n} * 8, &options, false, true, false))
            state.SkipWithError("write failed");
    }
    // Throughput counts input bytes, not the longer hexadecimal text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    std::filesystem::remove(path);
}

void BM_HexoutCountingUp(benchmark::State& state) { write_hexout(state, true); }
void BM_HexoutCountingDown(benchmark::State& state) { write_hexout(state, false); }

BENCHMARK(BM_HexoutCountingUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexoutCountingDown)->Unit(benchmark::kMillisecond);

}  // namespace
