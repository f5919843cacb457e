// Word-wide kernels of the serial and FPP frame builders: column gather and
// staging, line interleave, shifted bit copies and the CRC-16 patch solver
// (pgmio_f2p_serial_kernels.h). Callers: pgmio_f2p_serial*.cpp.
#include "pgmio_f2p_serial_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>

#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include "heapkit/heapkit_zeroed.h"
#include "pgmio_f2p_serial_threads.h"

static_assert(std::endian::native == std::endian::little, "column bit strings are read as little-endian bytes");

namespace pgmio_f2p_serial {

namespace {

// The developer's cap and the test hook's: the lower of the two and the
// processor's best is the path in use.
std::atomic<PATH> g_cap{PATH::FULL};
std::atomic<PATH> g_test_cap{PATH::FULL};

}  // namespace

PATH processor_path() {
    static const PATH best = vector_instructions_available() ? PATH::FULL
                             : avx2_available()              ? PATH::AVX2
                                                             : PATH::WORD_WIDE;
    return best;
}

bool path_available(PATH path) { return path <= processor_path(); }

PATH path_in_use() {
    return std::min({processor_path(), g_cap.load(std::memory_order_relaxed),
                     g_test_cap.load(std::memory_order_relaxed)});
}

void cap_path(PATH cap) { g_cap.store(cap, std::memory_order_relaxed); }

namespace {

// The values of the developer setting, each with the cap it asks for.
struct PATH_NAME {
    const char* name;
    PATH path;
};
constexpr PATH_NAME k_path_names[] = {{"word-wide", PATH::WORD_WIDE}, {"avx2", PATH::AVX2}, {"full", PATH::FULL}};

const PATH_NAME* path_named(const char* setting) {
    if (setting == nullptr) return nullptr;
    for (const PATH_NAME& named : k_path_names)
        if (::strcasecmp(setting, named.name) == 0) return &named;
    return nullptr;
}

}  // namespace

PATH path_cap_of(const char* setting) {
    const PATH_NAME* named = path_named(setting);
    return named != nullptr ? named->path : PATH::FULL;
}

bool path_setting_known(const char* setting) {
    return setting == nullptr || *setting == '\0' || path_named(setting) != nullptr;
}

std::string path_setting_values() {
    std::string text;
    for (const PATH_NAME& named : k_path_names) text += (text.empty() ? "" : ", ") + std::string(named.name);
    return text;
}

void test_path(PATH path) { g_test_cap.store(path); }

void test_word_wide_only(bool on) { test_path(on ? PATH::WORD_WIDE : PATH::FULL); }

uint64_t load_bits_edge(const unsigned char* data, uint64_t n_bytes, int64_t bit) {
    if (bit < 0) {
        if (bit <= -64) return 0;
        return load_bits(data, n_bytes, 0) << unsigned(-bit);
    }
    const uint64_t byte = uint64_t(bit) >> 3;
    const unsigned shift = unsigned(bit) & 7u;
    if (byte >= n_bytes) return 0;
    uint64_t low = 0;
    uint64_t high = 0;
    if (byte + 8 <= n_bytes) {
        std::memcpy(&low, data + byte, 8);
        if (byte + 8 < n_bytes) high = data[byte + 8];
    } else {
        for (uint64_t i = 0; byte + i < n_bytes; ++i) low |= uint64_t(data[byte + i]) << (8 * i);
    }
    return shift ? (low >> shift) | (high << (64 - shift)) : low;
}

void or_bits(unsigned char* dst, uint64_t dst_bit, const unsigned char* src, uint64_t src_bytes, int64_t src_bit,
             uint64_t n) {
    // 56 bits a step keep the shifted chunk inside one 64-bit word.
    for (uint64_t done = 0; done < n;) {
        const unsigned count = unsigned(std::min<uint64_t>(56, n - done));
        uint64_t value = load_bits(src, src_bytes, src_bit + int64_t(done));
        if (count < 64) value &= (uint64_t(1) << count) - 1;
        const uint64_t at = dst_bit + done;
        const unsigned shift = unsigned(at & 7u);
        value <<= shift;
        unsigned char* out = dst + (at >> 3);
        const unsigned n_bytes = (shift + count + 7) / 8;
        for (unsigned b = 0; b < n_bytes; ++b) out[b] |= static_cast<unsigned char>(value >> (8 * b));
        done += count;
    }
}

void write_field(unsigned char* data, uint64_t first, unsigned n, uint64_t value) {
    for (unsigned done = 0; done < n;) {
        const uint64_t at = first + done;
        const unsigned shift = unsigned(at & 7u);
        const unsigned count = std::min(8u - shift, n - done);
        const unsigned mask = ((1u << count) - 1u) << shift;
        const unsigned bits = unsigned((value >> done) << shift) & mask;
        data[at >> 3] = static_cast<unsigned char>((data[at >> 3] & ~mask) | bits);
        done += count;
    }
}

void set_ones(unsigned char* data, uint64_t from, uint64_t to) {
    while (from < to && (from & 7u)) {
        data[from >> 3] |= static_cast<unsigned char>(1u << (from & 7u));
        ++from;
    }
    if (to - from >= 8 && from < to) {
        std::memset(data + (from >> 3), 0xFF, (to - from) >> 3);
        from += (to - from) & ~uint64_t(7);
    }
    for (; from < to; ++from) data[from >> 3] |= static_cast<unsigned char>(1u << (from & 7u));
}

static uint64_t reverse64(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    return __builtin_bswap64(x);
}

void reverse_bits(const uint64_t* in, uint64_t n, uint64_t* out) {
    const uint64_t words = (n + 63) / 64;
    if (!words) return;
    const unsigned pad = unsigned(words * 64 - n);
    // Whole words reversed give the string read from bit words * 64 - 1 down;
    // the string wanted starts `pad` bits into it. Bits of the top word past
    // n are not part of it.
    const uint64_t top = pad ? in[words - 1] & ((uint64_t(1) << (64 - pad)) - 1) : in[words - 1];
    auto word = [&](uint64_t m) { return reverse64(m == 0 ? top : in[words - 1 - m]); };
    uint64_t m = 0;
    const PATH path = path_in_use();
    const uint64_t lanes = path == PATH::FULL ? 8 : 4;
    if (path != PATH::WORD_WIDE && words >= lanes + 2) {
        // Word 0 (the top one, cut at n) alone, then blocks of eight (four)
        // words for as long as each block's next word lies in the input.
        out[0] = pad ? (word(0) >> pad) | (word(1) << (64 - pad)) : word(0);
        const uint64_t blocks = (words - 2) / lanes;
        if (path == PATH::FULL)
            vector_reverse_words(in, words - 2, blocks, pad, out + 1);
        else
            avx2_reverse_words(in, words - 2, blocks, pad, out + 1);
        m = 1 + lanes * blocks;
    }
    uint64_t here = word(m);
    for (; m < words; ++m) {
        const uint64_t next = m + 1 < words ? word(m + 1) : 0;
        out[m] = pad ? (here >> pad) | (next << (64 - pad)) : here;
        here = next;
    }
}

void extend_cyclic(uint64_t* buf, uint64_t period, uint64_t total) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(buf);
    const uint64_t n_bytes = (total + 63) / 64 * 8;
    // Each copy reads only bits written before it.
    for (uint64_t at = period; period && at < total;) {
        const uint64_t count = std::min(period, total - at);
        or_bits(bytes, at, bytes, n_bytes, int64_t(at - period), count);
        at += count;
    }
}

