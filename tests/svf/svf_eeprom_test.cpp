// The EEPROM CPLD routines: word-line select images, where program and read
// steps place a word line's bits in the address and macrocell registers,
// the 7kae register layout (block orders by die, GIA runs, elements without
// data in the word line), the 9k select patterns, and the buffer guard.
// Expected bits are derived by hand from the register layouts; position 0 is
// the last chain element. Every shipped device used here has a 10-bit
// instruction register; the first settle of a class-1 file is 50 + 3 TCK
// at 10 MHz.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "svf_eeprom_fixture.h"

namespace svf_eeprom_test {

namespace {

using svf_test::CPLD_GEOMETRY;
using svf_test::SvfCpldFixture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A 7k device of two LABs (one per half): address register 80 bits,
// macrocell register 16, word-line select register 110.
CPLD_GEOMETRY small_7k() {
    CPLD_GEOMETRY g;
    g.mode = 1;
    g.labs = 2;
    g.wlsr = 110;
    g.adsr = 80;
    g.mcsc = 16;
    return g;
}

// A 7k device of sixteen LABs (eight per half, the slot formula's size).
CPLD_GEOMETRY wide_7k() {
    CPLD_GEOMETRY g;
    g.mode = 1;
    g.labs = 16;
    g.wlsr = 640;
    g.adsr = 640;
    g.mcsc = 128;
    return g;
}

class Svf7k : public SvfCpldFixture {
protected:
    // One 7k device with columns 0..n_columns - 1 of `words` words each.
    PGMIO_SVF& one(const CPLD_GEOMETRY& g, unsigned part, unsigned n_columns, unsigned words = 80) {
        chain({"LXR5316VT62"});
        geometry(0, g, part);
        for (unsigned c = 0; c < n_columns; ++c) column(0, c, c >= 89 ? 16 : words);
        return writer(PGMIO_SVF::SVF_OLVAN7000_MODE, n_columns);
    }
};

TEST_F(Svf7k, SelectWritesTheWordLineGolden) {
    PGMIO_SVF& w = one(small_7k(), 696, 4);
    std::fill(m_images[0].begin(), m_images[0].end(), static_cast<char>(0xFF));  // cleared first
    w.svf_7k_select_wl(3);
    EXPECT_EQ(text(),
              "SIR 10 TDI (01E);\n"
              "RUNTEST IDLE 53 TCK ENDSTATE IDLE;\n"
              "SDR 110 TDI (0500000000000000000000000000);\n"
              "SIR 10 TDI (012);\n"
              "RUNTEST 53 TCK;\n");
    EXPECT_EQ(w.column_address, 3u);
}

TEST_F(Svf7k, SelectBitsBelow108TwoFrom128One) {
    struct CASE {
        unsigned word_line;
        std::vector<uint64_t> bits;
    };
    const CASE cases[] = {
        {0, {107, 109}},
        {3, {104, 106}},
        {107, {0, 2}},
        {110, {}},   // 108-127 do not exist
        {128, {1}},  // n - a + 19
        {129, {0}},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        PGMIO_SVF& w = one(small_7k(), 696, 130, 1);
        w.svf_7k_select_wl(k.word_line);
        const auto sdr = starting(statements(), "SDR");
        ASSERT_EQ(sdr.size(), 1u);
        EXPECT_EQ(ones(bits(sdr[0])), k.bits) << k.word_line;
    }
}

TEST_F(Svf7k, ProgramPlacesArrayAndMacrocellWordLines) {
    struct CASE {
        unsigned word_line;
        std::vector<std::pair<unsigned, uint32_t>> words;  // word, value
        std::vector<uint64_t> half0, half1;
    };
    const CASE cases[] = {
        // Array word line: image bit 79 - x; half 0 bit 0 of the words,
        // half 1 bit 1.
        {5, {{0, 1}, {5, 2}}, {79}, {74}},
        // Macrocell word line (16 words): image bit 4 + 5 (15 - x).
        {89, {{0, 1}, {15, 2}}, {79}, {4}},
        {90, {{1, 3}}, {74}, {74}},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        PGMIO_SVF& w = one(small_7k(), 696, 91);
        std::vector<uint32_t> data(k.word_line >= 89 ? 16 : 80, 0);
        for (auto [x, v] : k.words) data[x] = v;
        uint32_t* pointers[] = {data.data()};
        unsigned counts[] = {static_cast<unsigned>(data.size())};
        w.column_address = k.word_line;
        EXPECT_TRUE(w.svf_7k_program_wl(pointers, counts));
        const auto all = statements();
        const auto sdr = starting(all, "SDR 80");
        ASSERT_EQ(sdr.size(), 2u);
        EXPECT_EQ(ones(bits(sdr[0])), k.half0) << k.word_line;
        EXPECT_EQ(ones(bits(sdr[1])), k.half1) << k.word_line;
        // ADSR1, ADSR2, test mode, the pulse of 30 ms, flood.
        EXPECT_THAT(starting(all, "SIR"), ElementsAre("SIR 10 TDI (016);", "SIR 10 TDI (01A);", "SIR 10 TDI (006);",
                                                      "SIR 10 TDI (00A);", "SIR 10 TDI (012);"));
        EXPECT_THAT(all, ::testing::Contains("RUNTEST 300003 TCK;"));
    }
}

TEST_F(Svf7k, WordCountThatDisagreesWithTheRegisterIsAnInternalError) {
    PGMIO_SVF& w = one(small_7k(), 696, 2);
    std::vector<uint32_t> data(79, 0);
    uint32_t* pointers[] = {data.data()};
    unsigned counts[] = {79};
    w.column_address = 1;
    EXPECT_EQ(test_support::internal_error([&] { w.svf_7k_program_wl(pointers, counts); }), "svf_7k_program_wl");
    unsigned read_counts[] = {79};
    EXPECT_EQ(test_support::internal_error([&] { w.svf_7k_read_wl(pointers, pointers, read_counts); }),
              "svf_7k_read_wl");
}

// Word 79's bits 0 and 3 (LABs 0 and 3 of half 0) land in slots 1 and 6 for
// part types 685 and 701, in slots 0 and 3 otherwise; expected word 0 reads
// back at macrocell bit 15 of the same slots.
TEST_F(Svf7k, SlotFormulaOf685And701InProgramAndRead) {
    struct CASE {
        unsigned part;
        std::vector<uint64_t> program, read;
    };
    const CASE cases[] = {
        {685, {80, 480}, {31, 111}},
        {701, {80, 480}, {31, 111}},
        {698, {0, 240}, {15, 63}},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        PGMIO_SVF& w = one(wide_7k(), k.part, 2);
        std::vector<uint32_t> data(80, 0);
        data[79] = 0x9;
        uint32_t* pointers[] = {data.data()};
        unsigned counts[] = {80};
        w.column_address = 1;
        w.svf_7k_program_wl(pointers, counts);
        EXPECT_EQ(ones(bits(starting(statements(), "SDR 640")[0])), k.program) << k.part;

        std::vector<uint32_t> expected(80, 0), mask(80, 0);
        expected[0] = 0x9;
        mask[0] = 0x9;
        uint32_t* e[] = {expected.data()};
        uint32_t* m[] = {mask.data()};
        w.svf_7k_read_wl(e, m, counts);
        const auto compares = starting(statements(), "SDR 128");
        ASSERT_FALSE(compares.empty());
        EXPECT_EQ(ones(bits(compares[0], "TDO")), k.read) << k.part;
        EXPECT_EQ(ones(bits(compares[0], "MASK")), k.read) << k.part;
    }
}

// Array word lines read in five sub-passes per half with four pattern
// reloads, macrocell word lines in one; the re-read doubles every compare,
// each time after the margin-high instruction 50 (0x032).
TEST_F(Svf7k, ReadSubPassesAndHighMarginReread) {
    struct CASE {
        unsigned word_line;
        bool reread;
        size_t compares, margin_high, fills;
    };
    const CASE cases[] = {
        {5, false, 10, 0, 2 + 8},
        {5, true, 20, 10, 2 + 8},
        {89, false, 2, 0, 2},
        {89, true, 4, 2, 2},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        PGMIO_SVF& w = one(small_7k(), 696, 90);
        std::vector<uint32_t> words(k.word_line >= 89 ? 16 : 80, 0);
        uint32_t* pointers[] = {words.data()};
        unsigned counts[] = {static_cast<unsigned>(words.size())};
        w.column_address = k.word_line;
        w.verify_margin = 1;
        w.verify_high_reread = k.reread;
        EXPECT_TRUE(w.svf_7k_read_wl(pointers, pointers, counts));
        const auto all = statements();
        size_t compares = 0, fills = 0;
        for (const std::string& s : starting(all, "SDR")) (s.find("TDO") != std::string::npos ? compares : fills)++;
        EXPECT_EQ(compares, k.compares) << k.word_line << " " << k.reread;
        EXPECT_EQ(fills, k.fills) << k.word_line << " " << k.reread;
        size_t high = 0;
        for (const std::string& s : starting(all, "SIR")) high += s == "SIR 10 TDI (032);";
        EXPECT_EQ(high, k.margin_high);
    }
}

// Two LABs (2N = 4), part type 696. Entry 0 holds index 0 (value 0xA5,
// mask 0xFF): C = 0, E = 0, words 35 - 5t. Entry 1 holds index 9 (value
// 0xFFFF becomes 0xFFF0, mask 24): C = 1, E = 2, words 77 - 5t. The read
// of sub-pass n takes words n, n + 5, ... at macrocell bit 15 - (x - n) / 5.
TEST_F(Svf7k, SiliconIdPlacementByHand) {
    PGMIO_SVF& w = one(small_7k(), 696, 1);
    PGMIO_PCF_NODE& e0 = entry(0, 1, 0, 0, 1);
    e0.c()[0] = 0xFF;
    PGMIO_PCF_NODE& e1 = entry(0, 1, 0, 9, 1);
    e1.c()[0] = 0xFF;
    unsigned short values[] = {0x00A5, 0xFFFF};
    unsigned short* value_pointers[] = {values};
    unsigned counts[] = {2};
    EXPECT_TRUE(w.svf_7k_create_silicon_id_vectors(value_pointers, counts));
    EXPECT_EQ(w.column_address, 0xFFFFFFFFu);
    std::vector<std::string> compares;
    for (const std::string& s : starting(statements(), "SDR 16"))
        if (s.find("TDO") != std::string::npos) compares.push_back(s);
    ASSERT_EQ(compares.size(), 10u);
    // Sub-pass 0: words 0, 10, 25, 35 -> bits 15, 13, 10, 8; mask 8-15.
    EXPECT_THAT(ones(bits(compares[0], "TDO")), ElementsAre(8, 10, 13, 15));
    EXPECT_THAT(ones(bits(compares[0], "MASK")), ElementsAre(8, 9, 10, 11, 12, 13, 14, 15));
    // Sub-pass 2: words 42, 47, 52, 57 -> bits 7, 6, 5, 4; mask words 57, 62.
    EXPECT_THAT(ones(bits(compares[2], "TDO")), ElementsAre(4, 5, 6, 7));
    EXPECT_THAT(ones(bits(compares[2], "MASK")), ElementsAre(3, 4));
    // Half 1 reads bit 1 of the words: nothing placed there.
    EXPECT_TRUE(ones(bits(compares[5], "TDO")).empty());
}

TEST_F(Svf7k, SiliconIdNeedsTwoEntriesInColumn0) {
    PGMIO_SVF& w = one(small_7k(), 696, 2);
    entry(0, 1, 1, 0, 1);
    entry(0, 1, 0, 1, 1);
    unsigned short values[] = {1, 2};
    unsigned short* value_pointers[] = {values};
    unsigned counts[] = {2};
    EXPECT_EQ(test_support::internal_error([&] { w.svf_7k_create_silicon_id_vectors(value_pointers, counts); }),
              "svf_7k_create_silicon_id_vectors");
}

// ---- 7kae ----------------------------------------------------------------------

// A 7kae device of `labs` LABs with `gia` GIA bits (register gia + 80 labs).
CPLD_GEOMETRY small_7kae(uint32_t labs, int32_t gia, std::vector<PGMIO_GIA_MASK> masks = {}) {
    CPLD_GEOMETRY g;
    g.mode = 8;
    g.labs = labs;
    g.gia = gia;
    g.mcsc = gia + 80 * static_cast<int32_t>(labs);
    g.adsr = g.mcsc;
    g.wlsr = 40;
    g.gia_masks = std::move(masks);
    return g;
}

class Svf7kae : public SvfCpldFixture {};

TEST_F(Svf7kae, SelectSkipsTheNextWordLineAboveLine1) {
    struct CASE {
        unsigned before, word_line;
        bool written;
    };
    const CASE cases[] = {
        {5, 6, false}, {0xFFFFFFFFu, 0, false}, {1, 2, true}, {0, 1, true}, {5, 7, true}, {6, 5, true},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        chain({"OLVAN7000AED3"});
        geometry(0, small_7kae(2, 0));
        for (unsigned c = 0; c < 8; ++c) column(0, c, 80);
        PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000AE_MODE, 8);
        w.column_address = k.before;
        w.svf_7kae_select_wl(k.word_line);
        EXPECT_EQ(w.column_address, k.word_line);
        const auto all = statements();
        if (!k.written) {
            EXPECT_TRUE(all.empty()) << k.before << "->" << k.word_line;
            continue;
        }
        ASSERT_EQ(all.size(), 3u) << k.before << "->" << k.word_line;
        EXPECT_EQ(all[0], "SIR 10 TDI (00E);");
        EXPECT_THAT(ones(bits(all[2])), ElementsAre(39 - k.word_line));
    }
}

// GIA masks 1 for j < 2 and 2 for j < 4: the run counter restarts with each
// new mask, so j = 0..3 read words 80, 81, 80, 81. Word 80 = 1, word 81 = 2
// set GIA positions 83 - 0 and 83 - 3.
TEST_F(Svf7kae, GiaBitsFollowTheRunCounter) {
    chain({"OLVAN7000AED3"});
    geometry(0, small_7kae(2, 4, {{2, 1}, {4, 2}}));
    PGMIO_PCF_NODE& node = column(0, 5, 82);
    node.a()[80] = 1;
    node.a()[81] = 2;
    PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000AE_MODE, 6);
    w.column_address = 5;
    uint32_t* data[] = {node.a()};
    unsigned counts[] = {82};
    EXPECT_TRUE(w.svf_generate_7kae_data(data, nullptr, counts, true));
    const auto sdr = starting(statements(), "SDR");
    ASSERT_EQ(sdr.size(), 1u);
    EXPECT_THAT(ones(bits(sdr[0])), ElementsAre(80, 83));
}

