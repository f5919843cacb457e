// The conversion setup's data model and the contents that need no object
// file: a new setup, the list template, the page rules and page accessors,
// data files, flash layout records, rankings, the firmware page, the
// accessors backed by the output options and the clock check. Devices come
// from the shipped synthetic database: configuration devices of families
// 10 (LCVQ256, the flashdb-only SYNGFPQ16), 40 (CFI_512MB) and 70 (LCV16),
// and SYNIMG16 (family 12) as a device of any other family.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "basekit/keymem.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/test_support.h"

namespace cof_model_test {

namespace {

using test_support::internal_error;

// A copy would share pages, and through them chain elements, with the setup
// it came from, and both destructors would delete them.
static_assert(!std::is_copy_constructible_v<PGMIO_CCF> && !std::is_copy_assignable_v<PGMIO_CCF>);
static_assert(!std::is_copy_constructible_v<CCF_PAGE> && !std::is_copy_assignable_v<CCF_PAGE>);
// The shared default item of get_item is read-only.
static_assert(std::is_same_v<decltype(std::declval<PGMIO_LIST<HEX_FILE>&>().get_item(0)), const HEX_FILE&>);
static_assert(
    std::is_same_v<decltype(std::declval<PGMIO_LIST<PGM_CHAIN_ELEMENT*>&>().get_item(0)), PGM_CHAIN_ELEMENT* const&>);

std::unique_ptr<PGMIO_CCF> make_setup(PGMIO_FILE_OPTIONS* options, unsigned width, unsigned n_pages,
                                      const std::string& device = "NONE") {
    return std::make_unique<PGMIO_CCF>(FIO_PATH("/tmp/out.pof"), device, options, width, n_pages, false, 10.0, 1.0,
                                       false, true);
}

std::vector<std::pair<uint32_t, uint32_t>> ranks(PGMIO_CCF& setup) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const PGMIO_CCF::CCF_RANK& r : *setup.get_rankings()) out.emplace_back(r.m_type, r.m_index);
    return out;
}

std::vector<unsigned> ids(const MSG_RECORDER& recorder) { return test_support::message_ids(recorder); }

class CofModel : public ::testing::Test {
protected:
    void SetUp() override { cfg_test_clear(); }
    void TearDown() override { cfg_test_clear(); }
    PGMIO_FILE_OPTIONS options;
};

// ---- A new setup -----------------------------------------------------------

struct NEW_CASE {
    const char* name;
    unsigned width;
    unsigned n_pages;
    const char* device;
    const char* expected_device;
};

TEST_F(CofModel, NewSetupKeepsItsArgumentsAndStartsWithNineEmptyOneColumnPages) {
    const NEW_CASE cases[] = {
        {"one page", 1, 1, "LCVQ256", "LCVQ256"},
        {"nothing", 0, 0, "", "NONE"},
        {"nine of each, unchecked", 9, 9, "", "NONE"},
        {"three columns two pages", 3, 2, "LCV16", "LCV16"},
    };
    for (const NEW_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto setup = make_setup(&options, c.width, c.n_pages, c.device);
        EXPECT_EQ(setup->get_width(), c.width);
        EXPECT_EQ(setup->get_n_pages(), c.n_pages);
        EXPECT_EQ(*setup->get_device(), c.expected_device);
        EXPECT_EQ(setup->get_page(), 0u);
        // Every slot the page rule reaches has one column, no element and
        // the whole memory as its range.
        for (unsigned page = 0; page < 9; ++page) {
            if (page >= c.n_pages && page != CCF_PAGE_CMF) continue;
            EXPECT_EQ(setup->get_end_address(page), 0xFFFFFFFFu) << page;
            EXPECT_EQ(setup->get_start_address(page), 0u) << page;
            EXPECT_EQ(setup->get_page_flags(page), 0u) << page;
            EXPECT_EQ(setup->get_n_sof_files(0, page), 0u) << page;
            EXPECT_EQ(setup->get_device_chain(1, page).size(), 0u) << page;
        }
        EXPECT_EQ(setup->get_nrb_addr(), 0xFFFFFFFFu);
        EXPECT_EQ(setup->get_max_nrb_addr(), 0xFFFFFFFFu);
        EXPECT_EQ(setup->get_nrb_size(), 0xFFFFFFFFu);
        EXPECT_EQ(setup->get_pfl_cfi_pof_version(), 3u);
        EXPECT_EQ(setup->get_final_cascaded_asc_count(), 1u);
        EXPECT_EQ(setup->get_prompt_cascaded_asc_count(), 1u);
        EXPECT_TRUE(setup->get_rpd_little_endian());
        EXPECT_TRUE(setup->get_ignore_lcvs_id_check());
        EXPECT_FALSE(setup->get_no_dvq_limits());
        EXPECT_FALSE(setup->is_hdvq_flow());
        EXPECT_EQ(setup->get_key_prog_options(), 0u);
        EXPECT_TRUE(setup->get_rankings()->empty());
        EXPECT_EQ(setup->get_output_file(), FIO_PATH("/tmp/out.pof"));
        EXPECT_TRUE(setup->get_diff_path().empty());
        EXPECT_EQ(setup->get_dvq_advanced_options(), nullptr);
        EXPECT_EQ(setup->get_internal_configuration_option(), nullptr);
        EXPECT_EQ(setup->get_file_options(), &options);
    }
}

