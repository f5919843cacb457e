// The test-image writer on devices of a test-only database root: the header
// fields and name, the CRAM rows with spare rows inserted, the IOCSR
// section, and the files it refuses to write (header fields too narrow for
// the device, a bitmap smaller than the grid, an unwritable path, missing
// device records), each leaving an earlier file of the name as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "pgmio_te_img.h"
#include "pgmio_te_img_export.h"
#include "support/devicedb_root_environment.h"
#include "support/file_environment.h"
#include "support/test_support.h"

namespace te_img_test {

namespace {

const std::string k_long_pcf = "ab" + std::string("cdefghijklmnopqrstuvwxyz0123456789abcdef");  // 42

// One fixture device of family 53 (no frame-count rules bind it).
struct TD {
    const char* name;
    int32_t die;
    std::string pcf;
    uint32_t frame_bits = 0;
    uint32_t n_frames = 0;       // 0: no frame constants
    uint32_t iocsr_per_line = 0;  // each of the 8 IOCSR counts
    std::vector<uint16_t> spare_rows = {};
    uint16_t spare_size = 0;
    bool spare_record = true;
    uint32_t last_iocsr_line = 0;  // added to the last count
    int32_t family = 53;
};

const TD k_devices[] = {
    {"TIXYABC", 4101, "xyabc", 6, 33, 5, {2}, 1},
    {"TIXY", 4102, "xy", 2, 3},
    {"TILONG", 4103, k_long_pcf, 1, 8},
    {"TISPARE5", 4104, "tispare5", 8, 8, 0, {5}, 2},
    {"TIWIDE", 4105, "tiwide", 1, 65536},
    {"TIIOCSR", 4106, "tiiocsr", 1, 8, 0, {}, 0, true, 0x1000000},
    {"TINOSPARE", 4107, "tinospare", 1, 8, 0, {}, 0, false},
    {"TINOF2P", 4108, "tinof2p"},
    // The grid of the map-data images: 4 rows of 8 frames.
    {"TIMAPS", 4109, "timaps", 4, 8},
    {"TIMAPS51", 4110, "timaps51", 4, 8, 0, {}, 0, true, 0, 51},
};

class ROOT_ENVIRONMENT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
public:
    void SetUp() override {
        DEVICEDB_ROOT_ENVIRONMENT::SetUp();
        for (const TD& d : k_devices) {
            auto* record = new PGMIO_PCF_FILE_INFO;
            PGMIO_JTAG_CONSTANTS jtag(4, 0, 0, nullptr, 0);
            record->set_jtag_constants(&jtag);
            if (d.n_frames != 0) {
                PGMIO_F2P_CONSTANTS constants(d.frame_bits, 0x100, 1, "", d.n_frames, d.frame_bits * d.n_frames, 8);
                for (uint32_t k = 0; k < 8; ++k)
                    constants.set_ustrel_cff_data(k, d.iocsr_per_line + (k == 7 ? d.last_iocsr_line : 0));
                record->set_f2p_constants(&constants);
            }
            if (d.spare_record) {
                // The record takes the spare-row constants over.
                record->set_spare_row_constants(new PGMIO_SPARE_ROW_CONSTANTS(
                    static_cast<uint8_t>(d.spare_rows.size()), d.spare_rows.data(), d.spare_size));
            }
            device_fixture::store_pcf_records(d.pcf, {record});
        }
    }

protected:
    void build(const std::filesystem::path& root) override {
        std::filesystem::create_directories(root / "programmer");
        std::filesystem::create_directories(root / "platform");
        std::string parts;
        std::string dies;
        for (const TD& d : k_devices) {
            device_fixture::PARTS_ENTRY e;
            e.name = d.name;
            e.die = d.die;
            e.family = d.family;
            e.user_family = d.family;
            e.pcf = d.pcf;
            e.idcodes = {{"0x0" + std::to_string(d.die) + "0DD", "0x0FFFFFFF"}};
            parts += device_fixture::parts_line(e);
            if (!dies.empty()) dies += ",\n";
            dies += "{\"value\": " + std::to_string(d.die) + ", \"family\": " + std::to_string(d.family) +
                    ", \"name\": \"" + d.name +
                    "\", \"devinfo\": {}}";
        }
        test_support::write_text(root / "programmer" / "pgm_parts.txt", parts);
        test_support::write_text(root / "platform" / "devicedb.json",
                                 "{\"families\": [{\"value\": 74, \"name\": \"GENERIC\", \"devinfo\": {}}],\n"
                                 "\"dies\": [" + dies + "],\n\"packages\": [], \"parts\": []}\n");
    }
};

::testing::Environment* const g_root = test_support::add_file_environment(new ROOT_ENVIRONMENT, __FILE__);

const ZOD_AVOICE* device(const char* name) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

using BYTES = std::vector<uint8_t>;

void set_bit(BYTES& bytes, uint64_t bit) { bytes[bit / 8] |= uint8_t(1u << (bit % 8)); }

void put32(BYTES& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

// The worked device: "xyabc", 6 frame-bit rows of 33 frames, spare row 2
// of one row, 40 IOCSR bits: 108 + 7 x 2 x 4 + 2 x 4 = 172 bytes.
TEST(TeImg, WorkedDeviceFileIsByteExact) {
    test_support::TempDir dir;
    // Input row k has bits k and 32 set.
    BYTES cram((6 * 33 + 7) / 8, 0);
    for (uint64_t k = 0; k < 6; ++k) {
        set_bit(cram, k * 33 + k);
        set_bit(cram, k * 33 + 32);
    }
    const BYTES iocsr = {1, 2, 3, 4, 5, 6, 7, 8};

    BYTES want(172, 0);
    want[0] = 'A';
    want[1] = 'B';
    want[2] = 'C';
    put32(want, 40, 4);
    put32(want, 79, 2);
    put32(want, 83, 7);
    put32(want, 87, 33);
    put32(want, 91, 2);
    put32(want, 95, 1);
    put32(want, 99, 40);
    put32(want, 103, 2);
    // Image row 2 is the inserted zero row: input row k >= 2 lands in k + 1.
    const int image_row_of_input[6] = {0, 1, 3, 4, 5, 6};
    for (int k = 0; k < 6; ++k) {
        const size_t row = 108 + size_t(image_row_of_input[k]) * 8;
        want[row + size_t(k) / 8] |= uint8_t(1u << (k % 8));
        want[row + 4] = 0x01;  // bit 32: bit 0 of the row's fifth byte
    }
    for (size_t i = 0; i < 8; ++i) want[164 + i] = iocsr[i];

    const std::string path = (dir / "worked.img").string();
    ASSERT_TRUE(PGMIO_TE_IMG::write(cram.data(), iocsr.data(), device("TIXYABC"), path.c_str()));
    EXPECT_EQ(test_support::read_bytes(path), want);

    // Without IOCSR data the section is 8 zero bytes; the file keeps its size.
    ASSERT_TRUE(PGMIO_TE_IMG::write(cram.data(), nullptr, device("TIXYABC"), path.c_str()));
    std::fill(want.begin() + 164, want.end(), 0);
    EXPECT_EQ(test_support::read_bytes(path), want);
}

// The name field: the control-file name in upper case less its first two
// characters, NUL-padded to 40, cut to 40 without a NUL.
TEST(TeImg, NameFieldFromTheControlFileName) {
    struct CASE {
        const char* device;
        std::string name_field;
    };
    const CASE cases[] = {
        {"TIXY", std::string(40, '\0')},
        {"TILONG", "CDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEF"},
        {"TIXYABC", std::string("ABC") + std::string(37, '\0')},
    };
    test_support::TempDir dir;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        const BYTES cram(64, 0);
        const std::string path = (dir / (std::string(c.device) + ".img")).string();
        ASSERT_TRUE(PGMIO_TE_IMG::write(cram.data(), nullptr, device(c.device), path.c_str()));
        const BYTES file = test_support::read_bytes(path);
        ASSERT_GE(file.size(), 108u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 40), c.name_field);
        EXPECT_EQ(file[40], 4);
    }
}

