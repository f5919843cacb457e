// Requests that must never stop on an internal error ("*** Internal
// Error", exit 2), whatever the user gives: each option of the option
// database on the roads of every device with programming-control records,
// each developer setting of docs/settings.md on a table of roads, and a
// device-database folder (VELLUM_DEVICEDB) that lacks one of its parts. A
// request may write its files (exit 0) or be refused (exit 1); what it must
// not do is stop on a check of the program's own invariants, which a user's
// input, option, setting or database folder has no business reaching.
//
// The tables are the option sweep's (option_sweep.h: its values and
// fixtures) and the device sweep's (kvt_device_sweep.h: the inputs that
// reach each device). Cut into shards, one test file each
// (kvt_no_internal_error_<what>_test.cpp), so CTest runs them side by side.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/kvt_device_sweep.h"
#include "kvt/option_sweep.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace kvt_no_internal_error {

namespace fs = std::filesystem;
using option_sweep::OUTCOME;
using option_sweep::ROAD;

// What is wrong with one request's outcome ("" when it wrote its files or
// was refused): an internal error, or an exit other than 0 and 1.
inline std::string fault_of(const OUTCOME& outcome) {
    if (!outcome.internal_error.empty()) return "internal error \"" + outcome.internal_error + "\"";
    if (outcome.code != 0 && outcome.code != 1)
        return "exit " + std::to_string(outcome.code) + option_sweep::messages_of(outcome);
    return {};
}

// The faults met, each with the request that met it; reported together.
class FAULTS {
public:
    void note(const std::string& request, const OUTCOME& outcome) {
        ++m_runs;
        if (const std::string fault = fault_of(outcome); !fault.empty()) m_list.push_back(request + ": " + fault);
    }
    void expect_none(size_t least_runs) const {
        EXPECT_GE(m_runs, least_runs) << "the sweep ran fewer requests than its table holds";
        std::string text;
        for (const std::string& f : m_list) text += "\n  " + f;
        EXPECT_TRUE(m_list.empty()) << m_list.size() << " of " << m_runs << " requests stopped:" << text;
    }

private:
    size_t m_runs = 0;
    std::vector<std::string> m_list;
};

inline std::string text_of(const std::vector<std::string>& args) {
    std::string text = "brenna";
    for (const std::string& a : args) text += " " + a;
    return text;
}

// ------------------------------------------------------ devices x options

// The output each input kind is sent to: the first road of the kind in the
// type table's order would be a flash image for most of them; these are
// the roads a request of that kind most often takes, and the secure device
// manager's raw programming data is where its pointers are edited.
inline std::vector<std::string> outputs_of(const kvt_device_sweep::INPUT& input) {
    if (input.kind == "sof") {
        if (input.origin == kvt_device_sweep::INPUT::SDM_SOF) return {"o.rbf", "o.rpd"};
        return {"o.rbf"};
    }
    if (input.kind == "pof" || input.kind == "jic") return {"o.rpd"};
    if (input.kind == "ekp") return {"o.jam"};
    return {"o.jam"};
}

// The first request of the option sweep's values for `option` (the option
// first, its companions after), with a plain value where the table has
// none.
inline option_sweep::REQUEST request_of(const std::string& option) {
    const auto& values = option_sweep::values();
    const auto found = values.find(option);
    if (found != values.end() && !found->second.empty()) return found->second.front();
    return {option + "=on"};
}

// Whether the device's road depends on facts beyond its family that the
// device-fact options read: a secure device manager (its sections,
// pointers, upgrade images, signing) or a processor system.
inline bool has_device_facts(const ZOD_AVOICE* device) {
    const ZODAVO_DEVICE_INFO* info = device->get_info();
    if (info == nullptr) return false;
    const std::string name = device->get_name();
    return info->use_sdm || name.find("HPS") != std::string::npos;
}

