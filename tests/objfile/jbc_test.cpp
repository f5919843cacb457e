// JAM byte-code files: the lookups (size and magic checks, CRC, notes,
// actions, symbols of every kind, the packed-bit reader and decompressor,
// refusal of malformed offsets) and the reader that loads a file into a
// "JAM" image (device name rules, device-kind flags, key data, CRC prompt).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "device/device_tables_fixture.h"
#include "objfile/jbc_builder.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "progshared/crc_engine.h"
#include "pgmio_device_export.h"
#include "pgmio_jbc_export.h"
#include "pgmio_jbc_format.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace jbc_test {

using jbc_test::BUILDER;
using jbc_test::BYTES;

namespace {

constexpr int IO = PGMIO_JBI_IO_ERROR;

struct LOOKUP_RESULTS {
    int crc, note, action, data;
};

LOOKUP_RESULTS run_all(const BYTES& b) {
    PGMIO_JBI_JTAG j;
    const auto n = static_cast<long>(b.size());
    char value[64] = {};
    uint32_t* words = nullptr;
    LOOKUP_RESULTS r{};
    r.crc = j.jbi_check_crc(b.data(), n, nullptr, nullptr);
    r.note = PGMIO_JBI_JTAG::jbi_get_note(b.data(), n, nullptr, const_cast<char*>("DEVICE"), value, 63);
    r.action = j.jbi_get_action(b.data(), n, nullptr, const_cast<char*>("PROGRAM"), 63);
    r.data = j.jbi_get_data(b.data(), n, nullptr, 0, "X", nullptr, nullptr, &words);
    delete[] words;
    return r;
}

// An empty version-0 file cut or padded to `size` bytes, its CRC offset at
// the last two bytes (a 53-byte file has no room for a matching CRC: its CRC
// overlaps the symbol count, left 0).
BYTES v0_file_of_size(size_t size) {
    BUILDER b;
    b.version = 0;
    BYTES bytes = b.build();  // 54 bytes, CRC at 52
    bytes.resize(size, 0);
    jbc_test::put_be32(bytes, 32, static_cast<uint32_t>(size - 2));
    if (size >= 54) {
        const uint16_t crc = jbc_test::reference_crc(bytes.data(), size - 2);
        bytes[size - 2] = static_cast<uint8_t>(crc >> 8);
        bytes[size - 1] = static_cast<uint8_t>(crc);
    }
    return bytes;
}

TEST(JbcLookups, ShortBuffersAndBadMagicAreUnreadable) {
    BYTES b52 = BUILDER{}.build();
    b52.resize(52);
    const LOOKUP_RESULTS r52 = run_all(b52);
    EXPECT_EQ(r52.crc, IO);
    EXPECT_EQ(r52.note, IO);
    EXPECT_EQ(r52.action, IO);
    EXPECT_EQ(r52.data, IO);

    // 53 bytes pass the size test of every lookup except the action lookup.
    const LOOKUP_RESULTS r53 = run_all(v0_file_of_size(53));
    EXPECT_EQ(r53.crc, PGMIO_JBI_CRC_ERROR);
    EXPECT_EQ(r53.note, PGMIO_JBI_UNDEFINED_SYMBOL);
    EXPECT_EQ(r53.action, IO);
    EXPECT_EQ(r53.data, PGMIO_JBI_ACTION_NOT_FOUND);
    EXPECT_EQ(run_all(v0_file_of_size(57)).action, PGMIO_JBI_ACTION_NOT_FOUND);

    BYTES v2 = BUILDER{}.note("DEVICE", "D").action("PROGRAM").build();
    v2[3] = 2;
    const LOOKUP_RESULTS rv2 = run_all(v2);
    EXPECT_EQ(rv2.crc, IO);
    EXPECT_EQ(rv2.note, IO);
    EXPECT_EQ(rv2.action, IO);
    EXPECT_EQ(rv2.data, IO);
}

TEST(JbcLookups, CrcCoversTheBytesBeforeItsOffsetAndIsStoredBigEndian) {
    EXPECT_EQ(pgmio_crc16_x25().compute("123456789", 9), 0x906Eu);
    BYTES b = BUILDER{}.note("DEVICE", "DEV42").build();
    PGMIO_JBI_JTAG j;
    unsigned short stored = 0, computed = 0;
    ASSERT_EQ(j.jbi_check_crc(b.data(), static_cast<long>(b.size()), &stored, &computed), PGMIO_JBI_SUCCESS);
    EXPECT_EQ(stored, (b[b.size() - 2] << 8) | b[b.size() - 1]);
    EXPECT_EQ(computed, jbc_test::reference_crc(b.data(), b.size() - 2));

    // Bytes after the CRC are not covered; a byte before it is.
    BYTES tail = b;
    tail.push_back(0x55);
    EXPECT_EQ(j.jbi_check_crc(tail.data(), static_cast<long>(tail.size()), nullptr, nullptr), PGMIO_JBI_SUCCESS);
    BYTES flipped = b;
    flipped[b.size() - 3] ^= 0x01;
    EXPECT_EQ(j.jbi_check_crc(flipped.data(), static_cast<long>(flipped.size()), &stored, &computed),
              PGMIO_JBI_CRC_ERROR);
    EXPECT_NE(stored, computed);

    // A CRC offset at or past the end is unreadable.
    BYTES past = b;
    jbc_test::put_be32(past, 40, static_cast<uint32_t>(b.size() - 1));
    EXPECT_EQ(j.jbi_check_crc(past.data(), static_cast<long>(past.size()), nullptr, nullptr), IO);
}

TEST(JbcLookups, NotesByKeyAndByIndex) {
    const BYTES b = BUILDER{}.note("DEVICE", "DEV42").note("device", "second").note("CREATOR", "me").build();
    const auto n = static_cast<long>(b.size());
    char key[16] = {}, value[16] = {};
    ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_note(b.data(), n, nullptr, const_cast<char*>("Device"), value, 16), 0);
    EXPECT_STREQ(value, "DEV42");  // first match wins, case ignored
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_note(b.data(), n, nullptr, const_cast<char*>("NONE"), value, 16), 4);

    long index = 2;
    ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_note(b.data(), n, &index, key, value, 16), 0);
    EXPECT_STREQ(key, "CREATOR");
    EXPECT_STREQ(value, "me");
    EXPECT_EQ(index, 3);
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_note(b.data(), n, &index, key, value, 16), 4);

    // At the capacity no NUL is added.
    char small[4];
    std::memset(small, 'x', sizeof small);
    ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_note(b.data(), n, nullptr, const_cast<char*>("DEVICE"), small, 3), 0);
    EXPECT_EQ(std::string(small, 4), "DEVx");

    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_note(BUILDER{}.build().data(), 70, nullptr, const_cast<char*>("A"), value, 16),
              4);
}

