// Object files read through the image assembler: the image holds the
// assembler's handle, the configuration scheme and the debug-hub bytes; the
// placeholder mask of ".pmsf"; refusals with and without a handle; every
// handle released with its image.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "objfile/reader_fixture.h"
#include "streamkit/streamkit.h"

namespace asm_reader_test {

using namespace reader_fixture;
using test_support::TempDir;

namespace {

class AsmReaderTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), live_before); }
    size_t live_before = BITASM_MGR::live_sof_reader_count();
    TempDir dir;
    MSG_RECORDER recorder;
};

TEST_F(AsmReaderTest, ImageCarriesHandleSchemeAndDebugHubBytes) {
    PACKET sld{29, {'a', 'b', 0, 'c', 'd'}};
    const std::string file = write(dir / "d.sof", named_file("SOF", 0, "RDBA", {value_packet(TAG::PROG_MODE, 7), sld}));
    PGMIO_BITFIELD* raw = nullptr;
    ASSERT_TRUE(PGMIO_POFIO::read_ba_flow_file(file, &raw, "", nullptr));
    std::unique_ptr<PGMIO_BITFIELD> image(raw);
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), live_before + 1);
    EXPECT_NE(image->get_bitasm_sof_reader_ptr(), nullptr);
    EXPECT_EQ(image->get_bit_size(), 0u);
    EXPECT_EQ(image->get_creator(), "Programmer");
    EXPECT_EQ(static_cast<int>(image->get_prog_mode()), 7);
    ASSERT_EQ(image->get_sld_tag_size(), 5u);
    EXPECT_EQ(std::string(image->get_sld_tag_ptr(), 5), std::string("ab\0cd", 5));
}

TEST_F(AsmReaderTest, NoSchemeAndNoDebugHubDataGiveZeroes) {
    const std::string file = write(dir / "d.sof", named_file("SOF", 0, "RDBA"));
    PGMIO_BITFIELD* raw = nullptr;
    ASSERT_TRUE(PGMIO_POFIO::read_ba_flow_file(file, &raw, "companion", nullptr));
    std::unique_ptr<PGMIO_BITFIELD> image(raw);
    EXPECT_EQ(static_cast<int>(image->get_prog_mode()), 0);
    EXPECT_EQ(image->get_sld_tag_size(), 0u);
}

TEST_F(AsmReaderTest, PlaceholderMaskOnlyForLowerCasePartialMaskedExtension) {
    const std::vector<uint8_t> bytes = named_file("PMSF", 0, "RDBA");
    struct CASE {
        const char* name;
        bool mask;
    };
    for (const CASE& c : {CASE{"p.pmsf", true}, CASE{"P.PMSF", false}, CASE{"s.sof", false}}) {
        SCOPED_TRACE(c.name);
        const std::string file = write(dir / c.name, bytes);
        PGMIO_BITFIELD* raw = nullptr;
        PGMIO_PR_MASK* mask = nullptr;
        ASSERT_TRUE(PGMIO_POFIO::read_ba_flow_file(file, &raw, "", &mask));
        std::unique_ptr<PGMIO_BITFIELD> image(raw);
        std::unique_ptr<PGMIO_PR_MASK> owned(mask);
        EXPECT_EQ(mask != nullptr, c.mask);
        if (mask) {
            EXPECT_EQ(mask->get_name(), "Dummy");
        }
    }
}

TEST_F(AsmReaderTest, RefusedFileIsReportedAndAnyHandleReleased) {
    const std::string file = write(dir / "d.sof", named_file("SOF", 0, "RDBA"));
    for (bool with_handle : {false, true}) {
        SCOPED_TRACE(with_handle);
        recorder.clear();
        BITASM_MGR::test_fail_next_open("damaged", "bad frame", with_handle);
        PGMIO_BITFIELD* image = reinterpret_cast<PGMIO_BITFIELD*>(8);
        EXPECT_FALSE(PGMIO_POFIO::read_ba_flow_file(file, &image, "", nullptr));
        EXPECT_EQ(image, reinterpret_cast<PGMIO_BITFIELD*>(8));
        EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 19192,
                                                           "File " + FIO_PATH(file).fullpath() +
                                                               " is damaged - bad frame"}}));
        EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), live_before);
    }
    // A file the assembler cannot walk is refused by the assembler itself.
    recorder.clear();
    const std::string junk = write(dir / "junk.sof", {1, 2, 3});
    PGMIO_BITFIELD* image = nullptr;
    EXPECT_FALSE(PGMIO_POFIO::read_ba_flow_file(junk, &image, "", nullptr));
    ASSERT_EQ(posted(recorder).size(), 1u);
    EXPECT_EQ(posted(recorder)[0].id, 19192u);
}

