// The generic flash database stand-in: every call form from one table, the
// managers' answers, and the checks of the table file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "flashdb/flashdb.h"
#include "support/test_support.h"

namespace flashdb_test {

namespace {

std::vector<GFPDB_FLASH_ROW> rows() {
    return {
        {"SYNSPI16", 10, 16, {7, 13}, false},
        {"SYNIDX", 10, 128, {7}, true},
        {"SYNCFI", 40, 64, {6}, false},
        {"SYNSD", 56, 512, {23}, false},
    };
}

// Points the device-database root at a folder holding the given flashdb.json
// (none: no file) for as long as it lives.
class DB_ROOT {
public:
    explicit DB_ROOT(const std::optional<std::string>& json) {
        if (const char* old = std::getenv("VELLUM_DEVICEDB")) m_old = old;
        std::filesystem::create_directories(m_dir.path() / "platform");
        if (json) test_support::write_text(m_dir.path() / "platform" / "flashdb.json", *json);
        ::setenv("VELLUM_DEVICEDB", m_dir.path().c_str(), 1);
        gfpdb_table_reload();
    }
    ~DB_ROOT() {
        if (m_old)
            ::setenv("VELLUM_DEVICEDB", m_old->c_str(), 1);
        else
            ::unsetenv("VELLUM_DEVICEDB");
        gfpdb_table_reload();
    }

private:
    test_support::TempDir m_dir;
    std::optional<std::string> m_old;
};

}  // namespace

TEST(FlashDb, ByNameFormsFindTheFlashIgnoringCase) {
    GFPDB_TEST_TABLE table(rows());
    EXPECT_TRUE(GFPDB_HELPER::is_gfpdb_flash("SYNSPI16", true, false));
    EXPECT_TRUE(GFPDB_HELPER::is_gfpdb_flash("synspi16", true, false));
    EXPECT_FALSE(GFPDB_HELPER::is_gfpdb_flash("SYNSPI1", true, false));
    EXPECT_FALSE(GFPDB_HELPER::is_gfpdb_flash("", true, false));
    const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager("SynCfi", true, false);
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->get_device_family(), 40);
    ASSERT_NE(mgr->get_flash("SYNCFI"), nullptr);
    EXPECT_EQ(mgr->get_flash("SYNCFI")->get_byte_size(), 64u);
    EXPECT_EQ(mgr->get_flash("SYNSPI16"), nullptr);  // another family's flash
    EXPECT_EQ(GFPDB_HELPER::get_flash_manager("UNKNOWN", true, false), nullptr);
}

// The membership query tells flashes known only here from names the device
// index also holds.
TEST(FlashDb, ManagerClaimsOnlyNamesTheDeviceIndexAlsoHolds) {
    GFPDB_TEST_TABLE table(rows());
    const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager("SYNSPI16", true, false);
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr, GFPDB_HELPER::get_flash_manager("SYNIDX", true, false));
    EXPECT_FALSE(mgr->claims_device("SYNSPI16", true));
    EXPECT_TRUE(mgr->claims_device("synidx", true));
    EXPECT_FALSE(mgr->claims_device("SYNCFI", true));
    EXPECT_EQ(mgr->get_supported_schemes(), (std::vector<int32_t>{7, 13}));
}

TEST(FlashDb, SchemeOrFamilyFormsAnswerFromTheSameTable) {
    GFPDB_TEST_TABLE table(rows());
    struct CASE {
        const char* name;
        int32_t value;
        bool expected;
    };
    for (const CASE c : {CASE{"SYNSPI16", 10, true}, CASE{"SYNSPI16", 7, true}, CASE{"SYNSPI16", 13, true},
                         CASE{"SYNSPI16", 6, false}, CASE{"SYNSPI16", 40, false}, CASE{"SYNCFI", 40, true},
                         CASE{"SYNCFI", 6, true}, CASE{"SYNSD", 56, true}, CASE{"NONE", 10, false}})
        EXPECT_EQ(GFPDB_HELPER::is_gfpdb_flash(c.name, c.value, true, false), c.expected) << c.name << " " << c.value;

    for (const auto& [value, family] : std::vector<std::pair<int32_t, int32_t>>{{10, 10}, {40, 40}, {56, 56},
                                                                               {7, 10}, {6, 40}, {23, 56}}) {
        const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(value, false);
        ASSERT_NE(mgr, nullptr) << value;
        EXPECT_EQ(mgr->get_device_family(), family) << value;
    }
    EXPECT_EQ(GFPDB_HELPER::get_flash_manager(8, false), nullptr);
    EXPECT_EQ(GFPDB_HELPER::get_flash_manager(25, false), nullptr);
}

