// Option data that the SOF output road puts into a configuration image: the
// partial-reconfiguration option bits of four families (into the option
// register) and the 64-bit ICB word of on-die flash devices (built from and
// read back into the internal-configuration options record), with the four
// bit-copy routines they use to move bit strings between byte buffers at any
// bit position.
//
// Callers: the output dispatch before it writes a SOF, the container writer,
// and anyone that needs bit copies by location.
//
// Bit k of a byte buffer is bit (k mod 8) of byte (k div 8). The bit copies
// move one source byte per step, split across two destination bytes.
#include <cstring>
#include <stdexcept>

#include "basekit/byte_order.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_format.h"
#include "pgmio_pcf_info_export.h"

#define OPTIONS_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_bitfield", __LINE__)

namespace {

constexpr uint32_t ICB_BYTES = 8;

// Option identifiers of the partial-reconfiguration option bits.
bool is_pr_option(uint32_t option) { return (option >= 133 && option <= 139) || (option >= 151 && option <= 155); }

// Families whose SOF carries the partial-reconfiguration option bits.
bool has_pr_options(int user_family) {
    return user_family == 8 || user_family == 9 || user_family == 19 || user_family == 62;
}

void to_le(uint32_t value, unsigned char (&bytes)[4]) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t from_le(const unsigned char (&bytes)[4]) {
    return gen_load_le32(bytes);
}

void dump_icb(const char* title, const unsigned char* icb) {
    if (!pgmio_debug_enabled(2)) return;
    pgmio_debug(2, "%s", title);
    for (uint32_t i = 0; i < ICB_BYTES; ++i) pgmio_debug(2, "index[%d] = 0x%02x", static_cast<int>(i), icb[i]);
}

// The ICB bit of each one-byte flag of the record.
struct FLAG_BIT {
    bool DSET_MK_DEV_OPTIONS_INFO::* member;
    uint32_t bit;
};
constexpr FLAG_BIT FLAG_BITS[] = {
    {&DSET_MK_DEV_OPTIONS_INFO::io_pullup, 2},        {&DSET_MK_DEV_OPTIONS_INFO::spi_io_pullup, 3},
    {&DSET_MK_DEV_OPTIONS_INFO::auto_reconfigure, 4}, {&DSET_MK_DEV_OPTIONS_INFO::isp_source, 5},
    {&DSET_MK_DEV_OPTIONS_INFO::secured_jtag, 6},     {&DSET_MK_DEV_OPTIONS_INFO::verify_protect, 7},
    {&DSET_MK_DEV_OPTIONS_INFO::epof, 8},             {&DSET_MK_DEV_OPTIONS_INFO::watchdog_enabled, 13},
    {&DSET_MK_DEV_OPTIONS_INFO::spi, 9},              {&DSET_MK_DEV_OPTIONS_INFO::fallback_enabled, 26},
    {&DSET_MK_DEV_OPTIONS_INFO::use_ssmclk, 10},      {&DSET_MK_DEV_OPTIONS_INFO::enable_test, 11},
    {&DSET_MK_DEV_OPTIONS_INFO::disable_test, 12},
};

// The ICB bits of each 32-bit member: its low `count` bits at `position`.
struct FIELD_BITS {
    uint32_t DSET_MK_DEV_OPTIONS_INFO::* member;
    uint32_t position;
    uint32_t count;
};
constexpr FIELD_BITS FIELD_BITS_TABLE[] = {
    {&DSET_MK_DEV_OPTIONS_INFO::por, 0, 2},
    {&DSET_MK_DEV_OPTIONS_INFO::watchdog_value, 14, 12},
    {&DSET_MK_DEV_OPTIONS_INFO::fallback_address, 27, 24},
};

}  // namespace

