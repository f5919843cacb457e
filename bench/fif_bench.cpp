// The fault-injection file's heavy paths, on databases preloaded into the
// assistant (progassist's test hook) for the shipped FIF devices:
//  - BM_FifFrameMasks: SYNPRORM with 40,000 EDCRC frames of 2,048 bits (an
//    image of 10 MB): the contents built from the setup and the frame walk
//    with every mask built from the assistant's design bits.
//    "is_cram_bit_M_per_s" (goal: at least 100), "x_goal" that over 100.
//  - BM_FifWrite: the same contents written (layout and file).
//    "x_cp" the write's time over a copy of the written file, "x_cp_best"
//    the same for the fastest run of each, "x_cp_cpu" for their CPU times
//    (goal: at most 2); "write_ms", "cp_ms" and "write_cpu_ms" the mean
//    times; "layout_ms" and "file_ms" split one more write into the
//    section layout and the file.
//  - BM_Fif14nmMaps: TESKARD1 with an 8 x 8 grid of 2,000-frame sectors of
//    1,024 bits (an image of 16 MB) and valid sensitivity data: the contents
//    and the three sector-based maps from design bits, masks repeating every
//    50 frames.
//  Memory: each case's inputs (image, database, frame list, and for the
//  write the built contents) are made before it starts; the case reports
//  what its own work added to the process's resident size at its peak
//  ("peak_growth_MiB") against the largest of image and database
//  ("growth_per_input", goal: at most 3; "mem_x_goal" that over 3).
// Run by hand: ./dev bench --benchmark_filter=Fif.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_peak.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_file_options.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"
#include "progassist/fidq_database.h"

namespace {

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

constexpr uint32_t k_frames = 40000;
constexpr uint32_t k_bits = 2048;
constexpr double k_memory_goal = 3;

double seconds_since(CLOCK::time_point start) {
    return std::chrono::duration<double>(CLOCK::now() - start).count();
}

// The calling thread's CPU time in seconds (user and system): steadier than
// the wall clock on a loaded machine.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The resident size a case starts from, after glibc has handed back the
// free memory of earlier cases: memory freed but kept resident would
// otherwise hide what the case itself needs.
uint64_t base_bytes() {
    malloc_trim(0);
    const uint64_t base = bench_peak::resident_bytes();
    bench_peak::reset_peak();
    return base;
}

// The case's peak growth over `base` against its largest input, with the
// ratio to the goal.
void report_memory(benchmark::State& state, uint64_t base, uint64_t input_bytes) {
    bench_peak::report_growth(state, base, input_bytes);
    state.counters["mem_x_goal"] = state.counters["growth_per_input"] / k_memory_goal;
}

// A pseudo-random byte stream.
std::vector<uint8_t> noise(uint64_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed | 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

struct SETUP {
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
};

std::unique_ptr<SETUP> one_device(const std::string& device, const std::vector<uint8_t>& image,
                                  const fs::path& output) {
    auto s = std::make_unique<SETUP>();
    s->ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(output.string()), "", &s->options, 1, 1, false, 0.0, 0.0, false,
                                         false);
    auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(device));
    auto* bitfield = new PGMIO_BITFIELD("Programmer", image.size() * 8, false, 0, false, 0, false, 0, false);
    std::copy(image.begin(), image.end(), bitfield->get_base_address());
    element->set_bitfield(bitfield);
    s->ccf->add_chain_element(element, 0, 0, 0);
    return s;
}

// The frame-based case: identity maps, a tenth of the bits no CRAM bits.
struct FRAME_CASE {
    fs::path dir = fs::temp_directory_path() / ("fif_bench_" + std::to_string(::getpid()));
    std::vector<uint8_t> image = noise(uint64_t{k_frames} * k_bits / 8, 7);
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> pieces;
    PGMIO_FIF_CONTENTS::BV_LIST list;
    std::unique_ptr<SETUP> setup;
    uint64_t db_bytes = 0;

    FRAME_CASE() {
        fs::create_directories(dir);
        FIDQ_DATABASE db = fidq_identity_database(k_frames, k_bits);
        for (uint32_t k = 3; k < k_bits; k += 10) db.non_cram.push_back(k);
        const std::vector<uint8_t> bytes = fidq_database_bytes(db);
        db_bytes = bytes.size();
        fidq_test_preload("synprorm", bytes);
        for (uint32_t f = 0; f < k_frames; ++f) {
            auto piece = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{k_bits} + 64, false, PGMIO_CORE_FRAME);
            list.push_front(piece.get());
            pieces.push_back(std::move(piece));
        }
        setup = one_device("SYNPRORM", image, dir / "bench");
    }
    ~FRAME_CASE() {
        fidq_test_reset();
        fs::remove_all(dir);
    }
    std::unique_ptr<PGMIO_FIF_CONTENTS_28NM> contents() {
        return std::make_unique<PGMIO_FIF_CONTENTS_28NM>(FIO_PATH((dir / "bench").string()), list, setup->ccf.get(),
                                                         0, FIF_FID_TYPE_FRAME);
    }
};

