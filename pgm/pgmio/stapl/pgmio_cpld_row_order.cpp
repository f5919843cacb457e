// Row orders of the EEPROM-CPLD arrays (see pgmio_cpld_row_order.h).
#include "pgmio_cpld_row_order.h"

namespace {

// Dies whose rows are spread over two groups of eight, and dies whose rows
// are packed with the third bit inverted.
bool spread_die(uint32_t die) { return die == 683 || die == 690 || die == 695; }
bool packed_die(uint32_t die) { return die == 682 || die == 689 || die == 694; }

}  // namespace

int64_t pgmio_7k_row(uint32_t part_type, uint32_t k, uint32_t h, uint32_t half) {
    if (part_type == 685 || part_type == 701) return (((~k >> 2) ^ k ^ h) & 1u) | (2u * (k & 3u));
    return h == 0 ? int64_t{k} : int64_t{half} - 1 - k;
}

int64_t pgmio_7kae_lower_row(uint32_t die, uint32_t i) {
    if (spread_die(die)) return ((i % 4 == 1 || i % 4 == 2) ? 8 : 0) | (i >> 1);
    if (packed_die(die)) return ((~i) & 4u) | (i & 3u);
    return i;
}

int64_t pgmio_7kae_upper_row(uint32_t die, uint32_t i, uint32_t half) {
    const int64_t v = pgmio_7kae_lower_row(die, i);
    return packed_die(die) ? v : int64_t{half} - 1 - v;
}