// One round of the 64 x 64 transpose: rows j apart swap their j x j
// blocks. The distance and mask are constants of the round, so the loop
// unrolls and runs two rows at a time in vector registers.
template <unsigned J, uint64_t MASK>
static inline void transpose64_round(uint64_t a[64]) {
    for (unsigned base = 0; base < 64; base += 2 * J)
        for (unsigned k = base; k < base + J; ++k) {
            const uint64_t t = ((a[k] >> J) ^ a[k + J]) & MASK;
            a[k] ^= t << J;
            a[k + J] ^= t;
        }
}

static void word_wide_transpose64(uint64_t a[64]) {
    transpose64_round<32, 0x00000000FFFFFFFFull>(a);
    transpose64_round<16, 0x0000FFFF0000FFFFull>(a);
    transpose64_round<8, 0x00FF00FF00FF00FFull>(a);
    transpose64_round<4, 0x0F0F0F0F0F0F0F0Full>(a);
    transpose64_round<2, 0x3333333333333333ull>(a);
    transpose64_round<1, 0x5555555555555555ull>(a);
}

void transpose64(uint64_t a[64]) {
    switch (path_in_use()) {
        case PATH::FULL: return vector_transpose64(a);
        case PATH::AVX2: return avx2_transpose64(a);
        case PATH::WORD_WIDE: return word_wide_transpose64(a);
    }
}

