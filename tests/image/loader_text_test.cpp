// Loader text of a flash mapping: writing per device family, reading back
// into an empty mapping, and the checked reading used for file input.
#include <gtest/gtest.h>

#include <memory>

#include "device/device_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_flash_mapping_export.h"
#include "support/test_support.h"

namespace loader_text_test {

using test_support::internal_error;
using MAP = PGMIO_FLASH_MAPPING;

namespace {

PGMIO_LOGICAL_ADDR_DATA* block(const std::string& name, uint32_t start, uint32_t bits) {
    return new PGMIO_LOGICAL_ADDR_DATA(start, 0xFFFFFFFFu, nullptr, bits, bits, name, false, 0, false, false, false);
}

class TEST_MAP : public PGMIO_FLASH_MAPPING {
public:
    void set_option(PGMIO_LOGICAL_ADDR_DATA* option) {
        delete m_option_data;
        m_option_data = option;
    }
    PGMIO_LOGICAL_ADDR_DATA* option() const { return m_option_data; }
    void set_cmf(PGMIO_LOGICAL_ADDR_DATA* cmf) { m_cmf_data = cmf; }
};

// The NAND block rides on the option-bits block.
void set_nand(PGMIO_LOGICAL_ADDR_DATA& option, uint32_t start, uint32_t size, const std::string& name) {
    option.set_mapping_value_2(start);
    option.set_mapping_value_1(size);
    option.set_fifth_flag(true);
    option.set_user_name(name);
}

constexpr PGMIO_FLASH_MAP_DATA_TYPE data_type(int v) { return static_cast<PGMIO_FLASH_MAP_DATA_TYPE>(v); }

// A parallel-flash layout: one page and an unlocked option-bits block.
void cfi_layout(TEST_MAP& map, const std::string& page) {
    map.add_page(MAP::PGMIO_MAIN, block(page, 0x20000, 0x40000));
    map.set_option(block("OPTION", 0, 0x100));
}

// A device database with an on-die flash device (user family 73) and a
// device of user family 10 (its die family is not the active-serial one, so
// looking it up needs no programming-control data).
class ON_DIE_DB {
public:
    ON_DIE_DB() : m_root(parts(), {device_fixture::DIE{2073, 73}, device_fixture::DIE{2010, 8}}) {}

private:
    static std::string parts() {
        device_fixture::PARTS_ENTRY ondie;
        ondie.name = "SYNONDIE";
        ondie.die = 2073;
        ondie.family = ondie.user_family = 73;
        device_fixture::PARTS_ENTRY asc;
        asc.name = "SYNCFGDEV";
        asc.die = 2010;
        asc.family = 8;
        asc.user_family = 10;
        asc.idcodes = {{"0x080020AB", "0x0FFFFFFF"}};
        return device_fixture::parts_line(ondie) + device_fixture::parts_line(asc);
    }
    device_fixture::ROOT m_root;
};

}  // namespace

// ---- writing ----------------------------------------------------------------

TEST(LoaderText, ParallelFlashLayoutNamesSizesInLowerCaseB) {
    TEST_MAP map;
    cfi_layout(map, "CFI_512MB");
    std::string text;
    const uint32_t n = map.get_mapping_text(text, DEV_FAMILY_KOVAR_CFI);
    EXPECT_EQ(n, text.size());
    EXPECT_EQ(text, "mCFI_512Mb 00020000 00040000;oOPTION 00000000 00000100;");
}

TEST(LoaderText, NandLayoutRenamesPagesAndAddsTheReservedBlock) {
    TEST_MAP map;
    cfi_layout(map, "CFI_512MB");
    set_nand(*map.option(), 0x01000000, 0x00200000, "NRB");
    std::string text;
    map.get_mapping_text(text, DEV_FAMILY_KOVAR_CFI);
    EXPECT_EQ(text, "mNAND_512Mb 00020000 00040000;oOPTION 00000000 00000100;nNRB 01000000 00200000;");
}

TEST(LoaderText, LockedOptionBlockIsLeftOutAndMissingOneIsInternalError) {
    TEST_MAP map;
    cfi_layout(map, "CFI_1GB");
    map.option()->set_locked(true);
    std::string text;
    map.get_mapping_text(text, DEV_FAMILY_KOVAR_CFI);
    EXPECT_EQ(text, "mCFI_1Gb 00020000 00040000;");

    MAP bare;
    bare.add_page(MAP::PGMIO_MAIN, block("CFI_1GB", 0, 8));
    std::string out;
    EXPECT_EQ(internal_error([&] { bare.get_mapping_text(out, DEV_FAMILY_KOVAR_CFI); }), "m_option_data != NULL");
}

TEST(LoaderText, EntriesFollowFirmwareBottomMainTopHexOrderAndAppend) {
    TEST_MAP map;
    std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> fw(block("FW", 0, 8));
    fw->set_address_range(0x100, 0x1FF);  // the firmware's size is its occupied range
    map.set_cmf(fw.get());
    map.add_page(MAP::PGMIO_HEX_BLOCK, block("hex", 0x9000, 0x20));
    map.add_page(MAP::PGMIO_TOP_BOOT, block("top", 0x8000, 0x10));
    map.add_page(MAP::PGMIO_MAIN, block("Page_0", 0x1000, 0x800));
    map.add_page(MAP::PGMIO_BOTTOM_BOOT, block("bot", 0x200, 0x8));
    map.set_option(block("OPTION", 0, 0x100));  // written for parallel flash only
    std::string text = "prefix";
    const uint32_t n = map.get_mapping_text(text, DEV_FAMILY_ASC);
    EXPECT_EQ(text,
              "prefixbFW 00000100 00000800;bbot 00000200 00000008;mPage_0 00001000 00000800;"
              "ttop 00008000 00000010;thex 00009000 00000020;");
    EXPECT_EQ(n, text.size());
}

TEST(LoaderText, OnDieFlashWritesUserFlashAsTopAndLeadsWithIcb) {
    TEST_MAP map;
    map.add_page(MAP::PGMIO_MAIN, block("CFM0", 0x20000, 0x1000));
    map.add_page(MAP::PGMIO_MAIN, block("CFM1", 0x30000, 0x1000));
    auto* ufm = block("UFM", 0x10000, 0x800);
    ufm->set_data_type(data_type(8));
    map.add_page(MAP::PGMIO_MAIN, ufm);
    std::string text;
    map.get_mapping_text(text, DEV_FAMILY_MARROWICK);
    EXPECT_EQ(text,
              "bICB 00000000 00080000;mCFM0 00020000 00001000;mCFM1 00030000 00001000;"
              "tUFM 00010000 00000800;");
    // Another family writes the same page as a main page and no ICB entry.
    std::string other;
    map.get_mapping_text(other, DEV_FAMILY_ASC);
    EXPECT_EQ(other.rfind("mCFM0", 0), 0u);
    EXPECT_NE(other.find("mUFM 00010000"), std::string::npos);
}

// ---- reading ----------------------------------------------------------------

TEST(LoaderText, ReadsBackWhatItWrote) {
    TEST_MAP source;
    cfi_layout(source, "CFI_512Mb");
    source.add_page(MAP::PGMIO_BOTTOM_BOOT, block("boot", 0x0, 0x40));
    source.add_page(MAP::PGMIO_TOP_BOOT, block("top", 0x8000, 0x10));
    set_nand(*source.option(), 0x01000000, 0x00200000, "NRB");
    std::string text;
    source.get_mapping_text(text, DEV_FAMILY_KOVAR_CFI);

    TEST_MAP read;
    read.parse_mapping_text(text, "UNKNOWN_FLASH", true);
    ASSERT_EQ(read.get_n_pages(MAP::PGMIO_MAIN), 1u);
    const PGMIO_LOGICAL_ADDR_DATA* page = read.get_page(MAP::PGMIO_MAIN, 0);
    EXPECT_EQ(page->get_name(), "NAND_512Mb");  // as the NAND layout wrote it
    EXPECT_EQ(page->get_requested_start_address(), 0x20000u);
    EXPECT_EQ(page->get_qword_size(), 0x40000u);
    EXPECT_EQ(page->get_qword_n_bits_used(), 0x40000u);
    EXPECT_EQ(page->get_requested_end_address(), 0xFFFFFFFFu);
    EXPECT_TRUE(page->is_locked());
    ASSERT_NE(page->get_data(), nullptr);
    EXPECT_EQ(page->get_data()[0], 0xFF);
    EXPECT_EQ(read.get_page(MAP::PGMIO_BOTTOM_BOOT, 0)->get_name(), "boot");
    EXPECT_EQ(read.get_page(MAP::PGMIO_TOP_BOOT, 0)->get_name(), "top");
    ASSERT_NE(read.option(), nullptr);
    EXPECT_FALSE(read.option()->is_locked());
    EXPECT_EQ(read.option()->get_name(), "OPTION");
    EXPECT_TRUE(read.option()->get_fifth_flag());
    EXPECT_EQ(read.option()->get_user_name(), "NRB");

    std::string again;
    read.get_mapping_text(again, DEV_FAMILY_KOVAR_CFI);
    EXPECT_EQ(again, text);
}

TEST(LoaderText, NandEntryWithoutOptionBlockMakesLockedPlaceholder) {
    TEST_MAP map;
    map.parse_mapping_text("nNRB 01000000 00200000;", "", false);
    ASSERT_NE(map.option(), nullptr);
    EXPECT_TRUE(map.option()->is_locked());
    EXPECT_EQ(map.get_option_start_address(), 0xFFFFFFFFu);
    EXPECT_EQ(map.option()->get_mapping_value_2(), 0x01000000u);
    EXPECT_EQ(map.option()->get_mapping_value_1(), 0x00200000u);
    EXPECT_EQ(map.option()->get_user_name(), "NRB");
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_ALL_BLOCKS), 0u);
    // A later option entry replaces the placeholder (ASan checks the release).
    TEST_MAP second;
    second.parse_mapping_text("nNRB 01000000 00200000;oOPT 00000040 00000100;", "", false);
    EXPECT_EQ(second.get_option_start_address(), 0x40u);
    EXPECT_FALSE(second.option()->get_fifth_flag());
}

