// The IEEE 1532 ISC writer on database devices, driven by the test writer's
// known array pattern: what is refused before anything is written, the
// header, the word segments around the user-code bits, the REPEAT mark, the
// block CRC (which user-code and don't-care bits do not move), the file CRC
// over the whole lines, the CRC helpers, and the array walk's own checks.
//
// LXR5316VWB300 has 16-bit array words; its user code sits at bits 10, 9, 8
// and 5 of word 0 and bits 7 and 6 of word 1, and bits 0-3 of every word are
// don't-care bits of its verify masks (data/devicedb/pcf/lxr5316vwb300.json).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "buildinfo/buildinfo.h"
#include "noticer/noticer.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "stapl/jam_test_writer.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace jam_isc_test {

namespace {

namespace fs = std::filesystem;
using test_support::internal_error;
using test_support::read_text;

constexpr uint32_t k_user_code = 0x1234ABCD;

// CRC-16/X-25 computed bit by bit, as a reference.
uint16_t x25(const std::string& text) {
    uint16_t crc = 0xFFFF;
    for (unsigned char c : text)
        for (int b = 0; b < 8; ++b) {
            const bool low = ((crc ^ (c >> b)) & 1u) != 0;
            crc = static_cast<uint16_t>(low ? (crc >> 1) ^ 0x8408 : crc >> 1);
        }
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        out.push_back(text.substr(begin, end - begin));
    out.push_back(text.substr(begin));
    return out;
}

// The items of the array block, word by word: the text between the block's
// opening and its "DATA_CRC", split at the separators.
struct ARRAY_BLOCK {
    std::vector<std::string> items;  // every written piece, in order
    std::string crc;                 // the DATA_CRC digits
};
ARRAY_BLOCK array_block(const std::string& text) {
    ARRAY_BLOCK out;
    const std::string open = "DATA array\n (\n INITIALIZE\n  (\n\t ";
    size_t p = text.find(open);
    if (p == std::string::npos) return out;
    p += open.size();
    const size_t end = text.find(")\n DATA_CRC ( ", p);
    if (end == std::string::npos) return out;
    std::string body = text.substr(p, end - p);
    if (body.size() >= 3 && body.compare(body.size() - 3, 3, "\n  ") == 0) body.resize(body.size() - 3);
    for (const std::string sep : {"\n  )\n REPEAT\n  (\n\t ", ",\n\t "}) {
        for (size_t q; (q = body.find(sep)) != std::string::npos;) body.replace(q, sep.size(), "|");
    }
    size_t begin = 0;
    for (size_t q; (q = body.find('|', begin)) != std::string::npos; begin = q + 1)
        out.items.push_back(body.substr(begin, q - begin));
    out.items.push_back(body.substr(begin));
    out.crc = text.substr(end + 14, 8);
    return out;
}

// Bits [low, low + n) of a 16-bit value as the writer's hexadecimal: a
// leading part of n mod 8 bits in two digits above 4 bits, else one; then
// two digits per byte.
std::string segment_hex(uint32_t word, unsigned low, unsigned n) {
    const uint32_t value = (word >> low) & ((1u << n) - 1);
    const unsigned lead = n % 8;
    const int digits = 2 * static_cast<int>(n / 8) + (lead == 0 ? 0 : lead > 4 ? 2 : 1);
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    const std::string hex = text;
    return std::string(hex.size() < size_t(digits) ? size_t(digits) - hex.size() : 0, '0') + hex;
}

class JamIsc : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        cfg_test_set_value("pgmio_regtest", "1");
    }

    // Runs the ISC writer for a chain of the given devices; the result and
    // the file's text (empty when there is none).
    struct RUN {
        bool ok = false;
        std::string text;
        std::vector<std::string> messages;
        std::vector<std::pair<unsigned int, int>> calls;
        std::string error;  // the internal error, if one stopped the run
    };
    RUN run(const std::vector<std::string>& devices, const std::function<void(JAM_TEST_WRITER&)>& adjust = {},
            const std::string& file = "out.isc", const std::string& pof = "design.pof", uint64_t image_bits = 1024) {
        RUN r;
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        std::vector<PGM_CHAIN_ELEMENT*> chain;
        for (const std::string& d : devices) {
            owned.push_back(jam_test_element(d, k_user_code, (m_dir.path() / pof).string(), image_bits));
            EXPECT_NE(owned.back(), nullptr) << d;
            if (owned.back() == nullptr) return r;
            chain.push_back(owned.back().get());
        }
        JAM_TEST_WRITER writer;
        writer.isc_file = true;
        writer.conversion_mode = SVF_ISC_2;
        // The data generator leaves the column of the last word current: a
        // data column, whose lookup the masks read.
        writer.column_address = 3;
        if (adjust) adjust(writer);
        JAM_TEST_SETUP setup(writer, chain);
        const fs::path out = m_dir.path() / file;
        MSG_RECORDER recorder;
        r.error = internal_error([&] { r.ok = writer.create_isc_file(FIO_PATH(out.string())); });
        EXPECT_EQ(writer.svf_apl_buffer, nullptr) << "the array buffer survived the call";
        r.messages = test_support::message_lines(recorder);
        r.calls = writer.calls;
        if (fs::exists(out)) r.text = read_text(out);
        return r;
    }

    test_support::TempDir m_dir;
};

