// The device database's compiled table and the stand-ins that answer from it
// (devinfo records and grammar, devicedb traits and part filter, partnames
// strings), over a small fixture database written through the builder
// library, and the table's load, reload and failure behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "devicedb/devicedb.h"
#include "devicedb/devicedb_compact.h"
#include "devicedb/devicedb_tables.h"
#include "devicedb_parts.h"
#include "devicedb_source.h"
#include "devinfo/devinfo.h"
#include "partnames/partnames.h"
#include "support/test_support.h"

namespace devicedb_tables_test {

using test_support::read_text;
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
    {"name": "DEVB", "traits": [8], "subdevice_id_code": 180146397, "subdevice_id_mask": 268435455}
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
    EXPECT_EQ(dstr_get_debug_string(DEV_FAMILY_ENUM(62)), "DRAVONV");
    EXPECT_EQ(dstr_get_debug_string(DEV_FAMILY_ENUM(8)), "");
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

// A part's subdevice id code and mask come from its source; a part without
// them, DEV_PART_GENERIC, DEV_PART_INVALID and parts past the table give 0.
TEST_F(DevicedbTables, SubdeviceIdCodesOfParts) {
    const DEV_PART_MANAGER parts;
    struct CASE {
        DEV_PART_ENUM part;
        uint32_t code, mask;
    };
    const CASE cases[] = {
        {DEV_PART_ENUM(PART_DEVB), 0x0ABCD0DDu, 0x0FFFFFFFu},
        {DEV_PART_ENUM(PART_DEVA), 0, 0},
        {DEV_PART_GENERIC, 0, 0},
        {DEV_PART_INVALID, 0, 0},
        {DEV_PART_ENUM(PART_DEVB + 1), 0, 0},
        {DEV_PART_MAX, 0, 0},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(parts.get_subdevice_id_code_of(c.part), c.code) << c.part;
        EXPECT_EQ(parts.get_subdevice_id_mask_of(c.part), c.mask) << c.part;
    }
    EXPECT_LT(PART_DEVB, DEV_PART_MAX);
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

namespace {

// Every row, every record field (through the record's field list) and every
// index of two tables; `where` names the comparison in failures.
void expect_same_record(const ZODAVO_DEVICE_INFO& a, const ZODAVO_DEVICE_INFO& b, const std::string& where) {
    EXPECT_EQ(a.family, b.family) << where;
    EXPECT_EQ(a.die, b.die) << where;
#define VELLUM_TEST_SAME_FIELD(kind, name) EXPECT_EQ(a.name, b.name) << where << "." #name;
    ZODAVO_DEVICE_INFO_FIELDS(VELLUM_TEST_SAME_FIELD)
#undef VELLUM_TEST_SAME_FIELD
}

void expect_same_tables(const DEVICEDB_TABLES& a, const DEVICEDB_TABLES& b) {
    ASSERT_EQ(a.families.size(), b.families.size());
    for (size_t i = 0; i < a.families.size(); ++i) {
        const DEVICEDB_FAMILY_ROW& x = a.families[i];
        const DEVICEDB_FAMILY_ROW& y = b.families[i];
        EXPECT_EQ(std::tie(x.value, x.name, x.traits), std::tie(y.value, y.name, y.traits)) << "families[" << i << "]";
        expect_same_record(x.info, y.info, "families[" + std::to_string(i) + "]");
    }
    ASSERT_EQ(a.dies.size(), b.dies.size());
    for (size_t i = 0; i < a.dies.size(); ++i) {
        const DEVICEDB_DIE_ROW& x = a.dies[i];
        const DEVICEDB_DIE_ROW& y = b.dies[i];
        EXPECT_EQ(std::tie(x.value, x.family, x.name, x.debug_name), std::tie(y.value, y.family, y.name, y.debug_name))
            << "dies[" << i << "]";
        expect_same_record(x.info, y.info, "dies[" + std::to_string(i) + "]");
    }
    ASSERT_EQ(a.packages.size(), b.packages.size());
    for (size_t i = 0; i < a.packages.size(); ++i)
        EXPECT_EQ(std::tie(a.packages[i].value, a.packages[i].name, a.packages[i].pins),
                  std::tie(b.packages[i].value, b.packages[i].name, b.packages[i].pins))
            << "packages[" << i << "]";
    ASSERT_EQ(a.parts.size(), b.parts.size());
    for (size_t i = 0; i < a.parts.size(); ++i) {
        const DEVICEDB_PART_ROW& x = a.parts[i];
        const DEVICEDB_PART_ROW& y = b.parts[i];
        EXPECT_EQ(std::tie(x.value, x.name, x.device, x.package_name, x.speed_grade, x.family, x.die, x.package,
                           x.pins, x.traits, x.opn_enum, x.opn_hash, x.subdevice_id_code, x.subdevice_id_mask),
                  std::tie(y.value, y.name, y.device, y.package_name, y.speed_grade, y.family, y.die, y.package,
                           y.pins, y.traits, y.opn_enum, y.opn_hash, y.subdevice_id_code, y.subdevice_id_mask))
            << "parts[" << i << "]";
    }
    ASSERT_EQ(a.npcf.size(), b.npcf.size());
    for (auto x = a.npcf.begin(), y = b.npcf.begin(); x != a.npcf.end(); ++x, ++y) {
        const std::string where = "npcf " + x->first;
        ASSERT_EQ(x->first, y->first);
        EXPECT_EQ(x->second.name, y->second.name) << where;
        EXPECT_EQ(x->second.cb_width, y->second.cb_width) << where;
        ASSERT_EQ(x->second.blocks.size(), y->second.blocks.size()) << where;
        for (size_t k = 0; k < x->second.blocks.size(); ++k) {
            const DEVICEDB_NPCF_BLOCK& p = x->second.blocks[k];
            const DEVICEDB_NPCF_BLOCK& q = y->second.blocks[k];
            EXPECT_EQ(std::tie(p.type, p.length, p.add_one_word), std::tie(q.type, q.length, q.add_one_word)) << where;
            ASSERT_EQ(p.dyn_data.size(), q.dyn_data.size()) << where;
            for (size_t d = 0; d < p.dyn_data.size(); ++d) {
                const DEVICEDB_NPCF_DYN_DATA& u = p.dyn_data[d];
                const DEVICEDB_NPCF_DYN_DATA& v = q.dyn_data[d];
                EXPECT_EQ(std::tie(u.kind, u.xflip, u.total_bits), std::tie(v.kind, v.xflip, v.total_bits)) << where;
                ASSERT_EQ(u.ob_datas.size(), v.ob_datas.size()) << where;
                for (size_t o = 0; o < u.ob_datas.size(); ++o)
                    EXPECT_EQ(std::tie(u.ob_datas[o].type, u.ob_datas[o].bit_index, u.ob_datas[o].bit_offset,
                                       u.ob_datas[o].n_bits),
                              std::tie(v.ob_datas[o].type, v.ob_datas[o].bit_index, v.ob_datas[o].bit_offset,
                                       v.ob_datas[o].n_bits))
                        << where;
            }
        }
        EXPECT_EQ(x->second.has_bitgen, y->second.has_bitgen) << where;
        ASSERT_EQ(x->second.bitgen.size(), y->second.bitgen.size()) << where;
        for (size_t k = 0; k < x->second.bitgen.size(); ++k) {
            const DEVICEDB_BITGEN_BLOCK& p = x->second.bitgen[k];
            const DEVICEDB_BITGEN_BLOCK& q = y->second.bitgen[k];
            EXPECT_EQ(std::tie(p.type, p.name, p.kind, p.frame_bytes), std::tie(q.type, q.name, q.kind, q.frame_bytes))
                << where;
            ASSERT_EQ(p.areas.size(), q.areas.size()) << where;
            for (size_t n = 0; n < p.areas.size(); ++n)
                EXPECT_EQ(std::tie(p.areas[n].name, p.areas[n].bits), std::tie(q.areas[n].name, q.areas[n].bits))
                    << where;
            ASSERT_EQ(p.fields.size(), q.fields.size()) << where;
            for (size_t n = 0; n < p.fields.size(); ++n)
                EXPECT_EQ(std::tie(p.fields[n].name, p.fields[n].type), std::tie(q.fields[n].name, q.fields[n].type))
                    << where;
        }
    }
    EXPECT_EQ(a.part_index, b.part_index);
    EXPECT_EQ(a.package_name_index, b.package_name_index);
    EXPECT_EQ(a.family_index, b.family_index);
    EXPECT_EQ(a.die_index, b.die_index);
    EXPECT_EQ(a.package_index, b.package_index);
}

std::string compact_path_in(const TempDir& dir) { return (dir / "platform" / "devicedb.bin").string(); }

// The header's payload length (offset 28) and CRC-32 (offset 36) made to
// match `payload`: a file whose checks pass so the rows themselves are read.
std::string resealed(const std::string& header, const std::string& payload) {
    std::string out = header + payload;
    const uint64_t n = payload.size();
    const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(payload.data()),
                                        uInt(payload.size())));
    for (int i = 0; i < 8; ++i) out[size_t(28 + i)] = char(uint8_t(n >> (8 * i)));
    for (int i = 0; i < 4; ++i) out[size_t(36 + i)] = char(uint8_t(crc >> (8 * i)));
    return out;
}

}  // namespace

