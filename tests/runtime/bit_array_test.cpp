// PGM_BIT_ARRAY and PGM_BIT: edge cases with exact bytes, the safety rules
// (growing a borrowed array, out-of-range starts and counts), and the
// byte-wise shift-and-merge copies checked
// against a bit-by-bit reference model over a table of unaligned offsets and
// lengths.
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgm_bit_array.h"

namespace bit_array_test {

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t n_bytes(uint64_t n_bits) { return static_cast<uint32_t>(n_bits / 8 + (n_bits % 8 != 0)); }

bool ref_get(const unsigned char* bytes, uint64_t i) { return (bytes[i / 8] >> (i % 8)) & 1u; }

void ref_set(unsigned char* bytes, uint64_t i, bool v) {
    if (v)
        bytes[i / 8] = static_cast<unsigned char>(bytes[i / 8] | (1u << (i % 8)));
    else
        bytes[i / 8] = static_cast<unsigned char>(bytes[i / 8] & ~(1u << (i % 8)));
}

using test_support::internal_error;

Bytes bytes_of(const PGM_BIT_ARRAY& a) {
    const uint32_t n = a.n_bytes_allocated() ? a.n_bytes_allocated() : n_bytes(a.n_bits());
    return a.data() ? Bytes(a.data(), a.data() + n) : Bytes();
}

// A source buffer of exactly the given size on the heap, so that the
// sanitizer sees any read past its end.
struct ExactBuffer {
    explicit ExactBuffer(const Bytes& b) : size(b.size()), data(new unsigned char[b.size() ? b.size() : 1]) {
        if (!b.empty()) std::memcpy(data.get(), b.data(), b.size());
    }
    size_t size;
    std::unique_ptr<unsigned char[]> data;
};

Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    return b;
}

// An owning array of n bits with random contents, its whole buffer random
// (spare bits of the last byte included).
PGM_BIT_ARRAY random_array(std::mt19937& rng, uint32_t n) {
    PGM_BIT_ARRAY a(n, 0);
    for (uint32_t k = 0; k < n_bytes(n); ++k) a.data()[k] = static_cast<unsigned char>(rng());
    return a;
}

const uint32_t kStarts[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 63, 64, 65, 127};
const uint32_t kLengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 71, 100, 129, 1000};
const uint32_t kPrior[] = {0, 1, 5, 8, 13, 64, 77};

}  // namespace

// ---- constructors and edge cases -------------------------------------------

TEST(BitArray, DefaultIsEmpty) {
    PGM_BIT_ARRAY a;
    EXPECT_EQ(a.n_bits(), 0u);
    EXPECT_EQ(a.n_bytes_allocated(), 0u);
    EXPECT_EQ(a.data(), nullptr);
}

TEST(BitArray, FilledConstructor) {
    PGM_BIT_ARRAY none(0, 1);
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.n_bytes_allocated(), 0u);
    PGM_BIT_ARRAY three(3, 1);
    EXPECT_EQ(three.n_bits(), 3u);
    EXPECT_EQ(three.n_bytes_allocated(), 1u);
    EXPECT_EQ(three.data()[0], 0xFF);
    PGM_BIT_ARRAY zeros(17, 0);
    EXPECT_EQ(bytes_of(zeros), (Bytes{0, 0, 0}));
}

TEST(BitArray, BitOrder) {
    unsigned char byte = 0x01;
    PGM_BIT_ARRAY a(8, &byte);
    EXPECT_TRUE(a[0]);
    EXPECT_FALSE(a[7]);
    unsigned char word[2] = {0x34, 0x12};
    PGM_BIT_ARRAY w(16, word);
    EXPECT_EQ(w.get_data_in_dword(0, 8), 0x34u);
    EXPECT_EQ(w.get_data_in_dword(0, 16), 0x1234u);
    EXPECT_EQ(w.get_data_in_word(4, 8), 0x23u);
}

