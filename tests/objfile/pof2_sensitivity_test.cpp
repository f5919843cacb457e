// Sensitivity records of the object model and the map output: the records'
// checks, the image CRC, the ".smh" writer, the map data bound to the
// records, loading a device's definition, and write_sensitivity's calls
// (through recording services), refusals and written map (through the real
// ones, on the shipped devices SYNSEUN, SYNSEU1 and SYNROAD).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "progshared/crc_engine.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pof2_sensitivity_services.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "progshared/progshared.h"
#include "seu/seu_fixture.h"
#include "support/test_support.h"

namespace pof2_sensitivity_test {

namespace {

using test_support::internal_error;
using test_support::TempDir;

std::string pof2_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const PGMIO_POF2_ERROR& e) {
        return e.what();
    }
    return "<none>";
}

// ---- records ----------------------------------------------------------------

TEST(Pof2SensitivityRecords, FreshRecordHoldsNoMasksAndOnlyTheCramSection) {
    PGMIO_POF2_SENSITIVITY sensitivity;
    std::unique_ptr<PGMIO_IPOF2_SENSITIVITY_DATA> data(sensitivity.create_sensitivity_data(2));
    EXPECT_EQ(data->get_num_masks(), 0u);
    EXPECT_EQ(data->get_sections(), std::set<int>{2});
    EXPECT_EQ(internal_error([&] { data->get_mask_id(0); }), "mask < m_num_masks");
    EXPECT_EQ(internal_error([&] { data->get_mask(0, 2); }), "mask < m_num_masks");

    uint8_t a[25] = {}, b[1] = {};
    data->add_mask_2D(2, 10, 20, 7, a);
    data->add_mask_2D(2, 0, 0, 9, b);
    EXPECT_EQ(data->get_num_masks(), 2u);
    EXPECT_EQ(internal_error([&] { data->add_mask_2D(2, 1, 1, 3, b); }), "m_num_masks < m_cram_masks.size()");
    EXPECT_EQ(data->get_num_masks(), 2u);
}

TEST(Pof2SensitivityRecords, AddedMaskIsTwoDimensionalWithItsIdAndTheCallersBytes) {
    PGMIO_POF2_SENSITIVITY_DATA data(3);
    std::vector<uint8_t> bytes(25, 0x5A);
    data.add_mask_2D(2, 10, 20, 7, bytes.data());
    const PGMIO_IPOF2_BITSREF* mask = data.get_mask(0, 2);
    EXPECT_EQ(mask->get_n_bits(), 200u);
    EXPECT_EQ(mask->get_n_bytes(), 25u);
    EXPECT_TRUE(mask->has_2D());
    EXPECT_EQ(mask->get_num_data_bits(), 10u);
    EXPECT_EQ(mask->get_num_add_bits(), 20u);
    EXPECT_EQ(mask->get_flags(), 0);
    EXPECT_EQ(mask->get_section(), 2);
    EXPECT_EQ(mask->get_data(), bytes.data());
    EXPECT_EQ(data.get_mask_id(0), 7u);
    // Deleting the record leaves the bytes alone (ASan would report a free).
}

TEST(Pof2SensitivityRecords, OnlyTwoDimensionalCramMasksAreAccepted) {
    PGMIO_POF2_SENSITIVITY_DATA data(2);
    uint8_t b[4] = {};
    EXPECT_EQ(internal_error([&] { data.add_mask_2D(4, 2, 2, 1, b); }), "Unsupported sensitivity section ERAM");
    EXPECT_EQ(internal_error([&] { data.add_mask(2, 32, 1, b); }), "Unsupported sensitivity section CRAM");
    EXPECT_EQ(internal_error([&] { data.add_mask_2D(2, 10, 0, 1, b); }),
              "((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0))");
    EXPECT_EQ(internal_error([&] { data.add_mask_2D(2, 0, 3, 1, b); }),
              "((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0))");
    EXPECT_EQ(data.get_num_masks(), 0u);
    data.add_mask_2D(2, 4, 8, 1, b);
    EXPECT_EQ(internal_error([&] { data.get_mask(0, 3); }), "Unsupported sensitivity section CFF");
}

// ---- image CRC ----------------------------------------------------------------