// Spare row 5 of two rows: image rows 5 and 6 are zero, input row 5 lands
// in image row 7, and R counts the inserted rows.
TEST(TeImg, SpareRowsAreInsertedAsZeroRows) {
    test_support::TempDir dir;
    const BYTES cram(8, 0xFF);  // 8 rows of 8 frames, every bit set
    const std::string path = (dir / "spare.img").string();
    ASSERT_TRUE(PGMIO_TE_IMG::write(cram.data(), nullptr, device("TISPARE5"), path.c_str()));
    const BYTES file = test_support::read_bytes(path);
    ASSERT_EQ(file.size(), 108u + 10 * 4);
    EXPECT_EQ(file[83], 10);
    for (size_t r = 0; r < 10; ++r) {
        const BYTES row(file.begin() + 108 + long(r) * 4, file.begin() + 112 + long(r) * 4);
        const BYTES want = (r == 5 || r == 6) ? BYTES{0, 0, 0, 0} : BYTES{0xFF, 0, 0, 0};
        EXPECT_EQ(row, want) << "image row " << r;
    }
}

// The image overload takes the main area as the bitmap and the CFF area as
// the IOCSR bytes, copying only what that area holds (40 bits here, of an
// 8-byte section).
TEST(TeImg, ImageOverloadCopiesTheCffAreaItHolds) {
    test_support::TempDir dir;
    PGMIO_BITFIELD image("Test creator", 6 * 33, true, 40, true, 0, false, 0, false);
    const std::string path = (dir / "image.img").string();
    ASSERT_TRUE(PGMIO_TE_IMG::write(&image, device("TIXYABC"), path.c_str()));
    const BYTES file = test_support::read_bytes(path);
    ASSERT_EQ(file.size(), 172u);
    EXPECT_EQ(BYTES(file.begin() + 164, file.end()), (BYTES{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
    // Row 2 is the spare row; row 3 holds input row 2: 33 set bits.
    EXPECT_EQ(BYTES(file.begin() + 108 + 16, file.begin() + 108 + 24), BYTES(8, 0));
    EXPECT_EQ(BYTES(file.begin() + 108 + 24, file.begin() + 108 + 32), (BYTES{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}));
}

// Files it refuses: false, nothing written, an earlier file intact.
TEST(TeImg, RefusedFilesLeaveTheEarlierFileAsItWas) {
    test_support::TempDir dir;
    test_support::write_bytes(dir / "blocker", {1});
    PGMIO_BITFIELD short_image("Test creator", 6 * 33 - 1, false, 40, false, 0, false, 0, false);
    const BYTES cram(1u << 14, 0);
    struct CASE {
        const char* name;
        std::function<bool(const char*)> write;
    };
    const CASE cases[] = {
        {"frame count above 16 bits",
         [&](const char* p) { return PGMIO_TE_IMG::write(cram.data(), nullptr, device("TIWIDE"), p); }},
        {"IOCSR count above 24 bits",
         [&](const char* p) { return PGMIO_TE_IMG::write(cram.data(), nullptr, device("TIIOCSR"), p); }},
        {"main area under the grid",
         [&](const char* p) { return PGMIO_TE_IMG::write(&short_image, device("TIXYABC"), p); }},
        {"sized bitmap under the grid",
         [&](const char* p) {
             return pgmio_te_img_write_sized(cram.data(), 6 * 33 - 1, nullptr, 0, device("TIXYABC"), p);
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir / "earlier.img";
        test_support::write_bytes(path, {9, 9, 9});
        EXPECT_FALSE(c.write(path.c_str()));
        EXPECT_EQ(test_support::read_bytes(path), (BYTES{9, 9, 9}));
    }
    // A path under a regular file cannot be written.
    EXPECT_FALSE(PGMIO_TE_IMG::write(cram.data(), nullptr, device("TIXYABC"), (dir / "blocker" / "x.img").c_str()));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename() == "blocker" || entry.path().filename() == "earlier.img")
            << entry.path();
}

// Missing device records stop the writer before it opens the file.
TEST(TeImg, MissingRecordsStopBeforeTheFileIsOpened) {
    struct CASE {
        const char* device;
        const char* text;
    };
    const CASE cases[] = {
        {"TINOSPARE", "spare_row_constants != NULL"},
        {"TINOF2P", "f2p_constants != NULL"},
    };
    test_support::TempDir dir;
    const BYTES cram(64, 0);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        const std::filesystem::path path = dir / "stopped.img";
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
        std::string text = "<none>";
        std::string source;
        try {
            PGMIO_TE_IMG::write(cram.data(), nullptr, device(c.device), path.c_str());
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            text = e.text;
            source = e.file;
        }
        MSG_INTERNAL_ERROR::set_throw_for_tests(false);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(source, "pgm/pgmio/pgmio_te_img");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The map data's debug images, in a temporary current folder: the use maps
// of the numbered regions and the sensitivity maps, each a test image of the
// device's grid.
class SensitivityDebugImages : public ::testing::Test {
protected:
    void SetUp() override {
        m_old = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
        auto* asd = new PGMIO_ASD_DATA;
        asd->m_asd_masks.push_back(new PGMIO_ASD_MASK(BYTES{0x01, 0x02, 0x04, 0x08}, 1));
        asd->m_asd_masks.push_back(new PGMIO_ASD_MASK(BYTES{0xF0, 0, 0, 0}, 0));
        asd->m_asd_masks.push_back(new PGMIO_ASD_MASK(BYTES{0, 0, 0, 0x80}, 2));
        m_data.reset(pgmio_create_sensitivity_map_data_pcf(asd));
        m_data->set_dimensions(4, 8, false);
        EXPECT_EQ(m_data->allocate_region_maps(0), 2u);
        m_data->mark_rect_sensitive(1, PGMIO_SENSITIVITY_RECT(1, 0, 2, 3), {}, false);
    }
    void TearDown() override { std::filesystem::current_path(m_old); }

    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.path())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The CRAM section of an image of the 4 x 8 grid: one word per row.
    BYTES cram_rows(const std::string& name) const {
        const BYTES file = test_support::read_bytes(m_dir / name);
        EXPECT_EQ(file.size(), 108u + 16);
        BYTES rows;
        for (size_t r = 0; r < 4 && file.size() >= 124; ++r) rows.push_back(file[108 + 4 * r]);
        return rows;
    }

    test_support::TempDir m_dir;
    std::filesystem::path m_old;
    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> m_data;
};

TEST_F(SensitivityDebugImages, NumberedUseMapsThenSensitivityMaps) {
    ASSERT_TRUE(m_data->dump_debug_images(device("TIMAPS"), true));
    EXPECT_EQ(files(), (std::vector<std::string>{"asd_sensistivity_map.1.img", "asd_sensistivity_map.2.img",
                                                 "asd_use_map.1.img", "asd_use_map.2.img"}));
    EXPECT_EQ(cram_rows("asd_use_map.1.img"), (BYTES{0x01, 0x02, 0x04, 0x08}));
    EXPECT_EQ(cram_rows("asd_use_map.2.img"), (BYTES{0, 0, 0, 0x80}));
    EXPECT_EQ(cram_rows("asd_sensistivity_map.1.img"), (BYTES{0, 0, 0, 0}));
    EXPECT_EQ(cram_rows("asd_sensistivity_map.2.img"), (BYTES{0, 0x0F, 0x0F, 0}));
    // Without the flag region 0's use map is drawn too.
    ASSERT_TRUE(m_data->dump_debug_images(device("TIMAPS"), false));
    EXPECT_EQ(cram_rows("asd_use_map.0.img"), (BYTES{0xF0, 0, 0, 0}));
}

TEST_F(SensitivityDebugImages, ControlFileFamiliesOnlyTrace) {
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    MSG_RECORDER recorder;
    EXPECT_TRUE(m_data->dump_debug_images(device("TIMAPS51"), true));
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    EXPECT_TRUE(files().empty());
    ASSERT_FALSE(recorder.debug_records().empty());
    EXPECT_EQ(recorder.debug_records().back().text, "Dumping sensitivity data is not supported yet for NPCF devices");
}

TEST_F(SensitivityDebugImages, FirstFailedWriteEndsTheDump) {
    std::filesystem::create_directory(m_dir / "asd_use_map.1.img");
    EXPECT_FALSE(m_data->dump_debug_images(device("TIMAPS"), true));
    EXPECT_EQ(files(), std::vector<std::string>{"asd_use_map.1.img"});
}

}  // namespace

}  // namespace te_img_test