TEST_F(CofModel, NoDvqLimitsFollowsTheDeveloperSettingAtConstruction) {
    cfg_test_set_value("pgmw_no_dvq_limits", "on");
    EXPECT_TRUE(make_setup(&options, 1, 1)->get_no_dvq_limits());
    cfg_test_set_value("pgmw_no_dvq_limits", "off");
    EXPECT_FALSE(make_setup(&options, 1, 1)->get_no_dvq_limits());
}

TEST_F(CofModel, KeyProgrammingOptionsKeepBitsZeroToFour) {
    auto setup = make_setup(&options, 1, 1);
    setup->set_key_prog_options(0xFF);
    EXPECT_EQ(setup->get_key_prog_options(), 0x1Fu);
    setup->set_key_prog_options(0x05);
    EXPECT_EQ(setup->get_key_prog_options(), 0x05u);
}

// ---- The list template ------------------------------------------------------

PGMIO_LIST<HEX_FILE> named(const std::string& names) {
    PGMIO_LIST<HEX_FILE> list;
    for (char c : names) {
        HEX_FILE f;
        f.m_name = std::string(1, c);
        list.push_back(f);
    }
    return list;
}

std::string names_of(const PGMIO_LIST<HEX_FILE>& list) {
    std::string out;
    for (const HEX_FILE& f : list) out += f.m_name;
    return out;
}

struct MOVE_CASE {
    const char* name;
    const char* before;
    int first, count, offset;
    bool ok;
    const char* after;
};

TEST(CofList, MoveShiftsABlockAndKeepsItsOrder) {
    const MOVE_CASE cases[] = {
        {"two forward by one", "ABCD", 0, 2, 1, true, "CABD"},
        {"two back by one", "ABCDE", 2, 2, -1, true, "ACDBE"},
        {"move_down of the one before the last", "ABCD", 2, 1, 1, true, "ABDC"},
        {"move_up of the last", "ABCD", 3, 1, -1, true, "ABDC"},
        {"forward to the end", "ABCD", 0, 1, 3, true, "BCDA"},
        {"back to the front", "ABCD", 2, 2, -2, true, "CDAB"},
        {"offset 0", "ABCD", 1, 2, 0, true, "ABCD"},
        {"move_up of the first fails", "ABCD", 0, 1, -1, false, "ABCD"},
        {"move_down of the last fails", "ABCD", 3, 1, 1, false, "ABCD"},
        {"past the end fails", "ABCD", 1, 1, 3, false, "ABCD"},
        {"negative first fails", "ABCD", -1, 1, 1, false, "ABCD"},
        {"negative count fails", "ABCD", 1, -1, 1, false, "ABCD"},
        // The block must lie inside the list.
        {"block running past the end fails", "ABCD", 3, 2, -1, false, "ABCD"},
        {"block on an empty list fails", "", 0, 1, 1, false, ""},
    };
    for (const MOVE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_LIST<HEX_FILE> list = named(c.before);
        EXPECT_EQ(list.move(c.first, c.count, c.offset), c.ok);
        EXPECT_EQ(names_of(list), c.after);
    }
    PGMIO_LIST<HEX_FILE> list = named("ABCD");
    EXPECT_FALSE(list.move_up(0, 1));
    EXPECT_FALSE(list.move_down(3, 1));
    EXPECT_TRUE(list.move_up(3, 1));
    EXPECT_TRUE(list.move_down(0, 1));
    EXPECT_EQ(names_of(list), "BADC");
}

TEST(CofList, AddAndDeleteFollowThePositionRules) {
    PGMIO_LIST<HEX_FILE> list = named("AB");
    HEX_FILE x;
    x.m_name = "X";
    EXPECT_TRUE(list.add_item(x, 2));  // the count appends
    EXPECT_EQ(names_of(list), "ABX");
    EXPECT_FALSE(list.add_item(x, 4));  // count + 1 fails
    EXPECT_EQ(names_of(list), "ABX");
    EXPECT_TRUE(list.add_item(x, 0));
    EXPECT_TRUE(list.add_item(x, UINT32_MAX));
    EXPECT_EQ(names_of(list), "XABXX");
    EXPECT_EQ(list.n_items(), 5u);

    EXPECT_FALSE(list.del_item(5));
    EXPECT_TRUE(list.del_item(1));
    EXPECT_EQ(names_of(list), "XBXX");
    EXPECT_TRUE(list.del_item(UINT32_MAX));
    EXPECT_TRUE(list.del_item(2));  // count - 1: the last
    EXPECT_EQ(names_of(list), "XB");

    PGMIO_LIST<HEX_FILE> empty;
    EXPECT_FALSE(empty.del_item(UINT32_MAX));
    EXPECT_FALSE(empty.del_item(0));
    PGMIO_LIST<PGM_CHAIN_ELEMENT*> chain;
    EXPECT_FALSE(chain.del_item(UINT32_MAX));
    EXPECT_TRUE(chain.clr_list());
}

