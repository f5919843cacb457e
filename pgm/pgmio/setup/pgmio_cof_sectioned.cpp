// The reader of the older sectioned conversion-setup file
// (pgmio_cof_sectioned.h): the file is parsed once into a map of sections,
// then the setup takes its values by section and key and walks the input
// tree items that are present.
//
// Grammar, line by line: an empty line is skipped; a line starting with "["
// opens the section named by the whole line (so "[Output] " is a section no
// lookup finds); any other line is "key=value", split at its first "=" and
// nothing trimmed (so "key = value" has the key "key "). A line without "=",
// starting with "=", or before the first section is skipped. The first
// occurrence of a key in a section wins; a section's second occurrence is
// skipped whole. Names compare with case. Lines are read whole whatever
// their length; a carriage return before the line end is the line end of a
// file written on another system, not part of the text.
//
// Callers: PGMIO_CCF::read_cof.
#include "pgmio_cof_sectioned.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "basekit/basekit.h"
#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "pathkit/fio_extension.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_format.h"
#include "pgmio_fstream.h"

namespace {

using SECTION = std::map<std::string, std::string>;
using SECTIONS = std::map<std::string, SECTION>;

SECTIONS read_sections(const FIO_PATH& path) {
    SECTIONS sections;
    if (!FIO_FILE_SYSTEM::exists(path)) return sections;
    const std::string full_path = path.fullpath();
    std::brisko_ifstream in;
    in.open(full_path.c_str(), std::ios_base::in, PGMIO_SHARE_DENY_NONE);
    if (!in.is_open()) return sections;
    SECTION* current = nullptr;  // null before the first section and under a repeated one
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[') {
            const auto [it, added] = sections.try_emplace(line);
            current = added ? &it->second : nullptr;
            continue;
        }
        const size_t equals = line.find('=');
        if (current == nullptr || equals == std::string::npos || equals == 0) continue;
        current->try_emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return sections;
}

// The value of `key` in section "[<section>]"; null when either is missing.
const std::string* find_value(const SECTIONS& sections, const std::string& section, const std::string& key) {
    const auto s = sections.find("[" + section + "]");
    if (s == sections.end()) return nullptr;
    const auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

std::string text_value(const SECTIONS& sections, const std::string& section, const std::string& key) {
    const std::string* value = find_value(sections, section, key);
    return value != nullptr ? *value : std::string();
}

// A number read as scanf reads "%u" (base 10) or "%X" (base 16): leading
// white space, an optional sign (a negative number wraps), digits; the value
// kept to 32 bits. `fallback` when the key is missing or holds no number.
uint32_t number_value(const SECTIONS& sections, const std::string& section, const std::string& key,
                      uint32_t fallback, int base = 10) {
    const std::string* value = find_value(sections, section, key);
    if (value == nullptr) return fallback;
    char* end = nullptr;
    const long number = gen_local_strtol(value->c_str(), &end, base);
    if (end == value->c_str()) return fallback;
    return static_cast<uint32_t>(static_cast<unsigned long>(number));
}

PGMIO_PCF_OPTIONS_ENUM option(uint32_t number) { return static_cast<PGMIO_PCF_OPTIONS_ENUM>(number); }

// JTAG user code, Disable CONF_DONE and checksum user code: the keys that
// the two programmer-object option sections of LCV2 and LCV16 share.
void read_user_code_options(const SECTIONS& sections, const std::string& section, unsigned version,
                            PGMIO_FILE_OPTIONS& options) {
    options.set_option_value(option(10), number_value(sections, section, "JTAG user code", 0, 16));
    options.set_option_value(option(2), number_value(sections, section, "Disable CONF_DONE", 0) == 0);
    if (version >= 2)
        options.set_use_eprom_auto_usercode(number_value(sections, section, "checksum user code", 0) != 0);
}

// The option section of a programmer-object output, chosen by the
// configuration device. False when the device is unknown or belongs to
// none of the three.
bool read_pof_options(const SECTIONS& sections, const std::string& device_name, unsigned version,
                      PGMIO_CCF& setup) {
    const ZOD_AVOICE* device =
        ZOD_AVOICE_INDEX::lookup_device(ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(device_name, false, false));
    if (device == nullptr) return false;
    PGMIO_FILE_OPTIONS& options = *setup.get_file_options();
    const int32_t die = static_cast<int32_t>(device->get_die_type());
    if (die == 324) {
        const std::string section = "POF LCV2 Options";
        read_user_code_options(sections, section, version, options);
        options.set_increment_jtag_eprom(number_value(sections, section, "Increment JTAG code", 0) != 0);
        return true;
    }
    if (die == 322 || die == 323) {
        options.set_option_value(option(15), number_value(sections, "POF LCV1 Options", "Low voltage", 0) != 0);
        return true;
    }
    if (device->get_family_type() != static_cast<DEV_FAMILY_ENUM>(70)) return false;
    const std::string section = "POF LCV16 Options";
    read_user_code_options(sections, section, version, options);
    options.set_option_value(option(6), number_value(sections, section, "Use external clock", 0) != 0);
    options.set_option_value(option(5), number_value(sections, section, "Use internal clock", 0) != 0);
    std::string frequency = text_value(sections, section, "Clock frequency");
    if (frequency.find(' ') == std::string::npos) frequency += " MHz";
    setup.set_int_clk_freq(frequency);
    const double divisor = gen_local_atof(text_value(sections, section, "Clock divisor"));
    if (divisor > 0) options.set_clock_divisor(divisor);
    options.set_option_value(option(28), number_value(sections, section, "Compression mode", 0) != 0);
    return true;
}

// One past the highest "Input tree item <n>" section present: the walk
// needs go no further, whatever the file's count says.
uint32_t tree_items_present(const SECTIONS& sections) {
    static const std::string prefix = "[Input tree item ";
    uint32_t end = 0;
    for (auto it = sections.lower_bound(prefix); it != sections.end() && it->first.starts_with(prefix); ++it) {
        const std::string& name = it->first;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
        if (name.back() != ']' || digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            (digits.size() > 1 && digits[0] == '0'))
            continue;  // a name "%s %d" never makes
        end = std::max(end, static_cast<uint32_t>(std::stoul(digits)) + 1);
    }
    return end;
}

// The input tree: branches (top boot 0, main block 1, page 2, bottom boot 3)
// with their data files (4), columns (5) and SOFs (6). False when the setup
// refused an add; the walk stops there.
bool read_tree(const SECTIONS& sections, PGMIO_CCF& setup) {
    const uint32_t count = std::min(number_value(sections, "Input", "File tree count", 0), tree_items_present(sections));
    int32_t branch = -1;  // type of the last branch item
    uint32_t branch_index = 0;
    int32_t page = -1;  // -1: the setup's current page
    int32_t column = setup.get_width() > 1 ? -1 : 0;
    uint32_t position = 0;
    for (uint32_t item = 0; item < count; ++item) {
        const std::string section = pgmio_format("%s %d", "Input tree item", static_cast<int>(item));
        const uint32_t type = number_value(sections, section, "type", 15);
        switch (type) {
            case 0:
            case 1:
            case 3:
                branch = static_cast<int32_t>(type);
                branch_index = 0;
                break;
            case 2:
                branch = 2;
                ++page;
                if (page + 1 <= 8) setup.set_n_pages(static_cast<unsigned>(page + 1));
                if (page <= 8) setup.set_page(static_cast<unsigned>(page));
                column = setup.get_width() > 1 ? -1 : 0;
                position = 0;
                for (unsigned k = 0; k < 8; ++k)
                    if (page < 8 && number_value(sections, section, pgmio_format("%s %d", "Page", k), 0) == 1)
                        setup.set_page_number(k, static_cast<unsigned>(page));
                break;
            case 4: {
                if (branch != 0 && branch != 1 && branch != 3) {
                    pgmio_debug(2, "%s", "Unknown current branch!");
                    break;
                }
                HEX_FILE file(FIO_PATH(text_value(sections, section, "Filepath")), 0, false);
                file.m_absolute_addressing = number_value(sections, section, "Addressing mode", 0) != 1;
                const bool added = branch == 0   ? setup.add_top_boot_file(&file, branch_index, 0)
                                   : branch == 1 ? setup.add_main_block_file(&file, branch_index, 0)
                                                 : setup.add_bottom_boot_file(&file, branch_index, 0);
                if (!added) return false;
                ++branch_index;
                break;
            }
            case 5:
                ++column;
                position = 0;
                break;
            case 6: {
                FIO_PATH sof(text_value(sections, section, "Filepath"));
                if (!setup.add_sof_file(&sof, position, static_cast<unsigned>(column), static_cast<unsigned>(page),
                                        nullptr))
                    return false;
                ++position;
                break;
            }
            default:
                pgmio_debug(2, "%s", "Unrecognized type in tree.");
                break;
        }
    }
    return true;
}

}  // namespace

bool pgmio_cof_open_ccf(const FIO_PATH& path, PGMIO_CCF* setup) {
    const SECTIONS sections = read_sections(path);
    if (sections.find("[CCF Format]") == sections.end()) return false;
    PGMIO_FILE_OPTIONS& options = *setup->get_file_options();

    const unsigned version = number_value(sections, "CCF Format", "Version", 0);
    setup->set_version(version);
    if (version == 0) return true;

    FIO_PATH output(text_value(sections, "Output", "Filename"));
    setup->set_output_file(&output);
    std::string device = text_value(sections, "Output", "Configuration device");
    setup->set_device(&device);

    const std::string extension = "." + stl_tolower_copy(output.extension());
    if (!output.empty() && extension == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEXOUT)) {
        options.set_hex_start_address(number_value(sections, "Hexout Options", "Hexout start address", 0));
        options.set_hex_address_count_up(number_value(sections, "Hexout Options", "Hexout count direction", 0) == 0);
    } else if (!output.empty() && extension == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF)) {
        if (!read_pof_options(sections, device, version, *setup)) return false;
    }

    const uint32_t width = number_value(sections, "Output", "Data width", 1);
    PGMIO_CONFIG_SCHEME scheme;
    if (version < 2) {
        scheme = static_cast<PGMIO_CONFIG_SCHEME>(width == 2 ? 1 : width == 4 ? 2 : width == 8 ? 3 : 0);
        options.set_mode(scheme);
        setup->set_width(width);
    } else {
        scheme = static_cast<PGMIO_CONFIG_SCHEME>(number_value(sections, "Output", "Mode", 0));
        setup->set_passive_prog_mode(scheme);
        if (scheme == static_cast<PGMIO_CONFIG_SCHEME>(6))
            options.set_option_value(option(1), uint32_t{8});
        else
            setup->set_width(width);
    }

    const bool result = read_tree(sections, *setup);
    if (scheme == static_cast<PGMIO_CONFIG_SCHEME>(6)) setup->set_width(8);
    return result;
}
