// STAPL files of the flash roads played against the SVF file of the same
// chain: the serial flash behind synroad.sof's loader (the indirect-JTAG
// file brenna lays out for SYNASC4K or SYNASC4KE). brenna writes the ".jam";
// the SVF run of each action is written through the library (brenna writes
// only the programming run); the independent player (tools/staplplay.py)
// plays the action and reads the SVF file. Every flash action first
// configures the loader image into its device (the helper image's own SVF
// run: configuration, status read, start-up), since a freshly powered
// device has no loader to take the flash's commands; then the instruction
// and data scans must be the SVF run's, in order and bit for bit, expected
// bits and masks included. The SVF run has no configuration step: it
// expects the loader in place. The actions are played on a freshly powered
// chain, which answers each scan in that order. Reads that compare must
// fail the action when one captured bit is wrong, the configuration's
// status read with exit code 10 before any flash command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace e2e_stapl_play_flash_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;
using stapl_play::RUN_KIND;
using stapl_play::PROGRAM_RUN;
using stapl_play::VERIFY_RUN;
using stapl_play::BLANK_CHECK_FIRST_RUN;

// The files written with the settings lines `settings` go to a folder of
// their own under `root`.
fs::path settings_folder(const fs::path& root, const std::string& settings) {
    return root / ("settings" + std::to_string(std::hash<std::string>{}(settings)));
}

// The settings lines ("name = value") for the library's writers in this
// process; cfg_test_clear removes them.
void set_settings(const std::string& settings) {
    std::istringstream lines(settings);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find(" = ");
        ASSERT_NE(eq, std::string::npos) << line;
        cfg_test_set_value(line.substr(0, eq), line.substr(eq + 3));
    }
}

// One action of a loader's ".jam" and the SVF run it is compared with: the
// whole run, or (ERASE, BLANKCHECK, which have no run of their own) the
// run's header and `sections` (ERASE's erase and the blank check that reads
// it back, of the run with the blank check), then its last four instruction
// and data scans (the loaders' end instruction and the start-up). `failure` is the
// exit code of the action when its `nth` comparing scan after the loader's
// configuration reads one wrong bit. `settings` (settings lines, named
// `name` in the case's name) are on for both files.
struct CASE {
    const char* action;
    RUN_KIND run;
    std::set<std::string> sections;
    size_t nth;
    int failure;
    const char* settings = "";
    const char* name = "";
    // The comparing scan after the configuration that reads the first
    // silicon id (0: none is read).
    size_t id_compare;
};

void PrintTo(const CASE& c, std::ostream* os) { *os << c.action << c.name; }

// Writes synroad.sof's active-serial ".jic" for `flash` as "out.jic" in
// `dir` (brenna runs in dir/run).
void write_synroad_jic(const fs::path& dir, const char* flash) {
    fs::create_directory(dir / "run");
    fs::copy_file(brenna_run::sample("synroad.sof"), dir / "synroad.sof");
    const std::string device = std::string("device=") + flash;
    const brenna_run::RUN jic =
        brenna_run::run(dir, dir / "run", {"-c", "synroad.sof", "out.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", device});
    ASSERT_EQ(jic.code, 0) << jic.out << jic.err;
}

// A suite of the cases of one loader over synroad.sof's ".jic" for one
// flash, written once for the suite, with the scans that configure the
// loader's helper image; the files of each settings text (brenna's ".jam"
// and in-circuit "ic.jam", the library's SVF runs) are written once, into a
// folder of their own.
class SYNROAD_JIC_SUITE : public testing::TestWithParam<CASE> {
protected:
    static void make_jic(const char* flash, const char* helper, const char* settings) {
        s_dir = std::make_unique<test_support::TempDir>();
        s_settings = settings;
        ASSERT_NO_FATAL_FAILURE(write_synroad_jic(s_dir->path(), flash));
        s_configuration = stapl_play::helper_configuration({helper}, s_dir->path() / "helper.svf");
    }
    static void TearDownTestSuite() {
        s_written.clear();
        s_configuration.clear();
        s_dir.reset();
    }
    static fs::path jic() { return s_dir->path() / "out.jic"; }
    static fs::path folder(const std::string& settings) { return settings_folder(s_dir->path(), settings); }

