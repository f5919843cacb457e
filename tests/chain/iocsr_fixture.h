// Fixture device database of the pin-state, HPS IOCSR and difference-writer
// tests: one temporary root named by VELLUM_DEVICEDB for the whole test
// program (the programming-control data server keeps what it read).
//
// Devices (package 3 "P3"):
//   EX1, EX2  GORRAN1K (1), boundary-scan data of the newer kind: 3 cells,
//             cell 0 pin "A1", cell 1 unnamed ("NC"), cell 2 pin "B2".
//   HPS32     GORRAN1K: IOCSR ranges {0-9 continued, 20-25}, {30-33},
//             control-block width 32.
//   HPS8      the same ranges, width 8.
//   HPSFB     WENDRAL10GX (15, frame-generator flow): the one-range marker
//             {0, 0xFFFFFFFF}; core start block type 40, padding 2. Its
//             family control file (width 32) has an option-bit block of
//             L = 4 words whose layout holds ERROR_DETECTION 41 (bit 0),
//             POF_LENGTH 51 (bits 15-46) and HPS_IO_RELEASE_EN 128 (bit 107).
//   GAL1      GALLOCH (70): 16 KiB (top address 0x3FFF), option-bits area at
//             byte 0x100: option 30 (page-use mask, bits 0-7), option 31
//             (page flags, bits 8-39), option 35 (page table, from bit 40,
//             byte 0x105); "pof" tag list 1, 2, 3, 17, 8; its four 4 KiB
//             pages are array columns 0-3, each loaded from its 32768 image
//             bits by a JEDEC entry (a design of a configuration flash
//             without a map is refused by the JTAG writers).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "devicedb/devicedb_pins.h"
#include "devicedb/devicedb_tables.h"
#include "devicedb_build.h"
#include "devicedb_parts.h"
#include "devicedb_source.h"
#include "devicemgr/devicemgr.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_data_server_export.h"
#include "prefstore/prefstore.h"
#include "support/devicedb_root_environment.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace iocsr_fixture {

inline constexpr uint32_t GAL_TOP = 0x3FFF;
inline constexpr uint32_t GAL_OPTION_BYTE = 0x100;
inline constexpr uint32_t GAL_TABLE_BYTE = 0x105;
inline constexpr uint32_t HPSFB_CORE_START = 40;

inline const char* const FAMILIES = R"({"families": [
  {"value": 1, "name": "GORRAN1K", "traits": [5, 127]},
  {"value": 15, "name": "WENDRAL10GX", "flow": "fbgen", "devinfo": {"fbgen_option_bits_in_block": true}},
  {"value": 70, "name": "GALLOCH"},
  {"value": 74, "name": "GENERIC"}
]})";

inline const char* const PACKAGES = R"({"packages": [
  {"value": 3, "name": "P3", "pins": 8},
  {"value": 20, "name": "NONE", "pins": 0}
]})";

inline const char* const FAMILY_1 = R"({"family": 1,
  "dies": [{"value": 4101, "name": "EX1D"}, {"value": 4102, "name": "EX2D"},
           {"value": 4111, "name": "HPS32D"}, {"value": 4112, "name": "HPS8D"}],
  "devices": [{"name": "EX1", "die": 4101, "package": 3, "pcf": "iodev"},
              {"name": "EX2", "die": 4102, "package": 3, "pcf": "iodev"},
              {"name": "HPS32", "die": 4111, "package": 3, "pcf": "hps32"},
              {"name": "HPS8", "die": 4112, "package": 3, "pcf": "hps8"}],
  "parts": [{"name": "EX1"}, {"name": "EX2"}, {"name": "HPS32"}, {"name": "HPS8"}]})";

inline std::string family_15() {
    return R"({"family": 15,
  "dies": [{"value": 4115, "name": "HPSFBD", "devinfo": {"fbgen_hps_core_start_block": )" +
           std::to_string(HPSFB_CORE_START) + R"(, "hps_post_iocsr_padding_cbws": 2}}],
  "devices": [{"name": "HPSFB", "die": 4115, "package": 3, "pcf": "hpsfb"}],
  "parts": [{"name": "HPSFB"}]})";
}

inline const char* const NPCF_WENDRAL10GX = R"({"cb_width": 32, "blocks": [
  {"type": 6, "length": 4},
  {"type": 33, "length": 4, "dyn_data": [{"kind": 10, "xflip": true, "total_bits": 128, "ob_datas": [
    {"type": 41, "bit_index": 0, "n_bits": 1}, {"type": 51, "bit_index": 15, "n_bits": 32},
    {"type": 128, "bit_index": 107, "n_bits": 1}]}]},
  {"type": 37, "length": 8}]})";

inline const char* const FAMILY_70 = R"({"family": 70,
  "dies": [{"value": 1112, "name": "GAL1D"}],
  "devices": [{"name": "GAL1", "die": 1112, "package": 3, "pcf": "galdiff"}],
  "parts": [{"name": "GAL1"}]})";

inline const char* const PCF_IODEV = R"({"records": [{
  "data_fields": [{"n_cols": 64, "n_rows": 0, "mask": "0xFFFFFFFF"}],
  "ptag_lists": {"pof": [1, 2, 3, 17, 25, 8]},
  "prog_mode_mask": "0x00000001",
  "f2p_constants": {"device_id": "0x4101"},
  "jtag_constants": {"instr_set": {"0": "1111111111"}}
}]})";

