// User data blocks: hexadecimal files (bottom boot, top boot, indexed user
// data; made by srec_cat), raw binary files, raw-data partitions with the PUF
// contents, boot records, one configuration page, and the repeated firmware
// block.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "algolib/algolib.h"
#include "flashdb/flashdb.h"
#include "mapping_fixture.h"

namespace user_blocks_test {

using namespace mapping_fixture;
using test_support::internal_error;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t k_image_bytes = 0x200000;
const char* const k_flash = "FLTEST16M";

// A test folder, a setup whose configuration device is a 2 MiB serial flash
// of the flash database, a mapping of that size and its image.
class FlashUserBlocks : public ::testing::Test {
protected:
    test_support::TempDir dir;
    GFPDB_TEST_TABLE flashes{{{k_flash, 10, k_image_bytes, {7, 13}, false}}};
    SETUP setup{dir.path()};
    std::unique_ptr<PGMIO_PCF_FILE_INFO> info = record(k_image_bytes * 8);
    TEST_MAP map{info.get()};
    std::vector<uint8_t> image = std::vector<uint8_t>(k_image_bytes, 0xFF);
    uint32_t highest = 0xFFFFFFFFu;
    MSG_RECORDER recorder;

    void TearDown() override { cfg_test_clear(); }

    HEX_FILE hex(const std::filesystem::path& path, bool absolute = false, bool little_endian = false) {
        HEX_FILE f(FIO_PATH(path.string()), 0, little_endian);
        f.m_absolute_addressing = absolute;
        return f;
    }
    uint32_t add_hex(MAP::PGMIO_BLOCK_TYPE type, uint32_t start, uint32_t limit, uint32_t file = 0,
                     uint32_t list = 0) {
        return map.add_hex_block(type, start, limit, file, list, setup.ccf.get(), highest, image.data(), false,
                                 nullptr, false);
    }
};

}  // namespace

TEST_F(FlashUserBlocks, BottomBootTakesNoneOrOneFile) {
    EXPECT_EQ(add_hex(MAP::PGMIO_BOTTOM_BOOT, 0, k_image_bytes - 1), 0u);
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_BOTTOM_BOOT), 0u);

    HEX_FILE f = hex(hex_file(dir.path(), "b", {{0, {1, 2}}}));
    setup.ccf->add_bottom_boot_file(&f, UINT32_MAX, 0);
    setup.ccf->add_bottom_boot_file(&f, UINT32_MAX, 0);
    EXPECT_EQ(add_hex(MAP::PGMIO_BOTTOM_BOOT, 0, k_image_bytes - 1), 11u);
    EXPECT_EQ(seen(recorder), (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210029,
                                                  "Bottom Boot Data item and Main Block Data item can each contain "
                                                  "only one Hexadecimal (Kovar-Format) File"}}));
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_BOTTOM_BOOT), 0u);

    // One relative file lies at the start it is given (only top-boot data
    // ends at the limit).
    SETUP one(dir.path());
    one.ccf->add_bottom_boot_file(&f, UINT32_MAX, 0);
    EXPECT_EQ(map.add_hex_block(MAP::PGMIO_BOTTOM_BOOT, 0x40, k_image_bytes - 1, 0, 0, one.ccf.get(), highest,
                                image.data(), false, nullptr, false),
              0u);
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_BOTTOM_BOOT, 0), 0x40u);
    EXPECT_EQ(image[0x40], 1);
}

