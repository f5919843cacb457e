// The direct PR flow over 64 MiB of configuration frames.
//
// Kernels (16384 frames of 4 KiB, random content): X AND NOT Y in place
// against the literal X AND inverted(Y), and one pass (combine a content
// list with a mask list, the write test, the instructions of every written
// frame) in AND/OR and in SCRUB style, with one frame in eight written (after
// a first pass that makes the frames every later pass combines into). Each
// prints MB/s and its peak memory growth against the 64 MiB of frames.
//
// End to end: SYNPRWDV scaled to 16384 frames of 1024 words (64 MiB of
// CRAM; a device without redundancy frames, for which random frames are no
// content) in a device-database root made for the
// process (the shipped root copied, the device's source rebuilt by the
// build's database builder), an element with a sparse random image and
// sparse random change, freeze, RAM-power-down and RAM-contents masks (one
// bit in 256: every frame changes, the data compress), through
// PGMIO_PR_BITS(element, setup), create_pr_bitstream and write_pr_bitstream:
// plain AND/OR, compressed, enhanced compression and with the MIF copy.
// Goals, printed as counters:
//  - "x_cp": the generation's time over the time `cp` takes to copy the
//    written .rbf (plain AND/OR: at most 3);
//  - "text_MB_s": the .rbf bytes per second the text copy is written at
//    (goal: at least 200), "text_x_goal" that over 200; "text_out_MB_s"
//    the text bytes written per second (a MIF line of 16 characters
//    carries 2 bytes);
//  - "growth_per_cram": the peak resident growth beyond the element's image
//    and masks over the CRAM size (goal: at most 3), "mem_x_goal" that over 3;
//  - BM_PrInstructionCrc: the instruction CRC-16 over 64 MiB bodies,
//    "GB_s" (goal: at least 1 per core), "x_goal" that over 1.
// Run by hand: ./dev bench --benchmark_filter=Pr (the database builder is
// found in the bench's build folder, the source tree through its CMakeCache).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_pr_root.h"
#include "basekit/basekit.h"
#include "bench_peak.h"
#include "devicedb/devicedb_tables.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_inst.h"
#include "pgmio_pr_mask_data_sys.h"
#include "prefstore/prefstore.h"

namespace {
struct BENCH_TAG {};
}  // namespace

template <class TAG>
struct PGMIO_PR_BITS_PEER;

template <>
struct PGMIO_PR_BITS_PEER<BENCH_TAG> {
    static void clear_instructions(PGMIO_PR_BITS& b) { b.m_pr_inst_list.clear(); }
    static bool write_text(PGMIO_PR_BITS& b) { return b.write_text_outputs(); }
};

namespace {

constexpr uint64_t kFrameBytes = 4096;  // 7 lead words, 1015 data words, 2 tail words
constexpr uint64_t kFrames = 16384;
constexpr uint64_t kListBytes = kFrameBytes * kFrames;

// A list of core frames of pseudo-random bytes; with `sparse`, only every
// eighth frame keeps data (the rest are zero).
PGMIO_PR_FRAME_LIST make_list(uint64_t seed, bool sparse) {
    PGMIO_PR_FRAME_LIST list;
    for (uint64_t f = 0; f < kFrames; ++f) {
        auto* frame = new PGMIO_BIT_VECTOR(kFrameBytes * 8, false, PGMIO_CORE_FRAME);
        if (!sparse || f % 8 == 3) {
            bench_files::fill_pseudo_random(frame->get_base_address() + 28, kFrameBytes - 36, seed + f);
        }
        list.m_bv_list.push_back(frame);
    }
    return list;
}

// ---------------------------------------------------------------------------
// The 64 MiB device
// ---------------------------------------------------------------------------

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

constexpr const char* k_big_device = "SYNPRWDV";
constexpr uint64_t k_big_words = 1024;  // data words of a frame
constexpr uint64_t k_big_frames = 16384;
constexpr uint64_t k_big_cram_bits = 32 * k_big_words * k_big_frames;
constexpr uint64_t k_big_cram_bytes = k_big_cram_bits / 8;

double seconds_since(CLOCK::time_point start) {
    return std::chrono::duration<double>(CLOCK::now() - start).count();
}

bool big_root_ready(benchmark::State& state) {
    static bench_pr_root::ROOT root;
    static const bool made = [] {
        root.problem = bench_pr_root::make_scaled_root(root, "pr_bitstream_bench", k_big_words, k_big_frames);
        return true;
    }();
    (void)made;
    if (!root.problem.empty()) state.SkipWithError(root.problem.c_str());
    return root.problem.empty();
}

void BM_PrFrameListAndNot(benchmark::State& state) {
    PGMIO_PR_FRAME_LIST x = make_list(1, false);
    const PGMIO_PR_FRAME_LIST y = make_list(2, false);
    const uint64_t base = bench_peak::resident_bytes();
    bench_peak::reset_peak();
    for (auto _ : state) {
        x.and_not(y);
        benchmark::DoNotOptimize(x.m_bv_list.front()->get_base_address());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kListBytes));
    bench_peak::report_growth(state, base, kListBytes);
}
BENCHMARK(BM_PrFrameListAndNot)->Unit(benchmark::kMillisecond);

