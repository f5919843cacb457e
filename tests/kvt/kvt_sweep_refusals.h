// The written reasons of the device sweep (kvt_device_sweep.h): the table
// tests/kvt/device_sweep_refusals.txt of the refusals a request of the
// sweep may end in and of the inputs the sweep cannot make, read once per
// process. A refusal the table does not explain, or whose messages blame
// something no refusal of the sweep may blame, fails the sweep; so does an
// input left unmade without a row, a row naming an input the sweep now
// makes, and a refusal row no refusal of the run meets.
//
// Rows (fields separated by " | "; "#" starts a comment line):
//   refusal | <id> | <roads> | <says> | <devices> | <fact> | <why>
//   not-made | <device> | <kind> | <why>
// <roads> are glob patterns over the request's road ("sof>rbf" for the
// first road, "sof>rbf>jam" for the road after it, "helper>rbf" for the
// helper image, "hky>jam", "fuse>isc", "ekp>svf" for key and fuse files);
// <says> a fragment the message's text holds; <devices> the device names
// the row covers, or "*" (every device) followed by the devices the sweep
// must see it explain; <fact> "<name>: <prose>", the name one of facts()
// below, a predicate on the device record the sweep reads ("listed": the
// row's own device list is the fact, never beside "*"); <kind> an input
// kind ("jic"), "any" (the device is left out whole) or "helper-only" (no
// input reaches it but its helper image).
//
// A row explains a message only where its fact holds for the device the
// request names (the message's text is not asked: a refusal of one device
// that names another is explained by the facts of the device refused); a
// refusal is explained only when every one of its messages is. Each device
// a row names must meet it: a refusal of that device in the run that the
// row explains. Each shard of the sweep checks the rows' devices it sweeps
// (rows_not_met), so the check over the whole run needs no shard to see
// another's refusals.
#pragma once

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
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

// Whether the device's records hold what a STAPL file's sections read: the
// programming constants of the record the sections program (the first;
// for the internal-flash family, whose first record is its configuration
// image's, the second) and the JTAG constants of the first.
inline bool records_hold_stapl_constants(const ZOD_AVOICE& d) {
    const auto* records = records_of(d);
    if (records == nullptr) return false;
    const size_t programmed = d.get_user_family_type() == DEV_FAMILY_MARROWICK ? 1 : 0;
    return records->size() > programmed && (*records)[programmed] != nullptr &&
           (*records)[programmed]->get_device_constants() != nullptr &&
           records->front()->get_jtag_constants() != nullptr;
}

// Whether the library encrypts the device's bitstream itself under an IV
// the file must keep: the families of the AES modes 1 to 4
// (docs/aesengine.md, "Data flow of an encrypted element"). The families
// of the external tool and of the encryption script keep their IV in their
// own files.
inline bool encrypts_under_its_own_iv(const ZOD_AVOICE& d) {
    static const DEV_FAMILY_ENUM families[] = {
        DEV_FAMILY_DUNMIREL, DEV_FAMILY_ORMANDIIGZ, DEV_FAMILY_MAZRIN,  DEV_FAMILY_DRAVONIIGX, DEV_FAMILY_DRAVONIIGXLITE,
        DEV_FAMILY_LNQ,      DEV_FAMILY_OSPEL,      DEV_FAMILY_DRUVAN,  DEV_FAMILY_ORMANDV,    DEV_FAMILY_ORMANDVGZ,
        DEV_FAMILY_WENDRALV, DEV_FAMILY_DRAVONV,    DEV_FAMILY_MARROWICK};
    return std::find(std::begin(families), std::end(families), d.get_user_family_type()) != std::end(families);
}

// Whether the device's first record places an IV field in its option
// frame: option 73 of a width above zero (docs/aesengine.md, "The IV place
// of an encrypted raw binary").
inline bool records_place_an_iv(const ZOD_AVOICE& d) {
    constexpr int k_iv_option = 73;
    const auto* records = records_of(d);
    if (records == nullptr || records->front()->get_options_list() == nullptr) return false;
    for (const PGMIO_PCF_OPTIONS* entry : *records->front()->get_options_list())
        if (entry != nullptr && static_cast<int>(entry->m_option) == k_iv_option && entry->m_size > 0) return true;
    return false;
}

