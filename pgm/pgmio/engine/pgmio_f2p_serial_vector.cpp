// Vector forms of the frame builders' bit-matrix kernels
// (pgmio_f2p_serial_kernels.h), for x86-64 processors with AVX-512 (F, BW,
// VBMI) and GFNI: an 8 x 8 bit block is turned by one GF2P8AFFINEQB, bytes
// are moved within a register by one VPERMB, and a 64 x 64 tile is turned
// in eight 512-bit registers. The kernels' dispatch calls them only where
// the processor has these instructions (vector_instructions_available); the
// word-wide code of pgmio_f2p_serial_kernels.cpp stays the reference they
// are tested against (tests/engine/serial_test.cpp).
//
// Callers: the kernels' dispatch in pgmio_f2p_serial_kernels.cpp.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "pgmio_f2p_serial_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define PGMIO_F2P_VECTOR __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

namespace pgmio_f2p_serial {

namespace {

// A byte-index table of 64 entries, as VPERMB and VPERMT2B take it.
using BYTE_INDEX = std::array<unsigned char, 64>;

// Within each quadword, byte c of its eight rows, from the last row to the
// first: byte 8c + 7 - q takes byte 8q + c.
constexpr BYTE_INDEX rows_of_byte_columns() {
    BYTE_INDEX t{};
    for (unsigned c = 0; c < 8; ++c)
        for (unsigned q = 0; q < 8; ++q) t[8 * c + 7 - q] = static_cast<unsigned char>(8 * q + c);
    return t;
}

// The 8 x 8 byte transpose of a register: byte 8j + k takes byte 8k + j.
constexpr BYTE_INDEX byte_transpose() {
    BYTE_INDEX t{};
    for (unsigned j = 0; j < 8; ++j)
        for (unsigned k = 0; k < 8; ++k) t[8 * j + k] = static_cast<unsigned char>(8 * k + j);
    return t;
}

// The register's bytes in reverse order.
constexpr BYTE_INDEX reversed_bytes() {
    BYTE_INDEX t{};
    for (unsigned i = 0; i < 64; ++i) t[i] = static_cast<unsigned char>(63 - i);
    return t;
}

// Bytes 16h .. 16h + 15 of two registers a and b, side by side: byte 2i
// from a, 2i + 1 from b (VPERMT2B: index 64 and up reads b).
constexpr BYTE_INDEX pair_bytes(unsigned h) {
    BYTE_INDEX t{};
    for (unsigned i = 0; i < 32; ++i) {
        t[2 * i] = static_cast<unsigned char>(32 * h + i);
        t[2 * i + 1] = static_cast<unsigned char>(64 + 32 * h + i);
    }
    return t;
}

alignas(64) constexpr BYTE_INDEX k_rows_of_byte_columns = rows_of_byte_columns();
alignas(64) constexpr BYTE_INDEX k_byte_transpose = byte_transpose();
alignas(64) constexpr BYTE_INDEX k_reversed_bytes = reversed_bytes();
alignas(64) constexpr BYTE_INDEX k_pair_low = pair_bytes(0);
alignas(64) constexpr BYTE_INDEX k_pair_high = pair_bytes(1);

PGMIO_F2P_VECTOR inline __m512i load_index(const BYTE_INDEX& t) { return _mm512_load_si512(t.data()); }

// VPERMB: byte i of the result is byte index[i] of x. (The zero-masking
// forms here and below leave no lane undefined, which GCC 12 would warn of
// in the unmasked intrinsics.)
PGMIO_F2P_VECTOR inline __m512i permute_bytes(__m512i index, __m512i x) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, x);
}

// Byte j of every quadword 1 << j. As GF2P8AFFINEQB's data with an 8 x 8
// block as its matrix, it turns the block: result byte j, bit b is bit j of
// matrix byte 7 - b.
PGMIO_F2P_VECTOR inline __m512i unit_bytes() { return _mm512_set1_epi64(0x8040201008040201ll); }

