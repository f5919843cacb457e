// Tests of progshared's checked conversions of numbers users type and of id
// codes files carry, of the splitting of separated lists, and of the
// reflected CRC-16 step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "progshared/progshared.h"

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
