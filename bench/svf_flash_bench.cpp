// The SVF writer's flash classes on full-size data: whole files written
// by PGMIO_SVF::create_output_file into a temporary folder (the real
// output path; each file is deleted after its run) for chains built in
// memory, plus the configuration-flash column walk on a writer prepared as
// the dispatch hands it over.
//   - enhanced loader: programming, standard verify and CRC verify of a
//     pseudo-random 256-Mbit image (LCVQ256) behind one and two loaders;
//   - classic loader: programming of 128 Mbit (LCVQ64's record given
//     128 Mbit for the run);
//   - internal flash (Marrowick): programming of an image whose CFM0 sector
//     is 4 Mbit (the device's block table replaced for the run);
//   - configuration flash (Galloch): programming and verify of 17 columns
//     of 1024 words on two devices.
// Counters: MB/s of text written; ratio_to_sdr, that rate over the plain
// SDR rate of the statement writer measured in the same run
// (svf_plain_sdr.h; goal: at least 0.5 for the page walks), and
// cpu_ratio_to_sdr, the same by the process's CPU time (steadier on a busy
// machine; the kernel's share of the file writes counts); peak_rss_MiB,
// the process's peak during the case; over_image_MiB, the peak growth
// during the case (chain built and file written) less the image bytes
// (goal: at most 64).
// Run by hand (./dev bench; the device database must be built:
// cmake --build build/bench --target devicedb), never a timed test.
#include <benchmark/benchmark.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_loader.h"
#include "bench_peak.h"
#include "heapkit/heapkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"
#include "svf_plain_sdr.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t k_mbit = uint64_t{1} << 20;

// ---- the case's surroundings -----------------------------------------------

// A folder of the run's own under the temporary folder, removed at the end.
class BENCH_FOLDER {
public:
    BENCH_FOLDER() : m_path(fs::temp_directory_path() / ("svf_flash_bench." + std::to_string(::getpid()))) {
        fs::create_directories(m_path);
    }
    ~BENCH_FOLDER() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    BENCH_FOLDER(const BENCH_FOLDER&) = delete;
    BENCH_FOLDER& operator=(const BENCH_FOLDER&) = delete;
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

// A setting given a value for the case, its earlier text back afterwards.
class SETTING {
public:
    SETTING(std::string name, const std::string& value) : m_name(std::move(name)), m_old(cfg_get_value(m_name)) {
        cfg_set_value(m_name, value);
    }
    ~SETTING() { cfg_set_value(m_name, m_old); }
    SETTING(const SETTING&) = delete;
    SETTING& operator=(const SETTING&) = delete;

private:
    std::string m_name, m_old;
};

// A device's first programming-control record given another bit count for
// the case (the record as it was afterwards).
class FLASH_SIZE {
public:
    FLASH_SIZE(const std::string& flash, uint64_t bits) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(flash);
        m_record = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front();
        m_saved = *m_record;
        PGMIO_PCF_FIELD* field = m_record->get_data_fields()->front();
        field->m_n_rows = static_cast<uint16_t>(bits >> 16);
        field->m_n_cols = static_cast<uint16_t>(bits & 0xFFFF);
    }
    ~FLASH_SIZE() { *m_record = m_saved; }
    FLASH_SIZE(const FLASH_SIZE&) = delete;
    FLASH_SIZE& operator=(const FLASH_SIZE&) = delete;

private:
    PGMIO_PCF_FILE_INFO* m_record = nullptr;
    PGMIO_PCF_FILE_INFO m_saved;
};

// An internal-flash device's block table replaced for the case.
class BLOCK_TABLE {
public:
    struct BLOCK {
        uint32_t sector, size_bits, address;
    };
    BLOCK_TABLE(const std::string& device, const std::vector<BLOCK>& blocks) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device);
        const std::vector<PGMIO_PCF_FILE_INFO*>* records =
            const_cast<ZOD_AVOICE*>(d)->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(d->get_pcf()));
        m_constants = (*records)[1]->get_internal_flash_constants();
        for (const BLOCK& b : blocks) {
            m_enums.push_back(b.sector);
            m_sizes.push_back(b.size_bits);
            m_addresses.push_back(b.address);
        }
        m_saved = {m_constants->m_block_count, m_constants->m_block_enums, m_constants->m_block_sizes,
                   m_constants->m_block_addresses};
        m_constants->m_block_count = static_cast<uint32_t>(blocks.size());
        m_constants->m_block_enums = m_enums.data();
        m_constants->m_block_sizes = m_sizes.data();
        m_constants->m_block_addresses = m_addresses.data();
    }
    ~BLOCK_TABLE() {
        m_constants->m_block_count = m_saved.count;
        m_constants->m_block_enums = m_saved.enums;
        m_constants->m_block_sizes = m_saved.sizes;
        m_constants->m_block_addresses = m_saved.addresses;
    }
    BLOCK_TABLE(const BLOCK_TABLE&) = delete;
    BLOCK_TABLE& operator=(const BLOCK_TABLE&) = delete;

