// The CX5ES2 Active Serial placement of the conversion engine and the
// processor-system string: the nibble compressor against a reference decoder,
// the skip frame's bytes, the write-last-frame command of a list, the rewrite
// of an element's list around a 32 MiB boundary (no collision, a collision in
// compact and plain form, a move to the boundary, a refused placement that
// leaves everything as it was), the data-file ranges of a ranking, and the
// split of the assembler's HPS string.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_file_options.h"
#include "pgmio_name_tables.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

struct CX5ES_TEST_TAG;

template <>
struct PGMIO_F2P_PEER<CX5ES_TEST_TAG> {
    static std::unique_ptr<unsigned char[]> compress(const std::vector<uint8_t>& src, uint32_t& n, bool produce,
                                                     uint32_t expected) {
        return PGMIO_F2P::compress_cx5es2(src.data(), static_cast<uint32_t>(src.size()), n, produce, expected);
    }
    static void skip_frame(unsigned char* dest, uint32_t skip, bool variant, bool compressed, bool care,
                           uint32_t care_count) {
        PGMIO_F2P::create_cx5es_skip_frame(dest, skip, variant, compressed, care, care_count);
    }
    static std::unique_ptr<unsigned char[]> extract(const PGMIO_F2P::BV_LIST& list, uint32_t& n, uint32_t& cram,
                                                    uint32_t& tail, bool compressed) {
        return PGMIO_F2P::extract_write_last_frame(&list, n, cram, tail, compressed);
    }
    static bool manipulate(PGM_CHAIN_ELEMENT* element, uint32_t& index, bool allow_move, uint32_t& byte_count,
                           bool stop_at_block_6) {
        return PGMIO_F2P::manipulate_cx5es2(element, index, allow_move, byte_count, stop_at_block_6);
    }
    static bool track(PGMIO_CCF& setup, std::vector<PGMIO_BLOCK_USAGE_TRACKER>& blocks) {
        return PGMIO_F2P::track_block_addr(setup, blocks);
    }
    static bool check(PGMIO_CCF& setup, uint32_t first_page, bool create_cvp, bool split) {
        return PGMIO_F2P::check_cx5es2_setup(setup, first_page, create_cvp, split);
    }
};

