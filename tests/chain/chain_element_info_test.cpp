// Checksums, user codes and file information of a chain element: the source
// of each answer by file kind, image and object-file flow, the file
// information cache and the legacy reader it calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "objfile/reader_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pofio_export.h"
#include "support/test_support.h"

namespace chain_element_info_test {

namespace {

constexpr uint32_t k_jam = 0x1111;
constexpr uint32_t k_sec = 0x2222;
constexpr uint32_t k_named_crc = 0x3333;
constexpr uint32_t k_named_usercode = 0x4444;
constexpr uint32_t k_image_usercode = 0x5555;

PGMIO_BITFIELD* make_image() {
    auto* image = new PGMIO_BITFIELD("Programmer", 96, false, 0, false, 0, false, 16, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i)
        image->get_base_address()[i] = static_cast<unsigned char>(i * 13 + 1);
    image->set_jam_checksum(k_jam);
    image->set_jtag_user_code(k_image_usercode);
    auto* sec = new PGMIO_SEC_BITFIELD(64, false);
    sec->set_checksum(k_sec);
    image->set_sec_bitfield(sec);
    image->set_crc_value(0x7777);
    image->set_read_file_creator("creator from image");
    image->set_comment("comment from image");
    return image;
}

class ChainElementInfoTest : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }

    reader_fixture::ROOT m_root;
    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
};

TEST_F(ChainElementInfoTest, ChecksumAndUserCodeComeFromTheSourceOfTheFileKind) {
    const ZOD_AVOICE* plain = ZOD_AVOICE_INDEX::lookup_device("RDPLAIN");
    const ZOD_AVOICE* ba = ZOD_AVOICE_INDEX::lookup_device("RDBA");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(ba, nullptr);
    std::unique_ptr<PGMIO_BITFIELD> reference(make_image());
    const uint32_t computed = reference->get_checksum(plain, true, false);

    enum SOURCE { ZERO, JAM, SEC, IMAGE_SUM, NAMED, IMAGE_CODE };
    struct CASE {
        const char* file;
        bool image;
        bool object_flow;
        bool named;
        SOURCE checksum;
        SOURCE usercode;
    };
    const CASE cases[] = {
        {"", true, false, true, ZERO, ZERO},  // no path: nothing answers
        {"a.jam", true, false, true, JAM, IMAGE_CODE},
        {"a.JBC", true, true, true, JAM, NAMED},  // upper case matches after lower-casing
        {"a.ekp", false, false, true, ZERO, ZERO},
        {"a.jic", true, false, false, SEC, IMAGE_CODE},
        {"a.Jic", true, true, true, SEC, NAMED},
        {"a.sof", true, false, true, IMAGE_SUM, IMAGE_CODE},
        {"a.pof", true, true, true, NAMED, NAMED},
        {"a.pof", true, true, false, ZERO, ZERO},  // absent names give 0
        {"a.sof", false, true, true, NAMED, NAMED},
        {"a.sof", false, false, true, ZERO, ZERO},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.image ? " image" : " no image") + (c.object_flow ? " ba" : "") +
                     (c.named ? " named" : ""));
        PGM_CHAIN_ELEMENT element(c.object_flow ? ba : plain);
        element.set_path(FIO_PATH(c.file));
        if (c.image) element.set_bitfield(make_image());
        if (c.named) {
            element.get_bitasm_device_info()->values["crc"] = k_named_crc;
            element.get_bitasm_device_info()->values["jtag_user_code"] = k_named_usercode;
        }
        auto value = [&](SOURCE s) -> uint32_t {
            switch (s) {
                case JAM: return k_jam;
                case SEC: return k_sec;
                case IMAGE_SUM: return computed;
                case NAMED: return c.named ? k_named_usercode : 0;
                case IMAGE_CODE: return k_image_usercode;
                default: return 0;
            }
        };
        const uint32_t expected_checksum = c.checksum == NAMED ? k_named_crc : value(c.checksum);
        EXPECT_EQ(element.get_checksum(true), expected_checksum);
        EXPECT_EQ(element.get_usercode(), value(c.usercode));
    }
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(ChainElementInfoTest, SflImageChecksumIgnoresTheFileKindAndNeedsADevice) {
    const ZOD_AVOICE* plain = ZOD_AVOICE_INDEX::lookup_device("RDPLAIN");
    const ZOD_AVOICE* ba = ZOD_AVOICE_INDEX::lookup_device("RDBA");
    std::unique_ptr<PGMIO_BITFIELD> reference(make_image());

    PGM_CHAIN_ELEMENT element(plain);
    element.set_path(FIO_PATH("x.jic"));
    EXPECT_EQ(element.get_sfl_image_checksum(false), 0u);  // no image yet
    element.set_bitfield(make_image());
    EXPECT_EQ(element.get_sfl_image_checksum(false), reference->get_checksum(plain, false, false));

    PGM_CHAIN_ELEMENT flow(ba);
    flow.get_bitasm_device_info()->values["crc"] = k_named_crc;
    EXPECT_EQ(flow.get_sfl_image_checksum(true), k_named_crc);

    PGM_CHAIN_ELEMENT bare;
    EXPECT_EQ(test_support::internal_error([&] { bare.get_sfl_image_checksum(true); }), "m_device != NULL");
}

