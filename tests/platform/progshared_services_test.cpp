// progshared's little-endian words, block digests, named switches,
// parameter files and the STAPL CRC step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bytecoder/jbc_writer.h"
#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"
#include "progshared/progshared.h"
#include "streamkit/streamkit.h"
#include "support/test_support.h"

namespace progshared_services_test {

namespace {

std::string hex_of(const unsigned char* bytes, size_t n) {
    return PROGSHARED::convert_byte_array_to_hex_string(bytes, static_cast<uint32_t>(n), false, false);
}

}  // namespace

// Stores and loads meet at every offset of a buffer, the bytes lie least
// significant first, and nothing outside the word is touched.
TEST(ProgsharedWords, StoresAndLoadsRoundTripLittleEndianAtOddOffsets) {
    for (size_t offset : {0u, 1u, 3u, 5u}) {
        SCOPED_TRACE(offset);
        unsigned char buffer[16];
        std::memset(buffer, 0xA5, sizeof buffer);
        PROGSHARED::put_dword(buffer + offset, 0x12345678u);
        EXPECT_EQ(buffer[offset], 0x78);
        EXPECT_EQ(buffer[offset + 3], 0x12);
        EXPECT_EQ(PROGSHARED::get_dword(buffer + offset), 0x12345678u);
        EXPECT_EQ(buffer[offset + 4], 0xA5);
        if (offset > 0) {
            EXPECT_EQ(buffer[offset - 1], 0xA5);
        }

        PROGSHARED::put_word(buffer + offset + 4, 0xBEEF);
        EXPECT_EQ(buffer[offset + 4], 0xEF);
        EXPECT_EQ(buffer[offset + 5], 0xBE);
        EXPECT_EQ(buffer[offset + 6], 0xA5);
        // The qword over both: the dword low, then the word, then the filler.
        EXPECT_EQ(PROGSHARED::get_qword(buffer + offset), 0xA5A5BEEF12345678ull);
    }
    unsigned char top[8];
    PROGSHARED::put_dword(top, 0xFFFFFFFFu);
    PROGSHARED::put_dword(top + 4, 0x80000001u);
    EXPECT_EQ(PROGSHARED::get_qword(top), 0x80000001FFFFFFFFull);
}

// FIPS 180-4 vectors for both lengths; other lengths and null data with a
// size are refused; MD5, on the same digest helper, still answers RFC 1321.
TEST(ProgsharedDigest, BlockShaGivesTheStandardDigestsOrNothing) {
    const std::string long_message =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
        "nopqrstu";
    struct CASE {
        std::string message;
        int n;
        const char* digest;
    };
    const CASE cases[] = {
        {"abc", 48,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"", 48, "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {long_message, 48,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {"abc", 64,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442364"
         "3ce80e2a9ac94fa54ca49f"},
        {"", 64,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
         "7a81a538327af927da3e"},
        {long_message, 64,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd"
         "26545e96e55b874be909"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 8) + " / " + std::to_string(c.n));
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.message.data());
        std::unique_ptr<unsigned char[]> digest(PROGSHARED::get_block_sha(bytes, c.message.size(), c.n));
        ASSERT_NE(digest, nullptr);
        EXPECT_EQ(hex_of(digest.get(), static_cast<size_t>(c.n)), c.digest);
        if (c.n == 48) {
            std::unique_ptr<unsigned char[]> same(PROGSHARED::get_block_sha384(bytes, c.message.size()));
            ASSERT_NE(same, nullptr);
            EXPECT_EQ(hex_of(same.get(), 48), c.digest);
        }
    }
    // The empty message may come as null data.
    std::unique_ptr<unsigned char[]> empty(PROGSHARED::get_block_sha(nullptr, 0, 48));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(hex_of(empty.get(), 48), cases[1].digest);

    const unsigned char abc[] = {'a', 'b', 'c'};
    for (int n : {0, 16, 20, 32, 47, 49, 63, 65, -48}) EXPECT_EQ(PROGSHARED::get_block_sha(abc, 3, n), nullptr) << n;
    EXPECT_EQ(PROGSHARED::get_block_sha(nullptr, 1, 48), nullptr);
    EXPECT_EQ(PROGSHARED::get_block_sha384(nullptr, 3), nullptr);

    EXPECT_EQ(HTL_MD5("abc").hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
    HTL_MD5 pieces;
    pieces.update("a");
    EXPECT_EQ(pieces.hex_digest(), "0cc175b9c0f1b6a831c399e269772661");  // peeked, not finished
    pieces.update("bc");
    pieces.finalize();
    EXPECT_EQ(pieces.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
}

// A switch read by name answers its setting, and the caller's default when
// the setting is absent or not a switch; the numbered form stays apart.
TEST(ProgsharedIni, SwitchesByNameAnswerTheSettingOrTheDefault) {
    struct CASE {
        const char* value;  // null: unset
        bool with_false;
        bool with_true;
    };
    const CASE cases[] = {{"on", true, true}, {"1", true, true}, {"off", false, false},
                          {"maybe", false, true}, {nullptr, false, true}};
    for (const CASE& c : cases) {
        cfg_test_clear();
        if (c.value != nullptr) cfg_test_set_value("pgmio_fuse_user_fuses_write", c.value);
        const std::string what = c.value != nullptr ? c.value : "unset";
        EXPECT_EQ(PROGSHARED_INI::get_boolean(std::string("pgmio_fuse_user_fuses_write"), false), c.with_false)
            << what;
        EXPECT_EQ(PROGSHARED_INI::get_boolean(std::string("pgmio_fuse_user_fuses_write"), true), c.with_true)
            << what;
        EXPECT_FALSE(PROGSHARED_INI::get_boolean(std::string("pgmio_fuse_write_control"), false)) << what;
    }
    cfg_test_clear();
}

// The STAPL CRC step is CRC-16/X-25 fed in pieces; the byte-code writer's
// step is the same function.
TEST(ProgsharedCrc, JamCrcStepGivesTheX25CheckValueInPieces) {
    const char* text = "123456789";
    EXPECT_EQ(static_cast<uint16_t>(~pgmio_jam_crc16_update(0xFFFF, text, 9)), 0x906E);
    uint16_t reg = 0xFFFF;
    for (size_t i = 0; i < 9; ++i) reg = pgmio_jam_crc16_update(reg, text + i, 1);
    EXPECT_EQ(static_cast<uint16_t>(~reg), 0x906E);
    EXPECT_EQ(pgmio_jam_crc16_update(0x1234, text, 0), 0x1234);
    EXPECT_EQ(jbc_crc16_x25_update(0xFFFF, text, 9), pgmio_jam_crc16_update(0xFFFF, text, 9));
}

class ProgsharedParamFile : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name, const std::string& text) {
        const std::filesystem::path path = dir / name;
        test_support::write_text(path, text);
        return path;
    }
    test_support::TempDir dir;
};

