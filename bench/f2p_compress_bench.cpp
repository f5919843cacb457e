// The conversion engine's two bitstream compressors on a 64 MiB frame list
// of nibble-sparse and of random data: PGMIO_F2P::compress_bitstream (the
// nibble-compressed block of a WENDRALV device without alignment and of a
// DUNMIREL device with its 80-bit alignment) and
// PGMIO_F2P::adv_dynamic_compress_bitstream (8- and 32-bit modes, with its
// verifying decode). Run by hand (./dev bench); reports input bytes per
// second, the output's size against the input and the process's peak
// resident size (the whole process's, from the start of the case) and that
// peak against the input list. Goals: nibble compression >= 250 MB/s, the
// advanced compressor with its decode >= 150 MB/s, peak memory <= 3x the
// input list.
//
// Each iteration compresses a fresh list (the compressors consume theirs),
// filled from a generator while the timer is paused, so no second copy of
// the input lives beside it. The advanced compressor's cases take the list
// as vectors of their own and as a frame builder makes it (the frames' bytes
// in one PGMIO_FRAME_BLOCK, the page list back to front), which it reads in
// place.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>

#include "bench_peak.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"

namespace {

using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

constexpr uint64_t k_bytes = uint64_t{64} << 20;
constexpr uint64_t k_frame_bytes = 4096;

enum DATA { SPARSE = 0, RANDOM = 1 };

using bench_peak::reset_peak;

void report_peak(benchmark::State& state) { bench_peak::report_peak(state, k_bytes); }

uint64_t next(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// An option frame, a CFF frame, then core frames up to 64 MiB. Sparse data
// leave about seven nibbles in ten zero. With `in_block` the frames' bytes
// lie in one frame block in build order and the list holds them back to
// front, as a page does.
BV_LIST make_list(DATA kind, bool in_block = false) {
    BV_LIST list;
    PGMIO_FRAME_BLOCK block(in_block ? k_bytes : 0);
    uint64_t s = 0x9E3779B97F4A7C15ull + kind;
    for (uint64_t made = 0; made < k_bytes; made += k_frame_bytes) {
        const PGMIO_BIT_VECTOR_TYPE type =
            made == 0 ? PGMIO_OPTION_FRAME : made == k_frame_bytes ? PGMIO_CFF_FRAME : PGMIO_CORE_FRAME;
        PGMIO_BIT_VECTOR* v = in_block ? block.new_vector(8 * k_frame_bytes, type)
                                       : new PGMIO_BIT_VECTOR(8 * k_frame_bytes, false, type);
        unsigned char* p = v->get_base_address();
        for (uint64_t i = 0; i < k_frame_bytes; i += 8) {
            uint64_t word = next(s);
            if (kind == SPARSE) {
                uint64_t keep = 0;
                for (int n = 0; n < 16; ++n)
                    if ((next(s) % 10) < 3) keep |= uint64_t{0xF} << (4 * n);
                word &= keep;
            }
            std::memcpy(p + i, &word, 8);
        }
        if (in_block)
            list.push_front(v);
        else
            list.push_back(v);
    }
    return list;
}

uint64_t total_bytes(const BV_LIST& list) {
    uint64_t n = 0;
    for (const PGMIO_BIT_VECTOR* v : list) n += v->get_bit_size() / 8;
    return n;
}

void free_list(BV_LIST& list) {
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();
}

// Times `compress` on a fresh list per iteration and reports the output's
// size against the input.
template <class COMPRESS>
void run_on_fresh_lists(benchmark::State& state, COMPRESS compress, bool in_block = false) {
    reset_peak();
    double ratio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BV_LIST list = make_list(static_cast<DATA>(state.range(0)), in_block);
        state.ResumeTiming();
        compress(list);
        state.PauseTiming();
        ratio = static_cast<double>(total_bytes(list)) / static_cast<double>(k_bytes);
        free_list(list);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_bytes));
    state.counters["output_per_input"] = ratio;
    report_peak(state);
}

// Arguments: data kind, device (0 WENDRALV, no alignment; 1 DUNMIREL, 80-bit
// alignment).
void BM_NibbleCompression(benchmark::State& state) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(state.range(1) == 0 ? "WENDRALVGX25F" : "DUNMIRELD1");
    if (device == nullptr) {
        state.SkipWithError("device not in the database");
        return;
    }
    run_on_fresh_lists(state, [&](BV_LIST& list) {
        bool uncompressed = false;
        PGMIO_F2P::compress_bitstream(uncompressed, list, device, false, PGMIO_CS_ACTIVE_SERIAL, false);
    });
}
BENCHMARK(BM_NibbleCompression)
    ->ArgsProduct({{SPARSE, RANDOM}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Arguments: data kind, 32-bit mode, frames in one block.
void BM_AdvancedCompression(benchmark::State& state) {
    run_on_fresh_lists(
        state,
        [&](BV_LIST& list) {
            if (!PGMIO_F2P::adv_dynamic_compress_bitstream(list, state.range(1) != 0))
                state.SkipWithError("the compressed list did not decode back");
        },
        state.range(2) != 0);
}
BENCHMARK(BM_AdvancedCompression)
    ->ArgsProduct({{SPARSE, RANDOM}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
