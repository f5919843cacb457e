// timecalc stand-in: frequency texts through BIG_TIME, negative ones included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "basekit/basekit.h"
#include "timecalc/timecalc.h"

namespace timecalc_test {

namespace {

std::string mhz(const std::string& text) {
    return BIG_TIME(text, true).to_string_without_unit(BIG_TIME::MHZ, 2, true);
}

// What PGMIO_FREQUENCY does with a text.
double freq_in_mhz(const std::string& text) { return gen_local_atof(mhz(text)); }
bool check_valid_freq(const std::string& text, double limit) {
    double v = freq_in_mhz(text);
    return v > limit ? false : v != 0;
}

struct FreqCase {
    const char* text;
    const char* expected_mhz;
};

}  // namespace

TEST(TimeCalc, MegahertzIsNine) { EXPECT_EQ(static_cast<int>(BIG_TIME::MHZ), 9); }

TEST(TimeCalc, ReadsFrequencyTexts) {
    const FreqCase cases[] = {
        {"10 MHz", "10.00"},
        {"10MHz", "10.00"},
        {"  10 MHz  ", "10.00"},
        {"10\tMHz", "10.00"},
        {"10.0 KHz", "0.01"},
        {"10.0 kHz", "0.01"},
        {"100 kHz", "0.10"},
        {"133 MHz", "133.00"},
        {"134 mhz", "134.00"},
        {"12.0 MHZ", "12.00"},
        {"12.345678 MHz", "12.345678"},
        {"1.5 GHz", "1500.00"},
        {"0.000001 GHz", "0.001"},
        {"1 Hz", "0.000001"},
        {"0.1 hz", "0.0000001"},
        {"2500000 Hz", "2.50"},
        {"+5 MHz", "5.00"},
        {"5. MHz", "5.00"},
        {".5 MHz", "0.50"},
        {"007.500 MHz", "7.50"},
        {"0 MHz", "0.00"},
        {"0.000 GHz", "0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(BIG_TIME(c.text, true).is_valid());
        EXPECT_EQ(mhz(c.text), c.expected_mhz);
    }
}

TEST(TimeCalc, UnreadableTextGivesZero) {
    const char* cases[] = {
        "-5 MHz",   // a negative frequency is unreadable
        "- 5 MHz",  "abc",      "",          "   ",       "10",         "10 ",       "MHz",
        ". MHz",    "1.2.3 MHz", "1e3 MHz",  "1E3MHz",    "10 MHz x",   "10 MHzz",   "10 M Hz",
        "10 ms",    "10 ns",     "nan MHz",  "inf MHz",   "0x10 MHz",   "10,5 MHz",  "++5 MHz",
        "+-5 MHz",  "10 MHz\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        BIG_TIME t(text, true);
        EXPECT_FALSE(t.is_valid());
        EXPECT_EQ(t.to_string_without_unit(BIG_TIME::MHZ, 2, true), "0.00");
    }
    EXPECT_EQ(BIG_TIME().to_string_without_unit(BIG_TIME::HZ, 0, true), "0");
}

TEST(TimeCalc, RendersInEveryUnit) {
    BIG_TIME t("10 MHz", true);
    EXPECT_EQ(t.to_string_without_unit(BIG_TIME::HZ, 2, true), "10000000.00");
    EXPECT_EQ(t.to_string_without_unit(BIG_TIME::KHZ, 2, true), "10000.00");
    EXPECT_EQ(t.to_string_without_unit(BIG_TIME::MHZ, 2, true), "10.00");
    EXPECT_EQ(t.to_string_without_unit(BIG_TIME::GHZ, 2, true), "0.01");
    EXPECT_EQ(t.to_string_without_unit(BIG_TIME::GHZ, 0, true), "0.01");
    EXPECT_EQ(t.to_string_without_unit(BIG_TIME::MHZ, 0, true), "10");
    EXPECT_EQ(t.to_string_without_unit(BIG_TIME::MHZ, -3, true), "10");
    EXPECT_EQ(t.to_string_without_unit(static_cast<BIG_TIME::TIME_UNIT>(3), 2, true), "0.00");
    EXPECT_EQ(t.to_string_without_unit(BIG_TIME::MHZ, 100000, true).size(), 3u + 100u);
}

TEST(TimeCalc, RoundsWhenNotExact) {
    EXPECT_EQ(BIG_TIME("12.345 MHz", true).to_string_without_unit(BIG_TIME::MHZ, 2, false), "12.35");
    EXPECT_EQ(BIG_TIME("12.344 MHz", true).to_string_without_unit(BIG_TIME::MHZ, 2, false), "12.34");
    EXPECT_EQ(BIG_TIME("9.995 MHz", true).to_string_without_unit(BIG_TIME::MHZ, 2, false), "10.00");
    EXPECT_EQ(BIG_TIME("99.999 MHz", true).to_string_without_unit(BIG_TIME::MHZ, 2, false), "100.00");
    EXPECT_EQ(BIG_TIME("0.004 MHz", true).to_string_without_unit(BIG_TIME::MHZ, 2, false), "0.00");
    EXPECT_EQ(BIG_TIME("2.5 MHz", true).to_string_without_unit(BIG_TIME::MHZ, 0, false), "3");
    EXPECT_EQ(BIG_TIME("1 Hz", true).to_string_without_unit(BIG_TIME::MHZ, 2, false), "0.00");
}

// The rendered text loses nothing, so gen_local_atof
// gives the double nearest to the decimal value of the text.
TEST(TimeCalc, RenderingReadsBackWithoutLoss) {
    EXPECT_EQ(freq_in_mhz("10 MHz"), 10.0);
    EXPECT_EQ(freq_in_mhz("10 MHz") * 1000.0, 10000.0);
    EXPECT_EQ(freq_in_mhz("100 kHz"), 0.1);
    EXPECT_EQ(freq_in_mhz("12345.6789 kHz"), 12.3456789);
    EXPECT_EQ(freq_in_mhz("12.3456789012345678 MHz"), 12.3456789012345678);
    EXPECT_EQ(freq_in_mhz("33333333.333333333 Hz"), 33.333333333333333);
    EXPECT_EQ(freq_in_mhz("0.1 Hz"), 0.0000001);
    EXPECT_EQ(freq_in_mhz("1.000000000000000000001 GHz"), 1000.000000000000000001);
    // Many digits: still a plain decimal that reads back.
    std::string long_text = "1." + std::string(500, '3') + " MHz";
    EXPECT_EQ(freq_in_mhz(long_text), 1.0 + 1.0 / 3.0);
}

TEST(TimeCalc, FrequencyValidityChecks) {
    EXPECT_TRUE(check_valid_freq("133 MHz", 133));
    EXPECT_FALSE(check_valid_freq("134 MHz", 133));
    EXPECT_FALSE(check_valid_freq("0 MHz", 133));
    EXPECT_FALSE(check_valid_freq("abc", 133));
    EXPECT_FALSE(check_valid_freq("-5 MHz", 133));  // negative: unreadable
    EXPECT_TRUE(check_valid_freq("133000 kHz", 133));
    EXPECT_FALSE(check_valid_freq("133.000001 MHz", 133));
}

}  // namespace timecalc_test