// Each quadword an 8 x 8 block whose row r is its byte 7 - r: the block
// turned, byte j holding bit j of every row (row r at bit r).
PGMIO_F2P_VECTOR inline __m512i turn_blocks(__m512i rows_last_first) {
    return _mm512_gf2p8affine_epi64_epi8(unit_bytes(), rows_last_first, 0);
}

// The bits of every byte in reverse order (the matrix whose byte m is
// 1 << m moves bit 7 - b to bit b).
PGMIO_F2P_VECTOR inline __m512i reverse_byte_bits(__m512i x) {
    return _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(0x8040201008040201ll), 0);
}

// One round of the 8 x 8 quadword transpose across registers: the
// registers d apart (k with bit d clear) swap the quadwords whose index has
// bit d set in the lower register with those that have it clear in the
// upper one.
template <unsigned D>
PGMIO_F2P_VECTOR inline void swap_quadwords(__m512i x[8]) {
    alignas(64) static constexpr auto low = [] {
        std::array<int64_t, 8> t{};
        for (unsigned q = 0; q < 8; ++q) t[q] = (q & D) ? 8 + (q - D) : q;
        return t;
    }();
    alignas(64) static constexpr auto high = [] {
        std::array<int64_t, 8> t{};
        for (unsigned q = 0; q < 8; ++q) t[q] = (q & D) ? 8 + q : q + D;
        return t;
    }();
    const __m512i lo = _mm512_load_si512(low.data());
    const __m512i hi = _mm512_load_si512(high.data());
    for (unsigned k = 0; k < 8; ++k) {
        if (k & D) continue;
        const __m512i a = x[k];
        const __m512i b = x[k + D];
        x[k] = _mm512_permutex2var_epi64(a, lo, b);
        x[k + D] = _mm512_permutex2var_epi64(a, hi, b);
    }
}

}  // namespace

PGMIO_F2P_VECTOR void vector_transpose64(uint64_t a[64]) {
    // Register k holds rows 8k .. 8k + 7: byte 8q + c is byte c of row 8k + q.
    __m512i x[8];
    const __m512i gather = load_index(k_rows_of_byte_columns);
    // Quadword c of register k: byte c of its eight rows, the last first.
    for (unsigned k = 0; k < 8; ++k) x[k] = permute_bytes(gather, _mm512_loadu_si512(a + 8 * k));
    // Quadword c of register k to quadword k of register c: register c then
    // holds byte c of all 64 rows, rows 8k .. 8k + 7 in quadword k.
    swap_quadwords<1>(x);
    swap_quadwords<2>(x);
    swap_quadwords<4>(x);
    // Each block turned: quadword k, byte j of register c holds column
    // 8c + j of rows 8k .. 8k + 7; then byte 8k + j to 8j + k puts columns
    // 8c .. 8c + 7 whole in quadwords 0 .. 7.
    const __m512i spread = load_index(k_byte_transpose);
    for (unsigned c = 0; c < 8; ++c)
        _mm512_storeu_si512(a + 8 * c, permute_bytes(spread, turn_blocks(x[c])));
}

