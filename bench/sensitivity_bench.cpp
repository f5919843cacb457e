// The sensitivity data of a design on a CRAM of 8192 rows x 32768 columns
// (256 Mbit, 32 MiB per map), the test-image writer on a CRAM of that size
// and the image CRC.
//
// Definition: in memory, built by create_sensitivity_definition from one
// control record (32-bit bus, 255 data words per line: 8192 bit offsets)
// over a scheme with an always rectangle (rows 0-31) and a block "LAB" of
// 64 rows x 32 columns with eight rectangles (four bands of 16 rows, each
// split into two halves of 16 columns; each band linked to the next one)
// tiling the grid (128 x 1024 blocks). Its device is SYNPRWDV (a family
// with the tagged layout). Regions: region i of n uses one bit in eight,
// pseudo-random, in its strip of the columns (i x 32768 / n up to the next
// strip, plus 512 columns of it), so neighbouring regions share bits.
// The test image and the definition's device come from a device-database
// root where SYNPRWDV is scaled to 256 data words (8192 frame bits) per
// frame and 32768 frames, with spare rows 100 and 5000 (bench_pr_root.h).
// Goals, printed as counters:
//  - BM_CreateAsdData/n/compressed (n = 1, 4, 16 regions; the compress
//    setting off and on): "map_MB_s", the map bytes of all regions (n x 32
//    MiB) over the time of create_asd_data (goal: at least 100; "x_goal"
//    that over 100); "peak_growth_MiB", what the call adds to the resident
//    size on top of the regions' use masks built before it, and
//    "growth_per_input" that over the grid's 32 MiB (goal: at most n + 2;
//    "peak_x_goal" that over n + 2);
//  - BM_TeImgWrite: the time of PGMIO_TE_IMG::write of the 32 MiB CRAM
//    over that of `cp` of the written file, "per_cp" (goal: at most 2;
//    "x_goal" that over 2);
//  - BM_ImageCrc: pgmio_sensitivity_crc32 over 256 MiB on one core,
//    "GB_s" (goal: at least 1; "x_goal" that over 1).
// Run by hand: ./dev bench --benchmark_filter=CreateAsdData|TeImgWrite|ImageCrc.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_peak.h"
#include "bench_pr_root.h"
#include "noticer/noticer.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "pgmio_te_img_export.h"
#include "prefstore/prefstore.h"

