// PGM_JTAG_INFO and PGM_JTAG_BSR: the identity's own all-ones code and its
// copies, id-code matching and editing, the register's setting bits, names
// and editable flags, the boundary-scan vector it writes (polarity, sampled
// pins, custom offsets), copies that share nothing, and the internal errors.
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_jtag_info_export.h"

namespace jtag_info_test {

namespace {

using test_support::internal_error;

std::vector<unsigned char> bytes_of(const PGM_BIT_ARRAY& a) {
    const uint32_t n = (a.n_bits() + 7) / 8;
    return a.data() ? std::vector<unsigned char>(a.data(), a.data() + n) : std::vector<unsigned char>();
}

// ---------------------------------------------------------------------------
// PGM_JTAG_INFO

TEST(JtagInfo, NewIdentityAnswersEverySlotWithItsOwnAllOnesCode) {
    PGM_JTAG_INFO info(10, true, 0x1, 0x3, 0x40);
    const PGM_BIT_ARRAY* bypass = info.instr(BYPASS);
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->n_bits(), 10u);
    // The spare bits of the last byte are set too.
    EXPECT_EQ(bytes_of(*bypass), (std::vector<unsigned char>{0xFF, 0xFF}));
    for (int i = 0; i < PGM_INSTR_NAME_COUNT; ++i) EXPECT_EQ(info.instr(PGM_INSTR_NAME(i)), bypass) << i;
    EXPECT_EQ(info.own_instr(), bypass);
    EXPECT_EQ(info.ir_length(), 10u);
    EXPECT_EQ(info.ir_capture(), 0x1u);
    EXPECT_EQ(info.ir_capture_mask(), 0x3u);
    EXPECT_EQ(info.bji_flags(), 0x40u);
    EXPECT_TRUE(info.allow_none());
    EXPECT_EQ(info.n_idcodes(), 0u);

