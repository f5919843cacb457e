// The fault-injection file writer on contents filled by hand and on the
// frame-based test contents: the byte layout (goldens derived from the
// format by hand), the RELEASE switch, fixed record sizes, the name rule,
// the vector listing, and the failures (unwritable path, a stream that
// fails mid-file, values past a field's width), each posted once and
// leaving no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "fif_test_support.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fif_contents.h"
#include "streamkit/streamkit.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace fif_writer_test {

namespace {

using fif_test::BYTES;
using fif_test::le16;
using fif_test::le32;

constexpr uint32_t k_crc = 0x11223344;

class FifWriter : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        cfg_test_set_value("pgmio_test_skip_pof_creator_id", "on");
    }

    // 28nm test contents of device `name` (null: no device).
    std::unique_ptr<PGMIO_FIF_CONTENTS_28NM> test_contents_28nm(const std::string& file,
                                                                const ZOD_AVOICE* device) {
        auto contents = std::make_unique<PGMIO_FIF_CONTENTS_28NM>(FIO_PATH((m_dir / file).string()),
                                                                  PGMIO_FIF_CONTENTS::BV_LIST{}, device, k_crc,
                                                                  FIF_FID_TYPE_FRAME, 5);
        EXPECT_TRUE(contents->build_test_contents());
        return contents;
    }

    test_support::TempDir m_dir;
};

// The 28nm test contents' file, section by section, for a device name of
// n bytes: the offsets are those of a file without RELEASE.
BYTES golden_28nm(const std::string& device_name) {
    const uint32_t n = static_cast<uint32_t>(device_name.size());
    BYTES f;
    auto head = [&](uint8_t id, uint32_t body_bytes) {
        f.push_back(id);
        le32(f, body_bytes * 8);
    };
    head(1, 8);
    f.insert(f.end(), {0x01, 0x00, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00});
    head(2, n);
    f.insert(f.end(), device_name.begin(), device_name.end());
    head(3, 51);
    f.insert(f.end(), {0x0C, 0x01, 0x00,                                                  // TEST, bitstream 0
                       0x06, 0x00, 0x34, 0xAD, 0x00, 0x00, 0x00, 0x20, 0x00, 0x04, 0x20,  // SKIP_RIGHT
                       0x00, 0x01, 0x10, 0x00, 0x03, 0x10, 0x00, 0x01, 0x00, 0x80, 0xFF,  //
                       0x0C, 0x01, 0x01,                                                  // TEST, bitstream 1
                       0x08, 0x00, 0xC6, 0xA1, 0x01, 0x00, 0x00, 0x20, 0x00, 0x05, 0x00,  // DATA
                       0x40, 0x01, 0x10, 0x00, 0x03, 0x10, 0x00, 0xFF,                    //
                       0x0C, 0x01, 0x02,                                                  // TEST, bitstream 2
                       0xFF});
    head(5, 24);
    for (uint32_t v : {584 + n, 10u, 594 + n, 11u, 605 + n, 28u}) le32(f, v);
    head(10, 12);
    for (uint32_t v : {638 + n, 662 + n, 686 + n}) le32(f, v);
    head(6, 15);
    f.insert(f.end(), {0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x24, 0x00, 0x00, 0x00, 0xFF, 0xFF});
    head(7, 384);
    for (int bit = 191; bit >= 0; --bit) le16(f, static_cast<uint32_t>(bit));
    head(8, 45);
    // trait, address, mask id, bitstream frame of the five fixed records
    const uint32_t bodies[5][4] = {{0, 0x104, 0, 0}, {1, 0x124, 1, 1}, {0, 0x150, 0xFFFF, 2}, {0, 0x170, 2, 4},
                                   {1, 0x190, 0, 5}};
    for (const auto& b : bodies) {
        f.push_back(static_cast<uint8_t>(b[0]));
        le32(f, b[1]);
        le16(f, b[2]);
        le16(f, b[3]);
    }
    head(4, 49);
    f.insert(f.end(), 10, 0xA4);
    f.insert(f.end(), 11, 0x63);
    f.insert(f.end(), 28, 0x7A);
    head(9, 72);
    for (int m = 0; m < 3; ++m)
        for (int i = 0; i < 24; ++i) f.push_back(i / 8 == m ? 0xFF : 0x00);
    f.push_back(0xFF);
    return f;
}

