// The object model's tag parser: callbacks per tag, stop tags, unknown
// tags, the TERMINATOR and CRC rules, payload decoding, every length check
// that a malformed file can reach, gzip input, and the debug listener's
// lines.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "objfile/pof2_packets.h"
#include "pgmio_pof2_sys.h"
#include "support/test_support.h"

namespace pof2_parser_test {

using pof2_test::area_payload;
using pof2_test::BYTES;
using pof2_test::FILE_BUILDER;
using pof2_test::gzip;
using pof2_test::jtag_user_payload;
using pof2_test::mask_payload;
using pof2_test::options_payload;
using pof2_test::RECORDER;
using pof2_test::text_payload;
using pof2_test::value_payload;
using test_support::TempDir;

namespace {

struct OUTCOME {
    std::vector<std::string> calls;
    std::string error;  // "" when the parse ended normally
    std::string err_stream;
    uint32_t error_tag = PGMIO_POF2_ERROR::NO_TAG;
};

OUTCOME parse_bytes(const BYTES& file, const char* stop = nullptr) {
    TempDir dir;
    const auto path = dir / "f.sof";
    test_support::write_bytes(path, file);
    PGMIO_POF2_PARSER parser;
    RECORDER rec;
    OUTCOME out;
    testing::internal::CaptureStderr();
    try {
        parser.parse(FIO_PATH(path.string()), &rec, stop);
    } catch (const PGMIO_POF2_ERROR& e) {
        out.error = e.what();
        out.error_tag = e.tag_id();
    }
    out.err_stream = testing::internal::GetCapturedStderr();
    out.calls = rec.calls;
    return out;
}

FILE_BUILDER small_sof() {
    FILE_BUILDER b;
    b.tag(1, text_payload("creator"))
        .tag(2, text_payload("DEV1"))
        .tag(3, text_payload("note"))
        .tag(17, area_payload(16, 1, {0xAA, 0x55}));
    return b;
}

TEST(Pof2Parser, WalksTagsAndStopsWhereTheRulesSay) {
    struct CASE {
        const char* what;
        BYTES file;
        const char* stop;
        std::vector<std::string> calls;
        std::string error;
        std::string err_stream;
    };
    const std::vector<CASE> cases = {
        {"whole file", small_sof().bytes(), nullptr,
         {"header SOF 0 5", "creator_id creator", "device_name DEV1", "comment_text note", "cram_data 1 16 : 170 85",
          "terminator"},
         "", ""},
        {"count 0 gives header, then the refusal", FILE_BUILDER().count(0).bytes(false), nullptr,
         {"header SOF 0 0"}, "tag count is 0", ""},
        {"stop at COMMENT_TEXT", small_sof().bytes(), "COMMENT_TEXT",
         {"header SOF 0 5", "creator_id creator", "device_name DEV1", "comment_text note"}, "", ""},
        {"stop at a row without handler", FILE_BUILDER().tag(1, text_payload("c")).tag(5, {1, 0}).tag(2, text_payload("D")).bytes(),
         "SECURITY_BIT", {"header SOF 0 4", "creator_id c"}, "", ""},
        {"unknown ids and rows without handler", FILE_BUILDER().tag(18, {1, 2, 3, 4, 5, 6, 7}).tag(5, {1, 0}).tag(2, text_payload("D")).bytes(),
         nullptr, {"header SOF 0 4", "unknown_tag 18 7", "unknown_tag 5 2", "device_name D", "terminator"}, "", ""},
        {"last tag not TERMINATOR", FILE_BUILDER().tag(17, area_payload(8, 1, {7})).bytes(false), nullptr,
         {"header SOF 0 1", "cram_data 1 8 : 7"}, "Missing TERMINATOR tag, got 17 instead",
         "Missing TERMINATOR tag, got 17 instead\n"},
        {"bad CRC runs terminator first", FILE_BUILDER().tag(2, text_payload("D")).bytes(true, false), nullptr,
         {"header SOF 0 2", "device_name D", "terminator"}, "crc is incorrect", "crc is incorrect\n"},
        {"PRPOF_ID_LIST high word first",
         FILE_BUILDER().tag(63, {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}).bytes(), nullptr,
         {"header SOF 0 2", "prpof_ids 4294967298 12884901892", "terminator"}, "", ""},
        {"ICD_DEVICE_NAME2", FILE_BUILDER().tag(47, {3, 0, 0x41, 0x42, 0, 2, 0, 0x31, 0}).bytes(), nullptr,
         {"header SOF 0 2", "icd_device_name2 AB 1", "terminator"}, "", ""},
        {"100-bit CRAM with length 25", FILE_BUILDER().tag(17, area_payload(100, 0x201, BYTES(13, 1))).bytes(), nullptr,
         {"header SOF 0 2", "cram_data 513 100 : 1 1 1 1 1 1 1 1", "terminator"}, "", ""},
        {"options, masks, ids, jtag user",
         FILE_BUILDER()
             .tag(44, options_payload(1, {9, 8}))
             .tag(33, mask_payload("frz", 16, 1, {1, 2}))
             .tag(23, value_payload(77))
             .tag(51, value_payload(5))
             .tag(19, jtag_user_payload(32, 0x1234))
             .tag(19, jtag_user_payload(8, 0xAB))
             .tag(59, {0, 1, 0})
             .tag(29, {'s'})
             .tag(36, {'d', 'f'})
             .tag(22, text_payload("core"))
             .bytes(),
         nullptr,
         {"header SOF 0 11", "options 1 2 : 9 8", "pr_freeze_High_data frz 1 16 : 1 2", "pofid 77", "prpof_id 5",
          "jtag_user_2 0 4660", "jtag_user_1 0 171", "project_hash 3", "sld_data 0 1 : 115", "debug_files 0 2 : 100 102",
          "core_strings core", "terminator"},
         "", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const OUTCOME out = parse_bytes(c.file, c.stop);
        EXPECT_EQ(out.calls, c.calls);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.err_stream, c.err_stream);
    }
}

TEST(Pof2Parser, RefusesMalformedPayloadsWithTheConditionAndTheTag) {
    const std::string area_check = "length == (get_n_bytes(n_bits) + (4 * sizeof(WORD)) + sizeof(DWORD))";
    const std::string mask_check =
        "length == (name.size() + 1 + get_n_bytes(n_bits) + (2 * sizeof(WORD)) + sizeof(DWORD))";
    const std::string icd_check = "length == (icd_device.size() + 3 + icd_version.size() + 3)";
    const std::string ids_check = "length == sizeof(QWORD)*ids_num + sizeof(DWORD)";
    struct CASE {
        const char* what;
        BYTES file;
        std::string error;
        uint32_t tag;
    };
    BYTES jtag16 = jtag_user_payload(32, 1);
    jtag16[6] = 16;  // count 16
    BYTES sparse = mask_payload("m", 16, 0x0003, {0, 0, 0});
    BYTES huge_ids = value_payload(0x20000000);  // 8n + 4 wraps to 4
    const std::vector<CASE> cases = {
        {"CRAM length 24 for 100 bits", FILE_BUILDER().tag(17, area_payload(100, 0, BYTES(12, 1))).bytes(), area_check, 17},
        {"CRAM of 2^32-1 bits in a small packet", FILE_BUILDER().tag(17, area_payload(0xFFFFFFFFu, 0, {})).bytes(), area_check, 17},
        {"data area shorter than its header", FILE_BUILDER().tag(21, {1, 2, 3}).bytes(), area_check, 21},
        {"mask length wrong", FILE_BUILDER("MSF").tag(32, mask_payload("m", 24, 1, {1, 2})).bytes(), mask_check, 32},
        {"mask name count 0", FILE_BUILDER("MSF").tag(32, {0, 0, 8, 0, 0, 0, 1, 0, 0xFF}).bytes(), mask_check, 32},
        {"mask name larger than payload", FILE_BUILDER("MSF").tag(32, {0xFF, 0xFF, 'a', 0}).bytes(), mask_check, 32},
        {"sparse mask", FILE_BUILDER("MSF").tag(32, sparse).bytes(), "sparse mask form is not supported", 32},
        {"pofid length 3", FILE_BUILDER().tag(23, {1, 2, 3}).bytes(), "length == sizeof(DWORD)", 23},
        {"pofid -1", FILE_BUILDER().tag(23, value_payload(0xFFFFFFFFu)).bytes(), "pofid != -1", 23},
        {"prpof_id -1", FILE_BUILDER().tag(51, value_payload(0xFFFFFFFFu)).bytes(), "prpof_id != -1", 51},
        {"id list count that wraps", FILE_BUILDER().tag(63, huge_ids).bytes(), ids_check, 63},
        {"id list shorter than its count", FILE_BUILDER().tag(63, {1, 0}).bytes(), ids_check, 63},
        {"ICD name2 count 0", FILE_BUILDER().tag(47, {0, 0, 2, 0, 'x', 0}).bytes(), icd_check, 47},
        {"ICD name2 count past payload", FILE_BUILDER().tag(47, {9, 0, 'A', 0, 2, 0, 'x', 0}).bytes(), icd_check, 47},
        {"ICD name2 inner NUL", FILE_BUILDER().tag(47, {3, 0, 'A', 0, 0, 2, 0, 'x', 0}).bytes(), icd_check, 47},
        {"text of length 0", FILE_BUILDER().tag(1, {}).bytes(), "length > 0", 1},
        {"OPTIONS of length 0", FILE_BUILDER().tag(44, {}).bytes(), "length > 0", 44},
        {"JTAG_USER count 16", FILE_BUILDER().tag(19, jtag16).bytes(), "Illegal address count 16 in jtag_user section of sof", 19},
        {"JTAG_USER length not matching", FILE_BUILDER().tag_with_length(19, 20, jtag_user_payload(32, 1)).tag(2, {0, 0, 0, 0}).bytes(), "length == 12 + count / 8", 19},
        {"TERMINATOR of length 3", FILE_BUILDER().tag_with_length(8, 3, {0, 0, 0}).count(1).bytes(false), "length == sizeof(WORD)", 8},
        {"TERMINATOR before the last tag", FILE_BUILDER().tag(8, {0, 0}).tag(2, text_payload("D")).bytes(), "TERMINATOR before the last tag", 8},
        {"length past the end of the file", FILE_BUILDER().tag_with_length(29, 1000, {1, 2}).count(2).bytes(false), "Unexpected end of file", 29},
        {"file ends before its count", FILE_BUILDER().tag(2, text_payload("D")).count(3).bytes(false), "Unexpected end of file", 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const OUTCOME out = parse_bytes(c.file);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.error_tag, c.tag);
    }
}

TEST(Pof2Parser, RefusalsRaisedByTheListenerCarryTheTagAndOffset) {
    TempDir dir;
    test_support::write_bytes(dir / "f.sof", FILE_BUILDER().tag(1, text_payload("c")).tag(17, area_payload(8, 1, {1})).bytes());
    PGMIO_POF2_PARSER parser;
    PGMIO_POF2_DEFAULT refusing;
    try {
        parser.parse(FIO_PATH((dir / "f.sof").string()), &refusing, nullptr);
        FAIL() << "no refusal";
    } catch (const PGMIO_POF2_ERROR& e) {
        EXPECT_STREQ(e.what(), "ERROR IN READING header");
        EXPECT_EQ(e.tag_id(), 0u);
    }
    // A listener that accepts the header refuses unknown tags by id.
    struct HEADER_ONLY : PGMIO_POF2_DEFAULT {
        void header(const std::string&, uint16_t, uint32_t) override {}
        void creator_id(const std::string&) override {}
    } listener;
    test_support::write_bytes(dir / "g.sof", FILE_BUILDER().tag(1, text_payload("c")).tag(18, {1, 2}).bytes());
    try {
        parser.parse(FIO_PATH((dir / "g.sof").string()), &listener, nullptr);
        FAIL() << "no refusal";
    } catch (const PGMIO_POF2_ERROR& e) {
        EXPECT_STREQ(e.what(), "ERROR IN READING unknown_tag 18");
        EXPECT_EQ(e.tag_id(), 18u);
        EXPECT_EQ(e.offset(), 12u + 6u + 2u);
    }
    // Refused arrays are freed by the refusing listener (LSan checks).
    test_support::write_bytes(dir / "h.sof", FILE_BUILDER().tag(17, area_payload(8, 1, {1})).bytes());
    struct ACCEPT_HEADER : PGMIO_POF2_DEFAULT {
        void header(const std::string&, uint16_t, uint32_t) override {}
    } accept_header;
    EXPECT_THROW(parser.parse(FIO_PATH((dir / "h.sof").string()), &accept_header, nullptr), PGMIO_POF2_ERROR);
}

TEST(Pof2Parser, MissingFileIsReportedOnStderrAndThrown) {
    TempDir dir;
    const std::string full = (dir / "none.sof").string();
    PGMIO_POF2_PARSER parser;
    RECORDER rec;
    testing::internal::CaptureStderr();
    try {
        parser.parse(FIO_PATH(full), &rec, nullptr);
        ADD_FAILURE() << "no refusal";
    } catch (const PGMIO_POF2_ERROR& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open " + full);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open " + full + "\n");
    EXPECT_TRUE(rec.calls.empty());
}

TEST(Pof2Parser, GzipInputReadsLikePlainAndTruncationIsRefused) {
    const BYTES plain = small_sof().bytes();
    const OUTCOME a = parse_bytes(plain);
    const OUTCOME b = parse_bytes(gzip(plain));
    EXPECT_EQ(a.calls, b.calls);
    EXPECT_EQ(b.error, "");

    // A compressed file whose packet claims more bytes than it holds.
    const BYTES lying = FILE_BUILDER().tag_with_length(29, 0x7FFFFFFF, {1, 2, 3}).count(2).bytes(false);
    const OUTCOME c = parse_bytes(gzip(lying));
    EXPECT_EQ(c.error, "Unexpected end of file");
}

TEST(Pof2Parser, EveryFlippedByteEndsInAnOrderlyWay) {
    const BYTES file = FILE_BUILDER()
                           .tag(1, text_payload("cr"))
                           .tag(47, {3, 0, 0x41, 0x42, 0, 2, 0, 0x31, 0})
                           .tag(44, options_payload(0, {1, 2}))
                           .tag(17, area_payload(12, 1, {1, 2}))
                           .tag(32, mask_payload("m", 8, 1, {4}))
                           .tag(63, {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0})
                           .tag(19, jtag_user_payload(32, 5))
                           .bytes();
    for (size_t i = 0; i < file.size(); ++i) {
        for (const uint8_t x : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            BYTES bad = file;
            bad[i] ^= x;
            const OUTCOME out = parse_bytes(bad);
            // Any flipped byte is caught: by a check, or at the latest by the CRC.
            EXPECT_NE(out.error, "") << "byte " << i;
        }
    }
}

// ---------------------------------------------------------------- debug lines

std::string debug_of(const std::function<void(PGMIO_IPOF2_LISTENER&)>& f) {
    std::ostringstream out;
    PGMIO_POF2_PARSER parser;
    std::unique_ptr<PGMIO_IPOF2_LISTENER> d(parser.create_debug(out, 3));
    f(*d);
    out << 255;  // decimal again after every line
    return out.str();
}

TEST(Pof2Debug, LinesOfTheCallbacks) {
    uint8_t bytes[16] = {};
    struct CASE {
        std::function<void(PGMIO_IPOF2_LISTENER&)> call;
        std::string text;
    };
    const std::vector<CASE> cases = {
        {[&](auto& l) { l.cram_data(0x0201, 100, bytes); },
         "cram_data(<PACKED|NOT_VIRGIN|NOT_COMPLEMENTED|HAS_SPARE_ROWS|BDATA_MAJOR>,100,)\n"},
        {[&](auto& l) { l.cff_data(0x0201, 100, bytes); }, "cff_data(<PACKED|NOT_VIRGIN|NOT_COMPLEMENTED>,100, )\n"},
        {[&](auto& l) { l.eram_data(0x0C02, 8, bytes); },
         "eram_data(<NOT_PACKED|VIRGIN|COMPLEMENTED|NO_SPARE_ROWS|BADD_MAJOR>,8,)\n"},
        {[&](auto& l) { l.unknown_tag(18, 7); }, "unknown_tag(0x12,[7])\n"},
        {[&](auto& l) { l.jtag_user_1(0, 0xAB); }, "jtag_user_1(0,0xab)\n"},
        {[&](auto& l) { l.jtag_user_2(0x10, 0x1234); }, "jtag_user_2(0x10,0x1234)\n"},
        {[&](auto& l) { l.project_hash(std::string("\x01\xFE", 2)); }, "project_hash(0x01fe)\n"},
        {[&](auto& l) { l.prpof_ids({(uint64_t{1} << 32) | 2}); }, "prpof_id(1:2,)\n"},
        {[&](auto& l) { l.header("SOF", 0, 13); }, "header(\"SOF\",0,13)\n"},
        {[&](auto& l) { l.icd_device_name2("AB", "1"); }, "icd_device_name2(\"AB\",\"1\")\n"},
        {[&](auto& l) { l.options(1, 2, bytes); }, "options(<IS_MASK>,)\n"},
        {[&](auto& l) { l.pr_cram_mask_data("m", 1, 16, bytes); },
         "pr_cram_mask_data(m<PACKED|NOT_VIRGIN|NOT_COMPLEMENTED>,16, )\n"},
        {[&](auto& l) { l.security_bit(3); }, "security_bit(3)\n"},
        {[&](auto& l) { l.flash_options(4096, 2, 1, bytes); }, "flash_options(4096,2,)\n"},
        {[&](auto& l) { l.jic_scheme(1, 2); }, "jic_scheme(1,2)\n"},
        {[&](auto& l) { l.unvm_data(64, ""); }, "unvm_data(64,)\n"},
        {[&](auto& l) { l.asc_mode_info(1); }, "asc_mode_info(NYI)\n"},
        {[&](auto& l) { l.sld_data(1, bytes); }, "sld_data()\n"},
        {[&](auto& l) { l.terminator(); }, "terminator()\n"},
    };
    for (const CASE& c : cases) EXPECT_EQ(debug_of(c.call), c.text + "255");
}

TEST(Pof2Debug, PrintsASmallFileAndFreesTheParsersArrays) {
    TempDir dir;
    const BYTES file = FILE_BUILDER()
                           .tag(1, text_payload("creator"))
                           .tag(2, text_payload("DEV1"))
                           .tag(47, {3, 0, 0x41, 0x42, 0, 2, 0, 0x31, 0})
                           .tag(3, text_payload("(abc)"))
                           .tag(23, value_payload(7))
                           .tag(44, options_payload(0, {1, 2}))
                           .tag(17, area_payload(16, 1, {1, 2}))
                           .tag(19, jtag_user_payload(32, 0x1234))
                           .tag(29, {'s'})
                           .tag(18, {0})
                           .bytes();
    test_support::write_bytes(dir / "p.sof", file);
    std::ostringstream out;
    PGMIO_POF2_PARSER parser;
    std::unique_ptr<PGMIO_IPOF2_LISTENER> d(parser.create_debug(out, 0));
    parser.parse(FIO_PATH((dir / "p.sof").string()), d.get(), nullptr);
    EXPECT_EQ(out.str(),
              "header(\"SOF\",0,11)\n"
              "creator_id(\"creator\")\n"
              "device_name(\"DEV1\")\n"
              "icd_device_name2(\"AB\",\"1\")\n"
              "comment_text(\"(abc)\")\n"
              "pofid(7)\n"
              "options(<NOT_MASK>,)\n"
              "cram_data(<PACKED|NOT_VIRGIN|NOT_COMPLEMENTED|NO_SPARE_ROWS|BDATA_MAJOR>,16,)\n"
              "jtag_user_2(0,0x1234)\n"
              "sld_data()\n"
              "unknown_tag(0x12,[1])\n"
              "terminator()\n");
}

}  // namespace

}  // namespace pof2_parser_test
