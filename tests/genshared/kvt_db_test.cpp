// Tests of the generator engine's option database and file-type table:
// the bundled tables' promises (names, descriptions, kinds, groups, the
// types -l lists, the mappings the file setup relies on), the settings
// gate of a parameter and the test-table hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "genshared/genshared.h"
#include "prefstore/prefstore.h"

namespace kvt_db_test {

// Walks the parameter numbers once to check names, descriptions and value lists, and gathers the
// named ones in by_name for the pair check further down. Unnamed numbers are skipped there, so the
// later checks of empty names have to cover them separately.
TEST(KvtDb, BundledParameterTable) {
    // Rows are addressed by parameter number, so 164 rows mean the numbers 0 to 163. A table of
    // another size would shift the meaning of the checks below, so the test stops here.
    ASSERT_EQ(kvt_bundled_params().size(), 164u);
    // Numbers are appended in ascending order, so params[0] below is the lower number of a shared
    // name and params[1] the higher one.
    std::map<std::string, std::vector<int>> by_name;
    for (int p = 0; p < KVT_CMD_PARAM_MAX; ++p) {
        const std::string name = KVT_DB::get_option_name(p);
        if (name.empty()) continue;
        by_name[name].push_back(p);
        EXPECT_FALSE(KVT_DB::get_description(p).empty()) << name;
        for (char c : name) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(c) || c == '_') << name;
        // An enumeration takes its accepted values from the list in the database. With an empty
        // list there would be no value to choose from.
        if (KVT_DB::get_value_kind(p) == KVT_VALUE_ENUMERATION) {
            EXPECT_FALSE(KVT_DB::get_enum_values(p).empty()) << name;
        }
    }
    // Pins chosen numbers to their names, since callers and saved tables use the numbers directly.
    // "bitswap" appears twice on purpose: 29 and 41 are the two halves of one shared name.
    const std::map<int, std::string> fixed = {{15, "mode"},        {73, "rsu_boot"}, {74, "cvp"},    {71, "hps"},
                                              {49, "measurement_idx"}, {58, "entropy"}, {41, "bitswap"}, {29, "bitswap"},
                                              {117, "flash_device_type"}};
    for (const auto& [p, name] : fixed) EXPECT_EQ(KVT_DB::get_option_name(p), name) << p;
    // Only output-file and secondary-file pairs share a name.
    for (const auto& [name, params] : by_name) {
        if (params.size() == 1) continue;
        // Stops the test when three or more parameters share a name, so that the checks on
        // params[0] and params[1] describe the whole group.
        ASSERT_EQ(params.size(), 2u) << name;
        // The two blocks of file options run in parallel, 12 apart: for "bitswap", 41 - 29 = 12.
        // Together with the limits below, the lower number lies in 26 to 35 and its partner in 38
        // to 47.
        EXPECT_EQ(params[1] - params[0], 12) << name;
        EXPECT_GE(params[0], 26) << name;
        EXPECT_LE(params[1], 47) << name;
    }
    // Parameter 0 and the ones the front end writes from file arguments have no name.
    for (int p : {0, 1, 10, 13, 36, 37, 64, 65, 69, 78, 79, 81, 87, 95, 99, 118, 119, 122, 163})
        EXPECT_EQ(KVT_DB::get_option_name(p), "") << p;
    // Value kinds.
    for (int p : {15, 45, 46, 61, 70, 121}) EXPECT_EQ(KVT_DB::get_value_kind(p), KVT_VALUE_ENUMERATION) << p;
    // Number 41 is a switch while its namesake 29 is expected as free text further down. Sharing a
    // name therefore does not mean sharing a kind, and a kind must be looked up by number.
    for (int p : {41, 50, 51, 71, 74, 102, 103, 104, 106, 109, 110, 112, 113, 115, 162})
        EXPECT_EQ(KVT_DB::get_value_kind(p), KVT_VALUE_SWITCH) << p;
    for (int p : {54, 60}) EXPECT_EQ(KVT_DB::get_value_kind(p), KVT_VALUE_NUMBER) << p;
    // A counter is kept apart from a plain number because it also accepts -1, which stands for
    // 0xFFFFFFFF.
    EXPECT_EQ(KVT_DB::get_value_kind(53), KVT_VALUE_COUNTER);
    EXPECT_EQ(KVT_DB::get_value_kind(49), KVT_VALUE_MEASUREMENT_INDEX);
    EXPECT_EQ(KVT_DB::get_value_kind(58), KVT_VALUE_HEX32);
    for (int p : {3, 29, 33, 34}) EXPECT_EQ(KVT_DB::get_value_kind(p), KVT_VALUE_FREE_TEXT) << p;
    // Out of range reads as an unnamed, disabled, hidden row.
    EXPECT_EQ(KVT_DB::get_option_name(164), "");
    // -1 and 164 lie just outside the two ends of the table, so a lookup that tests only its upper
    // limit, or is off by one, fails here.
    EXPECT_EQ(KVT_DB::get_option_name(-1), "");
    // get_enabled is also called with a file type in these tests; the cast makes clear that 200 is
    // meant as a parameter number.
    EXPECT_FALSE(KVT_DB::get_enabled(static_cast<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM>(200)));
    EXPECT_TRUE(KVT_DB::get_hidden(200));
}