    // The files of the case's settings.
    static void write_files(const std::string& settings) {
        if (!s_written.insert(settings).second) return;
        const fs::path dir = folder(settings);
        fs::create_directories(dir / "run");
        const std::string ini = s_settings + settings;
        const brenna_run::RUN jam = brenna_run::run(dir, dir / "run", {"-c", "../out.jic", "out.jam"}, ini);
        ASSERT_EQ(jam.code, 0) << jam.out << jam.err;
        const brenna_run::RUN ic = brenna_run::run(dir, dir / "run", {"-c", "../out.jic", "ic.jam"},
                                                   ini + "pgmio_gen_ic_comp_jam_file = on\n");
        ASSERT_EQ(ic.code, 0) << ic.out << ic.err;
        // The same settings for the library's SVF writer.
        ASSERT_NO_FATAL_FAILURE(set_settings(ini));
        for (RUN_KIND kind : {PROGRAM_RUN, VERIFY_RUN, BLANK_CHECK_FIRST_RUN})
            ASSERT_NO_FATAL_FAILURE(stapl_play::write_file_svf_run(jic(), kind, svf_path(settings, kind)));
        cfg_test_clear();
    }

    static fs::path svf_path(const std::string& settings, RUN_KIND kind) {
        return folder(settings) / ("run" + std::to_string(kind) + ".svf");
    }
    static std::string jam(const std::string& settings, const char* name = "out.jam") {
        return brenna_run::quote((folder(settings) / name).string());
    }

    // The scans the case's action must make after the loader's
    // configuration.
    static std::vector<std::string> run_scans(const CASE& c) {
        return stapl_play::svf_run_scans(svf_path(c.settings, c.run), c.sections,
                                         folder(c.settings) / (std::string(c.action) + ".svf"), 4);
    }

    // Plays the case on a freshly powered chain: the loader's configuration,
    // then the SVF run's scans; one wrong bit in its `nth` compare fails it,
    // a wrong configuration status with 10 and a wrong silicon id with 6,
    // each with no scan after the failing one. The in-circuit variant makes
    // the same scans.
    void expect_case_plays() const {
        const CASE& c = GetParam();
        ASSERT_NO_FATAL_FAILURE(write_files(c.settings));
        const std::vector<std::string> expected = stapl_play::joined(s_configuration, run_scans(c));
        const std::string action =
            c.action + stapl_play::fresh_chain(expected, folder(c.settings) / (std::string(c.action) + ".captures"));
        const size_t configuration_compares = stapl_play::compares(s_configuration);
        ASSERT_EQ(configuration_compares, 1u);
        const PLAYED played =
            stapl_play::expect_plays_as(jam(c.settings), action, expected, configuration_compares + c.nth, c.failure);
        stapl_play::expect_flip_fails(jam(c.settings), action, played, 1, 10);
        if (c.id_compare != 0)
            stapl_play::expect_flip_fails(jam(c.settings), action, played, configuration_compares + c.id_compare, 6);
        const PLAYED in_circuit = play(jam(c.settings, "ic.jam") + " " + action);
        EXPECT_EQ(in_circuit.code, 0) << in_circuit.text.substr(0, 2000);
        EXPECT_TRUE(in_circuit.lines == expected) << "the in-circuit variant's scans differ";
    }

    static inline std::unique_ptr<test_support::TempDir> s_dir;
    static inline std::string s_settings;
    static inline std::vector<std::string> s_configuration;
    static inline std::set<std::string> s_written;
};

constexpr const char* k_crc_verify = "pgm_user_ini_81 = on\n";
constexpr const char* k_unprotect = "pgm_user_ini_82 = on\n";
constexpr const char* k_unprotect_without_id = "PGM_SFL_ATMEL_DEVICE = on\n";

std::set<std::string> with(std::set<std::string> sections, std::initializer_list<const char*> more) {
    for (const char* s : more) sections.insert(s);
    return sections;
}

// The classic loader behind synroad.sof with SYNASC4K. Its comparing scans:
// the silicon id, (program and erase, without the unprotect) the
// block-protect poll, then the pages.
const std::set<std::string> k_classic_id = {"CHECKING SILICON ID"};
const CASE k_cases[] = {
    // The first page read back after programming (the block-protect poll
    // is a compare of no bits).
    {"PROGRAM", PROGRAM_RUN, {}, 3, 11, "", "", 1},
    // The first page read back.
    {"VERIFY", VERIFY_RUN, {}, 2, 11, "", "", 1},
    // The first page of the blank check that reads the erase back.
    {"ERASE", BLANK_CHECK_FIRST_RUN, with(k_classic_id, {"POLL BLOCK PROTECT BITS", "BULK ERASE", "BLANK CHECK"}), 3, 9,
     "", "", 1},
    {"BLANKCHECK", BLANK_CHECK_FIRST_RUN, with(k_classic_id, {"BLANK CHECK"}), 2, 9, "", "", 1},
    // The unprotect (user setting 82: a write enable and the status write)
    // in place of the block-protect poll.
    {"PROGRAM", PROGRAM_RUN, {}, 2, 11, k_unprotect, "Unprotect", 1},
    {"ERASE", BLANK_CHECK_FIRST_RUN, with(k_classic_id, {"UNPROTECT LCVS DEVICES", "BULK ERASE", "BLANK CHECK"}), 1, 6,
     k_unprotect, "Unprotect", 1},
};

