// Runs the independent STAPL player (tools/staplplay.py, sharing no code
// with vellum) for the end-to-end tests that play what brenna or the
// library wrote: one action of a ".jam" file, or an SVF file read into the
// same scan lines (`--svf`), and hands back the lines and the exit code.
#pragma once

#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "support/test_support.h"

namespace stapl_play {

// Reads each object file of `files` into a chain element, device 1 (the
// one nearest TDI) first: `owned` keeps the elements, `chain` lists them
// for the writers.
inline void read_chain(const std::vector<std::filesystem::path>& files,
                       std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>>& owned, std::vector<PGM_CHAIN_ELEMENT*>& chain) {
    for (const std::filesystem::path& file : files) {
        owned.push_back(std::make_unique<PGM_CHAIN_ELEMENT>());
        owned.back()->set_path(FIO_PATH(file.string()));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(owned.back().get(), true, nullptr, true)) << file;
        chain.push_back(owned.back().get());
    }
}

// A loader element read from brenna's container, its flash image replaced by
// `flash` for device `device` (one flash partition, the mode word kept).
inline std::unique_ptr<PGM_CHAIN_ELEMENT> loader_with_flash(const std::filesystem::path& jic, const std::string& device,
                                                     const std::vector<uint8_t>& flash) {
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
    e->set_path(FIO_PATH(jic.string()));
    EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, false));
    PGMIO_BITFIELD* image = e->get_mutable_bitfield();
    const PGMIO_SEC_BITFIELD* old = image->get_sec_bitfield();
    auto* s = new PGMIO_SEC_BITFIELD(flash.size() * 8, false);
    std::memcpy(s->get_base_address(), flash.data(), flash.size());
    s->set_device_name(device);
    s->set_sfl(true);
    s->set_asc_mode_info(old->get_asc_mode_info());
    auto* m = new PGMIO_FLASH_MAPPING();
    auto* b = new PGMIO_LOGICAL_ADDR_DATA();
    b->set_name("Page_0");
    b->set_requested_start_address(0);
    b->set_locked(false);
    m->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, b);
    s->set_flash_mapping(m);
    image->set_sec_bitfield(s);
    return e;
}

// The SVF runs an action is compared with: the programming run (operation
// 0), the verify run (operation 3) and the programming run with the blank
// check first. brenna writes only the first, so the tests write them all
// through the library.
enum RUN_KIND { PROGRAM_RUN, VERIFY_RUN, BLANK_CHECK_FIRST_RUN };

// Writes the SVF run `kind` of a chain.
inline void write_svf_run(const std::vector<PGM_CHAIN_ELEMENT*>& chain, RUN_KIND kind,
                          const std::filesystem::path& svf_path) {
    std::vector<PGM_CHAIN_ELEMENT*> c = chain;
    std::string maximum;
    PGMIO_SVF::get_max_tck_frequency(&c, &maximum);
    PGMIO_SVF svf(kind == VERIFY_RUN ? 3 : 0, kind == BLANK_CHECK_FIRST_RUN, 0, 4, false);
    ASSERT_TRUE(svf.create_output_file(&c, maximum, FIO_PATH(svf_path.string())));
}

// Writes the SVF run `kind` of the one-element chain of an object file.
inline void write_file_svf_run(const std::filesystem::path& file, RUN_KIND kind,
                               const std::filesystem::path& svf_path) {
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    ASSERT_NO_FATAL_FAILURE(read_chain({file}, owned, chain));
    ASSERT_NO_FATAL_FAILURE(write_svf_run(chain, kind, svf_path));
}

