// PGMIO_JAM's serial-flash-loader data: page and sector counts, the loader's
// flash database, the plain page stream and the classic loader's constants,
// the enhanced variant's flags, sector data, CRCs, raw pages, addresses,
// erase stream and the enhanced loader's constants and per-position tables.
// Callers: create_vectors (pgmio_jam_vectors.cpp); the template filter
// (the flash database).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "devinfo/flash_manager.h"
#include "heapkit/heapkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_format.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_sfl_loader.h"
#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"

namespace {

constexpr unsigned int k_max_flash_name = 12;                   // characters of a name in the loader's arrays
constexpr unsigned int k_max_cascaded_flashes = 3;              // flashes behind one loader
constexpr uint64_t k_four_byte_address_bits = 0x10000000;       // 256 Mbit: erase addresses of 32 bits
constexpr uint64_t k_plain_address_limit = uint64_t{1} << 24;   // bytes a 24-bit address reaches
constexpr unsigned int k_enhanced_page_bits = 2048;             // a sector-scan slot is 256 bytes
constexpr unsigned int k_slot_bits = 2108;                      // bits one sector-scan slot may take

bool is_loader_element(const PGM_CHAIN_ELEMENT* element) {
    return element->is_sfl() || element->has_sfl_jic_child();
}

// Whether `n` bytes from `p` are all 0xFF, eight bytes at a time.
bool all_ones(const unsigned char* p, uint64_t n) {
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t word;
        std::memcpy(&word, p + k, 8);
        if (word != ~uint64_t{0}) return false;
    }
    for (; k < n; ++k)
        if (p[k] != 0xFF) return false;
    return true;
}

// The name's character codes, last character first, after 12 - length
// zeros: the loader compares names in this fixed-width reversed form.
void put_reversed_name(std::ostream& out, const std::string& name, const char* separator_after_last) {
    if (name.size() > k_max_flash_name) JAM_INTERNAL_ERROR("device_name.size() <= MAX_DEVICE_NAME_LENGTH");
    for (size_t k = name.size(); k < k_max_flash_name; ++k) out << "0, ";
    for (size_t k = name.size(); k-- > 0;) {
        out << static_cast<int>(static_cast<unsigned char>(name[k]));
        out << (k == 0 ? separator_after_last : ", ");
    }
}

// An index byte of the flash database: 255 means "not compared".
std::string index_text(uint8_t value) { return value == 255 ? "-1" : std::to_string(value); }

}  // namespace

const unsigned char* PGMIO_JAM::sfl_flash_image(unsigned int k) const {
    const PGMIO_BITFIELD* image = jam_chain_element(k)->get_bitfield();
    const unsigned char* base = image != nullptr ? image->get_sec_base_address(0) : nullptr;
    if (base == nullptr) JAM_INTERNAL_ERROR("base_ptr != NULL");
    return base;
}

const std::vector<uint8_t>& PGMIO_JAM::sfl_blank_pages(const unsigned char* image, uint64_t n_pages,
                                                       unsigned int page_bytes) {
    for (SFL_BLANK_SCAN& scan : sfl_blank_scans)
        if (scan.image == image && scan.page_bytes == page_bytes && scan.blank.size() >= n_pages) return scan.blank;
    SFL_BLANK_SCAN scan;
    scan.image = image;
    scan.page_bytes = page_bytes;
    scan.blank.resize(n_pages);
    for (uint64_t p = 0; p < n_pages; ++p) scan.blank[p] = all_ones(image + p * page_bytes, page_bytes) ? 1 : 0;
    sfl_blank_scans.push_back(std::move(scan));
    return sfl_blank_scans.back().blank;
}

bool PGMIO_JAM::sfl_chain_flashes(bool enhanced, std::vector<SFL_FLASH>* flashes) {
    flashes->clear();
    for (unsigned int k = 0; k < n_files; ++k) {
        PGM_CHAIN_ELEMENT* element = jam_chain_element(k);
        if (!is_loader_element(element)) continue;
        // A loader programs one flash partition; a container with more
        // cannot be served by one page stream.
        if (element->get_n_children(8) != 1) return refuse_device(element->get_user_display_name());
        const ZOD_AVOICE* flash = element->get_sec_device(0);
        if (flash == nullptr || flash->get_user_family_type() != DEV_FAMILY_ASC) continue;
        if (!jam_device_info(k)->is_obj_loaded()) continue;

        if (flash->get_pcf_info() == nullptr) JAM_INTERNAL_ERROR("device->get_pcf_info() != NULL");
        const std::vector<PGMIO_PCF_FILE_INFO*>* records =
            flash->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(flash->get_pcf()));
        if (records == nullptr || records->empty() || records->front() == nullptr)
            JAM_INTERNAL_ERROR("tree_list != NULL");
        const PGMIO_PCF_FILE_INFO* record = records->front();
        // The flash size is the first data field's; a record without one
        // gives no size to program.
        if (record->get_data_fields() == nullptr || record->get_data_fields()->empty())
            return refuse_device(flash->get_name());
        const PGMIO_ASC_INFO* asc = record->get_asc_info();
        if (asc == nullptr) JAM_INTERNAL_ERROR("asc_info != NULL");

        SFL_FLASH f;
        f.position = k;
        f.name = flash->get_name();
        f.bits = record->get_device_bit_count(true);
        f.page_bytes = asc->m_page_size;
        f.sector_kib = asc->m_sector_size;
        f.asc_info = asc->m_asc_info;
        f.siid = asc->m_siid;
        f.protection = asc->m_protection;
        uint32_t cascade = 0;
        const ZOD_AVOICE* flash_die = element->get_asc_dev_info(cascade);
        f.die = static_cast<unsigned int>((flash_die != nullptr ? flash_die : flash)->get_die_type());
        f.mode_mask = record->get_prog_mode_mask();
        f.cascade = cascade == 0 ? 1 : cascade;
        if (f.bits % 16 != 0) JAM_INTERNAL_ERROR("(flash_size % 16) == 0");
        if (f.page_bytes == 0 || f.bits % (uint64_t{f.page_bytes} * 8) != 0)
            JAM_INTERNAL_ERROR("(flash_size % page_size) == 0");

        // One page size serves the whole chain: the arrays are laid out in
        // pages of the last element's size.
        if (!flashes->empty() && flashes->back().page_bytes != f.page_bytes) return refuse_device(f.name);
        if (enhanced && uint64_t{f.page_bytes} * 8 != k_enhanced_page_bits) return refuse_device(f.name);
        // The page stream addresses bytes in 24 bits.
        if (!enhanced && f.bits / 8 > k_plain_address_limit) {
            jam_post(pgmio_msg_e_incompatible_sfl_ip(static_cast<int>(f.bits >> 20)));
            return false;
        }
        const PGMIO_BITFIELD* image = element->get_bitfield();
        f.image = image != nullptr ? image->get_sec_base_address(0) : nullptr;
        if (f.image == nullptr) return refuse_input_image(element, "It holds no flash data for " + f.name + ".");
        if (image->get_qword_sec_bit_size(0) < f.bits)
            return refuse_input_image(element, "Its flash data is shorter than the " + f.name + " flash.");

        flashes->push_back(std::move(f));
    }
    return true;
}