TEST_F(FifWriter, TheTestContentsOfA28nmDeviceGiveTheGoldenFile) {
    const ZOD_AVOICE* device = fif_test::device("SYNPRORM");
    ASSERT_NE(device, nullptr);
    auto contents = test_contents_28nm("design.rbf", device);
    ASSERT_TRUE(contents->write_fif_and_dump());

    const BYTES file = test_support::read_bytes(m_dir / "design.fif");
    const uint32_t n = static_cast<uint32_t>(device->get_name().size());
    ASSERT_EQ(file.size(), 711 + n);
    EXPECT_EQ(file, golden_28nm(device->get_name()));
    // Section starts as the readers find them.
    for (uint32_t start : {0u, 13u, 18 + n, 74 + n, 103 + n, 120 + n, 140 + n, 529 + n, 579 + n, 633 + n})
        EXPECT_LT(file[start], 14) << "no section head at " << start;
    EXPECT_EQ(file[710 + n], 0xFF);
}

TEST_F(FifWriter, ContentsWithoutADeviceNameTheDeviceTest) {
    auto contents = test_contents_28nm("design.fif", nullptr);
    ASSERT_TRUE(contents->write_fif_and_dump());
    EXPECT_EQ(test_support::read_bytes(m_dir / "design.fif"), golden_28nm("TEST"));
}

TEST_F(FifWriter, WithTheSwitchOffTheFileOpensWithTheRelease) {
    cfg_test_set_value("pgmio_test_skip_pof_creator_id", "off");
    ver_test_set_brisko_product_name("Brisko Fixture");
    const std::string release = "Brisko Fixture " + ver_get_full_version(true);
    // The builders' lists open with RELEASE; the test contents' does not.
    auto contents = test_contents_28nm("design.fif", nullptr);
    contents->sections().insert(contents->sections().begin(), FIF_SECTION_RELEASE);
    ASSERT_TRUE(contents->write_fif_and_dump());
    ver_test_set_brisko_product_name("");

    const BYTES file = test_support::read_bytes(m_dir / "design.fif");
    const BYTES without = golden_28nm("TEST");
    const uint32_t r = 5 + static_cast<uint32_t>(release.size());
    ASSERT_EQ(file.size(), without.size() + r);
    EXPECT_EQ(file[0], 0);
    EXPECT_EQ(fif_test::u32_at(file, 1), release.size() * 8);
    EXPECT_EQ(std::string(file.begin() + 5, file.begin() + r), release);
    // The rest is the file without RELEASE, every offset of the two maps
    // grown by the RELEASE section's size.
    const uint32_t n = 4;
    BYTES expected = without;
    for (uint32_t at : {79 + n, 87 + n, 95 + n, 108 + n, 112 + n, 116 + n}) {
        const uint32_t moved = fif_test::u32_at(expected, at) + r;
        for (uint32_t i = 0; i < 4; ++i) expected[at + i] = static_cast<uint8_t>(moved >> (8 * i));
    }
    EXPECT_EQ(BYTES(file.begin() + r, file.end()), expected);
    EXPECT_EQ(fif_test::u32_at(file, r + 79 + n), 584 + n + r);
}

