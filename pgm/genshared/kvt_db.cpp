// genshared: queries of the option database and the file-type table (see
// kvt_db.h), over the bundled tables or the ones a test installed.
#include "genshared/kvt_db.h"

#include <algorithm>
#include <memory>

#include "genshared/kvt_util_option_use.h"
#include "heapkit/heapkit.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

namespace {

// Answers questions about generator options and output file types by looking up one row in one of
// two tables. An option's number is its position in the parameter table, while a file type is
// searched for by value. Each query goes through params() or file_types(), which prefer a table
// installed by KVT_DB_TEST and otherwise use the bundled one. An unknown number or type gives a
// neutral answer such as an empty string, zero or false, so callers need no range check. The two
// pointers below are shared, unlocked state: install or restore while no query is running.
std::unique_ptr<std::vector<KVT_DB_PARAM_ROW>> g_test_params;
std::unique_ptr<std::vector<KVT_FILE_TYPE_ROW>> g_test_types;

// The choice is made per table and per call: installing only parameters leaves the file types
// bundled, and the other way round.
const std::vector<KVT_DB_PARAM_ROW>& params() { return g_test_params ? *g_test_params : kvt_bundled_params(); }

const std::vector<KVT_FILE_TYPE_ROW>& file_types() {
    return g_test_types ? *g_test_types : kvt_bundled_file_types();
}

// Returns null outside the table. With the bundled 164 rows, 163 is the last valid number; a
// shorter test table narrows the range. The pointer dies when a test table is replaced or
// restored.
const KVT_DB_PARAM_ROW* param_row(int parameter) {
    const auto& table = params();
    if (parameter < 0 || static_cast<size_t>(parameter) >= table.size()) return nullptr;
    return &table[static_cast<size_t>(parameter)];
}

const KVT_FILE_TYPE_ROW* type_row(KVT_FILE_TYPE type) {
    // The first row of a type wins, so a duplicate further down is never reached.
    for (const auto& row : file_types())
        if (row.type == type) return &row;
    return nullptr;
}

}  // namespace

DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM kvt_cmd_option_group_of_param(int parameter) {
    // The tests below run in rising order and each relies on the ones before it: 45 fails up to 15
    // and stops at 79, giving the output file group. The bounds are fixed here and do not follow
    // an installed test table.
    if (parameter < 1 || parameter > 163) return KVT_CMD_OPT_MAX;
    if (parameter == 1) return KVT_CMD_OPT_CERT;
    if (parameter <= 6) return KVT_CMD_OPT_RAW_FILE;
    if (parameter <= 13) return KVT_CMD_OPT_ASSIGNMENT;
    if (parameter <= 15) return KVT_CMD_OPT_SETTINGS;
    if (parameter <= 79) return KVT_CMD_OPT_OUTPUT_FILE;
    if (parameter == 80) return KVT_CMD_OPT_FLASH_LOADER;
    if (parameter <= 118) return KVT_CMD_OPT_FLASH_DEVICE;
    return KVT_CMD_OPT_BITSTREAM;
}

const char* kvt_cmd_option_group_name(DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group) {
    // Indexed by the group's value, so the order must follow the enumeration. KVT_CMD_OPT_MAX, the
    // answer for a number outside 1 to 163, gives "".
    static const char* const names[] = {"invalid",     "cert",         "raw_file",     "assignment", "settings",
                                        "output_file", "flash_loader", "flash_device", "bitstream"};
    if (group < 0 || group >= KVT_CMD_OPT_MAX) return "";
    return names[group];
}

std::string KVT_DB::get_option_name(int parameter) {
    const auto* row = param_row(parameter);
    return row ? row->name : std::string();
}

std::string KVT_DB::get_description(int parameter) {
    const auto* row = param_row(parameter);
    if (row == nullptr) return {};
    // The bundled descriptions end with where the roads carry the option
    // out, from the same tables the check reads (a table a test installs
    // keeps its own texts).
    const std::string use = g_test_params ? std::string() : kvt_option_use_help(parameter);
    // An empty description stays empty even when there is help text to add.
    return use.empty() || row->description.empty() ? row->description : row->description + " " + use;
}

bool KVT_DB::get_enabled(DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM parameter) {
    const auto* row = param_row(parameter);
    return row != nullptr && row->enabled;
}

bool KVT_DB::get_hidden(int parameter) {
    // A missing row counts as hidden. Bundled row 2 (raw_file) has its hidden flag off, yet is
    // hidden because no road reads it.
    const auto* row = param_row(parameter);
    // A table a test installs keeps its own flags.
    return row == nullptr || row->hidden || (!g_test_params && row->reads == 0);
}

uint32_t KVT_DB::get_reading_roads(int parameter) {
    const auto* row = param_row(parameter);
    return row ? row->reads : 0;
}

bool KVT_DB::has_kind(int parameter, KVT_OPTION_KIND kind) {
    const auto* row = param_row(parameter);
    // One shared bit is enough when `kind` combines several.
    return row != nullptr && (row->kinds & kind) != 0;
}

std::string KVT_DB::get_inert_value(int parameter) {
    const auto* row = param_row(parameter);
    return row ? row->inert : std::string();
}

int KVT_DB::get_twin(int parameter) {
    const auto* row = param_row(parameter);
    return row ? row->twin : 0;
}

bool kvt_read_counter_value(const std::string& text, uint32_t& value) {
    // Only the exact text "-1" takes this path; other spellings go to the general conversion,
    // whose result is returned.
    if (text == "-1") {
        value = 0xFFFFFFFFu;
        return true;
    }
    return PROGSHARED::convert_user_string_to_dword(text, value);
}

