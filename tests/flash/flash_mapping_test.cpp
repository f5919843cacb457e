// The flash mapping's layout reset and block ownership, per-block setters,
// partition table, power-on-reset delay names, the on-die flash block, and
// the shared byte helpers (bit reversal, little-endian store).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>

#include "mapping_fixture.h"
#include "pgmio_bit_vector_export.h"

namespace flash_mapping_test {

using namespace mapping_fixture;
using test_support::internal_error;

namespace {

BLOCK* named(const std::string& name, uint32_t start = 0) { return filled(name, start, 2); }

}  // namespace

TEST(FlashMappingLayout, ResetFreesUserBlocksAndForgetsAutomaticAddresses) {
    MAP map;
    map.add_page(MAP::PGMIO_HEX_BLOCK, named("hex0"));
    map.add_page(MAP::PGMIO_HEX_BLOCK, named("hex1"));
    map.add_page(MAP::PGMIO_RBF_BLOCK, named("rbf0"));
    map.add_page(MAP::PGMIO_MAIN, named("auto", 0x1000));
    map.set_page_start_address(MAP::PGMIO_MAIN, 0, 0x1000, true);
    map.add_page(MAP::PGMIO_MAIN, named("fixed", 0x2000));

    map.reset_layout();  // the freed blocks would show under LSan otherwise

    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_HEX_BLOCK), 0u);
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_RBF_BLOCK), 0u);
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 0), 0u);
    EXPECT_FALSE(map.is_page_address_auto(MAP::PGMIO_MAIN, 0));
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 1), 0x2000u);
    EXPECT_FALSE(map.is_page_address_auto(MAP::PGMIO_MAIN, 1));
}

// Blocks in all eight lists: the mapping frees 0-3 (and 4 through
// reset_layout), the caller frees its 5-7 blocks after the mapping; LSan
// reports a leak and ASan a double free.
TEST(FlashMappingLayout, OwnershipWithAndWithoutReset) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "with reset_layout" : "without reset_layout");
        std::vector<std::unique_ptr<BLOCK>> callers;
        {
            MAP map;
            for (uint32_t t = 0; t < 8; ++t) {
                BLOCK* b = named("b" + std::to_string(t));
                map.add_page(MAP::PGMIO_BLOCK_TYPE(t), b);
                if (t >= 5 || (t == 4 && !reset)) callers.emplace_back(b);
            }
            const uint8_t option[2] = {1, 2};
            map.set_option_data(0, option, 16, "OPTION_BITS");
            BLOCK firmware(0, 0xFFFFFFFFu, nullptr, 8, 8, "CMF", 0, 0, false, false, false);
            map.set_cmf_data_ptr(&firmware);
            if (reset) map.reset_layout();
        }
        callers.clear();
    }
}

