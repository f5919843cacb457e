// Fuzz target of the chain element's checks of file content.
//
// The first input byte picks the road, the rest is its data:
//   0  clamp strings (one a line) of an image attached to an element whose
//      device has a boundary-scan register: set_bitfield and init_jtag_bsr;
//   1  a 16-byte ICB block for check_icb_backup_integrity, then the image
//      bytes of a Marrowick element for get_icb_backup_block;
//   2  slot, offset, check flag and NAND flag, then the bytes of a secondary
//      image for set_child_option_address (NAND reserved-block addresses are
//      set consistently, as the exported caller does).
// Whatever the bytes, the calls must answer without a crash, a leak or an
// internal error (internal errors are switched to throwing and abort the
// run).
//
// The devices come from a device database the target writes into its work
// folder on first use: FZBSR (GORRAN1K, package P3 with 8 pins, four
// boundary-scan cells P1 to P4) and FZMK (MARROWICK, whose second
// programming-control record holds the ICB option entries 36 and 37 and the
// on-chip flash blocks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devicedb/devicedb_tables.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"

namespace chain_element_fuzz {

namespace {

using fuzz_support::write_file;

const char* const PARTS =
    "FZBSR 3990 1 1 3 8 NONE 0 0 10 0 1 0x0199F0AB 0x0FFFFFFF 0 1/3 0 0x00000000000000000000\n"
    "FZMK 3991 73 73 20 0 fz_mk 0 0 10 0 1 0x0499F0AB 0x0FFFFFFF 0 1/3 0 0x00000000000000001F00\n";

const char* const TABLES = R"({
"families": [{"value": 1, "name": "GORRAN1K", "traits": [5, 127], "devinfo": {}},
             {"value": 73, "name": "MARROWICK", "traits": [], "devinfo": {}},
             {"value": 74, "name": "GENERIC", "devinfo": {}}],
"dies": [{"value": 3990, "family": 1, "name": "FZBSRD", "devinfo": {}},
         {"value": 3991, "family": 73, "name": "FZMKD", "devinfo": {}}],
"packages": [{"value": 3, "name": "P3", "pins": 8}],
"parts": [{"value": 1, "name": "FZBSR", "device": "FZBSR", "package_name": "FZBSR", "family": 1, "die": 3990,
           "package": 3, "pins": 8, "traits": []}]
})";

const char* const BOUNDARY_SCAN = R"({
"dies": [{"die": 3990, "basic_info": true, "pad_info": {"ints": {"5": 4}},
          "pads": [{"id": 1, "ints": {"3": 1}}, {"id": 2, "ints": {"3": 2}}, {"id": 3, "ints": {"3": 3}},
                   {"id": 4, "ints": {"3": 4}, "bools": {"66": true}}],
          "packages": [{"package": 3, "pins": [{"name": "P1", "pads": [1]}, {"name": "P2", "pads": [2]},
                                              {"name": "P3", "pads": [3]}, {"name": "P4", "pads": [4]}]}]}]
})";

void store_marrowick_records() {
    auto* second = new PGMIO_PCF_FILE_INFO;
    auto* options = new PGMIO_PCF_OPTIONS_LIST;
    options->push_back(new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(36), 0, 2, false, 0xFF, 3));
    options->push_back(new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(37), 2, 1, false, 0xFF, 5));
    second->set_options_list(options);
    second->set_internal_flash_constants(new PGMIO_INTERNAL_FLASH_CONSTANTS(
        4, new uint32_t[4]{3, 4, 5, 8}, new uint32_t[4]{0x1000, 0x1000, 0x1000, 64},
        new uint32_t[4]{0x1000, 0x2000, 0x3000, 0x4000}));
    auto* list = new PGMIO_PCF_FILE_INFO_LIST({new PGMIO_PCF_FILE_INFO, second});
    PGMIO_PCF_DATA_SERVER::begin_write();
    PGMIO_PCF_ENTRY* entry = nullptr;
    if (!PGMIO_PCF_DATA_SERVER::init_pcf("fz_mk", &entry) ||
        !PGMIO_PCF_DATA_SERVER::insert_pcf_file_info("fz_mk", list, &entry))
        std::abort();
    PGMIO_PCF_DATA_SERVER::end_write(entry);
    delete entry;
    PGMIO_PCF_DATA_SERVER::begin_read();
}