// The literal form: a whole inverted copy of Y, then AND.
void BM_PrFrameListApplyInverted(benchmark::State& state) {
    PGMIO_PR_FRAME_LIST x = make_list(1, false);
    const PGMIO_PR_FRAME_LIST y = make_list(2, false);
    const uint64_t base = bench_peak::resident_bytes();
    bench_peak::reset_peak();
    for (auto _ : state) {
        x.apply(y.inverted(), PR_BITWISE_AND);
        benchmark::DoNotOptimize(x.m_bv_list.front()->get_base_address());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kListBytes));
    bench_peak::report_growth(state, base, kListBytes);
}
BENCHMARK(BM_PrFrameListApplyInverted)->Unit(benchmark::kMillisecond);

// One pass of the direct flow on a generator of SYNPRORM (its frame sets
// touch only the first frames); range(0) is the instruction type.
void BM_PrDirectPass(benchmark::State& state) {
    if (!big_root_ready(state)) return;
    const uint32_t inst_type = static_cast<uint32_t>(state.range(0));
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNPRORM");
    if (device == nullptr) {
        state.SkipWithError("SYNPRORM is not in the device database");
        return;
    }
    // A small element: the pass reads only the lists it is given.
    auto* element = new PGM_CHAIN_ELEMENT(device);
    const uint64_t cram_bits = 128ull * 14;
    element->set_bitfield(new PGMIO_BITFIELD("bench", cram_bits, false, 0, false, 0, false, 32, false));
    auto* mask = new PGMIO_PR_MASK("bench");
    mask->set_mask_buffer(new std::vector<uint8_t>(cram_bits / 8, 0));
    mask->set_freeze_high_buffer(new std::vector<uint8_t>(cram_bits / 8, 0));
    mask->set_ram_powerdown_high_buffer(new std::vector<uint8_t>(cram_bits / 8, 0));
    mask->set_initialized_block_ram(new std::vector<uint8_t>(cram_bits / 8, 0));
    element->set_pr_mask(mask);
    PGMIO_CCF setup(FIO_PATH("bench.rbf"), "NONE", nullptr, 1, 1, false, 0.0, 0.0, false, false);
    setup.add_chain_element(element, 0, 0, 0);
    PGMIO_PR_BITS bits(element, &setup);

    const PGMIO_PR_FRAME_LIST content = make_list(3, false);
    const PGMIO_PR_FRAME_LIST changes = make_list(4, true);
    // A first pass makes the frames that every later pass combines into.
    bits.emit_pass(content, &changes, inst_type);
    PGMIO_PR_BITS_PEER<BENCH_TAG>::clear_instructions(bits);
    const uint64_t base = bench_peak::resident_bytes();
    bench_peak::reset_peak();
    for (auto _ : state) {
        bits.emit_pass(content, &changes, inst_type);
        benchmark::DoNotOptimize(bits.get_pr_inst_list().data());
        state.PauseTiming();
        PGMIO_PR_BITS_PEER<BENCH_TAG>::clear_instructions(bits);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kListBytes));
    bench_peak::report_growth(state, base, kListBytes);
}
BENCHMARK(BM_PrDirectPass)->Arg(INST_OR)->Arg(INST_AND)->Arg(INST_SCRUB)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// End to end on the 64 MiB device
// ---------------------------------------------------------------------------