TEST(JbcLookups, ActionsExistOnlyInVersionOne) {
    BUILDER b;
    b.action("PROGRAM").action("Verify");
    const BYTES v1 = b.build();
    PGMIO_JBI_JTAG j;
    const auto n = static_cast<long>(v1.size());
    EXPECT_EQ(j.jbi_get_action(v1.data(), n, nullptr, const_cast<char*>("program"), 0), 0);
    EXPECT_EQ(j.jbi_get_action(v1.data(), n, nullptr, const_cast<char*>("VERIFY"), 0), 0);
    EXPECT_EQ(j.jbi_get_action(v1.data(), n, nullptr, const_cast<char*>("ERASE"), 0), 5);
    char name[16] = {};
    long index = 1;
    ASSERT_EQ(j.jbi_get_action(v1.data(), n, &index, name, 16), 0);
    EXPECT_STREQ(name, "Verify");
    EXPECT_EQ(j.jbi_get_action(v1.data(), n, &index, name, 16), 5);

    b.version = 0;
    const BYTES v0 = b.build();
    EXPECT_EQ(j.jbi_get_action(v0.data(), static_cast<long>(v0.size()), nullptr, const_cast<char*>("PROGRAM"), 0), 5);
}

struct DATA_RESULT {
    int code = -1;
    int type = -1;
    long size = -1;
    std::vector<uint32_t> words;
};

DATA_RESULT get(const BYTES& b, const char* name, size_t n_words) {
    PGMIO_JBI_JTAG j;
    DATA_RESULT r;
    uint32_t* data = nullptr;
    r.code = j.jbi_get_data(b.data(), static_cast<long>(b.size()), nullptr, 0, name, &r.type, &r.size, &data);
    if (data != nullptr) r.words.assign(data, data + n_words);
    delete[] data;
    return r;
}