TEST(DevicedbCompact, ShippedCompactFormDecodesToTheTablesOfItsJson) {
    const std::string json = read_text(devicedb_tables_path());
    const std::string compact = read_text(devicedb_compact_path());
    DEVICEDB_TABLES decoded;
    ASSERT_TRUE(devicedb_compact_decode(compact, json, decoded)) << "the build's compact form does not fit its JSON";
    const DEVICEDB_TABLES parsed = devicedb_parse_tables(json);
    expect_same_tables(decoded, parsed);
    // The shipped set fills every kind of row the layout carries.
    EXPECT_FALSE(parsed.dies.empty());
    EXPECT_FALSE(parsed.npcf.empty());
    EXPECT_TRUE(std::any_of(parsed.npcf.begin(), parsed.npcf.end(), [](const auto& r) { return r.second.has_bitgen; }));
    // The process-wide table is the decoded one.
    devicedb_tables_reload();
    EXPECT_EQ(devicedb_tables_problem(), "");
    expect_same_tables(devicedb_tables(), parsed);
}

TEST_F(DevicedbTables, CompactFileAnswersOnlyForTheJsonItWasMadeFrom) {
    const std::string json_path = (m_dir / "platform" / "devicedb.json").string();
    const std::string json = read_text(json_path);
    const std::string compact = read_text(compact_path_in(m_dir));
    DEVICEDB_TABLES decoded;
    ASSERT_TRUE(devicedb_compact_decode(compact, json, decoded));
    expect_same_tables(decoded, devicedb_parse_tables(json));

    // The JSON edited after the compact file was written: same length, and
    // one byte longer. The edited JSON answers.
    struct EDIT {
        const char* from;
        const char* to;
    };
    for (const EDIT& e : {EDIT{"\"DRAVONV\"", "\"DRAVONW\""}, EDIT{"\"DRAVONV\"", "\"DRAVONVX\""}}) {
        std::string edited = json;
        const size_t at = edited.find(e.from);
        ASSERT_NE(at, std::string::npos);
        edited.replace(at, std::strlen(e.from), e.to);
        EXPECT_FALSE(devicedb_compact_decode(compact, edited, decoded)) << e.to;
        write_text(json_path, edited);
        devicedb_tables_reload();
        EXPECT_EQ(devicedb_tables_problem(), "");
        ASSERT_NE(devicedb_tables().family(62), nullptr);
        EXPECT_EQ("\"" + devicedb_tables().family(62)->name + "\"", e.to);
    }

    // A damaged compact file beside the right JSON: the JSON's answer.
    write_text(json_path, json);
    std::string damaged = compact;
    damaged[damaged.size() / 2] ^= 0x20;
    write_text(compact_path_in(m_dir), damaged);
    devicedb_tables_reload();
    EXPECT_EQ(devicedb_tables_problem(), "");
    expect_same_tables(devicedb_tables(), devicedb_parse_tables(json));
}

