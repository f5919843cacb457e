// Marrowick (internal-flash FPGA) routines: the address shift, the sector
// operations (erased sectors, skipped words, block-wise address loads and
// masks, the DSM sector), the whole flash run of programming and
// verify-only runs, the feature-id check and the ICB programming of SRAM
// images. Block tables are the test's own (set_blocks).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pgmio_icb_words.h"
#include "svf_mkekp_fixture.h"

namespace {

using svf_test::BYTES;
using svf_test::field_hex;
using svf_test::lines_starting;
using svf_test::sir_codes;

constexpr uint32_t k_cfm0 = 5, k_ufm1 = 1, k_dsm = 6, k_done = 8;

// The 23-bit field of an address shift: address bit 22 first.
uint32_t address_field(uint32_t word_address) {
    uint32_t out = 0;
    for (unsigned j = 0; j < 23; ++j)
        if ((word_address >> (22 - j)) & 1u) out |= 1u << j;
    return out;
}

uint32_t tdi_value(const std::string& line) { return static_cast<uint32_t>(std::stoul(field_hex(line, "TDI"), nullptr, 16)); }

// The comment lines that carry a title ("!Olvan 10 ...").
std::vector<std::string> titles(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : lines_starting(text, "!Olvan 10 ")) out.push_back(line.substr(10));
    return out;
}

