// Every STAPL file a user gets from brenna's roads, every action it offers,
// played by the independent player (tools/staplplay.py) with its checks on:
// Boolean and integer values kept apart, padding data of exactly the padded
// width, no RETURN, no loop whose start lies past its end, no array read
// before it is written. The roads are every shipped sample of the kinds
// that write a ".jam" (.sof .pof .jic .rbf .ekp), the inputs made from them
// (the indirect-JTAG files of the classic and the enhanced serial flash
// loader, the parallel flash's programming file) and the key and fuse files
// of the engine's devices, each under the settings that change the text
// (the in-circuit template for every road; the loaders' file without their
// configuration; the MARROWICK speed mode off). brenna runs in this process
// (the sanitized program's start-up is paid once).
//
// Each action must
// - end with exit 0 against a chain that answers the expected bits;
// - where brenna writes the road's SVF file, shift what it shifts: the
//   programming run is PROGRAM's (CONFIGURE's when the file offers no
//   PROGRAM), and a flash loader's PROGRAM first configures the loader
//   image, which is the file's CONFIGURE;
// - fail, its scans stopping there, on one wrong captured bit at its first
//   compare;
// - fail on a chain held at ones and on one held at zeros from the end of
//   the helper image's configuration on (an action that configures a
//   helper image first: the serial and parallel flash loaders, the
//   engine's flash, keys and fuses): an action must check the work it
//   names, not only the helper's CONF_DONE. CONFIGURE is the configuration
//   itself: it compares CONF_DONE alone, as the SVF file does, so a chain
//   held at ones passes it and one held at zeros fails it.
// The files also pass tools/staplcheck.py, whose loop check runs over every
// generated file here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace e2e_stapl_play_roads_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;

using SETTINGS = std::vector<std::pair<std::string, std::string>>;

// A road: its name in test names, brenna's arguments ("OUT" is the output
// file, "SAMPLES/" the build's sample folder, "HERE/" the folder of the
// files made here), the settings of the run, and whether its actions but
// READ_IDCODE configure a helper image first (`helper`), the flash loader's
// among them (`loader`: its PROGRAM is CONFIGURE's scans and the SVF run's).
struct ROAD {
    std::string name;
    std::vector<std::string> args;
    SETTINGS settings;
    bool helper = false;
    bool loader = false;
};

void PrintTo(const ROAD& road, std::ostream* out) { *out << road.name; }

const std::pair<std::string, std::string> k_in_circuit = {"pgmio_gen_ic_comp_jam_file", "on"};
const std::pair<std::string, std::string> k_enhanced_loader = {"pgm_user_ini_79", "on"};
const std::pair<std::string, std::string> k_loader_configured_first = {"pgm_sfl_only_jam", "on"};
const std::pair<std::string, std::string> k_speed_mode_off = {"PGM_OLVAN10_POF_SPEEDMODE", "off"};

std::string name_of(std::string file) {
    std::replace(file.begin(), file.end(), '.', '_');
    return file;
}

// The samples of the kinds a ".jam" is written from, one road each, then
// the inputs made here; each road also under the in-circuit template.
std::vector<ROAD> all_roads() {
    std::vector<ROAD> roads;
    const fs::path samples = fs::path(VELLUM_BINARY_DIR) / "samples";
    std::vector<std::string> files;
    if (fs::is_directory(samples))
        for (const auto& entry : fs::directory_iterator(samples)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".sof" || ext == ".pof" || ext == ".jic" || ext == ".rbf" || ext == ".ekp")
                files.push_back(entry.path().filename().string());
        }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        // The engine's flash: its actions configure the device first.
        const bool engine_flash = file == "teskard1.jic";
        roads.push_back({name_of(file), {"-c", "SAMPLES/" + file, "OUT"}, {}, engine_flash});
    }
    const std::vector<std::string> classic = {"-c", "HERE/r.jic", "OUT"};
    const std::vector<std::string> enhanced = {"-c", "HERE/re.jic", "OUT"};
    roads.push_back({"serial_flash_classic_loader", classic, {}, true, true});
    roads.push_back({"serial_flash_enhanced_loader", enhanced, {k_enhanced_loader}, true, true});
    // The loader image configured by the user beforehand.
    roads.push_back({"serial_flash_classic_loader_only_flash", classic, {k_loader_configured_first}});
    roads.push_back(
        {"serial_flash_enhanced_loader_only_flash", enhanced, {k_enhanced_loader, k_loader_configured_first}});
    roads.push_back({"parallel_flash",
                     {"-c", "SAMPLES/synroad_pfl.pof", "OUT", "-o", "flash_loader=SYNROAD"},
                     {},
                     true,
                     true});
    roads.push_back({"synmrw_pof_speed_mode_off", {"-c", "SAMPLES/synmrw.pof", "OUT"}, {k_speed_mode_off}});
    roads.push_back({"orveltarnd1_key", {"-c", "HERE/a.hky", "OUT", "-o", "device=ORVELTARND1"}, {}, true});
    roads.push_back({"orveltarnd1_two_keys", {"-c", "HERE/a.hky;HERE/b.hky", "OUT", "-o", "device=ORVELTARND1"}, {}, true});
    roads.push_back({"teskard1_key", {"-c", "HERE/a.hky", "OUT", "-o", "device=TESKARD1"}, {}, true});
    roads.push_back({"orveltarnd1_fuses", {"-c", "HERE/f.fuse", "OUT", "-o", "device=ORVELTARND1"}, {}, true});
    roads.push_back({"teskard1_fuses", {"-c", "HERE/f.fuse", "OUT", "-o", "device=TESKARD1"}, {}, true});
    const size_t plain = roads.size();
    for (size_t i = 0; i < plain; ++i) {
        ROAD road = roads[i];
        road.name += "_in_circuit";
        road.settings.push_back(k_in_circuit);
        roads.push_back(road);
    }
    return roads;
}

