// Word-wide kernels of the serial and FPP frame builders (pgmio_f2p_serial*.cpp):
// the column gather of an image (a frame reads one image column across its
// rows, a stride-N bit gather), the interleave of bit lines into control-block
// words, shifted bit copies, and the solver of the last-frame EDCRC patch.
//
// An image holds F rows of N columns: image bit (row * N + column) is bit
// (b % 8) of byte b / 8. Columns become bit strings (row r at bit r) by
// transposing 64 x 64 tiles: either every column at once, staged in the
// frames' own bytes from bands of rows (stage_columns, the serial builder),
// or in blocks of up to 512 columns, each row's bits of the block read once
// (COLUMN_WALK, the FPP builder and rev-A frames). The frame's lines are then
// spread over its words with 8 x 8 transposes. The bit-by-bit formulas these
// kernels replace live in tests/engine/serial_test.cpp as the reference.
//
// The bit-matrix steps (transpose64, the band scatter of stage_columns,
// interleave_lines with its byte transposes, reverse_bits) have three
// paths (PATH): the word-wide code here, the reference; 256-bit AVX2
// registers, bit planes taken out by VPMOVMSKB (pgmio_f2p_serial_avx2.cpp);
// whole 512-bit vectors where the processor has AVX-512 (F, BW, VBMI) and
// GFNI (pgmio_f2p_serial_vector.cpp). The best the processor has runs,
// unless the developer setting "PGMIO_F2P_KERNEL_PATH" or a test caps it.
// stage_columns may run on the threads of a build
// (pgmio_f2p_serial_threads.h).
//
// Callers: the frame builder's serial, FPP and CFF members and their tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pgmio_f2p_serial {

class CREW;

// The kernels' paths, each faster than the one before it.
enum class PATH : uint8_t {
    WORD_WIDE,  // 64-bit words, any processor
    AVX2,       // 256-bit AVX2 registers
    FULL,       // 512-bit AVX-512 F, BW, VBMI registers and GFNI
};
// The best path the processor has (asked once per process).
PATH processor_path();
// The processor has `path` (the word-wide one always).
bool path_available(PATH path);
// The path the kernels run now: the processor's best, capped by
// cap_path and by the test hook.
PATH path_in_use();
// The developer's cap ("PGMIO_F2P_KERNEL_PATH", read by the builders at
// each build; PATH::FULL, no cap, by default): process-wide.
void cap_path(PATH cap);
// The cap a value of the setting asks for: "word-wide" and "avx2" (any
// case) cap the path there; anything else, the empty value and "full"
// among them, is no cap.
PATH path_cap_of(const char* setting);
// The setting is one of its values (any case) or empty: anything else is a
// mistyped value, which caps nothing.
bool path_setting_known(const char* setting);
// The setting's values as a list for a message: "word-wide, avx2, full".
std::string path_setting_values();
// Test hook: the kernels run no path above `path` (PATH::FULL for the
// processor's choice). test_word_wide_only(on) is test_path(WORD_WIDE) or
// test_path(FULL).
void test_path(PATH path);
void test_word_wide_only(bool on);

// The processor has the full vector path's instructions; the kernels run
// it now.
inline bool vector_path_available() { return path_available(PATH::FULL); }
inline bool vector_path_in_use() { return path_in_use() == PATH::FULL; }

struct LINE;

// The full vector path's steps (pgmio_f2p_serial_vector.cpp), called only
// where the processor has their instructions
// (vector_instructions_available): transpose64's; interleave_lines' spread
// of the values of w lines over `count` words (count <= 64) ORed into
// `out`, and its words y0 .. y0 + 511 where every line covers every one and
// reads 72 bytes or more of its source from its bit there on;
// reverse_bits' blocks of eight words; stage_columns' rows [r0, r0 + rows)
// of a band, 512 columns and up to eight row tiles at a time (one store per
// column).
bool vector_instructions_available();
void vector_transpose64(uint64_t a[64]);
void vector_spread_lines(const uint64_t* value, unsigned count, uint32_t w, unsigned char* out);
void vector_interleave_run(unsigned char* out, uint64_t y0, uint32_t w, const LINE* lines);
void vector_reverse_words(const uint64_t* in, uint64_t first, uint64_t n_blocks, unsigned pad, uint64_t* out);
void vector_scatter_band(const unsigned char* band, uint64_t band_bytes, uint64_t bit0, uint64_t n_columns, uint32_t r0,
                         uint32_t rows, unsigned char* slots, uint64_t slot_bytes, bool descending);

