// The output file writers beside the hexadecimal-record writer: raw
// programming data (bit reversal, the skip window in 64 bits), tabular text
// (exact layout, numbers equal to od's), hexadecimal records of a bit vector
// (records as laid out, read back by srec_cat, the 32-bit address refusal),
// a compressed raw binary read by gzip, the word position of the raw binary
// writer, each writer's file from a byte stream in pieces, the
// finished-or-nothing rule for every writer, and the secondary
// file of a partial-reconfiguration mask file through its interface.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_file_options.h"
#include "pgmio_hexout.h"
#include "pgmio_output_seam.h"
#include "pgmio_output_writers.h"
#include "pgmio_rbf_file_writer.h"
#include "streamkit/streamkit.h"
#include "flash/binding_scope.h"
#include "support/test_support.h"

namespace output_writers_test {

// A start address as the writer's refusal shows it.
inline std::string hex_start(uint32_t start) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(start));
    return text;
}

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;
using test_support::read_bytes;
using test_support::read_text;

PGMIO_BIT_VECTOR vector_of(const BYTES& bytes) {
    PGMIO_BIT_VECTOR v(uint64_t{bytes.size()} * 8, false, PGMIO_GENERAL_BV_FRAME);
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), v.get_base_address());
    return v;
}

BYTES pattern(size_t n, unsigned seed = 1) {
    BYTES out(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

size_t files_in(const fs::path& dir) {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

std::string shell(const std::string& command) {
    int status = -1;
    const std::string out = test_support::command_output(command, status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

class OutputWriters : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { htl_test_clear_write_failure(); }
    std::string at(const std::string& name) const { return (m_dir / name).string(); }

    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
};

// ---- raw programming data

TEST_F(OutputWriters, RawProgrammingDataReversesAndSkipsAsAsked) {
    const BYTES data = {0x01, 0x80, 0x0F, 0xC4};
    struct CASE {
        const char* name;
        uint32_t skip_start;
        uint32_t skip_length;
        bool reverse;
        BYTES expected;
    };
    const CASE cases[] = {
        {"unchanged", 0, 0, false, {0x01, 0x80, 0x0F, 0xC4}},
        {"reversed", 0, 0, true, {0x80, 0x01, 0xF0, 0x23}},
        {"the first byte skipped", 0, 1, true, {0x01, 0xF0, 0x23}},
        {"a window in the middle", 1, 2, false, {0x01, 0xC4}},
        {"a window past the end", 3, 9, false, {0x01, 0x80, 0x0F}},
        {"a start past the end", 9, 1, false, {0x01, 0x80, 0x0F, 0xC4}},
        // start + length - 1 wraps to 0 in 32 bits, which skipped nothing.
        {"a window reaching past 4 GiB", 1, 0xFFFFFFFFu, false, {0x01}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pgmio_write_rpd_file(FIO_PATH(at("x.rbf")), data.data(), 8 * data.size(), c.skip_start,
                                         c.skip_length, c.reverse));
        EXPECT_EQ(read_bytes(m_dir / "x.rpd"), c.expected);
    }
    EXPECT_FALSE(fs::exists(m_dir / "x.rbf"));
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(OutputWriters, RawProgrammingDataOfLargeDataMatchesByteByByteReversal) {
    // Three 1 MiB blocks and a piece: the block seams keep their bytes.
    const BYTES data = pattern((3u << 20) + 5);
    ASSERT_TRUE(pgmio_write_rpd_file(FIO_PATH(at("big")), data.data(), 8 * uint64_t{data.size()}, 7, 1u << 20, true));
    BYTES expected;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i >= 7 && i < 7 + (1u << 20)) continue;
        uint8_t b = data[i], r = 0;
        for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
        expected.push_back(r);
    }
    EXPECT_EQ(read_bytes(m_dir / "big.rpd"), expected);
}

// The conversion engine's raw-data call is the writer itself.
TEST_F(OutputWriters, TheEngineSeamWritesRawProgrammingData) {
    const BYTES data = {0x12, 0x34};
    EXPECT_TRUE(pgmio_f2p_seam_production_write_rpd_file(FIO_PATH(at("design.rbf")), data.data(), 16, 0, 0, true));
    EXPECT_EQ(read_bytes(m_dir / "design.rpd"), (BYTES{0x48, 0x2C}));
    EXPECT_TRUE(m_recorder.records().empty());
}

// ---- tabular text

TEST_F(OutputWriters, TabularTextLaysOutSixteenCellsALine) {
    BYTES bytes(17);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    const PGMIO_BIT_VECTOR v = vector_of(bytes);
    ASSERT_TRUE(pgmio_write_ttf_file(FIO_PATH(at("t.rbf")), &v));
    EXPECT_EQ(read_text(m_dir / "t.ttf"),
              "  0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,\n 16");

    const PGMIO_BIT_VECTOR line = vector_of({255, 100, 99, 10, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 200, 42});
    ASSERT_TRUE(pgmio_write_ttf_file(FIO_PATH(at("line.ttf")), &line));
    EXPECT_EQ(read_text(m_dir / "line.ttf"),
              "255,100, 99, 10,  9,  0,  1,  2,  3,  4,  5,  6,  7,  8,200, 42\n");
    const PGMIO_BIT_VECTOR empty = vector_of({});
    ASSERT_TRUE(pgmio_write_ttf_file(FIO_PATH(at("empty.ttf2")), &empty));
    EXPECT_EQ(read_text(m_dir / "empty.ttf2"), "");
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(OutputWriters, TabularTextNumbersAreTheBytesAsOdReadsThem) {
    // More than one formatting block (1 MiB of text is 262,144 cells).
    const BYTES data = pattern(300000, 7);
    const PGMIO_BIT_VECTOR v = vector_of(data);
    ASSERT_TRUE(pgmio_write_ttf_file(FIO_PATH(at("od.ttf")), &v));
    test_support::write_bytes(m_dir / "od.bin", data);
    const std::string ttf = shell("tr -s ', ' '\\n\\n' < '" + at("od.ttf") + "' | grep -v '^$'");
    const std::string od = shell("od -An -tu1 -v '" + at("od.bin") + "' | tr -s ' ' '\\n' | grep -v '^$'");
    EXPECT_EQ(std::count(ttf.begin(), ttf.end(), '\n'), 300000);
    EXPECT_TRUE(ttf == od);
}

// ---- hexadecimal records of a bit vector

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(OutputWriters, HexRecordsOfAVectorAreLaidOutAsTheByteWriterLaysThem) {
    BYTES data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    const PGMIO_BIT_VECTOR v = vector_of(data);
    struct CASE {
        const char* name;
        uint32_t start;
        bool up;
        std::vector<std::string> heads;  // each record's first nine characters and, for ELA, whole
    };
    const CASE cases[] = {
        {"up from 0x1FFF0", 0x1FFF0, true,
         {":020000040001F9", ":10FFF000", ":020000040002F8", ":80000000", ":80008000", ":1C010000",
          ":00000001FF"}},
        {"down from 0x1000F", 0x1000F, false,
         {":020000040001F9", ":10000000", ":020000040000FA", ":80FF8000", ":80FF0000", ":1CFEE400",
          ":00000001FF"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_FILE_OPTIONS options;
        options.set_hex_start_address(c.start);
        options.set_hex_address_count_up(c.up);
        const std::string path = at(std::string(c.up ? "up" : "down"));
        ASSERT_TRUE(pgmio_write_hex_records(FIO_PATH(path), &v, &options));
        // The same records as the byte writer's.
        ASSERT_TRUE(pgmio_write_hexout_file(FIO_PATH(path + "_bytes"), data.data(), 8 * data.size(), &options, false,
                                            true, false));
        const std::string text = read_text(path + ".hexout");
        EXPECT_EQ(text, read_text(path + "_bytes.hexout"));
        const std::vector<std::string> lines = lines_of(text);
        ASSERT_EQ(lines.size(), c.heads.size());
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, c.heads[i].size()), c.heads[i]) << i;
    }
    // Counting down, the first record holds bytes 15..0 in that order.
    EXPECT_EQ(lines_of(read_text(at("down.hexout")))[1], ":100000000F0E0D0C0B0A0908070605040302010078");

    // srec_cat reads the upward file back as the vector's bytes.
    shell("srec_cat '" + at("up.hexout") + "' -I -offset -0x1FFF0 -o '" + at("up.bin") + "' -Binary 2>&1");
    EXPECT_EQ(read_bytes(m_dir / "up.bin"), data);
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(OutputWriters, HexRecordsOfAnEmptyVectorAreTheAddressAndEndRecords) {
    const PGMIO_BIT_VECTOR empty = vector_of({});
    PGMIO_FILE_OPTIONS options;
    options.set_hex_start_address(0x12345678);
    ASSERT_TRUE(pgmio_write_hex_records(FIO_PATH(at("e.hex")), &empty, &options));
    EXPECT_EQ(read_text(m_dir / "e.hex"), ":020000041234B4\n:00000001FF\n");
    // Galloch data are left to the byte writer: the vector's writer counts
    // by hex_address_count_up alone and changes no byte.
    options.set_create_galloch_hex(true);
    const PGMIO_BIT_VECTOR one = vector_of({0xFF});
    ASSERT_TRUE(pgmio_write_hex_records(FIO_PATH(at("g")), &one, &options));
    EXPECT_EQ(read_text(m_dir / "g.hexout"), ":020000041234B4\n:01567800FF32\n:00000001FF\n");
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(OutputWriters, TheVectorRecordFormatterIsTheByteRecordOfTheVectorsBytes) {
    const PGMIO_BIT_VECTOR v = vector_of({1, 2, 3, 4, 5});
    char out[PGMIO_HEX_RECORD_MAX_CHARS];
    const size_t n = pgmio_format_hex_vector_record(out, 3, 0x0010, v, 1, true);
    EXPECT_EQ(std::string(out, n), ":03001000020304E4\n");
    std::ostringstream os;
    pgmio_format_hex_vector_record(os, 2, 0x0011, v, 3, false);
    EXPECT_EQ(os.str(), ":020010000504E5\n");
    EXPECT_EQ(test_support::internal_error([&] { pgmio_format_hex_vector_record(out, 3, 0, v, 3, true); }),
              "start + count <= bit vector bytes");
}

// ---- raw binary

TEST_F(OutputWriters, ACompressedRawBinaryIsTheBytesAfterGzip) {
    const BYTES data = pattern(70000, 3);
    const PGMIO_BIT_VECTOR v = vector_of(data);
    ASSERT_TRUE(pgmio_write_rbf_file(FIO_PATH(at("z.rbf")), &v, true, 0x11223344, 16));
    shell("gzip -dc < '" + at("z.rbf") + "' > '" + at("z.plain") + "'");
    BYTES expected = data;
    expected[16] = 0x44, expected[17] = 0x33, expected[18] = 0x22, expected[19] = 0x11;
    EXPECT_EQ(read_bytes(m_dir / "z.plain"), expected);
}

// A word of 0 asks for no change, so a vector too short for the position is
// written whole; a real word there would be written past the vector.
TEST_F(OutputWriters, AShortVectorTakesNoWord) {
    const BYTES data = pattern(10);
    const PGMIO_BIT_VECTOR v = vector_of(data);
    ASSERT_TRUE(pgmio_write_rbf_file(FIO_PATH(at("s.rbf")), &v, false, 0, 16));
    EXPECT_EQ(read_bytes(m_dir / "s.rbf"), data);
    EXPECT_EQ(test_support::internal_error(
                  [&] { pgmio_write_rbf_file(FIO_PATH(at("w.rbf")), &v, false, 0xC0FFEE, 16); }),
              "vector shorter than word position + 4");
    EXPECT_FALSE(fs::exists(m_dir / "w.rbf"));
}

// ---- a byte stream in pieces

// Each writer makes from pieces of odd sizes (empty ones among them, runs
// that cross pieces: hex records of 128 bytes, the raw binary's word at byte
// 16, the raw programming data's skipped window) the file it makes from the
// same bytes as one vector.
TEST_F(OutputWriters, APieceWiseStreamIsWrittenAsItsBytesInOne) {
    const BYTES data = pattern(700, 9);
    const PGMIO_BIT_VECTOR whole = vector_of(data);
    const std::vector<std::vector<size_t>> layouts = {
        {700}, {1, 699}, {15, 2, 0, 3, 129, 1, 550}, {17, 128, 128, 0, 127, 300}, {699, 1}};
    PGMIO_FILE_OPTIONS down;
    down.set_hex_start_address(0x1000F);
    down.set_hex_address_count_up(false);
    PGMIO_FILE_OPTIONS up;
    up.set_hex_start_address(0x1FFC0);
    up.set_hex_address_count_up(true);
    struct FORM {
        const char* name;
        const char* file;
        std::function<bool(const FIO_PATH&, const PGMIO_BYTE_SPANS&)> pieces;
        std::function<bool(const FIO_PATH&)> one;
    };
    const FORM forms[] = {
        {"raw binary with its word", ".rbf",
         [](const FIO_PATH& p, const PGMIO_BYTE_SPANS& b) { return pgmio_write_rbf_file(p, b, false, 0xA1B2C3D4, 16); },
         [&](const FIO_PATH& p) { return pgmio_write_rbf_file(p, &whole, false, 0xA1B2C3D4, 16); }},
        {"raw binary, gzip", ".rbf",
         [](const FIO_PATH& p, const PGMIO_BYTE_SPANS& b) { return pgmio_write_rbf_file(p, b, true, 0, 0); },
         [&](const FIO_PATH& p) { return pgmio_write_rbf_file(p, &whole, true, 0, 0); }},
        {"raw programming data, reversed and skipped", ".rpd",
         [](const FIO_PATH& p, const PGMIO_BYTE_SPANS& b) { return pgmio_write_rpd_file(p, b, 14, 160, true); },
         [&](const FIO_PATH& p) { return pgmio_write_rpd_file(p, data.data(), 8 * data.size(), 14, 160, true); }},
        {"raw programming data, skipped to the end", ".rpd",
         [](const FIO_PATH& p, const PGMIO_BYTE_SPANS& b) { return pgmio_write_rpd_file(p, b, 600, 900, false); },
         [&](const FIO_PATH& p) { return pgmio_write_rpd_file(p, data.data(), 8 * data.size(), 600, 900, false); }},
        {"tabular text", ".ttf", [](const FIO_PATH& p, const PGMIO_BYTE_SPANS& b) { return pgmio_write_ttf_file(p, b); },
         [&](const FIO_PATH& p) { return pgmio_write_ttf_file(p, &whole); }},
        {"hex records up", ".hexout",
         [&](const FIO_PATH& p, const PGMIO_BYTE_SPANS& b) { return pgmio_write_hex_records(p, b, &up); },
         [&](const FIO_PATH& p) { return pgmio_write_hex_records(p, &whole, &up); }},
        {"hex records down", ".hexout",
         [&](const FIO_PATH& p, const PGMIO_BYTE_SPANS& b) { return pgmio_write_hex_records(p, b, &down); },
         [&](const FIO_PATH& p) { return pgmio_write_hex_records(p, &whole, &down); }},
    };
    int n = 0;
    for (const FORM& form : forms) {
        const std::string one = at("one" + std::to_string(n));
        ASSERT_TRUE(form.one(FIO_PATH(one)));
        const BYTES expected = read_bytes(one + form.file);
        for (const std::vector<size_t>& layout : layouts) {
            SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(layout.size()) + " pieces from " +
                         std::to_string(layout.front()));
            PGMIO_BYTE_SPANS pieces;
            size_t offset = 0;
            for (size_t size : layout) {
                pieces.push_back({data.data() + offset, size});
                offset += size;
            }
            ASSERT_EQ(offset, data.size());
            const std::string path = at("pieces" + std::to_string(n++));
            ASSERT_TRUE(form.pieces(FIO_PATH(path), pieces));
            EXPECT_EQ(read_bytes(path + form.file), expected);
        }
    }
    EXPECT_TRUE(m_recorder.records().empty());
}

// ---- every writer: the whole file or none

struct WRITER {
    const char* name;
    const char* file;  // the file the writer makes from the path "<dir>/out"
    std::function<bool(const FIO_PATH&)> write;
    bool through_stream_hook;  // writes through the compressed-capable stream
};

const PGMIO_FILE_OPTIONS* counting_up() {
    static PGMIO_FILE_OPTIONS options;
    options.set_hex_address_count_up(true);
    return &options;
}

std::vector<WRITER> writers(const PGMIO_BIT_VECTOR& v) {
    const unsigned char* data = v.get_base_address();
    const uint64_t bits = v.get_bit_size();
    return {
        {"raw binary", "out.rbf", [&v](const FIO_PATH& p) { return pgmio_write_rbf_file(p, &v, false, 0, 0); }, true},
        {"raw programming data", "out.rpd",
         [data, bits](const FIO_PATH& p) { return pgmio_write_rpd_file(p, data, bits, 0, 0, true); }, true},
        {"tabular text", "out.ttf", [&v](const FIO_PATH& p) { return pgmio_write_ttf_file(p, &v); }, true},
        {"hex records", "out.hexout",
         [&v](const FIO_PATH& p) { return pgmio_write_hex_records(p, &v, counting_up()); }, false},
    };
}

TEST_F(OutputWriters, AFailedWriteLeavesNoFileAndKeepsAnEarlierOne) {
    const PGMIO_BIT_VECTOR v = vector_of(pattern(4096, 5));
    test_support::write_text(m_dir / "plain", "a regular file");
    for (const WRITER& w : writers(v)) {
        SCOPED_TRACE(w.name);
        // A path under a regular file cannot be created.
        m_recorder.clear();
        const FIO_PATH under(at("plain/out"));
        FIO_PATH shown(at("plain/" + std::string(w.file)));
        EXPECT_FALSE(w.write(under));
        ASSERT_EQ(m_recorder.records().size(), 1u);
        EXPECT_EQ(m_recorder.records()[0].id, 210006u);
        EXPECT_EQ(m_recorder.records()[0].text, "Can't save or open file " + shown.fullpath());

        // A write that fails half-way keeps the earlier file as it was.
        if (!w.through_stream_hook) continue;
        m_recorder.clear();
        test_support::write_text(m_dir / w.file, "earlier");
        htl_test_fail_writes_after(100);
        EXPECT_FALSE(w.write(FIO_PATH(at("out"))));
        htl_test_clear_write_failure();
        EXPECT_EQ(read_text(m_dir / w.file), "earlier");
        ASSERT_EQ(m_recorder.records().size(), 1u);
        EXPECT_EQ(m_recorder.records()[0].id, 210006u);
        EXPECT_EQ(m_recorder.records()[0].text, "Can't save or open file " + at(w.file));
        fs::remove(m_dir / w.file);
    }
    // Nothing but the regular file: no temporary file left behind.
    EXPECT_EQ(files_in(m_dir.path()), 1u);
}

TEST_F(OutputWriters, EachWriterTracesTheFileItWrites) {
    const PGMIO_BIT_VECTOR v = vector_of(pattern(16));
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(2));
    for (const WRITER& w : writers(v)) {
        SCOPED_TRACE(w.name);
        m_recorder.clear();
        ASSERT_TRUE(w.write(FIO_PATH(at("out"))));
        ASSERT_FALSE(m_recorder.debug_records().empty());
        EXPECT_EQ(m_recorder.debug_records()[0].text, "Writing " + at(w.file));
        EXPECT_EQ(m_recorder.debug_records()[0].level, 2u);
        EXPECT_TRUE(m_recorder.records().empty());  // a trace, not a message
    }
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(0));
}

TEST_F(OutputWriters, ExtensionsFollowEachWritersRule) {
    const PGMIO_BIT_VECTOR v = vector_of(pattern(8));
    struct CASE {
        const char* name;
        std::function<bool(const FIO_PATH&)> write;
        const char* given;
        const char* written;
    };
    const CASE cases[] = {
        {"rpd always", [&](const FIO_PATH& p) { return pgmio_write_rpd_file(p, v.get_base_address(), 64, 0, 0, false); },
         "a.rpdx", "a.rpd"},
        {"ttf kept", [&](const FIO_PATH& p) { return pgmio_write_ttf_file(p, &v); }, "b.ttf", "b.ttf"},
        {"ttf set", [&](const FIO_PATH& p) { return pgmio_write_ttf_file(p, &v); }, "c.txt", "c.ttf"},
        {"hex none", [&](const FIO_PATH& p) { return pgmio_write_hex_records(p, &v, counting_up()); }, "d", "d.hexout"},
        {"hex kept", [&](const FIO_PATH& p) { return pgmio_write_hex_records(p, &v, counting_up()); }, "e.hex", "e.hex"},
    };
    for (const CASE& c : cases) {
        ASSERT_TRUE(c.write(FIO_PATH(at(c.given)))) << c.name;
        EXPECT_TRUE(fs::exists(m_dir / c.written)) << c.name;
    }
    EXPECT_EQ(files_in(m_dir.path()), std::size(cases));
}

// Addresses wrap at 32 bits: counting down below 0 or up past 0xFFFFFFFF is
// refused before a file is made.
TEST_F(OutputWriters, HexRecordsThatLeaveTheAddressSpaceAreRefused) {
    const PGMIO_BIT_VECTOR v = vector_of(pattern(300));
    struct CASE {
        const char* name;
        uint32_t start;
        bool up;
        bool fits;
    };
    const CASE cases[] = {
        {"down from 5", 5, false, false},
        {"down from 299 ends at 0", 299, false, true},
        {"up to the last address", 0xFFFFFFFFu - 299, true, true},
        {"up past the last address", 0xFFFFFFFFu - 298, true, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        PGMIO_FILE_OPTIONS options;
        options.set_hex_start_address(c.start);
        options.set_hex_address_count_up(c.up);
        const FIO_PATH path(at("r.hexout"));
        EXPECT_EQ(pgmio_write_hex_records(path, &v, &options), c.fits);
        EXPECT_EQ(fs::exists(path.fullpath()), c.fits);
        if (!c.fits) {
            ASSERT_EQ(m_recorder.records().size(), 1u);
            EXPECT_EQ(m_recorder.records()[0].id, 20398u);
            EXPECT_EQ(m_recorder.records()[0].text,
                      "Failed to create Hexadecimal (Kovar-format) file " + path.fullpath() +
                          ". The data do not fit the 32-bit address range counting " + (c.up ? "up" : "down") +
                          " from start address " + hex_start(c.start) + ".");
        }
        fs::remove(path.fullpath());
    }
}

// ---- the secondary file of a partial-reconfiguration mask file


// A mask file that cannot be read stops the secondary file before the PR
// flow: only the reader's message, nothing written.
TEST_F(OutputWriters, TheMaskFilesSecondaryFileStopsAtAFailedRead) {
    PGMIO_FILE_OPTIONS options;
    PGMIO_ASSEMBLER_SCRIBE::write_pmsf_secondary_file(FIO_PATH(at("r.pmsf")), at("r.rbf"), &options, false, false);
    ASSERT_EQ(m_recorder.records().size(), 1u);
    EXPECT_EQ(m_recorder.records()[0].id, 210007u);
    EXPECT_EQ(m_recorder.records()[0].text.rfind("Can't locate programming file r.pmsf ", 0), 0u)
        << m_recorder.records()[0].text;
    EXPECT_EQ(files_in(m_dir.path()), 0u);
}

}  // namespace

}  // namespace output_writers_test
