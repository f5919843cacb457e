// Benchmarks of streamkit (by hand: ./dev bench): 256 MiB written through
// HTL_ZOFSTREAM and read back through HTL_ZIFSTREAM, plain and compressed,
// and the MD5 of 256 MiB (in memory and through a file stream). The data is
// half text-like, half random, so compression has real work to do. Files go
// to $TMPDIR (else /tmp) and are removed afterwards.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "streamkit/streamkit.h"

namespace {

// Must stay a whole multiple of PIECE: the loops below step by PIECE until TOTAL is reached, here
// 256 rounds. With a remainder they would write more than TOTAL and the length check in
// BM_ZIfstreamRead would fail.
constexpr std::size_t TOTAL = 256u << 20;  // 256 MiB
constexpr std::size_t PIECE = 1u << 20;    // written and read 1 MiB at a time

// Built once, on the first call, and shared by the cases. The fixed seed gives the same bytes in
// every run, so the compressed cases stay comparable.
const std::vector<char>& piece() {
    static const std::vector<char> data = [] {
        std::vector<char> d(PIECE);
        std::mt19937 rng(1);
        for (std::size_t i = 0; i < d.size(); ++i) {
            // Blocks of 4096 bytes alternate: bytes 0 to 4095 are text, 4096 to 8191 random, and
            // so on. The literal has 17 characters before its terminator, so i % 17 never picks
            // the terminator.
            d[i] = (i / 4096) % 2 == 0 ? "0123456789ABCDEF\n"[i % 17] : static_cast<char>(rng());
        }
        return d;
    }();
    return data;
}

// An empty TMPDIR counts as unset. The process id keeps benchmarks running at the same time from
// sharing a file.
std::string bench_file(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    return (dir / (std::string("vellum-bench-") + std::to_string(::getpid()) + "-" + name)).string();
}

// `state` may be null, as when a case prepares its input before timing; a failed write is then not
// reported here.
void write_file(const std::string& path, bool compress, benchmark::State* state) {
    HTL_ZOFSTREAM out;
    out.open(path.c_str(), std::ios::out | std::ios::binary, compress, nullptr, HTL_SHARE_DEFAULT,
             HTL_DEFAULT_COMPRESSION_LEVEL, true);
    const auto& p = piece();
    for (std::size_t done = 0; done < TOTAL; done += PIECE) out.write(p.data(), static_cast<std::streamsize>(p.size()));
    out.close();
    if (!out.good() && state != nullptr) state->SkipWithError("write failed");
}

void BM_ZOfstreamWrite(benchmark::State& state) {
    const bool compress = state.range(0) != 0;
    const std::string path = bench_file(compress ? "w.gz" : "w.bin");
    for (auto _ : state) write_file(path, compress, &state);
    // Counts the bytes before compression, so the plain and compressed rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TOTAL));
    std::filesystem::remove(path);
}

void BM_ZIfstreamRead(benchmark::State& state) {
    const bool compress = state.range(0) != 0;
    const std::string path = bench_file(compress ? "r.gz" : "r.bin");
    write_file(path, compress, nullptr);
    std::vector<char> buffer(PIECE);
    for (auto _ : state) {
        HTL_ZIFSTREAM in;
        in.open(path.c_str(), std::ios::in | std::ios::binary, nullptr, HTL_SHARE_DEFAULT);
        std::size_t total = 0;
        // A short last read fails but still delivers bytes, so gcount() keeps the loop going until
        // a read brings nothing.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            total += static_cast<std::size_t>(in.gcount());
        }
        // Reaching the end leaves eof and fail set, so only bad() and the length tell an error
        // from a normal finish.
        if (total != TOTAL || in.bad()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TOTAL));
    std::filesystem::remove(path);
}

void BM_Md5Memory(benchmark::State& state) {
    const auto& p = piece();
    for (auto _ : state) {
        HTL_MD5 md5;
        // Hashes the same 1 MiB piece 256 times, so no file access enters the time.
        for (std::size_t done = 0; done < TOTAL; done += PIECE) md5.update(p.data(), p.size());
        md5.finalize();
        benchmark::DoNotOptimize(md5.hex_digest());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TOTAL));
}

void BM_Md5Stream(benchmark::State& state) {
    const std::string path = bench_file("md5.bin");
    write_file(path, false, nullptr);
    for (auto _ : state) {
        // Opened anew for each iteration, since hashing reads the stream through.
        HTL_ZIFSTREAM in(path.c_str());
        benchmark::DoNotOptimize(HTL_MD5(in).hex_digest());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TOTAL));
    std::filesystem::remove(path);
}

}  // namespace

// The file cases are rated by wall time, because waiting for the disk does not show in CPU time;
// BM_Md5Memory does no I/O and keeps the default.
BENCHMARK(BM_ZOfstreamWrite)->Arg(0)->Arg(1)->ArgName("compress")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZIfstreamRead)->Arg(0)->Arg(1)->ArgName("compress")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5Stream)->Unit(benchmark::kMillisecond)->UseRealTime();