// One fact a row may name: a predicate on a device of the index, computed
// here from the device's records, never by the function the library
// refuses by (a fact that asked the library would explain any refusal it
// made).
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
         [](const ZOD_AVOICE& d) { return records_of(d) != nullptr && !records_hold_stapl_constants(d); }},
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
        // A device of the generator flow keeps its IV place in its family's
        // option-bit layout, which no record here gives: never this fact.
        {"no-iv-place",
         [](const ZOD_AVOICE& d) {
             return !d.get_fbgen_flow() && encrypts_under_its_own_iv(d) && !records_place_an_iv(d);
         }},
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
    std::vector<std::string> devices;  // empty: every device ("*")
    std::vector<std::string> seen;     // of a "*" row: the devices that must meet it
    std::string fact;
    std::string why;
    size_t line = 0;  // in the table's text

    // The devices each of which a refusal of the run must meet the row for.
    const std::vector<std::string>& must_meet() const { return devices.empty() ? seen : devices; }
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
            row.devices = words(fields[4]);
            const bool every = !row.devices.empty() && row.devices.front() == "*";
            if (every) {
                row.seen.assign(row.devices.begin() + 1, row.devices.end());
                row.devices.clear();
            }
            row.fact = fields[5];
            row.why = fields[6];
            row.line = line_number;
            const std::string fact = fact_name_of(row.fact);
            if (row.id == 0 || row.roads.empty() || row.fact.empty() || row.why.empty() ||
                (row.devices.empty() && !every))
                table.faults.push_back(where + "a refusal needs an id, roads, devices, a fact and a why");
            else if (fact_named(fact) == nullptr)
                table.faults.push_back(where + "\"" + fact + "\" is no device fact of the sweep");
            else if (fact == "listed" && every)
                table.faults.push_back(where + "\"listed\" needs a list of devices, not \"*\"");
            else if (every && row.seen.empty())
                table.faults.push_back(where + "\"*\" names after it the devices the sweep must see the row explain");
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

// Whether the row explains message `m` of a request of `device`: it
// matches, and its fact holds for that device.
inline bool covers(const REFUSAL& row, const std::string& device, const std::string& road, const MSG_RECORD& m) {
    return matches(row, device, road, m) && fact_holds(row.fact, device);
}

// The rows a run's refusals met: (the row's line, the device refused).
using MET = std::set<std::pair<size_t, std::string>>;

// Why a refusal of `device` on `road` whose messages are `said` (its
// errors and prompts) is unsound: "" when a row explains each of them and
// none is never a reason; then the rows that explained it go to `met`.
inline std::string unexplained(const TABLE& t, const std::string& device, const std::string& road,
                               const std::vector<MSG_RECORD>& said, MET* met = nullptr) {
    std::string listed;
    for (const MSG_RECORD& m : said) listed += " (" + std::to_string(m.id) + ") " + m.text;
    for (const MSG_RECORD& m : said)
        if (never_a_reason(m.id)) return "refused for what no refusal of the sweep may blame:" + listed;
    std::vector<size_t> rows;
    for (const MSG_RECORD& m : said) {
        const REFUSAL* matched = nullptr;
        const REFUSAL* explained = nullptr;
        for (const REFUSAL& row : t.refusals) {
            if (!matches(row, device, road, m)) continue;
            matched = &row;
            if (covers(row, device, road, m)) {
                explained = &row;
                break;
            }
        }
        if (explained != nullptr) {
            rows.push_back(explained->line);
            continue;
        }
        if (matched != nullptr)
            return "a refusal whose row's fact (" + matched->fact + ") does not hold for " + device + " (road " + road +
                   "):" + listed;
        return "a refusal tests/kvt/device_sweep_refusals.txt does not explain (road " + road + ", message " +
               std::to_string(m.id) + "):" + listed;
    }
    if (met != nullptr)
        for (const size_t line : rows) met->insert({line, device});
    return {};
}

// The rows no refusal of the run met, of the devices `swept`: each device
// a row names (its list, or the devices after a "*") that the run swept
// and whose refusals the row explained none of. A shard calls it with its
// own devices, so the rows are checked over the whole run with no shard
// seeing another's refusals.
inline std::vector<std::string> rows_not_met(const TABLE& t, const MET& met, const std::vector<std::string>& swept) {
    std::vector<std::string> unmet;
    for (const REFUSAL& row : t.refusals) {
        std::string devices;
        for (const std::string& device : row.must_meet())
            if (std::find(swept.begin(), swept.end(), device) != swept.end() && met.count({row.line, device}) == 0)
                devices += " " + device;
        if (!devices.empty())
            unmet.push_back("device_sweep_refusals.txt line " + std::to_string(row.line) + " (" +
                            std::to_string(row.id) + " \"" + row.says + "\"): no refusal of" + devices +
                            " met it; a row explains only what the run refuses");
    }
    return unmet;
}

// The row of an input of `device` of `kind` the sweep does not make; null
// without.
inline const NOT_MADE* not_made(const TABLE& t, const std::string& device, const std::string& kind) {
    for (const NOT_MADE& row : t.not_made)
        if (row.device == device && row.kind == kind) return &row;
    return nullptr;
}

}  // namespace kvt_sweep_refusals
