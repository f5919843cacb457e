// Heavy paths of the bit vectors and frame-list transforms: an unaligned
// bit copy and a reversed bit copy of 64 MiB, the bit stitch and the
// reverse byte stitch of a 256 MiB list of odd-sized vectors, the 16-bit-wide
// splice of two 128 MiB lists, and packetizing 256 MiB. Run by hand
// (./dev bench); reports bytes per second and the process's peak resident
// size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "pgmio_f2p_export.h"

namespace {

// The cases time static bit-vector and frame-list transforms on inputs built in memory. Copy cases
// reuse two flat buffers, while list cases take their vectors from make_list and release them
// through free_list. Lists hold raw owning pointers, so each case must free its inputs and
// whatever a transform returns. Stitch and splice inputs serve all iterations; packetizing works
// on the list it is given and so gets a new one each time.
constexpr uint64_t k_copy_bytes = uint64_t{64} << 20;
constexpr uint64_t k_list_bytes = uint64_t{256} << 20;

void report_peak(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB, so 524288 is reported as 512 MiB. It is the high-water mark of
    // the whole process, so a case also shows the peak of cases run before it.
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// `total` bytes in vectors of about 1 MiB; with `odd_bits` each vector is 3
// bits short of its bytes, so a bit stitch runs at every phase.
std::deque<PGMIO_BIT_VECTOR*> make_list(uint64_t total, bool odd_bits) {
    std::deque<PGMIO_BIT_VECTOR*> list;
    // The 7 extra bytes keep vector sizes off round boundaries. A 256 MiB list gets 256 vectors:
    // 255 of 1048583 bytes and a last one of 1046791.
    constexpr uint64_t vector_bytes = (uint64_t{1} << 20) + 7;
    for (uint64_t done = 0; done < total; done += vector_bytes) {
        const uint64_t bytes = std::min(vector_bytes, total - done);
        // With 3 bits missing, each vector moves the next one's start by 5 bits modulo 8, so
        // starts run through phases 0, 5, 2, 7, 4, 1, 6, 3 and repeat. The size still rounds up to
        // the same number of bytes, which the memset below relies on.
        auto* v = new PGMIO_BIT_VECTOR(8 * bytes - (odd_bits ? 3 : 0), false, PGMIO_CORE_FRAME);
        // The fill byte grows by 7 per vector (0x00, 0x07, 0x0E), so neighbouring vectors differ.
        std::memset(v->get_base_address(), static_cast<int>(done & 0xFF), bytes);
        list.push_back(v);
    }
    return list;
}

void free_list(std::deque<PGMIO_BIT_VECTOR*>& list) {
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();
}

void BM_BitCopyUnaligned(benchmark::State& state) {
    // The spare byte is needed because a copy of 8 * k_copy_bytes bits from bit 3 or to bit 5 ends
    // inside byte k_copy_bytes.
    std::vector<unsigned char> src(k_copy_bytes + 1, 0x5A), dst(k_copy_bytes + 1, 0);
    for (auto _ : state) {
        PGMIO_BIT_VECTOR::bit_copy(src.data(), 3, dst.data(), 5, 8 * k_copy_bytes, true);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_copy_bytes));
    report_peak(state);
}
BENCHMARK(BM_BitCopyUnaligned)->Unit(benchmark::kMillisecond);

void BM_ReverseBitCopy(benchmark::State& state) {
    std::vector<unsigned char> src(k_copy_bytes + 1, 0x5A), dst(k_copy_bytes + 1, 0);
    for (auto _ : state) {
        PGMIO_BIT_VECTOR::reverse_bit_copy(src.data(), 3, dst.data(), 5, 8 * k_copy_bytes, true);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_copy_bytes));
    report_peak(state);
}
BENCHMARK(BM_ReverseBitCopy)->Unit(benchmark::kMillisecond);

void BM_BitStitch(benchmark::State& state) {
    std::deque<PGMIO_BIT_VECTOR*> list = make_list(k_list_bytes, true);
    for (auto _ : state) {
        // The result is owned here, so it is freed before the next iteration and stitched outputs
        // don't pile up in the peak.
        std::unique_ptr<PGMIO_BIT_VECTOR> out(PGMIO_BIT_VECTOR::bit_stitch(list));
        benchmark::DoNotOptimize(out->get_base_address());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_list_bytes));
    free_list(list);
    // Reporting after the list is freed loses nothing, since the peak never falls.
    report_peak(state);
}
BENCHMARK(BM_BitStitch)->Unit(benchmark::kMillisecond);

void BM_ReverseByteStitch(benchmark::State& state) {
    std::deque<PGMIO_BIT_VECTOR*> list = make_list(k_list_bytes, false);
    for (auto _ : state) {
        std::unique_ptr<PGMIO_BIT_VECTOR> out(PGMIO_BIT_VECTOR::reverse_byte_stitch(list, true));
        benchmark::DoNotOptimize(out->get_base_address());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_list_bytes));
    free_list(list);
    report_peak(state);
}
BENCHMARK(BM_ReverseByteStitch)->Unit(benchmark::kMillisecond);

void BM_WordWideSplice(benchmark::State& state) {
    std::deque<PGMIO_BIT_VECTOR*> high = make_list(k_list_bytes / 2, false);
    std::deque<PGMIO_BIT_VECTOR*> low = make_list(k_list_bytes / 2, false);
    // Both lists get the same 16-bit lead vector, so they stay equal in length and in vector
    // sizes.
    high.push_front(new PGMIO_BIT_VECTOR(16, true, PGMIO_GENERAL_BV_FRAME));
    low.push_front(new PGMIO_BIT_VECTOR(16, true, PGMIO_GENERAL_BV_FRAME));
    for (auto _ : state) {
        std::deque<PGMIO_BIT_VECTOR*> out;
        PGMIO_F2P::word_wide_splice(high, low, out);
        benchmark::DoNotOptimize(out.back()->get_base_address());
        // The output vectors belong to the caller and are freed inside the timed loop; high and
        // low stay alive for the next iteration.
        free_list(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_list_bytes));
    free_list(high);
    free_list(low);
    report_peak(state);
}
BENCHMARK(BM_WordWideSplice)->Unit(benchmark::kMillisecond);

void BM_Packetize(benchmark::State& state) {
    for (auto _ : state) {
        // Building and freeing 256 MiB would otherwise be counted as packetizing time, so the
        // clock runs only around the transform.
        state.PauseTiming();
        std::deque<PGMIO_BIT_VECTOR*> list = make_list(k_list_bytes, false);
        state.ResumeTiming();
        PGMIO_F2P::packetize_bitstream(list, false);
        benchmark::DoNotOptimize(list.front()->get_base_address());
        state.PauseTiming();
        free_list(list);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_list_bytes));
    report_peak(state);
}
BENCHMARK(BM_Packetize)->Unit(benchmark::kMillisecond);

}  // namespace
