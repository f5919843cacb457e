// The generator flow's frame emission (PGMIO_PR_BITS::
// emit_frame_instructions_with_fbgen and insert_dummy_care_frames) on frame
// lists made by hand: CRAM lists of 100 and more frames with their D4 twins,
// ERAM lists of 66,560 four-word frames and more. Each case asserts the
// instruction list the emission appends (kind, frame class, skip amount or
// value, frame number, next-frame size): the address reset, the skips and
// their workarounds, the dummy care frames that make every CRAM run three
// frames long, the read instruction, first, middle and last frames, the
// dummy last frame of a device that drops the last frame it is sent, the
// refusal of an ERAM skip that is no whole number of 512-frame groups, and
// the internal error of a run that would pass the end of its list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bitgen/bitgen.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_inst.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pr/pr_fixture.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace {
struct EMIT_TAG {};
}  // namespace

template <class TAG>
struct PGMIO_PR_BITS_PEER;

template <>
struct PGMIO_PR_BITS_PEER<EMIT_TAG> {
    struct SWITCHES {
        bool insert_dummy = true;
        bool fail_last = false;
        bool exclude_skip = false;
        int32_t stage = 1;
        bool use_base = false;
    };
    static void set(PGMIO_PR_BITS& b, const SWITCHES& s) {
        b.m_pr_insert_dummy_care_frames = s.insert_dummy;
        b.m_pr_fail_to_write_last_frame = s.fail_last;
        b.m_pr_exclude_skip_for_cram_set = s.exclude_skip;
        b.m_current_pr_stage = s.stage;
        b.m_pr_use_base = s.use_base;
        b.m_read_count = 3;
        b.m_write_count = 4;
        b.m_nonD4_frame_size = 148;
    }
    // Takes the frames (the object frees them).
    static void set_d4_list(PGMIO_PR_BITS& b, PGMIO_PR_BV_LIST list) {
        for (PGMIO_BIT_VECTOR* f : b.m_tmp_d4_bv_list) delete f;
        b.m_tmp_d4_bv_list = std::move(list);
    }
};

