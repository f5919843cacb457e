// PGMIO_JAM's parallel-flash-loader data: node ids, the flash image, block
// CRCs, skippable-page flags, the quad loader's image, page addresses and
// CRCs, and the NAND reserved-block start.
// Callers: create_vectors (pgmio_jam_vectors.cpp).
//
// A loader element is a chain element whose flash (its first secondary
// device) is a CFI flash and whose image is loaded. The arrays are sized
// from the flash's bit count T and filled from the start of the flash image;
// one loader element per chain, whose flash is a whole number of CRC blocks,
// is what generate_pfl_data accepts before it writes anything.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pfl_jtag.h"
#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"

namespace {

constexpr uint64_t k_page_bits = pgmio_pfl_jtag::k_page_bits;  // one 256-byte flash page
constexpr uint64_t k_page_bytes = k_page_bits / 8;
// The largest CRC block, of the plain loader and of the quad loader with 8
// flashes; the smaller quad blocks (256 × 1, 2, 4 bytes) divide it.
constexpr uint64_t k_max_crc_block_bytes = 2048;
// The first bytes of a page the NAND loader keeps for itself: the loader
// skips such a page whatever follows.
constexpr char k_nand_signature[] = "ZEBPGMNAND";
constexpr size_t k_nand_signature_length = sizeof(k_nand_signature) - 1;

// The flash device of a parallel-flash-loader element when it is a CFI
// flash and the element's image is loaded; null otherwise.
const ZOD_AVOICE* cfi_loader_flash(const PGM_CHAIN_ELEMENT* element) {
    if (element == nullptr || !element->is_pfl()) return nullptr;
    const ZOD_AVOICE* flash = element->get_sec_device(0);
    if (flash == nullptr || flash->get_user_family_type() != DEV_FAMILY_KOVAR_CFI) return nullptr;
    const PGMIO_PCF_INFO* info = element->get_pcf_info();
    if (info == nullptr || !info->is_obj_loaded()) return nullptr;
    return flash;
}

// The bit count of the flash's first record into *bits; false when it has no
// record or its first record no data field (the count is not known).
bool flash_bit_count(const ZOD_AVOICE* flash, uint64_t* bits) {
    PGM_PCF_CONTAINER* container = flash->get_pcf_info();
    if (container == nullptr) return false;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(flash->get_pcf());
    if (records == nullptr || records->empty() || records->front() == nullptr) return false;
    const PGMIO_PCF_FIELD_LIST* fields = records->front()->get_data_fields();
    if (fields == nullptr || fields->empty() || fields->front() == nullptr) return false;
    *bits = records->front()->get_device_bit_count(true);
    return true;
}

// The element's flash image, which must hold `n_bits` bits: a missing or
// shorter image is the caller's fault (generate_pfl_data refuses both before
// any array is written).
const unsigned char* loader_image(const PGM_CHAIN_ELEMENT* element, uint64_t n_bits) {
    const PGMIO_BITFIELD* image = element->get_bitfield();
    const unsigned char* base = image != nullptr ? image->get_sec_base_address(0) : nullptr;
    if (base == nullptr) JAM_INTERNAL_ERROR("base_ptr != NULL");
    if (image->get_qword_sec_bit_size(0) < n_bits) JAM_INTERNAL_ERROR("flash image holds the flash size");
    return base;
}

struct LOADER {
    size_t position;  // in the chain
    PGM_CHAIN_ELEMENT* element;
};

// The chain's loader elements in chain order.
std::vector<LOADER> loader_elements(const PGMIO_JAM& writer) {
    std::vector<LOADER> loaders;
    if (writer.m_device_chain == nullptr) JAM_INTERNAL_ERROR("m_device_chain != NULL");
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *writer.m_device_chain;
    for (size_t i = 0; i < chain.size(); ++i)
        if (cfi_loader_flash(chain[i]) != nullptr) loaders.push_back({i, chain[i]});
    return loaders;
}

// The loader procedures' constants (docs/stapl-templates.md, PFL): the
// loader's chain index and page count, the instruction set and waits of
// pgmio_pfl_jtag.h, the status read, and the scratch registers the
// procedures fill (the node id, the command, a page of zeros shifted in and
// of ones compared, the status read's expected bits and mask).
void write_loader_constants(std::ostream& out, size_t position, uint64_t flash_bits) {
    using namespace pgmio_pfl_jtag;
    out << "INTEGER V1200 = " << position << ";\n";
    out << "INTEGER V1201 = " << k_instruction_ir << ";\n";
    out << "INTEGER V1202 = " << k_data_ir << ";\n";
    out << "INTEGER V1203 = " << k_command_bits << ";\n";
    out << "INTEGER V1204 = " << k_bulk_erase << ";\n";
    out << "INTEGER V1205 = " << k_program << ";\n";
    out << "INTEGER V1206 = " << k_read << ";\n";
    out << "INTEGER V1207 = " << k_page_bits << ";\n";
    out << "INTEGER V1208 = " << flash_bits / k_page_bits << ";\n";
    out << "INTEGER V1209 = " << k_settle_us << ";\n";
    out << "INTEGER V1210 = " << k_page_program_us << ";\n";
    out << "INTEGER V1211 = " << k_bulk_erase_us << ";\n";
    out << "INTEGER V1212 = " << k_opcode_bits << ";\n";
    out << "INTEGER V1213 = " << k_read_status << ";\n";
    out << "INTEGER V1214 = " << k_status_bits << ";\n";
    out << "INTEGER V1215 = " << k_status_ready << ";\n";
    out << "INTEGER V1216 = " << k_status_mask << ";\n";
    out << "BOOLEAN A1201[" << k_command_bits << "];\n";
    out << "BOOLEAN A1202[" << k_page_bits << "];\n";
    out << "BOOLEAN A1203[" << k_page_bits << "];\n";
    out << "BOOLEAN A1204[" << k_node_bits << "];\n";
    out << "BOOLEAN A1205[" << k_status_bits << "];\n";
    out << "BOOLEAN A1206[" << k_status_bits << "];\n";
}

// A page the loader need not program: all 0xFF, or a NAND loader page.
bool skippable_page(const unsigned char* page) {
    static const auto blank = [] {
        std::vector<unsigned char> bytes(k_page_bytes, 0xFF);
        return bytes;
    }();
    return std::memcmp(page, k_nand_signature, k_nand_signature_length) == 0 ||
           std::memcmp(page, blank.data(), k_page_bytes) == 0;
}

}  // namespace

