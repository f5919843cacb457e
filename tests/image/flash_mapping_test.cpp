// The flash mapping's block lists, combined view, option-bits block, copy
// and ownership.
#include <gtest/gtest.h>

#include <memory>

#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_info_export.h"
#include "support/test_support.h"

namespace flash_mapping_test {

using test_support::internal_error;
using MAP = PGMIO_FLASH_MAPPING;

namespace {

PGMIO_LOGICAL_ADDR_DATA* block(const std::string& name, uint32_t start = 0, uint32_t bits = 16) {
    return new PGMIO_LOGICAL_ADDR_DATA(start, 0xFFFFFFFFu, nullptr, bits, bits, name, false, 0, true, false, false);
}

// Reaches the option-bits block and the firmware block, which only the
// layout builders set.
class TEST_MAP : public PGMIO_FLASH_MAPPING {
public:
    using PGMIO_FLASH_MAPPING::PGMIO_FLASH_MAPPING;
    void set_option(PGMIO_LOGICAL_ADDR_DATA* option) {
        delete m_option_data;
        m_option_data = option;
    }
    PGMIO_LOGICAL_ADDR_DATA* option() const { return m_option_data; }
    void set_cmf(PGMIO_LOGICAL_ADDR_DATA* cmf) { m_cmf_data = cmf; }
};

// A record with or without parallel-flash constants.
std::unique_ptr<PGMIO_PCF_FILE_INFO> record(bool with_cfi) {
    auto info = std::make_unique<PGMIO_PCF_FILE_INFO>();
    if (with_cfi) {
        PGMIO_CFI_CONSTANTS constants;
        PGMIO_CFI_CONSTANTS_LIST list{&constants};
        info->set_cfi_constants(&list);  // the record keeps a copy
    }
    return info;
}

}  // namespace

TEST(FlashMapping, EmptyMappingAnswersDefaults) {
    MAP map;
    for (uint32_t t = 0; t <= 8; ++t) EXPECT_EQ(map.get_n_pages(MAP::PGMIO_BLOCK_TYPE(t)), 0u) << t;
    for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(map.get_page(MAP::PGMIO_BLOCK_TYPE(t), 0), nullptr) << t;
    EXPECT_EQ(map.get_option_start_address(), 0u);
    map.set_option_start_address(0x40);  // no option block: nothing happens
    EXPECT_EQ(map.get_option_start_address(), 0u);
    EXPECT_EQ(map.get_loader_ip_version(), 0u);
    EXPECT_EQ(map.get_pcf_info(), nullptr);
}

TEST(FlashMapping, ListsKeepInsertionOrderPerType) {
    MAP map;
    auto* a = block("a");
    auto* b = block("b");
    auto* r = block("r");
    map.add_page(MAP::PGMIO_MAIN, a);
    map.add_page(MAP::PGMIO_MAIN, b);
    map.add_page(MAP::PGMIO_RBF_BLOCK, r);  // not owned by the mapping
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_MAIN), 2u);
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 0), a);
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 1), b);
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 2), nullptr);
    EXPECT_EQ(map.get_page(MAP::PGMIO_RBF_BLOCK, 0), r);
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_TOP_BOOT), 0u);
    delete r;
}

TEST(FlashMapping, UnknownBlockTypeIsInternalError) {
    MAP map;
    EXPECT_EQ(internal_error([&] { map.get_page(MAP::PGMIO_ALL_BLOCKS, 0); }), "Unsupported block type");
    std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> b(block("x"));
    EXPECT_EQ(internal_error([&] { map.add_page(MAP::PGMIO_BLOCK_TYPE(9), b.get()); }), "Unsupported block type");
    EXPECT_EQ(internal_error([] { MAP m(static_cast<const PGMIO_PCF_FILE_INFO*>(nullptr)); }), "pcf != NULL");
}

// Combined count: types 2 + 0 + 1, plus the option block only when the record
// has parallel-flash constants and the block is unlocked.
TEST(FlashMapping, CombinedCountAddsUnlockedOptionBlockOfParallelFlash) {
    struct CASE {
        bool cfi;
        bool option;
        bool locked;
        uint32_t expected;
    };
    for (const CASE c : {CASE{false, true, false, 3}, CASE{true, true, false, 4}, CASE{true, true, true, 3},
                         CASE{true, false, false, 3}}) {
        auto info = record(c.cfi);
        TEST_MAP map(info.get());
        map.add_page(MAP::PGMIO_MAIN, block("m"));
        map.add_page(MAP::PGMIO_BOTTOM_BOOT, block("b0"));
        map.add_page(MAP::PGMIO_BOTTOM_BOOT, block("b1"));
        map.add_page(MAP::PGMIO_HEX_BLOCK, block("h"));  // never in the combined view
        if (c.option) {
            auto* option = block("OPTION", 0x100);
            option->set_locked(c.locked);
            map.set_option(option);
        }
        EXPECT_EQ(map.get_n_pages(MAP::PGMIO_ALL_BLOCKS), c.expected)
            << "cfi " << c.cfi << " option " << c.option << " locked " << c.locked;
        EXPECT_EQ(map.get_n_pages(MAP::PGMIO_BLOCK_TYPE(200)), c.expected);
    }
}

