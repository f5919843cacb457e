// PR instructions (h/pgmio_pr_inst.h): the kinds' predicates, the word of
// every (kind, frame kind, class), the output layout of every kind with its
// CRC word checked against a bitwise CRC-16/MODBUS written here, the fixed
// CRC words of the address and control instructions, the full-change
// setting, the size and HPS lengths words, the header builders, the debug
// text, the preconditions (internal errors in throwing mode) and the bit
// counter. Last, tools/prcheck.py walks a direct-flow stream written from
// these instructions, printing each one's debug text, and refuses its
// broken copies.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_pr_inst.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace pr_inst_test {

namespace {

using WORDS = std::vector<uint32_t>;

// CRC-16/MODBUS one bit at a time: the reference the engine's table-driven
// CRC is held to.
uint16_t modbus(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u) : crc >> 1;
    }
    return crc;
}

std::vector<uint8_t> le_bytes(const WORDS& words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// The CRC word an instruction must carry after `preceding` words.
uint32_t reference_crc_word(const WORDS& preceding) {
    std::vector<uint8_t> bytes = le_bytes(preceding);
    bytes.push_back(0);
    bytes.push_back(0);
    return uint32_t{modbus(bytes)} << 16;
}

PGMIO_PR_INST_CODE code(uint32_t kind, uint32_t frame_kind = PR_FRAME_KIND_NONE,
                        uint32_t frame_size = PR_FRAME_NO_SIZE) {
    PGMIO_PR_INST_CODE c;
    c.m_kind = kind;
    c.m_frame_kind = frame_kind;
    c.m_frame_size = frame_size;
    return c;
}

WORDS words_of(const PGMIO_PR_INST& inst) {
    WORDS w;
    inst.append_words(w);
    return w;
}

std::string debug_of(const PGMIO_PR_INST& inst) {
    std::string s;
    inst.get_debug_string(s);
    return s;
}

// The text and reporting source of the internal error `f` reports.
struct INTERNAL {
    std::string text = "<none>";
    std::string source;
};
INTERNAL internal_error(const std::function<void()>& f) {
    INTERNAL r;
    try {
        f();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.module, "PGMIO");
        r.text = e.text;
        r.source = e.file;
    }
    return r;
}

std::vector<uint8_t> bytes_of(const WORDS& words) { return le_bytes(words); }

// Builders of one instruction of each layout.
PGMIO_PR_INST ar(uint32_t kind, uint32_t filler, uint32_t amount = 0xFFFFFFFFu) {
    PGMIO_PR_INST i(code(kind), filler);
    i.build_ar_instruction(amount);
    return i;
}
PGMIO_PR_INST cb(uint32_t kind, uint32_t count, uint32_t pr_done_zeros = 0) {
    PGMIO_PR_INST i(code(kind), PR_FILLER);
    i.build_cb_instruction(count, pr_done_zeros);
    return i;
}
PGMIO_PR_INST counted(uint32_t kind, uint32_t count, uint32_t upper) {
    PGMIO_PR_INST i(code(kind), PR_FILLER);
    i.build_counted_cb_instruction(count, upper);
    return i;
}
PGMIO_PR_INST data(uint32_t kind, uint32_t frame_kind, uint32_t size_class, const WORDS& body, uint32_t frame) {
    PGMIO_PR_INST i(code(kind, frame_kind, size_class), PR_FILLER);
    const std::vector<uint8_t> bytes = bytes_of(body);
    i.build_data_instruction(bytes.data(), bytes.size(), frame);
    return i;
}

class PrInst : public test_support::SettingsFixture {};

// ---- predicates and words -------------------------------------------------------

TEST_F(PrInst, PredicatesClassifyEveryKindAsListed) {
    struct PREDICATE {
        const char* name;
        bool (PGMIO_PR_INST_CODE::*query)() const;
        std::set<uint32_t> kinds;
    };
    const std::set<uint32_t> filler_after_crc = {6, 8, 9, 12, 13, 14, 15, 17};
    std::set<uint32_t> crc_at_end;
    for (uint32_t k = 0; k <= 38; ++k)
        if (!filler_after_crc.count(k)) crc_at_end.insert(k);
    const std::vector<PREDICATE> table = {
        {"data", &PGMIO_PR_INST_CODE::is_data_instruction, {0, 1, 2, 3, 18, 19, 20, 21, 22}},
        {"cb", &PGMIO_PR_INST_CODE::is_cb_instruction, {4, 5, 6, 8, 9, 17}},
        {"ar", &PGMIO_PR_INST_CODE::is_ar_instruction, {11, 12, 13, 14, 15, 16}},
        {"eram write last", &PGMIO_PR_INST_CODE::is_eram_write_last_instruction, {7}},
        {"eram done", &PGMIO_PR_INST_CODE::is_eram_done_instruction, {10}},
        {"header", &PGMIO_PR_INST_CODE::is_header_data, {23, 24, 25, 26, 27, 28, 29, 30, 31}},
        {"tail", &PGMIO_PR_INST_CODE::is_tail_data, {32, 33, 34, 35, 36, 37, 38}},
        {"pad7", &PGMIO_PR_INST_CODE::is_pad7_data, {30}},
        {"value", &PGMIO_PR_INST_CODE::has_value, {6, 9, 12, 13, 14, 15, 17}},
        {"filler", &PGMIO_PR_INST_CODE::has_filler, {8, 11, 16}},
        {"filler after crc", &PGMIO_PR_INST_CODE::has_filler_after_crc, filler_after_crc},
        {"crc at end", &PGMIO_PR_INST_CODE::has_crc_at_end, crc_at_end},
    };
    for (const PREDICATE& p : table)
        for (uint32_t k = 0; k <= 40; ++k)
            EXPECT_EQ((code(k).*p.query)(), p.kinds.count(k) == 1) << p.name << " of kind " << k;
}