// Records at 0x0-0x0F and 0x20-0x2F of a relative file placed at 0x100000
// become one block of 0x30 bytes with 0xFF between them.
TEST_F(FlashUserBlocks, RelativeRecordsJoinIntoOneBlockWithErasedGaps) {
    const auto first = pattern(0x10, 1), second = pattern(0x10, 0x80);
    HEX_FILE f = hex(hex_file(dir.path(), "rel", {{0x0, first}, {0x20, second}}));
    f.m_name = "user data";
    setup.ccf->add_hex_file(&f, UINT32_MAX, 0, 0);
    EXPECT_EQ(add_hex(MAP::PGMIO_HEX_BLOCK, 0x100000, k_image_bytes - 1), 0u);
    EXPECT_TRUE(recorder.records().empty());
    ASSERT_EQ(map.get_n_pages(MAP::PGMIO_HEX_BLOCK), 1u);
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_HEX_BLOCK, 0), 0x100000u);
    EXPECT_EQ(map.get_page_bit_size(MAP::PGMIO_HEX_BLOCK, 0), 0x30u * 8);
    EXPECT_EQ(map.get_page_user_name(MAP::PGMIO_HEX_BLOCK, 0), "user data");
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), 0x10, 0xFF);
    expected.insert(expected.end(), second.begin(), second.end());
    // Swapped pairwise: the record's second flag is clear and no setting
    // says otherwise.
    for (size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x100000, image.begin() + 0x100030), expected);
    EXPECT_EQ(highest, 0x100FFFu);
}

TEST_F(FlashUserBlocks, HexByteSwapPrecedence) {
    struct CASE {
        const char* swap_setting;
        const char* disable_setting;
        bool little_endian;
        bool swapped;
    } cases[] = {
        {nullptr, nullptr, false, true}, {nullptr, nullptr, true, false}, {nullptr, "on", false, false},
        {"on", "on", true, true},        {"on", nullptr, true, true},
    };
    const auto path = hex_file(dir.path(), "s", {{0, {0x11, 0x22}}});
    for (const CASE& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.swap_setting ? "swap " : "") << (c.disable_setting ? "disable " : "")
                                          << c.little_endian);
        cfg_test_clear();
        if (c.swap_setting) cfg_test_set_value("PGMIO_SWAP_HEX_BYTE_DATA", c.swap_setting);
        if (c.disable_setting) cfg_test_set_value("PGMIO_ASC_DISABLE_SWAP_HEX_DATA", c.disable_setting);
        SETUP s(dir.path());
        HEX_FILE f = hex(path, false, c.little_endian);
        s.ccf->add_hex_file(&f, UINT32_MAX, 0, 0);
        MAP m(info.get());
        std::fill(image.begin(), image.end(), 0xFF);
        uint32_t h = 0xFFFFFFFFu;
        EXPECT_EQ(m.add_hex_block(MAP::PGMIO_HEX_BLOCK, 0x40, k_image_bytes - 1, 0, 0, s.ccf.get(), h, image.data(),
                                  false, nullptr, false),
                  0u);
        EXPECT_EQ(image[0x40], c.swapped ? 0x22 : 0x11);
    }
}

TEST_F(FlashUserBlocks, AbsoluteDataBelowTheFreeAddressIsRefused) {
    HEX_FILE f = hex(hex_file(dir.path(), "abs", {{0x100, {1, 2, 3, 4}}}), true);
    setup.ccf->add_hex_file(&f, UINT32_MAX, 0, 0);
    EXPECT_EQ(add_hex(MAP::PGMIO_HEX_BLOCK, 0x200, k_image_bytes - 1), 11u);
    EXPECT_EQ(ids(recorder), std::vector<unsigned>{210030});
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_HEX_BLOCK), 0u);
    EXPECT_EQ(add_hex(MAP::PGMIO_HEX_BLOCK, 0x100, k_image_bytes - 1), 0u);
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_HEX_BLOCK, 0), 0x100u);
}

