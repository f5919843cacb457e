// The STAPL writer's arrays: array numbers, the shared and size-only
// declarations, the hexadecimal and compressed ("@") forms and their line
// rules, the compressor's stream (read back by the byte-code reader's
// decompressor and by the byte-code compiler), and the bit helpers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bytecoder/bytecoder.h"
#include "bytecoder/jbc_writer.h"
#include "objfile/stapl_text.h"
#include "pgmio_jam_compress.h"
#include "pgmio_jam_export.h"
#include "pgmio_jbc_export.h"
#include "progshared/crc_engine.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "jam_array_decode.h"

namespace jam_arrays_test {

namespace {

using BYTES = std::vector<unsigned char>;

using namespace jam_decode;

// Tokens of a compressed stream: (literal?, offset, length), checked against
// the declared byte count as they are read.
struct TOKEN {
    bool literal;
    uint32_t offset;
    uint32_t length;
};

struct STREAM_WALK {
    uint32_t n = 0;
    std::vector<TOKEN> tokens;
    bool copy_past_end = false;
};

STREAM_WALK walk(const BYTES& s, uint32_t window) {
    STREAM_WALK w;
    uint64_t bit = 0;
    auto read = [&](int bits) {
        uint32_t v = 0;
        for (int k = 0; k < bits; ++k, ++bit) v |= ((s[bit / 8] >> (bit % 8)) & 1u) << k;
        return v;
    };
    w.n = read(32);
    uint64_t produced = 0;
    while (produced < w.n) {
        if (read(1) == 0) {
            read(24);
            w.tokens.push_back({true, 0, 3});
            produced += 3;
        } else {
            const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(produced, window));
            int bits = 1;
            for (uint32_t v = limit >> 1; v != 0; v >>= 1) ++bits;
            const uint32_t offset = read(bits);
            const uint32_t length = read(8);
            w.tokens.push_back({false, offset, length});
            if (produced + length > w.n) w.copy_past_end = true;
            produced += length;
        }
    }
    return w;
}

uint32_t compress(const BYTES& in, BYTES* out, uint32_t capacity = 0) {
    out->assign(capacity != 0 ? capacity : in.size() + in.size() / 10 + 100, 0);
    const uint32_t got = pgmio_jam_compress(in.data(), static_cast<uint32_t>(in.size()), out->data(),
                                            static_cast<uint32_t>(out->size()), SVF_JAM_2);
    if (got != PGMIO_JAM_COMPRESS_OVERFLOW) out->resize(got);
    return got;
}

BYTES random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    BYTES b(n);
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    return b;
}

BYTES sparse_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    BYTES b(n, 0);
    for (size_t k = 0; k < n / 64; ++k) b[rng() % n] = static_cast<unsigned char>(1u << (rng() % 8));
    return b;
}

// The project's independent checker of STAPL text on `text` closed by its
// CRC statement: its exit code and what it printed.
std::pair<int, std::string> staplcheck(const std::string& text, const test_support::TempDir& dir) {
    const std::string file = (dir / "check.jam").string();
    test_support::write_text(file, stapl_test::with_crc(text));
    const std::string command = "/usr/bin/python3 " +
                                (std::filesystem::path(VELLUM_SOURCE_DIR) / "tools" / "staplcheck.py").string() + " " +
                                file + " 2>&1";
    int status = 0;
    const std::string out = test_support::command_output(command, status);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// ---- the writer ------------------------------------------------------------

class JamArrays : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        jam.out_stream = &out;
        jam.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVAN7000;
        jam.operation = PGMIO_JAM::SVF_PROGRAM;
    }
    void TearDown() override {
        jam.apl_release_buffer();
        SettingsFixture::TearDown();
    }
    void load(const BYTES& bytes, uint64_t bits) {
        jam.apl_release_buffer();
        ASSERT_TRUE(jam.apl_alloc_buffer(&jam.svf_apl_buffer, &jam.svf_apl_buffer_size,
                                         static_cast<unsigned>(std::max<size_t>(bytes.size(), 1))));
        std::copy(bytes.begin(), bytes.end(), jam.svf_apl_buffer);
        jam.svf_apl_buffer_index = bits;
    }
    // The text one array adds (after the shared declarations).
    std::string write(const BYTES& bytes, uint64_t bits, uint64_t part_bits = uint64_t{1} << 30) {
        load(bytes, bits);
        jam.apl_declared = true;
        out.str("");
        jam.apl_write_buffer_in_parts(part_bits);
        return out.str();
    }

    PGMIO_JAM jam;
    std::ostringstream out;
};