inline std::string pcf_hps(const std::string& ranges, unsigned width) {
    return R"({"records": [{
  "data_fields": [{"n_cols": 64, "n_rows": 0, "mask": "0xFFFFFFFF"}],
  "prog_mode_mask": "0x00000001",
  "f2p_constants": {"device_id": "0x4111", "cb_data_width": )" +
           std::to_string(width) + R"(},
  "jtag_constants": {"instr_set": {"0": "1111111111"}},
  "soc_iocsr_infos": )" + ranges + "}]}";
}

inline const char* const HPS_RANGES = R"([{"start_index": 0, "end_index": 9, "continuity": true},
  {"start_index": 20, "end_index": 25}, {"start_index": 30, "end_index": 33}])";

inline std::string zero_list(unsigned n) {
    std::string s = "[";
    for (unsigned i = 0; i < n; ++i) s += i ? ", 0" : "0";
    return s + "]";
}

inline std::string pcf_galloch() {
    return R"({"records": [{
  "data_fields": [{"n_cols": 0, "n_rows": )" + std::to_string((GAL_TOP + 1) * 8 / 65536) + R"(, "mask": "0xFFFFFFFF"},
    {"start_col": 0, "n_cols": 4, "n_rows": 1024, "mask": "0xFFFFFFFF"},
    {"start_col": 4, "n_cols": 13, "n_rows": 1024, "mask": "0xFFFFFFFF", "flags": 8},
    {"start_col": 0, "n_cols": 1, "n_rows": 4, "mask": "0x000000FF", "flags": 16}],
  "jedec": [{"col": 0, "n_cols": 32768, "n_rows": 32768, "flags": 4}, {"col": 1, "n_cols": 32768, "n_rows": 32768, "flags": 4},
            {"col": 2, "n_cols": 32768, "n_rows": 32768, "flags": 4}, {"col": 3, "n_cols": 32768, "n_rows": 32768, "flags": 4}],
  "parameters": [{"flags": "0x00020000"}],
  "sid_values": [["0x0021", "0x00C4", "0x0000", "0x0000"]],
  "ptag_lists": {"pof": [1, 2, 3, 17, 8]},
  "prog_mode_mask": "0x00000001",
  "f2p_constants": {"device_id": "0x4170"},
  "jtag_constants": {"instr_set": {"0": "1111111111"}},
  "device_constants": {"mode": 32, "jam_device_type": 60, "n_adsr_bits": 1024, "n_mcsc_bits": 16, "n_wlsr_bits": 18,
                       "n_msrwl_bits": 24, "n_status_bits": 8},
  "galloch_constants": [{"option_bits_addr": )" + std::to_string(GAL_OPTION_BYTE) + R"(, "top_address": )" +
           std::to_string(GAL_TOP) + R"(}],
  "options": [
    {"option": 30, "addr": 0, "size": 8, "default_data": [255]},
    {"option": 31, "addr": 8, "size": 32, "default_data": [0, 0, 0, 0]},
    {"option": 35, "addr": 40, "size": 384, "default_data": )" + zero_list(48) + R"(}
  ]
}]})";
}

inline const char* const BOUNDARY_SCAN = R"({
  "description": "pin-state fixture",
  "dies": [
    {"die": 4101, "basic_info": true, "pad_info": {"ints": {"5": 3}},
     "pads": [{"id": 1, "ints": {"3": 1}}, {"id": 2, "ints": {"3": 3}}],
     "packages": [{"package": 3, "pins": [{"name": "A1", "pads": [1]}, {"name": "B2", "pads": [2]}]}]},
    {"die": 4102, "basic_info": true, "pad_info": {"ints": {"5": 3}},
     "pads": [{"id": 1, "ints": {"3": 1}}, {"id": 2, "ints": {"3": 3}}],
     "packages": [{"package": 3, "pins": [{"name": "A1", "pads": [1]}, {"name": "B2", "pads": [2]}]}]}
  ],
  "control_files": [],
  "uncreatable_parts": []
})";

class ROOT_ENVIRONMENT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
protected:
    void build(const std::filesystem::path& root_path) override {
        using namespace vellum_devicedb;
        const std::string root = root_path.string();
        const std::vector<PCF_SOURCE> pcf = {
            parse_source(PCF_IODEV, "iodev", "iodev"),
            parse_source(pcf_hps(HPS_RANGES, 32), "hps32", "hps32"),
            parse_source(pcf_hps(HPS_RANGES, 8), "hps8", "hps8"),
            parse_source(pcf_hps(R"([{"start_index": 0, "end_index": "0xFFFFFFFF"}])", 32), "hpsfb", "hpsfb"),
            parse_source(pcf_galloch(), "galdiff", "galdiff")};
        DEVICE_DB_SOURCE db = parse_device_db(FAMILIES, PACKAGES, {FAMILY_1, family_15(), FAMILY_70}, pcf);
        db.npcf.push_back(parse_npcf(NPCF_WENDRAL10GX, "wendral10gx_family", "wendral10gx_family"));
        write_device_db_root(db, pcf, root);
        test_support::write_text(root_path / "platform" / "boundary_scan.json", BOUNDARY_SCAN);
    }
};

// Base of the tests: internal errors throw, messages are recorded, settings
// start clean.
class IOCSR_TEST : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        DMGR_UTILITY::test_reset();
        ASSERT_EQ(devicedb_pins_problem(), "");
        ASSERT_EQ(devicedb_tables_problem(), "");
    }
    void TearDown() override {
        DMGR_UTILITY::test_reset();
        SettingsFixture::TearDown();
    }
    static const ZOD_AVOICE* device(const std::string& name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    std::vector<unsigned> ids() const {
        std::vector<unsigned> out;
        for (const MSG_RECORD& r : m_messages.records()) out.push_back(r.id);
        return out;
    }
    MSG_RECORDER m_messages;
    test_support::TempDir m_dir;
};

}  // namespace iocsr_fixture