bool PGMIO_JAM::generate_pfl_data() {
    if (out_stream == nullptr) JAM_INTERNAL_ERROR("out_stream != NULL");
    if (m_device_chain == nullptr) JAM_INTERNAL_ERROR("m_device_chain != NULL");
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;

    // Every flash is sized and judged before anything is written, so a
    // refused chain leaves no part of the section behind.
    std::vector<unsigned int> pages(chain.size(), 0);
    uint64_t total_bits = 0;
    bool crc_on = false;
    unsigned int n_loaders = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
        PGM_CHAIN_ELEMENT* element = chain[i];
        if (element == nullptr || !element->is_pfl()) continue;
        crc_on = cfg_user_ini_is_on(81);
        const ZOD_AVOICE* flash = cfi_loader_flash(element);
        if (flash == nullptr) continue;
        uint64_t flash_bits = 0;
        if (!flash_bit_count(flash, &flash_bits)) return refuse_device(flash->get_name());
        if (flash_bits % 16 != 0) JAM_INTERNAL_ERROR("(flash_size % 16) == 0");
        // Every CRC array is made of whole blocks of the image; a partial
        // last block would be read past the flash's end.
        if (flash_bits == 0 || flash_bits % (k_max_crc_block_bytes * 8) != 0) return refuse_device(flash->get_name());
        const PGMIO_BITFIELD* image = element->get_bitfield();
        if (image == nullptr || image->get_sec_base_address(0) == nullptr)
            return refuse_input_image(element, "It holds no data for the flash " + flash->get_name() + ".");
        const uint64_t image_bits = image->get_qword_sec_bit_size(0);
        if (image_bits < flash_bits)
            return refuse_input_image(element, "Its data for the flash " + flash->get_name() + " holds " +
                                                   std::to_string(image_bits) + " bits; the flash has " +
                                                   std::to_string(flash_bits) + ".");
        pages[i] = static_cast<unsigned int>(flash_bits / k_page_bits);
        total_bits += flash_bits;
        ++n_loaders;
    }
    // The arrays hold one flash: a second one would overlap the first.
    if (n_loaders > 1) {
        jam_post(pgmio_msg_e_pfl_multiple_flash_programming_not_supported());
        return false;
    }

    const bool old_node_ids = cfg_is_on("pgm_enable_old_pfl_node_id", false);
    *out_stream << "INTEGER V389 = " << pgmio_pfl_jtag::k_node_bits << ";\n";
    *out_stream << "INTEGER V390 = " << (old_node_ids ? 6 : 11) << ";\n";
    *out_stream << "INTEGER V391 = " << (old_node_ids ? 7 : 12) << ";\n";
    if (n_loaders == 0) return true;
    // The template's procedures read these; IEEE 1532 data take the arrays
    // alone.
    for (size_t i = 0; i < chain.size() && !isc_file; ++i)
        if (pages[i] != 0) write_loader_constants(*out_stream, i, total_bits);

    operation = SVF_PROGRAM;
    pfl_bypass_page = false;
    qpfl = false;
    if (!generate_pfl_scan_data(total_bits) || !generate_pfl_crc_data(total_bits, crc_on) ||
        !generate_pfl_bypass_page(total_bits, pages.data()))
        return false;
    qpfl = true;
    qpfl_page_address = false;
    operation = SVF_PROGRAM;
    if (!generate_qpfl_scan_data(total_bits)) return false;
    qpfl_page_address = true;
    if (!generate_qpfl_page_address(total_bits)) return false;
    for (int io_count : {1, 2, 4, 8}) {
        qpfl_io_count = io_count;
        if (!generate_pfl_crc_data(total_bits, false)) return false;
    }
    return generate_npfl_data(total_bits) && !data_alloc_failed;
}