TEST_F(JamIsc, ChainOfTwoDevicesStopsBeforeWriting) {
    const RUN r = run({"LXR5316VWB300", "LXR5316VWB300"});
    EXPECT_NE(r.error.find("m_device_chain->size() == 1"), std::string::npos) << r.error;
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(r.text.empty());
}

TEST_F(JamIsc, RefusedDevicesWriteNothing) {
    struct CASE {
        const char* device;
        const char* message;
    };
    const CASE cases[] = {
        {"OLVAN7000AD1", "E 210036 Device or configuration device OLVAN7000AD1 is not IEEE-1532 compliant"},
        {"OLVANVD1", "E 210083 This version of the Tessaly Zenit software does not support ISC file generation "
                     "for device OLVANVD1"},
    };
    for (const CASE& c : cases) {
        // (No image: the refusal comes before the image is read.)
        const RUN r = run({c.device}, {}, "out.isc", "design.pof", 0);
        EXPECT_FALSE(r.ok) << c.device;
        EXPECT_EQ(r.error, "<none>") << c.device;
        EXPECT_EQ(r.messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(r.calls.empty()) << c.device;
        EXPECT_TRUE(r.text.empty()) << c.device;
    }
}

// A failure leaves no file and an earlier file as it was: a generator that
// fails, a device that is refused, a folder that cannot hold the file.
TEST_F(JamIsc, FailuresLeaveTheEarlierFileAlone) {
    test_support::write_text(m_dir.path() / "out.isc", "earlier");
    EXPECT_FALSE(run({"LXR5316VWB300"}, [](JAM_TEST_WRITER& w) { w.result = false; }).ok);
    EXPECT_FALSE(run({"OLVAN7000AD1"}, {}, "out.isc", "design.pof", 0).ok);
    EXPECT_EQ(read_text(m_dir.path() / "out.isc"), "earlier");

    const RUN r = run({"LXR5316VWB300"}, {}, "missing/out.isc");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages,
              std::vector<std::string>{"E 210006 Can't save or open file " + (m_dir.path() / "missing/out.isc").string()});
    EXPECT_FALSE(fs::exists(m_dir.path() / "missing"));
}