TEST_F(JamArrays, ArrayNumbersFollowModeOperationAndSelectors) {
    struct CASE {
        unsigned mode;
        int operation;
        const char* selectors;  // letters: s sector, n scan, e enhanced, c crc, r raw, v address, a/b/C erase,
                                // p bypass, q qpfl, g page address
        int io;
        unsigned number;  // 0: internal error `error`
        const char* error;
    };
    const CASE cases[] = {
        {1, 0, "", 0, 21, ""}, {1, 3, "", 0, 22, ""}, {2, 0, "", 0, 23, ""}, {2, 3, "", 0, 24, ""},
        {4, 5, "", 0, 93, ""}, {4, 4, "", 0, 42, ""}, {8, 8, "", 0, 98, ""}, {8, 0, "", 0, 50, ""},
        {16, 3, "", 0, 53, ""}, {32, 0, "", 0, 62, ""}, {32, 3, "", 0, 63, ""},
        {64, 8, "", 0, 106, ""}, {64, 6, "", 0, 99, ""}, {64, 0, "", 0, 100, ""},
        {128, 0, "sn", 0, 129, ""}, {128, 0, "s", 0, 130, ""}, {128, 0, "n", 0, 116, ""},
        {128, 0, "e", 0, 122, ""}, {128, 0, "", 0, 103, ""},
        {128, 9, "C", 0, 138, ""}, {128, 9, "sa", 0, 128, ""}, {128, 9, "sb", 0, 127, ""},
        {128, 9, "a", 0, 0, "Invalid JAM Array Number"}, {128, 9, "s", 0, 0, "Invalid JAM Array Number"},
        {128, 3, "cr", 0, 117, ""}, {128, 3, "r", 0, 118, ""}, {128, 3, "v", 0, 123, ""}, {128, 3, "", 0, 104, ""},
        {256, 1, "", 0, 108, ""}, {256, 2, "", 0, 110, ""}, {256, 3, "", 0, 0, "this->operation == SVF_PROGRAM_KEY"},
        {512, 3, "q", 1, 131, ""}, {512, 3, "q", 2, 132, ""}, {512, 3, "q", 4, 133, ""}, {512, 3, "q", 8, 216, ""},
        {512, 3, "q", 3, 0, "Invalid Quad IO Flash count"}, {512, 0, "qg", 0, 134, ""}, {512, 0, "q", 0, 137, ""},
        {512, 3, "p", 0, 124, ""}, {512, 3, "", 0, 114, ""}, {512, 0, "", 0, 112, ""},
        {1024, 8, "", 0, 173, ""}, {1024, 0, "", 0, 172, ""},
        {2048, 2, "", 0, 176, ""}, {2048, 0, "", 0, 177, ""}, {2048, 3, "", 0, 178, ""},
        {3, 0, "", 0, 0, "Unsupported mode"}, {0, 0, "", 0, 0, "Unsupported mode"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.operation) + "/" + c.selectors);
        PGMIO_JAM j;
        j.svf_mode = c.mode;
        j.operation = c.operation;
        const std::string sel = c.selectors;
        const auto has = [&sel](char k) { return sel.find(k) != std::string::npos; };
        j.sfl_sector = has('s');
        j.sfl_sector_scan = has('n');
        j.sfl_enhanced = has('e');
        j.sfl_crc_verify = has('c');
        j.sfl_raw_data = has('r');
        j.sfl_verify_address = has('v');
        j.sfl_erase_a = has('a');
        j.sfl_erase_b = has('b');
        j.sfl_erase_c = has('C');
        j.pfl_bypass_page = has('p');
        j.qpfl = has('q');
        j.qpfl_page_address = has('g');
        j.qpfl_io_count = c.io;
        if (c.number != 0) {
            EXPECT_EQ(j.apl_array_number(), c.number);
        } else {
            EXPECT_EQ(test_support::internal_error([&] { j.apl_array_number(); }), c.error);
        }
    }
    // The writer declares the array under that number.
    jam.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVAN9000;
    EXPECT_EQ(write({0x5}, 3), "BOOLEAN A23[3] = $\n5;\n");
}