// A signing-key file of 48 key bytes ("VHKY" form), made from its name.
void write_key_file(const fs::path& path) {
    std::vector<uint8_t> bytes = {'V', 'H', 'K', 'Y', 48, 0, 0, 0};
    const char first = path.filename().string()[0];
    for (uint8_t i = 0; i < 48; ++i) bytes.push_back(static_cast<uint8_t>(first * 7 + i * 13));
    test_support::write_bytes(path, bytes);
}

// What brenna did for one road.
struct WRITTEN {
    int code = -1;
    std::string internal_error;
    std::vector<MSG_RECORD> messages;
    bool svf = false;  // its SVF file was written as well
    std::vector<std::string> actions;
};

// One action's plays: against the expected chain, then (when it compares
// anything) with its first compare's bit flipped, and against chains held
// at ones and at zeros.
struct PLAYS {
    PLAYED played;
    size_t flipped_scan = 0;
    PLAYED flipped, ones, zeros;
};

class E2eStaplPlayRoads : public testing::TestWithParam<ROAD> {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test_support::TempDir>();
        const fs::path dir = s_dir->path();
        write_key_file(dir / "a.hky");
        write_key_file(dir / "b.hky");
        test_support::write_text(dir / "f.fuse", "board_id = 0xA5\n");
        const std::string sof = (fs::path(VELLUM_BINARY_DIR) / "samples" / "synroad.sof").string();
        for (const auto& [jic, flash] : {std::pair<const char*, const char*>{"r.jic", "SYNASC4K"}, {"re.jic", "SYNASC4KE"}})
            ASSERT_EQ(brenna({"-c", sof, (dir / jic).string(), "-o", "mode=ACTIVE_SERIAL_X4", "-o",
                              std::string("device=") + flash},
                             {})
                          .code,
                      0);
        write_all();
        play_all();
    }
    static void TearDownTestSuite() {
        s_written.clear();
        s_plays.clear();
        s_dir.reset();
    }

    // brenna run in this process with `settings`.
    static WRITTEN brenna(const std::vector<std::string>& args, const SETTINGS& settings) {
        for (const auto& [name, value] : settings) cfg_test_set_value(name, value);
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN run = kvt_run_in_process(args);
        cfg_test_clear();
        WRITTEN w;
        w.code = run.code;
        w.internal_error = run.internal_error;
        w.messages = recorder.records();
        return w;
    }

    static fs::path road_dir(const ROAD& road) { return s_dir->path() / road.name; }
    static fs::path jam(const ROAD& road) { return road_dir(road) / "out.jam"; }

    // brenna's arguments for the road, writing `out` in the road's folder.
    static std::vector<std::string> arguments(const ROAD& road, const std::string& out) {
        std::vector<std::string> args;
        for (std::string a : road.args) {
            if (a == "OUT") a = (road_dir(road) / out).string();
            for (const auto& [mark, folder] : {std::pair<std::string, fs::path>{"SAMPLES/", fs::path(VELLUM_BINARY_DIR) / "samples"},
                                               {"HERE/", s_dir->path()}})
                for (size_t at = a.find(mark); at != std::string::npos; at = a.find(mark, at))
                    a.replace(at, mark.size(), folder.string() + "/");
            args.push_back(a);
        }
        return args;
    }

    // Every road's ".jam" (and ".svf"), and the actions each offers.
    static void write_all() {
        for (const ROAD& road : all_roads()) {
            fs::create_directory(road_dir(road));
            WRITTEN w = brenna(arguments(road, "out.jam"), road.settings);
            if (w.code == 0) {
                w.svf = brenna(arguments(road, "out.svf"), road.settings).code == 0;
                const PLAYED listed = stapl_play::play(brenna_run::quote(jam(road).string()) + " --actions");
                w.actions = listed.lines;
            }
            s_written[road.name] = std::move(w);
        }
    }

    // The scan from which a chain held at one level answers: after the
    // helper image's configuration (its status read is the first compare)
    // for an action that configures one first, else the first scan.
    static size_t held_from(const ROAD& road, const std::string& action, const PLAYED& played) {
        if (!road.helper || action == "CONFIGURE" || action == "READ_IDCODE") return 1;
        return stapl_play::comparing_scan(played) + 1;
    }

    // Every action of every written road against the expected chain, then
    // the flipped and held chains, each file's runs from one reading,
    // several files side by side.
    static void play_all() {
        std::vector<ROAD> roads;
        std::vector<stapl_play::BATCH> batches;
        for (const ROAD& road : all_roads()) {
            const WRITTEN& w = s_written[road.name];
            if (w.code != 0) continue;
            roads.push_back(road);
            batches.push_back({jam(road), w.actions});
        }
        const std::vector<std::vector<PLAYED>> first = stapl_play::play_batches(batches, s_dir->path());
        std::vector<stapl_play::BATCH> wrong;
        for (size_t b = 0; b < batches.size(); ++b) {
            std::vector<PLAYS>& plays = s_plays[roads[b].name];
            stapl_play::BATCH more{batches[b].jam, {}};
            for (size_t a = 0; a < batches[b].runs.size(); ++a) {
                const std::string& action = batches[b].runs[a];
                PLAYS p;
                p.played = first[b][a];
                p.flipped_scan = stapl_play::comparing_scan(p.played);
                const std::string from = std::to_string(held_from(roads[b], action, p.played));
                if (p.flipped_scan != 0) more.runs.push_back(action + " --flip " + std::to_string(p.flipped_scan));
                more.runs.push_back(action + " --stuck 1:" + from);
                more.runs.push_back(action + " --stuck 0:" + from);
                plays.push_back(std::move(p));
            }
            wrong.push_back(std::move(more));
        }
        const std::vector<std::vector<PLAYED>> second = stapl_play::play_batches(wrong, s_dir->path());
        for (size_t b = 0; b < batches.size(); ++b) {
            size_t k = 0;
            for (PLAYS& p : s_plays[roads[b].name]) {
                if (p.flipped_scan != 0) p.flipped = second[b][k++];
                p.ones = second[b][k++];
                p.zeros = second[b][k++];
            }
        }
    }

    // The written road, or a skip for one brenna refuses (with a catalog
    // message, no internal error and no file: checked here).
    static const WRITTEN* written(const ROAD& road) {
        const WRITTEN& w = s_written.at(road.name);
        EXPECT_EQ(w.internal_error, "");
        if (w.code == 0) return &w;
        EXPECT_EQ(w.code, 1);
        EXPECT_FALSE(fs::exists(jam(road)));
        bool refused = false;
        for (const MSG_RECORD& m : w.messages) refused = refused || (m.id != 0 && m.severity == MSG_SEVERITY::ERROR);
        EXPECT_TRUE(refused) << "exit 1 without a catalog error";
        return nullptr;
    }

    static inline std::unique_ptr<test_support::TempDir> s_dir;
    static inline std::map<std::string, WRITTEN> s_written;
    static inline std::map<std::string, std::vector<PLAYS>> s_plays;
};

