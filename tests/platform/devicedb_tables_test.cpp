// The device database's compiled table and the stand-ins that answer from it
// (devinfo records and grammar, devicedb traits and part filter, partnames
// strings), over a small fixture database written through the builder
// library, and the table's load, reload and failure behaviour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicedb/devicedb.h"
#include "devicedb/devicedb_tables.h"
#include "devicedb_parts.h"
#include "devinfo/devinfo.h"
#include "partnames/partnames.h"
#include "support/test_support.h"

using test_support::TempDir;
using test_support::write_text;

namespace {

const char* const FAMILIES = R"({"families": [
  {"value": 1, "name": "GORRAN1K", "traits": [5]},
  {"value": 10, "name": "ASC"},
  {"value": 62, "name": "DRAVONV", "traits": [45, 228],
   "devinfo": {"advanced_family": true, "cfg_dev": "LCVQ256", "cmp_fbgen_start_block": -3}},
  {"value": 74, "name": "GENERIC", "devinfo": {"support_asc_ini": "generic_switch"}}
]})";

const char* const PACKAGES = R"({"packages": [
  {"value": 1, "name": "P1", "pins": 100},
  {"value": 2, "name": "P2", "pins": 144},
  {"value": 20, "name": "NONE", "pins": 0}
]})";

const char* const FAMILY_1 = R"({"family": 1,
  "dies": [{"value": 600, "name": "GDIE"}],
  "devices": [{"name": "G1", "die": 600, "package": 1}],
  "parts": [{"name": "G1", "traits": [7]}]
})";

const char* const FAMILY_62 = R"({"family": 62,
  "dies": [
    {"value": 500, "name": "DIE500", "debug_name": "DIE500_A",
     "devinfo": {"use_sdm": true, "supported_max_cascaded_asc_count": 2, "default_config_scheme": -1,
                 "aes_supported": true}},
    {"value": 501, "name": "DIE501"}
  ],
  "devices": [
    {"name": "DEVA", "die": 500, "package": 1},
    {"name": "DEVB", "die": 501, "package": 2, "pins": 150}
  ],
  "parts": [
    {"name": "DEVA", "traits": [4]},
    {"name": "DEVA_FAST", "device": "DEVA", "package_name": "DEVA-P1", "speed_grade": "6", "traits": [7, 14]},
    {"name": "DEVB", "traits": [8]}
  ]
})";

// Part enumerations of the fixture: parts in file order, from 1.
enum : int32_t { PART_G1 = 1, PART_DEVA = 2, PART_DEVA_FAST = 3, PART_DEVB = 4 };

// Points the device-database root at a folder for its lifetime and reloads
// the table on the way in and out.
class DB_ROOT {
public:
    explicit DB_ROOT(const std::string& root) {
        if (const char* old = std::getenv("VELLUM_DEVICEDB")) m_old = old;
        ::setenv("VELLUM_DEVICEDB", root.c_str(), 1);
        devicedb_tables_reload();
    }
    ~DB_ROOT() {
        if (m_old) {
            ::setenv("VELLUM_DEVICEDB", m_old->c_str(), 1);
        } else {
            ::unsetenv("VELLUM_DEVICEDB");
        }
        devicedb_tables_reload();
    }
    DB_ROOT(const DB_ROOT&) = delete;
    DB_ROOT& operator=(const DB_ROOT&) = delete;

private:
    std::optional<std::string> m_old;
};

class DevicedbTables : public ::testing::Test {
protected:
    void SetUp() override {
        const vellum_devicedb::DEVICE_DB_SOURCE db =
            vellum_devicedb::parse_device_db(FAMILIES, PACKAGES, {FAMILY_1, FAMILY_62}, {});
        vellum_devicedb::write_device_db(db, m_dir.path().string());
        m_root = std::make_unique<DB_ROOT>(m_dir.path().string());
        ASSERT_EQ(devicedb_tables_problem(), "");
    }
    void TearDown() override { m_root.reset(); }

    TempDir m_dir;
    std::unique_ptr<DB_ROOT> m_root;
};

std::unique_ptr<ZODAVO_DEVICE_INFO> die_record(int32_t die) {
    ZODAVO_DEV_INFO_MANAGER mgr(false, 0);
    return std::unique_ptr<ZODAVO_DEVICE_INFO>(mgr.get_db_by_device(DEV_DEVICE_ENUM(die)));
}

std::unique_ptr<ZODAVO_DEVICE_INFO> family_record(int32_t family) {
    ZODAVO_DEV_INFO_MANAGER mgr(false, 0);
    return std::unique_ptr<ZODAVO_DEVICE_INFO>(mgr.get_db_by_family(DEV_FAMILY_ENUM(family)));
}

}  // namespace