TEST_F(JamArrays, SharedDeclarationsOnceAndTheSizeOnlyForms) {
    load({0x01}, 1);
    jam.cmp_file = false;
    jam.apl_write_buffer();
    jam.operation = PGMIO_JAM::SVF_VERIFY;
    jam.apl_write_buffer();
    EXPECT_EQ(out.str(),
              "BOOLEAN A96[1];\nINTEGER A97 = 1;\n"
              "BOOLEAN A21[1] = $\n1;\n\n"
              "BOOLEAN A22[1] = $\n1;\n\n");

    // A blank-check file declares sizes only: n plus the largest shift
    // register (at least 1).
    PGMIO_JAM blank;
    std::ostringstream text;
    blank.out_stream = &text;
    blank.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVAN7000;
    blank.n_files = 2;
    blank.set_blank_check_only_file(true);
    blank.apl_write_buffer();
    blank.operation = PGMIO_JAM::SVF_VERIFY;
    blank.apl_write_buffer();
    EXPECT_EQ(text.str(), "BOOLEAN A96[3];\nINTEGER A97 = 3;\nBOOLEAN A21[3];\nBOOLEAN A22[3];\n");

    // An examined device past the chain is refused before any list is read.
    PGMIO_JAM exam;
    exam.out_stream = &text;
    exam.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVAN7000;
    exam.n_files = 1;
    exam.set_exam_only_file(true);
    exam.set_exam_device_index(1);
    EXPECT_EQ(test_support::internal_error([&] { exam.apl_write_buffer(); }), "exam_device_index < n_files");
}

