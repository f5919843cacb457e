// Key-programming vectors of the SRAM families and of Marrowick: the
// instruction sequence and final status check of each family group's
// paths, the one-device addressing in a longer chain, the key-secure and
// volatile branches, the long group-3 program sequence, and key files
// without the bits a group needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "svf_mkekp_fixture.h"

namespace svf_mkekp_ekp_test {

namespace {

using svf_test::BYTES;
using svf_test::field_hex;
using svf_test::lines_starting;
using svf_test::sir_codes;

class SvfEkp : public svf_test::SvfMkEkpFixture {};

// The text from the start of SIR line k (from 0) to the start of the next SIR line.
std::string between_sirs(const std::string& text, size_t k) {
    size_t at = 0;
    for (size_t seen = 0;; ++at) {
        at = text.find("\nSIR ", at);
        if (at == std::string::npos) return "";
        if (seen++ == k) break;
    }
    const size_t end = text.find("\nSIR ", at + 1);
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

// A key of `bits` bits, byte k = 0x11 * (k + 1) (never all zeros).
BYTES key_of(uint32_t bits) {
    BYTES key((bits + 7) / 8);
    for (size_t k = 0; k < key.size(); ++k) key[k] = static_cast<uint8_t>(0x11 * (k + 1));
    return key;
}

// The last TDO and the last MASK of the status reads (scans that compare).
std::pair<unsigned long, unsigned long> last_status(const std::string& text) {
    unsigned long tdo = 0, mask = 0;
    for (const std::string& line : lines_starting(text, "SDR ")) {
        if (!field_hex(line, "TDO").empty()) tdo = std::stoul(field_hex(line, "TDO"), nullptr, 16);
        if (!field_hex(line, "MASK").empty()) mask = std::stoul(field_hex(line, "MASK"), nullptr, 16);
    }
    return {tdo, mask};
}

struct PATH_CASE {
    const char* name;
    const char* device;
    uint32_t status_bits;
    bool volatile_key;
    bool key_secure;
    std::vector<unsigned> codes;  // SIR instruction codes in order
    unsigned long expected;       // last status read: TDO
    unsigned long mask;           // and MASK
};

TEST_F(SvfEkp, EachFamilyGroupPathLoadsItsInstructionsAndChecksItsStatus) {
    const PATH_CASE cases[] = {
        {"group 1, secured", "DUNMIRELD1", 4, false, true,
         {0x013, 0x001, 0x00D, 0x002, 0x010, 0x002, 0x310, 0x001, 0x013, 0x0E5, 0x001, 0x029, 0x001, 0x013, 0x001},
         0xE, 0xE},
        {"group 1, not secured", "DUNMIRELD1", 4, false, false,
         {0x013, 0x001, 0x00D, 0x002, 0x010, 0x002, 0x310, 0x001, 0x013, 0x001}, 0x8, 0xE},
        // The volatile path whatever was asked; status length 4: no key-secure step.
        {"DRUVAN", "KEYDRUVAN", 4, false, true, {0x013, 0x001, 0x00D, 0x002, 0x029, 0x1AD, 0x001, 0x013, 0x001}, 0x1,
         0xD},
        // Short start and no secure re-check.
        {"ORMANDV non-volatile", "KEYORMANDV", 6, false, true,
         {0x013, 0x001, 0x00D, 0x029, 0x317, 0x310, 0x001, 0x013, 0x0E5, 0x001, 0x001}, 0xA, 0x3E},
        {"ORMANDIIGZ non-volatile, length 9", "ORMANDIIGZD1", 9, false, true,
         {0x013, 0x001, 0x00D, 0x002, 0x029, 0x317, 0x310, 0x001, 0x013, 0x0E5, 0x001, 0x013, 0x001}, 0xE, 0xDE},
        {"ORMANDIIGZ volatile, length 6", "ORMANDIIGZD1", 6, true, true,
         {0x013, 0x001, 0x00D, 0x002, 0x029, 0x1AD, 0x001, 0x013, 0x0E6, 0x001, 0x013, 0x001}, 0x11, 0x1D},
        {"ORMANDIIGZ volatile, length 4, secured", "ORMANDIIGZD1", 4, true, true,
         {0x013, 0x001, 0x00D, 0x002, 0x029, 0x1AD, 0x001, 0x013, 0x001}, 0x1, 0xD},
        {"group 3 volatile", "WENDRAL10GXD1", 20, true, false,
         {0x013, 0x029, 0x001, 0x00D, 0x1AD, 0x3FF, 0x001, 0x013, 0x001}, 0x1, 0x680E1},
        {"group 3 non-volatile, secured", "CALDRITH5ES", 20, false, true,
         {0x013, 0x029, 0x001, 0x00D, 0x324, 0x310, 0x3FF, 0x001, 0x013, 0x055, 0x0E0, 0x001, 0x013, 0x001}, 0x1A,
         0x600BE},
    };
    for (const PATH_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        set_status(c.device, c.status_bits);
        PGM_CHAIN_ELEMENT* e = add_ekp(c.device, key_of(16), 16, key_of(16), 16, c.key_secure ? 0x80u : 0u);
        e->set_configure_volatile_security_key(c.volatile_key);
        PGMIO_SVF& w = setup(PGMIO_SVF::SVF_EKP_MODE);
        w.generate_ekp_data();
        const std::string out = text();
        EXPECT_EQ(sir_codes(out), c.codes) << out;
        const auto [expected, mask] = last_status(out);
        EXPECT_EQ(expected, c.expected);
        EXPECT_EQ(mask, c.mask);
        next_case();
    }
}

// Each instruction load is followed by its settle wait; the waits of each
// path in microseconds, instruction by instruction.
TEST_F(SvfEkp, EachInstructionOfAPathWaitsItsSettleTime) {
    struct CASE {
        const char* name;
        const char* device;
        uint32_t status_bits;
        bool pre_config_wait;
        bool volatile_key;
        bool key_secure;
        std::vector<std::pair<unsigned, unsigned>> loads;  // (instruction, settle us)
    };
    const CASE cases[] = {
        {"group 1, secured", "DUNMIRELD1", 4, false, false, true,
         {{0x013, 100}, {0x001, 100000}, {0x00D, 2500}, {0x002, 500}, {0x010, 100}, {0x002, 500}, {0x310, 100},
          {0x001, 100000}, {0x013, 100}, {0x0E5, 100}, {0x001, 100000}, {0x029, 100}, {0x001, 100000},
          {0x013, 100}, {0x001, 100000}}},
        {"ORMANDV, short start", "KEYORMANDV", 6, false, false, true,
         {{0x013, 100}, {0x001, 500}, {0x00D, 2500}, {0x029, 100}, {0x317, 100}, {0x310, 100}, {0x001, 100000},
          {0x013, 100}, {0x0E5, 100}, {0x001, 100000}, {0x001, 100000}}},
        {"ORMANDIIGZ volatile, pre-configuration wait", "ORMANDIIGZD1", 6, true, true, true,
         {{0x281, 1000000}, {0x013, 100}, {0x001, 100000}, {0x00D, 2500}, {0x002, 500}, {0x029, 100}, {0x1AD, 100},
          {0x001, 100000}, {0x013, 100}, {0x0E6, 100}, {0x001, 100000}, {0x013, 100}, {0x001, 100000}}},
        {"group 3 volatile", "WENDRAL10GXD1", 20, false, true, false,
         {{0x013, 100}, {0x029, 100}, {0x001, 1000}, {0x00D, 2500}, {0x1AD, 500}, {0x3FF, 500}, {0x001, 1000},
          {0x013, 100}, {0x001, 100000}}},
        {"group 3 non-volatile, secured", "CALDRITH5ES", 20, false, false, true,
         {{0x013, 100}, {0x029, 100}, {0x001, 1000}, {0x00D, 2500}, {0x324, 500}, {0x310, 100}, {0x3FF, 500},
          {0x001, 1000}, {0x013, 100}, {0x055, 1000}, {0x0E0, 1000}, {0x001, 1000}, {0x013, 100},
          {0x001, 100000}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        set_status(c.device, c.status_bits, c.pre_config_wait);
        add_ekp(c.device, key_of(16), 16, key_of(16), 16, c.key_secure ? 0x80u : 0u)
            ->set_configure_volatile_security_key(c.volatile_key);
        PGMIO_SVF& w = setup(PGMIO_SVF::SVF_EKP_MODE);
        w.generate_ekp_data();
        const std::string out = text();
        std::vector<std::pair<unsigned, unsigned>> expected, seen;
        for (const auto& [code, us] : c.loads) expected.emplace_back(code, static_cast<unsigned>(w.compute_n_tcks(us)));
        std::istringstream in(out);
        std::string line, previous;
        unsigned code = 0;
        while (std::getline(in, line)) {
            if (previous.rfind("SIR ", 0) == 0) {
                ASSERT_EQ(line.rfind("RUNTEST ", 0), 0u) << previous;
                const size_t tck = line.find(" TCK");
                const size_t start = line.rfind(' ', tck - 1) + 1;
                seen.emplace_back(code, static_cast<unsigned>(std::stoull(line.substr(start, tck - start))));
            }
            if (line.rfind("SIR ", 0) == 0) code = static_cast<unsigned>(std::stoul(field_hex(line, "TDI"), nullptr, 16));
            previous = line;
        }
        EXPECT_EQ(seen, expected);
        next_case();
    }
}

// DRAVONV (family 62) re-reads the status after securing a non-volatile key
// only for an engineering-sample file; it takes the short start either way.
TEST_F(SvfEkp, DravonvRechecksTheSecuredKeyOnlyForEngineeringSampleFiles) {
    for (const bool es : {false, true}) {
        SCOPED_TRACE(es);
        set_status("SYNDRV", 4);
        PGM_CHAIN_ELEMENT* e = add_ekp("SYNDRV", key_of(16), 16, {}, 0, 0x80u);
        e->set_configure_volatile_security_key(false);
        e->set_es_pof(es);
        setup(PGMIO_SVF::SVF_EKP_MODE).generate_ekp_data();
        const std::string out = text();
        std::vector<unsigned> codes = {0x013, 0x001, 0x00D, 0x029, 0x317, 0x310, 0x001, 0x013, 0x0E5, 0x001};
        if (es) codes.push_back(0x013);
        codes.push_back(0x001);
        EXPECT_EQ(sir_codes(out), codes);
        EXPECT_EQ(last_status(out), std::make_pair(es ? 0xEul : 0xAul, 0xEul));
        next_case();
    }
}

TEST_F(SvfEkp, DruvanAlwaysTakesTheVolatilePathAndKeepsItsFlagSet) {
    set_status("KEYDRUVAN", 6);
    PGM_CHAIN_ELEMENT* e = add_ekp("KEYDRUVAN", key_of(16), 16);
    e->set_configure_volatile_security_key(false);
    setup(PGMIO_SVF::SVF_EKP_MODE).generate_ekp_data();
    const std::vector<unsigned> codes = sir_codes(text());
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x1ADu), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 0x317u), codes.end());
    EXPECT_TRUE(e->get_configure_volatile_security_key());
}

TEST_F(SvfEkp, PreConfigurationWaitComesFirst) {
    set_status("ORMANDIIGZD1", 4, true);
    add_ekp("ORMANDIIGZD1", key_of(16), 16);
    setup(PGMIO_SVF::SVF_EKP_MODE).generate_ekp_data();
    const std::string out = text();
    EXPECT_EQ(out.rfind("RUNTEST IDLE 200 TCK ENDSTATE IDLE;\nSIR ", 0), 0u) << out.substr(0, 200);
    EXPECT_EQ(sir_codes(out).front(), 0x281u);
}

// The key device sits between two others: every instruction load reaches
// it alone, and the data shifts give each other device one BYPASS bit.
TEST_F(SvfEkp, OneKeyElementAmongOthersIsAddressedAlone) {
    set_status("ORMANDIIGZD1", 4);
    add_device("DUNMIRELD1");
    const BYTES key = {0xA5, 0x3C};
    add_ekp("ORMANDIIGZD1", key, 16)->set_configure_volatile_security_key(false);
    add_device("WENDRAL10GXD1");
    PGMIO_SVF& w = setup(PGMIO_SVF::SVF_EKP_MODE);
    w.generate_ekp_data();
    const std::string out = text();

    const unsigned ir0 = device("WENDRAL10GXD1")->jtag_info()->ir_length();
    const unsigned ir1 = device("ORMANDIIGZD1")->jtag_info()->ir_length();
    const unsigned ir2 = device("DUNMIRELD1")->jtag_info()->ir_length();
    const size_t n_sir = lines_starting(out, "SIR ").size();
    ASSERT_GT(n_sir, 5u);
    for (size_t k = 0; k < n_sir; ++k) {
        uint64_t bits = 0;
        const BYTES tdi = svf_test::scan_tdi(out, k, "SIR ", &bits);
        ASSERT_EQ(bits, ir0 + ir1 + ir2);
        for (unsigned b = 0; b < bits; ++b)
            if (b < ir0 || b >= ir0 + ir1) {
                EXPECT_TRUE(svf_test::bit_of(tdi, b)) << "SIR " << k << " bit " << b;
            }
    }
    // The key shift: position 1 carries the 16 key bits from bit 1.
    bool key_seen = false;
    for (size_t k = 0; k < lines_starting(out, "SDR ").size(); ++k) {
        uint64_t bits = 0;
        const BYTES tdi = svf_test::scan_tdi(out, k, "SDR ", &bits);
        if (bits == 2 + 16) {
            key_seen = true;
            EXPECT_FALSE(svf_test::bit_of(tdi, 0));
            EXPECT_FALSE(svf_test::bit_of(tdi, 17));
            for (unsigned j = 0; j < 16; ++j) EXPECT_EQ(svf_test::bit_of(tdi, 1 + j), svf_test::bit_of(key, j)) << j;
        } else {
            EXPECT_EQ(bits, 4u + 2) << "status reads: D + N - 1";
        }
    }
    EXPECT_TRUE(key_seen);
    // The status field of the device sits at bit 1: expected 0xA << 1.
    EXPECT_EQ(last_status(out), std::make_pair(0xAul << 1, 0xEul << 1));
}

TEST_F(SvfEkp, GroupThreeNonVolatileWritesTheLongSequenceInsideItsEndStates) {
    set_status("WENDRAL10GXD1", 20);
    add_device("DUNMIRELD1");
    add_ekp("WENDRAL10GXD1", key_of(256), 256)->set_configure_volatile_security_key(false);
    PGMIO_SVF& w = setup(PGMIO_SVF::SVF_EKP_MODE);
    w.generate_ekp_data();
    const std::string out = text();
    EXPECT_EQ(out.rfind("ENDDR DRPAUSE;\nENDIR IDLE;\n", 0), 0u);
    const std::string tail = "STATE RESET;\nENDDR IDLE;\nENDIR IRPAUSE;\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

    // After the first status read and the zeros shift: 264 data shifts,
    // each followed by its wait, only the second carrying the key (the key
    // device is position 0: its bits from bit 0).
    const std::vector<std::string> sdrs = lines_starting(out, "SDR ");
    ASSERT_EQ(sdrs.size(), 1u + 1u + 264u + 1u);
    for (size_t k = 1; k < 266; ++k) EXPECT_EQ(std::stoull(sdrs[k].substr(4)), k == 3 ? 1u + 256u : 2u) << k;
    const BYTES tdi = svf_test::scan_tdi(out, 3);
    const BYTES key = key_of(256);
    for (unsigned j = 0; j < 256; ++j) ASSERT_EQ(svf_test::bit_of(tdi, j), svf_test::bit_of(key, j)) << j;
    EXPECT_FALSE(svf_test::bit_of(tdi, 256));
    // Between the program instruction (the sixth load) and the next load:
    // the 2000-TCK wait, then each shift with its own wait.
    const std::string sequence = between_sirs(out, 5);
    EXPECT_EQ(lines_starting(sequence, "SDR ").size(), 264u);
    EXPECT_EQ(lines_starting(sequence, "RUNTEST ").size(), 1u + 1u + 264u) << "settle, 2000 TCK, 264 waits";
}

TEST_F(SvfEkp, KeyFilesWithoutTheBitsTheirGroupNeedsStopWhileOtherElementsAreSkipped) {
    set_status("DUNMIRELD1", 4);
    add_ekp("DUNMIRELD1", key_of(16), 16, key_of(8), 1);
    PGMIO_SVF& w = setup(PGMIO_SVF::SVF_EKP_MODE);
    EXPECT_EQ(test_support::internal_error([&] { w.generate_ekp_data(); }), "Missing Design Security key data");
    next_case();

    // Devices of the key families without a key file, and other families: nothing.
    add_device("DUNMIRELD1");
    add_device("WENDRAL10GXD1");
    setup(PGMIO_SVF::SVF_EKP_MODE).generate_ekp_data();
    EXPECT_EQ(text(), "");
}

// Two Marrowick key elements: 46-bit address and 64-bit data shifts, the
// backup address and words of each device in its own field.
TEST_F(SvfEkp, MarrowickKeyElementsAreProgrammedTogether) {
    BYTES icb0(128), icb1(128), backup0(16), backup1(16);
    for (size_t k = 0; k < 128; ++k) icb0[k] = static_cast<uint8_t>(k), icb1[k] = static_cast<uint8_t>(0xFF - k);
    for (size_t k = 0; k < 16; ++k) backup0[k] = static_cast<uint8_t>(0x10 + k), backup1[k] = static_cast<uint8_t>(0xA0 + k);
    add_mk_ekp("SYNMRW", icb1, backup1, {0x22, 0x11, 0x00, 0x00});     // position 1
    add_mk_ekp("SYNMRWCFM", icb0, backup0, {0x44, 0x33, 0x05, 0x00});  // position 0
    PGMIO_SVF& w = setup(PGMIO_SVF::SVF_EKP_MARROWICK_MODE);
    w.generate_ekp_marrowick_data();
    const std::string out = text();
    for (const char* title : {"!Olvan 10 DSM Clear\n", "!Olvan 10 Program\n", "!Olvan 10 Verify\n",
                              "!Olvan 10 DSM Program\n", "!Olvan 10 DSM Verify\n"})
        EXPECT_NE(out.find(title), std::string::npos) << title;
    const std::vector<std::string> sdrs = lines_starting(out, "SDR ");
    size_t n46 = 0, n64 = 0;
    for (const std::string& line : sdrs) {
        const unsigned long bits = std::stoul(line.substr(4));
        n46 += bits == 46;
        n64 += bits == 64;
    }
    EXPECT_EQ(n46, 4u);            // DSM clear, program and verify addresses, DSM program
    EXPECT_EQ(n64, 4u + 4u + 32u);  // backup program, backup verify, ICB words
    // Second 46-bit shift: the backup addresses, 23 bits each, bits 0-22.
    const BYTES address = svf_test::scan_tdi(out, 2);
    const uint32_t a0 = 0x053344, a1 = 0x001122;
    for (unsigned k = 0; k < 23; ++k) {
        EXPECT_EQ(svf_test::bit_of(address, k), ((a0 >> k) & 1u) != 0) << k;
        EXPECT_EQ(svf_test::bit_of(address, 23 + k), ((a1 >> k) & 1u) != 0) << k;
    }
    // The verify reads expect backup word j of each device under full masks.
    const std::vector<std::string> reads = lines_starting(out.substr(out.find("!Olvan 10 Verify")), "SDR 64");
    ASSERT_GE(reads.size(), 4u);
    EXPECT_EQ(field_hex(reads[0], "TDO"), "A3A2A1A013121110");
    EXPECT_EQ(field_hex(reads[3], "TDO"), "AFAEADAC1F1E1D1C");
    EXPECT_EQ(field_hex(reads[0], "MASK"), "FFFFFFFFFFFFFFFF");
    // The last ICB word (j = 31) of each device.
    const BYTES last = svf_test::scan_tdi(out, 3 + 4 + 1 + 4 + 1 + 31);
    EXPECT_EQ(BYTES(last.begin(), last.end()), (BYTES{0x7C, 0x7D, 0x7E, 0x7F, 0x83, 0x82, 0x81, 0x80}));
}

}  // namespace

}  // namespace svf_mkekp_ekp_test