// One round of the 8 x 8 byte transpose: rows J apart swap their J x J
// byte blocks (constants of the round, so the loop unrolls).
template <unsigned J, uint64_t MASK>
static inline void transpose_bytes8_round(uint64_t a[8]) {
    for (unsigned base = 0; base < 8; base += 2 * J)
        for (unsigned k = base; k < base + J; ++k) {
            const uint64_t t = ((a[k] >> (8 * J)) ^ a[k + J]) & MASK;
            a[k] ^= t << (8 * J);
            a[k + J] ^= t;
        }
}

void transpose_bytes8(uint64_t a[8]) {
    // Byte c of a[r] goes to byte r of a[c]: three rounds of swapping
    // blocks of 4, 2 and 1 bytes between rows 4, 2 and 1 apart.
    transpose_bytes8_round<4, 0x00000000FFFFFFFFull>(a);
    transpose_bytes8_round<2, 0x0000FFFF0000FFFFull>(a);
    transpose_bytes8_round<1, 0x00FF00FF00FF00FFull>(a);
}

uint64_t transpose8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

COLUMN_BLOCK::COLUMN_BLOCK(const unsigned char* image, uint64_t n_bytes, uint64_t n_columns, uint32_t n_rows)
    : m_image(image), m_n_bytes(n_bytes), m_n_columns(n_columns), m_n_rows(n_rows), m_words((n_rows + 63) / 64),
      // Columns of a power-of-two number of words would start at addresses
      // that share cache sets, and a tile's 64 stores would evict each
      // other: an odd stride spreads them.
      m_stride(m_words > 1 && m_words % 2 == 0 ? m_words + 1 : m_words) {}

void COLUMN_BLOCK::load(uint64_t first, uint32_t count) {
    // Made at the first load: a builder that is given its columns never
    // loads a block.
    if (m_bits.empty()) m_bits.resize(size_t(MAX_COLUMNS) * m_stride);
    m_first = first;
    m_count = count;
    constexpr uint32_t TILES = MAX_COLUMNS / 64;
    uint64_t rows_bits[64][TILES];
    uint64_t tile[64];
    const uint32_t n_tiles = (count + 63) / 64;
    for (uint32_t r0 = 0; r0 < m_n_rows; r0 += 64) {
        const uint32_t rows = std::min<uint32_t>(64, m_n_rows - r0);
        // The next row tile's lines are asked for while this one is turned:
        // rows lie a whole image row apart, too far for the hardware to guess.
        for (uint32_t r = 0; r < 64 && r0 + 64 + r < m_n_rows; ++r) {
            const uint64_t at = ((r0 + 64 + r) * m_n_columns + first) >> 3;
            if (at < m_n_bytes) __builtin_prefetch(m_image + at);
        }
        // Each row's bits of the block are read once, before the tiles are
        // turned: rows a power of two apart share few cache sets, so going
        // back to them tile by tile would fetch them again.
        for (uint32_t r = 0; r < 64; ++r) {
            const int64_t row_bit = int64_t((r0 + r) * m_n_columns + first);
            for (uint32_t t = 0; t < n_tiles; ++t)
                rows_bits[r][t] = r < rows ? load_bits(m_image, m_n_bytes, row_bit + 64 * int64_t(t)) : 0;
        }
        for (uint32_t t = 0; t < n_tiles; ++t) {
            const uint32_t c0 = 64 * t;
            const uint32_t columns = std::min<uint32_t>(64, count - c0);
            for (uint32_t r = 0; r < 64; ++r) tile[r] = rows_bits[r][t];
            transpose64(tile);
            for (uint32_t c = 0; c < columns; ++c) m_bits[size_t(c0 + c) * m_stride + r0 / 64] = tile[c];
        }
    }
}