TEST_F(JamArrays, HexFormDigitsAndLineFeeds) {
    const BYTES ramp = [] {
        BYTES b(160);
        for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<unsigned char>(k * 7 + 1);
        return b;
    }();
    jam.cmp_file = false;
    // The first digit holds B mod 4 bits; bits above B are not written.
    EXPECT_EQ(write({0xFF, 0xFF}, 6), "BOOLEAN A21[6] = $\n3F;\n\n");
    EXPECT_EQ(write({0x2D, 0xF1}, 13), "BOOLEAN A21[13] = $\n112D;\n\n");
    struct CASE {
        uint64_t bits;
        std::vector<size_t> line_lengths;  // of the digit lines between "$" and ";"
        bool break_before_end;             // a line feed right before ";"
    };
    const CASE cases[] = {
        {256, {64}, true},           // a full 256 bits end their line
        {257, {64, 1}, false},       // the partial first digit makes the line 65 digits
        {258, {64, 1}, false},
        {512, {64, 64}, true},
        {1016, {64, 64, 64, 62}, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::string text = write(ramp, c.bits);
        const size_t start = text.find("$\n") + 2;
        const size_t end = text.find(';');
        const std::string body = text.substr(start, end - start);
        std::vector<size_t> lengths;
        std::istringstream lines(body);
        for (std::string line; std::getline(lines, line);) lengths.push_back(line.size());
        EXPECT_EQ(lengths, c.line_lengths);
        EXPECT_EQ(body.back() == '\n', c.break_before_end);
        EXPECT_EQ(text.substr(end), ";\n\n");
        EXPECT_EQ(bits_of(declarations(text).at("A21")), masked(ramp, c.bits));
    }
    // 1016 bits with compression asked for stay hexadecimal, with the
    // single line feed of svf_align_data after ";".
    jam.cmp_file = true;
    const std::string small = write(ramp, 1016);
    EXPECT_EQ(small.find("BOOLEAN A21[1016] = $\n"), 0u);
    EXPECT_EQ(small.substr(small.size() - 3), "1;\n");
    EXPECT_EQ(bits_of(declarations(small).at("A21")), masked(ramp, 1016));
}

TEST_F(JamArrays, EighteenZeroBytesCompressToTheKnownStream) {
    BYTES stream;
    ASSERT_EQ(compress(BYTES(18, 0), &stream), 12u);
    EXPECT_EQ(stream, (BYTES{0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3E, 0xD0, 0x06, 0xD9, 0x00}));
    const STREAM_WALK w = walk(stream, 8191);
    ASSERT_EQ(w.tokens.size(), 4u);
    EXPECT_TRUE(w.tokens[0].literal);
    const std::vector<std::pair<uint32_t, uint32_t>> matches = {{3, 3}, {6, 6}, {12, 6}};
    for (size_t k = 0; k < matches.size(); ++k) {
        EXPECT_FALSE(w.tokens[k + 1].literal);
        EXPECT_EQ(std::make_pair(w.tokens[k + 1].offset, w.tokens[k + 1].length), matches[k]);
    }
    std::ostringstream text;
    pgmio_jam_write_alphabet(text, stream.data(), stream.size());
    EXPECT_EQ(text.str(), "I00000000u3q6aD0");
    EXPECT_EQ(uncompress(stream, 18), BYTES(18, 0));
}

TEST_F(JamArrays, AlphabetCharactersAndTheirLines) {
    // 62 "_", 63 "@", a line feed after every 64 characters.
    int line = 62;
    jam.put_apl_data(62, line);
    jam.put_apl_data(63, line);
    EXPECT_EQ(out.str(), "_@\n");
    EXPECT_EQ(line, 0);
    jam.put_apl_char(';', line);
    EXPECT_EQ(line, 1);
    for (int bad : {64, 255, -1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(test_support::internal_error([&] { jam.put_apl_data(bad, line); }), "(value >= 0) && (value <= 63)");
    }
    EXPECT_EQ(out.str(), "_@\n;");
    // The array writer's lines: 48 bytes make a line of 64 characters.
    const std::pair<size_t, std::vector<size_t>> lines_of[] = {
        {47, {63}}, {48, {64}}, {49, {64, 2}}, {96, {64, 64}}, {98, {64, 64, 3}}};
    for (const auto& [n, want] : lines_of) {
        SCOPED_TRACE(n);
        const BYTES bytes = random_bytes(n, static_cast<uint32_t>(n));
        std::ostringstream text;
        pgmio_jam_write_alphabet(text, bytes.data(), bytes.size());
        std::vector<size_t> lengths;
        std::istringstream lines(text.str());
        for (std::string l; std::getline(lines, l);) lengths.push_back(l.size());
        EXPECT_EQ(lengths, want);
        std::string packed;
        for (char c : text.str())
            if (c != '\n') packed.push_back(c);
        BYTES back = alphabet_to_bytes(packed);
        back.resize(n);
        EXPECT_EQ(back, bytes);
    }
}

TEST_F(JamArrays, BitHelpers) {
    // svf_align_data: the first of two digits holds bits 5 and 4.
    jam.svf_align_data(BYTES{0xED}.data(), 6);
    EXPECT_EQ(out.str(), "2D;\n");
    EXPECT_EQ(test_support::internal_error([&] { jam.svf_align_data(nullptr, 6); }), "in_data != NULL");

    struct DATA_CASE {
        BYTES data;
        uint64_t first, bits;
        std::string text;
    };
    const DATA_CASE data_cases[] = {
        {{0xBC, 0x0A}, 0, 12, "ABC"},          // "%X" for the top 4 bits, then two digits
        {{0xBC, 0x1A}, 0, 13, "1ABC"},         // 5 bits: "%02X"
        {{0xF0, 0xBC, 0x0A}, 4, 16, "ABCF"},   // from bit 4 on
        {{0x81}, 1, 3, "0"},
        {BYTES(40, 0x11), 0, 320, std::string(70, '1') + "\n\t " + std::string(10, '1')},
    };
    for (const DATA_CASE& c : data_cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream text;
        jam.write_data(text, c.data.data(), c.first, c.bits);
        EXPECT_EQ(text.str(), c.text);
    }

    const std::pair<unsigned char, unsigned char> reversed[] = {{0x01, 0x80}, {0xA0, 0x05}, {0x00, 0x00}, {0x3C, 0x3C}};
    for (const auto& [in, want] : reversed) EXPECT_EQ(PGMIO_JAM::reverse_byte(in), want) << int(in);

    unsigned char command[10];
    jam.make_command(PGMIO_PCF_DATA::PGMIO_CONF_DMA_NONE, 0x11223344u, 0xA1B2C3D4u, command);
    EXPECT_EQ(BYTES(command, command + 10), (BYTES{0xD4, 0xC3, 0xB2, 0xA1, 0x44, 0x33, 0x22, 0x11, 0xFF, 0x00}));
    jam.make_command(static_cast<PGMIO_PCF_DATA::PGMIO_CONF_DMA_INSTRUCTION>(0x105), 1, 2, command);
    EXPECT_EQ(BYTES(command, command + 10), (BYTES{2, 0, 0, 0, 1, 0, 0, 0, 0x05, 0x80}));

    // set_bits stores the low bits at any position and grows the buffer;
    // svf_apl_buffer_index stays.
    jam.set_bits(0x5, 3, 3);
    jam.set_bits(0xFFFFFFFFu, 14, 5);
    jam.set_bits(0xABCD, 40, 16);
    jam.set_bits(0x0, 41, 2);
    ASSERT_NE(jam.svf_apl_buffer, nullptr);
    EXPECT_GE(jam.svf_apl_buffer_size, 1u << 20);
    EXPECT_EQ(jam.svf_apl_buffer_index, 0u);
    const auto* b = reinterpret_cast<const unsigned char*>(jam.svf_apl_buffer);
    EXPECT_EQ(BYTES(b, b + 8), (BYTES{0x28, 0xC0, 0x07, 0x00, 0x00, 0xC9, 0xAB, 0x00}));
    EXPECT_EQ(test_support::internal_error([&] { jam.set_bits(1, 0, 33); }), "n_bits <= 32");
}

TEST_F(JamArrays, BufferGrowthKeepsContentsAndReachesTheSizeAsked) {
    char* buffer = nullptr;
    unsigned size = 0;
    ASSERT_TRUE(jam.apl_alloc_buffer(&buffer, &size, 10));
    EXPECT_GE(size, 10u);
    for (unsigned k = 0; k < 10; ++k) buffer[k] = static_cast<char>(k + 1);
    // A step that would be too small still gives the size asked.
    ASSERT_TRUE(jam.apl_alloc_buffer(&buffer, &size, 3u << 20));
    EXPECT_GE(size, 3u << 20);
    for (unsigned k = 0; k < 10; ++k) EXPECT_EQ(buffer[k], static_cast<char>(k + 1));
    EXPECT_EQ(std::count(buffer + 10, buffer + size, 0), static_cast<long>(size - 10));
    char* same = buffer;
    ASSERT_TRUE(jam.apl_alloc_buffer(&buffer, &size, 5));  // big enough already
    EXPECT_EQ(buffer, same);
    jam.svf_apl_buffer = buffer;
    jam.svf_apl_buffer_size = size;
    jam.apl_release_buffer();
    EXPECT_EQ(jam.svf_apl_buffer, nullptr);
    EXPECT_EQ(jam.svf_apl_buffer_size, 0u);
}

TEST(JamArraysCrc, StaplCrcCheckValues) {
    const std::pair<std::string, uint16_t> cases[] = {{"123456789", 0x906E}, {"abc", 0x9E25}, {"", 0x0000}};
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(static_cast<uint16_t>(~pgmio_jam_crc16_update(0xFFFF, text.data(), text.size())), want);
    }
}

// A compressed part is declared with the bits it holds (not 2^30), so a
// player and the compiler size the array by its data.
TEST_F(JamArrays, CompressedArrayIsDeclaredWithItsOwnSize) {
    const std::string text = write(BYTES(250, 0), 2000);
    EXPECT_EQ(text.find("BOOLEAN A21[2000] = @\n"), 0u);
    EXPECT_EQ(text.substr(text.size() - 3), ";\n\n");
    EXPECT_EQ(bits_of(declarations(text).at("A21")), BYTES(250, 0));
}

// The four-part arrays always provide A N_2 to A N_4; when a part does not
// compress, the whole buffer goes out in hexadecimal form and every name
// the compressed form would give is still declared exactly once.
TEST_F(JamArrays, PartsPlaceholdersAndTheHexFallback) {
    const BYTES zeros(600, 0);
    BYTES mixed = zeros;
    const BYTES noise = random_bytes(200, 5);
    std::copy(noise.begin(), noise.end(), mixed.begin() + 400);  // the third 200-byte part does not compress
    struct CASE {
        const char* name;
        unsigned mode;
        int operation;
        BYTES data;
        uint64_t bits, part_bits;
        std::map<std::string, std::pair<char, uint64_t>> expect;  // name: form, bits
    };
    test_support::TempDir dir;
    const CASE cases[] = {
        {"four-part, one small part", 512, 0, BYTES(20, 0xA5), 160, 1u << 30,
         {{"A112", {'$', 160}}, {"A112_2", {0, 1}}, {"A112_3", {0, 1}}, {"A112_4", {0, 1}}}},
        {"four-part, two compressed parts and a small one", 512, 0, zeros, 600 * 8 - 3, 2048 * 8 / 8 * 1,
         {{"A112", {'@', 2048}}, {"A112_2", {'@', 2048}}, {"A112_3", {'$', 600 * 8 - 3 - 4096}}, {"A112_4", {0, 1}}}},
        {"plain array in three parts", 1, 0, zeros, 4800, 2048,
         {{"A21", {'@', 2048}}, {"A21_2", {'@', 2048}}, {"A21_3", {'$', 704}}}},
        {"a part that does not compress", 1, 0, mixed, 4800, 1600,
         {{"A21", {'$', 4800}}, {"A21_2", {0, 1}}, {"A21_3", {0, 1}}}},
        {"four-part fallback", 128, 3, mixed, 4800, 1600,
         {{"A118", {'$', 4800}}, {"A118_2", {0, 1}}, {"A118_3", {0, 1}}, {"A118_4", {0, 1}}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        jam.svf_mode = c.mode;
        jam.operation = c.operation;
        jam.sfl_raw_data = c.mode == 128;
        const std::string text = write(c.data, c.bits, c.part_bits);
        std::map<std::string, int> count;
        const auto decls = declarations(text, &count);
        ASSERT_EQ(decls.size(), c.expect.size()) << text.substr(0, 300);
        BYTES joined;
        for (const auto& [name, form_bits] : c.expect) {
            SCOPED_TRACE(name);
            ASSERT_EQ(decls.count(name), 1u);
            EXPECT_EQ(count[name], 1);
            EXPECT_EQ(decls.at(name).form, form_bits.first);
            EXPECT_EQ(decls.at(name).bits, form_bits.second);
        }
        // The data of the parts, in order, are the buffer.
        const std::string first = c.expect.begin()->first;
        for (const auto& [name, form_bits] : c.expect)
            if (form_bits.first != 0) {
                const BYTES part = bits_of(decls.at(name));
                joined.insert(joined.end(), part.begin(), part.end());
            }
        EXPECT_EQ(masked(joined, c.bits), masked(c.data, c.bits));
        EXPECT_EQ(staplcheck(text, dir), std::make_pair(0, std::string()));
    }
}

// Random and sparse arrays read back the same through the byte-code
// reader's decompressor and through the byte-code compiler, and pass the
// checker.
TEST_F(JamArrays, ArraysRoundTripThroughTheDecompressorAndTheCompiler) {
    test_support::TempDir dir;
    struct CASE {
        const char* name;
        BYTES data;
        uint64_t bits;
        char form;
    };
    const CASE cases[] = {
        {"random", random_bytes(3000, 1), 3000 * 8 - 5, '$'},
        {"sparse", sparse_bytes(40000, 2), 40000 * 8, '@'},
        {"sparse odd", sparse_bytes(9000, 3), 9000 * 8 - 7, '@'},
        {"runs", [] {
             BYTES b;
             for (int k = 0; k < 300; ++k) b.insert(b.end(), static_cast<size_t>(k % 37 + 1), static_cast<unsigned char>(k));
             return b;
         }(), 0, '@'},
        {"ones", BYTES(10001, 0xFF), 10001 * 8, '@'},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t bits = c.bits != 0 ? c.bits : c.data.size() * 8;
        const std::string text = write(c.data, bits);
        const DECL d = declarations(text).at("A21");
        EXPECT_EQ(d.form, c.form);
        EXPECT_EQ(d.bits, bits);
        const BYTES back = bits_of(d);
        EXPECT_EQ(masked(back, bits), masked(c.data, bits));
        if (d.form == '@') {
            const STREAM_WALK w = walk(alphabet_to_bytes(d.payload), 8191);
            EXPECT_EQ(w.n, (bits + 7) / 8);
            EXPECT_FALSE(w.copy_past_end);
        }

        const std::string source = (dir / "a.jam").string();
        const std::string output = (dir / "a.jbc").string();
        test_support::write_text(source, stapl_test::with_crc(text));
        EXPECT_EQ(staplcheck(text, dir), std::make_pair(0, std::string()));
        for (int compressed : {0, 1}) {
            std::string message;
            ASSERT_EQ(jbc2_compile(source.c_str(), output.c_str(), nullptr, compressed, nullptr, &message), 0) << message;
            const BYTES jbc = test_support::read_bytes(output);
            PGMIO_JBI_JTAG j;
            uint32_t* words = nullptr;
            long size = 0;
            ASSERT_EQ(j.jbi_get_data(jbc.data(), static_cast<long>(jbc.size()), nullptr, 0, "A21", nullptr, &size, &words), 0);
            BYTES got((bits + 7) / 8);
            for (size_t k = 0; k < got.size(); ++k) got[k] = static_cast<unsigned char>(words[k / 4] >> (8 * (k % 4)));
            delete[] words;
            EXPECT_EQ(masked(got, bits), masked(c.data, bits));
        }
    }
}

// Data ending in 0xFF bytes: groups read past the end compare equal to real
// 0xFF bytes, yet no copy may run past the data.
TEST(JamCompress, NoCopyRunsPastTheData) {
    std::vector<BYTES> inputs;
    for (size_t n = 4; n <= 40; ++n) inputs.push_back(BYTES(n, 0xFF));
    for (size_t n : {200, 201, 202, 1000}) {
        BYTES b = random_bytes(n, static_cast<uint32_t>(n));
        std::fill(b.end() - 30, b.end(), 0xFF);
        inputs.push_back(b);
    }
    for (const BYTES& in : inputs) {
        SCOPED_TRACE(in.size());
        BYTES stream;
        ASSERT_NE(compress(in, &stream), PGMIO_JAM_COMPRESS_OVERFLOW);
        const STREAM_WALK w = walk(stream, 8191);
        EXPECT_FALSE(w.copy_past_end);
        EXPECT_EQ(uncompress(stream, in.size()), in);
    }
}

TEST(JamCompress, OutputThatDoesNotFitAndTheWindows) {
    const BYTES noise = random_bytes(1000, 9);
    BYTES stream;
    EXPECT_EQ(compress(noise, &stream, 1000), PGMIO_JAM_COMPRESS_OVERFLOW);
    EXPECT_EQ(compress(BYTES(1000, 0), &stream, 4), PGMIO_JAM_COMPRESS_OVERFLOW);  // the header alone
    EXPECT_EQ(compress({}, &stream, 4), 4u);

    // Text and byte code use a window of 8191, other modes 8192: a match
    // 8191 bytes back is out of reach of the first.
    BYTES far = random_bytes(8191 + 600, 4);
    std::copy(far.begin(), far.begin() + 600, far.begin() + 8191);
    for (const auto& [mode, version, window] : {std::tuple{SVF_JAM_2, 1, 8191u}, std::tuple{SVF_JBC_2, 1, 8191u},
                                                std::tuple{static_cast<SVFE_CONVERSION_MODE>(5), 0, 8192u}}) {
        SCOPED_TRACE(window);
        BYTES s(far.size() * 2, 0);
        const uint32_t got = pgmio_jam_compress(far.data(), static_cast<uint32_t>(far.size()), s.data(),
                                                static_cast<uint32_t>(s.size()), mode);
        s.resize(got);
        const STREAM_WALK w = walk(s, window);
        const bool far_copy = std::any_of(w.tokens.begin(), w.tokens.end(), [](const TOKEN& t) { return t.offset >= 8191; });
        EXPECT_EQ(far_copy, window == 8192);
        BYTES out(far.size(), 0);
        PGMIO_JBI_JTAG j;
        ASSERT_EQ(j.jbi_uncompress(s.data(), static_cast<long>(s.size()), out.data(), static_cast<long>(out.size()), version),
                  far.size());
        EXPECT_EQ(out, far);
    }
}

// Bytes past the count answered are never written, and an overflow writes
// nothing past the capacity: callers wipe only those bytes of a work buffer
// that may hold key data, and leave the pages past them untouched.
TEST(JamCompress, NothingIsWrittenPastTheCountAnswered) {
    BYTES mixed = random_bytes(3000, 5);
    std::fill(mixed.begin() + 1000, mixed.begin() + 2000, 0xFF);
    const struct {
        const char* name;
        BYTES in;
        uint32_t capacity;
    } cases[] = {
        {"zeros, room to spare", BYTES(5000, 0), 5000},
        {"mixed, room to spare", mixed, 3000},
        {"noise, room to spare", random_bytes(1000, 9), 2000},
        {"noise, overflow", random_bytes(1000, 9), 1000},
        {"mixed, overflow", mixed, 1500},
        {"header only, overflow", BYTES(1000, 0), 3},
    };
    constexpr unsigned char k_untouched = 0xEE;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BYTES out(c.capacity + 64, k_untouched);
        const uint32_t got = pgmio_jam_compress(c.in.data(), static_cast<uint32_t>(c.in.size()), out.data(),
                                                c.capacity, SVF_JAM_2);
        const bool overflow = std::string(c.name).ends_with("overflow");
        EXPECT_EQ(got == PGMIO_JAM_COMPRESS_OVERFLOW, overflow);
        const size_t end = overflow ? c.capacity : got;
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(end), out.end(),
                                [](unsigned char b) { return b == k_untouched; }));
        if (!overflow) {
            BYTES stream(out.begin(), out.begin() + got);
            EXPECT_EQ(uncompress(stream, c.in.size()), c.in);
        }
    }
}

