// Fixture device database of the boundary-scan and object-file output tests
// of the chain element: families, packages, dies, devices, parts and
// programming-control records written through the device-database builder,
// plus the boundary-scan source (pins, pads, control-file cells), in one
// temporary root that VELLUM_DEVICEDB names for the whole test program (the
// programming-control data server keeps what it read for the process, so the
// root is made once).
//
// Devices (package 3 "P3", 8 pins, programming-control name "bsrdev" unless
// noted):
//   BSNEW   GORRAN1K (1), traits 5 and 127: new representation, basic
//           information; 6 cells; pins A1 (pad index 1), A2 (index 2, not
//           editable), A3 (index 6), A4 (pad without index), A5 (two pads),
//           A6 (no pad). Its first listed part BSNEW_T16 has part trait 16
//           and cannot be created; the part BSNEW can.
//   BSMRW   MARROWICK (73), trait 5: old representation, mirrored; 4 cells;
//           B0 (index 0), B1 (index 1).
//   BSRND   RENDLE (69), traits 5 and 127: new representation, mirrored; 4
//           cells; C1 (index 1). Its only part is not listed (part trait 7).
//   BSOLV   OLVANV (48), traits 5 and 127: always old representation,
//           mirrored; 4 cells; D1 (index 1). Its only part has part trait 16.
//   BSCTL   OVANTH (12), trait 5, no basic information: three control-file
//           cells X1 (editable), X2, X3 (editable), mask 3.
//   BSNONE  YLVER20K (2), trait 5, no basic information, no cells.
//   BSNOT5  YLVER20KC (3), no trait 5 (its die has pin data all the same).
//   BSNOPKG GORRAN1K (1), package 20 (none).
//   BSHPS2, BSHPSM  GORRAN1K (1): IOCSR ranges (three ranges in two segments;
//           the one-range marker); bsrdev has none.
//   CFI_512MB  KOVAR_CFI (40), package 20: 512-bit flash, "bsrcfi".
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "chain/chain_element_fixture.h"
#include "devicedb_build.h"
#include "devicedb_parts.h"
#include "devicedb_source.h"
#include "ctrlfiles/ctrlfiles.h"
#include "devicedb/devicedb_pins.h"
#include "devicedb/devicedb_tables.h"
#include "devicemgr/devicemgr.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "prefstore/prefstore.h"
#include "support/devicedb_root_environment.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace bsr_fixture {

inline const char* const FAMILIES = R"({"families": [
  {"value": 1, "name": "GORRAN1K", "traits": [5, 127]},
  {"value": 2, "name": "YLVER20K", "traits": [5]},
  {"value": 3, "name": "YLVER20KC", "traits": []},
  {"value": 12, "name": "OVANTH", "traits": [5]},
  {"value": 40, "name": "KOVAR_CFI"},
  {"value": 48, "name": "OLVANV", "traits": [5, 127]},
  {"value": 69, "name": "RENDLE", "traits": [5, 127]},
  {"value": 73, "name": "MARROWICK", "traits": [5]},
  {"value": 74, "name": "GENERIC"}
]})";

inline const char* const PACKAGES = R"({"packages": [
  {"value": 3, "name": "P3", "pins": 8},
  {"value": 20, "name": "NONE", "pins": 0}
]})";

// One family file of one die and device with one part of the device's name
// (part traits `part_traits`, a JSON list).
inline std::string family_file(int family, int die, const std::string& device, const std::string& part_traits = "[]",
                               const std::string& pcf = "bsrdev", int package = 3) {
    return "{\"family\": " + std::to_string(family) + ", \"dies\": [{\"value\": " + std::to_string(die) +
           ", \"name\": \"" + device + "D\"}], \"devices\": [{\"name\": \"" + device + "\", \"die\": " +
           std::to_string(die) + ", \"package\": " + std::to_string(package) + ", \"pcf\": \"" + pcf +
           "\"}], \"parts\": [{\"name\": \"" + device + "\", \"traits\": " + part_traits + "}]}";
}

