// The STAPL writer's arrays on 64 MiB buffers (all zero, all 0xFF, sparse
// random: about one byte in 64 set): PGMIO_JAM::apl_write_buffer compressed
// ("@" form) and in hexadecimal form, into a stream that only counts; zlib's
// deflate at level 1 (gzip -1) on the same bytes for comparison; and 256 MiB
// of text through the CRC stream buffer (PGM_JAM_CRC_OUT_STREAMBUF). Run by
// hand (./dev bench), never a timed test. Reports array bytes per second,
// the text size against the array and the process's peak resident size
// against the array.
//
// Goals: the CRC stream buffer >= 1 GB/s per core; hexadecimal text >= 200
// MB/s of array bytes; compression within 3x the time of deflate level 1 on
// the same bytes (compare the "compressed" and "deflate1" rows of one data
// kind; both on one core); peak resident size <= 3x the largest array.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <vector>

#include "bench_counting.h"
#include "bench_peak.h"
#include "pgmio_jam_export.h"
#include "progshared/pgm_jam_crc_out_streambuf.h"

namespace {

constexpr uint64_t k_array_bytes = uint64_t{64} << 20;
constexpr uint64_t k_crc_bytes = uint64_t{256} << 20;

enum DATA { ZERO = 0, ONES = 1, SPARSE = 2 };

uint64_t next(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

void fill(unsigned char* p, uint64_t n, DATA kind) {
    if (kind != SPARSE) {
        std::memset(p, kind == ZERO ? 0 : 0xFF, n);
        return;
    }
    std::memset(p, 0, n);
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (uint64_t k = 0; k < n / 64; ++k) p[next(s) % n] = static_cast<unsigned char>(next(s));
}

// One array through the writer; the buffer is made while the timer waits.
void write_array(benchmark::State& state, bool compressed) {
    const auto kind = static_cast<DATA>(state.range(0));
    bench_peak::reset_peak();
    uint64_t text = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PGMIO_JAM jam;
        COUNTING_BUF sink;
        std::ostream out(&sink);
        jam.out_stream = &out;
        jam.svf_mode = PGMIO_PCF_DATA::SVF_MODE_SRAM;
        jam.operation = 4;
        jam.gen_cmp_file(compressed);
        jam.apl_declared = true;
        if (!jam.apl_alloc_buffer(&jam.svf_apl_buffer, &jam.svf_apl_buffer_size, static_cast<unsigned>(k_array_bytes))) {
            state.SkipWithError("no memory");
            return;
        }
        fill(reinterpret_cast<unsigned char*>(jam.svf_apl_buffer), k_array_bytes, kind);
        jam.svf_apl_buffer_index = k_array_bytes * 8;
        state.ResumeTiming();
        jam.apl_write_buffer();
        state.PauseTiming();
        text = sink.count;
        jam.apl_release_buffer();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_array_bytes));
    state.counters["text_per_array"] = static_cast<double>(text) / static_cast<double>(k_array_bytes);
    bench_peak::report_peak(state, k_array_bytes);
}

void BM_compressed(benchmark::State& state) { write_array(state, true); }
void BM_hex(benchmark::State& state) { write_array(state, false); }

// deflate level 1 on the same bytes: the yardstick of the compressor.
void BM_deflate1(benchmark::State& state) {
    const auto kind = static_cast<DATA>(state.range(0));
    std::vector<unsigned char> in(k_array_bytes);
    fill(in.data(), in.size(), kind);
    std::vector<unsigned char> out(compressBound(static_cast<uLong>(in.size())));
    for (auto _ : state) {
        uLongf n = static_cast<uLongf>(out.size());
        compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 1);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_array_bytes));
}

// STAPL text through the CRC stream buffer, in 64 KiB writes.
void BM_crc_streambuf(benchmark::State& state) {
    std::vector<char> block(64 * 1024);
    uint64_t s = 7;
    for (char& c : block) c = "0123456789ABCDEF\n"[next(s) % 17];
    for (auto _ : state) {
        COUNTING_BUF sink;
        PGM_JAM_CRC_OUT_STREAMBUF crc(&sink);
        std::ostream out(&crc);
        for (uint64_t done = 0; done < k_crc_bytes; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.flush();
        benchmark::DoNotOptimize(crc.check_value());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_crc_bytes));
}

}  // namespace

BENCHMARK(BM_compressed)->Arg(ZERO)->Arg(ONES)->Arg(SPARSE)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_hex)->Arg(ZERO)->Arg(ONES)->Arg(SPARSE)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_deflate1)->Arg(ZERO)->Arg(ONES)->Arg(SPARSE)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_crc_streambuf)->Unit(benchmark::kMillisecond)->Iterations(2);