private:
    PGMIO_INTERNAL_FLASH_CONSTANTS* m_constants = nullptr;
    struct {
        uint32_t count;
        uint32_t *enums, *sizes, *addresses;
    } m_saved{};
    std::vector<uint32_t> m_enums, m_sizes, m_addresses;
};

// Peak resident size of a case: the start is taken after what earlier
// cases freed was given back, before the case builds its chain.
class PEAK {
public:
    PEAK() {
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        bench_peak::reset_peak();
        m_base = bench_peak::resident_bytes();
    }
    void report(benchmark::State& state, uint64_t image_bytes) const {
        const uint64_t peak = bench_peak::peak_bytes();
        const double growth = peak > m_base ? static_cast<double>(peak - m_base) : 0.0;
        state.counters["peak_rss_MiB"] = static_cast<double>(peak) / double(1 << 20);
        state.counters["over_image_MiB"] = (growth - static_cast<double>(image_bytes)) / double(1 << 20);
    }

private:
    uint64_t m_base = 0;
};

void report_rate(benchmark::State& state, uint64_t text_chars, double wall_seconds, double cpu_seconds) {
    const double mb = static_cast<double>(text_chars) / 1e6;
    const svf_plain_sdr::RATES sdr = svf_plain_sdr::rates();
    state.counters["MB/s"] = mb / wall_seconds;
    state.counters["ratio_to_sdr"] = mb / wall_seconds / sdr.wall;
    state.counters["cpu_ratio_to_sdr"] = cpu_seconds > 0 && sdr.cpu > 0 ? mb / cpu_seconds / sdr.cpu : 0;
}

// Writes the chain's file `runs` times (the benchmark's iterations), each
// into the folder and deleted after it; only create_output_file is timed.
void time_files(benchmark::State& state, std::vector<PGM_CHAIN_ELEMENT*>& chain, int operation,
                const BENCH_FOLDER& folder) {
    const fs::path file = folder / "out.svf";
    uint64_t chars = 0;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        PGMIO_SVF writer(operation, false, 0, 4, false);
        const svf_plain_sdr::STOPWATCH watch;
        const bool ok = writer.create_output_file(&chain, "10.0 MHz", FIO_PATH(file.string()));
        wall += watch.wall_seconds();
        cpu += watch.cpu_seconds();
        if (!ok) {
            state.SkipWithError("create_output_file failed");
            return;
        }
        std::error_code error;
        chars += fs::file_size(file, error);
        fs::remove(file, error);
    }
    report_rate(state, chars, wall, cpu);
}

bool have_devices(benchmark::State& state, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (ZOD_AVOICE_INDEX::lookup_device(name) == nullptr) {
            state.SkipWithError("device database not built");
            return false;
        }
    return true;
}

// ---- serial flash loaders --------------------------------------------------

struct LOADER_CASE {
    bool enhanced;
    bool crc;
    int operation;  // SVFE_OP_PROGRAM or SVFE_OP_VERIFY
    const char* flash;
    uint64_t flash_bits;
    bool resize;  // the flash's record given flash_bits for the run
};

