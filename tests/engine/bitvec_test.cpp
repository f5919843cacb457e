// Bit vectors, frame-list transforms and packets of the conversion engine:
// the static bit operations and stitches of PGMIO_BIT_VECTOR, the logical
// page, and PGMIO_F2P's list transforms and secure-device-manager packets.
// Every fast bit operation is compared with a bit-by-bit transcription of
// its definition over random offsets and lengths, on buffers sized exactly
// to the ranges so that a read or write past them is caught by ASan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_bitvec.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_file_options.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "packet_flags.h"
#include "support/test_support.h"

namespace bitvec_test {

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

// ------------------------------------------- device-table list transforms

namespace {

// A list of `n_lead` option frames then `n_core` core frames, each vector
// named by its padding.
void fill_frames(FRAMES& frames, size_t n_lead, size_t n_core) {
    for (size_t i = 0; i < n_lead + n_core; ++i) {
        frames.push_back(new PGMIO_BIT_VECTOR(8, false, i < n_lead ? PGMIO_OPTION_FRAME : PGMIO_CORE_FRAME));
        frames.back()->set_padding(static_cast<uint32_t>(i));
    }
}

std::vector<uint32_t> names_of(const FRAMES& frames) {
    std::vector<uint32_t> out;
    for (const PGMIO_BIT_VECTOR* v : frames) out.push_back(v->get_padding());
    return out;
}

PGMIO_ERAM_LOCATIONS location(uint16_t start_column, uint16_t col_size, uint16_t rev_offset, uint16_t n_add_cnt_bits,
                              uint32_t mem_type) {
    return PGMIO_ERAM_LOCATIONS(start_column, 0, 1, 1, col_size, 1, rev_offset, n_add_cnt_bits, 0, 1, true,
                                PGMIO_MEMORY_TYPE_ENUM(mem_type));
}

// The removals one by one, as the definition states them: the names left,
// or nothing when a removal reaches past the list.
std::optional<std::vector<uint32_t>> reference_remove(std::vector<uint32_t> names, size_t core,
                                                      const std::vector<PGMIO_ERAM_LOCATIONS>& table) {
    std::vector<PGMIO_ERAM_LOCATIONS> memories;
    for (size_t e = table.size(); e-- > 1;)
        if (table[e].m_mem_type == 1) memories.push_back(table[e]);
    std::stable_sort(memories.begin(), memories.end(), [](const auto& a, const auto& b) {
        return a.m_start_column > b.m_start_column;
    });
    for (const PGMIO_ERAM_LOCATIONS& m : memories) {
        const size_t at = core + m.m_start_column + m.m_add_cnt_rev_offset;
        if (at + m.m_col_size > names.size()) return std::nullopt;
        names.erase(names.begin() + static_cast<long>(at), names.begin() + static_cast<long>(at + m.m_col_size));
    }
    return names;
}

}  // namespace

TEST(MemoryFrames, RemovalEqualsOneByOneRemovalOnRandomTables) {
    std::mt19937_64 rng(99);
    int refused = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const size_t lead = rng() % 3;
        const size_t n_core = 10 + rng() % 60;
        std::vector<PGMIO_ERAM_LOCATIONS> table;
        for (int e = 1 + static_cast<int>(rng() % 6); e > 0; --e)
            table.push_back(location(static_cast<uint16_t>(rng() % 40), static_cast<uint16_t>(rng() % 6),
                                     static_cast<uint16_t>(rng() % 4), 0, rng() % 3 == 0 ? 3 : 1));
        OWNED list;
        fill_frames(list.frames, lead, n_core);
        const auto expected = reference_remove(names_of(list.frames), lead, table);
        if (!expected) {
            // Past the list: refused before any vector is deleted.
            EXPECT_EQ(internal_error([&] {
                          pgmio_f2p_remove_memory_frames(table.data(), static_cast<uint16_t>(table.size()),
                                                         list.frames);
                      }),
                      "remove_index + m_col_size <= bv_list->size()");
            EXPECT_EQ(list.frames.size(), lead + n_core);
            ++refused;
            continue;
        }
        pgmio_f2p_remove_memory_frames(table.data(), static_cast<uint16_t>(table.size()), list.frames);
        ASSERT_EQ(names_of(list.frames), *expected) << "trial " << trial;
    }
    EXPECT_GT(refused, 0);
}

