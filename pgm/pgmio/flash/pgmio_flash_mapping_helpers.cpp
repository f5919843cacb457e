// Small helpers of the flash-mapping family shared across the library: the
// one 256-entry bit-reversal table (placement, PUF and file-system blocks,
// the chain element's IOCSR data, the engine's reversed frames), the
// little-endian store of layout headers, and the "Device name mismatch"
// trace of the chain element's flash children.
#include <array>
#include <cstring>

#include "basekit/byte_order.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"

namespace {

// Nibbles swapped, then bit pairs, then single bits.
constexpr unsigned char reverse_one(unsigned v) {
    v = ((v & 0xF0u) >> 4) | ((v & 0x0Fu) << 4);
    v = ((v & 0xCCu) >> 2) | ((v & 0x33u) << 2);
    v = ((v & 0xAAu) >> 1) | ((v & 0x55u) << 1);
    return static_cast<unsigned char>(v);
}

constexpr std::array<unsigned char, 256> make_table() {
    std::array<unsigned char, 256> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = reverse_one(i);
    return t;
}

constexpr std::array<unsigned char, 256> k_reverse = make_table();

}  // namespace

unsigned char pgmio_reverse_bits(unsigned char byte) { return k_reverse[byte]; }

const unsigned char* pgmio_reverse_bits_table() { return k_reverse.data(); }

void pgmio_reverse_bits_copy(unsigned char* dst, const unsigned char* src, uint64_t n) {
    // Eight bytes at a time with the table's three swaps applied within
    // every byte of a word (the compiler vectorises it); the table for the
    // tail. Raw programming data of hundreds of MB go through here.
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, src + i, 8);
        v = ((v & 0xF0F0F0F0F0F0F0F0ull) >> 4) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
        v = ((v & 0xCCCCCCCCCCCCCCCCull) >> 2) | ((v & 0x3333333333333333ull) << 2);
        v = ((v & 0xAAAAAAAAAAAAAAAAull) >> 1) | ((v & 0x5555555555555555ull) << 1);
        std::memcpy(dst + i, &v, 8);
    }
    for (; i < n; ++i) dst[i] = k_reverse[src[i]];
}

void pgmio_put_u32_le(unsigned char* buffer, uint32_t value) { gen_store_le32(buffer, value); }

void pgmio_format_device_name_mismatch(const std::string& first, const std::string& second, int32_t child_index,
                                       int32_t flash_index) {
    pgmio_trace(2, "Device name mismatch (%s, %s) for element child index %d flash_index %d", first, second,
                child_index, flash_index);
}
