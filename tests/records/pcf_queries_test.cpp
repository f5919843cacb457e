// Queries of a programming-control record: bit counts, register sizes, the
// default configuration device, tag lists, GIA masks, silicon-id look-ups,
// configuration-flash block arithmetic and the data-position table. Expected
// values are worked out by hand in the comments.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "pgmio_pcf_info_export.h"
#include "support/test_support.h"

namespace pcf_queries_test {

using test_support::internal_error;

namespace {

void set_first_field(PGMIO_PCF_FILE_INFO& info, uint16_t n_cols, uint16_t n_rows, uint16_t flags) {
    info.set_pcf_field_list(new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(0, 0, n_cols, n_rows, 0, flags, 0),
                                                     new PGMIO_PCF_FIELD(0, 0, 1, 1, 0, 0x1000, 0)});
}

void set_options(PGMIO_PCF_FILE_INFO& info, std::initializer_list<uint16_t> sizes) {
    auto* list = new PGMIO_PCF_OPTIONS_LIST;
    for (uint16_t size : sizes)
        list->push_back(new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(1), 0, size, false, 0xFF, 0));
    info.set_options_list(list);
}

// Configuration-flash constants with the given block start addresses.
void set_galloch(PGMIO_PCF_FILE_INFO& info, uint32_t option_bits_addr, uint32_t top_address,
                 std::vector<uint32_t> blocks, uint16_t siid = 0x10) {
    auto* table = new uint32_t[blocks.size() ? blocks.size() : 1];
    std::copy(blocks.begin(), blocks.end(), table);
    PGMIO_GALLOCH_CONSTANTS_LIST list{
        new PGMIO_GALLOCH_CONSTANTS(option_bits_addr, top_address, int16_t(blocks.size()), table, siid)};
    info.set_galloch_constants(&list);
    delete list[0];
}

// ---------------------------------------------------------------------------
// Bit counts

TEST(PcfQueries, BitCountJoinsRowsAndColumnsOfTheFirstField) {
    PGMIO_PCF_FILE_INFO info;
    set_first_field(info, 0x8000, 0x0004, 0);
    EXPECT_EQ(info.get_device_bit_count(), 294912u);  // 0x4 * 65536 + 0x8000 = 0x48000
    EXPECT_EQ(info.get_device_bit_count(true), 294912u);
    EXPECT_EQ(info.get_device_bit_count(false), 294912u);

    set_first_field(info, 0x8000, 0x0004, 0x1000);
    EXPECT_EQ(info.get_device_bit_count(), 294912u);
    EXPECT_EQ(info.get_device_bit_count(true), uint64_t(0x48000) << 32);
    EXPECT_EQ(info.get_device_bit_count(false), uint64_t(0x48000) << 32);

    set_first_field(info, 0x8000, 0x0004, 0x1001);
    EXPECT_EQ(info.get_device_bit_count(false), 294912u);

    // The top bit of v set: the 64-bit form is still v in the upper half.
    set_first_field(info, 0x0001, 0x8000, 0x1000);
    EXPECT_EQ(info.get_device_bit_count(), 0x80000001u);
    EXPECT_EQ(info.get_device_bit_count(true), uint64_t(0x80000001) << 32);
}

