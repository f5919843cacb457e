// The plain byte sum of a buffer: every byte added as an unsigned value into
// a 64-bit total. Image, secondary-image and flash-area checksums are this
// sum (or built from it) taken modulo 2^32 by the caller.
//
// Callers: the image checksums (pgmio_bitfield_checksum.cpp) and the
// container reader (the checksum of a flash area it reads).
//
// Large images make this a hot loop, so it adds eight bytes per step: the
// even and odd bytes of each 64-bit word go into four 16-bit lanes, and the
// lanes are folded into the total before they can overflow.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

inline uint64_t pgmio_sum_bytes(const unsigned char* p, uint64_t n) {
    constexpr uint64_t LOW_BYTES = 0x00FF00FF00FF00FFull;
    // Each word adds at most 2 * 255 to a lane: 128 words stay below 2^16.
    constexpr uint64_t WORDS_PER_FOLD = 128;
    uint64_t sum = 0;
    uint64_t i = 0;
    while (n - i >= 8) {
        const uint64_t words = std::min<uint64_t>((n - i) / 8, WORDS_PER_FOLD);
        uint64_t lanes = 0;
        for (uint64_t w = 0; w < words; ++w, i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            lanes += (word & LOW_BYTES) + ((word >> 8) & LOW_BYTES);
        }
        sum += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
    }
    for (; i < n; ++i) sum += p[i];
    return sum;
}