TEST_F(DevicedbTables, EveryTruncationOrByteFlipOfTheCompactFileIsRefused) {
    const std::string json = read_text(m_dir / "platform" / "devicedb.json");
    const std::string compact = read_text(compact_path_in(m_dir));
    ASSERT_GT(compact.size(), 40u);
    DEVICEDB_TABLES t;
    for (size_t n = 0; n < compact.size(); ++n)
        EXPECT_FALSE(devicedb_compact_decode(std::string_view(compact).substr(0, n), json, t)) << "prefix " << n;
    for (size_t at = 0; at < compact.size(); ++at)
        for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
            std::string damaged = compact;
            damaged[at] = char(uint8_t(damaged[at]) ^ flip);
            EXPECT_FALSE(devicedb_compact_decode(damaged, json, t)) << "offset " << at << " flip " << int(flip);
        }

    // The same with the payload checks passing, so that the rows are read:
    // every cut is refused, no flip reads past the bytes or allocates from
    // a count the bytes cannot hold (the sanitizers watch), and whatever a
    // flip lets through still has its indexes.
    const std::string header = compact.substr(0, 40);
    const std::string payload = compact.substr(40);
    for (size_t n = 0; n < payload.size(); ++n)
        EXPECT_FALSE(devicedb_compact_decode(resealed(header, payload.substr(0, n)), json, t)) << "payload " << n;
    EXPECT_TRUE(devicedb_compact_decode(resealed(header, payload), json, t));
    for (size_t at = 0; at < payload.size(); ++at)
        for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
            std::string damaged = payload;
            damaged[at] = char(uint8_t(damaged[at]) ^ flip);
            DEVICEDB_TABLES d;
            if (devicedb_compact_decode(resealed(header, damaged), json, d)) {
                EXPECT_EQ(d.family_index.size(), d.families.size()) << "offset " << at;
                EXPECT_EQ(d.die_index.size(), d.dies.size()) << "offset " << at;
            }
        }
}