bool PGMIO_JAM::generate_sfl_data() {
    const bool enhanced = cfg_user_ini_is_on(79);
    std::vector<SFL_FLASH> flashes;
    if (!sfl_chain_flashes(enhanced, &flashes)) {
        sfl_blank_scans.clear();
        return false;
    }
    if (flashes.empty()) {
        sfl_blank_scans.clear();
        return true;
    }

    // Pages per chain position; 8-Mbit flashes may be halved per position
    // by the developer setting.
    const unsigned int n = n_files;
    const unsigned int mask_8m = static_cast<unsigned int>(cfg_get_int_value("pgmio_sfl_8M_support", 0));
    std::vector<unsigned int> pages(n, 0);
    unsigned int page_bits = 0;
    uint64_t max_pages = 0;
    uint64_t total = 0;
    for (const SFL_FLASH& f : flashes) {
        page_bits = f.page_bytes * 8;
        uint64_t count = f.bits / page_bits;
        if (count == 8192 && ((mask_8m >> (f.position % 32)) & 1u)) count = 4096;
        if (count > 0xFFFFFFFFu) JAM_INTERNAL_ERROR("n_pages <= 0xFFFFFFFF");
        pages[f.position] = static_cast<unsigned int>(count);
        max_pages = std::max(max_pages, count);
    }
    for (unsigned int i = 0; i < n; ++i) total += uint64_t{pages[i]} * (page_bits + 33);

    operation = 0;
    sfl_sector_scan = sfl_crc_verify = sfl_raw_data = sfl_enhanced = sfl_verify_address = false;
    std::ostream& out = *out_stream;
    out << "INTEGER V292 = " << (enhanced ? 3 : 0) << ";\n";
    declare_v343_once();
    out << "INTEGER A115[" << 2 * n + 1 << "] =\n";
    uint64_t offset = 0;
    for (unsigned int i = 0; i < n; ++i) {
        out << offset << ", ";
        offset += pages[i];
    }
    out << max_pages;
    for (unsigned int i = 0; i < n; ++i) out << ", " << pages[i];
    out << ";\n";
    out << "INTEGER A141[" << n << "];\n";
    out << "INTEGER A142[" << n << "];\n";
    // A file that leaves the loaders' configuration out (pgm_sfl_only_jam)
    // has no SRAM section, yet its loaders start up at the end of every
    // action as in the SVF file: the start-up's instruction and wait.
    if ((m_template_flags & JAM_CHAIN_SRAM) == 0) pgmio_jam_write_startup_constants(*this, out);
    if (!generate_sfl_flash_database()) {
        sfl_blank_scans.clear();
        return false;
    }
    generate_sfl_jic_info();

    bool ok = true;
    if (enhanced) {
        sfl_enhanced = true;
        out << "BOOLEAN A103[" << 2 << "];\n";
        out << "BOOLEAN A104[" << 2 << "];\n";
        sfl_sector = false;
        out << "BOOLEAN A122[" << 1 << "];\n";
        ok = generate_enhanced_sfl_scan_data(max_pages, pages.data(), page_bits);
        sfl_sector = true;
        ok = ok && generate_enhanced_sfl_scan_sector_data(max_pages, pages.data(), page_bits);
        sfl_sector = false;
        ok = ok && generate_enhanced_sfl_loader_data(flashes, pages.data());
    } else {
        sfl_enhanced = false;
        for (int a : {116, 117, 118, 119, 120, 121, 122, 123, 129, 130}) out << "BOOLEAN A" << a << "[1];\n";
        ok = generate_sfl_scan_data(max_pages * n + total, max_pages, pages.data(), page_bits);
    }

    operation = SVF_VERIFY;
    if (ok && enhanced) {
        sfl_enhanced = true;
        ok = generate_enhanced_sfl_verify_crc_data(max_pages, pages.data(), page_bits) &&
             generate_enhanced_sfl_raw_data(max_pages, pages.data(), page_bits) &&
             generate_enhanced_sfl_verify_address(max_pages, page_bits);
    } else if (ok) {
        sfl_enhanced = false;
        ok = generate_sfl_scan_data(max_pages * n + total + n, max_pages, pages.data(), page_bits);
        if (ok) generate_sfl_loader_data(flashes);
    }
    sfl_blank_scans.clear();
    return ok;
}