class E2eStaplPlayFlash : public SYNROAD_JIC_SUITE {
protected:
    static void SetUpTestSuite() { make_jic("SYNASC4K", "sfl_synroad.sof", ""); }
};

TEST_P(E2eStaplPlayFlash, ConfiguresTheLoaderThenScansAsTheSvfRun) { expect_case_plays(); }

INSTANTIATE_TEST_SUITE_P(SynroadJicClassicLoader, E2eStaplPlayFlash, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) {
                             return std::string(info.param.action) + info.param.name;
                         });

// The enhanced loader (user setting 79) behind synroad.sof, with SYNASC4KE
// (256-byte pages), configured from its own helper image. ERASE and
// BLANKCHECK are compared with the loader checks of the programming run with
// the blank check ("CHECKING SFL IP VERSION", "CHECKING SILICON ID"), its
// block-protect poll (or unprotect), "BULK ERASE" and "BLANK CHECK"
// sections (ERASE) or its "BLANK CHECK" section (BLANKCHECK). Each case may add settings that change the loader's
// scans: the verify by CRC (user setting 81; a flash of fewer than 512
// pages is verified page by page all the same), the unprotect before the
// erase (user setting 82), and flashes unprotected without a silicon id
// ("PGM_SFL_ATMEL_DEVICE").
const std::set<std::string> k_loader_checks = {"CHECKING SFL IP VERSION", "CHECKING SILICON ID"};

// The comparing scans: eight identity nibbles, the access grant, the
// silicon id, (program and erase) the block-protect poll, then the pages.
const CASE k_enhanced_cases[] = {
    // The first page read back after programming.
    {"PROGRAM", PROGRAM_RUN, {}, 12, 11, "", "", 10},
    // The first page read back.
    {"VERIFY", VERIFY_RUN, {}, 11, 11, "", "", 10},
    // The loader does not grant the access.
    {"ERASE", BLANK_CHECK_FIRST_RUN, with(k_loader_checks, {"POLL BLOCK PROTECT BITS", "BULK ERASE", "BLANK CHECK"}), 9,
     10, "", "", 10},
    {"BLANKCHECK", BLANK_CHECK_FIRST_RUN, with(k_loader_checks, {"BLANK CHECK"}), 11, 9, "", "", 10},
    // The verify by CRC: SYNASC4KE's 64 pages make no group of 512, so the
    // pages are compared one by one as without it.
    {"VERIFY", VERIFY_RUN, {}, 11, 11, k_crc_verify, "Crc", 10},
    {"BLANKCHECK", BLANK_CHECK_FIRST_RUN, with(k_loader_checks, {"BLANK CHECK"}), 11, 9, k_crc_verify, "Crc", 10},
    // The unprotect in place of the block-protect poll: the first page read
    // back follows the silicon id.
    {"PROGRAM", PROGRAM_RUN, {}, 11, 11, k_unprotect, "Unprotect", 10},
    {"ERASE", BLANK_CHECK_FIRST_RUN, with(k_loader_checks, {"UNPROTECT LCVS DEVICES", "BULK ERASE", "BLANK CHECK"}), 9,
     10, k_unprotect, "Unprotect", 10},
    // Unprotected first, no silicon id read, then the block-protect poll.
    {"PROGRAM", PROGRAM_RUN, {}, 11, 11, k_unprotect_without_id, "UnprotectWithoutId", 0},
    {"ERASE", BLANK_CHECK_FIRST_RUN,
     with(k_loader_checks, {"UNPROTECT LCVS DEVICES", "POLL BLOCK PROTECT BITS", "BULK ERASE", "BLANK CHECK"}), 9, 10,
     k_unprotect_without_id, "UnprotectWithoutId", 0},
};

class E2eStaplPlayFlashEnhancedLoader : public SYNROAD_JIC_SUITE {
protected:
    static void SetUpTestSuite() { make_jic("SYNASC4KE", "sfl_enhanced_synroad.sof", "pgm_user_ini_79 = on\n"); }
};

TEST_P(E2eStaplPlayFlashEnhancedLoader, ConfiguresTheLoaderThenScansAsTheSvfRun) { expect_case_plays(); }

INSTANTIATE_TEST_SUITE_P(SynroadJicSynasc4ke, E2eStaplPlayFlashEnhancedLoader, testing::ValuesIn(k_enhanced_cases),
                         [](const testing::TestParamInfo<CASE>& info) {
                             return std::string(info.param.action) + info.param.name;
                         });

