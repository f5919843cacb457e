// Two-device chains built in code and written by both writers: an SRAM
// device (synroad.sof) beside a CPLD or configuration device of each class
// (olvan7032ad1.pof, olvan7000aed1.pof, lcv2.pof, lcv8.pof,
// rendled4es.pof), in either order, an OLVAN7000AE-class device, a flash
// CPLD and a GALLOCH device beside an OLVAN7000 device, and an LCV device
// beside a GALLOCH device. The
// independent player (tools/staplplay.py) plays one action of
// the STAPL file and reads the SVF run of the same chain, and the scans
// must be the same, in order and bit for bit, the other device shifted as
// the SVF writer shifts it (BYPASS, or the OLVAN7000 class's own
// instruction).
//
// The SVF programming run of such a chain does the work of every action at
// once: the CPLD's ISP entry, its pass, the SRAM device's configuration
// pass, the CPLD's ISP exit, the SRAM device's start-up and the closing
// BYPASS. A STAPL action does a part of it, and is held against that part
// of the run: CONFIGURE against the scans addressed to the SRAM device (an
// instruction scan that loads it with anything but BYPASS, and the data
// scans after it) and the closing scan; PROGRAM and VERIFY against the
// rest of the programming or verify run; ERASE and BLANKCHECK against the
// rest of the run with the blank check, cut to the ISP entry, the
// silicon-id check, the erase and blank-check sections (ERASE) or the
// blank-check section (BLANKCHECK) and the ISP exits. Scans are picked from the whole run, since SVF
// keeps a mask from one scan to the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_device_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace e2e_stapl_play_sram_cpld_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;
using stapl_play::RUN_KIND;

// A chain (first file nearest TDI), one action, the SVF run and sections
// it is held against (none named: all of it), the exit code one wrong
// bit in the `nth` comparing scan gives, and whether the STAPL file is
// written from the in-circuit testers' template.
struct CASE {
    const char* name;
    std::vector<const char*> files;
    const char* action;
    RUN_KIND run;
    std::set<std::string> sections;
    size_t nth;
    int failure;
    bool in_circuit = false;
};

void PrintTo(const CASE& c, std::ostream* os) { *os << c.name << " " << c.action; }

// ERASE reads its erase back: the run with the blank check, its erase and
// blank-check sections.
const std::set<std::string> k_erase = {"CHECKING SILICON ID", "BULK ERASE", "BLANK CHECK"};
const std::set<std::string> k_blank = {"CHECKING SILICON ID", "BLANK CHECK"};

