// The shipped sensitivity devices of the synthetic database: SYNSEU1 (the
// worked 8 x 4 scheme, family 11 with trait 45), SYNSEU2 (the same scheme on
// family 6, no trait), SYNSEU3 (64 x 6 on family 62, columns 2 and 3
// skipped) and SYNSEUN (8 x 16 control-file device of family 51). Their
// definitions come from the builder's archives; the tests check what loads,
// the bytes the worked use map gives on each layout, the coverage image and
// the debug images.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ctrlfiles/ctrlfiles.h"
#include "noticer/noticer.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "pgmio_te_img_export.h"
#include "prefstore/prefstore.h"
#include "seu/seu_fixture.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace sensitivity_devices_test {

namespace {

namespace fs = std::filesystem;
using seu_fixture::BYTES;

const ZOD_AVOICE* device(const char* name) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

BYTES smh(const PGMIO_SENSITIVITY_MAP_DATA& m) {
    return m.get_smh_bytes() ? BYTES(m.get_smh_bytes(), m.get_smh_bytes() + m.get_smh_size()) : BYTES();
}

// Runs the test in a temporary current folder (the debug files go there).
class SensitivityDevices : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_old = fs::current_path();
        fs::current_path(m_dir.path());
    }
    void TearDown() override {
        fs::current_path(m_old);
        SettingsFixture::TearDown();
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    test_support::TempDir m_dir;
    fs::path m_old;
};

template <class D>
void expect_same_tables(const D& got, const D& want) {
    EXPECT_EQ(got.m_horisontal_frames, want.m_horisontal_frames);
    EXPECT_EQ(got.m_frames, want.m_frames);
    EXPECT_EQ(got.m_frame_bits, want.m_frame_bits);
    EXPECT_EQ(got.m_bdata_to_boffset, want.m_bdata_to_boffset);
    EXPECT_EQ(got.m_badd_to_asd_frame, want.m_badd_to_asd_frame);
    EXPECT_EQ(got.m_badd_to_offset_map, want.m_badd_to_offset_map);
    EXPECT_EQ(got.m_badd_to_data_offset, want.m_badd_to_data_offset);
    EXPECT_EQ(got.m_offset_map, want.m_offset_map);
    EXPECT_EQ(got.m_offset_map_entries, want.m_offset_map_entries);
    EXPECT_EQ(got.m_sensitivity_data_bytes, want.m_sensitivity_data_bytes);
    EXPECT_EQ(got.m_total_asd_data_size, want.m_total_asd_data_size);
    EXPECT_EQ(got.m_header_bits, want.m_header_bits);
    EXPECT_EQ(got.m_frame_info_bits, want.m_frame_info_bits);
    EXPECT_EQ(got.m_offset_map_bits, want.m_offset_map_bits);
    EXPECT_EQ(got.m_num_skip_frames, want.m_num_skip_frames);
}

// The archives hold what the library builds in memory from the same data,
// each kind loads only its own segment and remembers the device.
TEST_F(SensitivityDevices, ArchivesHoldTheDefinitionsTheBuilderComputes) {
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> pcf(
        PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device("SYNSEU1")));
    ASSERT_NE(pcf, nullptr);
    EXPECT_EQ(pcf->m_device, device("SYNSEU1"));
    {
        PGMIO_SENSITIVITY_DEFINITION_PCF want(seu_fixture::worked_scheme());
        auto* record = new PGMIO_PCF_FILE_INFO;
        PGMIO_F2P_CONSTANTS f2p(8, 0x100, 1, "", 4, 32, 8);
        record->set_f2p_constants(&f2p);
        std::vector<PGMIO_PCF_FILE_INFO*> records = {record};
        testing::internal::CaptureStdout();
        want.create_sensitivity_definition(records, 11);
        testing::internal::GetCapturedStdout();
        delete record;
        expect_same_tables(*pcf, want);
        EXPECT_EQ(pcf->m_total_asd_data_size, 1216u);
    }

    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> npcf(
        PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(device("SYNSEUN")));
    ASSERT_NE(npcf, nullptr);
    EXPECT_EQ(npcf->m_device, device("SYNSEUN"));
    EXPECT_TRUE(npcf->m_horisontal_frames);
    EXPECT_EQ(npcf->m_frames, 7u);
    EXPECT_EQ(npcf->m_frame_bits, 15u);
    EXPECT_EQ(npcf->m_badd_to_asd_frame.back(), 0xFFFFFFFFu);
    EXPECT_EQ(npcf->m_bdata_to_boffset.back(), 0xFFFFFFFFu);
    EXPECT_EQ(npcf->check_tables(), "");

    // The other kind's loader finds no definition of its kind.
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device("SYNSEUN")), nullptr);
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(device("SYNSEU1")), nullptr);
    // A device without a sensitivity section has no archive.
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device("SYNROAD")), nullptr);
}

