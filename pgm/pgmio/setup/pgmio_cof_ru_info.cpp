// PGMIO_CCF::get_ru_info and PGMIO_CCF::get_size_of_pof_data: what the base
// image of a remote or local update says about the update (scheme, update
// byte, the option values of the configuration device's option block, the
// page table and the programmer-object data size), written into the file
// options and, when asked, a flash mapping.
//
// The option block, the option records and the page table are placed by
// device data but read from a user's programmer object file, so every bit
// they name is checked against the image's main area before any is read;
// a base that does not hold them is reported as corrupted.
//
// Callers: the setup-file reader through its seam (pgmio_cof_read.cpp), the
// enhanced configuration-device precheck, the update writer and the flash
// mappings of the output road; the remote-update fuzz target.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_cof_internal.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"

namespace {

// Option kinds read from the option block.
constexpr uint32_t K_DATA_WIDTH = 1;
constexpr uint32_t K_PROG_RES = 2;
constexpr uint32_t K_INTERNAL_CLOCK = 5;
constexpr uint32_t K_JTAG_CODE = 10;
constexpr uint32_t K_FLAGS = 11;
constexpr uint32_t K_CCLKDIV = 24;
constexpr uint32_t K_CCLKDIV15 = 26;
constexpr uint32_t K_CCLKDIV25 = 27;
constexpr uint32_t K_COMPRESSION = 28;
constexpr uint32_t K_CLOCK_BITS = 29;
constexpr uint32_t K_UPDATE_MODE = 30;
constexpr uint32_t K_PAGE_ENABLE = 31;
constexpr uint32_t K_PAGE_TABLE = 35;
constexpr uint32_t K_FLAG_SHIFT = 171;

constexpr uint32_t N_PAGES = 8;
constexpr uint32_t PAGE_RECORD_BYTES = 6;
constexpr uint32_t PAGE_TABLE_BYTES = N_PAGES * PAGE_RECORD_BYTES;
// A page start field of all ones, converted to a byte address.
constexpr uint32_t ERASED_PAGE_START = 0xFFFFFEu;

// The bits of one image's main area. Reads go through here; every range is
// checked with `holds` before it is read.
class BASE_BITS {
public:
    BASE_BITS(const unsigned char* data, uint64_t n_bytes) : m_data(data), m_n_bits(n_bytes * 8) {}

    // Whether bits [first, first + count) lie inside the data (first may be
    // negative when it comes from device offsets).
    bool holds(int64_t first, uint64_t count) const {
        return m_data != nullptr && first >= 0 && uint64_t(first) <= m_n_bits && count <= m_n_bits - uint64_t(first);
    }
    // Bit n is bit n % 8 of byte n / 8.
    bool bit(uint64_t n) const { return ((m_data[n / 8] >> (n % 8)) & 1u) != 0; }
    // Up to 32 bits as a number, bit i of the range = bit i of the value.
    uint32_t bits(uint64_t first, uint32_t count) const {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i)
            if (bit(first + i)) value |= 1u << i;
        return value;
    }
    uint32_t le32(uint64_t byte) const { return gen_load_le32(m_data + byte); }

private:
    const unsigned char* m_data;
    uint64_t m_n_bits;
};

// One page record: start g in bits 0-22, length field h in bits 23-47.
struct PAGE_RECORD {
    uint32_t start;   // g, in 16-bit words
    uint32_t length;  // h, in units of 4 bits
};

PAGE_RECORD read_page_record(const unsigned char* record) {
    const uint64_t value = uint64_t{gen_load_le32(record)} | (uint64_t{gen_load_le16(record + 4)} << 32);
    return {uint32_t(value & 0x7FFFFFu), uint32_t((value >> 23) & 0x1FFFFFFu)};
}

bool page_present(uint8_t update_mode, uint32_t page) { return ((update_mode >> page) & 1u) == 0; }

// The first programming-control record of the configuration device.
const PGMIO_PCF_FILE_INFO* first_record(const ZOD_AVOICE* device) {
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    COF_REQUIRE(container != nullptr, "eprom_device->get_pcf_info() != NULL");
    const bool exists = container->is_pcf_file_info_exists(device->get_pcf());
    const std::vector<PGMIO_PCF_FILE_INFO*>* records =
        exists ? container->get_pcf_file_info(device->get_pcf()) : nullptr;
    COF_REQUIRE(records != nullptr && !records->empty() && records->front() != nullptr, "tree_list != NULL");
    return records->front();
}

void show(MSG_O* prompt) {
    prompt->prompt(nullptr);
    delete prompt;
}