// Writes a chain built in code with both writers: the STAPL file and the
// SVF programming run (operation 0, no blank check) of the same chain.
// brenna writes one-element chains only, so chain tests call the library.
inline void write_both(const std::vector<PGM_CHAIN_ELEMENT*>& chain, const std::filesystem::path& jam_path,
                       const std::filesystem::path& svf_path) {
    std::vector<PGM_CHAIN_ELEMENT*> c = chain;
    {
        PGMIO_JAM jam;
        ASSERT_TRUE(jam.create_output_file(&c, FIO_PATH(jam_path.string()), false));
    }
    ASSERT_NO_FATAL_FAILURE(write_svf_run(chain, PROGRAM_RUN, svf_path));
}

// One run of the player: its exit status (-1 when the player gave none of
// its own: it was killed, or a batch stopped before the run's END line),
// its scan lines and its whole output.
struct PLAYED {
    int code = -1;
    std::vector<std::string> lines;
    std::string text;
};

// Whether the action itself failed: it ended with its own EXIT code, 1 to
// 99 (docs/staplplay.md). A refused file (100), wrong usage (101), a fault
// of the player (102), a run `--upto` cut short (103) or a player that died
// (-1) is no failure of the action: a judge that takes any non-zero status
// for one takes a crash for a check that held.
inline bool failed_by_the_action(const PLAYED& played) { return played.code >= 1 && played.code <= 99; }

// The status of a run that `--upto SCAN` stopped: the action went on to a
// scan past SCAN.
constexpr int k_stopped = 103;

// The independent player.
inline const char* const k_player = VELLUM_SOURCE_DIR "/tools/staplplay.py";

// The command of the player `script` for `args`, printing the scan lines
// (`--scans --tdo`).
inline std::string player_command(const std::string& args, const std::string& script = k_player) {
    return "/usr/bin/python3 " + brenna_run::quote(script) + " " + args + " --scans --tdo";
}

// A run of the player: its exit code and output, split into its lines.
inline PLAYED played_from(int code, const std::string& text) {
    PLAYED p;
    p.code = code;
    p.text = text;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty()) p.lines.push_back(line);
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return p;
}

// The player's scan lines (`--scans --tdo`) for `args`, with its exit code.
inline PLAYED play(const std::string& args) {
    int status = 0;
    const std::string text = test_support::command_output(player_command(args) + " 2>&1", status);
    return played_from(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text);
}

// One STAPL file and the runs to play from one reading of it, each an
// ACTION with its chain options (`--flip 3`, `--stuck 1:5`, `--captures
// FILE`, `--echo`), as a line of the player's `--batch` file. A batch of an
// SVF file (".svf") has one run, any line: the file read into scan lines
// (`--svf`).
struct BATCH {
    std::filesystem::path jam;
    std::vector<std::string> runs;
};