TEST(JbcLookups, SymbolKindsYieldTheirWords) {
    for (int version : {0, 1}) {
        SCOPED_TRACE(version);
        BUILDER b;
        b.version = version;
        b.integer("DO_PROGRAM", 7)
            .integer("do_program", 9)
            .int_array("INTS", {1, 0x01020304, 0xFFFFFFFF})
            .bool_array("LE", 40, {0x01, 0x02, 0x03, 0x04, 0x05, 0, 0, 0})
            .bool_array_be("BE", 32, {0x01, 0x02, 0x03, 0x04})
            .compressed("PACKED", jbc_test::compress_literals({1, 2, 3, 4, 5}));
        b.symbols.push_back({"ODD", 0x18, 0, 4, {0, 0, 0, 0}, true});  // unsupported array kind
        const BYTES f = b.build();

        DATA_RESULT s = get(f, "do_program", 1);
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(s.type, 1);
        EXPECT_EQ(s.size, 1);
        EXPECT_EQ(s.words, std::vector<uint32_t>{7});  // the first of two equal names

        DATA_RESULT ints = get(f, "INTS", 3);
        EXPECT_EQ(ints.code, 0);
        EXPECT_EQ(ints.size, 3);
        EXPECT_EQ(ints.words, (std::vector<uint32_t>{1, 0x01020304, 0xFFFFFFFF}));

        DATA_RESULT le = get(f, "le", 2);
        EXPECT_EQ(le.type, 0);
        EXPECT_EQ(le.size, 40);
        EXPECT_EQ(le.words, (std::vector<uint32_t>{0x04030201, 0x05}));
        EXPECT_EQ(get(f, "BE", 1).words, std::vector<uint32_t>{0x01020304});

        DATA_RESULT packed = get(f, "PACKED", 2);
        EXPECT_EQ(packed.code, 0);
        EXPECT_EQ(packed.size, 40);  // 8 x 5 uncompressed bytes
        EXPECT_EQ(packed.words, (std::vector<uint32_t>{0x04030201, 0x05}));

        EXPECT_EQ(get(f, "ODD", 1).code, 5);
        EXPECT_EQ(get(f, "MISSING", 1).code, 5);

        // In place: a pointer into the file, nothing allocated.
        PGMIO_JBI_JTAG j;
        const unsigned char* where = nullptr;
        uint32_t* data = nullptr;
        ASSERT_EQ(j.jbi_get_data(f.data(), static_cast<long>(f.size()), &where, 0, "BE", nullptr, nullptr, &data), 0);
        EXPECT_EQ(data, nullptr);
        ASSERT_NE(where, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(where, where + 4), (BYTES{1, 2, 3, 4}));
    }
}

TEST(JbcLookups, DecompressorFollowsTheStream) {
    PGMIO_JBI_JTAG j;
    unsigned char out[16];
    // Literals a, b, c, then a copy of distance 1 (2 bits) and count 4.
    const BYTES example{0x07, 0, 0, 0, 0xC2, 0xC4, 0xC6, 0x46, 0x00};
    ASSERT_EQ(j.jbi_uncompress(example.data(), 9, out, 16, 0), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 7), "abccccc");
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(j.jbi_uncompress(example.data(), 9, out, 6, 0), 0xFFFFFFFFu);  // above capacity

    // A literal group at the end yields only the missing bytes.
    const BYTES four = jbc_test::compress_literals({'w', 'x', 'y', 'z'});
    ASSERT_EQ(j.jbi_uncompress(four.data(), static_cast<long>(four.size()), out, 16, 1), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "wxyz");

    // Malformed streams: ends early, copy before the start.
    EXPECT_EQ(j.jbi_uncompress(four.data(), static_cast<long>(four.size()) - 1, out, 16, 1), 0xFFFFFFFFu);
    jbc_test::BIT_WRITER w;
    w.put(3, 32);
    w.put(0, 1);
    w.put('a', 8);
    w.put('b', 8);
    w.put('c', 8);
    w.put(1, 1);
    w.put(3, 2);  // distance 3 of 3 produced: allowed
    w.put(0, 8);
    EXPECT_EQ(j.jbi_uncompress(w.bytes.data(), static_cast<long>(w.bytes.size()), out, 16, 0), 3u);
    jbc_test::BIT_WRITER bad;
    bad.put(5, 32);
    bad.put(0, 1);
    bad.put('a', 8);
    bad.put('b', 8);
    bad.put('c', 8);
    bad.put(1, 1);
    bad.put(3, 2);
    bad.put(1, 8);  // 4 bytes produced
    bad.put(1, 1);
    bad.put(7, 3);  // distance 7 > 4 produced
    bad.put(2, 8);
    EXPECT_EQ(j.jbi_uncompress(bad.bytes.data(), static_cast<long>(bad.bytes.size()), out, 16, 0), 0xFFFFFFFFu);
}