// 0x11 bytes of top-boot data end at the limit, so they start on an odd
// address: placed, with the warning naming the file.
TEST_F(FlashUserBlocks, TopBootDataEndsAtTheLimit) {
    const auto path = hex_file(dir.path(), "top", {{0, pattern(0x11)}});
    HEX_FILE f = hex(path);
    setup.ccf->add_top_boot_file(&f, UINT32_MAX, 0);
    EXPECT_EQ(add_hex(MAP::PGMIO_TOP_BOOT, 0, 0x1FFFFF), 0u);
    EXPECT_EQ(seen(recorder), (std::vector<SEEN>{{MSG_SEVERITY::WARNING, 210094,
                                                  "The HEX file " + path.string() +
                                                      " located in the Main Block is not aligned on a 16-bit "
                                                      "boundary"}}));
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_TOP_BOOT, 0), 0x1FFFEFu);
    EXPECT_EQ(map.get_top_boot_file_names(), path.string());
    EXPECT_EQ(image[0x1FFFFF], pattern(0x11)[0x10]);
}

// Overlapping records would make the gap between them negative; a file that
// cannot be read is named once.
TEST_F(FlashUserBlocks, InvalidHexFilesAreReportedOnce) {
    const auto overlapping = dir / "overlap.hex";
    test_support::write_text(overlapping,
                             ":0400000001020304F2\n"
                             ":0400020005060708E4\n"
                             ":00000001FF\n");
    for (const auto& path : {overlapping, dir / "missing.hex"}) {
        SCOPED_TRACE(path.string());
        recorder.clear();
        SETUP s(dir.path());
        HEX_FILE f = hex(path);
        s.ccf->add_hex_file(&f, UINT32_MAX, 0, 0);
        EXPECT_EQ(map.add_hex_block(MAP::PGMIO_HEX_BLOCK, 0, k_image_bytes - 1, 0, 0, s.ccf.get(), highest,
                                    image.data(), false, nullptr, false),
                  3u);
        EXPECT_EQ(seen(recorder),
                  (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210103,
                                      "File " + path.string() + " is not a valid Hexadecimal (Kovar-Format) File"}}));
    }
    EXPECT_EQ(map.get_n_pages(MAP::PGMIO_HEX_BLOCK), 0u);
}

TEST_F(FlashUserBlocks, UnknownConfigurationDeviceByScheme) {
    const auto path = hex_file(dir.path(), "d", {{0, {1, 2}}});
    for (const int scheme : {7, 13, 6}) {
        SCOPED_TRACE(scheme);
        recorder.clear();
        SETUP s(dir.path(), PGMIO_CONFIG_SCHEME(scheme), "NOSUCHFLASH");
        HEX_FILE f = hex(path);
        s.ccf->add_hex_file(&f, UINT32_MAX, 0, 0);
        EXPECT_EQ(map.add_hex_block(MAP::PGMIO_HEX_BLOCK, 0, k_image_bytes - 1, 0, 0, s.ccf.get(), highest,
                                    image.data(), false, nullptr, false),
                  3u);
        ASSERT_EQ(recorder.records().size(), 1u);
        EXPECT_EQ(recorder.records()[0].id, scheme == 6 ? 210009u : 20643u);
        EXPECT_NE(recorder.records()[0].text.find("NOSUCHFLASH"), std::string::npos);
    }
}

TEST_F(FlashUserBlocks, RawBinaryFilesBecomeAutoRbfBlocksTheMappingFrees) {
    const auto bin = dir / "data.rbf";
    test_support::write_bytes(bin, {0x01, 0x02, 0x80});
    HEX_FILE f(FIO_PATH(bin.string()), 0x400, true);  // no bit reversal
    f.m_absolute_addressing = false;
    setup.ccf->add_rbf_file(&f, UINT32_MAX, 0x400, 0);
    EXPECT_EQ(map.add_rbf_block(MAP::PGMIO_RBF_BLOCK, 0, k_image_bytes - 1, 0, 0, setup.ccf.get(), highest,
                                image.data(), false, nullptr, false),
              0u);
    ASSERT_EQ(map.get_n_pages(MAP::PGMIO_RBF_BLOCK), 1u);
    EXPECT_EQ(map.get_page_user_name(MAP::PGMIO_RBF_BLOCK, 0), bin.string());
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_RBF_BLOCK, 0), 0x400u);
    EXPECT_EQ(image[0x400], 0x01);
    EXPECT_EQ(image[0x402], 0x80);

    HEX_FILE missing(FIO_PATH((dir / "none.rbf").string()), 0, false);
    setup.ccf->add_rbf_file(&missing, UINT32_MAX, 0, 0);
    recorder.clear();
    EXPECT_EQ(map.add_rbf_block(MAP::PGMIO_RBF_BLOCK, 0, k_image_bytes - 1, 1, 0, setup.ccf.get(), highest,
                                image.data(), false, nullptr, false),
              4u);
    EXPECT_EQ(ids(recorder).back(), 20042u);
    EXPECT_EQ(internal_error([&] {
                  map.add_rbf_block(MAP::PGMIO_HEX_BLOCK, 0, 0, 0, 0, setup.ccf.get(), highest, image.data(), false,
                                    nullptr, false);
              }),
              "unknown flash sector type for rbf file");
    // The block read here is freed with the mapping (LSan).
}

