// Reading a hexadecimal-record file of about 32 MiB (16 MiB of data in
// 128-byte records written by pgmio_write_hexout_file), with and without the
// byte swap, next to srec_cat converting the same file to binary (the
// reference: the reader should stay within twice its time). Run by hand.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_file_options.h"
#include "pgmio_hexout.h"
#include "progshared/pgmio_hex_reader.h"

namespace {

constexpr std::size_t k_data_bytes = std::size_t{16} << 20;

// The file, written once per process and removed at exit.
const std::string& bench_file() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("hex_reader_bench_" + std::to_string(::getpid()) + ".hexout"))
                                  .string();
        std::vector<uint8_t> data(k_data_bytes);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        PGMIO_FILE_OPTIONS options;
        options.set_hex_address_count_up(true);
        options.set_hex_start_address(0);
        if (!pgmio_write_hexout_file(p, data.data(), uint64_t{data.size()} * 8, &options, false, true, false))
            std::abort();
        std::atexit([] { std::filesystem::remove(bench_file()); });
        return p;
    }();
    return path;
}

void read_file(benchmark::State& state, bool byte_swap) {
    const std::string& path = bench_file();
    for (auto _ : state) {
        PGMIO_HEX_READER reader;
        reader.set_file(path);
        if (!reader.read_hex_file(byte_swap, false)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(reader.get_data_list());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_HexReader(benchmark::State& state) { read_file(state, false); }
void BM_HexReaderByteSwap(benchmark::State& state) { read_file(state, true); }

void BM_SrecCatToBinary(benchmark::State& state) {
    const std::string& path = bench_file();
    const std::string bin = path + ".bin";
    const std::string cmd = "srec_cat '" + path + "' -I -o '" + bin + "' -Binary >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("srec_cat failed or is not installed");
            break;
        }
    }
    std::filesystem::remove(bin);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

BENCHMARK(BM_HexReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexReaderByteSwap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SrecCatToBinary)->Unit(benchmark::kMillisecond);

}  // namespace