void PGMIO_JAM::generate_sfl_loader_data(const std::vector<SFL_FLASH>& flashes) {
    // The waits, instruction codes and identification reads are those the
    // SVF writer uses for the same chain (pgmio_sfl_loader.h): V550 the
    // bulk-erase wait and V551 the page wait in microseconds (the page wait
    // the user setting adds is V343), V552 and V553 the loader's instruction
    // and data paths, V554 the page size in bits, V555-V559 the loader
    // instructions (start and end counters, data shift, exit) and the
    // counters' length, V540 and V541 the status scan's and the page
    // header's bits, V545-V548 the command bytes (write enable, bulk erase,
    // read status, read) and V549 a command's bits; per chain position A250
    // the identification read's command byte (0: no loader), A251 its
    // length, A252 the silicon id and A253 the block-protect bits. A254-A256
    // are the TDI, expected and mask bits of one loader scan, A257 the
    // loader instructions and counters of the whole chain. V1605 says
    // whether user setting 82 (the unprotect in place of the block-protect
    // poll) is on, V1607 is the status write's command byte and V1609 the
    // wait after it in microseconds, as in the enhanced loader's section.
    const unsigned int n = n_files;
    std::vector<const SFL_FLASH*> at(n, nullptr);
    uint32_t erase_ms = 0;
    uint32_t page_us = pgmio_sfl_loader::k_default_page_us;
    uint64_t row_bits = 0;
    uint64_t read_bits = 0;
    unsigned int page_bits = 0;
    for (const SFL_FLASH& f : flashes) {
        at[f.position] = &f;
        pgmio_sfl_loader::flash_timings(f.die, &erase_ms, &page_us);
        page_bits = f.page_bytes * 8;
        row_bits += page_bits + pgmio_sfl_loader::k_page_header_bits;
        read_bits += pgmio_sfl_loader::id_read(f.asc_info).n_bits;
    }
    std::ostream& out = *out_stream;
    out << "INTEGER V550 = " << uint64_t{erase_ms} * 1000 << ";\n";
    out << "INTEGER V551 = " << page_us << ";\n";
    out << "INTEGER V552 = " << pgmio_sfl_loader::k_instruction_ir << ";\n";
    out << "INTEGER V553 = " << pgmio_sfl_loader::k_data_ir << ";\n";
    out << "INTEGER V554 = " << page_bits << ";\n";
    out << "INTEGER V555 = " << pgmio_sfl_loader::k_start_counters << ";\n";
    out << "INTEGER V556 = " << pgmio_sfl_loader::k_end_counters << ";\n";
    out << "INTEGER V557 = " << pgmio_sfl_loader::k_data_shift << ";\n";
    out << "INTEGER V558 = " << pgmio_sfl_loader::k_exit << ";\n";
    out << "INTEGER V559 = " << pgmio_sfl_loader::k_counter_bits << ";\n";
    out << "INTEGER V540 = " << pgmio_sfl_loader::k_status_bits << ";\n";
    out << "INTEGER V541 = " << pgmio_sfl_loader::k_page_header_bits << ";\n";
    out << "INTEGER V545 = " << unsigned{pgmio_sfl_loader::k_write_enable} << ";\n";
    out << "INTEGER V546 = " << unsigned{pgmio_sfl_loader::k_bulk_erase} << ";\n";
    out << "INTEGER V547 = " << unsigned{pgmio_sfl_loader::k_read_status} << ";\n";
    out << "INTEGER V548 = " << unsigned{pgmio_sfl_loader::k_read} << ";\n";
    out << "INTEGER V549 = " << pgmio_sfl_loader::k_command_bits << ";\n";
    out << "INTEGER V1605 = " << (cfg_user_ini_is_on(82) ? 1 : 0) << ";\n";
    out << "INTEGER V1607 = " << unsigned{pgmio_sfl_loader::k_write_status} << ";\n";
    out << "INTEGER V1609 = " << pgmio_sfl_loader::k_unprotect_us << ";\n";
    auto per_position = [&](int name, auto value) {
        out << "INTEGER A" << name << "[" << n << "] = ";
        for (unsigned int k = 0; k < n; ++k) out << (k != 0 ? ", " : "") << (at[k] != nullptr ? value(*at[k]) : 0u);
        out << ";\n";
    };
    per_position(250, [](const SFL_FLASH& f) { return unsigned{pgmio_sfl_loader::id_read(f.asc_info).command}; });
    per_position(251, [](const SFL_FLASH& f) { return unsigned{pgmio_sfl_loader::id_read(f.asc_info).n_bits}; });
    per_position(252, [](const SFL_FLASH& f) { return unsigned{f.siid & 0xFFu}; });
    per_position(253, [](const SFL_FLASH& f) { return unsigned{f.protection & 0xFFu}; });
    const uint64_t scan_bits = std::max<uint64_t>(std::max<uint64_t>(row_bits, read_bits),
                                                  uint64_t{pgmio_sfl_loader::k_status_bits} * flashes.size()) + n;
    for (int a : {254, 255, 256}) out << "BOOLEAN A" << a << "[" << scan_bits << "];\n";
    out << "BOOLEAN A257[" << uint64_t{pgmio_sfl_loader::k_counter_bits} * n << "];\n";
}