TEST(CofList, GetItemPastTheEndAnswersTheInstancesDefault) {
    PGMIO_LIST<HEX_FILE> files = named("A");
    EXPECT_EQ(files.get_item(0).m_name, "A");
    const HEX_FILE& file = files.get_item(1);
    EXPECT_TRUE(file.m_path.empty());
    EXPECT_EQ(file.m_offset, 0u);
    EXPECT_TRUE(file.m_absolute_addressing);
    EXPECT_EQ(&files.get_item(7), &file);  // one shared item

    PGMIO_LIST<PGM_CHAIN_ELEMENT*> chain;
    EXPECT_EQ(chain.get_item(0), nullptr);

    PGMIO_LIST<CCF_MBR> mbrs;
    EXPECT_TRUE(mbrs.get_item(UINT32_MAX).m_name.empty());
    EXPECT_EQ(mbrs.get_item(0).m_type, 13u);
    EXPECT_EQ(mbrs.get_item(0).m_size, 0u);
    EXPECT_EQ(mbrs.get_item(0).m_data, nullptr);

    PGMIO_LIST<CCF_PARTITION> partitions;
    EXPECT_EQ(partitions.get_item(0).m_type, 10u);
    EXPECT_EQ(partitions.get_item(0).m_size, 0u);
    EXPECT_TRUE(partitions.get_item(0).m_files.empty());
}

// ---- Pages -------------------------------------------------------------------

TEST_F(CofModel, PageCountCurrentPageAndWidthFollowTheirRanges) {
    auto setup = make_setup(&options, 1, 3);
    EXPECT_TRUE(setup->set_n_pages(8));
    EXPECT_FALSE(setup->set_n_pages(9));
    EXPECT_EQ(setup->get_n_pages(), 8u);
    EXPECT_TRUE(setup->set_n_pages(0));
    setup->set_next_page();  // no user page to step to
    EXPECT_EQ(setup->get_page(), 0u);
    ASSERT_TRUE(setup->set_n_pages(3));

    EXPECT_TRUE(setup->set_page(8));  // the firmware page
    EXPECT_EQ(setup->get_page(), 8u);
    EXPECT_FALSE(setup->set_page(9));
    EXPECT_EQ(setup->get_page(), 8u);
    ASSERT_TRUE(setup->set_page(2));
    setup->set_next_page();
    EXPECT_EQ(setup->get_page(), 0u);
    setup->set_prev_page();
    EXPECT_EQ(setup->get_page(), 7u);
    setup->set_prev_page();
    EXPECT_EQ(setup->get_page(), 6u);

    EXPECT_FALSE(setup->set_width(0));
    EXPECT_FALSE(setup->set_width(9));
    EXPECT_EQ(setup->get_width(), 1u);
    EXPECT_TRUE(setup->set_width(4));
    EXPECT_EQ(setup->get_width(), 4u);
    EXPECT_EQ(static_cast<uint32_t>(options.get_option_value(PGMIO_PCF_OPTIONS_ENUM(1))), 4u);
}

TEST_F(CofModel, PageNumbersFlagsAndTableFollowTheirRules) {
    auto setup = make_setup(&options, 1, 2);
    EXPECT_TRUE(setup->set_page_number(3, 1));
    EXPECT_EQ(setup->get_page_flags(1), 1u << 3);
    EXPECT_EQ(setup->get_page_table(1), 3u);
    EXPECT_TRUE(setup->set_page_number(9, 1));  // no flag, but the table entry
    EXPECT_EQ(setup->get_page_flags(1), 1u << 3);
    EXPECT_EQ(setup->get_page_table(1), 9u);
    EXPECT_FALSE(setup->set_page_number(0, 8));
    EXPECT_TRUE(setup->set_page_number(4, 5));  // user slot, whatever the count

    EXPECT_TRUE(setup->clr_page_number(3, 1));
    EXPECT_EQ(setup->get_page_flags(1), 0u);
    EXPECT_EQ(setup->get_page_table(1), 9u);
    EXPECT_FALSE(setup->clr_page_number(4, 5));  // counted page only
    EXPECT_EQ(setup->get_page_flags(5), 1u << 4);

    setup->set_page_table(6, 0);
    EXPECT_EQ(setup->get_page_table(0), 6u);
    // Slots past the arrays fail quietly.
    setup->set_page_table(6, 8);
    setup->set_page_table(6, UINT32_MAX);
    EXPECT_EQ(setup->get_page_table(8), 0u);
    EXPECT_EQ(setup->get_page_table(UINT32_MAX), 0u);
    EXPECT_EQ(setup->get_page_flags(9), 0u);
    EXPECT_EQ(setup->get_page_flags(UINT32_MAX), 0u);
}