// Each named option has the kind of the value the library reads from it:
// a 32-bit number (addresses, sizes, counts, chip selects, the security
// tool's option values), an on/off flag, an enumerator, or text (paths, ids,
// keys, frequencies with units). The table covers every named parameter, so
// a new option must be given its kind here.
TEST(KvtDb, KindOfEveryNamedOptionFollowsHowTheLibraryReadsIt) {
    // One expected kind with the parameters that have it. read_as takes no part in the comparison;
    // it is printed on a mismatch to tell how the value is used.
    struct ROW {
        KVT_VALUE_KIND kind;
        const char* read_as;
        std::vector<int> parameters;
    };
    const ROW rows[] = {
        {KVT_VALUE_NUMBER, "file options: start, PUF start, file-system start addresses and size (u32)",
         {26, 30, 31, 35, 38, 42, 43, 47}},
        {KVT_VALUE_NUMBER, "assignment: raw file address offset (u32)", {9}},
        {KVT_VALUE_NUMBER, "compact certificate: cancel key, PR slot (u32)", {54, 60}},
        {KVT_VALUE_COUNTER, "compact certificate: counter (u32, or -1 for 0xFFFFFFFF)", {53}},
        {KVT_VALUE_NUMBER, "element: chip select, alias key tweak (u32)", {72, 76, 108}},
        {KVT_VALUE_NUMBER, "setup: requested extra space of a page, RSU version", {82, 90, 137}},
        {KVT_VALUE_NUMBER, "on-die flash options: watchdog value, fallback address (u32), por, ufm_source (int)",
         {101, 107, 114, 116}},
        {KVT_VALUE_NUMBER, "security tool: the eleven option values (u32)",
         {123, 130, 131, 132, 136, 145, 146, 147, 148, 152, 157}},
        {KVT_VALUE_SWITCH, "file options: relative addresses, bit swap", {27, 39, 41}},
        {KVT_VALUE_SWITCH, "element: sdos test mode, service root key, use chip select, rsu boot, alias L1, "
                           "finalize encryption later, SEU recovery",
         {22, 23, 51, 67, 73, 77, 127, 162}},
        {KVT_VALUE_SWITCH, "compact certificate: non volatile", {50}},
        {KVT_VALUE_SWITCH, "output: processor system, CvP", {71, 74}},
        {KVT_VALUE_SWITCH, "on-die flash options: the flags of the device-options record",
         {102, 103, 104, 106, 109, 110, 111, 112, 113, 115}},
        {KVT_VALUE_SWITCH, "bitstream: compression, encryption, sign later, RSU upgrade, application image only, "
                           "firmware only, decryption and decompression during partial reconfiguration",
         {138, 139, 141, 142, 144, 149, 153, 155}},
        {KVT_VALUE_ENUMERATION, "enumerators of the settings document", {15, 45, 46, 61, 70, 121}},
        {KVT_VALUE_MEASUREMENT_INDEX, "measurement index, 16 to 31", {49}},
        {KVT_VALUE_HEX32, "32 bytes of entropy", {58}},
        {KVT_VALUE_FREE_TEXT, "paths, ids, key names, passwords, frequencies with units, texts",
         {2,   3,   4,   5,   6,   7,   8,   11,  12,  14,  16,  17,  18,  19,  20,  21,  24,  25,  28,  29, 32,
          33,  34,  40,  44,  48,  52,  55,  56,  57,  59,  62,  63,  66,  68,  75,  80,  105, 117, 120, 124, 125,
          126, 128, 129, 133, 134, 135, 140, 143, 150, 151, 154, 156, 158, 159, 160, 161}},
    };
    // Turns the rows round into a lookup by parameter number. The pointers refer to the local rows
    // array, which outlives this map.
    std::map<int, const ROW*> expected;
    // emplace keeps the first entry and returns false for a number already present, so a parameter
    // placed in two rows is reported instead of silently taking one of the kinds.
    for (const ROW& row : rows)
        for (int p : row.parameters) EXPECT_TRUE(expected.emplace(p, &row).second) << "listed twice: " << p;
    // Checks both directions: a named parameter must have a row, and an unnamed one must not.
    // Naming a parameter, or removing its name, therefore requires a change to the rows above.
    for (int p = 0; p < KVT_CMD_PARAM_MAX; ++p) {
        const std::string name = KVT_DB::get_option_name(p);
        const auto it = expected.find(p);
        if (name.empty()) {
            EXPECT_EQ(it, expected.end()) << p << " is unnamed";
            continue;
        }
        // Has to be an ASSERT, because the next line dereferences the iterator, which is not
        // allowed for end().
        ASSERT_NE(it, expected.end()) << name << " (" << p << ") has no row";
        EXPECT_EQ(KVT_DB::get_value_kind(p), it->second->kind) << name << " (" << p << "): " << it->second->read_as;
    }
}

