// The hold past the identity read, shared by the STAPL road table
// (e2e_stapl_play_roads_test.cpp) and the device sweep's STAPL judge
// (kvt_sweep_judges.h): where the identity read of an action ends, found by
// probing its compares one wrong bit at a time with the independent player
// (`--flip N --upto N`), and the judge of the action played on a chain held
// at ones or at zeros from there on, with the rows of the actions that may
// pass there and why.
#pragma once

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "kvt/stapl_play.h"

namespace stapl_play {

// Actions that pass on a chain held at one level past their identity read,
// on the roads named, and why: every check the action makes after that
// read is answered by that level when the device did its work. A road not
// named must fail there; a named road that fails there makes its row wrong.
// `roads` are the road table's roads, `sweep` the device sweep's requests
// (regular expressions over "<device>: <road>").
struct HELD_PASS {
    std::string action;
    bool ones;
    std::vector<std::string> roads;
    std::string why;
    std::vector<std::string> sweep;
};

// The device sweep's flash loaders: a .jam of a serial flash image.
inline const std::string k_sweep_loaders = R"(^[^:]+: .* -> \.jic( \([^)]*\))? -> \.jam$)";
// The device sweep's CPLDs whose ERASE reads the device blank and whose
// BLANKCHECK is that read, as the road table's olvan7000aed1_pof.
inline const std::string k_sweep_blank_read_cplds =
    R"(^(BSROLB|BSROLVV|OLVAN7000AED1|OLVAN7032AD1|OLVAN7128AD1|OLVANVD1|RENDLED1|RENDLED2|RENDLED3ES|)"
    R"(RENDLED4ES|SYNOLVV|SYNRND): \.(sof|pof) -> \.jam$)";
// The device sweep's internal-flash devices, as the road table's
// synmrw_pof_speed_mode_off.
inline const std::string k_sweep_internal_flash = R"(^(BSRMRW|SYNMRWCFM): \.pof -> \.jam$)";

inline const std::vector<std::string> k_blank_read_roads = {
    "olvan7000aed1_pof", "olvan7032ad1_pof", "rendled4es_pof", "serial_flash_classic_loader",
    "serial_flash_classic_loader_only_flash", "serial_flash_enhanced_loader", "serial_flash_enhanced_loader_only_flash"};

inline const std::string k_conf_done =
    " checks the configuration by the CONF_DONE bit of the status read alone, as the SVF file does (a wider "
    "mask would compare bits the SVF scan leaves out): a configured device answers it 1, so a chain held at "
    "ones passes, and one held at zeros fails with exit code 10.";

inline const std::vector<HELD_PASS> k_held_passes = {
    {"CONFIGURE",
     true,
     {"synroad_sof", "synroadas_sof", "synroadc2_sof", "gorran1kd1_sof", "orveltarnd1_sof", "ylveriid1_sof",
      "teskard1_sof", "teskard1_rbf", "teskard1_jic"},
     "The SRAM configuration" + k_conf_done,
     {R"(^[^:]+: \.(sof|rbf|pof) -> \.jam$)"}},
    {"CONFIGURE",
     true,
     {"serial_flash_classic_loader", "serial_flash_enhanced_loader", "parallel_flash", "orveltarnd1_key",
      "orveltarnd1_two_keys", "teskard1_key", "orveltarnd1_fuses", "teskard1_fuses"},
     "CONFIGURE of a file that programs through a helper image configures that image alone and" + k_conf_done,
     {k_sweep_loaders, R"(^[^:]+: \.(hky|fuse) -> \.jam$)"}},
    {"ERASE", true, k_blank_read_roads,
     "ERASE erases the device, then reads it blank: an erased cell reads 1, the blank read compares cells "
     "alone (the blank data are ones under their mask) and no status read follows the erase, so a chain held "
     "at ones answers as the erased device does; held at zeros, the blank read fails (exit code 9).",
     {k_sweep_loaders, k_sweep_blank_read_cplds}},
    {"BLANKCHECK", true, [] {
         std::vector<std::string> roads = k_blank_read_roads;
         roads.push_back("synmrw_pof_speed_mode_off");
         return roads;
     }(),
     "BLANKCHECK's work is the blank read alone: a blank cell reads 1 and the read compares cells alone, so a "
     "chain held at ones answers as a blank device does; held at zeros, it fails (exit code 9).",
     {k_sweep_loaders, k_sweep_blank_read_cplds, k_sweep_internal_flash}},
    {"ERASE", true, {"synmrw_pof_speed_mode_off"},
     "The internal flash's ERASE clears the device and checks it by the DSM check, one bit that a cleared "
     "device answers 1 (the SVF file's DSM clear reads the same bit): a chain held at ones passes, one held at "
     "zeros fails (exit code 10).",
     {k_sweep_internal_flash}},
};


// The first scan a chain held at one level answers for `action` before its
// identity read is placed: its first scan, or for an action that configures
// a helper image first (`helper`), the scan after that configuration's
// status read (its first compare).
inline size_t hold_start(bool helper, const std::string& action, const PLAYED& played) {
    if (!helper || action == "CONFIGURE" || action == "READ_IDCODE") return 1;
    return stapl_play::comparing_scan(played) + 1;
}

// How many compares from the start of the hold are probed for the identity
// read.
constexpr size_t k_probed = 16;

// The compares (their scan numbers) probed for the identity read: the first
// k_probed from the start of the hold; none for READ_IDCODE.
inline std::vector<size_t> probed_compares(bool helper, const std::string& action, const PLAYED& played) {
    std::vector<size_t> probed;
    if (action == "READ_IDCODE") return probed;
    const size_t from = hold_start(helper, action, played);
    for (size_t i = 0; i < played.lines.size() && probed.size() < k_probed; ++i)
        if (i + 1 >= from && played.lines[i].find(" TDO (") != std::string::npos) probed.push_back(i + 1);
    return probed;
}

// A probe of compare `scan`: one wrong bit there, and no scan after it (an
// action that goes on ends the run with stapl_play::k_stopped).
inline std::string probe_run(const std::string& action, size_t scan) {
    const std::string at = std::to_string(scan);
    return action + " --flip " + at + " --upto " + at;
}

// The first scan the held chain answers: past the identity read, which ends
// at the last probed compare whose wrong bit ends the action with exit code
// 6 before the first one that reads data back (the action goes on past it,
// or ends with 9 or 11: blank check, verify). `fault` says why the probes
// cannot place it.
// Whether the probe of the compare at scan `scan` ends the search for the
// identity read: the action went on past the compare, or ended without
// stopping there, or with a data read's failure (9, 11), or the player
// gave no exit of the action.
inline bool ends_the_search(const PLAYED& probe, size_t scan) {
    if (probe.code == stapl_play::k_stopped || probe.code < 0 || probe.code > 99) return true;
    const bool stopped = stapl_play::failed_by_the_action(probe) && probe.lines.size() == scan;
    return !stopped || probe.code == 9 || probe.code == 11;
}

inline size_t held_from(bool helper, const std::string& action, const PLAYED& played,
                 const std::vector<size_t>& probed, const std::vector<PLAYED>& probes, std::string& fault) {
    size_t from = hold_start(helper, action, played);
    for (size_t i = 0; i < probed.size() && i < probes.size(); ++i) {
        const PLAYED& probe = probes[i];
        if (ends_the_search(probe, probed[i])) {
            if (probe.code != stapl_play::k_stopped && (probe.code < 0 || probe.code > 99))
                fault = "the probe of scan " + std::to_string(probed[i]) + " ended with status " +
                        std::to_string(probe.code) + ", not an exit of the action\n" + probe.text.substr(0, 2000);
            return from;
        }
        if (probe.code == 6) from = probed[i] + 1;
    }
    if (probed.size() == k_probed && !probes.empty() && probes.back().code == 6)
        fault = "the identity read goes on past the " + std::to_string(k_probed) + " compares probed";
    return from;
}

// The row of k_held_passes that has `action` of the device sweep's request
// `request` pass on a chain held at ones (`ones`) or zeros; null when none.
inline const HELD_PASS* sweep_held_pass_row(const std::string& request, const std::string& action, bool ones) {
    for (const HELD_PASS& row : k_held_passes)
        if (row.action == action && row.ones == ones)
            for (const std::string& pattern : row.sweep)
                if (std::regex_search(request, std::regex(pattern))) return &row;
    return nullptr;
}

// The judge of an action played on a chain held at ones or zeros from its
// identity read on, where `row` is the row of k_held_passes that has it
// pass (null: none): "" when sound, else what is wrong.
inline std::string held_verdict(const HELD_PASS* row, const std::string& action, bool ones, const PLAYED& held) {
    const std::string level = ones ? "ones" : "zeros";
    if (row != nullptr)
        return held.code == 0 ? ""
                              : action + " fails (status " + std::to_string(held.code) +
                                    ") on a chain held at " + level + ", which k_held_passes has it pass: the row is wrong";
    if (held.code == 0)
        return action + " passes on a chain held at " + level +
               " past its identity read: it checks nothing of its work, and k_held_passes has no row for it";
    if (!stapl_play::failed_by_the_action(held))
        return "status " + std::to_string(held.code) + " on a chain held at " + level +
               ": not the action's own failure (the player refused the file or died)";
    if (held.code == 6 && action != "READ_IDCODE")
        return action + " fails at an identity read (exit code 6) on a chain held at " + level +
               " past its identity read, not at its work";
    return "";
}

}  // namespace stapl_play