TEST_F(CofModel, PageValuesFollowTheirPageRules) {
    auto setup = make_setup(&options, 1, 2);
    setup->set_start_address(0x100, 8);
    EXPECT_EQ(setup->get_start_address(8), 0x100u);  // firmware page
    setup->set_start_address(0x200, 5);
    EXPECT_EQ(setup->get_start_address(5), 0u);  // past the count
    setup->set_end_address(0x2FF, 1);
    setup->set_requested_extra_space(64, 1);
    EXPECT_EQ(setup->get_end_address(1), 0x2FFu);
    EXPECT_EQ(setup->get_requested_extra_space(1), 64u);
    setup->set_page_user_name("boot", 1);
    EXPECT_EQ(setup->get_page_user_name(1), "boot");
    EXPECT_EQ(setup->get_page_user_name(7), "");
    setup->set_start_address(0x300, 9);  // no such slot
    setup->set_page(1);
    EXPECT_EQ(setup->get_end_address(UINT32_MAX), 0x2FFu);  // -1 is the current page

    setup->set_padding_mask(0xAB, 5);
    setup->set_padding_mask(0xCD, 1);
    setup->set_padding_mask(0xEF, 8);
    EXPECT_EQ(setup->get_padding_mask(1), 0xCDu);
    EXPECT_EQ(setup->get_padding_mask(8), 0u);
    ASSERT_TRUE(setup->set_n_pages(6));
    EXPECT_EQ(setup->get_padding_mask(5), 0u);
    EXPECT_EQ(setup->get_start_address(5), 0x200u);
}

struct FIRST_PAGE_CASE {
    const char* name;
    const char* device;
    bool no_dvq_limits;
    bool first_page_has_mode;
};

TEST_F(CofModel, FirstPageHasItsOwnAddressModeOnlyForFlashConfigurationDevices) {
    const FIRST_PAGE_CASE cases[] = {
        {"active-serial flash (10)", "LCVQ256", false, true},
        {"flash known only to the flash database (10)", "SYNGFPQ16", false, true},
        {"parallel flash (40)", "CFI_512MB", false, true},
        {"family 70", "LCV16", false, true},
        {"another family", "SYNIMG16", false, false},
        {"unknown name", "NOSUCHDEVICE", false, false},
        {"no device", "", false, false},
        {"another family without the limits", "SYNIMG16", true, true},
    };
    for (const FIRST_PAGE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto setup = make_setup(&options, 1, 2, c.device);
        setup->set_no_dvq_limits(c.no_dvq_limits);
        setup->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START_END);
        EXPECT_EQ(setup->get_addr_scheme(0),
                  c.first_page_has_mode ? PGMIO_PAGE_ADDRESS_START_END : PGMIO_PAGE_ADDRESS_AUTO);
        setup->set_addr_scheme(1, PGMIO_PAGE_ADDRESS_START_END);
        EXPECT_EQ(setup->get_addr_scheme(1), PGMIO_PAGE_ADDRESS_START_END);
        setup->set_addr_scheme(8, PGMIO_PAGE_ADDRESS_START);
        EXPECT_EQ(setup->get_addr_scheme(8), PGMIO_PAGE_ADDRESS_START);
        // A slot past the count keeps its mode but reads 0.
        setup->set_addr_scheme(5, PGMIO_PAGE_ADDRESS_START);
        EXPECT_EQ(setup->get_addr_scheme(5), PGMIO_PAGE_ADDRESS_AUTO);
        ASSERT_TRUE(setup->set_n_pages(6));
        EXPECT_EQ(setup->get_addr_scheme(5), PGMIO_PAGE_ADDRESS_START);
        setup->set_addr_scheme(9, PGMIO_PAGE_ADDRESS_START);  // no such slot
        EXPECT_EQ(setup->get_addr_scheme(9), PGMIO_PAGE_ADDRESS_AUTO);
    }
}

// ---- Data files, layout records, rankings, firmware page ---------------------

