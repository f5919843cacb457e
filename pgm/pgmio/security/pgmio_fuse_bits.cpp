// PGMIO_FUSE: the bit operations every field access of the fuse model goes
// through (see pgmio_fuse_export.h). Each is given the size of the buffer it
// touches and refuses, as an internal error, any access that would leave it,
// so a database entry that does not fit its bank never reads or writes past
// a bank buffer.
#include "pgmio_fuse_export.h"

#include "pgmio_fuse_internal.h"
#include "progassist/progassist.h"

namespace {

// Bits are numbered from the least significant bit of byte 0 upwards: position 10 is byte 1, mask
// 0x04.
inline bool bit_at(const unsigned char* bv, uint64_t p) { return ((bv[p >> 3] >> (p & 7)) & 1u) != 0; }

inline void put_bit(unsigned char* bv, uint64_t p, bool on) {
    const unsigned char mask = static_cast<unsigned char>(1u << (p & 7));
    if (on)
        bv[p >> 3] = static_cast<unsigned char>(bv[p >> 3] | mask);
    else
        bv[p >> 3] = static_cast<unsigned char>(bv[p >> 3] & ~mask);
}

// Compares by subtraction because pos + bit_size could wrap in 64 bits and pass; the first test
// keeps bv_bits - pos from going below zero. With 64 bits and pos 60, a size of 4 fits and 5 is
// refused.
inline void require_inside(uint64_t bv_bits, uint64_t pos, uint32_t bit_size) {
    PGMIO_FUSE_REQUIRE(pos <= bv_bits && bit_size <= bv_bits - pos, "pos + bit_size <= bv_bits");
}

}  // namespace

// A source shorter than the field is padded with zeros, so old bits of the field never survive: 2
// source bytes into a 20-bit field copy 16 bits and clear the last 4.
void PGMIO_FUSE::set_bits(unsigned char* dst_bv, uint64_t bv_bits, uint64_t pos, uint32_t bit_size,
                          const unsigned char* src_bv, size_t src_bytes) {
    PGMIO_FUSE_REQUIRE(dst_bv && src_bv && bit_size > 0, "dst_bv && src_bv && bit_size > 0");
    require_inside(bv_bits, pos, bit_size);
    const uint64_t src_bits = static_cast<uint64_t>(src_bytes) * 8u;
    for (uint32_t i = 0; i < bit_size; ++i) put_bit(dst_bv, pos + i, i < src_bits && bit_at(src_bv, i));
}

void PGMIO_FUSE::set_bits(unsigned char* dst_bv, uint64_t bv_bits, uint64_t pos, uint32_t bit_size,
                          uint32_t value) {
    PGMIO_FUSE_REQUIRE(dst_bv && bit_size > 0, "dst_bv && bit_size > 0");
    // Shifting a 32-bit value by 32 or more is undefined, hence the limit. Bits of value above
    // bit_size are dropped: 0x1F into 4 bits stores 0xF.
    PGMIO_FUSE_REQUIRE(bit_size <= 32, "bit_size <= 32");
    require_inside(bv_bits, pos, bit_size);
    for (uint32_t i = 0; i < bit_size; ++i) put_bit(dst_bv, pos + i, ((value >> i) & 1u) != 0);
}

// Gives every bit of the field the same value, so the field may be wider than 32 bits.
void PGMIO_FUSE::set_bits(unsigned char* dst_bv, uint64_t bv_bits, uint64_t pos, uint32_t bit_size, bool value) {
    PGMIO_FUSE_REQUIRE(dst_bv && bit_size > 0, "dst_bv && bit_size > 0");
    require_inside(bv_bits, pos, bit_size);
    for (uint32_t i = 0; i < bit_size; ++i) put_bit(dst_bv, pos + i, value);
}

// Reads back what the uint32_t form of set_bits stores; bits above bit_size are zero.
uint32_t PGMIO_FUSE::get_dword(const unsigned char* bv, uint64_t bv_bits, uint64_t pos, uint32_t bit_size) {
    PGMIO_FUSE_REQUIRE(bv && bit_size > 0 && bit_size <= 32, "bv && bit_size > 0 && bit_size <= 32");
    require_inside(bv_bits, pos, bit_size);
    uint32_t value = 0;
    for (uint32_t i = 0; i < bit_size; ++i)
        if (bit_at(bv, pos + i)) value |= 1u << i;
    return value;
}

std::vector<unsigned char> PGMIO_FUSE::get_byte_array(const unsigned char* bv, uint64_t bv_bits, uint64_t pos,
                                                      uint32_t bit_size) {
    PGMIO_FUSE_REQUIRE(bv && bit_size > 0, "bv && bit_size > 0");
    require_inside(bv_bits, pos, bit_size);
    // Rounds up to whole bytes, widening before the addition. The field is repacked from bit 0
    // whatever pos is: 12 bits give 2 bytes, the upper four bits of the second staying zero.
    std::vector<unsigned char> out((static_cast<size_t>(bit_size) + 7) / 8, 0);
    for (uint32_t i = 0; i < bit_size; ++i) put_bit(out.data(), i, bit_at(bv, pos + i));
    return out;
}

// Rows are 32 bits wide and counted from start_row, the buffer's first row: row 5, bit 3 with
// start_row 2 gives 3 * 32 + 3 = 99. An earlier row is refused before the subtraction.
uint64_t PGMIO_FUSE::bank_position(const FUSE_INFO& info, uint32_t start_row) {
    PGMIO_FUSE_REQUIRE(info.row >= start_row && info.bit < 32, "fuse_db_info.row >= start_row && fuse_db_info.bit < 32");
    return static_cast<uint64_t>(info.row - start_row) * 32u + info.bit;
}