// Named cases over option frame 0 and core frames 1-8, the list's order
// after the transform.
TEST(DeviceTableTransforms, NamedCases) {
    using TRANSFORM = void (*)(const PGMIO_ERAM_LOCATIONS*, uint16_t, FRAMES&);
    const TRANSFORM remove = pgmio_f2p_remove_memory_frames;
    const TRANSFORM reverse = pgmio_f2p_reverse_address_counter_frames;
    struct CASE {
        const char* name;
        TRANSFORM transform;
        std::vector<PGMIO_ERAM_LOCATIONS> table;
        std::vector<uint32_t> order;
    };
    const std::vector<CASE> cases = {
        {"remove: entry 0 of memory type 1 stays", remove, {location(0, 3, 0, 0, 1)}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"remove: LUT-RAM entries stay", remove, {location(0, 1, 0, 0, 1), location(2, 2, 0, 0, 3)},
         {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"remove: largest start column first, counted after the core start", remove,
         {location(0, 1, 0, 0, 1), location(1, 2, 0, 0, 1), location(5, 1, 1, 0, 1)},
         {0, 1, 4, 5, 6, 8}},
        {"remove: a lower start column removed later sees the shifted list", remove,
         {location(0, 1, 0, 0, 1), location(4, 2, 0, 0, 1), location(2, 2, 2, 0, 1)},
         {0, 1, 2, 3, 4}},
        {"reverse: entry 0 counts", reverse, {location(0, 0, 0, 3, 1)}, {0, 3, 2, 1, 4, 5, 6, 7, 8}},
        {"reverse: entries without counter bits are skipped", reverse,
         {location(0, 0, 0, 0, 1), location(4, 0, 1, 2, 1)},
         {0, 1, 2, 3, 4, 5, 7, 6, 8}},
        {"reverse: a shared start index reverses once", reverse,
         {location(2, 0, 0, 4, 1), location(1, 0, 1, 4, 3)},
         {0, 1, 2, 6, 5, 4, 3, 7, 8}},
        {"reverse: up to the last frame", reverse, {location(6, 0, 0, 2, 1)}, {0, 1, 2, 3, 4, 5, 6, 8, 7}},
    };
    for (const CASE& c : cases) {
        OWNED list;
        fill_frames(list.frames, 1, 8);
        c.transform(c.table.data(), static_cast<uint16_t>(c.table.size()), list.frames);
        EXPECT_EQ(names_of(list.frames), c.order) << c.name;
    }
}

// A list without a core frame, and a range past the list: internal errors,
// with every vector still in the list.
TEST(DeviceTableTransforms, RefusedLists) {
    OWNED options;
    fill_frames(options.frames, 3, 0);
    const PGMIO_ERAM_LOCATIONS one = location(0, 1, 0, 0, 1);
    EXPECT_EQ(internal_error([&] { pgmio_f2p_remove_memory_frames(&one, 1, options.frames); }),
              "type == PGMIO_CORE_FRAME");
    const PGMIO_ERAM_LOCATIONS past = location(6, 0, 0, 3, 1);
    EXPECT_EQ(internal_error([&] { pgmio_f2p_reverse_address_counter_frames(&past, 1, options.frames); }),
              "(type == PGMIO_CORE_FRAME) || (type == PGMIO_CORE_D4_FRAME)");
    OWNED list;
    fill_frames(list.frames, 1, 8);
    list.frames[1]->set_type(PGMIO_CORE_D4_FRAME);
    EXPECT_EQ(internal_error([&] { pgmio_f2p_reverse_address_counter_frames(&past, 1, list.frames); }),
              "reverse_index + m_n_add_cnt_bits <= bv_list->size()");
    EXPECT_EQ(names_of(list.frames), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(D4Encoding, FirstSetStageBitGivesModeAndDistance) {
    // 3 frames of 16 bits; bit F × y + x with F = 3.
    PGMIO_BITFIELD image("test", 48, false, 0, false, 0, false, 0, false);
    image.get_base_address()[0] = 0x10;  // bit 4: x 1, y 1
    PGMIO_D4_I_STAGE_ADDR clear(0, 0, 3, true), up(1, 1, 2, true), down(1, 1, 6, false), past(0, 16, 1, true);
    struct CASE {
        const char* name;
        PGMIO_D4_I_STAGE_LIST stages;
        uint8_t code;
    };
    const std::vector<CASE> cases = {
        {"empty list", {}, 0x04},
        {"no stage bit set", {&clear}, 0x04},
        {"upward, dist 2", {&clear, &up, &down}, 0x0B},
        {"downward, dist cut to two bits", {&down, &up}, 0x09},
        {"a match stops the walk before a stage past the image", {&up, &past}, 0x0B},
    };
    for (const CASE& c : cases) EXPECT_EQ(pgmio_f2p_d4_encoding(image, 16, c.stages, 0x41), c.code) << c.name;
    EXPECT_EQ(internal_error([&] { pgmio_f2p_d4_encoding(image, 16, {&clear, &past}, 0); }),
              "bit_index < image->get_qword_bit_size()");
}

// ------------------------------------------------ merge, splice and pages

TEST(FrameLists, MergeAppendsSharedPointers) {
    OWNED owner;
    owner.frames = {vector_of({1}), vector_of({2}), vector_of({3})};
    FRAMES dst{owner.frames[0]};
    const FRAMES src{owner.frames[1], owner.frames[2]};
    PGMIO_F2P::merge_bit_vector_list(dst, src);
    EXPECT_EQ(dst, owner.frames);
    EXPECT_EQ(src.size(), 2u);
}

TEST(WordWideSplice, InterleavesHighAndLowBytesFromTheLastVectorDown) {
    struct CASE {
        const char* name;
        std::vector<BYTES> high, low;
        BYTES first, second, data;
    };
    const std::vector<CASE> cases = {
        {"both sides", {{0x12, 0x34}, {0x01, 0x02}, {0x03}}, {{0x56, 0x78}, {0x09}}, {0x12, 0x56}, {0x34, 0x78},
         {0x03, 0x09, 0x01, 0xFF, 0x02, 0xFF}},
        {"empty low list", {{0x12, 0x34}, {0x01, 0x02}}, {}, {0x12, 0xFF}, {0x34, 0xFF}, {0x01, 0xFF, 0x02, 0xFF}},
        {"empty high list", {}, {{0x56, 0x78}, {0x09}}, {0xFF, 0x56}, {0xFF, 0x78}, {0xFF, 0x09}},
        {"lead words only", {{0x12, 0x34}}, {{0x56, 0x78}}, {0x12, 0x56}, {0x34, 0x78}, {}},
    };
    for (const CASE& c : cases) {
        OWNED high, low, out;
        for (const BYTES& b : c.high) high.frames.push_back(vector_of(b));
        for (const BYTES& b : c.low) low.frames.push_back(vector_of(b));
        out.frames.push_back(vector_of({0xEE}));
        PGMIO_F2P::word_wide_splice(high.frames, low.frames, out.frames);
        ASSERT_EQ(out.frames.size(), 4u) << c.name;
        EXPECT_EQ(bytes_of(*out.frames[0]), BYTES{0xEE}) << c.name;
        EXPECT_EQ(bytes_of(*out.frames[1]), c.first) << c.name;
        EXPECT_EQ(bytes_of(*out.frames[2]), c.second) << c.name;
        EXPECT_EQ(bytes_of(*out.frames[3]), c.data) << c.name;
        EXPECT_EQ(out.frames[3]->get_bit_size(), 8 * c.data.size()) << c.name;
        EXPECT_EQ(out.frames[3]->get_type(), PGMIO_GENERAL_BV_FRAME) << c.name;
    }
}

TEST(WordWideSplice, RefusesBadLeadWordsAndPartBytesBeforeMakingAnything) {
    struct CASE {
        const char* name;
        bool on_high;
        std::vector<BYTES> side;
        uint64_t lead_bits, data_bits;
        uint32_t lead_padding;
        const char* text;
    };
    const std::vector<CASE> cases = {
        {"high lead of 8 bits", true, {{1}}, 8, 0, 0, "(*hb_fudge)->get_bit_size() == 16"},
        {"high lead with padding", true, {{1, 2}}, 16, 0, 1, "(*hb_fudge)->get_padding() == 0"},
        {"low lead of 8 bits", false, {{1}}, 8, 0, 0, "(*lb_fudge)->get_bit_size() == 16"},
        {"low lead with padding", false, {{1, 2}}, 16, 0, 2, "(*lb_fudge)->get_padding() == 0"},
        {"data of 12 bits", false, {{1, 2}, {3, 4}}, 16, 12, 0, "buffer_bit_size % 8 == 0"},
    };
    for (const CASE& c : cases) {
        OWNED side;
        side.frames.push_back(vector_of(c.side[0], c.lead_bits));
        side.frames.back()->set_padding(c.lead_padding);
        if (c.side.size() > 1) side.frames.push_back(vector_of(c.side[1], c.data_bits));
        FRAMES out;
        EXPECT_EQ(internal_error([&] {
                      if (c.on_high)
                          PGMIO_F2P::word_wide_splice(side.frames, {}, out);
                      else
                          PGMIO_F2P::word_wide_splice({}, side.frames, out);
                  }),
                  c.text)
            << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

TEST(LogicalPage, OwnsItsColumnsAndRefusesColumnsPastItsWidth) {
    auto* page = new PGMIO_LOGICAL_PAGE(3);
    EXPECT_EQ(page->get_n_columns(), 3u);
    for (uint32_t c = 0; c < 3; ++c) EXPECT_TRUE(page->get_column(c).empty());
    const FRAMES first{vector_of({1}), vector_of({2})};
    page->set_column(first, 0);
    page->set_column({vector_of({3})}, 2);
    EXPECT_EQ(page->get_column(0), first);
    // Replacing drops the pointers the column held (the caller keeps them).
    page->set_column({}, 0);
    EXPECT_TRUE(page->get_column(0).empty());
    page->set_column(first, 1);
    EXPECT_EQ(internal_error([&] { page->set_column({}, 3); }), "column < m_n_columns");
    EXPECT_EQ(internal_error([&] { page->get_column(3); }), "column < m_n_columns");
    // The page deletes every vector it holds (LSan reports any it misses).
    delete page;
    PGMIO_LOGICAL_PAGE empty(0);
    EXPECT_EQ(empty.get_n_columns(), 0u);
}

// ------------------------------------------- secure-device-manager packets

namespace {

// Packets as the format states them: 4-byte little-endian header (flags,
// payload byte count), payload, one 0xFF after an odd last payload.
BYTES reference_packets(const BYTES& data, uint32_t flags) {
    BYTES out;
    for (size_t done = 0; done < data.size();) {
        const size_t n = std::min<size_t>(8192, data.size() - done);
        const uint32_t header = flags | static_cast<uint32_t>(n << 16);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(header >> (8 * i)));
        out.insert(out.end(), data.begin() + static_cast<long>(done), data.begin() + static_cast<long>(done + n));
        done += n;
        if (done == data.size() && n % 2 != 0) out.push_back(0xFF);
    }
    return out;
}

}  // namespace

TEST(Packets, SizesHeadersAndPads) {
    struct CASE {
        const char* name;
        size_t n_bytes;
        size_t packet_bytes;
    };
    const std::vector<CASE> cases = {
        {"one byte", 1, 4 + 1 + 1},
        {"B = 8, two bytes", 2, 4 + 2},
        {"65536 bits: one full packet", 8192, 4 + 8192},
        {"65544 bits: a second packet of one byte", 8193, 8192 + 4 + 4 + 1 + 1},
        {"three packets", 2 * 8192 + 10, 3 * 4 + 2 * 8192 + 10},
    };
    std::mt19937_64 rng(3);
    for (const CASE& c : cases) {
        const BYTES data = random_bytes(rng, c.n_bytes);
        OWNED list;
        list.frames.push_back(vector_of(data));
        PGMIO_F2P::packetize_bitstream(list.frames, false);
        ASSERT_EQ(list.frames.size(), 1u) << c.name;
        EXPECT_EQ(list.frames[0]->get_bit_size(), 8 * c.packet_bytes) << c.name;
        EXPECT_EQ(bytes_of(*list.frames[0]), reference_packets(data, 0x001)) << c.name;
    }
    OWNED full;
    full.frames.push_back(new PGMIO_BIT_VECTOR(65536, false, PGMIO_CORE_FRAME));
    PGMIO_F2P::packetize_bitstream(full.frames, false);
    EXPECT_EQ(full.frames[0]->get_bit_size(), 65568u);
    EXPECT_EQ(BYTES(full.frames[0]->get_base_address(), full.frames[0]->get_base_address() + 4),
              (BYTES{0x01, 0x00, 0x00, 0x20}));
}

TEST(Packets, FlagsFollowTheMarkersAndEveryAttributeIsCarried) {
    struct CASE {
        const char* name;
        std::function<void(PGMIO_BIT_VECTOR&)> mark;
        uint32_t flags;
    };
    const std::vector<CASE> cases = {
        {"plain", [](PGMIO_BIT_VECTOR&) {}, 0x001},
        {"encrypted compressed", [](PGMIO_BIT_VECTOR& v) { v.set_encrypted_compressed(true); }, 0x101},
        {"dev cfg encrypted compressed", [](PGMIO_BIT_VECTOR& v) { v.set_dev_cfg_encrypted_compressed(true); }, 0x101},
        {"compressed only, older family", [](PGMIO_BIT_VECTOR& v) { v.set_compressed_only(true); }, 0x001},
        {"advanced", [](PGMIO_BIT_VECTOR& v) { v.set_advanced_family(true); }, 0x401},
        {"advanced, compressed only",
         [](PGMIO_BIT_VECTOR& v) {
             v.set_advanced_family(true);
             v.set_compressed_only(true);
         },
         0x501},
        {"advanced, dev cfg compressed only and encrypted only",
         [](PGMIO_BIT_VECTOR& v) {
             v.set_advanced_family(true);
             v.set_dev_cfg_compressed_only(true);
             v.set_encrypted_only(true);
         },
         0xD01},
        {"advanced, dev cfg encrypted only; encrypted compressed does not count",
         [](PGMIO_BIT_VECTOR& v) {
             v.set_advanced_family(true);
             v.set_dev_cfg_encrypted_only(true);
             v.set_encrypted_compressed(true);
         },
         0xC01},
    };
    OWNED list;
    for (const CASE& c : cases) {
        list.frames.push_back(vector_of({0xA5, 0x5A}, 16, PGMIO_CMF_DESCRIPTOR));
        list.frames.back()->set_padding(static_cast<uint32_t>(list.frames.size()));
        c.mark(*list.frames.back());
    }
    std::vector<PGMIO_BIT_VECTOR> before;
    for (const PGMIO_BIT_VECTOR* v : list.frames) before.emplace_back(*v);
    PGMIO_F2P::packetize_bitstream(list.frames, false);
    ASSERT_EQ(list.frames.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const PGMIO_BIT_VECTOR& v = *list.frames[i];
        const PGMIO_BIT_VECTOR& b = before[i];
        EXPECT_EQ(bytes_of(v), reference_packets({0xA5, 0x5A}, cases[i].flags)) << cases[i].name;
        EXPECT_EQ(v.get_type(), PGMIO_CMF_DESCRIPTOR) << cases[i].name;
        EXPECT_EQ(v.get_padding(), i + 1) << cases[i].name;
        EXPECT_EQ(packet_flags(v), packet_flags(b))
            << cases[i].name;
    }
}

TEST(Packets, RefusedSizesLeaveTheListAsItWas) {
    struct CASE {
        const char* name;
        uint64_t n_bits;
        bool odst;
        const char* text;
    };
    const std::vector<CASE> cases = {
        {"odst with 4,096 bytes", 4096 * 8, true, "<none>"},
        {"odst with 4,100 bytes", 4100 * 8, true, "!odst || (num_bits % 32768) == 0"},
        {"no bits", 0, false, "num_bits != 0 && (num_bits % 8) == 0"},
        {"12 bits", 12, false, "num_bits != 0 && (num_bits % 8) == 0"},
    };
    for (const CASE& c : cases) {
        OWNED list;
        // A good vector first: nothing is replaced before every vector passed.
        list.frames = {new PGMIO_BIT_VECTOR(32768, true, PGMIO_CORE_FRAME),
                       new PGMIO_BIT_VECTOR(c.n_bits, false, PGMIO_CORE_FRAME)};
        const PGMIO_BIT_VECTOR* first = list.frames[0];
        EXPECT_EQ(internal_error([&] { PGMIO_F2P::packetize_bitstream(list.frames, c.odst); }), c.text) << c.name;
        if (std::string(c.text) != "<none>") {
            EXPECT_EQ(list.frames[0], first) << c.name;
        }
    }
}

TEST(Packets, MustPacketizeOnlyForSecureDeviceManagerFlash) {
    struct CASE {
        const char* name;
        bool pof;
        int mode;
        const char* memory;
        const char* rbf_setting;
        bool expected;
    };
    const std::vector<CASE> cases = {
        {"family-40 memory", true, 7, "CFI_512MB", nullptr, true},
        {"memory of another family", true, 7, "LCVQ64", nullptr, false},
        {"no programmer object file", false, 7, "CFI_512MB", nullptr, false},
        {"mode 8", true, 8, "CFI_512MB", nullptr, false},
        {"USE_RBF_FOR_PFL_POF_DATA_PAGE on", true, 7, "CFI_512MB", "on", false},
        {"unknown name never looked up without a programmer object file", false, 7, "NO_SUCH_MEMORY", nullptr,
         false},
    };
    for (const CASE& c : cases) {
        PGMIO_FILE_OPTIONS options;
        options.set_create_pof_file(c.pof);
        options.set_mode(PGMIO_CONFIG_SCHEME(c.mode));
        options.set_configuration_eprom(c.memory);
        if (c.rbf_setting) cfg_test_set_value("USE_RBF_FOR_PFL_POF_DATA_PAGE", c.rbf_setting);
        PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        EXPECT_EQ(PGMIO_F2P::must_packetize(setup), c.expected) << c.name;
        cfg_test_clear();
    }
    PGMIO_FILE_OPTIONS options;
    options.set_create_pof_file(true);
    options.set_configuration_eprom("NO_SUCH_MEMORY");
    PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    EXPECT_EQ(internal_error([&] { PGMIO_F2P::must_packetize(setup); }), "eprom_device != NULL");
}

// ---------------------------------- the members on the devices' own tables

namespace {

std::vector<uint32_t> reference_reverse(std::vector<uint32_t> names, size_t core,
                                        const std::vector<PGMIO_ERAM_LOCATIONS>& table) {
    std::vector<size_t> done;
    for (const PGMIO_ERAM_LOCATIONS& e : table) {
        const size_t at = core + e.m_start_column + e.m_add_cnt_rev_offset;
        if (e.m_n_add_cnt_bits == 0 || std::find(done.begin(), done.end(), at) != done.end()) continue;
        std::reverse(names.begin() + static_cast<long>(at), names.begin() + static_cast<long>(at + e.m_n_add_cnt_bits));
        done.push_back(at);
    }
    return names;
}

}  // namespace

// The frame builder's members fetch the device's first record: every
// shipped device with an embedded-RAM table, on a list long enough for it.
TEST(DeviceTableTransforms, MembersFollowTheDevicesTables) {
    int devices = 0;
    for (const char* name : {"SYNRILK", "ORMANDVD1", "ORMANDIIGZD1", "DRUVAND1", "DRUVAND2"}) {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
        if (device == nullptr) continue;
        const PGMIO_PCF_FILE_INFO* record = pgmio_f2p_pcf_file_info(device, "device->get_pcf_info() != NULL");
        if (record->get_eram_locations() == nullptr) continue;
        ++devices;
        const std::vector<PGMIO_ERAM_LOCATIONS> table(record->get_eram_locations(),
                                                      record->get_eram_locations() + record->get_n_eram_locations());
        size_t n_core = 1;
        for (const PGMIO_ERAM_LOCATIONS& e : table)
            n_core = std::max<size_t>(n_core, 1 + e.m_start_column + e.m_add_cnt_rev_offset + e.m_col_size +
                                                  e.m_n_add_cnt_bits);
        PGMIO_F2P builder(device, name);
        OWNED removed, reversed;
        fill_frames(removed.frames, 2, n_core);
        fill_frames(reversed.frames, 2, n_core);
        const auto expected = reference_remove(names_of(removed.frames), 2, table);
        ASSERT_TRUE(expected.has_value()) << name;
        builder.remove_memory_frames(&removed.frames);
        EXPECT_EQ(names_of(removed.frames), *expected) << name;
        const std::vector<uint32_t> order = reference_reverse(names_of(reversed.frames), 2, table);
        builder.reverse_address_counter_frames(&reversed.frames);
        EXPECT_EQ(names_of(reversed.frames), order) << name;

        // d4_encoding reads the image bit at F × y + x with the device's
        // frame size.
        const uint32_t frame_bits = record->get_f2p_constants()->m_frame_bits;
        PGMIO_BITFIELD image("test", uint64_t{4} * frame_bits, false, 0, false, 0, false, 0, false);
        image.get_base_address()[(4 * 1 + 2) / 8] = static_cast<uint8_t>(1u << ((4 * 1 + 2) % 8));
        PGMIO_D4_I_STAGE_ADDR set(2, 1, 2, false);
        EXPECT_EQ(builder.d4_encoding(&image, {&set}, 0x41), 0x09) << name;
    }
    EXPECT_GT(devices, 0);
}

}  // namespace bitvec_test