TEST_F(FifWriter, RecordSizesAndEmptySections) {
    PGMIO_FIF_CONTENTS contents(FIO_PATH((m_dir / "x.fif").string()), {}, nullptr, 0, FIF_FID_TYPE_SECTOR, 1);
    contents.sections() = {FIF_SECTION_HEADER, FIF_SECTION_PR_INST_FORMAT, FIF_SECTION_PR_INST_BITSTREAM_MAP,
                           FIF_SECTION_CRAM_FRAME_BODY, FIF_SECTION_CRAM_FRAME_MASK_MAP};
    PGMIO_FIF_PR_INST fixed;
    fixed.type = FIF_PR_INST_TAIL_DATA;
    fixed.trait = 1;
    fixed.bitstream_id = 7;
    PGMIO_FIF_PR_INST described;
    described.type = FIF_PR_INST_DATA;
    described.opcode = 0x01020304;
    described.components = {{FIF_PR_INST_COMPONENT_OPCODE, 32}, {FIF_PR_INST_COMPONENT_CRC_16, 16}};
    contents.pr_insts() = {fixed, described};
    contents.get_cram_frame_body()[0].mask_id = FIF_NO_MASK;
    contents.get_cram_frame_body()[0].address = 0xA1B2C3D4;
    contents.set_variant(0x35);

    PGMIO_FIF_BITS writer(&contents);
    ASSERT_TRUE(writer.run());
    const BYTES file = writer.bytes();
    const BYTES expected = {
        1,    64,   0,    0,    0,    10,   0,    0,    0,    0,    0,    5,    0,     // HEADER: sector based, variant & 0xF
        3,    136,  0,    0,    0,                                                   // PR_INST_FORMAT: 3 + 13 + 1 bytes
        5,    1,    7,                                                               // a static record
        8,    0,    4,    3,    2,    1,    0,    32,   0,    3,    16,   0,    0xFF,  // two components
        0xFF,                                                                        //
        5,    0,    0,    0,    0,                                                   // an empty map: head only
        8,    72,   0,    0,    0,    0,    0xD4, 0xC3, 0xB2, 0xA1, 0xFF, 0xFF, 0,    0,  // no mask: FF FF
        10,   0,    0,    0,    0,                                                   // no mask, empty map
    };
    EXPECT_EQ(file, expected);
    EXPECT_EQ(writer.get_byte_count(), expected.size());
}

TEST_F(FifWriter, SectorMapOffsetsBecomeFileOffsetsAndNoEndByteIsWritten) {
    PGMIO_FIF_CONTENTS contents(FIO_PATH((m_dir / "x.fif").string()), {}, nullptr, 0, FIF_FID_TYPE_SECTOR, 0);
    contents.sections() = {FIF_SECTION_HEADER, FIF_SECTION_SECTOR_MASK_MAP, FIF_SECTION_FRAME_MASK_MAP,
                           FIF_SECTION_BIT_MASK_MAP};
    // One row, two columns: records whose offsets are 0x10/0x20 and
    // 0x01000000/0x02000000 from the map's first byte.
    BYTES map = {1, 2};
    for (uint32_t r = 0; r < 2; ++r) {
        BYTES record = {static_cast<uint8_t>(r), 0, 3, 4, 0, 8, 0};
        le32(record, r == 0 ? 0x10 : 0x01000000);
        le32(record, r == 0 ? 0x20 : 0x02000000);
        map.insert(map.end(), record.begin(), record.end());
    }
    contents.sector_mask_map()[0] = fif_test::vector_of(map);
    contents.frame_mask_map()[0] = fif_test::vector_of({0xAA, 0xBB});
    contents.bit_mask_map()[0] = fif_test::vector_of({0xCC});

    PGMIO_FIF_BITS writer(&contents);
    ASSERT_TRUE(writer.run());
    const BYTES file = writer.bytes();
    const uint32_t data = 13 + 5;  // HEADER, then the sector map's head
    ASSERT_EQ(file.size(), data + map.size() + 5 + 2 + 5 + 1) << "no end byte";
    EXPECT_EQ(file[0], 1);
    EXPECT_EQ(file[1 + 4 + 0], 10) << "HEADER byte 0 is 10 for sector-based contents";
    EXPECT_EQ(fif_test::u32_at(file, data + 2 + 7), 0x10 + data);
    EXPECT_EQ(fif_test::u32_at(file, data + 2 + 11), 0x20 + data);
    EXPECT_EQ(fif_test::u32_at(file, data + 17 + 7), 0x01000000 + data);
    EXPECT_EQ(fif_test::u32_at(file, data + 17 + 11), 0x02000000 + data);
    EXPECT_EQ(file.back(), 0xCC);
}