// The compares: CONFIGURE's first is the SRAM device's status read (exit
// code 10). The CPLDs' are those of their one-device files: the silicon id
// (6), a word line or row read back (11), a blank read (9), an LCV status
// read after the erase (8).
const CASE k_cases[] = {
    {"SramAnd7032", {"synroad.sof", "olvan7032ad1.pof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 1, 6},
    {"7032AndSram", {"olvan7032ad1.pof", "synroad.sof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 1, 6},
    {"SramAnd7032", {"synroad.sof", "olvan7032ad1.pof"}, "CONFIGURE", stapl_play::PROGRAM_RUN, {}, 1, 10},
    {"7032AndSram", {"olvan7032ad1.pof", "synroad.sof"}, "CONFIGURE", stapl_play::PROGRAM_RUN, {}, 1, 10},
    {"SramAnd7032", {"synroad.sof", "olvan7032ad1.pof"}, "VERIFY", stapl_play::VERIFY_RUN, {}, 11, 11},
    {"SramAnd7032", {"synroad.sof", "olvan7032ad1.pof"}, "ERASE", stapl_play::BLANK_CHECK_FIRST_RUN, k_erase, 1, 6},
    {"SramAnd7032", {"synroad.sof", "olvan7032ad1.pof"}, "BLANKCHECK", stapl_play::BLANK_CHECK_FIRST_RUN, k_blank, 11, 9},

    {"SramAnd7000ae", {"synroad.sof", "olvan7000aed1.pof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 2, 11},
    {"7000aeAndSram", {"olvan7000aed1.pof", "synroad.sof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 2, 11},
    {"SramAnd7000ae", {"synroad.sof", "olvan7000aed1.pof"}, "CONFIGURE", stapl_play::PROGRAM_RUN, {}, 1, 10},
    {"7000aeAndSram", {"olvan7000aed1.pof", "synroad.sof"}, "CONFIGURE", stapl_play::PROGRAM_RUN, {}, 1, 10},
    {"SramAnd7000ae", {"synroad.sof", "olvan7000aed1.pof"}, "VERIFY", stapl_play::VERIFY_RUN, {}, 2, 11},
    {"SramAnd7000ae", {"synroad.sof", "olvan7000aed1.pof"}, "ERASE", stapl_play::BLANK_CHECK_FIRST_RUN, k_erase, 1, 6},
    {"SramAnd7000ae", {"synroad.sof", "olvan7000aed1.pof"}, "BLANKCHECK", stapl_play::BLANK_CHECK_FIRST_RUN, k_blank, 2, 9},

    {"SramAndLcv2", {"synroad.sof", "lcv2.pof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 4, 11},
    {"Lcv2AndSram", {"lcv2.pof", "synroad.sof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 4, 11},
    {"SramAndLcv2", {"synroad.sof", "lcv2.pof"}, "CONFIGURE", stapl_play::PROGRAM_RUN, {}, 1, 10},
    {"Lcv2AndSram", {"lcv2.pof", "synroad.sof"}, "CONFIGURE", stapl_play::PROGRAM_RUN, {}, 1, 10},
    {"SramAndLcv2", {"synroad.sof", "lcv2.pof"}, "VERIFY", stapl_play::VERIFY_RUN, {}, 2, 11},
    {"SramAndLcv2", {"synroad.sof", "lcv2.pof"}, "ERASE", stapl_play::BLANK_CHECK_FIRST_RUN, k_erase, 2, 8},
    {"SramAndLcv2", {"synroad.sof", "lcv2.pof"}, "BLANKCHECK", stapl_play::BLANK_CHECK_FIRST_RUN, k_blank, 2, 9},

    {"SramAndRendle", {"synroad.sof", "rendled4es.pof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 6, 11},
    {"RendleAndSram", {"rendled4es.pof", "synroad.sof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 6, 11},
    {"SramAndRendle", {"synroad.sof", "rendled4es.pof"}, "CONFIGURE", stapl_play::PROGRAM_RUN, {}, 1, 10},
    {"RendleAndSram", {"rendled4es.pof", "synroad.sof"}, "CONFIGURE", stapl_play::PROGRAM_RUN, {}, 1, 10},
    {"SramAndRendle", {"synroad.sof", "rendled4es.pof"}, "VERIFY", stapl_play::VERIFY_RUN, {}, 6, 11},
    {"SramAndRendle", {"synroad.sof", "rendled4es.pof"}, "ERASE", stapl_play::BLANK_CHECK_FIRST_RUN, k_erase, 1, 6},
    {"SramAndRendle", {"synroad.sof", "rendled4es.pof"}, "BLANKCHECK", stapl_play::BLANK_CHECK_FIRST_RUN, k_blank, 6, 9},

    // Two CPLD classes: both ISP entries, the OLVAN7000 pass, the
    // OLVAN7000AE pass, both exits and one closing scan, the OLVAN7000
    // device holding its own instruction (62) where it takes no part.
    {"7000aeAnd7032", {"olvan7000aed1.pof", "olvan7032ad1.pof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 1, 6},
    {"7000aeAnd7032", {"olvan7000aed1.pof", "olvan7032ad1.pof"}, "VERIFY", stapl_play::VERIFY_RUN, {}, 1, 6},
    {"7000aeAnd7032", {"olvan7000aed1.pof", "olvan7032ad1.pof"}, "ERASE", stapl_play::BLANK_CHECK_FIRST_RUN, k_erase, 1, 6},
    {"7000aeAnd7032", {"olvan7000aed1.pof", "olvan7032ad1.pof"}, "BLANKCHECK", stapl_play::BLANK_CHECK_FIRST_RUN, k_blank, 11, 9},

    // A flash CPLD beside an OLVAN7000 device: the flash CPLD's instruction
    // scans give the OLVAN7000 device its own instruction (62).
    {"RendleAnd7032", {"rendled4es.pof", "olvan7032ad1.pof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 1, 6},
    {"7032AndRendle", {"olvan7032ad1.pof", "rendled4es.pof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 1, 6},
    {"RendleAnd7032", {"rendled4es.pof", "olvan7032ad1.pof"}, "VERIFY", stapl_play::VERIFY_RUN, {}, 11, 11},

    // A GALLOCH device beside a device of a pass that runs before the
    // GALLOCH pass: the GALLOCH entry comes right before the GALLOCH pass
    // in both files, so the word-line selection that opens the pass finds
    // the entry's instruction loaded. PROGRAM's first GALLOCH compare is
    // the entry's handshake read (8). Beside an OLVAN7000 device, that
    // device holds its own instruction (62) in the GALLOCH instruction
    // scans but for the erase's sector-address scans (BYPASS).
    {"SramAndLcv8", {"synroad.sof", "lcv8.pof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 1, 8},
    {"Lcv8AndSram", {"lcv8.pof", "synroad.sof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 1, 8},
    {"SramAndLcv8", {"synroad.sof", "lcv8.pof"}, "CONFIGURE", stapl_play::PROGRAM_RUN, {}, 1, 10},
    {"Lcv8AndSram", {"lcv8.pof", "synroad.sof"}, "CONFIGURE", stapl_play::PROGRAM_RUN, {}, 1, 10},
    {"SramAndLcv8", {"synroad.sof", "lcv8.pof"}, "VERIFY", stapl_play::VERIFY_RUN, {}, 1, 6},
    {"7032AndLcv8", {"olvan7032ad1.pof", "lcv8.pof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 1, 6},
    {"7032AndLcv8", {"olvan7032ad1.pof", "lcv8.pof"}, "VERIFY", stapl_play::VERIFY_RUN, {}, 1, 6},
    {"Lcv8And7032", {"lcv8.pof", "olvan7032ad1.pof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 1, 6},

    // The in-circuit testers' template has the same procedures.
    {"SramAnd7032InCircuit", {"synroad.sof", "olvan7032ad1.pof"}, "CONFIGURE", stapl_play::PROGRAM_RUN, {}, 1, 10, true},
    {"7000aeAnd7032InCircuit", {"olvan7000aed1.pof", "olvan7032ad1.pof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 1, 6, true},
    {"RendleAndSramInCircuit", {"rendled4es.pof", "synroad.sof"}, "PROGRAM", stapl_play::PROGRAM_RUN, {}, 6, 11, true},
};

// Bit `i` (0: the last digit's lowest bit) of a scan's hexadecimal field.
bool hex_bit(const std::string& hex, size_t i) {
    const size_t digit = i / 4;
    if (digit >= hex.size()) return false;
    const char c = hex[hex.size() - 1 - digit];
    const int v = c <= '9' ? c - '0' : c - 'A' + 10;
    return ((v >> (i % 4)) & 1) != 0;
}

class E2eStaplPlaySramCpld : public testing::TestWithParam<CASE> {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test_support::TempDir>();
        for (const char* sample :
             {"synroad.sof", "olvan7032ad1.pof", "olvan7000aed1.pof", "lcv2.pof", "lcv8.pof", "rendled4es.pof"})
            fs::copy_file(brenna_run::sample(sample), s_dir->path() / sample);
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    // Writes the case's chain: the STAPL file and the SVF run; notes which
    // instruction-register bits belong to an SRAM device.
    void SetUp() override {
        const CASE& c = GetParam();
        std::vector<fs::path> files;
        for (const char* f : c.files) files.push_back(s_dir->path() / f);
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        std::vector<PGM_CHAIN_ELEMENT*> chain;
        ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain(files, owned, chain));
        {
            cfg_test_clear();
            if (c.in_circuit) cfg_test_set_value("pgmio_gen_ic_comp_jam_file", "on");
            std::vector<PGM_CHAIN_ELEMENT*> copy = chain;
            PGMIO_JAM jam;
            const bool written = jam.create_output_file(&copy, FIO_PATH(jam_path().string()), false);
            cfg_test_clear();
            ASSERT_TRUE(written);
            EXPECT_EQ(test_support::read_text(jam_path()).find("PRINT ") == std::string::npos, c.in_circuit);
        }
        ASSERT_NO_FATAL_FAILURE(stapl_play::write_svf_run(chain, c.run, svf_path()));
        // The device nearest TDO shifts the first bits.
        size_t offset = 0;
        for (size_t k = chain.size(); k-- > 0;) {
            const unsigned length = chain[k]->get_device()->ir_length();
            if (fs::path(c.files[k]).extension() == ".sof")
                for (unsigned b = 0; b < length; ++b) m_sram_ir_bits.push_back(offset + b);
            offset += length;
        }
        m_cpld_devices = 0;
        for (const char* f : c.files) m_cpld_devices += fs::path(f).extension() != ".sof";
    }

    // Whether an instruction scan loads an SRAM device with anything but
    // BYPASS (all ones).
    bool addresses_sram(const std::string& sir) const {
        const size_t open = sir.find("TDI (");
        const std::string hex = sir.substr(open + 5, sir.find(')', open) - open - 5);
        for (const size_t bit : m_sram_ir_bits)
            if (!hex_bit(hex, bit)) return true;
        return false;
    }

    // The scans of the SVF run that the case's action does.
    std::vector<std::string> reference() const {
        const CASE& c = GetParam();
        const PLAYED whole = play("--svf " + brenna_run::quote(svf_path().string()));
        EXPECT_EQ(whole.code, 0) << whole.text;
        const std::vector<stapl_play::SCAN_PLACE> places = stapl_play::scan_places(test_support::read_text(svf_path()));
        EXPECT_EQ(places.size(), whole.lines.size());
        if (places.size() != whole.lines.size() || whole.lines.empty()) return {};
        std::vector<std::string> sram, rest;
        std::vector<std::string> rest_sections;
        bool to_sram = false;
        for (size_t i = 0; i < whole.lines.size(); ++i) {
            const std::string& line = whole.lines[i];
            if (line.rfind("SIR ", 0) == 0) to_sram = addresses_sram(line);
            if (to_sram) {
                sram.push_back(line);
            } else {
                rest.push_back(line);
                rest_sections.push_back(places[i].section);
            }
        }
        if (std::string(c.action) == "CONFIGURE") {
            sram.push_back(whole.lines.back());
            return sram;
        }
        if (c.sections.empty()) return rest;
        // The header, the named sections, then the ISP exits (one a CPLD
        // class) and the closing scan.
        const size_t closing = m_cpld_devices + 1;
        std::vector<std::string> cut;
        for (size_t i = 0; i + closing < rest.size(); ++i)
            if (rest_sections[i].empty() || c.sections.count(rest_sections[i]) != 0) cut.push_back(rest[i]);
        cut.insert(cut.end(), rest.end() - static_cast<std::ptrdiff_t>(std::min(closing, rest.size())), rest.end());
        return cut;
    }

    fs::path jam_path() const { return m_dir / "chain.jam"; }
    fs::path svf_path() const { return m_dir / "chain.svf"; }

    static std::unique_ptr<test_support::TempDir> s_dir;
    test_support::TempDir m_dir;
    std::vector<size_t> m_sram_ir_bits;
    size_t m_cpld_devices = 0;
};

std::unique_ptr<test_support::TempDir> E2eStaplPlaySramCpld::s_dir;

TEST_P(E2eStaplPlaySramCpld, ScansEqualTheSvfRunsPartAndOneWrongBitFails) {
    const CASE& c = GetParam();
    const std::vector<std::string> expected = reference();
    ASSERT_GT(expected.size(), 2u);
    stapl_play::expect_plays_as(brenna_run::quote(jam_path().string()), c.action, expected, c.nth, c.failure);
}

INSTANTIATE_TEST_SUITE_P(Chains, E2eStaplPlaySramCpld, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) {
                             return std::string(info.param.name) + "_" + info.param.action;
                         });

// An LCV device beside a GALLOCH device (lcv2.pof nearest TDI, lcv8.pof):
// both leave ISP in one scan, the LCV exit instruction (74) in both, as in
// the SVF run. The GALLOCH entry runs after the LCV pass, right before the
// GALLOCH work, whose first scan (a word-line selection) needs the
// instruction the entry loads, in both files; the scans are the SVF run's
// in its order.
TEST(E2eStaplPlayLcvBesideGalloch, OneExitScanAndTheGallochEntryNextToItsWork) {
    test_support::TempDir dir;
    for (const char* sample : {"lcv2.pof", "lcv8.pof"}) fs::copy_file(brenna_run::sample(sample), dir / sample);
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain({dir / "lcv2.pof", dir / "lcv8.pof"}, owned, chain));
    {
        std::vector<PGM_CHAIN_ELEMENT*> copy = chain;
        PGMIO_JAM jam;
        ASSERT_TRUE(jam.create_output_file(&copy, FIO_PATH((dir / "two.jam").string()), false));
    }
    struct RUN_CASE {
        const char* action;
        RUN_KIND run;
        size_t nth;  // the LCV silicon id (6), the first LCV row read back (11)
        int failure;
    };
    for (const RUN_CASE& c : {RUN_CASE{"PROGRAM", stapl_play::PROGRAM_RUN, 1, 6},
                              RUN_CASE{"VERIFY", stapl_play::VERIFY_RUN, 2, 11}}) {
        SCOPED_TRACE(c.action);
        const fs::path svf = dir / (std::string(c.action) + ".svf");
        ASSERT_NO_FATAL_FAILURE(stapl_play::write_svf_run(chain, c.run, svf));
        const PLAYED whole = play("--svf " + brenna_run::quote(svf.string()));
        ASSERT_EQ(whole.code, 0) << whole.text;
        const std::vector<stapl_play::SCAN_PLACE> places = stapl_play::scan_places(test_support::read_text(svf));
        ASSERT_EQ(places.size(), whole.lines.size());
        // The LCV entry alone before the first silicon-id section; the
        // GALLOCH entry (101, then 68) right before the second, the GALLOCH
        // pass's.
        size_t header = 0;
        while (header < places.size() && places[header].section.empty()) ++header;
        size_t galloch = header + 1;
        while (galloch < places.size() && !(places[galloch].section == "CHECKING SILICON ID" &&
                                             places[galloch - 1].section != "CHECKING SILICON ID"))
            ++galloch;
        EXPECT_EQ(header, 1u);
        ASSERT_LT(galloch, places.size());
        ASSERT_GE(galloch, 3u);
        const std::vector<std::string>& expected = whole.lines;
        // 101, then 68, into lcv8.pof (nearest TDO), lcv2.pof in BYPASS
        // (PROGRAM: then the handshake read); the pass opens with the
        // word-line selection, a data scan under 68.
        const size_t entry = galloch - (c.run == stapl_play::PROGRAM_RUN ? 3 : 2);
        EXPECT_EQ(whole.lines[entry], "SIR 20 TDI (FFC65)");
        EXPECT_EQ(whole.lines[entry + 1], "SIR 20 TDI (FFC44)");
        EXPECT_EQ(whole.lines[galloch].rfind("SDR ", 0), 0u) << whole.lines[galloch];
        const PLAYED played =
            stapl_play::expect_plays_as(brenna_run::quote((dir / "two.jam").string()), c.action, expected, c.nth, c.failure);
        ASSERT_GE(played.lines.size(), 2u);
        EXPECT_EQ(played.lines[played.lines.size() - 2], "SIR 20 TDI (1284A)");
        EXPECT_EQ(played.lines.back(), "SIR 20 TDI (FFFFF)");
    }
}

}  // namespace e2e_stapl_play_sram_cpld_test
