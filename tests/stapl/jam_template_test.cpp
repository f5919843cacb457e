// The STAPL writer's template language and filter: the CRC-keeping stream
// buffer, statement kinds, condition words, regions, section dispatch, the
// file with its CRC statement, malformed templates, and a lint of the
// installed templates jam2.jam and jam2_ic.jam.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "noticer/noticer.h"
#include "pgmio_jam_export.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "prefstore/prefstore.h"
#include "progshared/pgm_jam_crc_out_streambuf.h"
#include "stapl/uni_engine_test_peer.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace jam_template_test {

namespace {

namespace fs = std::filesystem;
using PEER = PGMIO_JTAG_UNI_ENGINE_TEST_PEER;
using test_support::internal_error;
using test_support::message_ids;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

constexpr unsigned k_file_io_error = 210006;

// CRC-16/X-25 bit by bit, from its definition (reflected 0x8408, preset
// 0xFFFF, complemented).
uint16_t x25(const std::string& text) {
    uint16_t crc = 0xFFFF;
    for (unsigned char c : text)
        for (int bit = 0; bit < 8; ++bit) {
            const bool low = ((crc ^ (c >> bit)) & 1u) != 0;
            crc = static_cast<uint16_t>(crc >> 1);
            if (low) crc ^= 0x8408;
        }
    return static_cast<uint16_t>(~crc);
}

// A target buffer that takes at most `room` characters.
class LimitedBuffer : public std::streambuf {
public:
    explicit LimitedBuffer(size_t room) : m_room(room) {}
    std::string text;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
        if (text.size() >= m_room) return traits_type::eof();
        text.push_back(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const auto take = static_cast<std::streamsize>(std::min<size_t>(static_cast<size_t>(n), m_room - text.size()));
        text.append(s, static_cast<size_t>(take));
        return take;
    }

private:
    size_t m_room;
};

// ---- the CRC stream buffer ----------------------------------------------

TEST(JamCrcStreambuf, PassesEveryCharacterAndKeepsTheX25OfAllOfThem) {
    std::string big(3 * PGM_JAM_CRC_OUT_STREAMBUF::BUFFER_SIZE + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131u + 7u) & 0xFFu);
    struct CASE {
        const char* name;
        std::vector<std::string> pieces;
    };
    const std::vector<CASE> cases = {
        {"check text", {"123456789"}},
        {"nothing", {}},
        {"in pieces", {"12", "3456", "", "789"}},
        {"one block larger than the buffer", {big}},
        {"a line, then a large block", {"NOTE \"A\" \"B\";\n", big}},
        {"exactly one buffer", {big.substr(0, PGM_JAM_CRC_OUT_STREAMBUF::BUFFER_SIZE)}},
    };
    for (const CASE& c : cases) {
        std::ostringstream file;
        std::string all;
        {
            PGM_JAM_CRC_OUT_STREAMBUF buffer(file.rdbuf());
            std::ostream out(&buffer);
            for (const std::string& p : c.pieces) {
                out << p;
                all += p;
            }
            // The value counts characters still in the buffer.
            EXPECT_EQ(buffer.check_value(), x25(all)) << c.name;
            out.flush();
            EXPECT_TRUE(out.good()) << c.name;
            EXPECT_EQ(file.str(), all) << c.name;
            EXPECT_EQ(buffer.check_value(), x25(all)) << c.name;
        }
    }
    EXPECT_EQ(x25("123456789"), 0x906E);
}

TEST(JamCrcStreambuf, CharacterByCharacterAcrossTheBufferEnd) {
    std::ostringstream file;
    std::string all;
    PGM_JAM_CRC_OUT_STREAMBUF buffer(file.rdbuf());
    std::ostream out(&buffer);
    for (size_t i = 0; i < PGM_JAM_CRC_OUT_STREAMBUF::BUFFER_SIZE + 100; ++i) {
        const char c = static_cast<char>('A' + i % 26);
        out.put(c);
        all.push_back(c);
    }
    out.flush();
    EXPECT_EQ(file.str(), all);
    EXPECT_EQ(buffer.check_value(), x25(all));
}

TEST(JamCrcStreambuf, ATargetThatRefusesMakesTheStreamBad) {
    LimitedBuffer target(10);
    PGM_JAM_CRC_OUT_STREAMBUF buffer(&target);
    std::ostream out(&buffer);
    out << "0123456789ABCDEF";
    EXPECT_TRUE(out.good());  // still buffered
    out.flush();
    EXPECT_TRUE(out.bad());
}

// ---- the writer under test -------------------------------------------------

// Records what the data generator was asked for and writes one line for it.
class RecordingWriter : public PGMIO_JAM {
public:
    bool create_vectors() override {
        calls.push_back(svf_mode);
        streams.push_back(out_stream);
        if (out_stream != nullptr) *out_stream << "' vectors " << svf_mode << "\n";
        return vectors_result;
    }
    std::vector<unsigned> calls;
    std::vector<std::ostream*> streams;
    bool vectors_result = true;
};

