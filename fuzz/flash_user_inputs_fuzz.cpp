// Fuzz target of the user inputs of a flash layout: the first input byte
// chooses the road (its value modulo 3), the rest is the file.
//   0: a hexadecimal-record file read into a block by add_hex_block (the
//      block type from bits 2-3 of the first byte, absolute addressing from
//      bit 4, little-endian data from bit 5) and placed into a 64 KiB image;
//   1: a memory-initialization file (or, with bit 2 set, a hexadecimal file)
//      read as user flash data of 2^(8 + bits 3-5) bits by read_ufm_file;
//   2: the main area of a remote-update base of the enhanced configuration
//      device LCVE16, written as a programmer object file by the container
//      writer, read back, and handed with a two-page update setup to the
//      update-file writer (pgmio_write_rmt_upd_pof), which reloads the base's
//      pages; bit 2 asks for local update, bit 3 numbers the update page 1.
// On the roads that read hexadecimal records, bit 6 makes the harness
// rewrite each record's checksum first (fuzz_hex_repair.h), so mutations get
// past the checksum check. Inputs past 64 KiB are cut. An internal error, a
// crash, a leak, a message outside each road's catalog ids, or an update
// file left after a refusal is a finding.
//
// Seeds: fuzz/corpus/flash_user_inputs/, and at build time the hex_reader,
// mif_reader and ru_info seeds with their road's first byte
// (fuzz/road_seed.sh), which CTest replays too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_hex_repair.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_mappings_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_layout.h"
#include "pgmio_pofio_export.h"

namespace flash_user_inputs_fuzz {

namespace {

namespace fs = std::filesystem;

constexpr size_t k_max_input = 0x10000;
constexpr uint32_t k_image_bytes = 0x10000;

void check(bool condition) {
    if (!condition) std::abort();
}

fuzz_support::WORK_DIR& work() {
    static fuzz_support::WORK_DIR dir("flash_user_inputs_");
    return dir;
}

constexpr uint8_t k_repair_hex = 0x40;

// Writes the input file; a hexadecimal file's checksums are rewritten first
// when the control byte asks for it.
fs::path write_input(const std::string& name, uint8_t control, bool hex, const uint8_t* data, size_t size) {
    const fs::path path = work().path() / name;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (hex && (control & k_repair_hex) != 0) fuzz_support::repair_hex_checksums(text);
    fuzz_support::write_file(path, text);
    return path;
}

const PGMIO_PCF_FILE_INFO* first_record(const ZOD_AVOICE& device) {
    PGM_PCF_CONTAINER* container = device.get_pcf_info();
    check(container != nullptr);
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(device.get_pcf());
    check(records != nullptr && !records->empty());
    return records->front();
}

void hex_road(uint8_t control, const uint8_t* data, size_t size) {
    const fs::path path = write_input("in.hex", control, true, data, size);
    PGMIO_FILE_OPTIONS options;
    options.set_mode(PGMIO_CONFIG_SCHEME(7));
    options.set_configuration_eprom("LCVQ64");
    PGMIO_CCF setup(FIO_PATH((work().path() / "out.pof").string()), "LCVQ64", &options, 1, 1, false, 10.0, 1.0,
                    false, true);
    setup.set_file_options(&options);
    HEX_FILE file(FIO_PATH(path.string()), 0, (control & 0x20) != 0);
    file.m_absolute_addressing = (control & 0x10) != 0;
    const PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE types[] = {
        PGMIO_FLASH_MAPPING::PGMIO_HEX_BLOCK, PGMIO_FLASH_MAPPING::PGMIO_TOP_BOOT,
        PGMIO_FLASH_MAPPING::PGMIO_BOTTOM_BOOT, PGMIO_FLASH_MAPPING::PGMIO_HEX_BLOCK};
    const PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE type = types[(control >> 2) & 3];
    if (type == PGMIO_FLASH_MAPPING::PGMIO_HEX_BLOCK)
        setup.add_hex_file(&file, UINT32_MAX, 0, 0);
    else if (type == PGMIO_FLASH_MAPPING::PGMIO_TOP_BOOT)
        setup.add_top_boot_file(&file, UINT32_MAX, 0);
    else
        setup.add_bottom_boot_file(&file, UINT32_MAX, 0);
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("LCVQ64");
    check(device != nullptr);
    PGMIO_FLASH_MAPPING mapping(first_record(*device));
    std::vector<uint8_t> image(k_image_bytes, 0xFF);
    uint32_t highest = 0xFFFFFFFFu;
    const uint32_t result = mapping.add_hex_block(type, 0x100, k_image_bytes - 1, 0, 0, &setup, highest,
                                                  image.data(), false, nullptr, false);
    check(result <= 11);
}

void mif_road(uint8_t control, const uint8_t* data, size_t size) {
    const bool hex = (control & 4) != 0;
    const fs::path path = write_input(hex ? "ufm.hex" : "ufm.mif", control, hex, data, size);
    PGMIO_INTERNAL_CONFIGURATION_MAPPING mapping;
    const uint64_t n_bits = uint64_t{1} << (8 + ((control >> 3) & 7));
    std::unique_ptr<unsigned char[]> ufm(mapping.read_ufm_file(path.string(), n_bits));
    (void)ufm;
}

// A two-page update of LCVE16 whose page 0 is the base read from `base`.
void reload_road(uint8_t control, const uint8_t* data, size_t size) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("LCVE16");
    check(device != nullptr);
    const uint64_t device_bits = first_record(*device)->get_device_bit_count(true);
    PGMIO_BITFIELD image("Programmer", device_bits, false, 0, false, 0, false,
                         first_record(*device)->get_n_options_bits(), false);
    std::memset(image.get_base_address(), 0xFF, image.get_byte_size());
    std::memcpy(image.get_base_address(), data, std::min<uint64_t>(size, image.get_byte_size()));
    image.set_remote_update((control & 4) == 0);
    image.set_local_update((control & 4) != 0);
    const fs::path base = work().path() / "base.pof";
    const fs::path out = work().path() / "out.pof";
    fs::remove(out);
    PGMIO_POFIO writer(device, "pof");
    if (!writer.write_file(FIO_PATH(base.string()), &image, "LCVE16", nullptr, nullptr, nullptr, nullptr, 0, false,
                           false, 0))
        return;
    PGMIO_BITFIELD* read = nullptr;
    PGMIO_POFIO reader(device, "pof");
    if (!reader.read_file(FIO_PATH(base.string()), &read, nullptr, nullptr, nullptr)) return;

