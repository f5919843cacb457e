// The PR file operations on an 8 MiB CRAM: the n-file merge of four PMSF
// files and the invariance check.
//
// Device: SYNPRWDV scaled to 2048 frames of 1024 words (8 MiB of CRAM) in a
// device-database root made for the process (bench_pr_root.h). Inputs: four
// PMSF files, each with a random image and sparse random masks (one bit in
// 16; the change masks do not overlap, so every merge succeeds), written
// once, uncompressed.
// Goals, printed as counters:
//  - BM_PrMergeFour/0 (`pgmio_pr_disable_compression` on): "own_per_io",
//    the merge's own work (its time less the time of the container reads
//    and writes it makes: six reads, three writes, timed alone on the same
//    files) over the time of those reads and writes (goal: at most 0.5),
//    "x_goal" that over 0.5;
//  - BM_PrMergeFour/1 (gzip): the time and the merged CRAM MB/s only
//    (zlib-bound);
//  - BM_PrInvariance: the invariance check's compare, its time less that of
//    the three reads it makes (at least 1% of the check's time: below that
//    the difference is noise, and the rate a lower bound), in "compare_GB_s"
//    (goal: at least 1), "x_goal" that over 1.
// Run by hand: ./dev bench --benchmark_filter=PrMerge|PrInvariance.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_pr_root.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"

