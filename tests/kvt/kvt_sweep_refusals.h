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
// names the row covers; <fact> "<name>: <prose>", the name one of facts()
// below, a predicate on the device record the sweep reads ("listed": the
// row's own device list is the fact, never beside "*"); <kind> an input
// kind ("jic"), "any" (the device is left out whole) or "helper-only" (no
// input reaches it but its helper image).
//
// A row explains a message only where its fact holds for the device the
// message names (the first word of its text that is the name of a device
// of the index), or for the swept device when the message names none; a
// refusal is explained only when every one of its messages is.
#pragma once

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"

namespace kvt_sweep_refusals {

// Never a reason: every input of the sweep is a file the library itself
// wrote, so a corrupted-file error (210026) blames the library's own
// writer; a tool that could not be run (20355) says nothing of the request.
inline bool never_a_reason(unsigned id) { return id == 210026 || id == 20355; }

// ------------------------------------------------------------ device facts

// The devices of the index by name (the sweep's devices, the flashes the
// key and fuse roads cannot look up among them).
inline const std::map<std::string, const ZOD_AVOICE*>& devices_by_name() {
    static const std::map<std::string, const ZOD_AVOICE*> named = [] {
        std::map<std::string, const ZOD_AVOICE*> all;
        for (const ZOD_AVOICE* device : ZOD_AVOICE_INDEX::get_device_list())
            if (device != nullptr) all.emplace(device->get_name(), device);
        return all;
    }();
    return named;
}

// The device's programming-control records; null without.
inline const std::vector<PGMIO_PCF_FILE_INFO*>* records_of(const ZOD_AVOICE& device) {
    PGM_PCF_CONTAINER* container = device.get_pcf_info();
    if (container == nullptr || !container->is_pcf_file_info_exists(device.get_pcf())) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(device.get_pcf());
    return records != nullptr && !records->empty() && records->front() != nullptr ? records : nullptr;
}

// One fact a row may name: a predicate on a device of the index.
struct FACT {
    const char* name;
    bool (*holds)(const ZOD_AVOICE& device);
};

inline const std::vector<FACT>& facts() {
    static const std::vector<FACT> all = {
        // No device fact: the road itself.
        {"road", [](const ZOD_AVOICE&) { return true; }},
        {"no-sdm", [](const ZOD_AVOICE& d) { return d.get_info() == nullptr || !d.get_info()->use_sdm; }},
        // The sweep gives two root-key files.
        {"one-root-key", [](const ZOD_AVOICE& d) { return d.get_max_supported_hky_files() < 2; }},
        // Not found where the key and fuse roads look a device up.
        {"unknown-device", [](const ZOD_AVOICE& d) { return ZOD_AVOICE_INDEX::lookup_device(d.get_name()) == nullptr; }},
        {"no-stapl-data",
         [](const ZOD_AVOICE& d) {
             const auto* records = records_of(d);
             return records != nullptr &&
                    !PGMIO_JAM::records_carry_stapl_data(records, d.get_user_family_type() == DEV_FAMILY_MARROWICK);
         }},
        {"not-1532",
         [](const ZOD_AVOICE& d) {
             const auto* records = records_of(d);
             return records == nullptr || !records->front()->is_1532_compliant();
         }},
        {"parallel-flash", [](const ZOD_AVOICE& d) { return d.get_user_family_type() == DEV_FAMILY_KOVAR_CFI; }},
        {"no-aes",
         [](const ZOD_AVOICE& d) {
             return d.get_info() == nullptr || d.get_info()->key_bit_count == 0 || !d.get_info()->aes_supported;
         }},
        {"no-iv-place", [](const ZOD_AVOICE& d) { return !PGMIO_F2P::keeps_iv(&d); }},
        {"no-ekp-status",
         [](const ZOD_AVOICE& d) {
             return d.get_info() == nullptr || d.get_info()->ekp_status_reg_length == 0 ||
                    d.get_info()->ekp_status_reg_length > 32;
         }},
        // Its first record names no default configuration device for
        // on-die configuration nor for passive serial (the schemes of a
        // request for "device=auto").
        {"no-default-config-device",
         [](const ZOD_AVOICE& d) {
             const auto* records = records_of(d);
             if (records == nullptr) return true;
             std::string internal, passive;
             records->front()->get_default_cfg_dev(d.get_user_family_type(), PGMIO_CS_INTERNAL_CONFIGURATION,
                                                   &internal);
             records->front()->get_default_cfg_dev(d.get_user_family_type(), PGMIO_CS_1BIT_PASSIVE_SERIAL, &passive);
             return internal.empty() && passive.empty();
         }},
        {"not-internal-flash", [](const ZOD_AVOICE& d) { return d.get_user_family_type() != DEV_FAMILY_MARROWICK; }},
        // The row's device list is the fact (checked by the list itself).
        {"listed", [](const ZOD_AVOICE&) { return true; }},
    };
    return all;
}

inline const FACT* fact_named(const std::string& name) {
    for (const FACT& fact : facts())
        if (name == fact.name) return &fact;
    return nullptr;
}

// The fact's name of a row's fact field ("no-sdm: prose" -> "no-sdm").
inline std::string fact_name_of(const std::string& field) { return field.substr(0, field.find(':')); }

// The device a message is about: the first word of its text that names a
// device of the index; `swept` (the request's device) when none does.
inline std::string subject_of(const MSG_RECORD& m, const std::string& swept) {
    const std::string& text = m.text;
    auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    for (size_t at = 0; at < text.size();) {
        if (!part(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && part(text[end])) ++end;
        const std::string word = text.substr(at, end - at);
        if (devices_by_name().count(word) != 0) return word;
        at = end;
    }
    return swept;
}

// Whether the row's fact holds for the device named `device`.
inline bool fact_holds(const std::string& field, const std::string& device) {
    const std::string name = fact_name_of(field);
    const FACT* fact = fact_named(name);
    if (fact == nullptr) return false;
    const auto found = devices_by_name().find(device);
    // A device the index does not hold has no record: only the facts that
    // read none hold for it.
    if (found == devices_by_name().end()) return name == "road" || name == "listed";
    return fact->holds(*found->second);
}

// ------------------------------------------------------------------- rows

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
            const std::string fact = fact_name_of(row.fact);
            if (row.id == 0 || row.roads.empty() || row.fact.empty() || row.why.empty())
                table.faults.push_back(where + "a refusal needs an id, roads, a fact and a why");
            else if (fact_named(fact) == nullptr)
                table.faults.push_back(where + "\"" + fact + "\" is no device fact of the sweep");
            else if (fact == "listed" && row.devices.empty())
                table.faults.push_back(where + "\"listed\" needs a list of devices, not \"*\"");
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

// Whether the row's id, text, devices and roads match message `m` of a
// request of `device` on `road` (its fact aside).
inline bool matches(const REFUSAL& row, const std::string& device, const std::string& road, const MSG_RECORD& m) {
    if (row.id != m.id || m.text.find(row.says) == std::string::npos) return false;
    if (!row.devices.empty() && std::find(row.devices.begin(), row.devices.end(), device) == row.devices.end())
        return false;
    for (const std::string& pattern : row.roads)
        if (fnmatch(pattern.c_str(), road.c_str(), 0) == 0) return true;
    return false;
}

// Whether the row explains message `m`: it matches, and its fact holds for
// the device the message is about.
inline bool covers(const REFUSAL& row, const std::string& device, const std::string& road, const MSG_RECORD& m) {
    return matches(row, device, road, m) && fact_holds(row.fact, subject_of(m, device));
}

// Why a refusal of `device` on `road` whose messages are `said` (its
// errors and prompts) is unsound: "" when a row explains each of them and
// none is never a reason.
inline std::string unexplained(const TABLE& t, const std::string& device, const std::string& road,
                               const std::vector<MSG_RECORD>& said) {
    std::string listed;
    for (const MSG_RECORD& m : said) listed += " (" + std::to_string(m.id) + ") " + m.text;
    for (const MSG_RECORD& m : said)
        if (never_a_reason(m.id)) return "refused for what no refusal of the sweep may blame:" + listed;
    for (const MSG_RECORD& m : said) {
        const REFUSAL* matched = nullptr;
        bool explained = false;
        for (const REFUSAL& row : t.refusals) {
            if (!matches(row, device, road, m)) continue;
            matched = &row;
            if ((explained = covers(row, device, road, m))) break;
        }
        if (explained) continue;
        if (matched != nullptr)
            return "a refusal whose row's fact (" + matched->fact + ") does not hold for " + subject_of(m, device) +
                   " (road " + road + "):" + listed;
        return "a refusal tests/kvt/device_sweep_refusals.txt does not explain (road " + road + ", message " +
               std::to_string(m.id) + "):" + listed;
    }
    return {};
}

// The row of an input of `device` of `kind` the sweep does not make; null
// without.
inline const NOT_MADE* not_made(const TABLE& t, const std::string& device, const std::string& kind) {
    for (const NOT_MADE& row : t.not_made)
        if (row.device == device && row.kind == kind) return &row;
    return nullptr;
}

}  // namespace kvt_sweep_refusals