TEST(FlashDb, BadRowsLeaveTheDatabaseEmptyWithAReason) {
    struct CASE {
        GFPDB_FLASH_ROW row;
        const char* reason;
    };
    for (const CASE& c : {CASE{{"X", 8, 16, {}, false}, "family"}, CASE{{"X", 10, 0, {}, false}, "byte_size"},
                          CASE{{"", 10, 16, {}, false}, "empty name"},
                          CASE{{"synspi16", 10, 16, {}, false}, "duplicate"},
                          CASE{{"X", 10, 16, {}, false, 0, 0}, "dies"}, CASE{{"X", 10, 16, {}, false, 0, 16}, "dies"},
                          CASE{{"X", 10, 16, {}, false, -1}, "device_code"},
                          CASE{{"X", 10, 16, {}, false, 0, 1, "", 16, 0}, "dummy clock"},
                          CASE{{"X", 10, 16, {}, false, 0, 1, "", 0, 16}, "dummy clock"}}) {
        std::vector<GFPDB_FLASH_ROW> table_rows = rows();
        table_rows.push_back(c.row);
        GFPDB_TEST_TABLE table(table_rows);
        EXPECT_FALSE(GFPDB_HELPER::is_gfpdb_flash("SYNSPI16", true, false)) << c.reason;
        EXPECT_EQ(GFPDB_HELPER::get_flash_manager(10, false), nullptr) << c.reason;
        EXPECT_NE(gfpdb_table_problem().find(c.reason), std::string::npos) << gfpdb_table_problem();
    }
}

TEST(FlashDb, ReadsTheTableFileOfTheDatabaseRoot) {
    DB_ROOT root(R"({"flashes": [{"name": "FILEFLASH", "family": 56, "byte_size": 4096, "schemes": [23, 24]}]})");
    EXPECT_EQ(gfpdb_table_problem(), "");
    const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager("fileflash", true, false);
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->get_device_family(), 56);
    EXPECT_EQ(mgr->get_flash("FILEFLASH")->get_byte_size(), 4096u);
    EXPECT_FALSE(mgr->claims_device("FILEFLASH", true));
    EXPECT_TRUE(GFPDB_HELPER::is_gfpdb_flash("FILEFLASH", 24, true, false));
}

TEST(FlashDb, MissingOrMalformedFilesGiveAnEmptyDatabase) {
    struct CASE {
        std::optional<std::string> json;
        bool problem;
    };
    const CASE cases[] = {
        {std::nullopt, false},
        {"{", true},
        {"[]", true},
        {R"({"flashes": {}})", true},
        {R"({"flashes": [{"family": 10, "byte_size": 16}]})", true},
        {R"({"flashes": [{"name": "A", "family": "10", "byte_size": 16}]})", true},
        {R"({"flashes": [{"name": "A", "family": 10, "byte_size": -16}]})", true},
        {R"({"flashes": [{"name": "A", "family": 10, "byte_size": 16, "schemes": [-1]}]})", true},
        {R"({"flashes": [{"name": "A", "family": 10, "byte_size": 16, "in_device_index": 1}]})", true},
        {R"({"flashes": [{"name": "A", "family": 99999999999, "byte_size": 16}]})", true},
        {R"({"flashes": [{"name": "A", "family": 10, "byte_size": 16, "x1_dummy_clocks": 16}]})", true},
        {R"({"flashes": [{"name": "A", "family": 10, "byte_size": 16, "x4_dummy_clocks": 4294967312}]})", true},
        {R"({"flashes": [{"name": "A", "family": 10, "byte_size": 16, "x4_dummy_clocks": -1}]})", true},
        {R"({"flashes": [{"name": "A", "family": 10, "byte_size": 16, "vendor": 7}]})", true},
        {R"({"flashes": [{"name": "A", "family": 10, "byte_size": 16, "vendor": {"flash": "B"}}]})", true},
        {R"({"flashes": [{"name": "A", "family": 10, "byte_size": 16, "dies": 0}]})", true},
        {R"({"flashes": [{"name": "A", "family": 10, "byte_size": 16, "device_code": "1"}]})", true},
    };
    for (const CASE& c : cases) {
        DB_ROOT root(c.json);
        EXPECT_FALSE(GFPDB_HELPER::is_gfpdb_flash("A", true, false)) << c.json.value_or("(none)");
        EXPECT_EQ(GFPDB_HELPER::get_flash_manager(10, false), nullptr);
        EXPECT_EQ(!gfpdb_table_problem().empty(), c.problem) << c.json.value_or("(none)");
    }
}