// Bit-serial reference: LSB of each byte first, shift right, XOR the
// polynomial when bit XOR register bit 0 is 1.
uint32_t reference_crc(const uint8_t* data, uint64_t start, uint64_t n, uint32_t reg) {
    for (uint64_t k = start; k < start + n; ++k) {
        const uint32_t bit = (data[k / 8] >> (k % 8)) & 1u;
        reg = ((reg ^ bit) & 1u) ? (reg >> 1) ^ 0xC8DF352Fu : reg >> 1;
    }
    return reg;
}

TEST(Pof2SensitivityCrc, MatchesTheCheckValuesAndTheBitSerialDefinition) {
    const auto* check = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(pgmio_sensitivity_crc32(check, 72), 0x5BD417C0u);
    EXPECT_EQ(pgmio_sensitivity_crc32(reinterpret_cast<const uint8_t*>("abc"), 24), 0xE0983C8Eu);
    // Initial all ones and a complemented result: CRC-32/AUTOSAR, with the
    // polynomial given reflected or in its normal form.
    EXPECT_EQ(PROGSHARED::lsb_calculate_crc32(check, 0, 72, 0xFFFFFFFFu, 0xC8DF352Fu, true, true), 0x1697D06Au);
    EXPECT_EQ(PROGSHARED::lsb_calculate_crc32(check, 0, 72, 0xFFFFFFFFu, 0xF4ACFB13u, true, false), 0x1697D06Au);
    EXPECT_EQ(pgmio_sensitivity_crc32(check, 0), 0u);
    EXPECT_EQ(pgmio_sensitivity_crc32(nullptr, 64), 0u);
    EXPECT_EQ(PROGSHARED::lsb_calculate_crc32(nullptr, 0, 8, 0x80000000u, 0xC8DF352Fu, true, true), 0x7FFFFFFFu);

    std::vector<uint8_t> data(40);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    for (uint64_t start : {0u, 3u, 8u, 13u}) {
        for (uint64_t n = 0; n + start <= 300; n += 7) {
            for (uint32_t init : {0u, 0x80000000u}) {
                EXPECT_EQ(PROGSHARED::lsb_calculate_crc32(data.data(), start, n, init, 0xC8DF352Fu, false, true),
                          reference_crc(data.data(), start, n, init))
                    << "start " << start << " bits " << n;
            }
        }
    }
}

// Whole buffers of every length modulo the word size agree with the
// table-driven catalogue engine of the container CRCs.
TEST(Pof2SensitivityCrc, WholeBuffersAgreeWithTheCatalogueEngine) {
    const PGMIO_CRC autosar(pgmio_crc_models::CRC32_AUTOSAR);
    std::vector<uint8_t> data(4099);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    for (std::size_t n : {std::size_t{1}, std::size_t{4}, std::size_t{7}, std::size_t{1024}, data.size()}) {
        EXPECT_EQ(PROGSHARED::lsb_calculate_crc32(data.data(), 0, 8 * n, 0xFFFFFFFFu, 0xC8DF352Fu, true, true),
                  autosar.compute(data.data(), n))
            << n << " bytes";
        // No final XOR and a zero register: the engine's raw register.
        EXPECT_EQ(pgmio_sensitivity_crc32(data.data(), 8 * n), autosar.update(0, data.data(), n)) << n << " bytes";
    }
}

// ---- ".smh" file ----------------------------------------------------------------

TEST(Pof2SensitivityOutput, WriteSmhWritesTheBytesBesideThePathAsHexRecords) {
    TempDir dir;
    std::vector<uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(255 - i);
    PGMIO_POF2_SENSITIVITY sensitivity;
    sensitivity.write_smh((dir / "p.sof").string(), bytes.data(), 300);
    ASSERT_TRUE(std::filesystem::exists(dir / "p.smh"));
    const std::string cmd = "srec_cat '" + (dir / "p.smh").string() + "' -I -o '" + (dir / "p.bin").string() +
                            "' -Binary 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(test_support::read_bytes(dir / "p.bin"), bytes);

    sensitivity.write_smh((dir / "q.sof").string(), nullptr, 300);
    EXPECT_FALSE(std::filesystem::exists(dir / "q.smh"));
    EXPECT_TRUE(pgmio_write_smh_hex_file((dir / "r.sof").string(), nullptr, 5));
    EXPECT_FALSE(std::filesystem::exists(dir / "r.smh"));

    // An unwritable target is refused, not passed over in silence.
    std::filesystem::create_directory(dir / "busy.smh");
    MSG_RECORDER rec;
    EXPECT_NE(pof2_error([&] { sensitivity.write_smh((dir / "busy.sof").string(), bytes.data(), 4); }), "<none>");
}

