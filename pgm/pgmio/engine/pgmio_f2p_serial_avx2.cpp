// AVX2 forms of the frame builders' bit-matrix kernels
// (pgmio_f2p_serial_kernels.h), for x86-64 processors with AVX2 but
// without the full vector path's AVX-512 and GFNI. Rows are put byte by
// byte into 256-bit registers (register k: byte k of every row), and each
// VPMOVMSKB then takes one bit plane out of a register, a column's 32
// bits: 32 rows of 64 bits in eight registers for transpose64 (and so the
// band scatter's tiles at a block's edge) and interleave_lines' spread,
// 32 rows of 32 bytes in 32 registers for the band scatter's whole blocks
// of 512 rows and columns. interleave_lines' runs of eight lines take
// each line's 256 bits at once and turn the 8 x 8 bit blocks of their
// bytes in place, and reverse_bits turns four words a step. The kernels'
// dispatch calls them only where the processor has AVX2
// (avx2_available); the word-wide code of pgmio_f2p_serial_kernels.cpp
// stays the reference they are tested against
// (tests/engine/serial_test.cpp).
//
// Callers: the kernels' dispatch in pgmio_f2p_serial_kernels.cpp.
#include <cstdint>
#include <cstring>

#include "pgmio_f2p_serial_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define PGMIO_F2P_AVX2 __attribute__((target("avx2")))

namespace pgmio_f2p_serial {

namespace {

// Rows 0 .. 31 (rows[p], 64 bits each) byte by byte: byte p of z[k] is
// byte k of row p. Register j first takes rows 2j, 2j + 1 (low lane) and
// 16 + 2j, 17 + 2j (high lane), whose bytes each lane pairs (byte k of the
// two rows side by side, 16-bit element k); three rounds of unpacking then
// gather element k of the eight registers, which puts row p at byte p.
PGMIO_F2P_AVX2 inline void rows_by_byte(const uint64_t rows[32], __m256i z[8]) {
    const __m256i pair = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,  //
                                          0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    __m256i y[8];
    for (unsigned j = 0; j < 8; ++j)
        y[j] = _mm256_shuffle_epi8(
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(rows + 16 + 2 * j),
                                reinterpret_cast<const __m128i*>(rows + 2 * j)),
            pair);
    __m256i t[8];
    for (unsigned j = 0; j < 8; j += 2) {
        t[j] = _mm256_unpacklo_epi16(y[j], y[j + 1]);
        t[j + 1] = _mm256_unpackhi_epi16(y[j], y[j + 1]);
    }
    // s[0..3] from t[0..3] (registers 0 .. 3), s[4..7] from t[4..7].
    __m256i s[8];
    for (unsigned h = 0; h < 8; h += 4) {
        s[h] = _mm256_unpacklo_epi32(t[h], t[h + 2]);
        s[h + 1] = _mm256_unpackhi_epi32(t[h], t[h + 2]);
        s[h + 2] = _mm256_unpacklo_epi32(t[h + 1], t[h + 3]);
        s[h + 3] = _mm256_unpackhi_epi32(t[h + 1], t[h + 3]);
    }
    for (unsigned i = 0; i < 4; ++i) {
        z[2 * i] = _mm256_unpacklo_epi64(s[i], s[i + 4]);
        z[2 * i + 1] = _mm256_unpackhi_epi64(s[i], s[i + 4]);
    }
}

// Bit 7 - shift of every byte of x, byte p's at bit p.
PGMIO_F2P_AVX2 inline uint32_t plane(__m256i x, int shift) {
    // A 16-bit shift moves each byte's bit 7 - shift to its bit 7 (bits
    // the low byte passes up land below it).
    return uint32_t(_mm256_movemask_epi8(_mm256_sll_epi16(x, _mm_cvtsi32_si128(shift))));
}

// The 32 x 64 transpose: column c's 32 bits of rows 0 .. 31 (row p at bit
// p) into columns[c].
PGMIO_F2P_AVX2 inline void columns_of_32_rows(const uint64_t rows[32], uint32_t columns[64]) {
    __m256i z[8];
    rows_by_byte(rows, z);
    for (unsigned k = 0; k < 8; ++k) {
        __m256i x = z[k];
        for (int b = 7; b >= 0; --b) {
            columns[8 * k + unsigned(b)] = uint32_t(_mm256_movemask_epi8(x));
            x = _mm256_add_epi8(x, x);
        }
    }
}

}  // namespace