// The word table as its "used for" column reads: (kind, class, D4) -> word.
struct WORD_ROW {
    uint32_t kind;
    uint32_t size_class;
    bool d4;
    uint32_t word;
};
const std::vector<WORD_ROW>& data_word_rows() {
    static const std::vector<WORD_ROW> rows = [] {
        std::vector<WORD_ROW> r;
        const uint32_t classes[4] = {PR_FRAME_REG, PR_FRAME_LAST, PR_FRAME_FIRST, PR_FRAME_SINGLE};
        const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> kinds = {
            {INST_SCRUB, {0x00000000, 0x000368C1, 0x00009F42, 0x0003F783, 0x00013E84, 0x00025645, 0x0001A1C6,
                          0x0002C907}},
            {INST_AND, {0x00027D08, 0x000115C9, 0x0002E24A, 0x00018A8B, 0x0003438C, 0x00002B4D, 0x0003DCCE,
                        0x0000B40F}},
            {INST_OR, {0x0002B4D0, 0x0001DC11, 0x00022B92, 0x00014353, 0x00038A54, 0x0000E295, 0x00031516,
                       0x00007DD7}},
            {INST_AND_NOT, {0x00032760, 0x00004FA1, 0x0003B822, 0x0000D0E3, 0x000219E4, 0x00017125, 0x000286A6,
                            0x0001EE67}},
        };
        for (const auto& [kind, words] : kinds)
            for (int i = 0; i < 8; ++i) r.push_back({kind, classes[i / 2], i % 2 == 1, words[i]});
        for (uint32_t d4 = 0; d4 < 2; ++d4) {
            r.push_back({INST_ERAM_DATA, PR_FRAME_FIRST, d4 == 1, 0x00025645});
            r.push_back({INST_ERAM_DATA, PR_FRAME_REG, d4 == 1, 0x000368C1});
            r.push_back({INST_ERAM_DATA, PR_FRAME_LAST, d4 == 1, 0x0003F783});
            for (uint32_t k = INST_SIZED_AND; k <= INST_SIZED_SCRUB; ++k) {
                r.push_back({k, PR_FRAME_FIRST, d4 == 1, 0x0001A1C6});
                r.push_back({k, PR_FRAME_REG, d4 == 1, 0x00000000});
                r.push_back({k, PR_FRAME_LAST, d4 == 1, 0x00009F42});
            }
        }
        return r;
    }();
    return rows;
}

TEST_F(PrInst, WordOfEveryKindFrameKindAndClass) {
    const std::vector<std::pair<uint32_t, uint32_t>> fixed = {
        {INST_LOAD_FIRST, 0x0001C52A},    {INST_READ_FRAME, 0x0001C52A},  {INST_WRITE_LAST, 0x000064EC},
        {INST_WRITE_LAST_COUNTED, 0x000064EC}, {INST_PR_DONE, 0x0000FBAE}, {INST_CRAM_CONFIG_DONE, 0x0000FBAE},
        {INST_CLEAR_AR, 0x000193B0},      {INST_SKIP_LEFT, 0x00010CF2},   {INST_SKIP_UP, 0x00010CF2},
        {INST_SKIP_RIGHT, 0x0000AD34},    {INST_SKIP_DOWN, 0x0000AD34},   {INST_ASSERT_AR, 0x00003276},
        {INST_ERAM_WRITE_LAST, 0x00018A8B}, {INST_ERAM_CONFIG_DONE, 0x00002B4D},
    };
    for (uint32_t kind = 0; kind <= 40; ++kind)
        for (uint32_t frame_kind = 0; frame_kind <= 3; ++frame_kind)
            for (uint32_t size_class = 0; size_class <= 5; ++size_class) {
                std::string expected = "Illegal Instruction";
                uint32_t word = 0;
                const bool data_kind = kind <= INST_SCRUB || (kind >= INST_ERAM_DATA && kind <= INST_SIZED_SCRUB);
                if (data_kind) {
                    expected = "Illegal Frame Size";
                    for (const WORD_ROW& r : data_word_rows())
                        if (r.kind == kind && r.size_class == size_class &&
                            (r.d4 == (frame_kind == PR_FRAME_KIND_D4) || kind >= INST_ERAM_DATA)) {
                            expected = "";
                            word = r.word;
                        }
                }
                for (const auto& [k, w] : fixed)
                    if (k == kind) {
                        expected = "";
                        word = w;
                    }
                const PGMIO_PR_INST inst(code(kind, frame_kind, size_class), PR_FILLER);
                SCOPED_TRACE(testing::Message() << "kind " << kind << " frame kind " << frame_kind << " class "
                                                << size_class);
                if (expected.empty()) {
                    EXPECT_EQ(inst.get_instruction_word(), word);
                } else {
                    const INTERNAL e = internal_error([&] { inst.get_instruction_word(); });
                    EXPECT_EQ(e.text, expected);
                    EXPECT_EQ(e.source, "pgm/pgmio/pgmio_pr_inst");
                }
            }
}

TEST_F(PrInst, EveryWordIsTheCodeWordOfItsLowSixBits) {
    const uint32_t basis[6] = {0x368C1, 0x09F42, 0x13E84, 0x27D08, 0x2B4D0, 0x32760};
    std::set<uint32_t> words;
    for (const WORD_ROW& r : data_word_rows()) words.insert(r.word);
    for (uint32_t kind = INST_LOAD_FIRST; kind <= INST_READ_FRAME; ++kind)
        words.insert(PGMIO_PR_INST(code(kind), 0).get_instruction_word());
    // 39 distinct words: the ERAM and sized entries repeat data words.
    EXPECT_EQ(words.size(), 39u);
    for (uint32_t w : words) {
        uint32_t expected = 0;
        for (int b = 0; b < 6; ++b)
            if ((w >> b) & 1u) expected ^= basis[b];
        EXPECT_EQ(w, expected) << std::hex << w;
        EXPECT_EQ(w >> 18, 0u) << std::hex << w;
    }
}

