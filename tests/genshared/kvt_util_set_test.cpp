// The settings-tree writer KVT_FILE_ASSISTANT::set: pairs become leaf
// elements nested by their identifiers, items of a level are merged by the
// level's id parameter so later calls extend them, and refusals; plus the
// value texts and the configuration mode read back from a tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genshared/genshared.h"
#include "pgmio_xml_enum_export.h"
#include "progshared/progshared_xml.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace kvt_util_set_test {

namespace {

using P = DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM;

uint32_t id(const char* name) { return DOR_EZOZEZ_XML_UTIL::convert_string_to_enum(name, false); }

// A compact rendering of an element: NAME(children) or NAME=text.
std::string dump(const DOR_EZOZEZ_XML_ELEMENT* node) {
    if (node->get_children().empty() && !node->get_text().empty()) return node->get_name() + "=" + node->get_text();
    std::string out = node->get_name() + "(";
    bool first = true;
    for (const auto* child : node->get_children()) {
        out += (first ? "" : " ") + dump(child);
        first = false;
    }
    return out + ")";
}

class KvtUtilSet : public ::testing::Test {
protected:
    void SetUp() override { kvt_genshared_test_state() = KVT_GENSHARED_TEST_STATE{}; }
    DOR_EZOZEZ_XML_KVT_KVT tree{521};
};

TEST_F(KvtUtilSet, FlashDeviceItemsNestAndMergeByTheirIds) {
    // A reserved partition, then a boot record with two partitions, then the
    // user's partition into the boot record: one flash device throughout.
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_FLASH_DEVICE,
                                        {{P(118), "Flash_Device_1"}, {P(87), "BOOT"}, {P(81), "1"}, {P(88), "64"}}));
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_FLASH_DEVICE,
                                        {{P(118), "Flash_Device_1"},
                                         {P(99), "MBR1"},
                                         {P(98), "GPT"},
                                         {P(95), "A"},
                                         {P(92), "0x0"},
                                         {P(95), "B"},
                                         {P(92), "0x100"}}));
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_FLASH_DEVICE,
                                        {{P(118), "Flash_Device_1"}, {P(99), "MBR1"}, {P(95), "P1"}, {P(92), "auto"}}));
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_FLASH_DEVICE, {{P(118), "Flash_Device_2"}}));
    ASSERT_EQ(tree.flash_devices.size(), 1u);
    EXPECT_EQ(dump(tree.flash_devices[0]),
              "FLASH_DEVICES(FLASH_DEVICE(ID=Flash_Device_1 PARTITION(ID=BOOT RESERVED=1 SIZE=64) "
              "MBR(ID=MBR1 TYPE=GPT PARTITION(ID=A S_ADDR=0x0) PARTITION(ID=B S_ADDR=0x100) "
              "PARTITION(ID=P1 S_ADDR=auto))) FLASH_DEVICE(ID=Flash_Device_2))");
}

TEST_F(KvtUtilSet, GroupsWithoutIdsGetOneItemPerCallAndSettingsAreLeaves) {
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_CERT, {{P(1), "/a.cer"}}));
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_CERT, {{P(1), "/b.der"}}));
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_SETTINGS, {{P(15), "INTERNAL"}}));
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_FLASH_LOADER, {{P(80), "LOADER"}}));
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_SETTINGS, {{P(15), "AVST_X8"}}));  // replaces
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_ASSIGNMENT, {{P(13), "P1"}, {P(10), "Bitstream_1"}}));
    EXPECT_EQ(dump(tree.certs.at(0)), "CERTS(CERT(CERT=/a.cer) CERT(CERT=/b.der))");
    EXPECT_EQ(dump(tree.settings.at(0)), "SETTINGS(MODE=AVST_X8 FLASH_LOADER=LOADER)");
    EXPECT_EQ(dump(tree.assignments.at(0)), "ASSIGNMENTS(ASSIGNMENT(PARTITION_ID=P1 BITSTREAM_ID=Bitstream_1))");
}

TEST_F(KvtUtilSet, OutputFileAndItsSecondaryFilesShareOneItem) {
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(
        &tree, KVT_CMD_OPT_OUTPUT_FILE,
        {{P(79), "RBF"}, {P(78), "."}, {P(69), "out"}, {P(65), "Bitstream_1"}, {P(41), "1"}}));
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_OUTPUT_FILE,
                                        {{P(79), "RBF"}, {P(36), "MAP"}, {P(37), "out"}, {P(29), "1"}}));
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_BITSTREAM,
                                        {{P(163), "Bitstream_1"}, {P(119), "/in & <x>.sof"}, {P(139), "1"}}));
    EXPECT_EQ(dump(tree.output_files.at(0)),
              "OUTPUT_FILES(OUTPUT_FILE(TYPE=RBF DIRECTORY=. NAME=out BITSTREAM_ID=Bitstream_1 "
              "FILE_OPTIONS_BITSWAP=1 SECONDARY_FILE(TYPE=MAP NAME=out FILE_OPTIONS_BITSWAP=1)))");
    EXPECT_EQ(dump(tree.bitstreams.at(0)),
              "BITSTREAMS(BITSTREAM(ID=Bitstream_1 PATH=/in & <x>.sof PATH_ENCRYPTION=1))");
}

