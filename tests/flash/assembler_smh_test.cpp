// The output dispatch's sensitivity file on the samples of SYNSEU1: the map
// read back from the SRAM object file gives <out>.smh, the worked tagged
// section (seu/seu_fixture.h), which srec_cat reads back byte for byte;
// masks shorter than the grid and region numbers the tag map cannot name
// post why and write no file; a device without a sensitivity definition
// writes none either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_file_options.h"
#include "pgmio_output_dispatch.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "seu/seu_fixture.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace assembler_smh_test {

namespace {

namespace fs = std::filesystem;

struct READ_SAMPLE {
    std::unique_ptr<PGMIO_BITFIELD> image;
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> map;
};

READ_SAMPLE read_sample(const std::string& file, const char* device) {
    PGMIO_POFIO reader(ZOD_AVOICE_INDEX::lookup_device(device), "sof");
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_SENSITIVITY_MAP* map = nullptr;
    EXPECT_TRUE(reader.read_file(FIO_PATH(std::string(VELLUM_SAMPLES_DIR) + "/" + file), &image, &map, nullptr,
                                 nullptr));
    return {std::unique_ptr<PGMIO_BITFIELD>(image), std::unique_ptr<PGMIO_SENSITIVITY_MAP>(map)};
}

// The bytes of a hexadecimal-record file counting up from address 0.
std::vector<uint8_t> hex_bytes(const fs::path& hex, const fs::path& bin) {
    const std::string command = "srec_cat " + hex.string() + " -I -o " + bin.string() + " -Binary 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return test_support::read_bytes(bin);
}

class AssemblerSmh : public test_support::SettingsFixture {
protected:
    // Only the sensitivity file is asked for.
    std::vector<unsigned> write(const READ_SAMPLE& sample, const char* device) {
        PGMIO_FILE_OPTIONS options;
        std::vector<std::string> receipt;
        MSG_RECORDER recorder;
        PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH((m_dir / "out").string()), sample.image.get(), device,
                                                &options, sample.map.get(), nullptr, nullptr, &receipt);
        std::vector<unsigned> ids;
        for (const MSG_RECORD& r : recorder.records()) {
            ids.push_back(r.id);
            m_texts.push_back(r.text);
        }
        return ids;
    }
    test_support::TempDir m_dir;
    std::vector<std::string> m_texts;
};

TEST_F(AssemblerSmh, TheSampleMapGivesTheTaggedSection) {
    const READ_SAMPLE sample = read_sample("synseu1.sof", "SYNSEU1");
    ASSERT_NE(sample.map, nullptr);
    EXPECT_EQ(write(sample, "SYNSEU1"), (std::vector<unsigned>{210109, 210110}));
    const uint32_t crc =
        pgmio_sensitivity_crc32(sample.image->get_base_address(), sample.image->get_qword_bit_size());
    EXPECT_EQ(hex_bytes(m_dir / "out.smh", m_dir / "out.bin"), seu_fixture::worked_tagged_section(crc));
    std::string checked;
    EXPECT_EQ(seu_fixture::smhcheck_file(VELLUM_SOURCE_DIR "/tools/smhcheck.py", m_dir / "out.smh", &checked), 0)
        << checked;
}

TEST_F(AssemblerSmh, MasksShorterThanTheGridWriteNoFileAndSayWhy) {
    const READ_SAMPLE sample = read_sample("synseu1_short.sof", "SYNSEU1");
    ASSERT_NE(sample.map, nullptr);
    EXPECT_EQ(write(sample, "SYNSEU1"), (std::vector<unsigned>{210111, 20398}));
    ASSERT_EQ(m_texts.size(), 2u);
    EXPECT_EQ(m_texts[1], "Failed to create SMH file " + (m_dir / "out.smh").string() +
                              ". The sensitivity data could not be built.");
    EXPECT_FALSE(fs::exists(m_dir / "out.smh"));
}

// Region numbers outside 1..16 (one more than the tag map can name, or
// negative) are refused like a seventeenth region: 18909, then the file's
// refusal, no file, and the dispatch goes on.
TEST_F(AssemblerSmh, RegionNumbersTheTagMapCannotNameWriteNoFile) {
    for (const int region : {17, -1}) {
        SCOPED_TRACE(region);
        READ_SAMPLE sample = read_sample("synseu1.sof", "SYNSEU1");
        auto* asd = new PGMIO_ASD_DATA;
        asd->m_asd_masks.push_back(new PGMIO_ASD_MASK(seu_fixture::k_worked_use, region));
        sample.map = std::make_unique<PGMIO_SENSITIVITY_MAP>(asd);
        m_texts.clear();
        EXPECT_EQ(write(sample, "SYNSEU1"), (std::vector<unsigned>{18909, 20398}));
        EXPECT_FALSE(fs::exists(m_dir / "out.smh"));
    }
}

TEST_F(AssemblerSmh, ADeviceWithoutDefinitionWritesNoSensitivityFile) {
    // The sample's map on SYNROAD, a device without a sensitivity section.
    READ_SAMPLE sample = read_sample("synseu1.sof", "SYNSEU1");
    ASSERT_NE(sample.map, nullptr);
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", 96, false, 0, false, 0, false, 16, false);
    sample.image = std::move(image);
    PGMIO_FILE_OPTIONS options;
    std::vector<std::string> receipt;
    MSG_RECORDER recorder;
    PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH((m_dir / "out").string()), sample.image.get(), "SYNROAD",
                                            &options, sample.map.get(), nullptr, nullptr, &receipt);
    EXPECT_EQ(sample.map->get_definition(), nullptr);
    EXPECT_FALSE(fs::exists(m_dir / "out.smh"));
}

}  // namespace

}  // namespace assembler_smh_test