TEST_F(FifWriter, TheFileNameFollowsTheOutputPath) {
    struct CASE {
        const char* output;
        const char* written;
    };
    for (const CASE& c : {CASE{"d/x.rbf", "d/x.fif"}, CASE{"d/x", "d/x.fif"}, CASE{"d/x.fif", "d/x.fif"},
                          CASE{"d/x.myfif", "d/x.myfif"}}) {
        std::filesystem::create_directories(m_dir / "d");
        auto contents = test_contents_28nm(c.output, nullptr);
        ASSERT_TRUE(contents->write_fif_and_dump()) << c.output;
        EXPECT_TRUE(std::filesystem::exists(m_dir / c.written)) << c.output;
        std::filesystem::remove_all(m_dir / "d");
    }
}

TEST_F(FifWriter, TheListingShowsEveryVectorWithItsKindAndBytes) {
    cfg_test_set_value("pgmio_fif_dump", "on");
    PGMIO_FIF_CONTENTS contents(FIO_PATH((m_dir / "design.fif").string()), {}, nullptr, 0x04030201,
                                FIF_FID_TYPE_FRAME, 0);
    contents.sections() = {FIF_SECTION_HEADER, FIF_SECTION_PR_INST_BITSTREAM, FIF_SECTION_END};
    BYTES long_bitstream(33);
    for (size_t i = 0; i < long_bitstream.size(); ++i) long_bitstream[i] = static_cast<uint8_t>(i);
    contents.add_pr_inst_bitstream(fif_test::vector_of(long_bitstream));
    contents.add_pr_inst_bitstream(fif_test::vector_of({0xAB}));
    ASSERT_TRUE(contents.write_fif_and_dump());

    const std::string golden =
        "TYPE [PGMIO GENERAL BV FRAME][0] : byte_size(5)\n\t01 40 00 00 00 \n\n"
        "TYPE [PGMIO GENERAL BV FRAME][1] : byte_size(8)\n\t01 00 01 02 03 04 00 00 \n\n"
        "TYPE [PGMIO GENERAL BV FRAME][2] : byte_size(5)\n\t04 10 01 00 00 \n\n"
        "TYPE [PGMIO FIF PR INST BS][0] : byte_size(33)\n"
        "\t00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f "
        "\n\t20 \n\n"
        "TYPE [PGMIO FIF PR INST BS][1] : byte_size(1)\n\tab \n\n"
        "TYPE [PGMIO GENERAL BV FRAME][0] : byte_size(1)\n\tff \n\n"
        "\n===========================================\n"
        "Total bit_vector count : 6\n"
        "Total byte count       : 53\n";
    EXPECT_EQ(test_support::read_text(m_dir / "design.fif.dump.bv_list.txt"), golden);
}

TEST_F(FifWriter, WithoutTheDumpSwitchNoDebugFileIsWritten) {
    auto contents = test_contents_28nm("design.fif", nullptr);
    ASSERT_TRUE(contents->write_fif_and_dump());
    EXPECT_EQ(fif_test::files_in(m_dir.path()), std::vector<std::string>{"design.fif"});
}

TEST_F(FifWriter, ADebugFileThatCannotBeOpenedLeavesTheFileAndResult) {
    cfg_test_set_value("pgmio_fif_dump", "on");
    std::filesystem::create_directory(m_dir / "design.fif.dump.bv_list.txt");
    std::filesystem::create_directory(m_dir / "design.fif.dump.txt");
    auto contents = test_contents_28nm("design.fif", nullptr);
    MSG_RECORDER recorder;
    ASSERT_TRUE(contents->write_fif_and_dump());
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_EQ(test_support::read_bytes(m_dir / "design.fif"), golden_28nm("TEST"));
}

