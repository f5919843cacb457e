// User flash parts in the per-user store: sub-key names from the part key,
// store and list of all nine fields, names and numbers at their limits,
// removal, what reading does to an absent store, the store's file and folder
// modes, unreadable store files and injected failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pgmio_user_flash_export.h"
#include "prefstore/prefstore.h"
#include "regstore/regstore.h"
#include "support/test_support.h"

namespace user_flash_test {

namespace {

class UserFlash : public ::testing::Test {
protected:
    void SetUp() override {
        cfg_test_clear();
        reg_test_reset();
        m_folder = m_dir / "store" / "sub";
        cfg_test_set_value("pgm_user_flash_folder", m_folder.string());
    }
    void TearDown() override {
        cfg_test_clear();
        reg_test_reset();
    }

    static FLASH_DEVICE part(const std::string& name, uint32_t manufacturer, uint32_t device, uint32_t extended) {
        FLASH_DEVICE d;
        d.name = name;
        d.manufacid = manufacturer;
        d.devid = device;
        d.extid = extended;
        d.usekovar = true;
        d.typwordptime = 16;
        d.maxwordptime = 0xFFFFFFFFu;
        d.typbuffptime = 0x80000000u;
        d.maxbuffptime = 7;
        return d;
    }
    std::vector<std::string> subkeys() {
        std::vector<std::string> names;
        REG_KEY* root = nullptr;
        if (reg_open_root(REG_JTAG_SERVER_ROOT, false, &root) != REG_OK) return names;
        std::string name;
        for (uint32_t i = 0; reg_enum_subkey(root, i, &name) == REG_OK; ++i) names.push_back(name);
        reg_close(root);
        return names;
    }
    std::vector<FLASH_DEVICE> list() {
        std::vector<FLASH_DEVICE> parts;
        PGM_USER_FLASH().get_user_defined_flash(&parts);
        return parts;
    }
    std::string store_file() const { return reg_store_file(REG_JTAG_SERVER_ROOT); }
    // Sets one value in the store directly.
    static void set(const std::string& subkey, const std::string& name, const std::string& text) {
        REG_KEY* root = nullptr;
        REG_KEY* sub = nullptr;
        ASSERT_EQ(reg_open_root(REG_JTAG_SERVER_ROOT, true, &root), REG_OK);
        ASSERT_EQ(reg_open_subkey(root, subkey, true, &sub), REG_OK);
        ASSERT_EQ(reg_set_value(sub, name, text), REG_OK);
        reg_close(sub);
        reg_close(root);
    }