namespace pr_emit_test {

namespace {

namespace fs = std::filesystem;
const std::string k_prcheck = VELLUM_SOURCE_DIR "/tools/prcheck.py";
using PEER = PGMIO_PR_BITS_PEER<EMIT_TAG>;
using SWITCHES = PEER::SWITCHES;
using test_support::internal_error;
using test_support::message_lines;

// Regular frames: 3 lead words, 3 data words, EDCRC and tail words.
constexpr uint32_t k_frame_bytes = 32;
constexpr uint32_t k_data_byte = 12;
// ERAM frames: four words (2 lead, 1 data, 1 tail).
constexpr uint32_t k_eram_frame_bytes = 16;

// Owns a frame list made by hand.
struct LIST {
    PGMIO_PR_BV_LIST frames;
    LIST() = default;
    LIST(const LIST&) = delete;
    LIST& operator=(const LIST&) = delete;
    ~LIST() {
        for (PGMIO_BIT_VECTOR* f : frames) delete f;
    }
};

// A CRAM list of `count` frames whose data are neutral for `inst` except in
// the frames of `care` (a data byte of 0x01 for OR, 0xFE for AND).
void fill_cram(LIST& list, uint32_t count, const std::set<uint32_t>& care, uint32_t inst) {
    const uint8_t neutral = inst == INST_AND ? 0xFF : 0x00;
    for (uint32_t k = 0; k < count; ++k) {
        auto* f = new PGMIO_BIT_VECTOR(uint64_t{k_frame_bytes} * 8, false, PGMIO_CORE_FRAME);
        for (uint32_t i = k_data_byte; i < k_data_byte + 12; ++i) f->get_base_address()[i] = neutral;
        if (care.count(k) != 0) f->get_base_address()[k_data_byte + 4] = inst == INST_AND ? 0xFE : 0x01;
        list.frames.push_back(f);
    }
}

// The D4 twins: frame k holds 32 + 4 (k mod 7) bytes, so that the next-frame
// sizes tell the frames apart; `sizes` overrides single frames.
PGMIO_PR_BV_LIST d4_list(uint32_t count, const std::vector<std::pair<uint32_t, uint32_t>>& sizes = {}) {
    PGMIO_PR_BV_LIST list;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t bytes = 32 + 4 * (k % 7);
        for (const auto& [frame, b] : sizes)
            if (frame == k) bytes = b;
        auto* f = new PGMIO_BIT_VECTOR(uint64_t{bytes} * 8, false, PGMIO_CORE_D4_FRAME);
        f->get_base_address()[12] = static_cast<uint8_t>(k);
        list.push_back(f);
    }
    return list;
}

uint32_t d4_next(uint32_t k) { return (32 + 4 * (k % 7)) / 4 - 4; }

// READ_FRAME before a run from frame m: the frame's size above the read
// count (3).
std::string read_frame(uint32_t m) {
    char text[32];
    std::snprintf(text, sizeof text, "READ_FRAME 0x%08X", (d4_next(m) << 16) | 3u);
    return text;
}

std::set<uint32_t> range(uint32_t first, uint32_t last) {
    std::set<uint32_t> s;
    for (uint32_t k = first; k <= last; ++k) s.insert(k);
    return s;
}

std::set<uint32_t> join(std::initializer_list<std::set<uint32_t>> sets) {
    std::set<uint32_t> s;
    for (const auto& part : sets) s.insert(part.begin(), part.end());
    return s;
}

// One instruction as text: kind, then the skip amount, the READ_FRAME
// value, or the frame class, frame number and next-frame size of a data
// instruction.
std::string describe(const PGMIO_PR_INST& inst) {
    const PGMIO_PR_INST_CODE& code = inst.get_code();
    static const char* const classes[] = {"NO_SIZE", "REG", "LAST", "FIRST", "SINGLE"};
    switch (code.m_kind) {
        case INST_CLEAR_AR: return "CLEAR_AR";
        case INST_ASSERT_AR: return "ASSERT_AR";
        case INST_SKIP_UP: return "SKIP_UP " + std::to_string(inst.get_value());
        case INST_SKIP_DOWN: return "SKIP_DOWN " + std::to_string(inst.get_value());
        case INST_SKIP_LEFT: return "SKIP_LEFT " + std::to_string(inst.get_value());
        case INST_SKIP_RIGHT: return "SKIP_RIGHT " + std::to_string(inst.get_value());
        case INST_READ_FRAME: {
            char text[32];
            std::snprintf(text, sizeof text, "READ_FRAME 0x%08X", inst.get_value());
            return text;
        }
        case INST_WRITE_LAST_COUNTED: return "WRITE_LAST_COUNTED";
        case INST_ERAM_WRITE_LAST: return "ERAM_WRITE_LAST";
        case INST_ERAM_DATA:
            return std::string("ERAM_DATA ") + classes[code.m_frame_size] + " " + std::to_string(inst.get_frame_number());
        case INST_SIZED_AND:
        case INST_SIZED_OR:
        case INST_SIZED_SCRUB: {
            std::vector<uint32_t> words;
            inst.append_words(words);
            const char* kind = code.m_kind == INST_SIZED_AND ? "AND" : code.m_kind == INST_SIZED_OR ? "OR" : "SCRUB";
            return std::string(kind) + " " + classes[code.m_frame_size] + " " +
                   std::to_string(inst.get_frame_number()) + " next=" + std::to_string((words.at(1) >> 4) & 0xFFFF);
        }
        default: return "kind " + std::to_string(code.m_kind);
    }
}

std::vector<std::string> describe_all(const PGMIO_PR_BITS& bits) {
    std::vector<std::string> out;
    for (const PGMIO_PR_INST& inst : bits.get_pr_inst_list()) out.push_back(describe(inst));
    return out;
}

std::vector<std::string> only_skips(const std::vector<std::string>& all) {
    std::vector<std::string> out;
    for (const std::string& s : all)
        if (s.rfind("SKIP_", 0) == 0) out.push_back(s);
    return out;
}

std::string or_frame(const char* cls, uint32_t k, uint32_t next) {
    return std::string("OR ") + cls + " " + std::to_string(k) + " next=" + std::to_string(next);
}

class PrEmit : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        m_bits.reset();
        SettingsFixture::SetUp();
        fbgen_test_reset();
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH((m_dir.path() / "pr.rbf").string()), "NONE", nullptr, 1, 1,
                                              false, 0.0, 0.0, false, false);
        // A generator-flow element of CALDRITH2 (3,840 CRAM bits): the
        // emission looks only at the lists it is given.
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("CALDRITH2");
        ASSERT_NE(device, nullptr);
        auto* e = new PGM_CHAIN_ELEMENT(device);
        auto* image = new PGMIO_BITFIELD("Test", 3840, false, 0, false, 0, false, 0, false);
        e->set_bitfield(image);
        e->set_device_full_name("CALDRITH2");
        e->set_pr_read_count(3);
        e->set_pr_write_count(4);
        e->set_cram_non_d4_frame_size(116);
        e->set_pr_mask(new PGMIO_PR_MASK("region"));
        ASSERT_TRUE(m_setup->add_chain_element(e, 0, 0, 0));
        m_bits = std::make_unique<PGMIO_PR_BITS>(e, m_setup.get());
    }
    void TearDown() override {
        m_bits.reset();
        m_setup.reset();
        fbgen_test_reset();
        SettingsFixture::TearDown();
    }

    // A fresh generator with these switches and a D4 list of `d4_count`
    // frames.
    PGMIO_PR_BITS& bits(const SWITCHES& s, uint32_t d4_count,
                        const std::vector<std::pair<uint32_t, uint32_t>>& sizes = {}) {
        SetUp();
        PEER::set(*m_bits, s);
        PEER::set_d4_list(*m_bits, d4_list(d4_count, sizes));
        return *m_bits;
    }

    // Emits a CRAM stage of `count` frames with care frames `care`.
    std::vector<std::string> emit_cram(const SWITCHES& s, uint32_t count, const std::set<uint32_t>& care,
                                       uint32_t inst = INST_OR) {
        PGMIO_PR_BITS& b = bits(s, count);
        LIST list;
        fill_cram(list, count, care, inst);
        EXPECT_TRUE(b.emit_frame_instructions_with_fbgen(list.frames, {}, inst, false));
        return describe_all(b);
    }

    test_support::TempDir m_dir;
    std::unique_ptr<PGMIO_CCF> m_setup;
    std::unique_ptr<PGMIO_PR_BITS> m_bits;
};