// The worked use map (region 1: row 4, column 1) on each layout: the tagged
// section on SYNSEU1, revision 1 on SYNSEU2 and on SYNSEU1 on request.
TEST_F(SensitivityDevices, WorkedUseMapGivesTheSectionOfEachLayout) {
    {
        PGMIO_SENSITIVITY_MAP map(seu_fixture::k_worked_use, "SYNSEU1");
        ASSERT_NE(map.get_definition(), nullptr);
        MSG_RECORDER recorder;
        ASSERT_TRUE(map.get_definition()->create_asd_data(map.get_data(), 0x0BADCAFEu));
        EXPECT_EQ(smh(*map.get_data()), seu_fixture::worked_tagged_section(0x0BADCAFEu));
        EXPECT_EQ(map.get_data()->get_bit_tag_size(), 1u);
        EXPECT_EQ(test_support::message_lines(recorder),
                  (std::vector<std::string>{"I 210109 Advanced SEU Detection data size is 152 bytes",
                                            "I 210110 Device has 34% critical bits"}));
    }
    {
        PGMIO_SENSITIVITY_MAP map(seu_fixture::k_worked_use, "SYNSEU2");
        ASSERT_NE(map.get_definition(), nullptr);
        EXPECT_EQ(map.get_definition()->m_header_bits, 160u);
        ASSERT_TRUE(map.get_definition()->create_asd_data(map.get_data(), 0x0BADCAFEu));
        EXPECT_EQ(smh(*map.get_data()), seu_fixture::worked_revision1_section());
    }
    {
        cfg_test_set_value("pgmio_asd_force_smh_rev1", "on");
        PGMIO_SENSITIVITY_MAP map(seu_fixture::k_worked_use, "SYNSEU1");
        ASSERT_TRUE(map.get_definition()->create_asd_data(map.get_data(), 0x0BADCAFEu));
        EXPECT_EQ(smh(*map.get_data()), seu_fixture::worked_revision1_section());
    }
}

// The image CRC of the tagged header is the reflected CRC-32 of polynomial
// 0x1F4ACFB13 over the image's main bytes, as crcmod computes it.
TEST_F(SensitivityDevices, ImageCrcIsTheReflectedCrcThatCrcmodComputes) {
    const BYTES image = {0x05, 0x2A, 0x4F, 0x74, 0x99, 0xBE, 0xE3, 0x08, 0x2D};
    const fs::path data = m_dir / "image.bin";
    test_support::write_bytes(data, image);
    const std::string command = "/usr/bin/python3 -c \"import crcmod,sys; "
                                "f=crcmod.mkCrcFun(0x1F4ACFB13, initCrc=0, rev=True, xorOut=0); "
                                "print(f(open(sys.argv[1],'rb').read()))\" " +
                                data.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(pgmio_sensitivity_crc32(image.data(), uint64_t{image.size()} * 8), uint32_t(std::stoul(line)));
}

