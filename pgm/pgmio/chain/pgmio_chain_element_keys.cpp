// PGM_CHAIN_ELEMENT: keys, initialisation vectors, security-tool options,
// the arguments of the signing script and the small security queries of an
// element (key-programming element, PUF type and key-storage mapping, fuse
// checksum). The design's key chain for signing comes from the
// frame-generator bridge through the element's seam; the production binding
// of that entry is here.
//
// Keys live in basekit key sections (locked, left out of core dumps,
// overwritten with OS random bytes on release), one per PGM_AES_KEY_TYPE;
// the element's destructor releases them through delete_key. IVs are drawn
// from the OS random source; the fixed IV of the "PGMIO_FIXED_*_ICV"
// settings is honoured only in regression-test mode (testmode), and the
// element keeps which switch fixed it, so every output written from its
// bitstream says so. Key bytes and key texts never reach traces or messages.
//
// Callers: the conversion setup, conversion engine, flash-image writers,
// partial-reconfiguration and security writers (get_key, get_key_string,
// initialize_iv, get_iv, get_signing_settings), and outside tools through the exported setters
// (set_key_char, set_key_for_pr).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "basekit/keymem.h"
#include "basekit/side_folder.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "testmode/testmode.h"

#define KEYS_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_devices", __LINE__)
#define KEYS_REQUIRE(condition, text)                \
    do {                                             \
        if (!(condition)) KEYS_INTERNAL_ERROR(text); \
    } while (0)