    PGM_JTAG_INFO empty(0, false, 0, 0, 0);
    EXPECT_EQ(empty.instr(BYPASS)->n_bits(), 0u);
    EXPECT_EQ(empty.instr(BYPASS)->data(), nullptr);
}

TEST(JtagInfo, IdcodeConstructorStoresOneCodeAndDisallowsNone) {
    PGM_JTAG_INFO info(8, 0x020A50ABu, 0x0FFFFFFFu, 5, 7, 9);
    EXPECT_FALSE(info.allow_none());
    ASSERT_EQ(info.n_idcodes(), 1u);
    EXPECT_EQ(info.idcode(0), (PGM_IDCODE{0x020A50ABu, 0x0FFFFFFFu}));
    EXPECT_EQ(info.ir_capture(), 5u);
    EXPECT_EQ(info.ir_capture_mask(), 7u);
    EXPECT_EQ(info.bji_flags(), 9u);
    EXPECT_EQ(info.instr(BYPASS)->n_bits(), 8u);
}

TEST(JtagInfo, IdcodePastTheListIsZeroValueAndMask) {
    PGM_JTAG_INFO info(10, false, 0, 0, 0);
    info.add_idcode(0x11, 0xFF);
    info.add_idcode(PGM_IDCODE{0x22, 0xF0});
    EXPECT_EQ(info.idcode(1), (PGM_IDCODE{0x22, 0xF0}));
    EXPECT_EQ(info.idcode(2), (PGM_IDCODE{0, 0}));
    EXPECT_EQ(info.idcode(5), (PGM_IDCODE{0, 0}));
}

TEST(JtagInfo, CompareIdcodeMatchesUnderTheStoredMask) {
    PGM_JTAG_INFO none(10, false, 0, 0, 0);
    EXPECT_FALSE(none.compare_idcode(0u));
    EXPECT_FALSE(none.compare_idcode(0x020A50ABu));

    PGM_JTAG_INFO info(10, 0x020A50ABu, 0x0FFFFFFFu, 0, 0, 0);
    struct CASE {
        uint32_t x;
        bool match;
    } cases[] = {
        {0x020A50ABu, true},  {0xF20A50ABu, true},  {0x120A50ABu, true},  // bits 28-31 differ
        {0x020A50AAu, false},                                             // bit 0 differs
        {0x020A50BBu, false}, {0x030A50ABu, false}, {0x00000000u, false},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(info.compare_idcode(c.x), c.match) << std::hex << c.x;
        // The mask of a PGM_IDCODE argument plays no part.
        EXPECT_EQ(info.compare_idcode(PGM_IDCODE{c.x, 0}), c.match) << std::hex << c.x;
        unsigned char le[4] = {static_cast<unsigned char>(c.x), static_cast<unsigned char>(c.x >> 8),
                               static_cast<unsigned char>(c.x >> 16), static_cast<unsigned char>(c.x >> 24)};
        PGM_BIT_ARRAY bits(le, 32, 0);
        EXPECT_EQ(info.compare_idcode(bits), c.match) << std::hex << c.x;
    }
    // A second entry widens what matches.
    info.add_idcode(0x0000000Fu, 0x0000000Fu);
    EXPECT_TRUE(info.compare_idcode(0xABCDEF0Fu));
}

TEST(JtagInfo, CompareIdcodeOfABitArrayNeedsExactly32Bits) {
    PGM_JTAG_INFO info(10, 0x1u, 0xFFFFFFFFu, 0, 0, 0);
    for (uint32_t n : {0u, 31u, 33u, 64u}) {
        PGM_BIT_ARRAY bits(n, 1);
        EXPECT_EQ(internal_error([&] { info.compare_idcode(bits); }), "idcode.n_bits() == 32") << n;
    }
}

TEST(JtagInfo, AddFrontAndDeleteKeepInsertionOrder) {
    PGM_JTAG_INFO info(10, 0xA1u, 0xFFu, 0, 0, 0);
    info.add_idcode(0xB1u, 0xFFu);
    info.add_idcode(0xB1u, 0xFFu);  // adjacent duplicate
    info.add_idcode(0xB1u, 0x0Fu);  // same value, other mask: stays
    info.add_idcode(0xC1u, 0xFFu);
    EXPECT_TRUE(info.add_front_idcode(0x01u, 0xFFu));
    ASSERT_EQ(info.n_idcodes(), 6u);
    EXPECT_EQ(info.idcode(0).value, 0x01u);
    EXPECT_EQ(info.idcode(1).value, 0xA1u);

    EXPECT_TRUE(info.del_idcode(PGM_IDCODE{0xB1u, 0xFFu}));
    ASSERT_EQ(info.n_idcodes(), 4u);
    EXPECT_EQ(info.idcode(0), (PGM_IDCODE{0x01u, 0xFFu}));
    EXPECT_EQ(info.idcode(1), (PGM_IDCODE{0xA1u, 0xFFu}));
    EXPECT_EQ(info.idcode(2), (PGM_IDCODE{0xB1u, 0x0Fu}));
    EXPECT_EQ(info.idcode(3), (PGM_IDCODE{0xC1u, 0xFFu}));

    // Deleting what is not there changes nothing and still answers true.
    EXPECT_TRUE(info.del_idcode(0x99u, 0xFFu));
    EXPECT_EQ(info.n_idcodes(), 4u);
}

TEST(JtagInfo, IdcodeAs64BitsHasTheValueInTheLowHalf) {
    const PGM_IDCODE id{0x12345678u, 0x0FFFFFFFu};
    EXPECT_EQ(id.as_u64(), 0x0FFFFFFF12345678ull);
    EXPECT_EQ(PGM_IDCODE::from_u64(0x0FFFFFFF12345678ull), id);
}

TEST(JtagInfo, CopyOwnsItsAllOnesCodeAndOutlivesTheSource) {
    static unsigned char word[4] = {0x55, 0x00, 0x00, 0x00};
    static const PGM_BIT_ARRAY shared_code(10, word);

    auto source = std::make_unique<PGM_JTAG_INFO>(12, true, 0x1, 0x3, 0x7);
    source->add_idcode(0x020A50ABu, 0x0FFFFFFFu);
    source->add_idcode(0x030A50ABu, 0xFFFFFFFFu);
    source->set_instr(PGM_INSTR_NAME(3), &shared_code);
    const PGM_BIT_ARRAY* source_own = source->own_instr();

    PGM_JTAG_INFO copy(*source);
    source.reset();

    // Slots that designated the source's own array now designate the copy's.
    const PGM_BIT_ARRAY* bypass = copy.instr(BYPASS);
    EXPECT_NE(bypass, source_own);
    EXPECT_EQ(bypass, copy.own_instr());
    EXPECT_EQ(bypass->n_bits(), 12u);
    EXPECT_EQ(bytes_of(*bypass), (std::vector<unsigned char>{0xFF, 0xFF}));
    EXPECT_EQ(copy.instr(PGM_INSTR_NAME(66)), bypass);
    // Table entries stay shared.
    EXPECT_EQ(copy.instr(PGM_INSTR_NAME(3)), &shared_code);
    // Numbers, flag and id codes are taken over.
    EXPECT_EQ(copy.ir_length(), 12u);
    EXPECT_EQ(copy.ir_capture(), 0x1u);
    EXPECT_EQ(copy.ir_capture_mask(), 0x3u);
    EXPECT_EQ(copy.bji_flags(), 0x7u);
    EXPECT_TRUE(copy.allow_none());
    ASSERT_EQ(copy.n_idcodes(), 2u);
    EXPECT_EQ(copy.idcode(1), (PGM_IDCODE{0x030A50ABu, 0xFFFFFFFFu}));
}

TEST(JtagInfo, CopyAssignmentIsRefused) {
    PGM_JTAG_INFO a(10, false, 0, 0, 0);
    PGM_JTAG_INFO b(8, false, 0, 0, 0);
    EXPECT_EQ(internal_error([&] { a = b; }), "PGM_JTAG_INFO : copy not allowed");
    EXPECT_EQ(a.ir_length(), 10u);
}

TEST(JtagInfo, SetInstrIgnoresNullCodesAndSlotsOutOfRange) {
    static unsigned char word[4] = {0x07, 0x00, 0x00, 0x00};
    static const PGM_BIT_ARRAY code(10, word);
    PGM_JTAG_INFO info(10, false, 0, 0, 0);
    info.set_instr(PGM_INSTR_NAME(5), nullptr);
    info.set_instr(PGM_INSTR_NAME(67), &code);
    info.set_instr(PGM_INSTR_NAME(-1), &code);
    for (int i = 0; i < PGM_INSTR_NAME_COUNT; ++i) EXPECT_EQ(info.instr(PGM_INSTR_NAME(i)), info.own_instr());
    info.set_instr(PGM_INSTR_NAME(66), &code);
    EXPECT_EQ(info.instr(PGM_INSTR_NAME(66)), &code);
    EXPECT_EQ(internal_error([&] { info.instr(PGM_INSTR_NAME(67)); }), "name < PGM_INSTR_NAME_COUNT");
}

// ---------------------------------------------------------------------------
// PGM_JTAG_BSR

TEST(JtagBsr, NewRegisterIsTriStateUnnamedAndLocked) {
    PGM_JTAG_BSR bsr(4, 0x02, 0, 1, 2);
    EXPECT_EQ(bsr.n_bsr_cells(), 4u);
    EXPECT_EQ(bsr.get_default_bsr_setting(), 'Z');
    EXPECT_EQ(bsr.get_polarity_mask(), 0x02);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(bsr.get_bsr_setting(i), 'Z');
        EXPECT_STREQ(bsr.get_pin_name(i), "NC");
        EXPECT_EQ(bsr.get_user_name(i), nullptr);
        EXPECT_FALSE(bsr.get_is_editable(i));
        EXPECT_EQ(bsr.get_input_offset(i), 0u);
        EXPECT_EQ(bsr.get_oe_offset(i), 1u);
        EXPECT_EQ(bsr.get_output_offset(i), 2u);
    }
    EXPECT_FALSE(bsr.use_isp_clamp());
    bsr.set_default_bsr_setting('x');  // stored unchecked
    EXPECT_EQ(bsr.get_default_bsr_setting(), 'x');
}