TEST_F(JamIsc, RegtestRunsAreIdentical) {
    const RUN first = run({"LXR5316VWB300"}, {}, "a.isc");
    const RUN second = run({"LXR5316VWB300"}, {}, "b.isc");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.calls, (std::vector<std::pair<unsigned int, int>>{{8, 0}}));
    EXPECT_EQ(first.text, second.text);
    EXPECT_EQ(first.text.rfind("\n\n\n\nIEEE_1532_DATA\n(\nHeader\n(\n STD_Version STD_1532_2001\n Entity "
                               "LXR5316VWB300\n)\nDATA array\n",
                               0),
              0u)
        << first.text.substr(0, 200);
    for (const char* absent : {"Creation_Date", "Creator", "POF file name", "--"})
        EXPECT_EQ(first.text.find(absent), std::string::npos) << absent;
    // The user code closes the text before the CRC line.
    EXPECT_NE(first.text.find(",\nDATA usercode\n (\n\tINITIALIZE ( 1234ABCD )\n )\n)\n"), std::string::npos);
}

// Outside regtest the header names the programming file, the run's local
// time (the clock fixed here, in UTC) and the creator.
TEST_F(JamIsc, HeaderNamesTheFileTheDateAndTheCreatorOutsideRegtest) {
    cfg_test_set_value("pgmio_regtest", "0");
    std::optional<std::string> old_tz;
    if (const char* tz = std::getenv("TZ")) old_tz = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    gen_test_set_current_time(1709629623);  // 2024-03-05 09:07:03 UTC
    const RUN r = run({"LXR5316VWB300"});
    gen_test_set_current_time(0);
    if (old_tz)
        ::setenv("TZ", old_tz->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();

    ASSERT_TRUE(r.ok) << r.error;
    const std::string pof = (m_dir.path() / "design.pof").string();
    EXPECT_EQ(r.text.rfind(gen_get_legal_text("--"), 0), 0u);
    EXPECT_NE(r.text.find("\n\n-- POF file name  : " + pof + "\n\n\n\nIEEE_1532_DATA\n(\nHeader\n(\n STD_Version "
                          "STD_1532_2001\n Creation_Date 20240305.0907\n Creator \"Tessaly Zenit " +
                          ver_get_version() + " 1532 Data file generator\"\n Entity LXR5316VWB300\n)\nDATA array\n"),
              std::string::npos)
        << r.text.substr(0, 400);
}

// Word 0 is cut around its user-code bits 10-8 and 5, word 1 around 7-6;
// every other word is written whole. Word 31 is followed by the REPEAT
// mark, the last word by the block's end.
TEST_F(JamIsc, WordsAreWrittenInSegmentsAroundTheUserCode) {
    const RUN r = run({"LXR5316VWB300"});
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<uint8_t> bytes = JAM_TEST_WRITER::pattern(8, 0, 33 * 16);
    auto word = [&](unsigned k) { return uint32_t{bytes[2 * k]} | uint32_t{bytes[2 * k + 1]} << 8; };
    std::vector<std::string> expected = {
        segment_hex(word(0), 11, 5), segment_hex(word(0), 8, 3), segment_hex(word(0), 6, 2),
        segment_hex(word(0), 5, 1),  segment_hex(word(0), 0, 5), segment_hex(word(1), 8, 8),
        segment_hex(word(1), 6, 2),  segment_hex(word(1), 0, 6),
    };
    for (unsigned k = 2; k < 33; ++k) expected.push_back(segment_hex(word(k), 0, 16));
    EXPECT_EQ(array_block(r.text).items, expected);

    // The REPEAT mark follows word 31 (the 32nd), the block's end word 32.
    const std::string w31 = segment_hex(word(31), 0, 16), w32 = segment_hex(word(32), 0, 16);
    EXPECT_NE(r.text.find(",\n\t " + w31 + "\n  )\n REPEAT\n  (\n\t " + w32 + "\n  )\n DATA_CRC ( "),
              std::string::npos);
    EXPECT_NE(r.text.find(" )\n )"), std::string::npos);
}

// The block CRC leaves out the user-code bits and sees don't-care bits as
// 0: inverting one of them changes the text but not DATA_CRC; inverting any
// other bit changes both.
TEST_F(JamIsc, BlockCrcLeavesOutUserCodeAndDontCareBits) {
    const RUN base = run({"LXR5316VWB300"});
    ASSERT_TRUE(base.ok) << base.error;
    const std::string crc = array_block(base.text).crc;
    ASSERT_EQ(crc.size(), 8u);
    struct CASE {
        uint64_t bit;  // in the buffer: word k's bit b is 16k + b
        bool crc_moves;
    };
    const CASE cases[] = {
        {10, false}, {8, false}, {5, false}, {11, true}, {7, true}, {4, true},   // word 0
        {16 + 7, false}, {16 + 6, false}, {16 + 8, true}, {16 + 5, true},       // word 1
        {32 + 0, false}, {32 + 3, false}, {32 + 4, true}, {32 * 16 + 15, true},  // words 2 and 32
    };
    for (const CASE& c : cases) {
        const RUN r = run({"LXR5316VWB300"}, [&](JAM_TEST_WRITER& w) { w.flip = {c.bit}; });
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_NE(r.text, base.text) << c.bit;
        EXPECT_EQ(array_block(r.text).crc != crc, c.crc_moves) << c.bit;
    }
}

// The last line is the X-25 CRC of every non-empty line before the closing
// ")" line, however long a line is (here a programming-file path of 1500
// characters in the header).
TEST_F(JamIsc, FileCrcCoversEveryWholeLineButTheLast) {
    cfg_test_set_value("pgmio_regtest", "0");
    const std::string pof = std::string(1500, 'p') + ".pof";
    for (const std::string& name : {std::string("design.pof"), pof}) {
        const RUN r = run({"OLVAN7000AED3"}, {}, "out.isc", name);
        ASSERT_TRUE(r.ok) << r.error;
        const std::vector<std::string> lines = lines_of(r.text);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 2], ")");
        std::string covered;
        for (size_t i = 0; i + 2 < lines.size(); ++i) covered += lines[i];
        char expected[8];
        std::snprintf(expected, sizeof expected, "%04X", x25(covered));
        EXPECT_EQ(lines.back(), expected) << name.size();
    }
}