void run_loaders(benchmark::State& state, const LOADER_CASE& c) {
    if (!have_devices(state, {"SYNROAD", c.flash})) return;
    svf_plain_sdr::rates();
    const SETTING enhanced("pgm_user_ini_79", c.enhanced ? "on" : "off");
    const SETTING crc("pgm_user_ini_81", c.crc ? "on" : "off");
    const BENCH_FOLDER folder;
    const PEAK peak;
    std::unique_ptr<FLASH_SIZE> size;
    if (c.resize) size = std::make_unique<FLASH_SIZE>(c.flash, c.flash_bits);
    const auto n_loaders = static_cast<unsigned>(state.range(0));
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    for (unsigned k = 0; k < n_loaders; ++k) {
        // SYNROAD images report loader instance 3 (the enhanced loader's
        // 4-byte addressing for the 256-Mbit flash).
        owned.push_back(bench_loader::element(ZOD_AVOICE_INDEX::lookup_device("SYNROAD"), c.flash, c.flash_bits / 8,
                                              5 + k, (folder / ("design" + std::to_string(k) + ".jic")).string(), 3));
        owned.back()->set_position(static_cast<int>(k));
        chain.push_back(owned.back().get());
    }
    time_files(state, chain, c.operation, folder);
    peak.report(state, n_loaders * c.flash_bits / 8);
}

void BM_EnhancedProgram(benchmark::State& state) {
    run_loaders(state, {true, false, SVFE_OP_PROGRAM, "LCVQ256", 256 * k_mbit, false});
}
BENCHMARK(BM_EnhancedProgram)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_EnhancedVerify(benchmark::State& state) {
    run_loaders(state, {true, false, SVFE_OP_VERIFY, "LCVQ256", 256 * k_mbit, false});
}
BENCHMARK(BM_EnhancedVerify)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_EnhancedCrcVerify(benchmark::State& state) {
    run_loaders(state, {true, true, SVFE_OP_VERIFY, "LCVQ256", 256 * k_mbit, false});
}
BENCHMARK(BM_EnhancedCrcVerify)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ClassicProgram(benchmark::State& state) {
    run_loaders(state, {false, false, SVFE_OP_PROGRAM, "LCVQ64", 128 * k_mbit, true});
}
BENCHMARK(BM_ClassicProgram)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- internal flash ----------------------------------------------------------

// Programming of a MARROWICKAES element whose block table gives small UFM
// and CFM2/CFM1 sectors, a CFM0 sector of 4 Mbit and the DSM sector.
void BM_MarrowickProgram(benchmark::State& state) {
    const char* name = "MARROWICKAES";
    if (!have_devices(state, {name})) return;
    svf_plain_sdr::rates();
    const BENCH_FOLDER folder;
    const PEAK peak;
    constexpr uint32_t k_small = 0x4000;  // bits: one block
    constexpr uint32_t k_cfm0 = 4 * k_mbit;
    const BLOCK_TABLE blocks(name, {{6, k_small, 0x0000},
                                    {1, k_small, 0x0800},
                                    {2, k_small, 0x1000},
                                    {3, k_small, 0x1800},
                                    {4, k_small, 0x2000},
                                    {5, k_cfm0, 0x2800},
                                    {8, 64, 0x2800 + k_cfm0 / 8}});
    const uint64_t image_bytes = 0x2800 + k_cfm0 / 8 + 0x800;
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(ZOD_AVOICE_INDEX::lookup_device(name));
    auto* image = new PGMIO_BITFIELD("bench", 8 * image_bytes, false, 0, false, 0, false, 0, false);
    bench_files::fill_pseudo_random(image->get_base_address(), image_bytes, 7);
    e->set_bitfield(image);
    e->set_path(FIO_PATH((folder / "design.pof").string()));
    e->create_pcf_tree(false);
    e->set_position(0);
    std::vector<PGM_CHAIN_ELEMENT*> chain{e.get()};
    time_files(state, chain, SVFE_OP_PROGRAM, folder);
    peak.report(state, image_bytes);
}
BENCHMARK(BM_MarrowickProgram)->Unit(benchmark::kMillisecond);

// ---- configuration flash -----------------------------------------------------

// Register lengths of the configuration-flash positions: word-line select
// 18 bits, data slice 16, status 8, 17 columns.
unsigned galloch_lengths(const PGMIO_SVF&, unsigned, int column, unsigned kind) {
    if (column >= 17) return 1;
    switch (kind) {
        case 0: return 18;
        case 6: return 16;
        case 9: return 8;
        default: return 1;
    }
}