KVT_VALUE_KIND KVT_DB::get_value_kind(int parameter) {
    const auto* row = param_row(parameter);
    return row ? row->kind : KVT_VALUE_FREE_TEXT;
}

bool KVT_DB::is_secret(int parameter) {
    const auto* row = param_row(parameter);
    return row != nullptr && row->secret;
}

std::vector<std::string> KVT_DB::get_enum_values(int parameter) {
    const auto* row = param_row(parameter);
    return row ? row->enum_values : std::vector<std::string>();
}

std::vector<KVT_FILE_TYPE> KVT_DB::get_supported_output_file_type(int parameter) {
    const auto* row = param_row(parameter);
    return row ? row->supported_types : std::vector<KVT_FILE_TYPE>();
}

bool KVT_DB::supports_supported_output_file_type(int parameter, KVT_FILE_TYPE type) {
    const auto* row = param_row(parameter);
    return row != nullptr &&
           std::find(row->supported_types.begin(), row->supported_types.end(), type) != row->supported_types.end();
}

std::vector<KVT_FILE_TYPE> KVT_DB::get_all_output_file_type_keys() {
    std::vector<KVT_FILE_TYPE> keys;
    for (const auto& row : file_types()) keys.push_back(row.type);
    return keys;
}

bool KVT_DB::get_enabled(KVT_FILE_TYPE type) {
    const auto* row = type_row(type);
    return row != nullptr && row->enabled;
}

std::string KVT_DB::get_tooltip(KVT_FILE_TYPE type) {
    const auto* row = type_row(type);
    return row ? row->tooltip : std::string();
}

FIO_EXTENSION_TYPE KVT_DB::get_fio_ext_enum(KVT_FILE_TYPE type) {
    const auto* row = type_row(type);
    return row ? row->extension : FIO_EXT_NONE;
}

bool KVT_DB::is_virtual_type(KVT_FILE_TYPE type, bool flag) {
    const auto* row = type_row(type);
    // An unknown type gives false for either flag, so false for `true` does not mean the type is
    // non-virtual.
    return row != nullptr && row->is_virtual == flag;
}

bool KVT_DB::is_secondary(KVT_FILE_TYPE type, bool flag) {
    const auto* row = type_row(type);
    return row != nullptr && row->secondary == flag;
}

bool KVT_DB::get_no_input_file(KVT_FILE_TYPE type) {
    const auto* row = type_row(type);
    return row != nullptr && row->no_input;
}

std::vector<int> KVT_DB::get_config_device_family(KVT_FILE_TYPE type) {
    const auto* row = type_row(type);
    return row ? row->config_device_families : std::vector<int>();
}

std::vector<FIO_EXTENSION_TYPE> KVT_DB::get_input_file_type(KVT_FILE_TYPE type) {
    const auto* row = type_row(type);
    return row ? row->input_types : std::vector<FIO_EXTENSION_TYPE>();
}

std::string KVT_DB::get_xml_enum_name(KVT_FILE_TYPE type) {
    const auto* row = type_row(type);
    return row ? row->xml_name : std::string();
}

bool KVT_DB::supports_secondary_file_type(KVT_FILE_TYPE output, KVT_FILE_TYPE secondary) {
    const auto* row = type_row(output);
    return row != nullptr &&
           std::find(row->secondary_types.begin(), row->secondary_types.end(), secondary) !=
               row->secondary_types.end();
}

KVT_FILE_TYPE KVT_DB::find_file_type(FIO_EXTENSION_TYPE extension, bool secondary) {
    // FIO_EXT_NONE is also what get_fio_ext_enum gives for an unknown type; without this test it
    // could match a row that has no extension.
    if (extension == FIO_EXT_NONE) return KVT_FILE_TYPE_UNKNOWN;
    for (const auto& row : file_types())
        if (row.extension == extension && row.secondary == secondary && row.enabled && !row.is_virtual)
            return row.type;
    return KVT_FILE_TYPE_UNKNOWN;
}

KVT_FILE_TYPE KVT_DB::find_file_type_by_xml_name(const std::string& name) {
    // The empty-name test keeps "" from matching a row without an enumerator name.
    for (const auto& row : file_types())
        if (!name.empty() && row.xml_name == name) return row.type;
    return KVT_FILE_TYPE_UNKNOWN;
}

bool KVT_DB_UTIL::param_enabled_by_ini(int parameter) {
    const std::string name = KVT_DB::get_option_name(parameter);
    // Without this, each unnamed row would ask for the bare key "KVT_PARAM_" and be reported as
    // offered by default.
    if (name.empty()) return false;
    // Row 15 (mode) asks for KVT_PARAM_MODE. Rows that share a name, such as 26 and 38, share one
    // key and are switched together.
    return cfg_is_on("KVT_PARAM_" + stl_toupper_copy(name), true);
}

void KVT_DB_TEST::install_params(std::vector<KVT_DB_PARAM_ROW> rows) {
    // Frees any table installed before, so row pointers and table references taken from it become
    // invalid.
    g_test_params = std::make_unique<std::vector<KVT_DB_PARAM_ROW>>(std::move(rows));
}

void KVT_DB_TEST::install_file_types(std::vector<KVT_FILE_TYPE_ROW> rows) {
    g_test_types = std::make_unique<std::vector<KVT_FILE_TYPE_ROW>>(std::move(rows));
}

void KVT_DB_TEST::restore() {
    g_test_params.reset();
    g_test_types.reset();
}
