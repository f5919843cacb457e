// The serial flash loader's flash database stand-in: the table file read in
// order with every value, the arguments kept as given, and the checks of
// the table file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "devinfo/flash_manager.h"
#include "support/test_support.h"

namespace sfl_flash_manager_test {

namespace {

// Points the device-database root at a folder holding the given
// sfl_flashes.json (none: no file) for as long as it lives.
class DB_ROOT {
public:
    explicit DB_ROOT(const std::optional<std::string>& json) {
        if (const char* old = std::getenv("VELLUM_DEVICEDB")) m_old = old;
        std::filesystem::create_directories(m_dir.path() / "platform");
        if (json) test_support::write_text(m_dir.path() / "platform" / "sfl_flashes.json", *json);
        ::setenv("VELLUM_DEVICEDB", m_dir.path().c_str(), 1);
        zodavo_sfl_flash_table_reload();
    }
    ~DB_ROOT() {
        if (m_old)
            ::setenv("VELLUM_DEVICEDB", m_old->c_str(), 1);
        else
            ::unsetenv("VELLUM_DEVICEDB");
        zodavo_sfl_flash_table_reload();
    }

private:
    test_support::TempDir m_dir;
    std::optional<std::string> m_old;
};

const char* k_entry =
    R"({"name": "SYNQ", "id_bytes": [1, 2, 3, 4, 5], "byte_params": [6, 7, 8, 9],
        "word_params": [10, 4294967295, 12], "mfc_id_index": 255, "mfc_id": 13, "memory_type_index": 1,
        "memory_type": 14, "memory_id_index": 2, "memory_id": 15, "silicon_id": 16})";

}  // namespace

TEST(SflFlashManager, TableEntriesAreReadInOrderWithEveryValue) {
    DB_ROOT root(std::string(R"({"flashes": [)") + k_entry + R"(, {"name": "SECOND", "id_bytes": [0, 0, 0, 0, 0],
        "byte_params": [0, 0, 0, 0], "word_params": [0, 0, 0], "mfc_id_index": 0, "mfc_id": 0,
        "memory_type_index": 0, "memory_type": 0, "memory_id_index": 0, "memory_id": 0, "silicon_id": 0}]})");
    const ZODAVO_FLASH_MANAGER manager(true, 1, false, true);
    EXPECT_EQ(zodavo_sfl_flash_table_problem(), "");
    EXPECT_TRUE(manager.flag1());
    EXPECT_EQ(manager.kind(), 1);
    EXPECT_FALSE(manager.flag2());
    EXPECT_TRUE(manager.flag3());
    ASSERT_EQ(manager.get_entry_count(), 2);
    const ZODAVO_SFL_FLASH_ENTRY& e = manager.get_entry(0);
    EXPECT_EQ(e.name, "SYNQ");
    EXPECT_EQ(e.id_bytes, (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));
    EXPECT_EQ(e.byte_params, (std::array<uint8_t, 4>{6, 7, 8, 9}));
    EXPECT_EQ(e.word_params, (std::array<uint32_t, 3>{10, 4294967295u, 12}));
    EXPECT_EQ(e.mfc_id_index, 255);
    EXPECT_EQ(e.mfc_id, 13);
    EXPECT_EQ(e.memory_type_index, 1);
    EXPECT_EQ(e.memory_type, 14);
    EXPECT_EQ(e.memory_id_index, 2);
    EXPECT_EQ(e.memory_id, 15);
    EXPECT_EQ(e.silicon_id, 16);
    EXPECT_EQ(manager.get_entry(1).name, "SECOND");
}

TEST(SflFlashManager, BadTableFileLeavesTheDatabaseEmptyWithTheReason) {
    struct CASE {
        std::optional<std::string> json;
        std::string problem;  // "" for none
    };
    const std::string entry = k_entry;
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = entry;
        text.replace(text.find(from), from.size(), to);
        return R"({"flashes": [)" + text + "]}";
    };
    const CASE cases[] = {
        {std::nullopt, ""},
        {"not json", "not valid JSON"},
        {R"({"flashes": 3})", "\"flashes\" must be a list"},
        {with(R"("name": "SYNQ")", R"("name": 7)"), "\"name\" must be text"},
        {with("[1, 2, 3, 4, 5]", "[1, 2, 3, 4]"), "\"id_bytes\" must be 5 numbers"},
        {with("[1, 2, 3, 4, 5]", "[1, 2, 3, 4, 256]"), "\"id_bytes\" must be 5 numbers"},
        {with("[6, 7, 8, 9]", "[6, 7, 8, -9]"), "\"byte_params\" must be 4 numbers"},
        {with("4294967295", "4294967296"), "\"word_params\" must be 3 numbers"},
        {with(R"("silicon_id": 16)", R"("silicon_id": 300)"), "\"silicon_id\" must be a number from 0 to 255"},
        {with(R"(, "memory_id": 15)", ""), "\"memory_id\" must be a number from 0 to 255"},
    };
    for (const CASE& c : cases) {
        DB_ROOT root(c.json);
        const ZODAVO_FLASH_MANAGER manager(true, 1, false, false);
        EXPECT_EQ(manager.get_entry_count(), 0) << c.problem;
        const std::string problem = zodavo_sfl_flash_table_problem();
        if (c.problem.empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

}  // namespace sfl_flash_manager_test
