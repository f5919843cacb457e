// Shared helpers of the chain-element tests: device lookup, small
// configuration images, the pieces the fixture device databases of the
// element tests are built from (parts-list entries, the compiled table with
// device-information objects, loading it), and test bases that switch
// internal errors to throwing and record posted messages.
//
// The shipped database is the one built into the build tree (found from the
// platform library's folder); a test that needs devices of its own makes a
// fixture root (rules_fixture.h, pcf_tree_fixture.h, flash_fixture.h,
// helpers_fixture.h, bsr_fixture.h, or tests/pgmio/device_tables_fixture.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicedb/devicedb_tables.h"
#include "noticer/noticer.h"
#include "device/device_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace chain_element_fixture {

// A device of the current database by name; null, and a test failure, when
// it has none.
inline const ZOD_AVOICE* device(const std::string& name) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// ---- Fixture device databases ---------------------------------------------

// The parts-list text of a 32-bit value ("0x0100002A").
inline std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The extra-information field of a parts-list entry: the programmer-object
// id, the family traits and the variant, each 16 bits, low byte first, at
// bytes 0, 6 and 8 of the ten.
inline std::string extra_info(uint16_t pof_id, uint16_t family_traits, uint16_t variant) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%02X%02X00000000%02X%02X%02X%02X", pof_id & 0xFF, pof_id >> 8,
                  family_traits & 0xFF, family_traits >> 8, variant & 0xFF, variant >> 8);
    return text;
}

// A parts-list entry of a fixture device: its user family is its family,
// and it answers to `idcode` (mask 0x0FFFFFFF), or to no JTAG id at all.
inline device_fixture::PARTS_ENTRY parts_entry(const std::string& name, int32_t die, int32_t family,
                                               const std::string& pcf, std::optional<uint32_t> idcode,
                                               const std::string& extra) {
    device_fixture::PARTS_ENTRY e;
    e.name = name;
    e.die = die;
    e.family = family;
    e.user_family = family;
    e.pcf = pcf;
    e.idcodes.clear();
    if (idcode) e.idcodes.emplace_back(hex32(*idcode), "0x0FFFFFFF");
    e.extra = extra;
    return e;
}

// One die of a fixture root's compiled table with its device-information
// object (JSON object text).
struct DIE_INFO {
    int32_t value = 0;
    int32_t family = 0;
    std::string devinfo = "{}";
};

// The compiled table of a fixture root: the GENERIC family, the dies (named
// "D<value>") with their device-information objects, the packages (JSON
// array text) and no parts.
inline std::string tables_json(const std::vector<DIE_INFO>& dies, const std::string& packages = "[]") {
    std::string json = "{\n\"families\": [{\"value\": 74, \"name\": \"GENERIC\", \"devinfo\": {}}],\n\"dies\": [";
    bool first = true;
    for (const DIE_INFO& d : dies) {
        json += first ? "\n" : ",\n";
        first = false;
        json += "{\"value\": " + std::to_string(d.value) + ", \"family\": " + std::to_string(d.family) +
                ", \"name\": \"D" + std::to_string(d.value) + "\", \"devinfo\": " + d.devinfo + "}";
    }
    return json + "\n],\n\"packages\": " + packages + ",\n\"parts\": []\n}\n";
}

// Replaces the compiled table of `root` with `tables` and loads the table and
// the device index afresh.
inline void load_tables(const device_fixture::ROOT& root, const std::string& tables) {
    test_support::write_text(root.path() / "platform" / "devicedb.json", tables);
    devicedb_tables_reload();
    ZOD_AVOICE_INDEX::unload();
}

// A new image of `bits` main-area bits, every byte `fill` (0x00 or 0xFF
// unless bytes are given), and no other areas. The caller owns it.
inline PGMIO_BITFIELD* make_image(uint64_t bits, bool ones = false) {
    return new PGMIO_BITFIELD("test", bits, ones, 0, false, 0, false, 0, false);
}

// The same, with the main-area bytes set from `bytes` (as many as fit).
inline PGMIO_BITFIELD* make_image(const std::vector<uint8_t>& bytes) {
    PGMIO_BITFIELD* image = make_image(uint64_t{bytes.size()} * 8);
    unsigned char* data = image->get_base_address();
    for (size_t i = 0; i < bytes.size() && data != nullptr; ++i) data[i] = bytes[i];
    return image;
}

// Base of element tests: internal errors throw, messages are recorded.
class ELEMENT_TEST : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }

    MSG_RECORDER m_messages;
};

// Base of the tests on a fixture root: the settings start clean, internal
// errors throw and messages are recorded around every test.
class SETTINGS_TEST : public test_support::SettingsFixture {
protected:
    // Ids of every recorded message, in order.
    std::vector<unsigned> ids() const {
        std::vector<unsigned> out;
        for (const MSG_RECORD& r : m_recorder.records()) out.push_back(r.id);
        return out;
    }
    // The recorded errors, in order, and their ids.
    std::vector<MSG_RECORD> errors() const {
        std::vector<MSG_RECORD> out;
        for (const MSG_RECORD& r : m_recorder.records())
            if (r.severity == MSG_SEVERITY::ERROR) out.push_back(r);
        return out;
    }
    std::vector<unsigned> error_ids() const {
        std::vector<unsigned> out;
        for (const MSG_RECORD& r : errors()) out.push_back(r.id);
        return out;
    }

    MSG_RECORDER m_recorder;
};

}  // namespace chain_element_fixture