// Plays every batch, each from one reading of its file (`--batch`,
// docs/staplplay.md), as many processes side by side as the machine has
// cores (`xargs -P`): the independent player plays the batches of a process
// one after another in it (`--jobs`, sparing each its start-up), another
// `script` (tests of this harness give one) is started once per batch. The
// files and outputs are kept in `dir` meanwhile. Per batch, per run in
// order, the run's lines (`--scans --tdo`) and exit status, which is the
// status on the run's own "END" line; a batch the player refuses as a whole
// gives every run its message and status 100, and the runs a player that
// dies leaves without their END line get -1 and what it printed.
inline std::vector<std::vector<PLAYED>> play_batches(const std::vector<BATCH>& batches,
                                                      const std::filesystem::path& dir,
                                                      const std::string& script = k_player) {
    // `--jobs` splits its lines at blanks: a path with one gets its own process.
    const auto blank = [](const std::string& path) { return path.find_first_of(" \t\n") != std::string::npos; };
    bool grouped = script == k_player && !blank(dir.string());
    for (const BATCH& b : batches) grouped = grouped && !blank(b.jam.string());
    // As many processes as `xargs -P "$(nproc)"` runs side by side.
    cpu_set_t cpus;
    const size_t slots = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? std::max(1, CPU_COUNT(&cpus)) : 1;
    std::vector<std::string> groups(std::min(slots, batches.size()));
    std::string list;
    for (size_t i = 0; i < batches.size(); ++i) {
        const std::string base = (dir / ("batch" + std::to_string(i))).string();
        std::string runs;
        for (const std::string& run : batches[i].runs) runs += run + "\n";
        test_support::write_text(base + ".runs", runs);
        const bool svf = batches[i].jam.extension() == ".svf";
        if (grouped) {
            groups[i % groups.size()] += base + ".out " + base + ".code " +
                                         (svf ? "--svf " + batches[i].jam.string()
                                              : batches[i].jam.string() + " --batch " + base + ".runs") +
                                         " --scans --tdo\n";
            continue;
        }
        const std::string file = brenna_run::quote(batches[i].jam.string());
        test_support::write_text(base + ".sh", player_command(svf ? "--svf " + file
                                                                  : file + " --batch " + brenna_run::quote(base + ".runs"),
                                                              script) +
                                                   " >" + brenna_run::quote(base + ".out") + " 2>&1; echo $? >" +
                                                   brenna_run::quote(base + ".code") + "\n");
        list += brenna_run::quote(base + ".sh") + "\n";
    }
    for (size_t g = 0; grouped && g < groups.size(); ++g) {
        const std::string base = (dir / ("group" + std::to_string(g))).string();
        test_support::write_text(base + ".jobs", groups[g]);
        test_support::write_text(base + ".sh", "/usr/bin/python3 " + brenna_run::quote(script) + " --jobs " +
                                                   brenna_run::quote(base + ".jobs") + "\n");
        list += brenna_run::quote(base + ".sh") + "\n";
    }
    test_support::write_text(dir / "batches.txt", list);
    int status = 0;
    test_support::command_output("xargs -P \"$(nproc)\" -n 1 sh <" + brenna_run::quote((dir / "batches.txt").string()),
                                 status);
    EXPECT_EQ(status, 0);
    std::vector<std::vector<PLAYED>> played(batches.size());
    for (size_t i = 0; i < batches.size(); ++i) {
        const std::string base = (dir / ("batch" + std::to_string(i))).string();
        const std::string text = test_support::read_text(base + ".out");
        const std::string code = test_support::read_text(base + ".code");
        if (batches[i].jam.extension() == ".svf") {
            played[i].push_back(played_from(code.empty() ? -1 : std::stoi(code), text));
            for (const char* ext : {".runs", ".sh", ".out", ".code"}) std::filesystem::remove(base + ext);
            continue;
        }
        // Each run's lines end with "END <status>".
        std::string run;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line) && played[i].size() < batches[i].runs.size();) {
            if (line.rfind("END ", 0) == 0 && line.size() > 4 && line.find_first_not_of("0123456789", 4) == std::string::npos) {
                played[i].push_back(played_from(std::stoi(line.substr(4)), run));
                run.clear();
            } else {
                run += line + "\n";
            }
        }
        // Runs without their END line: the player refused the file before
        // them (its exit status 100), or it died.
        const int status = code.empty() ? -1 : std::stoi(code);
        while (played[i].size() < batches[i].runs.size())
            played[i].push_back(played_from(status == 100 ? 100 : -1, run));
        for (const char* ext : {".runs", ".sh", ".out", ".code"}) std::filesystem::remove(base + ext);
    }
    for (size_t g = 0; grouped && g < groups.size(); ++g)
        for (const char* ext : {".jobs", ".sh"}) std::filesystem::remove(dir / ("group" + std::to_string(g) + ext));
    std::filesystem::remove(dir / "batches.txt");
    return played;
}

// The 1-based number of the `nth` scan line that compares captured bits
// (carries " TDO ("), or 0 when there are fewer.
inline size_t comparing_scan(const PLAYED& played, size_t nth = 1) {
    size_t seen = 0;
    for (size_t i = 0; i < played.lines.size(); ++i)
        if (played.lines[i].find(" TDO (") != std::string::npos && ++seen == nth) return i + 1;
    return 0;
}