// The devices x options sweep: the first device of each user family with
// records x every option its first input's road reads (the option
// database's column for the road's family), and every device of a secure
// device manager or a processor system x the options of `device_fact`
// its road reads; one request each, with the option sweep's first value
// and every other option at its default. An option that reads no fact of
// the device needs one device of the family. Shard `shard` of `shards`
// takes every shards-th device.
inline void sweep_device_options(size_t shard, size_t shards, const std::set<std::string>& device_fact) {
    option_sweep::FIXTURES& fixtures = option_sweep::FIXTURES::get();
    ASSERT_TRUE(fixtures.problem().empty()) << fixtures.problem();
    const option_sweep::RUN_SETTINGS run_settings;
    test_support::TempDir in;
    test_support::TempDir out;
    FAULTS faults;
    std::set<int> families;
    size_t index = 0;
    size_t expected = 0;
    for (const ZOD_AVOICE* device : kvt_device_sweep::swept_devices()) {
        const std::vector<kvt_device_sweep::INPUT> inputs = kvt_device_sweep::inputs_of(device);
        if (inputs.empty()) continue;
        const bool family_first = families.insert(static_cast<int>(device->get_user_family_type())).second;
        if (!family_first && !has_device_facts(device)) continue;
        if (index++ % shards != shard) continue;
        const kvt_device_sweep::INPUT& input = inputs.front();
        const fs::path file = in.path() / ("d." + input.kind);
        if (!kvt_device_sweep::make_input(input, file).empty()) continue;
        ROAD road{"device", option_sweep::MODE::CONVERT, file.string(), outputs_of(input), {}, device->get_name()};
        for (const auto& [option, parameters] : option_sweep::options()) {
            if (!family_first && !device_fact.count(option)) continue;
            if (!option_sweep::road_reads(option, road)) continue;
            const std::vector<std::string> args = option_sweep::command_of(road, request_of(option), out.path());
            const OUTCOME outcome = option_sweep::run_args(args, out.path());
            ++expected;
            faults.note(device->get_name() + ": " + text_of(args), outcome);
        }
    }
    faults.expect_none(expected);
    EXPECT_GT(expected, 0u);
}

// --------------------------------------------------- settings x roads

// One developer setting of docs/settings.md: its name, a value that
// differs from its default, the section of the file that lists it and the
// component its row names as the reader.
struct SETTING {
    std::string name;
    std::string value;
    std::string section;
    std::string component;
};

// The developer settings of docs/settings.md, each with one value that
// differs from its default: a switch turned over, a number set to 1 (or 0
// where it defaults to a number other than 0), anything else "1" (a text,
// a path that names no file). A name with a placeholder stands for one
// name of each kind it names.
inline std::vector<SETTING> developer_settings() {
    static const std::map<std::string, std::vector<std::string>> placeholders = {
        {"<n>", {"2", "3", "79", "81", "82", "84", "85", "93"}},
        {"<block>", {"OPTION_BITS", "CRAM"}},
        {"<option>", {"DECOMPRESSION"}},
        {"<area>", {"CRAM", "UFM"}},
        {"<kind>", {"RBF", "HEX"}},
    };
    std::vector<SETTING> settings;
    std::istringstream lines(test_support::read_text(VELLUM_SOURCE_DIR "/docs/settings.md"));
    const std::regex name_pattern("`([A-Za-z0-9_<>]+)`");
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) == 0) section = line.substr(3);
        if (line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        std::string cell;
        for (size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '|' && line[i - 1] != '\\') {
                cells.push_back(cell);
                cell.clear();
            } else {
                cell += line[i];
            }
        }
        if (cells.size() < 3) continue;
        std::string component = cells.size() > 3 ? cells[3] : std::string();
        component.erase(0, component.find_first_not_of(' '));
        component.erase(component.find_last_not_of(' ') + 1);
        // The defaults: one for the row, or one per name ("0, -1, 1").
        std::vector<std::string> defaults;
        std::istringstream given_list(cells[2]);
        for (std::string given; std::getline(given_list, given, ',');) {
            given.erase(0, given.find_first_not_of(' '));
            given.erase(given.find_last_not_of(' ') + 1);
            defaults.push_back(given);
        }
        const auto value_for = [](const std::string& given) -> std::string {
            if (given.rfind("off", 0) == 0) return "on";
            if (given.rfind("on", 0) == 0) return "off";
            if (given == "0" || given == "-1") return "1";
            if (!given.empty() && (std::isdigit(static_cast<unsigned char>(given[0])) || given[0] == '-')) return "0";
            return "1";
        };
        size_t index = 0;
        for (auto it = std::sregex_iterator(cells[0].begin(), cells[0].end(), name_pattern);
             it != std::sregex_iterator(); ++it, ++index) {
            const std::string name = (*it)[1];
            const std::string value =
                value_for(defaults.empty() ? std::string() : defaults[index < defaults.size() ? index : 0]);
            bool expanded = false;
            for (const auto& [mark, fills] : placeholders) {
                const size_t at = name.find(mark);
                if (at == std::string::npos) continue;
                expanded = true;
                for (const std::string& fill : fills) {
                    std::string one = name;
                    one.replace(at, mark.size(), fill);
                    settings.push_back({one, value, section, component});
                }
            }
            if (!expanded) settings.push_back({name, value, section, component});
        }
    }
    return settings;
}