TEST(JbcLookups, PackedReaderAndSmallHelpers) {
    const struct {
        int16_t value;
        int bits;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {8191, 13}, {8192, 14}, {-1, 16}};
    for (const auto& c : cases) EXPECT_EQ(PGMIO_JBI_JTAG::jbi_bits_required(c.value), c.bits) << c.value;

    PGMIO_JBI_JTAG j;
    const unsigned char stream[] = {0xA5, 0x3C};
    EXPECT_EQ(j.jbi_read_packed(nullptr, 0, 0), 0xFFFFu);
    EXPECT_EQ(j.jbi_read_packed(stream, 2, 4), 0x5u);
    EXPECT_EQ(j.jbi_read_packed(stream, 2, 8), 0xCAu);  // 0xA high nibble, 0xC low nibble
    EXPECT_EQ(j.jbi_read_packed(stream, 2, 8), 0xFFFFu);  // only 4 bits left
    EXPECT_EQ(j.jbi_get_procedure(stream, 2, nullptr, nullptr, nullptr, 0), 5);

    char text[24];
    jbi_ltoa(text, -1234);
    EXPECT_STREQ(text, "-1234");
    jbi_ltoa(text, 0);
    EXPECT_STREQ(text, "0");
    EXPECT_EQ(jbi_atol("10000000Hz"), 10000000ul);
    EXPECT_EQ(jbi_atol("x1"), 0ul);
    EXPECT_EQ(jbi_stricmp("abc", "ABC"), 0);
    EXPECT_LT(jbi_stricmp("abc", "abd"), 0);
    unsigned char dword[4];
    jbi_make_dword(dword, 0x11223344);
    EXPECT_EQ(dword[0], 0x44);
    EXPECT_EQ(jbi_get_dword(dword), 0x11223344u);
}

// Each mutation points one header number of a valid version-1 file outside
// its bytes; the lookup that depends on it refuses the file.
TEST(JbcLookups, OffsetsAndCountsOutsideTheFileAreRefused) {
    BUILDER b;
    b.note("DEVICE", "DEV42").action("PROGRAM").bool_array("A21", 8, {0xFF, 0, 0, 0});
    const BYTES good = b.build();
    enum WHICH { NOTE, ACTION, SYMBOL };
    const struct {
        const char* what;
        size_t offset;
        uint32_t value;
        WHICH which;
    } cases[] = {
        {"note table", 20, 0x7FFFFFF0, NOTE},     {"note count", 60, 0x10000000, NOTE},
        {"note strings", 16, 0xFFFFFFF0, NOTE},   {"symbol table", 24, 0x7FFFFFF0, SYMBOL},
        {"symbol count", 64, 0x01000000, SYMBOL}, {"action table", 4, 0x7FFFFFF0, ACTION},
        {"action count", 48, 0x10000000, ACTION}, {"data section", 28, 0x7FFFFFF0, SYMBOL},
        {"string table", 12, 0xFFFFFFF0, ACTION},
    };
    PGMIO_JBI_JTAG j;
    ASSERT_EQ(get(good, "A21", 1).code, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BYTES f = good;
        jbc_test::put_be32(f, c.offset, c.value);
        const auto n = static_cast<long>(f.size());
        char value[32] = {};
        int code = -1;
        if (c.which == NOTE)
            code = PGMIO_JBI_JTAG::jbi_get_note(f.data(), n, nullptr, const_cast<char*>("DEVICE"), value, 31);
        else if (c.which == ACTION)
            code = j.jbi_get_action(f.data(), n, nullptr, const_cast<char*>("PROGRAM"), 0);
        else
            code = get(f, "A21", 1).code;
        EXPECT_EQ(code, IO);
    }

    // A compressed array claiming more than its bytes can yield, and one whose
    // stream ends early.
    BYTES claim = jbc_test::compress_literals({1, 2, 3});
    claim[3] = 0x40;
    EXPECT_EQ(get(BUILDER{}.compressed("P", claim).build(), "P", 1).code, IO);
    BYTES shortened = jbc_test::compress_literals({1, 2, 3, 4, 5, 6});
    shortened[0] = 12;
    EXPECT_EQ(get(BUILDER{}.compressed("P", shortened).build(), "P", 1).code, IO);
}

