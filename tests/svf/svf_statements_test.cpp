// The SVF writer's statement layer: scan layout and wrap, MASK and RUNTEST
// memories, chain-wide data scans, bit-stream builders, TCK counts and the
// writer's fixed state. Expected texts are written from the layout rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pgm_bit_array.h"
#include "prefstore/prefstore.h"
#include "svf_writer_fixture.h"

namespace svf_statements_test {

namespace {

using svf_test::SvfWriterFixture;
using ::testing::HasSubstr;

using Bytes = std::vector<unsigned char>;
const char* c(const Bytes& b) { return b.empty() ? "" : reinterpret_cast<const char*>(b.data()); }

class SvfStatements : public SvfWriterFixture {};

TEST_F(SvfStatements, ScanFieldsPrintTheTopGroupMaskedAndTheRestAsBytes) {
    struct CASE {
        SVFE_STATEMENT kind;
        uint64_t bits;
        Bytes tdi, tdo, mask, smask;
        const char* expected;
    };
    const CASE cases[] = {
        {SVFE_SDR, 12, {0x34, 0x0A}, {}, {}, {}, "SDR 12 TDI (A34);\n"},
        // Bits above the count are dropped from the top group.
        {SVFE_SDR, 12, {0x34, 0xFA}, {}, {}, {}, "SDR 12 TDI (A34);\n"},
        {SVFE_SDR, 13, {0x34, 0x1F}, {}, {}, {}, "SDR 13 TDI (1F34);\n"},
        {SVFE_SDR, 13, {0x34, 0xE5}, {}, {}, {}, "SDR 13 TDI (0534);\n"},
        {SVFE_SIR, 3, {0xFD}, {}, {}, {}, "SIR 3 TDI (5);\n"},
        {SVFE_SIR, 16, {0x01, 0x80}, {}, {}, {}, "SIR 16 TDI (8001);\n"},
        {SVFE_SDR, 0, {0x00}, {}, {}, {}, "SDR 0 TDI ();\n"},
        {SVFE_HDR, 8, {0x00}, {0xFF}, {0x0F}, {}, "HDR 8 TDI (00) TDO (FF) MASK (0F);\n"},
        {SVFE_HIR, 1, {0x01}, {}, {}, {}, "HIR 1 TDI (1);\n"},
        {SVFE_TDR, 4, {0x0C}, {}, {}, {0x01}, "TDR 4 TDI (C) SMASK (1);\n"},
        {SVFE_TIR, 20, {0x45, 0x23, 0xF1}, {0x00, 0x00, 0x00}, {}, {}, "TIR 20 TDI (12345) TDO (00000);\n"},
    };
    for (const CASE& k : cases) {
        svf().compress_mask = false;
        svf().create_statement(k.kind, k.bits, c(k.tdi), k.tdo.empty() ? nullptr : c(k.tdo),
                               k.mask.empty() ? nullptr : c(k.mask), k.smask.empty() ? nullptr : c(k.smask), nullptr);
        EXPECT_EQ(text(), k.expected) << k.expected;
    }
}

TEST_F(SvfStatements, CommentIsAppendedOnceAndTheCallersBufferCleared) {
    char comment[32] = "check id";
    const unsigned char tdi[] = {0xAB};
    svf().create_statement(SVFE_SDR, 8, reinterpret_cast<const char*>(tdi), nullptr, nullptr, nullptr, comment);
    EXPECT_EQ(comment[0], 0);
    svf().create_statement(SVFE_SDR, 8, reinterpret_cast<const char*>(tdi), nullptr, nullptr, nullptr, comment);
    std::strcpy(comment, "end");
    svf().create_statement(SVFE_ENDDR, "IDLE", comment);
    const char* states[] = {"RESET", "IDLE"};
    std::strcpy(comment, "go");
    svf().create_statement(SVFE_STATE, 2, states, comment);
    svf().create_statement(SVFE_TRST, "ABSENT", nullptr);
    svf().create_statement(SVFE_ENDIR, "IRPAUSE", nullptr);
    char line[] = " banner";
    svf().create_statement(SVFE_COMMENT, line);
    svf().create_statement(SVFE_COMMENT, nullptr);
    EXPECT_EQ(text(),
              "SDR 8 TDI (AB); !check id\n"
              "SDR 8 TDI (AB);\n"
              "ENDDR IDLE; !end\n"
              "STATE RESET IDLE; !go\n"
              "TRST ABSENT;\n"
              "ENDIR IRPAUSE;\n"
              "! banner\n"
              "!\n");
}

// 300 bytes: "SDR 2400 TDI (" is 14 columns; two-digit groups are written
// while the column is at most 254, so the first line ends at column 256
// after 121 groups, a tab line holds 127 groups (255 columns), and the
// last 52 groups close the scan.
TEST_F(SvfStatements, LongScanWrapsWithATabAndKeepsEveryDigit) {
    Bytes tdi(300);
    for (size_t i = 0; i < tdi.size(); ++i) tdi[i] = static_cast<unsigned char>(i * 7 + 1);
    svf().create_statement(SVFE_SDR, 2400, c(tdi), nullptr, nullptr, nullptr, nullptr);
    const std::string out = text();
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0].size(), 256u);
    EXPECT_EQ(lines[0].substr(0, 14), "SDR 2400 TDI (");
    EXPECT_EQ(lines[1].size(), 255u);
    EXPECT_EQ(lines[1][0], '\t');
    EXPECT_EQ(lines[2].size(), 1u + 104 + 2);
    EXPECT_EQ(lines[2].substr(lines[2].size() - 2), ");");
    std::string hex;
    char two[3];
    for (size_t i = tdi.size(); i-- > 0;) {
        std::snprintf(two, sizeof two, "%02X", tdi[i]);
        hex += two;
    }
    const std::string joined = lines[0].substr(14) + lines[1].substr(1) + lines[2].substr(1, 104);
    EXPECT_EQ(joined, hex);
}