namespace {

// Bytes of the key memory a key of `n_key_bits` may use: never more than
// the section holds, whatever a caller set as the bit count.
size_t key_bytes(uint32_t n_key_bits) {
    return std::min<size_t>(n_key_bits / 8u, GEN_KEY_SECTION_SIZE);
}

// Bytes of the widest IV (128 bits).
constexpr size_t k_max_iv_bytes = 16;

// The switch that fixed an IV, as warning 290002 names it.
constexpr const char* k_fixed_iv_settings =
    "the settings PGMIO_FIXED_LDWLW_ICV, PGMIO_FIXED_LDWHW_ICV, PGMIO_FIXED_HDWLW_ICV and PGMIO_FIXED_HDWHW_ICV";

bool valid_key_type(PGM_AES_KEY_TYPE type) { return type >= 0 && type < PGM_AES_KEY_TYPE_COUNT; }

// Value of a hexadecimal digit, -1 for any other character.
int hex_digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void put_le32(unsigned char* dst, uint32_t value) {
    for (int i = 0; i < 4; ++i) dst[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The byte with its bit order reversed (bit b takes the value of bit 7 - b).
unsigned char reverse_byte(unsigned char b) {
    b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The first eight IV bytes as one little-endian word, bit j taking the
// value of bit 63 - j: byte k becomes byte 7 - k with its bits reversed.
void reverse_first_64_bits(unsigned char* iv) {
    for (int i = 0; i < 4; ++i) {
        const unsigned char low = iv[i];
        iv[i] = reverse_byte(iv[7 - i]);
        iv[7 - i] = reverse_byte(low);
    }
}

bool first_eight_uniform(const unsigned char* iv) {
    bool all_zero = true;
    bool all_ones = true;
    for (int i = 0; i < 8; ++i) {
        all_zero = all_zero && iv[i] == 0x00;
        all_ones = all_ones && iv[i] == 0xFF;
    }
    return all_zero || all_ones;
}

// Bit `position` of the image's option register; bits past the register
// read as 0.
uint32_t option_bit(const PGMIO_BITFIELD* image, uint32_t position) {
    const unsigned char* reg = image->get_option_reg_base_address();
    if (reg == nullptr || position >= image->get_option_reg_bit_size()) return 0;
    return (reg[position / 8] >> (position % 8)) & 1u;
}

// Sets or clears bit `bit` of `word`.
void assign_bit(uint32_t& word, unsigned bit, uint32_t value) {
    if (value)
        word |= 1u << bit;
    else
        word &= ~(1u << bit);
}

// The first programming-control record of a device. A device of the
// database without programming-control data ("NONE") has none to give.
const PGMIO_PCF_FILE_INFO* first_record(const ZOD_AVOICE* device, const char* missing_info_text) {
    std::string pcf = device->get_pcf();
    for (char& c : pcf) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    KEYS_REQUIRE(device->get_pcf_info() != nullptr && !pcf.empty() && pcf != "NONE", missing_info_text);
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree_list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    KEYS_REQUIRE(tree_list != nullptr && !tree_list->empty(), "tree_list != 0");
    return (*tree_list)[0];
}

// The first IV word of family 65 (DRUVAN): the low half shifted up by 17,
// with option bits of the image in bits 0 to 16 by the device's option list.
uint32_t druvan_first_word(uint32_t low, const ZOD_AVOICE* device, const PGMIO_BITFIELD* image) {
    uint32_t word = low << 17;
    const PGMIO_PCF_FILE_INFO* record = first_record(device, "m_device->get_pcf_info() != 0");
    const PGMIO_PCF_OPTIONS_LIST* options = record->get_options_list();
    KEYS_REQUIRE(options != nullptr, "option_list != 0");
    for (const PGMIO_PCF_OPTIONS* entry : *options) {
        if (entry == nullptr) continue;
        const uint32_t position = entry->m_position;
        switch (static_cast<uint32_t>(entry->m_option)) {
        case 47:
            if (!image->is_on_chip_cmp()) word |= 1u << 2;
            break;
        case 54: assign_bit(word, 16, option_bit(image, position)); break;
        case 57: assign_bit(word, 15, option_bit(image, position)); break;
        case 58: assign_bit(word, 14, option_bit(image, position)); break;
        case 60: assign_bit(word, 13, option_bit(image, position)); break;
        case 61: assign_bit(word, 12, option_bit(image, position)); break;
        case 62: assign_bit(word, 11, option_bit(image, position)); break;
        case 66:
            // Bits 3 and up; only the bits that still fit in the word.
            for (uint32_t i = 0; i < entry->m_size && 3 + i < 32; ++i)
                assign_bit(word, 3 + i, option_bit(image, position + i));
            break;
        case 81: assign_bit(word, 0, option_bit(image, position)); break;
        case 95: assign_bit(word, 1, option_bit(image, position)); break;
        default: break;
        }
    }
    return word;
}

}  // namespace

// ---------------------------------------------------------------------------
// Key geometry and key slots

void PGM_CHAIN_ELEMENT::set_key_geometry() {
    const int family = m_device ? static_cast<int>(m_device->get_user_family_type()) : 0;
    if (family == 7 || family == 55 || family == 65 || family == 66 || family == 67) {
        m_n_key_bits = 256;
        m_n_keys = 2;
        m_n_iv_bits = 64;
    } else if (m_hps_data_encryption || family == 8 || family == 9 || family == 15 || family == 19 ||
               family == 51 || family == 62) {
        m_n_key_bits = 256;
        m_n_keys = 1;
        m_n_iv_bits = 128;
    } else if (family == 73) {
        m_n_key_bits = 128;
        m_n_keys = 1;
        m_n_iv_bits = 64;
    } else {
        m_n_key_bits = 128;
        m_n_keys = 2;
        m_n_iv_bits = 64;
    }
}

bool PGM_CHAIN_ELEMENT::init_key(PGM_AES_KEY_TYPE type) {
    set_key_geometry();
    KEYS_REQUIRE(valid_key_type(type), "bad key type value");
    if (m_key_handles[type] != nullptr || m_keys[type] != nullptr) delete_key(type);

    unsigned char* section = gen_key_section_create();
    if (section == nullptr) return false;
    m_key_handles[type] = section;
    m_keys[type] = section;
    std::memset(section, 0, key_bytes(m_n_key_bits));
    return true;
}

void PGM_CHAIN_ELEMENT::delete_key(PGM_AES_KEY_TYPE type) {
    KEYS_REQUIRE(valid_key_type(type), "bad key type value");
    if (m_key_handles[type] != nullptr) {
        KEYS_REQUIRE(m_keys[type] != nullptr, "bad handle");
        gen_key_section_release(m_keys[type]);
    }
    m_key_handles[type] = nullptr;
    m_keys[type] = nullptr;
}

unsigned char* PGM_CHAIN_ELEMENT::get_key(PGM_AES_KEY_TYPE type) const {
    KEYS_REQUIRE(valid_key_type(type), "bad key type value");
    return m_keys[type];
}

bool PGM_CHAIN_ELEMENT::get_key_string(PGM_AES_KEY_TYPE type, std::string& text, bool reversed) {
    if (type != PGM_AES_KEY_1 && type != PGM_AES_KEY_2) return false;
    text.clear();
    const unsigned char* key = m_keys[type];
    if (key == nullptr) return true;  // no key: no text, never a stale one

    static const char digits[] = "0123456789abcdef";
    const size_t n = key_bytes(m_n_key_bits);
    text.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = reversed ? 2 * (n - 1 - i) : 2 * i;
        text[at] = digits[key[i] >> 4];
        text[at + 1] = digits[key[i] & 0x0F];
    }
    return true;
}

bool PGM_CHAIN_ELEMENT::check_confirm_key(PGM_AES_KEY_TYPE type) {
    const unsigned char* key = nullptr;
    const unsigned char* confirm = nullptr;
    if (type == PGM_AES_KEY_1) {
        key = m_keys[PGM_AES_KEY_1];
        confirm = m_keys[PGM_AES_KEY_1_CONFIRM];
    } else if (type == PGM_AES_KEY_2) {
        key = m_keys[PGM_AES_KEY_2];
        confirm = m_keys[PGM_AES_KEY_2_CONFIRM];
    } else {
        KEYS_INTERNAL_ERROR("bad key type value");
    }
    if (key == nullptr || confirm == nullptr) return false;
    // 32 bytes also for 128-bit keys: the bytes behind a 16-byte key are
    // zero in both sections.
    return std::memcmp(key, confirm, 32) == 0;
}

bool PGM_CHAIN_ELEMENT::set_key_char(PGM_AES_KEY_TYPE type, uint32_t index, unsigned char digit) {
    KEYS_REQUIRE(index > 0, "index > 0");
    KEYS_REQUIRE(valid_key_type(type), "bad key type value");
    // The geometry decides how many digits the key has; know it before the
    // index is judged.
    if (m_n_key_bits == 0) set_key_geometry();
    const size_t n_bytes = key_bytes(m_n_key_bits);
    // A digit beyond the key would be dropped: refuse it instead of
    // pretending it was entered.
    if (index > 64 || index > 2 * n_bytes) return false;

    if (m_keys[type] == nullptr) {
        const bool created = init_key(type);
        if (!created || m_keys[type] == nullptr) return created;
    }
    const int value = hex_digit_value(digit);
    if (value < 0) return false;

    unsigned char* key = m_keys[type];
    const size_t byte = n_bytes - 1 - (index - 1) / 2;
    key[byte] |= static_cast<unsigned char>((index % 2 == 1) ? value << 4 : value);
    return true;
}

void PGM_CHAIN_ELEMENT::set_key_for_pr(const unsigned char* key, PGM_AES_KEY_TYPE type) {
    KEYS_REQUIRE(key != nullptr, "key != NULL");
    KEYS_REQUIRE(valid_key_type(type), "bad key type value");
    const bool status = init_key(type);
    KEYS_REQUIRE(status, "status");
    std::memcpy(m_keys[type], key, key_bytes(m_n_key_bits));
}

// ---------------------------------------------------------------------------
// Initialisation vectors

bool PGM_CHAIN_ELEMENT::encrypt_bitstream() const {
    if (m_keys[PGM_AES_KEY_1] != nullptr || m_keys[PGM_AES_KEY_2] != nullptr) return true;
    return !m_hek_path.fullpath().empty();
}

void PGM_CHAIN_ELEMENT::initialize_iv() {
    // Before any key exists (encryption through the HEK file alone) the IV
    // size is still unknown: take it from the family now.
    if (m_n_iv_bits == 0) set_key_geometry();

    delete[] m_iv;
    m_fixed_iv_switch.clear();
    const size_t n_bytes = m_n_iv_bits / 8u;
    // Never shorter than the largest IV: a later init_key may widen the
    // geometry before the IV is built again, and readers take IV-bits / 8.
    m_iv = new unsigned char[std::max<size_t>(n_bytes, k_max_iv_bytes)]();

    if (!encrypt_bitstream() || m_device == nullptr) return;
    const int family = static_cast<int>(m_device->get_user_family_type());
    if (family == 51 || family == 15) return;
    // The steps below write 8 (and for 128-bit IVs 16) bytes.
    KEYS_REQUIRE(n_bytes >= 8 && (m_n_iv_bits != 128 || n_bytes >= 16), "m_n_iv_bits >= 64");
    if (family == 65) KEYS_REQUIRE(m_bitfield != nullptr, "m_bitfield != NULL");

    // A fixed IV only in regression-test mode; the settings file alone
    // cannot turn it on.
    bool fixed = false;
    uint32_t fixed_low = 0;
    uint32_t fixed_high = 0;
    if (tst_is_regtest_mode()) {
        const int ldwlw = cfg_get_int_value("PGMIO_FIXED_LDWLW_ICV", -1);
        const int ldwhw = cfg_get_int_value("PGMIO_FIXED_LDWHW_ICV", -1);
        const int hdwlw = cfg_get_int_value("PGMIO_FIXED_HDWLW_ICV", -1);
        const int hdwhw = cfg_get_int_value("PGMIO_FIXED_HDWHW_ICV", -1);
        if (!(ldwlw == -1 && ldwhw == -1 && hdwlw == -1 && hdwhw == -1)) {
            fixed = true;
            m_fixed_iv_switch = k_fixed_iv_settings;
            fixed_low = static_cast<uint32_t>(ldwlw) | (static_cast<uint32_t>(ldwhw) << 16);
            fixed_high = static_cast<uint32_t>(hdwlw) | (static_cast<uint32_t>(hdwhw) << 16);
        }
    }

    // A random draw whose first eight bytes come out all 0x00 or all 0xFF is
    // drawn again; the odds of a second such draw are 2^-63.
    for (int attempt = 0;; ++attempt) {
        uint32_t low = fixed_low;
        uint32_t high = fixed_high;
        if (!fixed) {
            unsigned char random[8];
            KEYS_REQUIRE(gen_os_random_bytes(random, sizeof random), "random source");
            std::memcpy(&low, random, 4);
            std::memcpy(&high, random + 4, 4);
        }

        uint32_t first = low;
        uint32_t second = high;
        if (family == 65) {
            second = (low >> 15) | (high << 17);
            first = druvan_first_word(low, m_device, m_bitfield);
        }
        put_le32(m_iv, first);
        put_le32(m_iv + 4, second);

        if (m_n_iv_bits == 128) {
            if (!fixed) reverse_first_64_bits(m_iv);
            const PGMIO_PCF_FILE_INFO* record = first_record(m_device, "device->get_pcf_info() != NULL");
            const PGMIO_F2P_CONSTANTS* f2p_constants = record->get_f2p_constants();
            KEYS_REQUIRE(f2p_constants != nullptr, "f2p_constants != NULL");
            put_le32(m_iv + 8, f2p_constants->m_parallel_frame_size + 8u);
        }

        if (!first_eight_uniform(m_iv)) return;
        if (fixed || attempt >= 8)
            KEYS_INTERNAL_ERROR("( (m_iv[0] != 0x00) || (m_iv[1] != 0x00) || (m_iv[2] != 0x00) || (m_iv[3] != 0x00) || "
                                "(m_iv[4] != 0x00) || (m_iv[5] != 0x00) || (m_iv[6] != 0x00) || (m_iv[7] != 0x00) ) && "
                                "( (m_iv[0] != 0xFF) || (m_iv[1] != 0xFF) || (m_iv[2] != 0xFF) || (m_iv[3] != 0xFF) || "
                                "(m_iv[4] != 0xFF) || (m_iv[5] != 0xFF) || (m_iv[6] != 0xFF) || (m_iv[7] != 0xFF) )");
    }
}

bool PGM_CHAIN_ELEMENT::import_iv() {
    return m_bitfield != nullptr && m_bitfield->get_init_iv_data_base_address() != nullptr &&
           m_bitfield->get_swizzled_iv_data_base_address() != nullptr;
}

unsigned char* PGM_CHAIN_ELEMENT::get_imported_init_iv() {
    return m_bitfield ? m_bitfield->get_init_iv_data_base_address() : nullptr;
}

unsigned char* PGM_CHAIN_ELEMENT::get_imported_swizzled_iv() {
    return m_bitfield ? m_bitfield->get_swizzled_iv_data_base_address() : nullptr;
}

void PGM_CHAIN_ELEMENT::set_imported_iv_data(unsigned char* init_iv, unsigned char* swizzled_iv, uint32_t n_bits) {
    KEYS_REQUIRE(m_bitfield != nullptr, "m_bitfield != 0");
    if (n_bits != 0) m_bitfield->set_n_iv_bits(n_bits);
    if (init_iv != nullptr) m_bitfield->set_init_iv_data_base_address(init_iv);
    if (swizzled_iv != nullptr) m_bitfield->set_swizzled_iv_data_base_address(swizzled_iv);
}

void PGM_CHAIN_ELEMENT::set_swizzled_iv(unsigned char* iv) {
    delete[] m_swizzled_iv;
    m_swizzled_iv = nullptr;
    const size_t n_bytes = m_n_iv_bits / 8u;
    if (iv == nullptr || n_bytes == 0) return;
    m_swizzled_iv = new unsigned char[std::max<size_t>(n_bytes, k_max_iv_bytes)]();
    std::memcpy(m_swizzled_iv, iv, n_bytes);
}

// ---------------------------------------------------------------------------
// Security-tool options

namespace {

uint32_t PGM_HCRYPT_SECURITY_OPTS::* const k_hcrypt_slots[] = {
    &PGM_HCRYPT_SECURITY_OPTS::no_pr,          &PGM_HCRYPT_SECURITY_OPTS::no_jtag_key,
    &PGM_HCRYPT_SECURITY_OPTS::no_jtag_ext,    &PGM_HCRYPT_SECURITY_OPTS::epof_only,
    &PGM_HCRYPT_SECURITY_OPTS::no_config,      &PGM_HCRYPT_SECURITY_OPTS::no_jtag,
    &PGM_HCRYPT_SECURITY_OPTS::no_hps_jtag,    &PGM_HCRYPT_SECURITY_OPTS::no_otp_key,
    &PGM_HCRYPT_SECURITY_OPTS::no_battery_key, &PGM_HCRYPT_SECURITY_OPTS::lock_battery_key,
    &PGM_HCRYPT_SECURITY_OPTS::secure,
};
constexpr int k_n_hcrypt_slots = static_cast<int>(sizeof k_hcrypt_slots / sizeof k_hcrypt_slots[0]);

}  // namespace

uint32_t PGM_CHAIN_ELEMENT::get_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM opt) const {
    if (opt < 0 || opt >= k_n_hcrypt_slots) return 0;
    return m_hcrypt_security_opts.*k_hcrypt_slots[opt];
}

void PGM_CHAIN_ELEMENT::set_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM opt, uint32_t value) {
    if (opt < 0 || opt >= k_n_hcrypt_slots) KEYS_INTERNAL_ERROR("Unrecognized hcrypt security option");
    m_hcrypt_security_opts.*k_hcrypt_slots[opt] = value;
}