// ---- map data over the records ---------------------------------------------------

TEST(Pof2SensitivityMapData, ReadsRegionsFromTheRecordsAndChecksTheGrid) {
    PGMIO_POF2_SENSITIVITY_DATA data(2);
    std::vector<uint8_t> m0(20), m1(20);
    data.add_mask_2D(2, 16, 10, 5, m0.data());  // 16 data bits per frame, 10 frames
    data.add_mask_2D(2, 16, 10, 0, m1.data());
    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> map(pgmio_create_sensitivity_map_data_npcf(&data));
    ASSERT_NE(map, nullptr);
    auto* npcf = dynamic_cast<PGMIO_SENSITIVITY_MAP_DATA_NPCF*>(map.get());
    ASSERT_NE(npcf, nullptr);
    EXPECT_EQ(npcf->get_pof2_data(), &data);
    EXPECT_TRUE(npcf->get_badd_row());
    EXPECT_EQ(map->get_num_regions(), 2u);
    EXPECT_EQ(map->get_region_id(0), 5u);
    EXPECT_EQ(map->get_region_id(1), 0u);
    EXPECT_EQ(map->get_region_use_map(1), m1.data());
    EXPECT_EQ(map->get_smh_bytes(), nullptr);
    EXPECT_EQ(map->get_smh_size(), 0u);

    map->set_dimensions(10, 16, true);  // frames along rows: add bits = rows
    EXPECT_EQ(map->get_rows(), 10u);
    EXPECT_EQ(map->get_cols(), 16u);
    map->set_dimensions(16, 10, false);
    EXPECT_FALSE(npcf->get_badd_row());
    EXPECT_EQ(internal_error([&] { map->set_dimensions(16, 10, true); }),
              "bitsdesc.get_num_add_bits() == (badd_row ? rows : cols)");
    EXPECT_EQ(internal_error([&] { map->set_dimensions(10, 15, true); }),
              "bitsdesc.get_num_data_bits() == (badd_row ? cols : rows)");
    EXPECT_EQ(internal_error([&] { delete map->get_region_mask_copy(0); }), "Should not reach here");
    EXPECT_EQ(internal_error([&] { map->get_region_id(2); }), "mask < m_num_masks");
}

// ---- definitions ------------------------------------------------------------------

// SYNSEUN, the shipped control-file sensitivity device: 8 rows x 16 columns,
// frames along the rows (row 7 has none), bit offset k for column k (15 has
// none); row 0 always sensitive, block "N" (two linked rows of 4 columns) at
// (2,4) and (4,8). Its definition has offset maps A (row 0: entries 0-14 =
// 1), B (empty), C (entries 4-7 = 1, rows 2 and 3) and D (entries 8-11 = 1,
// rows 4 and 5); row 6 shares row 1's empty list. SYNROAD has no
// definition.

// The tagged control-file section of a mask covering the whole grid for
// region 1, with image CRC `crc`: 208 bytes.
std::vector<uint8_t> synseun_full_mask_section(uint32_t crc) {
    std::vector<uint8_t> want(208, 0);
    auto put32 = [&want](size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) want[at + size_t(b)] = uint8_t(v >> (8 * b));
    };
    const uint32_t head[] = {0x16445341, 32, 76, 196, 30, 1, 204, crc};
    for (size_t i = 0; i < 8; ++i) put32(4 * i, head[i]);
    // Frame f (row f): offset map in 16 bits, then the data offset.
    const uint16_t maps[] = {0, 1, 2, 2, 3, 3, 1};
    const uint32_t data[] = {0, 1, 2, 3, 4, 5, 1};
    for (size_t f = 0; f < 7; ++f) {
        want[32 + 6 * f] = uint8_t(maps[f]);
        put32(32 + 6 * f + 2, data[f]);
    }
    // Offset maps of 15 16-bit entries from 76.
    for (size_t j = 0; j < 15; ++j) want[76 + 2 * j] = 1;         // A
    for (size_t j = 4; j < 8; ++j) want[76 + 60 + 2 * j] = 1;     // C
    for (size_t j = 8; j < 12; ++j) want[76 + 90 + 2 * j] = 1;    // D
    // One byte per data number: entry 1 carries tag 1 except in the empty
    // list's block.
    const uint8_t blocks[] = {0x02, 0x00, 0x02, 0x02, 0x02, 0x02};
    std::copy(std::begin(blocks), std::end(blocks), want.begin() + 196);
    want[204] = 0x01;  // tag 1: region 1
    return want;
}

