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
// A road brenna refuses is a row of `k_refusals`: the message that says why
// (its catalog id and a piece of its text) and the fact behind it. A
// refusal the table does not name, or one with another message, fails the
// road; so does a row whose road writes its file.
//
// Each action must
// - end with exit 0 against a chain that answers the expected bits;
// - where brenna writes the road's SVF file, shift what it shifts: the
//   programming run is PROGRAM's (CONFIGURE's when the file offers no
//   PROGRAM), and a flash loader's PROGRAM first configures the loader
//   image, which is the file's CONFIGURE;
// - fail, its scans stopping there, on one wrong captured bit at its first
//   compare;
// - fail at its own work on a chain held at ones and on one held at zeros
//   past its identity read (and past the helper image's configuration, for
//   an action that configures one first: the serial and parallel flash
//   loaders, the engine's flash, keys and fuses): an action must check the
//   work it names, not only the device's id or the helper's CONF_DONE. The
//   identity read ends at the last compare whose one wrong bit ends the
//   action with exit code 6 (unrecognized device) before the first compare
//   that reads data back (one whose wrong bit the action goes on past or
//   ends with 9 or 11). READ_IDCODE, whose work is the id read, is held
//   from its first scan. A pass on a held chain is a row of `k_held_passes`
//   (the roads and why the level is what a device whose work succeeded
//   answers), and a failure is the action's own EXIT code: a player that
//   dies or refuses the file fails no action.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_held.h"
#include "kvt/stapl_play.h"
#include "kvt/stapl_probes.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace e2e_stapl_play_roads_test {

namespace fs = std::filesystem;
using stapl_play::HELD_PASS;
using stapl_play::held_from;
using stapl_play::held_verdict;
using stapl_play::k_held_passes;
using stapl_play::PLAYED;
using stapl_play::probe_run;
using stapl_play::probed_compares;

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

const std::string k_in_circuit_suffix = "_in_circuit";

// The road of the table a road's row is under: its in-circuit variant is
// refused and held as the road is (the template is chosen after the
// checks, and both templates hold the same procedures).
std::string base_road(const std::string& road) {
    const size_t n = k_in_circuit_suffix.size();
    if (road.size() > n && road.compare(road.size() - n, n, k_in_circuit_suffix) == 0)
        return road.substr(0, road.size() - n);
    return road;
}

// The roads brenna refuses, each with its message and why.
struct REFUSAL {
    std::string road;
    unsigned id;
    std::string says;  // a piece of the message's text
    std::string why;
};

const std::string k_no_stapl_data = "has no STAPL programming data in its programming-control records";

const std::vector<REFUSAL> k_refusals = {
    {"caldrith1_base_sof", 19516, k_no_stapl_data,
     "CALDRITH1's records carry no STAPL data: the request is refused before anything is read"},
    {"no_device_rbf", 20413, "does not start with a raw binary descriptor naming its device",
     "a raw binary file without a descriptor names no device, so no chain can be built of it"},
    {"synimg16_jic", 19516, k_no_stapl_data, "SYNIMG16's records carry no STAPL data"},
    {"synimg16_pof", 19516, k_no_stapl_data,
     "SYNIMG16's records carry no STAPL data: the check reads a programmer object file's device as it "
     "reads an SRAM object file's"},
    {"synimg16_sof", 19516, k_no_stapl_data, "SYNIMG16's records carry no STAPL data"},
    {"synimg16_compressed_sof", 19516, k_no_stapl_data, "SYNIMG16's records carry no STAPL data"},
    {"synimg16_flipped_pof", 19516, k_no_stapl_data,
     "SYNIMG16's records carry no STAPL data, which the check finds from the file's header before its "
     "data (byte 40 inverted, so its CRC does not hold) are read"},
    {"synimg16_flipped_sof", 19516, k_no_stapl_data,
     "SYNIMG16's records carry no STAPL data, which the check finds before the file's bytes are read"},
    {"synimg32_sof", 19516, k_no_stapl_data, "SYNIMG32's records carry no STAPL data"},
    {"synimg64_sof", 19516, k_no_stapl_data, "SYNIMG64's records carry no STAPL data"},
    {"synmrw_pof", 210009, "Device SYNMRW is not supported",
     "the sample is a MARROWICK image in speed mode, for which the template has no procedure: no road "
     "writes such a file (synmrw_pof_speed_mode_off is the same file with the speed mode off)"},
    {"synorm_sof", 19516, k_no_stapl_data, "SYNORM's records carry no STAPL data"},
    {"synprorm_base_sof", 210066, "do not support SYNPRORM device",
     "SYNPRORM's record gives no JTAG lengths, so its status register cannot hold the CONF_DONE bit: the "
     "configuration could not be checked (the SVF writer refuses it with 210015)"},
    {"synroad_pfl_pof", 20398, "name a known device with the flash_loader option",
     "a parallel flash is programmed through its loader device, which the file does not name (the road "
     "parallel_flash names it)"},
    {"synseu1_sof", 19516, k_no_stapl_data, "SYNSEU1's records carry no STAPL data"},
    {"synseu1_short_sof", 19516, k_no_stapl_data, "SYNSEU1's records carry no STAPL data"},
    {"teskard1_short_jic", 210026, "is corrupted",
     "the sample's flash image holds its 4 KB page alone, not the flash's size, which the reader refuses"},
    {"unknown_device_rbf", 210009, "Device NOSUCHDEVICE is not supported",
     "the sample's descriptor names a device the database does not know"},
};