// CONFIGURE of either loader's file configures the loader image and leaves
// it running, nothing more: the helper image's own scans; a wrong status
// read fails it with exit code 10.
TEST(E2eStaplPlayFlashLoaderImage, ConfigureConfiguresTheLoaderAlone) {
    test_support::TempDir temp;
    const fs::path dir = temp.path();
    ASSERT_NO_FATAL_FAILURE(write_synroad_jic(dir, "SYNASC4KE"));
    for (const auto& [helper, ini] : {std::pair<const char*, const char*>{"sfl_synroad.sof", ""},
                                      {"sfl_enhanced_synroad.sof", "pgm_user_ini_79 = on\n"}}) {
        SCOPED_TRACE(helper);
        const brenna_run::RUN r = brenna_run::run(dir, dir / "run", {"-c", "out.jic", "out.jam"}, ini);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::vector<std::string> configuration = stapl_play::helper_configuration({helper}, dir / "helper.svf");
        const std::string jam = brenna_run::quote((dir / "out.jam").string());
        const std::string action = "CONFIGURE" + stapl_play::fresh_chain(configuration, dir / "captures");
        stapl_play::expect_plays_as(jam, action, configuration, 1, 10);
    }
}

// With pgm_sfl_only_jam the file leaves the loader image's configuration
// out (the user configures it first): each flash action says so before its
// first scan (the in-circuit template too, whose one PRINT this is), and
// ends with the loaders' start-up and BYPASS as the SVF
// file does, so PROGRAM shifts what brenna's ".svf" shifts. On a freshly
// powered chain (a loader that answers nothing: all zeros) the action ends
// with exit code 6 at the silicon-id read, the message before it.
TEST(E2eStaplPlayFlashLoaderImage, AFileWithoutTheLoadersConfigurationSaysSoAndStartsThemUp) {
    test_support::TempDir temp;
    const fs::path dir = temp.path();
    ASSERT_NO_FATAL_FAILURE(write_synroad_jic(dir, "SYNASC4KE"));
    const char* const said = "PRINT This file programs the serial flash alone: configure the loader image into the "
                             "loader devices first";
    for (const std::string ini : {"", "pgm_user_ini_79 = on\n", "pgmio_gen_ic_comp_jam_file = on\n",
                                  "pgm_user_ini_79 = on\npgmio_gen_ic_comp_jam_file = on\n"}) {
        SCOPED_TRACE(ini);
        const std::string settings = ini + "pgm_sfl_only_jam = on\n";
        for (const char* out : {"only.jam", "only.svf"}) {
            const brenna_run::RUN r = brenna_run::run(dir, dir / "run", {"-c", "out.jic", out}, settings);
            ASSERT_EQ(r.code, 0) << r.out << r.err;
        }
        const std::string jam = brenna_run::quote((dir / "only.jam").string());
        const PLAYED listed = play(jam + " --actions");
        EXPECT_EQ(std::count(listed.lines.begin(), listed.lines.end(), "CONFIGURE"), 0) << listed.text;
        const PLAYED svf = play("--svf " + brenna_run::quote((dir / "only.svf").string()));
        ASSERT_EQ(svf.code, 0) << svf.text;
        const PLAYED program = play(jam + " PROGRAM");
        EXPECT_EQ(program.code, 0) << program.text.substr(0, 2000);
        EXPECT_TRUE(program.lines == svf.lines) << "PROGRAM differs from the SVF file";
        // The whole output of ERASE on a fresh chain: the message before
        // the first scan.
        int status = 0;
        const std::string text = test_support::command_output(
            "/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/staplplay.py") + " " + jam +
                " ERASE --stuck 0 2>&1",
            status);
        EXPECT_EQ(WEXITSTATUS(status), 6) << text.substr(0, 2000);
        const size_t message = text.find(std::string(said) + "\n");
        EXPECT_NE(message, std::string::npos) << text.substr(0, 2000);
        EXPECT_LT(message, text.find("SIR ")) << text.substr(0, 2000);
        // Played as the user's configured loader answers, ERASE ends with
        // the start-up instruction (3) into the loader and BYPASS.
        const PLAYED erase = play(jam + " ERASE");
        ASSERT_EQ(erase.code, 0) << erase.text.substr(0, 2000);
        ASSERT_GE(erase.lines.size(), 2u);
        EXPECT_EQ(erase.lines[erase.lines.size() - 2], "SIR 10 TDI (003)");
        EXPECT_EQ(erase.lines.back(), "SIR 10 TDI (3FF)");
    }
}

