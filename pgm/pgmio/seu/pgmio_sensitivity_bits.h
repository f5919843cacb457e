// Word-wise bit-array helpers of the sensitivity code: spans of a byte
// array tested or searched 64 bits at a time, and bit runs read from a
// word array. Bit k is bit k mod 8 of byte k / 8 (least significant first),
// which on this little-endian host is bit k mod 64 of 64-bit word k / 64.
//
// Used by the map data (pgmio_sensitivity_data.cpp), the scheme's expansion
// and the scribes of this room.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "maps are read as little-endian words");

namespace pgmio_seu_bits {

inline uint64_t low_mask(unsigned k) { return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1; }

// Up to 8 bytes from `bytes` (n_bytes long) starting at byte `at`; bytes past
// the end read as 0.
inline uint64_t load_bytes(const uint8_t* bytes, uint64_t n_bytes, uint64_t at) {
    uint64_t v = 0;
    if (at < n_bytes) std::memcpy(&v, bytes + at, static_cast<size_t>(std::min<uint64_t>(8, n_bytes - at)));
    return v;
}

// k (<= 64) bits of a byte array from bit `bit`; bits past the end read 0.
inline uint64_t load_bits(const uint8_t* bytes, uint64_t n_bytes, uint64_t bit, unsigned k) {
    const uint64_t at = bit / 8;
    const unsigned shift = static_cast<unsigned>(bit % 8);
    uint64_t v = load_bytes(bytes, n_bytes, at) >> shift;
    if (shift != 0 && k > 64 - shift && at + 8 < n_bytes) v |= uint64_t{bytes[at + 8]} << (64 - shift);
    return v & low_mask(k);
}

// k (<= 64) bits of a word array from bit `bit`; the array must hold them.
inline uint64_t load_word_bits(const uint64_t* words, uint64_t bit, unsigned k) {
    const uint64_t w = bit / 64;
    const unsigned shift = static_cast<unsigned>(bit % 64);
    uint64_t v = words[w] >> shift;
    if (shift != 0 && k > 64 - shift) v |= words[w + 1] << (64 - shift);
    return v & low_mask(k);
}

// Whether any bit in [begin, end) of a byte array of n_bytes is set; bits
// past the array count as clear.
inline bool any_bit_set(const uint8_t* bytes, uint64_t n_bytes, uint64_t begin, uint64_t end) {
    end = std::min(end, n_bytes * 8);
    while (begin < end) {
        const unsigned k = static_cast<unsigned>(std::min<uint64_t>(64, end - begin));
        if (load_bits(bytes, n_bytes, begin, k) != 0) return true;
        begin += k;
    }
    return false;
}

// The first set bit at or after `from` below `n_bits` of a byte array of
// n_bytes; UINT64_MAX when there is none.
inline uint64_t find_next_set(const uint8_t* bytes, uint64_t n_bytes, uint64_t n_bits, uint64_t from) {
    n_bits = std::min(n_bits, n_bytes * 8);
    while (from < n_bits) {
        const unsigned k = static_cast<unsigned>(std::min<uint64_t>(64, n_bits - from));
        const uint64_t v = load_bits(bytes, n_bytes, from, k);
        if (v != 0) return from + static_cast<uint64_t>(std::countr_zero(v));
        from += k;
    }
    return UINT64_MAX;
}

inline bool test_bit(const uint8_t* bytes, uint64_t n_bytes, uint64_t k) {
    return k / 8 < n_bytes && ((bytes[k / 8] >> (k % 8)) & 1) != 0;
}

}  // namespace pgmio_seu_bits
