// The JTAG side of the OLVAN7000 EEPROM CPLDs, shared by the two writers
// that program them: the SVF writer writes these instruction codes and
// waits into its scans, and the STAPL writer declares them in its OLVAN7000
// section for the template's procedures; both build the silicon-id read and
// the verify and blank-check masks through the functions below, so the two
// files cannot disagree.
//
// Functions defined in pgm/pgmio/stapl/pgmio_cpld_row_order.cpp.
#pragma once

#include <cstdint>

#include "pgmio_export.h"

struct PGMIO_PCF_NODE;

namespace pgmio_7k_jtag {

constexpr unsigned k_isp_enter = 113;   // ISP entry of the class
constexpr unsigned k_isp_exit = 121;    // ISP exit of the class
constexpr unsigned k_test_mode = 6;     // TM
constexpr unsigned k_pulse = 10;        // NTPW: held for the program or erase pulse
constexpr unsigned k_bulk_erase = 14;   // BE
constexpr unsigned k_flood = 18;        // flood all chains
constexpr unsigned k_adsr[2] = {22, 26};  // select ADSR1, ADSR2
constexpr unsigned k_wlsr = 30;         // WLSR select
constexpr unsigned k_mcsc[2] = {34, 38};  // select MCSC1, MCSC2
constexpr unsigned k_margin_low = 54;
constexpr unsigned k_margin_normal = 58;
constexpr unsigned k_margin_high = 50;
// What a device of the class that takes no part in a scan is loaded with.
constexpr unsigned k_idle = 62;

constexpr unsigned k_settle_us = 5;         // after an instruction load
constexpr unsigned k_margin_settle_us = 15; // after a margin instruction
constexpr unsigned k_isp_settle_us = 1000;  // after the ISP entry and exit
constexpr unsigned k_erase_pulse_ms = 100;
constexpr unsigned k_program_pulse_ms = 30;

// Word lines from this one on are macrocell word lines of 16 words.
constexpr unsigned k_first_macrocell_wl = 89;
// Words of an array word line.
constexpr unsigned k_words = 80;

// Whether a word-line select register (WLSR) of n bits holds the bits the
// selection of word line c sets, as both writers set them: 107 - c and
// n - 1 - c below word line 108, n + 19 - c from 128 on (word lines 108 to
// 127 do not exist, nothing is set). A device selected in a word line its
// register cannot hold is refused by the STAPL writer, whose template
// indexes the select scan with these numbers.
constexpr bool word_line_fits(uint64_t n, uint64_t c) {
    if (c < 108) return 107 - c < n && c < n;
    if (c < 128) return true;
    return c <= n + 19;
}

}  // namespace pgmio_7k_jtag

// The 80 expected and 80 mask words of the silicon-id read of one device
// (word line 0): its two silicon-id entries `entries` (column 0), the values
// of its usable parameter set, its LAB count and part type. False when the
// record's entries do not fit (a column other than 0, more values than the
// set holds, a word or bit outside the 80 words): the caller reports the
// internal error.
PGMIO_EXPORT bool pgmio_7k_silicon_id_words(uint32_t part_type, uint32_t n_labs, const PGMIO_PCF_NODE* entries,
                                            const unsigned short* values, unsigned n_values, uint32_t* expected,
                                            uint32_t* mask);

// The mask bits a part type leaves out of the compare of every verify and
// blank check: `bits` of word `word` of column `column`. False for a part
// type without such bits.
PGMIO_EXPORT bool pgmio_7k_mask_fix(uint32_t part_type, uint32_t* column, uint32_t* word, uint32_t* bits);

namespace pgmio_7k_jtag {

// A verify-only run of these part types leaves the done bits out of its
// compare: each done-bit entry (which lies in word line 0) clears its
// first data word's bits from mask word 1 of word line 0. The programming
// run's verify compares them.
constexpr unsigned k_done_column = 0;
constexpr unsigned k_done_mask_word = 1;
constexpr bool verify_run_skips_done_bits(uint32_t part_type) {
    return part_type == 685 || part_type == 701 || part_type == 324;
}

}  // namespace pgmio_7k_jtag