// ------------------------------------------------------------ nothing to write

TEST_F(PrEmit, AStageWithoutCareFramesAppendsNothing) {
    struct CASE {
        const char* name;
        uint32_t inst;
        bool fail_last;
    };
    const CASE cases[] = {
        {"OR, all data zero", INST_OR, false},
        {"AND, all data ones", INST_AND, false},
        // Only the dummy last frame holds data: it is never a care frame.
        {"OR, data only in the dummy last frame", INST_OR, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SWITCHES s;
        s.fail_last = c.fail_last;
        PGMIO_PR_BITS& b = bits(s, 120);
        LIST list;
        fill_cram(list, 120, c.fail_last ? std::set<uint32_t>{119} : std::set<uint32_t>{}, c.inst);
        EXPECT_TRUE(b.emit_frame_instructions_with_fbgen(list.frames, {}, c.inst, false));
        EXPECT_EQ(describe_all(b), std::vector<std::string>{});
    }
}

// ------------------------------------------------------------ CRAM skips

// A CRAM skip of one frame is never emitted as such; a SKIP_UP never lands
// on frame offset 91 of a 92-frame group.
TEST_F(PrEmit, CramSkipsAvoidOneFrameSkipsAndOffset91) {
    struct CASE {
        const char* name;
        std::set<uint32_t> care;
        std::vector<std::string> skips;
    };
    const CASE cases[] = {
        {"skip of one frame to frame 1", range(1, 3), {"SKIP_DOWN 3", "SKIP_UP 2"}},
        {"skip of one frame to frame 94 (94 % 92 = 2)", join({range(0, 92), range(94, 96)}),
         {"SKIP_UP 3", "SKIP_DOWN 4"}},
        {"skip of one frame to frame 186 (186 % 92 = 2)", join({range(0, 184), range(186, 188)}),
         {"SKIP_UP 3", "SKIP_DOWN 4"}},
        {"skip of one frame to frame 50", join({range(0, 48), range(50, 52)}), {"SKIP_UP 2", "SKIP_DOWN 3"}},
        {"skip of three frames", join({range(0, 2), range(6, 8)}), {"SKIP_DOWN 3"}},
        {"skip of 100 frames from frame 0", range(100, 102), {"SKIP_DOWN 100"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SWITCHES s;
        s.insert_dummy = false;
        EXPECT_EQ(only_skips(emit_cram(s, 200, c.care)), c.skips);
    }
}

// The whole list of a one-frame skip to frame 1: the workaround pair, then
// the run.
TEST_F(PrEmit, OneFrameSkipToFrameOneWritesTheRunAfterTheWorkaround) {
    SWITCHES s;
    EXPECT_EQ(emit_cram(s, 120, range(1, 3)),
              (std::vector<std::string>{"CLEAR_AR", "ASSERT_AR", "SKIP_DOWN 3", "SKIP_UP 2", read_frame(1),
                                        or_frame("FIRST", 1, d4_next(2)), or_frame("REG", 2, d4_next(3)),
                                        or_frame("LAST", 3, 148), "WRITE_LAST_COUNTED"}));
}

// ------------------------------------------------------------ ERAM skips

// ERAM skips count 512-frame groups, at most 128 per instruction; a skip
// that is no whole number of groups cannot be expressed: 20358, false.
TEST_F(PrEmit, EramSkipsCountGroupsOf512Frames) {
    struct CASE {
        const char* name;
        uint32_t first_care;
        bool ok;
        std::vector<std::string> skips;
    };
    const CASE cases[] = {
        {"first care frame 65536 (128 groups)", 65536, true, {"SKIP_DOWN 128"}},
        {"first care frame 66048 (129 groups)", 66048, true, {"SKIP_DOWN 127", "SKIP_DOWN 2"}},
        {"first care frame 66560 (130 groups)", 66560, true, {"SKIP_DOWN 128", "SKIP_DOWN 2"}},
        {"first care frame 512", 512, true, {"SKIP_DOWN 1"}},
        {"first care frame 0", 0, true, {}},
        {"a skip of 700 frames", 700, false, {}},
    };
    const uint32_t count = 131 * 512;
    LIST list;
    for (uint32_t k = 0; k < count; ++k)
        list.frames.push_back(new PGMIO_BIT_VECTOR(uint64_t{k_eram_frame_bytes} * 8, false, PGMIO_CORE_FRAME));
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = bits(SWITCHES(), 0);
        MSG_RECORDER recorder;
        EXPECT_EQ(b.emit_frame_instructions_with_fbgen(list.frames, {c.first_care, c.first_care + 1}, INST_SCRUB, true),
                  c.ok);
        if (!c.ok) {
            EXPECT_EQ(message_lines(recorder), std::vector<std::string>{"E 20358 Failed to generate PR bitstream."});
            continue;
        }
        EXPECT_EQ(message_lines(recorder), std::vector<std::string>{});
        const std::vector<std::string> all = describe_all(b);
        EXPECT_EQ(only_skips(all), c.skips);
        std::vector<std::string> tail(all.end() - std::min<size_t>(all.size(), 3), all.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"ERAM_DATA FIRST " + std::to_string(c.first_care),
                                                  "ERAM_DATA LAST " + std::to_string(c.first_care + 1),
                                                  "ERAM_WRITE_LAST"}));
    }
}