TEST(BitArray, BorrowingViewNeitherCopiesNorFrees) {
    unsigned char bytes[2] = {0xAB, 0xCD};
    {
        PGM_BIT_ARRAY a(16, bytes);
        EXPECT_EQ(a.data(), bytes);
        EXPECT_EQ(a.n_bytes_allocated(), 0u);
        a[0] = false;
    }
    EXPECT_EQ(bytes[0], 0xAA);
    PGM_BIT_ARRAY b(16, bytes);
    b.erase();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.n_bits(), 0u);
    EXPECT_EQ(bytes[1], 0xCD);
}

TEST(BitArray, FromBytesAtAnOffset) {
    const unsigned char src[3] = {0xF0, 0x0F, 0xFF};
    PGM_BIT_ARRAY a(src, 8, 4);
    EXPECT_EQ(a.n_bits(), 8u);
    EXPECT_EQ(bytes_of(a), (Bytes{0xFF}));
    PGM_BIT_ARRAY b(src, 5, 2);
    EXPECT_EQ(bytes_of(b), (Bytes{0x1C}));
    EXPECT_EQ(internal_error([&] { PGM_BIT_ARRAY c(src, UINT_MAX, 0); }), "n_bits != UINT_MAX");
}

TEST(BitArray, SubRangeAndCopyConstructor) {
    unsigned char src[2] = {0xFF, 0xFF};
    PGM_BIT_ARRAY view(12, src);
    PGM_BIT_ARRAY copy(view);
    EXPECT_EQ(copy.n_bits(), 12u);
    EXPECT_EQ(copy.n_bytes_allocated(), 2u);
    EXPECT_NE(copy.data(), src);
    EXPECT_EQ(bytes_of(copy), (Bytes{0xFF, 0x0F}));  // spare bits read 0
    PGM_BIT_ARRAY rest(view, 5);
    EXPECT_EQ(rest.n_bits(), 7u);
    EXPECT_EQ(bytes_of(rest), (Bytes{0x7F}));
    PGM_BIT_ARRAY none(view, 12);
    EXPECT_EQ(none.n_bits(), 0u);
    EXPECT_EQ(none.data(), nullptr);
    const char* text = "(start_index + m_n_bits) <= bit_array.m_n_bits";
    EXPECT_EQ(internal_error([&] { PGM_BIT_ARRAY x(view, 10, 3); }), text);
    EXPECT_EQ(internal_error([&] { PGM_BIT_ARRAY x(view, 13); }), text);
    EXPECT_EQ(internal_error([&] { PGM_BIT_ARRAY x(view, 0xFFFFFFF0u, 0x20); }), text);
}