// Word 0 with bit H + 1 (first half, LAB 1) and bit 1 (second half, LAB 1).
TEST_F(Svf7kae, BlockOrdersByDie) {
    struct CASE {
        const char* device;
        uint32_t labs;
        std::vector<uint64_t> bits;
    };
    const CASE cases[] = {
        // Default: a(1) = H - 2, b(1) = 1.
        {"OLVAN7000AED3", 16, {6 * 80 + 79, 640 + 80 + 79}},
        // Die 682: a(1) = b(1) = (NOT 1 AND 4) OR 1 = 5.
        {"OLVAN7000AED1", 16, {5 * 80 + 79, 640 + 5 * 80 + 79}},
        // Die 683, H = 16: a(1) = 15 - 8, b(1) = 8.
        {"OLVAN7000AED2", 32, {7 * 80 + 79, 1280 + 8 * 80 + 79}},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        chain({k.device});
        geometry(0, small_7kae(k.labs, 0));
        PGMIO_PCF_NODE& node = column(0, 5, 80);
        node.a()[0] = (1u << (k.labs / 2 + 1)) | 2u;
        PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000AE_MODE, 6);
        w.column_address = 5;
        uint32_t* data[] = {node.a()};
        unsigned counts[] = {80};
        w.svf_generate_7kae_data(data, nullptr, counts, true);
        EXPECT_EQ(ones(bits(starting(statements(), "SDR")[0])), k.bits) << k.device;
    }
}