TEST(JtagBsr, SettingsReadBackInUpperCaseAndDriveTheClamp) {
    struct CASE {
        char set;
        char read;
        bool clamp;
    } cases[] = {{'0', '0', true}, {'1', '1', true}, {'Z', 'Z', false},
                 {'z', 'Z', false}, {'S', 'S', true}, {'s', 'S', true}};
    for (const CASE& c : cases) {
        PGM_JTAG_BSR bsr(3, 0, 0, 1, 2);
        bsr.set_bsr_setting(1, c.set);
        EXPECT_EQ(bsr.get_bsr_setting(1), c.read) << c.set;
        EXPECT_EQ(bsr.get_bsr_setting(0), 'Z') << c.set;
        EXPECT_EQ(bsr.get_bsr_setting(2), 'Z') << c.set;
        EXPECT_EQ(bsr.use_isp_clamp(), c.clamp) << c.set;
    }
    // '1' then 'Z' leaves nothing behind.
    PGM_JTAG_BSR bsr(2, 0, 0, 1, 2);
    bsr.set_bsr_setting(0, '1');
    bsr.set_bsr_setting(0, 'Z');
    EXPECT_EQ(bsr.get_bsr_setting(0), 'Z');
    EXPECT_FALSE(bsr.use_isp_clamp());
    PGM_BIT_ARRAY vector(6, 1);
    bsr.make_bsr_vector(vector, true);
    EXPECT_EQ(bytes_of(vector)[0] & 0x3F, 0x00);
}

