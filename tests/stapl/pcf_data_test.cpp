// The JTAG vector writers' base: the bit copy, the per-device register
// lookup and the configuration-flash column test, on the shipped synthetic
// device SYNGALJTAG (modes 16 | 32; six columns: 0-3 and 5 with cells,
// column 4 without) and SYNLCV2 (mode 16, no array map), and the check that
// a design reaches a column class's array through a JEDEC map.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_pcf_data_export.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace pcf_data_test {

namespace {

// Bit i of a buffer, least significant bit of byte 0 first.
bool bit(const std::vector<unsigned char>& bytes, uint64_t i) { return ((bytes[i / 8] >> (i % 8)) & 1u) != 0; }

std::vector<unsigned char> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(gen());
    return bytes;
}

TEST(PcfDataCopyBits, EveryAlignmentAndLengthMatchesABitByBitCopy) {
    PGMIO_PCF_DATA writer;
    const std::vector<unsigned char> source = random_bytes(160, 7);
    // Counts below a byte, around byte boundaries and a long run; every
    // pairing of the two positions' alignments.
    for (unsigned count : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 71u, 72u, 73u, 129u, 1000u}) {
        for (unsigned target_start = 0; target_start < 8; ++target_start) {
            for (unsigned source_start = 0; source_start < 8; ++source_start) {
                std::vector<unsigned char> target = random_bytes(160, 11);
                std::vector<unsigned char> expected = target;
                for (unsigned i = 0; i < count; ++i) {
                    const uint64_t t = target_start + 3 + i;
                    const unsigned mask = 1u << (t % 8);
                    expected[t / 8] = static_cast<unsigned char>(
                        bit(source, source_start + 5 + i) ? (expected[t / 8] | mask) : (expected[t / 8] & ~mask));
                }
                unsigned t_pos = target_start + 3;
                unsigned s_pos = source_start + 5;
                const unsigned copied = writer.pgmio_pcf_data_copy_bits(reinterpret_cast<char*>(target.data()), &t_pos,
                                                                        reinterpret_cast<const char*>(source.data()),
                                                                        &s_pos, count);
                ASSERT_EQ(copied, count);
                ASSERT_EQ(t_pos, target_start + 3 + count);
                ASSERT_EQ(s_pos, source_start + 5 + count);
                ASSERT_EQ(target, expected) << "count " << count << ", target bit " << target_start + 3
                                            << ", source bit " << source_start + 5;
            }
        }
    }
}

// A source holding exactly the run's bytes: the word-wise body reads no
// byte past the run's last (the sanitizer build would stop on one).
TEST(PcfDataCopyBits, UnalignedRunsReadOnlyTheirOwnSourceBytes) {
    for (uint64_t count = 56; count < 200; ++count) {
        for (uint64_t source_start = 1; source_start < 8; ++source_start) {
            const std::vector<unsigned char> source = random_bytes((source_start + count + 7) / 8, 3);
            std::vector<unsigned char> target((count + 7) / 8, 0);
            uint64_t t_pos = 0, s_pos = source_start;
            PGMIO_PCF_DATA::pgmio_pcf_data_copy_bits(reinterpret_cast<char*>(target.data()), &t_pos,
                                                     reinterpret_cast<const char*>(source.data()), &s_pos, count);
            for (uint64_t i = 0; i < count; ++i)
                ASSERT_EQ(bit(target, i), bit(source, source_start + i)) << count << " " << source_start << " " << i;
        }
    }
}

TEST(PcfDataCopyBits, NoBitsChangeNothingAndTwelveBitsAdvanceBothPositions) {
    PGMIO_PCF_DATA writer;
    std::vector<unsigned char> target{0xAA, 0xAA, 0xAA};
    const std::vector<unsigned char> source{0xE0, 0x5F, 0x00};
    unsigned t_pos = 0;
    unsigned s_pos = 5;
    auto copy = [&](unsigned count) {
        return writer.pgmio_pcf_data_copy_bits(reinterpret_cast<char*>(target.data()), &t_pos,
                                               reinterpret_cast<const char*>(source.data()), &s_pos, count);
    };
    EXPECT_EQ(copy(0), 0u);
    EXPECT_EQ(t_pos, 0u);
    EXPECT_EQ(s_pos, 5u);
    EXPECT_EQ(target, (std::vector<unsigned char>{0xAA, 0xAA, 0xAA}));

    EXPECT_EQ(copy(12), 12u);
    EXPECT_EQ(t_pos, 12u);
    EXPECT_EQ(s_pos, 17u);
    // Source bits 5-16 are 1,1,1, 1,1,1,1,1, 0,1,0,0: 0xFF, then 0x2 in the
    // low nibble of byte 1; the target's bits from 12 on stay.
    EXPECT_EQ(target, (std::vector<unsigned char>{0xFF, 0xA2, 0xAA}));
}