// The SVF text with the unified engine's operation sections ("! <operation>"
// to "! END <operation>") that `sections` (operation names separated by
// blanks) does not name left out: the reference of an action that runs
// only those operations.
inline std::string keep_engine_sections(const std::string& text, const std::string& sections) {
    std::set<std::string> keep;
    std::istringstream names(sections);
    for (std::string w; names >> w;) keep.insert(w);
    std::istringstream in(text);
    std::string out, line;
    bool dropping = false;
    static const std::regex open("! ([A-Z_]+)"), close("! END ([A-Z_]+)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, close)) {
            if (dropping) {
                dropping = false;
                continue;
            }
        } else if (std::regex_match(line, m, open) && m[1] != "UNI" && keep.count(m[1]) == 0) {
            dropping = true;
        }
        if (!dropping) out += line + "\n";
    }
    return out;
}

// Where each scan ("SIR" and "SDR" statements, in order) of an SVF text
// lies: its banner section ("" in the header, before the first banner) and
// its line. A banner is a title line "!T" between three lines "!" on
// either side. Tests pick an action's scans from the lines of the whole
// run this way, since SVF keeps a mask from one scan to the next: a run cut
// into pieces would compare with masks its sections never had.
struct SCAN_PLACE {
    std::string section;
    size_t line = 0;
};

inline std::vector<SCAN_PLACE> scan_places(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto bang = [&](size_t i) { return i < lines.size() && lines[i] == "!"; };
    std::vector<SCAN_PLACE> places;
    std::string section;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A banner starts three lines before its title.
        const size_t title = i + 3;
        if (bang(i) && bang(i + 1) && bang(i + 2) && title < lines.size() && lines[title].size() > 1 &&
            lines[title][0] == '!' && bang(title + 1) && bang(title + 2) && bang(title + 3))
            section = lines[title].substr(1);
        if (lines[i].rfind("SIR ", 0) == 0 || lines[i].rfind("SDR ", 0) == 0) places.push_back({section, i});
    }
    return places;
}

// The SVF text of the header and of the named sections of a run: a section
// runs from its banner title line ("!" and the title) to the next title.
inline std::string svf_sections(const std::string& text, const std::set<std::string>& keep) {
    static const std::set<std::string> k_titles = {"CHECKING SFL IP VERSION", "CHECKING SILICON ID",
                                                   "POLL BLOCK PROTECT BITS", "UNPROTECT LCVS DEVICES",
                                                   "BULK ERASE",
                                                   "BLANK CHECK", "PROGRAM", "VERIFY"};
    std::istringstream in(text);
    std::string line, out, current;
    while (std::getline(in, line)) {
        if (line.size() > 1 && line[0] == '!' && k_titles.count(line.substr(1)) != 0) current = line.substr(1);
        if (current.empty() || keep.count(current) != 0) out += line + "\n";
    }
    return out;
}

// The scans an action makes whose SVF counterpart is part of the run in
// `svf` (ERASE, BLANKCHECK): what `cut` keeps of the run's text (written to
// `part` to be read), then the run's last `closing` scans (the ISP exit and
// what follows it). No `cut`: the whole run.
inline std::vector<std::string> svf_run_scans(const std::filesystem::path& svf,
                                              const std::function<std::string(const std::string&)>& cut,
                                              const std::filesystem::path& part, size_t closing) {
    const PLAYED whole = play("--svf " + brenna_run::quote(svf.string()));
    EXPECT_EQ(whole.code, 0) << whole.text;
    if (!cut || whole.lines.size() < closing) return whole.lines;
    test_support::write_text(part, cut(test_support::read_text(svf)));
    const PLAYED some = play("--svf " + brenna_run::quote(part.string()));
    EXPECT_EQ(some.code, 0) << some.text;
    std::vector<std::string> lines = some.lines;
    lines.insert(lines.end(), whole.lines.end() - static_cast<std::ptrdiff_t>(closing), whole.lines.end());
    return lines;
}

