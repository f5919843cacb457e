// The fuse value codecs: every reading codec's accepted texts and error
// texts, the writing codecs (including bits a keyword kind has no word
// for), cancellation columns of 128- and 256-bit fields, the counters and
// the bit operations' bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fuse_test_support.h"

namespace fuse_codec_test {

using A = PGMIO_FUSE_TEST_ACCESS;
using Bytes = std::vector<unsigned char>;

namespace {

const char* const k_blown = "The value must be either \"Blown\" or \"Not blown\".";

// err for name "f" and value v.
std::string invalid(const std::string& v, const std::string& reason) { return "Invalid f value \"" + v + "\". " + reason; }

bool bit(const Bytes& b, uint32_t p) { return p / 8 < b.size() && ((b[p / 8] >> (p % 8)) & 1) != 0; }

}  // namespace

TEST(FuseCodec, ReadingScalarCodecsAcceptTheirWordsAndQuoteTheValueUnchanged) {
    struct CASE {
        const char* label;
        std::function<uint32_t(const std::string&, std::string&)> codec;
        std::string value;
        uint32_t expected;  // when no error
        std::string reason;  // empty: accepted
    };
    const std::string pk_any = "The value must be \"None\", \"256\" or \"384\".";
    const CASE cases[] = {
        {"bool upper", A::from_bool, "BLOWN", 1, ""},
        {"bool not", A::from_bool, "Not Blown", 0, ""},
        {"bool two blanks", A::from_bool, "Not  blown", 0, k_blown},
        {"quad", A::from_quad_bool, "blown", 0xF, ""},
        {"quad trailing blank", A::from_quad_bool, "blown ", 0, k_blown},
        {"quad leading blank", A::from_quad_bool, " Blown", 0, k_blown},
        {"flex 5", [](auto& v, auto& e) { return A::from_flex_bool(v, 5, e); }, "blown", 0x1F, ""},
        {"flex 32", [](auto& v, auto& e) { return A::from_flex_bool(v, 32, e); }, "Blown", 0xFFFFFFFF, ""},
        {"flex bad", [](auto& v, auto& e) { return A::from_flex_bool(v, 5, e); }, "yes", 0,
         "The value must be be \"Blown\" or \"Not blown\"."},
        {"delay none", A::from_startup_delay, "NONE", 2, ""},
        {"delay 100", A::from_startup_delay, "100ms", 3, ""},
        {"delay bad", A::from_startup_delay, "5ms", 0, "The value must be \"None\", \"4ms\", \"10ms\" or \"100ms\"."},
        {"pubkey 256 in 4", [](auto& v, auto& e) { return A::from_pubkey_size(v, 4, e); }, "256", 0,
         "The value must be either \"None\" or \"384\"."},
        {"pubkey 384 in 4", [](auto& v, auto& e) { return A::from_pubkey_size(v, 4, e); }, "384", 0x0F, ""},
        {"pubkey 384 in 8", [](auto& v, auto& e) { return A::from_pubkey_size(v, 8, e); }, "384", 0xF0, ""},
        {"pubkey 256 in 8", [](auto& v, auto& e) { return A::from_pubkey_size(v, 8, e); }, "256", 0x0F, ""},
        {"pubkey bad in 8", [](auto& v, auto& e) { return A::from_pubkey_size(v, 8, e); }, "512", 0, pk_any},
        {"rma 3", A::from_rma_counter, "3", 0xF0000, ""},
        {"rma 6", A::from_rma_counter, "6", 0xF0000000, ""},
        {"rma 7", A::from_rma_counter, "7", 0, "The value must be 0 to 6."},
        {"rma 03", A::from_rma_counter, "03", 0, "The value must be 0 to 6."},
        {"decimal", A::from_decimal, "4294967295", 0xFFFFFFFF, ""},
        {"decimal hex", A::from_decimal, "0x10", 0, "The value must be in decimal numbers."},
        {"hex 0x", A::from_hex, "0x1F", 0x1F, ""},
        {"hex bare", A::from_hex, "1f", 0x1F, ""},
        {"hex 8 digits", A::from_hex, "0xFFFFFFFF", 0xFFFFFFFF, ""},
        {"hex empty digits", A::from_hex, "0x", 0, "The value must be in hexadecimal numbers."},
        {"hex 9 digits", A::from_hex, "123456789", 0, "The value must be in hexadecimal numbers."},
        // Only a leading "0x" is a prefix: nothing before an inner x is cut.
        {"hex inner x", A::from_hex, "1x5", 0, "The value must be in hexadecimal numbers."},
        {"hex 00x", A::from_hex, "00x5", 0, "The value must be in hexadecimal numbers."},
        {"base 255", A::from_pts_counter_base, "255", 255, ""},
        {"base hex", A::from_pts_counter_base, "0xff", 255, ""},
        {"base 256", A::from_pts_counter_base, "256", 0, "The value must be 0 to 255."},
    };
    for (const CASE& c : cases) {
        std::string err = "stale";
        const uint32_t got = c.codec(c.value, err);
        if (c.reason.empty()) {
            EXPECT_EQ(err, "") << c.label;
            EXPECT_EQ(got, c.expected) << c.label;
        } else {
            EXPECT_EQ(err, invalid(c.value, c.reason)) << c.label;
        }
    }
}

TEST(FuseCodec, WideHexReadsDigitsFromTheEndAndFollowsTheDigitCount) {
    std::string err;
    EXPECT_EQ(A::from_wide_hex("0xABC", 96, err), (Bytes{0xBC, 0x0A}));
    EXPECT_EQ(err, "");
    EXPECT_EQ(A::from_wide_hex("ABC", 96, err), (Bytes{0xBC, 0x0A}));
    for (const char* bad : {"0x", "", "0xAG", "1x5"}) {
        EXPECT_TRUE(A::from_wide_hex(bad, 96, err).empty()) << bad;
        EXPECT_EQ(err, invalid(bad, "The value must be in hexadecimal numbers.")) << bad;
    }
}

TEST(FuseCodec, CancellationIdsSetTheirColumnInEveryRow) {
    std::string err;
    const Bytes ids = A::from_cancel_id(" 3, 17", 128, err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(ids.size(), 16u);
    std::vector<uint32_t> set;
    for (uint32_t p = 0; p < 128; ++p)
        if (bit(ids, p)) set.push_back(p);
    EXPECT_EQ(set, (std::vector<uint32_t>{3, 17, 32 + 7, 32 + 21, 64 + 9, 64 + 23, 96 + 11, 96 + 25}));
    EXPECT_EQ(A::to_cancel_id(ids, 128), "3,17");

    // Rows 4 to 7 of a 256-bit field go on shifting by two columns a row.
    const Bytes wide = A::from_cancel_id("31", 256, err);
    EXPECT_EQ(err, "");
    for (uint32_t r = 0; r < 8; ++r) {
        const uint32_t col = r == 0 ? 31 : (31 + 2 * r + 2) % 32;
        EXPECT_EQ(A::column(31, r), col) << r;
        EXPECT_TRUE(bit(wide, r * 32 + col)) << r;
    }
    EXPECT_EQ(A::to_cancel_id(wide, 256), "31");
    EXPECT_EQ(A::to_cancel_id(A::from_cancel_id("0,5,30", 256, err), 256), "0,5,30");

    // An id missing from one row is not cancelled.
    Bytes partial = A::from_cancel_id("4", 128, err);
    for (int i = 12; i < 16; ++i) partial[i] = 0;  // row 3
    EXPECT_EQ(A::to_cancel_id(partial, 128), "");

    for (const char* none : {"", "   ", "# nothing", " #3"}) {
        EXPECT_EQ(A::from_cancel_id(none, 128, err), Bytes(16, 0)) << none;
        EXPECT_EQ(err, "") << none;
    }
    EXPECT_EQ(A::from_cancel_id("3,", 128, err).size(), 16u);
    EXPECT_EQ(err, "");
    for (const char* bad : {"3,,4", "32", "a", "-1", "3 4", ","}) {
        EXPECT_TRUE(A::from_cancel_id(bad, 128, err).empty()) << bad;
        EXPECT_EQ(err, invalid(bad, "The value must be 0 to 31.")) << bad;
    }
    EXPECT_EQ(test_support::internal_error([] { A::column(0, 8); }), "Row index out of range");
    EXPECT_EQ(test_support::internal_error([] {
                  std::string e;
                  A::from_cancel_id("1", 96, e);
              }),
              "bit_size == (32 * 4) || bit_size == (32 * 8)");
}

TEST(FuseCodec, CountersCheckTheirRangeAndCarryNoBits) {
    std::string err;
    EXPECT_EQ(A::from_pts_counter("495", 240, err), Bytes(30, 0));
    EXPECT_EQ(err, "");
    EXPECT_TRUE(A::from_pts_counter("496", 240, err).empty());
    EXPECT_EQ(err, invalid("496", "The value must be 0 to 495."));
    EXPECT_EQ(A::from_svn_counter("64", 64, err), Bytes(8, 0));
    EXPECT_EQ(err, "");
    EXPECT_EQ(A::from_svn_counter("0x10", 64, err), Bytes(8, 0));
    EXPECT_EQ(err, "");
    EXPECT_TRUE(A::from_svn_counter("65", 64, err).empty());
    EXPECT_EQ(err, invalid("65", "The value must be 0 to 64."));
    EXPECT_TRUE(A::from_svn_counter("0x", 64, err).empty());
    EXPECT_EQ(err, invalid("0x", "The value must be 0 to 64."));

    // Highest set bit 9 and base 7: 10 + 7.
    Bytes pts(31, 0);
    pts[1] = 0x02;
    pts[30] = 7;
    EXPECT_EQ(A::to_pts_counter(pts, 248), "17");
    pts.assign(31, 0xFF);
    EXPECT_EQ(A::to_pts_counter(pts, 248), "495");
    EXPECT_EQ(A::to_svn_counter(Bytes(8, 0), 64), "0");
    EXPECT_EQ(A::to_svn_counter(Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}, 64), "64");
    EXPECT_EQ(test_support::internal_error([] { A::to_pts_counter(Bytes(30, 0), 240); }), "data && bit_size == 248");
}

TEST(FuseCodec, WritingCodecsNameTheirValuesAndWriteOtherBitsAsHex) {
    const struct {
        std::string got, expected;
    } cases[] = {
        {A::to_bool(1), "Blown"},
        {A::to_bool(0), "Not blown"},
        {A::to_bool(3), "0x3"},
        {A::to_quad_bool(0xF), "Blown"},
        {A::to_quad_bool(0), "Not blown"},
        {A::to_quad_bool(0x7), "0x7"},
        {A::to_flex_bool(0x1F, 5), "Blown"},
        {A::to_flex_bool(0x0F, 5), "0xF"},
        {A::to_flex_bool(0xFFFFFFFF, 32), "Blown"},
        {A::to_startup_delay(0), "10ms"},
        {A::to_startup_delay(1), "4ms"},
        {A::to_startup_delay(2), "None"},
        {A::to_startup_delay(3), "100ms"},
        {A::to_startup_delay(4), "0x4"},
        {A::to_pubkey_size(0xF, 4), "384"},
        {A::to_pubkey_size(0, 4), "None"},
        {A::to_pubkey_size(0x3, 4), "0x3"},
        {A::to_pubkey_size(0x0F, 8), "256"},
        {A::to_pubkey_size(0xF0, 8), "384"},
        {A::to_pubkey_size(0x11, 8), "0x11"},
        {A::to_rma_counter(0xF00000), "4"},
        {A::to_rma_counter(0x100000), "4"},
        {A::to_rma_counter(0xF000000), "5"},
        {A::to_rma_counter(0xFF00000), "5"},
        {A::to_rma_counter(0x10000000), "6"},
        {A::to_rma_counter(0xFF), "0"},
        {A::to_rma_counter(0xF00), "1"},
        {A::to_hex(Bytes{0xA5, 0x00}, 12), "0x0A5"},
        {A::to_hex(Bytes(12, 0xFF), 96), "0xFFFFFFFFFFFFFFFFFFFFFFFF"},
        {A::to_beta_counter(Bytes(8, 0), 64), "0"},
        {A::to_beta_counter(Bytes{0xFF, 0, 0, 0, 0, 0, 0, 0}, 64), "2"},
        {A::to_beta_counter(Bytes{0xFF, 0x0F, 0, 0, 0, 0, 0, 0}, 64), "3"},
        {A::to_beta_counter(Bytes{0xFF, 0x03, 0, 0, 0, 0, 0, 0}, 64), "Invalid"},
        {A::to_beta_counter(Bytes(8, 0xFF), 64), "16"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FuseCodec, HexLiteralsNeedTheirPrefixAndOnlyDigits) {
    EXPECT_TRUE(is_hex_literal("0x5"));
    EXPECT_TRUE(is_hex_literal("  0XaB  "));
    EXPECT_FALSE(is_hex_literal("0x"));
    EXPECT_FALSE(is_hex_literal("5"));
    EXPECT_FALSE(is_hex_literal("0x5g"));
    EXPECT_FALSE(is_hex_literal("Blown"));
}

TEST(FuseCodec, BitOperationsStayInsideTheirBuffer) {
    Bytes bv(8, 0);
    A::set_bits(bv, 60, 4, 0xFu);
    EXPECT_EQ(bv[7], 0xF0);
    EXPECT_EQ(A::get_dword(bv, 58, 6), 0x3Cu);
    // A short source fills the rest of the field with zeros.
    Bytes full(8, 0xFF);
    A::set_bits(full, 0, 64, Bytes{0x01});
    EXPECT_EQ(full, (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(A::get_byte_array(bv, 60, 4), Bytes{0x0F});

    const std::string outside = "pos + bit_size <= bv_bits";
    EXPECT_EQ(test_support::internal_error([&] { A::set_bits(bv, 61, 4, 0xFu); }), outside);
    EXPECT_EQ(test_support::internal_error([&] { A::get_dword(bv, 64, 1); }), outside);
    EXPECT_EQ(test_support::internal_error([&] { A::get_byte_array(bv, 0, 65); }), outside);
    // Positions past 32 bits of a row number do not wrap.
    EXPECT_EQ(test_support::internal_error([&] { A::set_bits(bv, (uint64_t{1} << 32) + 1, 4, 0xFu); }), outside);
}

}  // namespace fuse_codec_test