// The 26 section names and 26 condition words of the template language.
const std::vector<std::string> k_section_names = {
    "LEGAL", "NOTES", "GLOBAL", "TEMP", "OLVAN7000", "OLVAN9000", "OLVAN7000AE", "LCV", "LQG", "OLVANII",
    "MARROWICK", "MARROWICK_EKP", "MARROWICK_SPEED_MODE", "SFL", "TRENN", "EKG", "PFL", "UNI_ENGINE_ACT",
    "UNI_ENGINE_DEV_DATA", "UNI_ENGINE_TEMP_DATA", "UNI_ENGINE_PROC_LIST", "UNI_ENGINE_PROC_MAIN_SRAM",
    "UNI_ENGINE_PROC_MAIN_QSPI", "UNI_ENGINE_PROC_MAIN_SDMMC", "UNI_ENGINE_PROC_MAIN_FUSE", "UNI_ENGINE_PROC_SUB"};
const std::vector<std::string> k_condition_words = {
    "OLVAN7000", "OLVAN9000", "OLVAN7000AE", "LCV", "LQG", "OLVANII", "SFL", "SFL_ENHANCED", "MARROWICK",
    "MARROWICK_EKP", "MARROWICK_SPEED_MODE", "TRENN", "EKG", "EKP", "EKC", "EKS", "EFP", "PFL", "CHECKSUM",
    "CHIPTEST", "UNI_ENGINE", "UNI_ENGINE_ACT_CONFIGURE", "UNI_ENGINE_ACT_PROGRAM", "UNI_ENGINE_ACT_ERASE",
    "UNI_ENGINE_ACT_VERIFY", "UNI_ENGINE_ACT_BLANKCHECK"};

class JamTemplate : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fs::create_directories(m_db / "stapl");
        fs::create_directories(m_tmp);
        m_engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>((m_dir / "engine.jam").string());
        PGMIO_JAM::jam_read_checksum_flag = false;
    }
    void TearDown() override {
        m_engine.reset();
        PGMIO_JAM::jam_read_checksum_flag = false;
        SettingsFixture::TearDown();
    }

    // Gives the engine one element whose action is `action` ("PROGRAM", ...).
    void add_engine_action(const std::string& action) {
        auto* element = new PGMALGO_ELEMENT(static_cast<DEV_FAMILY_ENUM>(28), static_cast<DEV_DEVICE_ENUM>(1),
                                            PGMALGO_JTAG_INFO(10),
                                            static_cast<uint32_t>(PEER::algo_elements(*m_engine).size()), 0, nullptr);
        PEER::algo_elements(*m_engine).push_back(element);
        PEER::add_jam_element(*m_engine, PGMIO_JTAG_UNI_ENGINE::k_no_index, element, PGMALGO_ENGINE_TYPE_SRAM, "",
                              "", action, "");
    }

    bool condition(const std::string& text, int flags) {
        bool value = true;
        EXPECT_TRUE(m_writer.jam2_process_if("#IF " + text, flags, m_engine.get(), &value));
        return value;
    }

    // Filters `text`; the output goes to *out.
    bool filter(const std::string& text, int flags, std::string* out) {
        std::istringstream in(text);
        std::ostringstream os;
        const bool result = m_writer.jam2_filter(flags, m_engine.get(), in, os);
        *out = os.str();
        return result;
    }
    std::string filtered(const std::string& text, int flags = 0) {
        std::string out;
        EXPECT_TRUE(filter(text, flags, &out)) << text;
        return out;
    }

    TempDir m_dir;
    const fs::path m_db = m_dir / "db";
    const fs::path m_tmp = m_dir / "tmp";
    ScopedEnv m_devicedb{"VELLUM_DEVICEDB", m_db.string()};
    ScopedEnv m_tmpdir{"TMPDIR", m_tmp.string()};
    std::unique_ptr<PGMIO_JTAG_UNI_ENGINE> m_engine;
    RecordingWriter m_writer;
};

// ---- statement kinds ------------------------------------------------------

TEST_F(JamTemplate, StatementKindsFollowTheFirstWordExactly) {
    const std::vector<std::pair<std::string, SVF_JAM2_STATEMENT_TYPE>> cases = {
        {"", SVF_JAM2_EMPTY},
        {"ACTION PROGRAM = L3, L27;", SVF_JAM2_TEXT},
        {"' #IF in a comment", SVF_JAM2_TEXT},
        {" #IF OLVAN7000", SVF_JAM2_TEXT},
        {"\r", SVF_JAM2_TEXT},
        {"#GENERATE NOTES", SVF_JAM2_GENERATE},
        {"#IF SFL | PFL", SVF_JAM2_IF},
        {"#IF", SVF_JAM2_IF},
        {"#ELSE", SVF_JAM2_ELSE},
        {"#ELSE ignored", SVF_JAM2_ELSE},
        {"#ENDIF", SVF_JAM2_ENDIF},
        {"#ERROR no such device", SVF_JAM2_ERROR},
    };
    for (const auto& [line, kind] : cases) {
        SVF_JAM2_STATEMENT_TYPE got = SVF_JAM2_EMPTY;
        if (kind == SVF_JAM2_EMPTY) got = SVF_JAM2_TEXT;
        EXPECT_TRUE(m_writer.jam2_get_statement_type(line, &got));
        EXPECT_EQ(got, kind) << "'" << line << "'";
    }
    for (const std::string line : {"#", "#if SFL", "#IFSFL", "#ENDIF;", "#INCLUDE x", "#ELSE\r"}) {
        SVF_JAM2_STATEMENT_TYPE got = SVF_JAM2_TEXT;
        EXPECT_NE(internal_error([&] { m_writer.jam2_get_statement_type(line, &got); })
                      .find("unrecognized control statement"),
                  std::string::npos)
            << line;
    }
}