void PGMIO_BITFIELD::write_pr_options_bits_for_sof(const ZOD_AVOICE* device) {
    if (device == nullptr) OPTIONS_INTERNAL_ERROR("device != NULL");
    if (!has_pr_options(static_cast<int>(device->get_user_family_type()))) return;
    if (m_option_reg_array == nullptr) OPTIONS_INTERNAL_ERROR("m_option_reg_array != NULL");
    if (device->get_pcf_info() == nullptr) OPTIONS_INTERNAL_ERROR("device->get_pcf_info()!= NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree_list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (tree_list == nullptr) OPTIONS_INTERNAL_ERROR("tree_list != NULL");
    if (tree_list->empty()) throw std::out_of_range("invalid vector subscript");
    const PGMIO_PCF_OPTIONS_LIST* option_list = tree_list->front()->get_options_list();
    if (option_list == nullptr) OPTIONS_INTERNAL_ERROR("option_list != NULL");

    for (const PGMIO_PCF_OPTIONS* entry : *option_list) {
        if (entry == nullptr || !is_pr_option(entry->m_option)) continue;
        if (entry->m_size != 0 && entry->m_default_data == nullptr)
            OPTIONS_INTERNAL_ERROR("m_default_data != NULL");
        for (uint32_t i = 0; i < entry->m_size; ++i) {
            const uint32_t p = uint32_t(entry->m_position) + i;
            // The bit must lie inside the register, not one past it.
            if (p >= m_option_reg_bit_size) OPTIONS_INTERNAL_ERROR("start_index < m_option_reg_bit_size");
            // write_single_bit_by_location takes bit 0 of the byte; move bit i there.
            const unsigned char bit = static_cast<unsigned char>((entry->m_default_data[i / 8] >> (i % 8)) & 1u);
            unsigned char byte = bit;
            write_single_bit_by_location(m_option_reg_array, &byte, p);
        }
    }
}

void PGMIO_BITFIELD::write_mk_icb_data_for_sof(DSET_MK_DEV_OPTIONS_INFO* options) {
    if (options == nullptr) OPTIONS_INTERNAL_ERROR("internal_configuration_option != NULL");
    unsigned char* icb = pgmio_bitfield_alloc(ICB_BYTES);
    for (const FIELD_BITS& field : FIELD_BITS_TABLE) {
        unsigned char bytes[4];
        to_le(options->*field.member, bytes);
        write_bitstream_by_location(icb, bytes, field.position, field.count);
    }
    for (const FLAG_BIT& flag : FLAG_BITS) {
        unsigned char value = (options->*flag.member) ? 1 : 0;
        write_single_bit_by_location(icb, &value, flag.bit);
    }
    dump_icb("Dump icb_data - write", icb);
    set_icb_data(ICB_BYTES * 8, icb);
}

void PGMIO_BITFIELD::read_mk_icb_data_for_sof(DSET_MK_DEV_OPTIONS_INFO* options) {
    if (options == nullptr) OPTIONS_INTERNAL_ERROR("internal_configuration_option != NULL");
    if (m_icb_data == nullptr) OPTIONS_INTERNAL_ERROR("icb_data != NULL");
    if (m_icb_data_bit_size < ICB_BYTES * 8) OPTIONS_INTERNAL_ERROR("icb_data_bit_size >= 64");
    dump_icb("Dump icb_data - read", m_icb_data);
    for (const FIELD_BITS& field : FIELD_BITS_TABLE) {
        unsigned char bytes[4];
        to_le(options->*field.member, bytes);
        read_bitstream_by_location(bytes, m_icb_data, field.position, field.count);
        options->*field.member = from_le(bytes);
    }
    for (const FLAG_BIT& flag : FLAG_BITS) {
        unsigned char value = 0;
        read_single_bit_by_location(&value, m_icb_data, flag.bit);
        options->*flag.member = value != 0;
    }
}

void PGMIO_BITFIELD::write_bitstream_by_location(unsigned char* dest, unsigned char* source, uint32_t position,
                                                 uint32_t count) {
    if (dest == nullptr) OPTIONS_INTERNAL_ERROR("dest != NULL");
    if (source == nullptr) OPTIONS_INTERNAL_ERROR("source != NULL");
    const uint32_t shift = position % 8;
    unsigned char* out = dest + position / 8;
    for (uint32_t j = 0; uint64_t(j) * 8 < count; ++j) {
        const uint32_t left = count - j * 8;
        const unsigned mask = left >= 8 ? 0xFFu : (1u << left) - 1;
        const unsigned value = (source[j] & mask) << shift;
        const unsigned wide_mask = mask << shift;
        out[j] = static_cast<unsigned char>((out[j] & ~wide_mask) | (value & 0xFF));
        if ((wide_mask >> 8) != 0)
            out[j + 1] = static_cast<unsigned char>((out[j + 1] & ~(wide_mask >> 8)) | (value >> 8));
    }
}

void PGMIO_BITFIELD::read_bitstream_by_location(unsigned char* dest, unsigned char* source, uint32_t position,
                                                uint32_t count) {
    if (dest == nullptr) OPTIONS_INTERNAL_ERROR("dest != NULL");
    if (source == nullptr) OPTIONS_INTERNAL_ERROR("source != NULL");
    const uint32_t shift = position % 8;
    const unsigned char* in = source + position / 8;
    for (uint32_t j = 0; uint64_t(j) * 8 < count; ++j) {
        const uint32_t left = count - j * 8;
        const uint32_t n = left >= 8 ? 8 : left;
        const unsigned mask = n == 8 ? 0xFFu : (1u << n) - 1;
        unsigned value = unsigned(in[j]) >> shift;
        // Only touch the next source byte when the bits reach into it.
        if (shift + n > 8) value |= unsigned(in[j + 1]) << (8 - shift);
        dest[j] = static_cast<unsigned char>((dest[j] & ~mask) | (value & mask));
    }
}

void PGMIO_BITFIELD::write_single_bit_by_location(unsigned char* dest, unsigned char* source, uint32_t position) {
    if (dest == nullptr) OPTIONS_INTERNAL_ERROR("dest != NULL");
    if (source == nullptr) OPTIONS_INTERNAL_ERROR("source != NULL");
    const auto mask = static_cast<unsigned char>(1u << (position % 8));
    if (*source & 1u)
        dest[position / 8] |= mask;
    else
        dest[position / 8] &= static_cast<unsigned char>(~mask);
}

void PGMIO_BITFIELD::read_single_bit_by_location(unsigned char* dest, unsigned char* source, uint32_t position) {
    if (dest == nullptr) OPTIONS_INTERNAL_ERROR("dest != NULL");
    if (source == nullptr) OPTIONS_INTERNAL_ERROR("source != NULL");
    *dest = static_cast<unsigned char>((source[position / 8] >> (position % 8)) & 1u);
}

#undef OPTIONS_INTERNAL_ERROR