// ---------------------------------------------------------------------------
// Signing, PUF, fuse checksum, key-programming elements

bool pgmio_seam_production_fbgen_get_design_key_chain_path(PGM_CHAIN_ELEMENT* element, std::string& path) {
    path = PGMIO_FBGEN_PROXY::get_design_key_chain_path(element);
    if (!path.empty() || element == nullptr) return true;
    // No path although the design carries a key chain: the file could not
    // be written (posted by the bridge).
    const auto& chains = element->get_bitasm_device_info()->feature_info.byte_vectors;
    const auto chain = chains.find("device_design_hky");
    return chain == chains.end() || chain->second.empty();
}

namespace {

// The signing script of a user family; null for a family without one.
const char* signing_script(int family) {
    if (family == 49) return "dravon10_sign.py";
    if (family == 23 || family == 28) return "nirvel_sign.py";
    return nullptr;
}

}  // namespace

bool PGM_CHAIN_ELEMENT::get_signing_settings(std::vector<std::string>& settings, std::string& hky_path,
                                             std::string file_name, bool& remove_hky_file, bool quiet) {
    settings.clear();
    remove_hky_file = true;
    // A false answer never leaves a key chain behind: the temporary file the
    // bridge wrote goes (the element's own HKY file stays) and the caller
    // gets no path to use or delete.
    const auto drop_key_chain = [&] {
        // The bridge wrote it in the side folder of the caller's scope: it
        // goes through the folder's descriptor.
        GEN_SIDE_FOLDER* side = GEN_SIDE_FOLDER::current();
        if (remove_hky_file && !hky_path.empty() && !(side != nullptr && side->remove(hky_path)))
            FIO_FILE_SYSTEM::remove(FIO_PATH(hky_path));
        hky_path.clear();
    };

    const std::string own_hky = m_hky_path.fullpath();
    if (file_name.empty() && !own_hky.empty()) {
        hky_path = own_hky;
        remove_hky_file = false;
    } else {
        hky_path.clear();
        const auto& bridge = pgmio_chain_element_seam().fbgen_get_design_key_chain_path;
        const bool extracted = bridge ? bridge(this, hky_path)
                                      : pgmio_seam_production_fbgen_get_design_key_chain_path(this, hky_path);
        if (!extracted) {
            hky_path.clear();
            return false;
        }
    }

    bool result = true;
    if (m_signing_tool.enable_signing && !m_signing_tool.pem_file.empty()) {
        if (hky_path.empty()) {
            if (!quiet) pgmio_post(pgmio_msg_e_error_no_sign_because_no_hky_in_sof(file_name));
            return false;
        }
        pgmio_trace(2, "Reading HKY from file ... %s", hky_path);
        const int family = m_device ? static_cast<int>(m_device->get_user_family_type()) : -1;
        const char* script = signing_script(family);
        if (script == nullptr) {
            // A user's key settings reach this on any family without a
            // signing script: an error for the user, not a broken invariant.
            if (!quiet)
                pgmio_post(pgmio_msg_e_fail_to_sign_bitstream(
                    "Signing is not supported for device " + (m_device ? m_device->get_name() : std::string()) + "."));
            drop_key_chain();
            return false;
        }
        // The script's arguments travel as one ";"-separated setting: a path
        // holding ";" would be split into other arguments.
        for (const std::string* path : {&hky_path, &m_signing_tool.pem_file}) {
            if (path->find(';') == std::string::npos) continue;
            if (!quiet) pgmio_post_file_io_error(*path);
            drop_key_chain();
            return false;
        }
        settings.push_back(std::string(script) + ";external_sign_function;--hky=" + hky_path +
                           ";--pem=" + m_signing_tool.pem_file);
        return true;
    }
    if (!m_signing_tool.enable_signing && m_signing_tool.sign_later) {
        if (hky_path.empty()) {
            if (!quiet) pgmio_post(pgmio_msg_e_sign_later_but_no_hky_in_sof(file_name));
            result = false;
        } else if (!quiet) {
            pgmio_post(pgmio_msg_i_skip_signing(file_name));
        }
    }
    if (!hky_path.empty() && !m_signing_tool.sign_later) {
        if (!quiet) pgmio_post(pgmio_msg_e_error_hky_in_sof_but_signing_feature_is_off(file_name));
        drop_key_chain();
        result = false;
    }
    return result;
}