// Output, OE and input bits that make_bsr_vector writes for one cell, over
// every setting, both clamp modes and both polarities.
TEST(JtagBsr, VectorBitsFollowSettingClampAndPolarity) {
    struct CASE {
        char setting;
        bool clamp;
        unsigned char polarity;
        bool out, oe, in;
    } cases[] = {
        {'0', true, 0x00, 0, 1, 0},  {'0', false, 0x00, 0, 1, 0}, {'1', true, 0x00, 1, 1, 0},
        {'1', false, 0x00, 1, 1, 0}, {'Z', true, 0x00, 0, 0, 0},  {'Z', false, 0x00, 0, 0, 0},
        {'S', true, 0x00, 0, 0, 1},  {'0', true, 0x02, 0, 0, 0},  {'1', true, 0x02, 1, 0, 0},
        {'Z', true, 0x02, 0, 1, 0},  {'S', true, 0x02, 0, 1, 1},
        // Polarity bits other than the OE offset's are not used.
        {'Z', true, 0xFD, 0, 0, 0},  {'0', true, 0xFD, 0, 1, 0},
    };
    for (const CASE& c : cases) {
        PGM_JTAG_BSR bsr(2, c.polarity, 0, 1, 2);
        bsr.set_bsr_setting(1, c.setting);
        PGM_BIT_ARRAY vector(6, 0);
        bsr.make_bsr_vector(vector, c.clamp);
        const std::string label = std::string(1, c.setting) + (c.clamp ? " clamp" : " no clamp") + " polarity " +
                                  std::to_string(c.polarity);
        EXPECT_EQ(bool(vector[3 + 2]), c.out) << label;
        EXPECT_EQ(bool(vector[3 + 1]), c.oe) << label;
        EXPECT_EQ(bool(vector[3 + 0]), c.in) << label;
    }
}

