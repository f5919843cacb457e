// The flash image of the Olvan flash-based devices
// (PGMIO_F2P::create_olvan_flash_data): the older EEPROM families copy the
// configuration image as it is; OLVANV and RENDLE place each configuration
// bit, inverted, at its flash address between the error-verify bits of its
// word, then the CFF bits, the fixed option-85 bit and the inverted JTAG user
// code (option 67). Called by the output dispatch before it writes the
// programmer object file of such a device.
//
// The source image comes from a user's file: an image too small for the
// device's array, CFF bits or user code, or of another size than an EEPROM
// family's flash, gives no flash image (the out pointer stays null, nothing is
// read) so that the caller, which knows the file, reports it as corrupted.
// The device's own data (geometry, option entries) are checked as invariants.
#include "pgmio_f2p_olvan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_pcf_info_export.h"

namespace {

constexpr uint32_t FIXED_BIT_OPTION = 85;  // its ninth bit is written 0
constexpr uint32_t USER_CODE_OPTION = 67;  // the inverted JTAG user code

inline bool get_bit(const unsigned char* data, uint64_t bit) { return ((data[bit >> 3] >> (bit & 7)) & 1u) != 0; }

inline void put_bit(unsigned char* data, uint64_t bit, bool on) {
    const auto mask = static_cast<unsigned char>(1u << (bit & 7));
    data[bit >> 3] = static_cast<unsigned char>(on ? (data[bit >> 3] | mask) : (data[bit >> 3] & ~mask));
}

// The last bit an option entry writes in a byte array (copy_option_data's
// addressing with a width of 8: a bit address for mask 0xFF, else one byte
// per bit from the entry's byte address).
uint64_t last_option_bit(const PGMIO_PCF_OPTIONS& entry) {
    const uint64_t addr = static_cast<uint32_t>(entry.m_addr);
    const uint64_t count = entry.m_size;
    if (entry.m_mask == 0xFF) return addr + count - 1;
    return (addr + count - 1) * 8 + 7;
}

// Whether every entry of `option` lies inside the work array of n bits.
bool option_entries_inside(const PGMIO_PCF_OPTIONS_LIST& options, uint32_t option, uint64_t n_bits) {
    for (const PGMIO_PCF_OPTIONS* entry : options) {
        if (entry == nullptr || entry->m_option != option || entry->m_size == 0) continue;
        if (entry->m_addr < 0 || last_option_bit(*entry) >= n_bits) return false;
    }
    return true;
}

// Whether the source holds everything the OLVANV/RENDLE road reads: R x C
// main bits, the CFF bits, the user-code bytes that get_jtag_user_code reads
// (option 67, byte addresses) and its user-flash bytes.
bool source_fits(const PGMIO_BITFIELD& source, const PGMIO_RENDLE_CONSTANTS& geometry,
                 const PGMIO_PCF_OPTIONS_LIST& options) {
    const uint64_t main_bits = uint64_t{geometry.m_n_rows} * geometry.m_n_cols;
    if (main_bits > 0 && (source.get_base_address() == nullptr || source.get_qword_bit_size() < main_bits))
        return false;
    if (geometry.m_n_cff_bits > 0 &&
        (source.get_cff_base_address() == nullptr || source.get_cff_bit_size() < geometry.m_n_cff_bits))
        return false;
    for (const PGMIO_PCF_OPTIONS* entry : options) {
        if (entry == nullptr || entry->m_option != USER_CODE_OPTION) continue;
        if (source.get_base_address() == nullptr || entry->m_addr < 0 ||
            uint64_t(entry->m_addr) >= source.get_byte_size())
            return false;
    }
    return source.get_unvm_bit_size() == 0 || source.get_unvm_base_address() != nullptr;
}

}  // namespace

