// The remote-update tables of a secure-device-manager flash layout: the CMF
// pointer block and the sub-partition table byte for byte in their stored
// (bit-reversed) form, their shifts by an offset, the check value against
// python3-crcmod, and the partition addresses handed to the image assembler.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "imageasm/imageasm.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_fw_image.h"
#include "support/test_support.h"

namespace cmf_pointer_block_test {

namespace {

using BYTES = std::vector<uint8_t>;
constexpr size_t k_block = PGMIO_CMF_POINTER_BLOCK_BYTES;

// The plain form of stored bytes.
BYTES plain(const BYTES& stored) {
    BYTES out(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) out[i] = pgmio_reverse_bits(stored[i]);
    return out;
}
uint32_t le32(const BYTES& b, size_t at) { return gen_load_le32(b.data() + at); }
uint64_t le64(const BYTES& b, size_t at) { return uint64_t{le32(b, at)} | uint64_t{le32(b, at + 4)} << 32; }

// A block as erased flash with a marked stretch: bytes 24-31 of the pointer
// block and 16-31 of the table are not written, only reversed.
BYTES erased_block() {
    BYTES b(k_block, 0xFF);
    for (size_t i = 16; i < 32; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}

PGMIO_PARTITION_ENTRY entry(const std::string& name, uint32_t start, uint32_t end, int32_t attribute = 0) {
    PGMIO_PARTITION_ENTRY e;
    e.m_name = name;
    e.m_start_address = start;
    e.m_end_address = end;
    e.m_attribute = attribute;
    return e;
}
std::vector<PGMIO_PARTITION_ENTRY*> pointers_to(std::vector<PGMIO_PARTITION_ENTRY>& table) {
    std::vector<PGMIO_PARTITION_ENTRY*> out;
    for (auto& e : table) out.push_back(&e);
    return out;
}

// crcmod's CRC-32/BZIP2 over the table's plain form with its check field 0.
uint32_t crcmod_bzip2_of_table(const BYTES& stored, uint32_t n_entries) {
    BYTES p = stored;
    for (size_t i = 0; i < 32 + 32 * size_t{n_entries}; ++i) p[i] = pgmio_reverse_bits(stored[i]);
    for (size_t i = 12; i < 16; ++i) p[i] = 0;
    test_support::TempDir dir;
    test_support::write_bytes(dir / "table.bin", p);
    int status = 0;
    const std::string out = test_support::command_output(
        "/usr/bin/python3 -c \"import sys, crcmod.predefined as p; "
        "print('%08x' % p.mkCrcFun('crc-32-bzip2')(open(sys.argv[1], 'rb').read()))\" " +
            (dir / "table.bin").string(),
        status);
    EXPECT_EQ(status, 0) << "python3-crcmod must be installed for /usr/bin/python3";
    return static_cast<uint32_t>(std::stoul(out, nullptr, 16));
}

}  // namespace

TEST(CmfPointerBlock, WrittenBlockHoldsHeadAndPointersReversedAndLeavesTheRest) {
    BYTES block = erased_block();
    pgmio_update_cmf_pointer_block(block.data(), {0x1000, 0x2345678, 0x123456789A});
    const BYTES p = plain(block);
    struct FIELD {
        size_t at;
        unsigned width;
        uint64_t value;
    };
    const FIELD fields[] = {{0, 4, 0x57789609}, {4, 4, 0x18},       {8, 8, 0x1000},      {16, 4, 0x20},
                            {20, 4, 0x1FC},     {32, 8, 0x1000},    {40, 8, 0x2345678},  {48, 8, 0x123456789A}};
    for (const FIELD& f : fields)
        EXPECT_EQ(f.width == 4 ? le32(p, f.at) : le64(p, f.at), f.value) << "offset " << f.at;
    // Bytes 24-31 are reversed with the head but keep their content.
    for (size_t i = 24; i < 32; ++i) EXPECT_EQ(p[i], i) << i;
    // The fourth slot and everything after it keep the erased bytes.
    for (size_t i = 56; i < k_block; ++i) ASSERT_EQ(block[i], 0xFF) << i;

    EXPECT_EQ(test_support::internal_error([&] { pgmio_update_cmf_pointer_block(nullptr, {1}); }), "data");
    EXPECT_EQ(test_support::internal_error([&] { pgmio_update_cmf_pointer_block(block.data(), {}); }),
              "image_pointers.size() > 0");
    EXPECT_EQ(test_support::internal_error(
                  [&] { pgmio_update_cmf_pointer_block(block.data(), std::vector<uint64_t>(509, 1)); }),
              "image_pointers.size() <= 508");
}

// The shift moves every pointer of the list and nothing else; it stops at
// the first erased or zero slot and never reads or writes past the block,
// whatever the stored list offset says (the test block is exactly 4096
// bytes, so the sanitizer sees any step outside it).
TEST(CmfPointerBlock, ShiftMovesEveryPointerAndStaysInsideTheBlock) {
    BYTES block = erased_block();
    pgmio_update_cmf_pointer_block(block.data(), {0x1000, 0x200000, 0xFFFFFFF0});
    const BYTES before = block;
    pgmio_offset_cmf_pointer_block(block.data(), 0x1000);
    const BYTES p = plain(block);
    EXPECT_EQ(le64(p, 32), 0x2000u);
    EXPECT_EQ(le64(p, 40), 0x201000u);
    EXPECT_EQ(le64(p, 48), 0x100000FF0u);  // 64-bit sum
    for (size_t i = 0; i < k_block; ++i) {
        if (i < 32 || i >= 56) {
            ASSERT_EQ(block[i], before[i]) << i;
        }
    }

    struct CASE {
        const char* what;
        std::vector<uint64_t> pointers;  // written first; none: an erased block
        uint32_t list_at;                // stored over the list offset
    };
    const CASE unchanged[] = {
        {"first slot erased", {}, 0x20},
        {"first slot zero", {0}, 0x20},
        {"list offset at the last word", {}, k_block - 4},
        {"list offset past the block", {}, 0xFFFFFFF8u},
    };
    for (const CASE& c : unchanged) {
        BYTES b(k_block, 0xFF);
        if (!c.pointers.empty()) pgmio_update_cmf_pointer_block(b.data(), c.pointers);
        BYTES offset_field(4);
        gen_store_le32(offset_field.data(), c.list_at);
        for (size_t i = 0; i < 4; ++i) b[16 + i] = pgmio_reverse_bits(offset_field[i]);
        const BYTES kept = b;
        pgmio_offset_cmf_pointer_block(b.data(), 0x1000);
        EXPECT_EQ(b, kept) << c.what;
    }

    // A full list of 508 pointers: every one moves, the walk ends at the
    // block's end.
    BYTES full(k_block, 0xFF);
    pgmio_update_cmf_pointer_block(full.data(), std::vector<uint64_t>(508, 0x40));
    pgmio_offset_cmf_pointer_block(full.data(), 2);
    const BYTES fp = plain(full);
    EXPECT_EQ(le64(fp, 32), 0x42u);
    EXPECT_EQ(le64(fp, k_block - 8), 0x42u);
    EXPECT_EQ(test_support::internal_error([] { pgmio_offset_cmf_pointer_block(nullptr, 1); }), "data");
}

TEST(SubPartitionTable, EntriesHeadAndCheckValue) {
    const std::string name15 = "ABCDEFGHIJKLMNO";
    const std::string name16 = "ABCDEFGHIJKLMNOP";
    std::vector<PGMIO_PARTITION_ENTRY> table = {
        entry("BOOT_INFO", 0x100000, 0x10FFFF, 3),
        entry(name15, 0x120000, 0x120000, 1),  // one byte long
        entry(name16, 0x130000, 0x13FFFF),
        entry("P", 0x140000, 0x14FFFF, -1),
    };
    BYTES block = erased_block();
    pgmio_update_sub_partition_block(block.data(), pointers_to(table), 0x100000);
    BYTES p = plain(block);
    EXPECT_EQ(le32(p, 0), 0x57713427u);
    EXPECT_EQ(le32(p, 4), 1u);
    EXPECT_EQ(le32(p, 8), 4u);
    for (size_t i = 16; i < 32; ++i) EXPECT_EQ(p[i], i) << "kept byte " << i;
    struct ROW {
        std::string stored_name;  // up to the NUL
        uint32_t start, length, attribute;
    };
    const ROW rows[] = {{"BOOT_INFO", 0, 0x10000, 3},
                        {name15, 0x20000, 1, 1},
                        {name15, 0x30000, 0x10000, 0},
                        {"P", 0x40000, 0x10000, 0xFFFFFFFF}};
    for (size_t k = 0; k < 4; ++k) {
        const size_t at = 32 + 32 * k;
        const ROW& r = rows[k];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[at])), r.stored_name) << k;
        EXPECT_EQ(le64(p, at + 16), r.start) << k;
        EXPECT_EQ(le32(p, at + 24), r.length) << k;
        EXPECT_EQ(le32(p, at + 28), r.attribute) << k;
    }
    EXPECT_EQ(p[32 + 32 + 15], 0) << "a 15-character name keeps its NUL in byte 15";
    EXPECT_EQ(p[32 + 96 + 2], 0xFF) << "bytes after the NUL keep their content";
    for (size_t i = 32 + 32 * 4; i < k_block; ++i) ASSERT_EQ(block[i], 0xFF) << i;

    // The check value is the one part not reversed: crcmod's CRC-32/BZIP2
    // over the plain table with the check field 0.
    EXPECT_EQ(le32(block, 12), crcmod_bzip2_of_table(block, 4));

    // Shifted: start addresses move (0 stays 0), names, lengths and
    // attributes stay, and the check value covers the shifted table.
    pgmio_offset_sub_partition_block(block.data(), 0x1000);
    const BYTES q = plain(block);
    const uint64_t shifted[] = {0, 0x21000, 0x31000, 0x41000};
    for (size_t k = 0; k < 4; ++k) {
        const size_t at = 32 + 32 * k;
        EXPECT_EQ(le64(q, at + 16), shifted[k]) << k;
        for (size_t i = 0; i < 16; ++i) EXPECT_EQ(q[at + i], p[at + i]) << k << " name byte " << i;
        EXPECT_EQ(le64(q, at + 24), le64(p, at + 24)) << k;
    }
    for (size_t i = 0; i < 32; ++i) {
        if (i < 12 || i >= 16) {
            EXPECT_EQ(q[i], p[i]) << "head byte " << i;
        }
    }
    EXPECT_EQ(le32(block, 12), crcmod_bzip2_of_table(block, 4));
}