// After a run the next skip counts from 0 again: groups after the frame
// that follows the run.
TEST_F(PrEmit, EramRunsRestartTheSkipCount) {
    const uint32_t count = 4 * 512;
    LIST list;
    for (uint32_t k = 0; k < count; ++k)
        list.frames.push_back(new PGMIO_BIT_VECTOR(uint64_t{k_eram_frame_bytes} * 8, false, PGMIO_CORE_FRAME));
    PGMIO_PR_BITS& b = bits(SWITCHES(), 0);
    std::vector<uint32_t> care;
    for (uint32_t k = 0; k < 512; ++k) care.push_back(k);
    for (uint32_t k = 1536; k < 1539; ++k) care.push_back(k);
    ASSERT_TRUE(b.emit_frame_instructions_with_fbgen(list.frames, care, INST_SCRUB, true));
    const std::vector<std::string> all = describe_all(b);
    // 0..511 written, then 1024 frames (2 groups) up to frame 1536 (group 3).
    EXPECT_EQ(only_skips(all), std::vector<std::string>{"SKIP_DOWN 3"});
    EXPECT_EQ(std::count(all.begin(), all.end(), "ERAM_WRITE_LAST"), 2);
    EXPECT_EQ(all.back(), "ERAM_WRITE_LAST");
    EXPECT_EQ(all[all.size() - 2], "ERAM_DATA LAST 1538");
}

// ------------------------------------------------------------ dummy care frames