TEST(LoaderText, LcvsBlocksKeepTheirWholeNameAndOtherLettersStop) {
    MAP map;
    map.parse_mapping_text("lcvs4 00000000 00000100;", "", false);
    ASSERT_EQ(map.get_n_pages(MAP::PGMIO_MAIN), 1u);
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 0)->get_name(), "lcvs4");
    MAP other;
    EXPECT_EQ(internal_error([&] { other.parse_mapping_text("xyz 0 0;", "", false); }), "unknowm flash block");
}

TEST(LoaderText, TextAfterLastSemicolonIsIgnored) {
    MAP map;
    map.parse_mapping_text("mA 00000010 00000020;mB 00000", "", false);
    ASSERT_EQ(map.get_n_pages(MAP::PGMIO_MAIN), 1u);
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 0)->get_name(), "A");
}

TEST(LoaderText, OnDieDeviceNamesConfigurationFlashSectors) {
    ON_DIE_DB db;
    MAP map;
    map.parse_mapping_text("bICB 00000000 00080000;mCFM 00000000 00001000;mCFM 00001000 00001000;"
                           "tUFM 00010000 00000800;",
                           "SYNONDIE", true);
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_BOTTOM_BOOT), 0u);  // the ICB entry is dropped
    ASSERT_EQ(map.get_n_pages(MAP::PGMIO_MAIN), 3u);
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 0)->get_name(), "CFM0");
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 0)->get_data_type(), data_type(2));
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 1)->get_name(), "CFM1");
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 1)->get_data_type(), data_type(4));
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 2)->get_name(), "UFM");
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 2)->get_data_type(), data_type(8));
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_TOP_BOOT), 0u);

    // A page named after an active-serial device keeps its name.
    MAP asc;
    asc.parse_mapping_text("mSYNCFGDEV 00000000 00000100;mCFM 0 100;mCFM 0 100;mSYNCFGDEV 0 8;", "SYNONDIE", true);
    ASSERT_EQ(asc.get_n_pages(MAP::PGMIO_MAIN), 4u);
    EXPECT_EQ(asc.get_page(MAP::PGMIO_MAIN, 0)->get_name(), "SYNCFGDEV");
    EXPECT_EQ(asc.get_page(MAP::PGMIO_MAIN, 3)->get_name(), "SYNCFGDEV");

    MAP third;
    EXPECT_EQ(internal_error([&] { third.parse_mapping_text("mC 0 10;mC 0 10;mC 0 10;", "SYNONDIE", true); }),
              "cfm_index == 0 || cfm_index == 1");
    MAP two_ufm;
    EXPECT_EQ(internal_error([&] { two_ufm.parse_mapping_text("tU 0 10;tU 0 10;", "SYNONDIE", true); }),
              "ufm_index == 0");
    // The same text for another device is plain: t entries are top boot.
    MAP plain;
    plain.parse_mapping_text("tU 0 10;tU 0 10;", "SYNCFGDEV", true);
    EXPECT_EQ(plain.get_n_pages(MAP::PGMIO_TOP_BOOT), 2u);
}