// Two loader devices in one chain, built here and written by both writers
// with the enhanced loader: every loader instruction and command carries
// both loaders, the programming walk shifts both pages in one scan, and
// each loader's flash is read back alone, the other in bypass. A wrong bit
// of the second loader's first page read fails the action.
TEST(E2eStaplPlayFlashEnhancedChain, TwoLoadersProgramAsTheSvfFile) {
    test_support::TempDir temp;
    const fs::path dir = temp.path();
    fs::create_directory(dir / "run");
    fs::copy_file(brenna_run::sample("synroad.sof"), dir / "synroad.sof");
    const brenna_run::RUN jic = brenna_run::run(
        dir, dir / "run", {"-c", "synroad.sof", "a.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4KE"});
    ASSERT_EQ(jic.code, 0) << jic.out << jic.err;
    fs::copy_file(dir / "a.jic", dir / "b.jic");
    // The setting is on when the elements are made too: it chooses their
    // loader image, the enhanced loader's.
    cfg_test_set_value("pgm_user_ini_79", "on");
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain({dir / "a.jic", dir / "b.jic"}, owned, chain));
    // The SVF writer finds a loader's tables by its position, which a chain
    // description gives: the chain index.
    for (size_t i = 0; i < chain.size(); ++i) chain[i]->set_position(static_cast<int32_t>(i));
    stapl_play::write_both(chain, dir / "two.jam", dir / "two.svf");
    cfg_test_clear();
    const std::string jam = brenna_run::quote((dir / "two.jam").string());
    const PLAYED played = play(jam + " PROGRAM");
    EXPECT_EQ(played.code, 0) << played.text;
    const PLAYED svf = play("--svf " + brenna_run::quote((dir / "two.svf").string()));
    ASSERT_EQ(svf.code, 0) << svf.text;
    // Both loader images configured first.
    const std::vector<std::string> configuration = stapl_play::helper_configuration(
        {"sfl_enhanced_synroad.sof", "sfl_enhanced_synroad.sof"}, dir / "helpers.svf");
    ASSERT_EQ(stapl_play::compares(configuration), 2u);
    EXPECT_TRUE(played.lines == stapl_play::joined(configuration, svf.lines)) << "the scans differ from the SVF file's";

    // The two configuration status reads; eight identity nibbles, the
    // grant, two silicon ids and two block-protect polls, then the first
    // loader's pages, then the second's.
    const size_t pages = 64;
    const size_t scan = stapl_play::comparing_scan(played, 2 + 14 + pages);
    ASSERT_NE(scan, 0u) << played.text;
    const PLAYED flipped = play(jam + " PROGRAM --flip " + std::to_string(scan));
    EXPECT_EQ(flipped.code, 11) << flipped.text;
    EXPECT_EQ(flipped.lines.size(), scan) << flipped.text;
}

// Flashes no shipped record has, in a device database of the test's own:
// the built database with two fixture flashes of 256-byte pages added,
// SYNASC1MD (1 Mbit: 512 pages, one CRC read; two dies) and SYNASC1MD*2, a
// cascade of two of them behind the loader. brenna writes the indirect-JTAG
// file, the ".jam" and the ".svf" (the programming run, verify included)
// with the enhanced loader and the case's settings; PROGRAM must shift the
// SVF file's scans: the die-by-die erase with its flag-status reads, the
// flag-status read after every page, the chip selects of the cascade (its
// second flash's silicon id, block-protect poll, erase address and pages)
// and, with the verify by CRC, the page reads and the CRC reads of 512
// pages. The image is synroad.sof's bitstream, all else blank, so only its
// first page is programmed.
struct FIXTURE_CASE {
    const char* flash;
    const char* settings;
    const char* name;
    // The first comparing scan of the pages (a page read back, or the
    // first CRC read) and the last silicon-id read.
    size_t first_page_compare;
    size_t last_id_compare;
};

void PrintTo(const FIXTURE_CASE& c, std::ostream* os) { *os << c.name; }

// Eight identity nibbles and the grant; per flash its silicon id, then per
// flash its block-protect poll; then the pages.
const FIXTURE_CASE k_fixture_cases[] = {
    {"SYNASC1MD", "", "TwoDies", 12, 10},
    {"SYNASC1MD", k_crc_verify, "TwoDiesCrc", 12, 10},
    {"SYNASC1MD*2", "", "CascadeOfTwo", 14, 11},
    {"SYNASC1MD*2", k_crc_verify, "CascadeOfTwoCrc", 14, 11},
};