// A scan whose text passes the writer's output pieces keeps one layout:
// every line at most 256 columns, continuation lines on a tab, every digit
// in order, one closing.
TEST_F(SvfStatements, ScanTextLongerThanOneOutputPieceKeepsItsLayout) {
    Bytes tdi(700001);
    for (size_t i = 0; i < tdi.size(); ++i) tdi[i] = static_cast<unsigned char>(i * 13 + (i >> 8));
    const uint64_t bits = tdi.size() * 8 - 3;  // a 5-bit top group
    svf().create_statement(SVFE_SDR, bits, c(tdi), nullptr, nullptr, nullptr, nullptr);
    const std::string out = text();
    std::string hex;
    char two[3];
    std::snprintf(two, sizeof two, "%02X", tdi.back() & 0x1F);
    hex += two;
    for (size_t i = tdi.size() - 1; i-- > 0;) {
        std::snprintf(two, sizeof two, "%02X", tdi[i]);
        hex += two;
    }
    const std::string head = "SDR " + std::to_string(bits) + " TDI (";
    ASSERT_EQ(out.substr(0, head.size()), head);
    std::string joined;
    size_t lines = 0;
    for (size_t start = 0; start < out.size();) {
        const size_t end = out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(start, end - start);
        EXPECT_LE(line.size(), 256u) << "line " << lines;
        if (lines == 0)
            joined += line.substr(head.size());
        else {
            ASSERT_EQ(line[0], '\t') << "line " << lines;
            joined += line.substr(1);
        }
        ++lines;
        start = end + 1;
    }
    ASSERT_GE(joined.size(), 2u);
    EXPECT_EQ(joined.substr(joined.size() - 2), ");");
    EXPECT_EQ(joined.substr(0, joined.size() - 2), hex);
}

// 121 bytes after "SDR 968 TDI (" (13 columns) end at column 255: ")" takes
// column 256, so ";" goes to a tab line; a comment that would pass the line
// that would pass the line follows on a tab line.
TEST_F(SvfStatements, CloseAndCommentMoveToATabLineAtTheLineEnd) {
    Bytes tdi(121, 0x5A);
    char comment[] = "wide";
    svf().create_statement(SVFE_SDR, 968, c(tdi), nullptr, nullptr, nullptr, comment);
    std::string digits;
    for (int i = 0; i < 121; ++i) digits += "5A";
    EXPECT_EQ(text(), "SDR 968 TDI (" + digits + ")\n\t; !wide\n");
    Bytes small(1, 0x01);
    std::string long_comment(250, 'c');
    std::vector<char> buffer(long_comment.begin(), long_comment.end());
    buffer.push_back(0);
    svf().create_statement(SVFE_SIR, 8, c(small), nullptr, nullptr, nullptr, buffer.data());
    EXPECT_EQ(text(), "SIR 8 TDI (01);\n\t !" + long_comment + "\n");
}