COLUMN_WALK::COLUMN_WALK(const unsigned char* image, uint64_t n_bytes, uint64_t n_columns, uint32_t n_rows,
                         bool descending)
    : m_block(image, n_bytes, n_columns, n_rows), m_n_columns(n_columns), m_descending(descending) {}

const uint64_t* COLUMN_WALK::column(uint64_t column) {
    if (!m_block.holds(column)) {
        const uint64_t max = COLUMN_BLOCK::MAX_COLUMNS;
        if (m_descending) {
            const uint64_t first = column + 1 >= max ? column + 1 - max : 0;
            m_block.load(first, uint32_t(column + 1 - first));
        } else {
            m_block.load(column, uint32_t(std::min(max, m_n_columns - column)));
        }
    }
    return m_block.column(column);
}

namespace {

// Rows [r0, r0 + rows) (r0 a multiple of 64) into the slots, from `band`:
// the image's bytes from image bit `bit0` on, each 64 x 64 tile turned by
// TURN, or a whole block of 512 rows and columns whose rows lie whole in
// the band by BLOCK (where the path has one; nullptr where it has none).
// Rows of the last tile past `rows` are stored as 0. Whether there is a
// BLOCK is told by its type: a function's address compared with nullptr is
// no constant expression to GCC when the function is defined in another
// unit and the null-pointer sanitizer is on.
template <void (*TURN)(uint64_t*), auto BLOCK>
void scatter_tiles(const unsigned char* band, uint64_t band_bytes, uint64_t bit0, uint64_t n_columns, uint32_t r0,
                   uint32_t rows, unsigned char* slots, uint64_t slot_bytes, bool descending) {
    // Eight column tiles at a time, each row's 64 bytes of them read at
    // once: rows lie a whole image row apart (a power of two for most
    // devices), so a row's line read again for the next column tile would
    // have left the caches. Eight row tiles at a time too, each column's
    // words of them stored together (one line of its slot): slots lie a
    // frame apart, and a line stored a word at a time would leave the
    // caches between its words.
    constexpr uint32_t GROUP = 8;
    constexpr uint32_t ROW_TILES = 8;
    constexpr bool has_block = !std::is_null_pointer_v<decltype(BLOCK)>;
    // words[t][q]: row tile t, column tile q; turned, word c is column
    // 64q + c's.
    uint64_t words[ROW_TILES][GROUP][64];
    // A whole block's turned words, column by column (BLOCK's).
    alignas(64) uint64_t columns[64 * GROUP * ROW_TILES];
    const uint32_t n_row_tiles = (rows + 63) / 64;
    for (uint64_t c0 = 0; c0 < n_columns; c0 += 64 * GROUP) {
        const uint32_t n_tiles = uint32_t(std::min<uint64_t>(GROUP, (n_columns - c0 + 63) / 64));
        const uint32_t count = uint32_t(std::min<uint64_t>(64 * GROUP, n_columns - c0));
        for (uint32_t g0 = 0; g0 < n_row_tiles; g0 += ROW_TILES) {
            const uint32_t group = std::min(ROW_TILES, n_row_tiles - g0);
            // The block's rows start on a byte and lie whole in the band.
            const int64_t first_bit = int64_t((uint64_t(r0) + 64 * g0) * n_columns + c0 - bit0);
            const uint64_t stride = n_columns / 8;
            const bool whole = has_block && count == 64 * GROUP && group == ROW_TILES &&
                               uint64_t(g0 + ROW_TILES) * 64 <= rows && n_columns % 8 == 0 && first_bit >= 0 &&
                               first_bit % 8 == 0 &&
                               uint64_t(first_bit / 8) + (64 * ROW_TILES - 1) * stride + 64 <= band_bytes;
            if constexpr (has_block)
                if (whole) BLOCK(band + first_bit / 8, stride, columns);
            for (uint32_t t = 0; t < group && !whole; ++t) {
                const uint32_t t0 = (g0 + t) * 64;
                const uint32_t in = std::min<uint32_t>(64, rows - t0);
                for (uint32_t r = 0; r < 64; ++r) {
                    const int64_t bit = int64_t((uint64_t(r0 + t0 + r) * n_columns + c0) - bit0);
                    for (uint32_t q = 0; q < n_tiles; ++q)
                        words[t][q][r] = r < in ? load_bits(band, band_bytes, bit + 64 * int64_t(q)) : 0;
                }
                for (uint32_t q = 0; q < n_tiles; ++q) TURN(words[t][q]);
            }
            const uint64_t word_at = (uint64_t(r0) / 64 + g0) * 8;
            for (uint32_t c = 0; c < count; ++c) {
                const uint64_t column = c0 + c;
                unsigned char* at = slots + (descending ? n_columns - 1 - column : column) * slot_bytes + word_at;
                // The line of the column 16 on is asked for now: its slot is
                // a frame away, and the stores waited on each line's fetch
                // (user time 0.65 -> 0.45 s on the full-size road, one core).
                if (c + 16 < count) {
                    const uint64_t ahead = c0 + c + 16;
                    unsigned char* later = slots + (descending ? n_columns - 1 - ahead : ahead) * slot_bytes + word_at;
                    __builtin_prefetch(later, 1);
                    __builtin_prefetch(later + 8 * ROW_TILES - 1, 1);
                }
                // A whole group is one fixed-size copy (vector moves); a
                // copy of a length known only here was a string move, whose
                // start-up cost was most of the scatter's time (0.75 -> 0.65
                // s). A whole block's column is copied from its turned words
                // as they lie.
                uint64_t run[ROW_TILES];
                if (whole) {
                    std::memcpy(at, columns + uint64_t(c) * ROW_TILES, sizeof run);
                    continue;
                }
                for (uint32_t t = 0; t < group; ++t) run[t] = words[t][c / 64][c % 64];
                if (group == ROW_TILES)
                    std::memcpy(at, run, sizeof run);
                else
                    std::memcpy(at, run, 8 * size_t(group));
            }
        }
    }
}

void scatter_row_band(const unsigned char* band, uint64_t band_bytes, uint64_t bit0, uint64_t n_columns, uint32_t r0,
                      uint32_t rows, unsigned char* slots, uint64_t slot_bytes, bool descending) {
    switch (path_in_use()) {
        case PATH::FULL:
            return vector_scatter_band(band, band_bytes, bit0, n_columns, r0, rows, slots, slot_bytes, descending);
        case PATH::AVX2:
            return scatter_tiles<avx2_transpose64, avx2_turn_block>(band, band_bytes, bit0, n_columns, r0, rows,
                                                                    slots, slot_bytes, descending);
        case PATH::WORD_WIDE:
            return scatter_tiles<word_wide_transpose64, nullptr>(band, band_bytes, bit0, n_columns, r0, rows,
                                                                 slots, slot_bytes, descending);
    }
}

// The slots' pages faulted in before the bands, in order, 4 MiB at a time
// on the crew's threads (MADV_POPULATE_WRITE; a kernel without it refuses,
// and the bands fault them in as before). Why: the first band stores into
// every page of the slots, each store a frame from the last, and on two
// threads the faults taken there had each wait on the other's locks (the
// full-size road 0.68 -> 0.62 s on two cores; on one, within the noise).
// Slots under 4 MiB are left as they are: a heap buffer, or a block the
// allocator zeroed whole.
void populate_slots(unsigned char* slots, uint64_t n_bytes, CREW* crew) {
    constexpr uint64_t PIECE = uint64_t{4} << 20;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(slots) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(slots) + n_bytes) / page * page;
    if (end < begin + PIECE) return;
    const uint64_t n_pieces = (end - begin + PIECE - 1) / PIECE;
    const auto populate = [&](unsigned, uint64_t i) {
        const uintptr_t from = begin + i * PIECE;
        (void)::madvise(reinterpret_cast<void*>(from), std::min<uintptr_t>(PIECE, end - from), MADV_POPULATE_WRITE);
    };
    if (crew != nullptr && crew->size() > 1) {
        run_items(*crew, n_pieces, [](unsigned thread) { return thread; }, populate);
        return;
    }
    for (uint64_t i = 0; i < n_pieces; ++i) populate(0, i);
}

}  // namespace