// Every text the reader stops on: the unchecked form ends in the internal
// error, the checked form returns false and leaves the mapping untouched.
TEST(LoaderText, MalformedTextStopsOrIsRefusedUnchanged) {
    struct CASE {
        const char* text;
        const char* error;
    };
    const CASE cases[] = {
        {"", "del_pos != STL_STRING::npos"},
        {"mA 00000000 00000010", "del_pos != STL_STRING::npos"},
        {"mA 00000000;", "count == 2"},
        {"mA;", "count == 2"},
        {"mA 0000000G 00000010;", "count == 2"},
        {"mA 00000000 00000010; 00000000 00000010;", "gen_strlen(name) > 0"},
        {"mA 00000000 00000010;xyz 0 0;", "unknowm flash block"},
        {"mA 00000000 00000010;LCV 0 0;", "unknowm flash block"},
    };
    for (const CASE& c : cases) {
        TEST_MAP unchecked;
        EXPECT_EQ(internal_error([&] { unchecked.parse_mapping_text(c.text, "", true); }), c.error) << c.text;
        TEST_MAP checked;
        checked.set_option(block("KEEP", 0x44, 8));
        EXPECT_FALSE(checked.try_parse_mapping_text(c.text, "", true, UINT64_MAX)) << c.text;
        for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(checked.get_n_pages(MAP::PGMIO_BLOCK_TYPE(t)), 0u) << c.text;
        EXPECT_EQ(checked.get_option_start_address(), 0x44u) << c.text;
    }
}