TEST_F(DevicedbTables, DieRecordIsTheFamilyRecordWithTheDieValuesOverIt) {
    const auto a = die_record(500);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->family, 62);
    EXPECT_EQ(a->die, 500);
    EXPECT_TRUE(a->advanced_family);  // from the family
    EXPECT_EQ(a->cfg_dev, "LCVQ256");
    EXPECT_EQ(a->cmp_fbgen_start_block, -3);
    EXPECT_TRUE(a->use_sdm);  // from the die
    EXPECT_EQ(a->supported_max_cascaded_asc_count, 2u);
    EXPECT_FALSE(a->support_ba_flow);  // neither gives it
    EXPECT_EQ(a->default_config_scheme, -1);
    EXPECT_TRUE(a->aes_supported);

    const auto b = die_record(501);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->advanced_family);
    EXPECT_FALSE(b->use_sdm);
    EXPECT_EQ(b->supported_max_cascaded_asc_count, 0u);
    EXPECT_EQ(b->default_config_scheme, 0);  // absent
    EXPECT_FALSE(b->aes_supported);

    EXPECT_EQ(die_record(999), nullptr);
    EXPECT_EQ(die_record(0), nullptr);

    const auto generic = family_record(74);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->support_asc_ini, "generic_switch");
    EXPECT_EQ(generic->die, 0);
    const auto asc = family_record(10);
    ASSERT_NE(asc, nullptr);
    EXPECT_FALSE(asc->advanced_family);
    EXPECT_EQ(family_record(8), nullptr);
}

TEST_F(DevicedbTables, FamilyTestTableReplacesFamilyRowsButNotDies) {
    ZODAVO_DEV_INFO_TEST_TABLE table({{DEV_FAMILY_ENUM(10), "OTHER"}});
    EXPECT_EQ(family_record(74), nullptr);
    ASSERT_NE(family_record(10), nullptr);
    EXPECT_EQ(family_record(10)->cfg_dev, "OTHER");
    ASSERT_NE(die_record(500), nullptr);
    EXPECT_EQ(die_record(500)->cfg_dev, "LCVQ256");
}

TEST_F(DevicedbTables, GrammarNamesPartsAndPackagesAndUpperCasesAnythingElse) {
    struct CASE {
        const char* text;
        const char* package_name;
        const char* pgm_name;
    };
    const CASE cases[] = {
        {"deva_fast", "DEVA-P1", "DEVA"},  // a part, any case
        {"DEVA-P1", "DEVA-P1", "DEVA"},    // a package name: its programming name
        {"deva", "DEVA", "DEVA"},          // a part whose package name defaults to its device
        {"DevB", "DEVB", "DEVB"},
        {"unknown-x", "UNKNOWN-X", "UNKNOWN-X"},
        {"", "", ""},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(ZODAVO_DEVICE_GRAMMAR_MGR::get_package_name(c.text, false), c.package_name) << c.text;
        EXPECT_EQ(ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(c.text, false, false), c.pgm_name) << c.text;
    }
}

TEST_F(DevicedbTables, PartNamesAndUserStrings) {
    EXPECT_TRUE(dstr_exists_dev_part_enum_by_string("devb"));
    EXPECT_FALSE(dstr_exists_dev_part_enum_by_string("DEVA-P1"));  // a package name is no part name
    EXPECT_FALSE(dstr_exists_dev_part_enum_by_string(""));
    EXPECT_EQ(dstr_get_dev_part_enum_by_string("G1"), PART_G1);
    EXPECT_EQ(dstr_get_dev_part_enum_by_string("Deva_Fast"), PART_DEVA_FAST);
    EXPECT_EQ(dstr_get_dev_part_enum_by_string("nope"), DEV_PART_GENERIC);

    EXPECT_EQ(dstr_get_user_string(DEV_FAMILY_ENUM(62)), "DRAVONV");
    EXPECT_EQ(dstr_get_user_string(DEV_FAMILY_ENUM(8)), "");
    EXPECT_EQ(dstr_get_user_string(DEV_DEVICE_ENUM(500)), "DIE500");
    EXPECT_EQ(dstr_get_user_string(DEV_DEVICE_ENUM(1176)), "");
    EXPECT_EQ(dstr_get_user_string(DEV_PKG_ENUM(2)), "P2");
    EXPECT_EQ(dstr_get_user_string(DEV_PKG_ENUM(3)), "");
    EXPECT_EQ(dstr_get_user_string(DEV_PART_ENUM(PART_DEVB)), "DEVB");
    EXPECT_EQ(dstr_get_user_string(DEV_PART_GENERIC), "");
    EXPECT_EQ(dstr_get_user_string(DEV_PART_ENUM(5)), "");

    const DEVICEDB_DIE_ROW* die = devicedb_tables().die(500);
    ASSERT_NE(die, nullptr);
    EXPECT_EQ(die->debug_name, "DIE500_A");
    ASSERT_NE(devicedb_tables().die(501), nullptr);
    EXPECT_EQ(devicedb_tables().die(501)->debug_name, "DIE501");  // defaults to the name
    ASSERT_NE(devicedb_tables().part(PART_DEVA_FAST), nullptr);
    EXPECT_EQ(devicedb_tables().part(PART_DEVA_FAST)->speed_grade, "6");
}

