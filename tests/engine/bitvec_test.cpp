// Bit vectors, frame-list transforms and packets of the conversion engine:
// the static bit operations and stitches of PGMIO_BIT_VECTOR, the logical
// page, and PGMIO_F2P's list transforms and secure-device-manager packets.
// Every fast bit operation is compared with a bit-by-bit transcription of
// its definition over random offsets and lengths, on buffers sized exactly
// to the ranges so that a read or write past them is caught by ASan.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "support/test_support.h"

using test_support::internal_error;

namespace {

using BYTES = std::vector<uint8_t>;
using FRAMES = std::deque<PGMIO_BIT_VECTOR*>;

// ------------------------------------------------ bit-by-bit references

bool bit_of(const uint8_t* p, uint64_t i) { return ((p[i / 8] >> (i % 8)) & 1u) != 0; }

void put_bit(uint8_t* p, uint64_t i, bool v) {
    p[i / 8] = static_cast<uint8_t>(p[i / 8] & ~(1u << (i % 8)));
    if (v) p[i / 8] = static_cast<uint8_t>(p[i / 8] | (1u << (i % 8)));
}

void ref_bit_copy(const uint8_t* src, uint64_t s, uint8_t* dst, uint64_t d, uint64_t n, bool straight) {
    for (uint64_t k = 0; k < n; ++k) put_bit(dst, d + k, bit_of(src, s + k) == straight);
}

void ref_bit_set(const uint8_t* src, uint64_t s, uint8_t* dst, uint64_t d, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k)
        if (bit_of(src, s + k)) put_bit(dst, d + k, true);
}

void ref_reverse_bit_copy(const uint8_t* src, uint64_t s, uint8_t* dst, uint64_t d, uint64_t n, bool same) {
    for (uint64_t i = 0; i < n; ++i) put_bit(dst, d + i, bit_of(src, s + n - 1 - i) == same);
}

BYTES bytes_of(const PGMIO_BIT_VECTOR& v) {
    const uint64_t n = (v.get_bit_size() + 7) / 8;
    return n ? BYTES(v.get_base_address(), v.get_base_address() + n) : BYTES{};
}

// A vector holding exactly `bytes`, `n_bits` of them used.
PGMIO_BIT_VECTOR* vector_of(const BYTES& bytes, uint64_t n_bits = ~uint64_t{0},
                            PGMIO_BIT_VECTOR_TYPE type = PGMIO_CORE_FRAME) {
    if (n_bits == ~uint64_t{0}) n_bits = 8 * bytes.size();
    auto* v = new PGMIO_BIT_VECTOR(n_bits, false, type);
    if (!bytes.empty()) std::memcpy(v->get_base_address(), bytes.data(), bytes.size());
    return v;
}

// Owns the vectors of a list for a test's life.
struct OWNED {
    FRAMES frames;
    ~OWNED() {
        for (PGMIO_BIT_VECTOR* v : frames) delete v;
    }
};

BYTES random_bytes(std::mt19937_64& rng, size_t n) {
    BYTES out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

}  // namespace

// ------------------------------------------------------ bit operations

// Each fast operation against its reference: random source and destination
// offsets (all eight bit phases on both sides), lengths from 0 past the
// reversal's 4096-bit block, destination bits outside the range kept.
TEST(BitVectorOps, FastOperationsEqualTheBitwiseDefinitions) {
    using OP = std::function<void(const uint8_t*, uint64_t, uint8_t*, uint64_t, uint64_t)>;
    struct CASE {
        const char* name;
        OP fast, reference;
    };
    const std::vector<CASE> cases = {
        {"bit_copy straight",
         [](auto s, auto so, auto d, auto dof, auto n) { PGMIO_BIT_VECTOR::bit_copy(s, so, d, dof, n, true); },
         [](auto s, auto so, auto d, auto dof, auto n) { ref_bit_copy(s, so, d, dof, n, true); }},
        {"bit_copy inverted",
         [](auto s, auto so, auto d, auto dof, auto n) { PGMIO_BIT_VECTOR::bit_copy(s, so, d, dof, n, false); },
         [](auto s, auto so, auto d, auto dof, auto n) { ref_bit_copy(s, so, d, dof, n, false); }},
        {"bit_set", [](auto s, auto so, auto d, auto dof, auto n) { PGMIO_BIT_VECTOR::bit_set(s, so, d, dof, n); },
         [](auto s, auto so, auto d, auto dof, auto n) { ref_bit_set(s, so, d, dof, n); }},
        {"reverse_bit_copy same polarity",
         [](auto s, auto so, auto d, auto dof, auto n) { PGMIO_BIT_VECTOR::reverse_bit_copy(s, so, d, dof, n, true); },
         [](auto s, auto so, auto d, auto dof, auto n) { ref_reverse_bit_copy(s, so, d, dof, n, true); }},
        {"reverse_bit_copy inverted",
         [](auto s, auto so, auto d, auto dof, auto n) { PGMIO_BIT_VECTOR::reverse_bit_copy(s, so, d, dof, n, false); },
         [](auto s, auto so, auto d, auto dof, auto n) { ref_reverse_bit_copy(s, so, d, dof, n, false); }},
    };
    std::mt19937_64 rng(20261213);
    for (const CASE& c : cases) {
        for (int trial = 0; trial < 1500; ++trial) {
            const uint64_t n = trial < 100 ? static_cast<uint64_t>(trial) : rng() % (trial % 10 == 0 ? 9000 : 700);
            const uint64_t s = rng() % 80;
            const uint64_t d = rng() % 80;
            // Exactly the bytes up to the last bit of each range: one byte
            // more read or written is a heap overflow.
            BYTES src = random_bytes(rng, std::max<uint64_t>(1, (s + n + 7) / 8));
            BYTES fast = random_bytes(rng, std::max<uint64_t>(1, (d + n + 7) / 8));
            BYTES expected = fast;
            c.fast(src.data(), s, fast.data(), d, n);
            c.reference(src.data(), s, expected.data(), d, n);
            ASSERT_EQ(fast, expected) << c.name << ": source bit " << s << ", destination bit " << d << ", " << n
                                      << " bits";
        }
    }
}