// ---------------------------------------------------------------------------
// The reader.
// ---------------------------------------------------------------------------

class JbcReader : public ::testing::Test {
protected:
    void TearDown() override {
        gen_set_is_ui_process(false);
        msg_set_yn_answer(MSG_PROMPT::NO);
        cfg_test_set_value("jam_read_checksum", "");
    }
    // Writes the file and loads it; the image is kept in m_image.
    bool load(const BYTES& bytes, const std::string& name = "design.jbc") {
        m_path = (m_dir / name).string();
        test_support::write_bytes(m_path, bytes);
        PGMIO_BITFIELD* image = nullptr;
        const bool ok = m_reader.load_jam_file(m_path, &m_mtime, &image);
        m_image.reset(image);
        return ok;
    }
    static BUILDER programmer(const std::string& device) {
        BUILDER b;
        b.note("DEVICE", device)
            .flag("DO_ERASE")
            .flag("DO_BLANKCHECK")
            .flag("DO_PROGRAM")
            .flag("DO_VERIFY")
            .bool_array("A21", 2);
        return b;
    }
    static BUILDER with_frequency(BUILDER b) {
        b.note("MAX_FREQUENCY", "20000000").note("MIN_FREQUENCY", "1000").note("NOM_FREQUENCY", "10000000");
        return b;
    }

    test_support::TempDir m_dir;
    std::string m_path;
    long long m_mtime = -1;
    PGMIO_JBI_DATA m_reader;
    std::unique_ptr<PGMIO_BITFIELD> m_image;
    MSG_RECORDER m_recorder;
};

TEST_F(JbcReader, LoadKeepsTheWholeFileAndTheByteCodeTime) {
    const BYTES bytes = programmer("DEV42").build();
    ASSERT_TRUE(load(bytes, "design.JBC"));
    ASSERT_NE(m_image, nullptr);
    EXPECT_EQ(m_image->get_creator(), "JAM");
    EXPECT_EQ(BYTES(m_image->get_jam_buffer(), m_image->get_jam_buffer() + bytes.size()), bytes);
    EXPECT_GT(m_mtime, 0);
    EXPECT_TRUE(m_reader.is_loaded());
    EXPECT_EQ(m_reader.get_file_path(), m_path);
    EXPECT_EQ(m_image->get_crc_value(), jbc_test::reference_crc(bytes.data(), bytes.size() - 2));

    m_mtime = -1;
    ASSERT_TRUE(load(bytes, "design.jam"));
    EXPECT_EQ(m_mtime, -1);

    PGMIO_BITFIELD* image = nullptr;
    EXPECT_FALSE(m_reader.load_jam_file((m_dir / "missing.jbc").string(), nullptr, &image));
    EXPECT_EQ(image, nullptr);
    ASSERT_FALSE(m_recorder.records().empty());
    EXPECT_EQ(m_recorder.records().back().id, 210006u);
}

struct FLAG_CASE {
    const char* what;
    BYTES bytes;
    uint32_t flags;
    uint32_t tck;
};

