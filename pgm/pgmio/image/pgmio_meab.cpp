// MEAB-RAM bit mirroring (see h/pgmio_meab.h).
//
// Used by the container reader (pgmio_pof_reader.cpp), the device-file
// reader, the image checksum and the output dispatch.
#include "pgmio_meab.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

// Reports under the fixed source name "pgmio_pof" with the line of the use. The callers carry on
// as if the tested value were good, so they rely on report not coming back.
#define MEAB_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_pof", __LINE__)

namespace {

// Families outside this list leave both entry points early, with the image and its tainted flag
// unchanged.
bool is_meab_family(DEV_FAMILY_ENUM family) {
    switch (family) {
        case DEV_FAMILY_RILK:
        case DEV_FAMILY_WENDRAL10LP:
        case DEV_FAMILY_WENDRALIVE:
        case DEV_FAMILY_FENNICK:
        case DEV_FAMILY_DRUVAN:
            return true;
        default:
            return false;
    }
}

// What the mirror of one image needs from the device database.
struct MEAB_PLAN {
    uint64_t frame_bits = 0;
    const PGMIO_ERAM_LOCATIONS* columns = nullptr;
    uint16_t n_columns = 0;
};

// The device's first record, its frame constants and column records. A
// device without them is a device-database fault: internal error.
MEAB_PLAN plan_of(const ZOD_AVOICE* device) {
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    if (!container) MEAB_INTERNAL_ERROR("device->get_pcf_info() != NULL");
    std::string pcf_name = device->get_pcf();
    // The container is asked by lower-case name, so the device's name is folded first, ASCII
    // letters only.
    for (char& c : pcf_name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(pcf_name);
    const PGMIO_PCF_FILE_INFO* first = records->at(0);
    if (!first) MEAB_INTERNAL_ERROR("pcf_file_info != NULL");
    const PGMIO_F2P_CONSTANTS* f2p = first->get_f2p_constants();
    if (!f2p) MEAB_INTERNAL_ERROR("f2p_constants != NULL");
    const PGMIO_ERAM_LOCATIONS* columns = first->get_eram_locations();
    if (!columns) MEAB_INTERNAL_ERROR("meab_ram_column_info != NULL");
    // check_image and mirror both divide by this value, so zero has to be stopped here.
    if (f2p->m_frame_bits == 0) MEAB_INTERNAL_ERROR("n_frame_bits != 0");
    return MEAB_PLAN{f2p->m_frame_bits, columns, first->get_n_eram_locations()};
}

// One value for each way an image can fail, so that one caller can turn it into its own internal
// error text and the other into a plain false.
enum class IMAGE_FAULT { NONE, NO_BITS, NOT_WHOLE_FRAMES, NO_DATA, RUN_START_PAST_END, RUN_END_PAST_END };

// Checks the image against the plan without touching it. The highest bit a
// column record reaches is that of its last row and last row offset, since
// every term of the start index grows with j and k.
IMAGE_FAULT check_image(const MEAB_PLAN& plan, const PGMIO_BITFIELD* image) {
    const uint64_t n_bits = image->get_qword_bit_size();
    if (n_bits == 0) return IMAGE_FAULT::NO_BITS;
    if (n_bits % plan.frame_bits != 0) return IMAGE_FAULT::NOT_WHOLE_FRAMES;
    if (!image->get_base_address()) return IMAGE_FAULT::NO_DATA;
    const uint64_t n_frames = n_bits / plan.frame_bits;
    for (uint16_t e = 0; e < plan.n_columns; ++e) {
        const PGMIO_ERAM_LOCATIONS& col = plan.columns[e];
        // These records move nothing in mirror: a run below two bits has no pair to swap, and zero
        // rows or offsets give empty loops. Skipping them also keeps the "- 1u" terms below from
        // wrapping.
        if (col.m_col_size < 2 || col.m_n_row == 0 || col.m_row_size == 0) continue;
        const uint64_t last_row = uint64_t{col.m_start_row} + uint64_t{col.m_n_row - 1u} * col.m_row_step +
                                  uint64_t{col.m_row_size - 1u};
        // Row r owns n_frames consecutive bits, and m_start_column is an offset from their start.
        // With 100 frames, start row 2, 3 rows in steps of 10, row size 4 and start column 5, the
        // last row is 2 + 20 + 3 = 25 and the last run starts at bit 2505. A run of 8 bits then
        // ends at 2512.
        const uint64_t last_start = n_frames * last_row + col.m_start_column;
        if (last_start >= n_bits) return IMAGE_FAULT::RUN_START_PAST_END;
        if (last_start + col.m_col_size - 1u >= n_bits) return IMAGE_FAULT::RUN_END_PAST_END;
    }
    return IMAGE_FAULT::NONE;
}

// Bit 0 is the lowest bit of byte 0, so bit 10 is mask 4 of byte 1. Equal bits return without a
// write; differing bits are swapped by flipping both, which also works when both lie in one byte.
inline void swap_bits(uint8_t* data, uint64_t a, uint64_t b) {
    const uint8_t mask_a = static_cast<uint8_t>(1u << (a & 7u));
    const uint8_t mask_b = static_cast<uint8_t>(1u << (b & 7u));
    uint8_t& byte_a = data[a >> 3];
    uint8_t& byte_b = data[b >> 3];
    const bool bit_a = (byte_a & mask_a) != 0;
    const bool bit_b = (byte_b & mask_b) != 0;
    if (bit_a == bit_b) return;
    byte_a ^= mask_a;
    byte_b ^= mask_b;
}

// Mirrors every run (the image was checked) and inverts the tainted flag.
void mirror(const MEAB_PLAN& plan, PGMIO_BITFIELD* image) {
    uint8_t* data = reinterpret_cast<uint8_t*>(image->get_base_address());
    const uint64_t n_frames = image->get_qword_bit_size() / plan.frame_bits;
    for (uint16_t e = 0; e < plan.n_columns; ++e) {
        const PGMIO_ERAM_LOCATIONS& col = plan.columns[e];
        // Rounds down, so the middle bit of an odd run stays put: a run of 5 swaps 0 with 4 and 1
        // with 3.
        const uint64_t half = col.m_col_size / 2u;
        if (half == 0) continue;
        for (uint64_t j = 0; j < col.m_n_row; ++j) {
            for (uint64_t k = 0; k < col.m_row_size; ++k) {
                // Must stay the same formula as in check_image, whose bound is what keeps
                // swap_bits inside the image.
                const uint64_t u = n_frames * (col.m_start_row + j * col.m_row_step + k) + col.m_start_column;
                for (uint64_t i = 0; i < half; ++i) swap_bits(data, u + i, u + col.m_col_size - 1u - i);
            }
        }
    }
    // Toggled rather than set, because reversing a run a second time restores it. It also flips
    // when the record has no columns.
    image->set_tainted_flag(!image->get_tainted_flag());
}

}  // namespace

// Strict form: an image that does not fit the device is an internal error. The check is complete
// before the first bit moves, so a fault cannot leave a half-mirrored image.
void pgmio_swap_meab_ram_bits(const ZOD_AVOICE* device, PGMIO_BITFIELD* image) {
    if (!device) MEAB_INTERNAL_ERROR("device");
    if (!image) MEAB_INTERNAL_ERROR("bitfield");
    if (!is_meab_family(device->get_user_family_type())) return;
    const MEAB_PLAN plan = plan_of(device);
    switch (check_image(plan, image)) {
        case IMAGE_FAULT::NONE:
            break;
        case IMAGE_FAULT::NO_BITS:
            // This case and those below have no break; they count on report not returning, or
            // control would fall through to the next text and finally to mirror.
            MEAB_INTERNAL_ERROR("n_cram_bits != 0");
        case IMAGE_FAULT::NOT_WHOLE_FRAMES:
            MEAB_INTERNAL_ERROR("n_cram_bits % n_frame_bits == 0");
        case IMAGE_FAULT::NO_DATA:
            MEAB_INTERNAL_ERROR("cram_array");
        case IMAGE_FAULT::RUN_START_PAST_END:
            MEAB_INTERNAL_ERROR("left_meab_ram_bit_index < n_cram_bits");
        case IMAGE_FAULT::RUN_END_PAST_END:
            MEAB_INTERNAL_ERROR("right_meab_ram_bit_index < n_cram_bits");
    }
    mirror(plan, image);
}

// Form for images that come from a file: one that does not fit gives false and stays untouched,
// and the container reader then refuses the file. A null argument or a device without its
// constants is still an internal error. True also covers families that need no mirroring.
bool pgmio_try_swap_meab_ram_bits(const ZOD_AVOICE* device, PGMIO_BITFIELD* image) {
    if (!device) MEAB_INTERNAL_ERROR("device");
    if (!image) MEAB_INTERNAL_ERROR("bitfield");
    if (!is_meab_family(device->get_user_family_type())) return true;
    const MEAB_PLAN plan = plan_of(device);
    if (check_image(plan, image) != IMAGE_FAULT::NONE) return false;
    mirror(plan, image);
    return true;
}

#undef MEAB_INTERNAL_ERROR