// The shipped table holds a flash known only here and one the device index
// also holds, both of the active-serial family.
TEST(FlashDb, ShippedTableLoads) {
    DB_ROOT root(test_support::read_text(std::filesystem::path(VELLUM_SOURCE_DIR) / "data/devicedb/flashdb.json"));
    EXPECT_EQ(gfpdb_table_problem(), "");
    const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(10, false);
    ASSERT_NE(mgr, nullptr);
    bool only_here = false, also_indexed = false;
    for (const GFPDB_FLASH& f : mgr->m_flashes) (f.in_device_index() ? also_indexed : only_here) = true;
    EXPECT_TRUE(only_here);
    EXPECT_TRUE(also_indexed);
}

// The serial layouts' queries of the shipped rows: the 256 Mbit flash of two
// dies by scheme, its device code, size, die count and dummy clocks.
TEST(FlashDb, ShippedSerialFlashAnswersTheLayoutQueries) {
    DB_ROOT root(test_support::read_text(std::filesystem::path(VELLUM_SOURCE_DIR) / "data/devicedb/flashdb.json"));
    ASSERT_EQ(gfpdb_table_problem(), "");
    EXPECT_TRUE(GFPDB_HELPER::is_gfpdb_flash("SYNGFP256", 7, true, false));
    EXPECT_FALSE(GFPDB_HELPER::is_gfpdb_flash("SYNGFP256", 0, true, false));
    const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(7, false);
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->get_device_family(), 10);
    EXPECT_EQ(mgr->get_device_code("SYNGFP256"), 3721);
    EXPECT_EQ(mgr->get_device_code("NOSUCHFLASH"), 0);
    EXPECT_EQ(mgr->get_supported_schemes(), (std::vector<int32_t>{7, 13}));
    const GFPDB_FLASH* flash = mgr->get_flash("SYNGFP256");
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(flash->get_byte_size(), 0x2000000u);
    EXPECT_EQ(flash->get_property(GFPDB_PROPERTY_DIE_COUNT), 2u);
    EXPECT_EQ(flash->get_property(3), 0u);
    EXPECT_EQ(flash->get_x1_dummy_clocks(), 8u);
    EXPECT_EQ(flash->get_x4_dummy_clocks(), 10u);
    EXPECT_FALSE(GFPDB_HELPER::is_gfpdb_flash("NOSUCHFLASH", 7, true, false));
    EXPECT_EQ(mgr->get_flash("NOSUCHFLASH"), nullptr);
}

// A row's vendor text is a maker or the name of another row; the walk along
// names ends at a maker, at a name of no row, or at a name already visited.
TEST(FlashDb, VendorChainFollowsNamesAndStopsOnACycle) {
    {
        DB_ROOT root(test_support::read_text(std::filesystem::path(VELLUM_SOURCE_DIR) / "data/devicedb/flashdb.json"));
        const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(10, false);
        ASSERT_NE(mgr, nullptr);
        struct CASE {
            const char* name;
            bool micron;
        };
        for (const CASE c : {CASE{"SYNGFP1G", true}, CASE{"SYNGFP256", true}, CASE{"SYNGFP128", false},
                             CASE{"SYNGFPQ16", false}}) {
            const GFPDB_FLASH* flash = mgr->get_flash(c.name);
            ASSERT_NE(flash, nullptr) << c.name;
            EXPECT_EQ(GFPDB_HELPER::vendor_is(*flash, "Micron"), c.micron) << c.name;
        }
    }
    GFPDB_TEST_TABLE table({{"LOOPA", 10, 16, {7}, false, 0, 1, "loopb"},
                            {"LOOPB", 10, 16, {7}, false, 0, 1, "LOOPA"},
                            {"SELF", 10, 16, {7}, false, 0, 1, "SELF"},
                            {"TAIL", 10, 16, {7}, false, 0, 1, "LOOPA"},
                            {"MAKER", 10, 16, {7}, false, 0, 1, "Micron"},
                            {"VIA", 10, 16, {7}, false, 0, 1, "TAIL2"},
                            {"TAIL2", 10, 16, {7}, false, 0, 1, "maker"}});
    const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(10, false);
    ASSERT_NE(mgr, nullptr);
    for (const char* name : {"LOOPA", "LOOPB", "SELF", "TAIL"})
        EXPECT_FALSE(GFPDB_HELPER::vendor_is(*mgr->get_flash(name), "Micron")) << name;
    EXPECT_TRUE(GFPDB_HELPER::vendor_is(*mgr->get_flash("VIA"), "Micron"));
    // The maker text compares exactly.
    EXPECT_FALSE(GFPDB_HELPER::vendor_is(*mgr->get_flash("MAKER"), "MICRON"));
}

}  // namespace flashdb_test
