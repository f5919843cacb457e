// The written reasons of the device sweep (kvt_device_sweep.h): the table
// tests/kvt/device_sweep_refusals.txt of the refusals a request of the
// sweep may end in and of the inputs the sweep cannot make, read once per
// process. A refusal the table does not explain, or whose messages blame
// something no refusal of the sweep may blame, fails the sweep; so does an
// input left unmade without a row, and a row naming an input the sweep now
// makes.
//
// Rows (fields separated by " | "; "#" starts a comment line):
//   refusal | <id> | <roads> | <says> | <devices> | <fact> | <why>
//   not-made | <device> | <kind> | <why>
// <roads> are glob patterns over the request's road ("sof>rbf" for the
// first road, "sof>rbf>jam" for the road after it, "helper>rbf" for the
// helper image, "hky>jam", "fuse>isc", "ekp>svf" for key and fuse files);
// <says> a fragment the message's text holds; <devices> "*" or the device
// names the row covers; <kind> an input kind ("jic"), "any" (the device is
// left out whole) or "helper-only" (no input reaches it but its helper
// image).
#pragma once

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "noticer/noticer.h"

namespace kvt_sweep_refusals {

// Never a reason: every input of the sweep is a file the library itself
// wrote, so a corrupted-file error (210026) blames the library's own
// writer; a tool that could not be run (20355) says nothing of the request.
inline bool never_a_reason(unsigned id) { return id == 210026 || id == 20355; }

struct REFUSAL {
    unsigned id = 0;
    std::vector<std::string> roads;
    std::string says;
    std::vector<std::string> devices;  // empty: every device
    std::string fact;
    std::string why;
};

struct NOT_MADE {
    std::string device;
    std::string kind;
    std::string why;
};

struct TABLE {
    std::vector<REFUSAL> refusals;
    std::vector<NOT_MADE> not_made;
    std::vector<std::string> faults;  // rows the reader refused
};

inline std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> list;
    std::istringstream in(text);
    for (std::string w; in >> w;) list.push_back(w);
    return list;
}

inline std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Reads the table from `in`; a row it cannot read, one without its why
// and one holding an id that is never a reason go to `faults`.
inline TABLE read_table(std::istream& in) {
    TABLE table;
    size_t line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
        std::vector<std::string> fields;
        for (size_t at = 0;;) {
            const size_t bar = line.find(" | ", at);
            fields.push_back(trimmed(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
            if (bar == std::string::npos) break;
            at = bar + 3;
        }
        const std::string where = "line " + std::to_string(line_number) + ": ";
        if (fields[0] == "refusal" && fields.size() == 7) {
            REFUSAL row;
            row.id = static_cast<unsigned>(std::strtoul(fields[1].c_str(), nullptr, 10));
            row.roads = words(fields[2]);
            row.says = fields[3];
            if (fields[4] != "*") row.devices = words(fields[4]);
            row.fact = fields[5];
            row.why = fields[6];
            if (row.id == 0 || row.roads.empty() || row.fact.empty() || row.why.empty())
                table.faults.push_back(where + "a refusal needs an id, roads, a fact and a why");
            else if (never_a_reason(row.id))
                table.faults.push_back(where + std::to_string(row.id) + " is never a reason of the sweep");
            else
                table.refusals.push_back(row);
        } else if (fields[0] == "not-made" && fields.size() == 4 && !fields[3].empty()) {
            table.not_made.push_back({fields[1], fields[2], fields[3]});
        } else {
            table.faults.push_back(where + "not a row: " + line);
        }
    }
    return table;
}

// The table of the source tree, read once.
inline const TABLE& table() {
    static const TABLE t = [] {
        std::ifstream in(VELLUM_SOURCE_DIR "/tests/kvt/device_sweep_refusals.txt");
        TABLE read = read_table(in);
        if (!in.eof()) read.faults.push_back("tests/kvt/device_sweep_refusals.txt cannot be read");
        return read;
    }();
    return t;
}

// The road of a request "DEV: .sof -> .rbf (encrypted) -> .jam":
// "sof>rbf>jam" (labels dropped, "--helper_image" as "helper").
inline std::string road_of(const std::string& request) {
    const size_t colon = request.find(": ");
    std::string rest = colon == std::string::npos ? request : request.substr(colon + 2);
    std::string road;
    for (size_t at = 0;;) {
        const size_t arrow = rest.find(" -> ", at);
        std::string part = rest.substr(at, arrow == std::string::npos ? std::string::npos : arrow - at);
        part = part.substr(0, part.find(' '));
        if (part == "--helper_image") part = "helper";
        if (!part.empty() && part[0] == '.') part.erase(0, 1);
        road += (road.empty() ? "" : ">") + part;
        if (arrow == std::string::npos) break;
        at = arrow + 4;
    }
    return road;
}

inline bool covers(const REFUSAL& row, const std::string& device, const std::string& road, const MSG_RECORD& m) {
    if (row.id != m.id || m.text.find(row.says) == std::string::npos) return false;
    if (!row.devices.empty() && std::find(row.devices.begin(), row.devices.end(), device) == row.devices.end())
        return false;
    for (const std::string& pattern : row.roads)
        if (fnmatch(pattern.c_str(), road.c_str(), 0) == 0) return true;
    return false;
}

// Why a refusal of `device` on `road` whose messages are `said` (its
// errors and prompts) is unsound: "" when a row explains one of them and
// none is never a reason.
inline std::string unexplained(const TABLE& t, const std::string& device, const std::string& road,
                               const std::vector<MSG_RECORD>& said) {
    std::string listed;
    for (const MSG_RECORD& m : said) listed += " (" + std::to_string(m.id) + ") " + m.text;
    for (const MSG_RECORD& m : said)
        if (never_a_reason(m.id)) return "refused for what no refusal of the sweep may blame:" + listed;
    for (const MSG_RECORD& m : said)
        for (const REFUSAL& row : t.refusals)
            if (covers(row, device, road, m)) return {};
    return "a refusal tests/kvt/device_sweep_refusals.txt does not explain (road " + road + "):" + listed;
}

// The row of an input of `device` of `kind` the sweep does not make; null
// without.
inline const NOT_MADE* not_made(const TABLE& t, const std::string& device, const std::string& kind) {
    for (const NOT_MADE& row : t.not_made)
        if (row.device == device && row.kind == kind) return &row;
    return nullptr;
}

}  // namespace kvt_sweep_refusals
