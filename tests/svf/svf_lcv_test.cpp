// The configuration-device routines on a chain of two: position 0 an LCV2
// (10-bit instruction register, 32-bit address, data, silicon-id and status
// registers, four rows) and position 1 a GORRAN1KD1 without a file, which
// takes no part: BYPASS in every instruction scan, one 0 bit in every data
// scan. At 10 MHz a 5 us settle is 50 TCK, 20 us 200 TCK.
//
// Instruction scans are 20 bits: the LCV2's code in bits 0-9, ones above,
// so code c reads as the hex of 0xFFC00 | c.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "svf_lcvsram_fixture.h"

namespace svf_lcv_test {

namespace {

using svf_test::BYTES;

std::string hex33(uint32_t low32) {
    char s[16];
    std::snprintf(s, sizeof s, "0%08X", low32);
    return s;
}

class SvfLcv : public svf_test::SvfChainFixture {
protected:
    PGMIO_SVF& lcv_chain() {
        add_device("GORRAN1KD1");
        BYTES image(256);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 0x3B + 0x11);
        add_image("LCV2", image);
        return setup(PGMIO_SVF::SVF_LCV_MODE);
    }
};

// Row selection by the row last selected: the next row writes nothing (the
// device advances by itself), row 0 always resets the address, any other
// row (also row 1 after an erase left no row) loads the address.
TEST_F(SvfLcv, RowSelectionWritesOnlyWhatTheDeviceCannotDoItself) {
    struct CASE {
        unsigned before, row;
        const char* text;
    };
    const CASE cases[] = {
        {0, 1, ""},
        {2, 3, ""},
        {0, 0, "SIR 20 TDI (FFD0A);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\n"},
        {3, 0, "SIR 20 TDI (FFD0A);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\n"},
        {0xFFFFFFFFu, 0, "SIR 20 TDI (FFD0A);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\n"},
        {0xFFFFFFFFu, 1,
         "SIR 20 TDI (FFD0E);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\nSDR 33 TDI (000000001);\n"},
        {0, 2, "SIR 20 TDI (FFD0E);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\nSDR 33 TDI (000000002);\n"},
        {1, 3, "SIR 20 TDI (FFD0E);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\nSDR 33 TDI (000000003);\n"},
        {1, 1, "SIR 20 TDI (FFD0E);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\nSDR 33 TDI (000000001);\n"},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        PGMIO_SVF& w = lcv_chain();
        w.column_address = k.before;
        w.lcv_select_wl(k.row);
        EXPECT_EQ(text(), k.text) << k.before << " -> " << k.row;
        EXPECT_EQ(w.column_address, k.row);
    }
}

// The erase: SIR 402 with the pulse (2000 ms = 20000000 TCK), then the
// status check (SIR 62, 20 us, the whole status register compared with
// zeros, the bypass bit not compared); no row is selected afterwards, so
// row 1 loads its address.
TEST_F(SvfLcv, BulkEraseChecksTheStatusAndForgetsTheRow) {
    PGMIO_SVF& w = lcv_chain();
    w.lcv_bulk_erase(2000);
    EXPECT_EQ(text(),
              "SIR 20 TDI (FFD92);\nRUNTEST IDLE 20000000 TCK ENDSTATE IDLE;\n"
              "SIR 20 TDI (FFC3E);\nRUNTEST 200 TCK;\n"
              "SDR 33 TDI (1FFFFFFFF) TDO (000000000) MASK (0FFFFFFFF);\n");
    EXPECT_EQ(w.column_address, 0xFFFFFFFFu);
    w.lcv_select_wl(1);
    EXPECT_NE(text().find("SIR 20 TDI (FFD0E);"), std::string::npos);
}

// An erase pulse past 32 bits of microseconds (4294968 ms) keeps its whole
// length: 42949680000 TCK in RUNTESTs of at most 2147483647.
TEST_F(SvfLcv, LongErasePulseIsWrittenWhole) {
    PGMIO_SVF& w = lcv_chain();
    w.lcv_bulk_erase(4294968u);
    const std::string t = text();
    uint64_t sum = 0;
    size_t at = t.find("SIR 20 TDI (FFD92);\n");
    ASSERT_EQ(at, 0u) << t;
    at = t.find('\n') + 1;
    while (t.compare(at, 8, "RUNTEST ") == 0) {
        const size_t end = t.find('\n', at);
        const std::string line = t.substr(at, end - at);
        const size_t tck = line.find(" TCK");
        const size_t from = line.rfind(' ', tck - 1) + 1;
        sum += std::stoull(line.substr(from, tck - from));
        at = end + 1;
    }
    EXPECT_EQ(sum, 42949680000u) << t;
    EXPECT_EQ(t.compare(at, 20, "SIR 20 TDI (FFC3E);\n"), 0) << t;
}

// Silicon id: values 0 to 2 in the upper three bytes (value 0 highest),
// byte 0 never compared (its value ignored); the bypass bit compares
// nothing. A record whose entry does not match stops the process.
TEST_F(SvfLcv, SiliconIdComparesTheUpperThreeBytes) {
    PGMIO_SVF& w = lcv_chain();
    unsigned short own[4] = {0x12, 0x34, 0x56, 0x78};
    unsigned short* values[2] = {own, nullptr};
    unsigned counts[2] = {4, 0};
    EXPECT_TRUE(w.lcv_create_silicon_id_vectors(values, counts));
    EXPECT_EQ(text(),
              "SIR 20 TDI (FFC42);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\n"
              "SDR 33 TDI (1FFFFFFFF) TDO (012345600) MASK (0FFFFFF00);\n");

    counts[0] = 3;
    EXPECT_EQ(test_support::internal_error([&] { w.lcv_create_silicon_id_vectors(values, counts); }),
              "lcv_create_silicon_id_vectors");
}

// The sixteen slices of a row: slice s is the low halves of words 2s and
// 2s + 1 (word 2s + 1 above), the high halves ignored.
class SvfLcvRow : public SvfLcv {
protected:
    void SetUp() override {
        SvfLcv::SetUp();
        for (unsigned i = 0; i < 32; ++i) {
            m_words[i] = 0xABCD0000u | (i * 0x111u);
            m_mask_words[i] = 0x55AA0000u | (i % 2 ? 0xFFFFu : 0x0F0Fu);
        }
    }
    static uint32_t slice(const uint32_t* words, unsigned s) {
        return ((words[2 * s + 1] & 0xFFFFu) << 16) | (words[2 * s] & 0xFFFFu);
    }
    std::string programmed_slice(unsigned s) const { return "SDR 33 TDI (" + hex33(slice(m_words, s)) + ");\n"; }