TEST_F(CofModel, DataFilesAreCopiedPlacedAndRanked) {
    auto setup = make_setup(&options, 1, 1);
    HEX_FILE f(FIO_PATH("/tmp/a.hex"), 5, true);
    f.m_absolute_addressing = false;

    EXPECT_TRUE(setup->add_bottom_boot_file(&f, UINT32_MAX, 0x100));
    EXPECT_EQ(setup->get_bottom_boot_file(0).m_offset, 0x100u);
    EXPECT_FALSE(setup->get_bottom_boot_file(0).m_absolute_addressing);
    EXPECT_TRUE(setup->get_bottom_boot_file(0).m_little_endian);
    EXPECT_TRUE(setup->add_bottom_boot_file(&f, 0, 0x80));  // before the first
    EXPECT_EQ(setup->get_bottom_boot_file(0).m_offset, 0x80u);
    EXPECT_FALSE(setup->add_bottom_boot_file(&f, 3, 0));
    EXPECT_EQ(setup->get_n_bottom_boot_files(), 2u);

    EXPECT_TRUE(setup->add_hex_file(&f, UINT32_MAX, 0x20, 7));
    EXPECT_EQ(setup->get_hex_file(0).m_offset, 0x20u);
    EXPECT_EQ(setup->get_hex_file(0).m_end_address, 7u);
    EXPECT_TRUE(setup->add_hex_file(&f, UINT32_MAX, 0x40, 8));
    EXPECT_FALSE(setup->add_hex_file(&f, 5, 0, 0));
    EXPECT_TRUE(setup->add_rbf_file(&f, UINT32_MAX, 0x60, 9));
    EXPECT_EQ(setup->get_rbf_file(0).m_end_address, 9u);
    EXPECT_TRUE(setup->add_top_boot_file(&f, UINT32_MAX, 1));
    EXPECT_TRUE(setup->add_main_block_file(&f, UINT32_MAX, 2));
    EXPECT_TRUE(setup->add_main_block_file(&f, UINT32_MAX, 3));
    EXPECT_EQ(f.m_offset, 5u);  // the caller's record is not touched

    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{3, 0}, {3, 0}, {4, 0}, {4, 1},
                                                                 {8, 0}, {0, 0}, {0, 0}, {0, 1}};
    EXPECT_EQ(ranks(*setup), expected);

    // Deleting and moving leave the rankings alone.
    EXPECT_TRUE(setup->move_down_main_block_files(0, 1));
    EXPECT_EQ(setup->get_main_block_file(0).m_offset, 3u);
    EXPECT_FALSE(setup->move_up_main_block_files(0, 1));
    EXPECT_TRUE(setup->del_main_block_file(UINT32_MAX));
    EXPECT_FALSE(setup->del_top_boot_file(1));
    EXPECT_TRUE(setup->del_top_boot_file(0));
    EXPECT_FALSE(setup->del_top_boot_file(UINT32_MAX));
    EXPECT_EQ(ranks(*setup), expected);
    EXPECT_TRUE(setup->get_top_boot_file(0).m_absolute_addressing);  // the default past the end
    EXPECT_TRUE(setup->get_rbf_file(4).m_path.empty());
}

TEST_F(CofModel, LayoutRecordsAreRankedByTheirTypeAndFoundPerType) {
    auto setup = make_setup(&options, 1, 1);
    CCF_MBR a{"a", PGMIO_COF_TREE_ITEM_TYPE(13), 0, 0, 16, nullptr};
    CCF_MBR b{"b", PGMIO_COF_TREE_ITEM_TYPE(14), 0, 0, 32, nullptr};
    CCF_MBR c{"c", PGMIO_COF_TREE_ITEM_TYPE(13), 0, 0, 48, nullptr};
    EXPECT_TRUE(setup->add_mbr(UINT32_MAX, a));
    EXPECT_TRUE(setup->add_mbr(UINT32_MAX, b));
    EXPECT_TRUE(setup->add_mbr(0, c));
    EXPECT_FALSE(setup->add_mbr(9, a));
    CCF_PARTITION p;
    p.m_name = "puf";
    p.m_type = PGMIO_COF_TREE_ITEM_TYPE(11);
    p.m_addr_mode = PGMIO_PAGE_ADDRESS_START;
    p.m_size = 4096;
    p.m_files.push_back({1, FIO_PATH("/tmp/puf.bin")});
    EXPECT_TRUE(setup->add_partition(UINT32_MAX, p));

    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{13, 0}, {14, 1}, {13, 0}, {11, 0}};
    EXPECT_EQ(ranks(*setup), expected);
    EXPECT_EQ(setup->get_n_mbrs(), 3u);
    EXPECT_EQ(setup->get_mbr(0).m_name, "c");
    const PGMIO_LIST<CCF_MBR> type13 = setup->get_mbrs(PGMIO_COF_TREE_ITEM_TYPE(13));
    ASSERT_EQ(type13.size(), 2u);
    EXPECT_EQ(type13[0].m_name, "c");
    EXPECT_EQ(type13[1].m_name, "a");
    EXPECT_EQ(setup->get_mbr(PGMIO_COF_TREE_ITEM_TYPE(14), 0).m_size, 32u);
    EXPECT_EQ(setup->get_partition(0).m_files.at(0).m_path, FIO_PATH("/tmp/puf.bin"));
    EXPECT_EQ(setup->get_partition_addr_scheme(0), PGMIO_PAGE_ADDRESS_START);
    EXPECT_EQ(setup->get_partitions(PGMIO_COF_TREE_ITEM_TYPE(11)).size(), 1u);
    EXPECT_EQ(setup->get_partitions(PGMIO_COF_TREE_ITEM_TYPE(12)).size(), 0u);
}

