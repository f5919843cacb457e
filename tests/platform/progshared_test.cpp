// progshared stand-in: where the parts list lies, reading it, and the two
// number conversions applied to installation data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "prefstore/prefstore.h"
#include "progshared/progshared.h"
#include "support/test_support.h"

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