// Tests the groups at their edges. Raw file runs from 2 to 6 and assignment from 7 to 13, so a
// limit moved by one puts 6 or 7 in the wrong group. Numbers outside the table, and 0, give
// KVT_CMD_OPT_MAX.
TEST(KvtDb, GroupsOfParameters) {
    const std::pair<int, DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM> cases[] = {
        {0, KVT_CMD_OPT_MAX},           {1, KVT_CMD_OPT_CERT},          {2, KVT_CMD_OPT_RAW_FILE},
        {6, KVT_CMD_OPT_RAW_FILE},      {7, KVT_CMD_OPT_ASSIGNMENT},    {13, KVT_CMD_OPT_ASSIGNMENT},
        {14, KVT_CMD_OPT_SETTINGS},     {15, KVT_CMD_OPT_SETTINGS},     {16, KVT_CMD_OPT_OUTPUT_FILE},
        {79, KVT_CMD_OPT_OUTPUT_FILE},  {80, KVT_CMD_OPT_FLASH_LOADER}, {81, KVT_CMD_OPT_FLASH_DEVICE},
        {118, KVT_CMD_OPT_FLASH_DEVICE}, {119, KVT_CMD_OPT_BITSTREAM},  {163, KVT_CMD_OPT_BITSTREAM},
        {164, KVT_CMD_OPT_MAX},         {-5, KVT_CMD_OPT_MAX},
    };
    for (const auto& [p, group] : cases) EXPECT_EQ(kvt_cmd_option_group_of_param(p), group) << p;
    EXPECT_STREQ(kvt_cmd_option_group_name(KVT_CMD_OPT_BITSTREAM), "bitstream");
    // EXPECT_STREQ tells a null pointer from an empty string, so the name of "no group" must be a
    // real empty string.
    EXPECT_STREQ(kvt_cmd_option_group_name(KVT_CMD_OPT_MAX), "");
}