TEST(FlashMappingLayout, SettersAndLookupsByType) {
    MAP map;
    map.add_page(MAP::PGMIO_RAW_DATA_BLOCK, block("PUF", 0x10, {1, 2}));
    map.add_page(MAP::PGMIO_RAW_DATA_BLOCK, block("PUF2", 0x20, {3, 4}));
    std::unique_ptr<BLOCK> owned(map.get_page(MAP::PGMIO_RAW_DATA_BLOCK, 0));
    std::unique_ptr<BLOCK> owned2(map.get_page(MAP::PGMIO_RAW_DATA_BLOCK, 1));

    ASSERT_NE(map.get_page_data(MAP::PGMIO_RAW_DATA_BLOCK, "PUF2"), nullptr);
    EXPECT_EQ(map.get_page_data(MAP::PGMIO_RAW_DATA_BLOCK, "PUF2")[0], 3);
    EXPECT_EQ(map.get_page_data(MAP::PGMIO_RAW_DATA_BLOCK, "PUF"), owned->get_data());
    EXPECT_EQ(map.get_page_data(MAP::PGMIO_RAW_DATA_BLOCK, "PU"), nullptr);

    map.set_page_start_address(MAP::PGMIO_RAW_DATA_BLOCK, 1, 0x400, true);
    map.set_page_end_address(MAP::PGMIO_RAW_DATA_BLOCK, 1, 0x7FF);
    map.set_page_user_name(MAP::PGMIO_RAW_DATA_BLOCK, 1, "SPT0");
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_RAW_DATA_BLOCK, 1), 0x400u);
    EXPECT_TRUE(map.is_page_address_auto(MAP::PGMIO_RAW_DATA_BLOCK, 1));
    EXPECT_EQ(owned2->get_requested_end_address(), 0x7FFu);
    EXPECT_EQ(map.get_page_user_name(MAP::PGMIO_RAW_DATA_BLOCK, 1), "SPT0");
    // Past the list nothing happens and the flag reads false.
    map.set_page_start_address(MAP::PGMIO_RAW_DATA_BLOCK, 5, 1, true);
    EXPECT_FALSE(map.is_page_address_auto(MAP::PGMIO_RAW_DATA_BLOCK, 5));

    BLOCK replacement(0x99, 0xFFFFFFFFu, nullptr, 8, 8, "NEW", 0, 0, false, false, false);
    map.update_page(MAP::PGMIO_RAW_DATA_BLOCK, 0, &replacement);
    EXPECT_EQ(map.get_page(MAP::PGMIO_RAW_DATA_BLOCK, 0), owned.get());
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_RAW_DATA_BLOCK, 0), 0x99u);

    EXPECT_EQ(internal_error([&] { map.update_page(MAP::PGMIO_RAW_DATA_BLOCK, 2, &replacement); }),
              "ptr->size() > index");
    EXPECT_EQ(internal_error([&] { map.is_page_address_auto(MAP::PGMIO_ALL_BLOCKS, 0); }), "Unsupported block type");
    EXPECT_EQ(internal_error([&] { map.get_page_data(MAP::PGMIO_ALL_BLOCKS, "PUF"); }), "Unsupported block type");
}

TEST(FlashMappingLayout, PartitionTableOrderAndAttributes) {
    MAP map;
    const uint8_t option[1] = {0};
    map.set_option_data(0, option, 8, "OPTION_BITS");
    BLOCK firmware(0, 0xFFFFFFFFu, nullptr, 8, 8, "CMF", 0, 0, false, false, false);
    map.set_cmf_data_ptr(&firmware);
    map.add_page(MAP::PGMIO_MAIN, named("FACTORY_IMAGE"));
    map.add_page(MAP::PGMIO_MAIN, named("FACTORY_IMAGEx"));
    std::vector<std::unique_ptr<BLOCK>> callers;
    for (const char* name : {"PUF", "SPT0", "SPT1", "CPB0", "CPB1", "CPB2"}) {
        callers.emplace_back(named(name));
        map.add_page(MAP::PGMIO_RAW_DATA_BLOCK, callers.back().get());
    }
    map.add_page(MAP::PGMIO_HEX_BLOCK, named("hex"));
    map.add_page(MAP::PGMIO_RBF_BLOCK, named("rbf"));
    callers.emplace_back(map.get_page(MAP::PGMIO_RBF_BLOCK, 0));
    callers.emplace_back(named("pr"));
    map.add_page(MAP::PGMIO_PR_SOF_BLOCK, callers.back().get());
    map.get_page(MAP::PGMIO_MAIN, 0)->set_address_range(0x100, 0x7FFF);

    std::vector<std::pair<std::string, int32_t>> table;
    for (const PGMIO_PARTITION_ENTRY& e : map.get_partition_table()) table.emplace_back(e.m_name, e.m_attribute);
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"OPTION_BITS", 3}, {"CMF", 3},  {"FACTORY_IMAGEx", 0}, {"FACTORY_IMAGE", 3}, {"CPB2", 0},
        {"CPB1", 1},        {"CPB0", 1}, {"SPT1", 1},           {"SPT0", 1},          {"PUF", 1},
        {"hex", 0},         {"rbf", 0},  {"pr", 0}};
    EXPECT_EQ(table, expected);
    EXPECT_EQ(map.get_partition_table()[3].m_start_address, 0x100u);
    EXPECT_EQ(map.get_partition_table()[3].m_end_address, 0x7FFFu);
}