TEST(Pof2SensitivityDefinition, LoadsTheSeuSegmentOfTheDevicesArchiveOrNothing) {
    const ZOD_AVOICE* seu = ZOD_AVOICE_INDEX::lookup_device("SYNSEUN");
    ASSERT_NE(seu, nullptr);
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> definition(
        PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(seu));
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->m_device, seu);
    ASSERT_NE(definition->m_sensitivity_scheme, nullptr);
    EXPECT_EQ(definition->m_sensitivity_scheme->m_rows, 8u);
    EXPECT_EQ(definition->m_sensitivity_scheme->m_cols, 16u);
    EXPECT_TRUE(definition->m_horisontal_frames);
    EXPECT_EQ(definition->m_badd_to_offset_map, (std::vector<int32_t>{0, 1, 2, 2, 3, 3, 1, -1}));
    EXPECT_EQ(definition->m_badd_to_data_offset, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 1, -1}));

    const ZOD_AVOICE* plain = ZOD_AVOICE_INDEX::lookup_device("SYNROAD");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(plain), nullptr);
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(nullptr), nullptr);
}

// The section fills the map data, from the CRC or from the image; masks
// that do not have the grid's shape are refused with 210111 and leave no
// bytes. Family 51 has trait 45: the tagged control-file layout.
TEST(Pof2SensitivityDefinition, CreatingSensitivityDataFillsTheMapOrSaysWhyNot) {
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> definition(
        PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(ZOD_AVOICE_INDEX::lookup_device("SYNSEUN")));
    ASSERT_NE(definition, nullptr);
    PGMIO_POF2_SENSITIVITY_DATA masks(1);
    std::vector<uint8_t> mask(16, 0xFF);
    masks.add_mask_2D(2, 16, 8, 1, mask.data());
    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> map(pgmio_create_sensitivity_map_data_npcf(&masks));
    ASSERT_NE(map, nullptr);
    {
        MSG_RECORDER recorder;
        EXPECT_TRUE(definition->create_asd_data(map.get(), 0x5BD417C0u));
        ASSERT_FALSE(recorder.records().empty());
        EXPECT_EQ(recorder.records()[0].id, 210109u);
        EXPECT_EQ(recorder.records()[0].text, "Advanced SEU Detection data size is 208 bytes");
    }
    ASSERT_EQ(map->get_smh_size(), 208u);
    EXPECT_EQ(std::vector<uint8_t>(map->get_smh_bytes(), map->get_smh_bytes() + 208),
              synseun_full_mask_section(0x5BD417C0u));
    // The form that takes the image (its CRC over the main data) too, also
    // for an image without main data.
    PGMIO_BITFIELD image("Programmer", 96, true, 0, false, 0, false, 16, false);
    EXPECT_TRUE(definition->create_asd_data(map.get(), &image));
    PGMIO_BITFIELD empty("Programmer", 0, false, 0, false, 0, false, 0, false);
    EXPECT_TRUE(definition->create_asd_data(map.get(), &empty));

    PGMIO_POF2_SENSITIVITY_DATA skewed(1);
    skewed.add_mask_2D(2, 8, 16, 1, mask.data());
    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> wrong(pgmio_create_sensitivity_map_data_npcf(&skewed));
    MSG_RECORDER recorder;
    EXPECT_FALSE(definition->create_asd_data(wrong.get(), 0u));
    EXPECT_EQ(wrong->get_smh_bytes(), nullptr);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210111u);
}

// ---- write_sensitivity --------------------------------------------------------------