// Chain, TDO first: OLVAN7000AED3 with data in word line 5 (164 bits), an
// OLVAN7000AED3 with data only in word line 3 (its whole 164-bit register of
// ones), a GORRAN1KD1 (one BYPASS bit 0).
TEST_F(Svf7kae, ElementWithoutDataInTheWordLineShiftsOnes) {
    chain({"GORRAN1KD1", "OLVAN7000AED3", "OLVAN7000AED3"});
    geometry(0, small_7kae(2, 4, {{8, 1}}));
    geometry(1, small_7kae(2, 4, {{8, 1}}));
    column(0, 5, 84);
    column(1, 3, 84);
    PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000AE_MODE, 6);
    w.column_address = 5;
    std::vector<uint32_t> zeros(84, 0);
    uint32_t* data[] = {zeros.data(), nullptr, nullptr};
    unsigned counts[] = {84, 0, 0};
    w.svf_generate_7kae_data(data, data, counts, false);
    const auto sdr = starting(statements(), "SDR");
    ASSERT_EQ(sdr.size(), 1u);
    const std::vector<bool> tdo = bits(sdr[0], "TDO");
    ASSERT_EQ(tdo.size(), 164u + 164u + 1u);
    std::vector<uint64_t> expected;
    for (uint64_t i = 164; i < 328; ++i) expected.push_back(i);
    EXPECT_EQ(ones(tdo), expected);
    // Its ones compare nothing.
    EXPECT_TRUE(ones(bits(sdr[0], "MASK")).empty());
}

