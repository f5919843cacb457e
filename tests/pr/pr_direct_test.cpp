// The direct PR flow: the frame lists' bytewise operations, combining a
// content list with a mask list, the write test, the emission of one pass
// (regions, skips, the skip-AR workaround, the LUTRAM join and move-back
// rules, a LUTRAM run back to frame 0, the PR id in the first emitting pass
// only), the conversion of masks into core-frame lists, and the pass
// sequence of the whole flow under each setting.
//
// Emission is driven with hand-built frame lists and frame sets on an object
// of a landed direct-flow device; the flow runs on elements made in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_mask_data_sys.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "pr/pr_fixture.h"

namespace {
struct DIRECT_TAG {};
}  // namespace

template <class TAG>
struct PGMIO_PR_BITS_PEER;

template <>
struct PGMIO_PR_BITS_PEER<DIRECT_TAG> {
    using BITS = PGMIO_PR_BITS;
    static PGMIO_PR_ERAM_FRAME_SETS& frame_sets(BITS& b) { return *b.m_eram_frame_sets; }
    static uint32_t parallel_frame_size(const BITS& b) { return b.m_parallel_frame_size; }
    static uint32_t n_frames(const BITS& b) { return b.m_n_frames; }
    static uint32_t& prpof_id(BITS& b) { return b.m_prpof_id; }
    static bool& use_compression(BITS& b) { return b.m_use_compression; }
    static bool& allow_skips_within_lutrams(BITS& b) { return b.m_pr_allow_skips_within_lutrams; }
    static bool& dont_apply_skip_ar_workaround(BITS& b) { return b.m_pr_dont_apply_skip_ar_workaround; }
    static int32_t& additional_skip(BITS& b) { return b.m_pr_skip_ar_workaround_additional_skip; }
    static const PGMIO_PR_BV_LIST& tmp_list(const BITS& b) { return b.m_tmp_bv_list; }
    static const std::vector<uint32_t>& frame_vec(const BITS& b) { return b.m_frame_vec; }
    static void clear_tmp(BITS& b) {
        for (PGMIO_BIT_VECTOR* f : b.m_tmp_bv_list) delete f;
        b.m_tmp_bv_list.clear();
        b.m_frame_vec.clear();
    }
    static std::vector<PGM_CHAIN_ELEMENT*> work_elements(const BITS& b) {
        return {b.m_sof_element,    b.m_change_element, b.m_freeze_element,           b.m_freeze_m20k_element,
                b.m_lutram_element, b.m_eram_element,   b.m_initialized_eram_element, b.m_ram_powerdown_element};
    }
    static size_t kept_pass_frames(const BITS& b) { return b.m_pass_frames.m_bv_list.size(); }
    static PGM_CHAIN_ELEMENT* change_element(const BITS& b) { return b.m_change_element; }
    static PGM_CHAIN_ELEMENT* freeze_element(const BITS& b) { return b.m_freeze_element; }
    static PGM_CHAIN_ELEMENT* freeze_m20k_element(const BITS& b) { return b.m_freeze_m20k_element; }
    static PGM_CHAIN_ELEMENT* lutram_element(const BITS& b) { return b.m_lutram_element; }
    static PGM_CHAIN_ELEMENT* eram_element(const BITS& b) { return b.m_eram_element; }
    static PGM_CHAIN_ELEMENT* sof_element(const BITS& b) { return b.m_sof_element; }
    static const std::vector<uint8_t>& mlab_mode_mask(const BITS& b) { return *b.m_mlab_mode_mask_array; }
};

namespace pr_direct_test {

namespace {

using PEER = PGMIO_PR_BITS_PEER<DIRECT_TAG>;
using test_support::internal_error;
using test_support::message_lines;

// ------------------------------------------------------------ frame lists

// A core frame of `bytes` bytes, each byte from `fill`.
PGMIO_BIT_VECTOR* frame_of(const std::vector<uint8_t>& bytes, PGMIO_BIT_VECTOR_TYPE type = PGMIO_CORE_FRAME) {
    auto* f = new PGMIO_BIT_VECTOR(bytes.size() * 8, false, type);
    std::copy(bytes.begin(), bytes.end(), f->get_base_address());
    return f;
}

std::vector<uint8_t> bytes_of(const PGMIO_BIT_VECTOR* f) {
    return std::vector<uint8_t>(f->get_base_address(), f->get_base_address() + f->get_bit_size() / 8);
}

std::vector<std::vector<uint8_t>> contents(const PGMIO_PR_BV_LIST& list) {
    std::vector<std::vector<uint8_t>> out;
    for (const PGMIO_BIT_VECTOR* f : list) out.push_back(bytes_of(f));
    return out;
}

PGMIO_PR_FRAME_LIST list_of(const std::vector<std::vector<uint8_t>>& frames) {
    PGMIO_PR_FRAME_LIST list;
    for (const auto& bytes : frames) list.m_bv_list.push_back(frame_of(bytes));
    return list;
}

// Random frames of the given byte sizes (13 and 21 bytes exercise the byte
// tail after the 64-bit words).
std::vector<std::vector<uint8_t>> random_frames(std::mt19937& rng, const std::vector<size_t>& sizes) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t n : sizes) {
        std::vector<uint8_t> bytes(n);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        out.push_back(bytes);
    }
    return out;
}