namespace f2p_cx5es_test {

namespace {

namespace fs = std::filesystem;
using PEER = PGMIO_F2P_PEER<CX5ES_TEST_TAG>;
using BYTES = std::vector<uint8_t>;
using test_support::internal_error;

constexpr uint64_t BOUNDARY = 0x2000000;

// The reference decoder of the nibble form: per group a header nibble whose
// bit k says nibble k was kept; dropped nibbles are zero.
BYTES decode_nibbles(const unsigned char* data, size_t n_source_bytes) {
    auto nibble = [&](size_t i) { return (data[i / 2] >> (4 * (i % 2))) & 0xF; };
    BYTES out(n_source_bytes, 0);
    size_t at = 0;
    for (size_t g = 0; g < n_source_bytes / 2; ++g) {
        const unsigned header = nibble(at++);
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned value = (header >> k & 1u) != 0 ? nibble(at++) : 0;
            out[2 * g + k / 2] = static_cast<uint8_t>(out[2 * g + k / 2] | value << (4 * (k % 2)));
        }
    }
    return out;
}

// The size of the nibble form: one header nibble per two source bytes and
// every non-zero nibble, in whole 32-bit words.
uint64_t packed_size(const BYTES& src) {
    uint64_t nonzero = 0;
    for (uint8_t b : src) nonzero += ((b & 0xF) != 0) + ((b >> 4) != 0);
    return 4 * ((nonzero + src.size() / 2 + 7) / 8);
}

uint16_t crc16_modbus(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

TEST(Cx5esNibbles, CompressedFormDecodesToTheSourceAndFillsItsBytes) {
    struct CASE {
        const char* name;
        BYTES src;
        uint32_t expected;
        BYTES output;  // empty: only decoded and sized
    };
    const std::vector<CASE> cases = {
        {"all zero", {0, 0, 0, 0}, 0, {0x0F, 0x00, 0x30, 0x00}},
        {"owed zeros kept in the first group", {0x12, 0x00, 0x00, 0x34}, 0, {0x2F, 0x01, 0xC0, 0x34}},
        {"raised to the expected count", BYTES(8, 0), 8, {}},
        {"mixed", {0x10, 0x00, 0x0A, 0xB0, 0x00, 0x00, 0x01, 0x00}, 0, {}},
        {"dense", {0x11, 0x22, 0x33, 0x04, 0x00, 0x00, 0x00, 0x00}, 0, {}},
    };
    for (const CASE& c : cases) {
        uint32_t sized = 0;
        EXPECT_EQ(PEER::compress(c.src, sized, false, 0), nullptr) << c.name;
        uint32_t n = 0;
        const auto out = PEER::compress(c.src, n, true, c.expected);
        EXPECT_EQ(n, std::max<uint64_t>(packed_size(c.src), c.expected)) << c.name;
        EXPECT_EQ(sized, packed_size(c.src)) << c.name;
        EXPECT_EQ(decode_nibbles(out.get(), c.src.size()), c.src) << c.name;
        if (!c.output.empty()) {
            EXPECT_EQ(BYTES(out.get(), out.get() + n), c.output) << c.name;
        }
    }
    uint32_t n = 0;
    EXPECT_EQ(internal_error([&] { PEER::compress({0x12, 0x34, 0x56, 0x78}, n, true, 0); }),
              "zero_nibble_count >= ((dest_byte_count * 2) - nibble_count)");
    EXPECT_EQ(internal_error([&] { PEER::compress({0, 0}, n, true, 0); }),
              "src_data != NULL && src_byte_count > 0 && (src_byte_count % 4) == 0");
}

// The header of a skip frame of count 6 as the device reads it; the
// reference CRC is CRC-16/MODBUS.
TEST(Cx5esSkipFrame, CountSixGivesTheListedHeader) {
    const std::string check = "123456789";
    EXPECT_EQ(crc16_modbus(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x4B37);
    struct CASE {
        const char* name;
        bool variant;
        BYTES header;
    };
    const std::vector<CASE> cases = {
        {"variant", true, {0xF2, 0x0C, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0xA4}},
        {"plain", false, {0x34, 0xAD, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x91, 0xDC}},
    };
    for (const CASE& c : cases) {
        BYTES out(12, 0xEE);
        PEER::skip_frame(out.data(), 6, c.variant, false, false, 0);
        EXPECT_EQ(out, c.header) << c.name;
    }
}

TEST(Cx5esSkipFrame, HeaderCrcAndFillPatterns) {
    struct CASE {
        const char* name;
        bool variant;
        bool care;
        uint32_t care_count;
        BYTES fill;
    };
    const std::vector<CASE> cases = {
        {"plain", false, false, 0, {0x07, 0x00, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00}},
        {"variant", true, false, 0, {0x07, 0x00, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00}},
        {"care 2 mod 4", false, true, 6, {0x0F, 0x00, 0x30, 0x00, 0x0F, 0x00, 0x30, 0x00}},
        {"care 0 mod 4", true, true, 8, {0x0F, 0x00, 0xF0, 0x00, 0x00, 0x03, 0x30, 0x00}},
        {"care odd", false, true, 7, {0x07, 0x00, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00}},
    };
    for (const CASE& c : cases) {
        BYTES header = {static_cast<uint8_t>(c.variant ? 0xF2 : 0x34), static_cast<uint8_t>(c.variant ? 0x0C : 0xAD),
                        static_cast<uint8_t>(c.variant ? 1 : 0), 0, 6, 0, 0, 0, 0, 0};
        const uint16_t crc = crc16_modbus(header.data(), 10);
        header.push_back(static_cast<uint8_t>(crc));
        header.push_back(static_cast<uint8_t>(crc >> 8));

        BYTES plain(12 + 24, 0xEE);
        PEER::skip_frame(plain.data(), 6, c.variant, false, c.care, c.care_count);
        EXPECT_EQ(BYTES(plain.begin(), plain.begin() + 12), header) << c.name;
        EXPECT_EQ(BYTES(plain.begin() + 12, plain.end()), BYTES(24, 0xEE)) << c.name << ": plain writes 12 bytes";

        BYTES packed(12 + 24, 0xEE);
        PEER::skip_frame(packed.data(), 6, c.variant, true, c.care, c.care_count);
        EXPECT_EQ(decode_nibbles(packed.data(), 12), header) << c.name;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(BYTES(packed.begin() + 12 + 8 * k, packed.begin() + 20 + 8 * k), c.fill) << c.name << " " << k;
    }
    BYTES buffer(64);
    for (uint32_t skip : {0u, 3u})
        EXPECT_EQ(internal_error([&] { PEER::skip_frame(buffer.data(), skip, false, false, false, 0); }),
                  "(skip_count > 0) && ((skip_count % 2) == 0)")
            << skip;
    EXPECT_EQ(internal_error([&] { PEER::skip_frame(buffer.data(), 2, false, true, true, 8); }),
              "!care || care_count < (skip_count * 4)");
}

// ---------------------------------------------------------------- lists

PGMIO_BIT_VECTOR* vector_of(const BYTES& bytes, uint32_t block) {
    auto* v = new PGMIO_BIT_VECTOR(8 * bytes.size(), false, PGMIO_CORE_FRAME);
    std::copy(bytes.begin(), bytes.end(), v->get_base_address());
    v->set_fbgen_block_type(block);
    return v;
}

BYTES bytes_of(const PGMIO_BIT_VECTOR& v) {
    return {v.get_base_address(), v.get_base_address() + (v.get_bit_size() + 7) / 8};
}

// The 16-byte command: EC 64 00 00, W = 1, four data bytes, four more.
const BYTES k_command = {0xEC, 0x64, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                         0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// The vector holding the command: a 16-byte lead whose fields at bytes 8-11
// place it at 4 D + 16 (D = 0 here), the command, AE FB 00 00, padding.
BYTES holder_bytes(const BYTES& fields = {0, 0, 0, 0}, size_t lead_words = 0) {
    BYTES out(16 + 4 * lead_words, 0x5A);
    std::copy(fields.begin(), fields.end(), out.begin() + 8);
    out.insert(out.end(), k_command.begin(), k_command.end());
    out.insert(out.end(), {0xAE, 0xFB, 0x00, 0x00});
    out.resize(out.size() + 12, 0x00);
    return out;
}

BYTES filled(size_t n, uint8_t seed) {
    BYTES out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + 3 * i);
    return out;
}

struct OWNED_LIST {
    PGMIO_F2P::BV_LIST frames;
    ~OWNED_LIST() {
        for (PGMIO_BIT_VECTOR* v : frames) delete v;
    }
};

TEST(Cx5esWriteLastFrame, CommandCountsAndTail) {
    struct CASE {
        const char* name;
        BYTES fields;      // bytes 8-11 of the holder
        size_t lead_words;  // D
    };
    // v = 0: D = 4 B; v = 0b0011 with A = 1, B = 2: 2 B + 2 A + A + A = 8.
    const std::vector<CASE> cases = {
        {"D from B", {0x00, 0x00, 0x04, 0x00}, 4},
        {"D from A and B doubled by v", {0x13, 0x00, 0x08, 0x00}, 8},
    };
    for (const CASE& c : cases) {
        OWNED_LIST list;
        list.frames = {vector_of(holder_bytes(c.fields, c.lead_words), 0), vector_of(filled(64, 1), 38),
                       vector_of(filled(32, 2), 37), vector_of(filled(40, 3), 7), vector_of(filled(8, 4), 37),
                       vector_of(filled(16, 5), 37), vector_of(filled(24, 6), 37)};
        uint32_t n = 0;
        uint32_t cram = 0;
        uint32_t tail = 0;
        const auto command = PEER::extract(list.frames, n, cram, tail, false);
        ASSERT_EQ(n, 16u) << c.name;
        EXPECT_EQ(BYTES(command.get(), command.get() + n), k_command) << c.name;
        EXPECT_EQ(cram, 4u) << c.name;
        // 38 block and the vector after it, then the last three CRAM frames.
        EXPECT_EQ(tail, 64u + 40u + 8u + 16u + 24u) << c.name;
    }
    OWNED_LIST bad;
    BYTES holder = holder_bytes();
    holder[16] = 0xED;
    bad.frames = {vector_of(holder, 0), vector_of(filled(8, 1), 38), vector_of(filled(8, 2), 37)};
    uint32_t n = 0, cram = 0, tail = 0;
    EXPECT_EQ(internal_error([&] { PEER::extract(bad.frames, n, cram, tail, false); }),
              "write last frame starts with EC 64 00 00");
    // A word count that points the command past the holder stops before any read.
    OWNED_LIST far;
    BYTES far_holder = holder_bytes();
    far_holder[20] = 0xFF;
    far_holder[23] = 0x3F;
    far.frames = {vector_of(far_holder, 0), vector_of(filled(8, 1), 38), vector_of(filled(8, 2), 37)};
    EXPECT_EQ(internal_error([&] { PEER::extract(far.frames, n, cram, tail, false); }),
              "data_byte_count > (data_count + write_last_frame_byte_count + 12)");
}

// Mostly zero bytes, so that their nibble form is smaller.
BYTES sparse(size_t n, uint8_t seed) {
    BYTES out(n, 0);
    for (size_t i = 0; i < n; i += 4) out[i] = static_cast<uint8_t>(seed + i);
    return out;
}

// Compressed, the command and the CRAM vectors count by their nibble form;
// the command comes back in that form.
TEST(Cx5esWriteLastFrame, CompressedCommandAndCounts) {
    const std::vector<BYTES> cram = {sparse(32, 2), sparse(8, 4), sparse(16, 5), sparse(24, 6)};
    const BYTES data = sparse(64, 1);
    OWNED_LIST list;
    list.frames = {vector_of(holder_bytes(), 0), vector_of(data, 38),     vector_of(cram[0], 37),
                   vector_of(filled(40, 3), 7),  vector_of(cram[1], 37), vector_of(cram[2], 37),
                   vector_of(cram[3], 37)};
    uint32_t n = 0;
    uint32_t count = 0;
    uint32_t tail = 0;
    const auto command = PEER::extract(list.frames, n, count, tail, true);
    ASSERT_EQ(n, packed_size(k_command));
    EXPECT_EQ(decode_nibbles(command.get(), k_command.size()), k_command);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(tail, packed_size(data) + 40 + packed_size(cram[1]) + packed_size(cram[2]) + packed_size(cram[3]));
}

// The command's length 4 W + 12 is computed in 64 bits: a word count near
// 2^32 stops at the bound before any read, also where 32-bit arithmetic would
// wrap to a short command that ends at a planted AE FB 00 00.
TEST(Cx5esWriteLastFrame, WordCountNearTwoToThe32StopsAtTheBound) {
    struct CASE {
        const char* name;
        BYTES w;  // bytes 4-7 of the command
    };
    const std::vector<CASE> cases = {
        {"W = 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"W = 0x40000000, 12 bytes in 32 bits", {0x00, 0x00, 0x00, 0x40}},
    };
    for (const CASE& c : cases) {
        BYTES holder = holder_bytes();
        std::copy(c.w.begin(), c.w.end(), holder.begin() + 20);
        const BYTES end_marker = {0xAE, 0xFB, 0x00, 0x00};
        std::copy(end_marker.begin(), end_marker.end(), holder.begin() + 16 + 12);
        OWNED_LIST list;
        list.frames = {vector_of(holder, 0), vector_of(filled(8, 1), 38), vector_of(filled(8, 2), 37)};
        uint32_t n = 0, cram = 0, tail = 0;
        EXPECT_EQ(internal_error([&] { PEER::extract(list.frames, n, cram, tail, false); }),
                  "data_byte_count > (data_count + write_last_frame_byte_count + 12)")
            << c.name;
    }
}

// List 0 of a CX5ES2 element: the 48-byte command holder, a block-38 vector,
// `n_cram` 64-byte CRAM frames (block 37) and, when asked, a closing vector
// of block 39.
void push_placement_list(PGMIO_F2P::BV_LIST& list, unsigned n_cram, size_t block_38_bytes = 64,
                         size_t closing_bytes = 0) {
    list.push_back(vector_of(holder_bytes(), 0));
    list.push_back(vector_of(filled(block_38_bytes, 9), 38));
    for (unsigned i = 0; i < n_cram; ++i) list.push_back(vector_of(filled(64, static_cast<uint8_t>(20 + i)), 37));
    if (closing_bytes != 0) list.push_back(vector_of(filled(closing_bytes, 7), 39));
}

// An element of the CX5ES2 die (as_cb_hold_time_issue) with list 0: the
// 48-byte command holder, a 64-byte block-38 vector and eight 64-byte CRAM
// frames (block 37); compression off.
class Cx5esPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("CALDRITH5ES2");
        ASSERT_NE(device, nullptr);
        m_element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
        m_element->set_bitfield(new PGMIO_BITFIELD("Test creator", 64, false, 0, false, 0, false, 16, false));
        m_element->set_compress_bitstream(false);
        m_element->init_bv_list(0);
        push_placement_list(*m_element->get_bv_list(0), 8);
        m_before = snapshot();
    }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }

    std::vector<BYTES> snapshot() const {
        std::vector<BYTES> out;
        for (const PGMIO_BIT_VECTOR* v : *m_element->get_bv_list(0)) out.push_back(bytes_of(*v));
        return out;
    }

    std::unique_ptr<PGM_CHAIN_ELEMENT> m_element;
    std::vector<BYTES> m_before;
    static constexpr uint64_t k_sum = 48 + 64 + 8 * 64;
};

TEST_F(Cx5esPlacement, NoCollisionLeavesTheListAndCountsItsBytes) {
    uint32_t index = 0x100;
    uint32_t byte_count = 0;
    ASSERT_TRUE(PEER::manipulate(m_element.get(), index, false, byte_count, false));
    EXPECT_EQ(index, 0x100u);
    EXPECT_EQ(byte_count, k_sum);
    EXPECT_EQ(snapshot(), m_before);
}

// The first CRAM frame starts `room` bytes below the boundary; the command
// is 16 bytes, so the gap behind it is room - 16.
TEST_F(Cx5esPlacement, CollisionInsertsASkipBlockUpToTheBoundary) {
    struct CASE {
        const char* name;
        uint64_t room;
        uint32_t skip;          // skip count of the two gap frames
        bool compact;
    };
    const std::vector<CASE> cases = {
        {"compact: gap 72", 88, 8, true},
        {"plain: gap 20", 36, 4, false},
    };
    for (const CASE& c : cases) {
        SetUp();
        const uint64_t start = BOUNDARY - c.room - 48 - 64;
        uint32_t index = static_cast<uint32_t>(start);
        uint32_t byte_count = 0;
        ASSERT_TRUE(PEER::manipulate(m_element.get(), index, false, byte_count, false)) << c.name;
        const auto& list = *m_element->get_bv_list(0);
        ASSERT_EQ(list.size(), 11u) << c.name;
        const uint64_t size = 8 * c.skip + 0 + 16 + 24;
        const PGMIO_BIT_VECTOR& block = *list[2];
        ASSERT_EQ(block.get_bit_size(), 8 * size) << c.name;
        EXPECT_EQ(block.get_fbgen_block_type(), 37u) << c.name;
        EXPECT_EQ(byte_count, k_sum + size) << c.name;
        const BYTES bytes = bytes_of(block);
        EXPECT_EQ(BYTES(bytes.begin(), bytes.begin() + 16), k_command) << c.name;
        // First gap frame at L + S, second at L + S + 4 x skip + 12.
        const size_t second = 16 + 4 * c.skip + 12;
        EXPECT_EQ(BYTES(bytes.begin() + 16, bytes.begin() + 20), (BYTES{0x34, 0xAD, 0x00, 0x00})) << c.name;
        EXPECT_EQ(bytes[20], c.skip) << c.name;
        EXPECT_EQ(BYTES(bytes.begin() + second, bytes.begin() + second + 4), (BYTES{0xF2, 0x0C, 0x01, 0x00}))
            << c.name;
        // Uncompressed frames are their 12 header bytes; the rest stays zero.
        EXPECT_EQ(BYTES(bytes.begin() + 28, bytes.begin() + second), BYTES(second - 28, 0)) << c.name;
        EXPECT_EQ(BYTES(bytes.begin() + second + 12, bytes.end()), BYTES(bytes.size() - second - 12, 0)) << c.name;
        // The colliding frame now starts past the boundary.
        EXPECT_GE(start + 48 + 64 + size, BOUNDARY) << c.name;
        std::vector<BYTES> after = snapshot();
        after.erase(after.begin() + 2);
        EXPECT_EQ(after, m_before) << c.name;
    }
}

TEST_F(Cx5esPlacement, RefusedPlacementsLeaveEverythingAsItWas) {
    struct CASE {
        const char* name;
        uint64_t start;
        bool allow_move;
        bool placed;
        uint64_t index_after;
    };
    // 100 bytes below: the block-38 vector would cross before any CRAM frame.
    // 130 bytes below: a gap of 2 bytes behind the command at the first frame.
    const std::vector<CASE> cases = {
        {"crossing, moved to the boundary", BOUNDARY - 100, true, true, BOUNDARY},
        {"crossing, not movable", BOUNDARY - 100, false, false, BOUNDARY - 100},
        {"gap of 12 bytes or less", BOUNDARY - 130, true, false, BOUNDARY - 130},
    };
    for (const CASE& c : cases) {
        SetUp();
        uint32_t index = static_cast<uint32_t>(c.start);
        uint32_t byte_count = 7;
        EXPECT_EQ(PEER::manipulate(m_element.get(), index, c.allow_move, byte_count, false), c.placed) << c.name;
        EXPECT_EQ(index, c.index_after) << c.name;
        EXPECT_EQ(snapshot(), m_before) << c.name;
        if (c.placed) {
            EXPECT_EQ(byte_count, k_sum) << c.name;
        }
    }
}

TEST_F(Cx5esPlacement, AfterBlock6TheFramesAreOnlyCounted) {
    // A block-6 vector before the CRAM frames: with the flag no frame is
    // checked, without it the first one collides.
    m_element->get_bv_list(0)->insert(m_element->get_bv_list(0)->begin() + 2, vector_of(filled(4, 1), 6));
    m_before = snapshot();
    uint32_t index = static_cast<uint32_t>(BOUNDARY - 88 - 48 - 64 - 4);
    uint32_t byte_count = 0;
    ASSERT_TRUE(PEER::manipulate(m_element.get(), index, false, byte_count, true));
    EXPECT_EQ(snapshot(), m_before);
    EXPECT_EQ(byte_count, k_sum + 4);
    ASSERT_TRUE(PEER::manipulate(m_element.get(), index, false, byte_count, false));
    EXPECT_EQ(m_element->get_bv_list(0)->size(), m_before.size() + 1);
}

TEST_F(Cx5esPlacement, CompressedFramesAreCompressedOnce) {
    m_element->set_compress_bitstream(true);
    uint32_t index = 0x100;
    uint32_t byte_count = 0;
    ASSERT_TRUE(PEER::manipulate(m_element.get(), index, true, byte_count, false));
    const auto& list = *m_element->get_bv_list(0);
    uint64_t sum = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        sum += list[i]->get_bit_size() / 8;
        if (i == 0) continue;
        EXPECT_EQ(decode_nibbles(list[i]->get_base_address(), m_before[i].size()), m_before[i]) << i;
    }
    EXPECT_EQ(byte_count, sum);
    EXPECT_TRUE(m_element->compress_bitstream());
}

