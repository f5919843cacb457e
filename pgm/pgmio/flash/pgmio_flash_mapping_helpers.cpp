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
    for (uint64_t i = 0; i < n; ++i) dst[i] = k_reverse[src[i]];
}

void pgmio_put_u32_le(unsigned char* buffer, uint32_t value) { gen_store_le32(buffer, value); }

void pgmio_format_device_name_mismatch(const std::string& first, const std::string& second, int32_t child_index,
                                       int32_t flash_index) {
    pgmio_trace(2, "Device name mismatch (%s, %s) for element child index %d flash_index %d", first, second,
                child_index, flash_index);
}