bool PGMIO_JAM::generate_enhanced_sfl_loader_data(const std::vector<SFL_FLASH>& flashes, const unsigned int* pages) {
    // The enhanced loader's framing, instruction codes, command bytes and
    // waits as the SVF writer uses them for the same chain
    // (pgmio_sfl_loader.h): V1100-V1102 the node's instruction width,
    // address width and address, V1103 the nibbles the identity read skips,
    // V1104-V1106 the device instructions of the loader's instruction path,
    // its data path and the identity read, V1107 and V1108 the erase and
    // page waits in microseconds (the page wait the user setting adds is
    // V343), V1110-V1124 the loader instructions and V1125 the access
    // grant's bit, V1132-V1140 the command bytes (write enable, bulk erase,
    // die erase, read status, read flag status, page program, read, reset,
    // enter 4-byte addresses), V1141 the status read's bits, V1142 the page
    // program's header bits, V1143 and V1144 a page's bytes and bits. Per
    // chain position:
    // A1100 the page scan's length (0: no loader), A1101 the loader's
    // identity word, A1102 the address bits, A1103 the flash's die count,
    // A1104-A1107 the identification read's command byte, length, load and
    // read instructions, A1108 the silicon id, A1109 the block-protect bits,
    // A1110 the dummy-clock configuration word (0: none), A1111 the bytes of
    // one die, A1112 the bytes of one flash of a cascade, A1113 the
    // cascade's flashes.
    namespace enh = pgmio_sfl_loader::enhanced;
    namespace sfl = pgmio_sfl_loader;
    const unsigned int n = n_files;
    std::vector<const SFL_FLASH*> at(n, nullptr);
    uint32_t erase_ms = 0;
    uint32_t page_us = sfl::k_default_page_us;
    // The loader addresses, erases by die and sets the dummy clocks of each
    // flash of a cascade on its own: those follow one flash's size.
    auto flash_bits = [](const SFL_FLASH& f) -> uint64_t { return f.bits / f.cascade; };
    for (const SFL_FLASH& f : flashes) {
        const bool large = flash_bits(f) >= enh::k_four_byte_flash_bits;
        if (large && !enh::loader_v3(*jam_chain_element(f.position))) {
            jam_post(pgmio_msg_e_incompatible_sfl_ip(256));
            return false;
        }
        at[f.position] = &f;
        sfl::flash_timings(f.die, &erase_ms, &page_us);
    }
    const enh::NODE_FRAMING framing = enh::node_framing();
    std::ostream& out = *out_stream;
    auto scalar = [&](int name, uint64_t value) { out << "INTEGER V" << name << " = " << value << ";\n"; };
    scalar(1100, framing.ir_bits);
    scalar(1101, framing.address_bits);
    scalar(1102, framing.address);
    scalar(1103, framing.valid ? 8 * framing.address : 8);
    scalar(1104, sfl::k_instruction_ir);
    scalar(1105, sfl::k_data_ir);
    scalar(1106, enh::k_identity_ir);
    scalar(1107, uint64_t{erase_ms} * 1000);
    scalar(1108, page_us);
    const unsigned instructions[] = {enh::k_load_command,      enh::k_execute_command,    enh::k_load_die_erase,
                                     enh::k_execute_die_erase, enh::k_first_read,         enh::k_read_stream,
                                     enh::k_program_mode,      enh::k_load_status,        enh::k_execute_status,
                                     enh::k_chip_select,       enh::k_end,                enh::k_access_request,
                                     enh::k_four_byte_in_loader, enh::k_load_configuration,
                                     enh::k_execute_configuration, enh::k_grant_bit};
    int name = 1110;
    for (unsigned code : instructions) scalar(name++, code);
    const unsigned bytes[] = {sfl::k_write_enable, sfl::k_bulk_erase,      enh::k_die_erase,
                              sfl::k_read_status,  enh::k_read_flag_status, sfl::k_page_program,
                              sfl::k_read,         enh::k_reset,           enh::k_enter_four_byte,
                              sfl::k_status_bits,  enh::k_page_program_header_bits, enh::k_page_bytes,
                              enh::k_page_bytes * 8};
    name = 1132;
    for (unsigned b : bytes) scalar(name++, b);
    // The verify by CRC (user setting 81) and the unprotect before the erase
    // (user setting 82; "PGM_SFL_ATMEL_DEVICE": flashes unprotected without
    // a silicon id), read as the SVF writer reads them: V1600 the CRC read
    // instruction, V1601 the CRC verify's switch, V1602 the pages of one CRC
    // read, V1603 the CRC of a blank page, V1604 a CRC's bits, V1605 and
    // V1606 the unprotect's switches, V1607 and V1608 the status write's
    // command byte and bits, V1609 the wait after it in microseconds.
    const std::vector<unsigned char> blank_page(enh::k_page_bytes, 0xFF);
    scalar(1600, enh::k_crc_read);
    scalar(1601, cfg_user_ini_is_on(81) ? 1 : 0);
    scalar(1602, enh::k_crc_pages);
    scalar(1603, pgmio_crc16_reversed_bytes(blank_page.data(), blank_page.size()));
    scalar(1604, enh::k_crc_bits);
    scalar(1605, cfg_user_ini_is_on(82) ? 1 : 0);
    scalar(1606, cfg_is_on("PGM_SFL_ATMEL_DEVICE", false) ? 1 : 0);
    scalar(1607, sfl::k_write_status);
    scalar(1608, enh::k_unprotect_bits);
    scalar(1609, sfl::k_unprotect_us);

    auto per_position = [&](int array, auto value) {
        out << "INTEGER A" << array << "[" << n << "] = ";
        for (unsigned int k = 0; k < n; ++k)
            out << (k != 0 ? ", " : "") << (at[k] != nullptr && pages[k] != 0 ? value(*at[k]) : uint64_t{0});
        out << ";\n";
    };
    auto v3 = [&](const SFL_FLASH& f) { return enh::loader_v3(*jam_chain_element(f.position)); };
    per_position(1100, [&](const SFL_FLASH& f) -> uint64_t { return v3(f) ? enh::k_page_scan_bits_v3 : enh::k_page_scan_bits; });
    per_position(1101, [&](const SFL_FLASH& f) -> uint64_t { return v3(f) ? enh::k_identity_v3 : enh::k_identity; });
    per_position(1102, [&](const SFL_FLASH& f) -> uint64_t { return flash_bits(f) >= enh::k_four_byte_flash_bits ? 32 : 24; });
    per_position(1103, [](const SFL_FLASH& f) -> uint64_t { return f.asc_info & 0xFu; });
    per_position(1104, [](const SFL_FLASH& f) -> uint64_t { return sfl::id_read(f.asc_info).command; });
    per_position(1105, [](const SFL_FLASH& f) -> uint64_t { return sfl::id_read(f.asc_info).n_bits; });
    auto short_id = [](const SFL_FLASH& f) { return (f.asc_info & 0x2000u) != 0; };
    per_position(1106, [&](const SFL_FLASH& f) -> uint64_t { return short_id(f) ? enh::k_load_read_id : enh::k_load_die_erase; });
    per_position(1107, [&](const SFL_FLASH& f) -> uint64_t { return short_id(f) ? enh::k_read_id : enh::k_execute_die_erase; });
    per_position(1108, [](const SFL_FLASH& f) -> uint64_t { return f.siid & 0xFFu; });
    per_position(1109, [](const SFL_FLASH& f) -> uint64_t { return f.protection & 0xFFu; });
    per_position(1110, [&](const SFL_FLASH& f) -> uint64_t {
        // Flashes whose dummy clocks are set, in the active-serial schemes
        // that read with them.
        const uint32_t mode = jam_chain_element(f.position)->get_asc_mode_info();
        const uint32_t scheme = mode & 0x1Fu;
        if ((f.mode_mask & 0x2000u) == 0 || (scheme != 7 && scheme != 13)) return 0;
        return enh::dummy_clock_word(flash_bits(f) > 0xFFFFFFFu, scheme == 7, (mode >> 5) & 1u, (mode >> 6) & 7u,
                                     (mode >> 9) & 0xFu);
    });
    per_position(1111, [&](const SFL_FLASH& f) -> uint64_t {
        const uint32_t dies = f.asc_info & 0xFu;
        return dies == 0 ? 0 : flash_bits(f) / 8 / dies;
    });
    per_position(1112, [&](const SFL_FLASH& f) -> uint64_t {
        return uint64_t{pages[f.position] / f.cascade} * enh::k_page_bytes;
    });
    per_position(1113, [](const SFL_FLASH& f) -> uint64_t { return f.cascade; });
    return true;
}