TEST_F(KvtUtilSet, RefusesNullTreeGroupOutOfRangeAndForeignParameterWritingNothing) {
    EXPECT_FALSE(KVT_FILE_ASSISTANT::set(nullptr, KVT_CMD_OPT_SETTINGS, {{P(15), "INTERNAL"}}));
    EXPECT_FALSE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_INVALID, {}));
    EXPECT_FALSE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_MAX, {}));
    EXPECT_FALSE(KVT_FILE_ASSISTANT::set(&tree, static_cast<DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM>(-3), {}));
    // The second pair belongs to the bitstream group: the whole call is refused.
    EXPECT_FALSE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_SETTINGS, {{P(15), "INTERNAL"}, {P(163), "x"}}));
    EXPECT_FALSE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_SETTINGS, {{P(0), "x"}}));
    EXPECT_FALSE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_SETTINGS, {{P(164), "x"}}));
    EXPECT_TRUE(tree.get_children().empty());
    // Any value text is accepted, an empty group call too.
    EXPECT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_SETTINGS, {{P(14), ""}}));
    EXPECT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_RAW_FILE, {}));
    EXPECT_TRUE(tree.check_child_count());
}

TEST_F(KvtUtilSet, ValueTextsAndConfigurationMode) {
    EXPECT_EQ(KVT_FILE_ASSISTANT::convert_dword_to_string(4294967295u), "4294967295");
    EXPECT_EQ(KVT_FILE_ASSISTANT::convert_bool_to_string(true), "1");
    EXPECT_EQ(KVT_FILE_ASSISTANT::convert_bool_to_string(false), "0");
    EXPECT_TRUE(KVT_FILE_ASSISTANT::convert_string_to_bool("1"));
    for (const char* text : {"0", "", "true", "ON", " 1"}) EXPECT_FALSE(KVT_FILE_ASSISTANT::convert_string_to_bool(text));
    EXPECT_EQ(KVT_FILE_ASSISTANT::convert_xml_enum_to_string(424), "INTERNAL");
    EXPECT_EQ(KVT_FILE_ASSISTANT::convert_xml_enum_to_string(0), "");
    EXPECT_EQ(KVT_FILE_ASSISTANT::convert_xml_enum_to_string(-1), "");
    EXPECT_EQ(KVT_FILE_ASSISTANT::convert_xml_enum_to_string(9999), "");
    EXPECT_EQ(KVT_FILE_ASSISTANT::convert_string_to_xml_enum("INTERNAL"), 424);
    EXPECT_EQ(KVT_FILE_ASSISTANT::convert_string_to_xml_enum("internal"), 0);
    EXPECT_EQ(KVT_FILE_ASSISTANT::map_enum_to_config_mode(424), 14);
    EXPECT_EQ(KVT_FILE_ASSISTANT::map_enum_to_config_mode(int(id("ACTIVE_SERIAL_X4"))), 13);
    EXPECT_EQ(KVT_FILE_ASSISTANT::map_enum_to_config_mode(int(id("RBF"))), 25);
    EXPECT_EQ(KVT_FILE_ASSISTANT::map_enum_to_config_mode(0), 25);

    int scheme = 25;
    EXPECT_FALSE(KVT_FILE_ASSISTANT::get_config_mode(nullptr, scheme));
    EXPECT_FALSE(KVT_FILE_ASSISTANT::get_config_mode(&tree, scheme));
    EXPECT_EQ(scheme, 25);  // no mode: left as preset
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_SETTINGS, {{P(15), "INTERNAL"}}));
    EXPECT_TRUE(KVT_FILE_ASSISTANT::get_config_mode(&tree, scheme));
    EXPECT_EQ(scheme, 14);
}

TEST_F(KvtUtilSet, TestHooksRecordCallsWithoutTouchingTheTree) {
    auto& state = kvt_genshared_test_state();
    state.active = true;
    auto* stand_in = reinterpret_cast<DOR_EZOZEZ_XML_KVT_KVT*>(&state);  // never dereferenced
    EXPECT_TRUE(KVT_FILE_ASSISTANT::set(stand_in, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}}));
    state.set_result = false;
    EXPECT_FALSE(KVT_FILE_ASSISTANT::set(stand_in, KVT_CMD_OPT_SETTINGS, {{P(15), "INTERNAL"}}));
    ASSERT_EQ(state.set_calls.size(), 2u);
    EXPECT_EQ(state.set_calls[0].group, KVT_CMD_OPT_BITSTREAM);
    EXPECT_EQ(state.set_calls[1].pairs.at(0).second, "INTERNAL");
    int scheme = 25;
    EXPECT_FALSE(KVT_FILE_ASSISTANT::get_config_mode(stand_in, scheme));
    kvt_genshared_test_state() = KVT_GENSHARED_TEST_STATE{};
}

}  // namespace

}  // namespace kvt_util_set_test