TEST_F(DevicedbTables, FamilyAndPartTraits) {
    const DEV_FAMILY_MANAGER families;
    EXPECT_TRUE(families.test_trait_of(DEV_FAMILY_ENUM(1), DEV_FAMILY_TRAIT_ENUM(5)));
    EXPECT_FALSE(families.test_trait_of(DEV_FAMILY_ENUM(1), DEV_FAMILY_TRAIT_ENUM(4)));
    EXPECT_TRUE(families.test_trait_of(DEV_FAMILY_ENUM(62), DEV_FAMILY_TRAIT_ENUM(45)));
    EXPECT_TRUE(families.test_trait_of(DEV_FAMILY_ENUM(62), DEV_FAMILY_TRAIT_ENUM(228)));
    EXPECT_FALSE(families.test_trait_of(DEV_FAMILY_ENUM(99), DEV_FAMILY_TRAIT_ENUM(5)));

    const DEV_PART_MANAGER parts;
    EXPECT_TRUE(parts.test_part_trait_of(PART_DEVA_FAST, DEV_PART_TRAIT_ENUM(14)));
    EXPECT_TRUE(parts.test_part_trait_of(PART_DEVA_FAST, DEV_PART_TRAIT_ENUM(7)));
    EXPECT_FALSE(parts.test_part_trait_of(PART_DEVA_FAST, DEV_PART_TRAIT_ENUM(4)));
    EXPECT_TRUE(parts.test_part_trait_of(PART_DEVA, DEV_PART_TRAIT_ENUM(4)));
    EXPECT_FALSE(parts.test_part_trait_of(DEV_PART_GENERIC, DEV_PART_TRAIT_ENUM(4)));
    EXPECT_FALSE(parts.test_part_trait_of(99, DEV_PART_TRAIT_ENUM(4)));
    EXPECT_FALSE(parts.test_part_trait_of(-1, DEV_PART_TRAIT_ENUM(4)));
}

TEST_F(DevicedbTables, PartFilterMatchesFamilyDiePackageAndPins) {
    struct CASE {
        const char* family;
        const char* die;
        const char* package;
        const char* pins;
        bool without_trait_7;
        std::list<DEV_PART_ENUM> expect;
    };
    const auto P = [](int32_t v) { return DEV_PART_ENUM(v); };
    const CASE cases[] = {
        {"DRAVONV", "ANY", "ANY", "ANY", false, {P(PART_DEVA), P(PART_DEVA_FAST), P(PART_DEVB)}},
        {"dravonv", "die500", "any", "any", false, {P(PART_DEVA), P(PART_DEVA_FAST)}},
        {"DRAVONV", "ANY", "P1", "100", false, {P(PART_DEVA), P(PART_DEVA_FAST)}},
        {"DRAVONV", "ANY", "P1", "100", true, {P(PART_DEVA)}},  // DEVA_FAST is not listed (trait 7)
        {"ANY", "ANY", "ANY", "150", false, {P(PART_DEVB)}},   // the device's own pin count
        {"ANY", "ANY", "P2", "144", false, {}},
        {"GORRAN1K", "ANY", "ANY", "ANY", true, {}},
        {"GORRAN1K", "GDIE", "P1", "100", false, {P(PART_G1)}},
        {"ASC", "ANY", "ANY", "ANY", false, {}},
        {"", "", "", "", false, {P(PART_G1), P(PART_DEVA), P(PART_DEVA_FAST), P(PART_DEVB)}},
    };
    const DEV_PART_MANAGER parts;
    for (const CASE& c : cases) {
        std::list<DEV_PART_ENUM> out = {DEV_PART_ENUM(77)};  // cleared first
        const bool found = parts.filter_part_list(out, c.family, c.die, c.package, c.pins, "ANY", c.without_trait_7,
                                                  false, false, "any");
        EXPECT_EQ(found, !c.expect.empty()) << c.family << " " << c.die << " " << c.package << " " << c.pins;
        EXPECT_EQ(out, c.expect) << c.family << " " << c.die << " " << c.package << " " << c.pins;
    }
}