// The coverage switch draws the scheme of SYNSEU1 (always rows 0-1, never
// (6,3), the two blocks' rectangles) as "asd_coverage_synseu1.img": one
// 32-bit word per row of 4 frames.
TEST_F(SensitivityDevices, CoverageImageDrawsTheScheme) {
    cfg_test_set_value("pgmio_asd_coverage_img", "on");
    PGMIO_SENSITIVITY_MAP map(seu_fixture::k_worked_use, "SYNSEU1");
    ASSERT_NE(map.get_definition(), nullptr);
    const BYTES img = test_support::read_bytes(m_dir / "asd_coverage_synseu1.img");
    ASSERT_EQ(img.size(), 108u + 8 * 4);
    EXPECT_EQ(BYTES(img.begin(), img.begin() + 6), (BYTES{'N', 'S', 'E', 'U', '1', 0}));
    const uint32_t header[] = {8, 4, 1, 1, 0, 0};  // R, F, WPR, 1, I, WI from byte 83
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(BYTES(img.begin() + 83 + 4 * long(i), img.begin() + 87 + 4 * long(i)),
                  seu_fixture::header_words({header[i]}));
    const BYTES rows = seu_fixture::header_words({0x0F, 0x0F, 0, 0, 0x06, 0x06, 0x08, 0x06});
    EXPECT_EQ(BYTES(img.begin() + 108, img.end()), rows);

    // A control-file device traces instead.
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    MSG_RECORDER recorder;
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> npcf(
        PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(device("SYNSEUN")));
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    ASSERT_NE(npcf, nullptr);
    ASSERT_EQ(recorder.debug_records().size(), 1u);
    EXPECT_EQ(recorder.debug_records()[0].text, "Dumping sensitivity data is not supported yet for NPCF devices");
    EXPECT_EQ(files(), std::vector<std::string>{"asd_coverage_synseu1.img"});
}

// The debug switch on SYNSEU3: the use map and the sensitivity map of
// region 1 as images of 64 rows x 6 frames; a folder named like the first
// file stops the dump (no file after it) without failing the data.
TEST_F(SensitivityDevices, DebugImagesOfTheRegions) {
    cfg_test_set_value("pgmio_asd_debug_img", "on");
    BYTES use(64 * 6 / 8, 0);
    const uint32_t bit = 6 * 40 + 4;  // row 40, column 4: inside a "Q" block
    use[bit / 8] |= uint8_t(1u << (bit % 8));
    {
        PGMIO_SENSITIVITY_MAP map(use, "SYNSEU3");
        ASSERT_NE(map.get_definition(), nullptr);
        ASSERT_TRUE(map.get_definition()->create_asd_data(map.get_data(), 0u));
        EXPECT_EQ(files(), (std::vector<std::string>{"asd_sensistivity_map.1.img", "asd_use_map.1.img"}));
        const BYTES img = test_support::read_bytes(m_dir / "asd_use_map.1.img");
        ASSERT_EQ(img.size(), 108u + 64 * 4);
        BYTES rows(64 * 4, 0);
        rows[40 * 4] = 0x10;
        EXPECT_EQ(BYTES(img.begin() + 108, img.end()), rows);
        EXPECT_EQ(test_support::read_bytes(m_dir / "asd_sensistivity_map.1.img").size(), 108u + 64 * 4);
    }
    for (const std::string& name : files()) fs::remove(m_dir / name);
    fs::create_directory(m_dir / "asd_use_map.1.img");
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    MSG_RECORDER recorder;
    PGMIO_SENSITIVITY_MAP map(use, "SYNSEU3");
    EXPECT_TRUE(map.get_definition()->create_asd_data(map.get_data(), 0u));
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    EXPECT_EQ(files(), std::vector<std::string>{"asd_use_map.1.img"});
    bool traced = false;
    for (const MSG_DEBUG_RECORD& d : recorder.debug_records())
        traced = traced || d.text == "ASD: the debug images could not all be written";
    EXPECT_TRUE(traced);
}

// SYNTEIMG, the shipped test-image device (control-file name "xyabc", 33
// frames of 6 bits, spare row 2 of one row, CFF counts summing to 40): the
// 172-byte file with its header, here of an empty grid.
TEST_F(SensitivityDevices, TestImageOfTheShippedDevice) {
    const BYTES cram((6 * 33 + 7) / 8, 0);
    ASSERT_TRUE(PGMIO_TE_IMG::write(cram.data(), nullptr, device("SYNTEIMG"), "synteimg.img"));
    BYTES want(172, 0);
    want[0] = 'A';
    want[1] = 'B';
    want[2] = 'C';
    const struct {
        size_t at;
        uint32_t value;
    } fields[] = {{40, 4}, {79, 2}, {83, 7}, {87, 33}, {91, 2}, {95, 1}, {99, 40}, {103, 2}};
    for (const auto& f : fields) {
        const BYTES word = seu_fixture::header_words({f.value});
        std::copy(word.begin(), word.end(), want.begin() + long(f.at));
    }
    EXPECT_EQ(test_support::read_bytes(m_dir / "synteimg.img"), want);
}

}  // namespace

}  // namespace sensitivity_devices_test