    uint32_t m_words[32];
    uint32_t m_mask_words[32];
    uint32_t* m_data[2] = {m_words, nullptr};
    uint32_t* m_masks[2] = {m_mask_words, nullptr};
    unsigned m_counts[2] = {32, 0};
};

// Row 0 programmed: SIR 6, slice 0, the row selected again (SIR 266), SIR
// 406 with the pulse (900 us = 9000 TCK) as its settle, then each further
// slice with a pulse. A later row: each slice with a pulse, no instruction.
TEST_F(SvfLcvRow, ProgrammingRowZeroAndALaterRow) {
    PGMIO_SVF& w = lcv_chain();
    w.program_pulse = 900;
    w.column_address = 0;
    w.generate_lcv_data(m_data, nullptr, m_counts, true);
    std::string expected = "SIR 20 TDI (FFC06);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\n" + programmed_slice(0) +
                           "SIR 20 TDI (FFD0A);\nRUNTEST 50 TCK;\n"
                           "SIR 20 TDI (FFD96);\nRUNTEST 9000 TCK;\n";
    for (unsigned s = 1; s < 16; ++s) expected += programmed_slice(s) + "RUNTEST 9000 TCK;\n";
    EXPECT_EQ(text(), expected);
    EXPECT_EQ(programmed_slice(1), "SDR 33 TDI (003330222);\n");

    w.column_address = 2;
    w.generate_lcv_data(m_data, nullptr, m_counts, true);
    expected.clear();
    for (unsigned s = 0; s < 16; ++s) expected += programmed_slice(s) + "RUNTEST 9000 TCK;\n";
    EXPECT_EQ(text(), expected);
}

// The done-bit step writes slice 0 of row 0 only, then SIR 266 and SIR 406.
TEST_F(SvfLcvRow, DoneBitStepStopsAfterSliceZero) {
    PGMIO_SVF& w = lcv_chain();
    w.program_pulse = 900;
    w.m_phase_program_done = true;
    w.generate_lcv_data(m_data, nullptr, m_counts, true);
    EXPECT_EQ(text(), "SIR 20 TDI (FFC06);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\n" + programmed_slice(0) +
                          "SIR 20 TDI (FFD0A);\nRUNTEST 50 TCK;\n"
                          "SIR 20 TDI (FFD96);\nRUNTEST 9000 TCK;\n");
}

// Reading row 0 loads the margin's read instruction once (20 us); each
// slice is compared under its mask words (equal masks are written once);
// a later row loads nothing; without mask words the slices are plain data
// scans.
TEST_F(SvfLcvRow, ReadingLoadsTheMarginInstructionOnRowZeroOnly) {
    struct CASE {
        unsigned margin;
        const char* sir;
    };
    const CASE cases[] = {{0, "SIR 20 TDI (FFD9A);\n"}, {1, "SIR 20 TDI (FFD22);\n"}, {2, "SIR 20 TDI (FFD9E);\n"}};
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        PGMIO_SVF& w = lcv_chain();
        w.verify_margin = k.margin;
        w.generate_lcv_data(m_data, m_masks, m_counts, false);
        std::string expected = std::string(k.sir) + "RUNTEST IDLE 200 TCK ENDSTATE IDLE;\n";
        for (unsigned s = 0; s < 16; ++s)
            expected += "SDR 33 TDI (1FFFFFFFF) TDO (" + hex33(slice(m_words, s)) + ")" +
                        (s == 0 ? " MASK (" + hex33(slice(m_mask_words, s)) + ")" : std::string()) + ";\n";
        EXPECT_EQ(text(), expected) << k.margin;
        EXPECT_EQ(hex33(slice(m_mask_words, 0)), "0FFFF0F0F");
    }