TEST(JtagBsr, SampledPinWithoutClampIsDrivenAtItsSampledLevel) {
    struct CASE {
        unsigned char polarity;
        bool pre_out, pre_oe, pre_in;
        bool out, oe, in;
    } cases[] = {
        // OE reads off: the output takes the sampled input, then OE on, input 0.
        {0x00, 0, 0, 1, 1, 1, 0},
        {0x00, 1, 0, 0, 0, 1, 0},
        {0x02, 0, 1, 1, 1, 0, 0},
        // OE reads on already: the output keeps its value.
        {0x00, 0, 1, 1, 0, 1, 0},
        {0x00, 1, 1, 0, 1, 1, 0},
        {0x02, 1, 0, 0, 1, 0, 0},
    };
    for (const CASE& c : cases) {
        PGM_JTAG_BSR bsr(1, c.polarity, 0, 1, 2);
        bsr.set_bsr_setting(0, 'S');
        PGM_BIT_ARRAY vector(3, 0);
        vector[2] = c.pre_out;
        vector[1] = c.pre_oe;
        vector[0] = c.pre_in;
        bsr.make_bsr_vector(vector, false);
        EXPECT_EQ(bool(vector[2]), c.out);
        EXPECT_EQ(bool(vector[1]), c.oe);
        EXPECT_EQ(bool(vector[0]), c.in);
    }
}

TEST(JtagBsr, VectorUsesTheRegisterOffsetsAndLeavesBitsBeyondTheCells) {
    // Input at 2, OE at 0, output at 1 in each group of three.
    PGM_JTAG_BSR bsr(3, 0, 2, 0, 1);
    bsr.set_bsr_setting(0, '1');
    bsr.set_bsr_setting(1, 'S');
    bsr.set_bsr_setting(2, '0');
    PGM_BIT_ARRAY vector(16, 1);
    bsr.make_bsr_vector(vector, true);
    // cell 0: oe 1, out 1, in 0; cell 1: oe 0, out 0, in 1; cell 2: oe 1, out 0, in 0.
    const bool expected[9] = {1, 1, 0, 0, 0, 1, 1, 0, 0};
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(bool(vector[i]), expected[i]) << i;
    for (unsigned i = 9; i < 16; ++i) EXPECT_TRUE(bool(vector[i])) << i;
}

TEST(JtagBsr, ShortVectorStopsTheProcess) {
    PGM_JTAG_BSR bsr(4, 0, 0, 1, 2);
    PGM_BIT_ARRAY vector(11, 0);
    EXPECT_EQ(internal_error([&] { bsr.make_bsr_vector(vector, true); }), "index < m_n_bits");
    PGM_BIT_ARRAY exact(12, 0);
    EXPECT_EQ(internal_error([&] { bsr.make_bsr_vector(exact, true); }), "<none>");
    // An empty register writes nothing, even into an empty vector.
    PGM_JTAG_BSR none(0, 0, 0, 1, 2);
    PGM_BIT_ARRAY empty;
    EXPECT_EQ(internal_error([&] { none.make_bsr_vector(empty, false); }), "<none>");
}

TEST(JtagBsr, NamesAreCopiedAndFoundIgnoringCase) {
    PGM_JTAG_BSR bsr(4, 0, 0, 1, 2);
    std::string pin = "TDI";
    bsr.set_pin_name(0, pin.c_str());
    bsr.set_pin_name(2, "Ab12");
    pin[0] = 'X';
    EXPECT_STREQ(bsr.get_pin_name(0), "TDI");

    EXPECT_EQ(bsr.get_bsr_index("nc"), 1u);  // first unnamed cell
    EXPECT_EQ(bsr.get_bsr_index("tdi"), 0u);
    EXPECT_EQ(bsr.get_bsr_index("AB12"), 2u);
    EXPECT_EQ(bsr.get_bsr_index("AB1"), PGM_JTAG_BSR::ILLEGAL_INDEX);
    EXPECT_EQ(bsr.get_bsr_index(""), PGM_JTAG_BSR::ILLEGAL_INDEX);
    EXPECT_EQ(bsr.get_bsr_index(nullptr), PGM_JTAG_BSR::ILLEGAL_INDEX);

    std::string user = "led0";
    bsr.set_user_name(3, user.c_str());
    user[0] = 'X';
    EXPECT_STREQ(bsr.get_user_name(3), "led0");
    bsr.set_user_name(3, nullptr);
    EXPECT_EQ(bsr.get_user_name(3), nullptr);

    bsr.set_is_editable(2, true);
    EXPECT_TRUE(bsr.get_is_editable(2));
    EXPECT_FALSE(bsr.get_is_editable(1));
    EXPECT_FALSE(bsr.get_is_editable(3));
    bsr.set_is_editable(2, false);
    EXPECT_FALSE(bsr.get_is_editable(2));
}

