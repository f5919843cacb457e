// The frame builder's CRCs (pgmio_f2p_crc.cpp): known vectors, the fast
// table paths against one-bit-at-a-time references written from the
// algorithm texts, python3-crcmod as an independent implementation, the
// choice of the algorithm by family and die, and the EDCRC's embedded-RAM
// and LUT-RAM handling and the CRAM CRC against literal transcriptions of
// their steps. Device root and builder access: crc_fixture.h.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "crc_fixture.h"
#include "pgmio_bit_vector_export.h"
#include "progshared/progshared.h"
#include "support/file_environment.h"

namespace crc_test {

using namespace crc_fixture;
using test_support::internal_error;

::testing::Environment* const g_root = test_support::add_file_environment(new ROOT_ENVIRONMENT, __FILE__);

namespace {

unsigned bit_at(const uint8_t* data, uint64_t bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }

// One step of a reflected CRC register: the bit XOR bit 0 decides whether
// the polynomial is taken after the shift.
uint32_t step(uint32_t reg, unsigned bit, uint32_t poly) { return ((reg ^ bit) & 1u) ? (reg >> 1) ^ poly : reg >> 1; }

uint32_t reference_crc(const uint8_t* data, uint64_t first, uint64_t n, uint32_t reg, uint32_t poly) {
    for (uint64_t i = 0; i < n; ++i) reg = step(reg, bit_at(data, first + i), poly);
    return reg;
}

uint32_t reverse_bits(uint32_t v, unsigned width) {
    uint32_t r = 0;
    for (unsigned i = 0; i < width; ++i, v >>= 1) r = (r << 1) | (v & 1u);
    return r;
}

// The 32-bit CRC in line order, literally: line w - 1 of words 0 .. P - 1,
// then line w - 2, ...
uint32_t reference_crc32_reverse(const uint8_t* data, uint64_t first, uint32_t w, uint32_t words, uint32_t crc) {
    const uint64_t start = first / w;
    for (int n = static_cast<int>(w) - 1; n >= 0; --n)
        for (uint32_t i = 0; i < words; ++i) {
            const uint64_t byte = (start + i) * (w / 8) + static_cast<uint64_t>(n) / 8;
            crc = step(crc, (data[byte] >> (n % 8)) & 1u, 0xC8DF352Fu);
        }
    return crc;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// An embedded-RAM location as the fixture's table holds it.
struct LOCATION {
    int64_t start_column, col_size, start_row, row_step, n_row, row_size;
};
const LOCATION LUTRAM{12, 2, 10, 0, 48, 4};
const LOCATION LUTRAM_WIDE{14, 1, 40, 2, 48, 8};

// calculate_lutram_edcrc's masked copy of the frame, step by step as the
// algorithm states it.
std::vector<uint8_t> reference_lutram_copy(const GEOMETRY& g, const LOCATION& loc, bool keeps_middle_bits,
                                           const PGMIO_BITFIELD& image, const PGMIO_BIT_VECTOR& frame) {
    const int64_t w = g.width, P = g.words, F = g.frame_bits;
    const int64_t N = static_cast<int64_t>(image.get_qword_bit_size()) / F;
    const int64_t col = w == 8 ? int64_t{g.edcrc_constants[1]} + N - loc.col_size - loc.start_column
                               : loc.start_column + g.edcrc_constants[1];
    const auto& t = g.phantom;
    std::vector<uint8_t> copy(frame.get_base_address(), frame.get_base_address() + (frame.get_bit_size() + 7) / 8);
    for (int64_t i = 0; i < (F - loc.start_row) / loc.n_row; ++i) {
        const int64_t row = loc.start_row + i * loc.n_row;
        const bool control = bit_at(image.get_base_address(), static_cast<uint64_t>((row + g.edcrc_constants[0]) * N + col));
        for (int64_t j = 0; j < loc.n_row / loc.row_size; ++j)
            for (int64_t k = 0; k < loc.row_size; ++k) {
                const int64_t q = j * (loc.row_size + loc.row_step) + row + k - (w == 8 ? 0 : g.edcrc_bits);
                int64_t line = -1, word = 0;
                for (int64_t l = w - 1; l >= 0 && line < 0; --l) {
                    if (w == 8) {
                        int64_t A = 0;
                        for (int64_t m = 0; m < l; ++m) A += t[m];
                        const int64_t S = l * P - A;
                        if (S <= q && q < S + P - t[S / P]) {
                            line = l;
                            word = P - ((q + A) % P);
                        }
                    } else {
                        int64_t S = 0, T = 0;
                        for (int64_t m = l + 1; m < w; ++m) S += P - t[m];
                        for (int64_t m = l; m < w; ++m) T += t[m];
                        if (S <= q && q <= S + P - t[l] - 1) {
                            line = l;
                            word = g.start_bits / w + ((q + T) % P) + g.pad_words;
                        }
                    }
                }
                EXPECT_GE(line, 0) << "q " << q;
                if (line < 0) return copy;
                if (control || ((k % 4 == 1 || k % 4 == 2) && !keeps_middle_bits))
                    copy[word * (w / 8) + line / 8] &= static_cast<uint8_t>(~(1u << (line % 8)));
            }
    }
    return copy;
}

// The CRAM CRC, bit by bit as the algorithm states it. `locations` are the
// windows of the selected locations (start row, row step, row count, row
// size).
struct WINDOWS {
    int64_t start_row, row_step, n_row, row_size;
};
uint32_t reference_cram_crc(const uint8_t* data, uint64_t offset, uint64_t n_bits, const std::vector<uint32_t>& t,
                            uint32_t P, const std::vector<WINDOWS>& selected, uint32_t acc) {
    const uint64_t bytes = (n_bits + 7) / 8;
    for (uint64_t e = 0; e < bytes; ++e)
        for (uint32_t k = 0; k < 8; ++k) {
            int64_t R = -static_cast<int64_t>(e) - 1;
            for (uint32_t j = 0; j <= k; ++j) R += int64_t{P} - t[j];
            bool masked = e == bytes - 1 && t[k] > 0;
            for (const WINDOWS& w : selected)
                for (int64_t l = 0; l < w.n_row; ++l)
                    if (w.start_row + l * w.row_step <= R && R < w.start_row + l * w.row_step + w.row_size) masked = true;
            const unsigned bit = masked ? 0u : bit_at(data, offset + k + 8 * (t[k] + e));
            acc = (acc >> 1) ^ (((bit ^ acc) & 1u) ? 0xEDB88320u : 0u);
        }
    return acc;
}

// Width 8, 10 words of data without phantom bits, F = 96 with a 16-bit
// EDCRC, the EDCRC constants of ORMANDIIGZ: a frame of 120 bits whose
// EDCRC covers bits 8 to 87.
GEOMETRY hand_geometry() {
    GEOMETRY g;
    g.words = 10;
    g.frame_bits = 96;
    g.edcrc_bits = 16;
    g.phantom.assign(8, 0);
    g.edcrc_constants[0] = 41;
    g.edcrc_constants[1] = 10;
    return g;
}

}  // namespace

class F2pCrcTest : public CRC_TEST {};

TEST_F(F2pCrcTest, KnownVectors) {
    const auto digits = bytes_of("123456789");
    const auto abc = bytes_of("abc");
    const uint8_t one = 0x01, zero = 0x00;
    auto f2p8 = builder("CRC8DEV");
    auto f2p16 = builder("CRC16DEV");
    struct CASE {
        const char* name;
        std::function<uint32_t()> value;
        uint32_t expected;
    };
    const std::vector<CASE> cases = {
        {"8-bit CRC of 123456789", [&] { return f2p8->calculate_crc8(digits.data(), 0, 72, 0xFF); }, 0xC2},
        {"8-bit CRC of no bits", [&] { return f2p8->calculate_crc8(digits.data(), 5, 0, 0xFF); }, 0xFF},
        {"8-bit CRC of the bit 1", [&] { return f2p8->calculate_crc8(&one, 0, 1, 0xFF); }, 0x7F},
        {"8-bit CRC of the bit 0", [&] { return f2p8->calculate_crc8(&zero, 0, 1, 0xFF); }, 0xF7},
        {"frame CRC of a CRC-8 family", [&] { return f2p8->calculate_crc(digits.data(), 0, 72, PGMIO_CRC_FRAME); }, 0xC2},
        {"frame CRC of a CRC-16 family (MODBUS)",
         [&] { return f2p16->calculate_crc(digits.data(), 0, 72, PGMIO_CRC_FRAME); }, 0x4B37},
        {"CRC-16 from 0xFFFF, 0xA001",
         [&] { return PROGSHARED::calculate_crc16(digits.data(), 0, 72, 0xFFFF, 0xA001); }, 0x4B37},
        {"processor-system CRC from 0", [&] { return PGMIO_F2P::calculate_hps_crc(digits.data(), 72, 0); }, 0x5BD417C0},
        {"processor-system CRC of abc", [&] { return PGMIO_F2P::calculate_hps_crc(abc.data(), 24, 0); }, 0xE0983C8E},
        {"processor-system CRC from 0x80000000",
         [&] { return PGMIO_F2P::calculate_hps_crc(digits.data(), 72, 0x80000000u); }, 0xA1E48517},
        {"processor-system CRC inverted both ends (CRC-32/AUTOSAR)",
         [&] { return ~PGMIO_F2P::calculate_hps_crc(digits.data(), 72, 0xFFFFFFFFu); }, 0x1697D06A},
    };
    for (const CASE& c : cases) EXPECT_EQ(c.value(), c.expected) << c.name;
}

TEST_F(F2pCrcTest, TablesAndTheOneByteStep) {
    auto f2p = builder("CRC16DEV");
    const uint16_t* table = PEER::table(*f2p);
    const uint8_t* inverse = PEER::inverse_table(*f2p);
    EXPECT_EQ(table[0], 0x0000);
    EXPECT_EQ(table[1], 0xC0C1);
    EXPECT_EQ(table[0x80], 0xA001);
    for (uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(table[i], reference_crc(reinterpret_cast<const uint8_t*>(&i), 0, 8, 0, 0xA001)) << i;
        EXPECT_EQ(inverse[table[i] >> 8], i) << i;  // the high bytes are all different
    }
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : bytes_of("123456789")) crc = PEER::single_crc(*f2p, crc, byte);
    EXPECT_EQ(crc, 0x4B37);
    // The step over any bytes is the frame CRC over them.
    const auto data = random_bytes(333, 5);
    crc = 0xFFFF;
    for (uint8_t byte : data) crc = PEER::single_crc(*f2p, crc, byte);
    EXPECT_EQ(crc, f2p->calculate_crc(data.data(), 0, 8 * data.size(), PGMIO_CRC_FRAME));
}

// Every first bit 0-15 and every length 0-4096: the table paths give the
// register of the bitwise steps (grown one bit per length).
TEST_F(F2pCrcTest, BitRangesEqualTheBitwiseReference) {
    auto f2p8 = builder("CRC8DEV");
    auto f2p16 = builder("CRC16DEV");
    const auto data = random_bytes(4096 / 8 + 3, 17);
    struct ALGORITHM {
        const char* name;
        uint32_t poly, start;
        std::function<uint32_t(uint64_t first, uint64_t n)> fast;
        bool byte_starts_only = false;  // a range from bit 0 of a buffer
    };
    const std::vector<ALGORITHM> algorithms = {
        {"8-bit", 0x88, 0x5A, [&](uint64_t f, uint64_t n) { return f2p8->calculate_crc8(data.data(), f, n, 0x5A); }},
        {"frame CRC-8", 0x88, 0xFF,
         [&](uint64_t f, uint64_t n) { return f2p8->calculate_crc(data.data(), f, n, PGMIO_CRC_FRAME); }},
        {"frame CRC-16", 0xA001, 0xFFFF,
         [&](uint64_t f, uint64_t n) { return f2p16->calculate_crc(data.data(), f, n, PGMIO_CRC_FRAME); }},
        {"EDCRC CRC-16", 0xA001, 0xFFFF,
         [&](uint64_t f, uint64_t n) { return f2p16->calculate_crc(data.data(), f, n, PGMIO_CRC_EDCRC); }},
        {"processor-system", 0xC8DF352F, 0x80000000u,
         [&](uint64_t f, uint64_t n) { return PGMIO_F2P::calculate_hps_crc(data.data() + f / 8, n, 0x80000000u); },
         true},
    };
    for (const ALGORITHM& a : algorithms)
        for (uint64_t first = 0; first < 16; first += a.byte_starts_only ? 8 : 1) {
            uint32_t reference = a.start;
            for (uint64_t n = 0; n <= 4096; ++n) {
                ASSERT_EQ(a.fast(first, n), reference) << a.name << " first bit " << first << " bits " << n;
                reference = step(reference, bit_at(data.data(), first + n), a.poly);
            }
        }
}

// python3-crcmod over byte-aligned frames: MODBUS for the frame CRC, the
// 0xF4ACFB13 polynomial from 0 without final XOR for the 32-bit CRC.
TEST_F(F2pCrcTest, ByteAlignedCrcsMatchCrcmod) {
    test_support::TempDir dir;
    const auto data = random_bytes(5003, 29);
    test_support::write_bytes(dir.path() / "frame.bin", data);
    const std::vector<std::size_t> lengths = {1, 7, 64, 1000, 5003};
    std::string script =
        "import sys, crcmod, crcmod.predefined as p\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "m = p.mkCrcFun('modbus')\n"
        "a = crcmod.mkCrcFun(0x1F4ACFB13, initCrc=0, rev=True, xorOut=0)\n";
    for (std::size_t n : lengths)
        script += "print('%04x %08x' % (m(d[:" + std::to_string(n) + "]), a(d[:" + std::to_string(n) + "])))\n";
    test_support::write_text(dir.path() / "crcs.py", script);
    const std::string command =
        "/usr/bin/python3 " + (dir.path() / "crcs.py").string() + " " + (dir.path() / "frame.bin").string();
    int status = 0;
    const std::string output = test_support::command_output(command, status);
    ASSERT_EQ(status, 0) << "python3-crcmod must be installed for /usr/bin/python3";

    auto f2p = builder("CRC16DEV");
    std::istringstream lines(output);
    for (std::size_t n : lengths) {
        std::string modbus, autosar_raw;
        ASSERT_TRUE(lines >> modbus >> autosar_raw) << n;
        EXPECT_EQ(f2p->calculate_crc(data.data(), 0, 8 * n, PGMIO_CRC_FRAME), std::stoul(modbus, nullptr, 16)) << n;
        EXPECT_EQ(PGMIO_F2P::calculate_hps_crc(data.data(), 8 * n, 0), std::stoul(autosar_raw, nullptr, 16)) << n;
    }
}

// The CRC follows the device's family, not its user family, and the kind:
// the forward families take the 32-bit CRC for the EDCRC only.
TEST_F(F2pCrcTest, SelectsTheAlgorithmByFamily) {
    const auto digits = bytes_of("123456789");
    GEOMETRY wide;
    wide.width = 32;
    wide.words = 2;
    struct CASE {
        const char* device;
        PGMIO_CRC_TYPE kind;
        uint32_t expected;
    };
    const uint32_t line_order = reverse_bits(reference_crc32_reverse(digits.data(), 0, 32, 2, 0x80000000u), 32);
    const std::vector<CASE> cases = {
        {"CRC8DEV", PGMIO_CRC_FRAME, 0xC2},      {"CRC8DEV", PGMIO_CRC_EDCRC, 0xC2},
        {"CRCUSER14", PGMIO_CRC_FRAME, 0xC2},    {"CRC16DEV", PGMIO_CRC_FRAME, 0x4B37},
        {"CRC16DEV", PGMIO_CRC_EDCRC, 0x4B37},   {"CRCORMII", PGMIO_CRC_EDCRC, 0x4B37},
        {"CRCORMV", PGMIO_CRC_FRAME, 0x4B37},    {"CRCORMV", PGMIO_CRC_EDCRC, line_order},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(builder(c.device, wide)->calculate_crc(digits.data(), 0, 72, c.kind), c.expected)
            << c.device << " kind " << c.kind;
}

// The 32-bit CRC over one frame in line order, for both widths, whole and
// partial line bytes, several start words and initial values; the bit
// count plays no part.
TEST_F(F2pCrcTest, Crc32ReverseFollowsTheLineOrder) {
    const auto data = random_bytes(4 * 140, 41);
    for (uint32_t width : {8u, 32u})
        for (uint32_t words : {1u, 3u, 8u, 13u, 64u, 101u})
            for (uint64_t start_word : {0u, 1u, 7u}) {
                GEOMETRY g;
                g.width = width;
                g.words = words;
                auto f2p = builder("CRCORMV", g);
                const uint64_t first = start_word * width + (width == 8 ? 0 : 5);  // a bit inside the word
                for (uint32_t initial : {0u, 0x80000000u, 0x1234567u}) {
                    const uint32_t expected = reference_crc32_reverse(data.data(), first, width, words, initial);
                    EXPECT_EQ(f2p->calculate_crc32_reverse(data.data(), first, 0, initial), expected)
                        << "width " << width << " words " << words << " start word " << start_word;
                    EXPECT_EQ(f2p->calculate_crc32_reverse(data.data(), first, 12345, initial), expected);
                }
            }
}

// The forward families' EDCRC: line order from the die's initial value,
// reversed over the width; "PGMIO_CRC32_IV" replaces the initial value of
// every die, whatever number it holds.
TEST_F(F2pCrcTest, ForwardEdcrcStartsFromTheDieValueAndIsReversedOverTheWidth) {
    const auto data = random_bytes(4 * 40, 43);
    auto edcrc = [&](const char* device, uint32_t width) {
        GEOMETRY g;
        g.width = width;
        g.words = 30;
        return builder(device, g)->calculate_crc(data.data(), 2 * width, 30 * width, PGMIO_CRC_EDCRC);
    };
    auto expected = [&](uint32_t width, uint32_t initial) {
        return reverse_bits(reference_crc32_reverse(data.data(), 2 * width, width, 30, initial), width);
    };
    struct CASE {
        const char* name;
        const char* setting;  // null: not set
        const char* device;
        uint32_t width;
        uint32_t initial;
    };
    const std::vector<CASE> cases = {
        {"die 4308 from 0x80000000", nullptr, "CRCORMV", 32, 0x80000000u},
        {"die 1015 from 0", nullptr, "CRCGZ1015", 32, 0},
        {"width 8 keeps 8 reversed bits", nullptr, "CRCORMV", 8, 0x80000000u},
        {"setting 0 on die 4308", "0", "CRCORMV", 32, 0},
        {"setting on die 1015", "0x12345678", "CRCGZ1015", 32, 0x12345678u},
        {"negative setting", "-1", "CRCORMV", 32, 0xFFFFFFFFu},
    };
    for (const CASE& c : cases) {
        cfg_test_clear();
        if (c.setting != nullptr) cfg_test_set_value("PGMIO_CRC32_IV", c.setting);
        EXPECT_EQ(edcrc(c.device, c.width), expected(c.width, c.initial)) << c.name;
    }
    cfg_test_clear();
    EXPECT_NE(edcrc("CRCORMV", 32), expected(32, 0));
}

// The EDCRC of a frame: the first embedded-RAM location whose frame window
// holds it decides (types 1 and 2 give 0, type 3 the LUT-RAM EDCRC, any
// other type stops); outside every window the frame's own CRC.
TEST_F(F2pCrcTest, EdcrcFollowsTheFirstLocationHoldingTheFrame) {
    const GEOMETRY g = hand_geometry();
    auto f2p = builder("CRCORMII", g);
    const auto bits = image(96, 20, 3);
    PGMIO_BIT_VECTOR frame(g.plain_frame_bits(), false, PGMIO_CORE_FRAME);
    const auto bytes = random_bytes((frame.get_bit_size() + 7) / 8, 4);
    std::copy(bytes.begin(), bytes.end(), frame.get_base_address());
    const uint32_t own = f2p->calculate_crc(frame.get_base_address(), 8, 80, PGMIO_CRC_EDCRC);
    const uint32_t lutram = f2p->calculate_lutram_edcrc(bits.get(), &frame, 8, 80, ERAM_LUTRAM);
    ASSERT_NE(own, 0u);
    ASSERT_NE(lutram, own);
    struct CASE {
        uint32_t frame_index;
        uint32_t expected;
    };
    for (const CASE& c : std::vector<CASE>{{2, own}, {3, 0}, {4, 0}, {5, own}, {10, 0}, {12, lutram}, {13, own}})
        EXPECT_EQ(f2p->calculate_edcrc(bits.get(), &frame, c.frame_index, 8, 80), c.expected) << c.frame_index;
    EXPECT_EQ(internal_error([&] { f2p->calculate_edcrc(bits.get(), &frame, 20, 8, 80); }), "!found_eram_location");
    auto without = builder("CRCNOERAM", g);
    EXPECT_EQ(internal_error([&] { without->calculate_edcrc(bits.get(), &frame, 5, 8, 80); }), "eram_locations != NULL");
}

// Width 8 without phantom bits, derived by hand: one LUT-RAM row (10), its
// control bit at image row 51 of column N - 4. Sequence number q = 10 + 4j
// + k (j < 12, k < 4) lies on line q / 10 in word 10 - q % 10. A control
// bit 1 clears all 48; a 0 only those with k 1 or 2.
TEST_F(F2pCrcTest, LutramEdcrcClearsTheRowsOfItsControlBit) {
    const GEOMETRY g = hand_geometry();
    auto f2p = builder("CRCORMII", g);
    for (const bool control : {true, false}) {
        auto bits = image(96, 20, 7);
        const uint64_t control_bit = 51 * 20 + 16;
        uint8_t& byte = bits->get_base_address()[control_bit / 8];
        byte = static_cast<uint8_t>(control ? byte | (1u << (control_bit % 8)) : byte & ~(1u << (control_bit % 8)));
        PGMIO_BIT_VECTOR frame(g.plain_frame_bits(), true, PGMIO_CORE_FRAME);
        std::vector<uint8_t> cleared(frame.get_base_address(), frame.get_base_address() + 15);
        for (int q = 10; q < 58; ++q) {
            const int k = (q - 10) % 4;
            if (control || k == 1 || k == 2) cleared[10 - q % 10] &= static_cast<uint8_t>(~(1u << (q / 10)));
        }
        EXPECT_EQ(f2p->calculate_lutram_edcrc(bits.get(), &frame, 8, 80, ERAM_LUTRAM),
                  f2p->calculate_crc(cleared.data(), 8, 80, PGMIO_CRC_EDCRC))
            << "control " << control;
        EXPECT_EQ(std::vector<uint8_t>(frame.get_base_address(), frame.get_base_address() + 15),
                  std::vector<uint8_t>(15, 0xFF))
            << "the frame itself is not changed";
    }
}

// Both widths with phantom bits, on random images: the EDCRC of the copy
// that the literal steps mask. ORMANDV keeps the middle bits of every four
// rows when the control bit is 0, ORMANDVGZ and ORMANDIIGZ clear them.
TEST_F(F2pCrcTest, LutramEdcrcEqualsTheLiteralSteps) {
    struct CASE {
        const char* name;
        const char* device;
        bool keeps_middle_bits;
        GEOMETRY g;
        LOCATION location;
        uint32_t location_index;
        uint32_t columns;
    };
    GEOMETRY narrow;
    narrow.words = 30;
    narrow.frame_bits = 200;
    narrow.edcrc_bits = 16;
    narrow.phantom.assign(8, 7);  // 8 x 30 - 200 + 16
    narrow.edcrc_constants[0] = 41;
    narrow.edcrc_constants[1] = 10;
    GEOMETRY top_phantom = narrow;
    top_phantom.phantom = {0, 0, 0, 0, 0, 0, 0, 56};
    GEOMETRY wide;
    wide.width = 32;
    wide.words = 8;
    wide.frame_bits = 200;
    wide.start_bits = 32;
    wide.filler_bits = 16;
    wide.edcrc_bits = 32;
    wide.pad_words = 6;
    wide.phantom.assign(32, 2);
    for (int l = 0; l < 24; ++l) wide.phantom[l] = 3;  // 32 x 8 - 200 + 32
    wide.edcrc_constants[0] = 43;
    wide.edcrc_constants[1] = 42;
    GEOMETRY wide_gz = wide;
    wide_gz.edcrc_constants[0] = 41;
    wide_gz.edcrc_constants[1] = 2;
    const std::vector<CASE> cases = {
        {"width 8", "CRCORMII", false, narrow, LUTRAM, ERAM_LUTRAM, 20},
        {"width 8, phantom bits on the top line", "CRCORMII", false, top_phantom, LUTRAM, ERAM_LUTRAM, 20},
        {"width 32, ORMANDV", "CRCORMV", true, wide, LUTRAM_WIDE, ERAM_LUTRAM_WIDE, 60},
        {"width 32, ORMANDVGZ", "CRCGZ1015", false, wide_gz, LUTRAM_WIDE, ERAM_LUTRAM_WIDE, 60},
    };
    for (const CASE& c : cases) {
        auto f2p = builder(c.device, c.g);
        bool cleared = false;
        const uint64_t first = c.g.start_bits + c.g.pad_words * c.g.width;
        const uint64_t n = c.g.phantom_bits() + c.g.frame_bits - c.g.edcrc_bits;
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            const auto bits = image(c.g.frame_bits, c.columns, seed);
            PGMIO_BIT_VECTOR frame(c.g.plain_frame_bits(), false, PGMIO_CORE_FRAME);
            const auto bytes = random_bytes((frame.get_bit_size() + 7) / 8, seed + 100);
            std::copy(bytes.begin(), bytes.end(), frame.get_base_address());
            const auto copy = reference_lutram_copy(c.g, c.location, c.keeps_middle_bits, *bits, frame);
            cleared = cleared || copy != bytes;
            EXPECT_EQ(f2p->calculate_lutram_edcrc(bits.get(), &frame, first, n, c.location_index),
                      f2p->calculate_crc(copy.data(), first, n, PGMIO_CRC_EDCRC))
                << c.name << " seed " << seed;
        }
        EXPECT_TRUE(cleared) << c.name;
    }
}

// Device data that cannot give a LUT-RAM EDCRC stops with an internal
// error, never a read outside the frame or the image.
TEST_F(F2pCrcTest, LutramEdcrcStopsOnDataThatDoesNotFit) {
    const GEOMETRY g = hand_geometry();
    GEOMETRY control_past_image = g;
    control_past_image.edcrc_constants[0] = 90;  // row 10 + 90 of a 96-row image
    GEOMETRY no_line = g;
    no_line.width = 32;
    no_line.start_bits = 32;
    no_line.edcrc_bits = 64;  // q = row 40 + k - 64 is negative
    no_line.phantom.assign(32, 0);
    no_line.edcrc_constants[1] = 42;
    struct CASE {
        const char* name;
        GEOMETRY g;
        uint32_t columns;
        int32_t extra_frame_bits;
        uint32_t location;
        const char* text;
    };
    const std::vector<CASE> cases = {
        {"frame one bit long", g, 20, 1, ERAM_LUTRAM,
         "bit_vector->get_bit_size() == m_frame_bits + m_n_serial_crc_bits + m_n_random_frame_filler_bits + "
         "m_n_serial_start_bits + m_n_phantom_bits + n_non_d4_frame_start_pad_bits"},
        {"not a LUT-RAM location", g, 20, 0, 0, "eram_locations[eram_location].m_mem_type == PGMIO_PCF_LUTRAM"},
        {"location past the table", g, 20, 0, 7, "eram_location < n_eram_locations"},
        {"control column 10 + 4 - 2 - 12", g, 4, 0, ERAM_LUTRAM, "rscnt26_bit_col > 0"},
        {"control row past the image", control_past_image, 20, 0, ERAM_LUTRAM,
         "rscnt26_bit < bitfield->get_bit_size()"},
        {"no line holds the row", no_line, 60, 0, ERAM_LUTRAM_WIDE, "segment != static_cast<DWORD> (-1)"},
    };
    for (const CASE& c : cases) {
        auto f2p = builder("CRCORMII", c.g);
        const auto bits = image(c.g.frame_bits, c.columns, 9);
        PGMIO_BIT_VECTOR frame(c.g.plain_frame_bits() + c.extra_frame_bits, false, PGMIO_CORE_FRAME);
        EXPECT_EQ(internal_error([&] { f2p->calculate_lutram_edcrc(bits.get(), &frame, 8, 80, c.location); }), c.text)
            << c.name;
    }
}

// The CRAM CRC of the families without EDCRC: row bytes of the eight lines,
// the last byte of lines with phantom words and the embedded-RAM rows of the
// frame's column cleared, fed to the reflected CRC-32 from the accumulator.
TEST_F(F2pCrcTest, UtrCramCrcEqualsTheLiteralSteps) {
    const uint32_t P = 20;
    struct CASE {
        const char* name;
        std::vector<uint32_t> t;
        uint16_t column;
        std::vector<WINDOWS> selected;
    };
    const std::vector<CASE> cases = {
        {"no phantom words, no location", {0, 0, 0, 0, 0, 0, 0, 0}, 40, {}},
        {"one phantom word on four lines", {1, 0, 1, 1, 0, 0, 1, 0}, 40, {}},
        {"a line all phantom", {0, 0, 0, 20, 0, 0, 0, 0}, 40, {}},
        {"rows 5-6 and 13-14 of column 6", {1, 0, 1, 1, 0, 0, 1, 0}, 6, {{5, 8, 2, 2}}},
        {"rows 10-13 of column 13", {0, 1, 0, 0, 1, 0, 0, 0}, 13, {{10, 0, 48, 4}}},
    };
    for (const CASE& c : cases)
        for (uint64_t offset : {8u, 3u}) {
            GEOMETRY g;
            g.words = P;
            g.phantom = c.t;
            g.frame_bits = 8 * P - g.phantom_bits();
            auto f2p = builder("CRC16DEV", g);
            const uint64_t n = 8 * P;
            // The frame as the builders hand it: the range, then zeros (its
            // CRC is not written yet) far enough for every line's reads.
            auto frame = random_bytes((offset + n) / 8 + 1 + 32, 11);
            for (uint64_t bit = offset + n; bit < 8 * frame.size(); ++bit)
                frame[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
            uint32_t acc = 0xFFFFFFFFu;
            PEER::utr_cram_crc(*f2p, frame.data(), offset, c.column, n, &acc);
            const uint32_t expected = reference_cram_crc(frame.data(), offset, n, c.t, P, c.selected, 0xFFFFFFFFu);
            EXPECT_EQ(acc, expected) << c.name << " offset " << offset;
            // The accumulator runs on over the next frame.
            const auto next = random_bytes(frame.size(), 12);
            std::vector<uint8_t> second = next;
            for (uint64_t bit = offset + n; bit < 8 * second.size(); ++bit)
                second[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
            PEER::utr_cram_crc(*f2p, second.data(), offset, c.column, n, &acc);
            EXPECT_EQ(acc, reference_cram_crc(second.data(), offset, n, c.t, P, c.selected, expected))
                << c.name << " offset " << offset;
        }
}

// What the CRAM CRC never reads: embedded-RAM rows of the column, whatever
// the image holds there, and the frame past the range, where a line whose
// phantom words reach past it reads 0.
TEST_F(F2pCrcTest, UtrCramCrcIgnoresMemoryRowsAndBytesPastTheRange) {
    const uint32_t P = 20;
    GEOMETRY g;
    g.words = P;
    g.phantom = {3, 0, 0, 0, 0, 0, 0, 0};
    g.frame_bits = 8 * P - 3;
    auto f2p = builder("CRC16DEV", g);
    const uint64_t n = 8 * P;
    auto frame = random_bytes(1 + P + 2, 21);
    frame[P + 1] = frame[P + 2] = 0;  // the CRC bytes, not written yet
    auto crc_of = [&](const std::vector<uint8_t>& bytes, uint16_t column) {
        uint32_t acc = 0xFFFFFFFFu;
        PEER::utr_cram_crc(*f2p, bytes.data(), 8, column, n, &acc);
        return acc;
    };
    // Line 0 holds rows R = (P - t[0]) - e - 1 = 16 - e: rows 6 and 5 are
    // its row bytes e = 10 and 11, read at bit 0 of byte 1 + t[0] + e.
    std::vector<uint8_t> memory_rows = frame;
    for (uint64_t e : {10u, 11u}) memory_rows[1 + 3 + e] ^= 0x01;
    EXPECT_EQ(crc_of(memory_rows, 6), crc_of(frame, 6));
    EXPECT_NE(crc_of(memory_rows, 40), crc_of(frame, 40));
    // Line 0 reads bytes 3 + e; for e = 17 and 18 that is past the range:
    // zeros, as the reference reads them from a zeroed tail, not the bytes
    // that follow in memory.
    std::vector<uint8_t> padded = frame;
    padded.resize(frame.size() + 8, 0);
    const uint32_t expected = reference_cram_crc(padded.data(), 8, n, g.phantom, P, {}, 0xFFFFFFFFu);
    EXPECT_EQ(crc_of(frame, 40), expected);
    std::vector<uint8_t> tail = padded;
    for (std::size_t i = frame.size() - 2; i < tail.size(); ++i) tail[i] = 0xFF;
    EXPECT_EQ(crc_of(tail, 40), expected);
}

}  // namespace crc_test