ZOD_AVOICE_PUF_TYPE_ENUM PGM_CHAIN_ELEMENT::convert_puf_type_to_enum(std::string name) {
    if (name == "IID") return ZOD_AVOICE_PUF_TYPE_IID;
    if (name == "KOVAR") return ZOD_AVOICE_PUF_TYPE_KOVAR;
    if (name == "UDS_IID") return ZOD_AVOICE_PUF_TYPE_UDS_IID;
    if (name == "UDS_KOVAR") return ZOD_AVOICE_PUF_TYPE_UDS_KOVAR;
    return ZOD_AVOICE_PUF_TYPE_NONE;
}

bool PGM_CHAIN_ELEMENT::get_puf_storage_wrap_enums(PGM_COMPACT_CERT::SUBTYPE subtype,
                                                   ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM& storage,
                                                   ZOD_AVOICE_PUF_WRAP_SELECTION_ENUM& wrap) {
    storage = ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_INVALID;
    wrap = ZOD_AVOICE_PUF_WRAP_SELECTION_MAX;
    struct ROW {
        uint32_t subtype;
        int32_t storage;
        int32_t wrap;
    };
    static constexpr ROW rows[] = {{4, 3, 2},  {5, 3, 3},  {6, 1, 0},  {7, 1, 1}, {8, 1, 2},
                                   {9, 1, 3}, {10, 2, 1}, {11, 2, 2}, {12, 2, 3}};
    for (const ROW& row : rows) {
        if (row.subtype != static_cast<uint32_t>(subtype)) continue;
        storage = static_cast<ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM>(row.storage);
        wrap = static_cast<ZOD_AVOICE_PUF_WRAP_SELECTION_ENUM>(row.wrap);
        return true;
    }
    return false;
}