inline const char* const PCF_DEVICE = R"({"records": [{
  "data_fields": [{"n_cols": 64, "n_rows": 0, "mask": "0xFFFFFFFF"}],
  "ptag_lists": {"pof": [1, 2, 3, 17, 25, 8], "jic": [1, 2, 3, 17, 27, 28, 26, 8]},
  "prog_mode_mask": "0x00000001",
  "f2p_constants": {"device_id": "0x3901"},
  "jtag_constants": {"instr_set": {"0": "1111111111", "5": "0000000101", "6": "0000000110"}}
}]})";

inline const char* const PCF_FLASH = R"({"records": [{
  "data_fields": [{"n_cols": 512, "n_rows": 0, "mask": "0xFFFFFFFF"}],
  "ptag_lists": {"pof": [1, 2, 17, 8]},
  "prog_mode_mask": "0x00000001",
  "f2p_constants": {"device_id": "0x2899"},
  "jtag_constants": {"instr_set": {"0": "1111111111"}}
}]})";

inline const char* const BOUNDARY_SCAN = R"({
  "description": "boundary-scan fixture",
  "dies": [
    {"die": 3901, "basic_info": true, "pad_info": {"ints": {"5": 6}},
     "pads": [{"id": 1, "ints": {"3": 1}}, {"id": 2, "ints": {"3": 2}, "bools": {"66": true}},
              {"id": 3, "ints": {"3": 6}, "bools": {"66": false}}, {"id": 4},
              {"id": 5, "ints": {"3": 3}}],
     "packages": [{"package": 3, "pins": [{"name": "A1", "pads": [1]}, {"name": "A2", "pads": [2]},
                                         {"name": "A3", "pads": [3]}, {"name": "A4", "pads": [4]},
                                         {"name": "A5", "pads": [5, 1]}, {"name": "A6"}]}]},
    {"die": 3902, "basic_info": true, "pad_info": {"ints": {"5": 4}},
     "pads": [{"id": 1, "ints": {"3": 0}}, {"id": 2, "ints": {"3": 1}}],
     "packages": [{"package": 3, "pins": [{"name": "B0", "pads": [1]}, {"name": "B1", "pads": [2]}]}]},
    {"die": 3903, "basic_info": true, "pad_info": {"ints": {"5": 4}},
     "pads": [{"id": 1, "ints": {"3": 1}}],
     "packages": [{"package": 3, "pins": [{"name": "C1", "pads": [1]}]}]},
    {"die": 3907, "basic_info": true, "pad_info": {"ints": {"5": 4}},
     "pads": [{"id": 1, "ints": {"3": 1}}],
     "packages": [{"package": 3, "pins": [{"name": "D1", "pads": [1]}]}]},
    {"die": 3906, "basic_info": true, "pad_info": {"ints": {"5": 2}},
     "pads": [{"id": 1, "ints": {"3": 1}}],
     "packages": [{"package": 3, "pins": [{"name": "E1", "pads": [1]}]}]}
  ],
  "control_files": [
    {"device": "bsctl", "mask": 3, "cells": [{"pin": "X1", "editable": true}, {"pin": "X2"},
                                             {"pin": "X3", "editable": true}]}
  ],
  "uncreatable_parts": ["BSNEW_T16"]
})";

