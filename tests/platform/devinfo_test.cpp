// devinfo stand-in: family records of the shipped table and the replaceable
// family table. (Die records, the grammar and fixture tables:
// devicedb_tables_test.cpp.)
#include <gtest/gtest.h>

#include <memory>

#include "devinfo/devinfo.h"
#include "pgmio_enums.h"

namespace devinfo_test {

namespace {

std::unique_ptr<ZODAVO_DEVICE_INFO> family_record(const ZODAVO_DEV_INFO_MANAGER& mgr, int32_t family) {
    return std::unique_ptr<ZODAVO_DEVICE_INFO>(mgr.get_db_by_family(static_cast<DEV_FAMILY_ENUM>(family)));
}

}  // namespace

TEST(DevInfo, ShippedTableAnswersEveryNamedFamilyWithNoConfigurationDevice) {
    ZODAVO_DEV_INFO_MANAGER mgr(false, 0);
    int named = 0;
    for (int32_t f = 0; f <= DEV_FAMILY_MAX + 1; ++f) {
        const auto info = family_record(mgr, f);
        const bool expect = f >= 1 && f <= DEV_FAMILY_MAX && f != 41 && f != 64;
        ASSERT_EQ(info != nullptr, expect) << f;
        if (info) {
            ++named;
            EXPECT_EQ(info->family, f);
            EXPECT_TRUE(info->cfg_dev.empty());
            EXPECT_EQ(info->die, 0);
        }
    }
    EXPECT_EQ(named, 72);
}

TEST(DevInfo, EveryAnswerIsACopyTheCallerOwns) {
    ZODAVO_DEV_INFO_MANAGER mgr(false, 0);
    auto first = family_record(mgr, DEV_FAMILY_DRAVONV);
    ASSERT_NE(first, nullptr);
    first->cfg_dev = "CHANGED";
    first->advanced_family = !first->advanced_family;
    const auto second = family_record(mgr, DEV_FAMILY_DRAVONV);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_TRUE(second->cfg_dev.empty());
    EXPECT_NE(first->advanced_family, second->advanced_family);
}

TEST(DevInfo, TestTableReplacesTheAnswersAndPutsThePreviousTableBack) {
    ZODAVO_DEV_INFO_MANAGER mgr(false, 0);
    {
        ZODAVO_DEV_INFO_TEST_TABLE outer({{DEV_FAMILY_DRAVONV, "CFGA"}, {DEV_FAMILY_DRAVONV, "SHADOWED"}});
        const auto info = family_record(mgr, DEV_FAMILY_DRAVONV);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->cfg_dev, "CFGA");  // the first row of a family answers
        EXPECT_EQ(family_record(mgr, DEV_FAMILY_ASC), nullptr);
        {
            ZODAVO_DEV_INFO_TEST_TABLE inner({});
            EXPECT_EQ(family_record(mgr, DEV_FAMILY_DRAVONV), nullptr);
        }
        ASSERT_NE(family_record(mgr, DEV_FAMILY_DRAVONV), nullptr);
        EXPECT_EQ(family_record(mgr, DEV_FAMILY_DRAVONV)->cfg_dev, "CFGA");
    }
    ASSERT_NE(family_record(mgr, DEV_FAMILY_ASC), nullptr);
    EXPECT_TRUE(family_record(mgr, DEV_FAMILY_DRAVONV)->cfg_dev.empty());

    ZODAVO_DEV_INFO_MANAGER::set_family_table({});
    EXPECT_EQ(family_record(mgr, DEV_FAMILY_ASC), nullptr);
    EXPECT_TRUE(ZODAVO_DEV_INFO_MANAGER::family_table().empty());
    ZODAVO_DEV_INFO_MANAGER::reset_family_table();
    EXPECT_NE(family_record(mgr, DEV_FAMILY_ASC), nullptr);
    EXPECT_EQ(ZODAVO_DEV_INFO_MANAGER::family_table().size(), 72u);
}

// The shipped SDM devices cover the three forms of OPN data: an enumeration
// (YSSELTARND1), a hash only (ORVELTARND1) and neither (TESKARD1); a name
// the database does not hold has none.
TEST(DevInfo, ShippedPartsAnswerTheirOpnData) {
    struct CASE {
        const char* device;
        const char* full_name;
        uint32_t opn_enum;
        uint64_t opn_hash;
    };
    const CASE cases[] = {
        {"YSSELTARND1", "YSSELTARND1", 0x10, ZODAVO_MGR::NO_OPN_HASH},
        {"orveltarnd1", "ORVELTARND1", ZODAVO_MGR::NO_OPN_ENUM, 0x1D2C3B4A59},
        {"TESKARD1", "TESKARD1", ZODAVO_MGR::NO_OPN_ENUM, ZODAVO_MGR::NO_OPN_HASH},
        {"NOSUCHDEVICE", "NOSUCHDEVICE", ZODAVO_MGR::NO_OPN_ENUM, ZODAVO_MGR::NO_OPN_HASH},
    };
    for (const CASE& c : cases) {
        const std::string full = ZODAVO_MGR::get_possible_full_name(c.device);
        EXPECT_EQ(full, c.full_name) << c.device;
        EXPECT_EQ(ZODAVO_MGR::get_opn_enum(full), c.opn_enum) << c.device;
        EXPECT_EQ(ZODAVO_MGR::get_opn_hash(full), c.opn_hash) << c.device;
    }
}

}  // namespace devinfo_test
