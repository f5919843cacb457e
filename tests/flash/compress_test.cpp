// Tests of the bit-boundary compression (pgmio_compress_bitfield): the
// documented small cases, the aligned variant's boundary and its fallback to
// a copy, the tail buffer, and round trips through a decoder written here
// from the format (every flag combination, alignments 0, 16, 32 and 80,
// random and sparse data, lengths that end inside a group).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pof_layout.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace compress_test {

namespace {

using BYTES = std::vector<uint8_t>;

bool bit(const uint8_t* p, uint64_t i) { return ((p[i / 8] >> (i % 8)) & 1u) != 0; }

std::unique_ptr<PGMIO_BITFIELD> image_of(const BYTES& bytes, uint64_t n_bits = ~uint64_t{0}) {
    if (n_bits == ~uint64_t{0}) n_bits = bytes.size() * 8;
    auto image = std::make_unique<PGMIO_BITFIELD>("test", n_bits, false, 0, false, 0, false, 0, false);
    if (!bytes.empty()) std::memcpy(image->get_base_address(), bytes.data(), image->get_byte_size());
    return image;
}

struct COMPRESSED {
    std::unique_ptr<PGMIO_BITFIELD> image;
    int32_t last_group_bits = -1;
    uint64_t bits() const { return image->get_qword_bit_size(); }
    BYTES bytes() const {
        const uint8_t* p = image->get_base_address();
        return BYTES(p, p + image->get_byte_size());
    }
};

COMPRESSED compress(const PGMIO_BITFIELD& source, uint32_t alignment, bool keep_last, bool last_word,
                    bool zero_filled, uint32_t pcn = 4, uint32_t start = 0) {
    PGMIO_BITFIELD* out = nullptr;
    COMPRESSED c;
    EXPECT_TRUE(pgmio_compress_bitfield(&source, start, &out, &c.last_group_bits, pcn, alignment, keep_last,
                                        last_word, zero_filled));
    c.image.reset(out);
    return c;
}

// The format read back, bit by bit: `stream` of `n_stream` bits holds the
// prefix and then the groups; `n_data` is the source's bit count.
struct DECODED {
    bool ok = true;
    std::string why;
    std::vector<bool> bits;
};

DECODED decode(const uint8_t* stream, uint64_t n_stream, uint64_t n_data, uint32_t pcn, uint32_t alignment,
               bool last_word, bool zero_filled, uint64_t start = 0) {
    DECODED d;
    uint64_t pos = 0;
    auto read = [&](uint64_t n) {
        uint64_t v = 0;
        for (uint64_t i = 0; i < n; ++i) {
            if (pos >= n_stream) {
                d.ok = false;
                d.why = "read past the stream";
                return v;
            }
            v |= uint64_t{bit(stream, pos++)} << i;
        }
        return v;
    };
    for (uint64_t i = 0; i < start; ++i) d.bits.push_back(read(1) != 0);
    uint64_t remaining = n_data - start;
    while (remaining > 0 && d.ok) {
        const uint64_t header_at = pos;
        if (alignment == 0 && zero_filled && remaining < 4 * uint64_t{pcn}) {
            const uint64_t header = read(pcn);
            if (header != (uint64_t{1} << (remaining / 4)) - 1) d.ok = false, d.why = "short tail (a) header";
            for (uint64_t i = 0; i < remaining; ++i) d.bits.push_back(read(1) != 0);
            pos = header_at + pcn * (1 + remaining / 4);
            remaining = 0;
            break;
        }
        if (alignment == 0 && remaining <= 16 && !last_word) {
            const uint64_t header = read(pcn);
            if (header != (uint64_t{1} << pcn) - 1) d.ok = false, d.why = "short tail (b) header";
            for (uint64_t i = 0; i < remaining; ++i) d.bits.push_back(read(1) != 0);
            pos = header_at + pcn * (1 + remaining / 4);
            remaining = 0;
            break;
        }
        const uint64_t header = read(pcn);
        uint32_t k = 0;
        for (; k < pcn && remaining > 0; ++k) {
            const uint64_t n = std::min<uint64_t>(remaining, pcn);
            const uint64_t slot = pos;
            if ((header >> k) & 1u) {
                const uint64_t v = read(n);
                if (alignment == 0 && v == 0) d.ok = false, d.why = "zero packet stored";
                for (uint64_t i = 0; i < n; ++i) d.bits.push_back(((v >> i) & 1u) != 0);
                pos = slot + pcn;
            } else {
                for (uint64_t i = 0; i < n; ++i) d.bits.push_back(false);
            }
            remaining -= n;
        }
        const uint64_t unused = ((header >> k) << k) & ((uint64_t{1} << pcn) - 1);
        const uint64_t want = k == pcn || zero_filled ? 0 : ((uint64_t{1} << pcn) - 1) & ~((uint64_t{1} << k) - 1);
        if (unused != want) d.ok = false, d.why = "unused header bits";
    }
    if (d.ok && pos != n_stream) d.ok = false, d.why = "stream length " + std::to_string(n_stream) +
                                                        " but groups end at " + std::to_string(pos);
    return d;
}

// The result is either a compressed stream that decodes to the source, with
// its last byte's unused bits 1, or an exact copy of the source.
void expect_round_trip(const BYTES& data, uint64_t n_bits, uint32_t alignment, bool keep_last, bool last_word,
                       bool zero_filled) {
    SCOPED_TRACE("bits " + std::to_string(n_bits) + " alignment " + std::to_string(alignment) + " keep_last " +
                 std::to_string(keep_last) + " last_word " + std::to_string(last_word) + " zero_filled " +
                 std::to_string(zero_filled));
    const auto source = image_of(data, n_bits);
    const COMPRESSED c = compress(*source, alignment, keep_last, last_word, zero_filled);
    const uint8_t* out = c.image->get_base_address();
    if (c.bits() == n_bits) {
        EXPECT_EQ(0, std::memcmp(out, data.data(), c.image->get_byte_size())) << "copy differs";
        return;
    }
    ASSERT_LT(c.bits(), n_bits);
    if (alignment != 0) {
        EXPECT_EQ(c.bits() % alignment, 0u);
        EXPECT_EQ(c.last_group_bits, 16);
    }
    if (c.bits() % 8 != 0) {
        EXPECT_EQ(out[c.bits() / 8] >> (c.bits() % 8), 0xFF >> (c.bits() % 8));
    }
    const DECODED d = decode(out, c.bits(), n_bits, 4, alignment, last_word, zero_filled);
    ASSERT_TRUE(d.ok) << d.why;
    ASSERT_EQ(d.bits.size(), n_bits);
    for (uint64_t i = 0; i < n_bits; ++i) ASSERT_EQ(d.bits[i], bit(data.data(), i)) << "bit " << i;
}

BYTES random_bytes(size_t n, uint32_t seed, unsigned zero_percent) {
    std::mt19937 rng(seed);
    BYTES b(n);
    for (auto& v : b) {
        v = static_cast<uint8_t>(rng());
        // Sparse data: most nibbles zero.
        if (rng() % 100 < zero_percent) v &= 0xF0;
        if (rng() % 100 < zero_percent) v &= 0x0F;
    }
    return b;
}

TEST(CompressBitfield, DocumentedSmallCases) {
    const BYTES zeros(16, 0);
    struct CASE {
        const char* name;
        BYTES data;
        bool last_word;
        bool zero_filled;
        uint64_t bits;
        BYTES bytes;
    } cases[] = {
        // Eight headers 0000, no packets.
        {"16 zero bytes, last-word rule", zeros, true, false, 32, {0, 0, 0, 0}},
        // Seven empty groups, then the short tail (b): 1111 and 16 zero bits.
        {"16 zero bytes, short tail (b)", zeros, false, false, 48, {0, 0, 0, 0xF0, 0, 0}},
        // Header 1 0 0 0 in stream order, then packet 1.
        {"01 00, last-word rule", {0x01, 0x00}, true, false, 8, {0x11}},
        // Short tail (b): 20 bits, longer than the input: a copy.
        {"01 00, short tail (b)", {0x01, 0x00}, false, false, 16, {0x01, 0x00}},
        // One empty group, then the short tail (a) of 8 bits: header 0011
        // and the raw byte.
        {"00 00 01, zero-filled", {0x00, 0x00, 0x01}, true, true, 16, {0x30, 0x01}},
        // Every nibble non-zero: a copy of the same size.
        {"no zero nibble", {0x11, 0x22, 0x33, 0x44}, true, false, 32, {0x11, 0x22, 0x33, 0x44}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = image_of(c.data);
        const COMPRESSED r = compress(*source, 0, false, c.last_word, c.zero_filled);
        EXPECT_EQ(r.bits(), c.bits);
        EXPECT_EQ(r.bytes(), c.bytes);
        EXPECT_EQ(r.image->get_creator(), "Programmer");
    }
}

TEST(CompressBitfield, LastGroupBitsAndStartOffset) {
    // 5 bytes: groups start with 40, 24 and 8 bits to go.
    const auto source = image_of({0x10, 0, 0, 0, 0x02});
    EXPECT_EQ(compress(*source, 0, false, true, false).last_group_bits, 8);
    // The first byte is copied unchanged, the rest compressed behind it.
    const COMPRESSED r = compress(*source, 0, false, true, false, 4, 8);
    ASSERT_LT(r.bits(), 40u);
    EXPECT_EQ(r.bytes()[0], 0x10);
    const DECODED d = decode(r.image->get_base_address(), r.bits(), 40, 4, 0, true, false, 8);
    ASSERT_TRUE(d.ok) << d.why;
    for (uint64_t i = 0; i < 40; ++i) EXPECT_EQ(d.bits[i], bit(source->get_base_address(), i)) << i;
}

TEST(CompressBitfield, AlignmentKeepsZeroNibblesRaw) {
    // 8 zero bytes then 8 bytes of 0x11: 16 zero and 16 non-zero nibbles,
    // 8 headers: fully compressed 4 x (8 + 16) = 96 bits, a multiple of 16,
    // so a whole unit (four zero nibbles) more stays raw.
    BYTES data(8, 0);
    data.insert(data.end(), 8, 0x11);
    const auto source = image_of(data);
    for (bool keep_last : {false, true}) {
        SCOPED_TRACE(keep_last);
        const COMPRESSED r = compress(*source, 16, keep_last, true, false);
        EXPECT_EQ(r.bits(), 112u);
        EXPECT_EQ(r.last_group_bits, 16);
        // Without keep-last the first group keeps its four zero nibbles
        // (header 1111, 16 zero bits); with it the last zero group does.
        const BYTES out = r.bytes();
        if (!keep_last) {
            EXPECT_EQ(out[0], 0x0F);
            EXPECT_EQ(out[1], 0x00);
            EXPECT_EQ(out[2] & 0x0F, 0x00);
        } else {
            EXPECT_EQ(out[0], 0x00);
            EXPECT_EQ(out[1], 0xF0) << "header 0 0 0, then 1111";
        }
    }
    // The 32-bit boundary wants 96 -> 128: 8 raw zero nibbles.
    EXPECT_EQ(compress(*source, 32, false, true, false).bits(), 128u);
}

TEST(CompressBitfield, TooFewZeroNibblesForTheBoundaryGiveACopy) {
    // One zero nibble in 8 bytes: 4 x (4 + 15) = 76 bits; 80 needs one raw
    // zero nibble (fits), 32 needs 20 more bits, five zero nibbles (do not).
    BYTES data = {0x10, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    const auto source = image_of(data);
    MSG_RECORDER recorder;
    const COMPRESSED fits = compress(*source, 80, false, true, false);
    EXPECT_EQ(fits.bits(), 64u) << "80 bits are longer than the data: a copy";
    const COMPRESSED copy = compress(*source, 32, false, true, false);
    EXPECT_EQ(copy.bits(), 64u);
    EXPECT_EQ(copy.bytes(), data);
    EXPECT_TRUE(recorder.records().empty());
}

TEST(CompressBitfield, OneByteTailFitsTheWorkBuffer) {
    // One byte with the short tail (b): 4 + 16 bits are written into the
    // work buffer, more than twice one byte; the result is a copy.
    for (uint8_t v : {0x00, 0x5A, 0xFF}) {
        const auto source = image_of({v});
        const COMPRESSED r = compress(*source, 0, false, false, false);
        EXPECT_EQ(r.bits(), 8u);
        EXPECT_EQ(r.bytes(), BYTES{v});
    }
}

TEST(CompressBitfield, BrokenArgumentsAreInternalErrors) {
    const auto source = image_of({0x00, 0x10, 0, 0});
    struct CASE {
        const char* name;
        uint32_t start, pcn, alignment;
        const char* text;
    } cases[] = {
        {"pcn 0", 0, 0, 0, "pcn != 0"},
        {"start inside a byte", 4, 4, 0, "(start_bit_offset % n_bits_per_element) == 0"},
        {"pcn 26", 0, 26, 0, "pcn <= (max_n_dfifo_bits - n_bits_per_element + 1)"},
        {"pcn 2", 0, 2, 0, "n_bits_per_element <= n_group_bits"},
        {"alignment 6", 0, 4, 6, "(n_bit_alignment % pcn) == 0"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test_support::internal_error([&] {
                      PGMIO_BITFIELD* out = nullptr;
                      int32_t last = 0;
                      pgmio_compress_bitfield(source.get(), c.start, &out, &last, c.pcn, c.alignment, false, true,
                                              false);
                      delete out;
                  }),
                  c.text);
    }
}

TEST(CompressBitfield, LastWordSettingActsLikeTheFlag) {
    const auto source = image_of(BYTES(16, 0));
    cfg_test_set_value("pgm_last_word_pdc", "on");
    const uint64_t with_setting = compress(*source, 0, false, false, false).bits();
    cfg_test_set_value("pgm_last_word_pdc", "");
    EXPECT_EQ(with_setting, 32u);
    EXPECT_EQ(compress(*source, 0, false, false, false).bits(), 48u);
}

TEST(CompressBitfield, RoundTripsEveryFlagAndAlignment) {
    struct DATA {
        const char* name;
        BYTES bytes;
    };
    std::vector<DATA> inputs = {
        {"random", random_bytes(203, 1, 0)},
        {"sparse", random_bytes(203, 2, 90)},
        {"very sparse", random_bytes(333, 3, 98)},
        {"zeros", BYTES(97, 0)},
        {"ones", BYTES(41, 0xFF)},
    };
    for (const DATA& in : inputs) {
        SCOPED_TRACE(in.name);
        for (uint32_t alignment : {0u, 16u, 32u, 80u})
            for (int flags = 0; flags < 8; ++flags) {
                const bool keep_last = flags & 1, last_word = flags & 2, zero_filled = flags & 4;
                // Whole bytes, and for the plain variant lengths that end
                // inside a group, a packet and a short tail.
                std::vector<uint64_t> lengths = {in.bytes.size() * 8, 16, 8};
                if (alignment == 0)
                    for (uint64_t cut : {4u, 12u, 20u, 36u, 100u}) lengths.push_back(in.bytes.size() * 8 - cut);
                for (uint64_t n : lengths) {
                    if (alignment == 0 && zero_filled && n % 4 != 0) continue;
                    expect_round_trip(in.bytes, n, alignment, keep_last, last_word, zero_filled);
                }
            }
    }
}

TEST(CompressBitfield, OtherPacketWidthsRoundTrip) {
    const BYTES data = random_bytes(64, 4, 85);
    for (uint32_t pcn : {3u, 5u, 8u}) {
        SCOPED_TRACE(pcn);
        const auto source = image_of(data);
        const COMPRESSED r = compress(*source, 0, false, true, false, pcn);
        ASSERT_LT(r.bits(), 512u);
        const DECODED d = decode(r.image->get_base_address(), r.bits(), 512, pcn, 0, true, false);
        ASSERT_TRUE(d.ok) << d.why;
        for (uint64_t i = 0; i < 512; ++i) ASSERT_EQ(d.bits[i], bit(data.data(), i)) << i;
    }
}

}  // namespace

}  // namespace compress_test