// Checks fixed examples of type properties and extension mappings first, then walks the list of
// output types for rules that must hold for whatever types the table contains.
TEST(KvtDb, BundledFileTypes) {
    // The numbers other steps compare.
    EXPECT_EQ(KVT_DB::get_fio_ext_enum(KVT_FILE_TYPE_RBF), FIO_EXT_RBF);
    EXPECT_EQ(KVT_DB::get_fio_ext_enum(KVT_FILE_TYPE_CCERT), FIO_EXT_CCERT);
    for (KVT_FILE_TYPE t : {KVT_FILE_TYPE_HELPER_IMAGE, KVT_FILE_TYPE_CCERT, KVT_FILE_TYPE_PROVISION_IMAGE})
        EXPECT_TRUE(KVT_DB::get_no_input_file(t)) << t;
    EXPECT_FALSE(KVT_DB::get_no_input_file(KVT_FILE_TYPE_RBF));
    EXPECT_EQ(KVT_DB::get_tooltip(KVT_FILE_TYPE_UNKNOWN), "");
    EXPECT_FALSE(KVT_DB::get_enabled(KVT_FILE_TYPE_UNKNOWN));
    // Mapping of extensions, primary and secondary.
    const std::tuple<FIO_EXTENSION_TYPE, bool, KVT_FILE_TYPE> maps[] = {
        {FIO_EXT_RBF, false, KVT_FILE_TYPE_RBF},   {FIO_EXT_POF, false, KVT_FILE_TYPE_POF},
        {FIO_EXT_RPD, false, KVT_FILE_TYPE_RPD},   {FIO_EXT_RPD, true, KVT_FILE_TYPE_RPD_SECONDARY},
        {FIO_EXT_MAP, true, KVT_FILE_TYPE_MAP},    {FIO_EXT_MAP, false, KVT_FILE_TYPE_UNKNOWN},
        {FIO_EXT_SOF, false, KVT_FILE_TYPE_UNKNOWN}, {FIO_EXT_NONE, false, KVT_FILE_TYPE_UNKNOWN},
        {FIO_EXT_CCERT, false, KVT_FILE_TYPE_CCERT}, {FIO_EXT_BIN, false, KVT_FILE_TYPE_CERT_BIN},
    };
    // The secondary flag is part of the key: RPD gives a different type with each flag value, and
    // MAP is found only as a secondary file. Both entry points must agree on the result.
    for (const auto& [ext, secondary, expected] : maps) {
        EXPECT_EQ(KVT_DB::find_file_type(ext, secondary), expected) << ext << " " << secondary;
        EXPECT_EQ(KVT_FILE_ASSISTANT::map_ext_to_kvt_file_type(ext, secondary), expected);
    }
    EXPECT_TRUE(KVT_DB::supports_secondary_file_type(KVT_FILE_TYPE_RBF, KVT_FILE_TYPE_MAP));
    EXPECT_FALSE(KVT_DB::supports_secondary_file_type(KVT_FILE_TYPE_CCERT, KVT_FILE_TYPE_MAP));
    EXPECT_FALSE(KVT_DB::get_config_device_family(KVT_FILE_TYPE_POF).empty());
    EXPECT_TRUE(KVT_DB::get_config_device_family(KVT_FILE_TYPE_RBF).empty());
    // Every type has an extension with a text and a unique enumerator name.
    std::set<std::string> names;
    for (KVT_FILE_TYPE t : KVT_DB::get_all_output_file_type_keys()) {
        EXPECT_FALSE(fio_get_extension_string(KVT_DB::get_fio_ext_enum(t)).empty()) << t;
        // insert reports false for a repeated name. Uniqueness is what lets the reverse lookup on
        // the next line return the same type it started from.
        EXPECT_TRUE(names.insert(KVT_DB::get_xml_enum_name(t)).second) << t;
        EXPECT_EQ(KVT_DB::find_file_type_by_xml_name(KVT_DB::get_xml_enum_name(t)), t);
    }
    // The three questions of -l answer whether the property equals the flag.
    EXPECT_TRUE(KVT_DB::is_virtual_type(KVT_FILE_TYPE_RBF, false));
    // RBF is not virtual, so asking with false gives true and asking with true gives false. The
    // result is a match with the flag, not the property itself.
    EXPECT_FALSE(KVT_DB::is_virtual_type(KVT_FILE_TYPE_RBF, true));
    EXPECT_TRUE(KVT_DB::is_virtual_type(KVT_FILE_TYPE_RBF_CVP, true));
    EXPECT_TRUE(KVT_DB::is_secondary(KVT_FILE_TYPE_MAP, true));
    // The unknown type gives false even for the flag false, so it does not pass as a primary type.
    EXPECT_FALSE(KVT_DB::is_secondary(KVT_FILE_TYPE_UNKNOWN, false));
}