void stage_columns(const unsigned char* image, uint64_t image_bytes, uint64_t n_columns, uint32_t n_rows,
                   unsigned char* slots, uint64_t slot_bytes, bool descending, uint64_t band_bytes, CREW* crew) {
    if (n_columns == 0 || n_rows == 0) return;
    const uint64_t row_bytes = (n_columns + 7) / 8;
    const uint64_t all_rows = (uint64_t(n_rows) + 63) / 64 * 64;
    const uint32_t band_rows = uint32_t(std::min(all_rows, std::max<uint64_t>(64, band_bytes / row_bytes / 64 * 64)));
    const uint64_t n_bands = (uint64_t(n_rows) + band_rows - 1) / band_rows;
    // Band b: rows from b * band_rows, through a buffer of the thread's.
    // Its bytes are left as they come (no zero fill): only a band read
    // from a file's pages is written into it, and so made resident.
    struct BUFFER {
        std::unique_ptr<unsigned char[]> bytes;
        uint64_t size = 0;
    };
    const auto stage_band = [&](BUFFER& buffer, uint64_t b) {
        const uint32_t r0 = uint32_t(b * band_rows);
        const uint32_t rows = std::min(band_rows, n_rows - r0);
        const uint64_t first = uint64_t(r0) * n_columns / 8;
        const uint64_t end = std::min(image_bytes, (uint64_t(r0 + rows) * n_columns + 7) / 8);
        // Rows past a short image: nothing more to read, and their words
        // are stored as 0 from an empty band.
        const uint64_t n = end > first ? end - first : 0;
        if (buffer.size < n) {
            buffer.bytes.reset(new unsigned char[n]);
            buffer.size = n;
        }
        const auto* band = n == 0 ? nullptr
                                  : static_cast<const unsigned char*>(
                                        mem_zeroed_view(image, size_t(first), size_t(n), buffer.bytes.get()));
        scatter_row_band(band, n, first * 8, n_columns, r0, rows, slots, slot_bytes, descending);
    };
    populate_slots(slots, n_columns * slot_bytes, crew);
    // Bands in flight at once, each with its buffer: a few are enough to
    // keep the memory busy, and their buffers count in the build's peak.
    constexpr unsigned MAX_BANDS_AT_ONCE = 4;
    if (crew != nullptr && crew->size() > 1 && n_bands > 1) {
        run_items(*crew, n_bands, [](unsigned) { return BUFFER(); }, stage_band, MAX_BANDS_AT_ONCE);
        return;
    }
    BUFFER buffer;
    for (uint64_t b = 0; b < n_bands; ++b) stage_band(buffer, b);
}

