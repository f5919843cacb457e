// The STAPL writer's data generators on full-size data, without the text
// (the arrays stay in the buffer as for an ISC output, so only the data are
// timed; stapl_arrays_bench times the text):
// - the configuration array (A42) of two 128-MiB bitstreams, each framed by
//   a 176-bit lead-in and a 32-bit trailer, against one memcpy of the same
//   bytes; peak resident size against the bitstreams;
// - 100 MB of column appends (load_dr, four devices per column) with
//   byte-aligned registers (1024 bits) and unaligned ones (1288 bits),
//   against one memcpy of 100 MB;
// - the enhanced serial-flash-loader arrays of a 256-Mbit flash and the
//   parallel-flash-loader arrays (images, five CRC passes, page flags and
//   addresses) of a 512-Mbit flash, against one memcpy of the flash image.
// Run by hand (./dev bench; the device database must be built:
// cmake --build build/bench --target devicedb), never a timed test.
//
// Goals: A42 within 2x memcpy, peak <= 3x the bitstreams; aligned column
// appends within 2x memcpy; each flash loader within 3x memcpy. Compare
// with BM_MemcpyFresh of the same size (the cases write fresh buffers);
// BM_Memcpy is the warm-cache copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "bench_files.h"
#include "bench_loader.h"
#include "bench_peak.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jam_export.h"
#include "prefstore/prefstore.h"

namespace {

// A stream buffer that keeps nothing (the small integer arrays).
class NULL_BUF : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char_type*, std::streamsize n) override { return n; }
};

// The memcpy floor of `bytes` bytes, in the same units as the cases.
void BM_Memcpy(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
    std::vector<unsigned char> from(bytes), to(bytes);
    bench_files::fill_pseudo_random(from.data(), bytes, 3);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy)->Arg(100)->Arg(256)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// The same into a freshly allocated target each time, as the generators
// fill a fresh array buffer: the first touch of every page counts (on a
// virtual machine it can cost more than the copy).
void BM_MemcpyFresh(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
    std::vector<unsigned char> from(bytes);
    bench_files::fill_pseudo_random(from.data(), bytes, 3);
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> to(new unsigned char[bytes]);
        std::memcpy(to.get(), from.data(), bytes);
        benchmark::DoNotOptimize(to.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyFresh)->Arg(100)->Arg(256)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_ConfigurationArray(benchmark::State& state) {
    constexpr uint64_t k_stream_bytes = uint64_t{128} << 20;
    bench_peak::reset_peak();
    std::vector<std::vector<unsigned char>> streams(2, std::vector<unsigned char>(k_stream_bytes));
    for (size_t k = 0; k < streams.size(); ++k) bench_files::fill_pseudo_random(streams[k].data(), k_stream_bytes, k + 5);
    const uint64_t total_bits = 2 * (176 + 8 * k_stream_bytes + 32);
    for (auto _ : state) {
        PGMIO_JAM jam;
        if (!jam.apl_fresh_buffer((total_bits + 7) / 8)) state.SkipWithError("no memory");
        for (const auto& s : streams)
            if (!jam.apl_append_configuration(s.data(), 8 * k_stream_bytes, 176, 32)) state.SkipWithError("append");
        benchmark::DoNotOptimize(jam.svf_apl_buffer);
        jam.apl_release_buffer();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * k_stream_bytes));
    bench_peak::report_peak(state, 2 * k_stream_bytes);
}
BENCHMARK(BM_ConfigurationArray)->Unit(benchmark::kMillisecond);

// Four devices of `range(0)` bits per column until 100 MB are appended.
void BM_ColumnAppends(benchmark::State& state) {
    const unsigned int bits = static_cast<unsigned int>(state.range(0));
    constexpr uint64_t k_total_bytes = 100000000;
    constexpr unsigned int k_devices = 4;
    std::vector<std::vector<char>> registers(k_devices, std::vector<char>((bits + 7) / 8));
    for (auto& r : registers) bench_files::fill_pseudo_random(reinterpret_cast<unsigned char*>(r.data()), r.size() / 8 * 8, r.size());
    std::vector<char*> data;
    for (auto& r : registers) data.push_back(r.data());
    std::vector<unsigned int> lengths(k_devices, bits);
    const uint64_t columns = k_total_bytes * 8 / (uint64_t{bits} * k_devices);
    for (auto _ : state) {
        PGMIO_JAM jam;
        jam.n_files = k_devices;
        if (!jam.apl_fresh_buffer(k_total_bytes + 1024)) state.SkipWithError("no memory");
        for (uint64_t c = 0; c < columns; ++c) jam.load_dr(lengths.data(), data.data());
        benchmark::DoNotOptimize(jam.svf_apl_buffer);
        jam.apl_release_buffer();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * columns * bits * k_devices / 8));
}
BENCHMARK(BM_ColumnAppends)->Arg(1024)->Arg(1288)->Unit(benchmark::kMillisecond);