// The encoder as the format's rules state it, one candidate at a time:
// every earlier position inside the window whose three bytes match is
// extended three bytes at a time; the longest match wins, the oldest of
// equally long ones; it is cut so that it neither reaches the current
// position from its source, nor passes 255 bytes, nor the end of the data.
BYTES reference_stream(const BYTES& in, uint32_t window) {
    const uint64_t n = in.size();
    const auto at = [&](uint64_t i) -> unsigned { return i < n ? in[i] : 0xFFu; };
    const auto same_group = [&](uint64_t a, uint64_t b) {
        return at(a) == at(b) && at(a + 1) == at(b + 1) && at(a + 2) == at(b + 2);
    };
    JBC_BIT_WRITER w;
    for (int k = 0; k < 4; ++k) w.put(static_cast<uint32_t>(n >> (8 * k)) & 0xFFu, 8);
    uint64_t p = 0;
    while (p < n) {
        uint64_t best = 0, best_c = 0;
        for (uint64_t c = p > window ? p - window : 0; c < p; ++c) {
            if (p - c >= window || !same_group(c, p)) continue;
            uint64_t k = 0;
            while (c + 3 * (k + 1) <= p && p + 3 * (k + 1) < n && same_group(c + 3 * (k + 1), p + 3 * (k + 1))) ++k;
            const uint64_t length = std::min<uint64_t>(3 * (k + 1), 255);
            if (k >= 1 && length > best) {
                best = length;
                best_c = c;
            }
        }
        if (best != 0) {
            best = std::min({best, p - best_c, n - p});
            w.put(1, 1);
            w.put(static_cast<uint32_t>(p - best_c), jbc_bits_required(static_cast<uint32_t>(std::min<uint64_t>(p, window))));
            w.put(static_cast<uint32_t>(best), 8);
            p += best;
        } else {
            w.put(0, 1);
            for (int k = 0; k < 3; ++k) w.put(at(p + k), 8);
            p += 3;
        }
    }
    return w.bytes;
}