TEST_F(SvfStatements, SdrMaskIsLeftOutWhileItRepeatsAndForgottenByAnotherLength) {
    const Bytes zero{0x00, 0x00}, ones{0xFF, 0xFF}, m1{0x0F}, m2{0xF0};
    struct STEP {
        uint64_t bits;
        const Bytes* mask;
        const char* expected;
    };
    const STEP steps[] = {
        {8, &m1, "SDR 8 TDI (00) TDO (FF) MASK (0F);\n"},
        {8, &m1, "SDR 8 TDI (00) TDO (FF);\n"},
        {8, &m2, "SDR 8 TDI (00) TDO (FF) MASK (F0);\n"},
        {8, nullptr, "SDR 8 TDI (00) TDO (FF);\n"},  // same length: SVF keeps the mask
        {8, &m2, "SDR 8 TDI (00) TDO (FF);\n"},
        {16, nullptr, "SDR 16 TDI (0000) TDO (FFFF);\n"},  // another length: forgotten
        {8, &m2, "SDR 8 TDI (00) TDO (FF) MASK (F0);\n"},
    };
    for (const STEP& s : steps) {
        svf().create_statement(SVFE_SDR, s.bits, c(zero), c(ones), s.mask ? c(*s.mask) : nullptr, nullptr, nullptr);
        EXPECT_EQ(text(), s.expected);
    }
    // Instruction scans and a writer without compression always write it.
    svf().create_statement(SVFE_SIR, 8, c(zero), c(ones), c(m2), nullptr, nullptr);
    svf().create_statement(SVFE_SIR, 8, c(zero), c(ones), c(m2), nullptr, nullptr);
    EXPECT_EQ(text(), "SIR 8 TDI (00) TDO (FF) MASK (F0);\nSIR 8 TDI (00) TDO (FF) MASK (F0);\n");
    svf().compress_mask = false;
    svf().create_statement(SVFE_SDR, 8, c(zero), c(ones), c(m2), nullptr, nullptr);
    EXPECT_EQ(text(), "SDR 8 TDI (00) TDO (FF) MASK (F0);\n");
}

TEST_F(SvfStatements, RuntestNamesStatesOnlyWhenTheyChange) {
    char comment[] = "settle";
    svf().create_statement(SVFE_RUNTEST, "IDLE", 13, "IDLE", nullptr);
    svf().create_statement(SVFE_RUNTEST, "IDLE", 13, "IDLE", comment);
    svf().create_statement(SVFE_WAIT, "DRPAUSE", 5, "IDLE", nullptr);
    svf().create_statement(SVFE_RUNTEST, "DRPAUSE", 5, "IRPAUSE", nullptr);
    svf().create_statement(SVFE_RUNTEST, nullptr, 7, nullptr, nullptr);
    EXPECT_EQ(text(),
              "RUNTEST IDLE 13 TCK ENDSTATE IDLE;\n"
              "RUNTEST 13 TCK; !settle\n"
              "RUNTEST DRPAUSE 5 TCK;\n"
              "RUNTEST 5 TCK ENDSTATE IRPAUSE;\n"
              "RUNTEST 7 TCK;\n");
}

// 100 s at 25 MHz is 2500000000 clocks: more than one RUNTEST carries, so
// the wait continues in a second one with the same states.
TEST_F(SvfStatements, WaitLongerThanOneRuntestIsSplitWithoutLosingClocks) {
    svf(25000000).runtest("IDLE", 100000000, "IDLE", nullptr);
    EXPECT_EQ(text(), "RUNTEST IDLE 2147483647 TCK ENDSTATE IDLE;\nRUNTEST 352516353 TCK;\n");
    svf().create_statement(SVFE_RUNTEST, "IDLE", 3 * 2147483647ull + 1, "IDLE", nullptr);
    EXPECT_EQ(text(), "RUNTEST 2147483647 TCK;\nRUNTEST 2147483647 TCK;\nRUNTEST 2147483647 TCK;\nRUNTEST 1 TCK;\n");
}