bool PGMIO_JAM::generate_sfl_flash_database() {
    const ZODAVO_FLASH_MANAGER manager(true, 1, false, false);
    const int count = manager.get_entry_count();
    // Without the table the loader could identify no flash, and an empty
    // array is no valid text: the file fails, naming the table.
    if (count == 0) {
        const std::string problem = zodavo_sfl_flash_table_problem();
        pgmio_trace(2, "serial flash loader table: %s", problem.empty() ? std::string("no entries") : problem);
        pgmio_post_file_io_error(gen_get_device_db_fullpath() + "/platform/sfl_flashes.json");
        return false;
    }
    std::ostream& out = *out_stream;
    out << "INTEGER V395 = " << count << ";\n";
    out << "INTEGER V396 = " << 31 << ";\n";
    out << "INTEGER A148[" << 31 * count << "] = \n";
    for (int reversed_i = count - 1; reversed_i >= 0; --reversed_i) {
        const ZODAVO_SFL_FLASH_ENTRY& e = manager.get_entry(reversed_i);
        if (e.memory_id_index > 2)
            JAM_INTERNAL_ERROR(
                "flash_info[reversed_i].memory_id_index >= 0 && flash_info[reversed_i].memory_id_index <= 2");
        put_reversed_name(out, e.name, ", ");
        for (size_t b = e.id_bytes.size(); b-- > 0;) out << static_cast<unsigned>(e.id_bytes[b]) << ", ";
        out << static_cast<unsigned>(e.byte_params[0]) << ", " << e.word_params[0] << ", "
            << static_cast<unsigned>(e.byte_params[1]) << ", " << static_cast<unsigned>(e.byte_params[2]) << ", "
            << static_cast<unsigned>(e.byte_params[3]) << ", " << e.word_params[1] << ", " << (e.word_params[2] >> 11)
            << ", " << index_text(e.mfc_id_index) << ", " << static_cast<unsigned>(e.mfc_id) << ", "
            << index_text(e.memory_type_index) << ", " << static_cast<unsigned>(e.memory_type) << ", "
            << static_cast<unsigned>(e.memory_id_index) << ", " << static_cast<unsigned>(e.memory_id) << ", "
            << static_cast<unsigned>(e.silicon_id) << (reversed_i == 0 ? "" : ",") << "\n";
    }
    out << ";\n";
    return true;
}

