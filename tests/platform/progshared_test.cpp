// progshared stand-in: where the parts list lies, reading it, the number
// conversions applied to installation data, and the text helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "prefstore/prefstore.h"
#include "progshared/progshared.h"
#include "support/test_support.h"

namespace progshared_test {

TEST(Progshared, PartsListPathLiesInTheProgrammerFolderOfTheRoot) {
    test_support::TempDir dir;
    std::optional<std::string> old;
    if (const char* v = std::getenv("VELLUM_DEVICEDB")) old = v;
    ::setenv("VELLUM_DEVICEDB", dir.path().c_str(), 1);
    EXPECT_EQ(PROGSHARED::pgm_get_bin_pgm_parts(0, "pgm_parts.txt"),
              dir.path().string() + "/programmer/pgm_parts.txt");
    if (old)
        ::setenv("VELLUM_DEVICEDB", old->c_str(), 1);
    else
        ::unsetenv("VELLUM_DEVICEDB");
}

TEST(Progshared, ReadPartsGivesTheBytesOrNothing) {
    test_support::TempDir dir;
    // Larger than one read block, with a NUL inside.
    std::string text(200000, 'a');
    text[7] = '\0';
    test_support::write_text(dir / "parts.txt", text);
    size_t size = 1;
    std::unique_ptr<char[]> bytes(PROGSHARED::read_pgm_parts((dir / "parts.txt").string(), size));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(std::string(bytes.get(), size), text);

    test_support::write_text(dir / "empty.txt", "");
    bytes.reset(PROGSHARED::read_pgm_parts((dir / "empty.txt").string(), size));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 0u);