// The compressor gives the reference's bytes on data of every shape: runs
// of one value of every length next to each other, sparse and random bytes,
// periodic data, and runs that end near the end of the data.
TEST(JamCompress, StreamEqualsTheReferenceEncoder) {
    std::vector<std::pair<std::string, BYTES>> inputs;
    std::mt19937 rng(21);
    for (int variant = 0; variant < 6; ++variant) {
        BYTES b;
        while (b.size() < 2500) {
            const unsigned value = variant % 2 ? 0xFFu : (rng() % 4 == 0 ? rng() & 0xFFu : 0u);
            b.insert(b.end(), rng() % (variant < 2 ? 40 : 400), static_cast<unsigned char>(value));
            for (unsigned k = rng() % 4; k > 0; --k) b.push_back(static_cast<unsigned char>(rng()));
        }
        inputs.emplace_back("runs " + std::to_string(variant), b);
    }
    inputs.emplace_back("sparse", sparse_bytes(4000, 3));
    inputs.emplace_back("sparse beyond the window", sparse_bytes(10000, 5));
    {
        // Longer than the encoder's ring of nodes: runs and short pieces of
        // other bytes mixed, so nodes are both linked and left out.
        BYTES b;
        while (b.size() < 40000) {
            b.insert(b.end(), rng() % 300, static_cast<unsigned char>(rng() % 3 == 0 ? 0xFF : 0));
            for (unsigned k = rng() % 8; k > 0; --k) b.push_back(static_cast<unsigned char>(rng() % 4));
        }
        inputs.emplace_back("mixed beyond the ring", b);
    }
    inputs.emplace_back("random", random_bytes(2000, 4));
    inputs.emplace_back("zeros", BYTES(3000, 0));
    BYTES periodic(2000);
    for (size_t k = 0; k < periodic.size(); ++k) periodic[k] = static_cast<unsigned char>(k % 5 < 3 ? 0 : k % 7);
    inputs.emplace_back("periodic", periodic);
    for (size_t tail : {1, 2, 3, 100, 255, 257, 259, 261, 262, 520}) {
        BYTES b = sparse_bytes(1200, static_cast<uint32_t>(tail));
        std::fill(b.end() - static_cast<long>(tail), b.end(), 0);
        inputs.emplace_back("zero tail " + std::to_string(tail), b);
        std::fill(b.end() - static_cast<long>(tail), b.end(), 0xFF);
        inputs.emplace_back("ones tail " + std::to_string(tail), b);
    }
    for (const auto& [name, in] : inputs) {
        SCOPED_TRACE(name);
        BYTES stream;
        compress(in, &stream, static_cast<uint32_t>(in.size() * 2 + 100));
        EXPECT_EQ(stream, reference_stream(in, 8191));
    }
}

// Each call keeps its own state: compressions on several threads at once
// give the bytes of a lone call.
TEST(JamCompress, CallsRunIndependently) {
    std::vector<BYTES> inputs;
    for (uint32_t k = 0; k < 4; ++k) inputs.push_back(k % 2 ? sparse_bytes(60000, k) : random_bytes(20000, k));
    std::vector<BYTES> alone(inputs.size());
    for (size_t k = 0; k < inputs.size(); ++k) compress(inputs[k], &alone[k]);
    std::vector<BYTES> together(inputs.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < inputs.size(); ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 3; ++round) compress(inputs[k], &together[k]);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(together, alone);
}

}  // namespace

}  // namespace jam_arrays_test