class SvfMarrowick : public svf_test::SvfMkEkpFixture {
protected:
    // An image of `bytes` bytes of `fill` with 32-bit words `words` (byte
    // offset, value) put in little-endian.
    static BYTES image(size_t bytes, uint8_t fill, const std::vector<std::pair<size_t, uint32_t>>& words = {}) {
        BYTES b(bytes, fill);
        for (const auto& [at, value] : words)
            for (unsigned k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(value >> (8 * k));
        return b;
    }
    // One SYNMRW element of a single 0x8000-bit CFM0 sector at byte 0x40.
    PGMIO_SVF& one_sector(const BYTES& content) {
        set_blocks("SYNMRW", {{k_cfm0, 0x8000, 0x40}, {k_done, 64, 0x1040}});
        add_image("SYNMRW", content)->set_operation_mask(1);
        return setup(PGMIO_SVF::SVF_MARROWICK_MODE);
    }
    void run(PGMIO_SVF& w, unsigned long operation, const char* sector = "CFM0") {
        const unsigned start[] = {0x40}, size[] = {0x8000};
        std::vector<char> data(16), mask(16);
        w.create_marrowick_operation_vector(operation, sector, start, size, 1, 0x8000, data.size(), data.data(),
                                            mask.data());
    }
};

TEST_F(SvfMarrowick, AddressShiftGivesEachTakingPartDeviceItsWordAddressMsbFirst) {
    add_image("SYNMRW", image(16, 0xFF))->set_operation_mask(1);        // position 2
    add_image("BSRMRW", image(16, 0xFF))->set_operation_mask(0);        // position 1
    add_image("SYNMRWCFM", image(16, 0xFF))->set_operation_mask(1);     // position 0
    PGMIO_SVF& w = setup(PGMIO_SVF::SVF_MARROWICK_MODE);
    const unsigned start[] = {0x100, 0x7777, 0x2004};
    std::vector<char> buffer(16, static_cast<char>(0xFF));
    w.create_marrowick_address_vector(start, 0x40, 3, buffer.data());
    const std::string out = text();
    uint64_t bits = 0;
    const BYTES tdi = svf_test::scan_tdi(out, 0, "SDR ", &bits);
    ASSERT_EQ(bits, 3u + 2u * 22u);
    const uint32_t a0 = address_field((0x100 + 8) / 4), a2 = address_field((0x2004 + 8) / 4);
    for (unsigned j = 0; j < 23; ++j) {
        EXPECT_EQ(svf_test::bit_of(tdi, j), ((a0 >> j) & 1u) != 0) << j;
        EXPECT_EQ(svf_test::bit_of(tdi, 24 + j), ((a2 >> j) & 1u) != 0) << j;
    }
    EXPECT_FALSE(svf_test::bit_of(tdi, 23)) << "the bypassed device's bit";
    EXPECT_EQ(lines_starting(out, "SIR ").size(), 1u);
}

// Words 0, 1, 3 and 512, 513 hold data; the rest is erased.
TEST_F(SvfMarrowick, ProgramSkipsErasedWordsAndLoadsTheAddressAfterEachGapAndBlock) {
    const uint32_t base = 0x40;
    PGMIO_SVF& w = one_sector(image(0x1050, 0xFF,
                                    {{base + 0, 0x11111111}, {base + 4, 0x22222222}, {base + 12, 0x33333333},
                                     {base + 2048, 0x44444444}, {base + 2052, 0x55555555}}));
    run(w, 1);
    const std::string out = text();
    EXPECT_EQ(titles(out), std::vector<std::string>{"Program CFM0"});
    EXPECT_EQ(sir_codes(out), (std::vector<unsigned>{0x203, 0x2F4, 0x203, 0x2F4, 0x203, 0x2F4}));
    const std::vector<std::string> sdrs = lines_starting(out, "SDR ");
    ASSERT_EQ(sdrs.size(), 8u);
    const uint32_t w0 = base / 4;
    const std::vector<std::pair<unsigned, uint32_t>> expected = {
        {23, address_field(w0)},       {32, 0x11111111}, {32, 0x22222222}, {23, address_field(w0 + 3)},
        {32, 0x33333333},              {23, address_field(w0 + 512)},     {32, 0x44444444}, {32, 0x55555555}};
    for (size_t k = 0; k < sdrs.size(); ++k) {
        EXPECT_EQ(std::stoul(sdrs[k].substr(4)), expected[k].first) << k;
        EXPECT_EQ(tdi_value(sdrs[k]), expected[k].second) << k;
    }
    // A program pulse after each data word.
    EXPECT_EQ(lines_starting(out, "RUNTEST ").size() - 6u, 5u);
}

TEST_F(SvfMarrowick, ErasedSectorProgramsNothingNotEvenItsTitle) {
    PGMIO_SVF& w = one_sector(image(0x1050, 0xFF));
    run(w, 1);
    EXPECT_EQ(text(), "");
}

TEST_F(SvfMarrowick, BlankCheckAndVerifyMaskTheFirstWordOfEachBlockOnly) {
    const uint32_t base = 0x40;
    PGMIO_SVF& w = one_sector(image(0x1050, 0x00, {{base + 12, 0x89ABCDEF}}));
    struct CASE {
        unsigned long operation;
        const char* title;
    };
    for (const CASE& c : {CASE{0, "BlankCheck CFM0"}, CASE{2, "Verify CFM0"}}) {
        SCOPED_TRACE(c.title);
        m_chain[0]->set_operation_mask(1);  // the last run let it go after its sector
        run(w, c.operation);
        const std::string out = text();
        EXPECT_EQ(titles(out), std::vector<std::string>{c.title});
        EXPECT_EQ(sir_codes(out), (std::vector<unsigned>{0x203, 0x205, 0x203, 0x205}));
        const std::vector<std::string> reads = lines_starting(out, "SDR 32 ");
        ASSERT_EQ(reads.size(), 1024u);
        for (size_t k = 0; k < reads.size(); ++k) {
            EXPECT_EQ(field_hex(reads[k], "MASK"), k % 512 == 0 ? "FFFFFFFF" : "") << k;
            EXPECT_EQ(field_hex(reads[k], "TDI"), "00000000");
        }
        EXPECT_EQ(field_hex(reads[3], "TDO"), c.operation == 0 ? "FFFFFFFF" : "89ABCDEF");
        EXPECT_EQ(field_hex(reads[4], "TDO"), c.operation == 0 ? "FFFFFFFF" : "00000000");
    }
}

TEST_F(SvfMarrowick, DsmSectorWritesOneBlockThenTheDsmVerify) {
    PGMIO_SVF& w = one_sector(image(0x1050, 0x00));
    run(w, 1, "DSM");
    const std::string out = text();
    EXPECT_EQ(titles(out), (std::vector<std::string>{"Program DSM", "DSM Verify"}));
    EXPECT_EQ(sir_codes(out), (std::vector<unsigned>{0x203, 0x3F4, 0x307}));
    EXPECT_EQ(lines_starting(out, "SDR 32 ").size(), 512u);
    const std::string verify = lines_starting(out, "SDR 1 ").back();
    EXPECT_EQ(field_hex(verify, "TDO"), "1");
    EXPECT_EQ(field_hex(verify, "MASK"), "1");
}

// Two devices; the second (position 0) lacks UFM1 and has 128 done bits.
TEST_F(SvfMarrowick, FlashRunWritesThePassesOfItsOperation) {
    // Each block read covers 0x4000 bits (0x800 bytes) from the sector start.
    set_blocks("SYNMRW", {{k_ufm1, 64, 0x0}, {k_cfm0, 64, 0x800}, {k_dsm, 64, 0x1000}, {k_done, 64, 0x1800}});
    set_blocks("SYNMRWCFM", {{k_cfm0, 64, 0x800}, {k_dsm, 64, 0x1000}, {k_done, 128, 0x1800}});
    add_image("SYNMRW", image(0x1800, 0x00));
    add_image("SYNMRWCFM", image(0x1800, 0x00));
    PGMIO_SVF& w = setup(PGMIO_SVF::SVF_MARROWICK_MODE);
    w.blank_check_first = true;
    EXPECT_TRUE(w.create_marrowick_vectors());
    const std::string out = text();
    EXPECT_EQ(titles(out),
              (std::vector<std::string>{"DSM Clear", "DSM Verify", "BlankCheck UFM1", "BlankCheck CFM0", "Program UFM1",
                                        "Program CFM0", "Verify UFM1", "Verify CFM0", "Program DSM", "DSM Verify",
                                        "Program Done Bit", "DSM Verify", "ICB Program Success", "DSM Verify"}));
    // UFM1: one device works, the other is one BYPASS bit.
    const std::string ufm1 = out.substr(out.find("!Olvan 10 Program UFM1"), out.find("!Olvan 10 Program CFM0") - out.find("!Olvan 10 Program UFM1"));
    EXPECT_EQ(lines_starting(ufm1, "SDR 33 ").size(), 512u);
    EXPECT_EQ(lines_starting(ufm1, "SDR 24 ").size(), 1u) << "address shift of one device";
    // Done bits: the pattern per device, then at start + size / 8.
    const std::string done = out.substr(out.find("!Olvan 10 Program Done Bit"));
    const std::vector<std::string> sdrs = lines_starting(done, "SDR ");
    char pattern[17];
    std::snprintf(pattern, sizeof pattern, "%08X%08X", PGMIO_ICB_MARKER_WORD, PGMIO_ICB_MARKER_WORD);
    EXPECT_EQ(field_hex(sdrs[1], "TDI"), pattern);
    const BYTES second = svf_test::scan_tdi(done, 3);
    uint32_t a0 = 0, a1 = 0;
    for (unsigned j = 0; j < 23; ++j) {
        a0 |= (svf_test::bit_of(second, j) ? 1u : 0u) << j;
        a1 |= (svf_test::bit_of(second, 23 + j) ? 1u : 0u) << j;
    }
    EXPECT_EQ(a0, address_field((0x1800 + 16) / 4));
    EXPECT_EQ(a1, address_field((0x1800 + 8) / 4));
    next_case();

    set_blocks("SYNMRW", {{k_ufm1, 64, 0x0}, {k_cfm0, 64, 0x800}, {k_dsm, 64, 0x1000}, {k_done, 64, 0x1800}});
    add_image("SYNMRW", image(0x1800, 0x00));
    PGMIO_SVF& v = setup(PGMIO_SVF::SVF_MARROWICK_MODE);
    v.svf_operation = SVFE_OP_VERIFY;
    EXPECT_TRUE(v.create_marrowick_vectors());
    EXPECT_EQ(titles(text()), (std::vector<std::string>{"Verify UFM1", "Verify CFM0"}));
}

TEST_F(SvfMarrowick, FeatureIdReadsByFlashWidthAndMasksByVariantAndDie) {
    set_blocks("SYNMRW", {{k_done, 64, 0x30}});         // variant 31
    set_blocks("SYNMRWCFM", {{k_done, 128, 0x30}});     // variant 33
    add_image("SYNMRW", image(16, 0xFF))->set_operation_mask(1);
    add_image("BSRMRW", image(16, 0xFF))->set_operation_mask(1);     // variant 32, shares SYNMRW's records
    add_image("SYNMRWCFM", image(16, 0xFF))->set_operation_mask(1);
    PGMIO_SVF& w = setup(PGMIO_SVF::SVF_MARROWICK_MODE);
    w.verify_mk_fid(3);
    const std::string out = text();
    EXPECT_EQ(sir_codes(out).size(), 2u);
    const std::vector<std::string> sdrs = lines_starting(out, "SDR ");
    ASSERT_EQ(sdrs.size(), 2u);
    const BYTES address = svf_test::scan_tdi(out, 0);
    auto field = [&](unsigned p) {
        uint32_t a = 0;
        for (unsigned j = 0; j < 23; ++j) a |= (svf_test::bit_of(address, 23 * p + j) ? 1u : 0u) << j;
        return a;
    };
    EXPECT_EQ(field(0), address_field(0x200024 / 4));
    EXPECT_EQ(field(1), address_field(0x200014 / 4));
    EXPECT_EQ(field(2), address_field(0x200014 / 4));
    EXPECT_EQ(field_hex(sdrs[1], "TDO"), "1E0000001E0000001E000000");
    EXPECT_EQ(field_hex(sdrs[1], "MASK"), "FF800000DF8000009F800000");
    next_case();

    // The analog-less dies read unmasked; a width of neither 64 nor 128 stops.
    set_blocks("MARROWICKAES", {{k_done, 64, 0x30}});
    add_image("MARROWICKAES", image(16, 0xFF))->set_operation_mask(1);
    setup(PGMIO_SVF::SVF_MARROWICK_MODE).verify_mk_fid(1);
    EXPECT_EQ(field_hex(lines_starting(text(), "SDR ").back(), "MASK"), "00000000");
    next_case();
    set_blocks("SYNMRW", {{k_done, 96, 0x30}});
    add_image("SYNMRW", image(16, 0xFF))->set_operation_mask(1);
    PGMIO_SVF& bad = setup(PGMIO_SVF::SVF_MARROWICK_MODE);
    EXPECT_EQ(test_support::internal_error([&] { bad.verify_mk_fid(1); }), "flash_width == 64 || flash_width == 128");
}

TEST_F(SvfMarrowick, SramImageGetsTheFourIcbPassesAtTheirAddresses) {
    set_blocks("SYNMRW", {{k_done, 64, 0x100}});
    add_device("DUNMIRELD1");
    add_device("SYNMRW")->set_path(FIO_PATH("/nonexistent/SYNMRW.sof"));
    PGMIO_SVF& w = setup(PGMIO_SVF::SVF_MARROWICK_MODE);
    w.program_mk_trenn_data();
    const std::string out = text();
    EXPECT_EQ(titles(out), (std::vector<std::string>{"Enable ISP", "DSM Clear", "DSM Verify", "Program ICB",
                                                     "DSM Verify", "Program ICB", "DSM Verify", "Program ICB",
                                                     "DSM Verify", "Program ICB", "DSM Verify", "Disable ISP"}));
    // Each pass: address shift (24 bits: the SRAM device is position 0),
    // then the pattern (33 bits).
    const uint32_t addresses[] = {(0x100 - (64 + 32) / 8) / 4, (64 / 64) * 56 / 4, 0x100 / 4, (0x100 + 8) / 4};
    const uint32_t patterns[] = {PGMIO_ICB_MARKER_WORD, PGMIO_ICB_SECOND_WORD, PGMIO_ICB_MARKER_WORD,
                                 PGMIO_ICB_MARKER_WORD};
    const std::string passes = out.substr(out.find("!Olvan 10 Program ICB"));
    const std::vector<std::string> sdrs = lines_starting(passes, "SDR ");
    ASSERT_EQ(sdrs.size(), 4u * 3u);
    for (unsigned p = 0; p < 4; ++p) {
        const BYTES a = svf_test::scan_tdi(passes, 3 * p);
        const BYTES d = svf_test::scan_tdi(passes, 3 * p + 1);
        uint32_t got_a = 0, got_d = 0;
        for (unsigned j = 0; j < 23; ++j) got_a |= (svf_test::bit_of(a, j) ? 1u : 0u) << j;
        for (unsigned j = 0; j < 32; ++j) got_d |= (svf_test::bit_of(d, j) ? 1u : 0u) << j;
        EXPECT_EQ(got_a, address_field(addresses[p])) << p;
        EXPECT_EQ(got_d, patterns[p]) << p;
        EXPECT_FALSE(svf_test::bit_of(d, 32)) << "the other device's BYPASS bit";
    }
    EXPECT_NE(PGMIO_ICB_SECOND_WORD, PGMIO_ICB_MARKER_WORD);
}

TEST_F(SvfMarrowick, SramPassWithoutSramImagesWritesNothing) {
    add_image("SYNMRW", image(16, 0xFF));
    add_device("DUNMIRELD1");
    setup(PGMIO_SVF::SVF_MARROWICK_MODE).program_mk_trenn_data();
    EXPECT_EQ(text(), "");
}

}  // namespace
