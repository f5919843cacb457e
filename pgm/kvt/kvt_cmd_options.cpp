// brenna's settings: splitting and taking one setting (-o name=value),
// reading option files, the stored option groups and their look-ups, and
// the option check list that makes sure every setting reached a file.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "basekit/basekit.h"
#include "basekit/no_cancel.h"
#include "heapkit/heapkit.h"
#include "kvt_cmd_framework.h"
#include "kvt_cmd_messages.h"
#include "noticer/noticer.h"
#include "progshared/progshared.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/kvt/kvt_cmd_options";

namespace {

// Longest option-file line, its line feed included.
constexpr size_t k_max_line_taken = 1022;
// What one read of a line takes at most.
constexpr size_t k_line_buffer = 1023;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Posts one fault text; `where` (empty, or the option file and line the
// setting came from) leads it.
void post_fault(const std::string& where, const char* format, const std::string& a1, const std::string& a2 = {}) {
    std::string text;
    MEM_DETAIL::stl_raw_sprintf(text, format, a1.c_str(), a2.c_str());
    kvt_cmd_post(EKVT_CMD_INVALID_OPTIONS(where + text));
}

// "Line N of option file "path": ", which leads a fault of that line.
std::string file_line_prefix(unsigned line_number, const std::string& full) {
    std::string where;
    MEM_DETAIL::stl_raw_sprintf(where, "Line %u of option file \"%s\": ", line_number, full.c_str());
    return where;
}

// A line of nothing but blanks, tabs and returns (a CR LF file's empty
// line, or trailing blanks at the end of a file) holds no setting.
bool is_blank_line(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// Checks `value` against the parameter's kind and replaces it by the text
// to store; false after posting the kind's fault.
bool normalise_value(int parameter, const std::string& name, std::string& value, const std::string& where) {
    switch (KVT_DB::get_value_kind(parameter)) {
    case KVT_VALUE_ENUMERATION: {
        stl_toupper(value);
        const int enumerator = KVT_FILE_ASSISTANT::convert_string_to_xml_enum(value);
        if (enumerator == 0) {
            post_fault(where,
                       "Option \"%s\" does not support value \"%s\". Use --list option to list the valid parameters "
                       "and values for the options.",
                       name, value);
            return false;
        }
        value = KVT_FILE_ASSISTANT::convert_xml_enum_to_string(enumerator);
        return true;
    }
    case KVT_VALUE_SWITCH:
        if (value == "ON" || value == "on" || value == "1") {
            value = KVT_FILE_ASSISTANT::convert_dword_to_string(1);
            return true;
        }
        if (value == "OFF" || value == "off" || value == "0") {
            value = KVT_FILE_ASSISTANT::convert_dword_to_string(0);
            return true;
        }
        post_fault(where, "Option \"%s\" does not support value \"%s\"", name, value);
        return false;
    case KVT_VALUE_NUMBER: {
        uint32_t number = 0;
        if (!PROGSHARED::convert_user_string_to_dword(value, number)) {
            post_fault(where, "Option \"%s\" does not support value \"%s\"", name, value);
            return false;
        }
        value = KVT_FILE_ASSISTANT::convert_dword_to_string(number);
        return true;
    }
    case KVT_VALUE_COUNTER: {
        uint32_t number = 0;
        if (!kvt_read_counter_value(value, number)) {
            post_fault(where, "Option \"%s\" does not support value \"%s\"", name, value);
            return false;
        }
        value = KVT_FILE_ASSISTANT::convert_dword_to_string(number);
        return true;
    }
    case KVT_VALUE_MEASUREMENT_INDEX: {
        uint32_t number = 0;
        if (!PROGSHARED::convert_user_string_to_dword(value, number) || number < 16 || number > 31) {
            post_fault(where, "Option \"%s\" does not support value \"%s\".The value must be 16-31.", name, value);
            return false;
        }
        value = KVT_FILE_ASSISTANT::convert_dword_to_string(number);
        return true;
    }
    case KVT_VALUE_HEX32: {
        uint32_t count = 0;
        std::unique_ptr<unsigned char[]> bytes(
            value.find('\0') == std::string::npos
                ? PROGSHARED::convert_hex_string_to_byte_array(value.c_str(), 0xFFFFFFFFu, &count, false)
                : nullptr);
        if (!bytes || count != 32) {
            post_fault(where, "Invalid \"%s\" value \"%s\". The value must be a 32-byte hexadecimal number.", name,
                       value);
            return false;
        }
        return true;
    }
    case KVT_VALUE_FREE_TEXT:
        break;
    }
    return true;
}

}  // namespace

bool KVT_CMD_FRAMEWORK::extract_option_value(const std::string& setting, std::string& name, std::string& value) {
    name.clear();
    value.clear();
    size_t begin = 0;
    size_t end = setting.size();
    while (begin < end && is_space(setting[begin])) ++begin;
    while (end > begin && is_space(setting[end - 1])) --end;
    if (begin == end) return true;
    const size_t split = setting.find_first_of(" \t=", begin);
    if (split == std::string::npos || split >= end) return false;
    size_t value_begin = split;
    while (value_begin < end &&
           (setting[value_begin] == ' ' || setting[value_begin] == '\t' || setting[value_begin] == '='))
        ++value_begin;
    if (value_begin == end) return false;
    name = setting.substr(begin, split - begin);
    value = setting.substr(value_begin, end - value_begin);
    return true;
}

bool KVT_CMD_FRAMEWORK::collect_options(const std::string& setting) { return collect_setting(setting, {}); }

bool KVT_CMD_FRAMEWORK::collect_setting(const std::string& setting, const std::string& where) {
    std::string name;
    std::string value;
    if (!extract_option_value(setting, name, value)) {
        post_fault(where, "Invalid format for option string: %s. Expected format: param=value", setting);
        return false;
    }
    bool fault = false;
    int matches = 0;
    // An empty name matches no parameter: the unnamed parameters are the
    // ones the front end writes itself.
    for (int parameter = 0; parameter < KVT_CMD_PARAM_MAX && !name.empty(); ++parameter) {
        if (name != KVT_DB::get_option_name(parameter)) continue;
        ++matches;
        if (fault) continue;
        const auto param = static_cast<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM>(parameter);
        if (!add_option_check_list(param)) {
            post_fault(where, "Found duplicated option: %s", name);
            fault = true;
            continue;
        }
        if (!normalise_value(parameter, name, value, where)) {
            fault = true;
            continue;
        }
        const DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group = kvt_cmd_option_group_of_param(parameter);
        if (group == KVT_CMD_OPT_MAX) KVT_CMD_INTERNAL_ERROR("option_enum != KVT_CMD_OPT_MAX");
        auto entry = m_options.begin();
        while (entry != m_options.end() && entry->first != group) ++entry;
        if (entry == m_options.end()) {
            m_options.emplace_back(group, KVT_OPTION_PAIRS{});
            entry = m_options.end() - 1;
        }
        entry->second.emplace_back(param, value);
        if (parameter == KVT_CMD_PARAM_SETTINGS_MODE)
            m_config_mode = static_cast<PGMIO_CONFIG_SCHEME>(KVT_FILE_ASSISTANT::map_enum_to_config_mode(
                KVT_FILE_ASSISTANT::convert_string_to_xml_enum(value)));
        else if (parameter == KVT_CMD_PARAM_FLASH_DEVICE_TYPE)
            m_flash_device_type = value;
    }
    if (matches == 0) {
        post_fault(where, "Found unsupported option string: %s", name);
        return false;
    }
    return !fault;
}

bool KVT_CMD_FRAMEWORK::parse_option_file(const FIO_PATH& path) {
    const std::string full = path.fullpath();
    // A file the request reads: a settings file is never saved over it.
    m_option_files.push_back(path);
    constexpr const char* k_not_valid = "\"%s\" is not a valid option or option file.";
    // Only a regular file: opening a FIFO would wait for a writer, and a
    // folder or a device holds no lines.
    if (!FIO_FILE_SYSTEM::is_regular_file(path)) {
        post_fault({}, k_not_valid, full);
        return false;
    }
    const BK_FILE file(std::fopen(fio_get_unc_full_path(full.c_str()).c_str(), "rb"));
    if (!file) {
        post_fault({}, k_not_valid, full);
        return false;
    }
    unsigned line_number = 0;
    while (true) {
        std::string line;
        size_t taken = 0;
        bool ended = false;
        int c = 0;
        while (taken < k_line_buffer && (c = std::fgetc(file.get())) != EOF) {
            ++taken;
            if (c == '\n') {
                ended = true;
                break;
            }
            line.push_back(static_cast<char>(c));
        }
        if (std::ferror(file.get())) {
            post_fault(file_line_prefix(line_number + 1, full), "The line cannot be read.", {});
            return false;
        }
        if (taken == 0) break;  // end of file
        ++line_number;
        // A UTF-8 byte-order mark that an editor put before the first line.
        if (line_number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (taken > k_max_line_taken) {
            std::string text;
            MEM_DETAIL::stl_raw_sprintf(text, "Line %u of option file \"%s\" is longer than %zu characters.",
                                        line_number, full.c_str(), k_max_line_taken - 1);
            kvt_cmd_post(EKVT_CMD_INVALID_OPTIONS(text));
            return false;
        }
        const size_t nul = line.find('\0');
        if (nul != std::string::npos) line.resize(nul);
        if (!is_blank_line(line) && !collect_setting(line, file_line_prefix(line_number, full))) return false;
        if (!ended) break;
    }
    return true;
}

void KVT_CMD_FRAMEWORK::find_option(DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group, KVT_OPTION_PAIRS& pairs) {
    for (const auto& entry : m_options) {
        if (entry.first != group) continue;
        for (const auto& pair : entry.second) {
            pairs.push_back(pair);
            set_option_check_list(pair.first);
        }
    }
}

bool KVT_CMD_FRAMEWORK::find_param(DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group, DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM parameter,
                                   KVT_OPTION_PAIR& pair) const {
    for (const auto& entry : m_options) {
        if (entry.first != group) continue;
        for (const auto& stored : entry.second) {
            if (stored.first == parameter) {
                pair = stored;
                return true;
            }
        }
    }
    return false;
}

bool KVT_CMD_FRAMEWORK::set_option(DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group) {
    if (m_kvt == nullptr) KVT_CMD_INTERNAL_ERROR("m_kvt");
    for (const auto& entry : m_options) {
        if (entry.first != group) continue;
        if (!KVT_FILE_ASSISTANT::set(m_kvt, group, entry.second)) KVT_CMD_INTERNAL_ERROR("success");
        for (const auto& pair : entry.second) set_option_check_list(pair.first);
    }
    return true;
}

bool KVT_CMD_FRAMEWORK::refuse_unused_beside_settings_file() const {
    // The request is the file's: every other setting and file argument
    // would be dropped, and the run would still end as asked.
    const std::string file = m_kvt_files.empty() ? std::string() : m_kvt_files.front().fullpath();
    bool result = true;
    std::vector<std::string> named;
    for (const auto& entry : m_options) {
        for (const auto& pair : entry.second) {
            if (KVT_DB::is_secret(pair.first)) continue;
            // A name shared by several parameters is one option to the user.
            std::string name = KVT_DB::get_option_name(pair.first);
            if (std::find(named.begin(), named.end(), name) != named.end()) continue;
            kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR(
                "Option \"" + name + "\" is not used beside settings file \"" + file +
                "\": a request from a settings file takes its settings from the file, and from the command line "
                "only a secret the file left out."));
            named.push_back(std::move(name));
            result = false;
        }
    }
    std::vector<const FIO_PATH*> arguments = {&m_input_file, &m_output_file};
    for (const FIO_PATH& secondary : m_secondary_files) arguments.push_back(&secondary);
    for (const FIO_PATH* argument : arguments) {
        if (argument->fullpath().empty()) continue;
        kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR("File argument \"" + argument->text() +
                                               "\" is not used beside settings file \"" + file +
                                               "\": a request from a settings file takes its files from the file."));
        result = false;
    }
    return result;
}

bool KVT_CMD_FRAMEWORK::set_settings_file_secrets() {
    if (m_kvt == nullptr) KVT_CMD_INTERNAL_ERROR("m_kvt");
    // Only the passphrases and entropies are taken: a saved file leaves
    // them out, so they must be given again. Every other option beside a
    // settings file was refused before (refuse_unused_beside_settings_file).
    bool result = true;
    for (const auto& entry : m_options) {
        for (const auto& [parameter, value] : entry.second) {
            if (!KVT_DB::is_secret(parameter)) continue;
            const int written = KVT_FILE_ASSISTANT::set_in_items(m_kvt, parameter, value);
            if (written < 0) {
                post_fault({}, "Found duplicated option: %s", KVT_DB::get_option_name(parameter));
                result = false;
            } else if (written == 0) {
                kvt_cmd_post(EKVT_CMD_FILE_AND_OPT_MISMATCH(KVT_DB::get_option_name(parameter)));
                result = false;
            }
        }
    }
    return result;
}

bool KVT_CMD_FRAMEWORK::add_option_check_list(DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM parameter) {
    return m_option_check_list.emplace(parameter, false).second;
}

bool KVT_CMD_FRAMEWORK::set_option_check_list(DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM parameter) {
    auto it = m_option_check_list.find(parameter);
    if (it == m_option_check_list.end()) return false;
    it->second = true;
    return true;
}

bool KVT_CMD_FRAMEWORK::check_option_check_list() {
    bool result = true;
    std::vector<std::string> unused;
    // A name shared by several parameters (an output file's option and its
    // secondary file's twin) is one option to the user: it is told once.
    for (const auto& [parameter, used] : m_option_check_list) {
        if (used) continue;
        std::string name = KVT_DB::get_option_name(parameter);
        if (std::find(unused.begin(), unused.end(), name) == unused.end()) unused.push_back(std::move(name));
    }
    for (const auto& [parameter, used] : m_option_check_list) {
        if (!used) continue;
        const std::string name = KVT_DB::get_option_name(parameter);
        std::erase(unused, name);
    }

    bool boot_seen = false;
    bool other_seen = false;
    int conflicting = 0;
    for (const auto& [parameter, used] : m_option_check_list) {
        if (!used) continue;
        if (parameter == KVT_CMD_PARAM_OUTPUT_FILE_RSU_BOOT) {
            boot_seen = true;
        } else if (parameter != KVT_CMD_PARAM_BITSTREAM_PATH_HPS_PATH &&
                   parameter != KVT_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE) {
            other_seen = true;
            conflicting = parameter;
        }
        if (boot_seen && other_seen) {
            kvt_cmd_post(EKVT_CMD_EXCLUSIVE_OPTIONS(KVT_DB::get_option_name(conflicting) + ", o|rsu_boot"));
            result = false;
            break;
        }
    }

    for (const std::string& name : unused) {
        kvt_cmd_post(EKVT_CMD_FILE_AND_OPT_MISMATCH(name));
        result = false;
    }
    return result;
}
