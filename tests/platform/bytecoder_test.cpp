// The bytecoder stand-in: its CRC, the LZ encoder (read back by the
// library's decompressor), the STAPL subset compiled into byte code that the
// library's lookups read, the CRC statement check and its message texts, and
// refused statements.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bytecoder/bytecoder.h"
#include "bytecoder/jbc_writer.h"
#include "objfile/jbc_builder.h"
#include "objfile/stapl_text.h"
#include "pgmio_jbc_export.h"
#include "support/test_support.h"

namespace bytecoder_test {

namespace {

using stapl_test::crc_of;
using stapl_test::hex4;
using stapl_test::with_crc;

struct WORDS {
    int code = -1;
    int type = -1;
    long size = -1;
    std::vector<uint32_t> words;
};

WORDS get(const JBC_BYTES& b, const char* name, size_t n_words) {
    PGMIO_JBI_JTAG j;
    WORDS w;
    uint32_t* data = nullptr;
    w.code = j.jbi_get_data(b.data(), static_cast<long>(b.size()), nullptr, 0, name, &w.type, &w.size, &data);
    if (data != nullptr) w.words.assign(data, data + n_words);
    delete[] data;
    return w;
}

class BytecoderTest : public ::testing::Test {
protected:
    struct RESULT {
        int code;
        std::string message;
        JBC_BYTES bytes;
    };
    RESULT compile(const std::string& text, int compress = 1) {
        const std::string src = (dir / "in.jam").string();
        const std::string out = (dir / "out.jbc").string();
        std::remove(out.c_str());
        test_support::write_text(src, text);
        RESULT r;
        r.message = "stale";
        r.code = jbc2_compile(src.c_str(), out.c_str(), nullptr, compress, nullptr, &r.message);
        if (std::FILE* f = std::fopen(out.c_str(), "rb")) {
            std::fclose(f);
            r.bytes = test_support::read_bytes(out);
        }
        return r;
    }
    test_support::TempDir dir;
};

TEST(BytecoderCrc, CheckValueAndPiecewiseUpdate) {
    const char* text = "123456789";
    EXPECT_EQ(jbc_crc16_x25(text, 9), 0x906E);
    uint16_t reg = jbc_crc16_x25_update(0xFFFF, text, 4);
    reg = jbc_crc16_x25_update(reg, text + 4, 5);
    EXPECT_EQ(static_cast<uint16_t>(~reg), 0x906E);
    std::vector<uint8_t> noise(1000);
    std::mt19937 rng(7);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(jbc_crc16_x25(noise.data(), noise.size()), jbc_test::reference_crc(noise.data(), noise.size()));
}

TEST(BytecoderLz, EncodedStreamsDecodeToTheInput) {
    std::mt19937 rng(11);
    std::vector<uint8_t> random(5000);
    for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> far(30000);  // repeats with a period beyond the window
    for (size_t i = 0; i < far.size(); ++i) far[i] = random[i % 8500 % random.size()];
    std::vector<uint8_t> mixed;
    for (int k = 0; k < 200; ++k) {
        mixed.insert(mixed.end(), 37, static_cast<uint8_t>(k));
        mixed.insert(mixed.end(), random.begin() + k, random.begin() + k + 5);
    }
    struct CASE {
        const char* name;
        std::vector<uint8_t> raw;
        bool shrinks;  // compressed to under a quarter of the input
    };
    const std::vector<CASE> cases = {
        {"empty", {}, false},
        {"short", {'a', 'b', 'c', 'c', 'c', 'c', 'c'}, false},
        {"zeros", std::vector<uint8_t>(100000, 0), true},
        {"random", random, false},
        {"far", far, false},
        {"mixed", mixed, true},
    };
    PGMIO_JBI_JTAG j;
    for (const CASE& c : cases)
        for (int version : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(version));
            const JBC_BYTES stream = jbc_lz_compress(c.raw.data(), c.raw.size(), version);
            std::vector<uint8_t> out(c.raw.size() + 1, 0xEE);
            const uint32_t got = j.jbi_uncompress(stream.data(), static_cast<long>(stream.size()), out.data(),
                                                  static_cast<long>(out.size()), version);
            ASSERT_EQ(got, c.raw.size());
            EXPECT_TRUE(std::equal(c.raw.begin(), c.raw.end(), out.begin()));
            if (c.shrinks) {
                EXPECT_LT(stream.size(), c.raw.size() / 4);
            }
        }
}

TEST_F(BytecoderTest, SubsetCompilesIntoReadableByteCode) {
    const std::string body =
        "' a comment; with a semicolon\n"
        "NOTE \"DEVICE\" \"DEV42\";\n"
        "NOTE \"CREATOR\" \"it's ours; really\";\n"
        "ACTION PROGRAM \"Program the device\" = PR_INIT, DO_PROGRAM OPTIONAL;\n"
        "action verify = PR_INIT;\n"
        "BOOLEAN DO_PROGRAM = 1;\n"
        "INTEGER A12 = 34;\n"
        "integer neg = -5;\n"
        "BOOLEAN plain;\n"
        "PROCEDURE PR_INIT USES DATA_A;\n"
        "  L1: BOOLEAN key_data[10] = HEX 3FF;\n"
        "  IRSCAN 10, $3FF;\n"
        "ENDPROC;\n"
        "DATA DATA_A;\n"
        "  BOOLEAN A21[12] = BIN 1000\n     0000 0101;\n"
        "  BOOLEAN list[4] = 1, 0, 1;\n"
        "  BOOLEAN big[4096] = HEX " + std::string(1000, '0') + "A5A5A5;\n"
        "  INTEGER ints[3] = 7, -1;\n"
        "ENDDATA;\n";
    size_t sizes[2] = {};
    for (int compress : {0, 1}) {
        SCOPED_TRACE(compress);
        const RESULT r = compile(with_crc(body), compress);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.message, "");
        const long n = static_cast<long>(r.bytes.size());
        PGMIO_JBI_JTAG j;
        EXPECT_EQ(j.jbi_check_crc(r.bytes.data(), n, nullptr, nullptr), 0);
        char value[64];
        ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_note(r.bytes.data(), n, nullptr, const_cast<char*>("CREATOR"), value, 64), 0);
        EXPECT_STREQ(value, "it's ours; really");
        EXPECT_EQ(j.jbi_get_action(r.bytes.data(), n, nullptr, const_cast<char*>("PROGRAM"), 64), 0);
        EXPECT_EQ(j.jbi_get_action(r.bytes.data(), n, nullptr, const_cast<char*>("VERIFY"), 64), 0);
        EXPECT_EQ(j.jbi_get_action(r.bytes.data(), n, nullptr, const_cast<char*>("PR_INIT"), 64), 5);