bool PGMIO_JAM::generate_pfl_scan_data(uint64_t total_bits) {
    const uint64_t n_bytes = (total_bits + 7) / 8;
    if (!apl_fresh_buffer(n_bytes)) return false;
    for (const LOADER& loader : loader_elements(*this)) {
        if (svf_apl_buffer_index > total_bits) JAM_INTERNAL_ERROR("this->svf_apl_buffer_index <= n_total_bits");
        if (!apl_append_bits(loader_image(loader.element, n_bytes * 8), 0, n_bytes * 8)) return false;
    }
    if (!isc_file) {
        apl_write_buffer();
        *out_stream << "INTEGER V236=" << total_bits / 8 << ";\n";
        apl_release_buffer();
    }
    return true;
}

bool PGMIO_JAM::generate_pfl_crc_data(uint64_t total_bits, bool crc_on) {
    if (!crc_on && !qpfl) {
        *out_stream << "INTEGER v275 = 0;\n";
        *out_stream << "BOOLEAN A114[1];\n";
        return true;
    }
    operation = SVF_VERIFY;
    const uint64_t block_bytes = qpfl ? uint64_t{256} * static_cast<unsigned int>(qpfl_io_count) : 2048;
    if (block_bytes == 0) JAM_INTERNAL_ERROR("Invalid Quad IO Flash count");
    // One 16-bit entry per block-size worth of bits; the CRCs fill the
    // entries of the image's bytes, the rest stay 0.
    const uint64_t n_entries = (total_bits + block_bytes - 1) / block_bytes;
    const uint64_t image_bytes = (total_bits + 7) / 8;
    const uint64_t n_blocks = (image_bytes + block_bytes - 1) / block_bytes;
    if (!apl_fresh_buffer(2 * n_entries)) return false;
    auto* out = reinterpret_cast<unsigned char*>(svf_apl_buffer);
    for (const LOADER& loader : loader_elements(*this)) {
        if (svf_apl_buffer_index > total_bits) JAM_INTERNAL_ERROR("this->svf_apl_buffer_index <= n_total_bits");
        if (n_blocks > n_entries) JAM_INTERNAL_ERROR("n_crc_blocks <= n_crc_entries");
        const unsigned char* image = loader_image(loader.element, n_blocks * block_bytes * 8);
        for (uint64_t m = 0; m < n_blocks; ++m) {
            const unsigned char* block = image + m * block_bytes;
            unsigned short crc = 0;
            if (qpfl) crc = pgmio_crc16_reversed_bytes(block, static_cast<size_t>(block_bytes));
            else calculate_crc_ccitt(&crc, reinterpret_cast<const char*>(block), static_cast<unsigned>(block_bytes));
            out[2 * m] = static_cast<unsigned char>(crc & 0xFF);
            out[2 * m + 1] = static_cast<unsigned char>(crc >> 8);
        }
        svf_apl_buffer_index += 16 * n_entries;
    }
    if (!isc_file) {
        apl_write_buffer();
        if (!qpfl) *out_stream << "INTEGER v275 = 1;\n";
        apl_release_buffer();
    }
    return true;
}