// Partition address modes: 0 takes the mapping's free address (auto flag
// set), 1 the record's range, others the record's start and size.
TEST_F(FlashUserBlocks, RawPartitionAddressModes) {
    struct CASE {
        uint32_t mode;
        uint32_t start, end, size;
        uint32_t result, placed;
        bool is_auto;
    } cases[] = {
        {0, 0x100, 0, 0x20, 0, 0x3000, true},
        {1, 0x5000, 0x50FF, 0x20, 0, 0x5000, false},
        {1, 0x5000, 0x500F, 0x20, 1, 0, false},
        {2, 0x6000, 0, 0x20, 0, 0x6000, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.mode);
        SETUP s(dir.path());
        CCF_PARTITION p;
        p.m_name = "RAW";
        p.m_addr_mode = PGMIO_PAGE_ADDRESS_MODE(c.mode);
        p.m_start = c.start;
        p.m_end = c.end;
        p.m_size = c.size;
        s.ccf->add_partition(UINT32_MAX, p);
        TEST_MAP m(info.get());
        BLOCK raw(0, 0xFFFFFFFFu, nullptr, c.size * 8, c.size * 8, "RAW", 0, 0, false, false, false);
        m.add_page(MAP::PGMIO_RAW_DATA_BLOCK, &raw);
        uint32_t h = 0xFFFFFFFFu;
        EXPECT_EQ(m.add_raw_block(MAP::PGMIO_RAW_DATA_BLOCK, 0, 0, s.ccf.get(), h, image.data(), false, nullptr,
                                  false),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(m.get_page_start_address(MAP::PGMIO_RAW_DATA_BLOCK, 0), c.placed);
            EXPECT_EQ(m.is_page_address_auto(MAP::PGMIO_RAW_DATA_BLOCK, 0), c.is_auto);
            EXPECT_EQ(raw.get_start_address(), c.placed);
        }
    }
}