// ---------------------------------------------------------------- ranking

std::string hex_record(uint16_t address, uint8_t type, const BYTES& data) {
    std::string line = ":";
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    line += buf;
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buf;
}

TEST(Cx5esTracking, RangesFromTheLastEntryToTheFirst) {
    test_support::TempDir dir;
    // 16 bytes at 0xFFF0 run on into the next 64 KiB segment; a second
    // block lies at 0x10100.
    const fs::path hex = dir / "user.hex";
    test_support::write_text(hex, hex_record(0xFFF0, 0, filled(16, 1)) + hex_record(0, 4, {0x00, 0x01}) +
                                      hex_record(0x0000, 0, filled(16, 2)) + hex_record(0x0100, 0, filled(16, 3)) +
                                      hex_record(0, 1, {}));
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH((dir / "out.pof").string()), "CALDRITH5ES2", &options, 1, 1, false, 0.0, 0.0, false,
                    false);
    HEX_FILE file(FIO_PATH(hex.string()), 0, false);
    ASSERT_TRUE(setup.add_hex_file(&file, 0, 0, 0));
    auto* ranks = setup.get_rankings();
    ranks->clear();
    ranks->push_back({2, 0});
    ranks->push_back({4, 0});

    std::vector<PGMIO_BLOCK_USAGE_TRACKER> blocks;
    ASSERT_TRUE(PEER::track(setup, blocks));
    EXPECT_EQ(blocks, (std::vector<PGMIO_BLOCK_USAGE_TRACKER>{{0xFFF0, 0x1010F}, {0xFFFFFFFF, 0xFFFFFFFF}}));

    fs::remove(hex);
    blocks.clear();
    EXPECT_FALSE(PEER::track(setup, blocks));
    EXPECT_TRUE(blocks.empty());
}