TEST_F(PrEmit, DummyCareFramesMakeRunsOfThree) {
    struct CASE {
        const char* name;
        std::set<uint32_t> care;
        bool fail_last;
        std::set<uint32_t> dummies;
    };
    const CASE cases[] = {
        {"one frame at 0", {0}, false, {1, 2}},
        {"one frame at 1", {1}, false, {2, 3}},
        {"one frame at 10", {10}, false, {9, 8}},
        {"two frames at 0", {0, 1}, false, {2}},
        {"two frames at 10", {10, 11}, false, {9}},
        {"three frames need none", {10, 11, 12}, false, {}},
        {"regions at 3 and 6 (gap 2)", {3, 6}, false, {4, 5}},
        {"regions at 3 and 9 (gap 5)", {3, 9}, false, {4, 5, 8, 7}},
        {"long region, then one frame after a gap of 1", join({range(3, 6), {8}}), false, {7}},
        {"long regions with a gap of 1", join({range(3, 6), range(8, 11)}), false, {}},
        {"long regions with a gap of 1, last frame dropped", join({range(3, 6), range(8, 11)}), true, {7}},
        {"three one-frame regions far apart", {10, 20, 30}, false, {11, 12, 19, 18, 29, 28}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SWITCHES s;
        s.fail_last = c.fail_last;
        PGMIO_PR_BITS& b = bits(s, 120);
        LIST list;
        fill_cram(list, 120, c.care, INST_OR);
        PGMIO_PR_FRAME_SET set;
        b.insert_dummy_care_frames(set, list.frames, {}, INST_OR, *c.care.rbegin());
        std::set<uint32_t> got;
        for (uint32_t k = 0; k < 120; ++k)
            if (set.contains(k)) got.insert(k);
        EXPECT_EQ(got, c.dummies);
        EXPECT_EQ(set.size(), c.dummies.size());
    }
}

// Regions at 3 and 6 merge into one run of four frames; without insertion
// a two-frame run past frame 2 grows backwards by two frames.
TEST_F(PrEmit, RunsOfShortRegions) {
    struct CASE {
        const char* name;
        bool insert_dummy;
        std::set<uint32_t> care;
        std::vector<std::string> instructions;
    };
    const CASE cases[] = {
        {"regions at 3 and 6 merged by dummy frames", true, {3, 6},
         {"CLEAR_AR", "ASSERT_AR", "SKIP_DOWN 3", read_frame(3), or_frame("FIRST", 3, d4_next(4)),
          or_frame("REG", 4, d4_next(5)), or_frame("REG", 5, d4_next(6)), or_frame("LAST", 6, 148),
          "WRITE_LAST_COUNTED"}},
        {"two frames at 10 without insertion", false, {10, 11},
         {"CLEAR_AR", "ASSERT_AR", "SKIP_DOWN 10", "SKIP_UP 2", read_frame(8),
          or_frame("FIRST", 8, d4_next(9)), or_frame("REG", 9, d4_next(10)), or_frame("REG", 10, d4_next(11)),
          or_frame("LAST", 11, 148), "WRITE_LAST_COUNTED"}},
        {"one frame at 1 without insertion grows forwards", false, {1},
         {"CLEAR_AR", "ASSERT_AR", "SKIP_DOWN 3", "SKIP_UP 2", read_frame(1),
          or_frame("FIRST", 1, d4_next(2)), or_frame("REG", 2, d4_next(3)), or_frame("LAST", 3, 148),
          "WRITE_LAST_COUNTED"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SWITCHES s;
        s.insert_dummy = c.insert_dummy;
        EXPECT_EQ(emit_cram(s, 120, c.care), c.instructions);
    }
}

// Every care pattern of an eight-frame area (the dummy last frame after it
// when the device drops the last frame), with dummy care frames on, in a
// stage that skips and in one that may not (stage 7 with the exclusion
// switch): no internal error, every care frame is written, every run is at
// least three consecutive frames from FIRST to LAST, and the stages that
// may not skip write one run from frame 0.
TEST_F(PrEmit, EveryCarePatternOfASmallAreaWritesRunsOfThree) {
    const uint32_t real = 8;
    for (const bool fail_last : {false, true}) {
        for (const bool excluded : {false, true}) {
            for (uint32_t pattern = 1; pattern < (1u << real); ++pattern) {
                std::set<uint32_t> care;
                for (uint32_t k = 0; k < real; ++k)
                    if ((pattern >> k) & 1u) care.insert(k);
                SCOPED_TRACE(::testing::Message() << (fail_last ? "last frame dropped, " : "")
                                                  << (excluded ? "no skips, " : "") << "care frames "
                                                  << ::testing::PrintToString(care));
                SWITCHES s;
                s.fail_last = fail_last;
                s.exclude_skip = excluded;
                s.stage = excluded ? 7 : 1;
                const uint32_t count = real + (fail_last ? 1 : 0);
                PGMIO_PR_BITS& b = bits(s, count);
                LIST list;
                fill_cram(list, count, care, INST_OR);
                bool ok = false;
                ASSERT_EQ(internal_error([&] { ok = b.emit_frame_instructions_with_fbgen(list.frames, {}, INST_OR, false); }),
                          "<none>");
                ASSERT_TRUE(ok);
                std::set<uint32_t> written;
                std::vector<std::vector<uint32_t>> runs;
                uint32_t skips = 0;
                for (const PGMIO_PR_INST& inst : b.get_pr_inst_list()) {
                    const PGMIO_PR_INST_CODE& code = inst.get_code();
                    if (code.m_kind == INST_SKIP_UP || code.m_kind == INST_SKIP_DOWN) ++skips;
                    if (code.m_kind != INST_SIZED_OR) continue;
                    if (code.m_frame_size == PR_FRAME_FIRST) runs.emplace_back();
                    ASSERT_FALSE(runs.empty());
                    runs.back().push_back(inst.get_frame_number());
                    written.insert(inst.get_frame_number());
                }
                for (uint32_t k : care) EXPECT_EQ(written.count(k), 1u) << "frame " << k;
                for (const std::vector<uint32_t>& run : runs) {
                    EXPECT_GE(run.size(), 3u) << ::testing::PrintToString(run);
                    for (size_t i = 1; i < run.size(); ++i) EXPECT_EQ(run[i], run[i - 1] + 1);
                }
                if (excluded) {
                    EXPECT_EQ(runs.size(), 1u);
                    EXPECT_EQ(skips, 0u);
                    if (!runs.empty()) {
                        EXPECT_EQ(runs.front().front(), 0u);
                    }
                }
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// ------------------------------------------------------------ runs

// A run of n frames: READ_FRAME (unless the base image is used), FIRST,
// n - 2 REG and LAST; FIRST and REG announce the next frame's size, LAST
// the non-D4 frame size.
TEST_F(PrEmit, ARunIsReadFirstMiddleAndLast) {
    for (bool use_base : {false, true}) {
        SCOPED_TRACE(use_base ? "with the base image" : "plain");
        SWITCHES s;
        s.use_base = use_base;
        // Frame 20's D4 twin is 2,768 bytes: READ_FRAME carries 688 above
        // the read count.
        PGMIO_PR_BITS& b = bits(s, 120, {{20, 2768}});
        LIST list;
        fill_cram(list, 120, range(20, 25), INST_AND);
        std::vector<uint32_t> frame_vec;
        if (use_base)
            for (uint32_t k = 20; k <= 25; ++k) frame_vec.push_back(k);
        ASSERT_TRUE(b.emit_frame_instructions_with_fbgen(list.frames, frame_vec, INST_AND, false));
        std::vector<std::string> expected = {"CLEAR_AR", "ASSERT_AR", "SKIP_DOWN 20"};
        if (!use_base) expected.push_back("READ_FRAME 0x02B00003");
        const std::string kind = use_base ? "SCRUB " : "AND ";
        expected.push_back(kind + "FIRST 20 next=" + std::to_string(d4_next(21)));
        for (uint32_t k = 21; k <= 24; ++k)
            expected.push_back(kind + "REG " + std::to_string(k) + " next=" + std::to_string(d4_next(k + 1)));
        expected.push_back(kind + "LAST 25 next=148");
        expected.push_back("WRITE_LAST_COUNTED");
        EXPECT_EQ(describe_all(b), expected);
    }
}

// With the base image the care frames are those of the frame vector,
// whatever the frames hold.
TEST_F(PrEmit, WithTheBaseImageTheFrameVectorChoosesTheFrames) {
    SWITCHES s;
    s.use_base = true;
    PGMIO_PR_BITS& b = bits(s, 120);
    LIST list;
    fill_cram(list, 120, range(0, 119), INST_OR);
    ASSERT_TRUE(b.emit_frame_instructions_with_fbgen(list.frames, {40, 41, 42}, INST_OR, false));
    const std::vector<std::string> all = describe_all(b);
    EXPECT_EQ(only_skips(all), std::vector<std::string>{"SKIP_DOWN 40"});
    EXPECT_EQ(all.size(), 2u + 1u + 3u + 1u);
}

// With the exclusion switch the CRAM clear and set stages (7, 8, 9) write
// every frame from 0 to the last care frame in one run; other stages skip.
TEST_F(PrEmit, ExcludedSkipsWriteFromFrameZero) {
    const std::set<uint32_t> care = join({range(10, 12), range(40, 42)});
    for (int32_t stage : {7, 8, 9, 2, 12}) {
        SCOPED_TRACE(stage);
        SWITCHES s;
        s.exclude_skip = true;
        s.stage = stage;
        const std::vector<std::string> all = emit_cram(s, 120, care);
        const bool one_run = stage >= 7 && stage <= 9;
        const std::vector<std::string> skips =
            one_run ? std::vector<std::string>{} : std::vector<std::string>{"SKIP_DOWN 10", "SKIP_DOWN 27"};
        EXPECT_EQ(only_skips(all), skips);
        EXPECT_EQ(std::count(all.begin(), all.end(), "WRITE_LAST_COUNTED"), one_run ? 1 : 2);
        if (one_run) {
            EXPECT_EQ(all.at(3), or_frame("FIRST", 0, d4_next(1)));
            EXPECT_EQ(all.at(all.size() - 2), or_frame("LAST", 42, 148));
        }
    }
}

// ------------------------------------------------------------ the dummy last frame

// A device that drops the last frame it is sent: each run's last frame goes
// as REG and the next frame closes it; at the end of the list that is the
// dummy last frame, written with OR whatever the stage's type. It is never
// the last care frame.
TEST_F(PrEmit, TheDummyLastFrameClosesTheLastRunWithOr) {
    SWITCHES s;
    s.fail_last = true;
    // 100 real frames and the dummy one (frame 100), which holds data.
    const uint32_t count = 101;
    PGMIO_PR_BITS& b = bits(s, count);
    LIST list;
    fill_cram(list, count, join({range(10, 13), range(96, 99), {100}}), INST_AND);
    ASSERT_TRUE(b.emit_frame_instructions_with_fbgen(list.frames, {}, INST_AND, false));
    const auto and_frame = [](const char* cls, uint32_t k, uint32_t next) {
        return std::string("AND ") + cls + " " + std::to_string(k) + " next=" + std::to_string(next);
    };
    EXPECT_EQ(describe_all(b),
              (std::vector<std::string>{
                  "CLEAR_AR", "ASSERT_AR", "SKIP_DOWN 10", read_frame(10), and_frame("FIRST", 10, d4_next(11)),
                  and_frame("REG", 11, d4_next(12)), and_frame("REG", 12, d4_next(13)),
                  and_frame("REG", 13, d4_next(14)), and_frame("LAST", 14, 148), "WRITE_LAST_COUNTED",
                  // Frame 14 counts as skipped: 15 to 95 follow.
                  "SKIP_DOWN 82", read_frame(96), and_frame("FIRST", 96, d4_next(97)),
                  and_frame("REG", 97, d4_next(98)), and_frame("REG", 98, d4_next(99)),
                  and_frame("REG", 99, d4_next(100)), or_frame("LAST", 100, 148), "WRITE_LAST_COUNTED"}));
}

// A short region at the start of the list gets its dummy frames after it;
// with the last frame dropped they still belong to the run, which the frame
// after them closes.
TEST_F(PrEmit, ShortRegionAtTheStartWithTheLastFrameDropped) {
    SWITCHES s;
    s.fail_last = true;
    EXPECT_EQ(emit_cram(s, 101, {0}),
              (std::vector<std::string>{"CLEAR_AR", "ASSERT_AR", read_frame(0),
                                        or_frame("FIRST", 0, d4_next(1)), or_frame("REG", 1, d4_next(2)),
                                        or_frame("REG", 2, d4_next(3)), or_frame("LAST", 3, 148),
                                        "WRITE_LAST_COUNTED"}));
}

// ------------------------------------------------------------ the ends of the lists

// A run that would take a frame past the end of its list stops on an
// internal error, never reads past the list.
TEST_F(PrEmit, RunsPastTheEndOfTheListAreInternalErrors) {
    struct CASE {
        const char* name;
        SWITCHES s;
        uint32_t count;
        uint32_t d4_count;
        std::set<uint32_t> care;
    };
    SWITCHES forward;
    forward.insert_dummy = false;
    const CASE cases[] = {
        // Three frames: one care frame at 0 grows forwards past frame 2.
        {"forward growth of a one-frame run", forward, 2, 2, {0}},
        // The dummy frames of a region at the list's end lie past it.
        {"dummy frames past the end", SWITCHES(), 2, 2, {1}},
        // A D4 list shorter than the frame list.
        {"D4 list shorter than the run", SWITCHES(), 10, 5, range(4, 7)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = bits(c.s, c.d4_count);
        LIST list;
        fill_cram(list, c.count, c.care, INST_OR);
        EXPECT_EQ(internal_error([&] { b.emit_frame_instructions_with_fbgen(list.frames, {}, INST_OR, false); }),
                  "bv_list_iter != bv_list.end()");
    }
}

}  // namespace

// ------------------------------------------------------------ the outside check

namespace {

// tools/prcheck.py --generator on `bytes`: its exit code and lines.
int prcheck(const fs::path& file, const std::vector<uint8_t>& bytes, std::vector<std::string>& lines,
            const std::string& options = "") {
    test_support::write_bytes(file, bytes);
    return pr_fixture::prcheck(k_prcheck, file, "--generator " + options, lines);
}

}  // namespace

// A stream with skips both ways, READ_FRAME, runs of sized OR and AND
// frames, an ERAM scrub with group skips, the dynamic pad and the tail:
// the checker's lines are the debug texts of the instructions, the frames
// it follows through the skips are the frames written; a changed word, a
// wrong PAD_7 size or a cut file is refused.
TEST_F(PrEmit, TheOutsideCheckerFollowsAGeneratorStream) {
    for (const bool drops_last : {false, true}) {
        SCOPED_TRACE(drops_last ? "the device drops the last frame" : "plain");
        SWITCHES s;
        s.insert_dummy = false;
        s.fail_last = drops_last;
        const uint32_t count = 200;
        PGMIO_PR_BITS& b = bits(s, count);
        b.add_header(true, false);
        LIST or_list;
        fill_cram(or_list, count, join({range(1, 3), range(10, 12), range(94, 96), {150, 151}}), INST_OR);
        ASSERT_TRUE(b.emit_frame_instructions_with_fbgen(or_list.frames, {}, INST_OR, false));
        LIST and_list;
        fill_cram(and_list, count, join({range(20, 24), range(50, 52)}), INST_AND);
        ASSERT_TRUE(b.emit_frame_instructions_with_fbgen(and_list.frames, {}, INST_AND, false));
        b.add_cram_config_done();
        LIST eram;
        for (uint32_t k = 0; k < 4 * 512; ++k)
            eram.frames.push_back(new PGMIO_BIT_VECTOR(uint64_t{k_eram_frame_bytes} * 8, false, PGMIO_CORE_FRAME));
        std::vector<uint32_t> eram_care;
        for (uint32_t k = 0; k < 512; ++k) eram_care.push_back(k);
        for (uint32_t k = 1024; k < 1027; ++k) eram_care.push_back(k);
        ASSERT_TRUE(b.emit_frame_instructions_with_fbgen(eram.frames, eram_care, INST_SCRUB, true));
        ASSERT_TRUE(b.emit_frame_instructions_with_fbgen(eram.frames, {1024, 1025}, INST_SCRUB, true));
        b.add_eram_config_done();
        b.add_tail_with_dynamic_pad(false);

        std::vector<std::string> texts;
        for (const PGMIO_PR_INST& inst : b.get_pr_inst_list()) {
            std::string text;
            inst.get_debug_string(text);
            texts.push_back(text);
        }
        const std::unique_ptr<PGMIO_BIT_VECTOR> stream(
            b.concatenate_instructions(0, b.get_pr_inst_list().size()));
        const uint8_t* p = stream->get_base_address();
        const std::vector<uint8_t> bytes(p, p + stream->get_bit_size() / 8);
        const std::string options = drops_last ? "--drops-last-frame " : "";
        std::vector<std::string> lines;
        EXPECT_EQ(prcheck(m_dir.path() / "ok.rbf", bytes, lines, options), 0) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines, texts);
        const std::vector<std::string> all = describe_all(b);
        EXPECT_NE(std::find(all.begin(), all.end(), "SKIP_UP 2"), all.end());

        // The PAD_7 size word: the first word of the 15 before SYNC_9.
        size_t header_words = 0;
        for (const PGMIO_PR_INST& inst : b.get_pr_inst_list()) {
            header_words += inst.get_word_count();
            if (inst.get_code().m_kind == INST_PAD_7) break;
        }
        struct BROKEN {
            const char* name;
            size_t word;    // 32-bit word changed (from the end when `from_end`)
            bool from_end;
            uint32_t value;
        };
        const BROKEN broken[] = {
            {"PAD_7 size one word more", header_words - 15, false, 0},
            {"the first CLEAR_AR's filler changed (bad CRC)", header_words + 2, false, 0x12345678},
            {"the last word of the tail changed", 1, true, 0},
        };
        for (const BROKEN& c : broken) {
            SCOPED_TRACE(c.name);
            std::vector<uint8_t> spoiled = bytes;
            const size_t word = c.from_end ? spoiled.size() / 4 - c.word : c.word;
            uint32_t v = c.value;
            if (std::string(c.name).rfind("PAD_7", 0) == 0) {
                std::memcpy(&v, spoiled.data() + 4 * word, 4);
                ++v;
            }
            std::memcpy(spoiled.data() + 4 * word, &v, 4);
            EXPECT_EQ(prcheck(m_dir.path() / "bad.rbf", spoiled, lines, options), 1);
        }
        std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 8);
        EXPECT_EQ(prcheck(m_dir.path() / "cut.rbf", cut, lines, options), 1);
    }
}

}  // namespace pr_emit_test