// The bit range an option record of a decoded kind reads, relative to the
// option block; false for a kind that is not read.
bool read_range(const PGMIO_PCF_OPTIONS& option, bool flag_shift, int64_t& first, uint32_t& count) {
    first = option.m_addr;
    count = option.m_size;
    switch (uint32_t(option.m_option)) {
        case K_DATA_WIDTH:
        case K_CCLKDIV:
        case K_CLOCK_BITS:
        case K_PAGE_ENABLE:
            COF_REQUIRE(option.m_size <= 32, "option size <= 32");
            return true;
        case K_PROG_RES:
        case K_INTERNAL_CLOCK:
        case K_CCLKDIV15:
        case K_CCLKDIV25:
        case K_COMPRESSION:
            count = 1;
            return true;
        case K_JTAG_CODE:
            COF_REQUIRE(option.m_size == 32, "option->size == 32");
            return true;
        case K_FLAGS:
            first = flag_shift ? option.m_addr : int64_t{option.m_addr} - 1;
            count = 3;
            return true;
        case K_UPDATE_MODE: count = 8; return true;
        case K_FLAG_SHIFT:
            COF_REQUIRE(option.m_size == 1, "option->size == 1");
            return true;
        default: return false;
    }
}

// What the option records of the base say.
struct DECODED {
    uint32_t width = 0;
    bool flag_a = false;
    bool flag_b = false;
    bool flag_c = false;
    uint32_t page_enable = 0xFF;
    uint32_t page_table_offset = 0;
};

// Checks every bit the records read, then decodes them in list order into
// `options` and `update_mode`. False (nothing read) when a range lies
// outside the data.
bool decode_options(const PGMIO_PCF_OPTIONS_LIST* list, const BASE_BITS& bits, uint64_t block_bit,
                    PGMIO_FILE_OPTIONS* options, uint8_t& update_mode, bool remote_update, DECODED& out) {
    if (list == nullptr) return true;
    // The kind-11 bit depends on the kind-171 bits before it, so the check
    // pass follows the decoding of those (in range already when reached).
    bool flag_shift = false;
    for (const PGMIO_PCF_OPTIONS* option : *list) {
        int64_t first = 0;
        uint32_t count = 0;
        if (option == nullptr || !read_range(*option, flag_shift, first, count)) continue;
        if (!bits.holds(int64_t(block_bit) + first, count)) return false;
        if (uint32_t(option->m_option) == K_FLAG_SHIFT && !bits.bit(block_bit + uint64_t(first))) flag_shift = true;
    }
    flag_shift = false;
    for (const PGMIO_PCF_OPTIONS* option : *list) {
        int64_t first = 0;
        uint32_t count = 0;
        if (option == nullptr) continue;
        if (uint32_t(option->m_option) == K_PAGE_TABLE) {
            out.page_table_offset = uint32_t(option->m_addr);
            continue;
        }
        if (!read_range(*option, flag_shift, first, count)) continue;
        const uint64_t at = block_bit + uint64_t(first);
        switch (uint32_t(option->m_option)) {
            case K_DATA_WIDTH: out.width = bits.bits(at, count); break;
            case K_PROG_RES:
                if (!bits.bit(at)) options->set_prog_res(true);
                break;
            case K_INTERNAL_CLOCK:
                options->set_use_internal_clock(!bits.bit(at));
                options->set_use_external_clock(bits.bit(at));
                break;
            case K_JTAG_CODE: options->set_eprom_jtag_code(bits.le32(at / 8)); break;
            case K_FLAGS:
                out.flag_a = !bits.bit(at);
                out.flag_b = !bits.bit(at + 1);
                out.flag_c = !bits.bit(at + 2);
                break;
            // The divisor of a 32-bit field of ones is 2^32, not 0.
            case K_CCLKDIV: options->set_clock_divisor(double(uint64_t{bits.bits(at, count)} + 1)); break;
            case K_CCLKDIV15:
                if (!bits.bit(at)) options->set_cclkdiv15(true);
                break;
            case K_CCLKDIV25:
                if (!bits.bit(at)) options->set_cclkdiv25(true);
                break;
            case K_COMPRESSION:
                if (!bits.bit(at)) options->set_use_compression(true);
                break;
            case K_CLOCK_BITS: options->set_clock_frequency_bits(bits.bits(at, count)); break;
            case K_UPDATE_MODE:
                if (!remote_update)
                    update_mode = 0xFE;
                else if (update_mode == 0)
                    update_mode = uint8_t(bits.bits(at, 8));
                break;
            case K_PAGE_ENABLE:
                for (uint32_t i = 0; i < count; ++i)
                    if (!bits.bit(at + i)) out.page_enable &= ~(1u << i);
                break;
            case K_FLAG_SHIFT:
                if (!bits.bit(at)) flag_shift = true;
                break;
            default: break;
        }
    }
    return true;
}

