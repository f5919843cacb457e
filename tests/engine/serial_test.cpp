// Tests of the serial and FPP frame builders and their frame corrections:
// the word-wide kernels against bit-by-bit readings of the same formulas, and
// the CRC-16 patch solver against the 65536-state table it replaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "pgmio_f2p_serial_kernels.h"

namespace {

namespace k = pgmio_f2p_serial;

bool get_bit(const unsigned char* data, uint64_t bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }

std::vector<unsigned char> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> out(n);
    for (auto& b : out) b = static_cast<unsigned char>(gen());
    return out;
}

// ---- column gather ----

struct GATHER_CASE {
    const char* name;
    uint64_t n_columns;
    uint32_t n_rows;
    bool descending;
};

TEST(SerialKernels, ColumnWalkReadsEveryColumnAsTheBitwiseGather) {
    // Widths that are no multiple of 8 or 64, blocks crossed in both
    // directions, a single row and more rows than one tile.
    const GATHER_CASE cases[] = {
        {"one column", 1, 37, true},          {"odd width down", 1237, 71, true},
        {"odd width up", 1237, 71, false},    {"exact block", 512, 64, true},
        {"one row", 700, 1, false},           {"many rows", 99, 200, true},
    };
    for (const GATHER_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t bits = c.n_columns * c.n_rows;
        const std::vector<unsigned char> image = random_bytes((bits + 7) / 8, uint32_t(bits));
        k::COLUMN_WALK walk(image.data(), image.size(), c.n_columns, c.n_rows, c.descending);
        for (uint64_t i = 0; i < c.n_columns; ++i) {
            const uint64_t column = c.descending ? c.n_columns - 1 - i : i;
            const uint64_t* got = walk.column(column);
            for (uint32_t row = 0; row < c.n_rows; ++row)
                ASSERT_EQ((got[row / 64] >> (row % 64)) & 1u, get_bit(image.data(), row * c.n_columns + column))
                    << "column " << column << " row " << row;
            // Rows past the image stay clear: builders read whole words.
            const uint32_t words = walk.words_per_column();
            if (c.n_rows % 64) {
                EXPECT_EQ(got[words - 1] >> (c.n_rows % 64), 0u);
            }
        }
    }
}

TEST(SerialKernels, BitStringHelpersMatchTheirBitwiseReadings) {
    const std::vector<unsigned char> src = random_bytes(64, 7);
    for (int64_t from : {-70, -9, -1, 0, 3, 64, 447, 500, 509}) {
        const uint64_t got = k::load_bits(src.data(), src.size(), from);
        for (int j = 0; j < 64; ++j) {
            const int64_t b = from + j;
            const bool want = b >= 0 && b < 512 && get_bit(src.data(), uint64_t(b));
            ASSERT_EQ((got >> j) & 1u, want ? 1u : 0u) << "from " << from << " bit " << j;
        }
    }
    for (uint64_t dst_bit : {0u, 1u, 7u, 13u}) {
        for (uint64_t n : {0u, 1u, 56u, 57u, 200u}) {
            std::vector<unsigned char> dst(40, 0);
            k::or_bits(dst.data(), dst_bit, src.data(), src.size(), 5, n);
            for (uint64_t b = 0; b < dst.size() * 8; ++b) {
                const bool want = b >= dst_bit && b < dst_bit + n && get_bit(src.data(), 5 + b - dst_bit);
                ASSERT_EQ(get_bit(dst.data(), b), want) << "dst_bit " << dst_bit << " n " << n << " bit " << b;
            }
        }
    }
    for (uint64_t n : {1u, 63u, 64u, 65u, 130u}) {
        std::vector<uint64_t> in((n + 63) / 64), out(in.size());
        std::memcpy(in.data(), src.data(), in.size() * 8);
        if (n % 64) in.back() &= (uint64_t(1) << (n % 64)) - 1;
        k::reverse_bits(in.data(), n, out.data());
        for (uint64_t x = 0; x < in.size() * 64; ++x) {
            const bool want = x < n && ((in[(n - 1 - x) / 64] >> ((n - 1 - x) % 64)) & 1u);
            ASSERT_EQ((out[x / 64] >> (x % 64)) & 1u, want ? 1u : 0u) << "n " << n << " bit " << x;
        }
    }
    for (uint64_t period : {1u, 5u, 60u, 100u}) {
        const uint64_t total = 777;
        std::vector<uint64_t> buf((total + 63) / 64, 0);
        std::memcpy(buf.data(), src.data(), std::min<size_t>(buf.size() * 8, (period + 7) / 8));
        const auto* bytes = reinterpret_cast<const unsigned char*>(buf.data());
        std::vector<bool> first(period);
        for (uint64_t b = 0; b < period; ++b) first[b] = get_bit(src.data(), b);
        // Bits of the last partial byte past the period start clear.
        for (uint64_t b = period; b < (period + 7) / 8 * 8; ++b)
            reinterpret_cast<unsigned char*>(buf.data())[b / 8] &= static_cast<unsigned char>(~(1u << (b % 8)));
        k::extend_cyclic(buf.data(), period, total);
        for (uint64_t x = 0; x < total; ++x) ASSERT_EQ(get_bit(bytes, x), first[x % period]) << "period " << period;
    }
}