void BM_FifFrameMasks(benchmark::State& state) {
    FRAME_CASE c;
    const uint64_t base = base_bytes();
    double seconds = 0;
    for (auto _ : state) {
        auto contents = c.contents();
        const auto start = CLOCK::now();
        benchmark::DoNotOptimize(contents->build_frame_bodies());
        seconds += seconds_since(start);
        state.counters["masks"] = static_cast<double>(contents->get_frame_masks().size());
    }
    const double calls = double(k_frames) * k_bits * static_cast<double>(state.iterations());
    state.counters["is_cram_bit_M_per_s"] = calls / seconds / 1e6;
    state.counters["x_goal"] = calls / seconds / 1e6 / 100;
    report_memory(state, base, std::max<uint64_t>(c.image.size(), c.db_bytes));
}
BENCHMARK(BM_FifFrameMasks)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FifWrite(benchmark::State& state) {
    FRAME_CASE c;
    cfg_set_value("pgmio_test_skip_pof_creator_id", "on");
    auto contents = c.contents();
    contents->build_contents();
    const uint64_t base = base_bytes();
    double write_s = 0, copy_s = 0, best_write = 1e9, best_copy = 1e9, write_cpu = 0, copy_cpu = 0;
    for (auto _ : state) {
        auto start = CLOCK::now();
        double cpu = thread_cpu_seconds();
        benchmark::DoNotOptimize(contents->write_fif_and_dump());
        const double w = seconds_since(start);
        write_cpu += thread_cpu_seconds() - cpu;
        start = CLOCK::now();
        cpu = thread_cpu_seconds();
        fs::copy_file(c.dir / "bench.fif", c.dir / "copy.fif", fs::copy_options::overwrite_existing);
        const double k = seconds_since(start);
        copy_cpu += thread_cpu_seconds() - cpu;
        write_s += w, copy_s += k;
        best_write = std::min(best_write, w), best_copy = std::min(best_copy, k);
    }
    report_memory(state, base, std::max<uint64_t>(c.image.size(), c.db_bytes));
    // One more write, its two steps timed apart (outside the timed loop).
    PGMIO_FIF_BITS writer(contents.get());
    auto start = CLOCK::now();
    const bool laid_out = writer.run();
    state.counters["layout_ms"] = seconds_since(start) * 1e3;
    start = CLOCK::now();
    if (!laid_out || !writer.write_file()) state.SkipWithError("the file was not written");
    state.counters["file_ms"] = seconds_since(start) * 1e3;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(c.dir / "bench.fif")) / 1e6;
    state.counters["write_ms"] = write_s * 1e3 / static_cast<double>(state.iterations());
    state.counters["cp_ms"] = copy_s * 1e3 / static_cast<double>(state.iterations());
    state.counters["x_cp"] = write_s / copy_s;
    state.counters["x_cp_best"] = best_write / best_copy;
    state.counters["write_cpu_ms"] = write_cpu * 1e3 / static_cast<double>(state.iterations());
    state.counters["x_cp_cpu"] = write_cpu / copy_cpu;
    cfg_set_value("pgmio_test_skip_pof_creator_id", "");
}
BENCHMARK(BM_FifWrite)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Fif14nmMaps(benchmark::State& state) {
    constexpr uint32_t side = 8, frames = 2000, bits = 1024;
    const fs::path dir = fs::temp_directory_path() / ("fif_bench14_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    FIDQ_DATABASE db;
    db.algo_type = 3;
    db.columns = side;
    db.rows = side;
    for (uint32_t t = 0; t < 4; ++t) {
        FIDQ_SECTOR_TYPE type;
        type.record.index = t;
        type.record.name = "type" + std::to_string(t);
        type.record.infos = {t};
        type.record.frame_size = frames;
        type.record.bit_size = bits;
        type.record.bit_size_in_byte = bits / 8;
        type.record.frame_data.assign(uint64_t{frames} * bits / 8, 0);
        type.non_cram = {5, 77};
        db.types.push_back(type);
    }
    // Each sector's frames repeat every 50 frames.
    const uint64_t sector_bits = uint64_t{frames} * bits;
    std::vector<uint8_t> image(side * side * sector_bits / 8);
    const std::vector<uint8_t> pattern = noise(50ull * bits / 8, 11);
    for (uint32_t s = 0; s < side * side; ++s) {
        db.cells.push_back(s);
        db.sectors.push_back({s % 4, 1 + s % 16, static_cast<uint32_t>(s * sector_bits)});
        for (uint32_t f = 0; f < frames; ++f)
            std::copy_n(pattern.begin() + (f % 50) * (bits / 8), bits / 8,
                        image.begin() + static_cast<ptrdiff_t>((s * sector_bits + uint64_t{f} * bits) / 8));
    }
    const std::vector<uint8_t> bytes = fidq_database_bytes(db);
    fidq_test_preload("tk7", bytes);
    std::vector<uint8_t> smh(32, 0);
    smh[0] = 0x41, smh[1] = 0x53, smh[2] = 0x44, smh[3] = 0x12;
    pgmio_write_smh_hex_file(FIO_PATH((dir / "user.smh").string()), smh.data(), 32);
    cfg_set_value("user_defined_fif_smh_file", (dir / "user.smh").string());
    auto setup = one_device("TESKARD1", image, dir / "bench");
    const uint64_t base = base_bytes();
    for (auto _ : state) {
        PGMIO_FIF_CONTENTS_14NM contents(FIO_PATH((dir / "bench").string()), {}, setup->ccf.get(), 0,
                                         FIF_FID_TYPE_SECTOR);
        benchmark::DoNotOptimize(contents.build_contents());
        state.counters["bit_map_KB"] =
            static_cast<double>(contents.get_bit_mask_map().begin()->second->get_bit_size() / 8) / 1e3;
    }
    state.counters["design_bits_M_per_s"] = benchmark::Counter(
        double(side) * side * frames * bits * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    report_memory(state, base, std::max<uint64_t>(image.size(), bytes.size()));
    cfg_set_value("user_defined_fif_smh_file", "");
    fidq_test_reset();
    fs::remove_all(dir);
}
BENCHMARK(BM_Fif14nmMaps)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