// ---- conditions -------------------------------------------------------------

TEST_F(JamTemplate, EachConditionWordTestsItsFlagSettingOrMask) {
    struct CASE {
        const char* word;
        int flag;  // the flag that makes it true, 0 when another input decides
    };
    const std::vector<CASE> flag_words = {
        {"OLVAN7000", 0x1}, {"OLVAN9000", 0x2},  {"OLVAN7000AE", 0x4},    {"LCV", 0x8},    {"LQG", 0x20},
        {"OLVANII", 0x40},  {"SFL", 0x80},       {"MARROWICK_EKP", 0x8000}, {"TRENN", 0x10}, {"EKG", 0x2000},
        {"EKP", 0x100},     {"EKC", 0x400},      {"EKS", 0x1000},         {"EFP", 0x800},  {"PFL", 0x200},
        {"UNI_ENGINE", 0x10000},
    };
    for (const CASE& c : flag_words) {
        EXPECT_TRUE(condition(c.word, c.flag)) << c.word;
        EXPECT_FALSE(condition(c.word, ~c.flag)) << c.word;
    }

    // The MARROWICK words split flag 0x4000 by the speed-mode image.
    m_writer.speed_mode_image = false;
    EXPECT_TRUE(condition("MARROWICK", 0x4000));
    EXPECT_FALSE(condition("MARROWICK_SPEED_MODE", 0x4000));
    m_writer.speed_mode_image = true;
    EXPECT_FALSE(condition("MARROWICK", 0x4000));
    EXPECT_TRUE(condition("MARROWICK_SPEED_MODE", 0x4000));
    EXPECT_FALSE(condition("MARROWICK_SPEED_MODE", ~0x4000));

    // SFL_ENHANCED needs flag 0x80 and user setting 79.
    EXPECT_FALSE(condition("SFL_ENHANCED", 0x80));
    cfg_test_set_value("pgm_user_ini_79", "1");
    EXPECT_TRUE(condition("SFL_ENHANCED", 0x80));
    EXPECT_FALSE(condition("SFL_ENHANCED", ~0x80));

    // CHECKSUM reads the flag taken when a template was opened.
    EXPECT_FALSE(condition("CHECKSUM", -1));
    PGMIO_JAM::jam_read_checksum_flag = true;
    EXPECT_TRUE(condition("CHECKSUM", 0));

    // CHIPTEST reads its developer setting.
    EXPECT_FALSE(condition("CHIPTEST", -1));
    cfg_test_set_value("pgmio_chiptest", "1");
    EXPECT_TRUE(condition("CHIPTEST", 0));

    // The engine's actions, whatever the flags.
    const std::vector<std::pair<std::string, std::string>> actions = {
        {"UNI_ENGINE_ACT_CONFIGURE", "CONFIGURE"}, {"UNI_ENGINE_ACT_PROGRAM", "PROGRAM"},
        {"UNI_ENGINE_ACT_ERASE", "ERASE"},         {"UNI_ENGINE_ACT_VERIFY", "VERIFY"},
        {"UNI_ENGINE_ACT_BLANKCHECK", "BLANK_CHECK"}};
    for (const auto& [word, action] : actions) EXPECT_FALSE(condition(word, -1)) << word;
    add_engine_action("ERASE");
    add_engine_action("BLANK_CHECK");
    for (const auto& [word, action] : actions)
        EXPECT_EQ(condition(word, 0), action == "ERASE" || action == "BLANK_CHECK") << word;
}

TEST_F(JamTemplate, WordsJoinedByBarsAndChiptestReplacingTheValue) {
    struct CASE {
        const char* condition;
        int flags;
        bool chiptest;
        bool expected;
    };
    const std::vector<CASE> cases = {
        {"SFL | PFL", 0x80, false, true},
        {"SFL | PFL", 0x200, false, true},
        {"SFL | PFL", 0x280, false, true},
        {"SFL | PFL", 0x10, false, false},
        {"OLVAN7000 | LCV | PFL", 0x200, false, true},
        {"  SFL | PFL  ", 0x200, false, true},
        // Extra blanks after a bar: the next word still ends at its own bar.
        {"SFL |   PFL | LCV", 0x200, false, true},
        {"SFL |   PFL | LCV", 0x8, false, true},
        {"SFL |   PFL | LCV", 0x10, false, false},
        // CHIPTEST replaces what the words before it gave.
        {"TRENN | CHIPTEST", 0x10, false, false},
        {"TRENN | CHIPTEST", 0x10, true, true},
        {"TRENN | CHIPTEST", 0, true, true},
        {"CHIPTEST | TRENN", 0x10, false, true},
    };
    for (const CASE& c : cases) {
        cfg_test_set_value("pgmio_chiptest", c.chiptest ? "1" : "0");
        EXPECT_EQ(condition(c.condition, c.flags), c.expected) << c.condition << " flags " << c.flags;
    }
}