TEST_F(FifWriter, APathUnderARegularFileIsPostedOnceAndLeavesNothing) {
    test_support::write_text(m_dir / "plain", "x");
    auto contents = test_contents_28nm("plain/design.rbf", nullptr);
    MSG_RECORDER recorder;
    EXPECT_FALSE(contents->write_fif_and_dump());
    fif_test::expect_single(recorder, MSG_SEVERITY::ERROR, 210006,
                            "Can't save or open file " + (m_dir / "plain/design.fif").string());
    EXPECT_EQ(fif_test::files_in(m_dir.path()), std::vector<std::string>{"plain"});
}

TEST_F(FifWriter, AStreamFailingMidFileIsPostedOnceAndKeepsTheEarlierFile) {
    test_support::write_text(m_dir / "design.fif", "earlier");
    auto contents = test_contents_28nm("design.fif", nullptr);
    MSG_RECORDER recorder;
    htl_test_fail_writes_after(100);
    const bool written = contents->write_fif_and_dump();
    htl_test_clear_write_failure();
    EXPECT_FALSE(written);
    fif_test::expect_single(recorder, MSG_SEVERITY::ERROR, 210006,
                            "Can't save or open file " + (m_dir / "design.fif").string());
    EXPECT_EQ(test_support::read_text(m_dir / "design.fif"), "earlier");
    EXPECT_EQ(fif_test::files_in(m_dir.path()), std::vector<std::string>{"design.fif"});
}

TEST_F(FifWriter, AMaskIdPastTheSixteenBitFieldIsRefusedWithoutAFile) {
    auto contents = test_contents_28nm("design.fif", nullptr);
    contents->get_cram_frame_body()[3].mask_id = 0xFFFF;
    MSG_RECORDER recorder;
    EXPECT_FALSE(contents->write_fif_and_dump());
    fif_test::expect_single(recorder, MSG_SEVERITY::ERROR, 20398,
                            "Failed to create FIF file " + (m_dir / "design.fif").string() +
                                ". The design needs more than 65535 distinct frame masks.");
    EXPECT_TRUE(fif_test::files_in(m_dir.path()).empty());
}

