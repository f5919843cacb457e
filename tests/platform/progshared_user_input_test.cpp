// Tests of progshared's checked conversions of numbers users type and of id
// codes files carry, of the splitting of separated lists, and of the
// reflected CRC-16 step and its bit-range form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progshared/progshared.h"

namespace progshared_user_input_test {

TEST(ProgsharedUserInput, ConvertsOnlyWholeNumbers) {
    struct CASE {
        const char* text;
        bool ok;
        uint32_t value;
    };
    const CASE cases[] = {
        {"0", true, 0},          {"4294967295", true, 0xFFFFFFFFu}, {"0x10", true, 16},    {"0XfF", true, 255},
        {"0xFFFFFFFF", true, 0xFFFFFFFFu}, {"", false, 0},          {"+5", false, 0},      {"-1", false, 0},
        {"5x", false, 0},        {" 5", false, 0},                  {"5 ", false, 0},      {"4294967296", false, 0},
        {"0x100000000", false, 0}, {"0x", false, 0},                 {"99999999999999999999", false, 0},
        {"0x1g", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t value = 77;
        EXPECT_EQ(PROGSHARED::convert_user_string_to_dword(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(ProgsharedUserInput, IdCodesConvertOnlyWhenTheWholeTextIsA32BitHexNumber) {
    struct CASE {
        const char* text;
        bool ok;
        uint32_t value;
    };
    const CASE cases[] = {
        {"120a00ab", true, 0x120A00ABu},
        {"0x120A00AB", true, 0x120A00ABu},
        {"0XfF", true, 0xFFu},
        {"FFFFFFFF", true, 0xFFFFFFFFu},
        {"0000000012345678", true, 0x12345678u},  // leading zeros: the value fits
        {"0", true, 0},
        // Beyond 32 bits: never the low bits.
        {"0x123456789", false, 0},
        {"FFFFFFFFFF", false, 0},
        {"100000001", false, 0},
        {"99999999999999999999", false, 0},
        // No digits.
        {"", false, 0},
        {"0x", false, 0},
        // Signs, blanks and junk.
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"12zz", false, 0},
        {"mask", false, 0},
        {"0x0x1", false, 0},
    };
    for (const CASE& c : cases) {
        uint32_t value = 77;
        EXPECT_EQ(PROGSHARED::convert_hex_id_to_dword(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Only the given length is read: a view into a longer line stops where it ends.
    uint32_t value = 0;
    EXPECT_TRUE(PROGSHARED::convert_hex_id_to_dword(std::string_view("12 34").substr(0, 2), value));
    EXPECT_EQ(value, 0x12u);
}

TEST(ProgsharedUserInput, SplitsInOrderTrimmedWithoutEmptyPieces) {
    std::vector<std::string> pieces;
    std::string error;
    EXPECT_TRUE(PROGSHARED::split_string(" a.cer ; ;b.der;", ";", true, false, 0xFFFFFFFFu, pieces, error, true));
    EXPECT_THAT(pieces, testing::ElementsAre("a.cer", "b.der"));
    pieces.clear();
    EXPECT_TRUE(PROGSHARED::split_string("", ";", true, false, 0xFFFFFFFFu, pieces, error, true));
    EXPECT_TRUE(pieces.empty());
    EXPECT_TRUE(PROGSHARED::split_string("a;;b", ";", false, true, 0xFFFFFFFFu, pieces, error, true));
    EXPECT_THAT(pieces, testing::ElementsAre("a", "", "b"));
    pieces.clear();
    EXPECT_FALSE(PROGSHARED::split_string("a;b;c", ";", true, false, 2, pieces, error, true));
    EXPECT_THAT(pieces, testing::ElementsAre("a", "b"));
    EXPECT_FALSE(error.empty());
}

namespace {

// The reflected CRC-16 step one bit at a time.
uint16_t crc16_bitwise(uint16_t crc, uint32_t data, unsigned n_bits, uint16_t polynomial) {
    for (unsigned i = 0; i < n_bits; ++i) {
        const bool feedback = ((crc ^ (data >> i)) & 1u) != 0;
        crc = static_cast<uint16_t>(crc >> 1);
        if (feedback) crc = static_cast<uint16_t>(crc ^ polynomial);
    }
    return crc;
}

}  // namespace

TEST(ProgsharedCrc16, MatchesTheBitwiseStepForEveryWidthAndPolynomial) {
    uint16_t crc = 0xFFFF;
    for (char c : std::string("123456789")) crc = PROGSHARED::calculate_crc16(crc, static_cast<uint8_t>(c), 8, 0xA001);
    EXPECT_EQ(crc, 0x4B37);  // CRC-16/MODBUS check value

    const uint32_t words[] = {0, 1, 0x80000000u, 0xDEADBEEFu, 0x12345678u, 0xFFFFFFFFu};
    // Switching between polynomials must not reuse the other one's table.
    for (uint16_t polynomial : {uint16_t{0xA001}, uint16_t{0x8408}, uint16_t{0xA001}, uint16_t{0x0001}}) {
        for (unsigned n_bits : {0u, 1u, 5u, 8u, 9u, 13u, 16u, 24u, 31u, 32u}) {
            for (uint32_t word : words) {
                for (uint16_t start : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x1D0F}}) {
                    EXPECT_EQ(PROGSHARED::calculate_crc16(start, word, n_bits, polynomial),
                              crc16_bitwise(start, word, n_bits, polynomial))
                        << std::hex << polynomial << " " << std::dec << n_bits << " " << word << " " << start;
                }
            }
        }
    }
    // More than 32 bits reads as 32.
    EXPECT_EQ(PROGSHARED::calculate_crc16(0xFFFF, 0xCAFEBABEu, 40, 0xA001),
              crc16_bitwise(0xFFFF, 0xCAFEBABEu, 32, 0xA001));
}

// The bit-range form: any first bit and count, the register of the one-word
// steps above (fed a bit at a time), for the frame CRC's polynomial and
// another one asked in between; the MODBUS check value wherever the bytes
// start; null data or no bits leave the initial value.
TEST(ProgsharedCrc16, BitRangeFormEqualsTheStepsAtEveryFirstBit) {
    const std::string digits = "123456789";
    const auto* check = reinterpret_cast<const unsigned char*>(digits.data());
    EXPECT_EQ(PROGSHARED::calculate_crc16(check, 0, 72, 0xFFFF, 0xA001), 0x4B37);
    for (unsigned shift = 1; shift < 8; ++shift) {
        // The same bytes from bit `shift` on.
        std::vector<unsigned char> moved(10, 0);
        for (std::size_t i = 0; i < 9; ++i) {
            moved[i] |= static_cast<unsigned char>(check[i] << shift);
            moved[i + 1] |= static_cast<unsigned char>(check[i] >> (8 - shift));
        }
        EXPECT_EQ(PROGSHARED::calculate_crc16(moved.data(), shift, 72, 0xFFFF, 0xA001), 0x4B37) << shift;
    }
    EXPECT_EQ(PROGSHARED::calculate_crc16(nullptr, 0, 72, 0x1234, 0xA001), 0x1234);
    EXPECT_EQ(PROGSHARED::calculate_crc16(check, 5, 0, 0x1234, 0xA001), 0x1234);

    std::vector<unsigned char> data(600);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 2654435761u) >> 11);
    for (uint16_t polynomial : {uint16_t{0xA001}, uint16_t{0x8408}, uint16_t{0xA001}}) {
        for (uint64_t first = 0; first < 16; ++first) {
            uint16_t reference = 0xFFFF;
            uint64_t fed = 0;
            for (uint64_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 200u, 1021u, 4096u}) {
                for (; fed < n; ++fed) {
                    const uint64_t bit = first + fed;
                    reference = crc16_bitwise(reference, (data[bit / 8] >> (bit % 8)) & 1u, 1, polynomial);
                }
                EXPECT_EQ(PROGSHARED::calculate_crc16(data.data(), first, n, 0xFFFF, polynomial), reference)
                    << std::hex << polynomial << std::dec << " first bit " << first << " bits " << n;
            }
        }
    }
}

}  // namespace progshared_user_input_test