// ---------------------------------------------------------------- setup check

// Hexadecimal records of `n` bytes at `address` (below 64 KiB), 16 a line.
std::string hex_data(uint16_t address, size_t n) {
    std::string out;
    for (size_t at = 0; at < n; at += 16)
        out += hex_record(static_cast<uint16_t>(address + at), 0, filled(std::min<size_t>(16, n - at), 1));
    return out + hex_record(0, 1, {});
}

// What a test reads of a message.
struct SEEN {
    MSG_SEVERITY severity;
    unsigned id;
    std::string text;
    bool operator==(const SEEN&) const = default;
};
std::ostream& operator<<(std::ostream& os, const SEEN& s) {
    return os << "{" << int(s.severity) << ", " << s.id << ", \"" << s.text << "\"}";
}

// A one-column Active Serial setup for the serial flash SYNASC1K (so its
// first page may have an address of its own) of CX5ES2 pages, each element
// holding a
// placement list of 564 bytes (0x234) unless a test asks otherwise: the
// holder, a 64-byte block-38 vector, seven CRAM frames and a 4-byte closing
// vector.
class Cx5esSetupCheck : public test_support::SettingsFixture {
public:  // the cases' builders take the fixture
    void SetUp() override {
        SettingsFixture::SetUp();
        m_options.set_mode(PGMIO_CS_ACTIVE_SERIAL);
    }

