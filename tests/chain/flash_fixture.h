// Shared helpers of the flash-children and element-flash-mapping tests: a
// device-database root made once for the test program (CFI flash devices
// with records, a flash without records, programmer-object hosts whose names
// carry NAND / QSPI / CFI, a Marrowick device with the ICB records), and
// builders of blocks, mappings, secondary images and images held in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain/chain_element_fixture.h"
#include "image/pof_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_flash_mapping_export.h"
#include "chain/rules_fixture.h"

namespace flash_fixture {

using MAPPING = PGMIO_FLASH_MAPPING;
using BLOCK = PGMIO_LOGICAL_ADDR_DATA;

// Bits of the flash image each CFI flash record describes.
inline constexpr uint16_t k_flash_bits = 512;
// Tags of the host records: a programmer object file whose flash contents
// are described by loader text only, and an indirect-JTAG file that carries
// the flash image.
inline const std::vector<uint16_t> k_pof_tags = {1, 2, 17, 18, 19, 26, 30, 8};
inline const std::vector<uint16_t> k_jic_tags = {1, 2, 17, 18, 19, 27, 28, 26, 30, 8};

struct FIXTURE_DEVICE {
    std::string name;
    int32_t die;
    int32_t family;
    std::string pcf;      // "NONE": no records
    uint16_t n_bits = 96;  // main-area bits of its record
    uint16_t variant = 0;
};

inline const std::vector<FIXTURE_DEVICE>& devices() {
    static const std::vector<FIXTURE_DEVICE> list = {
        {"CFI_512MB", 9511, 40, "fl_cfi512", k_flash_bits},
        {"CFI_1GB", 9512, 40, "fl_cfi1g", k_flash_bits},
        {"FLNOREC", 9513, 40, "NONE"},
        {"FLHOST", 9501, 12, "fl_host"},
        // Files name it "NAND_NHOST": the device index reads a NAND name as
        // the CFI name of the same size.
        {"CFI_NHOST", 9502, 12, "fl_host_nand"},
        {"FLHOST_QSPI", 9503, 12, "fl_host_qspi"},
        {"FLHOST_CFI", 9504, 12, "fl_host_cfi"},
        {"FLMK", 9521, 73, "rules_mk", 96, 32},
    };
    return list;
}

inline void store_records() {
    for (const FIXTURE_DEVICE& d : devices()) {
        if (d.pcf == "NONE" || d.pcf == "rules_mk") continue;
        pof_fixture::DEVICE record;
        record.n_bits = d.n_bits;
        if (d.family == 12) record.tags = {{"pof", k_pof_tags}, {"jic", k_jic_tags}};
        device_fixture::store_pcf_records(d.pcf, {pof_fixture::make_record(record)});
    }
    rules_fixture::store_marrowick_records();
}

inline std::string parts_text() {
    std::string text;
    for (const FIXTURE_DEVICE& d : devices()) {
        text += device_fixture::parts_line(chain_element_fixture::parts_entry(
            d.name, d.die, d.family, d.pcf, std::nullopt, chain_element_fixture::extra_info(0, 0, d.variant)));
    }
    return text;
}

inline std::vector<device_fixture::DIE> dies() {
    std::vector<device_fixture::DIE> out;
    for (const FIXTURE_DEVICE& d : devices()) out.push_back(device_fixture::DIE{d.die, d.family});
    return out;
}

// The root, made once for the test program (the programming-control data
// server keeps what it read for the process) and never destroyed; its folder
// goes when the process ends.
inline void ensure_root() {
    static device_fixture::ROOT* root = [] {
        auto* r = new device_fixture::ROOT(parts_text(), dies());
        test_support::remove_at_exit(r->path());
        store_records();
        return r;
    }();
    (void)root;
}

using chain_element_fixture::device;

// A block named `name` with key `start` and `n_bytes` bytes of `fill`
// (none when n_bytes is 0), unlocked.
inline BLOCK* block(const std::string& name, uint64_t start, uint64_t n_bytes = 0, uint8_t fill = 0) {
    auto* b = new BLOCK();
    b->set_name(name);
    b->set_requested_start_address(start);
    if (n_bytes) {
        b->set_size(n_bytes * 8);
        std::memset(b->get_data(), fill, static_cast<size_t>(n_bytes));
    }
    b->set_locked(false);
    return b;
}

// A mapping of main pages named `names` (page k with key 0x1000 * k and k + 1
// bytes of value k + 1).
inline MAPPING* mapping(const std::vector<std::string>& names) {
    auto* m = new MAPPING();
    for (size_t k = 0; k < names.size(); ++k)
        m->add_page(MAPPING::PGMIO_MAIN, block(names[k], 0x1000 * k, k + 1, static_cast<uint8_t>(k + 1)));
    return m;
}

// A secondary image of `n_bytes` bytes (byte i = i * 3 + 1) for `device`,
// holding `m` (may be null).
inline PGMIO_SEC_BITFIELD* sec(const std::string& device_name, uint64_t n_bytes, MAPPING* m) {
    auto* s = new PGMIO_SEC_BITFIELD(n_bytes * 8, false);
    for (uint64_t i = 0; i < n_bytes; ++i) s->get_base_address()[i] = static_cast<unsigned char>(i * 3 + 1);
    s->set_device_name(device_name);
    if (m) s->set_flash_mapping(m);
    return s;
}

// An image of 64 bytes holding one secondary image.
inline PGMIO_BITFIELD* single_flash(PGMIO_SEC_BITFIELD* s) {
    PGMIO_BITFIELD* image = chain_element_fixture::make_image(64 * 8);
    image->set_sec_bitfield(s);
    image->set_number_of_flash(1);
    return image;
}

// A multiple-flash image holding `secs` in flash order.
inline PGMIO_BITFIELD* multiple_flash(const std::vector<PGMIO_SEC_BITFIELD*>& secs) {
    PGMIO_BITFIELD* image = chain_element_fixture::make_image(64 * 8);
    image->set_multiple_flash_true();
    for (PGMIO_SEC_BITFIELD* s : secs) image->add_sec_bitfield_list(s);
    return image;
}

// Settings, recorder and throwing internal errors around every test.
class TEST_BASE : public chain_element_fixture::SETTINGS_TEST {
protected:
    static void SetUpTestSuite() { ensure_root(); }
};

}  // namespace flash_fixture