TEST_F(CofModel, FirmwarePageIsPlacedFromAddressZeroAndRankedOnce) {
    auto setup = make_setup(&options, 1, 0);
    setup->set_start_address(0x400, 8);
    EXPECT_TRUE(setup->add_cmf_data(5));
    EXPECT_EQ(setup->get_start_address(8), 0u);
    EXPECT_EQ(setup->get_addr_scheme(8), PGMIO_PAGE_ADDRESS_START);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{7, 5}};
    EXPECT_EQ(ranks(*setup), expected);
    EXPECT_EQ(internal_error([&] { setup->add_cmf_data(6); }), "!page_in_rank_list[CCF_PAGE_CMF]");
}

struct INTERNAL_CASE {
    const char* name;
    std::function<void(PGMIO_CCF&)> call;
    const char* text;
};

TEST_F(CofModel, BrokenInvariantsAreInternalErrors) {
    const char* const pr_text = "page != (UINT) -1 && page < UINT(m_pr_sof_pages.size())";
    const INTERNAL_CASE cases[] = {
        {"boot record without name",
         [](PGMIO_CCF& s) {
             s.add_mbr(UINT32_MAX, CCF_MBR{"", {}, 0, 0, 1, nullptr});
         },
         "!mbr.m_name.empty()"},
        {"empty boot record",
         [](PGMIO_CCF& s) {
             s.add_mbr(UINT32_MAX, CCF_MBR{"m", {}, 0, 0, 0, nullptr});
         },
         "mbr.m_size > 0"},
        {"partition without name",
         [](PGMIO_CCF& s) {
             CCF_PARTITION p;
             p.m_size = 1;
             s.add_partition(UINT32_MAX, p);
         },
         "!partition.m_name.empty()"},
        {"empty partition",
         [](PGMIO_CCF& s) {
             CCF_PARTITION p;
             p.m_name = "p";
             s.add_partition(UINT32_MAX, p);
         },
         "partition.m_size > 0"},
        {"boot record past the end", [](PGMIO_CCF& s) { s.get_mbr(0); },
         "pos != (UINT)-1 && pos < UINT(m_mbrs.size())"},
        {"boot record -1", [](PGMIO_CCF& s) { s.get_mbr(UINT32_MAX); }, "pos != (UINT)-1 && pos < UINT(m_mbrs.size())"},
        {"boot record of a type past the end", [](PGMIO_CCF& s) { s.get_mbr(PGMIO_COF_TREE_ITEM_TYPE(13), 0); },
         "pos < mbrs.size()"},
        {"partition past the end", [](PGMIO_CCF& s) { s.get_partition(0); },
         "pos != (UINT) -1 && pos < UINT(m_partitions.size())"},
        {"partition mode -1", [](PGMIO_CCF& s) { s.get_partition_addr_scheme(UINT32_MAX); },
         "pos != (UINT) -1 && pos < UINT(m_partitions.size())"},
        {"PR page mode", [](PGMIO_CCF& s) { s.get_pr_sof_addr_scheme(0); }, pr_text},
        {"PR page mode set", [](PGMIO_CCF& s) { s.set_pr_sof_addr_scheme(UINT32_MAX, PGMIO_PAGE_ADDRESS_AUTO); },
         pr_text},
        {"PR start", [](PGMIO_CCF& s) { s.get_pr_sof_start_address(0); }, pr_text},
        {"PR start set", [](PGMIO_CCF& s) { s.set_pr_sof_start_address(1, 0); }, pr_text},
        {"PR end", [](PGMIO_CCF& s) { s.get_pr_sof_end_address(UINT32_MAX); }, pr_text},
        {"PR end set", [](PGMIO_CCF& s) { s.set_pr_sof_end_address(1, 0); }, pr_text},
        {"PR user name", [](PGMIO_CCF& s) { s.get_pr_sof_user_name(0); }, pr_text},
        {"null element", [](PGMIO_CCF& s) { s.add_chain_element(nullptr, 0, 0, 0); }, "chain_element != NULL"},
        {"element without image",
         [](PGMIO_CCF& s) {
             PGM_CHAIN_ELEMENT element;
             s.add_chain_element(&element, 0, 0, 0);
         },
         "chain_element->get_bitfield() != NULL"},
    };
    for (const INTERNAL_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto setup = make_setup(&options, 1, 1);
        EXPECT_EQ(internal_error([&] { c.call(*setup); }), c.text);
    }
}