// Names and values are trimmed, the value is everything after the first
// "=", comments and blank lines are skipped, CRLF reads like LF, and a
// write gives the lines in name byte order that read back the same.
TEST_F(ProgsharedParamFile, ReadsTheSyntaxAndWritesItBackInNameOrder) {
    const std::string text =
        "# fuse settings\r\n"
        "\r\n"
        "  zeta\t=  0x5  \r\n"
        "Alpha=a=b = c\r\n"
        "   # indented comment\n"
        "beta =\n"
        "\t\n"
        "gamma = last line without a break";
    PROGSHARED_PARAM_FILE_MANAGER manager;
    std::string error;
    ASSERT_TRUE(manager.read(file("in.fuse", text).string(), error)) << error;
    EXPECT_EQ(error, "");
    const std::map<std::string, std::string> expected = {
        {"zeta", "0x5"}, {"Alpha", "a=b = c"}, {"beta", ""}, {"gamma", "last line without a break"}};
    EXPECT_EQ(manager.values(), expected);

    EXPECT_TRUE(manager.set_value("delta", " 3, 17 ", true));
    EXPECT_TRUE(manager.set_value("zeta", "0x7", true));
    EXPECT_FALSE(manager.set_value("zeta", "0x9", false));
    for (const char* bad : {"", "  ", "two words", "a=b", "#hidden", "line\nbreak"})
        EXPECT_FALSE(manager.set_value(bad, "1", true)) << bad;
    EXPECT_FALSE(manager.set_value("epsilon", "x\ny", true));
    std::string value;
    ASSERT_TRUE(manager.get_value("zeta", value));
    EXPECT_EQ(value, "0x7");
    EXPECT_FALSE(manager.get_value("epsilon", value));

    const std::filesystem::path out = dir / "out.fuse";
    ASSERT_TRUE(manager.write(out.string(), error)) << error;
    EXPECT_EQ(test_support::read_text(out),
              "Alpha = a=b = c\nbeta = \ndelta = 3, 17\ngamma = last line without a break\nzeta = 0x7\n");
    PROGSHARED_PARAM_FILE_MANAGER again;
    ASSERT_TRUE(again.read(out.string(), error)) << error;
    EXPECT_EQ(again.values(), manager.values());

    // An empty manager writes an empty file, which reads as no values.
    PROGSHARED_PARAM_FILE_MANAGER empty;
    ASSERT_TRUE(empty.write(out.string(), error));
    ASSERT_TRUE(again.read(out.string(), error));
    EXPECT_TRUE(again.values().empty());
}