namespace {

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

constexpr const char* k_device = "SYNPRWDV";
constexpr uint64_t k_words = 1024;
constexpr uint64_t k_frames = 2048;
constexpr uint64_t k_cram_bytes = 4 * k_words * k_frames;  // 8 MiB
constexpr int k_inputs = 4;

double seconds_since(CLOCK::time_point start) {
    return std::chrono::duration<double>(CLOCK::now() - start).count();
}

// One bit in 16 of random bytes.
std::vector<uint8_t> sparse(uint64_t seed) {
    std::vector<uint8_t> a(k_cram_bytes), b(k_cram_bytes);
    bench_files::fill_pseudo_random(a.data(), k_cram_bytes, seed);
    bench_files::fill_pseudo_random(b.data(), k_cram_bytes, seed * 31 + 7);
    for (uint64_t i = 0; i < k_cram_bytes; ++i) a[i] &= b[i] & static_cast<uint8_t>(b[i] >> 1) & a[(i + 1) % k_cram_bytes];
    return a;
}

// The files of the process: the folder, the four PMSF inputs, an MSF and
// two SOFs for the invariance check. Empty problem when ready.
struct FILES {
    bench_pr_root::ROOT root;
    fs::path dir;
    std::vector<FIO_PATH> inputs;
    FIO_PATH msf, base_sof, pr_sof;
    std::string problem;
    ~FILES() {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
};

bool write(const ZOD_AVOICE* device, const std::string& kind, const FIO_PATH& path, uint64_t image_seed,
           PGMIO_PR_MASK* mask) {
    // The image carries the device's option register, as an image the
    // engine makes does: the container writer stores it.
    const PGMIO_PCF_FILE_INFO* record = bench_pr_root::first_record(device);
    if (record == nullptr) return false;
    PGMIO_BITFIELD image("bench", 8 * k_cram_bytes, false, 0, false, 0, false, record->get_n_options_bits(), false);
    bench_files::fill_pseudo_random(image.get_base_address(), k_cram_bytes, image_seed);
    PGMIO_POFIO writer(device, kind);
    return writer.write_file(path, &image, device->get_name(), nullptr, mask, nullptr, nullptr, 0, false, false, 0);
}

// A mask whose change mask is `change` (the other nine buffers sparse and
// random, the ERAM mask absent).
std::unique_ptr<PGMIO_PR_MASK> mask_of(std::vector<uint8_t> change, uint64_t seed) {
    auto mask = std::make_unique<PGMIO_PR_MASK>("bench");
    mask->set_mask_buffer(new std::vector<uint8_t>(std::move(change)));
    mask->set_freeze_high_buffer(new std::vector<uint8_t>(sparse(seed + 1)));
    mask->set_initialized_block_ram(new std::vector<uint8_t>(sparse(seed + 2)));
    mask->set_freeze_ram_high_buffer(new std::vector<uint8_t>(sparse(seed + 3)));
    mask->set_ram_powerdown_high_buffer(new std::vector<uint8_t>(sparse(seed + 4)));
    mask->set_lutram_high_buffer(new std::vector<uint8_t>(sparse(seed + 5)));
    mask->set_lutram_prev_high_buffer(new std::vector<uint8_t>(sparse(seed + 6)));
    mask->set_bidir_high_buffer(new std::vector<uint8_t>(sparse(seed + 7)));
    mask->set_bidir_low_buffer(new std::vector<uint8_t>(sparse(seed + 8)));
    return mask;
}

FILES& files(benchmark::State& state) {
    static FILES f;
    static const bool made = [] {
        f.problem = bench_pr_root::make_scaled_root(f.root, "pr_merge_bench", k_words, k_frames);
        if (!f.problem.empty()) return true;
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(k_device);
        if (device == nullptr) {
            f.problem = "no scaled device";
            return true;
        }
        f.dir = fs::temp_directory_path() / ("pr_merge_bench_files_" + std::to_string(::getpid()));
        fs::create_directories(f.dir);
        // Disjoint change masks: input k keeps the bits of bytes i with
        // i % 4 == k.
        const std::vector<uint8_t> all = sparse(1);
        for (int k = 0; k < k_inputs; ++k) {
            std::vector<uint8_t> change(k_cram_bytes, 0);
            for (uint64_t i = static_cast<uint64_t>(k); i < k_cram_bytes; i += k_inputs) change[i] = all[i];
            f.inputs.emplace_back((f.dir / ("in" + std::to_string(k) + ".pmsf")).string());
            if (!write(device, "pmsf", f.inputs.back(), 100 + static_cast<uint64_t>(k),
                       mask_of(std::move(change), 10 * static_cast<uint64_t>(k)).get())) {
                f.problem = "cannot write " + f.inputs.back().fullpath();
                return true;
            }
        }
        f.msf = FIO_PATH((f.dir / "region.msf").string());
        f.base_sof = FIO_PATH((f.dir / "base.sof").string());
        f.pr_sof = FIO_PATH((f.dir / "pr.sof").string());
        if (!write(device, "msf", f.msf, 200, mask_of(sparse(5), 50).get()) ||
            !write(device, "sof", f.base_sof, 300, nullptr) || !write(device, "sof", f.pr_sof, 300, nullptr))
            f.problem = "cannot write the invariance files";
        return true;
    }();
    (void)made;
    if (!f.problem.empty()) state.SkipWithError(f.problem.c_str());
    return f;
}

// What one read_pof yields, deleted at once.
bool read_once(const FIO_PATH& path) {
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_SENSITIVITY_MAP* map = nullptr;
    PGMIO_PR_MASK* mask = nullptr;
    PGMIO_REGION_MASK* region = nullptr;
    std::string name;
    const bool ok = PGMIO_ASSEMBLER_SCRIBE::read_pof(path, &image, &map, &mask, &region, name);
    delete image;
    delete map;
    delete mask;
    delete region;
    return ok;
}

// The container reads and writes a four-file merge makes: six reads (the
// inputs and the two intermediates, which are as large) and three writes.
double container_io_seconds(const FILES& f, bool compress) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(k_device);
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_SENSITIVITY_MAP* map = nullptr;
    PGMIO_PR_MASK* mask = nullptr;
    PGMIO_REGION_MASK* region = nullptr;
    std::string name;
    PGMIO_ASSEMBLER_SCRIBE::read_pof(f.inputs[0], &image, &map, &mask, &region, name);
    const std::unique_ptr<PGMIO_BITFIELD> owned_image(image);
    const std::unique_ptr<PGMIO_PR_MASK> owned_mask(mask);
    delete map;
    delete region;
    const FIO_PATH out((f.dir / "io.pmsf").string());
    const auto start = CLOCK::now();
    for (int r = 0; r < 6; ++r) read_once(f.inputs[static_cast<size_t>(r % k_inputs)]);
    PGMIO_POFIO writer(device, "pmsf");
    for (int w = 0; w < 3; ++w)
        writer.write_file(out, image, name, nullptr, mask, nullptr, nullptr, 0, false, compress, 0);
    const double seconds = seconds_since(start);
    FIO_FILE_SYSTEM::remove(out);
    return seconds;
}

void BM_PrMergeFour(benchmark::State& state) {
    FILES& f = files(state);
    if (!f.problem.empty()) return;
    const bool compress = state.range(0) != 0;
    cfg_test_set_value("pgmio_pr_disable_compression", compress ? "off" : "on");
    MSG_RECORDER quiet;
    const FIO_PATH out((f.dir / "top.pmsf").string());
    double best = 1e30;
    for (auto _ : state) {
        const auto start = CLOCK::now();
        if (!PGMIO_PR_INTERFACE::merge_pr_files(f.inputs.data(), out, FIO_EXT_PMSF, k_inputs)) {
            state.SkipWithError("the merge failed");
            break;
        }
        const double seconds = seconds_since(start);
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    FIO_FILE_SYSTEM::remove(out);
    state.counters["cram_MB_s"] = 3.0 * static_cast<double>(k_cram_bytes) / 1e6 / best;
    if (!compress) {
        double io = 1e30;
        for (int r = 0; r < 3; ++r) io = std::min(io, container_io_seconds(f, false));
        const double own = std::max(0.0, best - io) / io;
        state.counters["io_s"] = io;
        state.counters["own_per_io"] = own;
        state.counters["x_goal"] = own / 0.5;
    }
    cfg_test_clear();
}
BENCHMARK(BM_PrMergeFour)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PrInvariance(benchmark::State& state) {
    FILES& f = files(state);
    if (!f.problem.empty()) return;
    MSG_RECORDER quiet;
    double best = 1e30;
    for (auto _ : state) {
        const auto start = CLOCK::now();
        benchmark::DoNotOptimize(PGMIO_PR_INTERFACE::pgmio_pr_verify_invariance(f.msf, f.base_sof, f.pr_sof));
        const double seconds = seconds_since(start);
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    double reads = 1e30;
    for (int r = 0; r < 3; ++r) {
        const auto start = CLOCK::now();
        read_once(f.msf);
        read_once(f.base_sof);
        read_once(f.pr_sof);
        reads = std::min(reads, seconds_since(start));
    }
    // The compare is a small share of the check: a difference of two timed
    // runs below 1% of the check is noise, so the time charged to the compare
    // is at least that and the rate a lower bound.
    const double compare = std::max(best - reads, 0.01 * best);
    state.counters["reads_s"] = reads;
    state.counters["compare_GB_s"] = static_cast<double>(k_cram_bytes) / 1e9 / compare;
    state.counters["x_goal"] = static_cast<double>(k_cram_bytes) / 1e9 / compare / 1.0;
}
BENCHMARK(BM_PrInvariance)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