class E2eStaplPlayFlashFixtureFlash : public testing::TestWithParam<FIXTURE_CASE> {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test_support::TempDir>();
        const fs::path dir = s_dir->path();
        const fs::path src = dir / "src";
        fs::copy(fs::path(VELLUM_SOURCE_DIR) / "data" / "devicedb", src, fs::copy_options::recursive);
        fs::copy(fs::path(VELLUM_BINARY_DIR) / "devicedb", db(), fs::copy_options::recursive);
        const std::string record = R"({
  "description": "Test fixture flash: 256-byte pages, 4-KB sectors, two dies.",
  "records": [{
    "data_fields": [{"n_cols": 0, "n_rows": ROWS, "mask": "0xFFFFFFFF"}],
    "ptag_lists": {"pof": [1, 2, 3, 17, 35, 8]},
    "prog_mode_mask": "0x00002080",
    "asc_info": {"asc_info": "0x00010A82", "page_size": 256, "sector_size": 4, "siid": 18, "protection": 0},
    "f2p_constants": {"device_id": "0x0A15"},
    "device_constants": {"mode": 128, "jam_device_type": 10, "programmable": false, "n_adsr_bits": 24},
    "jtag_constants": {"instr_set": {"0": "1111111111"}}
  }]
}
)";
        // A data-field row is 65536 bits: 16 rows are 1 Mbit.
        for (const auto& [name, rows] : {std::pair{"synasc1md", "16"}, std::pair{"synasc1md2", "32"}}) {
            std::string text = record;
            text.replace(text.find("ROWS"), 4, rows);
            test_support::write_text(src / "pcf" / (std::string(name) + ".json"), text);
        }
        const fs::path family = src / "families" / "10_asc.json";
        std::string text = test_support::read_text(family);
        for (const auto& [after, more] :
             {std::pair{R"({"value": 136, "name": "SYNASC4KE"})",
                        R"(, {"value": 137, "name": "SYNASC1MD"}, {"value": 138, "name": "SYNASC1MD*2"})"},
              std::pair{R"({"name": "SYNASC4KE", "die": 136, "pcf": "synasc4ke"})",
                        R"(, {"name": "SYNASC1MD", "die": 137, "pcf": "synasc1md"},)"
                        R"( {"name": "SYNASC1MD*2", "die": 138, "pcf": "synasc1md2"})"},
              std::pair{R"({"name": "SYNASC4KE"})", R"(, {"name": "SYNASC1MD"}, {"name": "SYNASC1MD*2"})"}}) {
            const size_t at = text.find(after);
            ASSERT_NE(at, std::string::npos) << after;
            ASSERT_EQ(text.find(after, at + 1), std::string::npos) << after;
            text.insert(at + std::string(after).size(), more);
        }
        test_support::write_text(family, text);
        const std::string builder = brenna_run::quote(VELLUM_BINARY_DIR "/tools/devicedb/vellum_devicedb_build");
        for (const std::string& args :
             {"--out " + brenna_run::quote(db().string()) + " " + brenna_run::quote((src / "pcf" / "synasc1md.json").string()) +
                  " " + brenna_run::quote((src / "pcf" / "synasc1md2.json").string()),
              "--out " + brenna_run::quote(db().string()) + " --tables " + brenna_run::quote(src.string())}) {
            int status = 0;
            const std::string said = test_support::command_output(builder + " " + args + " 2>&1", status);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        }
        fs::create_directory(dir / "run");
        fs::copy_file(brenna_run::sample("synroad.sof"), dir / "synroad.sof");
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static fs::path db() { return s_dir->path() / "db"; }

    static std::unique_ptr<test_support::TempDir> s_dir;
};

std::unique_ptr<test_support::TempDir> E2eStaplPlayFlashFixtureFlash::s_dir;

TEST_P(E2eStaplPlayFlashFixtureFlash, ProgramPlaysAsTheSvfFile) {
    const FIXTURE_CASE& c = GetParam();
    const fs::path dir = s_dir->path() / c.name;
    fs::create_directories(dir / "run");
    const test_support::ScopedEnv devicedb("VELLUM_DEVICEDB", db().string());
    const brenna_run::RUN jic =
        brenna_run::run(s_dir->path(), dir / "run",
                        {"-c", "synroad.sof", (dir / "out.jic").string(), "-o", "mode=ACTIVE_SERIAL_X4", "-o",
                         std::string("device=") + c.flash});
    ASSERT_EQ(jic.code, 0) << jic.out << jic.err;
    const std::string ini = std::string("pgm_user_ini_79 = on\n") + c.settings;
    for (const char* out : {"out.jam", "out.svf"}) {
        const brenna_run::RUN r = brenna_run::run(dir, dir / "run", {"-c", "out.jic", out}, ini);
        ASSERT_EQ(r.code, 0) << out << ": " << r.out << r.err;
    }
    const PLAYED svf = play("--svf " + brenna_run::quote((dir / "out.svf").string()));
    ASSERT_EQ(svf.code, 0) << svf.text;
    const std::string jam = brenna_run::quote((dir / "out.jam").string());
    // The loader image configured first (one status read).
    const std::vector<std::string> configuration =
        stapl_play::helper_configuration({"sfl_enhanced_synroad.sof"}, dir / "helper.svf");
    const PLAYED played = stapl_play::expect_plays_as(jam, "PROGRAM", stapl_play::joined(configuration, svf.lines),
                                                      1 + c.first_page_compare, 11);
    stapl_play::expect_flip_fails(jam, "PROGRAM", played, 1 + c.last_id_compare, 6);
}