TEST_F(JbcReader, DeviceKindFlagsFollowTheFile) {
    BUILDER no_a110 = programmer("DEV42");
    BUILDER with_a110 = with_frequency(programmer("DEV42"));
    with_a110.bool_array("A110", 2);
    BUILDER plain;
    plain.note("DEVICE", "DEV42").action("PROGRAM");
    BUILDER keysec = with_frequency(programmer("DEV42"));
    keysec.bool_array("A110", 2).note("KEY_SECURE", "enabled");
    BUILDER a110_no_freq = programmer("DEV42");
    a110_no_freq.bool_array("A110", 2).bool_array("A108", 2);
    BUILDER conf;
    conf.note("DEVICE", "DEV42").flag("DO_CONFIGURE").bool_array("A42", 2);
    BUILDER conf_plain;
    conf_plain.note("DEVICE", "DEV42").action("CONFIGURE");
    BUILDER no_device;
    no_device.action("PROGRAM");
    const FLAG_CASE cases[] = {
        {"frequency step", with_a110.build(), 0x01 | 0x04 | 0x20, 10000000},
        {"no A110, no key", no_a110.build(), 0x01 | 0x04, 0},
        {"no family array", plain.build(), 0x01 | 0x14, 0},
        {"key secure", keysec.build(), 0x01 | 0x04 | 0x20 | 0x80, 10000000},
        {"A108 with failed frequency", a110_no_freq.build(), 0x01 | 0x04, 0},
        {"configure with A42", conf.build(), 0x01 | 0x08, 0},
        {"configure without arrays", conf_plain.build(), 0x01 | 0x40, 0},
        {"no DEVICE note", no_device.build(), 0x14, 0},
    };
    for (const FLAG_CASE& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load(c.bytes));
        EXPECT_EQ(m_reader.get_check_outcome(), PGMIO_JBI_CHECK_OUTCOME::PASSED);
        EXPECT_EQ(m_reader.get_device_kind_flags(), c.flags);
        EXPECT_EQ(m_image->get_jam_device_type(), c.flags);
        EXPECT_EQ(m_image->get_tck_freq(), c.tck);
    }
}

TEST_F(JbcReader, FailedFrequencyStepWithFusesFailsTheCheck) {
    // No family array, a fuse array, no frequency notes, no program action.
    BUILDER b;
    b.note("DEVICE", "DEV42").bool_array("fuse_data", 8, {0x5A, 0, 0, 0});
    ASSERT_TRUE(load(b.build()));  // the load itself succeeds
    EXPECT_EQ(m_reader.get_check_outcome(), PGMIO_JBI_CHECK_OUTCOME::FAILED);
    EXPECT_FALSE(m_reader.is_loaded());
    EXPECT_EQ(m_image->get_jam_device_type(), 0u);
    ASSERT_NE(m_image->get_fuse_data_base_address(), nullptr);
    EXPECT_EQ(m_image->get_fuse_data_base_address()[0], 0x5A);
}

struct NAME_CASE {
    const char* device;
    uint32_t a13;
    bool with_a99;
    const char* check_name;
    const char* precheck_name;
};

TEST_F(JbcReader, DeviceNamesFollowTheSuffixAndSeveralDeviceRules) {
    const NAME_CASE cases[] = {
        {"DEV42", 0, true, "DEV42ES", "DEV42ES"},
        {"DEV42", 0x1000, true, "DEV42", "DEV42"},
        {"DEV42", 0, false, "DEV42", "DEV42"},
        {"DEV4S", 0, true, "DEV4S", "DEV4S"},
        {"DEVE2", 0, true, "DEVE2", "DEVE2"},
        {"8r4490u", 0, true, "8r4490u", "8r4490u"},
        {"D", 0, true, "D", "D"},
        {"DEV1,DEV2", 0, true, "DEV1,DEV2", "DEV1,DEV2ES"},
    };
    for (const NAME_CASE& c : cases) {
        SCOPED_TRACE(c.device);
        BUILDER b = programmer(c.device);
        b.integer("A12", 34).integer("A13", c.a13);
        if (c.with_a99) b.bool_array("A99", 2);
        ASSERT_TRUE(load(b.build()));
        EXPECT_EQ(m_reader.get_device_name(), c.check_name);
        std::string name;
        ASSERT_TRUE(m_reader.precheck_jam_file(&name));
        EXPECT_EQ(name, c.precheck_name);
    }
}

TEST_F(JbcReader, UserCodeAndChecksumAreHexadecimal) {
    const struct {
        const char* device;
        const char* usercode;
        uint32_t expected;
    } cases[] = {{"DEV42", "1F", 0x1F}, {"DEV42", "zz", 0}, {"DEV1 DEV2", "1F", 0}, {"DEV1,DEV2", "1F", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.usercode);
        BUILDER b = programmer(c.device);
        b.note("USERCODE", c.usercode).note("CHECKSUM", "00ABCDEF");
        ASSERT_TRUE(load(b.build()));
        EXPECT_EQ(m_image->get_jtag_user_code(), c.expected);
        EXPECT_EQ(m_image->get_jam_checksum(), 0x00ABCDEFu);
        EXPECT_EQ((m_reader.get_device_kind_flags() & 0x01) != 0, std::string(c.device) == "DEV42");
    }
}