// Each refusal names its line (both lines for a repeated name) and leaves
// the values held before untouched.
TEST_F(ProgsharedParamFile, RefusalsNameTheLineAndKeepTheHeldValues) {
    const std::string long_line = "x = " + std::string(PROGSHARED_PARAM_FILE_MANAGER::MAX_LINE_BYTES, 'v') + "\n";
    const std::string line_at_limit =
        "x = " + std::string(PROGSHARED_PARAM_FILE_MANAGER::MAX_LINE_BYTES - 4, 'v') + "\r\n";
    struct CASE {
        const char* name;
        std::string text;
        const char* error;  // "" : read succeeds
    };
    const CASE cases[] = {
        {"no equals", "a = 1\n# note\nb 2\n", "line 3: no \"=\" between a name and its value"},
        {"empty name", "a = 1\r\n  = 2\r\n", "line 2: the name before \"=\" is empty"},
        {"blank in name", "two words = 1\n", "line 1: the name \"two words\" holds a blank"},
        {"name given twice", "a = 1\nb = 2\n\na=3\n", "lines 1 and 4: the name \"a\" is given twice"},
        {"names differ in case", "a = 1\nA = 2\n", ""},
        {"carriage return before a blank at the end", "a = 1\r\nb = 2\r ", "line 2: a carriage return inside the line"},
        {"carriage return inside a value", "a = 1\rb = 2\n", "line 1: a carriage return inside the line"},
        {"carriage return ends the file", "a = 1\r\nb = 2\r", ""},
        {"line over the limit", "a = 1\n" + long_line, "line 2: longer than 65536 bytes"},
        {"line at the limit", line_at_limit, ""},
        {"file over the limit", std::string(PROGSHARED_PARAM_FILE_MANAGER::MAX_FILE_BYTES + 1, '\n'),
         "the file is larger than 1048576 bytes"},
        {"file at the limit", std::string(PROGSHARED_PARAM_FILE_MANAGER::MAX_FILE_BYTES, '\n'), ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PROGSHARED_PARAM_FILE_MANAGER manager;
        ASSERT_TRUE(manager.set_value("held", "1", true));
        std::string error;
        const bool ok = manager.read(file("case.fuse", c.text).string(), error);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(manager.values().count("held"), 0u);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            ASSERT_EQ(manager.values().size(), 1u);
            EXPECT_EQ(manager.values().at("held"), "1");
        }
    }

    PROGSHARED_PARAM_FILE_MANAGER manager;
    std::string error;
    EXPECT_FALSE(manager.read((dir / "missing.fuse").string(), error));
    EXPECT_EQ(error, "the file cannot be read");
}

// A write that cannot finish leaves no file and says why; an older file at
// the target stays as it was.
TEST_F(ProgsharedParamFile, FailedWriteLeavesNoFile) {
    PROGSHARED_PARAM_FILE_MANAGER manager;
    ASSERT_TRUE(manager.set_value("a", "1", true));
    std::string error;
    const std::filesystem::path under_file = file("plain", "x") / "out.fuse";
    EXPECT_FALSE(manager.write(under_file.string(), error));
    EXPECT_EQ(error, "the file cannot be written");

    std::filesystem::create_directory(dir / "taken.fuse");
    EXPECT_FALSE(manager.write((dir / "taken.fuse").string(), error));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.fuse"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "taken.fuse"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"plain", "taken.fuse"}));
}

}  // namespace progshared_services_test
