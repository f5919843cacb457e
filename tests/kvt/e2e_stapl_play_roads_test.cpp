// Every sample road's STAPL file, every action it offers: brenna writes the
// ".jam" of each kind of input the samples give (SRAM images, serial and
// parallel flash behind a loader, CPLDs, configuration devices, internal
// flash, key files, the unified engine's devices), and the independent
// player (tools/staplplay.py) plays each action the file's ACTION
// statements name, with its checks on: Boolean and integer values kept
// apart, padding without data shifted as ones, no loop whose start lies past
// its end. Each action must end with exit 0 against a chain that answers
// the expected bits, one wrong captured bit at its first compare must end it
// with its own failure code there, and where the road's SVF file does what
// one action does, the action's scans must equal the SVF file's, expected
// bits and masks included. The other play tests compare the rest against
// the SVF runs written through the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "support/test_support.h"

namespace e2e_stapl_play_roads_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;

// What one action of a road must do: the exit code one wrong captured bit
// at its first compare gives, and whether its scans equal the SVF file
// brenna writes of the same input.
struct ACTION_EXPECTED {
    const char* action;
    int flipped;
    bool svf = false;
};

// A road: the samples it starts from (".hky": a key file made here), brenna's runs before the one that
// writes the STAPL file (a programming file made from the samples), the
// arguments that write it with "out.jam" in place of the output (and, for
// the SVF file, "out.svf"), the settings of every run, and the expectations
// per action. A file that offers an action this table does not name fails
// the road: every action is played, and its expectations are written here.
struct ROAD {
    const char* name;
    std::vector<const char*> samples;
    std::vector<std::vector<std::string>> before;
    std::vector<std::string> args;
    const char* ini;
    std::vector<ACTION_EXPECTED> actions;
};

constexpr const char* k_in_circuit = "pgmio_gen_ic_comp_jam_file = on\n";
constexpr const char* k_enhanced_loader = "pgm_user_ini_79 = on\n";
constexpr const char* k_speed_mode_off = "PGM_OLVAN10_POF_SPEEDMODE = off\n";

const std::vector<std::string> k_to_jic = {"-c", "synroad.sof", "r.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o",
                                           "device=SYNASC4K"};
const std::vector<std::string> k_to_enhanced_jic = {"-c", "synroad.sof", "r.jic", "-o", "mode=ACTIVE_SERIAL_X4",
                                                    "-o", "device=SYNASC4KE"};
const std::vector<std::string> k_to_parallel_pof = {"-c", "synroad.sof", "p.pof", "-o", "device=CFI_8MB", "-o",
                                                    "mode=FPP_X8"};

