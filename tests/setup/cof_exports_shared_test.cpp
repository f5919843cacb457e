// The conversion setup as other tools of the suite reach it: through the
// shared libvellum's exported symbols only. A setup is built, filled with
// data files, layout records and pages, queried and destroyed, and each of
// the five list instances is used through its operations.
#include <gtest/gtest.h>

#include <string>

#include "pgmio_ccf_export.h"
#include "pgmio_file_options.h"

TEST(CofExports, SetupAndListsWorkThroughTheSharedLibrary) {
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 2, false, 10.0, 1.0, false, true);
    EXPECT_EQ(*setup.get_device(), "NONE");
    ASSERT_TRUE(setup.set_width(2));
    setup.set_page_user_name("boot", 1);
    EXPECT_EQ(setup.get_page_user_name(1), "boot");
    HEX_FILE file(FIO_PATH("/tmp/a.hex"), 0, false);
    ASSERT_TRUE(setup.add_hex_file(&file, UINT32_MAX, 0x20, 7));
    EXPECT_EQ(setup.get_hex_file(0).m_end_address, 7u);
    ASSERT_TRUE(setup.add_mbr(UINT32_MAX, CCF_MBR{"m", PGMIO_COF_TREE_ITEM_TYPE(13), 0, 0, 4, nullptr}));
    EXPECT_EQ(setup.get_mbrs(PGMIO_COF_TREE_ITEM_TYPE(13)).n_items(), 1u);
    CCF_PARTITION partition;
    partition.m_name = "p";
    partition.m_size = 8;
    ASSERT_TRUE(setup.add_partition(UINT32_MAX, partition));
    EXPECT_EQ(setup.get_partitions(PGMIO_COF_TREE_ITEM_TYPE(10)).get_item(0).m_size, 8u);
    EXPECT_EQ(setup.get_rankings()->size(), 3u);
    setup.reverse_rankings();
    EXPECT_EQ(setup.get_rankings()->back().m_type, 4u);
    EXPECT_TRUE(setup.get_device_chain(1, 0).empty());
    EXPECT_EQ(setup.get_cascaded_asc_count(), 1u);

    PGMIO_LIST<HEX_FILE> files;
    EXPECT_TRUE(files.add_item(file, 0));
    EXPECT_TRUE(files.move_down(0, 0));
    EXPECT_TRUE(files.del_item(0));
    PGMIO_LIST<PGM_CHAIN_ELEMENT*> chain;
    EXPECT_EQ(chain.get_item(0), nullptr);
    EXPECT_TRUE(chain.clr_list());
    PGMIO_LIST<CCF_PAGE*> pages;
    EXPECT_FALSE(pages.del_item(0));
    PGMIO_LIST<CCF_MBR> mbrs;
    EXPECT_EQ(mbrs.get_item(0).m_type, 13u);
    PGMIO_LIST<CCF_PARTITION> partitions;
    EXPECT_EQ(partitions.get_item(0).m_type, 10u);
    HEX_FILE_LIST list;
    EXPECT_TRUE(list.add_item(file, UINT32_MAX));
}
