// Object-model file output and input of large images: write_sof and read of
// a 256 MiB CRAM (plain), and write_msf of two 256 MiB masks, compressed and
// plain. Files go to the system's temporary folder. Run by hand.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_pof2_sys.h"
#include "prefstore/prefstore.h"

namespace {

// 256 << 20 is 268,435,456 bytes.
constexpr std::size_t IMAGE_BYTES = std::size_t{256} << 20;

// The process id in front of the name keeps two runs at the same time from sharing a file.
std::string temp_file(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)).string();
}

// Dense content: every byte non-zero, not a short repeating pattern.
std::vector<uint8_t> image_bytes() {
    std::vector<uint8_t> v(IMAGE_BYTES);
    // The seed is fixed, so every call returns the same bytes and runs stay comparable.
    uint32_t x = 0x12345678;
    for (auto& b : v) {
        // A linear congruential step that relies on unsigned arithmetic wrapping modulo 2^32.
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. Setting bit 0 is what rules out zero bytes; it also makes every byte odd.
        b = static_cast<uint8_t>((x >> 24) | 1u);
    }
    return v;
}

void set_names(PGMIO_POF2_METADATA& md) {
    md.set_creator_id("bench");
    md.set_device_name("BENCH_DEVICE");
    md.set_icd_device_name("BENCH");
    md.set_icd_version("1");
}

void BM_WriteSof256MiB(benchmark::State& state) {
    std::vector<uint8_t> cram = image_bytes();
    // Four bytes each, matching the 32-bit lengths passed below. These buffers are declared before
    // the data object, so they outlive it even if it keeps the raw pointers.
    std::vector<uint8_t> option(4, 1), shadow(4, 1);
    PGMIO_POF2_IO io;
    PGMIO_POF2_METADATA md;
    set_names(md);
    PGMIO_POF2_DATA data;
    data.set_section(0, 32, 0, option.data());
    data.set_section(1, 32, 0, shadow.data());
    // Lengths are in bits. 256 MiB is 2^31 bits, and taking off 8 gives 2,147,483,640, which still
    // fits a signed 32-bit integer; the last byte of the buffer is left out.
    data.set_section(2, static_cast<uint32_t>(IMAGE_BYTES * 8 - 8), 0, cram.data());
    data.set_section(3, 0, 0, nullptr);
    data.set_section(4, 0, 0, nullptr);
    data.set_section(5, 0, 0, nullptr);
    const std::string path = temp_file("bench.sof");
    for (auto _ : state) io.write_sof(path, &md, &data, nullptr);
    // Counts the CRAM image alone, not the small sections or the size of the file.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(IMAGE_BYTES));
    std::filesystem::remove(path);
}

void BM_ReadSof256MiB(benchmark::State& state) {
    std::vector<uint8_t> cram = image_bytes();
    std::vector<uint8_t> option(4, 1), shadow(4, 1);
    PGMIO_POF2_IO io;
    PGMIO_POF2_METADATA md;
    set_names(md);
    PGMIO_POF2_DATA data;
    data.set_section(0, 32, 0, option.data());
    data.set_section(1, 32, 0, shadow.data());
    data.set_section(2, static_cast<uint32_t>(IMAGE_BYTES * 8 - 8), 0, cram.data());
    data.set_section(3, 0, 0, nullptr);
    data.set_section(4, 0, 0, nullptr);
    data.set_section(5, 0, 0, nullptr);
    const std::string path = temp_file("bench_read.sof");
    // The input file is made once, outside the timed loop.
    io.write_sof(path, &md, &data, nullptr);
    for (auto _ : state) {
        // Each pass reads into new objects, so creating and destroying them is included in the
        // time.
        std::unique_ptr<PGMIO_IPOF2_METADATA> rmd(io.create_metadata());
        std::unique_ptr<PGMIO_IPOF2_DATA> rdata(io.create_data());
        io.read(path, rmd.get(), rdata.get(), nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(IMAGE_BYTES));
    std::filesystem::remove(path);
}

void BM_WriteMsfTwo256MiBMasks(benchmark::State& state) {
    const bool compress = state.range(0) != 0;
    // The preference disables compression, so its sense is inverted: argument 1 sets "off" and
    // compresses, argument 0 sets "on" and writes plain. It is set before any write_msf call.
    cfg_test_set_value("pgmio_disable_msf_compression", compress ? "off" : "on");
    // Both buffers come from the same fixed seed, so the two masks have identical content.
    std::vector<uint8_t> a = image_bytes(), b = image_bytes();
    PGMIO_POF2_IO io;
    PGMIO_POF2_METADATA md;
    set_names(md);
    md.set_prpof_id(1);
    PGMIO_POF2_MASK_DATA mask;
    mask.set_mask_name("bench");
    mask.set_section(2, static_cast<uint32_t>(IMAGE_BYTES * 8 - 8), 0, a.data());
    mask.set_section(4, static_cast<uint32_t>(IMAGE_BYTES * 8 - 8), 0, b.data());
    const std::string path = temp_file("bench.msf");
    for (auto _ : state) io.write_msf(path, &md, &mask);
    // Two masks of 256 MiB count as 536,870,912 uncompressed bytes per pass in both modes, which
    // makes the compressed and plain rates directly comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * IMAGE_BYTES));
    std::filesystem::remove(path);
    // Drops the preference set above so it does not carry over into a later benchmark in the same
    // process.
    cfg_test_clear();
}

BENCHMARK(BM_WriteSof256MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSof256MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMsfTwo256MiBMasks)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
