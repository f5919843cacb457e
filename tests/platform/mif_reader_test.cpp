// Tests of the memory-initialization file reader (PGMIO_MIF_READER): the
// bit layout, ranges, radixes and comments of hand-written files, the caps,
// and refused files that post nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "progshared/pgmio_mif_reader.h"
#include "support/test_support.h"

namespace mif_reader_test {

namespace {

using test_support::TempDir;

struct READ {
    bool ok;
    uint64_t bits;
    std::vector<uint8_t> bytes;
};

READ read_mif(const std::string& text) {
    TempDir dir;
    test_support::write_text(dir / "in.mif", text);
    MSG_RECORDER rec;
    PGMIO_MIF_READER reader;
    reader.set_file((dir / "in.mif").string());
    READ r{reader.can_read_mif_file(true), reader.get_bit_size(), {}};
    EXPECT_TRUE(rec.records().empty()) << text;
    if (r.ok) {
        EXPECT_NE(reader.get_data(), nullptr);
        r.bytes.assign(reader.get_data(), reader.get_data() + (r.bits + 7) / 8);
    } else {
        EXPECT_EQ(reader.get_data(), nullptr);
        EXPECT_EQ(reader.get_bit_size(), 0u);
    }
    return r;
}

std::string mif(const std::string& header, const std::string& content) {
    return header + "\nCONTENT BEGIN\n" + content + "\nEND;\n";
}

TEST(MifReader, WordsLandAtAddressTimesWidthLeastSignificantBitFirst) {
    struct CASE {
        const char* name;
        std::string text;
        uint64_t bits;
        std::vector<uint8_t> bytes;
    };
    const CASE cases[] = {
        {"bytes in hex", mif("WIDTH=8; DEPTH=4; ADDRESS_RADIX=HEX; DATA_RADIX=HEX;", "0 : 12; 3 : fE;"), 32,
         {0x12, 0, 0, 0xFE}},
        {"16-bit words are little-endian bytes", mif("WIDTH=16; DEPTH=2;", "1 : ABCD;"), 32, {0, 0, 0xCD, 0xAB}},
        // Word a at bit 3a: 5 (101) at bits 3-5, 7 (111) at bits 6-8.
        {"3-bit words straddle bytes", mif("WIDTH=3; DEPTH=3; DATA_RADIX=BIN;", "1 : 101; 2 : 111;"), 9,
         {0b11101000, 0b1}},
        {"several values fill consecutive words", mif("WIDTH=8; DEPTH=4;", "1 : 1 2 3;"), 32, {0, 1, 2, 3}},
        {"a range repeats its values in turn", mif("WIDTH=8; DEPTH=6;", "[0..4] : A B;"), 48,
         {0xA, 0xB, 0xA, 0xB, 0xA, 0}},
        {"a later statement overwrites", mif("WIDTH=4; DEPTH=2;", "[0..1] : F; 0 : 0;"), 8, {0xF0}},
        {"radix OCT", mif("WIDTH=8; DEPTH=2; DATA_RADIX=OCT;", "1 : 377;"), 16, {0, 0xFF}},
        {"radix DEC and UNS", mif("WIDTH=8; DEPTH=2; DATA_RADIX=DEC;", "0 : 200; 1 : 7;"), 16, {200, 7}},
        {"negative DEC is two's complement", mif("WIDTH=12; DEPTH=1; DATA_RADIX=DEC;", "0 : -1;"), 12,
         {0xFF, 0x0F}},
        {"most negative DEC value", mif("WIDTH=8; DEPTH=1; DATA_RADIX=DEC;", "0 : -128;"), 8, {0x80}},
        {"address radix DEC", mif("WIDTH=8; DEPTH=12; ADDRESS_RADIX=DEC;", "10 : 55;"), 96,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0}},
        {"address radix BIN range", mif("WIDTH=8; DEPTH=4; ADDRESS_RADIX=BIN;", "[10..11] : 9;"), 32,
         {0, 0, 9, 9}},
        {"words not given are 0", mif("WIDTH=8; DEPTH=3;", ""), 24, {0, 0, 0}},
        {"comments of both forms and any case",
         "-- header\n% a comment\n over lines %\nwidth = 8 ; Depth = 2;\ncontent -- x\nbegin\n"
         "0 : 1; % 1 : 2; %\n-- 1 : 3;\nend;\n-- trailer\n",
         16,
         {1, 0}},
        {"a wide word", mif("WIDTH=72; DEPTH=1;", "0 : 010203040506070809;"), 72,
         {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"no semicolon after END", "WIDTH=8;DEPTH=1;CONTENT BEGIN 0:5; END", 8, {5}},
    };
    for (const CASE& c : cases) {
        const READ r = read_mif(c.text);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.bits, c.bits) << c.name;
        EXPECT_EQ(r.bytes, c.bytes) << c.name;
    }
}

TEST(MifReader, MalformedFilesAndFilesAboveTheCapsAreRefusedWithNothingPosted) {
    struct CASE {
        const char* name;
        std::string text;
    };
    const CASE cases[] = {
        {"empty file", ""},
        {"no WIDTH", "DEPTH=2; CONTENT BEGIN END;"},
        {"no DEPTH", "WIDTH=2; CONTENT BEGIN END;"},
        {"WIDTH 0", "WIDTH=0; DEPTH=2; CONTENT BEGIN END;"},
        {"WIDTH above the cap", "WIDTH=4097; DEPTH=1; CONTENT BEGIN END;"},
        {"bits above the cap", "WIDTH=4096; DEPTH=262145; CONTENT BEGIN END;"},
        {"DEPTH beyond 64 bits", "WIDTH=1; DEPTH=99999999999999999999; CONTENT BEGIN END;"},
        {"unknown statement", "WIDTH=8; DEPTH=2; SIZE=3; CONTENT BEGIN END;"},
        {"unknown radix", "WIDTH=8; DEPTH=2; DATA_RADIX=SIX; CONTENT BEGIN END;"},
        {"no BEGIN", "WIDTH=8; DEPTH=2; CONTENT 0 : 1; END;"},
        {"no END", "WIDTH=8; DEPTH=2; CONTENT BEGIN 0 : 1;"},
        {"text after END", "WIDTH=8; DEPTH=2; CONTENT BEGIN END; 0 : 1;"},
        {"address at DEPTH", mif("WIDTH=8; DEPTH=2;", "2 : 1;")},
        {"values past DEPTH", mif("WIDTH=8; DEPTH=2;", "1 : 1 2;")},
        {"range past DEPTH", mif("WIDTH=8; DEPTH=2;", "[0..2] : 1;")},
        {"range backwards", mif("WIDTH=8; DEPTH=4;", "[2..1] : 1;")},
        {"value wider than WIDTH", mif("WIDTH=4; DEPTH=1;", "0 : 1F;")},
        {"DEC value wider than WIDTH", mif("WIDTH=8; DEPTH=1; DATA_RADIX=DEC;", "0 : 256;")},
        {"negative below the range", mif("WIDTH=8; DEPTH=1; DATA_RADIX=DEC;", "0 : -129;")},
        {"negative HEX value", mif("WIDTH=8; DEPTH=1;", "0 : -1;")},
        {"digit outside the radix", mif("WIDTH=8; DEPTH=1; DATA_RADIX=BIN;", "0 : 102;")},
        {"no value", mif("WIDTH=8; DEPTH=1;", "0 : ;")},
        {"no colon", mif("WIDTH=8; DEPTH=1;", "0 1;")},
        {"unterminated % comment", "WIDTH=8; DEPTH=1; % open\nCONTENT BEGIN END;"},
        {"a character of no token", mif("WIDTH=8; DEPTH=1;", "0 : 1 # 2;")},
    };
    for (const CASE& c : cases) {
        const READ r = read_mif(c.text);
        EXPECT_FALSE(r.ok) << c.name;
    }
    MSG_RECORDER rec;
    PGMIO_MIF_READER reader;
    reader.set_file("/nonexistent/folder/none.mif");
    EXPECT_FALSE(reader.can_read_mif_file(true));
    EXPECT_TRUE(rec.records().empty());
}

// A small file of many whole-memory ranges would otherwise make the reader
// write far more words than the file could describe one by one.
TEST(MifReader, RepeatedWholeMemoryRangesHaveALimit) {
    const std::string header = "WIDTH=8; DEPTH=1048576;";
    std::string few;
    for (int i = 0; i < 2; ++i) few += "[0..FFFFF] : 1;\n";
    EXPECT_TRUE(read_mif(mif(header, few)).ok);
    std::string many;
    for (int i = 0; i < 40; ++i) many += "[0..FFFFF] : 1;\n";
    EXPECT_FALSE(read_mif(mif(header, many)).ok);
}

TEST(MifReader, AFailedReadDropsTheDataOfAnEarlierOne) {
    TempDir dir;
    test_support::write_text(dir / "good.mif", mif("WIDTH=8; DEPTH=1;", "0 : 5;"));
    test_support::write_text(dir / "bad.mif", mif("WIDTH=8; DEPTH=1;", "1 : 5;"));
    PGMIO_MIF_READER reader;
    reader.set_file((dir / "good.mif").string());
    ASSERT_TRUE(reader.can_read_mif_file(true));
    EXPECT_EQ(reader.get_bit_size(), 8u);
    reader.set_file((dir / "bad.mif").string());
    EXPECT_FALSE(reader.can_read_mif_file(true));
    EXPECT_EQ(reader.get_data(), nullptr);
    EXPECT_EQ(reader.get_bit_size(), 0u);
}

}  // namespace

}  // namespace mif_reader_test
