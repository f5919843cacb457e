// The direct PR flow's heavy paths over 64 MiB of configuration frames
// (16384 frames of 4 KiB, random content): X AND NOT Y in place against
// the literal X AND inverted(Y), and one pass (combine a content list with a
// mask list, the write test, the instructions of every written frame) in
// AND/OR and in SCRUB style, with one frame in eight written (after a first
// pass that makes the frames every later pass combines into). Each case
// prints MB/s and its peak memory growth against the 64 MiB of frames (the
// goal for a whole generation is 3x the CRAM size beyond the element's
// image and masks). Run by hand: ./dev bench --benchmark_filter=Pr
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_peak.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_mask_data_sys.h"

namespace {
struct BENCH_TAG {};
}  // namespace

template <class TAG>
struct PGMIO_PR_BITS_PEER;

template <>
struct PGMIO_PR_BITS_PEER<BENCH_TAG> {
    static void clear_instructions(PGMIO_PR_BITS& b) { b.m_pr_inst_list.clear(); }
};

namespace {

constexpr uint64_t kFrameBytes = 4096;  // 7 lead words, 1015 data words, 2 tail words
constexpr uint64_t kFrames = 16384;
constexpr uint64_t kListBytes = kFrameBytes * kFrames;

// A list of core frames of pseudo-random bytes; with `sparse`, only every
// eighth frame keeps data (the rest are zero).
PGMIO_PR_FRAME_LIST make_list(uint64_t seed, bool sparse) {
    PGMIO_PR_FRAME_LIST list;
    for (uint64_t f = 0; f < kFrames; ++f) {
        auto* frame = new PGMIO_BIT_VECTOR(kFrameBytes * 8, false, PGMIO_CORE_FRAME);
        if (!sparse || f % 8 == 3) {
            bench_files::fill_pseudo_random(frame->get_base_address() + 28, kFrameBytes - 36, seed + f);
        }
        list.m_bv_list.push_back(frame);
    }
    return list;
}

void BM_PrFrameListAndNot(benchmark::State& state) {
    PGMIO_PR_FRAME_LIST x = make_list(1, false);
    const PGMIO_PR_FRAME_LIST y = make_list(2, false);
    const uint64_t base = bench_peak::resident_bytes();
    bench_peak::reset_peak();
    for (auto _ : state) {
        x.and_not(y);
        benchmark::DoNotOptimize(x.m_bv_list.front()->get_base_address());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kListBytes));
    bench_peak::report_growth(state, base, kListBytes);
}
BENCHMARK(BM_PrFrameListAndNot)->Unit(benchmark::kMillisecond);

// The literal form: a whole inverted copy of Y, then AND.
void BM_PrFrameListApplyInverted(benchmark::State& state) {
    PGMIO_PR_FRAME_LIST x = make_list(1, false);
    const PGMIO_PR_FRAME_LIST y = make_list(2, false);
    const uint64_t base = bench_peak::resident_bytes();
    bench_peak::reset_peak();
    for (auto _ : state) {
        x.apply(y.inverted(), PR_BITWISE_AND);
        benchmark::DoNotOptimize(x.m_bv_list.front()->get_base_address());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kListBytes));
    bench_peak::report_growth(state, base, kListBytes);
}
BENCHMARK(BM_PrFrameListApplyInverted)->Unit(benchmark::kMillisecond);

// One pass of the direct flow on a generator of SYNPRORM (its frame sets
// touch only the first frames); range(0) is the instruction type.
void BM_PrDirectPass(benchmark::State& state) {
    const uint32_t inst_type = static_cast<uint32_t>(state.range(0));
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNPRORM");
    if (device == nullptr) {
        state.SkipWithError("SYNPRORM is not in the device database");
        return;
    }
    // A small element: the pass reads only the lists it is given.
    auto* element = new PGM_CHAIN_ELEMENT(device);
    const uint64_t cram_bits = 128ull * 14;
    element->set_bitfield(new PGMIO_BITFIELD("bench", cram_bits, false, 0, false, 0, false, 32, false));
    auto* mask = new PGMIO_PR_MASK("bench");
    mask->set_mask_buffer(new std::vector<uint8_t>(cram_bits / 8, 0));
    mask->set_freeze_high_buffer(new std::vector<uint8_t>(cram_bits / 8, 0));
    mask->set_ram_powerdown_high_buffer(new std::vector<uint8_t>(cram_bits / 8, 0));
    mask->set_initialized_block_ram(new std::vector<uint8_t>(cram_bits / 8, 0));
    element->set_pr_mask(mask);
    PGMIO_CCF setup(FIO_PATH("bench.rbf"), "NONE", nullptr, 1, 1, false, 0.0, 0.0, false, false);
    setup.add_chain_element(element, 0, 0, 0);
    PGMIO_PR_BITS bits(element, &setup);

    const PGMIO_PR_FRAME_LIST content = make_list(3, false);
    const PGMIO_PR_FRAME_LIST changes = make_list(4, true);
    // A first pass makes the frames that every later pass combines into.
    bits.emit_pass(content, &changes, inst_type);
    PGMIO_PR_BITS_PEER<BENCH_TAG>::clear_instructions(bits);
    const uint64_t base = bench_peak::resident_bytes();
    bench_peak::reset_peak();
    for (auto _ : state) {
        bits.emit_pass(content, &changes, inst_type);
        benchmark::DoNotOptimize(bits.get_pr_inst_list().data());
        state.PauseTiming();
        PGMIO_PR_BITS_PEER<BENCH_TAG>::clear_instructions(bits);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kListBytes));
    bench_peak::report_growth(state, base, kListBytes);
}
BENCHMARK(BM_PrDirectPass)->Arg(INST_OR)->Arg(INST_AND)->Arg(INST_SCRUB)->Unit(benchmark::kMillisecond);

}  // namespace