void interleave_lines(unsigned char* out, uint64_t n_words, uint32_t w, const LINE* lines) {
    uint64_t low = n_words;
    uint64_t high = 0;
    for (uint32_t k = 0; k < w; ++k) {
        if (!lines[k].n_words) continue;
        low = std::min(low, lines[k].first_word);
        high = std::max(high, lines[k].first_word + lines[k].n_words);
    }
    high = std::min(high, n_words);
    const uint32_t word_bytes = w / 8;
    const PATH path = path_in_use();
    const bool vector = path == PATH::FULL;
    // The AVX2 path's run takes eight lines (one byte a word).
    const bool avx2_run = path == PATH::AVX2 && w == 8;
    // Whether every line covers words y0 .. y0 + 511 and can be read there
    // 576 bits at a time (the vector and AVX2 paths' runs).
    const auto whole_run = [&](uint64_t y0) {
        if (y0 + 512 > high) return false;
        for (uint32_t k = 0; k < w; ++k) {
            const LINE& line = lines[k];
            if (line.first_word > y0 || line.first_word + line.n_words < y0 + 512) return false;
            const int64_t bit = line.source_bit + int64_t(y0 - line.first_word);
            if (bit < 0 || uint64_t(bit >> 3) + 72 > line.source_bytes) return false;
        }
        return true;
    };
    uint64_t value[32];
    for (uint64_t y0 = low; y0 < high; y0 += 64) {
        if ((vector || avx2_run) && whole_run(y0)) {
            if (vector)
                vector_interleave_run(out, y0, w, lines);
            else
                avx2_interleave_run(out, y0, lines);
            y0 += 512 - 64;
            continue;
        }
        const unsigned count = unsigned(std::min<uint64_t>(64, high - y0));
        for (uint32_t k = 0; k < w; ++k) {
            const LINE& line = lines[k];
            value[k] = 0;
            if (!line.n_words || line.first_word >= y0 + count || line.first_word + line.n_words <= y0) continue;
            const int64_t offset = int64_t(y0) - int64_t(line.first_word);
            uint64_t v = load_bits(line.source, line.source_bytes, line.source_bit + offset);
            // Words before the line's first and after its last carry none of it.
            const uint64_t from = line.first_word > y0 ? line.first_word - y0 : 0;
            const uint64_t to = std::min<uint64_t>(count, line.first_word + line.n_words - y0);
            const uint64_t keep_to = to >= 64 ? ~uint64_t(0) : (uint64_t(1) << to) - 1;
            const uint64_t drop_from = (uint64_t(1) << from) - 1;
            value[k] = v & keep_to & ~drop_from;
        }
        if (vector) {
            vector_spread_lines(value, count, w, out + y0 * word_bytes);
            continue;
        }
        if (path == PATH::AVX2) {
            avx2_spread_lines(value, count, w, out + y0 * word_bytes);
            continue;
        }
        // Bytes b of lines 8g .. 8g + 7 side by side, then each 8 x 8 block
        // turned so that byte j of x[g][b] holds byte g of word y0 + 8b + j.
        uint64_t x[4][8];
        for (uint32_t g = 0; g < word_bytes; ++g) {
            std::memcpy(x[g], value + 8 * g, sizeof x[g]);
            transpose_bytes8(x[g]);
            for (unsigned b = 0; b * 8 < count; ++b)
                if (x[g][b]) x[g][b] = transpose8(x[g][b]);
        }
        for (unsigned b = 0; b * 8 < count; ++b) {
            const unsigned n = std::min(8u, count - 8 * b);
            unsigned char* dst = out + (y0 + 8 * b) * word_bytes;
            if (word_bytes == 1) {
                if (!x[0][b]) continue;
                if (n == 8) {
                    uint64_t old;
                    std::memcpy(&old, dst, 8);
                    old |= x[0][b];
                    std::memcpy(dst, &old, 8);
                    continue;
                }
                for (unsigned j = 0; j < n; ++j) dst[j] |= static_cast<unsigned char>(x[0][b] >> (8 * j));
                continue;
            }
            // 32-bit words: byte g of word j from x[g][b], the four bytes
            // put together and ORed in with one access per word.
            if (!(x[0][b] | x[1][b] | x[2][b] | x[3][b])) continue;
            for (unsigned j = 0; j < n; ++j) {
                const unsigned shift = 8 * j;
                const uint32_t word = uint32_t((x[0][b] >> shift) & 0xFF) | uint32_t((x[1][b] >> shift) & 0xFF) << 8 |
                                      uint32_t((x[2][b] >> shift) & 0xFF) << 16 |
                                      uint32_t((x[3][b] >> shift) & 0xFF) << 24;
                uint32_t old;
                std::memcpy(&old, dst + 4 * j, 4);
                old |= word;
                std::memcpy(dst + 4 * j, &old, 4);
            }
        }
    }
}

