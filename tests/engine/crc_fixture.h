// Fixture of the frame builder's CRC tests: a test-only device root (one per
// test program, VELLUM_DEVICEDB) whose devices carry the families, dies and
// embedded-RAM tables the CRC members read, and access to the builder's
// private members through PGMIO_F2P_PEER.
//
// The CRCs read only the builder's device (family, die, programming-control
// record) and a few counts. A test therefore constructs its builder for the
// plain host device CRCHOST and then sets the device under test and the
// counts of the case (GEOMETRY), so each case states its own frame geometry.
//
// Devices (package 3):
//   CRCHOST    GORRAN1K (1): 4 frames of 16 bits, the builder's host
//   CRC8DEV    GORRAN1K (1): the 8-bit CRC
//   CRC16DEV   RILK (14), user family GORRAN1K: the CRC follows the family
//   CRCUSER14  GORRAN1K (1), user family RILK
//   CRCORMII   ORMANDIIGZ (7): width-8 EDCRC with LUT-RAM
//   CRCORMV    ORMANDV (8), die 4308: width-32 EDCRC from 0x80000000
//   CRCGZ1015  ORMANDVGZ (9), die 1015: width-32 EDCRC from 0
//   CRCNOERAM  RILK (14) without embedded-RAM table
// The embedded-RAM table "crceram" of every device but CRCHOST and
// CRCNOERAM (frame index window = start column + ERAM offset, n_col wide):
//   0  frames 3-4 (columns 2-3), memory type 1
//   1  frame 10, type 2
//   2  frame 10 too, type 3 (shadowed by entry 1)
//   3  frame 12 (column 12, col_size 2), type 3, LUT-RAM: from row 10,
//      rows 48 apart, row groups of 4 (ERAM_LUTRAM)
//   4  frame 20, type 5 (no such type)
//   5  column 6 only for the CRAM CRC (frame 30), type 1, rows 5-6 and 13-14
//      (ERAM_CRAM)
//   6  frame 14 (column 14), type 3, LUT-RAM for width 32: from row 40, rows
//      48 apart, 6 groups of 8 rows 2 apart (ERAM_LUTRAM_WIDE)
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "devicedb/devicedb_tables.h"
#include "devicedb_build.h"
#include "devicedb_parts.h"
#include "devicedb_source.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "prefstore/prefstore.h"
#include "support/devicedb_root_environment.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace crc_fixture {

inline constexpr uint32_t ERAM_LUTRAM = 3;
inline constexpr uint32_t ERAM_CRAM = 5;
inline constexpr uint32_t ERAM_LUTRAM_WIDE = 6;

inline const char* const FAMILIES = R"({"families": [
  {"value": 1, "name": "GORRAN1K"},
  {"value": 7, "name": "ORMANDIIGZ"},
  {"value": 8, "name": "ORMANDV"},
  {"value": 9, "name": "ORMANDVGZ"},
  {"value": 14, "name": "RILK"},
  {"value": 74, "name": "GENERIC"}
]})";

inline const char* const PACKAGES = R"({"packages": [
  {"value": 3, "name": "P3", "pins": 8},
  {"value": 20, "name": "NONE", "pins": 0}
]})";

inline const char* const FAMILY_1 = R"({"family": 1,
  "dies": [{"value": 4301, "name": "CRCHOSTD", "devinfo": {"support_legacy_f2p": true}},
           {"value": 4302, "name": "CRC8D"}],
  "devices": [{"name": "CRCHOST", "die": 4301, "package": 3, "pcf": "crchost"},
              {"name": "CRC8DEV", "die": 4302, "package": 3, "pcf": "crceram"},
              {"name": "CRCUSER14", "die": 4302, "package": 3, "pcf": "crceram", "user_family": 14}],
  "parts": [{"name": "CRCHOST"}, {"name": "CRC8DEV"}, {"name": "CRCUSER14"}]})";

inline const char* const FAMILY_7 = R"({"family": 7,
  "dies": [{"value": 4307, "name": "CRCORMIID"}],
  "devices": [{"name": "CRCORMII", "die": 4307, "package": 3, "pcf": "crceram"}],
  "parts": [{"name": "CRCORMII"}]})";