// The key-programming, SRAM-configuration and signing fields: each value a
// die source gives reaches the die's record through the builder, the compact
// table and devinfo, a die that gives none reads 0, and each kind refuses a
// value it cannot hold. The values are distinct and use their kind's high
// bits, so a field read into another or through a narrower kind shows.
TEST(DevicedbTablesFields, KeyProgrammingAndConfigurationFieldsReachTheRecord) {
    struct FIELD {
        const char* name;
        nlohmann::json value;
        int64_t expected;
        int64_t (*read)(const ZODAVO_DEVICE_INFO&);
        nlohmann::json refused;  // a value the field's kind cannot hold
    };
#define VELLUM_TEST_FIELD(name, value, expected, refused) \
    FIELD{#name, value, expected, [](const ZODAVO_DEVICE_INFO& i) { return int64_t(i.name); }, refused}
    const int64_t u32_over = 4294967296;
    const FIELD fields[] = {
        VELLUM_TEST_FIELD(ekp_status_reg_length, 4000000001, 4000000001, u32_over),
        VELLUM_TEST_FIELD(pre_config_wait, true, 1, 1),
        VELLUM_TEST_FIELD(config_io, true, 1, 1),
        VELLUM_TEST_FIELD(config_io_wait_tck, 4000000002, 4000000002, u32_over),
        VELLUM_TEST_FIELD(config_wait_10us, 4000000003, 4000000003, -1),
        VELLUM_TEST_FIELD(startup_wait_us, 4000000004, 4000000004, u32_over),
        // The builder keeps the fuse bit inside the fuse data and the key
        // width at the family's key geometry (256 bits in family 62).
        VELLUM_TEST_FIELD(fuse_bit_count, 4000000006, 4000000006, u32_over),
        VELLUM_TEST_FIELD(fuse_bit_position, 4000000005, 4000000005, u32_over),
        VELLUM_TEST_FIELD(key_bit_count, 256, 256, -1),
        VELLUM_TEST_FIELD(iv_bit_count, 4000000008, 4000000008, u32_over),
        VELLUM_TEST_FIELD(key_family, 2000000009, 2000000009, 2147483648),
        VELLUM_TEST_FIELD(flash_word_width, 4000000010, 4000000010, u32_over),
        VELLUM_TEST_FIELD(signing_generation, 201, 201, 256),
        // The JTAG engine pads with whole bytes: a count that is not a
        // multiple of 8 is refused.
        VELLUM_TEST_FIELD(uni_engine_pad_bits, 4000000016, 4000000016, 12),
    };
#undef VELLUM_TEST_FIELD
    nlohmann::json family = nlohmann::json::parse(FAMILY_62);
    for (const FIELD& f : fields) family["dies"][1]["devinfo"][f.name] = f.value;
    TempDir dir;
    vellum_devicedb::write_device_db(vellum_devicedb::parse_device_db(FAMILIES, PACKAGES, {FAMILY_1, family.dump()}, {}),
                                     dir.path().string());
    const std::string json = read_text(dir / "platform" / "devicedb.json");
    DEVICEDB_TABLES decoded;
    ASSERT_TRUE(devicedb_compact_decode(read_text(compact_path_in(dir)), json, decoded));
    expect_same_tables(decoded, devicedb_parse_tables(json));
    {
        DB_ROOT root(dir.path().string());
        ASSERT_EQ(devicedb_tables_problem(), "");
        const auto set = die_record(501);
        const auto unset = die_record(500);
        ASSERT_NE(set, nullptr);
        ASSERT_NE(unset, nullptr);
        for (const FIELD& f : fields) {
            EXPECT_EQ(f.read(*set), f.expected) << f.name;
            EXPECT_EQ(f.read(*unset), 0) << f.name;
        }
    }

    for (const FIELD& f : fields) {
        nlohmann::json bad = nlohmann::json::parse(FAMILY_62);
        bad["dies"][1]["devinfo"][f.name] = f.refused;
        EXPECT_THROW(vellum_devicedb::parse_device_db(FAMILIES, PACKAGES, {FAMILY_1, bad.dump()}, {}),
                     vellum_devicedb::SOURCE_ERROR)
            << f.name << " " << f.refused.dump();
    }
}

}  // namespace devicedb_tables_test