TEST_F(Svf7kae, RegisterThatIsNotGiaPlus80LabsIsAnInternalError) {
    chain({"OLVAN7000AED3"});
    CPLD_GEOMETRY g = small_7kae(2, 4, {{8, 1}});
    g.mcsc = 170;
    g.adsr = 170;
    geometry(0, g);
    PGMIO_PCF_NODE& node = column(0, 5, 84);
    PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000AE_MODE, 6);
    w.column_address = 5;
    uint32_t* data[] = {node.a()};
    unsigned counts[] = {84};
    EXPECT_EQ(test_support::internal_error([&] { w.svf_generate_7kae_data(data, nullptr, counts, true); }),
              "svf_generate_7kae_data");
}

// A register longer than the buffer the scan gives the position is caught
// before any bit is written past it.
TEST_F(Svf7kae, BitPastThePositionsBufferIsAnInternalError) {
    chain({"OLVAN7000AED3"});
    CPLD_GEOMETRY g = small_7kae(2, 4, {{8, 1}});
    g.adsr = 100;  // the scan's length, below the 164-bit register
    geometry(0, g);
    PGMIO_PCF_NODE& node = column(0, 5, 84);
    PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000AE_MODE, 6);
    w.column_address = 5;
    uint32_t* data[] = {node.a()};
    unsigned counts[] = {84};
    EXPECT_EQ(test_support::internal_error([&] { w.svf_generate_7kae_data(data, nullptr, counts, true); }),
              "svf_generate_7kae_data");
}

