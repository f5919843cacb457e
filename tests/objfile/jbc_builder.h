// Test names for the byte-code writer of the bytecoder stand-in (notes,
// actions and symbols in, the file bytes out; see bytecoder/jbc_writer.h),
// plus what only the tests need: the bit-by-bit CRC reference, independent
// of every table-driven routine, and literal-only compressed streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytecoder/jbc_writer.h"

namespace jbc_test {

using BYTES = JBC_BYTES;
using SYMBOL = JBC_SYMBOL;
using BUILDER = JBC_WRITER;
using BIT_WRITER = JBC_BIT_WRITER;

inline void put_be32(BYTES& b, size_t at, uint32_t v) { jbc_put_be32(b, at, v); }
inline void push_be32(BYTES& b, uint32_t v) { jbc_push_be32(b, v); }
inline void push_le32(BYTES& b, uint32_t v) { jbc_push_le32(b, v); }

// CRC-16/X-25, eight steps per byte.
inline uint16_t reference_crc(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        uint8_t byte = p[i];
        for (int k = 0; k < 8; ++k) {
            crc = ((crc ^ byte) & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
            byte >>= 1;
        }
    }
    return static_cast<uint16_t>(~crc);
}

// A compressed stream of `raw` made of literal groups only (length first).
inline BYTES compress_literals(const BYTES& raw) {
    BIT_WRITER w;
    for (int k = 0; k < 4; ++k) w.put(static_cast<uint32_t>(raw.size()) >> (8 * k), 8);
    for (size_t i = 0; i < raw.size(); i += 3) {
        w.put(0, 1);
        for (size_t j = i; j < i + 3 && j < raw.size(); ++j) w.put(raw[j], 8);
    }
    return w.bytes;
}

}  // namespace jbc_test
