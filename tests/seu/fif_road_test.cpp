// The fault-injection file on the conversion road: a setup reading a sample
// SOF with the raw binary file and the fault-injection file asked for, run
// through the conversion driver. For the 28nm, 20nm and 14nm samples the two
// files carry the same CRC, the independent checker accepts the .fif
// against the .rbf, and a second run writes the same bytes. The entry's
// refusals (two devices, a device without fault-injection data) post once
// and leave no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fif_test_support.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_fif_interface_export.h"
#include "pr/pr_fixture.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace fif_road_test {

namespace {

namespace fs = std::filesystem;
using fif_test::BYTES;

class FifRoad : public test_support::SettingsFixture {
protected:
    // Converts `sample` (in the build's samples folder) into <dir>/out.rbf
    // with its .fif; true when the driver answers true.
    bool convert(const std::string& sample) {
        PGMIO_FILE_OPTIONS options;
        options.set_create_rbf_file(true);
        options.set_create_fif_file(true);
        PGMIO_CCF setup(FIO_PATH((m_dir / "out.rbf").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        setup.set_n_pages(1);
        setup.set_create_fif_file(true);
        FIO_PATH path(std::string(VELLUM_BINARY_DIR) + "/samples/" + sample);
        EXPECT_TRUE(setup.add_sof_file(&path, 0, 0, 0)) << sample;
        return PGMIO_F2P::convert_sram_files(setup);
    }
    std::string fifcheck() {
        int status = 0;
        const std::string out = test_support::command_output(
            "/usr/bin/python3 '" + (fs::path(VELLUM_SOURCE_DIR) / "tools" / "fifcheck.py").string() + "' --rbf '" +
                (m_dir / "out.rbf").string() + "' '" + (m_dir / "out.fif").string() + "' 2>&1",
            status);
        return status == 0 ? "OK" : out;
    }

    test_support::TempDir m_dir;
};

TEST_F(FifRoad, EachGenerationsSampleGetsACheckedFileWithTheRawBinarysCrc) {
    for (const char* sample : {"synprorm_base.sof", "caldrith1_base.sof", "teskard1.sof"}) {
        SCOPED_TRACE(sample);
        fs::remove_all(m_dir.path());
        fs::create_directory(m_dir.path());
        MSG_RECORDER recorder;
        const bool converted = convert(sample);
        for (const MSG_RECORD& r : recorder.records()) EXPECT_NE(r.severity, MSG_SEVERITY::ERROR) << r.text;
        ASSERT_TRUE(converted);
        const BYTES rbf = test_support::read_bytes(m_dir / "out.rbf");
        const BYTES fif = test_support::read_bytes(m_dir / "out.fif");
        ASSERT_GE(rbf.size(), 20u);
        // RELEASE leads; HEADER follows it with the CRC at body bytes 2-5.
        ASSERT_EQ(fif.at(0), FIF_SECTION_RELEASE);
        const size_t header = 5 + fif_test::u32_at(fif, 1) / 8;
        ASSERT_EQ(fif.at(header), FIF_SECTION_HEADER);
        EXPECT_EQ(fif_test::u32_at(fif, header + 5 + 2), fif_test::u32_at(rbf, 16));
        EXPECT_EQ(fifcheck(), "OK");
        // A second run writes the same bytes.
        ASSERT_TRUE(convert(sample));
        EXPECT_EQ(test_support::read_bytes(m_dir / "out.fif"), fif);
    }
}

// The frame walk pairs each bitstream CRAM frame with the image frame the
// database names for it. The converter's frame f of a 28nm device carries
// the image bits f + n x row (n frames): an image holding design bits in
// that column only changes the data words of exactly one CRAM piece of the
// frame list. With the list walked from its end (as the raw binary file is
// written) that piece's record must be the one of image frame f's EDCRC
// frame (the databases map image frame f to EDCRC frame f, SYNPRDRV's frame
// 18 to none). A walk or a database in the other order names the mirrored
// frame.
TEST_F(FifRoad, TheRecordAtAPiecesAddressIsTheEdcrcFrameOfItsImageFrame) {
    struct CASE {
        const char* device;
        uint32_t image_frame;
        bool mapped;
    } cases[] = {{"SYNPRORM", 0, true},   {"SYNPRORM", 3, true},   {"SYNPRORMGZ", 17, true}, {"SYNPRWDV", 16, true},
                 {"SYNPRDRV", 1, true},   {"SYNPRDRV", 20, true},  {"SYNPRDRV", 18, false}};
    for (const CASE& k : cases) {
        SCOPED_TRACE(std::string(k.device) + " image frame " + std::to_string(k.image_frame));
        const ZOD_AVOICE* device = pr_fixture::device_named(k.device);
        ASSERT_NE(device, nullptr);
        const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(device);
        ASSERT_GT(g.frame_bits, 0u);
        ASSERT_LT(k.image_frame, g.n_frames);
        // The frame lists of an all-zero image and of one whose column
        // holds ones only.
        auto frames_of = [&](PGM_CHAIN_ELEMENT& element) {
            element.init_bv_list(0);
            PGMIO_F2P f2p(device, device->get_name());
            EXPECT_TRUE(f2p.create_bitstream(&element));
            return *element.get_bv_list(0);
        };
        std::vector<uint8_t> cram(g.cram_bytes, 0);
        PGM_CHAIN_ELEMENT zero_element(device);
        zero_element.set_bitfield(pr_fixture::make_image(g, cram).release());
        const std::deque<PGMIO_BIT_VECTOR*> zero = frames_of(zero_element);
        for (uint64_t bit = k.image_frame; bit < g.cram_bits; bit += g.n_frames)
            cram[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        PGMIO_FILE_OPTIONS options;
        PGMIO_CCF setup(FIO_PATH((m_dir / "one.rbf").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        auto* element = new PGM_CHAIN_ELEMENT(device);
        element->set_bitfield(pr_fixture::make_image(g, cram).release());
        ASSERT_TRUE(setup.add_chain_element(element, 0, 0, 0));
        const std::deque<PGMIO_BIT_VECTOR*> one = frames_of(*element);
        ASSERT_EQ(one.size(), zero.size());

        // The CRAM piece whose data words differ (its check words follow
        // the frames before it), and its offset with the list walked from
        // its end.
        auto data_of = [&](const PGMIO_BIT_VECTOR* piece) {
            const BYTES bytes = fif_test::bytes_of(*piece);
            const bool d4 = piece->get_type() == PGMIO_CORE_D4_FRAME;
            const uint64_t begin = 4 * (d4 ? g.k_d4_lead_words : g.k_lead_words);
            const uint64_t end = begin + (d4 ? 8 : 4) * uint64_t{g.words};
            return end <= bytes.size() ? BYTES(bytes.begin() + long(begin), bytes.begin() + long(end)) : bytes;
        };
        uint64_t offset = 0, changed_offset = 0;
        int changed = 0;
        for (size_t i = one.size(); i-- > 0;) {
            const PGMIO_BIT_VECTOR_TYPE kind = one[i]->get_type();
            if ((kind == PGMIO_CORE_FRAME || kind == PGMIO_CORE_D4_FRAME) && data_of(one[i]) != data_of(zero[i])) {
                ++changed;
                changed_offset = offset;
            }
            offset += one[i]->get_bit_size() / 8;
        }
        ASSERT_EQ(changed, 1);

        PGMIO_FIF_CONTENTS_28NM c(FIO_PATH((m_dir / "one.rbf").string()), one, &setup, 0, FIF_FID_TYPE_FRAME);
        ASSERT_TRUE(c.build_contents());
        std::vector<uint32_t> at_piece;
        for (uint32_t e = 0; e < c.get_total_frame_count(); ++e)
            if (c.frame_body_or_zero(e).address == changed_offset + 4) at_piece.push_back(e);
        EXPECT_EQ(at_piece, k.mapped ? std::vector<uint32_t>{k.image_frame} : std::vector<uint32_t>{});
    }
}

TEST_F(FifRoad, TheEntryRefusesWhatItCannotServeWithoutAFile) {
    {
        fif_test::ONE_DEVICE_SETUP two((m_dir / "two.rbf").string(), "SYNPRORM", 80, {}, 2);
        MSG_RECORDER recorder;
        EXPECT_FALSE(PGMIO_FIF_INTERFACE::pgmio_fif_write(FIO_PATH((m_dir / "two.rbf").string()), {}, two.get(), 0));
        fif_test::expect_single(recorder, MSG_SEVERITY::ERROR, 20398,
                                "Failed to create FIF file " + (m_dir / "two.fif").string() +
                                    ". A fault-injection file needs exactly one device in the chain.");
    }
    // A family without contents, and FIF families without the flag or the
    // database.
    for (const char* device : {"ORMANDIIGZD1", "ORMANDVD4", "CALDRITH4ES"}) {
        fif_test::ONE_DEVICE_SETUP one((m_dir / "one").string(), device, 80);
        MSG_RECORDER recorder;
        EXPECT_FALSE(PGMIO_FIF_INTERFACE::pgmio_fif_write(FIO_PATH((m_dir / "one").string()), {}, one.get(), 0));
        fif_test::expect_single(recorder, MSG_SEVERITY::ERROR, 210009,
                                std::string("Device ") + device + " is not supported");
    }
    EXPECT_TRUE(fif_test::files_in(m_dir.path()).empty());
    EXPECT_EQ(fif_test::internal_error_of(
                  [] { PGMIO_FIF_INTERFACE::pgmio_fif_write(FIO_PATH("x"), {}, nullptr, 0); }),
              std::string("ccf_options != NULL @ ") + PGMIO_FIF_SOURCE_INTERFACE);
}

}  // namespace

}  // namespace fif_road_test
