// tools/containercheck.py, the container checker that shares no code with
// vellum (the end-to-end tests and `./dev run` judge brenna's files with
// it): run by /usr/bin/python3 on files built here byte by byte, with the
// CRC from the library's engine, and on the build's sample files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "progshared/crc_engine.h"
#include "support/test_support.h"

namespace containercheck_test {

namespace {

namespace fs = std::filesystem;

struct CHECK {
    int code = -1;
    std::string out;
};

// Runs the checker on `file` with `args`; stderr goes with stdout.
CHECK containercheck(const fs::path& file, const std::string& args = "") {
    const std::string command = "/usr/bin/python3 " + (fs::path(VELLUM_SOURCE_DIR) / "tools" / "containercheck.py").string() +
                                " '" + file.string() + "' " + args + " 2>&1";
    int status = 0;
    CHECK c;
    c.out = test_support::command_output(command, status);
    c.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

struct PACKET {
    uint16_t tag;
    std::vector<uint8_t> payload;
};

// A container of `type` and `version` holding `packets`, then the
// TERMINATOR with the CRC of the library's engine, low byte first.
std::vector<uint8_t> container(const std::string& type, uint16_t version, const std::vector<PACKET>& packets) {
    std::vector<uint8_t> b(type.begin(), type.end());
    b.resize(6, 0);
    put16(b, version);
    put32(b, uint32_t(packets.size() + 1));
    for (const PACKET& p : packets) {
        put16(b, p.tag);
        put32(b, uint32_t(p.payload.size()));
        b.insert(b.end(), p.payload.begin(), p.payload.end());
    }
    put16(b, 8);
    put32(b, 2);
    put16(b, uint16_t(pgmio_crc16_x25().compute(b.data(), b.size())));
    return b;
}

std::vector<uint8_t> text(const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// A data area of `bytes.size() * 8` bits.
std::vector<uint8_t> area(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> b;
    put32(b, 0);
    put16(b, 0);
    put32(b, uint32_t(bytes.size() * 8));
    put16(b, 1);
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}

class ContainerCheck : public ::testing::Test {
protected:
    test_support::TempDir dir;
    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        test_support::write_bytes(dir / name, bytes);
        return dir / name;
    }
};

TEST_F(ContainerCheck, TheTwentyByteMinimalFileIsSound) {
    const std::vector<uint8_t> minimal = container("SOF", 0, {});
    ASSERT_EQ(minimal.size(), 20u);
    const CHECK c = containercheck(write("min.sof", minimal), "--type SOF --tags 8 --list");
    EXPECT_EQ(c.code, 0) << c.out;
    EXPECT_EQ(c.out, "SOF version 0, 1 packets\n0 12 8 TERMINATOR 2\n");
}

// Every single-byte change of the minimal file breaks one rule (type text,
// version, count, tag, length or CRC): the checker refuses each.
TEST_F(ContainerCheck, EveryFlippedByteOfTheMinimalFileIsRefused) {
    const std::vector<uint8_t> minimal = container("POF", 1, {});
    for (size_t i = 0; i < minimal.size(); ++i) {
        std::vector<uint8_t> bad = minimal;
        bad[i] = uint8_t(~bad[i]);
        const CHECK c = containercheck(write("flip.pof", bad));
        EXPECT_EQ(c.code, 1) << "byte " << i << ": " << c.out;
        EXPECT_NE(c.out.find("containercheck: "), std::string::npos) << "byte " << i << ": " << c.out;
    }
}

TEST_F(ContainerCheck, LayoutRulesTable) {
    const std::vector<uint8_t> good = container("JIC", 0, {{2, text("DEV")}});
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<uint8_t> miscounted = good;
    miscounted[8] = 3;
    std::vector<uint8_t> padded = container("SOF", 0, {});
    padded[4] = 'X';  // "SOF\0X\0": not NUL-padded
    std::vector<uint8_t> two_terminators = container("SOF", 0, {{8, {0, 0}}});
    struct CASE {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* problem;  // empty: sound
    } cases[] = {
        {"sound JIC", good, ""},
        {"a six-character type text without NUL", container("PMSFXX", 0, {}), "unknown type text 'PMSFXX'"},
        {"PMSF fills five bytes", container("PMSF", 0, {}), ""},
        {"POF with version 0", container("POF", 0, {}), "version 0 for POF (must be 1)"},
        {"SOF with version 1", container("SOF", 1, {}), "version 1 for SOF (must be 0)"},
        {"SOF_1 is not a container kind", container("SOF_1", 0, {}), "unknown type text 'SOF_1'"},
        {"type text not NUL-padded", padded, "is not NUL-padded"},
        {"a byte after the TERMINATOR", trailing, "1 bytes after the TERMINATOR"},
        {"a TERMINATOR before the last", two_terminators, "bytes after the TERMINATOR"},
        {"cut inside the CRC", truncated, "past the end"},
        {"count says 3", miscounted, "packet count 3, file holds 2"},
        {"shorter than the header", {'P', 'O', 'F', 0, 0, 0, 1}, "shorter than the 12-byte header"},
        {"no TERMINATOR", {'S', 'O', 'F', 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0}, "no TERMINATOR"},
        {"a TERMINATOR of 4 bytes", container("SOF", 0, {{8, {0, 0, 0, 0}}}), "TERMINATOR of 4 bytes (must be 2)"},
    };
    for (const CASE& k : cases) {
        const CHECK c = containercheck(write("case.bin", k.bytes));
        if (std::string(k.problem).empty()) {
            EXPECT_EQ(c.code, 0) << k.name << ": " << c.out;
        } else {
            EXPECT_EQ(c.code, 1) << k.name << ": " << c.out;
            EXPECT_NE(c.out.find(k.problem), std::string::npos) << k.name << ": " << c.out;
        }
    }
}

TEST_F(ContainerCheck, RequestsTagsTextsPayloadsAndAreas) {
    const std::vector<uint8_t> bytes = {0x11, 0x22, 0x33};
    const fs::path file = write("x.pof", container("POF", 1, {{2, text("SYNASC4K")}, {17, area(bytes)}, {17, area({0x44})},
                                                             {23, {1, 2, 3, 4}}}));
    CHECK c = containercheck(file, "--type POF --tags 2,17,17,23,8 --text 2 --area 17:1 '" + (dir / "a1").string() +
                                       "' --area 17 '" + (dir / "a0").string() + "' --payload 23 '" +
                                       (dir / "p").string() + "'");
    ASSERT_EQ(c.code, 0) << c.out;
    EXPECT_EQ(c.out, "SYNASC4K\n");
    EXPECT_EQ(test_support::read_bytes(dir / "a0"), bytes);
    EXPECT_EQ(test_support::read_bytes(dir / "a1"), std::vector<uint8_t>{0x44});
    EXPECT_EQ(test_support::read_bytes(dir / "p"), (std::vector<uint8_t>{1, 2, 3, 4}));

    struct CASE {
        const char* name;
        std::string args;
        int code;
        const char* problem;
    } cases[] = {
        {"another type", "--type SOF", 1, "type POF, expected SOF"},
        {"another tag order", "--tags 2,17,23,17,8", 1, "tags 2,17,17,23,8, expected 2,17,23,17,8"},
        {"a third area", "--area 17:2 /dev/null", 1, "no packet 2 of tag 17 (2 present)"},
        {"not an area", "--area 23 /dev/null", 1, "tag 23 is not a data area"},
        {"a bad tag number", "--text x", 2, "invalid"},
    };
    for (const CASE& k : cases) {
        c = containercheck(file, k.args);
        EXPECT_EQ(c.code, k.code) << k.name << ": " << c.out;
        EXPECT_NE(c.out.find(k.problem), std::string::npos) << k.name << ": " << c.out;
    }
    // A data area whose bit count does not match its bytes.
    std::vector<uint8_t> short_area = area({1, 2});
    short_area[6] = 24;
    c = containercheck(write("y.sof", container("SOF", 0, {{17, short_area}})), "--area 17 /dev/null");
    EXPECT_EQ(c.code, 1);
    EXPECT_NE(c.out.find("24 bits in 2 bytes"), std::string::npos) << c.out;
}

// The build's samples, written by the library's container writer: sound,
// compressed ones after inflating, the flipped ones refused by their CRC.
TEST_F(ContainerCheck, BuildSamples) {
    const fs::path samples = fs::path(VELLUM_BINARY_DIR) / "samples";
    CHECK c = containercheck(samples / "synimg16.jic", "--type JIC --tags 1,2,3,17,18,19,27,28,26,30,35,8 --text 2 --text 27");
    EXPECT_EQ(c.code, 0) << c.out;
    EXPECT_EQ(c.out, "SYNIMG16\nSYNASC1K\n");
    c = containercheck(samples / "synimg16_compressed.sof", "--type SOF");
    EXPECT_EQ(c.code, 0) << c.out;
    c = containercheck(samples / "synimg16.pof", "--type POF");
    EXPECT_EQ(c.code, 0) << c.out;
    for (const char* flipped : {"synimg16_flipped.sof", "synimg16_flipped.pof"}) {
        c = containercheck(samples / flipped);
        EXPECT_EQ(c.code, 1) << flipped;
        EXPECT_NE(c.out.find("computed"), std::string::npos) << flipped << ": " << c.out;
    }
}

}  // namespace

}  // namespace containercheck_test