// A PUF partition with one file of kind 1 and extension type 256: counted
// at byte 0, its position 0x2000 at byte 12, its bytes there, then every
// byte of the first half reversed and the half mirrored.
TEST_F(FlashUserBlocks, PufPartitionLayout) {
    FIO_PATH file((dir / "helper").string());
    file.extension(FIO_EXTENSION_TYPE(256));
    test_support::write_bytes(file.fullpath(), {0x01, 0x03});
    CCF_PARTITION p;
    p.m_name = "PUF";
    p.m_type = PGMIO_COF_TREE_ITEM_TYPE(11);
    p.m_addr_mode = PGMIO_PAGE_ADDRESS_MODE(1);
    p.m_start = 0x10000;
    p.m_end = 0x1FFFF;
    p.m_size = 0x10000;
    p.m_files = {{1, file}};
    setup.ccf->add_partition(UINT32_MAX, p);
    BLOCK puf(0, 0xFFFFFFFFu, nullptr, 0x80000, 0x80000, "PUF", 0, 0, false, false, false);
    map.add_page(MAP::PGMIO_RAW_DATA_BLOCK, &puf);
    EXPECT_EQ(map.add_raw_block(MAP::PGMIO_RAW_DATA_BLOCK, 0, 0, setup.ccf.get(), highest, image.data(), false,
                                nullptr, false),
              0u);
    EXPECT_TRUE(recorder.records().empty());
    const uint8_t* d = puf.get_data();
    EXPECT_EQ(d[0], 0x80);
    EXPECT_EQ(std::vector<uint8_t>(d + 12, d + 16), (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(d[0x2000], 0x80);
    EXPECT_EQ(d[0x2001], 0xC0);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 0x8000), std::vector<uint8_t>(d + 0x8000, d + 0x10000));
    EXPECT_EQ(image[0x10000 + 0x2000], 0x80);

    // No input file: 11564 naming PUF. A file over 4096 bytes: 20042, 8.
    for (const bool too_long : {false, true}) {
        recorder.clear();
        SETUP s(dir.path());
        p.m_files.clear();
        if (too_long) {
            test_support::write_bytes(file.fullpath(), std::vector<uint8_t>(4097, 1));
            p.m_files = {{1, file}};
        }
        s.ccf->add_partition(UINT32_MAX, p);
        EXPECT_EQ(map.add_raw_block(MAP::PGMIO_RAW_DATA_BLOCK, 0, 0, s.ccf.get(), highest, image.data(), false,
                                    nullptr, false),
                  too_long ? 8u : 0u);
        EXPECT_EQ(ids(recorder), std::vector<unsigned>{too_long ? 20042u : 11564u});
        if (!too_long) {
            EXPECT_EQ(recorder.records()[0].text, "No PUF input file specified.");
        }
    }
}

// A file-system partition: the library's image of the one input file (magic,
// length, bytes, then 0xFF), every byte bit-reversed, placed at the
// partition's start. A missing file is 210006 and 9; a refused image
// (no file, or the library failing) is 22979 and 10, the block left as the
// failure found it.
TEST_F(FlashUserBlocks, FileSystemPartitionHoldsTheLibrarysImageReversed) {
    const fs::path input = dir / "fs.bin";
    test_support::write_bytes(input.string(), {0x01, 0x80, 0x0F});
    struct CASE {
        const char* name;
        std::vector<fs::path> files;
        bool library_fails;
        uint32_t result;
        std::vector<unsigned> ids;
    };
    const std::vector<CASE> cases = {
        {"one file", {input}, false, 0, {}},
        {"a missing file", {dir / "none.bin"}, false, 9, {210006}},
        {"no file", {}, false, 10, {22979}},
        {"the library refuses", {input}, true, 10, {22979}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        PGMALGO_DO_SDM_FILE_SYSTEM::test_reset();
        if (c.library_fails) PGMALGO_DO_SDM_FILE_SYSTEM::test_fail_call(0);
        SETUP s(dir.path());
        CCF_PARTITION p;
        p.m_name = "FS";
        p.m_type = PGMIO_COF_TREE_ITEM_TYPE(12);
        p.m_addr_mode = PGMIO_PAGE_ADDRESS_MODE(1);
        p.m_start = 0x20000;
        p.m_end = 0x200FF;
        p.m_size = 0x100;
        for (const fs::path& f : c.files) p.m_files.push_back({1, FIO_PATH(f.string())});
        s.ccf->add_partition(UINT32_MAX, p);
        TEST_MAP m(info.get());
        BLOCK block(0, 0xFFFFFFFFu, nullptr, 0x800, 0x800, "FS", 0, 0, false, false, false);
        m.add_page(MAP::PGMIO_RAW_DATA_BLOCK, &block);
        std::fill(image.begin(), image.end(), 0x00);
        uint32_t h = 0xFFFFFFFFu;
        EXPECT_EQ(m.add_raw_block(MAP::PGMIO_RAW_DATA_BLOCK, 0, 0, s.ccf.get(), h, image.data(), false, nullptr,
                                  false),
                  c.result);
        EXPECT_EQ(ids(recorder), c.ids);
        PGMALGO_DO_SDM_FILE_SYSTEM::test_reset();
        if (c.result != 0) {
            EXPECT_EQ(image[0x20000], 0x00);
            continue;
        }
        // "VFS1", 3 as LE32, 01 80 0F, then 0xFF: each byte reversed.
        const std::vector<uint8_t> expected_head = {0x6A, 0x62, 0xCA, 0x8C, 0xC0, 0x00, 0x00, 0x00,
                                                    0x80, 0x01, 0xF0, 0xFF};
        EXPECT_EQ(std::vector<uint8_t>(block.get_data(), block.get_data() + 12), expected_head);
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x20000, image.begin() + 0x2000C), expected_head);
        EXPECT_EQ(image[0x200FF], 0xFF);
    }
}

