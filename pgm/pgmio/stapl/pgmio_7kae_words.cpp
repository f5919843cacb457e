// The word-line words of OLVAN7000AE-class programming that the SVF writer
// and the STAPL writer both build (see pgmio_7kae_jtag.h): the silicon-id
// read's expected and mask words, and the layout of a word line's words as
// the device's data register.
#include <cstdint>

#include "pgmio_7kae_jtag.h"
#include "pgmio_cpld_row_order.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

// Two independent steps work on the same word arrangement, in which a bit's place in a word picks
// the LAB. The silicon-id step spreads each id value and its compare mask over expected and mask
// words, one bit per word. The layout step turns a word line's words into the register's bit
// order, taking row orders from the CPLD row functions and GIA masks from the device record. Both
// return false when an index leaves its buffer, and output already written then stays partly
// filled.
constexpr unsigned k_silicon_id_word_line = 1;
constexpr int k_family_olvan3000a = 42;
constexpr int k_user_family_olvan7000b = 45;

}  // namespace

// Bits are only ORed in, so expected and mask must arrive zeroed. is_7000b is set to true but
// never to false, so the caller initialises it.
bool pgmio_7kae_silicon_id_words(const PGMIO_PCF_NODE* const entries[2], const unsigned short* values,
                                 unsigned n_values, uint32_t die, int family, int user_family, uint64_t labs,
                                 bool use_7000b, uint32_t* expected, uint32_t* mask, uint64_t n_words,
                                 bool* is_7000b) {
    const uint64_t two_n = labs * 2;
    if (two_n == 0 || values == nullptr || expected == nullptr || mask == nullptr) return false;
    // The cursor runs on across both entries: the second entry's values follow the first's in one
    // array.
    unsigned cursor = 0;
    for (unsigned e = 0; e < 2; ++e) {
        const PGMIO_PCF_NODE* entry = entries[e];
        // The mask bytes are indexed from 0 to third - 1, so this bound keeps that index below
        // n_cells.
        if (entry == nullptr || entry->start != k_silicon_id_word_line || uint64_t{entry->third} > entry->n_cells)
            return false;
        for (uint64_t k = entry->count; k < uint64_t{entry->count} + entry->third; ++k) {
            if (cursor >= n_values) return false;
            unsigned d = values[cursor];
            unsigned b = entry->c()[k - entry->count];
            uint64_t bit = (k % two_n) / 2;
            // Packed dies fold the index differently: k = 9 gives 9 ^ 18 = 27 with bit 2 clear, so
            // 4 | 2 = bit 6.
            if (pgmio_7kae_packed_die(die)) bit = ((~(k ^ (2 * k))) & 4u) | (k / 4);
            if (family == k_family_olvan3000a) {
                // 0xFE leaves bit 0 of this value out of the comparison; 0x1E below compares bits
                // 1 to 4 only.
                if (e == 0 && k == 7) b = 0xFE;
                if (e == 1 && k == 9) b = 0x1E;
            } else if (user_family == k_user_family_olvan7000b) {
                if (is_7000b != nullptr) *is_7000b = true;
                if (use_7000b && e == 1 && k == 9) {
                    d = 0;
                    b = 0x1A;
                }
            }
            // The byte pair of index k: bit t goes to bit `bit` of word
            // 5 x (8 x (C mod 2) + 7 - t) + E.
            const uint64_t c = k % two_n;
            const uint64_t row_group = k / two_n;
            for (unsigned t = 0; t < 8; ++t) {
                // With labs = 8, k = 9 has c = 9 and row group 0, so t = 0 lands in word 75 and t
                // = 7 in word 40.
                const uint64_t word = 5 * (8 * (c % 2) + 7 - t) + row_group;
                if (word >= n_words || bit >= 32) return false;
                if ((d >> t) & 1u) expected[word] |= 1u << bit;
                if ((b >> t) & 1u) mask[word] |= 1u << bit;
            }
            ++cursor;
        }
    }
    return true;
}

// The register holds the upper half's rows of 80 bits, then the gia bits, then the lower half's
// rows. With labs = 8 these start at 0, 320 and 320 + gia. Each position is written as 0 or 1, so
// bits needs no clearing first.
bool pgmio_7kae_lay_out(uint32_t die, uint64_t labs, uint64_t gia, const PGMIO_PCF_FILE_INFO& record,
                        const uint32_t* words, uint64_t n_words, unsigned char* bits, uint64_t n_bits) {
    const uint64_t half = labs / 2;
    if (gia + 80 * labs > n_bits || words == nullptr || bits == nullptr) return false;
    bool fits = true;
    const auto put = [&](uint64_t position, bool value) {
        const unsigned char mask = static_cast<unsigned char>(1u << (position % 8));
        bits[position / 8] = value ? static_cast<unsigned char>(bits[position / 8] | mask)
                                   : static_cast<unsigned char>(bits[position / 8] & ~mask);
    };
    const auto bit_of = [&](uint64_t word, uint64_t bit) {
        if (word >= n_words || bit >= 32) {
            fits = false;
            return false;
        }
        return ((words[word] >> bit) & 1u) != 0;
    };
    // A row order can yield a negative or too large row for this half; row 0 stands in so that the
    // writes stay inside the buffer, and the cleared flag makes the result false.
    const auto row = [&](int64_t r) -> uint64_t {
        if (r < 0 || static_cast<uint64_t>(r) >= half) {
            fits = false;
            return 0;
        }
        return static_cast<uint64_t>(r);
    };
    for (uint32_t i = 0; i < half && fits; ++i) {
        const uint64_t r = row(pgmio_7kae_upper_row(die, i, static_cast<uint32_t>(half)));
        // Word 0 goes to the last position of its row; the upper half reads word bits from half
        // upwards, the lower half those from 0.
        for (uint32_t j = 0; j < 80; ++j) put(r * 80 + (79 - j), bit_of(j, i + half));
    }
    // Runs of one GIA mask take successive words.
    uint32_t previous = 0;
    uint64_t x = 0;
    for (uint64_t j = 0; j < gia && fits; ++j) {
        const uint32_t m = record.get_gia_mask(static_cast<uint32_t>(j));
        // Masks 1, 1, 1, 2, 2 read words 80, 81, 82, 80, 81: a changed mask starts again at word
        // 80.
        x = m == previous ? x + 1 : 0;
        previous = m;
        if (80 + x >= n_words) return false;
        put(half * 80 + gia - 1 - j, (words[80 + x] & m) != 0);
    }
    for (uint32_t k = 0; k < half && fits; ++k) {
        const uint64_t q = row(pgmio_7kae_lower_row(die, k));
        for (uint32_t j = 0; j < 80; ++j) put(q * 80 + (79 - j) + half * 80 + gia, bit_of(j, k));
    }
    return fits;
}