// The same for a run of the banner titles `svf_sections` knows: the header
// and the named `sections` (empty: the whole run).
inline std::vector<std::string> svf_run_scans(const std::filesystem::path& svf, const std::set<std::string>& sections,
                                              const std::filesystem::path& part, size_t closing) {
    std::function<std::string(const std::string&)> cut;
    if (!sections.empty()) cut = [&sections](const std::string& text) { return svf_sections(text, sections); };
    return svf_run_scans(svf, cut, part, closing);
}

// The scans that configure helper images (files of the database's helper
// folder, as "sfl_synroad.sof"; device 1, the one nearest TDI, first) into
// the devices of a chain of them: the chain's SVF run, written through the
// library (per device the configuration instruction and data and the status
// read, then the start-up). A flash loader's actions start with the
// configuration of its loader image.
inline std::filesystem::path helper_path(const std::string& helper) {
    return std::filesystem::path(VELLUM_BINARY_DIR) / "devicedb" / "programmer" / "helper_sofs" / helper;
}

inline std::vector<std::string> helper_configuration(const std::vector<std::string>& helpers,
                                                     const std::filesystem::path& svf) {
    std::vector<std::filesystem::path> files;
    for (const std::string& helper : helpers) files.push_back(helper_path(helper));
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    read_chain(files, owned, chain);
    write_svf_run(chain, PROGRAM_RUN, svf);
    const PLAYED configured = play("--svf " + brenna_run::quote(svf.string()));
    EXPECT_EQ(configured.code, 0) << configured.text;
    return configured.lines;
}

// The number of scans of `lines` that compare.
inline size_t compares(const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(" TDO (") != std::string::npos ? 1 : 0;
    return n;
}

// A freshly powered chain for an action that must make the scans `expected`
// (a helper image's configuration, then the device's work): the chain
// answers scan by scan, in that order, what `expected` says it reads (the
// configuration's status first, the loader's or the device's reads only
// after it), through a captures file written to `captures`. The player
// options to append to the action.
inline std::string fresh_chain(const std::vector<std::string>& expected, const std::filesystem::path& captures) {
    std::string text;
    for (const std::string& line : expected) text += line + "\n";
    test_support::write_text(captures, text);
    return " --captures " + brenna_run::quote(captures.string());
}

inline std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// One wrong bit in the `nth` comparing scan of `played`, the run of
// `action` of the STAPL file `jam` (quoted), must end the action with
// exit code `failure`, its scans stopping at that compare.
inline void expect_flip_fails(const std::string& jam, const std::string& action, const PLAYED& played, size_t nth,
                              int failure) {
    const size_t scan = comparing_scan(played, nth);
    ASSERT_NE(scan, 0u) << "no comparing scan " << nth << "\n" << played.text;
    const PLAYED flipped = play(jam + " " + action + " --flip " + std::to_string(scan));
    EXPECT_EQ(flipped.code, failure) << "flip of comparing scan " << nth << "\n" << flipped.text;
    EXPECT_EQ(flipped.lines.size(), scan) << "the scans go on past the failing compare\n" << flipped.text;
}

// Plays `action` of `jam` (quoted): exit code 0 and the scans `expected`
// (the matching SVF run's), then the `nth` compare flipped fails with
// `failure`. The run, for further checks.
inline PLAYED expect_plays_as(const std::string& jam, const std::string& action,
                              const std::vector<std::string>& expected, size_t nth, int failure) {
    const PLAYED played = play(jam + " " + action);
    EXPECT_EQ(played.code, 0) << played.text;
    EXPECT_FALSE(expected.empty()) << "no reference scans";
    EXPECT_EQ(played.lines.size(), expected.size());
    EXPECT_TRUE(played.lines == expected) << "the scans differ from the SVF run's";
    expect_flip_fails(jam, action, played, nth, failure);
    return played;
}

}  // namespace stapl_play