// The AVX2 path's steps (pgmio_f2p_serial_avx2.cpp), called only where
// path_available(PATH::AVX2): transpose64's (stage_columns' band scatter
// turns its tiles with it); interleave_lines' spread of the values of w lines over `count` words (count <= 64) ORed
// into `out`, and (8 lines) its words y0 .. y0 + 511 where every line
// covers every one and reads 72 bytes or more of its source from its bit
// there on; reverse_bits' blocks of four words (as vector_reverse_words'
// of eight).
bool avx2_available();
void avx2_transpose64(uint64_t a[64]);
void avx2_spread_lines(const uint64_t* value, unsigned count, uint32_t w, unsigned char* out);
void avx2_interleave_run(unsigned char* out, uint64_t y0, const LINE* lines);
// stage_columns' band scatter, a whole block: 512 rows of 512 columns, row
// r's 64 bytes at at + r * stride; column c's bits of row tile t (bit j:
// row 64t + j) into columns[8c + t].
void avx2_turn_block(const unsigned char* at, uint64_t stride, uint64_t* columns);
void avx2_reverse_words(const uint64_t* in, uint64_t first, uint64_t n_blocks, unsigned pad, uint64_t* out);

// 64 bits of a byte buffer from bit `bit` on (bit j of the result is buffer
// bit `bit` + j); bits before bit 0 or past `n_bytes` read as 0. Inline: the
// gather calls it once per 64 bits of every line.
uint64_t load_bits_edge(const unsigned char* data, uint64_t n_bytes, int64_t bit);
inline uint64_t load_bits(const unsigned char* data, uint64_t n_bytes, int64_t bit) {
    if (bit >= 0 && (uint64_t(bit) >> 3) + 9 <= n_bytes) {
        const uint64_t byte = uint64_t(bit) >> 3;
        const unsigned shift = unsigned(bit) & 7u;
        uint64_t low;
        std::memcpy(&low, data + byte, 8);
        return shift ? (low >> shift) | (uint64_t(data[byte + 8]) << (64 - shift)) : low;
    }
    return load_bits_edge(data, n_bytes, bit);
}

// ORs `n` bits of `src` (from bit `src_bit`, bounded by `src_bytes`) into
// `dst` from bit `dst_bit` on. `dst` must hold the bits written.
void or_bits(unsigned char* dst, uint64_t dst_bit, const unsigned char* src, uint64_t src_bytes, int64_t src_bit,
             uint64_t n);

// A value field: bits [first, first + n) become bits 0 to n - 1 of `value`
// (least significant bit first), each cleared before it is set; n <= 64.
void write_field(unsigned char* data, uint64_t first, unsigned n, uint64_t value);
// Sets bits [from, to) to 1.
void set_ones(unsigned char* data, uint64_t from, uint64_t to);

// out bit x = in bit (n - 1 - x) for x below n; both hold (n + 63) / 64 words,
// the bits of out beyond n are 0.
void reverse_bits(const uint64_t* in, uint64_t n, uint64_t* out);

// Makes buf periodic: bit x = bit (x % period) for x from period up to
// `total`; buf holds (total + 63) / 64 words and its first `period` bits.
void extend_cyclic(uint64_t* buf, uint64_t period, uint64_t total);

// Transposes the 64 x 64 bit matrix a[r] bit c into a[c] bit r.
void transpose64(uint64_t a[64]);
// Transposes the 8 x 8 byte matrix a[r] byte c into a[c] byte r.
void transpose_bytes8(uint64_t a[8]);
// Transposes the 8 x 8 matrix held in x (bit 8 * r + c) into bit 8 * c + r.
uint64_t transpose8(uint64_t x);

// Column bit strings of a block of image columns.
class COLUMN_BLOCK {
public:
    static constexpr uint32_t MAX_COLUMNS = 512;