// Whether each present page starts inside the device and is no larger than
// the image; a crafted table would otherwise place blocks anywhere and ask
// for up to 16 MiB of block data per page.
bool pages_fit(const unsigned char* table, uint8_t update_mode, uint32_t top_address, uint64_t n_bytes) {
    for (uint32_t i = 0; i < N_PAGES; ++i) {
        if (!page_present(update_mode, i)) continue;
        const PAGE_RECORD page = read_page_record(table + i * PAGE_RECORD_BYTES);
        if (uint64_t{page.start} * 2 > top_address || (uint64_t{page.length} * 4 + 7) / 8 > n_bytes) return false;
    }
    return true;
}

// Active-serial configuration devices: the scheme of the flash loader's
// image, else 7; the update byte from the image's page blocks.
bool asc_ru_info(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device, PGMIO_FILE_OPTIONS* options,
                 uint8_t& update_mode, const std::string& file_name) {
    const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
    const uint32_t sec_mode = sec != nullptr ? sec->get_asc_mode_info() & 0x1Fu : 0;
    PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_SCHEME(7);
    if (sec_mode == 7 || sec_mode == 13) {
        scheme = PGMIO_CONFIG_SCHEME(sec_mode);
    } else {
        const PGMIO_PCF_FILE_INFO* record = first_record(device);
        const PGMIO_ASC_INFO* asc = record->get_asc_info();
        if (asc != nullptr && (asc->m_asc_info & 0x1000u) != 0) {
            show(pgmio_msg_o_invalid_asc_prog_file(file_name));
            return false;
        }
    }
    options->set_mode(scheme);
    update_mode = 0xFF;
    if (const PGMIO_FLASH_MAPPING* mapping = image->get_flash_mapping(); mapping != nullptr) {
        const uint32_t n = mapping->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN);
        update_mode = n >= 8 ? 0 : uint8_t(0xFFu << n);
    }
    return true;
}

bool galloch_ru_info(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device, PGMIO_FILE_OPTIONS* options,
                     uint8_t& update_mode, bool remote_update, PGMIO_FLASH_MAPPING* mapping, uint32_t* page1_address,
                     const std::string& file_name) {
    const PGMIO_PCF_FILE_INFO* record = first_record(device);
    const PGMIO_GALLOCH_CONSTANTS* constants = record->get_galloch_constants(0xFFFF);
    const BASE_BITS bits(image->get_base_address(), image->get_byte_size());
    const uint64_t block_bit = uint64_t{constants->m_option_bits_addr} * 8;
    const std::string& corrupted_name = file_name.empty() ? device->get_name() : file_name;

    DECODED decoded;
    if (!decode_options(record->get_options_list(), bits, block_bit, options, update_mode, remote_update, decoded) ||
        !bits.holds(int64_t(block_bit + decoded.page_table_offset), PAGE_TABLE_BYTES * 8)) {
        pgmio_post(pgmio_msg_e_crc_error(corrupted_name));
        return false;
    }
    COF_REQUIRE(decoded.page_table_offset % 8 == 0, "(master_page_option_address %8) == 0");
    const unsigned char* table = image->get_base_address() + block_bit / 8 + decoded.page_table_offset / 8;
    if (!pages_fit(table, update_mode, constants->m_top_address, image->get_byte_size())) {
        pgmio_post(pgmio_msg_e_crc_error(corrupted_name));
        return false;
    }

    bool result = true;
    const unsigned long size = PGMIO_CCF::get_size_of_pof_data(image->get_base_address(), update_mode,
                                                               decoded.page_table_offset, uint32_t(block_bit), mapping);
    if (!remote_update) {
        uint32_t page1 = read_page_record(table + PAGE_RECORD_BYTES).start * 2;
        if (page1 == ERASED_PAGE_START) {
            page1 = 0xFFFFFFFFu;
            if (!cfg_is_on("pgm_allow_page0_only_local_file", false)) {
                show(pgmio_msg_o_non_rmt_upd_pof("local"));
                result = false;
            }
        }
        if (page1_address != nullptr) *page1_address = page1;
    }
    options->set_rmt_upt_options(0xFF, decoded.flag_b, decoded.flag_c, decoded.flag_a, static_cast<unsigned>(size));

    if (mapping != nullptr) {
        PGMIO_LOGICAL_ADDR_DATA_LIST* blocks = mapping->get_page_list(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 0);
        COF_REQUIRE(blocks != nullptr, "page_list != NULL");
        // Each block keeps its own nibble of the page-enable mask, plus one,
        // so that the descriptor writer's "number - 1" gives it back.
        for (size_t l = 0; l < blocks->size(); ++l) {
            const uint32_t nibble = l < 8 ? (decoded.page_enable >> (4 * l)) & 0xFu : 0;
            (*blocks)[l]->set_first_flag(uint8_t(nibble + 1));
        }
    }

    switch (decoded.width) {
        case 0: options->set_mode(PGMIO_CONFIG_SCHEME(0)); break;
        case 2: options->set_mode(PGMIO_CONFIG_SCHEME(2)); break;
        case 4: options->set_mode(PGMIO_CONFIG_SCHEME(1)); break;
        case 6: options->set_mode(PGMIO_CONFIG_SCHEME(decoded.flag_a ? 6 : 3)); break;
        default:
            options->set_mode(PGMIO_CONFIG_SCHEME(0));
            result = false;
            break;
    }
    return result;
}

