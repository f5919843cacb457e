// Marrowick (internal-flash FPGA) routines: the address shift, the sector
// operations (erased sectors, skipped words, block-wise address loads and
// masks, the DSM sector), the whole flash run of programming and
// verify-only runs, the feature-id check and the ICB programming of SRAM
// images. Block tables are the test's own (set_blocks).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pgmio_device_index.h"
#include "pgmio_icb_words.h"
#include "prefstore/prefstore.h"
#include "svf_mkekp_fixture.h"

namespace svf_mkekp_marrowick_test {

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

// The hex text of a scan field of n bits (most significant digit first, as
// field_hex reads it back).
std::string hex_of(const std::vector<bool>& bits) {
    std::string out((bits.size() + 3) / 4, '0');
    for (size_t k = 0; k < bits.size(); ++k)
        if (bits[k]) {
            char& digit = out[out.size() - 1 - k / 4];
            const unsigned v = static_cast<unsigned>(std::stoul(std::string(1, digit), nullptr, 16)) | (1u << (k % 4));
            digit = "0123456789ABCDEF"[v];
        }
    return out;
}

// Bits of a scan laid out from position 0 (nearest TDO): a 32-bit word per
// taking-part position, one 0 bit for a position given no word.
std::vector<bool> words_scan(const std::vector<std::optional<uint32_t>>& by_position) {
    std::vector<bool> out;
    for (const auto& word : by_position) {
        if (!word) {
            out.push_back(false);
            continue;
        }
        for (unsigned k = 0; k < 32; ++k) out.push_back(((*word >> k) & 1u) != 0);
    }
    return out;
}

// The TCK counts of the RUNTEST lines of `text`.
std::vector<uint64_t> runtest_tcks(const std::string& text) {
    std::vector<uint64_t> out;
    for (const std::string& line : lines_starting(text, "RUNTEST ")) {
        const size_t tck = line.find(" TCK");
        const size_t start = line.rfind(' ', tck - 1) + 1;
        out.push_back(std::stoull(line.substr(start, tck - start)));
    }
    return out;
}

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

// A device without done bits (position 0, SYNMRWCFM) is one BYPASS bit in
// the done-bit steps, like in their address shifts: the other device's
// pattern stays in its own 32 bits and the scan is N + 31 bits long.
TEST_F(SvfMarrowick, DoneBitStepsGiveADeviceWithoutDoneBitsOneBypassBit) {
    set_blocks("SYNMRW", {{k_cfm0, 64, 0x800}, {k_done, 64, 0x1800}});
    set_blocks("SYNMRWCFM", {{k_cfm0, 64, 0x800}});
    add_image("SYNMRW", image(0x1800, 0x00));
    add_image("SYNMRWCFM", image(0x1800, 0x00));
    PGMIO_SVF& w = setup(PGMIO_SVF::SVF_MARROWICK_MODE);
    EXPECT_TRUE(w.create_marrowick_vectors());
    const std::string out = text();
    const std::string done = out.substr(out.find("!Olvan 10 Program Done Bit"));
    const std::vector<std::string> sdrs = lines_starting(done, "SDR ");
    ASSERT_GE(sdrs.size(), 6u);
    const std::string pattern = hex_of(words_scan({std::nullopt, PGMIO_ICB_MARKER_WORD}));
    for (size_t step : {0u, 3u}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(std::stoul(sdrs[step].substr(4)), 2u + 22u) << "address shift";
        EXPECT_EQ(std::stoul(sdrs[step + 1].substr(4)), 2u + 31u) << "pattern";
        EXPECT_EQ(field_hex(sdrs[step + 1], "TDI"), pattern);
        EXPECT_EQ(field_hex(sdrs[step + 2], "TDO"), "2") << "DSM verify of the device with done bits";
    }
}

// IDCODE: the devices of the run's kind take part (flash images in mode
// 1024, key files in mode 2048) and are expected their first id code under
// its mask; any other device is one uncompared bit.
TEST_F(SvfMarrowick, IdcodeExpectsTheIdOfEachDeviceOfTheRun) {
    const auto id = [](const char* name) { return device(name)->jtag_info()->idcode(0); };
    for (const uint32_t mode : {PGMIO_SVF::SVF_MARROWICK_MODE, PGMIO_SVF::SVF_EKP_MARROWICK_MODE}) {
        SCOPED_TRACE(mode);
        const bool key_run = mode == PGMIO_SVF::SVF_EKP_MARROWICK_MODE;
        // Position 2: SYNMRW, a key file in the key run; position 1:
        // DUNMIRELD1; position 0: SYNMRWCFM with a flash image.
        if (key_run) {
            add_mk_ekp("SYNMRW", BYTES(128, 0x5A), BYTES(16, 0x33), BYTES(4, 0x01));
        } else {
            add_image("SYNMRW", image(16, 0xFF));
        }
        add_device("DUNMIRELD1");
        add_image("SYNMRWCFM", image(16, 0xFF));
        PGMIO_SVF& w = setup(mode);
        w.read_marrowick_idcode();
        const std::string out = text();
        EXPECT_EQ(titles(out), std::vector<std::string>{"IDCODE"});
        EXPECT_EQ(sir_codes(out).size(), 1u);
        const std::vector<std::string> sdrs = lines_starting(out, "SDR ");
        ASSERT_EQ(sdrs.size(), 1u);
        std::vector<std::optional<uint32_t>> values = {id("SYNMRWCFM").value, std::nullopt, id("SYNMRW").value};
        std::vector<std::optional<uint32_t>> masks = {id("SYNMRWCFM").mask, std::nullopt, id("SYNMRW").mask};
        if (key_run) values[0] = masks[0] = std::nullopt;  // a flash image takes no part in the key run
        EXPECT_EQ(std::stoul(sdrs[0].substr(4)), key_run ? 3u + 31u : 3u + 62u);
        EXPECT_EQ(field_hex(sdrs[0], "TDO"), hex_of(words_scan(values)));
        EXPECT_EQ(field_hex(sdrs[0], "MASK"), hex_of(words_scan(masks)));
        EXPECT_EQ(m_chain[1]->get_operation_mask(), 0u);
        next_case();
    }
}

// The feature-id masks of the variants no listed device has (34-37) and of
// a variant outside the table, given to SYNMRW for the test.
TEST_F(SvfMarrowick, FeatureIdMasksOfTheLaterVariants) {
    const ZOD_AVOICE* d = device("SYNMRW");
    const uint16_t own = d->get_family_variant();
    struct CASE {
        uint16_t variant;
        const char* expected;
        const char* mask;
    };
    const CASE cases[] = {{34, "1E000000", "FF800000"},
                          {35, "1E000000", "DF800000"},
                          {36, "1E000000", "9F800000"},
                          {37, "1E000000", "DF800000"},
                          {38, "00000000", "00000000"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.variant);
        ZOD_AVOICE_INTERNALS::set_family_variant(*d, c.variant);
        m_restores.push_back([d, own] { ZOD_AVOICE_INTERNALS::set_family_variant(*d, own); });
        set_blocks("SYNMRW", {{k_done, 64, 0x30}});
        add_image("SYNMRW", image(16, 0xFF))->set_operation_mask(1);
        setup(PGMIO_SVF::SVF_MARROWICK_MODE).verify_mk_fid(1);
        const std::string read = lines_starting(text(), "SDR ").back();
        EXPECT_EQ(field_hex(read, "TDO"), c.expected);
        EXPECT_EQ(field_hex(read, "MASK"), c.mask);
        next_case();
    }
}

// Start-up after the ISP clamp: BSRMRW (position 0, clamp cells set, six
// clamp bits, condone index 0 and nstatus index 3) and a device of another
// family (three clamp bits, shifted as they are). The first shift clears
// the condone pair and sets the nstatus pair, the second sets all four;
// then the waits, the enter-user-mode delay (user settings 86 and 87) and
// STATE RESET. The masks come back; the clamp tables are freed.
TEST_F(SvfMarrowick, StartUpShiftsTheClampTwiceAndWaitsTheUserModeDelay) {
    struct CASE {
        bool override_on;
        const char* value;
        unsigned delay_us;
    };
    for (const CASE& c : {CASE{false, "5000", 20000}, CASE{true, "5000", 5000}}) {
        SCOPED_TRACE(c.delay_us);
        cfg_set_value("pgm_user_ini_86", c.override_on ? "on" : "off");
        cfg_set_value("pgm_user_ini_87", c.value);
        // Set values outlive the fixture's clear of test values: drop them
        // with the case's other restores, or later tests of the same
        // process read the override.
        m_restores.push_back([] { cfg_close_ini_file(); });
        add_device("DUNMIRELD1")->set_operation_mask(0);
        PGM_CHAIN_ELEMENT* mk = add_device("BSRMRW");
        mk->set_operation_mask(0x13);
        ASSERT_NE(mk->get_jtag_bsr(), nullptr);
        mk->get_jtag_bsr()->set_bsr_setting(0, '1');
        ASSERT_EQ(mk->get_jtag_bsr()->n_bsr_cells(), 2u);
        PGMIO_JTAG_CONSTANTS* jtag = (*mk->get_pcf_info()->get_tree())[0]->m_jtag_constants;
        ASSERT_NE(jtag, nullptr);
        const uint32_t condone = jtag->m_condone_index, nstatus = jtag->m_nstatus_index;
        m_restores.push_back([jtag, condone, nstatus] {
            jtag->m_condone_index = condone;
            jtag->m_nstatus_index = nstatus;
        });
        jtag->m_condone_index = 0;
        jtag->m_nstatus_index = 3;

        PGMIO_SVF& w = setup(PGMIO_SVF::SVF_MARROWICK_MODE);
        w.n_clamp_bits = new uint32_t[2]{6, 3};
        w.clamp_vector = new char*[2]{new char[1]{0x0F}, new char[1]{0x05}};
        w.keep_clamp = true;
        w.create_marrowick_start_up_vector();
        const std::string out = text();
        EXPECT_EQ(sir_codes(out).size(), 1u);
        const std::vector<std::string> sdrs = lines_starting(out, "SDR 9 ");
        ASSERT_EQ(sdrs.size(), 2u);
        EXPECT_EQ(field_hex(sdrs[0], "TDI"), "15C");  // 011100 and 101
        EXPECT_EQ(field_hex(sdrs[1], "TDI"), "15F");  // 011111 and 101
        const std::vector<uint64_t> tcks = runtest_tcks(out);
        ASSERT_GE(tcks.size(), 3u);
        EXPECT_EQ(std::vector<uint64_t>(tcks.end() - 3, tcks.end()),
                  (std::vector<uint64_t>{w.compute_n_tcks(150000), w.compute_n_tcks(1000), w.compute_n_tcks(c.delay_us)}));
        EXPECT_EQ(out.substr(out.size() - std::string("STATE RESET;\n").size()), "STATE RESET;\n");
        EXPECT_EQ(mk->get_operation_mask(), 0x13u);
        EXPECT_EQ(m_chain[0]->get_operation_mask(), 0u);
        EXPECT_EQ(w.n_clamp_bits, nullptr);
        EXPECT_EQ(w.clamp_vector, nullptr);
        EXPECT_FALSE(w.keep_clamp);
        next_case();
    }
}

}  // namespace

}  // namespace svf_mkekp_marrowick_test