    PGMIO_SVF& w = svf();
    w.column_address = 1;
    w.generate_lcv_data(m_data, m_masks, m_counts, false);
    EXPECT_EQ(text().find("SIR"), std::string::npos);
    w.generate_lcv_data(m_data, nullptr, m_counts, false);
    const std::string plain = text();
    EXPECT_EQ(plain.find("SIR"), std::string::npos);
    EXPECT_EQ(plain.substr(0, plain.find('\n') + 1), programmed_slice(0));
}

// Porting guards: a row with fewer words than its slices read, or a
// register longer than the scan length the device was given (n_adsr_bits,
// lowered to 16 here so that its images are two bytes), stops the process
// instead of reading or writing past the buffers.
TEST_F(SvfLcvRow, RegistersPastTheImageStopTheProcess) {
    {
        PGMIO_SVF& w = lcv_chain();
        unsigned counts[2] = {31, 0};
        EXPECT_EQ(test_support::internal_error([&] { w.generate_lcv_data(m_data, nullptr, counts, true); }),
                  "generate_lcv_data");
    }
    TearDown();
    SetUp();
    const ZOD_AVOICE* lcv2 = device("LCV2");
    auto* constants = const_cast<PGMIO_DEVICE_CONSTANTS*>(
        (*lcv2->get_pcf_info()->get_pcf_file_info(lcv2->get_pcf()))[0]->get_device_constants());
    const svf_test::SCOPED_VALUE<int32_t> restore(constants->m_n_adsr_bits);
    constants->m_n_adsr_bits = 16;
    PGMIO_SVF& w = lcv_chain();
    ASSERT_EQ(m_images[0].size(), 2u);
    EXPECT_EQ(test_support::internal_error([&] { w.generate_lcv_data(m_data, nullptr, m_counts, true); }),
              "generate_lcv_data");
    EXPECT_EQ(test_support::internal_error([&] { w.lcv_select_wl(2); }), "lcv_select_wl");
    EXPECT_EQ(test_support::internal_error([&] { w.lcv_check_status(); }), "lcv_check_status");
    unsigned short own[4] = {0x12, 0x34, 0x56, 0};
    unsigned short* values[2] = {own, nullptr};
    unsigned counts[2] = {4, 0};
    EXPECT_EQ(test_support::internal_error([&] { w.lcv_create_silicon_id_vectors(values, counts); }),
              "lcv_create_silicon_id_vectors");
}

}  // namespace

}  // namespace svf_lcv_test