    size = 5;
    EXPECT_EQ(PROGSHARED::read_pgm_parts((dir / "absent.txt").string(), size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(PROGSHARED::read_pgm_parts(dir.path().string(), size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(Progshared, StringToDwordReadsDecimalOrHexadecimal) {
    struct CASE {
        const char* text;
        uint32_t value;
        bool valid;
    };
    const CASE cases[] = {
        {"0", 0, true},          {"42", 42, true},           {"  42\t\n", 42, true},
        {"0x1F", 0x1F, true},    {"0XfF", 0xFF, true},       {"4294967295", 0xFFFFFFFF, true},
        {"0xFFFFFFFF", 0xFFFFFFFF, true},
        {"4294967296", 0, false}, {"0x100000000", 0, false}, {"", 0, false},
        {"   ", 0, false},       {"0x", 0, false},           {"12a", 0, false},
        {"-1", 0, false},        {"1 2", 0, false},          {"0x1G", 0, false},
    };
    for (const CASE& c : cases) {
        bool valid = !c.valid;
        EXPECT_EQ(PROGSHARED::convert_string_to_dword(c.text, false, &valid, nullptr, false), c.value) << c.text;
        EXPECT_EQ(valid, c.valid) << c.text;
        EXPECT_EQ(PROGSHARED::convert_string_to_dword(std::string(c.text)), c.value) << c.text;
    }
    EXPECT_EQ(PROGSHARED::convert_string_to_dword(static_cast<const char*>(nullptr)), 0u);
    EXPECT_EQ(PROGSHARED::convert_string_to_dword(std::string("1\0" "2", 3)), 0u);
}

TEST(Progshared, HexStringToBytesTakesByteZeroFromTheFirstDigits) {
    uint32_t count = 99;
    std::unique_ptr<unsigned char[]> bytes(
        PROGSHARED::convert_hex_string_to_byte_array("0102aBfF", 0xFFFFFFFF, &count, false, nullptr));
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[1], 0x02);
    EXPECT_EQ(bytes[2], 0xAB);
    EXPECT_EQ(bytes[3], 0xFF);

    for (const char* bad : {"012", "0x01", "01 2", "zz", ""}) {
        count = 7;
        EXPECT_EQ(PROGSHARED::convert_hex_string_to_byte_array(bad, 0xFFFFFFFF, &count, false, nullptr), nullptr)
            << bad;
        EXPECT_EQ(count, 0u) << bad;
    }
    count = 7;
    EXPECT_EQ(PROGSHARED::convert_hex_string_to_byte_array("010203", 2, &count, false, nullptr), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(PROGSHARED::convert_hex_string_to_byte_array(nullptr, 2, &count, false, nullptr), nullptr);
}

// Both names of the numbered switches read one setting: switch 3 set on (or
// off) answers the same through either, and an unset or unreadable switch
// gives each caller its own default.
TEST(Progshared, NumberedSwitchesReadOneSettingUnderBothNames) {
    struct CASE {
        const char* value;  // null: unset
        bool with_false;    // answer for default false
        bool with_true;     // answer for default true
    };
    const CASE cases[] = {{"on", true, true}, {"1", true, true}, {"off", false, false},
                          {"maybe", false, true}, {nullptr, false, true}};
    for (const CASE& c : cases) {
        cfg_test_clear();
        if (c.value != nullptr) cfg_test_set_value("progshared_boolean_3", c.value);
        const std::string what = c.value != nullptr ? c.value : "unset";
        EXPECT_EQ(RAR_EVEZIV_ARA::get_boolean(3, false), c.with_false) << what;
        EXPECT_EQ(PROGSHARED_INI::get_boolean(3, false), c.with_false) << what;
        EXPECT_EQ(RAR_EVEZIV_ARA::get_boolean(3, true), c.with_true) << what;
        EXPECT_EQ(PROGSHARED_INI::get_boolean(3, true), c.with_true) << what;
        // Another number is another setting.
        EXPECT_FALSE(RAR_EVEZIV_ARA::get_boolean(4, false)) << what;
    }
    cfg_test_clear();
}

// Case-blind only where asked, and only for ASCII letters: a UTF-8 "É"
// never matches "é", and a prefix is not equal.
TEST(Progshared, CompareStringFoldsAsciiLettersOnlyWhenAsked) {
    struct CASE {
        const char* a;
        const char* b;
        bool blind;  // answer with case_sensitive false
        bool exact;  // answer with case_sensitive true
    };
    const CASE cases[] = {
        {"none", "none", true, true},      {"NoNe", "none", true, false},  {"none", "non", false, false},
        {"", "", true, true},              {"@[", "`{", false, false},     {"\xC3\x89", "\xC3\xA9", false, false},
        {"a_1-Z", "A_1-z", true, false},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(PROGSHARED::compare_string(c.a, c.b, false), c.blind) << c.a << " / " << c.b;
        EXPECT_EQ(PROGSHARED::compare_string(c.a, c.b, true), c.exact) << c.a << " / " << c.b;
    }
    EXPECT_TRUE(PROGSHARED::match_extension("dir.X/file.RBF", "rbf"));
    EXPECT_FALSE(PROGSHARED::match_extension("dir.rbf/file", ".rbf"));
}

TEST(Progshared, WordsReadLittleEndianAndPrintAsPaddedHex) {
    const unsigned char marker[] = {0x95, 0x48, 0x29, 0x62, 0xFF};
    EXPECT_EQ(PROGSHARED::get_dword(marker), 0x62294895u);
    EXPECT_EQ(PROGSHARED::get_dword(marker + 1), 0xFF622948u);

    struct CASE {
        uint32_t value;
        int digits;
        bool upper;
        const char* text;
    };
    const CASE cases[] = {
        {0x1F, 8, true, "0000001F"},       {0x1F, 8, false, "0000001f"}, {0, 8, true, "00000000"},
        {0xDEADBEEF, 8, true, "DEADBEEF"}, {0xABC, 2, true, "ABC"},      {0, 0, true, "0"},
        {0xA, 3, false, "00a"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(PROGSHARED::convert_dword_to_hex_string(c.value, c.digits, c.upper), c.text) << c.text;
}

TEST(Progshared, WholeFileAndLineReadsGiveTheBytesOrNothing) {
    test_support::TempDir dir;
    // Larger than one read block, every byte value inside.
    std::vector<uint8_t> data(300001);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    test_support::write_bytes(dir / "image.bin", data);
    size_t size = 1;
    std::unique_ptr<unsigned char[]> bytes(PROGSHARED::pgm_open_input_bin_file((dir / "image.bin").string(), size));
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(size, data.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.get(), bytes.get() + size), data);

    test_support::write_text(dir / "empty.bin", "");
    bytes.reset(PROGSHARED::pgm_open_input_bin_file((dir / "empty.bin").string(), size));
    EXPECT_NE(bytes, nullptr);
    EXPECT_EQ(size, 0u);
    for (const std::string& unreadable : {(dir / "absent.bin").string(), dir.path().string()}) {
        size = 5;
        EXPECT_EQ(PROGSHARED::pgm_open_input_bin_file(unreadable, size), nullptr) << unreadable;
        EXPECT_EQ(size, 0u) << unreadable;
    }

    // Lines: "\r\n" and "\n" ends, a last line without an end, blank lines.
    test_support::write_text(dir / "trace.txt", "first\r\n  second \t\n\n   \nlast");
    std::vector<std::string> lines{"old"};
    ASSERT_TRUE(PROGSHARED::pgm_open_input_file((dir / "trace.txt").string(), lines, 0, false, true));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "last"}));
    ASSERT_TRUE(PROGSHARED::pgm_open_input_file((dir / "trace.txt").string(), lines, 0, true, false));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "  second \t", "", "   ", "last"}));
    ASSERT_TRUE(PROGSHARED::pgm_open_input_file((dir / "empty.bin").string(), lines, 0, false, true));
    EXPECT_TRUE(lines.empty());
    lines = {"old"};
    EXPECT_FALSE(PROGSHARED::pgm_open_input_file((dir / "absent.txt").string(), lines, 0, false, true));
    EXPECT_TRUE(lines.empty());
}

// A DAT frame: its label, then the bytes in upper-case hexadecimal, the
// asked count a line.
TEST(Progshared, DatFramesPrintTheirLabelThenTheirBytes) {
    const unsigned char data[5] = {0x00, 0xAB, 0x7F, 0x10, 0xFF};
    struct CASE {
        int per_line;
        uint64_t n;
        const char* text;
    };
    const CASE cases[] = {
        {2, 5, "L\n00 AB\n7F 10\nFF\n"},
        {4, 4, "L\n00 AB 7F 10\n"},
        {16, 5, "L\n00 AB 7F 10 FF\n"},
        {0, 2, "L\n00\nAB\n"},
        {2, 0, "L\n"},
    };
    for (const CASE& c : cases) {
        std::ostringstream out;
        EXPECT_TRUE(PROGSHARED::print_dat_file(out, data, c.n, c.per_line, "L")) << c.per_line;
        EXPECT_EQ(out.str(), c.text) << c.per_line;
    }
    // 200,000 bytes cross the writer's block size whole.
    std::vector<unsigned char> big(200000, 0x5A);
    std::ostringstream out;
    ASSERT_TRUE(PROGSHARED::print_dat_file(out, big.data(), big.size(), 8, "big"));
    EXPECT_EQ(out.str().size(), 4 + 200000 * 3);
    EXPECT_EQ(out.str().substr(4, 24), "5A 5A 5A 5A 5A 5A 5A 5A\n");
}

}  // namespace progshared_test
