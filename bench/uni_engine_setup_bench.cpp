// The unified JTAG engine's heavy paths: copy_bits over 256 MiB (source
// byte-aligned and not) against one memcpy of the same bytes, the algorithm
// element of a chain element with a 256 MiB QSPI image (goal: within twice
// one memcpy of the flash data into fresh memory, BM_FreshCopy, adding at
// most twice the flash data to the resident size), and the setup
// with 200 algorithm elements and 2,000 procedures against twice both, which
// should take at most twice the time. Run by hand (./dev bench); reports
// bytes per second and the peak resident size.
//
// The setup runs against an algorithm table and an API procedure library of
// its own, in a temporary folder that also takes the engine's temporary
// files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/stapl/uni_engine_test_peer.h"
#include "algolib/algolib.h"
#include "bench_peak.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_unified_engine_export.h"

namespace {

namespace fs = std::filesystem;
using PEER = PGMIO_JTAG_UNI_ENGINE_TEST_PEER;

constexpr uint64_t k_bytes = uint64_t{256} << 20;

// Two 256 MiB buffers (plus a byte for the shifted source's last bits).
struct BUFFERS {
    std::vector<char> src = std::vector<char>(k_bytes + 1, '\x5A');
    std::vector<char> dst = std::vector<char>(k_bytes + 1, 0);
};

BUFFERS& buffers() {
    static BUFFERS b;
    return b;
}

void BM_Memcpy(benchmark::State& state) {
    BUFFERS& b = buffers();
    bench_peak::reset_peak();
    for (auto _ : state) {
        std::memcpy(b.dst.data(), b.src.data(), k_bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
    bench_peak::report_peak(state, 2 * k_bytes);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// One memcpy of 256 MiB into a fresh zeroed allocation, as the engine's
// flash copy must make: the page faults of new memory included.
void BM_FreshCopy(benchmark::State& state) {
    BUFFERS& b = buffers();
    for (auto _ : state) {
        auto* fresh = static_cast<char*>(std::calloc(k_bytes, 1));
        std::memcpy(fresh, b.src.data(), k_bytes);
        benchmark::DoNotOptimize(fresh);
        std::free(fresh);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
}
BENCHMARK(BM_FreshCopy)->Unit(benchmark::kMillisecond);

// Argument: the source's bit offset (0 aligned, 3 shifted).
void BM_CopyBits(benchmark::State& state) {
    BUFFERS& b = buffers();
    const auto src_offset = static_cast<uint64_t>(state.range(0));
    bench_peak::reset_peak();
    for (auto _ : state) {
        uint64_t d = 0;
        uint64_t s = src_offset;
        PEER::copy_bits(b.dst.data(), &d, b.src.data(), &s, k_bytes * 8);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
    bench_peak::report_peak(state, 2 * k_bytes);
}
BENCHMARK(BM_CopyBits)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// ---- Setup -------------------------------------------------------------------

constexpr int k_procs_per_object = 10;

// n objects, each with its own key, parameter and ten procedures of its own
// (one Boolean parameter each), all calling one shared procedure, so every
// object after the first lists it as a flagged duplicate.
std::string setup_table(int n) {
    std::ostringstream keys, objects, procs;
    for (int i = 0; i < n; ++i) {
        const std::string o = "O" + std::to_string(i);
        keys << (i ? "," : "") << R"({"family": "FAM", "type": 2, "bit": 1, "operation": "K)" << i
             << R"(", "object": ")" << o << R"(", "action": "PROGRAM"})";
        objects << (i ? "," : "") << '"' << o << R"(": {"params": [{"name": ")" << o
                << R"(_P", "type": 0}], "calls": ["SHARED")";
        for (int j = 0; j < k_procs_per_object; ++j) {
            const std::string p = o + "_" + std::to_string(j);
            objects << ", \"" << p << '"';
            procs << ",\"" << p << R"(": {"params": [{"name": ")" << p << R"(_B", "type": 2}]})";
        }
        objects << R"(], "apis": ["ACCESS_DR"]})";
    }
    return R"({"families": [{"number": 28, "name": "FAM"}], "keys": [)" + keys.str() + R"(], "objects": {)" +
           objects.str() + R"(}, "procedures": {"SHARED": {"params": [{"name": "S", "type": 0}], "apis": ["ACCESS_IR"]})" +
           procs.str() + R"(}, "apis": {"ACCESS_DR": {"jstr": "J64"}, "ACCESS_IR": {"jstr": "J55"}}})";
}

struct SETUP_ROOT {
    SETUP_ROOT() {
        root = fs::temp_directory_path() / ("uni_engine_setup_bench_" + std::to_string(::getpid()));
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "db" / "stapl");
        std::ofstream(root / "db" / "stapl" / "jam2_api.jam")
            << "#IF USE_UNI_API_DATA_ACCESS_DR\nBOOLEAN DR_DATA[32];\n#ENDIF\n"
               "#IF USE_UNI_API_ACCESS_DR | USE_UNI_COMMON_API\nPROCEDURE J64;\nENDPROC;\n#ENDIF\n";
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        ::setenv("VELLUM_DEVICEDB", (root / "db").c_str(), 1);
    }
    ~SETUP_ROOT() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// Argument: the number of algorithm elements (one object each).
void BM_Setup(benchmark::State& state) {
    static SETUP_ROOT root;
    const int n = static_cast<int>(state.range(0));
    if (!PGMALGO_TEST_HOOKS::set_table_json(setup_table(n))) {
        state.SkipWithError("table refused");
        return;
    }
    bench_peak::reset_peak();
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>((root.root / "out.jam").string());
        for (int i = 0; i < n; ++i) {
            auto* element = new PGMALGO_ELEMENT(static_cast<DEV_FAMILY_ENUM>(28), static_cast<DEV_DEVICE_ENUM>(1),
                                                PGMALGO_JTAG_INFO(10), static_cast<uint32_t>(i), 0, nullptr);
            (*element->get_engine_key_to_type_map())["FAM:QSPI:K" + std::to_string(i)] = PGMALGO_ENGINE_TYPE_QSPI;
            PEER::algo_elements(*engine).push_back(element);
        }
        std::ostringstream out;
        state.ResumeTiming();
        if (!engine->jam2_setup(&out, SVF_JAM_2, true)) state.SkipWithError("setup failed");
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["elements"] = n;
    state.counters["procedures"] = n * (k_procs_per_object + 1);
    state.counters["us_per_element"] =
        benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate |
                                                                             benchmark::Counter::kInvert);
    // The copy cases' buffers stay for the process: run the setup cases
    // alone (--benchmark_filter=BM_Setup) for their own peak.
    state.counters["peak_rss_MiB"] = static_cast<double>(bench_peak::peak_bytes()) / double(1 << 20);
    PGMALGO_TEST_HOOKS::reset();
}
BENCHMARK(BM_Setup)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// The algorithm element of an ORVELTARND1 element whose JIC image carries a
// full SYNASC2G (256 MiB) flash image: the engine copies the flash data once
// into its own buffer. Runs on the build's device database and shipped
// algorithm table.
void BM_QspiElement(benchmark::State& state) {
    BUFFERS& b = buffers();
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("ORVELTARND1");
    PGM_CHAIN_ELEMENT element;
    {
        PGMIO_BITFIELD image("bench", 64, false, 0, false, 0, false, 0, false);
        if (device == nullptr ||
            !image.init_sec_bitfield(k_bytes * 8, "SYNASC2G", reinterpret_cast<unsigned char*>(b.src.data()))) {
            state.SkipWithError("no ORVELTARND1 or SYNASC2G in the device database");
            return;
        }
        PGM_CHAIN_ELEMENT::create_chain_element(&element, device, &image, false);
    }
    element.set_path(FIO_PATH("bench.jic"));
    const uint64_t base = bench_peak::resident_bytes();
    bench_peak::reset_peak();
    for (auto _ : state) {
        PGMIO_JTAG_UNI_ENGINE engine("bench.jam");
        PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(&element, 0x87, false);
        if (algo == nullptr || algo->get_flash_count() != 1) {
            state.SkipWithError(algo == nullptr ? "no algorithm element" : "the element has no flash data");
            return;
        }
        benchmark::DoNotOptimize(algo->get_flash_info(0)->get_bv());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
    bench_peak::report_growth(state, base, k_bytes);
}
BENCHMARK(BM_QspiElement)->Unit(benchmark::kMillisecond);

}  // namespace