bool PGMIO_JAM::generate_pfl_bypass_page(uint64_t total_bits, const unsigned int* pages) {
    if (pages == nullptr) JAM_INTERNAL_ERROR("pages != NULL");
    pfl_bypass_page = true;
    const uint64_t n_pages = (total_bits + k_page_bits - 1) / k_page_bits;
    if (!apl_fresh_buffer((n_pages + 7) / 8)) return false;
    auto* flags = reinterpret_cast<unsigned char*>(svf_apl_buffer);
    uint64_t page_index = 0;
    for (const LOADER& loader : loader_elements(*this)) {
        const uint64_t n = pages[loader.position];
        if (page_index + n > n_pages) JAM_INTERNAL_ERROR("n_total_pages == current_total_page");
        const unsigned char* image = loader_image(loader.element, n * k_page_bits);
        for (uint64_t k = 0; k < n; ++k, ++page_index)
            if (skippable_page(image + k * k_page_bytes))
                flags[page_index / 8] |= static_cast<unsigned char>(1u << (page_index % 8));
    }
    if (page_index != n_pages) JAM_INTERNAL_ERROR("n_total_pages == current_total_page");
    svf_apl_buffer_index = page_index;
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
        *out_stream << "INTEGER A135 = " << n_pages << ";\n";
    }
    pfl_bypass_page = false;

    // Extra clocks of the fast download cable, read as an unsigned count: a
    // negative setting asks for the most.
    const auto extra_clocks = static_cast<unsigned int>(cfg_get_int_value("PGM_IP_FAST_CABLE_EXTRA_CLK", 2));
    const unsigned int level = extra_clocks > 2 ? 3 : extra_clocks == 2 ? 2 : 1;
    *out_stream << "INTEGER A145 = " << level << ";\n";
    *out_stream << "BOOLEAN A146[2] = $" << level << ";\n";
    return true;
}

bool PGMIO_JAM::generate_qpfl_scan_data(uint64_t total_bits) {
    declare_v343_once();
    if (!apl_fresh_buffer((total_bits + 7) / 8)) return false;
    // The quad loader takes whole pages only; its pages in order are the
    // image's first bits, copied at once.
    const uint64_t whole_page_bits = total_bits / k_page_bits * k_page_bits;
    for (const LOADER& loader : loader_elements(*this)) {
        if (svf_apl_buffer_index > total_bits) JAM_INTERNAL_ERROR("this->svf_apl_buffer_index <= n_total_bits");
        if (whole_page_bits == 0) continue;
        if (!apl_append_bits(loader_image(loader.element, whole_page_bits), 0, whole_page_bits)) return false;
    }
    if (svf_apl_buffer_index != total_bits) JAM_INTERNAL_ERROR("svf_apl_buffer_index == n_total_bits");
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
    return true;
}

bool PGMIO_JAM::generate_qpfl_page_address(uint64_t total_bits) {
    const uint64_t n_bytes = 4 * ((total_bits + 7) >> 11);
    if (!apl_fresh_buffer(n_bytes)) return false;
    const uint64_t n_pages = (total_bits + k_page_bits - 1) / k_page_bits;
    for (size_t n_loaders = loader_elements(*this).size(); n_loaders > 0; --n_loaders) {
        if (!apl_reserve_bits(32 * n_pages)) return false;
        // Each address is 32 bits, most significant first, so every entry
        // starts on a byte: byte k holds bits 31 - 8k down to 24 - 8k in
        // reverse order.
        if (svf_apl_buffer_index % 8 != 0) JAM_INTERNAL_ERROR("svf_apl_buffer_index % 8 == 0");
        auto* out = reinterpret_cast<unsigned char*>(svf_apl_buffer) + svf_apl_buffer_index / 8;
        for (uint64_t page = 0; page < n_pages; ++page) {
            const auto address = static_cast<uint32_t>(page * k_page_bytes);
            for (unsigned int k = 0; k < 4; ++k)
                *out++ = reverse_byte(static_cast<unsigned char>(address >> (24 - 8 * k)));
        }
        svf_apl_buffer_index += 32 * n_pages;
    }
    if (svf_apl_buffer_index != n_bytes * 8)
        JAM_INTERNAL_ERROR("svf_apl_buffer_index == (this->svf_apl_buffer_size * 8)");
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
    return true;
}

bool PGMIO_JAM::generate_npfl_data(uint64_t) {
    for (const LOADER& loader : loader_elements(*this)) {
        // An element without a NAND reserved block answers the same "none"
        // (0xFFFFFFFF) whether its image has a flash mapping or not.
        uint32_t start = 0xFFFFFFFFu;
        uint32_t end = 0;
        loader.element->get_nrb_info(start, end, 0);
        *out_stream << "INTEGER V361=" << start << ";\n";
    }
    return true;
}