        struct CASE {
            const char* name;
            int type;
            long size;
            std::vector<uint32_t> words;
        };
        const std::vector<CASE> cases = {
            {"DO_PROGRAM", 0, 1, {1}},
            {"A12", 1, 1, {34}},
            {"neg", 1, 1, {0xFFFFFFFBu}},
            {"plain", 0, 1, {0}},
            {"key_data", 0, 10, {0x3FF}},
            {"A21", 0, 12, {0x805}},
            {"list", 0, 4, {0x5}},
            {"ints", 1, 3, {7, 0xFFFFFFFFu, 0}},
        };
        for (const CASE& c : cases) {
            SCOPED_TRACE(c.name);
            const WORDS w = get(r.bytes, c.name, c.words.size());
            ASSERT_EQ(w.code, 0);
            EXPECT_EQ(w.type, c.type);
            EXPECT_EQ(w.size, c.size);
            EXPECT_EQ(w.words, c.words);
        }
        // The byte-sized array is stored compressed only when asked; it reads
        // the same either way (bits 0 to 23 from the last six digits).
        const WORDS big = get(r.bytes, "big", 128);
        ASSERT_EQ(big.code, 0);
        EXPECT_EQ(big.size, 4096);
        EXPECT_EQ(big.words[0], 0x00A5A5A5u);
        for (size_t k = 1; k < big.words.size(); ++k) EXPECT_EQ(big.words[k], 0u) << k;
        sizes[compress] = r.bytes.size();
    }
    EXPECT_LT(sizes[1] + 400, sizes[0]);
}

// The "$" form of a Boolean array: hexadecimal digits, most significant
// first, possibly broken over lines; a first digit may hold fewer than four
// elements. Malformed "$" data is refused like HEX data.
TEST_F(BytecoderTest, DollarHexInitialisersFillBooleanArrays) {
    const std::string body =
        "BOOLEAN key_data[8] = $01;\n"
        "BOOLEAN odd[10] = $3\nFE;\n"
        "BOOLEAN lower[16] = $a5C3;\n"
        "BOOLEAN wide[40] = $80\n00000001;\n"
        "BOOLEAN fuse_data[8] = $80;\n";
    const RESULT r = compile(with_crc(body), 0);
    ASSERT_EQ(r.code, 0) << r.message;
    struct CASE {
        const char* name;
        long size;
        std::vector<uint32_t> words;
    };
    const std::vector<CASE> cases = {
        {"key_data", 8, {0x01}},  {"odd", 10, {0x3FE}},           {"lower", 16, {0xA5C3}},
        {"wide", 40, {0x00000001, 0x80}}, {"fuse_data", 8, {0x80}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const WORDS w = get(r.bytes, c.name, c.words.size());
        ASSERT_EQ(w.code, 0);
        EXPECT_EQ(w.type, 0);
        EXPECT_EQ(w.size, c.size);
        EXPECT_EQ(w.words, c.words);
    }
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"BOOLEAN A[4] = $1F;", "Error: more array data than elements at line 1"},
        {"BOOLEAN A[8] = $1G;", "Error: bad HEX data at line 1"},
        {"BOOLEAN A[8] = $;", "Error: array data without digits at line 1"},
    };
    for (const auto& [text, message] : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(compile(text).message, message);
    }
}