TEST(SerialKernels, InterleavePutsLineKAtBitKOfEachWord) {
    for (uint32_t w : {8u, 32u}) {
        SCOPED_TRACE(w);
        const uint64_t n_words = 150;
        std::vector<std::vector<unsigned char>> sources;
        std::vector<k::LINE> lines(w);
        std::mt19937 gen(w);
        for (uint32_t line = 0; line < w; ++line) sources.push_back(random_bytes(40, line + 100));
        for (uint32_t line = 0; line < w; ++line) {
            // Lines start at different words (phantom words), one is empty,
            // one runs past the frame, one reads from before its source.
            lines[line].source = sources[line].data();
            lines[line].source_bytes = sources[line].size();
            lines[line].source_bit = line == 3 ? -5 : int64_t(gen() % 100);
            lines[line].first_word = 1 + gen() % 9;
            lines[line].n_words = line == 2 ? 0 : line == 5 ? 400 : 60 + gen() % 80;
        }
        std::vector<unsigned char> out(n_words * w / 8, 0);
        k::interleave_lines(out.data(), n_words, w, lines.data());
        for (uint64_t y = 0; y < n_words; ++y) {
            for (uint32_t line = 0; line < w; ++line) {
                const k::LINE& l = lines[line];
                bool want = false;
                if (y >= l.first_word && y < l.first_word + l.n_words) {
                    const int64_t b = l.source_bit + int64_t(y - l.first_word);
                    want = b >= 0 && uint64_t(b) < l.source_bytes * 8 && get_bit(l.source, uint64_t(b));
                }
                ASSERT_EQ(get_bit(out.data(), y * w + line), want) << "word " << y << " line " << line;
            }
        }
    }
}

// ---- CRC-16 patch of the last OSPEL frame ----

std::vector<uint16_t> reflected_table(uint16_t poly) {
    std::vector<uint16_t> table(256);
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int s = 0; s < 8; ++s) c = static_cast<uint16_t>(c & 1u ? (c >> 1) ^ poly : c >> 1);
        table[i] = c;
    }
    return table;
}

// The table of every patch choice, as the frame builder once kept it: each
// patch byte doubles the live states, the copy taking the byte with bit 7 set.
int32_t patch_by_state_table(const std::vector<uint16_t>& table, uint16_t initial, const unsigned char* data,
                             uint64_t first, uint64_t end, uint64_t patch, int* n_zero = nullptr) {
    std::vector<uint16_t> tree(65536, 0);
    tree[0] = initial;
    auto step = [&](uint16_t reg, unsigned char byte) {
        return static_cast<uint16_t>((reg >> 8) ^ table[(reg ^ byte) & 0xFFu]);
    };
    unsigned tree_bits = 0;
    for (uint64_t p = first; p < end; ++p) {
        const uint32_t live = 1u << tree_bits;
        if (p >= patch && p < patch + 16) {
            for (uint32_t j = 0; j < live; ++j) {
                const uint16_t s = tree[j];
                tree[j] = step(s, data[p]);
                tree[live + j] = step(s, static_cast<unsigned char>(data[p] | 0x80u));
            }
            ++tree_bits;
        } else {
            for (uint32_t j = 0; j < live; ++j) tree[j] = step(tree[j], data[p]);
        }
    }
    int32_t lowest = -1;
    int zeros = 0;
    for (uint32_t i = 0; i < 65536; ++i) {
        if (tree[i] != 0) continue;
        if (lowest < 0) lowest = int32_t(i);
        ++zeros;
    }
    if (n_zero) *n_zero = zeros;
    return lowest;
}

TEST(SerialKernels, PatchSolverPicksTheIndexOfTheStateTable) {
    // The frame polynomial, and polynomials without the constant term whose
    // zero-byte shift loses rank, so that several patches (a kernel) or, for
    // 0x8000, none zero the register.
    struct POLY {
        uint16_t poly;
        int cases;
    };
    int with_choice = 0;
    int without_solution = 0;
    for (const POLY& p : {POLY{0xA001, 24}, POLY{0x5000, 12}, POLY{0x2400, 12}, POLY{0x8000, 4}}) {
        const std::vector<uint16_t> table = reflected_table(p.poly);
        for (int c = 0; c < p.cases; ++c) {
            SCOPED_TRACE(testing::Message() << "poly " << std::hex << p.poly << std::dec << " case " << c);
            std::vector<unsigned char> data = random_bytes(120, uint32_t(c * 31 + p.poly));
            const uint64_t first = 1 + c % 3;
            const uint64_t end = 90 + c % 20;
            const uint64_t patch = 20 + c % 30;
            for (uint64_t i = patch; i < patch + 16; ++i) data[i] &= 0x7Fu;
            int zeros = 0;
            const int32_t want = patch_by_state_table(table, 0xFFFF, data.data(), first, end, patch, &zeros);
            const int32_t got = k::solve_crc16_patch(table.data(), 0xFFFF, data.data(), first, end, patch);
            ASSERT_EQ(got, want);
            if (want < 0) {
                ++without_solution;
                continue;
            }
            // The patched range ends with the register at 0.
            for (int i = 0; i < 16; ++i)
                if (want >> i & 1) data[patch + i] |= 0x80u;
            uint16_t reg = 0xFFFF;
            for (uint64_t q = first; q < end; ++q) reg = static_cast<uint16_t>((reg >> 8) ^ table[(reg ^ data[q]) & 0xFFu]);
            EXPECT_EQ(reg, 0u);
            if (zeros > 1) ++with_choice;
        }
    }
    EXPECT_GT(with_choice, 0);
    EXPECT_GT(without_solution, 0);
}

}  // namespace