TEST_F(FifWriter, BrokenContentsAreInternalErrorsOfTheWriter) {
    struct CASE {
        const char* name;
        std::function<void(PGMIO_FIF_CONTENTS&)> fill;
        const char* error;
    };
    const CASE cases[] = {
        {"section id 14", [](PGMIO_FIF_CONTENTS& c) { c.sections() = {14}; },
         "Found invalid section 14 when generating bitstream"},
        {"general info type 4",
         [](PGMIO_FIF_CONTENTS& c) {
             c.sections() = {FIF_SECTION_CRAM_FRAME_GENERAL_INFO};
             c.general_info_types() = {4};
             c.frame_templates()[0] = PGMIO_FIF_FRAME_TEMPLATE{};
         },
         "Invalid general info type 4"},
        {"index-map entry 0xFFFF",
         [](PGMIO_FIF_CONTENTS& c) {
             c.sections() = {FIF_SECTION_CRAM_FRAME_INDEX_MAP};
             c.edcrc_to_bs_bit() = {3, 0xFFFF};
         },
         "edcrc_to_bs_bit entry < 0xFFFF"},
        {"bitstream frame 0xFFFF",
         [](PGMIO_FIF_CONTENTS& c) {
             c.sections() = {FIF_SECTION_CRAM_FRAME_BODY};
             c.get_cram_frame_body()[0].bs_id = 0xFFFF;
         },
         "bs_id < 0xFFFF"},
        {"a PR bitstream of 12 bits after a whole one",
         [](PGMIO_FIF_CONTENTS& c) {
             c.sections() = {FIF_SECTION_PR_INST_BITSTREAM};
             c.add_pr_inst_bitstream(fif_test::vector_of({1, 2}));
             c.add_pr_inst_bitstream(std::make_unique<PGMIO_BIT_VECTOR>(12, false, PGMIO_FIF_PR_INST_BS));
         },
         "bitstream_bit_count % 8 == 0"},
    };
    for (const CASE& c : cases) {
        PGMIO_FIF_CONTENTS contents(FIO_PATH((m_dir / "x.fif").string()), {}, nullptr, 0, FIF_FID_TYPE_FRAME, 1);
        c.fill(contents);
        PGMIO_FIF_BITS writer(&contents);
        EXPECT_EQ(fif_test::internal_error_of([&] { writer.run(); }), std::string(c.error) + " @ " + PGMIO_FIF_SOURCE_BITS)
            << c.name;
    }
    // The map with 0xFFFFFFFF ("no bit") is written as FFFF.
    PGMIO_FIF_CONTENTS contents(FIO_PATH((m_dir / "x.fif").string()), {}, nullptr, 0, FIF_FID_TYPE_FRAME, 0);
    contents.sections() = {FIF_SECTION_CRAM_FRAME_INDEX_MAP};
    contents.edcrc_to_bs_bit() = {0xFFFE, FIF_NO_BIT};
    PGMIO_FIF_BITS writer(&contents);
    ASSERT_TRUE(writer.run());
    EXPECT_EQ(writer.bytes(), (BYTES{7, 32, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
}

// Contents whose frame masks have the given byte sizes, each mask's bytes
// distinct (a running counter mixed with its index), laid out as a map, the
// masks and the end byte; `expected` receives the file built by hand.
std::unique_ptr<PGMIO_FIF_CONTENTS> contents_with_masks(const std::filesystem::path& file,
                                                        const std::vector<uint32_t>& sizes, BYTES& expected) {
    auto contents = std::make_unique<PGMIO_FIF_CONTENTS>(FIO_PATH(file.string()), PGMIO_FIF_CONTENTS::BV_LIST{},
                                                         nullptr, k_crc, FIF_FID_TYPE_FRAME, 0);
    contents->sections() = {FIF_SECTION_HEADER, FIF_SECTION_CRAM_FRAME_MASK_MAP, FIF_SECTION_CRAM_FRAME_MASK,
                            FIF_SECTION_END};
    std::vector<BYTES> masks;
    uint64_t total = 0;
    for (size_t m = 0; m < sizes.size(); ++m) {
        BYTES mask(sizes[m]);
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(i * 7 + m * 13 + 1);
        contents->add_frame_mask(fif_test::vector_of(mask, PGMIO_FIF_FRAME_MASK_BS).release());
        total += mask.size();
        masks.push_back(std::move(mask));
    }
    expected = {1, 64, 0, 0, 0, 1, 0, 0x44, 0x33, 0x22, 0x11, 0, 0};
    expected.push_back(10);
    le32(expected, 32 * uint64_t{sizes.size()});
    uint64_t offset = expected.size() + 4 * sizes.size() + 5;
    for (const BYTES& mask : masks) {
        le32(expected, offset);
        offset += mask.size();
    }
    expected.push_back(9);
    le32(expected, total * 8);
    for (const BYTES& mask : masks) expected.insert(expected.end(), mask.begin(), mask.end());
    expected.push_back(0xFF);
    return contents;
}

// The writer hands the file its bytes in large blocks: many small vectors
// gathered, a vector larger than a block on its own. Every byte must reach
// the file once and in order, whatever the sizes around a block's end.
TEST_F(FifWriter, RunsOfVectorsReachTheFileWholeAndInOrder) {
    struct CASE {
        const char* name;
        std::vector<uint32_t> sizes;
    };
    const CASE cases[] = {
        {"6,000 masks of 256 bytes, past several blocks", std::vector<uint32_t>(6000, 256)},
        {"odd sizes that end a block inside a mask", std::vector<uint32_t>(3000, 997)},
        {"a mask larger than a block between small ones", {3, 3u << 20, 5, 1u << 20, 1}},
        {"one mask exactly a block after a gathered byte", {1, 1u << 20, 1u << 18, 1}},
        {"single bytes", std::vector<uint32_t>(5000, 1)},
    };
    for (const CASE& c : cases) {
        BYTES expected;
        auto contents = contents_with_masks(m_dir / "big.fif", c.sizes, expected);
        ASSERT_TRUE(contents->write_fif_and_dump()) << c.name;
        EXPECT_TRUE(test_support::read_bytes(m_dir / "big.fif") == expected) << c.name;
        PGMIO_FIF_BITS writer(contents.get());
        ASSERT_TRUE(writer.run()) << c.name;
        EXPECT_TRUE(writer.bytes() == expected) << c.name;
        EXPECT_EQ(writer.get_byte_count(), expected.size()) << c.name;
    }
}

// A stream that fails at any point of a large file (in the first block,
// inside a vector written on its own, at the very last byte) is posted once;
// the earlier file stays and no temporary file is left.
TEST_F(FifWriter, AStreamFailingAnywhereInALargeFileIsPostedOnce) {
    BYTES expected;
    auto contents = contents_with_masks(m_dir / "design.fif", {7, 3u << 20, 300000, 5}, expected);
    struct CASE {
        const char* name;
        uint64_t fail_after;
    };
    const CASE cases[] = {
        {"in the first block", 40},
        {"inside the large mask", 2u << 20},
        {"inside the gathered masks after it", expected.size() - 1000},
        {"at the end byte", expected.size() - 1},
    };
    for (const CASE& c : cases) {
        test_support::write_text(m_dir / "design.fif", "earlier");
        MSG_RECORDER recorder;
        htl_test_fail_writes_after(c.fail_after);
        const bool written = contents->write_fif_and_dump();
        htl_test_clear_write_failure();
        EXPECT_FALSE(written) << c.name;
        fif_test::expect_single(recorder, MSG_SEVERITY::ERROR, 210006,
                                "Can't save or open file " + (m_dir / "design.fif").string());
        EXPECT_EQ(test_support::read_text(m_dir / "design.fif"), "earlier") << c.name;
        EXPECT_EQ(fif_test::files_in(m_dir.path()), std::vector<std::string>{"design.fif"}) << c.name;
    }
}

// The listing shows each mask of a run as a vector of its own, numbered on
// from the run's first, and counts them in the totals.
TEST_F(FifWriter, TheListingNumbersTheVectorsOfARun) {
    cfg_test_set_value("pgmio_fif_dump", "on");
    BYTES expected;
    auto contents = contents_with_masks(m_dir / "design.fif", {2, 1, 3}, expected);
    ASSERT_TRUE(contents->write_fif_and_dump());
    const std::string golden =
        "TYPE [PGMIO GENERAL BV FRAME][0] : byte_size(5)\n\t01 40 00 00 00 \n\n"
        "TYPE [PGMIO GENERAL BV FRAME][1] : byte_size(8)\n\t01 00 44 33 22 11 00 00 \n\n"
        "TYPE [PGMIO GENERAL BV FRAME][2] : byte_size(5)\n\t0a 60 00 00 00 \n\n"
        "TYPE [PGMIO FIF FRAME MASK BS MAP][0] : byte_size(12)\n\t23 00 00 00 25 00 00 00 26 00 00 00 \n\n"
        "TYPE [PGMIO GENERAL BV FRAME][0] : byte_size(5)\n\t09 30 00 00 00 \n\n"
        "TYPE [PGMIO FIF FRAME MASK BS][0] : byte_size(2)\n\t01 08 \n\n"
        "TYPE [PGMIO FIF FRAME MASK BS][1] : byte_size(1)\n\t0e \n\n"
        "TYPE [PGMIO FIF FRAME MASK BS][2] : byte_size(3)\n\t1b 22 29 \n\n"
        "TYPE [PGMIO GENERAL BV FRAME][0] : byte_size(1)\n\tff \n\n"
        "\n===========================================\n"
        "Total bit_vector count : 9\n"
        "Total byte count       : 42\n";
    EXPECT_EQ(test_support::read_text(m_dir / "design.fif.dump.bv_list.txt"), golden);
}

}  // namespace

}  // namespace fif_writer_test
