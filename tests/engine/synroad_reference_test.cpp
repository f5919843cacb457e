// The frame samples end to end: each sample SOF of the build's sample maker
// (one per data-frame layout of the conversion engine) added to a setup with
// PGMIO_CCF::add_sof_file and converted by PGMIO_F2P::convert_sram_files,
// with a page writer that records column 0 stitched in sent order, equals
// the hand-derived reference bitstream of synroad_reference.h. The
// reference itself is pinned to vectors worked out by hand first.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_file_options.h"
#include "prefstore/prefstore.h"
#include "recorded_page.h"
#include "sample_maker.h"
#include "support/test_support.h"
#include "synroad_reference.h"

namespace synroad_reference_test {

namespace {

namespace fs = std::filesystem;
using PAGES = std::vector<PGMIO_LOGICAL_PAGE*>;

// The reference of a sample, from the image the sample maker wrote it from.
std::vector<uint8_t> sample_reference(const std::string& file, const std::string& device) {
    SAMPLE_CONTENT content = make_sample_content(SAMPLE_SPEC{file, device, "sof", false});
    const PGMIO_BITFIELD& image = *content.image;
    const std::vector<uint8_t> bytes(image.get_base_address(), image.get_base_address() + image.get_byte_size());
    const uint8_t option_register = image.get_option_reg_base_address()[0];
    if (device == "GORRAN1KD1") return synroad_reference::gorran1kd1_rbf(bytes, option_register);
    if (device == "YLVERIID1") return synroad_reference::ylveriid1_rbf(bytes, option_register);
    if (device == "SYNORM") return synroad_reference::synorm_rbf(bytes, option_register);
    return synroad_reference::synroad_rbf(bytes);
}

// The reference pinned by hand: the CRC's check value, the frame sizes, where
// single image bits land and the CRC bytes of an all-zero frame.
TEST(SynroadReference, FramesFollowTheHandDerivedLayout) {
    const std::string check = "123456789";
    EXPECT_EQ(synroad_reference::crc16_bits(std::vector<uint8_t>(check.begin(), check.end()), 0, 72), 0x4B37);

    const std::vector<uint8_t> zeros = synroad_reference::synroad_rbf(std::vector<uint8_t>(12, 0));
    ASSERT_EQ(zeros.size(), 43u + 11 + 11 + 37);
    // Each data frame: start word, 8 zero words, CRC-16/MODBUS of 8 zero
    // bytes (0x0B40, worked out by hand with the shift-and-XOR rule), low
    // byte first.
    const std::vector<uint8_t> zero_frame = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x0B};
    EXPECT_EQ(std::vector<uint8_t>(zeros.begin() + 43, zeros.begin() + 54), zero_frame);
    EXPECT_EQ(std::vector<uint8_t>(zeros.begin() + 54, zeros.begin() + 65), zero_frame);
    EXPECT_EQ(std::vector<uint8_t>(zeros.begin(), zeros.begin() + 43), std::vector<uint8_t>(43, 0));
    EXPECT_EQ(std::vector<uint8_t>(zeros.begin() + 65, zeros.end()), std::vector<uint8_t>(37, 0xFF));

    struct CASE {
        const char* name;
        unsigned image_bit;
        size_t byte;  // in the bitstream
        uint8_t value;
    };
    // Image bit 95 = (48 − 0) × 2 − 0 − 1: q = 0, the first bit of line 7,
    // frame 0 word 3. Image bit 94: the same place of frame 1. Image bit 1 =
    // (48 − 47) × 2 − 0 − 1: q = 47, the last bit of line 0, word 8.
    const CASE cases[] = {
        {"first_bit_of_frame_0", 95, 43 + 3, 0x80},
        {"first_bit_of_frame_1", 94, 54 + 3, 0x80},
        {"last_bit_of_frame_0", 1, 43 + 8, 0x01},
        {"line_6_starts_after_six_bits_of_line_7", 95 - 12, 43 + 3, 0x40},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(12, 0);
        image[c.image_bit / 8] = static_cast<uint8_t>(1u << (c.image_bit % 8));
        const std::vector<uint8_t> rbf = synroad_reference::synroad_rbf(image);
        size_t set_bytes = 0;
        for (size_t b = 43; b < 65; ++b) {
            const bool crc_byte = (b - 43) % 11 >= 9;
            if (!crc_byte && rbf[b] != 0) ++set_bytes;
        }
        EXPECT_EQ(set_bytes, 1u);
        EXPECT_EQ(rbf[c.byte], c.value);
    }
}

// The start-bit references: the option frame takes register bits 6 and 7
// crosswise; a zero frame is the start bit, 100 data bits, the 8-bit CRC
// 0xF0 at bits 101-108 and three ones; one image bit lands where each
// layout puts it (column order: frame 0 holds the last image frame; row
// order: frame 0 begins with image bit 299).
TEST(SynroadReference, StartBitFramesFollowTheHandDerivedLayout) {
    const std::vector<uint8_t> zero_frame = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xFE};
    // Image bit 0 first: CRC 0xE1, so byte 12 holds its low three bits.
    const std::vector<uint8_t> one_bit_frame = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0xFC};
    struct CASE {
        const char* name;
        std::vector<uint8_t> (*reference)(const std::vector<uint8_t>&, uint8_t);
        size_t image_bytes;
        unsigned n_frames;
        unsigned lit_image_bit;  // lands on data bit 0 of frame 0
    };
    const CASE cases[] = {
        {"column_order", synroad_reference::gorran1kd1_rbf, 50, 4, 300},
        {"row_order", synroad_reference::ylveriid1_rbf, 38, 3, 299},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> zeros = c.reference(std::vector<uint8_t>(c.image_bytes, 0), 0x41);
        ASSERT_EQ(zeros.size(), 14u * (1 + c.n_frames) + 2);
        std::vector<uint8_t> option(14, 0);
        option[0] = 0x81;
        EXPECT_EQ(std::vector<uint8_t>(zeros.begin(), zeros.begin() + 14), option);
        for (unsigned f = 0; f < c.n_frames; ++f)
            EXPECT_EQ(std::vector<uint8_t>(zeros.begin() + 14 * (f + 1), zeros.begin() + 14 * (f + 2)), zero_frame);
        EXPECT_EQ(std::vector<uint8_t>(zeros.end() - 2, zeros.end()), std::vector<uint8_t>(2, 0xFF));

        std::vector<uint8_t> image(c.image_bytes, 0);
        image[c.lit_image_bit / 8] = static_cast<uint8_t>(1u << (c.lit_image_bit % 8));
        const std::vector<uint8_t> lit = c.reference(image, 0x41);
        EXPECT_EQ(std::vector<uint8_t>(lit.begin() + 14, lit.begin() + 28), one_bit_frame);
        for (unsigned f = 1; f < c.n_frames; ++f)
            EXPECT_EQ(std::vector<uint8_t>(lit.begin() + 14 * (f + 1), lit.begin() + 14 * (f + 2)), zero_frame);
    }
}