inline const char* const FAMILY_8 = R"({"family": 8,
  "dies": [{"value": 4308, "name": "CRCORMVD"}],
  "devices": [{"name": "CRCORMV", "die": 4308, "package": 3, "pcf": "crceram"}],
  "parts": [{"name": "CRCORMV"}]})";

inline const char* const FAMILY_9 = R"({"family": 9,
  "dies": [{"value": 1015, "name": "CRCGZD"}],
  "devices": [{"name": "CRCGZ1015", "die": 1015, "package": 3, "pcf": "crceram"}],
  "parts": [{"name": "CRCGZ1015"}]})";

inline const char* const FAMILY_14 = R"({"family": 14,
  "dies": [{"value": 4314, "name": "CRC16D"}],
  "devices": [{"name": "CRC16DEV", "die": 4314, "package": 3, "pcf": "crceram", "user_family": 1},
              {"name": "CRCNOERAM", "die": 4314, "package": 3, "pcf": "crcnoeram"}],
  "parts": [{"name": "CRC16DEV"}, {"name": "CRCNOERAM"}]})";

inline const char* const PCF_HOST = R"({"records": [{
  "data_fields": [{"n_cols": 64, "n_rows": 0, "mask": "0xFFFFFFFF"}],
  "prog_mode_mask": "0x00000001",
  "f2p_constants": {"frame_bits": 16, "n_frames": 4, "cram_size": 64, "device_id": "0x4301",
                    "parallel_frame_size": 2, "cb_data_width": 8},
  "jtag_constants": {"jtag_user_code_bytes": 4, "instr_set": {"0": "1111111111"}}
}]})";

inline const char* const PCF_ERAM = R"({"records": [{
  "data_fields": [{"n_cols": 64, "n_rows": 0, "mask": "0xFFFFFFFF"}],
  "prog_mode_mask": "0x00000001",
  "jtag_constants": {"instr_set": {"0": "1111111111"}},
  "eram_locations": [
    {"start_column": 2, "eram_offset": 1, "n_col": 2, "col_size": 2, "start_row": 0, "row_step": 1, "n_row": 1,
     "row_size": 1, "mem_type": 1},
    {"start_column": 10, "n_col": 1, "col_size": 1, "start_row": 0, "row_step": 1, "n_row": 1, "row_size": 1,
     "mem_type": 2},
    {"start_column": 10, "n_col": 1, "col_size": 1, "start_row": 0, "row_step": 48, "n_row": 48, "row_size": 4,
     "mem_type": 3},
    {"start_column": 12, "n_col": 1, "col_size": 2, "start_row": 10, "row_step": 0, "n_row": 48, "row_size": 4,
     "mem_type": 3},
    {"start_column": 20, "n_col": 1, "col_size": 1, "start_row": 0, "row_step": 1, "n_row": 1, "row_size": 1,
     "mem_type": 5},
    {"start_column": 6, "eram_offset": 24, "n_col": 1, "col_size": 1, "start_row": 5, "row_step": 8, "n_row": 2,
     "row_size": 2, "mem_type": 1},
    {"start_column": 14, "n_col": 1, "col_size": 1, "start_row": 40, "row_step": 2, "n_row": 48, "row_size": 8,
     "mem_type": 3}
  ]
}]})";

inline const char* const PCF_NOERAM = R"({"records": [{
  "data_fields": [{"n_cols": 64, "n_rows": 0, "mask": "0xFFFFFFFF"}],
  "prog_mode_mask": "0x00000001",
  "jtag_constants": {"instr_set": {"0": "1111111111"}}
}]})";

class ROOT_ENVIRONMENT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
protected:
    void build(const std::filesystem::path& root_path) override {
        using namespace vellum_devicedb;
        const std::vector<PCF_SOURCE> pcf = {parse_source(PCF_HOST, "crchost", "crchost"),
                                             parse_source(PCF_ERAM, "crceram", "crceram"),
                                             parse_source(PCF_NOERAM, "crcnoeram", "crcnoeram")};
        const DEVICE_DB_SOURCE db =
            parse_device_db(FAMILIES, PACKAGES, {FAMILY_1, FAMILY_7, FAMILY_8, FAMILY_9, FAMILY_14}, pcf);
        write_device_db_root(db, pcf, root_path.string());
    }
};

