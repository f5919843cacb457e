// Row orders of the EEPROM-CPLD arrays (see pgmio_cpld_row_order.h), and
// the OLVAN7000 silicon-id words and mask fixes that the SVF and STAPL
// writers share (see pgmio_7k_jtag.h).
#include "pgmio_cpld_row_order.h"

#include <algorithm>

#include "pgmio_7k_jtag.h"
#include "pgmio_element_pcf_info_export.h"

namespace {

// Dies whose rows are spread over two groups of eight.
bool spread_die(uint32_t die) { return die == 683 || die == 690 || die == 695; }

}  // namespace

// This one test selects both the row order here and the bit placement of the 7kae silicon-id
// words, so a die added to it changes both.
bool pgmio_7kae_packed_die(uint32_t die) { return die == 682 || die == 689 || die == 694; }

// For 685 and 701, k and k + 4 share a pair of rows and h swaps the two: with h = 0, k = 1 gives
// row 2 and k = 5 gives row 3; with h = 1 they trade places. The half argument plays no part
// there. Other parts count up for h = 0 and down from half - 1 otherwise, which turns negative
// once k reaches half.
int64_t pgmio_7k_row(uint32_t part_type, uint32_t k, uint32_t h, uint32_t half) {
    if (part_type == 685 || part_type == 701) return (((~k >> 2) ^ k ^ h) & 1u) | (2u * (k & 3u));
    return h == 0 ? int64_t{k} : int64_t{half} - 1 - k;
}

int64_t pgmio_7kae_lower_row(uint32_t die, uint32_t i) {
    // Inputs 0 to 7 give rows 0, 8, 9, 1, 2, 10, 11, 3.
    if (spread_die(die)) return ((i % 4 == 1 || i % 4 == 2) ? 8 : 0) | (i >> 1);
    // Swaps the two groups of four, so 0 to 3 become 4 to 7 and the reverse; rows repeat from i =
    // 8 on.
    if (pgmio_7kae_packed_die(die)) return ((~i) & 4u) | (i & 3u);
    return i;
}

int64_t pgmio_7kae_upper_row(uint32_t die, uint32_t i, uint32_t half) {
    const int64_t v = pgmio_7kae_lower_row(die, i);
    // Packed dies use the same order in both halves, others mirror it. The signed result can be
    // negative when half is too small, as with v = 9 and half = 8 giving -2, so callers must check
    // the range before using it as an index.
    return pgmio_7kae_packed_die(die) ? v : int64_t{half} - 1 - v;
}

// ---- OLVAN7000 silicon id and masks (see pgmio_7k_jtag.h) ------------------

bool pgmio_7k_silicon_id_words(uint32_t part_type, uint32_t n_labs, const PGMIO_PCF_NODE* entries,
                               const unsigned short* values, unsigned n_values, uint32_t* expected, uint32_t* mask) {
    const uint64_t two_n = uint64_t{n_labs} * 2;
    if (entries == nullptr || values == nullptr || two_n == 0) return false;
    // Both arrays must have room for k_words words. They are cleared here because the loop only
    // ORs bits in; the early return above leaves them untouched.
    std::fill(expected, expected + pgmio_7k_jtag::k_words, 0u);
    std::fill(mask, mask + pgmio_7k_jtag::k_words, 0u);
    unsigned cursor = 0;
    for (unsigned e = 0; e < 2; ++e) {
        const PGMIO_PCF_NODE& entry = entries[e];
        if (entry.start != 0 || uint64_t{entry.third} > entry.n_cells) return false;
        for (uint64_t k = entry.count; k < uint64_t{entry.count} + entry.third; ++k) {
            if (cursor >= n_values) return false;
            unsigned a = values[cursor];
            unsigned b = entry.c()[k - entry.count];
            uint64_t bit = (k % two_n) / 2;
            if (part_type == 685 || part_type == 701) bit = ((~((2 * k) ^ k)) & 4u) | (k / 4);
            // Two id words of the first entry are not compared; the second
            // entry's word 9 compares its bits 3-4, with bit 4 set.
            if (e == 0 && (k == 6 || k == 7)) {
                // The value is blanked but still consumed, since the cursor advances below and
                // later values keep their places.
                a = 0;
                b = 0;
            } else if (e == 1 && k == 9) {
                // Bits 0 to 4 become 10000, so the comparison expects bit 4 set and bit 3 clear.
                a = (a & 0xFFE0u) | 0x10u;
                b = 24;
            }
            const uint64_t c = k % two_n;
            for (unsigned t = 0; t < 8; ++t) {
                // With n_labs = 8, k = 9 and t = 4 give word 5 x 11 = 55, bit 4.
                const uint64_t word = 5 * (8 * (c % 2) + 7 - t) + k / two_n;
                if (word >= pgmio_7k_jtag::k_words || bit >= 32) return false;
                if ((a >> t) & 1u) expected[word] |= 1u << bit;
                if ((b >> t) & 1u) mask[word] |= 1u << bit;
            }
            ++cursor;
        }
    }
    return true;
}

// The outputs are written only on a match; for a part without an entry they keep the caller's
// values and the result is false.
bool pgmio_7k_mask_fix(uint32_t part_type, uint32_t* column, uint32_t* word, uint32_t* bits) {
    struct FIX {
        uint32_t part, column, word, bits;
    };
    static constexpr FIX k_fixes[] = {
        {685, 151, 3, 0x200}, {701, 151, 3, 0x200}, {696, 146, 3, 0x2},   {697, 138, 1, 0x8},
        {698, 151, 3, 0x40},  {699, 151, 3, 0x100}, {700, 151, 3, 0x100},
    };
    for (const FIX& f : k_fixes) {
        if (f.part != part_type) continue;
        *column = f.column;
        *word = f.word;
        *bits = f.bits;
        return true;
    }
    return false;
}