    PGMIO_CCF& make_setup(unsigned n_pages) {
        m_elements.clear();
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH((m_dir / "out.pof").string()), "SYNASC1K", &m_options, 1,
                                              n_pages, false, 0.0, 0.0, false, false);
        return *m_setup;
    }
    // An element of `device` at (pos, 0, page); the setup owns it.
    PGM_CHAIN_ELEMENT* add(const char* device, unsigned page, unsigned pos = 0, size_t block_38_bytes = 64,
                           unsigned n_cram = 7) {
        auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(device));
        element->set_bitfield(new PGMIO_BITFIELD("Test creator", 64, false, 0, false, 0, false, 16, false));
        element->init_bv_list(0);
        push_placement_list(*element->get_bv_list(0), n_cram, block_38_bytes, 4);
        EXPECT_TRUE(m_setup->add_chain_element(element, pos, 0, page)) << device;
        m_elements.push_back(element);
        return element;
    }
    void add_hex(const std::string& text, uint32_t offset, bool absolute) {
        const fs::path path = m_dir / ("data" + std::to_string(m_setup->get_n_hex_files()) + ".hex");
        if (!text.empty()) test_support::write_text(path, text);
        HEX_FILE file(FIO_PATH(path.string()), 0, false);
        file.m_absolute_addressing = absolute;
        ASSERT_TRUE(m_setup->add_hex_file(&file, UINT32_MAX, offset, 0));
    }
    bool check(bool create_cvp = false, bool split = false) {
        return PEER::check(*m_setup, 0, create_cvp, split);
    }
    std::vector<SEEN> seen() const {
        std::vector<SEEN> out;
        for (const MSG_RECORD& r : m_recorder.records()) out.push_back({r.severity, r.id, r.text});
        return out;
    }
    std::vector<BYTES> lists() const {
        std::vector<BYTES> out;
        for (const PGM_CHAIN_ELEMENT* e : m_elements)
            for (const PGMIO_BIT_VECTOR* v : *e->get_bv_list(0)) out.push_back(bytes_of(*v));
        return out;
    }

    test_support::TempDir m_dir;
    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CCF> m_setup;
    std::vector<PGM_CHAIN_ELEMENT*> m_elements;
    MSG_RECORDER m_recorder;
};

