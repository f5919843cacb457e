// The SVF writer's heavy path on full-size data: the configuration scan of
// a 64-MiB bitstream (the TDI image built once, the bitstream freed, the
// text written through the hex table) and a plain 64-MiB SDR, each against
// `xxd -p` hex-dumping the same bytes from a file on this machine. The text
// goes to a stream that counts it (bench_counting.h); MB/s is of text
// written; ratio_to_xxd is the case's time over xxd's; peak resident size
// growth against the bitstream (goal: at most 3x for the configuration
// scan).
// Run by hand (./dev bench; the device database must be built:
// cmake --build build/bench --target devicedb), never a timed test.
//
// Goal: each case within 2x xxd.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bench_counting.h"
#include "bench_peak.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_svf_export.h"
#include "svf_plain_sdr.h"

namespace {

using svf_plain_sdr::k_bytes;
using svf_plain_sdr::pattern;

// Seconds xxd takes to hex-dump the pattern (written to a file once); 0
// when xxd cannot be run.
double xxd_seconds() {
    static const double seconds = [] {
        const std::filesystem::path file = std::filesystem::temp_directory_path() / "svf_writer_bench.bin";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(pattern().data()), static_cast<std::streamsize>(k_bytes));
        const std::string command = "xxd -p '" + file.string() + "' > /dev/null";
        double best = 0;
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            if (std::system(command.c_str()) != 0) {
                best = 0;
                break;
            }
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = run == 0 ? t : std::min(best, t);
        }
        std::filesystem::remove(file);
        return best;
    }();
    return seconds;
}

// `seconds` and `text_chars` summed over the iterations.
void report(benchmark::State& state, uint64_t text_chars, double seconds) {
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(text_chars) / 1e6 / seconds);
    const double xxd = xxd_seconds();
    const double per_run = seconds / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ratio_to_xxd"] = benchmark::Counter(xxd > 0 ? per_run / xxd : 0);
}

// Runs `write` on a fresh writer (10 MHz) whose text is counted, after
// `prepare`; only `write` is timed. Reports MB/s and the ratio to xxd.
template <class PREPARE, class WRITE>
void time_writer(benchmark::State& state, PREPARE prepare, WRITE write) {
    uint64_t chars = 0;
    double seconds = 0;
    for (auto _ : state) {
        COUNTING_BUF counter;
        std::ostream out(&counter);
        PGMIO_SVF svf(0, false, 10000000, 4, false);
        svf.m_test_stream = &out;
        prepare(svf);
        const auto start = std::chrono::steady_clock::now();
        write(svf);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        chars += counter.count;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
    report(state, chars, seconds);
}

// The builder's vector: a copy of the pattern, as the engine hands one over.
PGMIO_BIT_VECTOR* pattern_builder(PGM_CHAIN_ELEMENT*, bool* ok) {
    auto* v = new PGMIO_BIT_VECTOR(8 * k_bytes, false, PGMIO_BIT_VECTOR_TYPE{});
    std::memcpy(v->get_base_address(), pattern().data(), k_bytes);
    *ok = true;
    return v;
}

// xxd on the same bytes, for the record.
void BM_Xxd(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(xxd_seconds());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
}
BENCHMARK(BM_Xxd)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One SRAM FPGA (176 leading ones) behind one bypassed device: the whole
// configuration of a 64-MiB bitstream, text counted.
void BM_ConfigurationScan(benchmark::State& state) {
    const ZOD_AVOICE* sram = ZOD_AVOICE_INDEX::lookup_device("YLVER20KD1");
    const ZOD_AVOICE* other = ZOD_AVOICE_INDEX::lookup_device("RILKD1");
    if (sram == nullptr || other == nullptr) {
        state.SkipWithError("device database not built");
        return;
    }
    pattern();
    xxd_seconds();
    PGM_CHAIN_ELEMENT first(other);
    PGM_CHAIN_ELEMENT::create_chain_element(&first, true, nullptr, false);
    PGM_CHAIN_ELEMENT device(sram);
    device.set_bitfield(new PGMIO_BITFIELD("bench", 64, false, 0, false, 0, false, 0, false));
    device.set_path(FIO_PATH("/nonexistent/bench.sof"));
    device.create_pcf_tree(false);
    device.set_bv_list(new std::deque<PGMIO_BIT_VECTOR*>{new PGMIO_BIT_VECTOR(8 * k_bytes, false, PGMIO_BIT_VECTOR_TYPE{})});
    std::vector<PGM_CHAIN_ELEMENT*> chain{&first, &device};
    std::vector<PGMIO_PCF_INFO*> infos{device.get_pcf_info(), first.get_pcf_info()};
    std::vector<unsigned char> ir(8, 0);

    bench_peak::reset_peak();
    const uint64_t base = bench_peak::resident_bytes();
    time_writer(
        state,
        [&](PGMIO_SVF& svf) {
            svf.m_bitstream_hook = pattern_builder;
            svf.m_device_chain = &chain;
            svf.n_files = 2;
            svf.tree_info_pp = infos.data();
            svf.m_ir_buffer = ir.data();
            svf.m_ir_total = sram->jtag_info()->ir_length() + other->jtag_info()->ir_length();
            svf.m_ir_size = 60;
            svf.svf_mode = PGMIO_SVF::SVF_TRENN_MODE;
        },
        [&](PGMIO_SVF& svf) {
            svf.generate_trenn_data();
            if (svf.m_sram_failed) state.SkipWithError("configuration failed");
        });
    // The pattern and the element's own frames were resident before: the
    // growth is the writer's (the builder's vector, the scan image, the text).
    bench_peak::report_growth(state, base, k_bytes);
}
BENCHMARK(BM_ConfigurationScan)->Unit(benchmark::kMillisecond);

// A plain SDR of the same 64 MiB through the statement writer (the
// measure svf_flash_bench.cpp rates the flash walks against).
void BM_PlainSdr(benchmark::State& state) {
    pattern();
    xxd_seconds();
    time_writer(
        state, [](PGMIO_SVF&) {},
        [](PGMIO_SVF& svf) { svf_plain_sdr::write(svf); });
}
BENCHMARK(BM_PlainSdr)->Unit(benchmark::kMillisecond);

}  // namespace