// ---- layouts and CRC words -------------------------------------------------------

// A CRC word in an expected layout: the reference CRC over the words before it.
constexpr uint32_t C = 0xC5C5C5C5u;

WORDS with_crc(WORDS expected) {
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] == C) expected[i] = reference_crc_word(WORDS(expected.begin(), expected.begin() + i));
    return expected;
}

WORDS zeros(size_t n) { return WORDS(n, 0); }
WORDS cat(std::initializer_list<WORDS> parts) {
    WORDS out;
    for (const WORDS& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(PrInst, LayoutOfEveryInstructionKind) {
    const WORDS frame = {0x11111111, 0x22222222, 0xDEADBEEF, 0x00000000, 0xFFFFFFFF};
    std::vector<uint8_t> hps_bytes = bytes_of({0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA});
    struct CASE {
        const char* name;
        std::function<PGMIO_PR_INST()> build;
        WORDS expected;  // C marks the CRC word
    };
    const std::vector<CASE> cases = {
        {"CLEAR_AR carries its filler", [] { return ar(INST_CLEAR_AR, 0x12345678); }, {0x193B0, 0x12345678, C}},
        {"ASSERT_AR", [] { return ar(INST_ASSERT_AR, 0); }, {0x3276, 0, C}},
        {"SKIP_RIGHT n: n + 3 words, the CRC over W and n",
         [] { return ar(INST_SKIP_RIGHT, 0, 5); }, cat({{0xAD34, 5, C}, zeros(5)})},
        {"SKIP_LEFT 1", [] { return ar(INST_SKIP_LEFT, 0, 1); }, {0x10CF2, 1, C, 0}},
        {"SKIP_DOWN 2", [] { return ar(INST_SKIP_DOWN, 0, 2); }, {0xAD34, 2, C, 0, 0}},
        {"SKIP_UP 3", [] { return ar(INST_SKIP_UP, 0, 3); }, {0x10CF2, 3, C, 0, 0, 0}},
        {"LOAD_FIRST ends with its CRC", [] { return cb(INST_LOAD_FIRST, 9); }, cat({{0x1C52A}, zeros(9), {C}})},
        {"WRITE_LAST ends with its CRC", [] { return cb(INST_WRITE_LAST, 3); }, cat({{0x64EC}, zeros(3), {C}})},
        {"WRITE_LAST counted carries its count and ends with the zeros",
         [] { return counted(INST_WRITE_LAST_COUNTED, 3, 0); }, cat({{0x64EC, 3, C}, zeros(3)})},
        {"READ_FRAME", [] { return counted(INST_READ_FRAME, 7, 688); }, cat({{0x1C52A, 0x02B00007, C}, zeros(7)})},
        {"CRAM_CONFIG_DONE", [] { return counted(INST_CRAM_CONFIG_DONE, 4, 0); }, cat({{0xFBAE, 4, C}, zeros(4)})},
        {"PR_DONE 4", [] { return cb(INST_PR_DONE, 0, 4); }, cat({{0xFBAE, 0, C}, zeros(4)})},
        {"PR_DONE 10", [] { return cb(INST_PR_DONE, 0, 10); }, cat({{0xFBAE, 0, C}, zeros(10)})},
        {"PR_DONE 36", [] { return cb(INST_PR_DONE, 0, 36); }, cat({{0xFBAE, 0, C}, zeros(36)})},
        {"ERAM_WRITE_LAST: 21 words, no CRC",
         [] {
             PGMIO_PR_INST i(code(INST_ERAM_WRITE_LAST), PR_FILLER);
             i.build_eram_write_last_instruction();
             return i;
         },
         cat({{0x18A8B}, zeros(20)})},
        {"ERAM_CONFIG_DONE",
         [] {
             PGMIO_PR_INST i(code(INST_ERAM_CONFIG_DONE), PR_FILLER);
             i.build_eram_done_instruction();
             return i;
         },
         {0x2B4D, C}},
        {"AND FIRST of a plain frame",
         [&] { return data(INST_AND, PR_FRAME_KIND_NON_D4, PR_FRAME_FIRST, frame, 2); },
         cat({{0x3438C}, frame, {C}})},
        {"SCRUB REG of a D4 frame",
         [&] { return data(INST_SCRUB, PR_FRAME_KIND_D4, PR_FRAME_REG, frame, 3); },
         cat({{0x368C1}, frame, {C}})},
        {"a partial last word is not taken",
         [&] {
             PGMIO_PR_INST i(code(INST_OR, PR_FRAME_KIND_NON_D4, PR_FRAME_SINGLE), PR_FILLER);
             const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
             i.build_data_instruction(bytes, sizeof bytes, 0);
             return i;
         },
         {0x31516, 0x04030201, C}},
        {"ERAM_DATA LAST",
         [&] {
             PGMIO_PR_INST i(code(INST_ERAM_DATA, PR_FRAME_KIND_NON_D4, PR_FRAME_LAST), PR_FILLER);
             const std::vector<uint8_t> bytes = bytes_of(frame);
             i.build_eram_data_instruction(bytes.data(), bytes.size(), 9);
             return i;
         },
         cat({{0x3F783}, frame, {C}})},
        {"sized OR carries its size word",
         [&] {
             PGMIO_PR_INST i(code(INST_SIZED_OR, PR_FRAME_KIND_D4, PR_FRAME_LAST), PR_FILLER);
             const std::vector<uint8_t> bytes = bytes_of(frame);
             i.build_sized_data_instruction(bytes.data(), bytes.size(), 4, 0x12345);
             return i;
         },
         cat({{0x9F42, 0x2345E}, frame, {C}})},
        {"HPS data: the lengths word replaces the lead zero",
         [&] {
             PGMIO_PR_INST i(code(INST_SIZED_SCRUB, PR_FRAME_KIND_NON_D4, PR_FRAME_FIRST), PR_FILLER);
             i.build_hps_data_instruction(hps_bytes.data(), hps_bytes.size(), 1, 3, 0);
             return i;
         },
         {0x1A1C6, 0xC, (1u << 18) | (3u << 4), 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, C}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const PGMIO_PR_INST inst = c.build();
        const WORDS expected = with_crc(c.expected);
        const WORDS got = words_of(inst);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(inst.get_word_count(), expected.size());
        WORDS data_words;
        inst.append_data_words(data_words);
        EXPECT_EQ(data_words, expected);
        // Appending adds to what is there.
        WORDS twice = {0xABCD};
        inst.append_words(twice);
        EXPECT_EQ(twice.size(), expected.size() + 1);
        // CRC-16/MODBUS over the instruction through its CRC word is 0.
        for (size_t i = 0; i < expected.size(); ++i)
            if (c.expected[i] == C) {
                EXPECT_EQ(inst.get_crc(), expected[i]);
                EXPECT_EQ(modbus(le_bytes(WORDS(got.begin(), got.begin() + i + 1))), 0) << "through word " << i;
            }
    }
}

TEST_F(PrInst, PrDoneTakesOnlyFourTenOrThirtySixZeros) {
    for (uint32_t zeros_after : {0u, 3u, 5u, 11u, 35u, 37u}) {
        EXPECT_EQ(internal_error([&] { cb(INST_PR_DONE, 0, zeros_after); }).text,
                  "(pr_done_filler_count == 4) || (pr_done_filler_count == 10) || (pr_done_filler_count == 36)")
            << zeros_after;
    }
}

TEST_F(PrInst, FixedCrcWords) {
    struct CASE {
        const char* name;
        std::function<PGMIO_PR_INST()> build;
        uint32_t crc;
    };
    const std::vector<CASE> cases = {
        {"CLEAR_AR filler 0", [] { return ar(INST_CLEAR_AR, 0); }, 0x2A0E0000},
        {"ASSERT_AR", [] { return ar(INST_ASSERT_AR, 0); }, 0x52DF0000},
        {"SKIP_RIGHT 5", [] { return ar(INST_SKIP_RIGHT, 0, 5); }, 0xEF910000},
        {"PR_DONE", [] { return cb(INST_PR_DONE, 0, 4); }, 0x44600000},
        {"CLEAR_AR filler 0x12345678", [] { return ar(INST_CLEAR_AR, 0x12345678); }, 0x6BE20000},
    };
    for (const CASE& c : cases) EXPECT_EQ(c.build().get_crc(), c.crc) << c.name;

    // The full-change setting puts 0xFFFF0000 in every CRC word.
    cfg_test_set_value("pgm_gen_full_change_mask_pr_bitstream", "on");
    for (const CASE& c : cases) EXPECT_EQ(c.build().get_crc(), 0xFFFF0000u) << c.name;
    const PGMIO_PR_INST scrub = data(INST_SCRUB, PR_FRAME_KIND_NON_D4, PR_FRAME_SINGLE, {1, 2, 3}, 0);
    EXPECT_EQ(words_of(scrub), (WORDS{0x1A1C6, 1, 2, 3, 0xFFFF0000}));
    EXPECT_EQ(words_of(counted(INST_READ_FRAME, 1, 688)), (WORDS{0x1C52A, 0x02B00001, 0xFFFF0000, 0}));
    cfg_test_set_value("pgm_gen_full_change_mask_pr_bitstream", "off");
    EXPECT_EQ(ar(INST_ASSERT_AR, 0).get_crc(), 0x52DF0000u);
}

TEST_F(PrInst, CrcWordAgreesWithTheBitwiseReference) {
    std::mt19937 rng(40);
    for (uint32_t count : {1u, 2u, 3u, 8u, 17u, 300u, 4099u}) {
        WORDS words(count);
        for (uint32_t& w : words) w = rng();
        // Over all words but the last 16 bits.
        std::vector<uint8_t> bytes = le_bytes(words);
        bytes.resize(bytes.size() - 2);
        EXPECT_EQ(pgmio_pr_calculate_crc16(words.data(), count), uint32_t{modbus(bytes)} << 16) << count;
        // The form with a body: head, body, then the zero word.
        const uint32_t head_count = count < 3 ? count : 2;
        const WORDS joined = cat({words, {0}});
        EXPECT_EQ(pgmio_pr_calculate_crc16(words.data(), head_count, words.data() + head_count, count - head_count),
                  pgmio_pr_calculate_crc16(joined.data(), count + 1))
            << count;
    }
    const uint32_t one = 1;
    for (const auto& f : std::vector<std::function<void()>>{
             [] { pgmio_pr_calculate_crc16(nullptr, 2); },
             [&] { pgmio_pr_calculate_crc16(nullptr, 0, &one, 1); },
             [&] { pgmio_pr_calculate_crc16(&one, 1, nullptr, 1); },
         }) {
        const INTERNAL e = internal_error(f);
        EXPECT_EQ(e.text, "(byte_arr != 0) && (dword_arr != 0)");
        EXPECT_EQ(e.source, "pgm/pgmio/pgmio_pr_util");
    }
    EXPECT_EQ(internal_error([&] { pgmio_pr_calculate_crc16(&one, 0); }).text, "count != 0");
}

// ---- size word, HPS lengths, headers -------------------------------------------

TEST_F(PrInst, SizeWordKeepsSixteenBitsAndTheOperationNibble) {
    const std::vector<std::pair<uint32_t, uint32_t>> nibbles = {
        {INST_SIZED_AND, 0x8}, {INST_SIZED_AND_NOT, 0x2}, {INST_SIZED_OR, 0xE}, {INST_SIZED_SCRUB, 0xC}};
    for (const auto& [kind, nibble] : nibbles) {
        const PGMIO_PR_INST inst(code(kind, PR_FRAME_KIND_D4, PR_FRAME_REG), PR_FILLER);
        EXPECT_EQ(inst.get_size_word(0x12345), 0x23450u | nibble) << kind;
        EXPECT_EQ(inst.get_size_word(0), nibble) << kind;
    }
    for (uint32_t kind : {uint32_t{INST_AND}, uint32_t{INST_SCRUB}, uint32_t{INST_ERAM_DATA}, uint32_t{INST_PAD_6}})
        EXPECT_EQ(internal_error([&] { PGMIO_PR_INST(code(kind), 0).get_size_word(1); }).text,
                  "Illegal Instruction");
}

TEST_F(PrInst, HpsLengthsWordOfTheLargestFrame) {
    // S = 16379 words: dra1_2_3 = 4095, dra0 = 16379 - 3 * 4095 = 4094.
    std::vector<uint8_t> bytes(4 + 4 * 16379, 0x5A);
    bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
    PGMIO_PR_INST inst(code(INST_SIZED_SCRUB, PR_FRAME_KIND_NON_D4, PR_FRAME_LAST), PR_FILLER);
    inst.build_hps_data_instruction(bytes.data(), bytes.size(), 4094, 4095, 2);
    const WORDS w = words_of(inst);
    ASSERT_EQ(w.size(), 3u + 16379u + 1u);
    EXPECT_EQ(w[0], 0x9F42u);
    EXPECT_EQ(w[1], 0xCu);
    EXPECT_EQ(w[2], 0x3FF8FFF0u);
    EXPECT_EQ(w.back(), reference_crc_word(WORDS(w.begin(), w.end() - 1)));

    // The lead word must come in as zero.
    bytes[0] = 1;
    PGMIO_PR_INST bad(code(INST_SIZED_SCRUB, PR_FRAME_KIND_NON_D4, PR_FRAME_LAST), PR_FILLER);
    EXPECT_EQ(internal_error([&] { bad.build_hps_data_instruction(bytes.data(), bytes.size(), 1, 1, 0); }).text,
              "m_pr_body[0] == 0");
}

TEST_F(PrInst, HeaderAndTailBodies) {
    struct CASE {
        const char* name;
        uint32_t kind;
        std::function<void(PGMIO_PR_INST&)> build;
        WORDS expected;
    };
    const auto ones = [](size_t n) { return WORDS(n, 0xFFFFFFFFu); };
    const std::vector<CASE> cases = {
        {"CB_HEADER_2", INST_CB_HEADER_2, [](PGMIO_PR_INST& i) { i.build_cb_header(); },
         cat({{0x8001A65C, 4}, ones(30)})},
        {"MSEL_2", INST_MSEL_2, [](PGMIO_PR_INST& i) { i.build_msel_header(); },
         {0x3D24959B, 0x00010000, 0x01010001, 0x01000100, 0x01000001, 0x00010101, 0x00010101, 0x01000000, 0,
          0x00010001, 0x00010000, 0, 0x00010001, 0, 0x00010000, 1, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
          0xFFFFFFFF}},
        {"SYNC_7", INST_SYNC_7, [](PGMIO_PR_INST& i) { i.build_sync_header(); }, {0x6A6A6A6A}},
        {"SYNC_11 (tail)", INST_SYNC_11, [](PGMIO_PR_INST& i) { i.build_sync_header(); }, {0x6A6A6A6A}},
        {"PAD_7", INST_PAD_7, [](PGMIO_PR_INST& i) { i.build_pad7_header(); },
         cat({{0}, ones(3), zeros(8), ones(3)})},
        {"CRAM_ERAM_IV 64", INST_CRAM_ERAM_IV, [](PGMIO_PR_INST& i) { i.build_filled_header(64, 0xFFFFFFFF); },
         ones(64)},
        {"PAD_9 31 words from 0", INST_PAD_9, [](PGMIO_PR_INST& i) { i.build_filled_header(31, 0); },
         cat({{0}, ones(30)})},
        {"a filled header of one word", INST_PAD_8, [](PGMIO_PR_INST& i) { i.build_filled_header(1, 64); }, {64}},
        {"PAD_6 without an id", INST_PAD_6, [](PGMIO_PR_INST& i) { i.build_id_header(43, 64, 0, {0}); },
         cat({{64}, ones(42)})},
        {"PAD_6 with an empty id list", INST_PAD_6, [](PGMIO_PR_INST& i) { i.build_id_header(43, 64, 0, {}); },
         cat({{64}, ones(42)})},
        {"PAD_6 with id 0x1234 (the list is not used)", INST_PAD_6,
         [](PGMIO_PR_INST& i) { i.build_id_header(43, 64, 0x1234, {3, 0x11, 0x22}); },
         cat({{64, 0x1234}, ones(41)})},
        {"PAD_6 with an id list", INST_PAD_6,
         [](PGMIO_PR_INST& i) { i.build_id_header(43, 64, 0, {3, 0x11, 0x22}); },
         cat({{64, 3, 0x11, 0x22}, ones(39)})},
        {"PAD_6 with a list of count - 1 words", INST_PAD_6,
         [](PGMIO_PR_INST& i) { i.build_id_header(4, 64, 0, {2, 0x11, 0x22}); }, {64, 2, 0x11, 0x22}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_INST inst(code(c.kind), PR_FILLER);
        c.build(inst);
        EXPECT_EQ(words_of(inst), c.expected);
        EXPECT_EQ(inst.get_word_count(), c.expected.size());
        WORDS data_words;
        inst.append_data_words(data_words);
        EXPECT_TRUE(data_words.empty());
    }
    PGMIO_PR_INST too_long(code(INST_PAD_6), PR_FILLER);
    EXPECT_EQ(internal_error([&] { too_long.build_id_header(3, 64, 0, {2, 0x11, 0x22}); }).text,
              "id_list.size() < count");
}

TEST_F(PrInst, EmodeWords) {
    struct CASE {
        const char* name;
        bool ram_contents, compressed, encrypted, volatile_key, hps, scrub, pr_data;
        uint32_t mode, key;
    };
    const std::vector<CASE> cases = {
        {"plain", false, false, false, false, false, false, false, 0x10, 0x02},
        {"pr data", false, false, false, false, false, false, true, 0x30, 0x02},
        {"scrub", false, false, false, false, false, true, true, 0x00, 0x02},
        {"hps", false, false, false, false, true, false, false, 0x00, 0x00},
        {"ram contents, compressed", true, true, false, false, false, false, false, 0x1C, 0x02},
        {"scrub with ram contents", true, false, false, false, false, true, false, 0x08, 0x02},
        {"encrypted, stored key", false, false, true, false, false, false, false, 0x10, 0x06},
        {"encrypted, volatile key", false, false, true, true, false, false, false, 0x10, 0x0A},
        {"hps encrypted, volatile key", false, false, true, true, true, false, false, 0x00, 0x08},
        {"volatile key without encryption", false, false, false, true, false, false, false, 0x10, 0x02},
    };
    for (const CASE& c : cases) {
        PGMIO_PR_INST inst(code(INST_EMODE_2), PR_FILLER);
        inst.build_emode_header(c.ram_contents, c.compressed, c.encrypted, c.volatile_key, c.hps, c.scrub,
                                c.pr_data);
        EXPECT_EQ(words_of(inst), (WORDS{0, 0, c.mode, c.key})) << c.name;
    }
}

TEST_F(PrInst, Pad7DataSizeOnlyOnPad7) {
    PGMIO_PR_INST pad7(code(INST_PAD_7), PR_FILLER);
    pad7.build_pad7_header();
    EXPECT_TRUE(pad7.set_pad7_data_size(1008));
    EXPECT_EQ(pad7.get_body().front(), 1008u);
    EXPECT_EQ(pad7.get_body().size(), 15u);
    // The slot is filled once.
    EXPECT_EQ(internal_error([&] { pad7.set_pad7_data_size(504); }).text, "m_pr_body[0] == 0");
    PGMIO_PR_INST unbuilt(code(INST_PAD_7), PR_FILLER);
    EXPECT_EQ(internal_error([&] { unbuilt.set_pad7_data_size(504); }).text, "!m_pr_body.empty()");

    PGMIO_PR_INST pad6(code(INST_PAD_6), PR_FILLER);
    pad6.build_id_header(43, 0, 0, {0});
    EXPECT_FALSE(pad6.set_pad7_data_size(504));
    EXPECT_EQ(pad6.get_body().front(), 0u);
    PGMIO_PR_INST skip = ar(INST_SKIP_RIGHT, 0, 1);
    EXPECT_FALSE(skip.set_pad7_data_size(504));
    EXPECT_EQ(skip.get_value(), 1u);
}

// ---- debug text ------------------------------------------------------------------

TEST_F(PrInst, DebugText) {
    struct CASE {
        const char* name;
        std::function<PGMIO_PR_INST()> build;
        std::string text;
    };
    const std::vector<CASE> cases = {
        {"CLEAR_AR", [] { return ar(INST_CLEAR_AR, 0); }, "CLEAR_AR NONE NO_SIZE 2a0e0000"},
        {"SKIP_RIGHT 5", [] { return ar(INST_SKIP_RIGHT, 0, 5); }, "SKIP_RIGHT NONE NO_SIZE 5 ef910000"},
        {"READ_FRAME value", [] { return counted(INST_READ_FRAME, 3, 688); },
         "READ_FRAME NONE NO_SIZE 45088771 " + std::string()},
        {"data instruction with its frame",
         [] { return data(INST_AND_NOT, PR_FRAME_KIND_D4, PR_FRAME_FIRST, {7}, 12); }, "AND_NOT D4 FIRST "},
        {"a sized kind shows its base name",
         [] {
             PGMIO_PR_INST i(code(INST_SIZED_OR, PR_FRAME_KIND_NON_D4, PR_FRAME_LAST), PR_FILLER);
             const uint8_t b[4] = {0, 0, 0, 0};
             i.build_sized_data_instruction(b, 4, 6, 1);
             return i;
         },
         "OR NON_D4 LAST "},
        {"counted WRITE_LAST", [] { return counted(INST_WRITE_LAST_COUNTED, 2, 0); }, "WRITE_LAST NONE NO_SIZE 2 "},
        {"unbuilt header", [] { return PGMIO_PR_INST(code(INST_DYNAMIC_PAD), 0); },
         "DYNAMIC_PAD NONE NO_SIZE ffffffff"},
        {"unknown fields", [] { return PGMIO_PR_INST(code(39, 3, 5), 0); }, "UNKNOWN UNKNOWN UNKNOWN ffffffff"},
    };
    for (const CASE& c : cases) {
        const PGMIO_PR_INST inst = c.build();
        std::string expected = c.text;
        // Cases ending in a blank continue with the CRC word (and frame number).
        if (!expected.empty() && expected.back() == ' ') {
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08x", inst.get_crc());
            expected += crc;
            if (inst.get_code().is_data_instruction()) expected += " " + std::to_string(inst.get_frame_number());
        }
        EXPECT_EQ(debug_of(inst), expected) << c.name;
    }
    std::string name;
    ar(INST_ASSERT_AR, 0).append_debug_name(name);
    EXPECT_EQ(name, "ASSERT_AR NONE NO_SIZE");
    std::string used = "x";
    EXPECT_EQ(internal_error([&] { ar(INST_ASSERT_AR, 0).get_debug_string(used); }).text, "debug_buf.empty()");
    EXPECT_EQ(internal_error([&] { ar(INST_ASSERT_AR, 0).append_debug_name(used); }).text, "debug_buf.empty()");
}

// ---- preconditions ---------------------------------------------------------------

TEST_F(PrInst, BuildPreconditionsAreInternalErrors) {
    const uint8_t four[4] = {0, 0, 0, 0};
    struct CASE {
        const char* name;
        std::function<void()> f;
        const char* text;
    };
    const std::vector<CASE> cases = {
        {"a skip built twice", [] { ar(INST_SKIP_RIGHT, 0, 1).build_ar_instruction(1); },
         "m_value == PR_ILLEGAL_VALUE"},
        {"a data instruction built twice",
         [&] { data(INST_OR, PR_FRAME_KIND_NON_D4, PR_FRAME_SINGLE, {1}, 0).build_data_instruction(four, 4, 0); },
         "m_pr_body.empty()"},
        {"an address build on a data kind", [] { PGMIO_PR_INST(code(INST_AND), 0).build_ar_instruction(1); },
         "m_instruction_code.is_ar_instruction()"},
        {"a skip without an amount", [] { ar(INST_SKIP_LEFT, 0, PR_ILLEGAL_VALUE); }, "m_value != PR_ILLEGAL_VALUE"},
        {"a control build on a skip", [] { cb(INST_SKIP_RIGHT, 1); }, "m_instruction_code.is_cb_instruction()"},
        {"PR_DONE with a filler", [] { PGMIO_PR_INST(code(INST_PR_DONE), 1).build_cb_instruction(0, 4); },
         "m_filler == PR_FILLER"},
        {"PR_DONE with a count", [] { cb(INST_PR_DONE, 1, 4); }, "read_or_write_count == 0"},
        {"a value kind through the plain control build", [] { cb(INST_WRITE_LAST_COUNTED, 3); },
         "!m_instruction_code.has_value()"},
        {"a plain kind through the counted build", [] { counted(INST_WRITE_LAST, 3, 0); },
         "m_instruction_code.has_value()"},
        {"data build on a header",
         [&] { PGMIO_PR_INST(code(INST_PAD_6), 0).build_data_instruction(four, 4, 0); },
         "m_instruction_code.is_data_instruction()"},
        {"a data instruction of no class",
         [&] { PGMIO_PR_INST(code(INST_AND, PR_FRAME_KIND_NON_D4, PR_FRAME_NO_SIZE), 0).build_data_instruction(four, 4, 0); },
         "Illegal Frame Size"},
        {"a sized build on a plain data kind",
         [&] {
             PGMIO_PR_INST(code(INST_OR, PR_FRAME_KIND_D4, PR_FRAME_REG), 0).build_sized_data_instruction(four, 4, 0, 1);
         },
         "Illegal Instruction"},
        {"an ERAM done build on ERAM_WRITE_LAST",
         [] { PGMIO_PR_INST(code(INST_ERAM_WRITE_LAST), 0).build_eram_done_instruction(); },
         "m_instruction_code.is_eram_done_instruction()"},
        {"an ERAM write-last build on ERAM_CONFIG_DONE",
         [] { PGMIO_PR_INST(code(INST_ERAM_CONFIG_DONE), 0).build_eram_write_last_instruction(); },
         "m_instruction_code.is_eram_write_last_instruction()"},
        {"a header build on a tail kind", [] { PGMIO_PR_INST(code(INST_PAD_8), 0).build_cb_header(); },
         "m_instruction_code.is_header_data()"},
        {"a sync on a control kind", [] { PGMIO_PR_INST(code(INST_PR_DONE), 0).build_sync_header(); },
         "m_instruction_code.is_header_data() || m_instruction_code.is_tail_data()"},
        {"a PAD_7 build on PAD_6", [] { PGMIO_PR_INST(code(INST_PAD_6), 0).build_pad7_header(); },
         "m_instruction_code.is_pad7_data()"},
        {"an unbuilt header appended", [] { words_of(PGMIO_PR_INST(code(INST_SYNC_8), 0)); }, "!m_pr_body.empty()"},
        {"a counted WRITE_LAST of no words appended", [] { words_of(counted(INST_WRITE_LAST_COUNTED, 0, 0)); },
         "!m_pr_body.empty()"},
        {"frame bytes missing", [] { PGMIO_PR_INST(code(INST_OR, 2, 1), 0).build_data_instruction(nullptr, 8, 0); },
         "bytes != 0"},
    };
    for (const CASE& c : cases) {
        const INTERNAL e = internal_error(c.f);
        EXPECT_EQ(e.text, c.text) << c.name;
        EXPECT_EQ(e.source, "pgm/pgmio/pgmio_pr_inst") << c.name;
    }
}

TEST_F(PrInst, CopiesCarryTheirOwnBody) {
    PGMIO_PR_INST pad7(code(INST_PAD_7), PR_FILLER);
    pad7.build_pad7_header();
    std::vector<PGMIO_PR_INST> list(2, pad7);
    EXPECT_TRUE(list[1].set_pad7_data_size(77));
    EXPECT_EQ(list[0].get_body().front(), 0u);
    EXPECT_EQ(pad7.get_body().front(), 0u);
}

// ---- bit counter -----------------------------------------------------------------

TEST_F(PrInst, CountOneBitsOverEveryLengthAndOffset) {
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(100);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    for (size_t offset = 0; offset < 9; ++offset)
        for (size_t length = 0; offset + length <= bytes.size(); ++length) {
            uint64_t expected = 0;
            for (size_t i = offset; i < offset + length; ++i)
                for (int b = 0; b < 8; ++b) expected += (bytes[i] >> b) & 1u;
            ASSERT_EQ(pgmio_count_one_bits(bytes.data() + offset, length), expected) << offset << "+" << length;
        }
    EXPECT_EQ(pgmio_count_one_bits(std::vector<uint8_t>(77, 0xFF)), 77u * 8u);
    EXPECT_EQ(pgmio_count_one_bits(std::vector<uint8_t>()), 0u);
    EXPECT_EQ(pgmio_count_one_bits(nullptr, 0), 0u);
    const INTERNAL e = internal_error([] { pgmio_count_one_bits(nullptr, 3); });
    EXPECT_EQ(e.text, "bytes != 0");
    EXPECT_EQ(e.source, "pgm/pgmio/pgmio_pr_util");
}

// ---- tools/prcheck.py ------------------------------------------------------------

// A direct-flow stream of P = 4 data words and write count 3: two phases,
// plain and D4 frames, the skip-AR workaround pair, the PR id in the first
// CLEAR_AR.
constexpr uint32_t k_data_words = 4;
constexpr uint32_t k_write_count = 3;

std::vector<PGMIO_PR_INST> direct_stream() {
    uint32_t seed = 0x9E3779B9u;
    const auto body = [&](uint32_t words) {
        WORDS w(words);
        for (uint32_t& x : w) x = seed = seed * 1664525u + 1013904223u;
        return w;
    };
    const uint32_t plain = k_data_words + 7, d4 = 2 * k_data_words + 5;
    return {
        ar(INST_CLEAR_AR, 0x00C0FFEE),
        ar(INST_ASSERT_AR, 0),
        ar(INST_SKIP_RIGHT, 0, 2),
        cb(INST_LOAD_FIRST, plain),
        data(INST_AND, PR_FRAME_KIND_NON_D4, PR_FRAME_FIRST, body(plain), 2),
        data(INST_AND_NOT, PR_FRAME_KIND_D4, PR_FRAME_REG, body(d4), 3),
        data(INST_OR, PR_FRAME_KIND_NON_D4, PR_FRAME_LAST, body(plain), 4),
        cb(INST_WRITE_LAST, k_write_count),
        ar(INST_SKIP_RIGHT, 0, 5),
        ar(INST_SKIP_LEFT, 0, 2),
        cb(INST_LOAD_FIRST, plain),
        data(INST_SCRUB, PR_FRAME_KIND_D4, PR_FRAME_SINGLE, body(d4), 7),
        cb(INST_WRITE_LAST, k_write_count),
        cb(INST_PR_DONE, 0, 4),
        ar(INST_CLEAR_AR, 0),
        ar(INST_ASSERT_AR, 0),
        cb(INST_LOAD_FIRST, plain),
        data(INST_SCRUB, PR_FRAME_KIND_NON_D4, PR_FRAME_FIRST, body(plain), 0),
        data(INST_SCRUB, PR_FRAME_KIND_NON_D4, PR_FRAME_REG, body(plain), 1),
        data(INST_SCRUB, PR_FRAME_KIND_NON_D4, PR_FRAME_LAST, body(plain), 2),
        cb(INST_WRITE_LAST, k_write_count),
        cb(INST_PR_DONE, 0, 10),
    };
}

TEST(PrCheck, WalksAStreamAndRefusesItsBrokenCopies) {
    const std::vector<PGMIO_PR_INST> stream = direct_stream();
    WORDS words;
    std::vector<size_t> starts;  // first word of each instruction
    std::string listing;
    for (const PGMIO_PR_INST& inst : stream) {
        starts.push_back(words.size());
        inst.append_words(words);
        listing += debug_of(inst) + "\n";
    }
    const std::vector<uint8_t> bytes = le_bytes(words);
    const size_t or_crc = starts[7] - 1;  // the OR instruction ends with its CRC word
    const size_t skip_left = starts[9];

    struct CASE {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        int status;
        std::string said;  // the listing when accepted, else a part of the refusal
    };
    const std::vector<CASE> cases = {
        {"the stream as written", [](std::vector<uint8_t>&) {}, 0, listing},
        {"a bad CRC", [&](std::vector<uint8_t>& b) { b[4 * or_crc + 2] ^= 0x01; }, 1, "bad CRC word"},
        {"an unknown word",
         [&](std::vector<uint8_t>& b) {
             b[4 * skip_left] = 0x01;
             b[4 * skip_left + 1] = b[4 * skip_left + 2] = b[4 * skip_left + 3] = 0;
         },
         1, "unknown instruction word 00000001"},
        {"trailing bytes", [](std::vector<uint8_t>& b) { b.insert(b.end(), {0x6A, 0x6A, 0x6A}); }, 1,
         "3 trailing bytes"},
        {"a zero word past the last PR_DONE", [](std::vector<uint8_t>& b) { b.insert(b.end(), 4, 0); }, 1,
         "PR_DONE followed by 11 zero words"},
        {"a stream cut inside a data instruction", [&](std::vector<uint8_t>& b) { b.resize(4 * (starts[4] + 3)); },
         1, "AND cut off"},
    };
    test_support::TempDir dir;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> changed = bytes;
        c.change(changed);
        const std::filesystem::path file = dir / "pr.rbf";
        test_support::write_bytes(file, changed);
        int status = 0;
        const std::string said = test_support::command_output(
            "/usr/bin/python3 '" VELLUM_SOURCE_DIR "/tools/prcheck.py' --data-words " + std::to_string(k_data_words) +
                " --write-count " + std::to_string(k_write_count) + " '" + file.string() + "' 2>&1",
            status);
        ASSERT_TRUE(WIFEXITED(status)) << said;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << said;
        if (c.status == 0)
            EXPECT_EQ(said, c.said);
        else
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

}  // namespace

}  // namespace pr_inst_test
