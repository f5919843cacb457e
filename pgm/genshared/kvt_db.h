// genshared: the option database of the generator (KVT_DB, KVT_DB_UTIL).
//
// Per parameter 0 to 163 (kvt_db_enums.h): the user-visible option name
// (lower case; empty for parameter 0 and for those brenna writes from file
// arguments), description, enabled and hidden flags, value kind, the output
// file types it applies to, and for enumerations the enumerator names it
// accepts. Per output file type: the rows of kvt_file_type.h. The bundled
// tables are in kvt_db_table.cpp and kvt_file_type.cpp; KVT_DB_TEST installs
// replacements for tests.
//
// Used by brenna (option parsing, the check list, -l, the file setup) and by
// the generator engine stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "genshared/kvt_db_enums.h"
#include "genshared/kvt_file_type.h"
#include "pathkit/fio_extension.h"

enum KVT_VALUE_KIND : int {
    KVT_VALUE_FREE_TEXT = 0,         // anything not empty, stored unchanged
    KVT_VALUE_ENUMERATION = 1,       // an enumerator name (upper case)
    KVT_VALUE_SWITCH = 2,            // ON/on/1 or OFF/off/0
    KVT_VALUE_NUMBER = 3,            // a 32-bit number
    KVT_VALUE_MEASUREMENT_INDEX = 4, // a number from 16 to 31
    KVT_VALUE_HEX32 = 5,             // exactly 32 bytes in hexadecimal
    KVT_VALUE_COUNTER = 6,           // a 32-bit number, or -1 (stored as 0xFFFFFFFF)
};

// A value of kind KVT_VALUE_COUNTER: "-1" reads 0xFFFFFFFF (a certificate
// counter's pre-authorization value), anything else as a 32-bit number.
bool kvt_read_counter_value(const std::string& text, uint32_t& value);

struct KVT_DB_PARAM_ROW {
    std::string name;
    std::string description;
    KVT_VALUE_KIND kind = KVT_VALUE_FREE_TEXT;
    bool enabled = true;
    bool hidden = false;
    std::vector<KVT_FILE_TYPE> supported_types;  // empty: applies to every type
    std::vector<std::string> enum_values;        // enumerations only
    bool secret = false;                         // a passphrase: never written to a settings file
};

class KVT_DB {
public:
    // Parameters; a value outside 0 to 163 reads as an unnamed, disabled row.
    static std::string get_option_name(int parameter);
    static std::string get_description(int parameter);
    static bool get_enabled(DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM parameter);
    static bool get_hidden(int parameter);
    static KVT_VALUE_KIND get_value_kind(int parameter);
    // True for a passphrase, whose value KVT_UTIL::save leaves out.
    static bool is_secret(int parameter);
    static std::vector<std::string> get_enum_values(int parameter);
    static std::vector<KVT_FILE_TYPE> get_supported_output_file_type(int parameter);
    // True when the parameter lists `type` among its supported types.
    static bool supports_supported_output_file_type(int parameter, KVT_FILE_TYPE type);

    // Output file types, in database order.
    static std::vector<KVT_FILE_TYPE> get_all_output_file_type_keys();
    static bool get_enabled(KVT_FILE_TYPE type);
    static std::string get_tooltip(KVT_FILE_TYPE type);
    static FIO_EXTENSION_TYPE get_fio_ext_enum(KVT_FILE_TYPE type);
    // Whether the property equals `flag`.
    static bool is_virtual_type(KVT_FILE_TYPE type, bool flag);
    static bool is_secondary(KVT_FILE_TYPE type, bool flag);
    static bool get_no_input_file(KVT_FILE_TYPE type);
    static std::vector<int> get_config_device_family(KVT_FILE_TYPE type);
    static std::vector<FIO_EXTENSION_TYPE> get_input_file_type(KVT_FILE_TYPE type);
    // Enumerator name of the type in the settings document; "" when unknown.
    static std::string get_xml_enum_name(KVT_FILE_TYPE type);
    // True when `secondary` may be written beside an output of type `output`.
    static bool supports_secondary_file_type(KVT_FILE_TYPE output, KVT_FILE_TYPE secondary);
    // The first enabled, non-virtual type of the extension whose secondary
    // flag equals `secondary`; KVT_FILE_TYPE_UNKNOWN when none.
    static KVT_FILE_TYPE find_file_type(FIO_EXTENSION_TYPE extension, bool secondary);
    // The type whose enumerator name is `name`; KVT_FILE_TYPE_UNKNOWN when none.
    static KVT_FILE_TYPE find_file_type_by_xml_name(const std::string& name);
};

class KVT_DB_UTIL {
public:
    // A named parameter is offered unless the settings store switches it
    // off: cfg_is_on("KVT_PARAM_<NAME>", true), the option name upper-cased.
    // Unnamed parameters: false.
    static bool param_enabled_by_ini(int parameter);
};

// Replacement tables for tests; restore() brings the bundled ones back.
class KVT_DB_TEST {
public:
    static void install_params(std::vector<KVT_DB_PARAM_ROW> rows);
    static void install_file_types(std::vector<KVT_FILE_TYPE_ROW> rows);
    static void restore();
};

// The bundled parameter table, rows 0 to 163.
const std::vector<KVT_DB_PARAM_ROW>& kvt_bundled_params();