// Another scheme, the fix switched off, or no device with the trait: the
// setup, its pages and their lists stay as they were.
TEST_F(Cx5esSetupCheck, SetupsTheWorkaroundDoesNotConcernStayUntouched) {
    struct CASE {
        const char* name;
        PGMIO_CONFIG_SCHEME scheme;
        const char* fix;  // "PGM_CX5ES_AS_HOLD_TIME_FIX", null: absent (on)
        const char* device;
    };
    const std::vector<CASE> cases = {
        {"passive serial", PGMIO_CS_1BIT_PASSIVE_SERIAL, nullptr, "CALDRITH5ES2"},
        {"fix off", PGMIO_CS_ACTIVE_SERIAL, "off", "CALDRITH5ES2"},
        {"no device with the trait", PGMIO_CS_ACTIVE_SERIAL_X4, nullptr, "CALDRITH6ES"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        if (c.fix) cfg_test_set_value("PGM_CX5ES_AS_HOLD_TIME_FIX", c.fix);
        m_options.set_mode(c.scheme);
        PGMIO_CCF& s = make_setup(1);
        s.set_start_address(0x1234, 0);
        PGM_CHAIN_ELEMENT* element = add(c.device, 0);
        const std::vector<BYTES> before = lists();
        m_recorder.clear();
        EXPECT_TRUE(check());
        EXPECT_TRUE(seen().empty());
        EXPECT_EQ(s.get_addr_scheme(0), PGMIO_PAGE_ADDRESS_AUTO);
        EXPECT_EQ(s.get_start_address(0), 0x1234u);
        EXPECT_FALSE(element->get_prevent_bitstream_recreation());
        EXPECT_EQ(lists(), before);
    }
}

// Every refusal shows once which device does not support the scheme.
TEST_F(Cx5esSetupCheck, RefusalShowsTheDeviceAndSchemeOnce) {
    struct CASE {
        const char* name;
        PGMIO_CONFIG_SCHEME scheme;
        std::function<void(Cx5esSetupCheck&)> build;
    };
    const std::vector<CASE> cases = {
        {"first of a chain of two", PGMIO_CS_ACTIVE_SERIAL,
         [](Cx5esSetupCheck& t) {
             t.make_setup(1);
             t.add("CALDRITH5ES2", 0, 0);
             t.add("CALDRITH6ES", 0, 1);
         }},
        {"second of a chain of two", PGMIO_CS_ACTIVE_SERIAL_X4,
         [](Cx5esSetupCheck& t) {
             t.make_setup(1);
             t.add("CALDRITH6ES", 0, 0);
             t.add("CALDRITH5ES2", 0, 1);
         }},
        {"one of two pages", PGMIO_CS_ACTIVE_SERIAL,
         [](Cx5esSetupCheck& t) {
             t.make_setup(2);
             t.add("CALDRITH5ES2", 0);
             t.add("CALDRITH6ES", 1);
         }},
        {"second of two pages", PGMIO_CS_ACTIVE_SERIAL,
         [](Cx5esSetupCheck& t) {
             t.make_setup(2);
             t.add("CALDRITH6ES", 0);
             t.add("CALDRITH5ES2", 1);
         }},
        // Given 256 bytes below the boundary, the block-38 vector crosses it
        // and a page with a given address may not move.
        {"bitstream that cannot be placed", PGMIO_CS_ACTIVE_SERIAL,
         [](Cx5esSetupCheck& t) {
             PGMIO_CCF& s = t.make_setup(1);
             t.add("CALDRITH5ES2", 0, 0, 512);
             s.set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
             s.set_start_address(BOUNDARY - 256, 0);
         }},
        {"given start rounding past 4 GiB", PGMIO_CS_ACTIVE_SERIAL,
         [](Cx5esSetupCheck& t) {
             PGMIO_CCF& s = t.make_setup(1);
             t.add("CALDRITH5ES2", 0);
             s.set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
             s.set_start_address(0xFFFFFFF0u, 0);
         }},
        {"data file that cannot be read", PGMIO_CS_ACTIVE_SERIAL,
         [](Cx5esSetupCheck& t) {
             t.make_setup(1);
             t.add("CALDRITH5ES2", 0);
             t.add_hex("", 0, true);
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_options.set_mode(c.scheme);
        c.build(*this);
        m_recorder.clear();
        EXPECT_FALSE(check());
        EXPECT_EQ(seen(), (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 16051,
                                              std::string("Device CALDRITH5ES2 does not support ") +
                                                  pgmio_config_scheme_name(c.scheme) + " scheme"}}));
    }
}

// Each page starts where the one before it ended, rounded up to 256 bytes,
// or at its own given address; the page is then given that start address.
TEST_F(Cx5esSetupCheck, PagesArePlacedOneAfterTheOther) {
    struct CASE {
        const char* name;
        PGMIO_PAGE_ADDRESS_MODE mode0;
        uint32_t start0;
        PGMIO_PAGE_ADDRESS_MODE mode1;
        uint32_t start1;
        bool split;
        uint32_t placed0;
        uint32_t placed1;
    };
    constexpr auto AUTO = PGMIO_PAGE_ADDRESS_AUTO;
    constexpr auto START = PGMIO_PAGE_ADDRESS_START;
    const std::vector<CASE> cases = {
        {"automatic after a page ending at 0x1234", START, 0x1000, AUTO, 0, false, 0x1000, 0x1300},
        {"automatic first page at 32", AUTO, 0, AUTO, 0, false, 32, 0x300},
        {"given start 0 is 32", START, 0, AUTO, 0, false, 32, 0x300},
        {"given start rounded up", START, 0x1001, PGMIO_PAGE_ADDRESS_START_END, 0x8000, false, 0x1100, 0x8000},
        {"split CvP page leaves a gap", START, 0x1000, AUTO, 0, true, 0x1000, 0x1400},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_CCF& s = make_setup(2);
        add("CALDRITH5ES2", 0);
        add("CALDRITH5ES2", 1);
        s.set_addr_scheme(0, c.mode0);
        s.set_start_address(c.start0, 0);
        s.set_addr_scheme(1, c.mode1);
        s.set_start_address(c.start1, 1);
        const std::vector<BYTES> before = lists();
        m_recorder.clear();
        EXPECT_TRUE(check(true, c.split));
        EXPECT_TRUE(seen().empty());
        EXPECT_EQ(s.get_start_address(0), c.placed0);
        EXPECT_EQ(s.get_start_address(1), c.placed1);
        for (unsigned p = 0; p < 2; ++p) {
            EXPECT_EQ(s.get_addr_scheme(p), START) << p;
            EXPECT_TRUE(m_elements[p]->get_prevent_bitstream_recreation()) << p;
        }
        EXPECT_EQ(lists(), before);  // far from a boundary: nothing to insert
    }
    // Without the CvP flag or the element's own, a split leaves no gap.
    PGMIO_CCF& s = make_setup(2);
    add("CALDRITH5ES2", 0);
    add("CALDRITH5ES2", 1);
    s.set_addr_scheme(0, START);
    s.set_start_address(0x1000, 0);
    EXPECT_TRUE(check(false, true));
    EXPECT_EQ(s.get_start_address(1), 0x1300u);
}

// A data file moves the next page past its own data: each ranking entry is
// paired with the range tracked for it, though the tracker lists them from
// the last entry to the first.
TEST_F(Cx5esSetupCheck, DataFilesMoveTheNextPageByTheirOwnRange) {
    struct CASE {
        const char* name;
        std::function<void(Cx5esSetupCheck&)> build;
        std::vector<uint32_t> placed;
    };
    const std::string at_2000 = hex_data(0x2000, 0x100);
    const std::string at_8000 = hex_data(0x8000, 0x100);
    const std::vector<CASE> cases = {
        {"[file, page]",
         [&](Cx5esSetupCheck& t) {
             t.make_setup(1);
             t.add_hex(at_2000, 0, true);
             t.add("CALDRITH5ES2", 0);
         },
         {0x2100}},
        {"[page, file, page, file]",
         [&](Cx5esSetupCheck& t) {
             t.make_setup(2);
             t.add("CALDRITH5ES2", 0);
             t.add_hex(at_2000, 0, true);
             t.add("CALDRITH5ES2", 1);
             t.add_hex(at_8000, 0, true);
         },
         {32, 0x2100}},
        {"relative file at its offset",
         [&](Cx5esSetupCheck& t) {
             t.make_setup(2);
             t.add("CALDRITH5ES2", 0);
             t.add_hex(at_2000, 0x4000, false);
             t.add("CALDRITH5ES2", 1);
         },
         {32, 0x4100}},
        {"relative file at offset 0 follows the page",
         [&](Cx5esSetupCheck& t) {
             t.make_setup(2);
             t.add("CALDRITH5ES2", 0);
             t.add_hex(at_2000, 0, false);
             t.add("CALDRITH5ES2", 1);
         },
         {32, 0x400}},
        {"file without data takes no room",
         [&](Cx5esSetupCheck& t) {
             t.make_setup(2);
             t.add("CALDRITH5ES2", 0);
             t.add_hex(hex_record(0, 1, {}), 0, true);
             t.add("CALDRITH5ES2", 1);
         },
         {32, 0x300}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        c.build(*this);
        m_recorder.clear();
        EXPECT_TRUE(check());
        EXPECT_TRUE(seen().empty());
        std::vector<uint32_t> placed;
        for (unsigned p = 0; p < m_setup->get_n_pages(); ++p) placed.push_back(m_setup->get_start_address(p));
        EXPECT_EQ(placed, c.placed);
    }
}

// An encrypting element is refused once it is placed: the error names the
// device and the scheme, no prompt follows, and the pages keep their new
// addresses.
TEST_F(Cx5esSetupCheck, EncryptingElementIsRefusedAfterItsPlacement) {
    m_options.set_mode(PGMIO_CS_ACTIVE_SERIAL_X4);
    PGMIO_CCF& s = make_setup(2);
    add("CALDRITH5ES2", 0);
    add("CALDRITH5ES2", 1)->set_hek_path(FIO_PATH((m_dir / "design.hek").string()));
    EXPECT_FALSE(check());
    EXPECT_EQ(seen(), (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 18213,
                                          "Device CALDRITH5ES2 does not support using bitstream encryption during "
                                          "Active Serial x4 mode. Disable the encryption feature to generate a "
                                          "bitstream."}}));
    EXPECT_EQ(s.get_start_address(0), 32u);
    EXPECT_EQ(s.get_start_address(1), 0x300u);
    EXPECT_EQ(s.get_addr_scheme(1), PGMIO_PAGE_ADDRESS_START);
}

