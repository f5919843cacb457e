// The JTAG instruction codes, settle times and pulses of OLVAN7000AE-class
// programming, shared by the two writers that program such devices: the SVF
// writer writes them into its scans, the STAPL writer declares them in the
// OLVAN7000AE section for the template's procedures.
#pragma once

#include <cstdint>

namespace pgmio_7kae_jtag {

constexpr unsigned k_isp_enter = 818;        // enter ISP mode
constexpr unsigned k_isp_enter_clamp = 206;  // enter ISP mode, pins held by the clamp
constexpr unsigned k_isp_exit = 6;           // leave ISP mode
constexpr unsigned k_clamp = 85;             // load the clamp values into the boundary-scan cells
constexpr unsigned k_erase = 10;             // bulk erase, held for the erase pulse
constexpr unsigned k_select = 14;            // word-line select
constexpr unsigned k_program = 18;           // program the word line loaded
constexpr unsigned k_data_low = 30;          // word-line data, margin low
constexpr unsigned k_data_normal = 22;       // word-line data, margin normal
constexpr unsigned k_data_high = 26;         // word-line data, margin high

constexpr unsigned k_settle_us = 5;          // after every instruction of the pass
constexpr unsigned k_isp_settle_us = 1000;   // after the ISP entry and exit
constexpr unsigned k_7000b_pulse_us = 1000;  // the 7000B algorithm's pulse before the program instruction

constexpr unsigned k_erase_pulse_ms = 100;
// The program pulse: 40 ms when a taking-part device's part type lies in
// 679-683, else 20 ms.
constexpr unsigned k_program_pulse_ms = 20;
constexpr unsigned k_long_program_pulse_ms = 40;
constexpr bool long_program_pulse(unsigned part_type) { return part_type >= 679 && part_type <= 683; }

// Word lines below this one load their data instruction; the device steps
// through the later ones by itself. Programming word lines up to
// k_reselect_last selects the word line again before the program instruction.
constexpr unsigned k_first_stepped_word_line = 3;
constexpr unsigned k_reselect_last = 2;

// The word line whose silicon id is read.
constexpr unsigned k_silicon_id_word_line = 1;

// Whether a word-line select register of n bits holds the bit the selection
// of word line c sets (n - 1 - c, as both writers set it). A device
// selected in a word line its register cannot hold is refused by the STAPL
// writer, whose template indexes the select scan with that number.
constexpr bool word_line_fits(uint64_t n, uint64_t c) { return c < n; }

}  // namespace pgmio_7kae_jtag

class PGMIO_PCF_FILE_INFO;
struct PGMIO_PCF_NODE;

// The expected and mask words of the silicon-id read of one taking-part
// OLVAN7000AE-class device on word line 1: its two silicon-id entries
// (`entries`, each in word line 1) take the values of its usable parameter
// set from `values`, as byte pairs spread over five words per row. `die`,
// `family` and `user_family` are the device's; `labs` its LAB count;
// `use_7000b` whether the OLVAN7000B algorithm is in use. The n_words words
// of `expected` and `mask` are zero on entry. `is_7000b` is set for an
// OLVAN7000B. False (nothing else said) when the record's silicon-id data
// do not fit its words, values or LABs: the callers report it.
bool pgmio_7kae_silicon_id_words(const PGMIO_PCF_NODE* const entries[2], const unsigned short* values,
                                 unsigned n_values, uint32_t die, int family, int user_family, uint64_t labs,
                                 bool use_7000b, uint32_t* expected, uint32_t* mask, uint64_t n_words,
                                 bool* is_7000b);

// Lays out the words of one OLVAN7000AE word line (80 row words, then the
// GIA words from word 80 on) as the device's data register of
// gia + 80 x labs bits in `bits` (bit p in byte p / 8, least significant
// first): the upper LAB rows, the GIA bits by `record`'s GIA masks, the
// lower LAB rows, each by the die's row order. False when a word, word bit
// or row lies outside what the words or the register hold.
bool pgmio_7kae_lay_out(uint32_t die, uint64_t labs, uint64_t gia, const PGMIO_PCF_FILE_INFO& record,
                        const uint32_t* words, uint64_t n_words, unsigned char* bits, uint64_t n_bits);