// GORRAN1K: BSNEW (see above), BSNOPKG and the HPS IOCSR devices BSHPS2 (two
// range segments), BSHPSM (the one-range marker {0, 0xFFFFFFFF}).
inline const char* const FAMILY_1 = R"({"family": 1,
  "dies": [{"value": 3901, "name": "BSNEWD"}, {"value": 3911, "name": "BSHPS2D"},
           {"value": 3912, "name": "BSHPSMD"}],
  "devices": [{"name": "BSNEW", "die": 3901, "package": 3, "pcf": "bsrdev"},
              {"name": "BSNOPKG", "die": 3901, "package": 20, "pcf": "bsrdev"},
              {"name": "BSHPS2", "die": 3911, "package": 3, "pcf": "bsrhps2"},
              {"name": "BSHPSM", "die": 3912, "package": 3, "pcf": "bsrhpsm"}],
  "parts": [{"name": "BSNEW_T16", "device": "BSNEW", "traits": [16]}, {"name": "BSNEW"},
            {"name": "BSNOPKG"}, {"name": "BSHPS2"}, {"name": "BSHPSM"}]})";

inline std::string pcf_with_iocsr(const std::string& ranges) {
    return R"({"records": [{
  "data_fields": [{"n_cols": 64, "n_rows": 0, "mask": "0xFFFFFFFF"}],
  "prog_mode_mask": "0x00000001",
  "f2p_constants": {"device_id": "0x3911"},
  "jtag_constants": {"instr_set": {"0": "1111111111"}},
  "soc_iocsr_infos": )" + ranges + "}]}";
}

// The fixture root, made once per test program.
class ROOT_ENVIRONMENT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
protected:
    void build(const std::filesystem::path& root_path) override {
        using namespace vellum_devicedb;
        const std::string root = root_path.string();
        const std::vector<PCF_SOURCE> pcf = {parse_source(PCF_DEVICE, "bsrdev", "bsrdev"),
                                             parse_source(PCF_FLASH, "bsrcfi", "bsrcfi"),
                                             parse_source(pcf_with_iocsr(R"([{"start_index": 0, "end_index": 9, "continuity": true},
  {"start_index": 20, "end_index": 25}, {"start_index": 30, "end_index": 33}])"),
                                                          "bsrhps2", "bsrhps2"),
                                             parse_source(pcf_with_iocsr(R"([{"start_index": 0, "end_index": "0xFFFFFFFF"}])"),
                                                          "bsrhpsm", "bsrhpsm")};
        const DEVICE_DB_SOURCE db = parse_device_db(
            FAMILIES, PACKAGES,
            {FAMILY_1,
             family_file(2, 3905, "BSNONE"), family_file(3, 3906, "BSNOT5"), family_file(12, 3904, "BSCTL"),
             family_file(40, 3940, "CFI_512MB", "[]", "bsrcfi", 20), family_file(48, 3907, "BSOLV", "[16]"),
             family_file(69, 3903, "BSRND", "[7]"), family_file(73, 3902, "BSMRW")},
            pcf);
        write_device_db_root(db, pcf, root);
        test_support::write_text(root_path / "platform" / "boundary_scan.json", BOUNDARY_SCAN);
    }
};

// Base of the tests: internal errors throw, messages are recorded, the
// device manager, control-file counts and settings start clean.
class BSR_TEST : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        DMGR_UTILITY::test_reset();
        NPCF_DATA_SERVER::test_reset();
        ASSERT_EQ(devicedb_pins_problem(), "");
        ASSERT_EQ(devicedb_tables_problem(), "");
    }
    void TearDown() override {
        DMGR_UTILITY::test_reset();
        SettingsFixture::TearDown();
    }

    static const ZOD_AVOICE* device(const std::string& name) { return chain_element_fixture::device(name); }

    // Records of one id.
    size_t count(unsigned id) const {
        size_t n = 0;
        for (const MSG_RECORD& r : m_messages.records()) n += r.id == id;
        return n;
    }

    MSG_RECORDER m_messages;
};

// A 64-bit image (the bsrdev record's size) whose clamp vector is `clamp`.
inline PGMIO_BITFIELD* image_with_clamp(const std::vector<std::string>& clamp) {
    PGMIO_BITFIELD* image = chain_element_fixture::make_image(64);
    image->get_clamp_vector() = clamp;
    return image;
}

}  // namespace bsr_fixture