TEST(BitArray, Assignment) {
    PGM_BIT_ARRAY a(12, 1);
    PGM_BIT_ARRAY b(40, 0);
    b = a;
    EXPECT_EQ(b.n_bits(), 12u);
    EXPECT_EQ(b.n_bytes_allocated(), 2u);
    EXPECT_EQ(bytes_of(b), (Bytes{0xFF, 0x0F}));
    b = b;
    EXPECT_EQ(bytes_of(b), (Bytes{0xFF, 0x0F}));
    PGM_BIT_ARRAY view(8, b.data());  // a view of b's own buffer
    b = view;
    EXPECT_EQ(b.n_bits(), 8u);
    EXPECT_EQ(bytes_of(b), (Bytes{0xFF}));
    PGM_BIT_ARRAY empty;
    b = empty;
    EXPECT_EQ(b.n_bits(), 0u);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(BitArray, IndexOutOfRangeIsAnInternalError) {
    PGM_BIT_ARRAY a(10, 0);
    EXPECT_EQ(internal_error([&] { (void)a[10]; }), "index < m_n_bits");
    EXPECT_EQ(internal_error([&] { (void)a[9]; }), "<none>");
}

TEST(BitArray, GetDataInDword) {
    PGM_BIT_ARRAY a(10, 0);
    a.data()[0] = 0xC0;
    a.data()[1] = 0xFE;  // bits 8, 9 = 0, 1; bits 10..15 lie past the count
    EXPECT_EQ(a.get_data_in_dword(6, 8), 0x0Bu);
    EXPECT_EQ(a.get_data_in_dword(10, 8), 0u);
    EXPECT_EQ(a.get_data_in_dword(99, 8), 0u);
    EXPECT_EQ(a.get_data_in_dword(0, 0), 0u);
    PGM_BIT_ARRAY wide(80, 0);
    for (int k = 0; k < 10; ++k) wide.data()[k] = static_cast<unsigned char>(0x11 * k);
    EXPECT_EQ(wide.get_data_in_dword(4, 32), 0x43322110u);
    EXPECT_EQ(wide.get_data_in_dword(3, 32), 0x86644220u);
    EXPECT_EQ(internal_error([&] { (void)a.get_data_in_dword(0, 33); }), "n_bits <= sizeof(DWORD)*8");
    EXPECT_EQ(internal_error([&] { (void)a.get_data_in_word(0, 17); }), "n_bits <= sizeof(WORD)*8");
    EXPECT_EQ(wide.get_data_in_word(4, 16), 0x2110u);
}

TEST(BitArray, ResizeShowsOldBitsAgain) {
    PGM_BIT_ARRAY a(16, 1);
    a.resize(4);
    EXPECT_EQ(a.n_bits(), 4u);
    EXPECT_EQ(a.n_bytes_allocated(), 2u);
    a.resize(16);
    EXPECT_EQ(bytes_of(a), (Bytes{0xFF, 0xFF}));
    a.resize(0);
    a.resize(40);  // grows: the two old bytes are carried, the rest is zero
    EXPECT_EQ(a.n_bytes_allocated(), 5u);
    EXPECT_EQ(bytes_of(a), (Bytes{0xFF, 0xFF, 0, 0, 0}));
}

TEST(BitArray, InitArrayFromBytes) {
    const unsigned char src[2] = {0x5A, 0x03};
    PGM_BIT_ARRAY a(16, 1);
    a.init_array(src, 11);
    EXPECT_EQ(a.n_bits(), 11u);
    EXPECT_EQ(a.n_bytes_allocated(), 2u);
    EXPECT_EQ(bytes_of(a), (Bytes{0x5A, 0xFB}));  // bits 11..15 keep their 1s
    PGM_BIT_ARRAY b;
    b.init_array(src, 11);
    EXPECT_EQ(bytes_of(b), (Bytes{0x5A, 0x03}));
    b.init_array(src, 0);
    EXPECT_EQ(b.n_bits(), 0u);
}

TEST(BitArray, InitArrayAtOffsets) {
    const unsigned char src[1] = {0xFF};
    PGM_BIT_ARRAY kept(16, 0);
    kept.data()[0] = 0x01;
    kept.init_array(src, 0, 4, 8);
    EXPECT_EQ(kept.n_bits(), 12u);
    EXPECT_EQ(bytes_of(kept), (Bytes{0xF1, 0x0F}));
    PGM_BIT_ARRAY fresh(4, 1);
    fresh.init_array(src, 1, 4, 7);  // needs 2 bytes: a new zeroed buffer
    EXPECT_EQ(fresh.n_bits(), 11u);
    EXPECT_EQ(bytes_of(fresh), (Bytes{0xF0, 0x07}));
    EXPECT_EQ(internal_error([&] { fresh.init_array(src, 0, 0xFFFFFFF0u, 0x20); }),
              "(dest_start_index + n_bits) <= UINT_MAX");
}

TEST(BitArray, InitArrayFromOwnBytes) {
    PGM_BIT_ARRAY a(24, 0);
    a.data()[0] = 0x12;
    a.data()[1] = 0x34;
    a.data()[2] = 0x56;
    a.init_array(a.data() + 1, 0, 4, 16);  // overlapping source and destination
    EXPECT_EQ(a.n_bits(), 20u);
    EXPECT_EQ(bytes_of(a), (Bytes{0x42, 0x63, 0x55}));
    PGM_BIT_ARRAY b(8, 1);
    b.init_array(b.data(), 8);
    EXPECT_EQ(bytes_of(b), (Bytes{0xFF}));
}

TEST(BitArray, InitArrayValue) {
    PGM_BIT_ARRAY a(8, 1);
    a.init_array(false, 5);
    EXPECT_EQ(a.data()[0], 0xE0);
    PGM_BIT_ARRAY b(12, 0);
    b.init_array(true);
    EXPECT_EQ(bytes_of(b), (Bytes{0xFF, 0x0F}));
    b.init_array(true, 100);  // cut to the array's own bits
    EXPECT_EQ(bytes_of(b), (Bytes{0xFF, 0x0F}));
    b.resize(4);
    b.init_array(false, 16);  // within the buffer: not cut
    EXPECT_EQ(bytes_of(b), (Bytes{0x00, 0x00}));
    unsigned char view_bytes[2] = {0x00, 0x00};
    PGM_BIT_ARRAY view(16, view_bytes);
    view.init_array(true, 4);
    EXPECT_EQ(view_bytes[0], 0x0F);
    EXPECT_EQ(view_bytes[1], 0x00);
}

TEST(BitArray, InitPartialArray) {
    PGM_BIT_ARRAY a(8, 1);
    a.init_partial_array(true, 3, 2);
    EXPECT_EQ(a.data()[0], 0xF8);
    PGM_BIT_ARRAY b(8, 1);
    b.init_partial_array(false, 3, 2);
    EXPECT_EQ(b.data()[0], 0xE0);
    PGM_BIT_ARRAY c(40, 1);
    c.init_partial_array(true, 11);
    EXPECT_EQ(bytes_of(c), (Bytes{0x00, 0xF8, 0xFF, 0xFF, 0xFF}));
    PGM_BIT_ARRAY d(40, 1);
    d.init_partial_array(false, 20, 12);
    EXPECT_EQ(bytes_of(d), (Bytes{0x00, 0x00, 0x00, 0x00, 0xFF}));
    const char* text = "(n_bits + start_index) <= m_n_bits";
    EXPECT_EQ(internal_error([&] { d.init_partial_array(true, 30, 11); }), text);
    EXPECT_EQ(internal_error([&] { d.init_partial_array(true, 41); }), text);
    EXPECT_EQ(internal_error([&] { d.init_partial_array(true, 0xFFFFFFFFu, 2); }), text);
}

TEST(BitArray, Compare) {
    PGM_BIT_ARRAY a(16, 0);
    PGM_BIT_ARRAY b(16, 0);
    PGM_BIT_ARRAY ones(16, 1);
    PGM_BIT_ARRAY zeros(16, 0);
    b.data()[1] = 0xF0;  // differs in bits 12..15 only
    EXPECT_TRUE(a.compare(b, ones, 12));
    EXPECT_FALSE(a.compare(b, ones, 13));
    EXPECT_FALSE(a.compare(b, ones));
    EXPECT_TRUE(a.compare(b, zeros));
    EXPECT_TRUE(a.compare(b, ones, 0));
    b.data()[0] = 0x01;
    EXPECT_FALSE(a.compare(b, ones, 12));
    PGM_BIT_ARRAY mask(16, 1);
    mask.data()[0] = 0xFE;
    EXPECT_TRUE(a.compare(b, mask, 12));
    EXPECT_FALSE(a.compare(b, ones, 1000));  // cut to the count (16)
}

TEST(BitArray, CompareWithShortOtherOrMaskIsAnInternalError) {
    PGM_BIT_ARRAY a(16, 0);
    PGM_BIT_ARRAY short_array(8, 0);
    PGM_BIT_ARRAY ones(16, 1);
    const char* text = "n_bytes <= bit_array.n_bytes && n_bytes <= mask.n_bytes";
    EXPECT_EQ(internal_error([&] { (void)a.compare(short_array, ones, 16); }), text);
    EXPECT_EQ(internal_error([&] { (void)a.compare(ones, short_array); }), text);
    EXPECT_EQ(internal_error([&] { (void)a.compare(short_array, ones, 8); }), "<none>");
}

TEST(BitArray, CopyWord) {
    PGM_BIT_ARRAY a(8, 0);
    EXPECT_TRUE(a.copy(0xF0, 0, 4, 4));
    EXPECT_EQ(a.data()[0], 0x0F);
    EXPECT_FALSE(a.copy(0xFF, 6, 0, 3));
    EXPECT_EQ(a.data()[0], 0x0F);
    EXPECT_TRUE(a.copy(0xFFFFFFFF, 8, 0, 0));
    EXPECT_EQ(internal_error([&] { a.copy(0, 0, 1, 32); }), "(src_start_index + n_bits) <= sizeof(DWORD)*8");
    EXPECT_EQ(internal_error([&] { a.copy(0, 0, 0xFFFFFFFFu, 2); }), "(src_start_index + n_bits) <= sizeof(DWORD)*8");
    PGM_BIT_ARRAY w(48, 0);
    EXPECT_TRUE(w.copy(0x89ABCDEF, 5, 0, 32));
    EXPECT_EQ(w.get_data_in_dword(5, 32), 0x89ABCDEFu);
    EXPECT_EQ(w.get_data_in_dword(0, 5), 0u);
    EXPECT_EQ(w.get_data_in_dword(37, 11), 0u);
    EXPECT_FALSE(w.copy(1, 0xFFFFFFFFu, 0, 2));
}

TEST(BitArray, Cat) {
    unsigned char bytes[2] = {0x5A, 0xC3};
    PGM_BIT_ARRAY other(16, bytes);
    PGM_BIT_ARRAY a;
    a.cat(other, 4, 8);
    EXPECT_EQ(a.n_bits(), 8u);
    EXPECT_EQ(bytes_of(a), (Bytes{0x35}));
    a.cat(other, 0, 4);
    EXPECT_EQ(a.n_bits(), 12u);
    EXPECT_EQ(bytes_of(a), (Bytes{0x35, 0x0A}));
    a.cat(other);  // all of it
    EXPECT_EQ(a.n_bits(), 28u);
    EXPECT_EQ(a.get_data_in_dword(12, 16), 0xC35Au);
    a.cat(other, 16);  // nothing
    EXPECT_EQ(a.n_bits(), 28u);
}

TEST(BitArray, CatWithItself) {
    PGM_BIT_ARRAY a(5, 0);
    a.data()[0] = 0x16;  // 10110
    a.cat(a);
    EXPECT_EQ(a.n_bits(), 10u);
    EXPECT_EQ(a.get_data_in_dword(0, 10), 0x16u | (0x16u << 5));
    a.cat(a, 3, 5);
    EXPECT_EQ(a.n_bits(), 15u);
    EXPECT_EQ(a.get_data_in_dword(10, 5), (0x2D6u >> 3) & 0x1F);
}

TEST(BitArray, CatStartBeyondCountIsAnInternalError) {
    PGM_BIT_ARRAY a(8, 0);
    PGM_BIT_ARRAY other(8, 1);
    EXPECT_EQ(internal_error([&] { a.cat(other, 9); }), "start_index <= bit_array.m_n_bits");
    EXPECT_EQ(internal_error([&] { a.cat(other, 9, 0); }), "start_index <= bit_array.m_n_bits");
    EXPECT_EQ(internal_error([&] { a.cat(other, 4, 5); }), "(start_index + n_bits) <= bit_array.m_n_bits");
    EXPECT_EQ(a.n_bits(), 8u);
}

// Growing a borrowed array carries the viewed bytes.
TEST(BitArray, GrowingABorrowedArrayCarriesItsBytes) {
    unsigned char bytes[2] = {0xA5, 0x3C};
    PGM_BIT_ARRAY a(16, bytes);
    a.resize(24);
    EXPECT_NE(a.data(), bytes);
    EXPECT_EQ(a.n_bytes_allocated(), 3u);
    EXPECT_EQ(bytes_of(a), (Bytes{0xA5, 0x3C, 0x00}));
    a.data()[0] = 0;
    EXPECT_EQ(bytes[0], 0xA5);

    PGM_BIT_ARRAY b(16, bytes);
    PGM_BIT_ARRAY one(1, 1);
    b.cat(one);
    EXPECT_EQ(b.n_bits(), 17u);
    EXPECT_EQ(bytes_of(b), (Bytes{0xA5, 0x3C, 0x01}));

    PGM_BIT_ARRAY c(16, bytes);
    c.resize(8);  // a buffer of one byte: the smaller count
    EXPECT_EQ(c.n_bytes_allocated(), 1u);
    EXPECT_EQ(bytes_of(c), (Bytes{0xA5}));
}

TEST(BitStep, ProxyReadsWritesAndSteps) {
    PGM_BIT_ARRAY a(3, 0);
    PGM_BIT bit = a[2];
    bit = true;
    EXPECT_EQ(a.data()[0], 0x04);
    EXPECT_EQ((++bit).index(), 3u);  // one past the last bit
    EXPECT_EQ((++bit).index(), 3u);  // and no further
    PGM_BIT before = bit--;
    EXPECT_EQ(before.index(), 3u);
    EXPECT_EQ(bit.index(), 2u);
    bit.prev().prev();
    EXPECT_EQ(bit.index(), 0u);
    --bit;
    EXPECT_EQ(bit.index(), 0u);
    PGM_BIT after = bit++;
    EXPECT_EQ(after.index(), 0u);
    EXPECT_EQ(bit.next().index(), 2u);
}

TEST(BitStep, AssigningABitCopiesTheValue) {
    PGM_BIT_ARRAY a(8, 0);
    a.data()[0] = 0x01;
    PGM_BIT target = a[5];
    target = a[0];
    EXPECT_EQ(a.data()[0], 0x21);
    EXPECT_EQ(target.index(), 5u);
    PGM_BIT copy(target);
    EXPECT_EQ(copy.index(), 5u);
    copy = false;
    EXPECT_EQ(a.data()[0], 0x01);
}

TEST(BitStep, FreeStandingBit) {
    PGM_BIT f;
    EXPECT_FALSE(f);
    PGM_BIT t(true);
    EXPECT_TRUE(t);
    EXPECT_EQ(t.limit(), 0u);
    ++t;
    EXPECT_EQ(t.index(), 0u);
    PGM_BIT copy(t);  // holds its own value, not the original's
    t = false;
    EXPECT_TRUE(copy);
    EXPECT_FALSE(t);
    auto make = [] { return PGM_BIT(PGM_BIT(true)); };
    EXPECT_TRUE(make());
}

// ---- byte-wise copies against the bit-by-bit reference ----------------------

TEST(BitArrayReference, CopyBitsPreservesEverythingOutsideTheRange) {
    std::mt19937 rng(12345);
    for (uint32_t src_start : kStarts)
        for (uint32_t dst_start : kStarts)
            for (uint32_t n : kLengths) {
                const ExactBuffer src(random_bytes(rng, n_bytes(uint64_t{src_start} + n)));
                Bytes dst = random_bytes(rng, n_bytes(uint64_t{dst_start} + n) + 2);
                Bytes expected = dst;
                for (uint32_t k = 0; k < n; ++k) ref_set(expected.data(), dst_start + k, ref_get(src.data.get(), src_start + k));
                PGM_BIT_ARRAY::copy_bits(dst.data(), dst_start, src.data.get(), src_start, n);
                ASSERT_EQ(dst, expected) << "src_start " << src_start << " dst_start " << dst_start << " n " << n;
            }
}

TEST(BitArrayReference, FillBits) {
    std::mt19937 rng(777);
    for (uint32_t start : kStarts)
        for (uint32_t n : kLengths)
            for (bool value : {false, true}) {
                Bytes dst = random_bytes(rng, n_bytes(uint64_t{start} + n) + 1);
                Bytes expected = dst;
                for (uint32_t k = 0; k < n; ++k) ref_set(expected.data(), start + k, value);
                PGM_BIT_ARRAY::fill_bits(dst.data(), start, n, value);
                ASSERT_EQ(dst, expected) << "start " << start << " n " << n;
            }
}

TEST(BitArrayReference, SubRangeCopy) {
    std::mt19937 rng(4242);
    for (uint32_t start : kStarts)
        for (uint32_t n : kLengths) {
            const PGM_BIT_ARRAY src = random_array(rng, start + n + static_cast<uint32_t>(rng() % 9));
            const PGM_BIT_ARRAY copy(src, start, n);
            Bytes expected(n_bytes(n), 0);
            for (uint32_t k = 0; k < n; ++k) ref_set(expected.data(), k, ref_get(src.data(), start + k));
            ASSERT_EQ(copy.n_bits(), n);
            ASSERT_EQ(copy.n_bytes_allocated(), n_bytes(n));
            ASSERT_EQ(bytes_of(copy), expected) << "start " << start << " n " << n;

            const ExactBuffer raw(Bytes(src.data(), src.data() + n_bytes(uint64_t{start} + n)));
            const PGM_BIT_ARRAY from_raw(raw.data.get(), n, start);
            ASSERT_EQ(bytes_of(from_raw), expected) << "start " << start << " n " << n;
        }
}

TEST(BitArrayReference, Cat) {
    std::mt19937 rng(99);
    for (uint32_t prior : kPrior)
        for (uint32_t start : kStarts)
            for (uint32_t n : kLengths) {
                PGM_BIT_ARRAY a = random_array(rng, prior);
                const uint32_t spare = static_cast<uint32_t>(rng() % 20);
                if (rng() % 2) {  // sometimes leave room in the buffer: grow, then shrink the count
                    a.resize(prior + spare);
                    a.resize(prior);
                }
                const PGM_BIT_ARRAY other = random_array(rng, start + n + static_cast<uint32_t>(rng() % 3));
                // The reference: the buffer as cat's growing rule leaves it.
                Bytes expected = bytes_of(a);
                if (n_bytes(uint64_t{prior} + n) > expected.size()) expected.resize(n_bytes(uint64_t{prior} + n), 0);
                for (uint32_t k = 0; k < n; ++k) ref_set(expected.data(), prior + k, ref_get(other.data(), start + k));
                a.cat(other, start, n);
                ASSERT_EQ(a.n_bits(), prior + n);
                ASSERT_EQ(bytes_of(a), expected) << "prior " << prior << " start " << start << " n " << n;
            }
}

TEST(BitArrayReference, InitArrayAtOffsets) {
    std::mt19937 rng(2024);
    for (uint32_t src_start : kStarts)
        for (uint32_t dst_start : kStarts)
            for (uint32_t n : kLengths) {
                const uint32_t prior = static_cast<uint32_t>(rng() % 200);
                PGM_BIT_ARRAY a = random_array(rng, prior);
                const ExactBuffer src(random_bytes(rng, n_bytes(uint64_t{src_start} + n)));
                Bytes expected = bytes_of(a);
                const uint32_t end = dst_start + n;
                if (n_bytes(end) > expected.size()) expected.assign(n_bytes(end), 0);
                for (uint32_t k = 0; k < n; ++k) ref_set(expected.data(), dst_start + k, ref_get(src.data.get(), src_start + k));
                a.init_array(src.data.get(), src_start, dst_start, n);
                ASSERT_EQ(a.n_bits(), end);
                ASSERT_EQ(bytes_of(a), expected) << "src_start " << src_start << " dst_start " << dst_start << " n " << n;
            }
}

TEST(BitArrayReference, InitPartialArrayAndCompare) {
    std::mt19937 rng(5);
    for (uint32_t start : kStarts)
        for (uint32_t n : kLengths) {
            const uint32_t count = start + n + static_cast<uint32_t>(rng() % 12);
            PGM_BIT_ARRAY a = random_array(rng, count);
            Bytes expected = bytes_of(a);
            for (uint32_t k = 0; k < start; ++k) ref_set(expected.data(), k, false);
            for (uint32_t k = 0; k < n; ++k) ref_set(expected.data(), start + k, true);
            a.init_partial_array(true, start, n);
            ASSERT_EQ(bytes_of(a), expected) << "start " << start << " n " << n;

            const PGM_BIT_ARRAY b = random_array(rng, count);
            const PGM_BIT_ARRAY mask = random_array(rng, count);
            const uint32_t m = start + n;
            bool same = true;
            for (uint32_t k = 0; k < m; ++k)
                if (ref_get(mask.data(), k) && ref_get(a.data(), k) != ref_get(b.data(), k)) same = false;
            ASSERT_EQ(a.compare(b, mask, m), same) << "n " << m;
            ASSERT_TRUE(a.compare(a, mask, m));
        }
}

}  // namespace bit_array_test