    test_support::TempDir m_dir;
    std::filesystem::path m_folder;
};

TEST_F(UserFlash, SubKeyNamesFollowThePartKey) {
    PGM_USER_FLASH flash;
    const FLASH_DEVICE a = part("A", 0x01, 0x7E, 0x220001);
    const FLASH_DEVICE b = part("B", 0, 0x7E, 0x0001);
    flash.add_user_defined_flash(&a);
    flash.add_user_defined_flash(&b);
    EXPECT_EQ(subkeys(), (std::vector<std::string>{"FlashPart-17E2201", "FlashPart-7E0001"}));

    // Removal builds the same key: bits 15-8 of the extended id take no part.
    const FLASH_DEVICE d = part("D", 0x20, 0x18, 0x0102);
    flash.add_user_defined_flash(&d);
    EXPECT_EQ(subkeys()[1], "FlashPart-20180002");
    EXPECT_FALSE(flash.remove_user_defined_flash(0x20, 0x18, 0x10002));  // FlashPart-20180102: absent
    EXPECT_TRUE(flash.remove_user_defined_flash(0x20, 0x18, 0xFF02));
    EXPECT_EQ(subkeys().size(), 2u);

    // Bits K does not take: same sub-key, the second overwrites the first.
    const FLASH_DEVICE c = part("C", 0x01, 0x7E, 0x22FF01);
    flash.add_user_defined_flash(&c);
    EXPECT_EQ(subkeys().size(), 2u);
    FLASH_DEVICE read;
    ASSERT_TRUE(flash.load_flash_data(&read, "FlashPart-17E2201"));
    EXPECT_EQ(read.name, "C");
    EXPECT_EQ(read.extid, 0x22FF01u);
}

TEST_F(UserFlash, StoredPartsListWithAllNineFields) {
    PGM_USER_FLASH flash;
    const FLASH_DEVICE a = part("Flash A", 0xC2, 0x20, 0x0018);
    flash.add_user_defined_flash(&a);
    // Stored numbers are signed decimal text.
    REG_KEY* root = nullptr;
    REG_KEY* sub = nullptr;
    ASSERT_EQ(reg_open_root(REG_JTAG_SERVER_ROOT, false, &root), REG_OK);
    ASSERT_EQ(reg_open_subkey(root, "FlashPart-C2200018", false, &sub), REG_OK);
    std::string text;
    uint32_t type = 0;
    ASSERT_EQ(reg_query_value(sub, "Maxwordptime", &type, &text), REG_OK);
    EXPECT_EQ(text, "-1");
    EXPECT_EQ(type, REG_SZ);
    reg_close(sub);
    reg_close(root);

    std::vector<FLASH_DEVICE> parts = {part("already there", 1, 2, 3)};
    flash.get_user_defined_flash(&parts);  // appends
    ASSERT_EQ(parts.size(), 2u);
    const FLASH_DEVICE& p = parts[1];
    EXPECT_EQ(p.name, "Flash A");
    EXPECT_EQ(p.manufacid, 0xC2u);
    EXPECT_EQ(p.devid, 0x20u);
    EXPECT_EQ(p.extid, 0x18u);
    EXPECT_TRUE(p.usekovar);
    EXPECT_EQ(p.typwordptime, 16u);
    EXPECT_EQ(p.maxwordptime, 0xFFFFFFFFu);
    EXPECT_EQ(p.typbuffptime, 0x80000000u);
    EXPECT_EQ(p.maxbuffptime, 7u);

    EXPECT_TRUE(flash.remove_user_defined_flash(0xC2, 0x20, 0x0018));
    EXPECT_TRUE(subkeys().empty());
    EXPECT_FALSE(flash.remove_user_defined_flash(0xC2, 0x20, 0x0018));
}

TEST_F(UserFlash, OnlyCompleteFlashPartSubKeysAreListed) {
    const char* names[] = {"Name", "Manufacid", "Devid", "Extid", "Usekovar",
                           "Typwordptime", "Maxwordptime", "Typbuffptime", "Maxbuffptime"};
    for (const char* key : {"FlashPartX", "flashpart-1", "Other"}) {
        for (const char* n : names) set(key, n, std::string(n) == "Name" ? key : "5");
    }
    // Incomplete: a value missing; a number of 16 characters; a name of 32.
    for (const char* n : names)
        if (std::string(n) != "Devid") set("FlashPart-A", n, std::string(n) == "Name" ? "A" : "1");
    for (const char* n : names) set("FlashPart-B", n, std::string(n) == "Extid" ? std::string(16, '1') : "1");
    for (const char* n : names) set("FlashPart-C", n, std::string(n) == "Name" ? std::string(32, 'n') : "1");
    const auto parts = list();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "FlashPartX");
    EXPECT_EQ(parts[0].devid, 5u);
}

TEST_F(UserFlash, LongNamesAreNotStored) {
    PGM_USER_FLASH flash;
    const FLASH_DEVICE longest = part(std::string(31, 'a'), 1, 1, 1);
    const FLASH_DEVICE too_long = part(std::string(32, 'b'), 2, 2, 2);
    flash.add_user_defined_flash(&longest);
    flash.add_user_defined_flash(&too_long);
    const auto parts = list();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, longest.name);
    EXPECT_EQ(subkeys().size(), 1u);
}

