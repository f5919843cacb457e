// Device-database root shared by the image-classification and settings
// tests of the chain element: a parts list of small devices (Marrowick
// variants, Olvan, Ormand V and Wendral V families, support switches),
// their device-information records, and the programming-control records
// the Marrowick ICB rules read (option entries 36/37 and on-chip flash
// blocks). The root lives for the whole test program, since the
// programming-control data server keeps what it has read for the process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain/chain_element_fixture.h"
#include "device/device_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace rules_fixture {

struct DEVICE {
    std::string name;
    int32_t die;
    int32_t family;
    std::string pcf = "NONE";
    uint16_t variant = 0;
    std::string devinfo = "{}";  // device-information object of the die
};

// Option addresses of the Marrowick ICB record: CFM_ADD (2 bits from 0)
// and the dual-image bit (2). Address bit a lies in byte
// (a - a % 32 + 31 - a % 32) / 8 at bit 7 - a % 8, so all three sit in
// byte 3: CFM_ADD bit 0 = 0x80, bit 1 = 0x40, dual = 0x20.
inline constexpr uint8_t k_cfm_bit0 = 0x80;
inline constexpr uint8_t k_cfm_bit1 = 0x40;
inline constexpr uint8_t k_dual_bit = 0x20;
// On-chip flash blocks of the record: kind 3 at 0x1000, kind 4 at 0x2000,
// kind 8 (64 bytes) at 0x4000; no kind 5.
inline constexpr uint32_t k_block3_address = 0x1000;
inline constexpr uint32_t k_block4_address = 0x2000;

inline const std::vector<DEVICE>& devices() {
    static const std::vector<DEVICE> list = {
        {"RMK_ANALOG", 9101, 73, "rules_mk", 31},
        {"RMK_FLASH", 9102, 73, "rules_mk", 32},
        {"RMK_COMPACT", 9103, 73, "rules_mk", 33},
        {"RMK_ODD", 9104, 73, "rules_mk", 40},
        {"ROLVAN42", 9142, 42, "rules_plain"},
        {"ROLVAN43", 9143, 43},
        {"ROLVAN44", 9144, 44},
        {"ROLVAN45", 9145, 45},
        {"ROLVAN46", 9146, 46},
        {"ROLVANV48", 9148, 48},
        {"RRENDLE69", 9169, 69},
        {"RES35", 35, 8},
        {"RES37", 37, 8},
        {"RORMANDV", 9108, 8},
        {"RWENDRALV", 9119, 19},
        {"RWENDRAL15", 9115, 15},
        {"RCALDRITH51", 9151, 51},
        {"RDUNMIREL6", 9106, 6},
        {"RDRUVAN65", 9165, 65},
        {"RGORRAN", 9001, 1, "rules_cmp_on"},
        {"RGORRAN_NOCMP", 9002, 1, "rules_cmp_off"},
        {"RSWITCHES", 9003, 1, "NONE", 0,
         R"({"support_sdos": true, "support_vab": true, "advanced_family": true, "support_asc": true,
             "ekp_support": 1})"},
        {"RSWITCHES_OT6", 9004, 1, "ot6", 0, R"({"support_sdos": true, "support_vab": true})"},
        {"RASC_SWITCH", 9005, 1, "NONE", 0, R"({"support_asc_ini": "rules_asc_switch"})"},
    };
    return list;
}

inline std::string parts_text() {
    std::string text;
    uint32_t idcode = 0x01000001;
    for (const DEVICE& d : devices()) {
        text += device_fixture::parts_line(chain_element_fixture::parts_entry(
            d.name, d.die, d.family, d.pcf, idcode++, chain_element_fixture::extra_info(0, 0, d.variant)));
    }
    return text;
}

inline std::string tables_text() {
    std::vector<chain_element_fixture::DIE_INFO> dies;
    for (const DEVICE& d : devices()) dies.push_back({d.die, d.family, d.devinfo});
    return chain_element_fixture::tables_json(dies);
}

// The two records of "rules_mk": the first empty, the second with the ICB
// option entries and the on-chip flash blocks.
inline void store_marrowick_records() {
    auto* first = new PGMIO_PCF_FILE_INFO;
    auto* second = new PGMIO_PCF_FILE_INFO;
    auto* options = new PGMIO_PCF_OPTIONS_LIST;
    options->push_back(new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(5), 100, 5, false, 0xFF, 0));
    options->push_back(new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(36), 0, 2, false, 0xFF, 3));
    options->push_back(new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(37), 2, 1, false, 0xFF, 5));
    second->set_options_list(options);
    second->set_internal_flash_constants(new PGMIO_INTERNAL_FLASH_CONSTANTS(
        3, new uint32_t[3]{3, 4, 8}, new uint32_t[3]{0x1000, 0x1000, 64},
        new uint32_t[3]{k_block3_address, k_block4_address, 0x4000}));
    device_fixture::store_pcf_records("rules_mk", {first, second});
}

inline void store_compression_records() {
    auto* on = new PGMIO_PCF_FILE_INFO;
    on->set_compression_support(true);
    device_fixture::store_pcf_records("rules_cmp_on", {on});
    device_fixture::store_pcf_records("rules_cmp_off", {new PGMIO_PCF_FILE_INFO});
    device_fixture::store_pcf_records("rules_plain", {new PGMIO_PCF_FILE_INFO});
}

// The root, made once for the test program.
class ROOT {
public:
    static void ensure() {
        static ROOT* root = new ROOT;  // never destroyed; the folder goes at exit
        (void)root;
    }

    ROOT() : m_root(parts_text()) {
        test_support::remove_at_exit(m_root.path());
        chain_element_fixture::load_tables(m_root, tables_text());
        store_marrowick_records();
        store_compression_records();
    }

private:
    device_fixture::ROOT m_root;
};

using chain_element_fixture::device;

// A zero-filled image of n_bytes main-area bytes.
inline PGMIO_BITFIELD* image(uint64_t n_bytes) { return chain_element_fixture::make_image(n_bytes * 8); }

// Settings, recorder and throwing internal errors around every test.
class TEST_BASE : public chain_element_fixture::SETTINGS_TEST {
protected:
    static void SetUpTestSuite() { ROOT::ensure(); }
};

}  // namespace rules_fixture