namespace {

// interleave_lines' spread of one 64-word block: lines[g] holds the values
// of lines 8g .. 8g + 7 (quadword i line 8g + i, bit y for word y), w / 8
// registers; the words' bits are ORed into `out` below word `count`.
PGMIO_F2P_VECTOR inline void spread_block(const __m512i lines[4], unsigned count, uint32_t w, unsigned char* out) {
    // Byte y of group g: bit k is bit y of line 8g + k. Quadword b first
    // takes byte b of the group's eight lines, the last line first; the
    // block turned then gives the bytes of words 8b .. 8b + 7.
    const __m512i gather = load_index(k_rows_of_byte_columns);
    __m512i group[4];
    const uint32_t groups = w / 8;
    for (uint32_t g = 0; g < groups; ++g) group[g] = turn_blocks(permute_bytes(gather, lines[g]));
    if (groups == 1) {
        const __mmask64 keep = count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
        const __m512i old = _mm512_maskz_loadu_epi8(keep, out);
        _mm512_mask_storeu_epi8(out, keep, _mm512_or_si512(old, group[0]));
        return;
    }
    // 32-bit words: byte g of word y from group g. Bytes of groups 0 and 1
    // (2 and 3) paired into 16-bit halves, then the halves paired into
    // words, 16 words a register.
    const __m512i pair_low = load_index(k_pair_low);
    const __m512i pair_high = load_index(k_pair_high);
    const __m512i halves[4] = {_mm512_permutex2var_epi8(group[0], pair_low, group[1]),
                               _mm512_permutex2var_epi8(group[0], pair_high, group[1]),
                               _mm512_permutex2var_epi8(group[2], pair_low, group[3]),
                               _mm512_permutex2var_epi8(group[2], pair_high, group[3])};
    // 16-bit elements: 2i from the low halves, 2i + 1 from the high ones,
    // i from 0 (words 0 .. 15 of the pair) or 16 (words 16 .. 31).
    alignas(64) static constexpr auto word_index = [] {
        std::array<std::array<uint16_t, 32>, 2> t{};
        for (unsigned h = 0; h < 2; ++h)
            for (unsigned i = 0; i < 16; ++i) {
                t[h][2 * i] = static_cast<uint16_t>(16 * h + i);
                t[h][2 * i + 1] = static_cast<uint16_t>(32 + 16 * h + i);
            }
        return t;
    }();
    const __m512i words_low = _mm512_load_si512(word_index[0].data());
    const __m512i words_high = _mm512_load_si512(word_index[1].data());
    for (unsigned r = 0; r < 4; ++r) {
        const unsigned first = 16 * r;
        if (first >= count) break;
        const __m512i& low = halves[r / 2];
        const __m512i& high = halves[2 + r / 2];
        const __m512i words = _mm512_permutex2var_epi16(low, r % 2 ? words_high : words_low, high);
        const unsigned n = count - first >= 16 ? 16 : count - first;
        const __mmask16 keep = static_cast<__mmask16>((uint32_t{1} << n) - 1);
        unsigned char* at = out + 4 * first;
        const __m512i old = _mm512_maskz_loadu_epi32(keep, at);
        _mm512_mask_storeu_epi32(at, keep, _mm512_or_si512(old, words));
    }
}

}  // namespace

PGMIO_F2P_VECTOR void vector_spread_lines(const uint64_t* value, unsigned count, uint32_t w, unsigned char* out) {
    __m512i lines[4];
    for (uint32_t g = 0; g < w / 8; ++g) lines[g] = _mm512_loadu_si512(value + 8 * g);
    spread_block(lines, count, w, out);
}

PGMIO_F2P_VECTOR void vector_interleave_run(unsigned char* out, uint64_t y0, uint32_t w, const LINE* lines) {
    // Each line's 512 bits of the run at once: quadword j, bits of block j
    // (words y0 + 64j ..), from two loads a quadword apart and a shift.
    __m512i values[32];
    for (uint32_t k = 0; k < w; ++k) {
        const LINE& line = lines[k];
        const uint64_t bit = uint64_t(line.source_bit + int64_t(y0 - line.first_word));
        const unsigned char* at = line.source + (bit >> 3);
        const __m128i right = _mm_cvtsi32_si128(int(bit & 7));
        const __m128i left = _mm_cvtsi32_si128(int(64 - (bit & 7)));
        values[k] = _mm512_or_si512(_mm512_maskz_srl_epi64(0xFF, _mm512_loadu_si512(at), right),
                                    _mm512_maskz_sll_epi64(0xFF, _mm512_loadu_si512(at + 8), left));
    }
    // Line 8g + i, block j to quadword i of block j's register of group g.
    __m512i blocks[4][8] = {};
    for (uint32_t g = 0; g < w / 8; ++g) {
        __m512i* x = values + 8 * g;
        swap_quadwords<1>(x);
        swap_quadwords<2>(x);
        swap_quadwords<4>(x);
        for (uint32_t j = 0; j < 8; ++j) blocks[g][j] = x[j];
    }
    const uint32_t word_bytes = w / 8;
    for (uint32_t j = 0; j < 8; ++j) {
        const __m512i block[4] = {blocks[0][j], blocks[1][j], blocks[2][j], blocks[3][j]};
        spread_block(block, 64, w, out + (y0 + 64 * j) * word_bytes);
    }
}