TEST_F(JamTemplate, MalformedConditionsAreInternalErrorsNamingTheLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#IF", "condition not specified for IF statement"},
        {"#IF ", "condition not specified for IF statement"},
        {"#IF 123 |", "condition not specified for IF statement"},
        {"#IF SFL | 12 | PFL", "invalid condition for IF statement"},
        {"#IF SFL | ;", "first_valid_char > -1"},
        {"#IF sfl", "invalid condition for IF statement"},
        {"#IF SFLX", "invalid condition for IF statement"},
        {"#IF SFL & PFL", "invalid condition for IF statement"},
    };
    for (const auto& [line, text] : cases) {
        bool value = false;
        const std::string error =
            internal_error([&] { m_writer.jam2_process_if(line, 0x80, m_engine.get(), &value); });
        EXPECT_NE(error.find(text), std::string::npos) << line << ": " << error;
        EXPECT_NE(error.find(line), std::string::npos) << line << ": " << error;
    }
    // The engine's words need the engine.
    bool value = false;
    EXPECT_NE(internal_error([&] { m_writer.jam2_process_if("#IF UNI_ENGINE_ACT_PROGRAM", 0, nullptr, &value); })
                  .find("engine != NULL"),
              std::string::npos);
}

// ---- regions -------------------------------------------------------------

TEST_F(JamTemplate, RegionsKeepOrDropLinesAndEmptyLinesVanish) {
    const std::string text =
        "first\n"
        "\n"
        "#IF SFL\n"
        "sfl\n"
        "#IF PFL\n"
        "sfl and pfl\n"
        "#ELSE\n"
        "sfl without pfl\n"
        "#ENDIF\n"
        "after inner\n"
        "#ELSE\n"
        "no sfl\n"
        "#IF PFL\n"
        "no sfl, pfl\n"
        "#ELSE\n"
        "no sfl, no pfl\n"
        "#ENDIF\n"
        "#ENDIF\n"
        "\n"
        "last";  // no line feed at the end
    struct CASE {
        int flags;
        const char* expected;
    };
    const std::vector<CASE> cases = {
        {0x80, "first\nsfl\nsfl without pfl\nafter inner\nlast\n"},
        {0x280, "first\nsfl\nsfl and pfl\nafter inner\nlast\n"},
        {0x200, "first\nno sfl\nno sfl, pfl\nlast\n"},
        {0, "first\nno sfl\nno sfl, no pfl\nlast\n"},
    };
    for (const CASE& c : cases) EXPECT_EQ(filtered(text, c.flags), c.expected) << c.flags;
}

TEST_F(JamTemplate, DroppedRegionsIgnoreElseGenerateErrorAndConditions) {
    // Inside a dropped region an inner #ELSE stays dropped, and neither
    // sections, error stops nor the words of inner conditions are looked at.
    const std::string text =
        "#IF SFL\n"
        "#IF NO_SUCH_WORD\n"
        "a\n"
        "#ELSE\n"
        "b\n"
        "#GENERATE NO_SUCH_SECTION\n"
        "#ERROR never\n"
        "#ENDIF\n"
        "#GENERATE PFL\n"
        "#ERROR never either\n"
        "#ENDIF\n"
        "kept\n";
    EXPECT_EQ(filtered(text, 0), "kept\n");
    EXPECT_TRUE(m_writer.calls.empty());
}

