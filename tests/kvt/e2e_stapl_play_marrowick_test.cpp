// STAPL files of the MARROWICK internal-flash devices played against the
// SVF file of the same chain: brenna writes synmrw.pof's ".jam" (the
// speed-mode image off), the library writes the SVF runs the actions match
// (brenna writes only the programming run), and the independent player
// (tools/staplplay.py) plays the action and reads the SVF file. The
// instruction and data scans must be the same, in order and bit for bit,
// expected bits and masks included. The waits are not compared: the STAPL
// file waits in microseconds, the SVF file in clock counts.
//
// ERASE and BLANKCHECK have no SVF run of their own: they are compared with
// the programming run's ISP entry (its "Olvan 10 IDCODE" section, which
// holds the clamp, the entry and the feature id), its "Olvan 10 DSM Clear"
// with the DSM check after it (or, with the blank check first, its
// "Olvan 10 BlankCheck" sections), then the run's last two instruction
// scans (the ISP exit and the closing BYPASS).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"
#include "sample_maker.h"
#include "support/test_support.h"

namespace e2e_stapl_play_marrowick_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;

const char* const k_speed_mode_off = "PGM_OLVAN10_POF_SPEEDMODE = off\n";

using stapl_play::RUN_KIND;
using stapl_play::PROGRAM_RUN;
using stapl_play::VERIFY_RUN;
using stapl_play::BLANK_CHECK_FIRST_RUN;

// One action of the ".jam" and the SVF it matches: the whole run, or the
// sections named by their title prefixes (empty: the whole run). `failure`
// is the exit code when the `nth` comparing scan reads one wrong bit.
struct CASE {
    const char* action;
    RUN_KIND run;
    std::vector<std::string> sections;
    size_t nth;
    int failure;
};

void PrintTo(const CASE& c, std::ostream* os) { *os << c.action; }

// Compares before the flash: the id code (1), the feature id (2); then the
// DSM check of a DSM clear (3, exit code 10), or the first word read.
const CASE k_cases[] = {
    {"PROGRAM", PROGRAM_RUN, {}, 4, 11},
    {"VERIFY", VERIFY_RUN, {}, 3, 11},
    {"ERASE", PROGRAM_RUN, {"Olvan 10 IDCODE", "Olvan 10 DSM Clear"}, 3, 10},
    {"BLANKCHECK", BLANK_CHECK_FIRST_RUN, {"Olvan 10 IDCODE", "Olvan 10 BlankCheck "}, 3, 9},
};

// The SVF text of the header and of the sections whose title starts with
// one of `keep`: a section runs from its title line ("!" and the title) to
// the next title; a DSM check's section goes with the section before it.
std::string svf_sections(const std::string& text, const std::vector<std::string>& keep) {
    std::istringstream in(text);
    std::string line, out;
    bool kept = true;
    while (std::getline(in, line)) {
        if (line.rfind("!Olvan 10 ", 0) == 0 && line != "!Olvan 10 DSM Verify") {
            kept = false;
            for (const std::string& k : keep) kept = kept || line.rfind("!" + k, 0) == 0;
        }
        if (kept) out += line + "\n";
    }
    return out;
}

class E2eStaplPlayMarrowick : public testing::TestWithParam<CASE> {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test_support::TempDir>();
        const fs::path dir = s_dir->path();
        fs::create_directory(dir / "run");
        fs::copy_file(brenna_run::sample("synmrw.pof"), dir / "synmrw.pof");
        const brenna_run::RUN jam =
            brenna_run::run(dir, dir / "run", {"-c", "synmrw.pof", "out.jam"}, k_speed_mode_off);
        ASSERT_EQ(jam.code, 0) << jam.out << jam.err;
        for (RUN_KIND kind : {PROGRAM_RUN, VERIFY_RUN, BLANK_CHECK_FIRST_RUN})
            ASSERT_NO_FATAL_FAILURE(stapl_play::write_file_svf_run(dir / "synmrw.pof", kind, svf_path(kind)));
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static fs::path svf_path(RUN_KIND kind) { return s_dir->path() / ("run" + std::to_string(kind) + ".svf"); }
    static std::string jam() { return brenna_run::quote((s_dir->path() / "out.jam").string()); }

    static std::vector<std::string> expected_scans(const CASE& c) {
        std::function<std::string(const std::string&)> cut;
        if (!c.sections.empty()) cut = [&c](const std::string& text) { return svf_sections(text, c.sections); };
        return stapl_play::svf_run_scans(svf_path(c.run), cut, s_dir->path() / (std::string(c.action) + ".svf"), 2);
    }

    static std::unique_ptr<test_support::TempDir> s_dir;
};

std::unique_ptr<test_support::TempDir> E2eStaplPlayMarrowick::s_dir;

TEST_P(E2eStaplPlayMarrowick, ScansEqualTheSvfRunAndOneWrongBitFails) {
    const CASE& c = GetParam();
    const PLAYED played = stapl_play::expect_plays_as(jam(), c.action, expected_scans(c), c.nth, c.failure);
    // A wrong id code or feature id is an unrecognized device.
    for (size_t nth : {1, 2}) stapl_play::expect_flip_fails(jam(), c.action, played, nth, 6);
}

INSTANTIATE_TEST_SUITE_P(Synmrw, E2eStaplPlayMarrowick, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) { return std::string(info.param.action); });