// Every action plays to its end, exit 0, against the chain the file
// expects; the file passes the independent checker.
TEST_P(E2eStaplPlayRoads, EveryActionPlays) {
    const ROAD& road = GetParam();
    const WRITTEN* w = written(road);
    if (w == nullptr) GTEST_SKIP() << "brenna refuses " << road.name << " (checked: a catalog error, no file)";
    ASSERT_FALSE(w->actions.empty());
    const std::vector<PLAYS>& plays = s_plays[road.name];
    ASSERT_EQ(plays.size(), w->actions.size());
    for (size_t a = 0; a < plays.size(); ++a) {
        SCOPED_TRACE(w->actions[a]);
        EXPECT_EQ(plays[a].played.code, 0) << plays[a].played.text.substr(0, 4000);
        EXPECT_FALSE(plays[a].played.lines.empty());
    }
    int status = 0;
    const std::string said = test_support::command_output(
        "/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/staplcheck.py") + " " +
            brenna_run::quote(jam(road).string()) + " 2>&1",
        status);
    EXPECT_EQ(status, 0) << said;
}

// Where brenna writes the road's SVF file, its programming run is the
// action's: PROGRAM (CONFIGURE without one), a flash loader's PROGRAM
// after its CONFIGURE, scan for scan with expected bits and masks.
TEST_P(E2eStaplPlayRoads, ScansEqualTheSvfFile) {
    const ROAD& road = GetParam();
    const WRITTEN* w = written(road);
    if (w == nullptr) GTEST_SKIP() << "brenna refuses " << road.name;
    if (!w->svf) GTEST_SKIP() << "brenna writes no SVF file of " << road.name;
    const auto index = [&](const char* action) {
        return static_cast<size_t>(std::find(w->actions.begin(), w->actions.end(), action) - w->actions.begin());
    };
    const size_t program = index("PROGRAM") < w->actions.size() ? index("PROGRAM") : index("CONFIGURE");
    ASSERT_LT(program, w->actions.size()) << "no PROGRAM and no CONFIGURE";
    const PLAYED svf = stapl_play::play("--svf " + brenna_run::quote((road_dir(road) / "out.svf").string()));
    ASSERT_EQ(svf.code, 0) << svf.text;
    ASSERT_FALSE(svf.lines.empty());
    std::vector<std::string> expected = svf.lines;
    if (road.loader) expected = stapl_play::joined(s_plays[road.name][index("CONFIGURE")].played.lines, svf.lines);
    const std::vector<std::string>& played = s_plays[road.name][program].played.lines;
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected) << w->actions[program] << " differs from the SVF run";
}