// Through the conversion: the check places the page and rewrites its
// element, and the page writer receives the rewritten list.
TEST_F(Cx5esSetupCheck, ConversionWritesThePlacedPage) {
    PGMIO_CCF& s = make_setup(1);
    // The generator's option-bit block leads the list (the program-length
    // count is written into it); with a 100-byte block-38 vector the first
    // of eight CRAM frames starts 88 bytes below the boundary, and a compact
    // skip block of 8 skips goes in front of it.
    PGM_CHAIN_ELEMENT* element = add("CALDRITH5ES2", 0, 0, 100, 8);
    element->get_bv_list(0)->push_front(vector_of(BYTES(20, 0), NPCF_BLOCK_OPTION_BITS));
    s.set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
    s.set_start_address(BOUNDARY - 256, 0);
    std::vector<std::vector<uint64_t>> written;  // per page, the sizes of column 0
    PGMIO_F2P_SEAM seam;
    seam.write_bitstream = [&](std::vector<PGMIO_LOGICAL_PAGE*>& pages, std::vector<PGMIO_LOGICAL_PAGE*>&, PGMIO_CCF*,
                               std::vector<std::string>*, uint32_t) {
        for (const PGMIO_LOGICAL_PAGE* page : pages) {
            std::vector<uint64_t> sizes;
            for (const PGMIO_BIT_VECTOR* v : page->get_column(0)) sizes.push_back(v->get_bit_size() / 8);
            written.push_back(sizes);
        }
        return true;
    };
    PGMIO_F2P_SEAM_SCOPE scope(seam);
    ASSERT_TRUE(PGMIO_F2P::convert_sram_files(s));
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(s.get_start_address(0), BOUNDARY - 256);
    EXPECT_TRUE(element->get_prevent_bitstream_recreation());
    std::vector<uint64_t> list;
    for (const PGMIO_BIT_VECTOR* v : *element->get_bv_list(0)) list.push_back(v->get_bit_size() / 8);
    EXPECT_EQ(list, (std::vector<uint64_t>{20, 48, 100, 8 * 8 + 16 + 24, 64, 64, 64, 64, 64, 64, 64, 64, 4}));
    ASSERT_EQ(written.size(), 1u);
    // Logical pages hold the list from the last vector sent to the first.
    EXPECT_EQ(written[0], std::vector<uint64_t>(list.rbegin(), list.rend()));
}

