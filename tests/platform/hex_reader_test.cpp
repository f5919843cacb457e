// Tests of the hexadecimal-record reader (PGMIO_HEX_READER): files written
// by srec_cat and by our own writer read back to the same bytes at the same
// addresses, the block list (merging, bases, order), byte swapping, the
// start-address records that change nothing, and refused files that post
// nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_file_options.h"
#include "pgmio_hexout.h"
#include "progshared/pgmio_hex_reader.h"
#include "support/test_support.h"

namespace hex_reader_test {

namespace {

using test_support::TempDir;

struct BLOCK {
    uint32_t start, end, base;
    std::vector<uint8_t> data;
    bool operator==(const BLOCK&) const = default;
};

std::ostream& operator<<(std::ostream& os, const BLOCK& b) {
    os << "{start 0x" << std::hex << b.start << ", end 0x" << b.end << ", base 0x" << b.base << ", bytes";
    for (uint8_t v : b.data) os << ' ' << unsigned{v};
    return os << std::dec << '}';
}

std::vector<BLOCK> blocks_of(const PGMIO_HEX_READER& reader) {
    std::vector<BLOCK> out;
    for (const PGMIO_HEX_DATA_BLOCK& b : *reader.get_data_list())
        out.push_back({b.get_start_address(), b.get_end_address(), b.get_base_offset(),
                       std::vector<uint8_t>(b.get_data(), b.get_data() + b.get_size())});
    return out;
}

// Every byte at its address (base + start + i); a later block wins.
std::map<uint32_t, uint8_t> bytes_by_address(const PGMIO_HEX_READER& reader) {
    std::map<uint32_t, uint8_t> out;
    for (const PGMIO_HEX_DATA_BLOCK& b : *reader.get_data_list()) {
        const uint32_t at = b.get_base_offset() + b.get_start_address();
        for (std::size_t i = 0; i < b.get_size(); ++i) out[at + static_cast<uint32_t>(i)] = b.get_data()[i];
    }
    return out;
}

std::vector<uint8_t> pattern(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    return v;
}

// Reads `text` written to a file; fails the test when anything is posted.
struct READ {
    bool ok;
    std::vector<BLOCK> blocks;
};
READ read_text(const std::string& text, bool byte_swap = false) {
    TempDir dir;
    test_support::write_text(dir / "in.hex", text);
    MSG_RECORDER rec;
    PGMIO_HEX_READER reader;
    reader.set_file((dir / "in.hex").string());
    READ r{reader.read_hex_file(byte_swap, false), {}};
    EXPECT_TRUE(rec.records().empty()) << text;
    if (r.ok) {
        EXPECT_NE(reader.get_data_list(), nullptr);
        r.blocks = blocks_of(reader);
    } else {
        EXPECT_EQ(reader.get_data_list(), nullptr);
    }
    return r;
}

void run_srec_cat(const std::string& args) {
    const std::string cmd = "srec_cat " + args + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(HexReader, FilesOfSrecCatAndOfOurWriterGiveTheSameBytesAtTheSameAddresses) {
    TempDir dir;
    const std::vector<uint8_t> data = pattern(200000);
    const uint32_t start = 0x1FFF0;  // crosses several 64 KiB boundaries
    test_support::write_bytes(dir / "data.bin", data);
    const std::string bin = "'" + (dir / "data.bin").string() + "' -Binary -offset " + std::to_string(start);
    // Linear (04) and segment (02) base records, and a line length that is
    // not our writer's.
    run_srec_cat(bin + " -o '" + (dir / "linear.hex").string() + "' -I -Output_Block_Size=20");
    run_srec_cat(bin + " -o '" + (dir / "segment.hex").string() + "' -I -address-length=3");
    PGMIO_FILE_OPTIONS up;
    up.set_hex_address_count_up(true);
    up.set_hex_start_address(start);
    ASSERT_TRUE(pgmio_write_hexout_file((dir / "ours.hexout").string(), data.data(), uint64_t{data.size()} * 8, &up,
                                        false, true, false));

    std::map<uint32_t, uint8_t> expected;
    for (std::size_t i = 0; i < data.size(); ++i) expected[start + static_cast<uint32_t>(i)] = data[i];
    for (const char* name : {"linear.hex", "segment.hex", "ours.hexout"}) {
        MSG_RECORDER rec;
        PGMIO_HEX_READER reader;
        reader.set_file((dir / name).string());
        ASSERT_TRUE(reader.read_hex_file(false, false)) << name;
        EXPECT_TRUE(rec.records().empty()) << name;
        EXPECT_EQ(bytes_by_address(reader), expected) << name;
        // Sequential records become one block, whatever base records lie
        // between them.
        ASSERT_EQ(reader.get_data_list()->size(), 1u) << name;
        const PGMIO_HEX_DATA_BLOCK& b = reader.get_data_list()->front();
        EXPECT_EQ(uint64_t{b.get_base_offset()} + b.get_start_address(), start) << name;
        EXPECT_EQ(uint64_t{b.get_base_offset()} + b.get_end_address(), start + data.size() - 1) << name;
    }
}

TEST(HexReader, OurWriterCountingDownReadsBackToTheSameAddresses) {
    TempDir dir;
    const std::vector<uint8_t> data = pattern(70000);
    PGMIO_FILE_OPTIONS down;
    down.set_hex_address_count_up(false);
    down.set_hex_start_address(0x0FFFFFFF);
    ASSERT_TRUE(pgmio_write_hexout_file((dir / "down.hexout").string(), data.data(), uint64_t{data.size()} * 8,
                                        &down, false, true, false));
    PGMIO_HEX_READER reader;
    reader.set_file((dir / "down.hexout").string());
    ASSERT_TRUE(reader.read_hex_file(false, false));
    std::map<uint32_t, uint8_t> expected;
    for (std::size_t i = 0; i < data.size(); ++i) expected[0x0FFFFFFFu - static_cast<uint32_t>(i)] = data[i];
    EXPECT_EQ(bytes_by_address(reader), expected);
}

TEST(HexReader, BlocksHoldStartEndBaseAndBytes) {
    struct CASE {
        const char* name;
        std::string text;
        std::vector<BLOCK> blocks;
    };
    const CASE cases[] = {
        {"only the end record", ":00000001FF\n", {}},
        {"adjacent records merge", ":020010000102EB\n:02001200030ADF\n:00000001FF\n",
         {{0x10, 0x13, 0, {1, 2, 3, 0x0A}}}},
        {"a gap starts a block", ":020010000102EB\n:01001400FFEC\n:00000001FF\n",
         {{0x10, 0x11, 0, {1, 2}}, {0x14, 0x14, 0, {0xFF}}}},
        {"a record before the last block starts a block", ":020010000102EB\n:01000F0007E9\n:00000001FF\n",
         {{0x10, 0x11, 0, {1, 2}}, {0x0F, 0x0F, 0, {7}}}},
        {"linear base", ":020000040012E8\n:01FFFF0011F0\n:00000001FF\n", {{0xFFFF, 0xFFFF, 0x120000, {0x11}}}},
        {"segment base is value x 16", ":020000021234B6\n:01000100AA54\n:00000001FF\n",
         {{0x0001, 0x0001, 0x12340, {0xAA}}}},
        {"a run across a linear base keeps its first base",
         ":01FFFF0011F0\n:020000040001F9\n:0100000022DD\n:00000001FF\n", {{0xFFFF, 0x10000, 0, {0x11, 0x22}}}},
        {"a data record past offset FFFF continues linearly", ":02FFFF001122CD\n:00000001FF\n",
         {{0xFFFF, 0x10000, 0, {0x11, 0x22}}}},
        {"the last byte of the address space", ":02000004FFFFFC\n:01FFFF00AB56\n:00000001FF\n",
         {{0xFFFF, 0xFFFF, 0xFFFF0000, {0xAB}}}},
        {"empty data records add nothing", ":00001000F0\n:00000001FF\n", {}},
        {"blanks, CR LF, lower case and blank lines", "\r\n  :020010000a0bD9 \r\n\n:00000001ff\r\n",
         {{0x10, 0x11, 0, {0x0A, 0x0B}}}},
        {"the end record without a line end", ":0100000055AA\n:00000001FF", {{0, 0, 0, {0x55}}}},
        {"lines after the end record are not read", ":0100000055AA\n:00000001FF\nnot a record\n",
         {{0, 0, 0, {0x55}}}},
    };
    for (const CASE& c : cases) {
        const READ r = read_text(c.text);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.blocks, c.blocks) << c.name;
    }
}

TEST(HexReader, StartAddressRecordsChangeNothing) {
    const std::string plain = ":020010000102EB\n:02001200030ADF\n:00000001FF\n";
    const std::string with_starts =
        ":0400000300001234B3\n:020010000102EB\n:0400000512345678E3\n:02001200030ADF\n:00000001FF\n";
    const READ a = read_text(plain);
    const READ b = read_text(with_starts);
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(a.blocks, b.blocks);
    ASSERT_EQ(b.blocks.size(), 1u);
}

TEST(HexReader, ByteSwapExchangesTheBytesOfEach16BitWord) {
    struct CASE {
        const char* name;
        std::string text;
        std::vector<BLOCK> blocks;
    };
    const CASE cases[] = {
        {"whole words", ":0400100001020304E2\n:00000001FF\n", {{0x10, 0x13, 0, {2, 1, 4, 3}}}},
        // The missing half of a word is the erased value.
        {"odd start and even end", ":03001100010203E6\n:00000001FF\n", {{0x10, 0x13, 0, {1, 0xFF, 3, 2}}}},
        {"two blocks, each completed", ":01001100AA44\n:01002000BB24\n:00000001FF\n",
         {{0x10, 0x11, 0, {0xAA, 0xFF}}, {0x20, 0x21, 0, {0xFF, 0xBB}}}},
    };
    for (const CASE& c : cases) {
        const READ r = read_text(c.text, true);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.blocks, c.blocks) << c.name;
    }
}

TEST(HexReader, MalformedFilesAreRefusedWithNothingPosted) {
    struct CASE {
        const char* name;
        std::string text;
    };
    const CASE cases[] = {
        {"bad checksum", ":020010000102EC\n:00000001FF\n"},
        {"record type 06", ":00000006FA\n:00000001FF\n"},
        {"record type FF", ":000000FF01\n:00000001FF\n"},
        {"truncated line", ":020010000102\n:00000001FF\n"},
        {"data shorter than the count", ":030010000102EA\n:00000001FF\n"},
        {"data longer than the count", ":010010000102EB\n:00000001FF\n"},
        {"odd digit count", ":020010000102EB0\n:00000001FF\n"},
        {"not a hexadecimal digit", ":02001000010GEB\n:00000001FF\n"},
        {"no colon", "020010000102EB\n:00000001FF\n"},
        {"text after the record", ":020010000102EB x\n:00000001FF\n"},
        {"no end record", ":020010000102EB\n"},
        {"file cut inside the end record", ":020010000102EB\n:000000"},
        {"empty file", ""},
        {"base record of one byte", ":0100000412E9\n:00000001FF\n"},
        {"start address record of two bytes", ":020000051234B3\n:00000001FF\n"},
        {"data past the 32-bit address space", ":02000004FFFFFC\n:02FFFF00ABCD88\n:00000001FF\n"},
        {"a line longer than any record", ":" + std::string(5000, '0') + "\n:00000001FF\n"},
    };
    for (const CASE& c : cases) {
        const READ r = read_text(c.text);
        EXPECT_FALSE(r.ok) << c.name;
    }
    MSG_RECORDER rec;
    PGMIO_HEX_READER reader;
    reader.set_file("/nonexistent/folder/none.hex");
    EXPECT_FALSE(reader.read_hex_file(false, false));
    EXPECT_EQ(reader.get_data_list(), nullptr);
    EXPECT_TRUE(rec.records().empty());
}

TEST(HexReader, AFailedReadDropsTheListOfAnEarlierOne) {
    TempDir dir;
    test_support::write_text(dir / "good.hex", ":0100000055AA\n:00000001FF\n");
    test_support::write_text(dir / "bad.hex", ":0100000055AB\n:00000001FF\n");
    PGMIO_HEX_READER reader;
    reader.set_file((dir / "good.hex").string());
    ASSERT_TRUE(reader.read_hex_file(false, false));
    ASSERT_EQ(reader.get_data_list()->size(), 1u);
    reader.set_file((dir / "bad.hex").string());
    EXPECT_FALSE(reader.read_hex_file(false, false));
    EXPECT_EQ(reader.get_data_list(), nullptr);
}

}  // namespace

}  // namespace hex_reader_test
