// basekit: loads of little- and big-endian integers from byte buffers, and
// the little-endian stores. The caller has checked that the bytes lie inside
// its buffer; these only say how they combine. Used by every reader of file
// and image bytes (binary file streams, container streams, byte-code reader,
// flash option tables, the image-assembler stand-in) and by the flash
// layouts' header writers.
#pragma once

#include <cstdint>

inline uint16_t gen_load_le16(const void* data) {
    const auto* p = static_cast<const uint8_t*>(data);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t gen_load_le32(const void* data) {
    const auto* p = static_cast<const uint8_t*>(data);
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline uint32_t gen_load_be32(const void* data) {
    const auto* p = static_cast<const uint8_t*>(data);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint64_t gen_load_le64(const void* data) {
    const auto* p = static_cast<const uint8_t*>(data);
    return uint64_t{gen_load_le32(p)} | (uint64_t{gen_load_le32(p + 4)} << 32);
}

inline void gen_store_le16(void* data, uint16_t value) {
    auto* p = static_cast<uint8_t*>(data);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void gen_store_le32(void* data, uint32_t value) {
    auto* p = static_cast<uint8_t*>(data);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

inline void gen_store_le64(void* data, uint64_t value) {
    auto* p = static_cast<uint8_t*>(data);
    gen_store_le32(p, static_cast<uint32_t>(value));
    gen_store_le32(p + 4, static_cast<uint32_t>(value >> 32));
}
