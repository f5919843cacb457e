// The flash-CPLD routines of the SVF writer on a prepared writer: area
// walks of two devices of different sizes, done and security bits, blank
// check, erase repeats and the silicon id each device is expected to give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prefstore/prefstore.h"
#include "svf_rendle_fixture.h"

namespace svf_test {
namespace svf_rendle_test {
namespace {

class SvfRendle : public SvfRendleFixture {
protected:
    // Counting bytes 0x01, 0x02, ... of n bytes.
    static std::vector<uint8_t> counting(unsigned n, uint8_t first = 1) {
        std::vector<uint8_t> v(n);
        for (unsigned i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
        return v;
    }
    // The statement kinds in order ("SIR", "SDR", "RUNTEST", ...).
    static std::vector<std::string> kinds(const std::vector<std::string>& all) {
        std::vector<std::string> out;
        for (const std::string& s : all) out.push_back(s.substr(0, s.find(' ')));
        return out;
    }
    // The instruction a SIR loads into position p (10-bit registers).
    static unsigned instruction(const std::string& sir, unsigned p = 0) {
        const std::vector<bool> b = bits(sir);
        unsigned v = 0;
        for (unsigned i = 0; i < 10 && 10 * p + i < b.size(); ++i)
            if (b[10 * p + i]) v |= 1u << i;
        return v;
    }
};

// Two devices of 4 and 6 CFM words: the smaller one leaves after its last
// word, and the next word is preceded by a new address shift (its address
// field now one bit) and the instruction again.
TEST_F(SvfRendle, SmallerDeviceDropsToBypassAfterItsLastConfigurationWord) {
    chain({"SYNRND", "SYNRND31"});  // position 0: SYNRND31 (small), position 1: SYNRND
    RENDLE_GEOMETRY small;
    small.cfm_bits = 64;
    RENDLE_GEOMETRY big;
    big.cfm_bits = 96;
    rendle(0, small);
    rendle(1, big);
    const std::vector<uint8_t> small_cfm = counting(8), big_cfm = counting(12, 0x40);
    image(0, small_cfm, counting(4, 0x80));
    image(1, big_cfm, counting(4, 0x90));
    PGMIO_SVF& w = rendle_writer(6);
    w.in_program = true;
    ASSERT_TRUE(w.generate_rendle_data());

    const std::vector<std::string> all = statements();
    // Every instruction is followed by its 1 us settle.
    const std::vector<std::string> expected_kinds = {
        // CFM: address, program instruction, words 0-3 of both
        "SIR", "RUNTEST", "SDR", "SIR", "RUNTEST", "SDR", "RUNTEST", "SDR", "RUNTEST", "SDR", "RUNTEST", "SDR",
        "RUNTEST",
        // the small one is done: address again, instruction, words 4 and 5
        "SIR", "RUNTEST", "SDR", "SIR", "RUNTEST", "SDR", "RUNTEST", "SDR", "RUNTEST",
        // UFM of both: address, instruction, two words
        "SIR", "RUNTEST", "SDR", "SIR", "RUNTEST", "SDR", "RUNTEST", "SDR", "RUNTEST"};
    ASSERT_EQ(kinds(all), expected_kinds);

    // Word 0 of both: position 0's word at bits 0-15, position 1's at 16-31.
    const std::vector<bool> first = bits(all[5]);
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(slice(first, 0, 16), word16(small_cfm, 0));
    EXPECT_EQ(slice(first, 16, 16), word16(big_cfm, 0));
    EXPECT_EQ(instruction(all[3], 0), 0x2F4u);
    EXPECT_EQ(instruction(all[3], 1), 0x2F4u);

    // The reload: one BYPASS bit, then the big device's address 4 in five
    // bits, most significant bit first (field bit 2 = address bit 2).
    EXPECT_EQ(instruction(all[13], 0), 0x3FFu);  // BYPASS
    EXPECT_EQ(instruction(all[13], 1), 0x203u);
    EXPECT_EQ(instruction(all[16], 0), 0x3FFu);
    EXPECT_EQ(instruction(all[16], 1), 0x2F4u);
    EXPECT_EQ(ones(bits(all[15])), (std::vector<uint64_t>{3}));
    EXPECT_EQ(bits(all[15]).size(), 6u);
    const std::vector<bool> fifth = bits(all[18]);
    ASSERT_EQ(fifth.size(), 17u);
    EXPECT_FALSE(fifth[0]);
    EXPECT_EQ(slice(fifth, 1, 16), word16(big_cfm, 4));
    EXPECT_EQ(at(0)->get_operation_mask(), 1u);  // marked again for the user flash

    // UFM: both at their first user-flash address 8 (01000 in five bits).
    EXPECT_EQ(ones(bits(all[24])), (std::vector<uint64_t>{1, 6}));
    const std::vector<bool> ufm = bits(all[27]);
    ASSERT_EQ(ufm.size(), 32u);
    EXPECT_EQ(slice(ufm, 0, 16), word16(counting(4, 0x80), 0));
    EXPECT_EQ(slice(ufm, 16, 16), word16(counting(4, 0x90), 0));
}

// Reads of an all-ones device: the done bit (step 2, word bit 14) is
// expected 0 in a verify-only run and as in the data in a programming
// run's verify; a blank check expects every bit 1 whatever the image.
TEST_F(SvfRendle, ReadsExpectTheDoneBitByRunAndOnesInABlankCheck) {
    struct CASE {
        const char* name;
        SVFE_OPERATION operation;
        bool blank_check;
        bool image_ones;
        bool done_expected;
    };
    const CASE cases[] = {
        {"verify-only run", SVFE_OP_VERIFY, false, true, false},
        {"programming run's verify", SVFE_OP_PROGRAM, false, true, true},
        {"blank check of a zero image", SVFE_OP_PROGRAM, true, false, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        chain({"SYNRND"});
        rendle(0, RENDLE_GEOMETRY{});
        image(0, std::vector<uint8_t>(8, c.image_ones ? 0xFF : 0x00), std::vector<uint8_t>(4, c.image_ones ? 0xFF : 0));
        PGMIO_SVF& w = rendle_writer(4);
        w.svf_operation = c.operation;
        w.in_blank_check = c.blank_check;
        ASSERT_TRUE(w.generate_rendle_data());
        const std::vector<std::string> reads = starting(statements(), "SDR 16 ");
        ASSERT_EQ(reads.size(), 6u);  // 4 CFM words, 2 UFM words
        for (unsigned j = 0; j < reads.size(); ++j) {
            const std::vector<bool> tdo = bits(reads[j], "TDO");
            // An unchanged MASK is left out after the first read.
            const std::vector<bool> mask = bits(reads[j], "MASK");
            if (j == 0 || !mask.empty()) {
                EXPECT_EQ(ones(mask).size(), 16u) << j;
            }
            EXPECT_EQ(ones(bits(reads[j], "TDI")).size(), 16u) << j;
            for (unsigned l = 0; l < 16; ++l)
                EXPECT_EQ(tdo[l], (j == 2 && l == 14) ? c.done_expected : true) << "word " << j << " bit " << l;
        }
        TearDown();
        SvfWriterFixture::SetUp();
    }
}

// The security bit (step 1, word bit 12) goes to 0 only in the done-bit
// pass and only when requested; that pass also writes the done bit 0 and
// marks a device whose security is requested with 16.
TEST_F(SvfRendle, SecurityBitIsProgrammedOnlyInTheDoneBitPassWhenRequested) {
    struct CASE {
        const char* name;
        bool done_pass;
        bool requested;
        std::vector<std::pair<unsigned, unsigned>> zeros;  // (word, bit)
        uint32_t mask_after;
    };
    const CASE cases[] = {
        {"programming run, requested", false, true, {}, 1},
        {"done-bit pass, not requested", true, false, {{2, 14}}, 1},
        {"done-bit pass, requested", true, true, {{1, 12}, {2, 14}}, 16},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        chain({"SYNRND"});
        rendle(0, RENDLE_GEOMETRY{});
        image(0, std::vector<uint8_t>(8, 0xFF), std::vector<uint8_t>(4, 0xFF));
        PGMIO_SVF& w = rendle_writer(4);
        w.in_program = !c.done_pass;
        w.security_request[0] = c.requested ? 1 : 0;
        ASSERT_TRUE(c.done_pass ? w.generate_rendle_pgm_done_data() : w.generate_rendle_data());
        const std::vector<std::string> all = statements();
        const std::vector<std::string> words = starting(all, "SDR 16 ");
        ASSERT_EQ(words.size(), c.done_pass ? 4u : 6u);
        std::vector<std::pair<unsigned, unsigned>> zeros;
        for (unsigned j = 0; j < words.size(); ++j) {
            const std::vector<bool> tdi = bits(words[j]);
            for (unsigned l = 0; l < 16; ++l)
                if (!tdi[l]) zeros.emplace_back(j, l);
        }
        EXPECT_EQ(zeros, c.zeros);
        EXPECT_EQ(at(0)->get_operation_mask(), c.mask_after);
        // One program pulse (the default 30 us at 10 MHz) after every word.
        unsigned pulses = 0;
        for (const std::string& s : starting(all, "RUNTEST")) pulses += s.find(" 300 TCK") != std::string::npos;
        EXPECT_EQ(pulses, words.size());
        TearDown();
        SvfWriterFixture::SetUp();
    }
}

// In a chain, the security bit follows each device's own request.
TEST_F(SvfRendle, DoneBitPassWritesSecurityOnlyForTheRequestingDevice) {
    chain({"SYNRND", "SYNRND31"});
    RENDLE_GEOMETRY g;
    rendle(0, g);
    rendle(1, g);
    image(0, std::vector<uint8_t>(8, 0xFF), std::vector<uint8_t>(4, 0xFF));
    image(1, std::vector<uint8_t>(8, 0xFF), std::vector<uint8_t>(4, 0xFF));
    PGMIO_SVF& w = rendle_writer(4);
    w.security_request[1] = 1;
    ASSERT_TRUE(w.generate_rendle_pgm_done_data());
    const std::vector<std::string> words = starting(statements(), "SDR 32 ");
    ASSERT_EQ(words.size(), 4u);
    // Position 0 at bits 0-15, position 1 at 16-31.
    EXPECT_EQ(ones(bits(words[1])).size(), 31u);
    EXPECT_FALSE(bits(words[1])[16 + 12]);
    EXPECT_EQ(ones(bits(words[2])).size(), 30u);
    EXPECT_FALSE(bits(words[2])[14]);
    EXPECT_FALSE(bits(words[2])[16 + 14]);
    EXPECT_EQ(at(0)->get_operation_mask(), 1u);
    EXPECT_EQ(at(1)->get_operation_mask(), 16u);
}

// The erase: user-flash sector 1 (start + 256), sector 0 (start), then the
// configuration flash at 0, each an address shift and SIR 0x2F2 with the
// erase wait; an engineering-sample die erases each user-flash sector ten
// times when OLVANII_ALLOW_ES_SVF is on.
TEST_F(SvfRendle, EraseWritesSectorsInOrderAndRepeatsUserFlashForSampleDies) {
    struct CASE {
        const char* device;
        bool allow;
        unsigned repeats;
    };
    const CASE cases[] = {{"SYNRND", true, 1}, {"RENDLED3ES", false, 1}, {"RENDLED3ES", true, 10},
                          {"RENDLED4ES", true, 10}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.allow ? " allowed" : ""));
        if (c.allow) cfg_test_set_value("OLVANII_ALLOW_ES_SVF", "1");
        chain({c.device});
        RENDLE_GEOMETRY g;
        g.addr_bits = 10;
        g.ufm_start = 0x40;
        rendle(0, g);
        PGMIO_SVF& w = rendle_writer(4);
        at(0)->set_operation_mask(1);
        ASSERT_TRUE(w.rendle_bulk_erase(500));
        const std::vector<std::string> all = statements();
        const std::vector<std::string> addresses = starting(all, "SDR 10 ");
        ASSERT_EQ(addresses.size(), 2 * c.repeats + 1);
        // Ten address bits MSB first: field bit j = address bit 9 - j.
        auto field = [](unsigned address) {
            std::vector<uint64_t> out;
            for (unsigned j = 0; j < 10; ++j)
                if ((address >> (9 - j)) & 1u) out.push_back(j);
            return out;
        };
        for (unsigned r = 0; r < c.repeats; ++r) {
            EXPECT_EQ(ones(bits(addresses[r])), field(0x140));
            EXPECT_EQ(ones(bits(addresses[c.repeats + r])), field(0x40));
        }
        EXPECT_EQ(ones(bits(addresses.back())), field(0));
        // 500 ms at 10 MHz (with the writer's three-clock margin) after every erase instruction.
        unsigned waits = 0;
        for (const std::string& s : starting(all, "RUNTEST")) waits += s.find(" 5000003 TCK") != std::string::npos;
        EXPECT_EQ(waits, 2 * c.repeats + 1);
        TearDown();
        SvfWriterFixture::SetUp();
    }
}

// The silicon id read: which stored id each device is expected to give,
// read from the address after the user flash (32 / 16 + 8 + 32 = 42) in
// five 16-bit words.
TEST_F(SvfRendle, SiliconIdExpectsTheIdOfTheDeviceKind) {
    struct CASE {
        const char* device;
        bool allow;
        unsigned id;
    };
    const CASE cases[] = {{"SYNRND", false, 0},     {"RENDLED1", false, 1}, {"RENDLED3ES", false, 0},
                          {"RENDLED3ES", true, 1}, {"SYNOLVV", false, 2}};
    std::vector<std::vector<uint8_t>> ids;
    for (unsigned k = 0; k < 3; ++k) ids.push_back(counting(10, static_cast<uint8_t>(0x10 * (k + 1))));
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.allow ? " allowed" : ""));
        if (c.allow) cfg_test_set_value("OLVANII_ALLOW_ES_SVF", "1");
        chain({c.device});
        RENDLE_GEOMETRY g;
        g.addr_bits = 6;
        g.ids = ids;
        rendle(0, g);
        PGMIO_SVF& w = rendle_writer(4);
        at(0)->set_operation_mask(1);
        ASSERT_TRUE(w.generate_rendle_siid());
        const std::vector<std::string> all = statements();
        const std::vector<std::string> address = starting(all, "SDR 6 ");
        ASSERT_EQ(address.size(), 1u);
        EXPECT_EQ(ones(bits(address[0])), (std::vector<uint64_t>{0, 2, 4}));  // 42 = 101010 in six bits
        const std::vector<std::string> reads = starting(all, "SDR 16 ");
        ASSERT_EQ(reads.size(), 5u);
        std::vector<uint8_t> expected = ids[c.id];
        if (std::string(c.device) == "SYNOLVV") expected[9] = static_cast<uint8_t>(at(0)->get_device()->get_swid(0));
        for (unsigned j = 0; j < 5; ++j) EXPECT_EQ(bits(reads[j], "TDO"), word16(expected, j)) << j;
        TearDown();
        SvfWriterFixture::SetUp();
    }
}