struct SETUP {
    fuzz_support::WORK_DIR dir{"vellum_chain_element_fuzz_"};
    const ZOD_AVOICE* bsr_device = nullptr;
    const ZOD_AVOICE* mk_device = nullptr;

    SETUP() {
        std::filesystem::create_directories(dir.path() / "programmer");
        std::filesystem::create_directories(dir.path() / "platform");
        write_file(dir.path() / "programmer" / "pgm_parts.txt", PARTS);
        write_file(dir.path() / "platform" / "devicedb.json", TABLES);
        write_file(dir.path() / "platform" / "boundary_scan.json", BOUNDARY_SCAN);
        ::setenv("VELLUM_DEVICEDB", dir.path().c_str(), 1);
        devicedb_tables_reload();
        ZOD_AVOICE_INDEX::unload();
        store_marrowick_records();
        bsr_device = ZOD_AVOICE_INDEX::lookup_device("FZBSR");
        mk_device = ZOD_AVOICE_INDEX::lookup_device("FZMK");
        if (!bsr_device || !mk_device) std::abort();
        // The register must exist, or road 0 tests nothing.
        PGM_CHAIN_ELEMENT probe(bsr_device);
        if (!probe.get_jtag_bsr()) std::abort();
    }
};

const SETUP& setup() {
    static const SETUP s;
    return s;
}

PGMIO_BITFIELD* new_image(uint64_t bits) {
    return new PGMIO_BITFIELD("fuzz", bits, false, 0, false, 0, false, 0, false);
}

void clamp_road(const uint8_t* data, size_t size) {
    std::vector<std::string> clamp;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            clamp.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    clamp.push_back(line);
    PGM_CHAIN_ELEMENT element(setup().bsr_device);
    element.set_path(FIO_PATH("fuzz.pof"));
    PGMIO_BITFIELD* image = new_image(64);
    image->get_clamp_vector() = clamp;
    element.set_bitfield(image);
    element.init_jtag_bsr();
    element.clear_jtag_bsr();
    element.init_jtag_bsr();
}

void icb_road(const uint8_t* data, size_t size) {
    unsigned char block[16] = {};
    std::memcpy(block, data, size < 16 ? size : 16);
    PGM_CHAIN_ELEMENT element(setup().mk_device);
    element.check_icb_backup_integrity(block);
    const size_t rest = size > 16 ? size - 16 : 0;
    PGMIO_BITFIELD* image = new_image(uint64_t{rest} * 8);
    if (rest) std::memcpy(image->get_base_address(), data + 16, rest);
    element.set_bitfield(image);
    uint32_t address = 0;
    bool dual = false;
    PGMIO_CONFIG_SCHEME scheme{};
    element.get_icb_backup_block(&address, &dual, &scheme);
    element.get_icb_backup_block(nullptr, nullptr, nullptr);
}

void option_road(const uint8_t* data, size_t size) {
    if (size < 15) return;
    const int slot = data[0];
    uint32_t offset = 0;
    std::memcpy(&offset, data + 1, 4);
    const bool check = (data[5] & 1) != 0;
    const bool nand = (data[5] & 2) != 0;
    uint32_t a = 0;
    uint32_t b = 0;
    std::memcpy(&a, data + 6, 4);
    std::memcpy(&b, data + 10, 4);
    const uint8_t* bytes = data + 14;
    const size_t n = size - 14;

    PGM_CHAIN_ELEMENT element;
    PGMIO_BITFIELD* image = new_image(64);
    auto* sec = new PGMIO_SEC_BITFIELD(uint64_t{n} * 8, false);
    std::memcpy(sec->get_base_address(), bytes, n);
    image->set_sec_bitfield(sec);
    element.set_bitfield(image);
    const uint32_t last = static_cast<uint32_t>(n - 1);
    if (nand && last >= 2) {
        // Consistent reserved-block addresses: start < end <= last.
        const uint32_t start = a % last;
        const uint32_t end = start + 1 + b % (last - start);
        element.set_pgme_max_nrb_addr(last);
        element.set_pgme_nrb_start_addr(start);
        element.set_pgme_nrb_end_addr(end);
        element.set_has_npfl_child(true);
    }
    const int result = element.set_child_option_address(slot, offset, check, 0);
    if (result < 0 || result > 2) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER recorder;
    setup();
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0: clamp_road(data + 1, size - 1); break;
        case 1: icb_road(data + 1, size - 1); break;
        default: option_road(data + 1, size - 1); break;
    }
    return 0;
}

}  // namespace chain_element_fuzz