INSTANTIATE_TEST_SUITE_P(SynroadJic, E2eStaplPlayFlashFixtureFlash, testing::ValuesIn(k_fixture_cases),
                         [](const testing::TestParamInfo<FIXTURE_CASE>& info) {
                             return std::string(info.param.name);
                         });

// A 256-Mbit flash of 256-byte pages (LCVQ256, behind no loader brenna lays
// out) behind a loader of version 3, its image put in place of the flash
// image of synroad.sof's indirect-JTAG file and blank but for its first
// page: the loader's identity word of version 3, and the loader and the
// flash switched to 4-byte addresses after the silicon id. Its 131072 pages
// make the runs that walk them too long for a test, ERASE's blank check
// among them, so ERASE is compared with the SVF file's silicon-id run
// (operation 4) on a chain held at zeros from the scan after that run's
// head: ERASE's scans up to its block-protect poll are that run's but for
// its closing scans (the loaders' end instruction and the start-up, which
// the whole-run cases compare), and the held chain then fails the erase.
TEST(E2eStaplPlayFlashEnhancedChain, AFlashOf32BitAddressesIsSwitchedAsTheSvfFile) {
    test_support::TempDir temp;
    const fs::path dir = temp.path();
    fs::create_directory(dir / "run");
    fs::copy_file(brenna_run::sample("synroad.sof"), dir / "synroad.sof");
    const brenna_run::RUN jic = brenna_run::run(
        dir, dir / "run", {"-c", "synroad.sof", "out.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4KE"});
    ASSERT_EQ(jic.code, 0) << jic.out << jic.err;
    std::vector<uint8_t> flash(0x10000000 / 8, 0xFF);
    for (size_t k = 0; k < 256; ++k) flash[k] = static_cast<uint8_t>(k * 7);
    // On when the element is made too: it chooses the enhanced loader image.
    cfg_test_set_value("pgm_user_ini_79", "on");
    auto element = stapl_play::loader_with_flash(dir / "out.jic", "LCVQ256", flash);
    element->get_mutable_bitfield()->set_first_sfl_instance_version(3);
    element->set_position(0);
    std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
    {
        PGMIO_JAM jam;
        ASSERT_TRUE(jam.create_output_file(&chain, FIO_PATH((dir / "big.jam").string()), false));
        std::string maximum;
        PGMIO_SVF::get_max_tck_frequency(&chain, &maximum);
        PGMIO_SVF svf(SVFE_OP_THIRD, false, 0, 4, false);
        ASSERT_TRUE(svf.create_output_file(&chain, maximum, FIO_PATH((dir / "id.svf").string())));
    }
    cfg_test_clear();
    EXPECT_THAT(test_support::read_text(dir / "id.svf"), testing::HasSubstr("Enable 4 Byte Addressing"));
    const PLAYED reference = play("--svf " + brenna_run::quote((dir / "id.svf").string()));
    ASSERT_EQ(reference.code, 0) << reference.text;
    // The loader image configured first.
    const std::vector<std::string> configuration =
        stapl_play::helper_configuration({"sfl_enhanced_synroad.sof"}, dir / "helper.svf");
    const size_t closing = 4;
    ASSERT_GT(reference.lines.size(), closing);
    const size_t head = reference.lines.size() - closing;
    const PLAYED played = play(brenna_run::quote((dir / "big.jam").string()) + " ERASE --stuck 0:" +
                               std::to_string(configuration.size() + head + 1));
    EXPECT_TRUE(stapl_play::failed_by_the_action(played)) << played.text.substr(0, 2000);
    EXPECT_NE(played.code, 6) << "the held chain met an identity read, not the erase";
    ASSERT_GT(played.lines.size(), configuration.size() + head);
    EXPECT_TRUE(std::equal(configuration.begin(), configuration.end(), played.lines.begin()));
    EXPECT_TRUE(std::equal(reference.lines.begin(), reference.lines.begin() + static_cast<std::ptrdiff_t>(head),
                           played.lines.begin() + static_cast<std::ptrdiff_t>(configuration.size())))
        << "the scans up to the block-protect poll differ from the SVF run's";
    // The identity word's last nibble (the eighth compare after the
    // configuration's status read) read wrong.
    stapl_play::expect_flip_fails(brenna_run::quote((dir / "big.jam").string()), "ERASE", played, 1 + 8, 6);
}