TEST_F(JbcReader, KeyFuseAndIvBitsBecomeBytes) {
    BUILDER b;
    b.note("DEVICE", "DEV42")
        .bool_array("key_data", 10, {0xFF, 0xFF, 0, 0})  // word 0x0000FFFF, 10 bits
        .bool_array("fuse_data", 12, {0x34, 0xF2, 0, 0})
        .bool_array("init_iv_data", 16, {0x11, 0x22, 0, 0})
        .bool_array("swizzled_iv_data", 16, {0x33, 0x44, 0, 0});
    b = with_frequency(b);
    ASSERT_TRUE(load(b.build()));
    ASSERT_EQ(m_image->get_n_key_bits(), 10u);
    EXPECT_EQ(m_image->get_key_data_base_address()[0], 0xFF);
    EXPECT_EQ(m_image->get_key_data_base_address()[1], 0x03);
    EXPECT_EQ(m_image->get_n_fuse_bits(), 12u);
    EXPECT_EQ(m_image->get_fuse_data_base_address()[1], 0x02);
    EXPECT_EQ(m_image->get_n_iv_bits(), 16u);
    EXPECT_EQ(m_image->get_init_iv_data_base_address()[1], 0x22);
    EXPECT_EQ(m_image->get_swizzled_iv_data_base_address()[0], 0x33);
    EXPECT_EQ(m_image->get_tck_freq(), 10000000u);

    // With a family array the fuse group is not read (key data still is).
    BUILDER family = programmer("DEV42");
    family.bool_array("key_data", 10, {0xFF, 0x03, 0, 0}).bool_array("fuse_data", 8, {1, 0, 0, 0});
    ASSERT_TRUE(load(family.build()));
    EXPECT_EQ(m_image->get_n_key_bits(), 10u);
    EXPECT_EQ(m_image->get_fuse_data_base_address(), nullptr);
}