TEST_F(UserFlash, ReadingAnAbsentStoreCreatesNothing) {
    EXPECT_TRUE(list().empty());
    FLASH_DEVICE d;
    EXPECT_FALSE(PGM_USER_FLASH().load_flash_data(&d, "FlashPart-1"));
    EXPECT_FALSE(PGM_USER_FLASH().remove_user_defined_flash(1, 2, 3));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "store"));
}

TEST_F(UserFlash, StoreIsOwnerOnly) {
    PGM_USER_FLASH flash;
    const FLASH_DEVICE a = part("A", 1, 2, 3);
    flash.add_user_defined_flash(&a);
    struct stat info {};
    ASSERT_EQ(::stat(store_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(m_folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((m_dir / "store").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // No temporary file is left beside the store.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder))
        EXPECT_TRUE(entry.path().extension() == ".reg" || entry.path().extension() == ".lock") << entry.path();
}

TEST_F(UserFlash, UnreadableStoreIsNeverOverwritten) {
    std::filesystem::create_directories(m_folder);
    const std::string broken = "vellum-regstore 1\nkey \"FlashPart-1\"\nvalue \"Name\" \"unterminated\n";
    test_support::write_text(store_file(), broken);
    EXPECT_TRUE(list().empty());
    PGM_USER_FLASH flash;
    const FLASH_DEVICE a = part("A", 1, 2, 3);
    flash.add_user_defined_flash(&a);
    EXPECT_EQ(test_support::read_text(store_file()), broken);
    REG_KEY* root = nullptr;
    EXPECT_EQ(reg_open_root(REG_JTAG_SERVER_ROOT, false, &root), REG_ERROR_BAD_STORE);
    EXPECT_EQ(root, nullptr);
}

TEST_F(UserFlash, StoreFormatRoundTripsAwkwardTextsAndRefusesBadDeletes) {
    set("K\\Inner", "v", "quote \" back \\ tab\t nl\n end");
    REG_KEY* root = nullptr;
    ASSERT_EQ(reg_open_root(REG_JTAG_SERVER_ROOT, true, &root), REG_OK);
    REG_KEY* inner = nullptr;
    ASSERT_EQ(reg_open_subkey(root, "K\\Inner", false, &inner), REG_OK);
    std::string text;
    ASSERT_EQ(reg_query_value(inner, "v", nullptr, &text), REG_OK);
    EXPECT_EQ(text, "quote \" back \\ tab\t nl\n end");
    // 1023 characters fit the query limit, 1024 do not.
    ASSERT_EQ(reg_set_value(root, "big", std::string(1023, 'x')), REG_OK);
    EXPECT_EQ(reg_query_value(root, "big", nullptr, &text), REG_OK);
    ASSERT_EQ(reg_set_value(root, "big", std::string(1024, 'x')), REG_OK);
    EXPECT_EQ(reg_query_value(root, "big", nullptr, &text), REG_ERROR_MORE_DATA);
    // A key with sub-keys is not deleted; its sub-key first, then it.
    EXPECT_EQ(reg_delete_subkey(root, "K"), REG_ERROR_HAS_SUBKEYS);
    EXPECT_EQ(reg_delete_subkey(root, "K\\Inner"), REG_OK);
    EXPECT_EQ(reg_delete_subkey(root, "K"), REG_OK);
    reg_close(inner);
    reg_close(root);
}

TEST_F(UserFlash, InjectedFailures) {
    PGM_USER_FLASH flash;
    const FLASH_DEVICE a = part("A", 1, 2, 3);
    reg_test_fail_open(1);
    flash.add_user_defined_flash(&a);  // "Name" not written: the part is incomplete
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(subkeys().size(), 1u);
    reg_test_fail_write(1);
    flash.add_user_defined_flash(&a);  // the sub-key is not created: nothing written at all
    EXPECT_TRUE(list().empty());
    flash.add_user_defined_flash(&a);
    EXPECT_EQ(list().size(), 1u);
    reg_test_fail_open(1);
    EXPECT_TRUE(list().empty());
}

}  // namespace

}  // namespace user_flash_test
