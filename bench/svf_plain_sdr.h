// The SVF writer's plain-SDR measure, shared by the benchmarks that rate
// other SVF output against it (svf_writer_bench.cpp, svf_flash_bench.cpp):
// one SDR of a 64-MiB pseudo-random pattern written by a fresh writer
// (10 MHz) into a stream that counts the text (bench_counting.h).
#pragma once

#include <time.h>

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

// A span timed by the wall clock and by the process's CPU clock (user and
// system time of every thread: what other programs on a busy machine do
// not inflate).
class STOPWATCH {
public:
    STOPWATCH() : m_wall(std::chrono::steady_clock::now()), m_cpu(cpu_now()) {}
    double wall_seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count();
    }
    double cpu_seconds() const { return cpu_now() - m_cpu; }

private:
    static double cpu_now() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    std::chrono::steady_clock::time_point m_wall;
    double m_cpu;
};

// Text rates of the plain SDR in MB/s (10^6 characters a second), by the
// wall clock and by the CPU clock: the best of five runs each, measured
// once per process (the first case that asks).
struct RATES {
    double wall = 0;
    double cpu = 0;
};
inline RATES rates() {
    static const RATES measured = [] {
        pattern();
        RATES best;
        for (int run = 0; run < 5; ++run) {
            COUNTING_BUF counter;
            std::ostream out(&counter);
            PGMIO_SVF svf(0, false, 10000000, 4, false);
            svf.m_test_stream = &out;
            const STOPWATCH watch;
            write(svf);
            const double wall = watch.wall_seconds(), cpu = watch.cpu_seconds();
            const double mb = static_cast<double>(counter.count) / 1e6;
            best.wall = std::max(best.wall, mb / wall);
            if (cpu > 0) best.cpu = std::max(best.cpu, mb / cpu);
        }
        return best;
    }();
    return measured;
}

}  // namespace svf_plain_sdr