TEST(PcfQueries, BitCountWithoutFieldsIsARangeError) {
    PGMIO_PCF_FILE_INFO info;
    try {
        info.get_device_bit_count();
        FAIL() << "no range error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
    EXPECT_THROW(info.get_device_bit_count(true), std::out_of_range);
    info.set_pcf_field_list(new PGMIO_PCF_FIELD_LIST);
    EXPECT_THROW(info.get_device_bit_count(), std::out_of_range);
    EXPECT_THROW(info.get_device_bit_count(false), std::out_of_range);
}

// ---------------------------------------------------------------------------
// Register sizes

TEST(PcfQueries, OptionRegisterSizeIsTheSumOfTheOptionWidths) {
    PGMIO_PCF_FILE_INFO info;
    EXPECT_EQ(info.get_size_of_option_register(), 0u);
    set_options(info, {});
    EXPECT_EQ(info.get_size_of_option_register(), 0u);
    set_options(info, {3, 5});
    EXPECT_EQ(info.get_size_of_option_register(), 8u);
    set_options(info, {1, 7, 16, 0});
    EXPECT_EQ(info.get_size_of_option_register(), 24u);
    set_options(info, {3, 4});
    EXPECT_EQ(internal_error([&] { info.get_size_of_option_register(); }), "(size_of_option_register % 8) == 0");

    info.set_size_of_shift_register(-5);
    EXPECT_EQ(info.get_size_of_shift_register(), -5);
}

// ---------------------------------------------------------------------------
// Default configuration device

TEST(PcfQueries, DefaultConfigurationDeviceFollowsFamilyAndScheme) {
    std::vector<ZODAVO_DEV_INFO> rows;
    for (int32_t family = 1; family <= DEV_FAMILY_MAX; ++family)
        rows.push_back({DEV_FAMILY_ENUM(family), family == DEV_FAMILY_GALLOCH ? "" : "DBDEV"});
    ZODAVO_DEV_INFO_TEST_TABLE table(rows);
    PGMIO_PCF_FILE_INFO info;
    PGMIO_F2P_CONSTANTS f2p(8, 1, 2, 3, "RECDEV", 4, 5, 8);
    info.set_f2p_constants(&f2p);

    struct CASE {
        int32_t family;
        PGMIO_CONFIG_SCHEME scheme;
        const char* name;
    };
    const CASE cases[] = {
        {62, PGMIO_CS_ACTIVE_SERIAL_X4, "LCVQ256"},
        {62, PGMIO_CS_1BIT_PASSIVE_SERIAL, "LCV16"},
        {62, PGMIO_CS_ACTIVE_SERIAL, "DBDEV"},
        {8, PGMIO_CS_ACTIVE_SERIAL_X4, "LCVQ256"},
        {9, PGMIO_CS_FAST_PASSIVE_PARALLEL, "LCV16"},
        {19, PGMIO_CS_ACTIVE_SERIAL, "DBDEV"},
        {6, PGMIO_CS_ACTIVE_SERIAL_X4, "LCV16"},
        {7, PGMIO_CS_ACTIVE_SERIAL, "DBDEV"},
        {55, PGMIO_CS_8BIT_PASSIVE_SERIAL, "LCV16"},
        {58, PGMIO_CS_ACTIVE_SERIAL_X4, "LCV16"},
        {60, PGMIO_CS_ACTIVE_SERIAL_X4, "LCV16"},
        {61, PGMIO_CS_ACTIVE_SERIAL, "DBDEV"},
        {65, PGMIO_CS_ACTIVE_SERIAL_X4, "LCV16"},
        {66, PGMIO_CS_ACTIVE_SERIAL_X4, "LCV16"},
        {67, PGMIO_CS_ILLEGAL, "LCV16"},
        {14, PGMIO_CS_ACTIVE_SERIAL_X4, "LCV4"},
        {16, PGMIO_CS_1BIT_PASSIVE_SERIAL, "LCV4"},
        {17, PGMIO_CS_ACTIVE_SERIAL, "DBDEV"},
        {18, PGMIO_CS_ACTIVE_SERIAL_X4, "LCV4"},
        {68, PGMIO_CS_ACTIVE_SERIAL_X4, "LCV4"},
        {73, PGMIO_CS_ACTIVE_SERIAL_X4, "DBDEV"},
        {1, PGMIO_CS_1BIT_PASSIVE_SERIAL, "DBDEV"},
        // The database names no device: the record's frame constants do.
        {70, PGMIO_CS_ACTIVE_SERIAL_X4, "RECDEV"},
    };
    for (const CASE& c : cases) {
        std::string name = "previous";
        info.get_default_cfg_dev(DEV_FAMILY_ENUM(c.family), c.scheme, &name);
        EXPECT_EQ(name, c.name) << "family " << c.family << " scheme " << c.scheme;
    }

    PGMIO_PCF_FILE_INFO bare;
    std::string name = "previous";
    bare.get_default_cfg_dev(DEV_FAMILY_GALLOCH, PGMIO_CS_ACTIVE_SERIAL, &name);
    EXPECT_EQ(name, "");
}

TEST(PcfQueries, DefaultConfigurationDeviceNeedsUsableDeviceInformation) {
    ZODAVO_DEV_INFO_TEST_TABLE table({{DEV_FAMILY_ASC, "ABCDEFGHIJKLMNOPQ"}, {DEV_FAMILY_BS, "ABCDEFGHIJKLMNOP"}});
    PGMIO_PCF_FILE_INFO info;
    std::string name;
    EXPECT_EQ(internal_error([&] { info.get_default_cfg_dev(DEV_FAMILY_GORRAN1K, PGMIO_CS_ACTIVE_SERIAL, &name); }),
              "info != NULL");
    EXPECT_EQ(internal_error([&] { info.get_default_cfg_dev(DEV_FAMILY_ASC, PGMIO_CS_ACTIVE_SERIAL, &name); }),
              "info->cfg_dev.size() <= 16");
    info.get_default_cfg_dev(DEV_FAMILY_BS, PGMIO_CS_ACTIVE_SERIAL, &name);
    EXPECT_EQ(name, "ABCDEFGHIJKLMNOP");
}

// ---------------------------------------------------------------------------
// Tag lists and GIA masks

TEST(PcfQueries, TagListIgnoresTheCaseOfTheKindAndIsACopy) {
    PGMIO_PCF_FILE_INFO info;
    info.set_ptag_list({{"pof", {5, 1, 9}}, {"sof", {2}}});
    EXPECT_EQ(info.get_ptag_list("POF"), (PGMIO_PTAG_LIST{5, 1, 9}));
    EXPECT_EQ(info.get_ptag_list("pof"), (PGMIO_PTAG_LIST{5, 1, 9}));
    EXPECT_EQ(info.get_ptag_list("Sof"), (PGMIO_PTAG_LIST{2}));
    EXPECT_TRUE(info.get_ptag_list("jic").empty());
    EXPECT_TRUE(info.get_ptag_list("").empty());
    PGMIO_PTAG_LIST list = info.get_ptag_list("pof");
    list.push_back(7);
    EXPECT_EQ(info.get_ptag_list("pof").size(), 3u);
}

TEST(PcfQueries, GiaMaskOfTheFirstBoundAboveTheIndex) {
    PGMIO_PCF_FILE_INFO info;
    EXPECT_EQ(internal_error([&] { info.get_gia_mask(0); }), "invalid gia mask");
    PGMIO_DEVICE_CONSTANTS no_list(1, 2, true);
    info.set_device_constants(&no_list);
    EXPECT_EQ(internal_error([&] { info.get_gia_mask(0); }), "invalid gia mask");

    PGMIO_DEVICE_CONSTANTS device(1, 2, true, true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  new PGMIO_GIA_MASK_LIST{{10, 0xA}, {20, 0xB}});
    info.set_device_constants(&device);
    EXPECT_EQ(info.get_gia_mask(0), 0xAu);
    EXPECT_EQ(info.get_gia_mask(9), 0xAu);
    EXPECT_EQ(info.get_gia_mask(10), 0xBu);
    EXPECT_EQ(info.get_gia_mask(19), 0xBu);
    EXPECT_EQ(internal_error([&] { info.get_gia_mask(20); }), "invalid gia mask");
}

// ---------------------------------------------------------------------------
// Silicon ids

TEST(PcfQueries, SiliconIdLookupsFindTheFirstMatchOrTheFirstElement) {
    PGMIO_PCF_FILE_INFO info;
    EXPECT_EQ(internal_error([&] { info.get_cfi_constants(0xFFFFFFFF); }), "Invalid Silicon ID");
    EXPECT_EQ(internal_error([&] { info.get_galloch_constants(0xFFFF); }), "Invalid Silicon ID");
    PGMIO_CFI_CONSTANTS_LIST empty_cfi;
    PGMIO_GALLOCH_CONSTANTS_LIST empty_galloch;
    info.set_cfi_constants(&empty_cfi);
    info.set_galloch_constants(&empty_galloch);
    EXPECT_EQ(internal_error([&] { info.get_cfi_constants(0xFFFFFFFF); }), "Invalid Silicon ID");
    EXPECT_EQ(internal_error([&] { info.get_galloch_constants(0xFFFF); }), "Invalid Silicon ID");

    const uint32_t a[] = {0x89, 0x1};
    const uint32_t b[] = {0x20, 0x2};
    const uint32_t c[] = {0x20, 0x3};
    PGMIO_CFI_CONSTANTS_LIST cfis{new PGMIO_CFI_CONSTANTS(a, "a"), new PGMIO_CFI_CONSTANTS(b, "b"),
                                  new PGMIO_CFI_CONSTANTS(c, "c")};
    info.set_cfi_constants(&cfis);
    for (auto* e : cfis) delete e;
    EXPECT_STREQ(info.get_cfi_constants(0xFFFFFFFF)->m_device_name, "a");
    EXPECT_STREQ(info.get_cfi_constants(0x20)->m_device_name, "b");
    EXPECT_STREQ(info.get_cfi_constants(0x89)->m_device_name, "a");
    EXPECT_EQ(internal_error([&] { info.get_cfi_constants(0x2); }), "Invalid Silicon ID");

    PGMIO_GALLOCH_CONSTANTS_LIST gallochs{new PGMIO_GALLOCH_CONSTANTS(1, 0, 0, nullptr, 0x33),
                                          new PGMIO_GALLOCH_CONSTANTS(2, 0, 0, nullptr, 0x44),
                                          new PGMIO_GALLOCH_CONSTANTS(3, 0, 0, nullptr, 0x44)};
    info.set_galloch_constants(&gallochs);
    for (auto* e : gallochs) delete e;
    EXPECT_EQ(info.get_galloch_constants(0xFFFF)->m_option_bits_addr, 1u);
    EXPECT_EQ(info.get_galloch_constants(0x44)->m_option_bits_addr, 2u);
    EXPECT_EQ(internal_error([&] { info.get_galloch_constants(0x45); }), "Invalid Silicon ID");
}

// ---------------------------------------------------------------------------
// Configuration-flash blocks

TEST(PcfQueries, FlashBoundaryByFamily) {
    PGMIO_PCF_FILE_INFO info;
    // The parallel-flash rule needs no block table.
    EXPECT_TRUE(info.check_for_flash_boundry(DEV_FAMILY_KOVAR_CFI, 0x4000));
    EXPECT_FALSE(info.check_for_flash_boundry(DEV_FAMILY_KOVAR_CFI, 0x4001));
    EXPECT_FALSE(info.check_for_flash_boundry(DEV_FAMILY_KOVAR_CFI, 0x1000));
    EXPECT_TRUE(info.check_for_flash_boundry(DEV_FAMILY_KOVAR_CFI, 0));
    EXPECT_FALSE(info.check_for_flash_boundry(DEV_FAMILY_ASC, 0));
    EXPECT_NE(internal_error([&] { info.check_for_flash_boundry(DEV_FAMILY_GALLOCH, 0); }), "<none>");

    set_galloch(info, 0, 0, {0, 0x8000});
    EXPECT_TRUE(info.check_for_flash_boundry(DEV_FAMILY_GALLOCH, 0x8000));
    EXPECT_TRUE(info.check_for_flash_boundry(DEV_FAMILY_GALLOCH, 0));
    EXPECT_FALSE(info.check_for_flash_boundry(DEV_FAMILY_GALLOCH, 0x10000));
    EXPECT_FALSE(info.check_for_flash_boundry(DEV_FAMILY_GALLOCH, 0x4000));
    EXPECT_FALSE(info.check_for_flash_boundry(DEV_FAMILY_ORMANDV, 0x8000));
}

TEST(PcfQueries, NextPhysicalBlockIsTheFirstDoubledEntryAbove) {
    PGMIO_PCF_FILE_INFO info;
    EXPECT_NE(internal_error([&] { info.get_next_physical_flash_block(0); }), "<none>");
    set_galloch(info, 0, 0, {0, 0x8000, 0x10000});  // doubled: 0, 0x10000, 0x20000
    EXPECT_EQ(info.get_next_physical_flash_block(0), 0x10000u);
    EXPECT_EQ(info.get_next_physical_flash_block(0x8000), 0x10000u);
    EXPECT_EQ(info.get_next_physical_flash_block(0x10000), 0x20000u);
    EXPECT_EQ(info.get_next_physical_flash_block(0x1FFFF), 0x20000u);
    EXPECT_EQ(info.get_next_physical_flash_block(0x20000), 0x20001u);
    EXPECT_EQ(info.get_next_physical_flash_block(0xFFFFFFFF), 0u);  // address + 1 wraps
    set_galloch(info, 0, 0, {});
    EXPECT_EQ(info.get_next_physical_flash_block(5), 6u);
}

TEST(PcfQueries, LocalUpdatePageOneTopAddress) {
    // O = 0x30000, T = 0x1FFFFF; blocks doubled: 0, 0x10000, 0x20000, 0x40000.
    PGMIO_PCF_FILE_INFO info;
    EXPECT_NE(internal_error([&] { info.get_local_upd_page1_top_addr(true, 0, 0); }), "<none>");
    set_galloch(info, 0x30000, 0x1FFFFF, {0, 0x8000, 0x10000, 0x20000});
    struct CASE {
        bool flag;
        uint32_t start, end, result;
        const char* how;
    };
    const CASE cases[] = {
        {true, 0x100, 0x20000, 2227960, "end below O: 0x20000 + 0x1FFF00 + 1 = 2227969"},
        {false, 0x100, 0x20000, 2227960, "the flag only matters without an end"},
        {true, 0x100, 0x40000, 261880, "end at or above O: 0x40000 - 0x100 + 1 = 261889"},
        {true, 0x100, 0x30000, 196350, "end equal to O: 0x30000 - 0x100 + 1 = 196353"},
        {true, 0x100, 0xFFFFFFFF, 2096890, "no end: 0x1FFF00 = 2096896"},
        {false, 0x100, 0xFFFFFFFF, 2227960, "plus 0x20000, the block before 0x40000"},
    };
    for (const CASE& c : cases) EXPECT_EQ(info.get_local_upd_page1_top_addr(c.flag, c.start, c.end), c.result) << c.how;

    // No doubled entry above O: the last block, 0x40000.
    set_galloch(info, 0x50000, 0x1FFFFF, {0, 0x8000, 0x10000, 0x20000});
    EXPECT_EQ(info.get_local_upd_page1_top_addr(false, 0x100, 0xFFFFFFFF), 2359040u);  // 0x1FFF00 + 0x40000
    // Already the first doubled entry lies above O: nothing is added.
    set_galloch(info, 0x10000, 0x1FFFFF, {0x10000, 0x20000});
    EXPECT_EQ(info.get_local_upd_page1_top_addr(false, 0x100, 0xFFFFFFFF), 2096890u);
    // An empty table adds nothing either.
    set_galloch(info, 0x10000, 0x1FFFFF, {});
    EXPECT_EQ(info.get_local_upd_page1_top_addr(false, 0x100, 0xFFFFFFFF), 2096890u);
    // Modulo 2^29: 0x20000063 - 0 + 1 = 0x20000064, of which 0x64 = 100 stays.
    set_galloch(info, 0, 0x20000063, {0});
    EXPECT_EQ(info.get_local_upd_page1_top_addr(true, 0, 0xFFFFFFFF), 100u);
    // Unsigned wrap: start above T gives T - start + 1 = 0xFFFFFFFF - 1 + 1;
    // 0xFFFFFFFF mod 2^29 = 0x1FFFFFFF = 536870911 -> 536870910.
    set_galloch(info, 0, 0x10, {0});
    EXPECT_EQ(info.get_local_upd_page1_top_addr(true, 0x12, 0xFFFFFFFF), 536870910u);
}

// ---------------------------------------------------------------------------
// Data positions

TEST(PcfQueries, DataPositionCountsRowsAndColumnsFromOne) {
    PGMIO_PCF_FILE_INFO info;
    EXPECT_EQ(info.get_data_position(1, 1), -100);
    EXPECT_EQ(info.get_data_position(0, 99), -100);
    const int32_t table[] = {11, 12, 13, 21, 22, 23, 31, 32, 33};
    info.set_data_position_table(table, 3);
    EXPECT_EQ(info.get_data_position(1, 1), 11);
    EXPECT_EQ(info.get_data_position(2, 3), 23);
    EXPECT_EQ(info.get_data_position(3, 1), 31);
    EXPECT_EQ(info.get_data_position(3, 3), 33);
    for (auto [row, column] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{4, 1}, std::pair{1, 4},
                               std::pair{-1, -1}, std::pair{INT32_MIN, 2}}) {
        EXPECT_NE(internal_error([&] { info.get_data_position(row, column); }), "<none>") << row << "," << column;
    }
    info.set_data_position_table(nullptr, 2);  // zero-filled
    EXPECT_EQ(info.get_data_position(2, 2), 0);
}

}  // namespace

}  // namespace pcf_queries_test
