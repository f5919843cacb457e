// The JTAG instruction codes, waits and silicon-id layout of the LCV
// configuration devices, shared by the two writers that program them: the
// SVF writer writes them into its scans, the STAPL writer declares them in
// its LCV section for the template's procedures.
#pragma once

#include <cstdint>

namespace pgmio_lcv_jtag {

constexpr unsigned k_enter_isp = 68;            // ISP entry of the LCV pass
constexpr unsigned k_exit_isp = 74;             // disable-ISP at the close
constexpr unsigned k_load_program_data = 6;     // before the first slice of row 0
constexpr unsigned k_read_status = 62;
constexpr unsigned k_read_silicon_id = 66;
constexpr unsigned k_reset_row_address = 266;
constexpr unsigned k_load_row_address = 270;
constexpr unsigned k_erase = 402;
constexpr unsigned k_program = 406;
constexpr unsigned k_read_margin_low = 410;
constexpr unsigned k_read_normal = 290;
constexpr unsigned k_read_margin_high = 414;

// Settle times in microseconds.
constexpr unsigned k_isp_wait_us = 1000;
constexpr unsigned k_instruction_wait_us = 5;
constexpr unsigned k_read_wait_us = 20;

constexpr unsigned k_slices = 16;
// The word of row 0 that holds the done bits.
constexpr unsigned k_done_word = 1;

// The program pulse (microseconds) and the erase time (milliseconds) at a
// programming voltage code, never below the pass's defaults.
constexpr uint32_t program_pulse_us(int voltage, uint32_t pulse) {
    const uint32_t floor = voltage == 4 ? 300 : 900;
    return pulse > floor ? pulse : floor;
}
constexpr uint32_t erase_ms(int voltage, uint32_t pulse) {
    const uint32_t floor = voltage == 4 ? 29000 : 44000;
    return pulse > floor ? pulse : floor;
}

// The 32-bit silicon-id compare of one device from its four values and
// their verify-mask words, value k being index first + k: index i fills
// bits 8 (3 - i) to 8 (3 - i) + 7, bit 0 first; index 3, the lowest byte,
// is never compared. False when an index lies beyond 3.
inline bool silicon_id_compare(const unsigned short* values, const uint32_t* masks, uint64_t first, uint32_t* value,
                               uint32_t* mask) {
    *value = 0;
    *mask = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const uint64_t index = first + k;
        if (index > 3) return false;
        if (index == 3) continue;
        const unsigned shift = static_cast<unsigned>(8 * (3 - index));
        *value |= uint32_t{static_cast<unsigned char>(values[k])} << shift;
        *mask |= uint32_t{static_cast<unsigned char>(masks[k])} << shift;
    }
    return true;
}

}  // namespace pgmio_lcv_jtag
