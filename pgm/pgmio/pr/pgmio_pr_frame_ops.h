// Byte-range kernels of the PR frame lists and of the direct flow: AND, OR,
// AND NOT and NOT over whole frames, and the test whether a range holds one
// byte value throughout. Each works on 64-bit words with a byte tail, so a
// frame is never touched bit by bit and NOT Y is never materialised for
// X AND NOT Y.
//
// Internal to the pr room: used by pgmio_pr_frame_list.cpp and
// pgmio_pr_bits_direct.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pgmio_pr_ops {

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// dst[i] = op(a[i], b[i]) for n bytes; dst may be a or b.
template <class OP>
inline void combine_bytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n, OP op) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) store64(dst + i, op(load64(a + i), load64(b + i)));
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(op(uint64_t(a[i]), uint64_t(b[i])));
}

inline void and_bytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
    combine_bytes(dst, a, b, n, [](uint64_t x, uint64_t y) { return x & y; });
}

inline void or_bytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
    combine_bytes(dst, a, b, n, [](uint64_t x, uint64_t y) { return x | y; });
}

inline void and_not_bytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
    combine_bytes(dst, a, b, n, [](uint64_t x, uint64_t y) { return x & ~y; });
}

// dst[i] = ~src[i] for n bytes; dst may be src.
inline void not_bytes(uint8_t* dst, const uint8_t* src, size_t n) {
    combine_bytes(dst, src, src, n, [](uint64_t x, uint64_t) { return ~x; });
}

// Whether every one of the n bytes is `value` (true for n = 0).
inline bool all_bytes_are(const uint8_t* p, size_t n, uint8_t value) {
    const uint64_t pattern = 0x0101010101010101ull * value;
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (load64(p + i) != pattern) return false;
    for (; i < n; ++i)
        if (p[i] != value) return false;
    return true;
}

}  // namespace pgmio_pr_ops