TEST_F(JbcReader, InconsistentKeyDataRefusesTheFile) {
    const std::string icb(256, 'A'), backup(32, 'B'), address(6, 'C');
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> notes;
        bool swizzled_mismatch;
        bool accepted;
    } cases[] = {
        {"complete set", {{"MK_ICB_DATA", icb}, {"MK_ICB_BACKUP_DATA", backup}, {"MK_ICB_BACKUP_ADDRESS", address}},
         false, true},
        {"short ICB", {{"MK_ICB_DATA", icb.substr(1)}, {"MK_ICB_BACKUP_DATA", backup}, {"MK_ICB_BACKUP_ADDRESS", address}},
         false, false},
        {"incomplete set", {{"MK_ICB_DATA", icb}, {"MK_ICB_BACKUP_DATA", backup}}, false, false},
        {"not hexadecimal", {{"MK_ICB_DATA", icb}, {"MK_ICB_BACKUP_DATA", backup}, {"MK_ICB_BACKUP_ADDRESS", "GGGGGG"}},
         false, false},
        {"swizzled IV size", {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BUILDER b = with_frequency(BUILDER{});
        b.note("DEVICE", "DEV42").bool_array("init_iv_data", 16);
        if (c.swizzled_mismatch) b.bool_array("swizzled_iv_data", 8);
        for (const auto& [k, v] : c.notes) b.note(k, v);
        ASSERT_TRUE(load(b.build()));
        EXPECT_EQ(m_reader.is_loaded(), c.accepted);
        EXPECT_EQ(m_reader.get_check_outcome(),
                  c.accepted ? PGMIO_JBI_CHECK_OUTCOME::PASSED : PGMIO_JBI_CHECK_OUTCOME::BAD_KEY_DATA);
        EXPECT_EQ(m_image->get_mk_ekp_icb_data() != nullptr, c.accepted);
        EXPECT_EQ(m_image->get_mk_ekp_backup_address() != nullptr, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(m_image->get_mk_ekp_icb_data()[127], 0xAA);
            EXPECT_EQ(m_image->get_mk_ekp_backup_address()[2], 0xCC);
        }
    }
}

TEST_F(JbcReader, ChecksumActionNeedsTheSetting) {
    BUILDER b = programmer("DEV42");
    b.action("READ_CHECKSUM");
    ASSERT_TRUE(load(b.build()));
    EXPECT_FALSE(m_reader.is_checksum_action());
    EXPECT_FALSE(m_image->get_checksum_action());
    cfg_test_set_value("jam_read_checksum", "on");
    ASSERT_TRUE(load(b.build()));
    EXPECT_TRUE(m_reader.is_checksum_action());
    EXPECT_TRUE(m_image->get_checksum_action());
}

TEST_F(JbcReader, CrcMismatchIsAskedOnlyInAnInteractiveProcess) {
    BYTES bytes = programmer("DEV42").build();
    const uint16_t good_crc = static_cast<uint16_t>((bytes[bytes.size() - 2] << 8) | bytes.back());
    bytes.back() ^= 0xFF;
    const uint16_t stored = static_cast<uint16_t>(good_crc ^ 0xFF);

    ASSERT_TRUE(load(bytes));  // batch: refused without a question
    EXPECT_EQ(m_reader.get_check_outcome(), PGMIO_JBI_CHECK_OUTCOME::CRC_REFUSED);
    EXPECT_FALSE(m_reader.is_loaded());
    EXPECT_TRUE(m_recorder.records().empty());

    gen_set_is_ui_process(true);
    msg_set_yn_answer(MSG_PROMPT::NO);
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(m_reader.get_check_outcome(), PGMIO_JBI_CHECK_OUTCOME::CRC_REFUSED);
    ASSERT_EQ(m_recorder.records().size(), 1u);
    const MSG_RECORD& q = m_recorder.records()[0];
    EXPECT_EQ(q.id, 210003u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "code %x that does not match expected CRC code %x", stored, good_crc);
    EXPECT_NE(q.text.find(expected), std::string::npos) << q.text;

    msg_set_yn_answer(MSG_PROMPT::YES);
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(m_reader.get_check_outcome(), PGMIO_JBI_CHECK_OUTCOME::PASSED);
    EXPECT_TRUE(m_reader.is_loaded());
    EXPECT_EQ(m_image->get_crc_value(), good_crc);
}

TEST_F(JbcReader, GetDeviceListReadsTheRawNoteWithinTheByteCode) {
    const BYTES b = programmer("DEV1 DEV2").build();
    std::string devices;
    ASSERT_TRUE(PGMIO_JBI_DATA::get_device_list(reinterpret_cast<const char*>(b.data()), &devices));
    EXPECT_EQ(devices, "DEV1 DEV2");
    EXPECT_FALSE(PGMIO_JBI_DATA::get_device_list(reinterpret_cast<const char*>(BUILDER{}.build().data()), &devices));
    EXPECT_FALSE(m_reader.precheck_jam_file(&devices));  // nothing loaded
}

class JbcReaderDevices : public device_tables::INDEX_TEST {
protected:
    void SetUp() override {
        INDEX_TEST::SetUp();
        device_tables::TABLES tables;
        tables.families = {{8, "ORMANDV", {}}};
        tables.dies = {{2008, 8}};
        m_root = std::make_unique<device_tables::DB_ROOT>(device_tables::device_line("DEV42", 2008, 8), tables);
    }
    std::unique_ptr<device_tables::DB_ROOT> m_root;
};

TEST_F(JbcReaderDevices, SeveralDevicesAreRegisteredAsMultiple) {
    test_support::TempDir dir;
    const std::string path = (dir / "two.jbc").string();
    BUILDER b;
    b.note("DEVICE", "DEV1 DEV2").action("PROGRAM");
    test_support::write_bytes(path, b.build());
    PGMIO_JBI_DATA reader;
    PGMIO_BITFIELD* image = nullptr;
    ASSERT_TRUE(reader.load_jam_file(path, nullptr, &image));
    std::unique_ptr<PGMIO_BITFIELD> owned(image);
    EXPECT_EQ(reader.get_device_kind_flags() & 0x01, 0u);
    std::string name;
    ASSERT_TRUE(reader.precheck_jam_file(&name));
    EXPECT_EQ(name, "MULTIPLE");
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("MULTIPLE");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->get_name(), "MULTIPLE");
}

}  // namespace

}  // namespace jbc_test
