// Fuzz target of the chain element's flash children and flash mappings.
//
// The first input byte picks the road, the rest is its data:
//   0  option-area offset (2 bytes, little-endian) and a flag byte (bit 0:
//      NAND loader, bit 1: multiple-flash image, bit 2: unknown flash name),
//      then the bytes of the flash data: merge_cfi_bitfield, then every
//      child's values and display name;
//   1  a flag byte (loader flags, bit 4: multiple-flash image), then page
//      names, one a line (at most 16): the display names of the children,
//      the cascaded active-serial lookup and the CFI name conversions;
//   2  option-register bit count (2 bytes) and a buffer size, then the
//      register's bytes: get_bitstream_option_data of the register-addressed
//      device's options.
// Whatever the bytes, the calls must answer without a crash, a leak or an
// internal error (internal errors abort the run).
//
// The devices come from a device database the target writes into its work
// folder on first use: FZFCFI (KOVAR_CFI, with a record), FZFASC and
// FZFASC2 (ASC, 64 and 128 data bits), FZFOPT (DRUVAN, option entries 54,
// 62, 63, 106 and 131) and FZFHOST (no records).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devicedb/devicedb_tables.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"

namespace element_flash_fuzz {

namespace {

using fuzz_support::write_file;

const char* const PARTS =
    "FZFCFI 3981 40 40 20 0 fzf_cfi 0 0 10 0 0 0 1/3 0 0x00000000000000000000\n"
    "FZFASC 3982 10 10 20 0 fzf_asc 0 0 10 0 0 0 1/3 0 0x00000000000000000000\n"
    "FZFASC2 3983 10 10 20 0 fzf_asc2 0 0 10 0 0 0 1/3 0 0x00000000000000000000\n"
    "FZFOPT 3984 65 65 20 0 fzf_opt 0 0 10 0 0 0 1/3 0 0x00000000000000000000\n"
    "FZFHOST 3985 12 12 20 0 NONE 0 0 10 0 0 0 1/3 0 0x00000000000000000000\n";

const char* const TABLES = R"({
"families": [{"value": 74, "name": "GENERIC", "devinfo": {}}],
"dies": [{"value": 3981, "family": 40, "name": "D3981", "devinfo": {}},
         {"value": 3982, "family": 10, "name": "D3982", "devinfo": {}},
         {"value": 3983, "family": 10, "name": "D3983", "devinfo": {}},
         {"value": 3984, "family": 65, "name": "D3984", "devinfo": {}},
         {"value": 3985, "family": 12, "name": "D3985", "devinfo": {}}],
"packages": [],
"parts": []
})";

void store(const std::string& name, std::vector<PGMIO_PCF_FILE_INFO*> records) {
    auto* list = new PGMIO_PCF_FILE_INFO_LIST(std::move(records));
    PGMIO_PCF_DATA_SERVER::begin_write();
    PGMIO_PCF_ENTRY* entry = nullptr;
    if (!PGMIO_PCF_DATA_SERVER::init_pcf(name, &entry) || !PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, list, &entry))
        std::abort();
    PGMIO_PCF_DATA_SERVER::end_write(entry);
    delete entry;
    PGMIO_PCF_DATA_SERVER::begin_read();
}

PGMIO_PCF_FILE_INFO* record_of_bits(uint32_t bits) {
    auto* r = new PGMIO_PCF_FILE_INFO;
    r->set_pcf_field_list(new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(0, 0, bits, 0, 0xFFFFFFFFu, 0, 0)});
    r->set_n_fields(1);
    return r;
}

struct SETUP {
    fuzz_support::WORK_DIR dir{"vellum_element_flash_fuzz_"};
    const ZOD_AVOICE* host = nullptr;
    const ZOD_AVOICE* option_device = nullptr;

    SETUP() {
        std::filesystem::create_directories(dir.path() / "programmer");
        std::filesystem::create_directories(dir.path() / "platform");
        write_file(dir.path() / "programmer" / "pgm_parts.txt", PARTS);
        write_file(dir.path() / "platform" / "devicedb.json", TABLES);
        ::setenv("VELLUM_DEVICEDB", dir.path().c_str(), 1);
        devicedb_tables_reload();
        ZOD_AVOICE_INDEX::unload();
        store("fzf_cfi", {record_of_bits(64)});
        store("fzf_asc", {record_of_bits(64)});
        store("fzf_asc2", {record_of_bits(128)});
        auto* options = new PGMIO_PCF_OPTIONS_LIST;
        const struct {
            uint32_t option;
            uint16_t size;
            uint16_t position;
        } entries[] = {{54, 1, 3}, {62, 1, 5}, {63, 12, 40}, {106, 1, 33}, {131, 1, 34}};
        for (const auto& e : entries)
            options->push_back(new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(e.option), 0, e.size, false, 0xFF, e.position));
        PGMIO_PCF_FILE_INFO* opt = record_of_bits(64);
        opt->set_options_list(options);
        store("fzf_opt", {opt});
        host = ZOD_AVOICE_INDEX::lookup_device("FZFHOST");
        option_device = ZOD_AVOICE_INDEX::lookup_device("FZFOPT");
        if (!host || !option_device || !ZOD_AVOICE_INDEX::lookup_device("FZFCFI")) std::abort();
    }
};