TEST(FlashMapping, OptionStartAddressFollowsTheOptionBlock) {
    TEST_MAP map;
    map.set_option(block("OPTION", 0x20));
    EXPECT_EQ(map.get_option_start_address(), 0x20u);
    map.set_option_start_address(0x30000);
    EXPECT_EQ(map.get_option_start_address(), 0x30000u);
    EXPECT_EQ(map.option()->get_requested_start_address(), 0x30000u);
    map.set_loader_ip_version(0x0302);
    EXPECT_EQ(map.get_loader_ip_version(), 0x0302u);
}

// A copy is a plain mapping with deep copies of types 0-3 and the option
// block, the record, loader version and nothing of types 4-7 or the firmware.
TEST(FlashMapping, CopyIsDeepForOwnedBlocksOnly) {
    auto info = record(true);
    TEST_MAP source(info.get());
    const unsigned char bytes[2] = {0x12, 0x34};
    auto* main = new PGMIO_LOGICAL_ADDR_DATA(0x10, 0xFFFFFFFFu, bytes, 16, 16, "page", false, 0, true, false, false);
    source.add_page(MAP::PGMIO_MAIN, main);
    source.add_page(MAP::PGMIO_BOTTOM_BOOT, block("bb"));
    source.add_page(MAP::PGMIO_TOP_BOOT, block("tb"));
    source.add_page(MAP::PGMIO_HEX_BLOCK, block("hex"));
    std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> rbf(block("rbf")), raw(block("raw")), mbr(block("mbr")),
        pr(block("pr")), cmf(block("cmf"));
    source.add_page(MAP::PGMIO_RBF_BLOCK, rbf.get());
    source.add_page(MAP::PGMIO_PR_SOF_BLOCK, pr.get());
    source.add_page(MAP::PGMIO_RAW_DATA_BLOCK, raw.get());
    source.add_page(MAP::PGMIO_MBR_BLOCK, mbr.get());
    source.set_cmf(cmf.get());
    source.set_option(block("OPTION", 0x40));
    source.set_loader_ip_version(3);

    const PGMIO_FLASH_MAPPING& as_base = source;
    std::unique_ptr<PGMIO_FLASH_MAPPING> copy = std::make_unique<PGMIO_FLASH_MAPPING>(as_base);
    EXPECT_EQ(typeid(*copy), typeid(PGMIO_FLASH_MAPPING));
    EXPECT_EQ(copy->get_pcf_info(), info.get());
    EXPECT_EQ(copy->get_loader_ip_version(), 3u);
    EXPECT_EQ(copy->get_option_start_address(), 0x40u);
    for (auto t : {MAP::PGMIO_BOTTOM_BOOT, MAP::PGMIO_TOP_BOOT, MAP::PGMIO_MAIN, MAP::PGMIO_HEX_BLOCK}) {
        ASSERT_EQ(copy->get_n_pages(t), 1u) << t;
        EXPECT_NE(copy->get_page(t, 0), source.get_page(t, 0)) << t;
        EXPECT_EQ(copy->get_page(t, 0)->get_name(), source.get_page(t, 0)->get_name()) << t;
    }
    for (auto t : {MAP::PGMIO_RBF_BLOCK, MAP::PGMIO_PR_SOF_BLOCK, MAP::PGMIO_RAW_DATA_BLOCK, MAP::PGMIO_MBR_BLOCK})
        EXPECT_EQ(copy->get_n_pages(t), 0u) << t;
    const PGMIO_LOGICAL_ADDR_DATA* copied = copy->get_page(MAP::PGMIO_MAIN, 0);
    ASSERT_NE(copied->get_data(), nullptr);
    EXPECT_NE(copied->get_data(), main->get_data());
    EXPECT_EQ(copied->get_data()[0], 0x12);
    EXPECT_EQ(copied->get_data()[1], 0x34);
    // Its text has no firmware entry: the copy holds no firmware block.
    std::string text;
    copy->get_mapping_text(text, DEV_FAMILY_ASC);
    EXPECT_EQ(text.find("bcmf"), std::string::npos);
    // Destroying the copy leaves the source's blocks alone (ASan checks).
    copy.reset();
    EXPECT_EQ(source.get_page(MAP::PGMIO_MAIN, 0)->get_data()[0], 0x12);
}

TEST(FlashMapping, BaseBuildReportsSuccessAndBuildsNothing) {
    MAP map;
    std::deque<PGMIO_BITFIELD*> images;
    bool does_not_fit = true;
    EXPECT_TRUE(map.build_mapping(images, nullptr, does_not_fit, nullptr, false, false, nullptr, nullptr));
    EXPECT_FALSE(does_not_fit);
    EXPECT_TRUE(images.empty());
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_ALL_BLOCKS), 0u);
}

}  // namespace flash_mapping_test
