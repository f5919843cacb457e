// Safe formatting and debug traces, run by hand (./dev bench).
// The trace pattern of the library: pgmio_format the text, then
// pgmio_debug(2, "%s", text), with debug output off (the default); plus the
// cheap level query that lets hot loops skip the formatting.
#include <benchmark/benchmark.h>

#include <string>

#include "pgmio_format.h"

static void BM_PgmioFormat(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = pgmio_format("Prechecking POF at %s, frame %d of %u (0x%08X)", "/tmp/design.pof", 17,
                                        4096u, 0xDEADBEEFu);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_PgmioFormat);

static void BM_PgmioFormatMismatch(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = pgmio_format("%d at %s", "oops", 3);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_PgmioFormatMismatch);

static void BM_TraceDebugOff(benchmark::State& state) {
    for (auto _ : state) {
        const std::string text = pgmio_format("Frame %d of %u", 17, 4096u);
        benchmark::DoNotOptimize(pgmio_debug(2, "%s", text.c_str()));
    }
}
BENCHMARK(BM_TraceDebugOff);

static void BM_DebugOnlyOff(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(pgmio_debug(2, "%s", "finished text"));
}
BENCHMARK(BM_DebugOnlyOff);

static void BM_TraceSkippedByLevelQuery(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(pgmio_trace(2, "Frame %d of %u", 17, 4096u));
}
BENCHMARK(BM_TraceSkippedByLevelQuery);