bool PGMIO_JAM::generate_sfl_jic_info() {
    const unsigned int n = n_files;
    std::ostream& out = *out_stream;
    auto mode_array = [&](const char* name, auto value_of) {
        out << "INTEGER " << name << "[" << n << "] = ";
        for (unsigned int k = 0; k < n; ++k) {
            if (k != 0) out << ", ";
            out << value_of(jam_chain_element(k)->get_asc_mode_info());
        }
        out << ";\n";
    };
    mode_array("A166", [](uint32_t v) { return (v & 0x1F) == 7 ? 1 : (v & 0x1F) == 13 ? 0 : 2; });
    mode_array("A167", [](uint32_t v) { return (v >> 5) & 1u; });
    mode_array("A187", [](uint32_t v) { return (v >> 9) & 0xFu; });
    mode_array("A168", [](uint32_t v) { return (v >> 6) & 7u; });

    out << "INTEGER A179[" << 13 * n << "] = \n";
    for (unsigned int k = 0; k < n; ++k) {
        const char* end = k + 1 == n ? ";\n" : ",\n";
        PGM_CHAIN_ELEMENT* element = jam_chain_element(k);
        const ZOD_AVOICE* flash = nullptr;
        if (is_loader_element(element)) {
            if (element->get_n_children(8) != 1) JAM_INTERNAL_ERROR("element->get_n_children() == 1");
            flash = element->get_sec_device(0);
            if (flash != nullptr && (flash->get_user_family_type() != DEV_FAMILY_ASC ||
                                     !jam_device_info(k)->is_obj_loaded()))
                flash = nullptr;
        }
        if (flash == nullptr) {
            for (unsigned int v = 0; v < 13; ++v) out << "0" << (v == 12 ? end : ", ");
            continue;
        }
        uint32_t count = 0;
        const ZOD_AVOICE* device = element->get_asc_dev_info(count);
        if (device == nullptr || count == 0 || count > k_max_cascaded_flashes)
            JAM_INTERNAL_ERROR("dev != NULL && count > 0 && count <= PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT");
        out << count << ", ";
        put_reversed_name(out, device->get_name(), end);
    }
    for (const char* name : {"A180", "A181"}) out << "INTEGER " << name << "[" << n << "];\n";
    out << "BOOLEAN A182[" << 8 * n << "];\n";
    for (const char* name : {"A183", "A184", "A185"}) out << "INTEGER " << name << "[" << n << "];\n";
    return true;
}

bool PGMIO_JAM::generate_sfl_scan_data(uint64_t total_bits, uint64_t max_pages, const unsigned int* pages,
                                       unsigned int page_bits) {
    if (page_bits % 8 != 0) JAM_INTERNAL_ERROR("(page_size % 8) == 0");
    if (!apl_fresh_buffer((total_bits + 7) / 8)) return false;
    const unsigned int n = n_files;
    const bool verify = operation != 0;
    const unsigned int command = verify ? 0x03 : 0x02;  // read, page program
    bool ok = !verify || apl_append_fill(false, n);

    std::vector<const unsigned char*> images(n, nullptr);
    for (unsigned int j = 0; j < n; ++j)
        if (pages[j] != 0) images[j] = sfl_flash_image(j);

    bool more = true;
    for (uint64_t i = 0; ok && i < max_pages && more; ++i) {
        if (svf_apl_buffer_index > total_bits) JAM_INTERNAL_ERROR("this->svf_apl_buffer_index <= n_total_bits");
        more = false;
        for (unsigned int j = 0; ok && j < n; ++j) {
            if (i >= pages[j]) continue;
            ok = apl_append_msb_first(command, 8) && apl_append_msb_first(i * page_bits / 8, 24) &&
                 apl_append_bits(images[j], i * page_bits, page_bits) && apl_append_fill(false, 1);
            if (i + 1 < pages[j]) more = true;
        }
        ok = ok && apl_append_fill(false, n);
    }
    if (!ok) return false;
    if (svf_apl_buffer_index != total_bits) JAM_INTERNAL_ERROR("n_total_bits == this->svf_apl_buffer_index");
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
        svf_apl_buffer_size = 0;
    }
    return true;
}

bool PGMIO_JAM::generate_enhanced_sfl_scan_data(uint64_t /*max_pages*/, const unsigned int* pages,
                                                unsigned int page_bits) {
    if (page_bits % 8 != 0) JAM_INTERNAL_ERROR("(page_size % 8) == 0");
    operation = 0;
    sfl_sector_scan = false;
    uint64_t total_pages = 0;
    for (unsigned int j = 0; j < n_files; ++j) total_pages += pages[j];
    sfl_sector_scan = true;
    if (!apl_fresh_buffer((total_pages + 7) / 8)) return false;
    auto* bytes = reinterpret_cast<unsigned char*>(svf_apl_buffer);
    for (unsigned int j = 0; j < n_files; ++j) {
        if (pages[j] == 0) continue;
        const std::vector<uint8_t>& blank = sfl_blank_pages(sfl_flash_image(j), pages[j], page_bits / 8);
        for (uint64_t p = 0; p < pages[j]; ++p, ++svf_apl_buffer_index) {
            const uint64_t at = svf_apl_buffer_index;
            if (blank[p]) bytes[at / 8] |= static_cast<unsigned char>(1u << (at % 8));
        }
    }
    if (svf_apl_buffer_index != total_pages) JAM_INTERNAL_ERROR("n_total_pages == this->svf_apl_buffer_index");
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
    for (int a : {119, 120, 121}) *out_stream << "BOOLEAN A" << a << "[" << 8200 * n_files << "];\n";
    sfl_sector_scan = false;
    sfl_enhanced = false;
    return true;
}

