// genshared: the settings-tree writer and value texts (KVT_FILE_ASSISTANT).
//
// set() writes one option group, as (parameter, value text) pairs, into a
// settings tree. The value-text helpers give the texts the settings
// document stores (numbers in decimal, booleans "1"/"0", enumerators by
// their names in the settings document's name table).
//
// Used by brenna's option parser and file setup.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "genshared/kvt_db_enums.h"
#include "genshared/kvt_file_type.h"
#include "pathkit/fio_extension.h"

class DOR_EZOZEZ_XML_KVT_KVT;

using KVT_OPTION_PAIR = std::pair<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM, std::string>;
using KVT_OPTION_PAIRS = std::vector<KVT_OPTION_PAIR>;

class KVT_FILE_ASSISTANT {
public:
    static bool set(DOR_EZOZEZ_XML_KVT_KVT* tree, DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group,
                    const KVT_OPTION_PAIRS& pairs);
    // Writes the leaf of `parameter`, an option held directly by the items
    // of its group (output files, bitstreams), into every item of the tree
    // that takes it: an output file of a type the option applies to, every
    // bitstream. The number of items written; 0 when none takes it; -1,
    // writing nothing, when one already holds it.
    static int set_in_items(DOR_EZOZEZ_XML_KVT_KVT* tree, DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM parameter,
                            const std::string& value);
    static std::string convert_dword_to_string(uint32_t value);
    static std::string convert_bool_to_string(bool value);
    // "1" reads true, anything else false.
    static bool convert_string_to_bool(const std::string& text);
    static std::string convert_xml_enum_to_string(int enumerator);
    // 0 when the text names no enumerator.
    static int convert_string_to_xml_enum(const std::string& text);
    static int map_enum_to_config_mode(int enumerator);
    // The tree's configuration scheme; `scheme` stays as preset when the
    // tree has no mode.
    static bool get_config_mode(DOR_EZOZEZ_XML_KVT_KVT* tree, int& scheme);
    static KVT_FILE_TYPE map_ext_to_kvt_file_type(FIO_EXTENSION_TYPE extension, bool secondary);
};