// The counts of a frame that the CRC members read.
struct GEOMETRY {
    uint32_t width = 8;        // w
    uint32_t words = 0;        // P
    uint32_t frame_bits = 0;   // F
    uint32_t start_bits = 8;   // s
    uint32_t crc_bits = 16;    // c
    uint32_t filler_bits = 0;  // r
    uint32_t edcrc_bits = 0;   // e
    uint32_t pad_words = 0;    // X (first set)
    std::vector<uint32_t> phantom;  // t[0 .. w - 1]
    uint32_t edcrc_constants[2] = {0, 0};

    uint32_t phantom_bits() const { return std::accumulate(phantom.begin(), phantom.end(), 0u); }
    // Bits of a plain frame: s + X w + P w + e + r + c.
    uint32_t plain_frame_bits() const {
        return frame_bits + crc_bits + filler_bits + start_bits + phantom_bits() + pad_words * width;
    }
};

struct TAG {};

}  // namespace crc_fixture

template <>
struct PGMIO_F2P_PEER<crc_fixture::TAG> {
    static void set_device(PGMIO_F2P& f2p, const ZOD_AVOICE* device) { f2p.m_device = device; }
    static void set_geometry(PGMIO_F2P& f2p, const crc_fixture::GEOMETRY& g) {
        f2p.m_cb_data_width = g.width;
        f2p.m_parallel_frame_size = g.words;
        f2p.m_frame_bits = g.frame_bits;
        f2p.m_n_serial_start_bits = g.start_bits;
        f2p.m_n_serial_crc_bits = g.crc_bits;
        f2p.m_n_random_frame_filler_bits = g.filler_bits;
        f2p.m_n_edcrc_bits = g.edcrc_bits;
        f2p.m_frame_start_pad_words = g.pad_words;
        f2p.m_n_phantom_bits = g.phantom_bits();
        f2p.m_edcrc_constants[0] = g.edcrc_constants[0];
        f2p.m_edcrc_constants[1] = g.edcrc_constants[1];
        delete[] f2p.m_parallel_padding_bits;
        f2p.m_parallel_padding_bits = new uint32_t[g.width]();
        for (uint32_t k = 0; k < g.width && k < g.phantom.size(); ++k) f2p.m_parallel_padding_bits[k] = g.phantom[k];
    }
    static const uint16_t* table(const PGMIO_F2P& f2p) { return f2p.m_crc16_table; }
    static const uint8_t* inverse_table(const PGMIO_F2P& f2p) { return f2p.m_crc16_inverse_table; }
    static uint16_t single_crc(const PGMIO_F2P& f2p, uint16_t crc, uint8_t byte) { return f2p.single_crc(crc, byte); }
    static void utr_cram_crc(const PGMIO_F2P& f2p, const unsigned char* data, uint64_t offset, uint16_t column,
                             uint64_t n_bits, uint32_t* accumulator) {
        f2p.calculate_utr_cram_crc(data, offset, column, n_bits, accumulator);
    }
};

namespace crc_fixture {

using PEER = PGMIO_F2P_PEER<TAG>;

// Base of the tests: internal errors throw, settings start clean.
class CRC_TEST : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        ASSERT_EQ(devicedb_tables_problem(), "");
    }
    static const ZOD_AVOICE* device(const std::string& name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    // A builder made for the host and then set to the device and counts.
    static std::unique_ptr<PGMIO_F2P> builder(const std::string& name, const GEOMETRY& geometry = GEOMETRY{}) {
        auto f2p = std::make_unique<PGMIO_F2P>(device("CRCHOST"), "CRCHOST");
        PEER::set_device(*f2p, device(name));
        PEER::set_geometry(*f2p, geometry);
        return f2p;
    }
    static std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed) {
        std::mt19937 gen(seed);
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(gen());
        return v;
    }
    // An image of `columns` frames of F bits, random from the seed.
    static std::unique_ptr<PGMIO_BITFIELD> image(uint32_t frame_bits, uint32_t columns, uint32_t seed) {
        auto bits = std::make_unique<PGMIO_BITFIELD>("test", uint64_t{frame_bits} * columns, false, 0, false, 0,
                                                     false, 0, false);
        const auto bytes = random_bytes(bits->get_byte_size(), seed);
        std::copy(bytes.begin(), bytes.end(), bits->get_base_address());
        return bits;
    }
};

}  // namespace crc_fixture