TEST_F(SvfStatements, WrongStatementCallsAreInternalErrors) {
    const unsigned char b[] = {0};
    const char* states[] = {"IDLE"};
    struct CASE {
        const char* what;
        std::function<void()> call;
        const char* error;
    };
    const CASE cases[] = {
        {"scan kind for ENDDR", [&] { svf().create_statement(SVFE_SDR, "IDLE", nullptr); }, "wrong create statement function"},
        {"null end state", [&] { svf().create_statement(SVFE_ENDDR, nullptr, nullptr); }, "create statement type 1"},
        {"STATE without states", [&] { svf().create_statement(SVFE_STATE, 0, states, nullptr); }, "wrong create statement function"},
        {"STATE list null", [&] { svf().create_statement(SVFE_STATE, 1, nullptr, nullptr); }, "wrong create statement function"},
        {"ENDIR kind for STATE", [&] { svf().create_statement(SVFE_ENDIR, 1, states, nullptr); }, "wrong create statement function"},
        {"RUNTEST kind for a scan",
         [&] { svf().create_statement(SVFE_RUNTEST, 8, reinterpret_cast<const char*>(b), nullptr, nullptr, nullptr, nullptr); },
         "wrong create statement function"},
        {"scan kind for RUNTEST", [&] { svf().create_statement(SVFE_SIR, "IDLE", 5, "IDLE", nullptr); }, "wrong create statement function"},
        {"scan kind for a comment", [&] { svf().create_statement(SVFE_SDR, nullptr); }, "wrong create statement function"},
    };
    for (const CASE& k : cases) EXPECT_THAT(test_support::internal_error(k.call), HasSubstr(k.error)) << k.what;
    EXPECT_EQ(text(), "");
}

// ---- data scans ----------------------------------------------------------

// Positions of 4, 8 and 3 bits: position 0 at bit 0, position 1 at bit 4,
// position 2 at bit 12; 15 bits in all.
TEST_F(SvfStatements, DataScansConcatenatePositionsFromBitZero) {
    scan_buffers(3, 24);
    unsigned n_bits[] = {4, 8, 3};
    char d0[] = {0x5}, d1[] = {static_cast<char>(0xAB)}, d2[] = {0x6};
    char* data[] = {d0, d1, d2};
    svf().load_dr(n_bits, data, nullptr);
    EXPECT_EQ(text(), "SDR 15 TDI (6AB5);\n");

    char m0[] = {0xF}, m1[] = {static_cast<char>(0xFF)}, m2[] = {0x7};
    char* masks[] = {m0, m1, m2};
    svf().read_dr(n_bits, data, masks, nullptr);
    EXPECT_EQ(text(), "SDR 15 TDI (7FFF) TDO (6AB5) MASK (7FFF);\n");

    svf().read_dr(n_bits, data, nullptr, nullptr);
    EXPECT_EQ(text(), "SDR 15 TDI (7FFF) TDO (6AB5);\n");
}

// A position without a mask keeps its place: its bits are not compared
// and the next position's mask stays at that position's data offset.
TEST_F(SvfStatements, PositionWithoutMaskComparesNothingAndShiftsNoMask) {
    struct CASE {
        bool mask0, mask1, mask2;
        const char* mask_text;
    };
    const CASE cases[] = {
        {true, false, true, "700F"},
        {false, true, false, "0FF0"},
        {false, false, false, "0000"},
        {false, false, true, "7000"},
    };
    for (const CASE& k : cases) {
        scan_buffers(3, 24);  // stale ones in the mask image
        svf().compress_mask = false;
        unsigned n_bits[] = {4, 8, 3};
        char d0[] = {0x5}, d1[] = {static_cast<char>(0xAB)}, d2[] = {0x6};
        char* data[] = {d0, d1, d2};
        char m0[] = {0xF}, m1[] = {static_cast<char>(0xFF)}, m2[] = {0x7};
        char* masks[] = {k.mask0 ? m0 : nullptr, k.mask1 ? m1 : nullptr, k.mask2 ? m2 : nullptr};
        svf().read_dr(n_bits, data, masks, nullptr);
        EXPECT_EQ(text(), std::string("SDR 15 TDI (7FFF) TDO (6AB5) MASK (") + k.mask_text + ");\n") << k.mask_text;
    }
}

