// The JTAG instruction codes, waits and fixed words of the MARROWICK
// internal-flash devices, shared by the two writers that program them: the
// SVF writer (pgmio_svf_marrowick.cpp, pgmio_svf_driver.cpp, the key
// programming in pgmio_svf_ekp.cpp) writes them into its scans, the STAPL
// writer's MARROWICK and MARROWICK_EKP sections (pgmio_jam_sections.cpp)
// declare them for the template's procedures, so the two cannot drift
// apart. fid_check is defined in pgmio_svf_marrowick.cpp.
#pragma once

#include <cstdint>

#include "pgmio_icb_words.h"

class ZOD_AVOICE;

namespace pgmio_marrowick_jtag {

// Instructions (10-bit instruction register).
constexpr unsigned k_address_shift = 0x203;  // the next data scan loads the 23-bit word address
constexpr unsigned k_read = 0x205;           // flash read: blank check, verify, feature id
constexpr unsigned k_program = 0x2F4;        // flash program
constexpr unsigned k_program_dsm = 0x3F4;    // DSM, done-bit and ICB program
constexpr unsigned k_dsm_clear = 0x3F2;
constexpr unsigned k_dsm_verify = 0x307;
constexpr unsigned k_enable_isp = 0x2CC;     // key programming and ICB programming
constexpr unsigned k_disable_isp = 0x201;
constexpr unsigned k_idcode = 0x006;
constexpr unsigned k_clamp = 5;              // boundary-scan preload of the ISP clamp
constexpr unsigned k_start_up = 0x00F;       // boundary-scan load of the start-up after the clamp
constexpr unsigned k_enter_isp = 716;
constexpr unsigned k_enter_isp_clamp = 563;  // in place of k_enter_isp in a device under the ISP clamp
constexpr unsigned k_enter_isp_background = 409;
constexpr unsigned k_exit_isp = 513;
constexpr unsigned k_exit_isp_background = 358;

// Waits in microseconds.
constexpr unsigned k_settle_us = 1;             // after the instructions of the flash run
constexpr unsigned k_clamp_settle_us = 5;       // after the clamp preload
constexpr unsigned k_long_settle_us = 350000;   // ISP entry and exit, DSM clear
constexpr unsigned k_key_isp_settle_us = 10000; // ISP entry and exit of the key programming
constexpr unsigned k_program_pulse_us = 320;
constexpr unsigned k_start_up_first_us = 150000;  // after the start-up's first clamp scan
constexpr unsigned k_start_up_second_us = 1000;   // after its second
constexpr int k_user_mode_delay_us = 20000;       // then, unless user setting 86 gives 87's value

// Flash geometry: bits worked between two address loads, the address
// register, the data word.
constexpr uint32_t k_block_bits = 0x4000;
constexpr unsigned k_address_bits = 23;
constexpr unsigned k_word_bits = 32;

// The done-bit pattern (the ICB marker word) and the second ICB pattern.
constexpr uint32_t k_done_pattern = PGMIO_ICB_MARKER_WORD;
constexpr uint32_t k_icb_second_pattern = PGMIO_ICB_SECOND_WORD;

// The feature-id read of a device: its byte address (by its flash word
// width, 64 or 128 bits), the expected word and its compare mask (by the
// family variant and part). False when the width is neither.
struct FID {
    uint32_t byte_address = 0;
    uint32_t expected = 0;
    uint32_t mask = 0;
};
bool fid_check(const ZOD_AVOICE& device, uint32_t flash_width, FID* fid);

}  // namespace pgmio_marrowick_jtag