bool PGMIO_JAM::generate_enhanced_sfl_scan_sector_data(uint64_t max_pages, const unsigned int* pages,
                                                       unsigned int page_bits) {
    if (page_bits % 8 != 0) JAM_INTERNAL_ERROR("(page_size % 8) == 0");
    operation = 0;
    sfl_enhanced = true;
    sfl_sector_scan = false;
    const unsigned int n = n_files;
    const uint64_t slots = uint64_t{n} * max_pages;
    std::vector<const unsigned char*> images(n, nullptr);
    std::vector<const std::vector<uint8_t>*> blank(n, nullptr);
    for (unsigned int j = 0; j < n; ++j)
        if (pages[j] != 0) {
            images[j] = sfl_flash_image(j);
            blank[j] = &sfl_blank_pages(images[j], pages[j], page_bits / 8);
        }
    // Slot flags in slot order: page row by page row, last chain element
    // first within a row.
    std::vector<uint8_t> flags((slots + 7) / 8, 0);
    if (!apl_fresh_buffer(slots * 256)) return false;
    uint64_t slot = 0;
    for (uint64_t p = 0; p < max_pages; ++p) {
        for (unsigned int j = n; j-- > 0; ++slot) {
            if (p < pages[j] && !(*blank[j])[p]) {
                if (!apl_append_bits(images[j], p * page_bits, page_bits)) return false;
            } else {
                flags[slot / 8] |= static_cast<uint8_t>(1u << (slot % 8));
            }
        }
    }
    if (svf_apl_buffer_index > slots * k_slot_bits)
        JAM_INTERNAL_ERROR("this->svf_apl_buffer_index <= (n_total_pages * 2108)");
    svf_apl_buffer_size = static_cast<unsigned int>((svf_apl_buffer_index + 7) / 8);
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
    sfl_sector_scan = true;
    if (!apl_fresh_buffer(flags.size())) return false;
    if (!apl_append_bits(flags.data(), 0, slots)) return false;
    if (svf_apl_buffer_index != slots) JAM_INTERNAL_ERROR("n_total_pages == this->svf_apl_buffer_index");
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
    sfl_sector_scan = false;
    sfl_enhanced = false;
    return true;
}

bool PGMIO_JAM::generate_enhanced_sfl_verify_crc_data(uint64_t /*max_pages*/, const unsigned int* pages,
                                                      unsigned int page_bits) {
    if (page_bits % 8 != 0) JAM_INTERNAL_ERROR("(page_size % 8) == 0");
    operation = SVF_VERIFY;
    sfl_crc_verify = true;
    uint64_t total_pages = 0;
    for (unsigned int j = 0; j < n_files; ++j) total_pages += pages[j];
    const uint64_t total_bits = 16 * total_pages;
    if (!apl_fresh_buffer((total_bits + 7) / 8)) return false;
    const unsigned int page_bytes = page_bits / 8;
    for (unsigned int j = 0; j < n_files; ++j) {
        if (pages[j] == 0) continue;
        const unsigned char* image = sfl_flash_image(j);
        for (uint64_t p = 0; p < pages[j]; ++p) {
            const uint16_t crc = pgmio_crc16_reversed_bytes(image + p * page_bytes, page_bytes);
            const unsigned char le[2] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8)};
            if (!apl_append_bits(le, 0, 16)) return false;
        }
    }
    if (svf_apl_buffer_index != total_bits) JAM_INTERNAL_ERROR("n_total_bits == this->svf_apl_buffer_index");
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
    sfl_crc_verify = false;
    return true;
}

bool PGMIO_JAM::generate_enhanced_sfl_raw_data(uint64_t /*max_pages*/, const unsigned int* pages,
                                               unsigned int page_bits) {
    if (page_bits % 8 != 0) JAM_INTERNAL_ERROR("(page_size % 8) == 0");
    operation = SVF_VERIFY;
    sfl_raw_data = true;
    sfl_sector_scan = false;
    uint64_t total_pages = 0;
    for (unsigned int j = 0; j < n_files; ++j) total_pages += pages[j];
    const uint64_t total_bits = uint64_t{k_enhanced_page_bits} * total_pages;
    if (!apl_fresh_buffer((total_bits + 7) / 8)) return false;
    for (unsigned int j = 0; j < n_files; ++j)
        if (pages[j] != 0 && !apl_append_bits(sfl_flash_image(j), 0, uint64_t{pages[j]} * page_bits)) return false;
    if (svf_apl_buffer_index != total_bits) JAM_INTERNAL_ERROR("n_total_bits == this->svf_apl_buffer_index");
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
    sfl_raw_data = false;
    return true;
}

bool PGMIO_JAM::generate_enhanced_sfl_verify_address(uint64_t max_pages, unsigned int page_bits) {
    if (page_bits % 8 != 0) JAM_INTERNAL_ERROR("(page_size % 8) == 0");
    operation = SVF_VERIFY;
    sfl_verify_address = true;
    const uint64_t total_bits = 32 * max_pages + 64;
    if (!apl_fresh_buffer(total_bits / 8)) return false;
    for (uint64_t a = 0; a < max_pages + 2; ++a)
        if (!apl_append_msb_first(a * page_bits / 8, 32)) return false;
    if (svf_apl_buffer_index != total_bits) JAM_INTERNAL_ERROR("n_total_bits == this->svf_apl_buffer_index");
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
    sfl_verify_address = false;
    return true;
}