TEST_F(DevicedbTables, EveryDatabaseQueryCountsOneCall) {
    devicedb_test_reset_call_count();
    const DEV_PART_MANAGER parts;
    const DEV_FAMILY_MANAGER families;
    std::list<DEV_PART_ENUM> out;
    dstr_exists_dev_part_enum_by_string("DEVA");
    dstr_get_dev_part_enum_by_string("DEVA");
    dstr_get_user_string(DEV_FAMILY_ENUM(1));
    parts.test_part_trait_of(PART_DEVA, DEV_PART_TRAIT_ENUM(4));
    parts.filter_part_list(out, "ANY", "ANY", "ANY", "ANY", "ANY", false, false, false, "any");
    families.test_trait_of(DEV_FAMILY_ENUM(1), DEV_FAMILY_TRAIT_ENUM(4));
    ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name("DEVA", false, false);
    ZODAVO_DEVICE_GRAMMAR_MGR::get_package_name("DEVA", false);
    EXPECT_EQ(devicedb_test_call_count(), 8u);
    // Device-information records are the device index's, not a listing query.
    die_record(500);
    EXPECT_EQ(devicedb_test_call_count(), 8u);
    devicedb_test_reset_call_count();
    EXPECT_EQ(devicedb_test_call_count(), 0u);
}

TEST(DevicedbTablesLoad, MissingOrBrokenTableIsAnEmptyDatabaseAndReloadRecovers) {
    TempDir dir;
    const DB_ROOT root(dir.path().string());

    // No table at all.
    EXPECT_NE(devicedb_tables_problem().find(dir.path().string() + "/platform/devicedb.json"), std::string::npos)
        << devicedb_tables_problem();
    EXPECT_EQ(family_record(74), nullptr);
    EXPECT_EQ(die_record(500), nullptr);
    EXPECT_FALSE(dstr_exists_dev_part_enum_by_string("DEVA"));
    EXPECT_EQ(ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name("deva", false, false), "DEVA");
    EXPECT_TRUE(ZODAVO_DEV_INFO_MANAGER::default_family_table().empty());

    // Broken tables: each leaves the database empty with a reason.
    const char* const broken[] = {
        "{",
        "[]",
        R"({"families": 3, "dies": [], "packages": [], "parts": []})",
        R"({"families": [{"value": "x", "name": "A"}], "dies": [], "packages": [], "parts": []})",
        R"({"families": [], "dies": [], "packages": [], "parts": [{"value": 2, "name": "A", "device": "A",
            "package_name": "A", "family": 1, "die": 1, "package": 1, "pins": 0}]})",
        R"({"families": [{"value": 1, "name": "A"}, {"value": 1, "name": "B"}], "dies": [], "packages": [],
            "parts": []})",
        R"({"families": [{"value": 1, "name": "A", "devinfo": {"use_sdm": 1}}], "dies": [], "packages": [],
            "parts": []})",
    };
    std::filesystem::create_directories(dir / "platform");
    for (const char* text : broken) {
        write_text(dir / "platform" / "devicedb.json", text);
        devicedb_tables_reload();
        EXPECT_NE(devicedb_tables_problem(), "") << text;
        EXPECT_TRUE(devicedb_tables().families.empty()) << text;
        EXPECT_TRUE(devicedb_tables().parts.empty()) << text;
    }

    // A good table after a reload.
    vellum_devicedb::write_device_db(vellum_devicedb::parse_device_db(FAMILIES, PACKAGES, {FAMILY_1, FAMILY_62}, {}),
                                     dir.path().string());
    EXPECT_NE(devicedb_tables_problem(), "");  // still the table read before
    devicedb_tables_reload();
    EXPECT_EQ(devicedb_tables_problem(), "");
    EXPECT_NE(family_record(74), nullptr);
    EXPECT_TRUE(dstr_exists_dev_part_enum_by_string("DEVA"));
}

TEST(DevicedbTablesLoad, ShippedTableLoadsWithEveryNamedFamily) {
    devicedb_tables_reload();
    EXPECT_EQ(devicedb_tables_problem(), "");
    EXPECT_EQ(devicedb_tables().families.size(), 72u);
    EXPECT_FALSE(devicedb_tables().dies.empty());
    EXPECT_FALSE(devicedb_tables().parts.empty());
    ASSERT_NE(devicedb_tables().package(20), nullptr);
    EXPECT_EQ(devicedb_tables().package(20)->pins, 0u);
}