const REFUSAL* refusal_row(const std::string& road) {
    for (const REFUSAL& r : k_refusals)
        if (r.road == base_road(road)) return &r;
    return nullptr;
}

const HELD_PASS* held_pass_row(const std::string& road, const std::string& action, bool ones) {
    for (const HELD_PASS& row : k_held_passes)
        if (row.action == action && row.ones == ones &&
            std::find(row.roads.begin(), row.roads.end(), base_road(road)) != row.roads.end())
            return &row;
    return nullptr;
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

// The judge of a road brenna refused: "" when the refusal is its row's, else
// what is wrong. A written road is judged sound here when no row names it.
std::string refusal_verdict(const std::string& road, const WRITTEN& w) {
    const REFUSAL* row = refusal_row(road);
    if (w.code == 0)
        return row == nullptr ? ""
                              : "brenna writes the file, but k_refusals has it refused with " +
                                    std::to_string(row->id) + " (" + row->why + "): the row is wrong";
    const MSG_RECORD* first = nullptr;
    for (const MSG_RECORD& m : w.messages)
        if (first == nullptr && m.id != 0 && m.severity == MSG_SEVERITY::ERROR) first = &m;
    if (first == nullptr) return "exit " + std::to_string(w.code) + " without a catalog error";
    const std::string said = std::to_string(first->id) + " \"" + first->text + "\"";
    if (row == nullptr) return "refused with " + said + ", a refusal k_refusals does not name: give it a row and why";
    if (first->id != row->id || first->text.find(row->says) == std::string::npos)
        return "refused with " + said + ", where its row has " + std::to_string(row->id) + " \"..." + row->says +
               "...\"";
    return "";
}

// The same for the road `road` of the table.
std::string held_verdict(const std::string& road, const std::string& action, bool ones, const PLAYED& held) {
    return held_verdict(held_pass_row(road, action, ones), action, ones, held);
}

// One action's plays: against the expected chain, then (when it compares
// anything) with its first compare's bit flipped, the probes of its
// identity read and, from its end on, against chains held at ones and at
// zeros.
struct PLAYS {
    PLAYED played;
    size_t flipped_scan = 0;
    PLAYED flipped;
    std::vector<size_t> probed;
    std::vector<PLAYED> probes;
    size_t held_from = 0;
    std::string hold_fault;
    PLAYED ones, zeros;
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

    // Every action of every written road against the expected chain; then
    // its first compare flipped beside the first probes of its identity
    // read, the rest of the probes only where the read may go on past them
    // (stapl_probes.h); then the held chains. Each round plays each file's runs from one reading,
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
        // The flips beside the first probes; the rest of the probes only
        // for an action whose identity read may go on past them.
        std::vector<std::vector<std::string>> flips(batches.size());
        std::vector<bool> helper;
        for (size_t b = 0; b < batches.size(); ++b) {
            helper.push_back(roads[b].helper);
            for (size_t a = 0; a < batches[b].runs.size(); ++a) {
                PLAYS p;
                p.played = first[b][a];
                p.flipped_scan = stapl_play::comparing_scan(p.played);
                if (p.flipped_scan != 0)
                    flips[b].push_back(batches[b].runs[a] + " --flip " + std::to_string(p.flipped_scan));
                s_plays[roads[b].name].push_back(std::move(p));
            }
        }
        std::vector<std::vector<PLAYED>> flipped;
        std::vector<std::vector<std::vector<size_t>>> probed;
        std::vector<std::vector<std::vector<PLAYED>>> probes;
        stapl_play::probe_identity_reads(batches, first, helper, s_dir->path(), flips, flipped, probed, probes);
        std::vector<stapl_play::BATCH> held;
        for (size_t b = 0; b < batches.size(); ++b) {
            stapl_play::BATCH more{batches[b].jam, {}};
            size_t k = 0;
            for (size_t a = 0; a < batches[b].runs.size(); ++a) {
                PLAYS& p = s_plays[roads[b].name][a];
                if (p.flipped_scan != 0) p.flipped = flipped[b][k++];
                p.probed = probed[b][a];
                p.probes = probes[b][a];
                p.held_from =
                    held_from(roads[b].helper, batches[b].runs[a], p.played, p.probed, p.probes, p.hold_fault);
                const std::string from = std::to_string(p.held_from);
                more.runs.push_back(batches[b].runs[a] + " --stuck 1:" + from);
                more.runs.push_back(batches[b].runs[a] + " --stuck 0:" + from);
            }
            held.push_back(std::move(more));
        }
        const std::vector<std::vector<PLAYED>> third = stapl_play::play_batches(held, s_dir->path());
        for (size_t b = 0; b < batches.size(); ++b) {
            size_t k = 0;
            for (PLAYS& p : s_plays[roads[b].name]) {
                p.ones = third[b][k++];
                p.zeros = third[b][k++];
            }
        }
    }

    // The written road, or a skip for one brenna refuses as its row says
    // (with no internal error and no file: checked here).
    static const WRITTEN* written(const ROAD& road) {
        const WRITTEN& w = s_written.at(road.name);
        EXPECT_EQ(w.internal_error, "");
        EXPECT_EQ(refusal_verdict(road.name, w), "");
        if (w.code == 0) return &w;
        EXPECT_EQ(w.code, 1);
        EXPECT_FALSE(fs::exists(jam(road)));
        return nullptr;
    }

    static std::string refused(const ROAD& road) {
        const REFUSAL* row = refusal_row(road.name);
        return "brenna refuses " + road.name + (row != nullptr ? ": " + row->why : std::string());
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
    if (w == nullptr) GTEST_SKIP() << refused(road);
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
    if (w == nullptr) GTEST_SKIP() << refused(road);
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
// it there; a chain held at ones or at zeros past its identity read (and a
// helper image's configuration) fails it at its work, unless a row of
// k_held_passes says why the level is what a device that did the work
// answers.
TEST_P(E2eStaplPlayRoads, WrongAnswersFailTheAction) {
    const ROAD& road = GetParam();
    const WRITTEN* w = written(road);
    if (w == nullptr) GTEST_SKIP() << refused(road);
    const std::vector<PLAYS>& plays = s_plays[road.name];
    ASSERT_EQ(plays.size(), w->actions.size());
    for (size_t a = 0; a < plays.size(); ++a) {
        const std::string& action = w->actions[a];
        SCOPED_TRACE(action);
        const PLAYS& p = plays[a];
        ASSERT_NE(p.flipped_scan, 0u) << action << " compares nothing\n" << p.played.text.substr(0, 4000);
        EXPECT_TRUE(stapl_play::failed_by_the_action(p.flipped))
            << "status " << p.flipped.code << "\n" << p.flipped.text.substr(0, 4000);
        EXPECT_EQ(p.flipped.lines.size(), p.flipped_scan) << "the scans go on past the failing compare";
        EXPECT_EQ(p.hold_fault, "");
        for (const bool ones : {true, false}) {
            const PLAYED& held = ones ? p.ones : p.zeros;
            EXPECT_EQ(held_verdict(road.name, action, ones, held), "")
                << "held from scan " << p.held_from << "\n" << held.text.substr(0, 4000);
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

// Every row of the judge's tables names a road of the table (a row for a
// road that is gone, or misspelt, would excuse nothing and hide nothing).
TEST(E2eStaplPlayRoadTable, EveryRowNamesARoad) {
    std::set<std::string> names;
    for (const ROAD& road : all_roads()) names.insert(road.name);
    for (const REFUSAL& row : k_refusals) {
        EXPECT_EQ(names.count(row.road), 1u) << row.road;
        EXPECT_FALSE(row.why.empty()) << row.road;
    }
    for (const HELD_PASS& row : k_held_passes) {
        EXPECT_FALSE(row.why.empty()) << row.action;
        for (const std::string& road : row.roads) EXPECT_EQ(names.count(road), 1u) << row.action << " " << road;
    }
}

// The judge itself, on planted outcomes: each fault it must catch.
MSG_RECORD error(unsigned id, const std::string& text) { return {MSG_SEVERITY::ERROR, id, "", text, {}}; }

WRITTEN refusal(std::vector<MSG_RECORD> messages) {
    WRITTEN w;
    w.code = 1;
    w.messages = std::move(messages);
    return w;
}

PLAYED ended(int code, size_t scans) {
    PLAYED p;
    p.code = code;
    for (size_t i = 0; i < scans; ++i) p.lines.push_back("SDR 1 TDI (1)");
    return p;
}

// A refusal is sound only as its row has it: a road without a row, another
// message, or a row whose road writes its file fail; the in-circuit
// variant goes with its road's row.
TEST(E2eStaplPlayRoadJudge, ARefusalIsSoundOnlyAsItsRowHasIt) {
    const MSG_RECORD no_data = error(19516, "Device SYNIMG16 of output file \"o.jam\" " + k_no_stapl_data + ".");
    EXPECT_EQ(refusal_verdict("synimg16_sof", refusal({no_data})), "");
    EXPECT_EQ(refusal_verdict("synimg16_sof_in_circuit", refusal({no_data})), "");
    EXPECT_NE(refusal_verdict("synroad_sof", refusal({no_data})), "");
    EXPECT_NE(refusal_verdict("synimg16_sof", refusal({error(210026, "File x is corrupted")})), "");
    EXPECT_NE(refusal_verdict("synimg16_sof", refusal({error(19516, "Device SYNIMG16 is discontinued")})), "");
    EXPECT_NE(refusal_verdict("synimg16_sof", refusal({})), "");
    WRITTEN w;
    w.code = 0;
    EXPECT_NE(refusal_verdict("synimg16_sof", w), "");
    EXPECT_EQ(refusal_verdict("synroad_sof", w), "");
}

// A held chain must fail the action with its own exit code at its work: a
// pass is sound only on a row's road (a CONFIGURE that passes on ones is
// sound only where it configures SRAM), a row's road that fails makes the
// row wrong, and a player that refuses the file, dies, or stops the action
// at an identity read is no such failure.
TEST(E2eStaplPlayRoadJudge, AHeldChainFailsTheActionAtItsWork) {
    EXPECT_EQ(held_verdict("synroad_sof", "CONFIGURE", true, ended(0, 6)), "");
    EXPECT_EQ(held_verdict("parallel_flash_in_circuit", "CONFIGURE", true, ended(0, 6)), "");
    EXPECT_NE(held_verdict("lcv2_pof", "CONFIGURE", true, ended(0, 6)), "");
    EXPECT_NE(held_verdict("synmrw_pof_speed_mode_off", "CONFIGURE", true, ended(0, 6)), "");
    EXPECT_NE(held_verdict("synroad_sof", "CONFIGURE", true, ended(10, 4)), "");
    EXPECT_NE(held_verdict("synroad_sof", "CONFIGURE", false, ended(0, 6)), "");
    EXPECT_EQ(held_verdict("synroad_sof", "CONFIGURE", false, ended(10, 4)), "");
    EXPECT_EQ(held_verdict("lcv2_pof_in_circuit", "ERASE", false, ended(9, 12)), "");
    EXPECT_NE(held_verdict("lcv2_pof", "ERASE", false, ended(0, 12)), "");
    EXPECT_NE(held_verdict("lcv2_pof", "ERASE", false, ended(6, 3)), "");
    EXPECT_NE(held_verdict("lcv2_pof", "ERASE", false, ended(100, 0)), "");
    EXPECT_NE(held_verdict("lcv2_pof", "ERASE", false, ended(-1, 5)), "");
    EXPECT_NE(held_verdict("lcv2_pof", "ERASE", false, ended(102, 5)), "");
    EXPECT_EQ(held_verdict("lcv2_pof", "READ_IDCODE", false, ended(6, 1)), "");
}

// The hold starts past the last compare whose wrong bit ends the action
// with exit code 6 before the first that reads data back; a compare before
// the identity read that fails with another code (a status read) does not
// end the search, and a probe the player did not end itself is a fault.
TEST(E2eStaplPlayRoadJudge, TheHoldStartsPastTheIdentityRead) {
    const bool plain = false, helper = true;
    PLAYED played;
    for (size_t i = 1; i <= 40; ++i) played.lines.push_back(i % 3 == 0 ? "SDR 1 TDI (1) TDO (1) MASK (1)" : "SIR 1 TDI (1)");
    std::string fault;
    const std::vector<size_t> probed = probed_compares(plain, "ERASE", played);
    ASSERT_GE(probed.size(), 5u);
    EXPECT_EQ(probed[0], 3u);
    // An entry status read (8), two id reads (6), a compare the action goes
    // on past, a status read.
    std::vector<PLAYED> probes = {ended(8, 3), ended(6, 6), ended(6, 9), ended(stapl_play::k_stopped, 12),
                                  ended(8, 15)};
    EXPECT_EQ(held_from(plain, "ERASE", played, probed, probes, fault), 10u);
    EXPECT_EQ(fault, "");
    // The id read, then the verify's first compare (11).
    probes = {ended(6, 3), ended(11, 6), ended(6, 9)};
    EXPECT_EQ(held_from(plain, "VERIFY", played, probed, probes, fault), 4u);
    // No id read: the hold starts where it would.
    probes = {ended(10, 3), ended(8, 6)};
    EXPECT_EQ(held_from(plain, "ERASE", played, probed, probes, fault), 1u);
    // A helper image's configuration: its status read (scan 3) is not probed.
    const std::vector<size_t> after_helper = probed_compares(helper, "ERASE", played);
    ASSERT_FALSE(after_helper.empty());
    EXPECT_EQ(after_helper[0], 6u);
    EXPECT_EQ(held_from(helper, "ERASE", played, after_helper, {ended(9, 6)}, fault), 4u);
    EXPECT_EQ(probed_compares(plain, "READ_IDCODE", played).size(), 0u);
    // A probe the player did not end.
    probes = {ended(6, 3), ended(-1, 4)};
    held_from(plain, "ERASE", played, probed, probes, fault);
    EXPECT_NE(fault, "");
}

// The runs a player leaves without their END line are no failure of the
// action, whatever status the player's process ends with: a player that
// dies (here one that raises after the first run, Python's status 1, and
// one killed) fails no action; a file refused as a whole gives 100.
TEST(E2eStaplPlayRoadJudge, APlayerThatDiesFailsNoAction) {
    test_support::TempDir temp;
    const fs::path dir = temp.path();
    const fs::path raising = dir / "raising.py";
    test_support::write_text(raising, "import sys\nprint('SDR 1 TDI (1)')\nprint('END 11')\nsys.stdout.flush()\n"
                                      "raise RuntimeError('the player broke')\n");
    const fs::path killed = dir / "killed.py";
    test_support::write_text(killed, "import os, signal, sys\nprint('SDR 1 TDI (1)')\nsys.stdout.flush()\n"
                                     "os.kill(os.getpid(), signal.SIGKILL)\n");
    const fs::path refusing = dir / "refusing.py";
    test_support::write_text(refusing, "import sys\nprint('staplplay: x.jam:1: refused', file=sys.stderr)\nsys.exit(100)\n");
    const std::vector<stapl_play::BATCH> batch = {{dir / "x.jam", {"ERASE", "ERASE --stuck 0:2"}}};
    const std::vector<std::vector<PLAYED>> raised = stapl_play::play_batches(batch, dir, raising.string());
    ASSERT_EQ(raised[0].size(), 2u);
    EXPECT_EQ(raised[0][0].code, 11);
    EXPECT_TRUE(stapl_play::failed_by_the_action(raised[0][0]));
    EXPECT_EQ(raised[0][1].code, -1);
    EXPECT_FALSE(stapl_play::failed_by_the_action(raised[0][1]));
    EXPECT_NE(held_verdict("lcv2_pof", "ERASE", false, raised[0][1]), "");
    const std::vector<std::vector<PLAYED>> died = stapl_play::play_batches(batch, dir, killed.string());
    EXPECT_EQ(died[0][0].code, -1);
    EXPECT_EQ(died[0][1].code, -1);
    const std::vector<std::vector<PLAYED>> refused = stapl_play::play_batches(batch, dir, refusing.string());
    EXPECT_EQ(refused[0][0].code, 100);
    EXPECT_FALSE(stapl_play::failed_by_the_action(refused[0][0]));
}

}  // namespace e2e_stapl_play_roads_test
