// Peak resident size for the benchmarks that measure one case at a time:
// reset_peak() at the start of a case, then report_peak() adds the process's
// peak since then (peak_rss_MiB) and that peak against the case's input
// (peak_per_input) to the case's counters.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace bench_peak {

// Peak resident size of the process since the last reset, in bytes; from
// getrusage when /proc does not tell.
inline uint64_t peak_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// Starts the peak afresh at the present resident size, so an earlier case
// in the same process does not count (a kernel without the reset keeps the
// older peak).
inline void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Resident size of the process now, in bytes.
inline uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// What the case added on top of what was resident before it (`base`),
// against its input: for a case whose inputs were built before it started.
inline void report_growth(benchmark::State& state, uint64_t base, uint64_t input_bytes) {
    const uint64_t peak = peak_bytes();
    const uint64_t growth = peak > base ? peak - base : 0;
    state.counters["peak_growth_MiB"] = static_cast<double>(growth) / double(1 << 20);
    state.counters["growth_per_input"] = static_cast<double>(growth) / static_cast<double>(input_bytes);
}

inline void report_peak(benchmark::State& state, uint64_t input_bytes) {
    const uint64_t peak = peak_bytes();
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / double(1 << 20);
    state.counters["peak_per_input"] = static_cast<double>(peak) / static_cast<double>(input_bytes);
}

}  // namespace bench_peak