// Through the driver: the file is written under the driver's temporary name
// and committed, the same text as the writer's own; a generator that fails
// leaves the earlier file alone.
TEST_F(JamIsc, DriverCommitsTheWholeFile) {
    const RUN direct = run({"OLVAN7000AED3"}, {}, "direct.isc");
    ASSERT_TRUE(direct.ok) << direct.error;
    for (const bool generated : {true, false}) {
        auto element = jam_test_element("OLVAN7000AED3", k_user_code, (m_dir.path() / "design.pof").string());
        std::vector<PGM_CHAIN_ELEMENT*> chain = {element.get()};
        const fs::path out = m_dir.path() / "driven.isc";
        test_support::write_text(out, "earlier");
        JAM_TEST_WRITER writer;
        writer.result = generated;
        writer.column_address = 3;
        MSG_RECORDER recorder;
        bool ok = !generated;
        const std::string error = internal_error([&] { ok = writer.create_output_file(&chain, FIO_PATH(out.string()), false); });
        EXPECT_EQ(error, "<none>");
        EXPECT_EQ(ok, generated);
        EXPECT_EQ(read_text(out), generated ? direct.text : std::string("earlier"));
        size_t n_files = 0;
        for (const auto& e : fs::directory_iterator(m_dir.path())) n_files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(n_files, 2u) << "a temporary file stayed";
    }
}