// A writer over one device's programming-control view.
class PcfDataLookup : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_device = ZOD_AVOICE_INDEX::lookup_device("SYNGALJTAG");
        ASSERT_NE(m_device, nullptr);
        ASSERT_TRUE(m_info.generate_tree(m_device));
        ASSERT_NE(m_info.get_mapped_tree(), nullptr);
        ASSERT_EQ((*m_info.get_mapped_tree())[0]->m_n_columns, 6u);
        m_info.set_obj_loaded(true);
        m_info.set_jtag_device_name("SYNGALJTAG");
        m_infos[0] = &m_info;
        m_writer.tree_info_pp = m_infos;
        m_writer.n_files = 1;
    }
    void TearDown() override {
        m_writer.tree_info_pp = nullptr;
        SettingsFixture::TearDown();
    }

    const ZOD_AVOICE* m_device = nullptr;
    PGMIO_PCF_INFO m_info;
    PGMIO_PCF_INFO* m_infos[1] = {nullptr};
    PGMIO_PCF_DATA m_writer;
};

TEST_F(PcfDataLookup, EachKindGivesItsOwnRegisterAndOtherKindsGiveOne) {
    const struct {
        unsigned kind;
        unsigned expected;
    } cases[] = {{0, 48}, {1, 20}, {2, 3}, {3, 5}, {4, 6}, {5, 7}, {6, 24}, {7, 8}, {8, 1}, {9, 9}, {10, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(m_writer.pgmio_pcf_data_get_device_parameter(0, -1, c.kind), c.expected) << "kind " << c.kind;
}

TEST_F(PcfDataLookup, ModesDeviceIndexColumnsAndPhasesDecideWhetherTheDeviceTakesPart) {
    enum PHASE { NONE, BULK_ERASE, SECURITY, SECURITY_SET };
    const struct {
        const char* what;
        unsigned svf_mode;
        unsigned device;
        int column;
        PHASE phase;
        unsigned expected;
    } cases[] = {
        {"configuration-device mode", 16, 0, -1, NONE, 48},
        {"GALLOCH mode", 32, 0, -1, NONE, 48},
        {"OLVANII mode is not a column mode", 64, 0, -1, NONE, 1},
        {"serial flash loader mode is not a column mode", 128, 0, -1, NONE, 1},
        {"a column mode the device does not have", 1, 0, -1, NONE, 1},
        {"device index past the list", 16, 1, -1, NONE, 1},
        {"first column", 16, 0, 0, NONE, 48},
        {"last column", 16, 0, 5, NONE, 48},
        {"column without cells", 16, 0, 4, NONE, 1},
        {"column equal to the count", 16, 0, 6, NONE, 1},
        {"bulk erase takes the whole device", 16, 0, 6, BULK_ERASE, 48},
        {"bulk erase, empty column", 16, 0, 4, BULK_ERASE, 48},
        {"security phase without security bits", 16, 0, 0, SECURITY, 1},
        {"security phase with security bits", 16, 0, 6, SECURITY_SET, 48},
    };
    for (const auto& c : cases) {
        m_writer.svf_mode = c.svf_mode;
        m_writer.m_phase_bulk_erase = c.phase == BULK_ERASE;
        m_writer.m_phase_security = c.phase == SECURITY || c.phase == SECURITY_SET;
        m_info.set_obj_security(c.phase == SECURITY_SET ? 1 : 0);
        EXPECT_EQ(m_writer.pgmio_pcf_data_get_device_parameter(c.device, c.column, 0), c.expected) << c.what;
    }
}

TEST_F(PcfDataLookup, DeviceWithoutLoadedDataTakesNoPart) {
    m_info.set_obj_loaded(false);
    EXPECT_EQ(m_writer.pgmio_pcf_data_get_device_parameter(0, -1, 0), 1u);
    m_writer.column_address = 6;
    EXPECT_EQ(m_writer.pgmio_pcf_data_has_page_device(5), 0u);
}

TEST_F(PcfDataLookup, LoadedDeviceWithoutArrayMapIsAnInternalError) {
    const ZOD_AVOICE* lcv = ZOD_AVOICE_INDEX::lookup_device("SYNLCV2");
    ASSERT_NE(lcv, nullptr);
    PGMIO_PCF_INFO info;
    ASSERT_TRUE(info.generate_tree(lcv));
    ASSERT_EQ(info.get_mapped_tree(), nullptr);
    info.set_obj_loaded(true);
    m_infos[0] = &info;
    EXPECT_EQ(test_support::internal_error([&] { m_writer.pgmio_pcf_data_get_device_parameter(0, -1, 0); }),
              "mapped_tree != NULL");
}

TEST_F(PcfDataLookup, PageDeviceColumnTest) {
    const struct {
        unsigned column_address;
        int column;
        unsigned expected;
    } cases[] = {
        {6, -1, 1},  // the whole device
        {3, 5, 1},   // not the column the writer stands on
        {6, 5, 1},   // a configuration-flash device whose array ends here
        {3, 2, 0},   // the device's array is longer
    };
    for (const auto& c : cases) {
        m_writer.column_address = c.column_address;
        EXPECT_EQ(m_writer.pgmio_pcf_data_has_page_device(c.column), c.expected)
            << c.column_address << "/" << c.column;
    }
}

// A design reaches the array of a column class (the EEPROM CPLDs, classes
// 1, 2 and 8; the configuration devices, 16 and 32) only through its
// record's JEDEC map: every column pass of the writers reads the map's
// cells. A loaded design of a programmable record without a map is what the
// writers refuse: a design and its complement leave its cells the same
// (LXR5316VWB300; SYNGALJTAG, classes 16 and 32), where a map makes them
// differ (the CPLDs with one, and LCV16 and LCV2 of classes 32 and 16). A
// device with no design, a record that is not programmable and builds no
// array map (SYNLCV2, whose writers refuse it for that) and one whose passes
// do not walk the map (RENDLED1) are not flagged.
class PcfDataDesignMap : public test_support::SettingsFixture {};

TEST_F(PcfDataDesignMap, OnlyALoadedDesignWithoutAJedecMapIsFlagged) {
    enum CELLS { NO_MAP, SAME, DIFFER };
    const struct {
        const char* device;
        bool with_design;
        bool flagged;
        CELLS cells;  // the first map's cells for a design and its complement
    } cases[] = {
        {"LXR5316VWB300", true, true, SAME},    {"SYNGALJTAG", true, true, SAME},
        {"LXR5316VWB300", false, false, SAME},  {"OLVAN7000AED1", true, false, DIFFER},
        {"OLVAN7128AD1", true, false, DIFFER},  {"OLVAN7032AD1", true, false, DIFFER},
        {"LCV16", true, false, DIFFER},         {"LCV2", true, false, DIFFER},
        {"SYNLCV2", true, false, NO_MAP},       {"RENDLED1", true, false, NO_MAP},
    };
    for (const auto& c : cases) {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr) << c.device;
        std::vector<std::vector<uint32_t>> cells;
        bool flagged = false;
        for (const bool complement : {false, true}) {
            PGMIO_BITFIELD image("test", 1024, false, 0, false, 0, false, 0, false);
            for (uint64_t i = 0; i < image.get_byte_size(); ++i)
                image.get_base_address()[i] = static_cast<unsigned char>((i * 37u + 5u) ^ (complement ? 0xFFu : 0u));
            PGMIO_PCF_INFO info;
            ASSERT_TRUE(c.with_design ? info.generate_tree(&image, device, "") : info.generate_tree(device)) << c.device;
            info.set_obj_loaded(c.with_design);
            if (!complement) flagged = PGMIO_PCF_DATA::design_has_no_map(&info);
            const std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info.get_mapped_tree();
            if (mapped == nullptr || mapped->empty()) continue;
            std::vector<uint32_t> words;
            for (const PGMIO_PCF_NODE& node : mapped->front()->m_columns)
                words.insert(words.end(), node.a(), node.a() + node.n_cells);
            cells.push_back(words);
        }
        EXPECT_EQ(flagged, c.flagged) << c.device << " " << c.with_design;
        const CELLS got = cells.size() < 2 || cells[0].empty() ? NO_MAP : cells[0] == cells[1] ? SAME : DIFFER;
        EXPECT_EQ(got, c.cells) << c.device << " " << c.with_design;
    }
}

}  // namespace

}  // namespace pcf_data_test