bool PGMIO_JAM::generate_enhanced_sfl_sector_erase_data() {
    sfl_sector = false;
    std::ostream& out = *out_stream;
    if (!cfg_user_ini_is_on(79)) {
        out << "INTEGER A126[" << 1 << "];\n";
        out << "BOOLEAN A127[" << 100 << "];\n";
        out << "BOOLEAN A128[" << 1 << "];\n";
        out << "BOOLEAN A138[" << 1 << "];\n";
        return true;
    }
    std::vector<SFL_FLASH> flashes;
    if (!sfl_chain_flashes(true, &flashes)) return false;
    if (flashes.empty()) return true;

    const unsigned int n = n_files;
    std::vector<uint64_t> sectors(n, 0);
    std::vector<uint8_t> four_byte(n, 0);
    std::vector<const SFL_FLASH*> flash_at(n, nullptr);
    uint64_t total_sectors = 0;
    uint64_t four_byte_sectors = 0;
    for (const SFL_FLASH& f : flashes) {
        const uint64_t sector_bytes = uint64_t{f.sector_kib} * 1024;
        if (sector_bytes == 0) JAM_INTERNAL_ERROR("sector_size != 0");
        sectors[f.position] = (f.bits / sector_bytes) / 8;
        four_byte[f.position] = f.bits >= k_four_byte_address_bits ? 1 : 0;
        flash_at[f.position] = &f;
        if (four_byte[f.position]) four_byte_sectors += sectors[f.position];
        total_sectors += sectors[f.position];
    }

    out << "INTEGER A126[" << 3 * n << "] =\n";
    uint64_t bit_offset = 0;
    for (unsigned int i = 0; i < n; ++i) {
        out << bit_offset << ", ";
        bit_offset += (four_byte[i] ? 40 : 32) * sectors[i];
    }
    uint64_t sector_offset = 0;
    for (unsigned int i = 0; i < n; ++i) {
        out << sector_offset << ", ";
        sector_offset += sectors[i];
    }
    for (unsigned int i = 0; i < n; ++i) out << (i == 0 ? "" : ", ") << sectors[i];
    out << ";\n";

    // The 4-byte-address flags, last chain element at bit 0.
    sfl_erase_c = true;
    if (!apl_fresh_buffer((n + 7) / 8)) return false;
    for (unsigned int j = 0; j < n; ++j)
        if (!apl_append_fill(four_byte[n - 1 - j] != 0, 1)) return false;
    if (svf_apl_buffer_index != n) JAM_INTERNAL_ERROR("total_en4b == this->svf_apl_buffer_index");
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
    sfl_erase_c = false;

    // The erase commands, with one blank flag per sector from the page scan.
    sfl_sector = true;
    if (!apl_fresh_buffer(total_sectors * 5)) return false;
    std::vector<uint8_t> blank_flags((total_sectors + 7) / 8, 0);
    uint64_t sector = 0;
    for (unsigned int i = 0; i < n; ++i) {
        if (sectors[i] == 0) continue;
        const SFL_FLASH& f = *flash_at[i];
        const uint64_t sector_bytes = uint64_t{f.sector_kib} * 1024;
        const bool whole_pages = sector_bytes % f.page_bytes == 0;
        const std::vector<uint8_t>* pages =
            whole_pages ? &sfl_blank_pages(f.image, f.bits / 8 / f.page_bytes, f.page_bytes) : nullptr;
        const uint64_t pages_per_sector = whole_pages ? sector_bytes / f.page_bytes : 0;
        for (uint64_t s = 0; s < sectors[i]; ++s, ++sector) {
            if (!apl_append_msb_first(0xD8, 8) || !apl_append_msb_first(s * sector_bytes, four_byte[i] ? 32 : 24))
                return false;
            bool blank = true;
            if (pages != nullptr) {
                const auto first = pages->begin() + static_cast<std::ptrdiff_t>(s * pages_per_sector);
                blank = std::all_of(first, first + static_cast<std::ptrdiff_t>(pages_per_sector),
                                    [](uint8_t b) { return b != 0; });
            } else {
                blank = all_ones(f.image + s * sector_bytes, sector_bytes);
            }
            if (blank) blank_flags[sector / 8] |= static_cast<uint8_t>(1u << (sector % 8));
        }
    }
    if (sector != total_sectors) JAM_INTERNAL_ERROR("total_sectors == current_total_sector");
    if (svf_apl_buffer_index != total_sectors * 32 + four_byte_sectors * 8)
        JAM_INTERNAL_ERROR("((total_sectors * 32) + (partial_en4b_sectors * 8)) == this->svf_apl_buffer_index");
    sfl_erase_a = true;
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
    sfl_erase_a = false;
    sfl_erase_b = true;
    if (!apl_fresh_buffer(blank_flags.size())) return false;
    if (!apl_append_bits(blank_flags.data(), 0, total_sectors)) return false;
    if (svf_apl_buffer_index != total_sectors) JAM_INTERNAL_ERROR("total_sectors == this->svf_apl_buffer_index");
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
        svf_apl_buffer_size = 0;
    }
    sfl_erase_b = false;
    sfl_sector = false;
    return true;
}