TEST_F(FlashUserBlocks, BootRecordsOfKind14AreReportedNotPlaced) {
    for (const uint32_t kind : {13u, 14u}) {
        SCOPED_TRACE(kind);
        SETUP s(dir.path());
        CCF_MBR mbr;
        mbr.m_name = "MBR";
        mbr.m_type = PGMIO_COF_TREE_ITEM_TYPE(kind);
        mbr.m_start = 0x8000;
        mbr.m_end = 0x8FFF;
        mbr.m_size = 0x100;
        s.ccf->add_mbr(UINT32_MAX, mbr);
        TEST_MAP m(info.get());
        BLOCK boot(0, 0x8FFF, nullptr, 0x800, 0x800, "MBR", 0, 0, false, false, false);
        m.add_page(MAP::PGMIO_MBR_BLOCK, &boot);
        uint32_t h = 0xFFFFFFFFu;
        std::fill(image.begin(), image.end(), 0x00);
        EXPECT_EQ(m.add_mbr_block(MAP::PGMIO_MBR_BLOCK, k_image_bytes - 1, 0, 0, s.ccf.get(), h, image.data(), false,
                                  nullptr, false),
                  0u);
        EXPECT_EQ(m.get_page_start_address(MAP::PGMIO_MBR_BLOCK, 0), 0x8000u);
        EXPECT_EQ(image[0x8000], kind == 14 ? 0x00 : 0xFF);
        EXPECT_EQ(h, kind == 14 ? 0xFFFFFFFFu : 0x8FFFu);
    }
}

TEST_F(FlashUserBlocks, FirmwareRepeatsAtItsSubBlockSize) {
    BLOCK firmware(0x100, 0xFFFFFFFFu, nullptr, 0x80, 0x80, "CMF", 0, 0, false, false, false);
    std::vector<uint32_t> ranges{1, 2, 3};
    std::vector<uint8_t> big(0xC1000, 0x00);
    const auto big_info = record(0xC1000 * 8);
    TEST_MAP m(big_info.get());
    m.set_cmf_data_ptr(&firmware);
    EXPECT_EQ(m.add_sub_blocks(3, 0x40000, 0xC0FFF, setup.ccf.get(), highest, big.data(), false, &ranges, false, false),
              0u);
    EXPECT_EQ(big[0x100], 0xFF);
    EXPECT_EQ(big[0x40100], 0xFF);
    EXPECT_EQ(big[0x80100], 0xFF);
    EXPECT_EQ(big[0x80110], 0x00);
    EXPECT_EQ(firmware.get_requested_start_address(), 0x100u);
    EXPECT_EQ(firmware.get_start_address(), 0x100u);
    EXPECT_EQ(firmware.get_end_address(), 0xC00FFu);
    EXPECT_EQ(ranges, (std::vector<uint32_t>{0x100, 0xC00FF}));
    EXPECT_EQ(internal_error([&] {
                  m.add_sub_blocks(0, 1, 0, setup.ccf.get(), highest, big.data(), false, nullptr, false, false);
              }),
              "repeat_count >= 1 && sub_block_n_bytes > 0");
}

}  // namespace user_blocks_test