TEST(KvtDb, SupportedOutputTypesOfParameters) {
    // An empty list does not mean that any type is accepted: the last check of this test shows the
    // same parameter refused for RBF.
    EXPECT_TRUE(KVT_DB::get_supported_output_file_type(KVT_CMD_PARAM_OUTPUT_FILE_DEVICE).empty());
    EXPECT_TRUE(KVT_DB::supports_supported_output_file_type(KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_ENTROPY,
                                                            KVT_FILE_TYPE_CCERT));
    EXPECT_FALSE(KVT_DB::supports_supported_output_file_type(KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_ENTROPY,
                                                             KVT_FILE_TYPE_RBF));
    // The bit-swap option reaches secondary files.
    EXPECT_TRUE(KVT_DB::supports_supported_output_file_type(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP,
                                                            KVT_FILE_TYPE_MAP));
    EXPECT_FALSE(KVT_DB::supports_supported_output_file_type(KVT_CMD_PARAM_OUTPUT_FILE_DEVICE, KVT_FILE_TYPE_RBF));
}

// First the settings gate, then the replaceable tables. Both change state that outlives a single
// call, so each half undoes its change before going on.
TEST(KvtDb, SettingsGateAndTestTables) {
    EXPECT_TRUE(KVT_DB_UTIL::param_enabled_by_ini(KVT_CMD_PARAM_OUTPUT_FILE_CVP));
    cfg_test_set_value("KVT_PARAM_CVP", "off");
    EXPECT_FALSE(KVT_DB_UTIL::param_enabled_by_ini(KVT_CMD_PARAM_OUTPUT_FILE_CVP));
    // Removes the override, which would otherwise keep the parameter switched off for later tests
    // in the same process.
    cfg_test_clear();
    EXPECT_FALSE(KVT_DB_UTIL::param_enabled_by_ini(0));

    // The position in the vector is the parameter number, so three rows are needed to reach number
    // 2; rows 0 and 1 stay at their defaults.
    std::vector<KVT_DB_PARAM_ROW> rows(3);
    rows[2].name = "only";
    KVT_DB_TEST::install_params(rows);
    KVT_FILE_TYPE_ROW type;
    type.type = KVT_FILE_TYPE_POF;
    type.extension = FIO_EXT_POF;
    KVT_DB_TEST::install_file_types({type});
    EXPECT_EQ(KVT_DB::get_option_name(2), "only");
    // Number 15 is "mode" in the bundled table but lies past these three rows. The empty name
    // shows that the installed table replaces the bundled one rather than being merged into it.
    EXPECT_EQ(KVT_DB::get_option_name(15), "");
    EXPECT_THAT(KVT_DB::get_all_output_file_type_keys(), testing::ElementsAre(KVT_FILE_TYPE_POF));
    // Must follow the checks on the small tables and run before the test ends, because other tests
    // read the bundled ones. The last line confirms that the parameter names are back.
    KVT_DB_TEST::restore();
    EXPECT_EQ(KVT_DB::get_option_name(15), "mode");
}

}  // namespace kvt_db_test