// The road of each section of docs/settings.md: a small design whose
// request reads the settings the section lists (a single request per
// setting keeps the sweep to seconds). A section without a row here takes
// the SRAM object file's raw binary.
inline ROAD road_of_section(const std::string& section) {
    using option_sweep::MODE;
    static const ROAD rbf{"synroad_sof_rbf", MODE::CONVERT, "@synroad.sof", {"o.rbf"}, {}, "SYNROAD"};
    static const std::map<std::string, ROAD> roads = {
        {"Chain element",
         {"teskard1_sof_rbf_rpd", MODE::CONVERT, "@teskard1.sof", {"o.rbf", "o.rpd"}, {}, "TESKARD1"}},
        {"Secure-device-manager packets",
         {"teskard1_sof_jic", MODE::CONVERT, "@teskard1.sof", {"o.jic"}, {"device=SYNASC256M"}, "TESKARD1"}},
        {"Option frames and program-length count",
         {"synprorm_sof_rbf_fif", MODE::CONVERT, "@synprorm_base.sof", {"o.rbf", "o.fif"}, {}, "SYNPRORM"}},
        {"Conversion driver",
         {"synroad_sof_pof_rpd_map", MODE::CONVERT, "@synroad.sof", {"o.pof", "o.rpd", "o.map"},
          {"device=SYNASC4K", "mode=ACTIVE_SERIAL_X4"}, "SYNROAD"}},
        {"External encryption tool",
         {"caldrith5es_sof_encrypted_rbf", MODE::CONVERT, "{c5.sof}", {"o.rbf"},
          {"encryption=on", "key_file1={k32.key}", "key1=k1"}, "CALDRITH5ES"}},
        {"Frame-generator overrides",
         {"synprorm_sof_rbf_fif", MODE::CONVERT, "@synprorm_base.sof", {"o.rbf", "o.fif"}, {}, "SYNPRORM"}},
        {"Image-assembler bitstreams",
         {"teskard1_sof_rbf_rpd", MODE::CONVERT, "@teskard1.sof", {"o.rbf", "o.rpd"}, {}, "TESKARD1"}},
        {"Engineering certificate",
         {"teskard1_sof_rbf_rpd", MODE::CONVERT, "@teskard1.sof", {"o.rbf", "o.rpd"}, {"use_relative=off"},
          "TESKARD1"}},
        {"Flash mapping",
         {"synroad_sof_pof_rpd_map", MODE::CONVERT, "@synroad.sof", {"o.pof", "o.rpd", "o.map"},
          {"device=SYNASC4K", "mode=ACTIVE_SERIAL_X4"}, "SYNROAD"}},
        {"Parallel-flash layout",
         {"cfi_pof_jam", MODE::CONVERT, "{cfi.pof}", {"o.jam"}, {"flash_loader=SYNROAD"}, "SYNROAD"}},
        {"Processor-system hand-off files",
         {"teskard1_sof_rbf_rpd", MODE::CONVERT, "@teskard1.sof", {"o.rbf", "o.rpd"}, {}, "TESKARD1"}},
        {"CvP split and firmware images",
         {"teskard1_sof_jic", MODE::CONVERT, "@teskard1.sof", {"o.jic"}, {"device=SYNASC256M"}, "TESKARD1"}},
        {"Raw output phase",
         {"teskard1_sof_rbf_rpd", MODE::CONVERT, "@teskard1.sof", {"o.rbf", "o.rpd"}, {}, "TESKARD1"}},
        {"Fuse files", {"fuse_jbc", MODE::CONVERT, "{f.fuse}", {"o.jbc"}, {"device=ORVELTARND1"}, ""}},
        {"Provisioning bitstreams",
         {"provision_image", MODE::PROVISION, "", {"o.rbf"},
          {"device=ORVELTARND1", "provision_fuse_file={f.fuse}"}, ""}},
        {"STAPL writer", {"synroad_sof_jam", MODE::CONVERT, "@synroad.sof", {"o.jam"}, {}, "SYNROAD"}},
        {"STAPL template filter", {"synroad_sof_jam", MODE::CONVERT, "@synroad.sof", {"o.jam"}, {}, "SYNROAD"}},
        {"JTAG engine (algorithm elements)",
         {"cpld_pof_jam", MODE::CONVERT, "@olvan7000aed1.pof", {"o.jam"}, {}, ""}},
        {"STAPL notes and declarations",
         {"synroad_sof_jam", MODE::CONVERT, "@synroad.sof", {"o.jam"}, {}, "SYNROAD"}},
        {"STAPL family sections and ISC files",
         {"cpld_pof_isc", MODE::CONVERT, "@olvan7000aed1.pof", {"o.isc"}, {}, ""}},
        {"SVF writer", {"cpld_pof_svf", MODE::CONVERT, "@olvan7000aed1.pof", {"o.svf"}, {}, ""}},
        {"Partial reconfiguration",
         {"synprorm_pmsf_rbf", MODE::CONVERT, "@synprorm_region.pmsf", {"o.rbf"}, {}, ""}},
        {"Sensitivity data",
         {"synprorm_sof_rbf_fif", MODE::CONVERT, "@synprorm_base.sof", {"o.rbf", "o.fif"}, {}, "SYNPRORM"}},
        {"Fault-injection file",
         {"synprorm_sof_rbf_fif", MODE::CONVERT, "@synprorm_base.sof", {"o.rbf", "o.fif"}, {}, "SYNPRORM"}},
    };
    const auto found = roads.find(section);
    return found != roads.end() ? found->second : rbf;
}