TEST(PrFrameList, BytewiseOperationsMatchTheByteRule) {
    std::mt19937 rng(7);
    const std::vector<size_t> sizes = {13, 16, 21, 44};
    const auto x = random_frames(rng, sizes);
    const auto y = random_frames(rng, sizes);
    struct CASE {
        const char* name;
        void (*run)(PGMIO_PR_FRAME_LIST&, const PGMIO_PR_FRAME_LIST&);
        uint8_t (*rule)(uint8_t, uint8_t);
    };
    const CASE cases[] = {
        {"apply AND", [](PGMIO_PR_FRAME_LIST& a, const PGMIO_PR_FRAME_LIST& b) { a.apply(b, PR_BITWISE_AND); },
         [](uint8_t a, uint8_t b) { return uint8_t(a & b); }},
        {"apply OR", [](PGMIO_PR_FRAME_LIST& a, const PGMIO_PR_FRAME_LIST& b) { a.apply(b, PR_BITWISE_OR); },
         [](uint8_t a, uint8_t b) { return uint8_t(a | b); }},
        {"and_not", [](PGMIO_PR_FRAME_LIST& a, const PGMIO_PR_FRAME_LIST& b) { a.and_not(b); },
         [](uint8_t a, uint8_t b) { return uint8_t(a & ~b); }},
        {"apply AND of inverted", [](PGMIO_PR_FRAME_LIST& a, const PGMIO_PR_FRAME_LIST& b) {
             a.apply(b.inverted(), PR_BITWISE_AND);
         },
         [](uint8_t a, uint8_t b) { return uint8_t(a & ~b); }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_FRAME_LIST a = list_of(x);
        const PGMIO_PR_FRAME_LIST b = list_of(y);
        c.run(a, b);
        auto expected = x;
        for (size_t f = 0; f < x.size(); ++f)
            for (size_t i = 0; i < x[f].size(); ++i) expected[f][i] = c.rule(x[f][i], y[f][i]);
        EXPECT_EQ(contents(a.m_bv_list), expected);
        EXPECT_EQ(contents(b.m_bv_list), y) << "the right-hand list is unchanged";
    }
}

TEST(PrFrameList, InvertedIsADeepCopyWithEveryByteInverted) {
    const PGMIO_PR_FRAME_LIST a = list_of({{0x00, 0xFF, 0x5A}, {0x01, 0x80, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x7F}});
    const PGMIO_PR_FRAME_LIST b = a.inverted();
    ASSERT_EQ(b.m_bv_list.size(), 2u);
    EXPECT_EQ(contents(b.m_bv_list), (std::vector<std::vector<uint8_t>>{
                                         {0xFF, 0x00, 0xA5}, {0xFE, 0x7F, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}}));
    EXPECT_NE(b.m_bv_list[0], a.m_bv_list[0]);
    EXPECT_EQ(b.m_bv_list[0]->get_type(), PGMIO_CORE_FRAME);
    EXPECT_EQ(contents(a.m_bv_list)[0], (std::vector<uint8_t>{0x00, 0xFF, 0x5A}));
}

TEST(PrFrameList, SelfOperationsAndCopies) {
    const std::vector<std::vector<uint8_t>> x = {{0x0F, 0xF0, 0x33}};
    {
        SCOPED_TRACE("apply to itself changes nothing");
        PGMIO_PR_FRAME_LIST a = list_of(x);
        a.apply(a, PR_BITWISE_AND);
        a.apply(a, PR_BITWISE_OR);
        EXPECT_EQ(contents(a.m_bv_list), x);
    }
    {
        SCOPED_TRACE("X AND NOT X is zero");
        PGMIO_PR_FRAME_LIST a = list_of(x);
        a.and_not(a);
        EXPECT_EQ(contents(a.m_bv_list), (std::vector<std::vector<uint8_t>>{{0, 0, 0}}));
    }
    {
        SCOPED_TRACE("copy_to appends deep copies, also onto itself");
        PGMIO_PR_FRAME_LIST a = list_of(x);
        a.copy_to(a);
        ASSERT_EQ(a.m_bv_list.size(), 2u);
        EXPECT_NE(a.m_bv_list[0], a.m_bv_list[1]);
        EXPECT_EQ(contents(a.m_bv_list), (std::vector<std::vector<uint8_t>>{x[0], x[0]}));
    }
    {
        SCOPED_TRACE("copy, assignment and move");
        PGMIO_PR_FRAME_LIST a = list_of(x);
        PGMIO_PR_FRAME_LIST b(a);
        EXPECT_NE(b.m_bv_list[0], a.m_bv_list[0]);
        PGMIO_PR_FRAME_LIST c = list_of({{1}, {2}});
        c = a;
        EXPECT_EQ(contents(c.m_bv_list), x);
        PGMIO_PR_FRAME_LIST d(std::move(c));
        EXPECT_TRUE(c.m_bv_list.empty());
        EXPECT_EQ(contents(d.m_bv_list), x);
        d = std::move(b);
        EXPECT_EQ(contents(d.m_bv_list), x);
        d.clear();
        EXPECT_TRUE(d.m_bv_list.empty());
    }
}

TEST(PrFrameList, MismatchedListsAreInternalErrors) {
    struct CASE {
        const char* name;
        std::function<void()> run;
        const char* error;
    };
    const CASE cases[] = {
        {"operation out of range",
         [] {
             PGMIO_PR_FRAME_LIST a = list_of({{1}}), b = list_of({{1}});
             a.apply(b, NUM_BITWISE_OPS);
         },
         "op < NUM_BITWISE_OPS"},
        {"frame counts differ",
         [] {
             PGMIO_PR_FRAME_LIST a = list_of({{1}}), b = list_of({{1}, {2}});
             a.apply(b, PR_BITWISE_OR);
         },
         "m_bv_list.size() == rhs.m_bv_list.size()"},
        {"frame sizes differ",
         [] {
             PGMIO_PR_FRAME_LIST a = list_of({{1, 2}}), b = list_of({{1}});
             a.and_not(b);
         },
         "num_bits == (*iter_rhs)->get_bit_size()"},
        {"partial byte",
         [] {
             PGMIO_PR_FRAME_LIST a;
             a.m_bv_list.push_back(new PGMIO_BIT_VECTOR(uint64_t(12), false, PGMIO_CORE_FRAME));
             (void)a.inverted();
         },
         "num_bits % 8 == 0"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(internal_error(c.run), c.error);
    }
}

// ------------------------------------------------------------ the object

// Landed direct-flow devices: ORMANDVD4 (family 8: 4 frames of 64 data bits,
// P = 2; block RAM at frame 1, column frame 2, post-RAM frames 2 and 3) and
// SYNDRVLR (family 62: LUT RAM at frame 1, block RAM at frame 3).
constexpr const char* k_device = "ORMANDVD4";
constexpr uint64_t k_cram_bytes = 32;

// Which PR-mask buffers an element gets, each CRAM-sized, with their bytes.
struct MASKS {
    std::vector<uint8_t> change, freeze, powerdown, init_ram;
};

class PrDirect : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH((m_dir.path() / "pr.rbf").string()), "NONE", nullptr, 1, 1,
                                              false, 0.0, 0.0, false, false);
    }
    void TearDown() override {
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        m_setup.reset();
        SettingsFixture::TearDown();
    }

    // A new element of the device with the image and masks given (absent
    // ones all zero), owned by the setup.
    PGM_CHAIN_ELEMENT* element(const std::vector<uint8_t>& image, MASKS masks, const char* device = k_device) {
        auto* e = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(device));
        auto* bitfield = new PGMIO_BITFIELD("Test", image.size() * 8, false, 0, false, 0, false, 32, false);
        std::copy(image.begin(), image.end(), bitfield->get_base_address());
        e->set_bitfield(bitfield);
        const auto buffer = [&image](std::vector<uint8_t>& bytes) {
            if (bytes.empty()) bytes.assign(image.size(), 0);
            return new std::vector<uint8_t>(bytes);
        };
        auto* mask = new PGMIO_PR_MASK("region");
        mask->set_mask_buffer(buffer(masks.change));
        mask->set_freeze_high_buffer(buffer(masks.freeze));
        mask->set_ram_powerdown_high_buffer(buffer(masks.powerdown));
        mask->set_initialized_block_ram(buffer(masks.init_ram));
        e->set_pr_mask(mask);
        EXPECT_TRUE(m_setup->add_chain_element(e, m_next_position++, 0, 0));
        return e;
    }

    std::unique_ptr<PGMIO_PR_BITS> bits_for(const std::vector<uint8_t>& image, const MASKS& masks,
                                            const char* device = k_device) {
        return std::make_unique<PGMIO_PR_BITS>(element(image, masks, device), m_setup.get());
    }

    // An object for driving the emitter by hand: no frame in any set.
    std::unique_ptr<PGMIO_PR_BITS> emitter() {
        auto bits = bits_for(std::vector<uint8_t>(k_cram_bytes, 0), MASKS());
        PEER::frame_sets(*bits) = PGMIO_PR_ERAM_FRAME_SETS();
        PEER::additional_skip(*bits) = 2;
        PEER::dont_apply_skip_ar_workaround(*bits) = false;
        PEER::allow_skips_within_lutrams(*bits) = false;
        PEER::prpof_id(*bits) = 0;
        return bits;
    }

    test_support::TempDir m_dir;
    std::unique_ptr<PGMIO_CCF> m_setup;
    unsigned m_next_position = 0;
};


// One line per instruction: kind, then the skip amount or the data
// instruction's class and frame number.
std::vector<std::string> render(const std::vector<PGMIO_PR_INST>& list) {
    static const char* const k_classes[] = {"NO_SIZE", "REG", "LAST", "FIRST", "SINGLE"};
    std::vector<std::string> out;
    for (const PGMIO_PR_INST& inst : list) {
        const PGMIO_PR_INST_CODE& code = inst.get_code();
        std::string line;
        switch (code.m_kind) {
            case INST_CLEAR_AR: line = "CLEAR_AR"; break;
            case INST_ASSERT_AR: line = "ASSERT_AR"; break;
            case INST_SKIP_LEFT: line = "SKIP_LEFT " + std::to_string(inst.get_value()); break;
            case INST_SKIP_RIGHT: line = "SKIP_RIGHT " + std::to_string(inst.get_value()); break;
            case INST_LOAD_FIRST: line = "LOAD_FIRST"; break;
            case INST_WRITE_LAST: line = "WRITE_LAST"; break;
            case INST_PR_DONE: line = "PR_DONE"; break;
            case INST_AND: line = "AND"; break;
            case INST_AND_NOT: line = "AND_NOT"; break;
            case INST_OR: line = "OR"; break;
            case INST_SCRUB: line = "SCRUB"; break;
            default: line = "kind " + std::to_string(code.m_kind); break;
        }
        if (code.is_data_instruction())
            line += std::string(" ") + k_classes[code.m_frame_size] + " " + std::to_string(inst.get_frame_number());
        out.push_back(line);
    }
    return out;
}

// The address reset and one region's instructions.
std::vector<std::string> reset() { return {"CLEAR_AR", "ASSERT_AR"}; }
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// LOAD_FIRST, the data instructions of frames first..last, WRITE_LAST.
std::vector<std::string> region(const char* op, uint32_t first, uint32_t last) {
    std::vector<std::string> out = {"LOAD_FIRST"};
    for (uint32_t f = first; f <= last; ++f) {
        const char* cls = first == last ? "SINGLE" : f == first ? "FIRST" : f == last ? "LAST" : "REG";
        out.push_back(std::string(op) + " " + cls + " " + std::to_string(f));
    }
    out.push_back("WRITE_LAST");
    return out;
}