enum BIG_CASE : int64_t { PLAIN_AND_OR, COMPRESSED, ENHANCED, WITH_MIF };

// Fills the whole 8-byte words of n bytes with pseudo-random bits of which
// one in 256 is set (each word the AND of eight xorshift values): content
// that touches every frame (a 4 KiB frame gets about 128 bits) and that the
// compressors can shrink, as a design's mostly-zero configuration does. The
// frame layout spreads an image word's bits over many frame words, so the
// sparseness has to be in the bits, not in whole words.
void fill_sparse_random(unsigned char* p, uint64_t n, uint64_t seed) {
    uint64_t s = seed | 1;
    const auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    for (uint64_t i = 0; i + 8 <= n; i += 8) {
        uint64_t word = next();
        for (int k = 1; k < 8; ++k) word &= next();
        std::memcpy(p + i, &word, 8);
    }
}

// A one-element setup of the big device writing `output` as raw binary:
// a random image and random change, freeze, RAM-power-down and RAM-contents
// masks, each with one bit in 256 set (every frame changes). `options`
// outlives the setup.
std::unique_ptr<PGMIO_CCF> big_setup(const ZOD_AVOICE* device, uint32_t option_bits, PGMIO_FILE_OPTIONS* options,
                                     const fs::path& output, PGM_CHAIN_ELEMENT*& element) {
    auto setup = std::make_unique<PGMIO_CCF>(FIO_PATH(output.string()), "NONE", options, 1, 1, false, 0.0, 0.0,
                                             false, false);
    element = new PGM_CHAIN_ELEMENT(device);
    auto* image = new PGMIO_BITFIELD("bench", k_big_cram_bits, false, 0, false, 0, false, option_bits, false);
    fill_sparse_random(image->get_base_address(), k_big_cram_bytes, 11);
    element->set_bitfield(image);
    const auto random_mask = [](uint64_t seed) {
        auto* bytes = new std::vector<uint8_t>(k_big_cram_bytes);
        fill_sparse_random(bytes->data(), bytes->size(), seed);
        return bytes;
    };
    auto* mask = new PGMIO_PR_MASK("bench");
    mask->set_mask_buffer(random_mask(12));
    mask->set_freeze_high_buffer(random_mask(13));
    mask->set_ram_powerdown_high_buffer(random_mask(14));
    mask->set_initialized_block_ram(random_mask(15));
    element->set_pr_mask(mask);
    if (!setup->add_chain_element(element, 0, 0, 0)) return nullptr;
    return setup;
}

// Best of three runs of `cp` of `file`, in seconds.
double cp_seconds(const fs::path& file) {
    const std::string copy = file.string() + ".cp";
    const std::string command = "cp '" + file.string() + "' '" + copy + "'";
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = CLOCK::now();
        const int status = std::system(command.c_str());
        best = std::min(best, seconds_since(start));
        fs::remove(copy);
        if (status != 0) return 0;
    }
    return best;
}