// A stored count past the block's 127 entries is read as 127, so the shift
// never reaches past the block; the table comes back sealed.
TEST(SubPartitionTable, ShiftOfACorruptCountStaysInsideTheBlock) {
    BYTES block(k_block, 0);
    for (size_t i = 8; i < 12; ++i) block[i] = 0xFF;
    pgmio_offset_sub_partition_block(block.data(), 0x10);
    EXPECT_EQ(le32(block, 12), crcmod_bzip2_of_table(block, 127));
    EXPECT_EQ(test_support::internal_error([] { pgmio_offset_sub_partition_block(nullptr, 1); }), "data");
    std::vector<PGMIO_PARTITION_ENTRY> many(128, entry("X", 0, 0));
    EXPECT_EQ(test_support::internal_error([&] { pgmio_update_sub_partition_block(block.data(), pointers_to(many), 0); }),
              "partitions.size() <= 127");
    EXPECT_EQ(test_support::internal_error([] { pgmio_write_sub_partition_entry(nullptr, "X", 0, 0, 0); }), "data");
}

// The decision firmware gets the six RSU addresses, the PUF and the
// file-system pairs, relative to the base; names match exactly.
TEST(DcmfRsuAddresses, PartitionsBecomeTheAssemblersSequences) {
    struct CASE {
        const char* what;
        std::vector<PGMIO_PARTITION_ENTRY> table;
        uint32_t base;
        std::vector<std::string> args;  // recorded: size, main, decision, PUF, file system
    };
    const std::string all_ones = "0xFFFFFFFFFFFFFFFF";
    const CASE cases[] = {
        {"full layout",
         {entry("CPB0", 0x8000, 0x8FFF), entry("CPB1", 0x9000, 0x9FFF), entry("FACTORY_IMAGE", 0x40000, 0x7FFFF),
          entry("SPT0", 0xA000, 0xAFFF), entry("SPT1", 0xB000, 0xBFFF), entry("PUF", 0x10000, 0x1FFFF),
          entry("LITTLEFS", 0x200000, 0x3FFFFF)},
         0,
         {"8192", "", "0x8000,0x9000,0x40000," + all_ones + ",0xA000,0xB000", "0x10000,0x18000", "0x200000,0x1000"}},
        {"base subtracted", {entry("FACTORY_IMAGE", 0x120000, 0x13FFFF), entry("PUF", 0x110000, 0x11FFFF)}, 0x100000,
         {"8192", "", "0x0,0x0,0x20000," + all_ones + ",0x0,0x0", "0x10000,0x18000", ""}},
        {"names compared exactly",
         {entry("cpb0", 0x1000, 0x1FFF), entry("SPT", 0x2000, 0x2FFF), entry("CPB0 ", 0x3000, 0x3FFF)},
         0,
         {"8192", "", "0x0,0x0,0x0," + all_ones + ",0x0,0x0", "", ""}},
        {"a later partition replaces an earlier one",
         {entry("SPT1", 0x1000, 0x1FFF), entry("SPT1", 0x5000, 0x5FFF)},
         0,
         {"8192", "", "0x0,0x0,0x0," + all_ones + ",0x0,0x5000", "", ""}},
    };
    for (const CASE& c : cases) {
        std::vector<PGMIO_PARTITION_ENTRY> table = c.table;
        BYTES descriptor(BITASM_CMF_DESCRIPTOR_SIZE, 0);
        BITASM_MGR::test_clear_calls();
        pgmio_update_dcmf_rsu_addresses(descriptor.data(), pointers_to(table), c.base);
        const std::vector<BITASM_CALL> calls = BITASM_MGR::test_calls();
        ASSERT_EQ(calls.size(), 1u) << c.what;
        EXPECT_EQ(calls[0].name, "update_cmf_main_image_pointers") << c.what;
        EXPECT_EQ(calls[0].args, c.args) << c.what;
    }
    // The sequences land where the assembler keeps them.
    std::vector<PGMIO_PARTITION_ENTRY> table = cases[0].table;
    BYTES descriptor(BITASM_CMF_DESCRIPTOR_SIZE, 0);
    pgmio_update_dcmf_rsu_addresses(descriptor.data(), pointers_to(table), 0);
    EXPECT_EQ(le64(descriptor, BITASM_CMF_DECISION_OFFSET + 16), 0x40000u);
    EXPECT_EQ(le64(descriptor, BITASM_CMF_PUF_OFFSET + 8), 0x18000u);
    EXPECT_EQ(le64(descriptor, BITASM_CMF_FILE_SYSTEM_OFFSET + 8), 0x1000u);
    // The sized form hands the caller's byte count on: a short buffer is
    // refused by the assembler and keeps its bytes.
    BYTES short_one(4096, 0x5A);
    EXPECT_FALSE(pgmio_update_dcmf_rsu_addresses(short_one.data(), short_one.size(), pointers_to(table), 0));
    EXPECT_EQ(short_one, BYTES(4096, 0x5A));
    BITASM_MGR::test_clear_calls();
}

}  // namespace cmf_pointer_block_test