// PR pages without entries answer quietly where the Part says so.
TEST_F(CofModel, PartialReconfigurationGettersOfMissingPagesAnswerEmpty) {
    auto setup = make_setup(&options, 1, 1);
    EXPECT_EQ(setup->get_n_pr_sof_pages(), 0u);
    EXPECT_TRUE(setup->get_pr_sof_file(0).empty());
    EXPECT_TRUE(setup->get_pr_sof_file(UINT32_MAX).empty());
    EXPECT_TRUE(setup->get_pr_sof_device_chain(0).empty());
    FIO_PATH sof("/tmp/x.sof");
    EXPECT_FALSE(setup->add_pr_sof_file(&sof, 1, PGMIO_PAGE_ADDRESS_AUTO, 0, 0, "pr"));
    EXPECT_TRUE(setup->get_rankings()->empty());
}

struct RANK_CASE {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> before;
    std::vector<std::pair<uint32_t, uint32_t>> after;
};

TEST_F(CofModel, ReversingTheRankingsBringsBootBlocksFrontAndDataFilesLast) {
    const RANK_CASE cases[] = {
        {"top boot, main block, page", {{0, 10}, {0, 11}, {2, 0}}, {{0, 10}, {0, 11}, {2, 0}}},
        {"bottom boot, page", {{3, 0}, {2, 0}}, {{2, 0}, {3, 0}}},
        {"mixed", {{4, 0}, {0, 0}, {2, 1}, {3, 1}, {0, 1}, {9, 0}}, {{0, 0}, {0, 1}, {9, 0}, {2, 1}, {3, 1}, {4, 0}}},
        {"empty", {}, {}},
    };
    for (const RANK_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto setup = make_setup(&options, 1, 1);
        for (const auto& [type, index] : c.before) setup->get_rankings()->push_back({type, index});
        setup->reverse_rankings();
        EXPECT_EQ(ranks(*setup), c.after);
        EXPECT_TRUE(setup->is_hdvq_flow());
        setup->reverse_rankings();  // once only
        EXPECT_EQ(ranks(*setup), c.after);
    }
    auto setup = make_setup(&options, 1, 1);
    setup->get_rankings()->push_back({3, 0});
    setup->get_rankings()->push_back({2, 0});
    setup->set_hdvq_flow(true);
    setup->reverse_rankings();
    const std::vector<std::pair<uint32_t, uint32_t>> unchanged = {{3, 0}, {2, 0}};
    EXPECT_EQ(ranks(*setup), unchanged);
}

TEST_F(CofModel, FinalCascadedCountKeepsOneToThree) {
    auto setup = make_setup(&options, 1, 1);
    setup->set_final_cascaded_asc_count(3);
    EXPECT_EQ(setup->get_final_cascaded_asc_count(), 3u);
    setup->set_final_cascaded_asc_count(0);
    setup->set_final_cascaded_asc_count(4);
    EXPECT_EQ(setup->get_final_cascaded_asc_count(), 3u);
}

// ---- Accessors backed by the output options ----------------------------------