TEST_F(JamTemplate, MalformedRegionsAndUsedErrorLinesAreInternalErrors) {
    struct CASE {
        const char* text;
        const char* error;
        const char* names;  // the line the error names
    };
    const std::vector<CASE> cases = {
        {"a\n#ELSE\n", "ELSE statement encountered without IF statement", "template line 2: #ELSE"},
        {"#IF SFL\n#ENDIF\n#ENDIF\n", "ENDIF statement encountered without IF statement",
         "template line 3: #ENDIF"},
        {"#IF SFL\n#IF PFL\n#ENDIF\n", "unterminated block (IF statement without ENDIF)", "template line 1: #IF SFL"},
        {"a\n#ERROR OLVAN9000 is not supported\n", " OLVAN9000 is not supported",
         "template line 2: #ERROR OLVAN9000 is not supported"},
        {"#IF SFL\n#ERROR only with SFL\n#ENDIF\n", " only with SFL", "template line 2"},
        {"#UNKNOWN\n", "unrecognized control statement", "template line 1: #UNKNOWN"},
    };
    for (const CASE& c : cases) {
        std::string out;
        const std::string error = internal_error([&] { filter(c.text, 0x80, &out); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
        EXPECT_NE(error.find(c.names), std::string::npos) << c.text << " -> " << error;
    }
}

// A template whose reading fails inside a block is no unterminated block:
// a failed allocation passes on as std::bad_alloc; a failed read ends the
// filter with the stream bad, which the file's writer reports as the
// template's.
TEST_F(JamTemplate, AReadFailingInsideABlockIsNoUnterminatedBlock) {
    // Serves its text, then throws as its failure does.
    struct FAILING_BUF : std::streambuf {
        FAILING_BUF(std::string text, void (*fail)()) : m_text(std::move(text)), m_fail(fail) {
            setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
        }
        int_type underflow() override {
            m_fail();
            return traits_type::eof();
        }
        std::string m_text;
        void (*m_fail)();
    };
    const std::string text = "a\n#IF SFL\nb\n";
    {
        FAILING_BUF buffer(text, [] { throw std::bad_alloc(); });
        std::istream in(&buffer);
        std::ostringstream os;
        std::string error = "<none>";
        EXPECT_THROW(error = internal_error([&] { m_writer.jam2_filter(0x80, m_engine.get(), in, os); }),
                     std::bad_alloc);
        EXPECT_EQ(error, "<none>");
    }
    {
        FAILING_BUF buffer(text, [] { throw std::ios_base::failure("read error"); });
        std::istream in(&buffer);
        std::ostringstream os;
        EXPECT_EQ(internal_error([&] { m_writer.jam2_filter(0x80, m_engine.get(), in, os); }), "<none>");
        EXPECT_TRUE(in.bad());
        EXPECT_EQ(os.str(), "a\nb\n");
    }
}

// Template lines are read whole: a line of any length is copied, and a
// control line's text is never read past its end.
TEST_F(JamTemplate, LongLinesAreCopiedWhole) {
    const std::string long_line = "' " + std::string(5000, 'x');
    const std::string text = "a\n" + long_line + "\n#IF SFL\n" + std::string(2000, 'y') + "\n#ENDIF\nb\n";
    EXPECT_EQ(filtered(text, 0x80), "a\n" + long_line + "\n" + std::string(2000, 'y') + "\nb\n");
    EXPECT_EQ(filtered(text, 0), "a\n" + long_line + "\nb\n");
}

// ---- sections --------------------------------------------------------------

TEST_F(JamTemplate, DataGeneratorSectionsSetTheKindAndTheStream) {
    const std::vector<std::pair<std::string, unsigned>> cases = {{"SFL", 128}, {"EKG", 256}, {"PFL", 512}};
    for (const auto& [name, mode] : cases) {
        m_writer.calls.clear();
        m_writer.streams.clear();
        std::ostringstream out;
        EXPECT_TRUE(m_writer.jam2_process_generate("#GENERATE " + name, 0, m_engine.get(), out)) << name;
        EXPECT_EQ(m_writer.calls, std::vector<unsigned>{mode}) << name;
        EXPECT_EQ(m_writer.streams, std::vector<std::ostream*>{&out}) << name;
        EXPECT_EQ(out.str(), "' vectors " + std::to_string(mode) + "\n") << name;
        // The generator's result is the section's.
        m_writer.vectors_result = false;
        EXPECT_FALSE(m_writer.jam2_process_generate("#GENERATE " + name, 0, m_engine.get(), out)) << name;
        m_writer.vectors_result = true;
    }
}

// Each family and data section runs its own member: running the section
// and calling the member directly on a twin writer give the same text,
// result, messages and writer state.
TEST_F(JamTemplate, FamilySectionsRunTheirMembers) {
    using MEMBER = bool (PGMIO_JAM::*)(std::ostream&);
    const std::vector<std::pair<std::string, MEMBER>> cases = {
        {"GLOBAL", &PGMIO_JAM::jam2_generate_global_data},
        {"TEMP", &PGMIO_JAM::jam2_generate_temp_data},
        {"OLVAN7000", &PGMIO_JAM::jam2_generate_7k_data},
        {"OLVAN9000", &PGMIO_JAM::jam2_generate_9k_data},
        {"OLVAN7000AE", &PGMIO_JAM::jam2_generate_7kae_data},
        {"LCV", &PGMIO_JAM::jam2_generate_lcv_data},
        {"LQG", &PGMIO_JAM::jam2_generate_galloch_data},
        {"OLVANII", &PGMIO_JAM::jam2_generate_olvanii_data},
        {"TRENN", &PGMIO_JAM::jam2_generate_trenn_data},
        {"MARROWICK", &PGMIO_JAM::jam2_generate_marrowick_data},
        {"MARROWICK_SPEED_MODE", &PGMIO_JAM::jam2_generate_mk_speed_mode_data},
        {"MARROWICK_EKP", &PGMIO_JAM::jam2_generate_marrowick_ekp_data},
    };
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    for (const auto& [name, member] : cases) {
        RecordingWriter section;
        RecordingWriter direct;
        for (RecordingWriter* w : {&section, &direct}) {
            w->m_device_chain = &chain;
            w->m_output_path = FIO_PATH((m_dir / "out.jam").string());
        }
        std::ostringstream section_out;
        std::ostringstream direct_out;
        bool section_result = false;
        bool direct_result = false;
        MSG_RECORDER section_messages;
        // A member that stops on this empty chain stops the same way.
        const std::string section_error = internal_error([&] {
            section_result = section.jam2_process_generate("#GENERATE " + name, 0, m_engine.get(), section_out);
        });
        MSG_RECORDER direct_messages;
        const std::string direct_error = internal_error([&] { direct_result = (direct.*member)(direct_out); });
        EXPECT_EQ(section_error, direct_error) << name;
        EXPECT_EQ(section_result, direct_result) << name;
        EXPECT_EQ(section_out.str(), direct_out.str()) << name;
        EXPECT_EQ(message_ids(section_messages), message_ids(direct_messages)) << name;
        EXPECT_EQ(section.calls, direct.calls) << name;
        EXPECT_EQ(section.svf_mode, direct.svf_mode) << name;
    }
}

TEST_F(JamTemplate, EngineSectionsRunTheEngineAndFailWithIt) {
    // Each section is the engine's member: without an output stream the
    // engine stops, after a failed setup the section fails without a word
    // (the setup has posted why), and a set-up empty engine writes its
    // empty procedure list and no procedures.
    const std::vector<std::string> names = {"UNI_ENGINE_ACT",
                                            "UNI_ENGINE_DEV_DATA",
                                            "UNI_ENGINE_TEMP_DATA",
                                            "UNI_ENGINE_PROC_LIST",
                                            "UNI_ENGINE_PROC_MAIN_SRAM",
                                            "UNI_ENGINE_PROC_MAIN_QSPI",
                                            "UNI_ENGINE_PROC_MAIN_SDMMC",
                                            "UNI_ENGINE_PROC_MAIN_FUSE",
                                            "UNI_ENGINE_PROC_SUB"};
    PEER::set_gen_mask(*m_engine, 1);
    for (const std::string& name : names) {
        std::ostringstream out;
        const std::string unready =
            internal_error([&] { m_writer.jam2_process_generate("#GENERATE " + name, 0, m_engine.get(), out); });
        EXPECT_NE(unready.find("m_outfp"), std::string::npos) << name << ": " << unready;

        PEER::set_output(*m_engine, &out);
        PEER::set_setup_ok(*m_engine, false);
        MSG_RECORDER recorder;
        EXPECT_FALSE(m_writer.jam2_process_generate("#GENERATE " + name, 0, m_engine.get(), out)) << name;
        EXPECT_EQ(message_ids(recorder), std::vector<unsigned>{}) << name;
        EXPECT_EQ(out.str(), "") << name;
        EXPECT_TRUE(m_writer.calls.empty()) << name;
        PEER::set_output(*m_engine, nullptr);
        PEER::set_setup_ok(*m_engine, true);

        const std::string error =
            internal_error([&] { m_writer.jam2_process_generate("#GENERATE " + name, 0, nullptr, out); });
        EXPECT_NE(error.find("engine != NULL"), std::string::npos) << name;
    }
    std::ostringstream out;
    PEER::set_output(*m_engine, &out);
    MSG_RECORDER recorder;
    EXPECT_TRUE(m_writer.jam2_process_generate("#GENERATE UNI_ENGINE_PROC_LIST", 0, m_engine.get(), out));
    EXPECT_EQ(out.str(), "\n");
    EXPECT_TRUE(m_writer.jam2_process_generate("#GENERATE UNI_ENGINE_PROC_SUB", 0, m_engine.get(), out));
    EXPECT_EQ(message_ids(recorder), std::vector<unsigned>{});    PEER::set_output(*m_engine, nullptr);
}

TEST_F(JamTemplate, MalformedSectionLinesAreInternalErrorsNamingTheLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#GENERATE", "type not specified in GENERATE statement"},
        {"#GENERATE ", "type not specified in GENERATE statement"},
        {"#GENERATE NOTES ", "type not specified in GENERATE statement"},
        {"#GENERATE NOTES;", "unrecognized type in GENERATE statement"},
        {"#GENERATE NOTES\r", "unrecognized type in GENERATE statement"},
        {"#GENERATE notes", "unrecognized type in GENERATE statement"},
        {"#GENERATE UNKNOWN", "unrecognized type in GENERATE statement"},
    };
    for (const auto& [line, text] : cases) {
        std::ostringstream out;
        const std::string error =
            internal_error([&] { m_writer.jam2_process_generate(line, 0, m_engine.get(), out); });
        EXPECT_NE(error.find(text), std::string::npos) << "'" << line << "': " << error;
        EXPECT_NE(error.find(line), std::string::npos) << "'" << line << "': " << error;
        EXPECT_EQ(out.str(), "") << line;
    }
    // Inside the filter the error names the line's number too.
    std::string out;
    const std::string error = internal_error([&] { filter("a\nb\n#GENERATE NOTES \n", 0, &out); });
    EXPECT_NE(error.find("template line 3: #GENERATE NOTES "), std::string::npos) << error;
}

TEST_F(JamTemplate, AFailingSectionEndsTheFilter) {
    m_writer.vectors_result = false;
    std::string out;
    EXPECT_FALSE(filter("before\n#GENERATE SFL\nafter\n#GENERATE PFL\n", 0, &out));
    EXPECT_EQ(out, "before\n' vectors 128\n");
    EXPECT_EQ(m_writer.calls, std::vector<unsigned>{128});
    // An open region is not an error once a section has failed.
    EXPECT_FALSE(filter("#IF SFL\n#GENERATE SFL\nafter\n", 0x80, &out));
}

// ---- the file ----------------------------------------------------------------

class JamTemplateFile : public JamTemplate {
protected:
    void SetUp() override {
        JamTemplate::SetUp();
        m_writer.tmp_fname = (m_dir / "out.tmp").string();
        m_writer.m_output_path = FIO_PATH((m_dir / "out.jam").string());
    }
    void put_template(const std::string& name, const std::string& text) {
        write_text(m_db / "stapl" / name, text);
    }
    std::string output() const { return read_text(m_dir / "out.tmp"); }
};

TEST_F(JamTemplateFile, TheFileEndsWithTheCrcOfEverythingBeforeIt) {
    put_template("jam2.jam",
                 "NOTE \"A\" \"B\";\n"
                 "\n"
                 "#IF PFL\n"
                 "#GENERATE PFL\n"
                 "#ENDIF\n"
                 "#IF SFL\n"
                 "' no serial flash loader here\n"
                 "#ENDIF\n"
                 "ACTION READ = L1;\n");
    ASSERT_TRUE(m_writer.jam2_create_file(0x200, m_engine.get()));
    const std::string text = output();
    const std::string body = "NOTE \"A\" \"B\";\n' vectors 512\nACTION READ = L1;\n";
    char crc_line[16];
    std::snprintf(crc_line, sizeof crc_line, "CRC %04X;\n", static_cast<unsigned>(x25(body)));
    EXPECT_EQ(text, body + crc_line);

    // The same value as crcmod's x-25 of all text before the statement.
    int status = -1;
    const std::string script =
        "import crcmod.predefined,sys; d=open(sys.argv[1],'rb').read(); "
        "b=d[:d.rindex(b'CRC ')]; print('CRC %04X;' % crcmod.predefined.mkCrcFun('x-25')(b))";
    const std::string printed =
        test_support::command_output("/usr/bin/python3 -c \"" + script + "\" " + (m_dir / "out.tmp").string(), status);
    ASSERT_EQ(status, 0) << printed;
    EXPECT_EQ(printed, std::string(crc_line));
}

TEST_F(JamTemplateFile, AFailingSectionLeavesNoCrcStatementAndFails) {
    put_template("jam2.jam", "NOTE \"A\" \"B\";\n#GENERATE EKG\nACTION READ = L1;\n");
    m_writer.vectors_result = false;
    EXPECT_FALSE(m_writer.jam2_create_file(0, m_engine.get()));
    EXPECT_EQ(output(), "NOTE \"A\" \"B\";\n' vectors 256\n");
}

TEST_F(JamTemplateFile, AMissingTemplateIsAFileErrorNamingIt) {
    MSG_RECORDER recorder;
    EXPECT_FALSE(m_writer.jam2_create_file(0, m_engine.get()));
    ASSERT_EQ(message_ids(recorder), std::vector<unsigned>{k_file_io_error});
    EXPECT_NE(recorder.records()[0].text.find((m_db / "stapl" / "jam2.jam").string()), std::string::npos)
        << recorder.records()[0].text;
    EXPECT_FALSE(fs::exists(m_dir / "out.tmp"));
}

TEST_F(JamTemplateFile, TheIcSettingPicksTheOtherTemplate) {
    put_template("jam2.jam", "' jam2\n");
    put_template("jam2_ic.jam", "' jam2_ic\n");
    ASSERT_TRUE(m_writer.jam2_create_file(0, m_engine.get()));
    EXPECT_EQ(output().substr(0, 8), "' jam2\nC");
    cfg_test_set_value("pgmio_gen_ic_comp_jam_file", "1");
    ASSERT_TRUE(m_writer.jam2_create_file(0, m_engine.get()));
    EXPECT_EQ(output().substr(0, 11), "' jam2_ic\nC");
    fs::remove(m_db / "stapl" / "jam2_ic.jam");
    MSG_RECORDER recorder;
    EXPECT_FALSE(m_writer.jam2_create_file(0, m_engine.get()));
    ASSERT_EQ(message_ids(recorder), std::vector<unsigned>{k_file_io_error});
    EXPECT_NE(recorder.records()[0].text.find("jam2_ic.jam"), std::string::npos);
}

TEST_F(JamTemplateFile, TheChecksumSettingIsTakenWhenATemplateIsOpened) {
    put_template("jam2.jam", "#IF CHECKSUM\nchecksum\n#ENDIF\n");
    cfg_test_set_value("jam_read_checksum", "1");
    ASSERT_TRUE(m_writer.jam2_create_file(0, m_engine.get()));
    EXPECT_EQ(output().substr(0, 9), "checksum\n");
    EXPECT_TRUE(PGMIO_JAM::jam_read_checksum_flag);
    cfg_test_set_value("jam_read_checksum", "0");
    ASSERT_TRUE(m_writer.jam2_create_file(0, m_engine.get()));
    EXPECT_EQ(output().substr(0, 4), "CRC ");
}

TEST_F(JamTemplateFile, AnOutputThatCannotBeOpenedIsAFileErrorNamingTheOutput) {
    put_template("jam2.jam", "' text\n");
    m_writer.tmp_fname = (m_dir / "no_such_folder" / "out.tmp").string();
    MSG_RECORDER recorder;
    EXPECT_FALSE(m_writer.jam2_create_file(0, m_engine.get()));
    ASSERT_EQ(message_ids(recorder), std::vector<unsigned>{k_file_io_error});
    EXPECT_NE(recorder.records()[0].text.find((m_dir / "out.jam").string()), std::string::npos)
        << recorder.records()[0].text;
}

// The engine's setup runs on the file's stream before the template; when it
// fails (here: APIs in use and no API procedure library) the file fails with
// the setup's message and gets no CRC statement.
TEST_F(JamTemplateFile, AFailingEngineSetupFailsTheFile) {
    put_template("jam2.jam", "' text\n");
    const std::vector<JSTR_MAP_ELEMENT> apis(1);
    PEER::add_apis(*m_engine, &apis);
    MSG_RECORDER recorder;
    EXPECT_FALSE(m_writer.jam2_create_file(0, m_engine.get()));
    ASSERT_EQ(message_ids(recorder), std::vector<unsigned>{k_file_io_error});
    EXPECT_NE(recorder.records()[0].text.find("jam2_api.jam"), std::string::npos) << recorder.records()[0].text;
    EXPECT_EQ(output().find("CRC "), std::string::npos);
    EXPECT_EQ(output().find("' text"), std::string::npos);
}

// ---- the installed templates --------------------------------------------------

class JamTemplateLint : public JamTemplate, public ::testing::WithParamInterface<const char*> {};

TEST_P(JamTemplateLint, LinesControlWordsAndRegionsAreSound) {
    const fs::path path = fs::path(VELLUM_SOURCE_DIR) / "data" / "devicedb" / "stapl" / GetParam();
    const std::string text = read_text(path);
    ASSERT_FALSE(text.empty()) << path;
    ASSERT_EQ(text.back(), '\n') << path;
    EXPECT_EQ(text.find('\r'), std::string::npos) << path;

    add_engine_action("PROGRAM");
    std::set<std::string> sections;
    std::set<std::string> words;
    int depth = 0;
    int errors = 0;
    std::istringstream in(text);
    unsigned number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        EXPECT_LT(line.size(), 1024u) << "line " << number;
        SVF_JAM2_STATEMENT_TYPE kind = SVF_JAM2_TEXT;
        m_writer.jam2_get_statement_type(line, &kind);
        switch (kind) {
        case SVF_JAM2_GENERATE: {
            const std::string name = line.substr(line.rfind(' ') + 1);
            EXPECT_EQ(line, "#GENERATE " + name) << "line " << number;
            EXPECT_NE(std::find(k_section_names.begin(), k_section_names.end(), name), k_section_names.end())
                << "line " << number;
            sections.insert(name);
            if (name.rfind("UNI_ENGINE", 0) == 0) {
                EXPECT_GE(depth, 1) << "line " << number;
            }
            break;
        }
        case SVF_JAM2_IF: {
            ++depth;
            // Every word is known (the evaluation would stop otherwise)
            // with any flags.
            for (int flags : {0, -1}) {
                bool value = false;
                m_writer.jam2_process_if(line, flags, m_engine.get(), &value);
            }
            std::istringstream w(line.substr(4));
            for (std::string word; w >> word;)
                if (word != "|") words.insert(word);
            break;
        }
        case SVF_JAM2_ENDIF:
            --depth;
            EXPECT_GE(depth, 0) << "line " << number;
            break;
        case SVF_JAM2_ERROR:
            ++errors;
            EXPECT_GE(depth, 1) << "an #ERROR outside a region stops every file, line " << number;
            break;
        default:
            break;
        }
    }
    EXPECT_EQ(depth, 0);
    EXPECT_GE(errors, 1);
    EXPECT_EQ(sections, std::set<std::string>(k_section_names.begin(), k_section_names.end()));
    EXPECT_EQ(words, std::set<std::string>(k_condition_words.begin(), k_condition_words.end()));

    // With no family in the chain only the fixed text is written; the
    // #ERROR branch is never taken.
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    m_writer.m_device_chain = &chain;
    std::string out;
    EXPECT_TRUE(filter(text, 0, &out));
    EXPECT_NE(out.find("ACTION READ_IDCODE = L11, L28;\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DATA DEVICE_DATA;\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('#'), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Installed, JamTemplateLint, ::testing::Values("jam2.jam", "jam2_ic.jam"));

}  // namespace

}  // namespace jam_template_test
