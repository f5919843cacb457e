// Logical address blocks: construction and copies, the bit setters and their
// invariants, byte-order conversion and the merge of whole-byte blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "support/test_support.h"

namespace logical_addr_test {

using test_support::internal_error;

namespace {

using BYTES = std::vector<uint8_t>;

BYTES bytes_of(const PGMIO_LOGICAL_ADDR_DATA& block) {
    const uint8_t* p = block.get_data();
    return p ? BYTES(p, p + (block.get_qword_size() + 7) / 8) : BYTES{};
}

// A whole-byte block holding `data`, asked for at `start`.
PGMIO_LOGICAL_ADDR_DATA block_of(const BYTES& data, uint32_t start) {
    const auto bits = static_cast<uint32_t>(data.size() * 8);
    return PGMIO_LOGICAL_ADDR_DATA(start, 0xFFFFFFFFu, data.data(), bits, bits, "b", false, 0, true, false, false);
}

}  // namespace

TEST(LogicalAddrData, FullConstructorFillsMissingDataWithOnesAndChecksBitsUsed) {
    PGMIO_LOGICAL_ADDR_DATA block(0x10, 0x20, nullptr, 12, 12, "page", true, 0, true, false, false);
    EXPECT_EQ(bytes_of(block), (BYTES{0xFF, 0xFF}));
    EXPECT_EQ(block.get_requested_start_address(), 0x10u);
    EXPECT_EQ(block.get_requested_end_address(), 0x20u);
    EXPECT_EQ(block.get_mapping_value_1(), 0xFFFFFFFFu);
    EXPECT_EQ(block.get_start_address(), 0u);
    EXPECT_EQ(block.get_first_flag(), 1);
    // The first flag is a byte: an update page keeps its descriptor number.
    EXPECT_EQ(PGMIO_LOGICAL_ADDR_DATA(0, 0, nullptr, 8, 8, "Page_0", 16, 0, true, false, false).get_first_flag(), 16);

    EXPECT_EQ(internal_error([] { PGMIO_LOGICAL_ADDR_DATA b(0, 0, nullptr, 8, 9, "x", false, 0, true, false, false); }),
              "n_bits_used <= size");

    PGMIO_LOGICAL_ADDR_DATA empty;
    EXPECT_EQ(empty.get_data(), nullptr);
    EXPECT_EQ(empty.get_requested_end_address(), 0xFFFFFFFFu);
    EXPECT_TRUE(empty.get_second_flag());
}

TEST(LogicalAddrData, CopyOwnsItsDataAndStartsUnplaced) {
    PGMIO_LOGICAL_ADDR_DATA block = block_of({1, 2, 3}, 0x40);
    block.set_address_range(0x100, 0x1FF);
    block.set_requested_end_address(0x77);
    block.set_external_endian(5);
    block.set_first_flag(0x9A);
    PGMIO_LOGICAL_ADDR_DATA copy(block);
    block.get_data()[0] = 9;
    EXPECT_EQ(bytes_of(copy), (BYTES{1, 2, 3}));
    EXPECT_EQ(copy.get_start_address(), 0u);
    EXPECT_EQ(copy.get_end_address(), 0u);
    EXPECT_EQ(copy.get_requested_start_address(), 0x40u);
    EXPECT_EQ(copy.get_requested_end_address(), 0x77u);
    EXPECT_EQ(copy.get_external_endian(), 5u);
    EXPECT_EQ(copy.get_first_flag(), 0x9A);

    // Assignment takes data, counts and orders but keeps the target's end
    // address and placed range.
    PGMIO_LOGICAL_ADDR_DATA target = block_of({7}, 0);
    target.set_address_range(4, 5);
    target.set_requested_end_address(0x99);
    target = copy;
    EXPECT_EQ(bytes_of(target), (BYTES{1, 2, 3}));
    EXPECT_EQ(target.get_requested_start_address(), 0x40u);
    EXPECT_EQ(target.get_requested_end_address(), 0x99u);
    EXPECT_EQ(target.get_start_address(), 4u);
    EXPECT_EQ(target.get_external_endian(), 5u);
    EXPECT_EQ(target.get_first_flag(), 0x9A);
}

TEST(LogicalAddrData, SetBitsWritesLeastSignificantBitFirstAndChecksTheRangeIn64Bits) {
    PGMIO_LOGICAL_ADDR_DATA block(0, 0, BYTES{0, 0}.data(), 16, 16, "b", false, 0, true, false, false);
    block.set_bits(3, 4, 10);
    EXPECT_EQ(bytes_of(block), (BYTES{0x50, 0x00}));
    block.set_bits(6, 4, 0xF);  // across the byte boundary
    EXPECT_EQ(bytes_of(block), (BYTES{0xD0, 0x03}));

    EXPECT_EQ(internal_error([&] { block.set_bits(14, 3, 0); }), "(index + n_bits) <= m_size");
    // index + n_bits wraps to 1 in 32 bits; the check must still refuse it.
    EXPECT_EQ(internal_error([&] { block.set_bits(0xFFFFFFFFu, 2, 3); }), "(index + n_bits) <= m_size");
    EXPECT_EQ(bytes_of(block), (BYTES{0xD0, 0x03}));

    PGMIO_LOGICAL_ADDR_DATA no_data;
    no_data.set_bits(0xFFFFFFFFu, 2, 3);  // nothing to write into: ignored
    EXPECT_EQ(no_data.get_data(), nullptr);
}

TEST(LogicalAddrData, SizeOffsetAndBitsUsedInvariants) {
    PGMIO_LOGICAL_ADDR_DATA block = block_of({1, 2}, 0);
    EXPECT_EQ(internal_error([&] { block.set_offset(1); }), "(offset + m_n_bits_used) <= m_size");
    block.set_n_bits_used(8);
    block.set_offset(8);
    EXPECT_EQ(internal_error([&] { block.set_n_bits_used(9); }), "(m_offset + n_bits_used) <= m_size");
    EXPECT_EQ(internal_error([&] { block.set_size(0); }), "size > 0");
    block.set_size(24);
    EXPECT_EQ(bytes_of(block), (BYTES{0, 0, 0}));

    // set_data keeps a larger block's size and bytes beyond; a smaller block
    // is re-made at the new size.
    block.get_data()[2] = 0xAA;
    const BYTES two{5, 6};
    block.set_data(12, two.data());
    EXPECT_EQ(bytes_of(block), (BYTES{5, 6, 0xAA}));
    EXPECT_FALSE(block.get_second_flag());
    const BYTES four{1, 2, 3, 4};
    block.set_data(32, four.data());
    EXPECT_EQ(block.get_qword_size(), 32u);
    EXPECT_EQ(bytes_of(block), four);
    EXPECT_EQ(internal_error([&] { block.set_data(8, nullptr); }), "data != NULL");
}

TEST(LogicalAddrData, ChangeEndianReversesWordsAndRestores) {
    PGMIO_LOGICAL_ADDR_DATA block = block_of({1, 2, 3, 4, 5, 6, 7, 8}, 0);
    EXPECT_TRUE(block.change_endian(5));
    EXPECT_EQ(bytes_of(block), (BYTES{4, 3, 2, 1, 8, 7, 6, 5}));
    EXPECT_EQ(block.get_current_endian(), 5u);
    EXPECT_TRUE(block.change_endian(5));  // already there
    EXPECT_TRUE(block.change_endian(0));
    EXPECT_EQ(bytes_of(block), (BYTES{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(block.get_current_endian(), 0u);

    // Reversed in 4-byte words, then asked for 2-byte words: back to natural
    // first, then reversed in pairs.
    EXPECT_TRUE(block.change_endian(5));
    EXPECT_TRUE(block.change_endian(3));
    EXPECT_EQ(bytes_of(block), (BYTES{2, 1, 4, 3, 6, 5, 8, 7}));
    EXPECT_TRUE(block.change_endian(PGMIO_LOGICAL_ADDR_DATA::PGMIO_NATURAL_ENDIAN));
    EXPECT_EQ(bytes_of(block), (BYTES{1, 2, 3, 4, 5, 6, 7, 8}));

    // Named orders stand for the block's own.
    block.set_external_endian(5);
    EXPECT_TRUE(block.change_endian(PGMIO_LOGICAL_ADDR_DATA::PGMIO_EXTERNAL_ENDIAN));
    EXPECT_EQ(bytes_of(block), (BYTES{4, 3, 2, 1, 8, 7, 6, 5}));
    EXPECT_TRUE(block.change_endian(PGMIO_LOGICAL_ADDR_DATA::PGMIO_INTERNAL_ENDIAN));
    EXPECT_EQ(bytes_of(block), (BYTES{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(LogicalAddrData, ChangeEndianGrowsAWholeBlockButRefusesAPartialRange) {
    PGMIO_LOGICAL_ADDR_DATA six = block_of({1, 2, 3, 4, 5, 6}, 0);
    EXPECT_TRUE(six.change_endian(5));
    EXPECT_EQ(six.get_qword_size(), 64u);
    EXPECT_EQ(bytes_of(six), (BYTES{4, 3, 2, 1, 0xFF, 0xFF, 6, 5}));

    PGMIO_LOGICAL_ADDR_DATA longer = block_of({1, 2, 3, 4, 5, 6, 7, 8}, 0);
    EXPECT_FALSE(longer.change_endian(5, 6, 0));
    EXPECT_EQ(bytes_of(longer), (BYTES{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(longer.get_current_endian(), 0u);

    // Same parity: nothing to do, and the current order stays.
    EXPECT_TRUE(longer.change_endian(4));
    EXPECT_EQ(longer.get_current_endian(), 0u);

    // A caller's buffer is converted instead of the block's data.
    BYTES buffer{1, 2, 3, 4};
    EXPECT_TRUE(longer.change_endian(5, 4, 0, buffer.data()));
    EXPECT_EQ(buffer, (BYTES{4, 3, 2, 1}));
    EXPECT_EQ(bytes_of(longer), (BYTES{1, 2, 3, 4, 5, 6, 7, 8}));

    PGMIO_LOGICAL_ADDR_DATA odd(0, 0, nullptr, 12, 12, "b", false, 0, true, false, false);
    EXPECT_EQ(internal_error([&] { odd.change_endian(5); }), "(this->get_size() % 8 == 0)");
    PGMIO_LOGICAL_ADDR_DATA short_block = block_of({1, 2, 3, 4}, 0);
    EXPECT_EQ(internal_error([&] { short_block.change_endian(5, 4, 4); }), "(offset + n_bytes) <= n_current_bytes");
}

TEST(LogicalAddrData, MergeJoinsWholeByteBlocksInListOrder) {
    PGMIO_LOGICAL_ADDR_DATA a = block_of({0xA1, 0xA2}, 0x100);
    PGMIO_LOGICAL_ADDR_DATA b = block_of({0xB1}, 0x80);
    std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> merged(pgmio_merge_logical_addr_data({&a, &b}, "all", 0));
    EXPECT_EQ(merged->get_qword_size(), 24u);
    EXPECT_EQ(merged->get_qword_n_bits_used(), 24u);
    EXPECT_EQ(bytes_of(*merged), (BYTES{0xA1, 0xA2, 0xB1}));
    EXPECT_EQ(merged->get_requested_start_address(), 0x80u);
    EXPECT_EQ(merged->get_requested_end_address(), 0xFFFFFFFFu);
    EXPECT_EQ(merged->get_name(), "all");

    std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> ended(pgmio_merge_logical_addr_data({&b}, "one", 0x1234));
    EXPECT_EQ(ended->get_requested_end_address(), 0x1234u);
}

TEST(LogicalAddrData, MergeRefusesPartialBlocks) {
    PGMIO_LOGICAL_ADDR_DATA partial(0, 0, nullptr, 16, 8, "p", false, 0, true, false, false);
    PGMIO_LOGICAL_ADDR_DATA offset(0, 0, nullptr, 16, 8, "o", false, 8, true, false, false);
    PGMIO_LOGICAL_ADDR_DATA odd(0, 0, nullptr, 12, 12, "b", false, 0, true, false, false);
    EXPECT_EQ(internal_error([&] { delete pgmio_merge_logical_addr_data({&partial}, "x", 0); }),
              "(*iter)->get_qword_n_bits_used() == (*iter)->get_qword_size()");
    offset.set_n_bits_used(8);
    EXPECT_NE(internal_error([&] { delete pgmio_merge_logical_addr_data({&offset}, "x", 0); }), "<none>");
    EXPECT_EQ(internal_error([&] { delete pgmio_merge_logical_addr_data({&odd}, "x", 0); }),
              "((*iter)->get_qword_size() % 8) == 0");
    EXPECT_NE(internal_error([] { delete pgmio_merge_logical_addr_data({}, "x", 0); }), "<none>");
}

}  // namespace logical_addr_test