    PGMIO_FILE_OPTIONS options;
    options.set_mode(PGMIO_CONFIG_SCHEME(1));
    PGMIO_CCF setup(FIO_PATH(out.string()), "LCVE16", &options, 1, 2, false, 10.0, 1.0, false, true);
    setup.set_file_options(&options);
    std::string name = "LCVE16";
    setup.set_device(&name);
    setup.set_n_pages(2);
    setup.set_page_number((control & 8) != 0 ? 1 : 0, 1);
    setup.set_apnd_remote_update((control & 4) == 0);
    setup.set_apnd_local_update((control & 4) != 0);
    auto* element = new PGM_CHAIN_ELEMENT(device);
    element->set_path(FIO_PATH(base.string()));
    element->set_bitfield(read);
    if (!setup.add_chain_element(element, 0, 0, 0)) {
        delete element;
        return;
    }
    std::vector<PGMIO_LOGICAL_PAGE*> pages{new PGMIO_LOGICAL_PAGE(1), new PGMIO_LOGICAL_PAGE(1)};
    pages[1]->set_column({new PGMIO_BIT_VECTOR(16, 0, 0xA55A, PGMIO_BIT_VECTOR_TYPE(0)),
                          new PGMIO_BIT_VECTOR(16, 0, 0x1234, PGMIO_BIT_VECTOR_TYPE(0))},
                         0);
    const bool written = pgmio_write_rmt_upd_pof(pages, &setup);
    for (PGMIO_LOGICAL_PAGE* p : pages) delete p;
    check(written == fs::exists(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER quiet;
    const uint8_t control = data[0];
    const size_t n = std::min(size - 1, k_max_input);
    // Every message a road may post for bad input: hexadecimal and MIF files
    // (210103, 210006, 210021, 210029, 210030, 210094, 20643, 210009, 20311,
    // 210064), the update (210026, 210047, 210090, 20398, 210067, and 210091
    // when the base's option bits ask for a compression that does not
    // shrink the page).
    static const std::set<unsigned> allowed = {210103, 210006, 210021, 210029, 210030, 210094, 20643,  210009,
                                               20311,  210064, 210026, 210047, 210090, 20398,  210067, 210091};
    try {
        switch (control % 3) {
        case 0: hex_road(control, data + 1, n); break;
        case 1: mif_road(control, data + 1, n); break;
        default: reload_road(control, data + 1, n); break;
        }
    } catch (...) {
        std::abort();
    }
    for (const MSG_RECORD& m : quiet.records()) check(allowed.count(m.id) != 0);
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return 0;
}

}  // namespace flash_user_inputs_fuzz
