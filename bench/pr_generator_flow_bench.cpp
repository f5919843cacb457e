// The generator flow of the PR generator on a 16 MiB CRAM.
//
// An element of CALDRITH2 (a frame-header device of the frame generator
// stand-in, docs/bitgen.md) whose image is scaled to 174,762 CRAM frames of
// 96 bytes (16 MiB; the stand-in cuts whatever area it is loaded with into
// frames) and 64 KiB of ERAM, with the masks of one PR region (one bit in 16
// of the change mask and the LUTRAM, freeze and V27 masks set at random in
// the frames of the device's second quarter, the ERAM mask over its first
// frames), goes through PGMIO_PR_BITS(element, setup),
// generate_pr_bitstream and write_pr_bitstream: every stage of the normal
// flow with block memory (about thirty generations of the CRAM block).
// Counters:
//  - "cram_MB_s": CRAM megabytes per second of one whole generation, and
//    "generations": the frame generator's block generations it made;
//  - "out_per_cram": the written bitstream's size over the CRAM size (the
//    stages rewrite the region's frames several times);
//  - "peak_per_cram": the process's peak resident size during the
//    generation over the CRAM size (goal: at most 16, the flow's dozen
//    arrays, the element's image and masks, and the frame lists),
//    "mem_x_goal" that over 16 (at most 1 meets the goal).
// Run by hand: ./dev bench --benchmark_filter=PrGeneratorFlow.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_peak.h"
#include "bitgen/bitgen.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_mask_data_sys.h"
#include "prefstore/prefstore.h"

namespace {

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

constexpr uint64_t k_slice_bytes = 96;  // CALDRITH2: E = 6 words, 16 E bytes per frame
constexpr uint64_t k_frames = 174762;
constexpr uint64_t k_cram_bytes = k_slice_bytes * k_frames;
constexpr uint64_t k_eram_bytes = 64 * 1024;
constexpr double k_memory_goal = 16.0;

// Bytes with one bit in `one_in` of [begin, end) set, at random.
std::vector<uint8_t> sparse(uint64_t n, uint32_t seed, uint32_t one_in, uint64_t begin, uint64_t end) {
    std::vector<uint8_t> out(n, 0);
    std::mt19937_64 rng(seed);
    const uint64_t span = (end - begin) * 8;
    const uint64_t ones = span / one_in;
    for (uint64_t i = 0; i < ones; ++i) {
        const uint64_t bit = begin * 8 + rng() % span;
        out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (1u << (bit % 8)));
    }
    return out;
}

std::vector<uint8_t> sparse(uint64_t n, uint32_t seed, uint32_t one_in) { return sparse(n, seed, one_in, 0, n); }

// A PR region's masks: one bit in 16 of the frames of the second quarter of
// the device, the rest of the device static, as a region placed on a
// floorplan is.
constexpr uint64_t k_region_begin = k_frames / 4 * k_slice_bytes;
constexpr uint64_t k_region_end = k_frames / 2 * k_slice_bytes;
std::vector<uint8_t> region_mask(uint32_t seed) {
    return sparse(k_cram_bytes, seed, 16, k_region_begin, k_region_end);
}

// The element, owned by the setup.
PGM_CHAIN_ELEMENT* make_element(PGMIO_CCF& setup) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("CALDRITH2");
    if (device == nullptr) return nullptr;
    auto* element = new PGM_CHAIN_ELEMENT(device);
    auto* image = new PGMIO_BITFIELD("bench", k_cram_bytes * 8, false, 0, false, 0, false, 0, false);
    const std::vector<uint8_t> cram = sparse(k_cram_bytes, 1, 16);
    std::copy(cram.begin(), cram.end(), image->get_base_address());
    image->get_base_address()[0] = 0;  // no MLAB block in RAM mode
    unsigned char* eram = pgmio_bitfield_alloc(k_eram_bytes);
    const std::vector<uint8_t> eram_content = sparse(k_eram_bytes, 2, 4);
    std::copy(eram_content.begin(), eram_content.end(), eram);
    image->set_eram_data(static_cast<uint32_t>(k_eram_bytes * 8), eram);
    element->set_bitfield(image);
    element->set_device_full_name("CALDRITH2");
    element->set_pr_read_count(3);
    element->set_pr_write_count(4);
    element->set_cram_non_d4_frame_size(116);

    auto* mask = new PGMIO_PR_MASK("region");
    mask->set_mask_buffer(new std::vector<uint8_t>(region_mask(3)));
    mask->set_freeze_high_buffer(new std::vector<uint8_t>(region_mask(4)));
    mask->set_freeze_ram_high_buffer(new std::vector<uint8_t>(region_mask(5)));
    mask->set_lutram_high_buffer(new std::vector<uint8_t>(region_mask(6)));
    mask->set_lutram_prev_high_buffer(new std::vector<uint8_t>(region_mask(7)));
    mask->set_bidir_low_buffer(new std::vector<uint8_t>(region_mask(8)));
    mask->set_bidir_high_buffer(new std::vector<uint8_t>(region_mask(9)));
    auto* eram_mask = new std::vector<uint8_t>(k_eram_bytes, 0);
    std::fill(eram_mask->begin(), eram_mask->begin() + 4096, 0xFF);
    mask->set_eram_mask_buffer(eram_mask);
    element->set_pr_mask(mask);
    if (!setup.add_chain_element(element, 0, 0, 0)) return nullptr;
    return element;
}

void BM_PrGeneratorFlow(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "pr_generator_flow_bench";
    fs::create_directories(dir);
    const fs::path rbf = dir / "out.rbf";
    // The writer reads the setup's file options, as brenna's setup always has.
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH(rbf.string()), "CALDRITH2", &options, 1, 1, false, 0.0, 0.0, false, false);
    PGM_CHAIN_ELEMENT* element = make_element(setup);
    if (element == nullptr) {
        state.SkipWithError("CALDRITH2 is not in the device database");
        return;
    }
    double seconds = 0;
    size_t generations = 0;
    double peak_per_cram = 0;
    double out_per_cram = 0;
    for (auto _ : state) {
        fbgen_test_reset();
        bench_peak::reset_peak();
        const CLOCK::time_point start = CLOCK::now();
        bool ok = false;
        {
            PGMIO_PR_BITS bits(element, &setup);
            ok = bits.generate_pr_bitstream() && bits.write_pr_bitstream();
        }
        seconds += std::chrono::duration<double>(CLOCK::now() - start).count();
        peak_per_cram = static_cast<double>(bench_peak::peak_bytes()) / static_cast<double>(k_cram_bytes);
        generations = fbgen_test_generations().size();
        std::error_code size_error;
        const uintmax_t out_bytes = fs::file_size(rbf, size_error);
        if (!size_error) out_per_cram = static_cast<double>(out_bytes) / static_cast<double>(k_cram_bytes);
        if (!ok) {
            state.SkipWithError("the generation failed");
            break;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["cram_MB_s"] = runs * static_cast<double>(k_cram_bytes) / 1e6 / seconds;
    state.counters["generations"] = static_cast<double>(generations);
    state.counters["peak_per_cram"] = peak_per_cram;
    state.counters["out_per_cram"] = out_per_cram;
    state.counters["mem_x_goal"] = peak_per_cram / k_memory_goal;
    fbgen_test_reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
BENCHMARK(BM_PrGeneratorFlow)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