bool ru_info(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device, PGMIO_FILE_OPTIONS* options,
             uint8_t& update_mode, bool remote_update, PGMIO_FLASH_MAPPING* mapping, uint32_t* page1_address,
             const std::string& file_name) {
    if (device->get_family_type() == DEV_FAMILY_ASC)
        return asc_ru_info(image, device, options, update_mode, file_name);
    if (!remote_update) {
        if (!image->is_local_update()) {
            show(pgmio_msg_o_non_rmt_upd_pof("local"));
            return false;
        }
    } else if (device->get_user_family_type() == DEV_FAMILY_MARROWICK) {
        if (!image->is_remote_update()) {
            show(pgmio_msg_o_non_rmt_upd_pof("remote"));
            return false;
        }
        options->set_mode(PGMIO_CONFIG_SCHEME(14));
        update_mode = 0xFE;
        return true;
    } else if (!image->is_remote_update()) {
        show(pgmio_msg_o_non_rmt_upd_pof("remote"));
        return false;
    }
    if (device->get_family_type() != DEV_FAMILY_GALLOCH) {
        show(pgmio_msg_o_cfg_device_dont_sup_ru(device->get_name()));
        return false;
    }
    return galloch_ru_info(image, device, options, update_mode, remote_update, mapping, page1_address, file_name);
}

}  // namespace

bool PGMIO_CCF::get_ru_info(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device, PGMIO_FILE_OPTIONS* options,
                            uint8_t& update_mode, bool remote_update, PGMIO_FLASH_MAPPING* mapping,
                            uint32_t* page1_address, std::string file_name) {
    COF_REQUIRE(image != nullptr && device != nullptr && options != nullptr,
                "image != NULL && eprom_device != NULL && file_options != NULL");
    const bool result =
        ru_info(image, device, options, update_mode, remote_update, mapping, page1_address, file_name);
    options->set_use_eprom_auto_usercode(false);
    return result;
}

unsigned long PGMIO_CCF::get_size_of_pof_data(const unsigned char* data, uint8_t update_mode,
                                              uint32_t page_table_offset, uint32_t option_block_bit_address,
                                              PGMIO_FLASH_MAPPING* mapping) {
    COF_REQUIRE(page_table_offset % 8 == 0, "(master_page_option_address %8) == 0");
    const unsigned char* table = data + option_block_bit_address / 8 + page_table_offset / 8;
    uint64_t highest_start = 0;
    uint64_t highest_length = 0;
    for (uint32_t i = 0; i < N_PAGES; ++i) {
        if (!page_present(update_mode, i)) continue;
        const PAGE_RECORD page = read_page_record(table + i * PAGE_RECORD_BYTES);
        if (mapping != nullptr) {
            const uint32_t n_bits = page.length * 4;
            mapping->add_page(
                PGMIO_FLASH_MAPPING::PGMIO_MAIN,
                std::make_unique<PGMIO_LOGICAL_ADDR_DATA>(page.start * 2, 0xFFFFFFFFu, nullptr, n_bits, n_bits,
                                                          "Page_" + std::to_string(i), 0, 0, true, false, false));
        }
        if (page.start > highest_start) {
            highest_start = page.start;
            highest_length = (uint64_t{page.length} * 4 + 15) / 16;
        }
    }
    // Pages that end before the option block (or none at all) hold no data
    // past it; the difference must not wrap into a huge size.
    const uint64_t end_bit = (highest_start + highest_length) * 16;
    if (end_bit <= option_block_bit_address) return 0;
    const uint64_t size = end_bit - option_block_bit_address;
    COF_REQUIRE(size % 8 == 0, "(size_in_bits % 8) == 0");
    return static_cast<unsigned long>(size);
}