// ---- 9k --------------------------------------------------------------------------

class Svf9k : public SvfCpldFixture {
protected:
    // One 9k device with data at `address` (the instructions go to the
    // devices with data in the selected address).
    PGMIO_SVF& one(unsigned address = 0) {
        chain({"OLVAN9000D1"});
        CPLD_GEOMETRY g;
        g.mode = 2;
        g.labs = 2;
        g.wlsr = 800;
        geometry(0, g);
        column(0, address, 1);
        return writer(PGMIO_SVF::SVF_OLVAN9000_MODE, address + 1);
    }
};

TEST_F(Svf9k, SelectBitsPerBlock) {
    struct CASE {
        unsigned address;
        std::vector<uint64_t> bits;
    };
    const CASE cases[] = {
        {5, {785}},                                      // 790 + f, f = -5
        {1040, {166, 318, 470, 622, 774}},               // f = -5
        {2071, {23, 159, 175, 311, 327, 463, 479, 615, 631, 767}},  // f = -2
        {4100, {786}},                                   // 789 + f
        {8200, {782}},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        PGMIO_SVF& w = one(k.address);
        w.svf_9k_select_wl(k.address);
        const auto all = statements();
        EXPECT_EQ(starting(all, "SIR")[0], "SIR 10 TDI (01E);");
        EXPECT_EQ(starting(all, "SIR")[1], "SIR 10 TDI (392);");  // 914
        const auto sdr = starting(all, "SDR");
        ASSERT_EQ(sdr.size(), 1u);
        EXPECT_EQ(ones(bits(sdr[0])), k.bits) << k.address;
        EXPECT_EQ(w.column_address, k.address);
    }
}

TEST_F(Svf9k, UnknownBlockIsAnInternalError) {
    PGMIO_SVF& w = one();
    for (unsigned address : {0x0C00u, 0x4000u, 0x1400u})
        EXPECT_EQ(test_support::internal_error([&] { w.svf_9k_select_wl(address); }), "svf_9k_select_wl") << address;
    EXPECT_TRUE(text().empty());
}

}  // namespace

namespace {

// Bits that fall outside the position's buffer although the register
// length fits: caught where the bit is written.
class SvfImageGuard : public SvfCpldFixture {};

TEST_F(SvfImageGuard, SevenKaeBlockOrderPastTheRegister) {
    // Die 682 places LAB 0 of the first half in slot 4: with one LAB pair
    // that is bit 399 of a 164-bit register.
    chain({"OLVAN7000AED1"});
    geometry(0, small_7kae(2, 4, {{8, 1}}));
    PGMIO_PCF_NODE& node = column(0, 5, 84);
    PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000AE_MODE, 6);
    w.column_address = 5;
    uint32_t* data[] = {node.a()};
    unsigned counts[] = {84};
    EXPECT_EQ(test_support::internal_error([&] { w.svf_generate_7kae_data(data, nullptr, counts, true); }),
              "svf_generate_7kae_data");
}

TEST_F(SvfImageGuard, SevenKWordLineBeyondTheSelectRegister) {
    // Word line 140 of a 110-bit select register: bit 110 + 19 - 140 < 0.
    chain({"LXR5316VT62"});
    geometry(0, small_7k(), 696);
    for (unsigned c = 0; c <= 140; ++c) column(0, c, 1);
    PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000_MODE, 141);
    EXPECT_EQ(test_support::internal_error([&] { w.svf_7k_select_wl(140); }), "svf_7k_select_wl");
}

}  // namespace

// ---- 9k routines: bulk erase, word-line program and read, array read,
// silicon id. Every expectation is the instruction sequence and the scans
// the OLVAN9000 algorithm asks for, worked out by hand from its register
// layout: ADSR (kind 1) 10 bits, GHDSR (3) 6, GHIODSR (4) 7, PDSR (5) 96,
// MCSC (6) 12, three rows.
using svf_test::CPLD_GEOMETRY;
using svf_test::SvfCpldFixture;