TEST(JtagBsr, CopiesShareNothingWithTheirSource) {
    auto source = std::make_unique<PGM_JTAG_BSR>(3, 0x02, 0, 1, 2);
    source->set_bsr_setting(0, '1');
    source->set_bsr_setting(2, 'S');
    source->set_pin_name(1, "TCK");
    source->set_user_name(1, "clock");
    source->set_is_editable(2, true);
    source->set_default_bsr_setting('1');

    PGM_JTAG_BSR copy(*source);
    PGM_JTAG_BSR assigned(1, 0, 0, 1, 2);
    assigned = *source;
    source->set_bsr_setting(0, 'Z');
    source->set_user_name(1, "other");
    source->set_is_editable(2, false);
    source.reset();

    for (const PGM_JTAG_BSR* r : {&copy, &assigned}) {
        ASSERT_EQ(r->n_bsr_cells(), 3u);
        EXPECT_EQ(r->get_bsr_setting(0), '1');
        EXPECT_EQ(r->get_bsr_setting(1), 'Z');
        EXPECT_EQ(r->get_bsr_setting(2), 'S');
        EXPECT_STREQ(r->get_pin_name(1), "TCK");
        EXPECT_STREQ(r->get_user_name(1), "clock");
        EXPECT_EQ(r->get_user_name(0), nullptr);
        EXPECT_TRUE(r->get_is_editable(2));
        EXPECT_EQ(r->get_default_bsr_setting(), '1');
        EXPECT_EQ(r->get_polarity_mask(), 0x02);
        EXPECT_TRUE(r->use_isp_clamp());
    }
    copy.set_bsr_setting(0, 'Z');
    EXPECT_EQ(assigned.get_bsr_setting(0), '1');
}

TEST(JtagBsr, BrokenInvariantsStopTheProcess) {
    PGM_JTAG_BSR bsr(2, 0, 0, 1, 2);
    const std::string cell = "index < m_n_bsr_cells";
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {cell, [&] { bsr.get_bsr_setting(2); }},
        {cell, [&] { bsr.set_bsr_setting(2, '0'); }},
        {cell, [&] { bsr.get_is_editable(2); }},
        {cell, [&] { bsr.set_is_editable(7, true); }},
        {cell, [&] { bsr.get_pin_name(2); }},
        {cell, [&] { bsr.get_user_name(2); }},
        {cell, [&] { bsr.set_pin_name(2, "A"); }},
        {cell, [&] { bsr.set_user_name(2, "A"); }},
        {cell, [&] { bsr.get_input_offset(2); }},
        {cell, [&] { bsr.get_oe_offset(2); }},
        {cell, [&] { bsr.get_output_offset(0xFFFFFFFFu); }},
        {"PGM_JTAG_BSR : Invalid BSR state", [&] { bsr.set_bsr_setting(0, 'x'); }},
        {"PGM_JTAG_BSR : Invalid BSR state", [&] { bsr.set_bsr_setting(0, '2'); }},
    };
    for (const auto& [text, call] : calls) EXPECT_EQ(internal_error(call), text);
    // A refused setting leaves the cell as it was.
    EXPECT_EQ(bsr.get_bsr_setting(0), 'Z');

    // An offset that reaches past the cell bits of the last group.
    PGM_JTAG_BSR wide(2, 0, 0, 1, 4);
    EXPECT_EQ(internal_error([&] { wide.set_bsr_setting(0, '1'); }), "<none>");
    EXPECT_EQ(internal_error([&] { wide.set_bsr_setting(1, '1'); }), "index < m_n_bits");
}

}  // namespace

}  // namespace jtag_info_test
