// PGMIO_JAM::convert_jam_to_jbc: a STAPL text compiled into a byte-code side
// file of the caller's side folder (owner-only, "JAM" prefix, ".jam" extension), the judgement
// of the compiler's CRC reports (batch refusal, interactive question with
// the found and expected codes, missing CRC statement), a malformed source
// and a missing source; jbc_message's trace.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "basekit/side_folder.h"
#include "noticer/noticer.h"
#include "pgmio_jam_export.h"
#include "pgmio_jbc_export.h"
#include "objfile/stapl_text.h"
#include "support/test_support.h"

namespace jam_conversion_test {

using stapl_test::crc_of;
using stapl_test::with_crc;

namespace {

const std::string k_body = "NOTE \"DEVICE\" \"DEV42\";\nBOOLEAN DO_PROGRAM = 1;\n";

class JamConversionTest : public stapl_test::STAPL_TEMP_TEST {
protected:
    struct RESULT {
        bool ok = false;
        std::string temporary = "unset";
        int64_t time = -1;
    };
    RESULT convert(const std::string& text) {
        const std::string source = (dir / "design.jam").string();
        test_support::write_text(source, text);
        RESULT r;
        r.ok = PGMIO_JAM::convert_jam_to_jbc(FIO_PATH(source), &r.temporary, &r.time);
        return r;
    }
    // The files of the request's side folder, which holds the byte code.
    std::vector<std::filesystem::path> temporaries() {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(side.path())) out.push_back(e.path());
        return out;
    }

    MSG_RECORDER recorder;
    GEN_SIDE_FOLDER side;
};

TEST_F(JamConversionTest, CorrectCrcGivesByteCodeInAnOwnerOnlyTemporaryFile) {
    const RESULT r = convert(with_crc(k_body));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(recorder.records().empty());
    ASSERT_EQ(temporaries().size(), 1u);
    const std::filesystem::path temp = temporaries()[0];
    EXPECT_EQ(r.temporary, temp.string());
    EXPECT_EQ(temp.filename().string().rfind("JAM", 0), 0u);
    EXPECT_EQ(temp.extension(), ".jam");
    struct stat st {};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FIO_STAT status;
    ASSERT_TRUE(FIO_FILE_SYSTEM::status(FIO_PATH((dir / "design.jam").string()), &status));
    EXPECT_EQ(r.time, status.modify_time);

    const std::vector<uint8_t> bytes = test_support::read_bytes(temp);
    PGMIO_JBI_JTAG j;
    EXPECT_EQ(j.jbi_check_crc(bytes.data(), static_cast<long>(bytes.size()), nullptr, nullptr), 0);
    char value[16];
    ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_note(bytes.data(), static_cast<long>(bytes.size()), nullptr,
                                           const_cast<char*>("DEVICE"), value, 16),
              0);
    EXPECT_STREQ(value, "DEV42");
}

TEST_F(JamConversionTest, CrcMismatchIsAskedOnlyInAnInteractiveProcess) {
    const unsigned good = crc_of(k_body);
    const unsigned found = good ^ 0x0F0Fu;
    const std::string text = k_body + "CRC " + stapl_test::hex4(found) + ";\n";

    RESULT r = convert(text);  // batch: refused, nothing shown
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_EQ(temporaries().size(), 1u);  // left for the caller to remove
    std::filesystem::remove(r.temporary);

    gen_set_is_ui_process(true);
    struct CASE {
        MSG_PROMPT::MSG_VALUE answer;
        bool ok;
    };
    for (const CASE& c : {CASE{MSG_PROMPT::NO, false}, CASE{MSG_PROMPT::YES, true}}) {
        SCOPED_TRACE(c.ok);
        recorder.clear();
        msg_set_yn_answer(c.answer);
        r = convert(text);
        EXPECT_EQ(r.ok, c.ok);
        ASSERT_EQ(recorder.records().size(), 1u);
        const MSG_RECORD& q = recorder.records()[0];
        EXPECT_EQ(q.severity, MSG_SEVERITY::YES_NO);
        EXPECT_EQ(q.id, 210003u);
        char expected[96];
        std::snprintf(expected, sizeof expected, "contains cyclic redundancy check code %x that does not match "
                      "expected CRC code %x.", found, good);
        EXPECT_NE(q.text.find(expected), std::string::npos) << q.text;
        std::filesystem::remove(r.temporary);
    }
}

TEST_F(JamConversionTest, RefusedSources) {
    struct CASE {
        const char* name;
        std::string text;
        std::vector<unsigned> ids;
    };
    const std::vector<CASE> cases = {
        {"no CRC statement", k_body, {210002}},
        {"no CRC, last line unterminated", k_body + "BOOLEAN X", {210001}},  // a syntax error, not a missing CRC
        {"CRC not at the line start", k_body + "BOOLEAN X = 1; CRC 0000;\n", {210001}},
        {"malformed statement", "BOOLEAN A[0];\n" + with_crc(k_body), {210001}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        const RESULT r = convert(c.text);
        EXPECT_FALSE(r.ok);
        std::vector<unsigned> ids;
        for (const MSG_RECORD& m : recorder.records()) ids.push_back(m.id);
        EXPECT_EQ(ids, c.ids);
        if (c.ids == std::vector<unsigned>{210002}) {
            EXPECT_EQ(recorder.records()[0].text,
                      "JEDEC STAPL Format File or Jam STAPL Byte Code 2.0 File must have cyclic redundancy check code");
        }
        if (c.ids == std::vector<unsigned>{210001}) {
            EXPECT_EQ(recorder.records()[0].text,
                      "Can't open programming file " + FIO_PATH((dir / "design.jam").string()).fullpath() +
                          " -- not valid JAM file");
        }
        std::filesystem::remove(r.temporary);
    }
}

TEST_F(JamConversionTest, MissingSourceCreatesNoTemporaryFile) {
    RESULT r;
    const std::string missing = (dir / "none.jam").string();
    EXPECT_FALSE(PGMIO_JAM::convert_jam_to_jbc(FIO_PATH(missing), &r.temporary, &r.time));
    EXPECT_EQ(r.temporary, "unset");
    EXPECT_TRUE(temporaries().empty());
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210006u);
    EXPECT_EQ(recorder.records()[0].text, "Can't save or open file " + FIO_PATH(missing).fullpath());
}

TEST_F(JamConversionTest, CompilerMessageTrace) {
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    PGMIO_JAM::jbc_message(1, "a.jam", 12, "bad", "token");
    PGMIO_JAM::jbc_message(0, "b.jam", 3, "odd", "");
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    std::vector<std::string> texts;
    for (const MSG_DEBUG_RECORD& d : recorder.debug_records()) texts.push_back(d.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"JBC error [a.jam(12)] : bad token", "JBC warning [b.jam(3)] : odd "}));
}

}  // namespace

}  // namespace jam_conversion_test