// The roads a setting is swept on: its section's, and the SRAM object
// file's STAPL road as well when its reader builds or counts the bitstream
// of a chain. Those readers serve the JTAG writers too (through the
// engine's single-element bitstream, which a JTAG writer sizes by the
// element's own bitstream), and a section's road is most often a flash or
// raw image, which never takes that form.
inline std::vector<ROAD> roads_of(const SETTING& setting) {
    static const std::set<std::string> chain_bitstream = {
        "chain concatenation", "conversion setup", "device bitstream", "program-length count"};
    std::vector<ROAD> roads = {road_of_section(setting.section)};
    if (chain_bitstream.count(setting.component))
        roads.push_back({"synroad_sof_jam", option_sweep::MODE::CONVERT, "@synroad.sof", {"o.jam"}, {}, "SYNROAD"});
    return roads;
}

// Every developer setting (shard `shard` of `shards`) on its roads
// (roads_of), one request each, in this process, the working folder a
// folder of the sweep's own (a setting may name a file there).
inline void sweep_settings(size_t shard, size_t shards) {
    option_sweep::FIXTURES& fixtures = option_sweep::FIXTURES::get();
    ASSERT_TRUE(fixtures.problem().empty()) << fixtures.problem();
    test_support::TempDir work;
    test_support::TempDir out;
    const fs::path was = fs::current_path();
    fs::current_path(work.path());
    FAULTS faults;
    size_t expected = 0;
    const std::vector<SETTING> settings = developer_settings();
    EXPECT_GT(settings.size(), 250u) << "docs/settings.md was not read";
    for (size_t i = shard; i < settings.size(); i += shards) {
        const SETTING& setting = settings[i];
        for (const ROAD& road : roads_of(setting)) {
            const std::vector<std::string> args = option_sweep::command_of(road, {}, out.path());
            OUTCOME outcome;
            {
                const option_sweep::RUN_SETTINGS run_settings;
                cfg_test_set_value(setting.name, setting.value);
                outcome = option_sweep::run_args(args, out.path());
            }
            for (const auto& entry : fs::directory_iterator(work.path())) fs::remove_all(entry.path());
            ++expected;
            faults.note(setting.name + "=" + setting.value + ": " + text_of(args), outcome);
        }
    }
    fs::current_path(was);
    faults.expect_none(expected);
}

}  // namespace kvt_no_internal_error