PGMIO_F2P_AVX2 void avx2_transpose64(uint64_t a[64]) {
    uint32_t low[64];
    uint32_t high[64];
    columns_of_32_rows(a, low);
    columns_of_32_rows(a + 32, high);
    for (unsigned c = 0; c < 64; ++c) a[c] = uint64_t(low[c]) | uint64_t(high[c]) << 32;
}

namespace {

// Rows 0 .. 31 of 32 bytes each (rows[p]) byte by byte: byte p of z[j] is
// byte j of row p. Each group of 16 rows goes through four rounds of
// unpacking (bytes, 16-, 32-, 64-bit elements), after which register j
// holds, lane by lane, byte j (low lane) and byte 16 + j (high lane) of
// its 16 rows; the two groups' lanes are then paired.
PGMIO_F2P_AVX2 inline void bytes_of_32_rows(const __m256i rows[32], __m256i z[32]) {
    __m256i e[2][16];
    for (unsigned g = 0; g < 2; ++g) {
        const __m256i* a = rows + 16 * g;
        // b[8s + i]: bytes 8s .. 8s + 7 of rows 2i, 2i + 1.
        __m256i b[16];
        for (unsigned i = 0; i < 8; ++i) {
            b[i] = _mm256_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
            b[8 + i] = _mm256_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
        }
        // c[4v + q]: bytes 4v .. 4v + 3 of rows 4q .. 4q + 3.
        __m256i c[16];
        for (unsigned s = 0; s < 2; ++s)
            for (unsigned q = 0; q < 4; ++q) {
                c[4 * (2 * s) + q] = _mm256_unpacklo_epi16(b[8 * s + 2 * q], b[8 * s + 2 * q + 1]);
                c[4 * (2 * s + 1) + q] = _mm256_unpackhi_epi16(b[8 * s + 2 * q], b[8 * s + 2 * q + 1]);
            }
        // d[2y + w]: bytes 2y, 2y + 1 of rows 8w .. 8w + 7.
        __m256i d[16];
        for (unsigned v = 0; v < 4; ++v)
            for (unsigned w = 0; w < 2; ++w) {
                d[2 * (2 * v) + w] = _mm256_unpacklo_epi32(c[4 * v + 2 * w], c[4 * v + 2 * w + 1]);
                d[2 * (2 * v + 1) + w] = _mm256_unpackhi_epi32(c[4 * v + 2 * w], c[4 * v + 2 * w + 1]);
            }
        // e[j]: byte j of the 16 rows.
        for (unsigned y = 0; y < 8; ++y) {
            e[g][2 * y] = _mm256_unpacklo_epi64(d[2 * y], d[2 * y + 1]);
            e[g][2 * y + 1] = _mm256_unpackhi_epi64(d[2 * y], d[2 * y + 1]);
        }
    }
    for (unsigned j = 0; j < 16; ++j) {
        z[j] = _mm256_permute2x128_si256(e[0][j], e[1][j], 0x20);
        z[16 + j] = _mm256_permute2x128_si256(e[0][j], e[1][j], 0x31);
    }
}

}  // namespace

PGMIO_F2P_AVX2 void avx2_turn_block(const unsigned char* at, uint64_t stride, uint64_t* columns) {
    // Each plane is the low (rows 0 .. 31) or high half of a column's word,
    // stored as bytes: the words are uint64_t.
    auto* bytes = reinterpret_cast<unsigned char*>(columns);
    for (unsigned h = 0; h < 16; ++h) {
        // Rows 32h .. 32h + 31: row tile h / 2, its low or high 32 rows.
        const unsigned char* first = at + uint64_t(32 * h) * stride;
        for (unsigned part = 0; part < 2; ++part) {
            __m256i rows[32];
            for (unsigned p = 0; p < 32; ++p)
                rows[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + p * stride + 32 * part));
            __m256i z[32];
            bytes_of_32_rows(rows, z);
            // Byte j's bit b is column 256 part + 8j + b; VPMOVMSKB takes
            // bit 7, and each byte doubled brings the next bit down there.
            for (unsigned j = 0; j < 32; ++j) {
                __m256i x = z[j];
                const unsigned c0 = 256 * part + 8 * j;
                for (int b = 7; b >= 0; --b) {
                    const uint32_t plane = uint32_t(_mm256_movemask_epi8(x));
                    std::memcpy(bytes + ((uint64_t(c0 + unsigned(b)) * 8 + h / 2) * 2 + (h & 1)) * 4, &plane, 4);
                    x = _mm256_add_epi8(x, x);
                }
            }
        }
    }
}