namespace pgmio_f2p_olvan {

uint32_t get_cram_mapped_flash_addr(uint32_t r, uint32_t c, const PGMIO_RENDLE_CONSTANTS& geometry) {
    const uint32_t v = uint32_t{geometry.m_n_error_verify_bits} + 1;
    const uint32_t d = geometry.m_n_bits_per_shift - v;
    const uint32_t q = r / d;
    const uint32_t m = r % d;
    const uint32_t n_cols = geometry.m_n_cols;
    const uint32_t n_long = geometry.m_n_long_cols;
    const uint32_t base = c < n_long ? (n_long - c - 1) * geometry.m_n_words_per_long_col +
                                           (n_cols - n_long - 1) * geometry.m_n_words_per_short_col
                                     : (n_cols - c - 2) * geometry.m_n_words_per_short_col;
    const uint32_t word = uint16_t(c) == uint16_t(n_cols - 1) ? 0 : q + base + 1;
    return word * geometry.m_n_bits_per_shift + uint16_t(m + v);
}

void init_rdl_error_verify_bits(uint64_t flash_size, const PGMIO_RENDLE_CONSTANTS& geometry, unsigned char* flash) {
    const uint32_t s = geometry.m_n_bits_per_shift;
    F2P_REQUIRE(s != 0 && flash_size % s == 0, "(flash_size % rdl_consts->m_n_bits_per_shift) == 0");
    const uint32_t e = geometry.m_n_error_verify_bits;
    const uint64_t n_words = flash_size / s;
    for (uint64_t i = 0; i < n_words; ++i) {
        const uint32_t pattern = (i & 1) == 0 ? 2u : 1u;
        const uint64_t first = i * s;
        for (uint32_t k = 0; k < e; ++k) put_bit(flash, first + k, k < 8 && ((pattern >> k) & 1u) != 0);
    }
}

}  // namespace pgmio_f2p_olvan

