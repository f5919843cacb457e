// OLVAN7000AE-class programming files of the built brenna: the design bits
// of olvan7000aed1.pof reach the array data of every JTAG output (".svf",
// ".jam", ".isc") at the place the device's JEDEC list maps them to; and
// every action of its ".jam", played by the independent player
// (tools/staplplay.py), shifts the scans of the SVF run that matches it, in
// order and bit for bit, expected bits and masks included (the waits are
// not compared: the STAPL file waits in microseconds, the SVF file in
// clocks). The SVF runs brenna does not write (verify only, blank check)
// are written through the library. Reads that compare must fail the action
// when one captured bit is wrong.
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
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "support/database_object_file.h"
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

// The SVF text of the action: `whole` is the run the action matches; an
// erase keeps the text of the run with the blank check up to its program
// section (the bulk erase, then the blank check that reads the erase back),
// a blank check the text up to the bulk erase and the blank-check section;
// both then close with the run's last two instruction loads (ISP exit,
// BYPASS) and state.
std::string svf_of_action(const std::string& action, const std::string& whole) {
    if (action != "ERASE" && action != "BLANKCHECK") return whole;
    size_t closing = whole.rfind("\nSIR ");
    closing = whole.rfind("\nSIR ", closing - 1);
    const size_t program = whole.find("\n!PROGRAM\n");
    if (action == "ERASE") return whole.substr(0, program) + whole.substr(closing);
    const size_t erase = whole.find("\n!BULK ERASE\n");
    const size_t blank = whole.find("\n!BLANK CHECK\n");
    return whole.substr(0, erase) + whole.substr(blank, program - blank) + whole.substr(closing);
}

// One action of olvan7000aed1.pof's ".jam" and the SVF run it matches;
// `failure` is the action's exit code when the `nth` comparing scan reads
// one wrong bit.
struct CASE {
    const char* action;
    stapl_play::RUN_KIND run;
    size_t nth;
    int failure;
};

const CASE k_cases[] = {
    // The first read of the verify at margin low.
    {"PROGRAM", stapl_play::PROGRAM_RUN, 2, 11},
    {"VERIFY", stapl_play::VERIFY_RUN, 2, 11},
    // The first read of the blank check after the erase.
    {"ERASE", stapl_play::BLANK_CHECK_FIRST_RUN, 2, 9},
    {"BLANKCHECK", stapl_play::BLANK_CHECK_FIRST_RUN, 2, 9},
};

class E2eStaplPlay7kaeActions : public testing::TestWithParam<CASE> {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test_support::TempDir>();
        const fs::path dir = s_dir->path();
        fs::create_directory(dir / "run");
        fs::copy_file(brenna_run::sample("olvan7000aed1.pof"), dir / "olvan7000aed1.pof");
        const brenna_run::RUN jam = brenna_run::run(dir, dir / "run", {"-c", "olvan7000aed1.pof", "out.jam"});
        ASSERT_EQ(jam.code, 0) << jam.out << jam.err;
        for (const CASE& c : k_cases) {
            const fs::path whole = dir / "whole.svf";
            ASSERT_NO_FATAL_FAILURE(stapl_play::write_file_svf_run(dir / "olvan7000aed1.pof", c.run, whole));
            test_support::write_text(svf_path(c.action), svf_of_action(c.action, test_support::read_text(whole)));
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static fs::path svf_path(const std::string& action) { return s_dir->path() / (action + ".svf"); }
    static std::string jam() { return brenna_run::quote((s_dir->path() / "out.jam").string()); }

    static std::unique_ptr<test_support::TempDir> s_dir;
};

std::unique_ptr<test_support::TempDir> E2eStaplPlay7kaeActions::s_dir;

TEST_P(E2eStaplPlay7kaeActions, ScansEqualTheSvfRunAndOneWrongBitFails) {
    const CASE& c = GetParam();
    const stapl_play::PLAYED reference = stapl_play::play("--svf " + brenna_run::quote(svf_path(c.action).string()));
    ASSERT_EQ(reference.code, 0) << reference.text;
    stapl_play::expect_plays_as(jam(), c.action, reference.lines, c.nth, c.failure);
}

// The chain listing of READ_IDCODE plays to its end.
TEST_F(E2eStaplPlay7kaeActions, ReadIdcodePlays) {
    const stapl_play::PLAYED played = stapl_play::play(jam() + " READ_IDCODE");
    EXPECT_EQ(played.code, 0) << played.text;
}

INSTANTIATE_TEST_SUITE_P(Olvan7000aed1Pof, E2eStaplPlay7kaeActions, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) { return std::string(info.param.action); });

// A chain built here and written by both writers: an OLVAN7000B device
// whose pin-state file sets its two boundary-scan cells (BSROLB, nearest
// TDI) and olvan7000aed1.pof, whose file asks for the security bit. The
// clamp scan before the ISP entry, the clamped device's entry instruction,
// the OLVAN7000B algorithm (the data instruction and the program
// instruction on every word line), the security bit of the one device, and
// the scans of two devices: PROGRAM shifts the SVF file's scans; a wrong
// bit in the first read of the verify fails it.
TEST(E2eStaplPlay7kaeChain, ClampedOlvan7000bBesideAnOlvan7000aeProgramsAsTheSvfFile) {
    test_support::TempDir dir;
    test_support::write_database_object_file("BSROLB", dir / "a.pof", "pof");
    test_support::write_text(dir / "a.ips", "<ips version=\"1\"><bsr_cell pin_name=\"B1\" value=\"1\"/>"
                                            "<bsr_cell pin_name=\"B2\" value=\"0\"/></ips>\n");
    fs::copy_file(brenna_run::sample("olvan7000aed1.pof"), dir / "olvan7000aed1.pof");
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain({dir / "a.pof", dir / "olvan7000aed1.pof"}, owned, chain));
    ASSERT_TRUE(chain.front()->read_ips_file(FIO_PATH((dir / "a.ips").string())));
    chain.back()->get_pcf_info()->set_obj_security(1);
    const fs::path jam_path = dir / "two.jam";
    const fs::path svf_path = dir / "two.svf";
    ASSERT_NO_FATAL_FAILURE(stapl_play::write_both(chain, jam_path, svf_path));
    const std::string jam = brenna_run::quote(jam_path.string());
    const stapl_play::PLAYED played = stapl_play::play(jam + " PROGRAM");
    EXPECT_EQ(played.code, 0) << played.text;
    const stapl_play::PLAYED svf = stapl_play::play("--svf " + brenna_run::quote(svf_path.string()));
    ASSERT_EQ(svf.code, 0) << svf.text;
    ASSERT_FALSE(svf.lines.empty());
    // The clamp first: instruction 85 (0x055) in the OLVAN7000B (bits
    // 10-19), BYPASS in the device nearest TDO; then its cells' scan.
    EXPECT_EQ(svf.lines.front(), "SIR 20 TDI (157FF)");
    EXPECT_NE(test_support::read_text(svf_path).find("!PROGRAMMING SECURITY BIT"), std::string::npos);
    EXPECT_EQ(played.lines.size(), svf.lines.size());
    EXPECT_TRUE(played.lines == svf.lines) << "the scans differ from the SVF file's";

    const size_t read = stapl_play::comparing_scan(played, 2);
    ASSERT_NE(read, 0u) << played.text;
    const stapl_play::PLAYED flipped = stapl_play::play(jam + " PROGRAM --flip " + std::to_string(read));
    EXPECT_EQ(flipped.code, 11) << flipped.text;
}

}  // namespace e2e_stapl_play_7kae_test