TEST(BitVectorOps, ReversedAndInvertedCopiesOfOneByte) {
    const uint8_t one = 0x01;
    uint8_t out = 0x00;
    PGMIO_BIT_VECTOR::reverse_bit_copy(&one, 0, &out, 0, 8, false);
    EXPECT_EQ(out, 0x7F);
    out = 0x00;
    PGMIO_BIT_VECTOR::reverse_bit_copy(&one, 0, &out, 0, 8, true);
    EXPECT_EQ(out, 0x80);
    // An inverted copy overwrites what the destination held.
    const uint8_t src = 0x0F;
    out = 0xAA;
    PGMIO_BIT_VECTOR::bit_copy(&src, 0, &out, 0, 8, false);
    EXPECT_EQ(out, 0xF0);
    // bit_set never clears.
    out = 0x81;
    PGMIO_BIT_VECTOR::bit_set(&src, 0, &out, 2, 4);
    EXPECT_EQ(out, 0xBD);
}

// ---------------------------------------------------------- stitches

TEST(BitVectorStitch, BitStitchPacksVectorsWithNoGap) {
    OWNED list;
    list.frames = {vector_of({0x05}, 3), vector_of({0x1A}, 5)};
    std::unique_ptr<PGMIO_BIT_VECTOR> out(PGMIO_BIT_VECTOR::bit_stitch(list.frames));
    EXPECT_EQ(out->get_bit_size(), 8u);
    EXPECT_EQ(bytes_of(*out), BYTES{0x05 | (0x1A << 3)});
    EXPECT_EQ(out->get_type(), PGMIO_GENERAL_BV_FRAME);
    EXPECT_EQ(list.frames.size(), 2u);

    // Random sizes (empty ones among them) against the bitwise definition;
    // the result's bits beyond its size stay 0.
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        OWNED random;
        BYTES expected(1, 0);
        uint64_t at = 0;
        for (int k = rng() % 6; k > 0; --k) {
            const uint64_t n = rng() % 3 == 0 ? 0 : rng() % 300;
            const BYTES b = random_bytes(rng, (n + 7) / 8);
            random.frames.push_back(vector_of(b, n));
            expected.resize((at + n + 7) / 8 + 1, 0);
            ref_bit_copy(b.data(), 0, expected.data(), at, n, true);
            at += n;
        }
        expected.resize((at + 7) / 8);
        // The source bytes beyond each vector's size are random: they must
        // not leak into the gap-free result.
        std::unique_ptr<PGMIO_BIT_VECTOR> stitched(PGMIO_BIT_VECTOR::bit_stitch(random.frames));
        ASSERT_EQ(stitched->get_bit_size(), at);
        if (at % 8 != 0) expected.back() = static_cast<uint8_t>(expected.back() & ((1u << (at % 8)) - 1));
        ASSERT_EQ(bytes_of(*stitched), expected) << "trial " << trial;
    }
}