// ---------------------------------------------------------------- HPS string

TEST(Cx5esHpsString, EntitiesAndTheirFiles) {
    struct CASE {
        const char* name;
        std::string text;
        uint32_t count;
        std::vector<std::vector<std::string>> lists;  // empty: null result
    };
    const std::vector<CASE> cases = {
        {"one entity", "#top@a.hiof;b.sof;", 1, {{"top", "a.hiof", "b.sof"}}},
        {"text after the last ; dropped", "#top@a.hiof;b.sof;c", 1, {{"top", "a.hiof", "b.sof"}}},
        {"two entities", "#top@a.hiof;b.sof;#sub@c.hiof;d.sof;e;", 2,
         {{"top", "a.hiof", "b.sof"}, {"sub", "c.hiof", "d.sof", "e"}}},
        {"two strings only", "#top@a.hiof;b.sof", 1, {}},
        {"no @", "#top;a.hiof;b.sof;", 1, {}},
        {"letter in front", "x#top@a.hiof;b.sof;", 0, {}},
        {"no #", "top@a.hiof;b.sof;", 0, {}},
        {"empty", "", 0, {}},
    };
    for (const CASE& c : cases) {
        uint32_t count = 99;
        const auto lists = PGMIO_F2P::parse_asm_hps_string(false, c.text, count);
        EXPECT_EQ(count, c.count) << c.name;
        if (c.lists.empty()) {
            EXPECT_EQ(lists, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(lists, nullptr) << c.name;
        for (size_t i = 0; i < c.lists.size(); ++i) EXPECT_EQ(lists[i], c.lists[i]) << c.name << " " << i;
    }
}

}  // namespace

}  // namespace f2p_cx5es_test