struct CALLS {
    std::vector<std::string> order;
    const ZOD_AVOICE* device = nullptr;
    PGMIO_IPOF2_SENSITIVITY_DATA* bound = nullptr;
    const uint8_t* crc_data = nullptr;
    uint64_t crc_bits = 0;
    uint32_t asd_crc = 0;
    PGMIO_SENSITIVITY_DEFINITION* asd_definition = nullptr;
    PGMIO_SENSITIVITY_MAP_DATA* asd_map = nullptr;
    std::string smh_path;
    const uint8_t* smh_bytes = nullptr;
    uint32_t smh_size = 0;
    int definitions_deleted = 0;
    int maps_deleted = 0;
    bool asd_result = true;
};
CALLS g_calls;

struct COUNTED_DEFINITION : PGMIO_SENSITIVITY_DEFINITION_NPCF {
    ~COUNTED_DEFINITION() override { ++g_calls.definitions_deleted; }
};
struct COUNTED_MAP : PGMIO_SENSITIVITY_MAP_DATA_NPCF {
    using PGMIO_SENSITIVITY_MAP_DATA_NPCF::PGMIO_SENSITIVITY_MAP_DATA_NPCF;
    ~COUNTED_MAP() override { ++g_calls.maps_deleted; }
};

class Pof2WriteSensitivity : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = CALLS{};
        PGMIO_POF2_SENSITIVITY_SERVICES& s = pgmio_pof2_sensitivity_services();
        s.load_definition = [](const ZOD_AVOICE* device) -> PGMIO_SENSITIVITY_DEFINITION* {
            g_calls.order.push_back("load_definition");
            g_calls.device = device;
            return new COUNTED_DEFINITION;
        };
        s.create_map_data = [](PGMIO_IPOF2_SENSITIVITY_DATA* data) -> PGMIO_SENSITIVITY_MAP_DATA* {
            g_calls.order.push_back("create_map_data");
            g_calls.bound = data;
            return new COUNTED_MAP(data);
        };
        s.crc32 = [](const uint8_t* data, uint64_t bits) {
            g_calls.order.push_back("crc32");
            g_calls.crc_data = data;
            g_calls.crc_bits = bits;
            return 0xC0FFEE11u;
        };
        s.create_asd_data = [](PGMIO_SENSITIVITY_DEFINITION* d, PGMIO_SENSITIVITY_MAP_DATA* m, uint32_t crc) {
            g_calls.order.push_back("create_asd_data");
            g_calls.asd_definition = d;
            g_calls.asd_map = m;
            g_calls.asd_crc = crc;
            if (g_calls.asd_result) m->set_smh_bytes(new uint8_t[3]{1, 2, 3}, 3);
            return g_calls.asd_result;
        };
        s.write_smh_hex_file = [](const FIO_PATH& path, const uint8_t* bytes, uint32_t n) {
            g_calls.order.push_back("write_smh_hex_file");
            g_calls.smh_path = path.text();
            g_calls.smh_bytes = bytes;
            g_calls.smh_size = n;
            return true;
        };
    }
    void TearDown() override { pgmio_pof2_sensitivity_services() = pgmio_pof2_default_sensitivity_services(); }

    PGMIO_POF2_SENSITIVITY m_sensitivity;
    PGMIO_POF2_METADATA m_metadata;
    PGMIO_POF2_DATA m_data;
    PGMIO_POF2_SENSITIVITY_DATA m_masks{1};
    std::vector<uint8_t> m_cram = std::vector<uint8_t>(13, 0xA5);
};

TEST_F(Pof2WriteSensitivity, CallsItsServicesInOrderAndReturnsTheCrc) {
    m_metadata.set_device_name("SYNSEUN");
    m_data.set_section(2, 100, 0, m_cram.data());
    EXPECT_EQ(m_sensitivity.write_sensitivity("out/design.sof", &m_metadata, &m_data, &m_masks), 0xC0FFEE11u);
    EXPECT_EQ(g_calls.order, (std::vector<std::string>{"load_definition", "create_map_data", "crc32",
                                                        "create_asd_data", "write_smh_hex_file"}));
    EXPECT_EQ(g_calls.device, ZOD_AVOICE_INDEX::lookup_device("SYNSEUN"));
    EXPECT_EQ(g_calls.bound, &m_masks);
    EXPECT_EQ(g_calls.crc_data, m_cram.data());
    EXPECT_EQ(g_calls.crc_bits, 100u);
    EXPECT_EQ(g_calls.asd_crc, 0xC0FFEE11u);
    EXPECT_NE(g_calls.asd_definition, nullptr);
    EXPECT_NE(g_calls.asd_map, nullptr);
    EXPECT_EQ(g_calls.smh_path, "out/design.sof");
    EXPECT_EQ(g_calls.smh_size, 3u);
    EXPECT_NE(g_calls.smh_bytes, nullptr);
    EXPECT_EQ(g_calls.definitions_deleted, 1);
    EXPECT_EQ(g_calls.maps_deleted, 1);
}