TEST(BitVectorStitch, ByteStitchesInBothOrders) {
    struct CASE {
        const char* name;
        std::vector<BYTES> vectors;
        bool reverse, with_count;
        BYTES expected;
    };
    const std::vector<CASE> cases = {
        {"empty list with the count", {}, false, true, {0, 0, 0, 0}},
        {"empty list, reversed, with the count", {}, true, true, {0, 0, 0, 0}},
        {"empty list, reversed, no count", {}, true, false, {}},
        {"two 16-bit vectors with the count", {{1, 2}, {3, 4}}, false, true, {0x20, 0, 0, 0, 1, 2, 3, 4}},
        {"two vectors, no count", {{1, 2}, {3}}, false, false, {1, 2, 3}},
        {"A (2 bytes), B (1 byte) reversed with length", {{0xA0, 0xA1}, {0xB0}}, true, true,
         {0x18, 0, 0, 0, 0xB0, 0xA0, 0xA1}},
        {"reversed with an empty vector between", {{1}, {}, {2, 3}}, true, false, {2, 3, 1}},
    };
    for (const CASE& c : cases) {
        OWNED list;
        for (const BYTES& b : c.vectors) {
            list.frames.push_back(vector_of(b));
            list.frames.back()->set_padding(3);
            list.frames.back()->set_encrypted_only(true);
        }
        std::unique_ptr<PGMIO_BIT_VECTOR> out(c.reverse ? PGMIO_BIT_VECTOR::reverse_byte_stitch(list.frames, c.with_count)
                                                        : PGMIO_BIT_VECTOR::byte_stitch(list.frames, c.with_count));
        EXPECT_EQ(bytes_of(*out), c.expected) << c.name;
        EXPECT_EQ(out->get_bit_size(), 8 * c.expected.size()) << c.name;
        EXPECT_EQ(out->get_type(), PGMIO_GENERAL_BV_FRAME) << c.name;
        EXPECT_EQ(out->get_padding(), 0u) << c.name;
        EXPECT_FALSE(out->is_encrypted_only()) << c.name;
    }
}

TEST(BitVectorStitch, ByteStitchesRefusePartBytesAndCountsPastThirtyTwoBits) {
    for (const bool reverse : {false, true}) {
        OWNED list;
        list.frames = {vector_of({1, 2}), vector_of({0xFF, 0x0F}, 12)};
        EXPECT_EQ(internal_error([&] {
                      delete (reverse ? PGMIO_BIT_VECTOR::reverse_byte_stitch(list.frames, true)
                                      : PGMIO_BIT_VECTOR::byte_stitch(list.frames, false));
                  }),
                  "buffer_bit_size % 8 == 0")
            << (reverse ? "reverse" : "forward");
    }
    // 4096 times the same 2^20-bit vector: 2^32 data bits, whose count a
    // 32-bit word cannot hold. Refused before anything is allocated.
    OWNED one;
    one.frames = {new PGMIO_BIT_VECTOR(uint64_t{1} << 20, false, PGMIO_CORE_FRAME)};
    FRAMES many(4096, one.frames.front());
    for (const bool reverse : {false, true}) {
        EXPECT_EQ(internal_error([&] {
                      delete (reverse ? PGMIO_BIT_VECTOR::reverse_byte_stitch(many, true)
                                      : PGMIO_BIT_VECTOR::byte_stitch(many, true));
                  }),
                  "total_bits <= 0xFFFFFFFF")
            << (reverse ? "reverse" : "forward");
    }
}

TEST(BitVector, ResetDataReplacesBytesAndSizeOnly) {
    PGMIO_BIT_VECTOR v(40, true, PGMIO_CORE_D4_FRAME);
    v.set_padding(9);
    v.set_n_valid_last_cmp_bits(4);
    v.set_fbgen_block_type(33);
    v.set_advanced_family(true);
    v.set_dev_cfg_compressed_only(true);
    const BYTES data{0x12, 0x34, 0x56, 0x78};
    v.reset_data(12, data.data());
    EXPECT_EQ(v.get_bit_size(), 12u);
    EXPECT_EQ(bytes_of(v), (BYTES{0x12, 0x34}));
    EXPECT_EQ(v.get_type(), PGMIO_CORE_D4_FRAME);
    EXPECT_EQ(v.get_padding(), 9u);
    EXPECT_EQ(v.get_n_valid_last_cmp_bits(), 4u);
    EXPECT_EQ(v.get_fbgen_block_type(), 33u);
    EXPECT_TRUE(v.is_advanced_family() && v.is_dev_cfg_compressed_only());
    // From its own bytes, and down to nothing.
    v.reset_data(8, v.get_base_address() + 1);
    EXPECT_EQ(bytes_of(v), BYTES{0x34});
    v.reset_data(0, nullptr);
    EXPECT_EQ(v.get_bit_size(), 0u);
    EXPECT_EQ(v.get_base_address(), nullptr);
}
