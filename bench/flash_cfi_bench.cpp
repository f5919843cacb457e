// Fixed hexadecimal records of a 64 MiB dual-flash half
// (PGMIO_CFI_MAPPING::write_hex_fixed_records) beside the raw write of the
// same bytes, to a file in the system's temporary folder; the goal is the
// records within 4x the raw write. Run by hand.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_flash_mappings_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

constexpr std::size_t k_bytes = std::size_t{64} << 20;

const std::vector<uint8_t>& data() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(k_bytes);
        for (std::size_t i = 0; i < k_bytes; ++i) v[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        return v;
    }();
    return bytes;
}

std::string temp_file(const char* name) {
    return (std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()))).string();
}

void BM_RawWrite64MiB(benchmark::State& state) {
    const std::string path = temp_file("flash_cfi_bench_raw_");
    const std::vector<uint8_t>& bytes = data();  // made before the timing
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(k_bytes));
        out.close();
        if (!out) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(k_bytes));
    std::filesystem::remove(path);
}

void BM_FixedHexRecords64MiB(benchmark::State& state) {
    const std::string path = temp_file("flash_cfi_bench_hex_");
    PGMIO_CFI_MAPPING mapping;
    const std::vector<uint8_t>& bytes = data();
    for (auto _ : state) {
        if (!mapping.write_hex_fixed_records(bytes.data(), k_bytes, path)) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(k_bytes));
    std::filesystem::remove(path);
}

BENCHMARK(BM_RawWrite64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedHexRecords64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