// READ_IDCODE of every file compares the id codes: exit code 6 (a wrong id).
const ROAD k_roads[] = {
    // SRAM images configured over JTAG: CONFIGURE is the SVF file; a wrong
    // CONF_DONE is exit code 10.
    {"synroad_sof", {"synroad.sof"}, {}, {"-c", "synroad.sof", "out.jam"}, "",
     {{"CONFIGURE", 10, true}, {"READ_IDCODE", 6}}},
    {"synroad_sof_in_circuit", {"synroad.sof"}, {}, {"-c", "synroad.sof", "out.jam"}, k_in_circuit,
     {{"CONFIGURE", 10, true}, {"READ_IDCODE", 6}}},
    {"synroadas_sof", {"synroadas.sof"}, {}, {"-c", "synroadas.sof", "out.jam"}, "",
     {{"CONFIGURE", 10, true}, {"READ_IDCODE", 6}}},
    {"synroadc2_sof", {"synroadc2.sof"}, {}, {"-c", "synroadc2.sof", "out.jam"}, "",
     {{"CONFIGURE", 10, true}, {"READ_IDCODE", 6}}},
    {"gorran1kd1_sof", {"gorran1kd1.sof"}, {}, {"-c", "gorran1kd1.sof", "out.jam"}, "",
     {{"CONFIGURE", 10, true}, {"READ_IDCODE", 6}}},
    {"ylveriid1_sof", {"ylveriid1.sof"}, {}, {"-c", "ylveriid1.sof", "out.jam"}, "",
     {{"CONFIGURE", 10, true}, {"READ_IDCODE", 6}}},
    // The unified engine's SRAM devices.
    {"orveltarnd1_sof", {"orveltarnd1.sof"}, {}, {"-c", "orveltarnd1.sof", "out.jam"}, "",
     {{"CONFIGURE", 10, true}, {"READ_IDCODE", 6}}},
    {"teskard1_sof", {"teskard1.sof"}, {}, {"-c", "teskard1.sof", "out.jam"}, "",
     {{"CONFIGURE", 10, true}, {"READ_IDCODE", 6}}},
    {"teskard1_rbf", {"teskard1.rbf"}, {}, {"-c", "teskard1.rbf", "out.jam"}, "",
     {{"CONFIGURE", 10}, {"READ_IDCODE", 6}}},
    // The engine's flash (its actions against the SVF runs' sections:
    // e2e_stapl_play_engine_test.cpp): each action configures the device
    // first, so its first compare is the configuration's CONF_DONE.
    {"teskard1_jic", {"teskard1.jic"}, {}, {"-c", "teskard1.jic", "out.jam"}, "",
     {{"CONFIGURE", 10}, {"PROGRAM", 10}, {"VERIFY", 10}, {"BLANKCHECK", 10}, {"READ_IDCODE", 6}}},
    // Signing keys of an engine device, made here: PROGRAM configures the
    // fuse helper image first; keys are not read back, so no VERIFY.
    {"orveltarnd1_hky", {"a.hky", "b.hky"}, {}, {"-c", "a.hky;b.hky", "out.jam", "-o", "device=ORVELTARND1"}, "",
     {{"CONFIGURE", 10}, {"PROGRAM", 10}, {"READ_IDCODE", 6}}},
    // Serial flash behind the classic and the enhanced loader (their actions
    // against the SVF runs' sections: e2e_stapl_play_flash_test.cpp): every
    // action configures the loader image first, so its first compare is the
    // loader's CONF_DONE (exit code 10).
    {"synroad_jic_classic_loader", {"synroad.sof"}, {k_to_jic}, {"-c", "r.jic", "out.jam"}, "",
     {{"PROGRAM", 10}, {"VERIFY", 10}, {"ERASE", 10}, {"BLANKCHECK", 10}, {"CONFIGURE", 10}, {"READ_IDCODE", 6}}},
    {"synroad_jic_enhanced_loader", {"synroad.sof"}, {k_to_enhanced_jic}, {"-c", "r.jic", "out.jam"},
     k_enhanced_loader,
     {{"PROGRAM", 10}, {"VERIFY", 10}, {"ERASE", 10}, {"BLANKCHECK", 10}, {"CONFIGURE", 10}, {"READ_IDCODE", 6}}},
    // Parallel flash behind SYNROAD as its loader (e2e_stapl_play_pfl_test.cpp),
    // configured first as the serial loaders are.
    {"synroad_parallel_flash", {"synroad.sof"}, {k_to_parallel_pof},
     {"-c", "p.pof", "out.jam", "-o", "flash_loader=SYNROAD"}, "",
     {{"PROGRAM", 10}, {"VERIFY", 10}, {"ERASE", 10}, {"BLANKCHECK", 10}, {"CONFIGURE", 10}, {"READ_IDCODE", 6}}},
    // CPLDs and configuration devices: PROGRAM is the SVF file.
    {"olvan7032ad1_pof", {"olvan7032ad1.pof"}, {}, {"-c", "olvan7032ad1.pof", "out.jam"}, "",
     {{"PROGRAM", 6, true}, {"VERIFY", 6}, {"ERASE", 6}, {"BLANKCHECK", 6}, {"READ_IDCODE", 6}}},
    {"olvan7000aed1_pof", {"olvan7000aed1.pof"}, {}, {"-c", "olvan7000aed1.pof", "out.jam"}, "",
     {{"PROGRAM", 6, true}, {"VERIFY", 6}, {"ERASE", 6}, {"BLANKCHECK", 6}, {"READ_IDCODE", 6}}},
    {"rendled4es_pof", {"rendled4es.pof"}, {}, {"-c", "rendled4es.pof", "out.jam"}, "",
     {{"PROGRAM", 6, true}, {"VERIFY", 6}, {"ERASE", 6}, {"BLANKCHECK", 6}, {"READ_IDCODE", 6}}},
    {"lcv2_pof", {"lcv2.pof"}, {}, {"-c", "lcv2.pof", "out.jam"}, "",
     {{"PROGRAM", 6, true}, {"VERIFY", 6}, {"ERASE", 6}, {"BLANKCHECK", 6}, {"READ_IDCODE", 6}}},
    {"lcv8_pof", {"lcv8.pof"}, {}, {"-c", "lcv8.pof", "out.jam"}, "",
     {{"PROGRAM", 8, true}, {"VERIFY", 6}, {"ERASE", 8}, {"BLANKCHECK", 8}, {"READ_IDCODE", 6}}},
    // MARROWICK internal flash (the speed-mode image off: no road writes one).
    {"synmrw_pof", {"synmrw.pof"}, {}, {"-c", "synmrw.pof", "out.jam"}, k_speed_mode_off,
     {{"PROGRAM", 6, true}, {"VERIFY", 6}, {"ERASE", 6}, {"BLANKCHECK", 6}, {"READ_IDCODE", 6}}},
    // Key files: PROGRAM is the SVF file.
    {"mk_ekp", {"mk.ekp"}, {}, {"-c", "mk.ekp", "out.jam"}, "", {{"PROGRAM", 6, true}, {"READ_IDCODE", 6}}},
    {"mk_ekp_in_circuit", {"mk.ekp"}, {}, {"-c", "mk.ekp", "out.jam"}, k_in_circuit,
     {{"PROGRAM", 6, true}, {"READ_IDCODE", 6}}},
    {"dunmirel_ekp", {"dunmirel.ekp"}, {}, {"-c", "dunmirel.ekp", "out.jam"}, "",
     {{"PROGRAM", 10, true}, {"READ_IDCODE", 6}}},
    {"ormandv_ekp", {"ormandv.ekp"}, {}, {"-c", "ormandv.ekp", "out.jam"}, "",
     {{"PROGRAM", 10, true}, {"READ_IDCODE", 6}}},
};

