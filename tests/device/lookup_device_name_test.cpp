// Display names of a scanned chain's elements from their id codes
// (ZOD_AVOICE_INDEX::lookup_device_name over chain elements).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/device_tables_fixture.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"

namespace lookup_device_name_test {

namespace {

class LookupDeviceName : public device_tables::INDEX_TEST {
protected:
    void SetUp() override {
        INDEX_TEST::SetUp();
        std::string parts;
        for (const char* name : {"ABC25", "ABC10", "ABC5"})
            parts += device_tables::device_line(name, 2008, 8, "NONE", {{"0x0000A00B", "0xFFFFFFFF"}});
        parts += device_tables::device_line("OTHER1", 2008, 8, "NONE", {{"0x0000B00B", "0xFFFFFFFF"}});
        device_tables::TABLES tables;
        tables.families = {{8, "ORMANDV", {}}};
        tables.dies = {{2008, 8}};
        m_root = std::make_unique<device_tables::DB_ROOT>(parts, tables);
    }
    void TearDown() override {
        INDEX_TEST::TearDown();
        m_root.reset();
    }
    std::unique_ptr<device_tables::DB_ROOT> m_root;
};

}  // namespace

TEST_F(LookupDeviceName, ElementsWithAKnownIdCodeTakeTheJoinedName) {
    PGM_CHAIN_ELEMENT known, unknown, zero, second;
    unknown.set_user_display_name("keep-unknown");
    zero.set_user_display_name("keep-zero");
    const std::vector<PGM_CHAIN_ELEMENT*> chain = {&known, &unknown, &zero, &second};
    const uint32_t idcodes[] = {0x0000A00B, 0x00007777, 0, 0x0000B00B};
    EXPECT_TRUE(ZOD_AVOICE_INDEX::lookup_device_name(&chain, idcodes));
    EXPECT_EQ(known.get_user_display_name(), "ABC25/ABC10/ABC5");
    EXPECT_EQ(unknown.get_user_display_name(), "keep-unknown");
    EXPECT_EQ(zero.get_user_display_name(), "keep-zero");
    EXPECT_EQ(second.get_user_display_name(), "OTHER1");
}

TEST_F(LookupDeviceName, EmptyOrMissingInputsAnswerTrueAndChangeNothing) {
    PGM_CHAIN_ELEMENT e;
    e.set_user_display_name("mine");
    const std::vector<PGM_CHAIN_ELEMENT*> chain = {&e};
    const std::vector<PGM_CHAIN_ELEMENT*> empty;
    const uint32_t idcodes[] = {0x0000A00B};
    EXPECT_TRUE(ZOD_AVOICE_INDEX::lookup_device_name(&chain, nullptr));
    EXPECT_TRUE(ZOD_AVOICE_INDEX::lookup_device_name(nullptr, idcodes));
    EXPECT_TRUE(ZOD_AVOICE_INDEX::lookup_device_name(&empty, idcodes));
    EXPECT_EQ(e.get_user_display_name(), "mine");
}

}  // namespace lookup_device_name_test