TEST_F(SvfStatements, SwapShiftsThePositionsOwnTdiAndRestoresTheOnes) {
    scan_buffers(3, 24);
    unsigned n_bits[] = {4, 8, 3};
    char t0[] = {0x0}, t2[] = {0x2};
    char* tdi[] = {t0, nullptr, t2};
    char d0[] = {0x1}, d1[] = {0x22}, d2[] = {0x3};
    char* expected[] = {d0, d1, d2};
    svf().swap_dr(n_bits, tdi, expected, nullptr, nullptr);
    EXPECT_EQ(text(), "SDR 15 TDI (2FF0) TDO (3221);\n");
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(static_cast<unsigned char>(m_ones[i]), 0xFF) << i;
}

TEST_F(SvfStatements, AdvanceShiftsOnesOrZerosWithinTheDataRegister) {
    scan_buffers(2, 24);
    svf().advance_dr(10, 1, nullptr);
    svf().advance_dr(10, 0, nullptr);
    svf().advance_dr(24, 7, nullptr);
    EXPECT_EQ(text(), "SDR 10 TDI (3FF);\nSDR 10 TDI (000);\nSDR 24 TDI (FFFFFF);\n");
    EXPECT_THAT(test_support::internal_error([&] { svf().advance_dr(25, 1, nullptr); }), HasSubstr("n_dr_bits"));
    unsigned n_bits[] = {20, 5};
    char d0[3] = {}, d1[1] = {};
    char* data[] = {d0, d1};
    EXPECT_THAT(test_support::internal_error([&] { svf().load_dr(n_bits, data, nullptr); }), HasSubstr("n_dr_bits"));
    EXPECT_EQ(text(), "");
}

// ---- bit streams -----------------------------------------------------------

class SvfStreams : public SvfWriterFixture {
protected:
    void SetUp() override {
        SvfWriterFixture::SetUp();
        m_chain.assign(3, nullptr);
        svf().m_device_chain = &m_chain;
    }
    void TearDown() override {
        delete[] m_a;
        delete[] m_b;
        SvfWriterFixture::TearDown();
    }
    static std::vector<unsigned> bytes(const unsigned char* s, size_t n) { return std::vector<unsigned>(s, s + n); }

    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
    unsigned char* m_a = nullptr;
    unsigned char* m_b = nullptr;
    unsigned char a_bits[1] = {0x16};  // 5 bits 10110
    unsigned char d_bits[1] = {0x03};  // 3 bits 011
    PGM_BIT_ARRAY A{5, a_bits};
    PGM_BIT_ARRAY B{1, 1};
    PGM_BIT_ARRAY C{0, 0};
    PGM_BIT_ARRAY D{3, d_bits};
};

TEST_F(SvfStreams, FirstToLastSkipsShortArraysAndAddsABitPerElement) {
    m_a = new unsigned char[1]{0x77};  // replaced, not leaked
    EXPECT_EQ(svf().make_first_to_last_shift_stream({&A, &B, &C, &D}, &m_a), 11u);
    EXPECT_EQ(bytes(m_a, 2), (std::vector<unsigned>{0x76, 0x00}));

    std::vector<PGM_BIT_ARRAY*> tdo{&A, &B, nullptr, &D};
    EXPECT_EQ(svf().make_first_to_last_shift_stream({&A, &B, &C, &D}, tdo, &m_a, &m_b), 11u);
    EXPECT_EQ(bytes(m_a, 2), (std::vector<unsigned>{0x76, 0x00}));
    EXPECT_EQ(bytes(m_b, 2), (std::vector<unsigned>{0x00, 0x00}));
}

TEST_F(SvfStreams, LastToFirstTakesEveryArrayInReverse) {
    // D (011) at bit 0, B (1) at bit 3, A (10110) at bits 4-8.
    EXPECT_EQ(svf().make_last_to_first_shift_stream({&A, &B, &C, &D}, &m_a), 9u);
    EXPECT_EQ(bytes(m_a, 2), (std::vector<unsigned>{0x6B, 0x01}));
    EXPECT_EQ(svf().make_last_to_first_shift_stream({&C}, &m_a), 0u);
    EXPECT_EQ(m_a[0], 0u);  // one byte even for no bits
}

