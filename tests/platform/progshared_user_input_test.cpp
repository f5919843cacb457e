// Tests of progshared's checked conversion of numbers users type and of
// the splitting of separated lists.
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