void PGMIO_F2P::create_olvan_flash_data(const PGMIO_BITFIELD* source, PGMIO_BITFIELD** out, const ZOD_AVOICE* device,
                                        bool auto_user_code) {
    F2P_REQUIRE(out != nullptr, "flash_bitfield != NULL");
    *out = nullptr;
    F2P_REQUIRE(source != nullptr, "bitfield != NULL");
    F2P_REQUIRE(device != nullptr, "device != NULL");
    const PGMIO_PCF_FILE_INFO* info = pgmio_f2p_pcf_file_info(device, "device->get_pcf_info() != NULL");
    const uint64_t n_bits = info->get_device_bit_count();
    const uint64_t n_bytes = (n_bits + 7) / 8;

    PGMIO_BITFIELD* flash = nullptr;
    uint32_t user_code = 0;
    switch (device->get_user_family_type()) {
        case DEV_FAMILY_OLVAN3000A:
        case DEV_FAMILY_OLVAN7000A:
        case DEV_FAMILY_OLVAN7000AE:
        case DEV_FAMILY_OLVAN7000B:
        case DEV_FAMILY_OLVAN7000S: {
            if (source->get_byte_size() != n_bytes) return;
            flash =
                new PGMIO_BITFIELD("Programmer", n_bits, false, 0, false, source->get_unvm_bit_size(), false, 0, false);
            if (n_bytes != 0) std::memcpy(flash->get_base_address(), source->get_base_address(), n_bytes);
            break;
        }
        case DEV_FAMILY_OLVANV:
        case DEV_FAMILY_RENDLE: {
            const PGMIO_RENDLE_CONSTANTS* geometry_ptr = info->get_rendle_constants();
            F2P_REQUIRE(geometry_ptr != nullptr, "rdl_consts != NULL");
            const PGMIO_RENDLE_CONSTANTS& geometry = *geometry_ptr;
            F2P_REQUIRE(uint32_t{geometry.m_n_bits_per_shift} > uint32_t{geometry.m_n_error_verify_bits} + 1,
                        "rdl_consts->m_n_bits_per_shift > rdl_consts->m_n_error_verify_bits + 1");
            const PGMIO_PCF_OPTIONS_LIST* options = info->get_options_list();
            F2P_REQUIRE(options != nullptr, "option_list != NULL");
            if (!source_fits(*source, geometry, *options)) return;

            // Step 3: all ones, then the error-verify bits of every word.
            std::vector<unsigned char> work(n_bytes, 0xFF);
            pgmio_f2p_olvan::init_rdl_error_verify_bits(n_bits, geometry, work.data());

            // Step 4: column by column, each row's bit inverted at its address.
            // The walk keeps the row's word and position within the word instead
            // of dividing for every bit.
            const uint32_t s = geometry.m_n_bits_per_shift;
            const uint32_t e = geometry.m_n_error_verify_bits;
            const uint32_t d = s - e - 1;
            const uint32_t n_cols = geometry.m_n_cols;
            const uint32_t n_rows = geometry.m_n_rows;
            const uint64_t short_rows = uint64_t{d} * geometry.m_n_words_per_short_col;
            const unsigned char* src = source->get_base_address();
            for (uint32_t c = 0; c < n_cols; ++c) {
                const uint32_t rows =
                    c < geometry.m_n_long_cols ? n_rows : uint32_t(std::min<uint64_t>(n_rows, short_rows));
                if (rows == 0) continue;
                const uint32_t first = pgmio_f2p_olvan::get_cram_mapped_flash_addr(0, c, geometry);
                const bool last_column = uint16_t(c) == uint16_t(n_cols - 1);
                uint64_t word_start = first - (e + 1);  // the first row sits at position V
                uint32_t m = 0;
                uint64_t src_bit = c;
                for (uint32_t r = 0; r < rows; ++r, src_bit += n_cols) {
                    const uint64_t a = word_start + e + 1 + m;
                    F2P_REQUIRE(a < n_bits, "dst_flash_offset < flash_size");
                    F2P_REQUIRE(
                        a % s > e,
                        "(dst_flash_offset % rdl_consts->m_n_bits_per_shift) > rdl_consts->m_n_error_verify_bits");
                    put_bit(work.data(), a, !get_bit(src, src_bit));
                    if (++m == d) {
                        m = 0;
                        if (!last_column) word_start += s;
                    }
                }
            }

            // Step 5: the CFF bits, counting down from word F.
            const uint64_t f = (uint64_t{n_cols} - geometry.m_n_long_cols - 1) * geometry.m_n_words_per_short_col +
                               (uint64_t{geometry.m_n_long_cols} + 1) * geometry.m_n_words_per_long_col;
            const unsigned char* cff = source->get_cff_base_address();
            for (uint32_t k = 0; k < geometry.m_n_cff_bits; ++k) {
                const uint64_t a = (f - k) * s + geometry.m_cff_bit_index;
                F2P_REQUIRE(f >= k && a < n_bits, "dst_flash_offset < flash_size");
                put_bit(work.data(), a, !get_bit(cff, k));
            }

            // Step 6: the user code the source carries, and the ninth bit of
            // option 85. The device's option entries must lie in the array.
            F2P_REQUIRE(option_entries_inside(*options, FIXED_BIT_OPTION, n_bits) &&
                            option_entries_inside(*options, USER_CODE_OPTION, n_bits),
                        "option field inside the flash image");
            // The device form of get_jtag_user_code reads the code out of the
            // image's option-67 bits (checked to fit above) and keeps it as the
            // image's stored code; it changes no image bit.
            user_code = const_cast<PGMIO_BITFIELD*>(source)->get_jtag_user_code(device);
            uint32_t sum = 0;
            for (const PGMIO_PCF_OPTIONS* entry : *options) {
                if (entry == nullptr || entry->m_option != FIXED_BIT_OPTION) continue;
                sum += entry->m_size;
                if (sum == 9) {
                    F2P_REQUIRE(entry->m_size == 1, "(*list_iter)->m_size == 1");
                    copy_option_data(work.data(), uint32_t(entry->m_addr), entry->m_mask, 1, 0, 8);
                }
            }

            flash =
                new PGMIO_BITFIELD("Programmer", n_bits, false, 0, false, source->get_unvm_bit_size(), false, 0, false);
            // Step 7: the checksum of the array before the code is written.
            if (auto_user_code) {
                if (n_bytes != 0) std::memcpy(flash->get_base_address(), work.data(), n_bytes);
                user_code = flash->get_checksum(device, false, false);
            }
            // Step 8: the inverted code over the option-67 entries, low bits first.
            uint32_t shift = 0;
            const uint64_t inverted = ~user_code;
            for (const PGMIO_PCF_OPTIONS* entry : *options) {
                if (entry == nullptr || entry->m_option != USER_CODE_OPTION) continue;
                const uint32_t value = shift < 32 ? uint32_t(inverted >> shift) : 0;
                copy_option_data(work.data(), uint32_t(entry->m_addr), entry->m_mask, entry->m_size, value, 8);
                shift += entry->m_size;
            }
            if (n_bytes != 0) std::memcpy(flash->get_base_address(), work.data(), n_bytes);
            const uint64_t unvm_bytes = (uint64_t{source->get_unvm_bit_size()} + 7) / 8;
            if (unvm_bytes != 0)
                std::memcpy(flash->get_unvm_base_address(), source->get_unvm_base_address(), unvm_bytes);
            break;
        }
        default:
            MSG_INTERNAL_ERROR::report("Unrecognized family", "PGMIO", "pgmio_f2p", __LINE__);
    }

    // Step 9: what every family carries over.
    flash->set_jtag_user_code(user_code);
    flash->set_pof_id(source->get_pof_id());
    flash->set_crc_value(source->get_crc_value());
    flash->set_security(source->get_security());
    flash->set_checksum_action(source->get_checksum_action());
    // The on-chip flag is the image's nearest to the source's "ocpp" flag.
    flash->set_on_chip_cmp(source->is_on_chip_cmp());
    flash->set_core_list(source->get_core_list());
    flash->set_pfl_flag(source->get_pfl_flag());
    if (!source->get_clamp_vector().empty()) {
        std::string text;
        for (const std::string& clamp : source->get_clamp_vector()) text += clamp + ";";
        flash->set_clamp_vector(&text);
    }
    *out = flash;
}
