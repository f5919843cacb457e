// The SVF writer's plain-SDR measure, shared by the benchmarks that rate
// other SVF output against it (svf_writer_bench.cpp, svf_flash_bench.cpp):
// one SDR of a 64-MiB pseudo-random pattern written by a fresh writer
// (10 MHz) into a stream that counts the text (bench_counting.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include "bench_counting.h"
#include "bench_files.h"
#include "pgmio_svf_export.h"

namespace svf_plain_sdr {

constexpr uint64_t k_bytes = uint64_t{64} << 20;

// The pattern, built on first use and kept for the process.
inline const std::vector<unsigned char>& pattern() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(k_bytes);
        bench_files::fill_pseudo_random(b.data(), b.size(), 11);
        return b;
    }();
    return bytes;
}

// The measured step: the pattern as one SDR.
inline void write(PGMIO_SVF& svf) {
    svf.create_statement(SVFE_SDR, 8 * k_bytes, reinterpret_cast<const char*>(pattern().data()), nullptr, nullptr,
                         nullptr, nullptr);
}

// Text rate of the plain SDR in MB/s (10^6 characters a second): the best
// of five runs, measured once per process (the first case that asks).
inline double rate_mb_per_s() {
    static const double rate = [] {
        pattern();
        double best = 0;
        for (int run = 0; run < 5; ++run) {
            COUNTING_BUF counter;
            std::ostream out(&counter);
            PGMIO_SVF svf(0, false, 10000000, 4, false);
            svf.m_test_stream = &out;
            const auto start = std::chrono::steady_clock::now();
            write(svf);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::max(best, static_cast<double>(counter.count) / 1e6 / t);
        }
        return best;
    }();
    return rate;
}

}  // namespace svf_plain_sdr