// No device taking part: nothing is written and the check passes.
TEST_F(SvfRendle, SiliconIdWithoutTakingPartDeviceWritesNothing) {
    chain({"SYNRND"});
    rendle(0, RENDLE_GEOMETRY{});
    PGMIO_SVF& w = rendle_writer(4);
    at(0)->set_operation_mask(0);
    EXPECT_TRUE(w.generate_rendle_siid());
    EXPECT_EQ(text(), "");
}

// The user-flash pass of a programming run runs as long as the largest user
// flash; each device is programmed its own words and leaves after them, and
// a device without user flash is in BYPASS from the first word on (never
// given words of zeros to program). Position 0 is SYNRND31, position 1
// SYNRND; both have four CFM words.
TEST_F(SvfRendle, UserFlashPassProgramsEachDeviceItsOwnWordsOnly) {
    struct CASE {
        const char* name;
        uint32_t ufm_bits[2];
        std::vector<unsigned> lengths;  // the UFM data scans' lengths
        std::vector<int> owner;         // which device's word each scan carries (-1: both)
    };
    const CASE cases[] = {
        {"no user flash at position 0", {0, 32}, {17, 17}, {1, 1}},
        {"larger user flash nearer TDO", {64, 32}, {32, 32, 17, 17}, {-1, -1, 0, 0}},
        {"larger user flash nearer TDI", {32, 64}, {32, 32, 17, 17}, {-1, -1, 1, 1}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        chain({"SYNRND", "SYNRND31"});
        std::vector<uint8_t> ufm[2];
        for (unsigned p = 0; p < 2; ++p) {
            RENDLE_GEOMETRY g;
            g.ufm_bits = c.ufm_bits[p];
            rendle(p, g);
            ufm[p] = counting(c.ufm_bits[p] / 8, static_cast<uint8_t>(0x80 + 0x20 * p));
            image(p, counting(8, static_cast<uint8_t>(0x10 * (p + 1))), ufm[p]);
        }
        PGMIO_SVF& w = rendle_writer(4);
        w.in_program = true;
        ASSERT_TRUE(w.generate_rendle_data());
        const std::vector<std::string> all = statements();
        // The CFM pass: address, instruction, four words with their pulses.
        const std::vector<std::string> ufm_pass(all.begin() + 13, all.end());
        std::vector<std::string> data;
        for (const std::string& s : starting(ufm_pass, "SDR "))
            if (s.rfind("SDR 10 ", 0) != 0 && s.rfind("SDR 6 ", 0) != 0) data.push_back(s);  // not address shifts
        ASSERT_EQ(data.size(), c.lengths.size());
        unsigned step[2] = {0, 0};
        for (size_t k = 0; k < data.size(); ++k) {
            const std::vector<bool> b = bits(data[k]);
            ASSERT_EQ(b.size(), c.lengths[k]) << k;
            if (c.owner[k] == -1) {
                EXPECT_EQ(slice(b, 0, 16), word16(ufm[0], step[0]++)) << k;
                EXPECT_EQ(slice(b, 16, 16), word16(ufm[1], step[1]++)) << k;
            } else if (c.owner[k] == 0) {
                EXPECT_EQ(slice(b, 0, 16), word16(ufm[0], step[0]++)) << k;
                EXPECT_FALSE(b[16]) << k;
            } else {
                EXPECT_FALSE(b[0]) << k;
                EXPECT_EQ(slice(b, 1, 16), word16(ufm[1], step[1]++)) << k;
            }
        }
        // Every data word is followed by its program pulse.
        unsigned pulses = 0;
        for (const std::string& r : starting(ufm_pass, "RUNTEST")) pulses += r.find(" 300 TCK") != std::string::npos;
        EXPECT_EQ(pulses, data.size());
        TearDown();
        SvfWriterFixture::SetUp();
    }
}

// The device-scan check: an image shorter than the words the walks read
// refuses the device instead of reading past it.
TEST_F(SvfRendle, ImageCheckRefusesImagesShorterThanTheWalks) {
    struct CASE {
        const char* name;
        unsigned cfm_bytes;
        unsigned ufm_bytes;
        bool fits;
    };
    const CASE cases[] = {
        {"whole image", 8, 4, true},
        {"CFM one word short", 6, 4, false},
        {"no user-flash data", 8, 0, false},
        {"user flash one word short", 8, 2, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        chain({"SYNRND"});
        rendle(0, RENDLE_GEOMETRY{});
        image(0, std::vector<uint8_t>(c.cfm_bytes, 0xFF), std::vector<uint8_t>(c.ufm_bytes, 0xFF));
        EXPECT_EQ(PGMIO_SVF::rendle_image_fits(at(0)), c.fits);
        TearDown();
        SvfWriterFixture::SetUp();
    }
}

}  // namespace
}  // namespace svf_rendle_test
}  // namespace svf_test