uint32_t PGM_CHAIN_ELEMENT::get_fuse_checksum() {
    // Extensions compare without case, as is_ekp does: "a.HKY" is a
    // signing-key file too.
    std::string extension = "." + m_fuse_paths[0].extension();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".hky") {
        const auto& call = pgmio_chain_element_seam().f2p_calculate_hky_crc;
        return call ? call(m_fuse_paths[0]) : pgmio_seam_production_f2p_calculate_hky_crc(m_fuse_paths[0]);
    }
    if (extension == ".fuse") {
        pgmio_debug(2, "%s", "TODO: calculate checksum for .fuse");
        return 0;
    }
    if (extension == ".hek") {
        pgmio_debug(2, "%s", "TODO: calculate checksum for .hek");
        return 0;
    }
    return 0;
}

bool PGM_CHAIN_ELEMENT::is_ekp(bool allow_marrowick) const {
    std::string extension = "." + m_path.extension();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_EKP)) return false;
    if (!allow_marrowick && m_device != nullptr && m_device->get_user_family_type() == DEV_FAMILY_ENUM(73))
        return false;
    return true;
}

bool PGM_CHAIN_ELEMENT::is_ekp_marrowick(bool* is_marrowick) {
    if (m_device == nullptr || m_device->get_user_family_type() != DEV_FAMILY_ENUM(73)) return false;
    if (is_marrowick != nullptr) *is_marrowick = true;
    return is_ekp(true);
}

#undef KEYS_INTERNAL_ERROR
#undef KEYS_REQUIRE