// A writer set up for one element the way the driver does, keeping its
// arrays in the buffer (ISC-style) so only the data are generated.
struct ONE_ELEMENT_WRITER {
    explicit ONE_ELEMENT_WRITER(PGM_CHAIN_ELEMENT* element) : out(&sink) {
        chain.push_back(element);
        jam.m_device_chain = &chain;
        jam.n_files = 1;
        jam.tree_info_pp = new PGMIO_PCF_INFO*[1]();
        jam.tree_info_pp[0] = element->get_pcf_info();
        jam.allocate_device_arrays();
        jam.isc_file = true;
        jam.out_stream = &out;
    }
    ~ONE_ELEMENT_WRITER() {
        jam.release_work_arrays();
        jam.m_device_chain = nullptr;
        jam.out_stream = nullptr;
    }
    NULL_BUF sink;
    std::ostream out;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    PGMIO_JAM jam;
};

void BM_EnhancedSerialLoader(benchmark::State& state) {
    const ZOD_AVOICE* flash = ZOD_AVOICE_INDEX::lookup_device("LCVQ256");
    const ZOD_AVOICE* host = ZOD_AVOICE_INDEX::lookup_device("SYNROAD");
    if (flash == nullptr || host == nullptr) {
        state.SkipWithError("device database not built");
        return;
    }
    constexpr uint64_t k_bytes = uint64_t{32} << 20;  // 256 Mbit
    cfg_set_value("pgm_user_ini_79", "on");
    auto element = bench_loader::element(host, "LCVQ256", k_bytes, 11, "/nonexistent/design.jic");
    // A quarter of the pages blank, the rest data: the scans and the skips
    // both have work.
    unsigned char* bytes = element->get_bitfield()->get_sec_bitfield()->get_base_address();
    for (uint64_t page = 0; page < k_bytes / 256; page += 4) std::memset(bytes + page * 256, 0xFF, 256);
    for (auto _ : state) {
        ONE_ELEMENT_WRITER w(element.get());
        w.jam.svf_mode = PGMIO_PCF_DATA::SVF_MODE_SFL;
        if (!w.jam.create_vectors()) state.SkipWithError("serial loader data refused");
        w.jam.apl_release_buffer();
    }
    cfg_set_value("pgm_user_ini_79", "");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
}
BENCHMARK(BM_EnhancedSerialLoader)->Unit(benchmark::kMillisecond);

void BM_ParallelLoader(benchmark::State& state) {
    const ZOD_AVOICE* host = ZOD_AVOICE_INDEX::lookup_device("YLVERIID1");
    if (host == nullptr || ZOD_AVOICE_INDEX::lookup_device("CFI_512MB") == nullptr) {
        state.SkipWithError("device database not built");
        return;
    }
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(host);
    std::string name = "CFI_512MB";
    if (!element->setup_cfi_child_device(&name, 0, false)) {
        state.SkipWithError("no loader child");
        return;
    }
    element->set_path(FIO_PATH("/nonexistent/loader.pof"));
    element->create_pcf_tree(false);
    auto* bitfield = const_cast<PGMIO_BITFIELD*>(element->get_bitfield());
    const uint64_t n_bytes = bitfield->get_qword_sec_bit_size(0) / 8;
    bench_files::fill_pseudo_random(bitfield->get_sec_base_address(0), n_bytes, 13);
    for (auto _ : state) {
        ONE_ELEMENT_WRITER w(element.get());
        w.jam.svf_mode = PGMIO_PCF_DATA::SVF_MODE_PFL;
        if (!w.jam.create_vectors()) state.SkipWithError("parallel loader data refused");
        w.jam.apl_release_buffer();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n_bytes));
}
BENCHMARK(BM_ParallelLoader)->Unit(benchmark::kMillisecond);

}  // namespace
