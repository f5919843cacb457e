// Unpacking secure-device-manager packets: PGMIO_F2P::reverse_packetized_bitstream
// over 256 MiB of payload in 4 MiB vectors, against a plain memcpy of the
// same packet bytes into one destination buffer that is already mapped. The
// input is packetized once per round by packetize_bitstream, outside the
// timing. Run by hand (./dev bench); reports the reversal's bytes per second,
// the memcpy time of the same round, their ratio (goal: at most 2) and the
// process's peak resident size (the reference's own 256 MiB destination
// included; the reversal itself holds the list and one vector).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

#include "pgmio_bit_vector_export.h"
#include "pgmio_f2p_export.h"

namespace {

constexpr uint64_t k_total_bytes = uint64_t{256} << 20;
constexpr uint64_t k_vector_bytes = uint64_t{4} << 20;

using CLOCK = std::chrono::steady_clock;

double seconds_since(CLOCK::time_point start) {
    return std::chrono::duration<double>(CLOCK::now() - start).count();
}

std::deque<PGMIO_BIT_VECTOR*> packetized_list() {
    std::deque<PGMIO_BIT_VECTOR*> list;
    for (uint64_t done = 0; done < k_total_bytes; done += k_vector_bytes) {
        auto* v = new PGMIO_BIT_VECTOR(8 * k_vector_bytes, false, PGMIO_CORE_FRAME);
        std::memset(v->get_base_address(), static_cast<int>(done >> 20), k_vector_bytes);
        list.push_back(v);
    }
    PGMIO_F2P::packetize_bitstream(list, false);
    return list;
}

void free_list(std::deque<PGMIO_BIT_VECTOR*>& list) {
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();
}

void BM_ReversePackets(benchmark::State& state) {
    // One untimed round first: the process's first touch of this much memory
    // costs page faults that neither side should be charged with.
    std::deque<PGMIO_BIT_VECTOR*> warm = packetized_list();
    PGMIO_F2P::reverse_packetized_bitstream(warm);
    free_list(warm);
    // Packet bytes: the payload plus a 4-byte header per 8 KiB.
    const uint64_t packet_bytes = k_total_bytes + 4 * (k_total_bytes / 8192);
    std::unique_ptr<unsigned char[]> destination(new unsigned char[packet_bytes]);
    std::memset(destination.get(), 0, packet_bytes);
    double reverse_seconds = 0;
    double memcpy_seconds = 0;
    for (auto _ : state) {
        std::deque<PGMIO_BIT_VECTOR*> list = packetized_list();

        // The reference: a plain memcpy of the same packet bytes into one
        // destination that is already mapped (allocated and touched once,
        // before the rounds).
        CLOCK::time_point start = CLOCK::now();
        unsigned char* at = destination.get();
        for (const PGMIO_BIT_VECTOR* v : list) {
            const uint64_t n = v->get_bit_size() / 8;
            std::memcpy(at, v->get_base_address(), n);
            at += n;
        }
        benchmark::DoNotOptimize(destination.get());
        memcpy_seconds += seconds_since(start);

        start = CLOCK::now();
        PGMIO_F2P::reverse_packetized_bitstream(list);
        const double elapsed = seconds_since(start);
        reverse_seconds += elapsed;
        state.SetIterationTime(elapsed);

        free_list(list);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_total_bytes));
    state.counters["memcpy_ms"] = 1000.0 * memcpy_seconds / static_cast<double>(state.iterations());
    state.counters["ratio_to_memcpy"] = memcpy_seconds > 0 ? reverse_seconds / memcpy_seconds : 0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ReversePackets)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
