// Checksums and JTAG user codes of a configuration image (members of
// PGMIO_BITFIELD): the byte sum with an optional user-code field left out,
// the Rendle variant that clears single option bits first, the per-family
// checksum that the writers store, the byte sum of a secondary image, the
// user code read out of the image's bits, and the automatic user code that
// some families write back into the image.
//
// Callers: the container writer, the chain element and the object-model
// writers.
//
// Sums are unsigned 32-bit and wrap; they run over whole buffers with a
// 64-bit accumulator. Field positions come from the device's first
// programming-control record; positions that do not fit the image are
// broken invariants, reported before any byte is read.
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "devinfo/devinfo.h"
#include "flashdb/flashdb.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_byte_sum.h"
#include "pgmio_device_export.h"
#include "pgmio_meab.h"
#include "pgmio_pcf_info_export.h"

#define CHECKSUM_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_bitfield", __LINE__)

namespace {

constexpr uint32_t USER_CODE_OPTION = 10;      // the user-code field
constexpr uint32_t USER_CODE_BIT_OPTION = 67;  // one user-code bit (byte, mask)

// Mask of the valid bits of the last byte of an area of `bits` bits.
unsigned char last_byte_mask(uint64_t bits) {
    const unsigned rest = static_cast<unsigned>(bits % 8);
    return rest == 0 ? 0xFF : static_cast<unsigned char>((1u << rest) - 1);
}

// Sum of an area: every byte, the last one masked to the valid bits.
uint64_t sum_area(const unsigned char* data, uint64_t bits) {
    if (data == nullptr || bits == 0) return 0;
    const uint64_t n = bits / 8 + (bits % 8 != 0 ? 1 : 0);
    return pgmio_sum_bytes(data, n - 1) + (data[n - 1] & last_byte_mask(bits));
}

// Whether the generic flash database claims the device (such flashes need
// no programming-control data).
bool is_generic_flash(const ZOD_AVOICE* device) {
    return GFPDB_HELPER::is_gfpdb_flash(device->get_name(), static_cast<int32_t>(device->get_user_family_type()),
                                        true, false);
}

[[noreturn]] void throw_subscript() { throw std::out_of_range("invalid vector subscript"); }

// The first programming-control record of the device.
const PGMIO_PCF_FILE_INFO* first_record(const ZOD_AVOICE* device) {
    if (device->get_pcf_info() == nullptr) CHECKSUM_INTERNAL_ERROR("device->get_pcf_info()!= NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree_list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (tree_list == nullptr) CHECKSUM_INTERNAL_ERROR("tree_list != NULL");
    if (tree_list->empty()) throw_subscript();
    return tree_list->front();
}

const PGMIO_PCF_OPTIONS_LIST& option_list_of(const PGMIO_PCF_FILE_INFO* record) {
    const PGMIO_PCF_OPTIONS_LIST* list = record->get_options_list();
    if (list == nullptr) CHECKSUM_INTERNAL_ERROR("option_list != NULL");
    return *list;
}

// Galloch devices keep their option bits at a byte address of the record's
// constants; every other family counts from bit 0.
uint64_t galloch_base(const ZOD_AVOICE* device, const PGMIO_PCF_FILE_INFO* record) {
    if (device->get_family_type() != 70) return 0;
    return 8 * uint64_t(record->get_galloch_constants(0xFFFF)->m_option_bits_addr);
}

// The device's configuration bit count less the width of the user-code field
// at its end; a device smaller than the field is a broken invariant.
uint32_t field_at_end(const PGMIO_PCF_FILE_INFO* record, uint32_t width) {
    const uint32_t d = record->get_device_bit_count();
    if (d < width) CHECKSUM_INTERNAL_ERROR("device_bit_count >= user_code_bits");
    return d - width;
}

bool bit_of(const unsigned char* data, uint64_t k) { return ((data[k / 8] >> (k % 8)) & 1u) != 0; }

}  // namespace

uint32_t PGMIO_BITFIELD::compute_checksum(const ZOD_AVOICE* device, bool include_field, uint32_t start,
                                          uint32_t length) const {
    const uint64_t fb = start / 8;
    const uint64_t lb = length != 0 ? (uint64_t(start) + length - 1) / 8 : fb;
    const uint64_t n = m_byte_size;
    const unsigned char* data = m_data;
    // The field must end inside the main area (checked before anything is
    // read or mirrored).
    if (n != 0 && data != nullptr && lb > n - 1) CHECKSUM_INTERNAL_ERROR("end_byte <= i");

    // A tainted image holds its MEAB-RAM runs mirrored, and the sum is over
    // the file order. Mirroring is its own inverse and touches only the runs,
    // so the runs are put back in file order for the sum and mirrored again
    // afterwards (also when the sum is left by an exception) instead of
    // copying the whole image.
    struct MIRRORED {
        const ZOD_AVOICE* device = nullptr;
        PGMIO_BITFIELD* image = nullptr;
        ~MIRRORED() {
            if (image != nullptr) pgmio_swap_meab_ram_bits(device, image);
        }
    } mirrored;
    if (device != nullptr && m_tainted) {
        auto* self = const_cast<PGMIO_BITFIELD*>(this);
        pgmio_swap_meab_ram_bits(device, self);
        mirrored.device = device;
        mirrored.image = self;
    }

    uint64_t sum = 0;
    if (n != 0 && data != nullptr) {
        const uint64_t last = n - 1;
        if (include_field) {
            sum += pgmio_sum_bytes(data, last);
        } else {
            // Bytes before and after the field whole, the field's bytes by mask.
            const uint64_t before = fb < last ? fb : last;
            sum += pgmio_sum_bytes(data, before);
            for (uint64_t i = fb; i <= lb && i < last; ++i) {
                unsigned char mask = 0;
                if (length != 0) {
                    const unsigned char low = i == fb ? static_cast<unsigned char>((1u << (start % 8)) - 1) : 0;
                    const unsigned end_bit = static_cast<unsigned>((uint64_t(start) + length) % 8);
                    const unsigned char high =
                        (i == lb && end_bit != 0) ? static_cast<unsigned char>(0xFFu << end_bit) : 0;
                    if ((low & high) != 0) CHECKSUM_INTERNAL_ERROR("(low_mask & high_mask) == 0");
                    mask = low | high;
                }
                sum += data[i] & mask;
            }
            if (lb + 1 < last) sum += pgmio_sum_bytes(data + lb + 1, last - (lb + 1));
        }
        if (include_field || lb != last) sum += data[last] & last_byte_mask(m_bit_size);
    }

    sum += sum_area(m_cff_data, m_cff_bit_size);
    return static_cast<uint32_t>(sum);
}

uint32_t PGMIO_BITFIELD::compute_rendle_checksum(const ZOD_AVOICE* device, bool include_field,
                                                 bool user_flash) const {
    const unsigned char* data = user_flash ? m_unvm_data : m_data;
    const uint64_t bits = user_flash ? m_unvm_bit_size : m_bit_size;
    if (data == nullptr || bits == 0) return 0;
    const uint64_t n = bits / 8 + (bits % 8 != 0 ? 1 : 0);
    uint64_t sum = sum_area(data, bits);

    if (!include_field && !user_flash) {
        // The user-code bits are left out: the bits of each entry's mask are
        // cleared in its byte. Collect the masks per byte first, then take
        // the cleared bits off the whole sum, so nothing is copied.
        if (device == nullptr) CHECKSUM_INTERNAL_ERROR("device != NULL");
        std::map<uint64_t, unsigned char> cleared;
        for (const PGMIO_PCF_OPTIONS* entry : option_list_of(first_record(device))) {
            if (entry == nullptr || entry->m_option != USER_CODE_BIT_OPTION) continue;
            if (entry->m_size != 1) CHECKSUM_INTERNAL_ERROR("(*list_iter)->m_size == 1");
            if (entry->m_addr < 0 || uint64_t(entry->m_addr) >= n) CHECKSUM_INTERNAL_ERROR("m_addr < n_bytes");
            cleared[uint64_t(entry->m_addr)] |= entry->m_mask;
        }
        for (const auto& [index, mask] : cleared) {
            unsigned char byte = data[index];
            if (index == n - 1) byte &= last_byte_mask(bits);
            sum -= byte & mask;
        }
    }
    return static_cast<uint32_t>(sum);
}

uint32_t PGMIO_BITFIELD::get_checksum(const ZOD_AVOICE* device, bool include_field, bool user_flash) const {
    if (device == nullptr) CHECKSUM_INTERNAL_ERROR("device != NULL");
    if (device->get_info() != nullptr && device->get_info()->support_ba_flow)
        CHECKSUM_INTERNAL_ERROR("!device->get_info()->support_ba_flow");
    const int user_family = static_cast<int>(device->get_user_family_type());
    if (!is_generic_flash(device)) {
        if (device->get_pcf_info() == nullptr) CHECKSUM_INTERNAL_ERROR("device->get_pcf_info()!= NULL");
        if (!device->get_pcf().empty() && device->get_pcf_info()->get_pcf_file_info(device->get_pcf()) == nullptr)
            CHECKSUM_INTERNAL_ERROR("tree_list != NULL");
    }

    switch (user_family) {
    case 10:
    case 25:
        return compute_checksum(device, true, 0, 0);
    case 26:
    case 70: {
        const PGMIO_PCF_FILE_INFO* record = first_record(device);
        const uint64_t base = galloch_base(device, record);
        uint32_t result = 0;
        for (const PGMIO_PCF_OPTIONS* entry : option_list_of(record)) {
            if (entry == nullptr || entry->m_option != USER_CODE_OPTION) continue;
            const uint64_t field_start = base + uint64_t(int64_t(entry->m_addr));
            if (field_start > 0xFFFFFFFFu) CHECKSUM_INTERNAL_ERROR("end_byte <= i");
            result = compute_checksum(device, include_field, static_cast<uint32_t>(field_start), entry->m_size);
        }
        return result;
    }
    case 42:
    case 44:
    case 45:
    case 43:
    case 46: {
        const uint32_t width = user_code_bits_at_end(user_family);
        return compute_checksum(device, include_field, field_at_end(first_record(device), width), width);
    }
    case 48:
    case 69:
        return compute_rendle_checksum(device, include_field, user_flash);
    default:
        return compute_checksum(device, include_field, 0, 0);
    }
}

uint32_t PGMIO_BITFIELD::get_sec_checksum(unsigned i) const {
    const PGMIO_SEC_BITFIELD* sec = sec_at(i);
    if (sec == nullptr) CHECKSUM_INTERNAL_ERROR("sec_bitfield != NULL");
    const unsigned char* data = sec->get_base_address();
    if (data == nullptr) return 0;
    return static_cast<uint32_t>(pgmio_sum_bytes(data, sec->get_byte_size()));
}

uint32_t PGMIO_BITFIELD::user_code_bits_at_end(int family) {
    switch (family) {
    case 42:
    case 44:
    case 45: return 32;
    case 43:
    case 46: return 16;
    default: return 0;
    }
}

void PGMIO_BITFIELD::check_user_code_bits(const PGMIO_PCF_FILE_INFO* record, uint64_t n_bytes) {
    uint32_t count = 0;
    for (const PGMIO_PCF_OPTIONS* entry : option_list_of(record)) {
        if (entry == nullptr || entry->m_option != USER_CODE_BIT_OPTION) continue;
        if (entry->m_size != 1) CHECKSUM_INTERNAL_ERROR("(*list_iter)->m_size == 1");
        if (entry->m_addr < 0 || uint64_t(entry->m_addr) >= n_bytes) CHECKSUM_INTERNAL_ERROR("m_addr < n_bytes");
        ++count;
    }
    if (count != 32) CHECKSUM_INTERNAL_ERROR("jtag_uc_bit_count == 32");
}

uint32_t PGMIO_BITFIELD::get_jtag_user_code(const ZOD_AVOICE* device) {
    if (device == nullptr) CHECKSUM_INTERNAL_ERROR("device != NULL");
    if (device->get_family_type() == 74) return m_jtag_user_code;
    const PGMIO_PCF_FILE_INFO* record = first_record(device);

    switch (static_cast<int>(device->get_user_family_type())) {
    case 25:
    case 26:
    case 70: {
        uint64_t s = galloch_base(device, record);
        uint32_t n = 0;
        for (const PGMIO_PCF_OPTIONS* entry : option_list_of(record)) {
            if (entry == nullptr || entry->m_option != USER_CODE_OPTION) continue;
            s += uint64_t(int64_t(entry->m_addr));
            n = entry->m_size;
        }
        if (n != 0 && (m_data == nullptr || s >= m_bit_size || n > m_bit_size - s))
            CHECKSUM_INTERNAL_ERROR("user_code_start + user_code_bits <= bit_size");
        uint32_t code = 0;
        for (uint32_t k = 0; k < n; ++k)
            if (bit_of(m_data, s + k)) code |= 1u << (k % 32);
        m_jtag_user_code = code;
        return code;
    }
    case 42:
    case 44:
    case 45:
    case 43:
    case 46: {
        const uint32_t width = user_code_bits_at_end(static_cast<int>(device->get_user_family_type()));
        if (m_data == nullptr || m_bit_size < width) CHECKSUM_INTERNAL_ERROR("bit_size >= user_code_bits");
        uint32_t code = 0;
        for (uint32_t k = 0; k < width; ++k)
            if (bit_of(m_data, m_bit_size - width + k)) code |= 1u << k;
        m_jtag_user_code = code;
        return code;
    }
    case 48:
    case 69: {
        const PGMIO_PCF_OPTIONS_LIST& options = option_list_of(record);
        check_user_code_bits(record, m_data != nullptr ? m_byte_size : 0);
        uint32_t work = 0;
        uint32_t i = 0;
        for (const PGMIO_PCF_OPTIONS* entry : options) {
            if (entry == nullptr || entry->m_option != USER_CODE_BIT_OPTION) continue;
            if ((m_data[entry->m_addr] & entry->m_mask) != 0) work |= 1u << i;
            ++i;
        }
        m_jtag_user_code = ~work;
        return m_jtag_user_code;
    }
    default:
        return m_jtag_user_code;
    }
}

void PGMIO_BITFIELD::set_auto_usercode(const ZOD_AVOICE* device) {
    if (device == nullptr) CHECKSUM_INTERNAL_ERROR("device != NULL");
    const PGMIO_PCF_FILE_INFO* record = first_record(device);
    const int family = static_cast<int>(device->get_family_type());
    const uint32_t width = user_code_bits_at_end(family);
    if (width == 0) {
        m_jtag_user_code = compute_checksum(device, false, 0, 0);
        return;
    }
    const uint32_t start = field_at_end(record, width);
    // compute_checksum checks that the field ends inside the main area, so
    // the bits written below lie inside it.
    const uint32_t c = compute_checksum(device, false, start, width);
    if (m_data == nullptr || uint64_t(start) + width > m_byte_size * 8)
        CHECKSUM_INTERNAL_ERROR("user_code_start + user_code_bits <= bit_size");
    for (uint32_t k = 0; k < width; ++k) {
        const uint64_t bit = uint64_t(start) + k;
        const auto mask = static_cast<unsigned char>(1u << (bit % 8));
        if ((c >> k) & 1u)
            m_data[bit / 8] |= mask;
        else
            m_data[bit / 8] &= static_cast<unsigned char>(~mask);
    }
    m_jtag_user_code = c;
}

#undef CHECKSUM_INTERNAL_ERROR