// The "@" form: the compressed stream of the array's bytes in 6-bit
// characters (least significant bits first). Decoded within the array;
// streams that claim more bytes, copy from before the data, end early or
// hold a character outside the alphabet are refused.
std::string at_text(const JBC_BYTES& stream) {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@";
    std::string out;
    uint32_t acc = 0;
    int have = 0;
    for (uint8_t b : stream) {
        acc |= uint32_t{b} << have;
        for (have += 8; have >= 6; have -= 6, acc >>= 6) {
            out.push_back(alphabet[acc & 63]);
            if (out.size() % 65 == 64) out.push_back('\n');
        }
    }
    if (have > 0) out.push_back(alphabet[acc & 63]);
    return out;
}

TEST_F(BytecoderTest, AtInitialisersDecodeCompressedData) {
    JBC_BYTES raw(300);
    for (size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<uint8_t>(k % 7 == 0 ? k : 0xA5);
    const std::string body = "BOOLEAN packed[2400] = @\n" + at_text(jbc_lz_compress(raw.data(), raw.size(), 1)) +
                             ";\nBOOLEAN odd[10] = @" + at_text(jbc_lz_compress(JBC_BYTES{0xFF, 0xFF}.data(), 2, 1)) +
                             ";\nBOOLEAN shorter[64] = @" + at_text(jbc_lz_compress(JBC_BYTES{1, 2}.data(), 2, 1)) +
                             ";\n";
    for (int compress : {0, 1}) {
        SCOPED_TRACE(compress);
        const RESULT r = compile(with_crc(body), compress);
        ASSERT_EQ(r.code, 0) << r.message;
        const WORDS packed = get(r.bytes, "packed", 75);
        ASSERT_EQ(packed.code, 0);
        for (size_t k = 0; k < raw.size(); ++k)
            EXPECT_EQ(static_cast<uint8_t>(packed.words[k / 4] >> (8 * (k % 4))), raw[k]) << k;
        EXPECT_EQ(get(r.bytes, "odd", 1).words, std::vector<uint32_t>{0x3FF});  // bits past the array are dropped
        EXPECT_EQ(get(r.bytes, "shorter", 2).words, (std::vector<uint32_t>{0x0201, 0}));
    }
    // Length 4: a literal group 1 2 3, then one byte copied from 3 back.
    JBC_BIT_WRITER w;
    for (uint32_t v : {4u, 0u, 0u, 0u}) w.put(v, 8);
    w.put(0, 1);
    for (uint32_t v : {1u, 2u, 3u}) w.put(v, 8);
    w.put(1, 1);
    w.put(3, 2);
    w.put(1, 8);
    JBC_BYTES good = w.bytes;
    w.bytes.clear();
    w.used = 8;
    for (uint32_t v : {4u, 0u, 0u, 0u}) w.put(v, 8);
    w.put(0, 1);
    for (uint32_t v : {1u, 2u, 3u}) w.put(v, 8);
    w.put(1, 1);
    w.put(0, 2);  // distance 0
    w.put(1, 8);
    const JBC_BYTES zero_distance = w.bytes;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BOOLEAN A[32] = @" + at_text(good) + ";", ""},
        {"BOOLEAN A[24] = @" + at_text(good) + ";", "Error: more array data than elements at line 1"},
        {"BOOLEAN A[32] = @" + at_text(zero_distance) + ";", "Error: bad @ data at line 1"},
        {"BOOLEAN A[32] = @" + at_text(good).substr(0, 8) + ";", "Error: bad @ data at line 1"},
        {"BOOLEAN A[32] = @" + at_text(good) + "#;", "Error: bad @ data at line 1"},
        {"BOOLEAN A[32] = @;", "Error: array data without digits at line 1"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const RESULT r = compile(with_crc(text + "\n"));
        EXPECT_EQ(r.message, message);
        if (message.empty()) {
            EXPECT_EQ(get(r.bytes, "A", 1).words, std::vector<uint32_t>{0x01030201});
        }
    }
}

TEST_F(BytecoderTest, CrcStatementIsChecked) {
    const std::string body = "NOTE \"DEVICE\" \"DEV42\";\nBOOLEAN X = 1;\n";
    const uint16_t good = crc_of(body);
    const std::string wrong = hex4(good ^ 0x1234u);
    struct CASE {
        std::string text;
        int code;
        std::string message;
    };
    const std::vector<CASE> cases = {
        {with_crc(body), 0, ""},
        {with_crc(body) + "BOOLEAN after_crc = 1;\n", 0, ""},  // text after the CRC statement is not read
        {body + "crc " + hex4(good) + ";", 0, ""},
        {body + "CRC " + wrong + ";\n", 3, "CRC mismatch,3," + wrong + "," + hex4(good)},
        {body, 4, "CRC missing,3,0," + hex4(good)},
        {body + "BOOLEAN Y;", 4, "CRC missing,4,0," + hex4(crc_of(body + "BOOLEAN Y;"))},
        {"", 4, "CRC missing,1,0," + hex4(crc_of(""))},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        const RESULT r = compile(c.text);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
        // The byte code is written all the same.
        PGMIO_JBI_JTAG j;
        EXPECT_EQ(j.jbi_check_crc(r.bytes.data(), static_cast<long>(r.bytes.size()), nullptr, nullptr), 0);
        EXPECT_EQ(get(r.bytes, "after_crc", 1).code, 5);
    }
}

TEST_F(BytecoderTest, MalformedStatementsAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"NOTE \"DEVICE\";", "Error: bad NOTE statement at line 1"},
        {"\nNOTE \"DEVICE\" \"open\n\";", "Error: statement without end at line 2"},
        {"BOOLEAN X", "Error: statement without end at line 1"},
        {"BOOLEAN X = Y + 1;", "Error: unsupported initial value at line 1"},
        {"INTEGER X = 4294967296;", "Error: unsupported initial value at line 1"},
        {"BOOLEAN A[0];", "Error: bad array size at line 1"},
        {"BOOLEAN A[1073741825];", "Error: bad array size at line 1"},
        {"BOOLEAN A[N];", "Error: bad array size at line 1"},
        {"BOOLEAN A[4] = HEX 1F;", "Error: more array data than elements at line 1"},
        {"BOOLEAN A[8] = HEX 1G;", "Error: bad HEX data at line 1"},
        {"BOOLEAN A[8] = BIN 102;", "Error: bad BIN data at line 1"},
        {"BOOLEAN A[8] = ACA abc;", "Error: unsupported array data at line 1"},
        {"INTEGER A[2] = 1, 2, 3;", "Error: more array data than elements at line 1"},
        {"ACTION = X;", "Error: ACTION without name at line 1"},
        {"CRC 12345;", "Error: bad CRC statement at line 1"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const RESULT r = compile(text);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.message, message);
        EXPECT_EQ(r.message.find(','), std::string::npos);
        EXPECT_TRUE(r.bytes.empty());
    }
    std::string message;
    EXPECT_EQ(jbc2_compile((dir / "none.jam").c_str(), (dir / "o.jbc").c_str(), nullptr, 1, nullptr, &message), 1);
    EXPECT_EQ(message, "Error: cannot read the source file");
}