// Programming and verify of 17 columns of 1024 pseudo-random words on two
// die-0 LCV16 devices, on a writer prepared as the operation dispatch
// hands it to the column routines; the text goes to a file of the folder.
void BM_GallochProgram(benchmark::State& state) {
    if (!have_devices(state, {"LCV16"})) return;
    svf_plain_sdr::rates();
    const BENCH_FOLDER folder;
    const PEAK peak;
    constexpr unsigned k_devices = 2, k_columns = 17, k_words = 1024;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    std::vector<PGMIO_PCF_INFO*> infos;
    for (unsigned k = 0; k < k_devices; ++k) {
        owned.push_back(std::make_unique<PGM_CHAIN_ELEMENT>(ZOD_AVOICE_INDEX::lookup_device("LCV16")));
        PGM_CHAIN_ELEMENT::create_chain_element(owned.back().get(), true, nullptr, false);
        owned.back()->set_position(static_cast<int>(k));
        chain.push_back(owned.back().get());
    }
    unsigned ir_bits = 0;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        infos.push_back((*it)->get_pcf_info());
        ir_bits += (*it)->get_device()->jtag_info()->ir_length();
    }
    // Column words by position, pseudo-random.
    std::vector<std::vector<uint32_t>> words(k_devices * k_columns, std::vector<uint32_t>(k_words));
    for (size_t k = 0; k < words.size(); ++k)
        bench_files::fill_pseudo_random(reinterpret_cast<unsigned char*>(words[k].data()), 4 * k_words, 31 + k);
    const unsigned dr_bits = 8192;
    const size_t dr_bytes = dr_bits / 8 + 1;
    std::vector<unsigned char> dr(dr_bytes, 0), mask(dr_bytes, 0), ir((std::max(ir_bits, 60u) + 7) / 8, 0);
    std::vector<char> ones(dr_bytes, static_cast<char>(0xFF)), zeros(dr_bytes, 0);
    std::vector<std::vector<char>> images(k_devices, std::vector<char>(1, 0)), masks = images;
    std::vector<char*> data_p, mask_p;
    for (unsigned p = 0; p < k_devices; ++p) {
        data_p.push_back(images[p].data());
        mask_p.push_back(masks[p].data());
    }
    std::vector<unsigned> lengths(k_devices, 1);

    const fs::path file = folder / "out.svf";
    uint64_t chars = 0;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        std::ofstream out(file, std::ios::binary);
        PGMIO_SVF w(SVFE_OP_PROGRAM, false, 10000000, 4, false);
        w.m_test_stream = &out;
        w.m_device_chain = &chain;
        w.n_files = k_devices;
        w.tree_info_pp = infos.data();
        w.m_dr_total = dr_bits;
        w.m_dr_buffer = dr.data();
        w.m_dr_buffer2 = mask.data();
        w.m_fill_ones = ones.data();
        w.m_fill_zero = zeros.data();
        w.m_ir_total = ir_bits;
        w.m_ir_size = std::max(ir_bits, 60u);
        w.m_ir_buffer = ir.data();
        w.m_dr_data = data_p.data();
        w.m_dr_mask = mask_p.data();
        w.m_dr_length = lengths.data();
        w.svf_mode = PGMIO_SVF::SVF_GALLOCH_MODE;
        w.galloch_1_positions.assign(k_devices, false);
        w.m_galloch_length_hook = &galloch_lengths;
        w.current_galloch = 0;
        w.program_pulse = 200;
        const svf_plain_sdr::STOPWATCH watch;
        for (int pass = 0; pass < 2; ++pass) {
            w.in_program = pass == 0;
            for (unsigned c = 0; c < k_columns; ++c) {
                uint32_t* column[k_devices];
                for (unsigned p = 0; p < k_devices; ++p) column[p] = words[p * k_columns + c].data();
                w.column_address = c;
                w.generate_galloch_data(column, nullptr, nullptr, pass == 0);
            }
        }
        out.flush();
        wall += watch.wall_seconds();
        cpu += watch.cpu_seconds();
        out.close();
        std::error_code error;
        chars += fs::file_size(file, error);
        fs::remove(file, error);
    }
    report_rate(state, chars, wall, cpu);
    peak.report(state, uint64_t{k_devices} * k_columns * k_words * 4);
}
BENCHMARK(BM_GallochProgram)->Unit(benchmark::kMillisecond);

// The plain SDR itself, for the record (the rates the ratios divide by).
void BM_PlainSdrRate(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(svf_plain_sdr::rates());
    state.counters["MB/s"] = svf_plain_sdr::rates().wall;
    state.counters["cpu_MB/s"] = svf_plain_sdr::rates().cpu;
}
BENCHMARK(BM_PlainSdrRate)->Iterations(1);

}  // namespace