// Wrong answers fail every action: one wrong bit at its first compare ends
// it there; a chain held at ones or at zeros (after a helper image's
// configuration) fails it, CONFIGURE's all-ones CONF_DONE aside.
TEST_P(E2eStaplPlayRoads, WrongAnswersFailTheAction) {
    const ROAD& road = GetParam();
    const WRITTEN* w = written(road);
    if (w == nullptr) GTEST_SKIP() << "brenna refuses " << road.name;
    const std::vector<PLAYS>& plays = s_plays[road.name];
    ASSERT_EQ(plays.size(), w->actions.size());
    for (size_t a = 0; a < plays.size(); ++a) {
        const std::string& action = w->actions[a];
        SCOPED_TRACE(action);
        const PLAYS& p = plays[a];
        ASSERT_NE(p.flipped_scan, 0u) << action << " compares nothing\n" << p.played.text.substr(0, 4000);
        EXPECT_NE(p.flipped.code, 0) << p.flipped.text.substr(0, 4000);
        EXPECT_NE(p.flipped.code, 100) << p.flipped.text.substr(0, 4000);
        EXPECT_EQ(p.flipped.lines.size(), p.flipped_scan) << "the scans go on past the failing compare";
        for (const PLAYED* held : {&p.ones, &p.zeros}) {
            const bool ones = held == &p.ones;
            SCOPED_TRACE(ones ? "a chain held at ones" : "a chain held at zeros");
            EXPECT_NE(held->code, 100) << held->text.substr(0, 4000);
            if (ones && action == "CONFIGURE") continue;
            EXPECT_NE(held->code, 0) << action << " passes on a chain that answers all " << (ones ? "ones" : "zeros")
                                     << "\n" << held->text.substr(0, 4000);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, E2eStaplPlayRoads, testing::ValuesIn(all_roads()),
                         [](const testing::TestParamInfo<ROAD>& info) { return info.param.name; });

// The table is the samples': the build made them, and each kind that
// writes a ".jam" gives roads that play.
TEST(E2eStaplPlayRoadTable, TheSamplesOfEveryKindAreRoads) {
    size_t sof = 0, pof = 0, jic = 0, rbf = 0, ekp = 0;
    for (const ROAD& road : all_roads()) {
        const std::string& input = road.args[1];
        const std::string ext = input.rfind("SAMPLES/", 0) == 0 ? fs::path(input).extension().string() : "";
        sof += ext == ".sof";
        pof += ext == ".pof";
        jic += ext == ".jic";
        rbf += ext == ".rbf";
        ekp += ext == ".ekp";
    }
    EXPECT_GE(sof, 10u);
    EXPECT_GE(pof, 5u);
    EXPECT_GE(jic, 2u);
    EXPECT_GE(rbf, 2u);
    EXPECT_GE(ekp, 3u);
}

}  // namespace e2e_stapl_play_roads_test