// A fresh folder holding `sample`, with brenna's scratch folder "run".
fs::path fresh_folder(const test_support::TempDir& temp, const char* sample) {
    const fs::path dir = temp.path();
    fs::create_directory(dir / "run");
    fs::copy_file(brenna_run::sample(sample), dir / sample);
    return dir;
}

// With the enhanced loader (user setting 79) every JTAG output of the
// indirect-JTAG file finds the loader's enhanced helper image in the
// database. SYNASC4K's 16-byte pages are not the enhanced page streams'
// 256 bytes: each output is refused with the device named, exit code 1 and
// no file left. SYNASC4KE, the same flash with 256-byte pages, gives all
// three.
TEST(E2eStaplPlayFlashEnhanced, TheHelperImageIsFoundAndSmallPagesAreRefused) {
    test_support::TempDir temp;
    const fs::path dir = fresh_folder(temp, "synroad.sof");
    const brenna_run::RUN jic = brenna_run::run(
        dir, dir / "run", {"-c", "synroad.sof", "out.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"});
    ASSERT_EQ(jic.code, 0) << jic.out << jic.err;
    for (const char* out : {"enh.svf", "enh.jam", "enh.jbc"}) {
        const brenna_run::RUN r = brenna_run::run(dir, dir / "run", {"-c", "out.jic", out}, "pgm_user_ini_79 = on\n");
        const std::string said = r.out + r.err;
        EXPECT_EQ(r.code, 1) << out << ": " << said;
        EXPECT_THAT(said, testing::Not(testing::HasSubstr("(14550)"))) << out;
        EXPECT_THAT(said, testing::HasSubstr("SYNASC4K")) << out;
        EXPECT_FALSE(fs::exists(dir / out)) << out;
    }
    const brenna_run::RUN jic256 = brenna_run::run(
        dir, dir / "run", {"-c", "synroad.sof", "out256.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4KE"});
    ASSERT_EQ(jic256.code, 0) << jic256.out << jic256.err;
    for (const char* out : {"enh.svf", "enh.jam", "enh.jbc"}) {
        const brenna_run::RUN r = brenna_run::run(dir, dir / "run", {"-c", "out256.jic", out}, "pgm_user_ini_79 = on\n");
        EXPECT_EQ(r.code, 0) << out << ": " << r.out << r.err;
        EXPECT_TRUE(fs::exists(dir / out)) << out;
    }
}

// SYNMRW's internal-flash blocks are whole 16-Kbit sectors that add up to
// its data field: with the speed-mode image off, the text and byte-code
// roads write their file, and no temporary text is left behind.
TEST(E2eStaplPlayFlashMarrowick, TheInternalFlashRoadsWriteTheirFiles) {
    test_support::TempDir temp;
    const fs::path dir = fresh_folder(temp, "synmrw.pof");
    fs::create_directory(dir / "tmp");
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_tmpdir = saved != nullptr ? saved : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    for (const char* out : {"out.jam", "out.jbc"}) {
        const brenna_run::RUN r =
            brenna_run::run(dir, dir / "run", {"-c", "synmrw.pof", out}, "PGM_OLVAN10_POF_SPEEDMODE = off\n");
        EXPECT_EQ(r.code, 0) << out << ": " << r.out << r.err;
        EXPECT_TRUE(fs::exists(dir / out) && fs::file_size(dir / out) > 0) << out;
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << out;
    }
    if (saved != nullptr)
        setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// A parallel flash of a kind the flash-memory checks do not know (CFI_16KB)
// behind synroad.sof: the programmer object file is refused with the flash
// named, not with the bare failure of the conversion.
TEST(E2eStaplPlayFlashParallel, AFlashOfNoKnownKindIsNamed) {
    test_support::TempDir temp;
    const fs::path dir = fresh_folder(temp, "synroad.sof");
    const brenna_run::RUN r = brenna_run::run(
        dir, dir / "run", {"-c", "synroad.sof", "p.pof", "-o", "device=CFI_16KB", "-o", "mode=PASSIVE_SERIAL"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, testing::HasSubstr("Error (210009): Device CFI_16KB is not supported"));
    EXPECT_FALSE(fs::exists(dir / "p.pof"));
}

}  // namespace e2e_stapl_play_flash_test