PGMIO_F2P_AVX2 void avx2_spread_lines(const uint64_t* value, unsigned count, uint32_t w, unsigned char* out) {
    if (w == 32) {
        // Line k is row k: column y is word y.
        uint32_t words[64];
        columns_of_32_rows(value, words);
        for (unsigned y = 0; y < count; ++y) {
            uint32_t old;
            std::memcpy(&old, out + 4 * y, 4);
            old |= words[y];
            std::memcpy(out + 4 * y, &old, 4);
        }
        return;
    }
    // Bytes: row 8i + k is line k from its bit i on. Byte b of the rows
    // then holds, at bit 7 - s of row 8i + k, line k's bit 8b + 7 - s + i,
    // so the plane of bit 7 - s is the four bytes of words 8b + 7 - s ..
    // 8b + 10 - s, the word's byte bit k line k's: s = 7 and 3 give
    // words 8b .. 8b + 3 and 8b + 4 .. 8b + 7.
    uint64_t rows[32];
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned k = 0; k < 8; ++k) rows[8 * i + k] = value[k] >> i;
    __m256i z[8];
    rows_by_byte(rows, z);
    for (unsigned b = 0; b < 8 && 8 * b < count; ++b) {
        for (unsigned half = 0; half < 2; ++half) {
            const unsigned y = 8 * b + 4 * half;
            if (y >= count) break;
            const uint32_t bytes = plane(z[b], half ? 3 : 7);
            if (y + 4 <= count) {
                uint32_t old;
                std::memcpy(&old, out + y, 4);
                old |= bytes;
                std::memcpy(out + y, &old, 4);
            } else {
                for (unsigned j = 0; y + j < count; ++j) out[y + j] |= static_cast<unsigned char>(bytes >> (8 * j));
            }
        }
    }
}

namespace {

// The 8 x 8 bit matrix of each quadword turned: bit 8r + c to bit 8c + r
// (three rounds of swapping the off-diagonal halves of 2 x 2, 4 x 4 and
// 8 x 8 blocks).
template <int SHIFT, int64_t MASK>
PGMIO_F2P_AVX2 inline __m256i swap_bits(__m256i v) {
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(v, _mm256_srli_epi64(v, SHIFT)), _mm256_set1_epi64x(MASK));
    return _mm256_xor_si256(_mm256_xor_si256(v, t), _mm256_slli_epi64(t, SHIFT));
}

PGMIO_F2P_AVX2 inline __m256i turn_quadwords(__m256i x) {
    x = swap_bits<7, 0x00AA00AA00AA00AA>(x);
    x = swap_bits<14, 0x0000CCCC0000CCCC>(x);
    return swap_bits<28, 0x00000000F0F0F0F0>(x);
}

// 256 words of an 8-line run: line k's 256 bits (bit y for word y) in
// lines[k]; byte y of `out` |= the eight lines' bits y.
PGMIO_F2P_AVX2 inline void spread_256_bytes(const __m256i lines[8], unsigned char* out) {
    // Quadword j (j = 0 .. 31) gathered from byte j of the eight lines, line
    // k at byte k: bytes, then 16-bit and 32-bit pairs unpacked. Each lane
    // works on its own: the low lane's quadwords are j = 0 .. 15, the high
    // lane's 16 .. 31.
    __m256i a[8];
    for (unsigned k = 0; k < 8; k += 2) {
        a[k] = _mm256_unpacklo_epi8(lines[k], lines[k + 1]);      // bytes 0-7 | 16-23
        a[k + 1] = _mm256_unpackhi_epi8(lines[k], lines[k + 1]);  // bytes 8-15 | 24-31
    }
    __m256i b[8];
    for (unsigned h = 0; h < 2; ++h) {
        // Lines 0-3 (a[0..3]) and 4-7 (a[4..7]), bytes 8h ..
        b[4 * h] = _mm256_unpacklo_epi16(a[h], a[2 + h]);
        b[4 * h + 1] = _mm256_unpackhi_epi16(a[h], a[2 + h]);
        b[4 * h + 2] = _mm256_unpacklo_epi16(a[4 + h], a[6 + h]);
        b[4 * h + 3] = _mm256_unpackhi_epi16(a[4 + h], a[6 + h]);
    }
    // q[i]: quadwords of bytes 2i, 2i + 1 (low lane) and 16 + 2i, 17 + 2i.
    __m256i q[8];
    for (unsigned h = 0; h < 2; ++h)
        for (unsigned i = 0; i < 2; ++i) {
            q[4 * h + 2 * i] = _mm256_unpacklo_epi32(b[4 * h + i], b[4 * h + 2 + i]);
            q[4 * h + 2 * i + 1] = _mm256_unpackhi_epi32(b[4 * h + i], b[4 * h + 2 + i]);
        }
    // Turned, quadword j holds words 8j .. 8j + 7 (bit k of byte b: line
    // k's bit 8j + b); two registers' low lanes make 32 bytes in order, and
    // their high lanes the 32 bytes 128 on.
    for (unsigned i = 0; i < 8; ++i) q[i] = turn_quadwords(q[i]);
    for (unsigned i = 0; i < 8; i += 2) {
        const __m256i low = _mm256_permute2x128_si256(q[i], q[i + 1], 0x20);
        const __m256i high = _mm256_permute2x128_si256(q[i], q[i + 1], 0x31);
        unsigned char* at = out + 16 * i;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 128),
                            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 128)), high));
    }
}

}  // namespace