TEST(LoaderText, ReadingIntoAFilledMappingStops) {
    TEST_MAP map;
    map.add_page(MAP::PGMIO_MAIN, block("old", 0, 8));
    EXPECT_EQ(internal_error([&] { map.parse_mapping_text("mA 0 8;", "", true); }), "index == 0");
    EXPECT_FALSE(map.try_parse_mapping_text("mA 0 8;", "", true, UINT64_MAX));
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_MAIN), 1u);
    // Pages of types outside the combined view do not count.
    TEST_MAP hex;
    hex.add_page(MAP::PGMIO_HEX_BLOCK, block("h", 0, 8));
    EXPECT_TRUE(hex.try_parse_mapping_text("mA 0 8;", "", true, UINT64_MAX));
}

// The data the text asks for is bounded by what the caller says the file
// backs, before anything is allocated.
TEST(LoaderText, CheckedReadingBoundsTheDataItAllocates) {
    TEST_MAP exact;
    EXPECT_TRUE(exact.try_parse_mapping_text("mA 0 100;tB 0 100;", "", false, 0x200));
    EXPECT_EQ(exact.get_n_pages(MAP::PGMIO_MAIN), 1u);
    TEST_MAP over;
    EXPECT_FALSE(over.try_parse_mapping_text("mA 0 100;tB 0 101;", "", false, 0x200));
    EXPECT_EQ(over.get_n_pages(MAP::PGMIO_MAIN), 0u);
    TEST_MAP huge;
    std::string text;
    for (int i = 0; i < 64; ++i) text += "mBIG 00000000 FFFFFFFF;";
    EXPECT_FALSE(huge.try_parse_mapping_text(text, "", false, 0x10000));
    EXPECT_EQ(huge.get_n_pages(MAP::PGMIO_MAIN), 0u);
}

TEST(LoaderText, CheckedReadingAppliesNandEntryToTheExistingOptionBlock) {
    TEST_MAP map;
    map.set_option(block("OPTION", 0x10, 0x100));
    map.option()->set_locked(true);
    EXPECT_TRUE(map.try_parse_mapping_text("mA 0 8;nNRB 00000100 00000200;", "", true, UINT64_MAX));
    EXPECT_EQ(map.get_option_start_address(), 0x10u);
    EXPECT_TRUE(map.option()->get_fifth_flag());
    EXPECT_EQ(map.option()->get_mapping_value_2(), 0x100u);
    EXPECT_EQ(map.option()->get_user_name(), "NRB");
    // A failure later in the text leaves the option block as it was.
    TEST_MAP kept;
    kept.set_option(block("OPTION", 0x10, 0x100));
    EXPECT_FALSE(kept.try_parse_mapping_text("nNRB 00000100 00000200;q 0 0;", "", true, UINT64_MAX));
    EXPECT_FALSE(kept.option()->get_fifth_flag());
}

}  // namespace loader_text_test