// One generation per iteration (the element and its masks are made while
// the timer is paused); range(0) is the case. The time taken is the best of
// the iterations (the machine is shared), the peak growth the largest
// (freed memory the allocator keeps would hide a later iteration's).
void BM_PrGenerate64MiB(benchmark::State& state) {
    if (!big_root_ready(state)) return;
    const auto which = static_cast<BIG_CASE>(state.range(0));
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(k_big_device);
    const PGMIO_PCF_FILE_INFO* record = device ? bench_pr_root::first_record(device) : nullptr;
    if (record == nullptr || record->get_device_bit_count(true) != k_big_cram_bits) {
        state.SkipWithError("the scaled SYNPRWDV is not in the bench's device database");
        return;
    }
    cfg_test_clear();
    if (which == ENHANCED) cfg_test_set_value("PGM_CREATE_PR_ADV_DYN_CMP_RBF", "on");
    if (which == WITH_MIF) cfg_test_set_value("pgmio_write_pr_text_file", "mif");
    const fs::path dir = fs::temp_directory_path() / ("pr_bitstream_bench_out_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path output = dir / "pr.rbf";

    double best = 1e9;
    double best_text = 1e9;
    uint64_t most_growth = 0;
    uint64_t rbf_bytes = 0;
    uint64_t text_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(output);
        PGMIO_FILE_OPTIONS options;
        options.set_create_rbf_file(true);
        PGM_CHAIN_ELEMENT* element = nullptr;
        std::unique_ptr<PGMIO_CCF> setup = big_setup(device, record->get_n_options_bits(), &options, output, element);
        if (!setup) {
            state.SkipWithError("the element was refused");
            break;
        }
        if (which == COMPRESSED) setup->set_compress_bitstream(0, 0, 0);
        ::malloc_trim(0);
        const uint64_t base = bench_peak::resident_bytes();
        bench_peak::reset_peak();
        state.ResumeTiming();

        const auto start = CLOCK::now();
        bool written = false;
        {
            PGMIO_PR_BITS bits(element, setup.get());
            written = bits.create_pr_bitstream() && bits.write_pr_bitstream();
            best = std::min(best, seconds_since(start));
            state.PauseTiming();
            const uint64_t peak = bench_peak::peak_bytes();
            most_growth = std::max(most_growth, peak > base ? peak - base : 0);
            if (written && which == WITH_MIF) {
                // The text copy alone, written again from the same generator.
                const auto text_start = CLOCK::now();
                written = PGMIO_PR_BITS_PEER<BENCH_TAG>::write_text(bits);
                best_text = std::min(best_text, seconds_since(text_start));
            }
        }
        if (!written) {
            state.SkipWithError("the PR bitstream was not written");
            break;
        }
        rbf_bytes = fs::file_size(output);
        if (which == WITH_MIF) text_bytes = fs::file_size(dir / "pr.mif");
        setup.reset();
        state.ResumeTiming();
    }
    cfg_test_clear();
    if (rbf_bytes != 0) {
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_big_cram_bytes));
        state.counters["rbf_MiB"] = static_cast<double>(rbf_bytes) / double(1 << 20);
        state.counters["cram_MB_s"] = static_cast<double>(k_big_cram_bytes) / 1e6 / best;
        const double cp = cp_seconds(output);
        if (cp > 0) state.counters["x_cp"] = best / cp;
        const double growth = static_cast<double>(most_growth);
        state.counters["peak_growth_MiB"] = growth / double(1 << 20);
        state.counters["growth_per_cram"] = growth / static_cast<double>(k_big_cram_bytes);
        state.counters["mem_x_goal"] = growth / static_cast<double>(k_big_cram_bytes) / 3.0;
        if (which == WITH_MIF) {
            const double text_mb_s = static_cast<double>(rbf_bytes) / 1e6 / best_text;
            state.counters["text_MB_s"] = text_mb_s;
            state.counters["text_x_goal"] = text_mb_s / 200.0;
            state.counters["text_out_MB_s"] = static_cast<double>(text_bytes) / 1e6 / best_text;
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
BENCHMARK(BM_PrGenerate64MiB)
    ->ArgName("case")
    ->Arg(PLAIN_AND_OR)
    ->Arg(COMPRESSED)
    ->Arg(ENHANCED)
    ->Arg(WITH_MIF)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The instruction CRC-16 over a one-word head and a 64 MiB body, as the
// data instructions of a long run take it.
void BM_PrInstructionCrc(benchmark::State& state) {
    std::vector<uint32_t> body(k_big_cram_bytes / 4);
    bench_files::fill_pseudo_random(reinterpret_cast<unsigned char*>(body.data()), k_big_cram_bytes, 21);
    const uint32_t head = 0x368C1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pgmio_pr_calculate_crc16(&head, 1, body.data(), body.size()));
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(k_big_cram_bytes);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["GB_s"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsRate);
    state.counters["x_goal"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrInstructionCrc)->Unit(benchmark::kMillisecond);

}  // namespace