TEST_F(CofModel, OptionBackedAccessorsReadAndWriteTheOutputOptions) {
    auto setup = make_setup(&options, 1, 1);
    auto option = [&](uint32_t key) {
        return static_cast<uint32_t>(options.get_option_value(PGMIO_PCF_OPTIONS_ENUM(key)));
    };

    setup->set_ext_clk(true);
    EXPECT_EQ(option(6), 1u);
    EXPECT_EQ(option(5), 0u);
    setup->set_ext_clk(false);
    EXPECT_EQ(option(6), 0u);
    EXPECT_EQ(option(5), 1u);

    setup->set_freq_div(2.5);
    EXPECT_DOUBLE_EQ(options.get_clock_divisor(), 2.5);
    EXPECT_DOUBLE_EQ(setup->get_freq_div(), 3.5);
    setup->set_freq_div(0);
    setup->set_freq_div(-1);
    EXPECT_DOUBLE_EQ(options.get_clock_divisor(), 2.5);

    std::string device = "LCVQ512";
    setup->set_device(&device);
    EXPECT_EQ(*setup->get_device(), "LCVQ512");
    std::string eprom;
    options.get_configuration_eprom(eprom);
    EXPECT_EQ(eprom, "LCVQ512");

    setup->set_passive_prog_mode(PGMIO_CONFIG_SCHEME(7));
    EXPECT_EQ(options.get_mode(), PGMIO_CONFIG_SCHEME(7));
    EXPECT_EQ(setup->get_passive_prog_mode(), PGMIO_CONFIG_SCHEME(7));
    options.set_mode(PGMIO_CONFIG_SCHEME(3));
    EXPECT_EQ(setup->get_passive_prog_mode(), PGMIO_CONFIG_SCHEME(3));  // the options' scheme

    setup->set_user_code(0xCAFEF00D);
    EXPECT_EQ(option(10), 0xCAFEF00Du);
    EXPECT_EQ(setup->get_user_code(), 0xCAFEF00Du);
    setup->set_prog_res(true);
    EXPECT_TRUE(setup->get_prog_res());
    setup->set_low_voltage_eprom(true);
    EXPECT_EQ(option(15), 1u);
    EXPECT_TRUE(setup->get_low_voltage_eprom());
    setup->set_use_compression(true);
    EXPECT_EQ(option(28), 1u);

    setup->set_hex_address_count_down(true);
    EXPECT_FALSE(options.hex_address_count_up());
    EXPECT_TRUE(setup->get_hex_address_count_down());
    setup->set_hex_start_address(0x1000);
    EXPECT_EQ(options.get_hex_start_address(), 0x1000u);
    setup->set_lcvs_bin(true);
    EXPECT_TRUE(options.create_lcvs_bin_file());
    setup->set_sof_rpd(true);
    EXPECT_TRUE(options.create_sof_rpd_file());
    setup->set_rsu_upgrade(true);
    EXPECT_TRUE(options.is_rsu_upgrade());
    setup->set_auto_inc_user_code(true);
    EXPECT_TRUE(options.is_increment_jtag_eprom());
    setup->use_chksum_as_usercode(true);
    EXPECT_TRUE(options.get_use_eprom_auto_usercode());
    setup->set_int_clk_freq("66 MHz");
    EXPECT_DOUBLE_EQ(setup->get_int_clk_freq(), options.get_clock_frequency());
}

// ---- Clock check ---------------------------------------------------------------

struct CLOCK_CASE {
    const char* name;
    bool external;
    const char* frequency;
    double divisor;
    bool ok;
    std::vector<unsigned> ids;
};

TEST_F(CofModel, ClockCheckOfFamilySeventyDevices) {
    const CLOCK_CASE cases[] = {
        {"internal 50 MHz (33 asked), divisor 2.5", false, "33 MHz", 2.5, true, {}},
        {"internal 12 MHz (10 asked), divisor 1", false, "10 MHz", 1, true, {}},
        {"divisor 17", false, "33 MHz", 17, false, {210054}},
        {"divisor 3.5", false, "33 MHz", 3.5, false, {210054}},
        {"internal 60 MHz", false, "60 MHz", 1, false, {210054}},
        {"external 133 MHz", true, "133 MHz", 1, true, {}},
        {"external 134 MHz", true, "134 MHz", 1, false, {210054}},
    };
    const ZOD_AVOICE* lcv16 = ZOD_AVOICE_INDEX::lookup_device("LCV16");
    ASSERT_NE(lcv16, nullptr);
    for (const CLOCK_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_FILE_OPTIONS fo;
        auto setup = make_setup(&fo, 1, 1, "LCV16");
        setup->set_ext_clk(c.external);
        setup->set_int_clk_freq(c.frequency);
        setup->set_freq_div(c.divisor);
        MSG_RECORDER recorder;
        EXPECT_EQ(setup->check_file_options(lcv16), c.ok);
        EXPECT_EQ(ids(recorder), c.ids);
    }
}

TEST_F(CofModel, OtherFamiliesWarnAboutUpdatesAndPass) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("LCVQ256");
    ASSERT_NE(device, nullptr);
    auto setup = make_setup(&options, 1, 1, "LCVQ256");
    setup->set_freq_div(17);  // not looked at outside family 70
    {
        MSG_RECORDER recorder;
        EXPECT_TRUE(setup->check_file_options(device));
        EXPECT_TRUE(recorder.records().empty());
    }
    using SETTER = void (PGMIO_CCF::*)(bool);
    for (SETTER flag :
         {&PGMIO_CCF::set_apnd_remote_update, &PGMIO_CCF::set_base_remote_update, &PGMIO_CCF::set_base_local_update,
          &PGMIO_CCF::set_apnd_local_update, &PGMIO_CCF::set_complete_local_update}) {
        auto s = make_setup(&options, 1, 1, "LCVQ256");
        (s.get()->*flag)(true);
        MSG_RECORDER recorder;
        EXPECT_TRUE(s->check_file_options(device));
        ASSERT_EQ(ids(recorder), std::vector<unsigned>{210059});
        EXPECT_NE(recorder.records()[0].text.find("LCVQ256"), std::string::npos) << recorder.records()[0].text;
    }
}

}  // namespace

}  // namespace cof_model_test