// The independent checker accepts the file (its words, pieces, DATA_CRC
// with the device's don't-care bits 0-3, and the file CRC), and refuses a
// copy with one digit of a word changed.
TEST_F(JamIsc, CheckerAcceptsTheFileAndRefusesAChangedDigit) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    cfg_test_set_value("pgmio_regtest", "0");
    const RUN r = run({"LXR5316VWB300"});
    ASSERT_TRUE(r.ok) << r.error;
    const std::string checker = (fs::path(VELLUM_SOURCE_DIR) / "tools" / "staplcheck.py").string();
    auto check = [&](const fs::path& file) {
        int status = 0;
        const std::string out = test_support::command_output(
            "/usr/bin/python3 " + checker + " --isc --width 16 --dont-care 0-3 " + file.string() + " 2>&1", status);
        return std::make_pair(status, out);
    };
    const auto good = check(m_dir.path() / "out.isc");
    EXPECT_EQ(good.first, 0) << good.second;

    std::string changed = r.text;
    const size_t word = changed.find("REPEAT\n  (\n\t ") + 13;
    changed[word] = changed[word] == '0' ? '1' : '0';
    test_support::write_text(m_dir.path() / "changed.isc", changed);
    const auto bad = check(m_dir.path() / "changed.isc");
    EXPECT_NE(bad.first, 0) << bad.second;
}

TEST(JamIscCrc, HelpersGiveTheirCheckValues) {
    const std::string digits = "123456789";
    struct CCITT {
        unsigned short start, result;
    };
    for (const CCITT& c : {CCITT{0x0000, 0x31C3}, CCITT{0xFFFF, 0x29B1}}) {
        unsigned short crc = c.start;
        PGMIO_JAM::calculate_crc_ccitt(&crc, digits.data(), static_cast<unsigned>(digits.size()));
        EXPECT_EQ(crc, c.result) << c.start;
    }

    const auto* bits = reinterpret_cast<const unsigned char*>(digits.data());
    unsigned crc = 0;
    std::vector<unsigned> none;
    PGMIO_JAM::calulate_1532_crc(bits, crc, none, 72);
    EXPECT_EQ(crc, 0xEC5FF72Cu);

    // A skipped position is taken out of the list and out of the CRC: the
    // same CRC as the bits with that one removed; a position the bits do not
    // reach stays listed.
    std::vector<unsigned char> without(9, 0);
    for (unsigned p = 0, q = 0; p < 72; ++p) {
        if (p == 3) continue;
        if ((bits[p / 8] >> (p % 8)) & 1u) without[q / 8] |= static_cast<unsigned char>(1u << (q % 8));
        ++q;
    }
    unsigned expected = 0;
    PGMIO_JAM::calulate_1532_crc(without.data(), expected, none, 71);
    unsigned skipped_crc = 0;
    std::vector<unsigned> skipped = {100, 3};
    PGMIO_JAM::calulate_1532_crc(bits, skipped_crc, skipped, 72);
    EXPECT_EQ(skipped_crc, expected);
    EXPECT_EQ(skipped, std::vector<unsigned>{100});
}

// The array walk checks what the control data make it read or write before
// it does: a word width of 0, a last word shorter than the width, user-code
// positions above the word or below bit 0. Nothing is written.
TEST_F(JamIsc, ArrayWalkRefusesWhatItCannotRead) {
    struct CASE {
        const char* name;
        std::function<void(PGMIO_PCF_FILE_INFO&)> change;
        int64_t extra_bits;
        const char* error;
    };
    const CASE cases[] = {
        {"width 0", [](PGMIO_PCF_FILE_INFO& r) { r.get_device_constants()->m_n_mcsc_bits = 0; }, 0,
         "word_width > 0"},
        {"short last word", nullptr, -9, "(this->svf_apl_buffer_index % word_width) == 0"},
        {"user code above the word", [](PGMIO_PCF_FILE_INFO& r) { r.set_size_of_shift_register(40); }, 0,
         "ucode_bit < word_width"},
        {"user code below bit 0", [](PGMIO_PCF_FILE_INFO& r) { r.set_size_of_shift_register(4); }, 0,
         "ucode_bit < size_of_shift_register"},
    };
    for (const CASE& c : cases) {
        RECORD_CHANGE change("LXR5316VWB300");
        if (c.change) c.change(change.record());
        const RUN r = run({"LXR5316VWB300"}, [&](JAM_TEST_WRITER& w) { w.isc_extra_bits = c.extra_bits; });
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
        EXPECT_TRUE(r.text.empty()) << c.name;
    }
}

}  // namespace

}  // namespace jam_isc_test
