// genshared: the option database of the generator (KVT_DB, KVT_DB_UTIL).
//
// Per parameter 0 to 163 (kvt_db_enums.h): the user-visible option name
// (lower case; empty for parameter 0 and for those brenna writes from file
// arguments), description, enabled and hidden flags, value kind, the output
// file types it applies to, for enumerations the enumerator names it
// accepts, and what the generation makes of it: the road families that read
// it, its kinds, the value that asks for nothing and, for a secondary
// file's option, the output file's option it stands beside. Every reader
// (the check of a settings tree, brenna -l, docs/brenna.md and the option
// sweep) takes these from the row. Per output file type: the rows of kvt_file_type.h. The bundled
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

// The road families of the generation: the outputs each writes. Which
// families read an option is a column of its row; under which conditions a
// family's road carries it out is a table of kvt_util_option_use.cpp.
enum KVT_ROAD_FAMILY : uint32_t {
    KVT_ROAD_OBJECT_FILES = 1u << 0,     // .rbf, .ttf, .hexout, .rpd, .pof, .jic and their splits
    KVT_ROAD_KEY_PROGRAMMING = 1u << 1,  // .ekp
    KVT_ROAD_HELPER = 1u << 2,           // the helper image
    KVT_ROAD_PROVISION = 1u << 3,        // the provisioning image
    KVT_ROAD_CCERT = 1u << 4,            // compact certificates
    KVT_ROAD_JTAG = 1u << 5,             // .jam, .jbc, .isc, .svf
    KVT_ROAD_PARTIAL = 1u << 6,          // the PR bitstream of a .pmsf
    KVT_ROAD_CERTIFICATES = 1u << 7,     // attestation root files of certificates
};

// Kinds of option besides the roads that read them.
enum KVT_OPTION_KIND : uint32_t {
    // A bitstream's security, key, signing or remote-update version option,
    // handed to the element's setters (kvt_util_security.cpp): carried out
    // or refused, never accepted without an effect.
    KVT_KIND_SECURITY = 1u << 0,
    // A setting of the on-die configuration flash of a family-73 device's
    // programmer object file.
    KVT_KIND_ON_DIE = 1u << 1,
};

struct KVT_DB_PARAM_ROW {
    std::string name;
    std::string description;
    KVT_VALUE_KIND kind = KVT_VALUE_FREE_TEXT;
    bool enabled = true;
    bool hidden = false;
    std::vector<KVT_FILE_TYPE> supported_types;  // empty: applies to every type
    std::vector<std::string> enum_values;        // enumerations only
    bool secret = false;                         // a passphrase: never written to a settings file
    uint32_t reads = 0;  // KVT_ROAD_FAMILY bits: the roads that read it (none: no road of this build does)
    uint32_t kinds = 0;  // KVT_OPTION_KIND bits
    // The value that asks for nothing: what every road that reads the option
    // does without it ("off" for a switch, a number, an enumerator); empty
    // for none.
    std::string inert = {};
    // A secondary file's option: the output file's option it stands beside
    // (one option to the user, one value for the road); 0 for none.
    int twin = 0;
};

class KVT_DB {
public:
    // Parameters; a value outside 0 to 163 reads as an unnamed, disabled row.
    static std::string get_option_name(int parameter);
    static std::string get_description(int parameter);
    static bool get_enabled(DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM parameter);
    // Hidden: the row's flag, or no road of this build reads it.
    static bool get_hidden(int parameter);
    static KVT_VALUE_KIND get_value_kind(int parameter);
    // True for a passphrase, whose value KVT_UTIL::save leaves out.
    static bool is_secret(int parameter);
    static std::vector<std::string> get_enum_values(int parameter);
    static std::vector<KVT_FILE_TYPE> get_supported_output_file_type(int parameter);
    // The road families (KVT_ROAD_FAMILY bits) that read the parameter; 0
    // when no road of this build does.
    static uint32_t get_reading_roads(int parameter);
    static bool has_kind(int parameter, KVT_OPTION_KIND kind);
    // The value that asks for nothing; "" when the option has none.
    static std::string get_inert_value(int parameter);
    // The output file's parameter a secondary file's parameter stands
    // beside; 0 for any other.
    static int get_twin(int parameter);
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