// The descriptor entry gives what the named entry gives (result, message,
// bytes, also when the CRC is missing and the output is written all the
// same), writes it after what the descriptor's file holds and leaves the
// descriptor open; a malformed text or an unreadable source writes nothing.
TEST_F(BytecoderTest, DescriptorEntryWritesWhatTheNamedEntryWrites) {
    const std::string body = "NOTE \"DEVICE\" \"DEV42\";\nBOOLEAN big[64] = HEX 0123456789ABCDEF;\n";
    const std::string src = (dir / "in.jam").string();
    const std::string out = (dir / "fd.jbc").string();
    for (const std::string& text : {with_crc(body), body, body + "BOOLEAN ;\n"}) {
        SCOPED_TRACE(text);
        const RESULT named = compile(text);
        const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "HEAD", 4), 4);
        std::string message = "stale";
        EXPECT_EQ(jbc2_compile_to_fd(src.c_str(), fd, 1, &message), named.code);
        EXPECT_EQ(message, named.message);
        EXPECT_EQ(::write(fd, "T", 1), 1) << "the descriptor was closed";
        ::close(fd);
        JBC_BYTES expected = {'H', 'E', 'A', 'D'};
        expected.insert(expected.end(), named.bytes.begin(), named.bytes.end());
        expected.push_back('T');
        EXPECT_EQ(test_support::read_bytes(out), expected);
    }
    std::string message;
    EXPECT_EQ(jbc2_compile_to_fd((dir / "none.jam").c_str(), 1, 1, &message), 1);
    EXPECT_EQ(message, "Error: cannot read the source file");
}

}  // namespace

}  // namespace bytecoder_test