TEST_F(Pof2WriteSensitivity, RefusesMissingSensitivityDataAndUnwrittenFilesAfterCleaningUp) {
    m_data.set_section(2, 104, 0, m_cram.data());
    g_calls.asd_result = false;
    EXPECT_EQ(pof2_error([&] { m_sensitivity.write_sensitivity("d.sof", &m_metadata, &m_data, &m_masks); }),
              "create_asd_data failed");
    EXPECT_EQ(g_calls.order.back(), "create_asd_data");
    EXPECT_EQ(g_calls.definitions_deleted, 1);
    EXPECT_EQ(g_calls.maps_deleted, 1);

    g_calls = CALLS{};
    pgmio_pof2_sensitivity_services().write_smh_hex_file = [](const FIO_PATH&, const uint8_t*, uint32_t) {
        return false;
    };
    EXPECT_NE(pof2_error([&] { m_sensitivity.write_sensitivity("d.sof", &m_metadata, &m_data, &m_masks); }),
              "<none>");
    EXPECT_EQ(g_calls.definitions_deleted, 1);
    EXPECT_EQ(g_calls.maps_deleted, 1);

    g_calls = CALLS{};
    pgmio_pof2_sensitivity_services().load_definition = [](const ZOD_AVOICE*) -> PGMIO_SENSITIVITY_DEFINITION* {
        return nullptr;
    };
    EXPECT_EQ(pof2_error([&] { m_sensitivity.write_sensitivity("d.sof", &m_metadata, &m_data, &m_masks); }),
              "sense_def!=NULL");
    EXPECT_EQ(g_calls.maps_deleted, 0);
}

TEST(Pof2WriteSensitivityReal, NoDeviceOrNoSensitivityDataWritesNoMap) {
    TempDir dir;
    PGMIO_POF2_SENSITIVITY sensitivity;
    PGMIO_POF2_METADATA metadata;
    PGMIO_POF2_DATA data;
    std::vector<uint8_t> cram(16, 0x3C), mask(16, 0xFF);
    data.set_section(2, 128, 0, cram.data());
    PGMIO_POF2_SENSITIVITY_DATA masks(1);
    masks.add_mask_2D(2, 16, 8, 1, mask.data());
    const std::string path = (dir / "d.sof").string();

    // No device, a device without definition, and a device whose definition
    // is of the control-record kind.
    for (const char* name : {"NOSUCHDEVICE", "SYNROAD", "SYNSEU1"}) {
        SCOPED_TRACE(name);
        metadata.set_device_name(name);
        EXPECT_EQ(pof2_error([&] { sensitivity.write_sensitivity(path, &metadata, &data, &masks); }),
                  "sense_def!=NULL");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "d.smh"));
    // The control-file device gets its map: the tagged section of 6-byte
    // frame entries, read back from the hexadecimal records.
    metadata.set_device_name("SYNSEUN");
    uint32_t crc = 0;
    EXPECT_EQ(pof2_error([&] { crc = sensitivity.write_sensitivity(path, &metadata, &data, &masks); }), "<none>");
    EXPECT_EQ(crc, pgmio_sensitivity_crc32(cram.data(), 128));
    const std::string command =
        "srec_cat " + (dir / "d.smh").string() + " -I -o " + (dir / "d.bin").string() + " -Binary 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(test_support::read_bytes(dir / "d.bin"), synseun_full_mask_section(crc));
    std::string checked;
    EXPECT_EQ(seu_fixture::smhcheck_file(VELLUM_SOURCE_DIR "/tools/smhcheck.py", dir / "d.smh", &checked), 0)
        << checked;
}

}  // namespace

}  // namespace pof2_sensitivity_test