    // image: n_bytes bytes of rows of n_columns bits; n_rows rows are read.
    COLUMN_BLOCK(const unsigned char* image, uint64_t n_bytes, uint64_t n_columns, uint32_t n_rows);

    // Loads columns [first, first + count), count at most MAX_COLUMNS.
    void load(uint64_t first, uint32_t count);
    // Column `column` (loaded) as n_rows bits, row r at bit r; the bits after
    // n_rows are 0.
    const uint64_t* column(uint64_t column) const { return &m_bits[(column - m_first) * m_stride]; }
    uint32_t words_per_column() const { return m_words; }
    bool holds(uint64_t column) const { return column >= m_first && column < m_first + m_count; }

private:
    const unsigned char* m_image;
    uint64_t m_n_bytes;
    uint64_t m_n_columns;
    uint32_t m_n_rows;
    uint32_t m_words;
    uint32_t m_stride;  // words from one column's start to the next's
    uint64_t m_first = 0;
    uint32_t m_count = 0;
    std::vector<uint64_t> m_bits;  // MAX_COLUMNS columns of m_words words, m_stride apart
};

// Gives the frames' columns in the order the builders ask for them (one
// step down or up from the last), loading a block whenever the next column
// is not in the one held.
class COLUMN_WALK {
public:
    COLUMN_WALK(const unsigned char* image, uint64_t n_bytes, uint64_t n_columns, uint32_t n_rows, bool descending);
    const uint64_t* column(uint64_t column);
    uint32_t words_per_column() const { return m_block.words_per_column(); }

private:
    COLUMN_BLOCK m_block;
    uint64_t m_n_columns;
    bool m_descending;
};

// Stages every column of an image of n_columns columns and n_rows rows
// (image_bytes bytes at `image`, rows past them read as 0) where the frames
// will lie: column c's bit of row r goes to bit r % 64 of word r / 64 of the
// column's slot, slots + slot_bytes * (descending ? n_columns - 1 - c : c)
// (words at any byte alignment; the bits of the last word past n_rows are
// left as they were, 0 in a fresh block). The image is walked once front to
// back in bands of whole 64-row tiles of about band_bytes, each taken
// through mem_zeroed_view: an image mapped from its file is read from the
// page cache and never mapped, so only one band of it is in memory, where a
// column walk reads every row for every block of columns. The slots must
// hold (n_rows + 63) / 64 words each. The slots' pages are faulted in
// first, in order (slots of 4 MiB or more). With a crew, that and the bands
// are done side by side on its threads, each band with a buffer of its own
// (bands write disjoint words of the slots).
void stage_columns(const unsigned char* image, uint64_t image_bytes, uint64_t n_columns, uint32_t n_rows,
                   unsigned char* slots, uint64_t slot_bytes, bool descending, uint64_t band_bytes,
                   CREW* crew = nullptr);

// One bit line of a frame: its data words are first_word .. first_word +
// n_words - 1, word first_word + j taking source bit source_bit + j.
struct LINE {
    const unsigned char* source = nullptr;
    uint64_t source_bytes = 0;
    int64_t source_bit = 0;
    uint64_t first_word = 0;
    uint64_t n_words = 0;
};

// ORs `w` lines (w = 8 or 32, line k being bit k of each word) into the
// words of `out` below `n_words`; word y is w / 8 bytes from byte y * w / 8.
void interleave_lines(unsigned char* out, uint64_t n_words, uint32_t w, const LINE* lines);

// Last-frame EDCRC patch of the OSPEL family. The reflected CRC-16 register
// (`table`: byte table of the polynomial, entry b the register change of
// byte b) from `initial` over bytes [first_byte, end_byte) is affine in bit 7
// of the 16 patch bytes patch_byte .. patch_byte + 15. Answers the lowest
// patch index j (bit i of j setting bit 7 of patch byte i) that leaves the
// register 0, or -1 when none does. The patch bytes must lie in the range.
// `unpatched` receives the register over the range as it stands.
int32_t solve_crc16_patch(const uint16_t table[256], uint16_t initial, const unsigned char* data, uint64_t first_byte,
                          uint64_t end_byte, uint64_t patch_byte, uint16_t* unpatched = nullptr);

}  // namespace pgmio_f2p_serial
