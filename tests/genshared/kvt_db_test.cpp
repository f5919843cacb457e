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

TEST(KvtDb, BundledParameterTable) {
    ASSERT_EQ(kvt_bundled_params().size(), 164u);
    std::map<std::string, std::vector<int>> by_name;
    for (int p = 0; p < KVT_CMD_PARAM_MAX; ++p) {
        const std::string name = KVT_DB::get_option_name(p);
        if (name.empty()) continue;
        by_name[name].push_back(p);
        EXPECT_FALSE(KVT_DB::get_description(p).empty()) << name;
        for (char c : name) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(c) || c == '_') << name;
        if (KVT_DB::get_value_kind(p) == KVT_VALUE_ENUMERATION) {
            EXPECT_FALSE(KVT_DB::get_enum_values(p).empty()) << name;
        }
    }
    const std::map<int, std::string> fixed = {{15, "mode"},        {73, "rsu_boot"}, {74, "cvp"},    {71, "hps"},
                                              {49, "measurement_idx"}, {58, "entropy"}, {41, "bitswap"}, {29, "bitswap"},
                                              {117, "flash_device_type"}};
    for (const auto& [p, name] : fixed) EXPECT_EQ(KVT_DB::get_option_name(p), name) << p;
    // Only output-file and secondary-file pairs share a name.
    for (const auto& [name, params] : by_name) {
        if (params.size() == 1) continue;
        ASSERT_EQ(params.size(), 2u) << name;
        EXPECT_EQ(params[1] - params[0], 12) << name;
        EXPECT_GE(params[0], 26) << name;
        EXPECT_LE(params[1], 47) << name;
    }
    // Parameter 0 and the ones the front end writes from file arguments have no name.
    for (int p : {0, 1, 10, 13, 36, 37, 64, 65, 69, 78, 79, 81, 87, 95, 99, 118, 119, 122, 163})
        EXPECT_EQ(KVT_DB::get_option_name(p), "") << p;
    // Value kinds.
    for (int p : {15, 45, 46, 61, 70, 121}) EXPECT_EQ(KVT_DB::get_value_kind(p), KVT_VALUE_ENUMERATION) << p;
    for (int p : {41, 50, 51, 71, 74, 102, 103, 104, 106, 109, 110, 112, 113, 115, 162})
        EXPECT_EQ(KVT_DB::get_value_kind(p), KVT_VALUE_SWITCH) << p;
    for (int p : {53, 54, 60}) EXPECT_EQ(KVT_DB::get_value_kind(p), KVT_VALUE_NUMBER) << p;
    EXPECT_EQ(KVT_DB::get_value_kind(49), KVT_VALUE_MEASUREMENT_INDEX);
    EXPECT_EQ(KVT_DB::get_value_kind(58), KVT_VALUE_HEX32);
    for (int p : {3, 29, 33, 34}) EXPECT_EQ(KVT_DB::get_value_kind(p), KVT_VALUE_FREE_TEXT) << p;
    // Out of range reads as an unnamed, disabled, hidden row.
    EXPECT_EQ(KVT_DB::get_option_name(164), "");
    EXPECT_EQ(KVT_DB::get_option_name(-1), "");
    EXPECT_FALSE(KVT_DB::get_enabled(static_cast<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM>(200)));
    EXPECT_TRUE(KVT_DB::get_hidden(200));
}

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
    EXPECT_STREQ(kvt_cmd_option_group_name(KVT_CMD_OPT_MAX), "");
}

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
        EXPECT_TRUE(names.insert(KVT_DB::get_xml_enum_name(t)).second) << t;
        EXPECT_EQ(KVT_DB::find_file_type_by_xml_name(KVT_DB::get_xml_enum_name(t)), t);
    }
    // The three questions of -l answer whether the property equals the flag.
    EXPECT_TRUE(KVT_DB::is_virtual_type(KVT_FILE_TYPE_RBF, false));
    EXPECT_FALSE(KVT_DB::is_virtual_type(KVT_FILE_TYPE_RBF, true));
    EXPECT_TRUE(KVT_DB::is_virtual_type(KVT_FILE_TYPE_RBF_CVP, true));
    EXPECT_TRUE(KVT_DB::is_secondary(KVT_FILE_TYPE_MAP, true));
    EXPECT_FALSE(KVT_DB::is_secondary(KVT_FILE_TYPE_UNKNOWN, false));
}

TEST(KvtDb, SupportedOutputTypesOfParameters) {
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

TEST(KvtDb, SettingsGateAndTestTables) {
    EXPECT_TRUE(KVT_DB_UTIL::param_enabled_by_ini(KVT_CMD_PARAM_OUTPUT_FILE_CVP));
    cfg_test_set_value("KVT_PARAM_CVP", "off");
    EXPECT_FALSE(KVT_DB_UTIL::param_enabled_by_ini(KVT_CMD_PARAM_OUTPUT_FILE_CVP));
    cfg_test_clear();
    EXPECT_FALSE(KVT_DB_UTIL::param_enabled_by_ini(0));

    std::vector<KVT_DB_PARAM_ROW> rows(3);
    rows[2].name = "only";
    KVT_DB_TEST::install_params(rows);
    KVT_FILE_TYPE_ROW type;
    type.type = KVT_FILE_TYPE_POF;
    type.extension = FIO_EXT_POF;
    KVT_DB_TEST::install_file_types({type});
    EXPECT_EQ(KVT_DB::get_option_name(2), "only");
    EXPECT_EQ(KVT_DB::get_option_name(15), "");
    EXPECT_THAT(KVT_DB::get_all_output_file_type_keys(), testing::ElementsAre(KVT_FILE_TYPE_POF));
    KVT_DB_TEST::restore();
    EXPECT_EQ(KVT_DB::get_option_name(15), "mode");
}