class Svf9kRoutines : public SvfCpldFixture {
protected:
    // One 9k device (part type 702) with `words` words in column `address`.
    PGMIO_SVF& one(unsigned address, unsigned words) {
        chain({"OLVAN9000D1"});
        CPLD_GEOMETRY g;
        g.mode = 2;
        g.labs = 2;
        g.wlsr = 800;
        g.adsr = 10;
        g.ghdsr = 6;
        g.ghiodsr = 7;
        g.pdsr = 96;
        g.mcsc = 12;
        g.rows = 3;
        geometry(0, g, 702);
        column(0, address, words);
        PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN9000_MODE, address + 1);
        w.column_address = address;
        return w;
    }

    // The instructions of the SIR statements written since the last call,
    // and the data scans, in order.
    struct SCANS {
        std::vector<unsigned> instructions;
        std::vector<std::string> data;
        std::string text;  // the statements as written
    };
    SCANS scans() {
        SCANS s;
        s.text = m_out.str();
        for (const std::string& statement : statements()) {
            if (statement.rfind("SIR ", 0) == 0) {
                const size_t open = statement.find('(');
                s.instructions.push_back(
                    static_cast<unsigned>(std::stoul(statement.substr(open + 1, statement.find(')') - open - 1), nullptr, 16)));
            } else if (statement.rfind("SDR ", 0) == 0) {
                s.data.push_back(statement);
            }
        }
        return s;
    }

    // One compare of the array read: the words' bit and first word.
    struct COMPARE_AT {
        unsigned bit;
        unsigned first;
    };

    // The bits of `n` register bits loaded last word first from bit `bit`
    // of words[first], words[first + step], ...: register bit t takes word
    // first + step × (n - 1 - t).
    static std::vector<uint64_t> loaded(const std::vector<uint32_t>& words, unsigned n, unsigned bit,
                                        unsigned first = 0, unsigned step = 1) {
        std::vector<uint64_t> out;
        for (unsigned t = 0; t < n; ++t)
            if ((words[first + step * (n - 1 - t)] >> bit) & 1u) out.push_back(t);
        return out;
    }
};

// Flood (914), the word-line select register (30) all ones, erase
// select (910) with the 10 ms pulse, then the select register cleared; the
// column address goes back to 0.
TEST_F(Svf9kRoutines, BulkEraseScans) {
    PGMIO_SVF& w = one(5, 1);
    w.svf_9k_bulk_erase(10);
    const SCANS s = scans();
    EXPECT_EQ(s.instructions, (std::vector<unsigned>{914, 30, 6, 910, 10, 914, 30}));
    ASSERT_EQ(s.data.size(), 2u);
    EXPECT_EQ(s.data[0].rfind("SDR 800 ", 0), 0u) << s.data[0];
    EXPECT_EQ(ones(bits(s.data[0])).size(), 800u);
    EXPECT_TRUE(ones(bits(s.data[1])).empty());
    EXPECT_THAT(s.text, ::testing::HasSubstr(" 100003 TCK"));
    EXPECT_EQ(w.column_address, 0u);
}