namespace {

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

constexpr uint32_t k_rows = 8192;
constexpr uint32_t k_cols = 32768;
constexpr uint64_t k_grid_bytes = uint64_t{k_rows} * k_cols / 8;
constexpr const char* k_device = "SYNPRWDV";

double seconds_since(CLOCK::time_point start) {
    return std::chrono::duration<double>(CLOCK::now() - start).count();
}

// The scaled database root of the process, made at the first case that
// needs a device (the device index is reloaded then, so every device is
// looked up after it).
bench_pr_root::ROOT& root() {
    static bench_pr_root::ROOT r;
    static const bool made = [] {
        r.problem = bench_pr_root::make_scaled_root(r, "sensitivity_bench", k_rows / 32, k_cols,
                                                    [](nlohmann::json& record) {
                                                        record["spare_row_constants"] = {
                                                            {"spare_rows", {100, 5000}}, {"spare_row_size", 1}};
                                                    });
        return true;
    }();
    (void)made;
    return r;
}

PGMIO_SENSITIVITY_RECT rect(int r0, int c0, int r1, int c1, std::vector<uint32_t> links = {}) {
    PGMIO_SENSITIVITY_RECT r(r0, c0, r1, c1);
    r.m_links = std::move(links);
    return r;
}

PGMIO_SENSITIVITY_SCHEME* scheme() {
    auto* s = new PGMIO_SENSITIVITY_SCHEME;
    s->m_rows = k_rows;
    s->m_cols = k_cols;
    s->m_always_rects = {rect(0, 0, 31, int(k_cols) - 1)};
    PGMIO_SENSITIVITY_BLOCK_DEFINITION lab("LAB", 64, 32);
    for (int band = 0; band < 4; ++band)
        for (int half = 0; half < 2; ++half) {
            std::vector<uint32_t> links;
            if (band < 3) links.push_back(uint32_t(2 * (band + 1) + half));
            lab.m_rects.push_back(rect(16 * band, 16 * half, 16 * band + 15, 16 * half + 15, links));
        }
    s->m_block_definitions = {lab};
    for (uint32_t r = 0; r < k_rows; r += 64)
        for (uint32_t c = 0; c < k_cols; c += 32)
            s->m_blocks.emplace_back("LAB", int(r), int(c), int(r + 63), int(c + 31));
    return s;
}

// The definition of the process, built once (its size report goes to
// /dev/null). Null with `problem` set when it cannot be made.
PGMIO_SENSITIVITY_DEFINITION_PCF* definition(std::string& problem) {
    static std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> d;
    static std::string why;
    static const bool made = [] {
        if (!root().problem.empty()) {
            why = root().problem;
            return true;
        }
        d = std::make_unique<PGMIO_SENSITIVITY_DEFINITION_PCF>(scheme());
        auto* record = new PGMIO_PCF_FILE_INFO;
        PGMIO_F2P_CONSTANTS f2p(k_rows, 0x100, 255, "", k_cols, k_rows * k_cols, 32);
        record->set_f2p_constants(&f2p);
        std::vector<PGMIO_PCF_FILE_INFO*> records = {record};
        std::fflush(stdout);
        const int saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        d->create_sensitivity_definition(records, 19);
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        ::close(null);
        delete record;
        d->m_device = ZOD_AVOICE_INDEX::lookup_device(k_device);
        if (d->m_device == nullptr) why = std::string("no device ") + k_device;
        return true;
    }();
    (void)made;
    problem = why;
    return why.empty() ? d.get() : nullptr;
}

// Map data of n regions, as described in the file's header.
std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> regions(uint32_t n) {
    auto* asd = new PGMIO_ASD_DATA;
    constexpr uint64_t row_bytes = k_cols / 8;
    std::vector<uint8_t> noise(2 * row_bytes);
    for (uint32_t i = 0; i < n; ++i) {
        auto* mask = new PGMIO_ASD_MASK(uint32_t(k_grid_bytes), int(i + 1));
        uint8_t* bytes = mask->get_core_buffer_ptr()->data();
        const uint64_t c0 = uint64_t{i} * k_cols / n / 8;
        const uint64_t c1 = std::min<uint64_t>(row_bytes, (uint64_t{i} + 1) * k_cols / n / 8 + 64);
        for (uint64_t r = 0; r < k_rows; ++r) {
            bench_files::fill_pseudo_random(noise.data(), noise.size(), 1000 + 31 * i + r);
            for (uint64_t c = c0; c < c1; ++c)
                bytes[r * row_bytes + c] = uint8_t(noise[c] & (noise[c] >> 1) & noise[row_bytes + c]);
        }
        asd->m_asd_masks.push_back(mask);
    }
    return std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA>(pgmio_create_sensitivity_map_data_pcf(asd));
}

void BM_ImageCrc(benchmark::State& state) {
    const uint64_t bytes = uint64_t{256} << 20;
    std::vector<uint8_t> image(bytes);
    bench_files::fill_pseudo_random(image.data(), bytes, 7);
    double best = 1e30;
    for (auto _ : state) {
        const auto start = CLOCK::now();
        benchmark::DoNotOptimize(pgmio_sensitivity_crc32(image.data(), bytes * 8));
        const double seconds = seconds_since(start);
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    const double gb_s = double(bytes) / 1e9 / best;
    state.counters["GB_s"] = gb_s;
    state.counters["x_goal"] = gb_s / 1.0;
}
BENCHMARK(BM_ImageCrc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateAsdData(benchmark::State& state) {
    std::string problem;
    PGMIO_SENSITIVITY_DEFINITION_PCF* d = definition(problem);
    if (d == nullptr) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const uint32_t n = uint32_t(state.range(0));
    const bool compressed = state.range(1) != 0;
    cfg_test_set_value("pgmio_asd_compress_smh_data", compressed ? "on" : "off");
    MSG_RECORDER quiet;
    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> data = regions(n);
    const uint64_t base = bench_peak::resident_bytes();
    bench_peak::reset_peak();
    double best = 1e30;
    for (auto _ : state) {
        const auto start = CLOCK::now();
        if (!d->create_asd_data(data.get(), 0x12345678u)) {
            state.SkipWithError("create_asd_data failed");
            break;
        }
        const double seconds = seconds_since(start);
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    bench_peak::report_growth(state, base, k_grid_bytes);
    const double mb_s = double(n) * double(k_grid_bytes) / 1e6 / best;
    state.counters["map_MB_s"] = mb_s;
    state.counters["x_goal"] = mb_s / 100.0;
    state.counters["peak_x_goal"] = state.counters["growth_per_input"] / double(n + 2);
    state.counters["smh_KiB"] = double(data->get_smh_size()) / 1024.0;
    cfg_test_clear();
}
BENCHMARK(BM_CreateAsdData)
    ->ArgsProduct({{1, 4, 16}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The best of three runs of `command` by the shell, in seconds.
double best_run(const std::string& command) {
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
        const auto start = CLOCK::now();
        if (std::system(command.c_str()) != 0) return -1;
        best = std::min(best, seconds_since(start));
    }
    return best;
}

void BM_TeImgWrite(benchmark::State& state) {
    if (!root().problem.empty()) {
        state.SkipWithError(root().problem.c_str());
        return;
    }
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(k_device);
    if (device == nullptr) {
        state.SkipWithError("no scaled device");
        return;
    }
    MSG_RECORDER quiet;
    std::vector<uint8_t> cram(k_grid_bytes);
    bench_files::fill_pseudo_random(cram.data(), k_grid_bytes, 11);
    const fs::path dir = root().dir / "te_img";
    fs::create_directories(dir);
    const fs::path file = dir / "cram.img";
    double best = 1e30;
    for (auto _ : state) {
        const auto start = CLOCK::now();
        if (!PGMIO_TE_IMG::write(cram.data(), nullptr, device, file.c_str())) {
            state.SkipWithError("the test image was not written");
            return;
        }
        const double seconds = seconds_since(start);
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    const double cp = best_run("cp '" + file.string() + "' '" + (dir / "copy.img").string() + "'");
    if (cp <= 0) {
        state.SkipWithError("cp failed");
        return;
    }
    state.counters["img_MiB"] = double(fs::file_size(file)) / double(1 << 20);
    state.counters["cp_s"] = cp;
    state.counters["per_cp"] = best / cp;
    state.counters["x_goal"] = best / cp / 2.0;
    fs::remove_all(dir);
}
BENCHMARK(BM_TeImgWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