TEST_F(SvfStreams, TdoStreamStartsAfterOneBitPerFurtherElement) {
    // 2 leading bits, then A and D: 0x76 << 2.
    svf().make_tdo_stream({&A, &B, &D}, &m_a);
    EXPECT_EQ(bytes(m_a, 2), (std::vector<unsigned>{0xD8, 0x01}));
}

// The expected stream is one bit shorter than the TDI stream it is read
// against; the read of the whole scan stays inside it (zero past its bits).
TEST_F(SvfStreams, TdoStreamCoversTheWholeScanItIsReadWith) {
    const uint32_t n = svf().make_first_to_last_shift_stream({&D, &D}, &m_a);
    svf().make_tdo_stream({&D, &D}, &m_b);
    ASSERT_EQ(n % 8, 1u);  // the expected bits end on a byte boundary
    svf().create_statement(SVFE_SDR, n, reinterpret_cast<const char*>(m_a), reinterpret_cast<const char*>(m_b),
                           nullptr, nullptr, nullptr);
    EXPECT_NE(text().find(" TDO (0"), std::string::npos);
}

TEST_F(SvfStreams, UnpairedTdiAndTdoArraysAreInternalErrors) {
    std::vector<PGM_BIT_ARRAY*> short_tdo{&A};
    EXPECT_THAT(test_support::internal_error(
                    [&] { svf().make_first_to_last_shift_stream({&A, &D}, short_tdo, &m_a, &m_b); }),
                HasSubstr("tdi_bav.size() == tdo_bav.size()"));
    PGM_BIT_ARRAY four(4, 0);
    std::vector<PGM_BIT_ARRAY*> other_tdo{&four, &D};
    EXPECT_THAT(test_support::internal_error(
                    [&] { svf().make_first_to_last_shift_stream({&A, &D}, other_tdo, &m_a, &m_b); }),
                HasSubstr("n_tdi_bits == n_tdo_bits"));
}

// ---- TCK counts and helpers ----------------------------------------------

TEST_F(SvfStatements, TckCountIsTheCeilingOfWaitTimesFrequency) {
    struct CASE {
        unsigned wait_us;
        long hz;
        uint64_t tcks;
    };
    const CASE cases[] = {
        {1000, 10000, 10}, {1, 12500000, 13}, {0, 25000000, 0}, {1, 1, 1},
        {100000000, 25000000, 2500000000ull}, {4294967295u, 4294967295, 18446744065120ull},
    };
    for (const CASE& k : cases) {
        m_svf.reset();
        EXPECT_EQ(svf(k.hz).compute_n_tcks(k.wait_us), k.tcks) << k.wait_us << " us at " << k.hz;
        EXPECT_EQ(svf().compute_qword_n_tcks(k.wait_us), k.tcks);
    }
}

// The earlier equation (frequency scaled to MHz or kHz, product split when
// it passes 32 bits) and the plain 64-bit one agree everywhere, including
// where a 32-bit product would overflow.
TEST_F(SvfStatements, BothTckEquationsGiveTheSameCeiling) {
    const unsigned waits[] = {0, 1, 7, 999, 1000, 65536, 999999, 1000000, 1000001, 123456789, 4294967295u};
    const long hz[] = {1, 999, 1000, 10000, 12500000, 25000000, 33000000, 999999, 1000001, 2147483647, 4294967295};
    for (const long f : hz) {
        m_svf.reset();
        svf(f);
        for (const unsigned t : waits) {
            const unsigned __int128 exact = (static_cast<unsigned __int128>(t) * f + 999999) / 1000000;
            svf().m_new_tck_eqn = true;
            const uint64_t plain = svf().compute_n_tcks(t);
            svf().m_new_tck_eqn = false;
            EXPECT_EQ(svf().compute_n_tcks(t), plain) << t << " us at " << f;
            EXPECT_EQ(plain, static_cast<uint64_t>(exact)) << t << " us at " << f;
        }
    }
    cfg_test_set_value("PGMIO_USE_NEW_TCK_EQN", "off");
    m_svf.reset();
    EXPECT_FALSE(svf(10000).m_new_tck_eqn);
    EXPECT_EQ(svf().compute_n_tcks(1000), 10u);
}