int32_t solve_crc16_patch(const uint16_t table[256], uint16_t initial, const unsigned char* data, uint64_t first_byte,
                          uint64_t end_byte, uint64_t patch_byte, uint16_t* unpatched) {
    constexpr unsigned N_PATCH = 16;
    auto step = [table](uint16_t reg, unsigned char byte) -> uint16_t {
        return static_cast<uint16_t>((reg >> 8) ^ table[(reg ^ byte) & 0xFFu]);
    };
    // The register is affine in the patch bits: setting bit 7 of patch byte i
    // adds table[0x80] right after that byte, carried through the later bytes
    // as zero data would carry it.
    uint16_t reg = initial;
    uint16_t response[N_PATCH] = {};
    unsigned live = 0;
    for (uint64_t p = first_byte; p < end_byte; ++p) {
        reg = step(reg, data[p]);
        for (unsigned i = 0; i < live; ++i) response[i] = step(response[i], 0);
        if (p >= patch_byte && p < patch_byte + N_PATCH) response[live++] = table[0x80];
    }
    // Column elimination: basis vectors by leading register bit, each with
    // the patch bits that make it; a column that reduces to 0 gives a kernel
    // vector of patch bits.
    uint16_t basis[16] = {};
    uint16_t basis_bits[16] = {};
    uint16_t kernel[16] = {};
    auto lead = [](uint16_t v) { return 15 - std::countl_zero(v); };
    for (unsigned i = 0; i < N_PATCH; ++i) {
        uint16_t v = response[i];
        uint16_t bits = static_cast<uint16_t>(1u << i);
        while (v) {
            const int b = lead(v);
            if (!basis[b]) {
                basis[b] = v;
                basis_bits[b] = bits;
                break;
            }
            v ^= basis[b];
            bits ^= basis_bits[b];
        }
        if (v) continue;
        // Kernel vectors kept in echelon form by their highest patch bit.
        while (bits) {
            const int b = lead(bits);
            if (!kernel[b]) {
                kernel[b] = bits;
                break;
            }
            bits ^= kernel[b];
        }
    }
    if (unpatched) *unpatched = reg;
    uint16_t v = reg;
    uint16_t solution = 0;
    while (v) {
        const int b = lead(v);
        if (!basis[b]) return -1;
        v ^= basis[b];
        solution ^= basis_bits[b];
    }
    // The lowest member of the solution coset: clear each high bit that a
    // kernel vector led by it can clear, from the highest down.
    for (int b = 15; b >= 0; --b)
        if (kernel[b] && (solution >> b & 1u)) solution ^= kernel[b];
    return solution;
}

}  // namespace pgmio_f2p_serial