// The stored CRC is checked as the container reader checks it: the
// assembler's own sample file opens, and the same file with one byte
// changed (in a packet, in the CRC itself, in a compressed copy) is
// refused with 210026 before the assembler sees it.
TEST_F(AsmReaderTest, StoredCrcIsCheckedBeforeTheAssemblerOpensTheFile) {
    BITASM_FEATURES features;
    features.info.values["prog_mode"] = 7;
    std::vector<uint8_t> good;
    ASSERT_TRUE(BITASM_MGR::make_sof_file_bytes("RDBA", &features, good));
    struct CASE {
        const char* what;
        size_t at;  // the byte flipped; past the end: none
        bool compressed;
    };
    const size_t name_byte = 12 + 6;  // DEVICE_NAME's first payload byte
    const CASE cases[] = {
        {"as made", good.size(), false},
        {"as made, compressed", good.size(), true},
        {"device name", name_byte, false},
        {"features payload", good.size() - 9, false},
        {"stored CRC", good.size() - 1, false},
        {"device name, compressed", name_byte, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.clear();
        std::vector<uint8_t> bytes = good;
        if (c.at < bytes.size()) bytes[c.at] ^= 0x01;
        const std::string file = (dir / "a.sof").string();
        if (c.compressed) {
            HTL_ZOFSTREAM out;
            out.open(file.c_str(), std::ios_base::out | std::ios_base::binary, true);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            out.close();
        } else {
            write(file, bytes);
        }
        PGMIO_BITFIELD* raw = nullptr;
        const bool read = PGMIO_POFIO::read_ba_flow_file(file, &raw, "", nullptr);
        std::unique_ptr<PGMIO_BITFIELD> image(raw);
        if (c.at >= good.size()) {
            EXPECT_TRUE(read);
            EXPECT_TRUE(posted(recorder).empty());
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(static_cast<int>(image->get_prog_mode()), 7);
            // The image keeps the CRC checked, the file's last two bytes.
            EXPECT_EQ(image->get_crc_value(), good[good.size() - 2] | (good[good.size() - 1] << 8));
            EXPECT_NE(image->get_crc_value(), 0u);
            continue;
        }
        EXPECT_FALSE(read);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210026,
                                                           "File " + FIO_PATH(file).fullpath() + " is corrupted"}}));
        EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), live_before);
    }
}

// The TERMINATOR with the CRC is the last counted packet: the assembler's
// sample with it cut off (the count lowered by one), or with a packet
// counted after it, is corrupted and refused with 210026 before the
// assembler opens it.
TEST_F(AsmReaderTest, FileWithoutItsClosingTerminatorIsCorrupted) {
    std::vector<uint8_t> good;
    ASSERT_TRUE(BITASM_MGR::make_sof_file_bytes("RDBA", nullptr, good));
    ASSERT_EQ(std::vector<uint8_t>(good.end() - 8, good.end() - 2), (std::vector<uint8_t>{8, 0, 2, 0, 0, 0}));
    std::vector<uint8_t> cut(good.begin(), good.end() - 8);
    cut[8] = uint8_t(cut[8] - 1);
    std::vector<uint8_t> early = good;
    early[8] = uint8_t(early[8] + 1);
    for (uint8_t b : std::vector<uint8_t>{3, 0, 2, 0, 0, 0, 'n', 0}) early.push_back(b);
    for (const auto& [what, bytes] : {std::pair<const char*, std::vector<uint8_t>>{"cut", cut}, {"early", early}}) {
        SCOPED_TRACE(what);
        recorder.clear();
        const std::string file = write(dir / "t.sof", bytes);
        PGMIO_BITFIELD* raw = nullptr;
        EXPECT_FALSE(PGMIO_POFIO::read_ba_flow_file(file, &raw, "", nullptr));
        EXPECT_EQ(raw, nullptr);
        EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210026,
                                                           "File " + FIO_PATH(file).fullpath() + " is corrupted"}}));
        EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), live_before);
    }
}

TEST_F(AsmReaderTest, MissingFileFailsSilentlyAndNullOutputIsInternal) {
    PGMIO_BITFIELD* image = nullptr;
    EXPECT_FALSE(PGMIO_POFIO::read_ba_flow_file((dir / "none.sof").string(), &image, "", nullptr));
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_EQ(test_support::internal_error([&] { PGMIO_POFIO::read_ba_flow_file("x.sof", nullptr, "", nullptr); }),
              "bitfield != NULL");
}

TEST(ImageAssemblerStandIn, WriteBackAndRawBinaryDescriptors) {
    TempDir dir;
    const std::string wbf = write(dir / "w.wbf", named_file("SOF", 0, "RDBA"));
    EXPECT_EQ(BITASM_MGR::read_asic_writeback_device(wbf), "RDBA");
    EXPECT_EQ(BITASM_MGR::read_asic_writeback_device(write(dir / "x.wbf", {9, 9})), "");
    BITASM_RBF_INFO info;
    BITASM_MGR::get_rbf_info(write(dir / "r.rbf", {'V', 'R', 'B', 'F', 2, 'D', '1', 4, 'P', 'R', 'O', 'V'}), info,
                             true);
    EXPECT_EQ(info.device_name, "D1");
    EXPECT_EQ(info.type, "PROV");
    BITASM_MGR::get_rbf_info(write(dir / "t.rbf", {'V', 'R', 'B', 'F', 9, 'D'}), info, true);
    EXPECT_EQ(info.device_name, "");
}

}  // namespace

}  // namespace asm_reader_test