TEST_F(SvfStatements, QwordCountHoldsWaitsPastFourBillionMicroseconds) {
    svf(4294967295);
    EXPECT_EQ(svf().compute_qword_n_tcks(10000000000000ull), 42949672950000000ull);
    EXPECT_EQ(svf().compute_qword_n_tcks(10000000000001ull), 42949672950004295ull);
}

TEST_F(SvfStatements, ByteReversalAndHighestBit) {
    const std::pair<unsigned, unsigned> reversed[] = {{0x00, 0x00}, {0x01, 0x80}, {0x80, 0x01}, {0x0B, 0xD0},
                                                      {0x12, 0x48}, {0xF0, 0x0F}, {0xFF, 0xFF}};
    for (auto [in, out] : reversed) EXPECT_EQ(PGMIO_SVF::reverse_byte(static_cast<unsigned char>(in)), out) << in;
    const std::pair<unsigned, unsigned> msb[] = {{0, 0xFFFFFFFFu}, {1, 0}, {12, 3}, {0x80000000u, 31}, {0xFFFFFFFFu, 31}};
    for (auto [in, out] : msb) EXPECT_EQ(PGMIO_SVF_TEST_PEER::msb_pos(svf(), in), out) << in;
}

TEST_F(SvfStatements, PatternBuffersWalkAOneEveryFifthBit) {
    const std::vector<unsigned> heads[] = {
        {0x10, 0x42, 0x08, 0x21, 0x84}, {0x08, 0x21, 0x84, 0x10, 0x42}, {0x84, 0x10, 0x42, 0x08, 0x21},
        {0x42, 0x08, 0x21, 0x84, 0x10}, {0x21, 0x84, 0x10, 0x42, 0x08},
    };
    ASSERT_EQ(svf().pattern_buffers.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const std::vector<unsigned char>& b = svf().pattern_buffers[i];
        ASSERT_EQ(b.size(), 100u);
        EXPECT_EQ(std::vector<unsigned>(b.begin(), b.begin() + 5), heads[i]) << i;
        EXPECT_EQ(std::vector<unsigned>(b.end() - 5, b.end()), heads[i]) << i;
    }
}

TEST_F(SvfStatements, ConstructionKeepsOptionsAndReadsTheSettings) {
    cfg_test_set_value("svf_sfl_prepad", "12");
    cfg_test_set_value("pgm_user_ini_79", "on");
    PGMIO_SVF w(3, true, 12500000, 3, true);
    EXPECT_EQ(w.svf_operation, SVFE_OP_VERIFY);
    EXPECT_TRUE(w.blank_check_first);
    EXPECT_EQ(w.tck_frequency, 12500000u);
    EXPECT_EQ(w.programming_voltage, 3);
    EXPECT_TRUE(w.skip_sram_configuration);
    EXPECT_EQ(w.sfl_prepad_bits, 12u);
    EXPECT_EQ(w.sfl_prepad.n_bits(), 12u);
    EXPECT_EQ(w.sfl_prepad.get_data_in_dword(0, 12), 0u);
    EXPECT_TRUE(w.m_sfl_enhanced_ip);
    EXPECT_EQ(w.program_pulse, 30u);
    EXPECT_EQ(w.erase_pulse, 100u);
    EXPECT_EQ(w.min_wait, 5u);
    EXPECT_EQ(w.verify_margin, 1u);
    EXPECT_TRUE(w.compress_mask);
    // A frequency no 32-bit count holds is no frequency.
    for (long hz : {-1L, 4294967296L, 5000000000L}) EXPECT_EQ(PGMIO_SVF(0, false, hz, 4, false).tck_frequency, 0u) << hz;
    EXPECT_EQ(PGMIO_SVF(0, false, 4294967295L, 4, false).tck_frequency, 4294967295u);
}

TEST_F(SvfStatements, OperationMasks) {
    const std::tuple<int, bool, uint32_t> cases[] = {{0, false, 3}, {0, true, 7}, {3, false, 2}, {3, true, 2},
                                                      {4, true, 1},  {1, false, 0}, {2, true, 0}, {9, false, 0}};
    for (auto [op, blank, mask] : cases)
        EXPECT_EQ(PGMIO_SVF::convert_svfe_op_to_pgm_op_mask(static_cast<SVFE_OPERATION>(op), blank), mask) << op;
}

}  // namespace

}  // namespace svf_statements_test