PGMIO_F2P_VECTOR void vector_reverse_words(const uint64_t* in, uint64_t first, uint64_t n_blocks, unsigned pad,
                                           uint64_t* out) {
    // Block m (eight words) of the reversed string: input words
    // first - 8m - 7 .. first - 8m in reverse order, each reversed; the
    // word after each (the next one down) gives the bits that `pad` shifts
    // in from above.
    const __m512i reverse = load_index(k_reversed_bytes);
    const __m128i right = _mm_cvtsi32_si128(static_cast<int>(pad));
    const __m128i left = _mm_cvtsi32_si128(static_cast<int>(64 - pad));
    for (uint64_t m = 0; m < n_blocks; ++m) {
        const uint64_t top = first - 8 * m;
        const __m512i here = reverse_byte_bits(permute_bytes(reverse, _mm512_loadu_si512(in + top - 7)));
        const __m512i next = reverse_byte_bits(permute_bytes(reverse, _mm512_loadu_si512(in + top - 8)));
        // A shift by 64 gives 0, so pad 0 keeps `here` as it is.
        _mm512_storeu_si512(out + 8 * m, _mm512_or_si512(_mm512_maskz_srl_epi64(0xFF, here, right),
                                                         _mm512_maskz_sll_epi64(0xFF, next, left)));
    }
}

namespace {

// 512 bits of a band from bit `bit` on (bits past band_bytes read as 0), as
// load_bits reads them eight times. The row's bytes two blocks of columns
// on are asked for now: the rows of a band lie a whole row apart, too many
// streams for the processor to follow.
PGMIO_F2P_VECTOR inline __m512i load_row(const unsigned char* band, uint64_t band_bytes, int64_t bit) {
    if (bit >= 0 && (bit & 7) == 0) {
        const uint64_t byte = uint64_t(bit) >> 3;
        if (byte + 192 <= band_bytes) __builtin_prefetch(band + byte + 128);
        if (byte + 64 <= band_bytes) return _mm512_loadu_si512(band + byte);
        if (byte >= band_bytes) return _mm512_setzero_si512();
        return _mm512_maskz_loadu_epi8((__mmask64{1} << (band_bytes - byte)) - 1, band + byte);
    }
    alignas(64) uint64_t words[8];
    for (unsigned q = 0; q < 8; ++q) words[q] = load_bits(band, band_bytes, bit + 64 * int64_t(q));
    return _mm512_load_si512(words);
}

}  // namespace