// A signing-key file of 48 key bytes ("VHKY" form), made from its name.
void write_key_file(const fs::path& path) {
    std::vector<uint8_t> bytes = {'V', 'H', 'K', 'Y', 48, 0, 0, 0};
    const char first = path.filename().string()[0];
    for (uint8_t i = 0; i < 48; ++i) bytes.push_back(static_cast<uint8_t>(first * 7 + i * 13));
    test_support::write_bytes(path, bytes);
}

// A road in test names and messages: its name.
void PrintTo(const ROAD& road, std::ostream* out) { *out << road.name; }

// The files of each road, written once for the suite: the road's folder.
class E2eStaplPlayRoads : public testing::TestWithParam<ROAD> {
protected:
    static void TearDownTestSuite() { s_dirs.clear(); }

    // The road's folder with out.jam (and out.svf when an action is compared
    // with it), written the first time it is asked for.
    static fs::path folder(const ROAD& road) {
        auto found = s_dirs.find(road.name);
        if (found != s_dirs.end()) return found->second->path();
        auto dir = std::make_unique<test_support::TempDir>();
        const fs::path path = dir->path();
        s_dirs[road.name] = std::move(dir);
        fs::create_directory(path / "run");
        for (const char* sample : road.samples) {
            if (fs::path(sample).extension() == ".hky")
                write_key_file(path / sample);
            else
                fs::copy_file(brenna_run::sample(sample), path / sample);
        }
        for (const std::vector<std::string>& args : road.before) {
            const brenna_run::RUN r = brenna_run::run(path, path / "run", args, road.ini);
            EXPECT_EQ(r.code, 0) << r.out << r.err;
        }
        bool svf = false;
        for (const ACTION_EXPECTED& a : road.actions) svf = svf || a.svf;
        for (const char* out : {"out.jam", "out.svf"}) {
            if (std::string(out) == "out.svf" && !svf) continue;
            std::vector<std::string> args = road.args;
            for (std::string& arg : args)
                if (arg == "out.jam") arg = out;
            const brenna_run::RUN r = brenna_run::run(path, path / "run", args, road.ini);
            EXPECT_EQ(r.code, 0) << out << ": " << r.out << r.err;
        }
        return path;
    }

    static std::string quoted(const fs::path& path) { return brenna_run::quote(path.string()); }

    // The actions the road's file offers (its ACTION statements), each with
    // its expectations; an action the table does not name fails the test.
    static std::vector<ACTION_EXPECTED> offered(const ROAD& road) {
        const PLAYED listed = stapl_play::play(quoted(folder(road) / "out.jam") + " --actions");
        EXPECT_EQ(listed.code, 0) << listed.text;
        std::vector<ACTION_EXPECTED> actions;
        for (const std::string& name : listed.lines) {
            const ACTION_EXPECTED* expected = nullptr;
            for (const ACTION_EXPECTED& a : road.actions)
                if (name == a.action) expected = &a;
            if (expected == nullptr)
                ADD_FAILURE() << road.name << " offers " << name << ", which the table of roads does not name";
            else
                actions.push_back(*expected);
        }
        EXPECT_FALSE(actions.empty()) << listed.text;
        return actions;
    }

