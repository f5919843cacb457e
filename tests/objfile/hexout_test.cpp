// Hexadecimal-record output: exact records for both address directions,
// the extension rule, empty data, append calls, the Galloch fix-up, data
// that do not fit the 32-bit address space, failed writes leaving no file,
// and srec_cat reading the files back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_file_options.h"
#include "pgmio_hexout.h"
#include "support/test_support.h"

namespace hexout_test {

// A start address as the writer's refusal shows it.
inline std::string hex_start(uint32_t start) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(start));
    return text;
}

namespace {

using test_support::TempDir;

std::vector<uint8_t> counting(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string hex_of(const uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The data record a reader expects: count, offset, type 00, data, checksum.
std::string data_record(uint32_t offset, const std::vector<uint8_t>& bytes) {
    uint32_t sum = static_cast<uint32_t>(bytes.size()) + (offset >> 8) + (offset & 0xFF);
    for (uint8_t b : bytes) sum += b;
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X00", static_cast<unsigned>(bytes.size()), offset);
    char tail[3];
    std::snprintf(tail, sizeof tail, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return head + hex_of(bytes.data(), bytes.size()) + tail;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, std::size_t from, std::size_t n, bool reversed) {
    std::vector<uint8_t> out(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
    if (reversed) std::reverse(out.begin(), out.end());
    return out;
}

void set_options(PGMIO_FILE_OPTIONS& o, uint32_t start, bool up) {
    o.set_hex_start_address(start);
    o.set_hex_address_count_up(up);
}

// srec_cat's binary image of a hexadecimal-record file, from address `from`.
std::vector<uint8_t> srec_read(const std::filesystem::path& hex, const std::filesystem::path& dir, uint32_t from) {
    const std::filesystem::path bin = dir / "readback.bin";
    const std::string cmd = "srec_cat '" + hex.string() + "' -I -offset -" + std::to_string(from) + " -o '" +
                            bin.string() + "' -Binary 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return test_support::read_bytes(bin);
}

std::size_t entries_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
}

TEST(HexoutTest, CountingUpSplitsAtTheSegmentAndAt128Bytes) {
    TempDir dir;
    const std::vector<uint8_t> data = counting(300);
    PGMIO_FILE_OPTIONS o;
    set_options(o, 0x1FFF0, true);
    ASSERT_TRUE(pgmio_write_hexout_file((dir / "up.hexout").string(), data.data(), 300 * 8, &o, false, true, false));
    const std::vector<std::string> expected = {
        ":020000040001F9",
        data_record(0xFFF0, slice(data, 0, 16, false)),
        ":020000040002F8",
        data_record(0x0000, slice(data, 16, 128, false)),
        data_record(0x0080, slice(data, 144, 128, false)),
        data_record(0x0100, slice(data, 272, 28, false)),
        ":00000001FF"};
    EXPECT_EQ(lines_of(test_support::read_text(dir / "up.hexout")), expected);
    EXPECT_EQ(srec_read(dir / "up.hexout", dir.path(), 0x1FFF0), data);
}

TEST(HexoutTest, CountingDownReversesEachRecordAndWalksAddressesDown) {
    TempDir dir;
    const std::vector<uint8_t> data = counting(300);
    PGMIO_FILE_OPTIONS o;
    set_options(o, 0x1000F, false);
    ASSERT_TRUE(pgmio_write_hexout_file((dir / "down.hexout").string(), data.data(), 300 * 8, &o, false, true, false));
    const std::vector<std::string> expected = {
        ":020000040001F9",
        data_record(0x0000, slice(data, 0, 16, true)),
        ":020000040000FA",
        data_record(0xFF80, slice(data, 16, 128, true)),
        data_record(0xFF00, slice(data, 144, 128, true)),
        data_record(0xFEE4, slice(data, 272, 28, true)),
        ":00000001FF"};
    EXPECT_EQ(lines_of(test_support::read_text(dir / "down.hexout")), expected);
    // Byte k lies at 0x1000F - k.
    std::vector<uint8_t> image = srec_read(dir / "down.hexout", dir.path(), 0x1000F - 299);
    std::reverse(image.begin(), image.end());
    EXPECT_EQ(image, data);
}

TEST(HexoutTest, ExtensionHexoutOnlyWhenThePathHasNone) {
    TempDir dir;
    const uint8_t byte = 0x5A;
    PGMIO_FILE_OPTIONS o;
    set_options(o, 0, true);
    ASSERT_TRUE(pgmio_write_hexout_file((dir / "plain").string(), &byte, 8, &o, false, true, false));
    ASSERT_TRUE(pgmio_write_hexout_file((dir / "named.hex").string(), &byte, 8, &o, false, true, false));
    EXPECT_TRUE(std::filesystem::exists(dir / "plain.hexout"));
    EXPECT_TRUE(std::filesystem::exists(dir / "named.hex"));
    EXPECT_FALSE(std::filesystem::exists(dir / "plain"));
    EXPECT_EQ(entries_in(dir.path()), 2u);
}

TEST(HexoutTest, ZeroBytesWriteOnlyTheEndRecordWhenAsked) {
    TempDir dir;
    PGMIO_FILE_OPTIONS o;
    set_options(o, 0x12345678, true);
    ASSERT_TRUE(pgmio_write_hexout_file((dir / "a.hexout").string(), nullptr, 0, &o, false, true, false));
    EXPECT_EQ(test_support::read_text(dir / "a.hexout"), ":00000001FF\n");
    ASSERT_TRUE(pgmio_write_hexout_file((dir / "b.hexout").string(), nullptr, 0, &o, false, false, false));
    EXPECT_EQ(test_support::read_text(dir / "b.hexout"), "");
}

TEST(HexoutTest, AppendCallsBuildOneFileWithOneEndRecord) {
    TempDir dir;
    const std::vector<uint8_t> data = counting(1000);
    const std::string path = (dir / "diff.hexout").string();
    PGMIO_FILE_OPTIONS o;
    set_options(o, 0, true);
    ASSERT_TRUE(pgmio_write_hexout_file(path, data.data(), 400 * 8, &o, false, false, true));
    o.set_hex_start_address(400);
    ASSERT_TRUE(pgmio_write_hexout_file(path, data.data() + 400, 300 * 8, &o, true, false, true));
    o.set_hex_start_address(700);
    ASSERT_TRUE(pgmio_write_hexout_file(path, data.data() + 700, 300 * 8, &o, true, true, true));
    const std::string text = test_support::read_text(path);
    EXPECT_EQ(text.find(":00000001FF"), text.size() - 12);
    EXPECT_EQ(srec_read(path, dir.path(), 0), data);
}

TEST(HexoutTest, GallochClearsBit5OfByte0x10001InACopyUnlessKept) {
    TempDir dir;
    std::vector<uint8_t> data(0x10010, 0xFF);
    PGMIO_FILE_OPTIONS o;
    set_options(o, 0, false);
    o.set_create_galloch_hex(true);  // also forces counting up
    ASSERT_TRUE(pgmio_write_hexout_file((dir / "g.hexout").string(), data.data(), data.size() * 8, &o, false, true,
                                        false));
    EXPECT_EQ(data[0x10001], 0xFF);
    std::vector<uint8_t> back = srec_read(dir / "g.hexout", dir.path(), 0);
    ASSERT_EQ(back.size(), data.size());
    EXPECT_EQ(back[0x10001], 0xDF);
    back[0x10001] = 0xFF;
    EXPECT_EQ(back, data);

    ASSERT_TRUE(pgmio_write_hexout_file((dir / "k.hexout").string(), data.data(), data.size() * 8, &o, false, true,
                                        true));
    EXPECT_EQ(srec_read(dir / "k.hexout", dir.path(), 0), data);

    std::vector<uint8_t> small(0x10001, 0);
    EXPECT_EQ(test_support::internal_error([&] {
                  pgmio_write_hexout_file((dir / "s.hexout").string(), small.data(), small.size() * 8, &o, false,
                                          true, false);
              }),
              "bit_count/8 > 65537");
}

TEST(HexoutTest, DataMustFitThe32BitAddressSpaceFromTheStart) {
    struct CASE {
        const char* what;
        uint32_t start;
        bool up;
        std::size_t n;
        bool fits;
    };
    const CASE cases[] = {
        {"up, one byte past 0xFFFFFFFF", 0xFFFFFF00u, true, 0x101, false},
        {"up, ends at 0xFFFFFFFF", 0xFFFFFF00u, true, 0x100, true},
        {"up from 0xFFFFFFFF, two bytes", 0xFFFFFFFFu, true, 2, false},
        {"down, one byte below 0", 0x10, false, 0x12, false},
        {"down, ends at 0", 0x10, false, 0x11, true},
        {"down from 0, one byte", 0, false, 1, true},
    };
    for (const CASE& c : cases) {
        TempDir dir;
        const std::vector<uint8_t> data = counting(c.n);
        PGMIO_FILE_OPTIONS o;
        set_options(o, c.start, c.up);
        const std::string path = (dir / "range.hexout").string();
        MSG_RECORDER rec;
        EXPECT_EQ(pgmio_write_hexout_file(path, data.data(), c.n * 8, &o, false, true, false), c.fits) << c.what;
        if (c.fits) {
            EXPECT_TRUE(rec.records().empty()) << c.what;
            const uint32_t low = c.up ? c.start : c.start - static_cast<uint32_t>(c.n - 1);
            std::vector<uint8_t> back = srec_read(path, dir.path(), low);
            if (!c.up) std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, data) << c.what;
            continue;
        }
        ASSERT_EQ(rec.records().size(), 1u) << c.what;
        EXPECT_EQ(rec.records()[0].id, 20398u) << c.what;
        EXPECT_EQ(rec.records()[0].text,
                  "Failed to create Hexadecimal (Kovar-format) file " + path +
                      ". The data do not fit the 32-bit address range counting " + (c.up ? "up" : "down") +
                          " from start address " + hex_start(c.start) + ".")
            << c.what;
        EXPECT_EQ(entries_in(dir.path()), 0u) << c.what;
        // Appending to an earlier file adds nothing to it either.
        test_support::write_text(path, "earlier\n");
        EXPECT_FALSE(pgmio_write_hexout_file(path, data.data(), c.n * 8, &o, true, true, false)) << c.what;
        EXPECT_EQ(test_support::read_text(path), "earlier\n") << c.what;
    }
}

TEST(HexoutTest, AFailedWriteReportsTheFileAndLeavesNoPartialFile) {
    TempDir dir;
    const std::vector<uint8_t> data = counting(64);
    PGMIO_FILE_OPTIONS o;
    set_options(o, 0, true);
    // The target is a folder: the finished temporary file cannot replace it.
    std::filesystem::create_directory(dir / "busy.hexout");
    {
        MSG_RECORDER rec;
        EXPECT_FALSE(pgmio_write_hexout_file((dir / "busy.hexout").string(), data.data(), 64 * 8, &o, false, true,
                                             false));
        ASSERT_EQ(rec.records().size(), 1u);
        EXPECT_EQ(rec.records()[0].id, 210006u);
        EXPECT_NE(rec.records()[0].text.find((dir / "busy.hexout").string()), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "busy.hexout"));
    EXPECT_EQ(entries_in(dir.path()), 1u);
    // A missing folder cannot be opened, with or without append.
    for (bool append : {false, true}) {
        MSG_RECORDER rec;
        EXPECT_FALSE(pgmio_write_hexout_file((dir / "no" / "x.hexout").string(), data.data(), 64 * 8, &o, append,
                                             true, false));
        EXPECT_EQ(rec.records().size(), 1u);
    }
    // An earlier file stays as it was when the new write fails.
    test_support::write_text(dir / "keep.hexout", "old");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    if (::geteuid() != 0) {  // folder modes do not bind the superuser
        MSG_RECORDER rec;
        EXPECT_FALSE(pgmio_write_hexout_file((dir / "keep.hexout").string(), data.data(), 64 * 8, &o, false, true,
                                             false));
        EXPECT_EQ(test_support::read_text(dir / "keep.hexout"), "old");
    }
    ::chmod(dir.path().c_str(), 0700);
}

TEST(HexoutTest, FormattersAndTheirContracts) {
    const uint8_t ela[2] = {0x00, 0x01};
    std::ostringstream os;
    pgmio_format_hex_typed_record(os, 2, 0, ela, 4);
    pgmio_format_hex_typed_record(os, 0, 0, nullptr, 1);
    const uint8_t data[3] = {0x01, 0x02, 0x03};
    pgmio_format_hex_record(os, 3, 0x0010, data, 0, true);
    pgmio_format_hex_record(os, 2, 0x0010, data, 1, false);
    EXPECT_EQ(os.str(), ":020000040001F9\n:00000001FF\n:03001000010203E7\n:02000F000302EA\n");
    std::vector<uint8_t> big(256, 0);
    EXPECT_EQ(test_support::internal_error([&] {
                  std::ostringstream sink;
                  pgmio_format_hex_record(sink, 256, 0, big.data(), 0, true);
              }),
              "data_length < 256");
    EXPECT_EQ(test_support::internal_error([&] {
                  TempDir dir;
                  pgmio_write_hexout_file((dir / "x").string(), big.data(), 12, nullptr, false, true, false);
              }),
              "bitstream_bit_count % 8 == 0");
}

}  // namespace

}  // namespace hexout_test