PGMIO_F2P_VECTOR void vector_scatter_band(const unsigned char* band, uint64_t band_bytes, uint64_t bit0,
                                          uint64_t n_columns, uint32_t r0, uint32_t rows, unsigned char* slots,
                                          uint64_t slot_bytes, bool descending) {
    // Row tiles whose words of a column are written at once, by one store.
    constexpr uint32_t GROUP = 8;
    constexpr uint32_t BLOCK = 512;  // columns turned at once, 64 bytes of each row
    // turned[q][k]: column tile q (64 columns), row block k (8 rows): byte
    // j of quadword c is byte k of column 64q + 8c + j's word.
    alignas(64) __m512i turned[8][8];
    // words[t][c]: column c's word of row tile t of the group.
    alignas(64) uint64_t words[GROUP][BLOCK];
    const __m512i gather = load_index(k_rows_of_byte_columns);
    const __m512i spread = load_index(k_byte_transpose);
    const uint32_t n_tiles = (rows + 63) / 64;
    for (uint32_t g0 = 0; g0 < n_tiles; g0 += GROUP) {
        const uint32_t group = std::min(GROUP, n_tiles - g0);
        for (uint64_t c0 = 0; c0 < n_columns; c0 += BLOCK) {
            const uint32_t count = uint32_t(std::min<uint64_t>(BLOCK, n_columns - c0));
            const uint32_t col_tiles = (count + 63) / 64;
            for (uint32_t t = 0; t < group; ++t) {
                const uint32_t t0 = (g0 + t) * 64;
                const uint32_t in = std::min<uint32_t>(64, rows - t0);
                // Each row block's eight rows: quadword q of row 8k + i to
                // quadword i of register q, then byte c of the rows
                // gathered into quadword c (the last row first) and turned.
                for (uint32_t k = 0; k < 8; ++k) {
                    __m512i x[8];
                    for (uint32_t i = 0; i < 8; ++i) {
                        const uint32_t r = 8 * k + i;
                        x[i] = r < in ? load_row(band, band_bytes,
                                                 int64_t((uint64_t(r0 + t0 + r) * n_columns + c0) - bit0))
                                      : _mm512_setzero_si512();
                    }
                    swap_quadwords<1>(x);
                    swap_quadwords<2>(x);
                    swap_quadwords<4>(x);
                    for (uint32_t q = 0; q < col_tiles; ++q) turned[q][k] = turn_blocks(permute_bytes(gather, x[q]));
                }
                // Each column tile: quadword c of row block k to quadword k
                // of register c, then byte 8k + j to 8j + k: the words of
                // columns 64q + 8c .. 64q + 8c + 7.
                for (uint32_t q = 0; q < col_tiles; ++q) {
                    __m512i y[8];
                    for (uint32_t k = 0; k < 8; ++k) y[k] = turned[q][k];
                    swap_quadwords<1>(y);
                    swap_quadwords<2>(y);
                    swap_quadwords<4>(y);
                    for (uint32_t c = 0; c < 8; ++c)
                        _mm512_store_si512(&words[t][64 * q + 8 * c], permute_bytes(spread, y[c]));
                }
            }
            // Eight columns at a time: their words of the group's tiles
            // side by side (quadword t of register j: column j's word of
            // tile t), each column's run stored into its slot at once.
            const __mmask64 keep = group >= 8 ? ~__mmask64{0} : (__mmask64{1} << (8 * group)) - 1;
            const uint64_t word_at = (uint64_t(r0) / 64 + g0) * 8;
            for (uint32_t b = 0; b < count; b += 8) {
                __m512i z[8];
                for (uint32_t t = 0; t < 8; ++t)
                    z[t] = t < group ? _mm512_load_si512(&words[t][b]) : _mm512_setzero_si512();
                swap_quadwords<1>(z);
                swap_quadwords<2>(z);
                swap_quadwords<4>(z);
                const uint32_t n = std::min<uint32_t>(8, count - b);
                for (uint32_t j = 0; j < n; ++j) {
                    const uint64_t column = c0 + b + j;
                    const uint64_t slot = descending ? n_columns - 1 - column : column;
                    _mm512_mask_storeu_epi8(slots + slot * slot_bytes + word_at, keep, z[j]);
                }
            }
        }
    }
}

bool vector_instructions_available() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
}

}  // namespace pgmio_f2p_serial

#else

namespace pgmio_f2p_serial {

void vector_transpose64(uint64_t*) {}
void vector_spread_lines(const uint64_t*, unsigned, uint32_t, unsigned char*) {}
void vector_interleave_run(unsigned char*, uint64_t, uint32_t, const LINE*) {}
void vector_reverse_words(const uint64_t*, uint64_t, uint64_t, unsigned, uint64_t*) {}
void vector_scatter_band(const unsigned char*, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t, unsigned char*,
                         uint64_t, bool) {}
bool vector_instructions_available() { return false; }

}  // namespace pgmio_f2p_serial

#endif