PGMIO_F2P_AVX2 void avx2_interleave_run(unsigned char* out, uint64_t y0, const LINE* lines) {
    // Each line's 256 bits of a half from two loads a quadword apart and a
    // shift; the half's 32 bytes and the 8 after them are within the 72 the
    // caller vouches for.
    for (unsigned half = 0; half < 2; ++half) {
        __m256i values[8];
        for (unsigned k = 0; k < 8; ++k) {
            const LINE& line = lines[k];
            const uint64_t bit = uint64_t(line.source_bit + int64_t(y0 - line.first_word)) + 256 * half;
            const unsigned char* at = line.source + (bit >> 3);
            const __m128i right = _mm_cvtsi32_si128(int(bit & 7));
            const __m128i left = _mm_cvtsi32_si128(int(64 - (bit & 7)));
            values[k] = _mm256_or_si256(_mm256_srl_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), right),
                                        _mm256_sll_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 8)), left));
        }
        spread_256_bytes(values, out + y0 + 256 * half);
    }
}

namespace {

// The bits of the four words in reverse order: bytes reversed across the
// register, then each byte's bits by two nibble tables.
PGMIO_F2P_AVX2 inline __m256i reverse_register(__m256i x) {
    const __m256i bytes_down = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                                15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    // The lanes swapped, then each lane's bytes reversed.
    x = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(x, 0x4E), bytes_down);
    // Low nibble n to the high one reversed, high nibble to the low one.
    const __m256i low_up = _mm256_setr_epi8(0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0,
                                            0x30, 0xB0, 0x70, 0xF0, 0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0,
                                            0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0);
    const __m256i high_down = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB,
                                               0x7, 0xF, 0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD,
                                               0x3, 0xB, 0x7, 0xF);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    return _mm256_or_si256(_mm256_shuffle_epi8(low_up, _mm256_and_si256(x, nibble)),
                           _mm256_shuffle_epi8(high_down, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
}

}  // namespace

PGMIO_F2P_AVX2 void avx2_reverse_words(const uint64_t* in, uint64_t first, uint64_t n_blocks, unsigned pad,
                                       uint64_t* out) {
    // Block m (four words) of the reversed string: input words
    // first - 4m - 3 .. first - 4m in reverse order, each reversed; the
    // word after each (the next one down) gives the bits `pad` shifts in.
    const __m128i right = _mm_cvtsi32_si128(static_cast<int>(pad));
    const __m128i left = _mm_cvtsi32_si128(static_cast<int>(64 - pad));
    for (uint64_t m = 0; m < n_blocks; ++m) {
        const uint64_t top = first - 4 * m;
        const __m256i here = reverse_register(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + top - 3)));
        const __m256i next = reverse_register(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + top - 4)));
        // A shift by 64 gives 0, so pad 0 keeps `here` as it is.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * m),
                            _mm256_or_si256(_mm256_srl_epi64(here, right), _mm256_sll_epi64(next, left)));
    }
}

bool avx2_available() { return __builtin_cpu_supports("avx2"); }

}  // namespace pgmio_f2p_serial

#else

namespace pgmio_f2p_serial {

void avx2_transpose64(uint64_t*) {}
void avx2_spread_lines(const uint64_t*, unsigned, uint32_t, unsigned char*) {}
void avx2_interleave_run(unsigned char*, uint64_t, const LINE*) {}
void avx2_turn_block(const unsigned char*, uint64_t, uint64_t*) {}
void avx2_reverse_words(const uint64_t*, uint64_t, uint64_t, unsigned, uint64_t*) {}
bool avx2_available() { return false; }

}  // namespace pgmio_f2p_serial

#endif