TEST_F(ChainElementInfoTest, ImageWithoutDeviceAnswersZeroInsteadOfComputing) {
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH("x.sof"));
    element.set_bitfield(make_image());
    EXPECT_EQ(element.get_checksum(true), 0u);
    element.get_usercode_from_pof();  // nothing to derive for: no device
    EXPECT_EQ(element.get_usercode(), k_image_usercode);
}

TEST_F(ChainElementInfoTest, UserCodeFromPofStoresTheDerivedCodeOnlyWithPathAndImage) {
    const ZOD_AVOICE* plain = ZOD_AVOICE_INDEX::lookup_device("RDPLAIN");
    std::unique_ptr<PGMIO_BITFIELD> reference(make_image());
    const uint32_t derived = reference->get_jtag_user_code(plain);

    PGM_CHAIN_ELEMENT no_path(plain);
    no_path.set_bitfield(make_image());
    no_path.get_usercode_from_pof();
    EXPECT_EQ(no_path.get_bitfield()->get_jtag_user_code(), k_image_usercode);

    PGM_CHAIN_ELEMENT element(plain);
    element.set_path(FIO_PATH("x.pof"));
    element.set_bitfield(make_image());
    element.get_usercode_from_pof();
    EXPECT_EQ(element.get_bitfield()->get_jtag_user_code(), derived);
    EXPECT_EQ(element.get_usercode(), derived);
}

// A programmer object file of RDPLAIN with a creator, a comment and a CRC.
std::string write_pof(const std::filesystem::path& file) {
    using namespace pof_fixture;
    return reader_fixture::write(file, reader_fixture::named_file("POF", 1, "RDPLAIN",
                                                                  {text_packet(TAG::CREATOR_ID, "creator in file"),
                                                                   text_packet(TAG::COMMENT_TEXT, "comment in file")}));
}

TEST_F(ChainElementInfoTest, FileInformationIsReadOnceAndSharedByTheThreeGetters) {
    const std::string file = write_pof(m_dir.path() / "info.pof");
    const std::vector<uint8_t> bytes = test_support::read_bytes(file);
    const uint16_t stored_crc = static_cast<uint16_t>(bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8);

    PGM_CHAIN_ELEMENT element;  // no device, no image: the file is read
    element.set_path(FIO_PATH(file));
    const size_t before = BITASM_MGR::legacy_read_count();
    EXPECT_EQ(element.get_file_comment(), "comment in file");
    EXPECT_EQ(element.get_file_crc(), stored_crc);
    EXPECT_EQ(element.get_file_creator(), "creator in file");
    EXPECT_EQ(BITASM_MGR::legacy_read_count(), before + 1);

    // Object-file flow reads the file even with an image.
    PGM_CHAIN_ELEMENT flow(ZOD_AVOICE_INDEX::lookup_device("RDBA"));
    flow.set_path(FIO_PATH(file));
    flow.set_bitfield(make_image());
    EXPECT_EQ(flow.get_file_creator(), "creator in file");
    EXPECT_EQ(BITASM_MGR::legacy_read_count(), before + 2);
}

TEST_F(ChainElementInfoTest, ImageOfAnOrdinaryDeviceAnswersWithoutTheLegacyReader) {
    const std::string file = write_pof(m_dir.path() / "info.pof");
    PGM_CHAIN_ELEMENT element(ZOD_AVOICE_INDEX::lookup_device("RDPLAIN"));
    element.set_path(FIO_PATH(file));
    element.set_bitfield(make_image());
    const size_t before = BITASM_MGR::legacy_read_count();
    EXPECT_EQ(element.get_file_creator(), "creator from image");
    EXPECT_EQ(element.get_file_comment(), "comment from image");
    EXPECT_EQ(element.get_file_crc(), 0x7777);
    EXPECT_EQ(BITASM_MGR::legacy_read_count(), before);
}

TEST_F(ChainElementInfoTest, UnreadableFileLeavesTheCacheEmptyAndIsNotReadAgain) {
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH((m_dir.path() / "missing.pof").string()));
    const size_t before = BITASM_MGR::legacy_read_count();
    EXPECT_EQ(element.get_file_creator(), "");
    EXPECT_EQ(element.get_file_crc(), 0);
    test_support::write_text(m_dir.path() / "missing.pof", "now there");
    EXPECT_EQ(element.get_file_comment(), "");
    EXPECT_EQ(BITASM_MGR::legacy_read_count(), before + 1);
}

TEST_F(ChainElementInfoTest, DeviceIsTheOneTheElementWasBuiltFor) {
    const ZOD_AVOICE* plain = ZOD_AVOICE_INDEX::lookup_device("RDPLAIN");
    EXPECT_EQ(PGM_CHAIN_ELEMENT(plain).get_device(), plain);
    EXPECT_EQ(PGM_CHAIN_ELEMENT().get_device(), nullptr);
}

}  // namespace

}  // namespace chain_element_info_test