    // Each action of `actions` played once (cached for the road).
    static const std::vector<PLAYED>& plays(const ROAD& road, const std::vector<ACTION_EXPECTED>& actions) {
        std::vector<PLAYED>& cached = s_plays[road.name];
        if (cached.empty()) {
            const fs::path dir = folder(road);
            std::vector<std::string> runs;
            for (const ACTION_EXPECTED& a : actions) runs.push_back(quoted(dir / "out.jam") + " " + a.action);
            cached = stapl_play::play_all(runs, dir);
        }
        return cached;
    }

    static inline std::map<std::string, std::unique_ptr<test_support::TempDir>> s_dirs;
    static inline std::map<std::string, std::vector<PLAYED>> s_plays;
};

// Every action plays to its end, exit 0: no statement the player refuses
// (a type mismatch, a loop whose start lies past its end) and no compare
// that fails against the chain the file expects.
TEST_P(E2eStaplPlayRoads, EveryActionPlays) {
    const ROAD& road = GetParam();
    const std::vector<ACTION_EXPECTED> actions = offered(road);
    const std::vector<PLAYED>& played = plays(road, actions);
    for (size_t i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(actions[i].action);
        EXPECT_EQ(played[i].code, 0) << played[i].text;
        EXPECT_FALSE(played[i].lines.empty());
    }
}

// The action that does what the road's SVF file does shifts what it shifts,
// padding included.
TEST_P(E2eStaplPlayRoads, ScansEqualTheSvfFile) {
    const ROAD& road = GetParam();
    bool svf = false;
    for (const ACTION_EXPECTED& a : road.actions) svf = svf || a.svf;
    if (!svf) GTEST_SKIP() << "no action of " << road.name << " does what its SVF file does";
    const std::vector<ACTION_EXPECTED> actions = offered(road);
    const std::vector<PLAYED>& played = plays(road, actions);
    bool compared = false;
    for (size_t i = 0; i < actions.size(); ++i) {
        if (!actions[i].svf) continue;
        SCOPED_TRACE(actions[i].action);
        const PLAYED svf = stapl_play::play("--svf " + quoted(folder(road) / "out.svf"));
        ASSERT_EQ(svf.code, 0) << svf.text;
        ASSERT_FALSE(svf.lines.empty());
        EXPECT_EQ(played[i].lines, svf.lines);
        compared = true;
    }
    EXPECT_TRUE(compared) << road.name << " offers no action that does what its SVF file does";
}

// Every action compares something, and one wrong captured bit at its first
// compare ends the action there with the action's failure code.
TEST_P(E2eStaplPlayRoads, OneWrongCapturedBitFailsTheAction) {
    const ROAD& road = GetParam();
    const std::vector<ACTION_EXPECTED> actions = offered(road);
    const std::vector<PLAYED>& played = plays(road, actions);
    const fs::path dir = folder(road);
    std::vector<std::string> runs;
    std::vector<size_t> flipped_action, flipped_scan;
    for (size_t i = 0; i < actions.size(); ++i) {
        const size_t scan = stapl_play::comparing_scan(played[i]);
        EXPECT_NE(scan, 0u) << actions[i].action << " compares nothing\n" << played[i].text;
        if (scan == 0) continue;
        runs.push_back(quoted(dir / "out.jam") + " " + actions[i].action + " --flip " + std::to_string(scan));
        flipped_action.push_back(i);
        flipped_scan.push_back(scan);
    }
    const std::vector<PLAYED> flips = stapl_play::play_all(runs, dir);
    for (size_t k = 0; k < flips.size(); ++k) {
        const ACTION_EXPECTED& a = actions[flipped_action[k]];
        SCOPED_TRACE(a.action);
        EXPECT_EQ(flips[k].code, a.flipped) << flips[k].text;
        EXPECT_EQ(flips[k].lines.size(), flipped_scan[k]) << "the scans go on past the failing compare\n"
                                                          << flips[k].text;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, E2eStaplPlayRoads, testing::ValuesIn(k_roads),
                         [](const testing::TestParamInfo<ROAD>& info) { return std::string(info.param.name); });

}  // namespace e2e_stapl_play_roads_test