// A chain built here and written by both writers: BSRMRW, whose two
// boundary-scan cells hold their pins under the ISP clamp (one driven low,
// one high), synmrw.pof and SYNMRWCFM (128-bit flash word, no UFM1 sector:
// one BYPASS bit in that sector's scans). The clamp scan before the ISP
// entry (its condone and nstatus bits cleared), the clamped device's own
// entry instruction, every flash scan with the devices' words, and the
// start-up after the ISP exit (nstatus, then condone released): PROGRAM
// shifts the SVF file's scans; a wrong bit of BSRMRW's first verify word
// fails it.
TEST(E2eStaplPlayMarrowickChain, ClampedDeviceBesideTwoOthersProgramsAsTheSvfFile) {
    // Programmed from their flash images, not from speed-mode SRAM images.
    struct SETTING {
        SETTING() { cfg_test_set_value("PGM_OLVAN10_POF_SPEEDMODE", "off"); }
        ~SETTING() { cfg_test_clear(); }
    } setting;
    test_support::TempDir dir;
    const std::pair<const char*, uint8_t> written[] = {{"BSRMRW", 31}, {"SYNMRWCFM", 32}};
    for (const auto& [device, seed] : written) {
        SAMPLE_CONTENT content = marrowick_pof(device, seed);
        ASSERT_NE(content.image, nullptr) << device;
        PGMIO_POFIO pofio(ZOD_AVOICE_INDEX::lookup_device(device), "pof");
        ASSERT_TRUE(pofio.write_file(FIO_PATH((dir / (std::string(device) + ".pof")).string()), content.image.get(),
                                     device, nullptr, nullptr, nullptr, nullptr, 0, false, false, 0))
            << device;
    }
    fs::copy_file(brenna_run::sample("synmrw.pof"), dir / "synmrw.pof");
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    ASSERT_NO_FATAL_FAILURE(
        stapl_play::read_chain({dir / "BSRMRW.pof", dir / "synmrw.pof", dir / "SYNMRWCFM.pof"}, owned, chain));
    PGM_JTAG_BSR* bsr = chain.front()->get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    ASSERT_EQ(bsr->n_bsr_cells(), 2u);
    bsr->set_bsr_setting(0, '0');
    bsr->set_bsr_setting(1, '1');
    ASSERT_TRUE(bsr->use_isp_clamp());
    const fs::path jam_path = dir / "two.jam";
    const fs::path svf_path = dir / "two.svf";
    ASSERT_NO_FATAL_FAILURE(stapl_play::write_both(chain, jam_path, svf_path));
    const std::string jam = brenna_run::quote(jam_path.string());
    const PLAYED played = play(jam + " PROGRAM");
    EXPECT_EQ(played.code, 0) << played.text;
    const PLAYED svf = play("--svf " + brenna_run::quote(svf_path.string()));
    ASSERT_EQ(svf.code, 0) << svf.text;
    ASSERT_GE(svf.lines.size(), 4u);
    // After the id codes, the clamp: instruction 5 in BSRMRW (bits 20-29),
    // BYPASS in the others.
    EXPECT_EQ(svf.lines[2], "SIR 30 TDI (005FFFFF)");
    EXPECT_EQ(played.lines.size(), svf.lines.size());
    EXPECT_TRUE(played.lines == svf.lines) << "the scans differ from the SVF file's";

    // The id codes, the feature ids, the DSM clear's check, then the first
    // verify word (UFM1: SYNMRWCFM's BYPASS bit, synmrw's word, then
    // BSRMRW's from bit 33).
    const size_t verify = stapl_play::comparing_scan(played, 4);
    ASSERT_NE(verify, 0u) << played.text;
    const PLAYED flipped = play(jam + " PROGRAM --flip " + std::to_string(verify) + ":40");
    EXPECT_EQ(flipped.code, 11) << flipped.text;
}

// The key file of the internal-flash family: its PROGRAM equals the SVF
// file (e2e_stapl_play_test.cpp); each of its checks ends the action with
// its own code: the id codes (6), the DSM check after the clear (10), the
// backup words read back (11), the DSM check after the ICB words (10) and
// the id codes read again (6).
TEST(E2eStaplPlayMarrowickKey, EachCheckFailsWithItsCode) {
    test_support::TempDir dir;
    fs::create_directory(dir / "run");
    fs::copy_file(brenna_run::sample("mk.ekp"), dir / "mk.ekp");
    const brenna_run::RUN r = brenna_run::run(dir.path(), dir / "run", {"-c", "mk.ekp", "out.jam"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string jam = brenna_run::quote((dir / "out.jam").string());
    const PLAYED played = play(jam + " PROGRAM");
    ASSERT_EQ(played.code, 0) << played.text;
    const std::pair<size_t, int> checks[] = {{1, 6}, {2, 10}, {3, 11}, {6, 11}, {7, 10}, {8, 6}};
    for (const auto& [nth, code] : checks) {
        const size_t scan = stapl_play::comparing_scan(played, nth);
        ASSERT_NE(scan, 0u) << nth;
        EXPECT_EQ(play(jam + " PROGRAM --flip " + std::to_string(scan)).code, code) << nth;
    }
    EXPECT_EQ(stapl_play::comparing_scan(played, 9), 0u) << "more checks than expected";
}

}  // namespace e2e_stapl_play_marrowick_test