TEST(FlashMappingLayout, PowerOnResetDelayNames) {
    EXPECT_EQ(MAP::get_por_delay_name(0), "Instant ON");
    EXPECT_EQ(MAP::get_por_delay_name(1), "Fast POR delay");
    EXPECT_EQ(MAP::get_por_delay_name(2), "Slow POR delay");
    EXPECT_EQ(MAP::get_por_delay_name(3), "Invalid");
    EXPECT_EQ(MAP::get_por_delay_name(0xFFFFFFFFu), "Invalid");
}

// Buffers of 3 and 6 bits: the block holds the second buffer's bits first,
// then the first's, packed least significant bit first, 16 bits in all;
// the same from buffers of their own and from buffers in one frame block,
// which stay the caller's.
TEST(FlashMappingLayout, OnDieFlashBlockPacksFramesLastFirst) {
    for (const bool in_block : {false, true}) {
        SCOPED_TRACE(in_block ? "frame block" : "own bytes");
        test_support::TempDir dir;
        SETUP setup(dir.path());
        setup.ccf->set_n_pages(4);
        setup.ccf->set_page(3);
        std::deque<PGMIO_BIT_VECTOR*> frames;
        if (in_block) {
            PGMIO_FRAME_BLOCK block(2);
            frames = {block.new_vector(3, PGMIO_BIT_VECTOR_TYPE(0)), block.new_vector(6, PGMIO_BIT_VECTOR_TYPE(0))};
            frames[0]->get_base_address()[0] = 0b101;
            frames[1]->get_base_address()[0] = 0b110011;
        } else {
            frames = {new PGMIO_BIT_VECTOR(3, 0, 0b101, PGMIO_BIT_VECTOR_TYPE(0)),
                      new PGMIO_BIT_VECTOR(6, 0, 0b110011, PGMIO_BIT_VECTOR_TYPE(0))};
        }
        BLOCK* made = nullptr;
        EXPECT_TRUE(pgmio_create_cfm_block(made, frames, setup.ccf.get()));
        std::unique_ptr<BLOCK> owned(made);
        EXPECT_EQ(frames[1]->get_base_address()[0], 0b110011);
        for (PGMIO_BIT_VECTOR* f : frames) delete f;
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->get_name(), "CFM3");
        EXPECT_EQ(made->get_qword_size(), 16u);
        EXPECT_EQ(made->get_qword_n_bits_used(), 16u);
        EXPECT_EQ(made->get_requested_start_address(), 0u);
        EXPECT_EQ(made->get_requested_end_address(), 0xFFFFFFFFu);
        // bits 0-5: 110011 (second buffer), bits 6-8: 101 (first), rest 0.
        EXPECT_EQ(made->get_data()[0], 0b01110011);
        EXPECT_EQ(made->get_data()[1], 0b00000001);
        EXPECT_FALSE(made->is_locked());
    }
}

TEST(FlashMappingHelpers, ReverseBitsMatchesTheBitLoopForEveryByte) {
    std::vector<uint8_t> all(256), copied(256);
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (v & (1u << b)) r |= 0x80u >> b;
        EXPECT_EQ(pgmio_reverse_bits(static_cast<unsigned char>(v)), r) << v;
        EXPECT_EQ(pgmio_reverse_bits_table()[v], r) << v;
        all[v] = static_cast<uint8_t>(v);
    }
    pgmio_reverse_bits_copy(copied.data(), all.data(), all.size());
    pgmio_reverse_bits_copy(all.data(), all.data(), all.size());  // in place
    EXPECT_EQ(copied, all);
    EXPECT_EQ(all[0x01], 0x80);
    EXPECT_EQ(all[0x0F], 0xF0);
}

TEST(FlashMappingHelpers, PutU32StoresLeastSignificantByteFirst) {
    unsigned char bytes[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    pgmio_put_u32_le(bytes + 1, 0x00002000u);
    const unsigned char expected[6] = {0xEE, 0x00, 0x20, 0x00, 0x00, 0xEE};
    EXPECT_EQ(std::memcmp(bytes, expected, 6), 0);
}

}  // namespace flash_mapping_test