// A list of `count` core frames of the device's layout (7 lead words, P data
// words, 2 tail words); the frames in `written` get a 1 in their data.
PGMIO_PR_FRAME_LIST frames_needing(uint32_t count, uint32_t p, const std::vector<uint32_t>& written) {
    PGMIO_PR_FRAME_LIST list;
    for (uint32_t f = 0; f < count; ++f) {
        std::vector<uint8_t> bytes(4 * (7 + p + 2), 0);
        if (std::find(written.begin(), written.end(), f) != written.end()) bytes[28 + 4 * (f % p) + 1] = 0x10;
        list.m_bv_list.push_back(frame_of(bytes));
    }
    return list;
}

void insert_all(PGMIO_PR_FRAME_SET& set, const std::vector<uint32_t>& frames) {
    for (uint32_t f : frames) set.insert(f);
}

TEST_F(PrDirect, OnePassEmitsRegionsWithTheirSkips) {
    struct CASE {
        const char* name;
        uint32_t count;
        std::vector<uint32_t> written, lutram, post_ram;
        bool allow_skips_within_lutrams, dont_apply_skip_ar_workaround;
        int32_t additional_skip;
        std::vector<std::string> expected;
    };
    const CASE cases[] = {
        {"worked pass: frames 2, 3, 4 and 7 of 10", 10, {2, 3, 4, 7}, {}, {}, false, false, 2,
         reset() + std::vector<std::string>{"SKIP_RIGHT 2"} + region("OR", 2, 4) +
             std::vector<std::string>{"SKIP_RIGHT 3"} + region("OR", 7, 7)},
        {"frame 7 after RAM: the skip-AR workaround", 10, {2, 3, 4, 7}, {}, {7}, false, false, 2,
         reset() + std::vector<std::string>{"SKIP_RIGHT 2"} + region("OR", 2, 4) +
             std::vector<std::string>{"SKIP_RIGHT 5", "SKIP_LEFT 2"} + region("OR", 7, 7)},
        {"frame 7 after RAM, additional skip 3", 10, {2, 3, 4, 7}, {}, {7}, false, false, 3,
         reset() + std::vector<std::string>{"SKIP_RIGHT 2"} + region("OR", 2, 4) +
             std::vector<std::string>{"SKIP_RIGHT 6", "SKIP_LEFT 3"} + region("OR", 7, 7)},
        {"frame 7 after RAM with the workaround off", 10, {2, 3, 4, 7}, {}, {7}, false, true, 2,
         reset() + std::vector<std::string>{"SKIP_RIGHT 2"} + region("OR", 2, 4) +
             std::vector<std::string>{"SKIP_RIGHT 3"} + region("OR", 7, 7)},
        {"frame 0 first: no skip before it; a region of two", 6, {0, 1, 5}, {}, {}, false, false, 2,
         reset() + region("OR", 0, 1) + std::vector<std::string>{"SKIP_RIGHT 4"} + region("OR", 5, 5)},
        {"nothing to write: not even the address reset", 6, {}, {0, 1}, {2}, false, false, 2, {}},
        {"LUTRAM join: the two frames after a LUTRAM frame are written", 10, {2, 3, 9}, {3}, {}, false, false, 2,
         reset() + std::vector<std::string>{"SKIP_RIGHT 2"} + region("OR", 2, 5) +
             std::vector<std::string>{"SKIP_RIGHT 4"} + region("OR", 9, 9)},
        {"two after a LUTRAM frame outside the region: no join", 10, {4, 9}, {3}, {}, false, false, 2,
         reset() + std::vector<std::string>{"SKIP_RIGHT 4"} + region("OR", 4, 4) +
             std::vector<std::string>{"SKIP_RIGHT 5"} + region("OR", 9, 9)},
        {"LUTRAM join off with skips allowed", 10, {2, 3, 9}, {3}, {}, true, false, 2,
         reset() + std::vector<std::string>{"SKIP_RIGHT 2"} + region("OR", 2, 3) +
             std::vector<std::string>{"SKIP_RIGHT 6"} + region("OR", 9, 9)},
        {"move back to the start of the LUTRAM run", 10, {4, 8}, {3, 4}, {}, false, false, 2,
         reset() + std::vector<std::string>{"SKIP_RIGHT 3"} + region("OR", 3, 6) +
             std::vector<std::string>{"SKIP_RIGHT 2"} + region("OR", 8, 8)},
        {"moved back onto a post-RAM frame", 10, {5}, {4, 5}, {4}, false, false, 2,
         reset() + std::vector<std::string>{"SKIP_RIGHT 6", "SKIP_LEFT 2"} + region("OR", 4, 7)},
        {"LUTRAM run back to frame 0: no skip at all", 8, {2, 5}, {0, 1, 2}, {}, false, false, 2,
         reset() + region("OR", 0, 5)},
        {"LUTRAM run back to frame 0 with skips allowed", 8, {2, 5}, {0, 1, 2}, {}, true, false, 2,
         reset() + std::vector<std::string>{"SKIP_RIGHT 2"} + region("OR", 2, 2) +
             std::vector<std::string>{"SKIP_RIGHT 3"} + region("OR", 5, 5)},
        {"the last frame of the list", 5, {4}, {}, {}, false, false, 2,
         reset() + std::vector<std::string>{"SKIP_RIGHT 4"} + region("OR", 4, 4)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto bits = emitter();
        insert_all(PEER::frame_sets(*bits).lutram_frames, c.lutram);
        insert_all(PEER::frame_sets(*bits).post_ram_frames, c.post_ram);
        PEER::allow_skips_within_lutrams(*bits) = c.allow_skips_within_lutrams;
        PEER::dont_apply_skip_ar_workaround(*bits) = c.dont_apply_skip_ar_workaround;
        PEER::additional_skip(*bits) = c.additional_skip;
        const PGMIO_PR_FRAME_LIST list = frames_needing(c.count, PEER::parallel_frame_size(*bits), c.written);
        bits->emit_frame_instructions(list.m_bv_list, {}, INST_OR);
        EXPECT_EQ(render(bits->get_pr_inst_list()), c.expected);
    }
}

TEST_F(PrDirect, WrittenFramesCarryTheirOwnContent) {
    auto bits = emitter();
    const uint32_t p = PEER::parallel_frame_size(*bits);
    PGMIO_PR_FRAME_LIST list = frames_needing(4, p, {1});
    // Frame 2 joins the region (it follows LUTRAM frame 1) with its own,
    // neutral content.
    PEER::frame_sets(*bits).lutram_frames.insert(1);
    list.m_bv_list[1]->get_base_address()[28] = 0xA5;
    bits->emit_frame_instructions(list.m_bv_list, {}, INST_OR);
    const std::vector<PGMIO_PR_INST>& insts = bits->get_pr_inst_list();
    ASSERT_EQ(render(insts), reset() + std::vector<std::string>{"SKIP_RIGHT 1"} + region("OR", 1, 3));
    // The body: the extra lead words zero, then the data words, then the
    // zero EDCRC word of an OR frame.
    std::vector<uint32_t> body1(6 + p + 1, 0);
    body1[6] = 0x000000A5;
    body1[7] = 0x00001000;
    EXPECT_EQ(insts[4].get_body(), body1);
    EXPECT_EQ(insts[5].get_body(), std::vector<uint32_t>(6 + p + 1, 0));
}

TEST_F(PrDirect, ThePrIdIsInTheFirstEmittingPassOnly) {
    struct CASE {
        const char* name;
        bool compression;
        std::vector<uint32_t> fillers;  // the CLEAR_AR fillers of the emitting passes
        uint32_t id_after;
    };
    const CASE cases[] = {
        {"plain bitstream", false, {0x1234ABCDu, 0}, 0},
        {"compressed: the output places the id", true, {0, 0}, 0x1234ABCDu},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto bits = emitter();
        const uint32_t p = PEER::parallel_frame_size(*bits);
        PEER::prpof_id(*bits) = 0x1234ABCDu;
        PEER::use_compression(*bits) = c.compression;
        // A pass that writes nothing, then two that do.
        bits->emit_frame_instructions(frames_needing(3, p, {}).m_bv_list, {}, INST_OR);
        EXPECT_TRUE(bits->get_pr_inst_list().empty());
        bits->emit_frame_instructions(frames_needing(3, p, {1}).m_bv_list, {}, INST_OR);
        bits->emit_frame_instructions(frames_needing(3, p, {2}).m_bv_list, {}, INST_OR);
        std::vector<uint32_t> fillers;
        for (const PGMIO_PR_INST& inst : bits->get_pr_inst_list()) {
            if (inst.get_code().m_kind != INST_CLEAR_AR) continue;
            std::vector<uint32_t> words;
            inst.append_words(words);
            ASSERT_GE(words.size(), 2u);
            fillers.push_back(words[1]);
        }
        EXPECT_EQ(fillers, c.fillers);
        EXPECT_EQ(PEER::prpof_id(*bits), c.id_after);
    }
}

// A frame of the device's layout (lead 7 words for a core frame, 5 for a D4
// frame) with the given bytes set.
PGMIO_BIT_VECTOR* layout_frame(uint32_t p, PGMIO_BIT_VECTOR_TYPE type,
                               const std::vector<std::pair<size_t, uint8_t>>& set, uint8_t fill = 0) {
    const size_t words = type == PGMIO_CORE_D4_FRAME ? 5 + 2 * p + 2 : 7 + p + 2;
    std::vector<uint8_t> bytes(4 * words, fill);
    for (const auto& [at, value] : set) bytes[at] = value;
    return frame_of(bytes, type);
}

TEST_F(PrDirect, NeutralFramesAreJudgedByTheirDataOnly) {
    auto bits = emitter();
    const uint32_t p = PEER::parallel_frame_size(*bits);
    const size_t core_end = 4 * (7 + p);  // first tail byte of a core frame
    struct CASE {
        const char* name;
        PGMIO_BIT_VECTOR_TYPE type;
        std::vector<std::pair<size_t, uint8_t>> set;
        uint8_t fill;
        uint32_t inst_type;
        bool neutral;
    };
    const CASE cases[] = {
        {"OR: zero data", PGMIO_CORE_FRAME, {}, 0x00, INST_OR, true},
        {"OR: lead and tail bits only", PGMIO_CORE_FRAME, {{0, 0xFF}, {27, 0x01}, {core_end, 0x80}}, 0x00, INST_OR,
         true},
        {"OR: first data byte", PGMIO_CORE_FRAME, {{28, 0x01}}, 0x00, INST_OR, false},
        {"OR: last data byte", PGMIO_CORE_FRAME, {{core_end - 1, 0x80}}, 0x00, INST_OR, false},
        {"AND: all-ones data", PGMIO_CORE_FRAME, {{0, 0x00}, {core_end + 7, 0x00}}, 0xFF, INST_AND, true},
        {"AND: one zero bit", PGMIO_CORE_FRAME, {{30, 0xFB}}, 0xFF, INST_AND, false},
        {"AND: zero data", PGMIO_CORE_FRAME, {}, 0x00, INST_AND, false},
        {"D4: data after 5 lead words", PGMIO_CORE_D4_FRAME, {{20, 0x01}}, 0x00, INST_OR, false},
        {"D4: lead word 4", PGMIO_CORE_D4_FRAME, {{19, 0x01}}, 0x00, INST_OR, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PGMIO_BIT_VECTOR> frame(layout_frame(p, c.type, c.set, c.fill));
        EXPECT_EQ(bits->is_neutral_frame(frame.get(), c.inst_type), c.neutral);
        EXPECT_EQ(bits->frame_needs_writing(frame.get(), c.inst_type, {}, 0), !c.neutral);
    }
    // SCRUB asks the frame-number list, whatever the content.
    std::unique_ptr<PGMIO_BIT_VECTOR> zero(layout_frame(p, PGMIO_CORE_FRAME, {}));
    EXPECT_TRUE(bits->frame_needs_writing(zero.get(), INST_SCRUB, {1, 4, 9}, 4));
    EXPECT_FALSE(bits->frame_needs_writing(zero.get(), INST_SCRUB, {1, 4, 9}, 5));
}

TEST_F(PrDirect, CombiningBuildsEachPassFromContentAndMask) {
    auto bits = emitter();
    const uint32_t p = PEER::parallel_frame_size(*bits);
    const size_t n = 4 * (7 + p + 2);
    std::mt19937 rng(3);
    const auto sof = random_frames(rng, {n, n, n});
    // Mask frames: nothing; one data bit; lead and tail bits only.
    std::vector<std::vector<uint8_t>> mask(3, std::vector<uint8_t>(n, 0));
    mask[1][29] = 0x40;
    mask[2][3] = 0x01;
    mask[2][n - 1] = 0x01;
    const PGMIO_PR_FRAME_LIST sof_list = list_of(sof);
    const PGMIO_PR_FRAME_LIST mask_list = list_of(mask);
    struct CASE {
        const char* name;
        uint32_t inst_type;
        std::vector<uint32_t> frame_vec;
    };
    const CASE cases[] = {{"OR: content AND mask", INST_OR, {}},
                          {"AND: NOT mask, content unread", INST_AND, {}},
                          {"SCRUB: the content frames, numbered where the mask has data", INST_SCRUB, {1}}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        bits->combine_frame_lists(&sof_list.m_bv_list, &mask_list.m_bv_list, c.inst_type);
        std::vector<std::vector<uint8_t>> expected(3, std::vector<uint8_t>(n, 0));
        for (size_t f = 0; f < 3; ++f)
            for (size_t i = 0; i < n; ++i) {
                if (c.inst_type == INST_OR) expected[f][i] = sof[f][i] & mask[f][i];
                if (c.inst_type == INST_AND) expected[f][i] = static_cast<uint8_t>(~mask[f][i]);
            }
        if (c.inst_type == INST_SCRUB) expected = sof;
        EXPECT_EQ(contents(PEER::tmp_list(*bits)), expected);
        EXPECT_EQ(PEER::frame_vec(*bits), c.frame_vec);
        for (const PGMIO_BIT_VECTOR* f : PEER::tmp_list(*bits)) EXPECT_EQ(f->get_type(), PGMIO_CORE_FRAME);
        PEER::clear_tmp(*bits);
    }
}

TEST_F(PrDirect, AScrubPassWritesTheChosenFramesWhole) {
    auto bits = emitter();
    const uint32_t p = PEER::parallel_frame_size(*bits);
    // Content everywhere; the mask selects frames 1 and 2; frame 2 is a
    // LUTRAM frame, so frames 3 and 4 join the region.
    PGMIO_PR_FRAME_LIST content = frames_needing(6, p, {0, 1, 2, 3, 4, 5});
    for (uint32_t f = 0; f < 6; ++f) content.m_bv_list[f]->get_base_address()[28] = static_cast<uint8_t>(0xA0 + f);
    const PGMIO_PR_FRAME_LIST mask = frames_needing(6, p, {1, 2});
    PEER::frame_sets(*bits).lutram_frames.insert(2);
    bits->emit_pass(content, &mask, INST_SCRUB);
    const std::vector<PGMIO_PR_INST>& insts = bits->get_pr_inst_list();
    ASSERT_EQ(render(insts), reset() + std::vector<std::string>{"SKIP_RIGHT 1"} + region("SCRUB", 1, 4));
    // Every written frame carries its content, the joined frames 3 and 4
    // too: a SCRUB replaces the frame whole.
    for (uint32_t f = 1; f <= 4; ++f) {
        const std::vector<uint32_t>& body = insts[4 + f - 1].get_body();
        ASSERT_EQ(body.size(), 6u + p + 1u);
        EXPECT_EQ(body[6] & 0xFF, 0xA0u + f) << "frame " << f;
    }
    EXPECT_TRUE(PEER::tmp_list(*bits).empty());
    EXPECT_TRUE(PEER::frame_vec(*bits).empty());
}

TEST_F(PrDirect, APassWritesTheSameWhateverPassCameBefore) {
    // The combined frames of one pass serve the next: a pass after others
    // must emit exactly what it emits alone.
    const uint32_t p = 2;
    std::mt19937 rng(13);
    const size_t n = 4 * (7 + p + 2);
    const PGMIO_PR_FRAME_LIST content = list_of(random_frames(rng, {n, n, n, n, n}));
    const PGMIO_PR_FRAME_LIST mask = list_of(random_frames(rng, {n, n, n, n, n}));
    PGMIO_PR_FRAME_LIST sparse = frames_needing(5, p, {1, 3});
    struct PASS {
        const PGMIO_PR_FRAME_LIST* list;
        const PGMIO_PR_FRAME_LIST* mask;
        uint32_t type;
    };
    const PASS passes[] = {{&content, &mask, INST_SCRUB}, {&content, &mask, INST_AND}, {&content, &sparse, INST_OR},
                           {&sparse, &sparse, INST_AND}, {&content, &sparse, INST_SCRUB}};
    auto together = emitter();
    ASSERT_EQ(PEER::parallel_frame_size(*together), p);
    std::vector<std::vector<uint32_t>> alone_words;
    for (const PASS& pass : passes) {
        auto alone = emitter();
        alone->emit_pass(*pass.list, pass.mask, pass.type);
        for (const PGMIO_PR_INST& inst : alone->get_pr_inst_list()) {
            alone_words.emplace_back();
            inst.append_words(alone_words.back());
        }
        together->emit_pass(*pass.list, pass.mask, pass.type);
    }
    std::vector<std::vector<uint32_t>> together_words;
    for (const PGMIO_PR_INST& inst : together->get_pr_inst_list()) {
        together_words.emplace_back();
        inst.append_words(together_words.back());
    }
    EXPECT_EQ(together_words, alone_words);
    EXPECT_EQ(PEER::kept_pass_frames(*together), 5u);
}

TEST_F(PrDirect, BrokenListInvariantsAreInternalErrors) {
    auto bits = emitter();
    PGMIO_PR_BITS* b = bits.get();
    const uint32_t p = PEER::parallel_frame_size(*bits);
    struct CASE {
        const char* name;
        std::function<void()> run;
        const char* error;
    };
    const CASE cases[] = {
        {"frame numbers with an AND pass",
         [&] { b->emit_frame_instructions(frames_needing(2, p, {1}).m_bv_list, {1}, INST_AND); },
         "frame_vec.empty() || (inst_type == INST_SCRUB)"},
        {"neutral test of SCRUB",
         [&] {
             std::unique_ptr<PGMIO_BIT_VECTOR> f(layout_frame(p, PGMIO_CORE_FRAME, {}));
             b->is_neutral_frame(f.get(), INST_SCRUB);
         },
         "and_or != INST_SCRUB"},
        {"neutral test of another kind",
         [&] {
             std::unique_ptr<PGMIO_BIT_VECTOR> f(layout_frame(p, PGMIO_GENERAL_BV_FRAME, {}));
             b->is_neutral_frame(f.get(), INST_OR);
         },
         "(type_bv == PGMIO_CORE_FRAME) || (type_bv == PGMIO_CORE_D4_FRAME)"},
        {"lists of different sizes",
         [&] {
             const PGMIO_PR_FRAME_LIST x = frames_needing(2, p, {}), y = frames_needing(3, p, {});
             b->emit_pass(x, &y, INST_OR);
         },
         "bv_sof_list->size() == bv_mask_list->size()"},
        {"frames of different kinds",
         [&] {
             PGMIO_PR_FRAME_LIST x, y;
             x.m_bv_list.push_back(layout_frame(p, PGMIO_CORE_FRAME, {}));
             y.m_bv_list.push_back(layout_frame(p, PGMIO_CORE_D4_FRAME, {}));
             b->emit_pass(x, &y, INST_OR);
         },
         "type_list == type_mask"},
        {"D4 frames combined",
         [&] {
             PGMIO_PR_FRAME_LIST x, y;
             x.m_bv_list.push_back(layout_frame(p, PGMIO_CORE_D4_FRAME, {}));
             y.m_bv_list.push_back(layout_frame(p, PGMIO_CORE_D4_FRAME, {}));
             b->emit_pass(x, &y, INST_SCRUB);
         },
         "type_list == PGMIO_CORE_FRAME"},
        {"combining into a pass not emptied",
         [&] {
             const PGMIO_PR_FRAME_LIST x = frames_needing(2, p, {1});
             b->combine_frame_lists(&x.m_bv_list, &x.m_bv_list, INST_OR);
             b->combine_frame_lists(&x.m_bv_list, &x.m_bv_list, INST_OR);
         },
         "m_tmp_bv_list.empty() && m_frame_vec.empty()"},
        {"SCRUB through the bytewise combination",
         [&] {
             std::unique_ptr<PGMIO_BIT_VECTOR> f(layout_frame(p, PGMIO_CORE_FRAME, {}));
             b->combine_frames(f.get(), f.get(), f.get(), INST_SCRUB);
         },
         "and_or != INST_SCRUB"},
        {"a D4 frame among the converted frames",
         [&] {
             PGM_CHAIN_ELEMENT work(ZOD_AVOICE_INDEX::lookup_device(k_device));
             work.init_bv_list(0);
             work.get_bv_list(0)->push_back(layout_frame(p, PGMIO_CORE_D4_FRAME, {}));
             b->keep_core_frames(&work);
         },
         "type_bv != PGMIO_CORE_D4_FRAME"},
        {"fewer core frames than the device has",
         [&] {
             PGM_CHAIN_ELEMENT work(ZOD_AVOICE_INDEX::lookup_device(k_device));
             work.init_bv_list(0);
             work.get_bv_list(0)->push_back(layout_frame(p, PGMIO_CORE_FRAME, {}));
             work.get_bv_list(0)->push_back(layout_frame(p, PGMIO_GENERAL_BV_FRAME, {}));
             b->keep_core_frames(&work);
         },
         "new_bv_list->size() == m_n_frames"},
        {"counting ones of a frame with a lead bit",
         [&] {
             std::unique_ptr<PGMIO_BIT_VECTOR> f(layout_frame(p, PGMIO_CORE_FRAME, {{27, 0x01}}));
             b->count_frame_ones(f.get(), false);
         },
         "base_address[i] == 0"},
        {"counting ones of a frame with a tail bit",
         [&] {
             std::unique_ptr<PGMIO_BIT_VECTOR> f(layout_frame(p, PGMIO_CORE_FRAME, {{4 * (7 + p), 0x01}}));
             b->count_frame_ones(f.get(), false);
         },
         "base_address[i] == 0"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(internal_error(c.run), c.error);
        PEER::clear_tmp(*bits);
    }
}

TEST_F(PrDirect, KeepingCoreFramesDropsOtherKindsInOrder) {
    auto bits = emitter();
    const uint32_t p = PEER::parallel_frame_size(*bits);
    PGM_CHAIN_ELEMENT work(ZOD_AVOICE_INDEX::lookup_device(k_device));
    work.init_bv_list(0);
    PGMIO_PR_BV_LIST& list = *work.get_bv_list(0);
    list.push_back(layout_frame(p, PGMIO_GENERAL_BV_FRAME, {}));
    for (uint32_t f = 0; f < PEER::n_frames(*bits); ++f) {
        list.push_back(layout_frame(p, PGMIO_CORE_FRAME, {{28, static_cast<uint8_t>(f + 1)}}));
        list.push_back(layout_frame(p, PGMIO_GENERAL_BV_FRAME, {}));
    }
    bits->keep_core_frames(&work);
    ASSERT_EQ(list.size(), PEER::n_frames(*bits));
    for (uint32_t f = 0; f < list.size(); ++f) {
        EXPECT_EQ(list[f]->get_type(), PGMIO_CORE_FRAME);
        EXPECT_EQ(list[f]->get_base_address()[28], f + 1);
        EXPECT_EQ(bits->count_frame_ones(list[f], false), uint64_t(__builtin_popcount(f + 1)));
    }
}

// ------------------------------------------------------------- the flow

// Per frame, the number of set mask bits that the frame carries.
std::vector<uint64_t> bits_per_frame(const std::string& device, const std::vector<uint8_t>& mask) {
    const pr_fixture::FRAME_MAP& map = pr_fixture::frame_map(device);
    std::vector<uint64_t> out(map.geometry().n_frames, 0);
    for (uint64_t k = 0; k < 8 * mask.size(); ++k)
        if (pr_fixture::test_bit(mask.data(), k))
            if (const auto place = map.place_of(k)) ++out[place->frame];
    return out;
}

// Random image bits carried by the given frames (about half of each).
std::vector<uint64_t> random_bits_in(const std::string& device, const std::vector<uint32_t>& frames,
                                     std::mt19937& rng) {
    std::vector<uint64_t> bits;
    for (uint32_t f : frames)
        for (uint64_t k : pr_fixture::bits_in_frame(device, f))
            if (rng() & 1u) bits.push_back(k);
    return bits;
}

// The 1 bits of each frame of a work element's list.
std::vector<uint64_t> ones_per_frame(const PGMIO_PR_BITS& bits, const PGM_CHAIN_ELEMENT* work) {
    std::vector<uint64_t> out;
    for (const PGMIO_BIT_VECTOR* f : *work->get_bv_list(0)) out.push_back(bits.count_frame_ones(f, false));
    return out;
}

// `counts` with the frames in (keep true) or not in (keep false) the set zeroed.
std::vector<uint64_t> only(std::vector<uint64_t> counts, const PGMIO_PR_FRAME_SET& set, bool in_set) {
    for (uint32_t f = 0; f < counts.size(); ++f)
        if (set.contains(f) != in_set) counts[f] = 0;
    return counts;
}

TEST_F(PrDirect, MasksBecomeCoreFrameListsWithZeroLeadAndTail) {
    using pr_fixture::MASK;
    for (const char* device : pr_fixture::k_direct_devices) {
        SCOPED_TRACE(device);
        std::mt19937 rng(11);
        const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(pr_fixture::device_named(device));
        pr_fixture::PMSF_PLAN plan;
        plan.device = device;
        // The image keeps its redundancy frames empty: the converter refuses
        // some bit pairs there.
        const std::vector<uint32_t> redundancy = pr_fixture::redundancy_frames(pr_fixture::device_named(device));
        std::vector<uint32_t> plain;
        for (uint32_t f = 0; f < g.n_frames; ++f)
            if (std::find(redundancy.begin(), redundancy.end(), f) == redundancy.end()) plain.push_back(f);
        plan.image_bits = random_bits_in(device, plain, rng);
        // The change: random bits of frames 2-6 and every bit of frames 9-14,
        // which hold each device's LUTRAM frames and their MLAB-mode bits.
        plan.masks[MASK::CHANGE].bits = random_bits_in(device, {2, 3, 4, 5, 6}, rng);
        for (uint32_t f = 9; f <= 14 && f < g.n_frames; ++f)
            for (uint64_t k : pr_fixture::bits_in_frame(device, f)) plan.masks[MASK::CHANGE].bits.push_back(k);
        plan.masks[MASK::FREEZE].bits = random_bits_in(device, {1, 4, 7, 8}, rng);
        plan.masks[MASK::RAM_POWERDOWN].bits = random_bits_in(device, {5, 11}, rng);
        plan.masks[MASK::INIT_RAM].bits = random_bits_in(device, {3, 6}, rng);
        const pr_fixture::LOADED loaded = pr_fixture::load_pmsf(plan, m_dir.path(), m_dir.path() / "out.rbf");
        ASSERT_NE(loaded.element, nullptr);
        PGMIO_PR_BITS bits(loaded.element, loaded.setup.get());
        MSG_RECORDER recorder;
        ASSERT_TRUE(bits.process_masks());
        EXPECT_TRUE(recorder.records().empty());

        ASSERT_EQ(PEER::n_frames(bits), g.n_frames);
        for (PGM_CHAIN_ELEMENT* work : PEER::work_elements(bits)) {
            ASSERT_NE(work->get_bv_list(0), nullptr);
            EXPECT_EQ(work->get_bv_list(0)->size(), g.n_frames);
            for (const PGMIO_BIT_VECTOR* f : *work->get_bv_list(0)) {
                EXPECT_EQ(f->get_type(), PGMIO_CORE_FRAME) << "redundancy frames stay plain";
                EXPECT_EQ(f->get_bit_size(), g.core_frame_bits());
            }
            EXPECT_EQ(work->get_bitfield(), nullptr) << "the image is dropped once the list exists";
        }
        // count_frame_ones checks that lead and tail bytes are zero.
        const auto mask_bytes = [&](MASK m) {
            return *pr_fixture::mask_buffer(*loaded.element->get_pr_mask(), m);
        };
        const std::vector<uint64_t> change = bits_per_frame(device, mask_bytes(MASK::CHANGE));
        const std::vector<uint64_t> freeze = bits_per_frame(device, mask_bytes(MASK::FREEZE));
        const PGMIO_PR_ERAM_FRAME_SETS& sets = PEER::frame_sets(bits);
        EXPECT_EQ(ones_per_frame(bits, PEER::sof_element(bits)),
                  bits_per_frame(device, pr_fixture::cram_with_bits(g, plan.image_bits)));
        EXPECT_EQ(ones_per_frame(bits, PEER::change_element(bits)), change);
        EXPECT_EQ(ones_per_frame(bits, PEER::freeze_element(bits)), only(freeze, sets.block_ram_column_frames, false));
        EXPECT_EQ(ones_per_frame(bits, PEER::freeze_m20k_element(bits)),
                  only(freeze, sets.block_ram_column_frames, true));
        EXPECT_EQ(ones_per_frame(bits, PEER::eram_element(bits)), only(change, sets.block_ram_frames, true));
        const std::vector<PGM_CHAIN_ELEMENT*> work = PEER::work_elements(bits);
        EXPECT_EQ(ones_per_frame(bits, work[6]),
                  only(bits_per_frame(device, mask_bytes(MASK::INIT_RAM)), sets.block_ram_frames, true));
        EXPECT_EQ(ones_per_frame(bits, work[7]), bits_per_frame(device, mask_bytes(MASK::RAM_POWERDOWN)));
        // LUTRAM: the MLAB-mode bits within the change only.
        std::vector<uint8_t> lutram = PEER::mlab_mode_mask(bits);
        ASSERT_EQ(lutram.size(), g.cram_bytes);
        for (size_t i = 0; i < lutram.size(); ++i) lutram[i] &= mask_bytes(MASK::CHANGE)[i];
        EXPECT_EQ(ones_per_frame(bits, PEER::lutram_element(bits)), bits_per_frame(device, lutram));
        EXPECT_NE(bits_per_frame(device, lutram), std::vector<uint64_t>(g.n_frames, 0)) << "the case has LUTRAM bits";
    }
}

// A model of the device's configuration memory: the data words of each
// frame, changed by the instructions of a direct-flow PR bitstream (no D4
// frames). The address register is at frame 0 after the reset; a skip moves
// it; a region writes from it on and leaves it at its last frame.
void execute(const std::vector<PGMIO_PR_INST>& list, uint32_t p, std::vector<std::vector<uint32_t>>& cram) {
    uint64_t address = 0;
    uint64_t in_region = 0;
    for (const PGMIO_PR_INST& inst : list) {
        const uint32_t kind = inst.get_code().m_kind;
        switch (kind) {
            case INST_CLEAR_AR:
            case INST_ASSERT_AR: address = 0; break;
            case INST_SKIP_RIGHT: address += inst.get_value(); break;
            case INST_SKIP_LEFT: address -= inst.get_value(); break;
            case INST_LOAD_FIRST: in_region = 0; break;
            case INST_WRITE_LAST: address += in_region - 1; break;
            case INST_AND:
            case INST_AND_NOT:
            case INST_OR:
            case INST_SCRUB: {
                ASSERT_EQ(inst.get_code().m_frame_kind, uint32_t(PR_FRAME_KIND_NON_D4));
                ASSERT_EQ(inst.get_frame_number(), address + in_region);
                ASSERT_LT(address + in_region, cram.size());
                std::vector<uint32_t>& frame = cram[address + in_region];
                const std::vector<uint32_t>& body = inst.get_body();
                ASSERT_EQ(body.size(), 6u + p + 1u);
                for (uint32_t w = 0; w < p; ++w) {
                    const uint32_t d = body[6 + w];
                    if (kind == INST_AND) frame[w] &= d;
                    if (kind == INST_AND_NOT) frame[w] &= ~d;
                    if (kind == INST_OR) frame[w] |= d;
                    if (kind == INST_SCRUB) frame[w] = d;
                }
                ++in_region;
                break;
            }
            default: break;
        }
    }
}

// The data words of each core frame of a CRAM image.
std::vector<std::vector<uint32_t>> frame_words(const ZOD_AVOICE* device, const std::vector<uint8_t>& cram) {
    const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(device);
    std::vector<std::vector<uint32_t>> out;
    for (const std::vector<uint8_t>& frame : pr_fixture::core_frames(device, cram)) {
        std::vector<uint32_t> words(g.words);
        std::memcpy(words.data(), frame.data() + g.data_begin_byte(), 4 * g.words);
        out.push_back(words);
    }
    return out;
}

TEST_F(PrDirect, TheBitstreamTurnsTheBaseIntoTheNewPersona) {
    using pr_fixture::MASK;
    // Block RAM frames 5 and 6 on both devices. SYNPRORM: LUT RAM frames 9
    // and 10. SYNPRWDV: LUT RAM frames 0-2 (a run from frame 0: its regions
    // start at frame 0 without a skip) and 11-12. The new image equals the
    // base outside the change; the change touches block RAM, LUT RAM and
    // the last frame.
    struct DEVICE {
        const char* name;
        std::vector<uint32_t> changed_frames;
        bool region_from_frame_0;
    };
    const DEVICE devices[] = {{"SYNPRORM", {2, 5, 9, 13}, false}, {"SYNPRWDV", {1, 5, 11, 20}, true}};
    struct CASE {
        const char* name;
        bool scrub, clearset, block_memory;
        bool block_ram_written;
    };
    const CASE cases[] = {
        {"AND/OR", false, false, false, false},
        {"AND/OR in two phases with block memory", false, false, true, true},
        {"scrub", true, false, false, false},
        {"scrub with block memory", true, false, true, true},
        {"clear before scrub", true, true, false, false},
    };
    for (const DEVICE& d : devices) {
        const ZOD_AVOICE* dev = pr_fixture::device_named(d.name);
        const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(dev);
        std::mt19937 rng(5);
        std::vector<uint8_t> base(g.cram_bytes);
        for (uint8_t& b : base) b = static_cast<uint8_t>(rng());
        const std::vector<uint64_t> change_bits = random_bits_in(d.name, d.changed_frames, rng);
        std::vector<uint8_t> persona = base;
        for (uint64_t k : change_bits)
            if (rng() & 1u) persona[k / 8] = static_cast<uint8_t>(persona[k / 8] ^ (1u << (k % 8)));
        std::vector<uint64_t> persona_bits;
        for (uint64_t k = 0; k < g.cram_bits; ++k)
            if (pr_fixture::test_bit(persona.data(), k)) persona_bits.push_back(k);
        // The persona with the block-RAM frames of the change left as in the base.
        std::vector<uint8_t> persona_but_block_ram = persona;
        for (uint64_t k : change_bits) {
            const auto place = pr_fixture::frame_of_bit(d.name, k);
            if (!place || (place->frame != 5 && place->frame != 6)) continue;
            const uint8_t bit = static_cast<uint8_t>(1u << (k % 8));
            uint8_t& byte = persona_but_block_ram[k / 8];
            byte = static_cast<uint8_t>((byte & ~bit) | (base[k / 8] & bit));
        }
        for (const CASE& c : cases) {
            SCOPED_TRACE(std::string(d.name) + ": " + c.name);
            pr_fixture::PMSF_PLAN plan;
            plan.device = d.name;
            plan.image_bits = persona_bits;
            plan.masks[MASK::CHANGE].bits = change_bits;
            const pr_fixture::LOADED loaded = pr_fixture::load_pmsf(plan, m_dir.path(), m_dir.path() / "out.rbf");
            ASSERT_NE(loaded.element, nullptr);
            loaded.setup->set_use_scrub(c.scrub);
            loaded.setup->set_use_clearset_scrub(c.clearset);
            loaded.setup->set_write_block_memory_contents(c.block_memory);
            PGMIO_PR_BITS bits(loaded.element, loaded.setup.get());
            MSG_RECORDER recorder;
            ASSERT_TRUE(bits.create_pr_bitstream());
            EXPECT_TRUE(recorder.records().empty());
            std::vector<std::vector<uint32_t>> cram = frame_words(dev, base);
            execute(bits.get_pr_inst_list(), g.words, cram);
            EXPECT_EQ(cram, frame_words(dev, c.block_ram_written ? persona : persona_but_block_ram));
            // A pass whose first region starts at frame 0 has no skip.
            const std::vector<std::string> lines = render(bits.get_pr_inst_list());
            size_t from_frame_0 = 0;
            for (size_t i = 0; i + 2 < lines.size(); ++i)
                if (lines[i] == "ASSERT_AR" && lines[i + 1] == "LOAD_FIRST") {
                    ++from_frame_0;
                    EXPECT_EQ(lines[i + 2].substr(lines[i + 2].rfind(' ')), " 0");
                }
            EXPECT_EQ(from_frame_0 > 0, d.region_from_frame_0);
        }
    }
}

// The passes a flow emitted ("<type> (<list>, <mask>)") from its traces.
std::vector<std::string> recorded_passes(const MSG_RECORDER& recorder) {
    std::vector<std::string> out;
    const std::string prefix = "PR pass ";
    for (const MSG_DEBUG_RECORD& r : recorder.debug_records())
        if (r.text.rfind(prefix, 0) == 0) out.push_back(r.text.substr(prefix.size()));
    return out;
}

size_t count_kind(const std::vector<PGMIO_PR_INST>& list, uint32_t kind) {
    return static_cast<size_t>(std::count_if(list.begin(), list.end(),
                                             [kind](const PGMIO_PR_INST& i) { return i.get_code().m_kind == kind; }));
}

TEST_F(PrDirect, SettingsChooseThePassSequence) {
    const std::vector<std::string> and_or = {"AND (Q, L)", "OR (F, none)",      "OR (M, none)", "AND (Q, C)",
                                             "OR (Q, C)",  "AND (NOT F, none)", "OR (S, L)",    "AND (NOT M, none)"};
    const std::vector<std::string> scrub = {"SCRUB (Q, L)", "SCRUB (Q, F)", "SCRUB (Q, M)", "SCRUB (Q, C)",
                                            "SCRUB (S, F)", "SCRUB (S, L)", "SCRUB (S, M)"};
    struct CASE {
        const char* name;
        bool scrub, clearset_scrub, block_memory;
        std::vector<std::pair<const char*, const char*>> settings;
        std::vector<std::string> passes;
        size_t pr_dones;
    };
    const CASE cases[] = {
        {"AND/OR", false, false, false, {}, and_or, 1},
        {"AND/OR, block memory: two phases", false, false, true, {},
         {"AND (Q, L)", "OR (F, none)", "OR (M, none)", "AND (Q, R)", "AND (Q, C)", "OR (Q, C)", "SCRUB (Q, E)",
          "AND (NOT F, none)", "OR (S, L)", "OR (S, R)", "AND (NOT M, none)"},
         2},
        {"AND/OR, block memory by setting, one phase, initialised RAM only", false, false, false,
         {{"pgmio_pr_dont_skip_ram_contents", "on"},
          {"pgmio_pr_dont_use_two_phases_for_and_or", "on"},
          {"pgmio_pr_only_initialize_block_rams_with_content", "on"}},
         {"AND (Q, L)", "OR (F, none)", "OR (M, none)", "AND (Q, R)", "AND (Q, C)", "OR (Q, C)", "SCRUB (Q, I)",
          "AND (NOT F, none)", "OR (S, L)", "OR (S, R)", "AND (NOT M, none)"},
         1},
        {"AND/OR, block memory, don't wake", false, false, true, {{"pgmio_pr_dont_wake_memory_arrays", "on"}},
         {"AND (Q, L)", "OR (F, none)", "OR (M, none)", "AND (Q, C)", "OR (Q, C)", "SCRUB (Q, E)",
          "AND (NOT F, none)", "OR (S, L)", "AND (NOT M, none)"},
         2},
        {"AND/OR, don't freeze", false, false, false, {{"pgmio_pr_dont_freeze_blocks", "on"}},
         {"AND (Q, L)", "AND (Q, C)", "OR (Q, C)", "OR (S, L)"}, 1},
        {"AND/OR, don't multipass LUTRAMs", false, false, false, {{"pgmio_pr_dont_multipass_lutrams", "on"}},
         {"OR (F, none)", "OR (M, none)", "AND (Q, C)", "OR (Q, C)", "AND (NOT F, none)", "AND (NOT M, none)"}, 1},
        {"scrub", true, false, false, {}, scrub, 1},
        {"scrub, clear before scrub from the setup", true, true, false, {},
         {"SCRUB (Q, L)", "SCRUB (Q, F)", "SCRUB (Q, M)", "SCRUB (Q AND NOT C, C)", "SCRUB (Q, C)", "SCRUB (S, F)",
          "SCRUB (S, L)", "SCRUB (S, M)"},
         1},
        {"scrub, clear before scrub by setting", true, false, false, {{"pgm_do_clear_before_scrub", "on"}},
         {"SCRUB (Q, L)", "SCRUB (Q, F)", "SCRUB (Q, M)", "SCRUB (Q AND NOT C, C)", "SCRUB (Q, C)", "SCRUB (S, F)",
          "SCRUB (S, L)", "SCRUB (S, M)"},
         1},
        {"scrub, block memory: one phase", true, false, true, {},
         {"SCRUB (Q, L)", "SCRUB (Q, F)", "SCRUB (Q, M)", "SCRUB (Q, R)", "SCRUB (Q, C)", "SCRUB (Q, E)",
          "SCRUB (S, F)", "SCRUB (S, L)", "SCRUB (S, R)", "SCRUB (S, M)"},
         1},
        {"scrub, don't freeze, don't multipass", true, false, false,
         {{"pgmio_pr_dont_freeze_blocks", "on"}, {"pgmio_pr_dont_multipass_lutrams", "on"}},
         {"SCRUB (Q, C)"},
         1},
        {"full change", false, false, false, {{"pgm_gen_full_change_mask_pr_bitstream", "on"}},
         {"OR (Q, C)", "SCRUB (Q, E)"}, 1},
        {"full change with scrub; it wins over freeze only", true, false, false,
         {{"pgm_gen_full_change_mask_pr_bitstream", "on"}, {"pgm_gen_freeze_mask_pr_bitstream", "on"}},
         {"SCRUB (Q, C)"},
         1},
        {"freeze only", false, false, false, {{"pgm_gen_freeze_mask_pr_bitstream", "on"}}, {"OR (F OR M, none)"}, 1},
        {"freeze only with scrub", true, false, false, {{"pgm_gen_freeze_mask_pr_bitstream", "on"}},
         {"SCRUB (Q, F OR M)"},
         1},
    };
    // Any masks do: every pass is traced, whether it writes or not.
    MASKS masks;
    masks.change.assign(k_cram_bytes, 0x77);
    masks.freeze.assign(k_cram_bytes, 0x05);
    masks.powerdown.assign(k_cram_bytes, 0x08);
    masks.init_ram.assign(k_cram_bytes, 0x02);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        for (const auto& [key, value] : c.settings) cfg_test_set_value(key, value);
        m_setup->set_use_scrub(c.scrub);
        m_setup->set_use_clearset_scrub(c.clearset_scrub);
        m_setup->set_write_block_memory_contents(c.block_memory);
        auto bits = bits_for(std::vector<uint8_t>(k_cram_bytes, 0x3C), masks);
        MSG_RECORDER recorder;
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
        ASSERT_TRUE(bits->create_pr_bitstream());
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        EXPECT_EQ(recorded_passes(recorder), c.passes);
        EXPECT_EQ(count_kind(bits->get_pr_inst_list(), INST_PR_DONE), c.pr_dones);
        EXPECT_EQ(bits->get_pr_inst_list().back().get_code().m_kind, uint32_t(INST_PR_DONE));
        EXPECT_TRUE(recorder.records().empty()) << message_lines(recorder).front();
        EXPECT_TRUE(PEER::tmp_list(*bits).empty());
        EXPECT_EQ(PEER::kept_pass_frames(*bits), 0u) << "the combined frames are freed when the flow ends";
        // The work elements get their lists back.
        for (PGM_CHAIN_ELEMENT* work : PEER::work_elements(*bits)) EXPECT_EQ(work->get_bv_list(0)->size(), 4u);
    }
}

TEST_F(PrDirect, AFlowThatCannotRunEmitsNothingAndSaysWhyOnce) {
    using pr_fixture::MASK;
    const std::string missing = (m_dir.path() / "missing.sof").string();
    struct CASE {
        const char* name;
        std::vector<std::pair<const char*, std::string>> settings;
        bool without_freeze;
        std::vector<std::string> messages;
    };
    const CASE cases[] = {
        {"change mask image unreadable",
         {{"pgmio_inject_std_mask_type", "mask"}, {"pgmio_inject_std_mask_filename", missing}},
         false,
         {"E 210006 Can't save or open file " + missing}},
        {"freeze mask image unreadable",
         {{"pgmio_inject_std_mask_type", "freeze"}, {"pgmio_inject_std_mask_filename", missing}},
         false,
         {"E 210006 Can't save or open file " + missing}},
        {"initialised-RAM mask image unreadable",
         {{"pgmio_inject_std_mask_type", "init_ram"}, {"pgmio_inject_std_mask_filename", missing}},
         false,
         {"E 210006 Can't save or open file " + missing}},
        {"PMSF without its freeze mask", {}, true, {"E 20358 Failed to generate PR bitstream."}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        for (const auto& [key, value] : c.settings) cfg_test_set_value(key, value);
        pr_fixture::PMSF_PLAN plan;
        plan.masks[MASK::CHANGE].bits = pr_fixture::bits_in_frame("SYNPRORM", 3);
        if (c.without_freeze) plan.masks[MASK::FREEZE].size = pr_fixture::SIZE::ABSENT;
        const pr_fixture::LOADED loaded = pr_fixture::load_pmsf(plan, m_dir.path(), m_dir.path() / "out.rbf");
        ASSERT_NE(loaded.element, nullptr);
        MSG_RECORDER recorder;
        PGMIO_PR_BITS bits(loaded.element, loaded.setup.get());
        EXPECT_FALSE(bits.create_pr_bitstream());
        EXPECT_EQ(message_lines(recorder), c.messages);
        EXPECT_TRUE(bits.get_pr_inst_list().empty());
    }
}

// Injected single-bit masks replace the PMSF's change and freeze masks
// whatever their size: they and the MLAB-mode mask are made CRAM-sized, so
// the conversion takes them as it takes a complete PMSF.
TEST_F(PrDirect, InjectedMasksAreCramSizedWhateverThePmsfMaskSize) {
    using pr_fixture::MASK;
    using pr_fixture::SIZE;
    struct CASE {
        const char* name;
        SIZE change, freeze;
    };
    const CASE cases[] = {
        {"short change mask", SIZE::SHORT, SIZE::CRAM},
        {"long change mask", SIZE::LONG, SIZE::CRAM},
        {"short freeze mask", SIZE::CRAM, SIZE::SHORT},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        cfg_test_set_value("pgmio_pr_inject", "on");
        cfg_test_set_value("pgmio_pr_inject_mask", "7");
        pr_fixture::PMSF_PLAN plan;
        plan.masks[MASK::CHANGE].size = c.change;
        plan.masks[MASK::FREEZE].size = c.freeze;
        const pr_fixture::LOADED loaded = pr_fixture::load_pmsf(plan, m_dir.path(), m_dir.path() / "out.rbf");
        ASSERT_NE(loaded.element, nullptr);
        MSG_RECORDER recorder;
        PGMIO_PR_BITS bits(loaded.element, loaded.setup.get());
        EXPECT_TRUE(bits.create_pr_bitstream());
        EXPECT_EQ(message_lines(recorder), std::vector<std::string>{});
        EXPECT_EQ(render(bits.get_pr_inst_list()).back(), "PR_DONE");
    }
}

TEST_F(PrDirect, RedundancyRowsAreWrittenAsD4Frames) {
    using pr_fixture::MASK;
    // SYNPRDRV: redundancy frames 2 and 9; the image leaves them empty (the
    // converter refuses some bit pairs there), the change covers frame 2.
    const char* device = "SYNPRDRV";
    std::mt19937 rng(9);
    pr_fixture::PMSF_PLAN plan;
    plan.device = device;
    plan.image_bits = random_bits_in(device, {1, 3, 4, 13}, rng);
    plan.masks[MASK::CHANGE].bits = random_bits_in(device, {2, 3, 13}, rng);
    struct CASE {
        const char* name;
        bool scrub;
    };
    for (const CASE& c : {CASE{"AND/OR", false}, CASE{"scrub", true}}) {
        SCOPED_TRACE(c.name);
        const pr_fixture::LOADED loaded = pr_fixture::load_pmsf(plan, m_dir.path(), m_dir.path() / "out.rbf");
        ASSERT_NE(loaded.element, nullptr);
        loaded.setup->set_use_scrub(c.scrub);
        PGMIO_PR_BITS bits(loaded.element, loaded.setup.get());
        MSG_RECORDER recorder;
        ASSERT_TRUE(bits.create_pr_bitstream());
        EXPECT_TRUE(recorder.records().empty());
        std::vector<uint32_t> d4_frames;
        size_t data = 0;
        for (const PGMIO_PR_INST& inst : bits.get_pr_inst_list()) {
            if (!inst.get_code().is_data_instruction()) continue;
            ++data;
            if (inst.get_code().m_frame_kind == PR_FRAME_KIND_D4) d4_frames.push_back(inst.get_frame_number());
        }
        EXPECT_GT(data, d4_frames.size());
        ASSERT_FALSE(d4_frames.empty());
        for (uint32_t f : d4_frames) EXPECT_EQ(f, 2u);
        EXPECT_EQ(render(bits.get_pr_inst_list()).front(), "CLEAR_AR");
        EXPECT_EQ(render(bits.get_pr_inst_list()).back(), "PR_DONE");
    }
}

}  // namespace

}  // namespace pr_direct_test