const SETUP& setup() {
    static const SETUP s;
    return s;
}

PGMIO_BITFIELD* new_image(uint32_t option_bits = 0) {
    return new PGMIO_BITFIELD("fuzz", 64, false, 0, false, 0, false, option_bits, false);
}

// Puts `sec` into the image, as the single secondary image or as the first
// of two flash devices.
void attach(PGMIO_BITFIELD* image, PGMIO_SEC_BITFIELD* sec, bool multiple) {
    if (!multiple) {
        image->set_sec_bitfield(sec);
        image->set_number_of_flash(1);
        return;
    }
    image->set_multiple_flash_true();
    image->add_sec_bitfield_list(sec);
    auto* second = new PGMIO_SEC_BITFIELD(64, false);
    second->set_device_name("FZFCFI");
    auto* mapping = new PGMIO_FLASH_MAPPING();
    auto* page = new PGMIO_LOGICAL_ADDR_DATA();
    page->set_name("Page_0");
    mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, page);
    second->set_flash_mapping(mapping);
    image->add_sec_bitfield_list(second);
}

void walk_children(PGM_CHAIN_ELEMENT& element) {
    const uint32_t n = element.get_n_children(8);
    for (uint32_t i = 0; i <= n && i < 64; ++i) {
        (void)element.get_child_qword_bitstream_size(i, 8);
        (void)element.get_child_start_addr(i, 8);
        (void)element.is_child_locked(i);
        (void)element.get_child_user_display_name(i);
        (void)element.get_actual_flash_page_index(i);
        FIO_PATH path("");
        element.get_child_filename(i, path);
    }
    (void)element.get_blocks_n_children(0x05);
    (void)element.find_cfi_device_page();
}

void merge_road(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const uint32_t offset = uint32_t{data[0]} | uint32_t{data[1]} << 8;
    const uint8_t flags = data[2];
    data += 3;
    size -= 3;
    size = std::min<size_t>(size, 1 << 16);
    auto* sec = new PGMIO_SEC_BITFIELD(uint64_t{size} * 8, false);
    if (size) std::memcpy(sec->get_base_address(), data, size);
    sec->set_device_name(flags & 4 ? "FZFNONE" : "FZFCFI");
    PGMIO_BITFIELD* image = new_image();
    attach(image, sec, flags & 2);
    PGM_CHAIN_ELEMENT element(setup().host);
    element.set_bitfield(image);
    element.set_npfl_ip_present(flags & 1);
    element.set_pgme_nrb_start_addr(0x100);
    element.set_pgme_nrb_end_addr(0x1FF);
    element.set_child_option_address(flags >> 3, offset, false, 0);
    (void)element.merge_cfi_bitfield();
    walk_children(element);
}

void names_road(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const uint8_t flags = data[0];
    std::vector<std::string> names(1);
    for (size_t i = 1; i < size && names.size() <= 16; ++i) {
        if (data[i] == '\n')
            names.emplace_back();
        else
            names.back() += static_cast<char>(data[i]);
    }
    auto* mapping = new PGMIO_FLASH_MAPPING();
    for (const std::string& name : names) {
        auto* page = new PGMIO_LOGICAL_ADDR_DATA();
        page->set_name(name);
        mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, page);
    }
    auto* sec = new PGMIO_SEC_BITFIELD(0, false);
    sec->set_device_name(flags & 0x20 ? "FZFASC2" : "FZFASC");
    sec->set_flash_mapping(mapping);
    PGMIO_BITFIELD* image = new_image();
    attach(image, sec, flags & 0x10);
    PGM_CHAIN_ELEMENT element(setup().host);
    element.set_bitfield(image);
    element.set_has_qpfl_child(flags & 1);
    element.set_has_npfl_child(flags & 2);
    element.set_qpfl_ip_present(flags & 4);
    element.set_npfl_ip_present(flags & 8);
    element.set_pfl_ip_present(flags & 0x40);
    walk_children(element);
    uint32_t count = 0;
    (void)element.get_asc_dev_info(count);
    for (const std::string& name : names) {
        (void)element.convert_cfi_name_to_qspi(name);
        (void)element.convert_cfi_name_to_nand(name);
    }
}

void option_road(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const uint32_t bits = uint32_t{data[0]} | uint32_t{data[1]} << 8;
    const uint32_t buffer_size = data[2] % 5;
    data += 3;
    size -= 3;
    PGMIO_BITFIELD* image = new_image(bits);
    unsigned char* reg = image->get_option_reg_base_address();
    if (reg) std::memcpy(reg, data, std::min<size_t>(size, (bits + 7) / 8));
    PGM_CHAIN_ELEMENT element(setup().option_device);
    element.set_bitfield(image);
    char buffer[4] = {};
    for (uint32_t option : {54u, 62u, 63u, 106u, 131u, 7u}) {
        uint32_t n_bits = 0;
        (void)element.get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM(option), buffer, buffer_size, &n_bits);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup();
    if (size < 1) return 0;
    MSG_RECORDER quiet;  // messages are expected; keep them off the console
    switch (data[0] % 3) {
    case 0: merge_road(data + 1, size - 1); break;
    case 1: names_road(data + 1, size - 1); break;
    default: option_road(data + 1, size - 1); break;
    }
    return 0;
}

}  // namespace element_flash_fuzz