// The forward reference: the frame sizes, the first-frame start word, the
// option fields that are not zero, image bit 63 on line 0 of the one data
// word, and the postamble heads.
TEST(SynroadReference, ForwardFramesFollowTheHandDerivedLayout) {
    std::vector<uint8_t> image(8, 0);
    image[7] = 0x80;
    const std::vector<uint8_t> rbf = synroad_reference::synorm_rbf(image, 0x01);
    ASSERT_EQ(rbf.size(), 148u + 44 + 32 + 12 + 68);
    EXPECT_EQ(std::vector<uint8_t>(rbf.begin(), rbf.begin() + 5), (std::vector<uint8_t>{0x2D, 0, 0, 0x02, 0x11}));
    EXPECT_EQ(std::vector<uint8_t>(rbf.begin() + 148, rbf.begin() + 152), (std::vector<uint8_t>{0x84, 0x3E, 0x01, 0}));
    EXPECT_EQ(std::vector<uint8_t>(rbf.begin() + 152, rbf.begin() + 180), std::vector<uint8_t>(28, 0));
    EXPECT_EQ(std::vector<uint8_t>(rbf.begin() + 180, rbf.begin() + 184), (std::vector<uint8_t>{0x01, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(rbf.begin() + 192, rbf.begin() + 196), (std::vector<uint8_t>{0xEC, 0x64, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(rbf.begin() + 224, rbf.begin() + 228), (std::vector<uint8_t>{0xAE, 0xFB, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(rbf.end() - 68, rbf.end()), std::vector<uint8_t>(68, 0xFF));
}

class FRAME_SAMPLES_END_TO_END : public ::testing::Test {
protected:
    void SetUp() override {
        cfg_test_clear();
        cfg_close_ini_file();
    }
    void TearDown() override {
        cfg_test_clear();
        cfg_close_ini_file();
    }

    // Converts the sample as a setup of one page and one column under 1-bit
    // Passive Serial; column 0 of the page handed to the writer, stitched.
    std::vector<uint8_t> convert(const std::string& file, const std::string& device) {
        PGMIO_FILE_OPTIONS options;
        options.set_mode(PGMIO_CS_1BIT_PASSIVE_SERIAL);
        options.set_create_rbf_file(true);
        PGMIO_CCF setup(FIO_PATH((m_dir.path() / "out.rbf").string()), device, &options, 1, 1, false, 0.0, 0.0, false,
                        false);
        FIO_PATH sof((fs::path(VELLUM_SAMPLES_DIR) / file).string());
        EXPECT_TRUE(setup.add_sof_file(&sof, 0, 0, 0));
        std::vector<uint8_t> column0;
        int pages_written = 0;
        PGMIO_F2P_SEAM seam;
        seam.write_bitstream = [&](PAGES& pages, PAGES& partial, PGMIO_CCF*, std::vector<std::string>*, uint32_t) {
            ++pages_written;
            EXPECT_EQ(pages.size(), 1u);
            EXPECT_TRUE(partial.empty());
            if (pages.size() != 1) return false;
            column0 = recorded_page::stitched_column(*pages[0], 0);
            return true;
        };
        PGMIO_F2P_SEAM_SCOPE scope(seam);
        EXPECT_TRUE(PGMIO_F2P::convert_sram_files(setup));
        EXPECT_EQ(pages_written, 1);
        return column0;
    }

    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
};

TEST_F(FRAME_SAMPLES_END_TO_END, EachSampleConvertsToItsReference) {
    struct CASE {
        const char* file;
        const char* device;
    };
    const CASE cases[] = {
        {"synroad.sof", "SYNROAD"},
        {"synorm.sof", "SYNORM"},
        {"gorran1kd1.sof", "GORRAN1KD1"},
        {"ylveriid1.sof", "YLVERIID1"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.file);
        m_recorder.clear();
        const std::vector<uint8_t> expected = sample_reference(c.file, c.device);
        EXPECT_EQ(convert(c.file, c.device), expected);
        for (const MSG_RECORD& r : m_recorder.records()) ADD_FAILURE() << r.id << " " << r.text;
    }
}

}  // namespace

}  // namespace synroad_reference_test
