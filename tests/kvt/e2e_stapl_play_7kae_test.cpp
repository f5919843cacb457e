// OLVAN7000AE-class programming files of the built brenna: the design bits
// of olvan7000aed1.pof reach the array data of every JTAG output (".svf",
// ".jam", ".isc") at the place the device's JEDEC list maps them to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_svf_export.h"
#include "support/test_support.h"

namespace e2e_stapl_play_7kae_test {

namespace fs = std::filesystem;

// OLVAN7000AED1: 16 LABs, 8 GIA bits, an array word of 1288 bits per word
// line, word lines 2-41 in the array data.
constexpr uint64_t k_word_bits = 1288;

// Bit `bit` of a hexadecimal text whose last digit holds bits 3-0
// (whitespace ignored).
bool hex_bit(const std::string& text, uint64_t bit) {
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) digits += c;
    if (bit / 4 >= digits.size()) ADD_FAILURE() << "bit " << bit << " beyond " << digits.size() << " digits";
    if (bit / 4 >= digits.size()) return false;
    const char c = digits[digits.size() - 1 - bit / 4];
    const int value = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : std::toupper(c) - 'A' + 10;
    return ((value >> (bit % 4)) & 1) != 0;
}

// The text between `open` (after `from`) and the next `close`.
std::string between(const std::string& text, size_t from, const std::string& open, const std::string& close) {
    const size_t a = text.find(open, from);
    if (a == std::string::npos) return "";
    const size_t b = text.find(close, a + open.size());
    return text.substr(a + open.size(), b == std::string::npos ? std::string::npos : b - a - open.size());
}

// The TDI of the `nth` (from 0) array-word scan of the SVF file's program
// section: the word of word line 2 + nth.
std::string svf_program_word(const std::string& svf, size_t nth) {
    size_t at = svf.find("\n!PROGRAM\n");
    if (at == std::string::npos) return "";
    const std::string scan = "SDR " + std::to_string(k_word_bits) + " TDI (";
    for (size_t i = 0; i <= nth && at != std::string::npos; ++i) at = svf.find(scan, at + 1);
    return at == std::string::npos ? "" : between(svf, at, "TDI (", ")");
}

// The data words of the ISC file's array, in order; the first word is
// written in pieces around its user-code bits, so only the later words
// stand whole: word k of the array is `words[size - 40 + k]` for k >= 1.
std::vector<std::string> isc_words(const std::string& isc) {
    const size_t data = isc.find("DATA array");
    const size_t end = isc.find("DATA_CRC", data);
    std::string body = isc.substr(data, end - data);
    body = body.substr(body.find("INITIALIZE") + 10);
    // The words after the first 32 stand in a REPEAT block of their own.
    for (size_t p = body.find("REPEAT"); p != std::string::npos; p = body.find("REPEAT")) body.replace(p, 6, ",");
    std::vector<std::string> words(1);
    for (char c : body) {
        if (c == ',')
            words.emplace_back();
        else if (std::isxdigit(static_cast<unsigned char>(c)) != 0)
            words.back() += c;
    }
    return words;
}

// An image bit p, its word line (word 2 + column) and its bit in the word
// line's 1288-bit array word, worked out by hand from OLVAN7000AED1's
// JEDEC list (bit 40 r + j: LAB r mod 16, row r, word line 2 + j) and the
// die-682 row order: LAB k < 8 sits in the lower rows at 80 q + 79 - row +
// 648, q = (~k & 4) | (k & 3); LAB 8 + i in the upper rows at 80 R + 79 -
// row, R = (~i & 4) | (i & 3).
struct MAPPED {
    uint64_t image_bit;
    uint64_t column;
    uint64_t word_bit;
};
const MAPPED k_mapped[] = {
    {0, 0, 1047},    {39, 39, 1047}, {41, 1, 1126},  {167, 7, 723},  {325, 5, 391},
    {540, 20, 146},  {1000, 0, 454}, {1023, 23, 454}, {206, 6, 802},  {87, 7, 1205},
};

// Every design bit checked lands where the JEDEC list puts it: in the SVF
// program scans, in A50 of the STAPL file and in the ISC array words (the
// last two by word line). Without a JEDEC list every one of them was 0.
TEST(E2eStaplPlay7kae, DesignBitsReachTheSvfStaplAndIscArrays) {
    test_support::TempDir temp;
    const fs::path dir = temp.path();
    fs::create_directory(dir / "run");
    fs::copy_file(brenna_run::sample("olvan7000aed1.pof"), dir / "olvan7000aed1.pof");
    for (const char* out : {"out.svf", "out.isc", "out.jam"}) {
        // The STAPL array uncompressed, so the test reads its bits.
        const brenna_run::RUN r =
            brenna_run::run(dir, dir / "run", {"-c", "olvan7000aed1.pof", out}, "pgmio_gen_uncmp_jam_file = on\n");
        ASSERT_EQ(r.code, 0) << out << ": " << r.out << r.err;
    }
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH((dir / "olvan7000aed1.pof").string()));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
    ASSERT_NE(element.get_bitfield(), nullptr);
    const unsigned char* image = element.get_bitfield()->get_base_address();
    ASSERT_NE(image, nullptr);

    const std::string svf = test_support::read_text(dir / "out.svf");
    const std::string jam = test_support::read_text(dir / "out.jam");
    const std::string a50 = between(jam, jam.find("BOOLEAN A50[51520] = $"), "$", ";");
    ASSERT_FALSE(a50.empty());
    const std::vector<std::string> isc = isc_words(test_support::read_text(dir / "out.isc"));
    ASSERT_GE(isc.size(), 40u);
    int set = 0;
    for (const MAPPED& m : k_mapped) {
        SCOPED_TRACE("image bit " + std::to_string(m.image_bit));
        const bool value = ((image[m.image_bit / 8] >> (m.image_bit % 8)) & 1) != 0;
        set += value ? 1 : 0;
        EXPECT_EQ(hex_bit(svf_program_word(svf, m.column), m.word_bit), value);
        EXPECT_EQ(hex_bit(a50, m.column * k_word_bits + m.word_bit), value);
        if (m.column > 0) {
            EXPECT_EQ(hex_bit(isc[isc.size() - 40 + m.column], m.word_bit), value);
        }
    }
    // Both values occur among the bits checked.
    EXPECT_GT(set, 0);
    EXPECT_LT(set, static_cast<int>(std::size(k_mapped)));
}

}  // namespace e2e_stapl_play_7kae_test