// Program per block: the address block says which register takes which
// bit of the words, under which instruction, and how many pulses
// (6, 10, 914) follow.
TEST_F(Svf9kRoutines, ProgramWordLineByBlock) {
    struct LOAD {
        unsigned instruction;
        unsigned n;    // register bits
        unsigned bit;  // of every word
    };
    struct CASE {
        const char* name;
        unsigned address;
        unsigned words;
        std::vector<unsigned> instructions;
        std::vector<LOAD> loads;  // the non-select scans, in order
    };
    const std::vector<CASE> cases = {
        {"block 0: the pulse alone", 5, 1, {6, 10, 914}, {}},
        {"left half of 0x0400", 1040, 10,
         {22, 150, 278, 406, 534, 6, 10, 914},
         {{22, 10, 0}, {150, 10, 1}, {278, 10, 2}, {406, 10, 3}, {534, 10, 4}}},
        {"right half of 0x0400", 1180, 10,
         {26, 154, 282, 410, 538, 6, 10, 914},
         {{26, 10, 8}, {154, 10, 9}, {282, 10, 10}, {410, 10, 11}, {538, 10, 12}}},
        {"both halves of 0x0400", 1100, 10,
         {22, 150, 278, 406, 534, 6, 10, 914, 30, 914, 26, 154, 282, 410, 538, 6, 10, 914},
         {{22, 10, 0}, {150, 10, 1}, {278, 10, 2}, {406, 10, 3}, {534, 10, 4},
          {26, 10, 8}, {154, 10, 9}, {282, 10, 10}, {410, 10, 11}, {538, 10, 12}}},
        {"rows of 0x0800", 2071, 6,
         {42, 6, 10, 914, 30, 914, 170, 6, 10, 914, 30, 914, 298, 6, 10, 914},
         {{42, 6, 0}, {170, 6, 1}, {298, 6, 2}}},
        {"0x1000", 4100, 7, {50, 6, 10, 914}, {{50, 7, 0}}},
        {"0x2000", 8200, 96, {46, 6, 10, 914}, {{46, 96, 0}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        PGMIO_SVF& w = one(c.address, c.words);
        std::vector<uint32_t> words(c.words);
        for (unsigned i = 0; i < c.words; ++i) words[i] = 0x12345u * (i + 3) ^ (i << 7);
        uint32_t* pointers[] = {words.data()};
        unsigned counts[] = {c.words};
        ASSERT_TRUE(w.svf_9k_program_wl(pointers, counts));
        const SCANS s = scans();
        EXPECT_EQ(s.instructions, c.instructions);
        std::vector<std::string> loads;
        for (const std::string& scan : s.data)
            if (scan.rfind("SDR 800 ", 0) != 0) loads.push_back(scan);
        ASSERT_EQ(loads.size(), c.loads.size());
        for (size_t i = 0; i < loads.size(); ++i) {
            EXPECT_EQ(loads[i].rfind("SDR " + std::to_string(c.loads[i].n) + " ", 0), 0u) << loads[i];
            EXPECT_EQ(ones(bits(loads[i])), loaded(words, c.loads[i].n, c.loads[i].bit)) << i;
        }
        // The program pulse: 30 ms at 10 MHz, and the 3 TCK every wait
        // gets.
        EXPECT_THAT(s.text, ::testing::HasSubstr(" 300003 TCK"));
    }
    TearDown();
    SetUp();
    PGMIO_SVF& w = one(0x0C00, 1);
    std::vector<uint32_t> words(1, 0);
    uint32_t* pointers[] = {words.data()};
    unsigned counts[] = {1};
    EXPECT_EQ(test_support::internal_error([&] { w.svf_9k_program_wl(pointers, counts); }), "svf_9k_program_wl");
}

// Read per address range: the margin instruction (low margin with
// verify_margin 0, else normal), the register's select instruction and a
// compare of the register against bit `bit` of every `step`-th word from
// `first`, with the mask's bits; the high-margin re-read repeats each
// compare after the high-margin instruction.
TEST_F(Svf9kRoutines, ReadWordLineByRange) {
    struct COMPARE {
        unsigned n, bit, first, step;
    };
    struct CASE {
        const char* name;
        unsigned address;
        unsigned words;
        unsigned margin;
        bool reread;
        std::vector<unsigned> instructions;
        std::vector<COMPARE> compares;
    };
    const std::vector<CASE> cases = {
        {"left half of 0x0400, low margin", 1040, 60, 0, false,
         {66, 34, 66, 162, 66, 290, 66, 418, 66, 546},
         {{12, 0, 0, 5}, {12, 1, 1, 5}, {12, 2, 2, 5}, {12, 3, 3, 5}, {12, 4, 4, 5}}},
        {"right half of 0x0400", 1190, 60, 1, false,
         {62, 38, 62, 166, 62, 294, 62, 422, 62, 550},
         {{12, 8, 0, 5}, {12, 9, 1, 5}, {12, 10, 2, 5}, {12, 11, 3, 5}, {12, 12, 4, 5}}},
        {"rows of 0x0800", 2070, 6, 0, false, {58, 42, 58, 170, 58, 298}, {{6, 0, 0, 1}, {6, 1, 0, 1}, {6, 2, 0, 1}}},
        {"0x1000 with the re-read", 4100, 7, 0, true, {74, 50, 70, 50}, {{7, 0, 0, 1}, {7, 0, 0, 1}}},
        {"0x2000", 8200, 96, 1, false, {70, 46}, {{96, 0, 0, 1}}},
        {"first word line of 0x2000", 8192, 96, 1, false, {78, 70, 46}, {{96, 0, 0, 1}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        PGMIO_SVF& w = one(c.address, c.words);
        w.verify_margin = c.margin;
        w.verify_high_reread = c.reread;
        std::vector<uint32_t> expected(c.words), mask(c.words);
        for (unsigned i = 0; i < c.words; ++i) {
            expected[i] = 0x9E3779B9u * (i + 1);
            mask[i] = ~(0x0F0F0F0Fu << (i % 4));
        }
        uint32_t* e[] = {expected.data()};
        uint32_t* m[] = {mask.data()};
        unsigned counts[] = {c.words};
        ASSERT_TRUE(w.svf_9k_read_wl(e, m, counts));
        const SCANS s = scans();
        EXPECT_EQ(s.instructions, c.instructions);
        ASSERT_EQ(s.data.size(), c.compares.size());
        std::vector<uint64_t> in_force;  // SVF keeps the last MASK given
        for (size_t i = 0; i < s.data.size(); ++i) {
            const COMPARE& k = c.compares[i];
            EXPECT_EQ(s.data[i].rfind("SDR " + std::to_string(k.n) + " ", 0), 0u) << s.data[i];
            EXPECT_EQ(ones(bits(s.data[i], "TDO")), loaded(expected, k.n, k.bit, k.first, k.step)) << i;
            if (s.data[i].find(" MASK (") != std::string::npos) in_force = ones(bits(s.data[i], "MASK"));
            EXPECT_EQ(in_force, loaded(mask, k.n, k.bit, k.first, k.step)) << i;
        }
    }
    TearDown();
    SetUp();
    PGMIO_SVF& w = one(3000, 1);
    std::vector<uint32_t> words(1, 0);
    uint32_t* pointers[] = {words.data()};
    unsigned counts[] = {1};
    EXPECT_EQ(test_support::internal_error([&] { w.svf_9k_read_wl(pointers, pointers, counts); }), "svf_9k_read_wl");
}

// A word line of both halves is read as the array: the walking preload
// (918 and the address register's pattern n), then for each of its five
// patterns both halves' five MCSC compares, from word n on in steps of 5.
TEST_F(Svf9kRoutines, ReadArrayWalksFivePreloads) {
    PGMIO_SVF& w = one(1100, 60);
    w.verify_margin = 0;
    std::vector<uint32_t> expected(60), mask(60, 0xFFFFFFFFu);
    for (unsigned i = 0; i < 60; ++i) expected[i] = 0x2545F491u * (i + 7);
    uint32_t* e[] = {expected.data()};
    uint32_t* m[] = {mask.data()};
    unsigned counts[] = {60};
    ASSERT_TRUE(w.svf_9k_read_wl(e, m, counts));
    const SCANS s = scans();
    std::vector<unsigned> instructions;
    std::vector<COMPARE_AT> compares;
    for (unsigned n = 0; n < 5; ++n) {
        instructions.push_back(918);
        for (unsigned side = 0; side < 2; ++side)
            for (unsigned j = 0; j < 5; ++j) {
                instructions.push_back(66);
                instructions.push_back((side == 0 ? 34 : 38) + 128 * j);
                compares.push_back({side == 0 ? j : j + 8, n});
            }
    }
    EXPECT_EQ(s.instructions, instructions);
    size_t preloads = 0, k = 0;
    for (const std::string& scan : s.data) {
        if (scan.find("TDO") == std::string::npos) {
            // The preload: ADSR bits 4 - n, 9 - n of pattern n.
            EXPECT_EQ(scan.rfind("SDR 10 ", 0), 0u) << scan;
            EXPECT_EQ(ones(bits(scan)), (std::vector<uint64_t>{4 - preloads, 9 - preloads})) << preloads;
            ++preloads;
            continue;
        }
        ASSERT_LT(k, compares.size());
        EXPECT_EQ(ones(bits(scan, "TDO")), loaded(expected, 12, compares[k].bit, compares[k].first, 5)) << k;
        ++k;
    }
    EXPECT_EQ(preloads, 5u);
    EXPECT_EQ(k, 50u);
    TearDown();
    SetUp();
    PGMIO_SVF& outside = one(1058, 60);
    EXPECT_EQ(test_support::internal_error([&] { outside.svf_9k_read_array(e, m, counts); }), "svf_9k_read_array");
}

// The silicon id: the select register cleared under 914 and 30, then the
// PDSR compared at word line 8193: value v's field bit b at register bit
// start(v) + b, masked over every field bit.
TEST_F(Svf9kRoutines, SiliconIdFieldsInThePdsr) {
    PGMIO_SVF& w = one(8193, 96);
    entry(0, 1, 8193, 0, 15);
    std::vector<unsigned short> values = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x15, 0x5, 0x6, 0x1B, 0x3, 0x11, 1};
    unsigned short* pointers[] = {values.data()};
    unsigned n_values[] = {15};
    ASSERT_TRUE(w.svf_9k_create_silicon_id_vectors(pointers, n_values));
    const SCANS s = scans();
    EXPECT_EQ(s.instructions, (std::vector<unsigned>{914, 30, 70, 46}));
    ASSERT_EQ(s.data.size(), 2u);
    EXPECT_TRUE(ones(bits(s.data[0])).empty());
    const unsigned widths[] = {8, 8, 8, 8, 8, 8, 8, 8, 5, 3, 3, 5, 3, 5, 1};
    const unsigned starts[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 69, 72, 75, 80, 83, 88};
    std::vector<uint64_t> tdo, mask;
    for (unsigned v = 0; v < 15; ++v)
        for (unsigned b = 0; b < widths[v]; ++b) {
            if ((values[v] >> b) & 1u) tdo.push_back(starts[v] + b);
            mask.push_back(starts[v] + b);
        }
    std::sort(tdo.begin(), tdo.end());
    std::sort(mask.begin(), mask.end());
    EXPECT_EQ(s.data[1].rfind("SDR 96 ", 0), 0u) << s.data[1];
    EXPECT_EQ(ones(bits(s.data[1], "TDO")), tdo);
    EXPECT_EQ(ones(bits(s.data[1], "MASK")), mask);
    EXPECT_EQ(w.column_address, 0u);
}

}  // namespace svf_eeprom_test
