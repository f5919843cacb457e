// Tests of the chain element's pin-state files (write_ips_file,
// read_ips_file) and their SAX handler PGMIO_BSR_DOC: the exact text, round
// trips (also of names that need XML escaping or character references,
// checked by xmllint), names the writer refuses, every refusal with its
// message, the register left unchanged by a refused file, external entities
// that must bring nothing in, and bounded entity expansion (nested or
// repeated).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "chain/iocsr_fixture.h"
#include "pgmio_bsr_doc.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_jtag_info_export.h"
#include "support/file_environment.h"

namespace pin_states_test {

namespace {

namespace fs = std::filesystem;
using iocsr_fixture::IOCSR_TEST;

::testing::Environment* const g_root = test_support::add_file_environment(new iocsr_fixture::ROOT_ENVIRONMENT, __FILE__);

using CELL = std::tuple<char, std::string, bool>;

std::vector<CELL> cells(const PGM_JTAG_BSR& bsr) {
    std::vector<CELL> out;
    for (uint32_t i = 0; i < bsr.n_bsr_cells(); ++i) {
        const char* user = bsr.get_user_name(i);
        out.emplace_back(bsr.get_bsr_setting(i), user ? user : "<none>", bsr.get_is_editable(i));
    }
    return out;
}

// The register of the example: A1 "led" '1' locked, NC, B2 'Z'
// editable without user name, default 'Z'.
PGM_JTAG_BSR* prepare(PGM_CHAIN_ELEMENT& element) {
    PGM_JTAG_BSR* bsr = element.get_jtag_bsr();
    if (bsr == nullptr) return nullptr;
    bsr->set_default_bsr_setting('Z');
    bsr->set_user_name(0, "led");
    bsr->set_bsr_setting(0, '1');
    bsr->set_is_editable(0, false);
    bsr->set_bsr_setting(2, 'Z');
    bsr->set_is_editable(2, true);
    return bsr;
}

const std::string HEADER = "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n";

TEST_F(IOCSR_TEST, WriterTextAndRoundTrip) {
    PGM_CHAIN_ELEMENT element(device("EX1"));
    PGM_JTAG_BSR* bsr = prepare(element);
    ASSERT_NE(bsr, nullptr);
    ASSERT_EQ(bsr->n_bsr_cells(), 3u);
    ASSERT_STREQ(bsr->get_pin_name(1), "NC");
    const fs::path file = m_dir.path() / "pins.ips";
    ASSERT_TRUE(element.write_ips_file(FIO_PATH(file.string())));
    EXPECT_EQ(test_support::read_text(file),
              HEADER + "<ips version=\"2.0\" default_value=\"Z\">\n\t<device name=\"EX1\"/>\n"
                       "\t<bsr_cell pin_name=\"A1\" user_name=\"led\" value=\"1\" locked=\"1\"/>\n"
                       "\t<bsr_cell pin_name=\"B2\" user_name=\"\" value=\"Z\" locked=\"0\"/>\n</ips>\n");

    PGM_CHAIN_ELEMENT reader(device("EX1"));
    ASSERT_NE(reader.get_jtag_bsr(), nullptr);
    reader.get_jtag_bsr()->set_default_bsr_setting('1');
    EXPECT_TRUE(reader.read_ips_file(FIO_PATH(file.string())));
    std::vector<CELL> expected = cells(*bsr);
    std::get<1>(expected[2]) = "";  // user_name="" reads back as the empty name
    EXPECT_EQ(cells(*reader.get_jtag_bsr()), expected);
    EXPECT_EQ(reader.get_jtag_bsr()->get_default_bsr_setting(), 'Z');
    EXPECT_TRUE(m_messages.records().empty());
}

TEST_F(IOCSR_TEST, NamesWithXmlSpecialsRoundTripAndAreWellFormed) {
    PGM_CHAIN_ELEMENT element(device("EX1"));
    PGM_JTAG_BSR* bsr = prepare(element);
    ASSERT_NE(bsr, nullptr);
    bsr->set_user_name(0, "a&b<c>\"d\"");
    bsr->set_user_name(2, "x'y");
    const fs::path file = m_dir.path() / "special.ips";
    ASSERT_TRUE(element.write_ips_file(FIO_PATH(file.string())));
    const std::string command = "xmllint --noout '" + file.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << test_support::read_text(file);

    PGM_CHAIN_ELEMENT reader(device("EX1"));
    ASSERT_TRUE(reader.read_ips_file(FIO_PATH(file.string())));
    EXPECT_STREQ(reader.get_jtag_bsr()->get_user_name(0), "a&b<c>\"d\"");
    EXPECT_STREQ(reader.get_jtag_bsr()->get_user_name(2), "x'y");
}

// Every character outside printable ASCII is written as a character
// reference: the file stays ASCII (as it declares), well-formed, and the
// parser's normalisation of white space in attribute values changes nothing.
// A name holding a character XML 1.0 cannot carry (or bytes that are no
// UTF-8 character) fails the write with the writer's message and leaves the
// file on disk as it was.
TEST_F(IOCSR_TEST, UserNamesRoundTripAsReferencesOrFailTheWrite) {
    struct CASE {
        const char* what;
        std::string name;
        bool writable;
    };
    const std::vector<CASE> cases = {
        {"e acute (UTF-8)", "caf\xc3\xa9", true},
        {"tab", "a\tb", true},
        {"line feed", "a\nb", true},
        {"carriage return and line feed", "a\r\nb", true},
        {"delete", "a\x7f", true},
        {"three-byte character", "\xe2\x82\xac 5", true},
        {"four-byte character", "\xf0\x9f\x94\x8c", true},
        {"last character before the surrogates", "\xed\x9f\xbf", true},
        {"blanks at both ends", "  x  ", true},
        {"mixed with XML specials", "<\xc3\xa9&\t\"'>", true},
        {"control character", "a\x01" "b", false},
        {"escape", "\x1b[0m", false},
        {"lone byte 0xff", "a\xff" "b", false},
        {"lone continuation byte", "\x80", false},
        {"sequence cut short", "caf\xc3", false},
        {"overlong slash", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"U+FFFE", "\xef\xbf\xbe", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
    };
    const fs::path file = m_dir.path() / "named.ips";
    for (const CASE& c : cases) {
        m_messages.clear();
        test_support::write_text(file, "earlier content\n");
        PGM_CHAIN_ELEMENT element(device("EX1"));
        PGM_JTAG_BSR* bsr = prepare(element);
        ASSERT_NE(bsr, nullptr);
        bsr->set_user_name(2, c.name.c_str());
        const bool written = element.write_ips_file(FIO_PATH(file.string()));
        EXPECT_EQ(written, c.writable) << c.what;
        // Never a temporary file left beside the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 1) << c.what;
        const std::string text = test_support::read_text(file);
        if (!written) {
            EXPECT_EQ(ids(), std::vector<unsigned>{210006}) << c.what;
            EXPECT_EQ(text, "earlier content\n") << c.what;
            continue;
        }
        for (char ch : text)
            EXPECT_TRUE(ch == '\n' || ch == '\t' || (ch >= 0x20 && ch < 0x7f)) << c.what << ": " << int(ch);
        const std::string command = "xmllint --noout '" + file.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << c.what << "\n" << text;

        PGM_CHAIN_ELEMENT reader(device("EX1"));
        ASSERT_NE(reader.get_jtag_bsr(), nullptr);
        EXPECT_TRUE(reader.read_ips_file(FIO_PATH(file.string()))) << c.what;
        const char* back = reader.get_jtag_bsr()->get_user_name(2);
        EXPECT_EQ(std::string(back != nullptr ? back : "<none>"), c.name) << c.what;
        EXPECT_TRUE(m_messages.records().empty()) << c.what;
    }
}

TEST_F(IOCSR_TEST, ReaderAcceptsOrRefusesEachFileWithItsMessage) {
    struct CASE {
        const char* what;
        std::string body;                // after the XML declaration
        std::vector<unsigned> ids;       // empty: accepted
    };
    const std::string open2 = "<ips version=\"2.0\" default_value=\"1\">";
    const std::string dev = "<device name=\"EX1\"/>";
    const std::string b2 = "<bsr_cell pin_name=\"b2\" user_name=\"u\" value=\"0\" locked=\"1\"/>";
    const std::vector<CASE> cases = {
        {"own device", open2 + dev + b2 + "</ips>", {}},
        {"version 1 without device", "<ips version=\"1\">" + b2 + "</ips>", {}},
        {"capital element names", "<IPS version=\"2\"><DEVICE name=\"EX1\"/><BSR_CELL pin_name=\"B2\" value=\"0\" locked=\"1\" user_name=\"u\"/></IPS>", {}},
        {"version 2.0 without device", open2 + b2 + "</ips>", {210076}},
        {"another device", open2 + "<device name=\"EX2\"/>" + b2 + "</ips>", {210082}},
        {"no version", "<ips>" + dev + b2 + "</ips>", {210073}},
        {"version that is no number", "<ips version=\"x\">" + dev + b2 + "</ips>", {210073}},
        {"no pin name", open2 + dev + "<bsr_cell value=\"1\"/></ips>", {210074}},
        {"no value", open2 + dev + "<bsr_cell pin_name=\"A1\"/></ips>", {210075}},
        {"empty value", open2 + dev + "<bsr_cell pin_name=\"A1\" value=\"\"/></ips>", {210075}},
        {"value outside the settings", open2 + dev + "<bsr_cell pin_name=\"A1\" value=\"Q\"/></ips>", {210075}},
        {"default outside the settings", "<ips version=\"2\" default_value=\"Q\">" + dev + "</ips>", {210075}},
        {"cell before ips", "<root><bsr_cell pin_name=\"A1\" value=\"1\"/><ips version=\"1\"/></root>", {210076}},
        {"unknown pin", open2 + dev + "<bsr_cell pin_name=\"Q9\" value=\"1\"/>" + b2 + "</ips>", {210077}},
        {"unknown pin then missing value, the last wins",
         open2 + dev + "<bsr_cell pin_name=\"Q9\" value=\"1\"/><bsr_cell pin_name=\"A1\"/></ips>", {210075}},
        {"malformed XML", open2 + dev + "<bsr_cell pin_name=\"A1\" value=\"1\"></ips>", {210034, 210078}},
    };
    for (const CASE& c : cases) {
        m_messages.clear();
        PGM_CHAIN_ELEMENT element(device("EX1"));
        PGM_JTAG_BSR* bsr = prepare(element);
        ASSERT_NE(bsr, nullptr);
        const std::vector<CELL> before = cells(*bsr);
        const fs::path file = m_dir.path() / "case.ips";
        test_support::write_text(file, HEADER + c.body + "\n");
        const bool ok = element.read_ips_file(FIO_PATH(file.string()));
        EXPECT_EQ(ok, c.ids.empty()) << c.what;
        EXPECT_EQ(ids(), c.ids) << c.what;
        if (ok) {
            EXPECT_EQ(bsr->get_bsr_setting(2), '0') << c.what;
            EXPECT_STREQ(bsr->get_user_name(2), "u") << c.what;
            EXPECT_FALSE(bsr->get_is_editable(2)) << c.what;
        } else {
            EXPECT_EQ(cells(*bsr), before) << c.what;
            EXPECT_EQ(bsr->get_default_bsr_setting(), 'Z') << c.what;
        }
    }
    // The texts of two of them.
    m_messages.clear();
    PGM_CHAIN_ELEMENT element(device("EX1"));
    const fs::path file = m_dir.path() / "other.ips";
    test_support::write_text(file, HEADER + open2 + "<device name=\"EX2\"/></ips>\n");
    EXPECT_FALSE(element.read_ips_file(FIO_PATH(file.string())));
    ASSERT_EQ(m_messages.records().size(), 1u);
    EXPECT_EQ(m_messages.records()[0].text, "Device in I/O Pin State File EX2 does not match device EX1 in Programmer window");
    m_messages.clear();
    test_support::write_text(file, HEADER + open2 + dev + "<bsr_cell pin_name=\"Q9\" value=\"1\"/></ips>\n");
    EXPECT_FALSE(element.read_ips_file(FIO_PATH(file.string())));
    ASSERT_EQ(m_messages.records().size(), 1u);
    EXPECT_EQ(m_messages.records()[0].text,
              "I/O Pin State File " + FIO_PATH(file.string()).fullpath() + " contains one or more unknown pin names");
}

TEST_F(IOCSR_TEST, ExternalEntitiesBringNothingIn) {
    const fs::path secret = m_dir.path() / "secret.xml";
    test_support::write_text(secret, "<bsr_cell pin_name=\"A1\" user_name=\"stolen\" value=\"1\"/>");
    const fs::path dtd = m_dir.path() / "outside.dtd";
    test_support::write_text(dtd, "<!ENTITY inner SYSTEM \"" + secret.string() + "\">");
    PGM_CHAIN_ELEMENT element(device("EX1"));
    PGM_JTAG_BSR* bsr = element.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    const fs::path file = m_dir.path() / "entity.ips";
    for (const std::string& doctype :
         {"<!DOCTYPE ips [<!ENTITY ext SYSTEM \"file://" + secret.string() + "\">]>",
          "<!DOCTYPE ips SYSTEM \"" + dtd.string() + "\">"}) {
        m_messages.clear();
        test_support::write_text(file, "<?xml version=\"1.0\"?>\n" + doctype +
                                           "\n<ips version=\"1\">&ext;<bsr_cell pin_name=\"B2\" value=\"0\"/></ips>\n");
        element.read_ips_file(FIO_PATH(file.string()));
        EXPECT_EQ(bsr->get_bsr_setting(0), 'Z') << doctype;
        EXPECT_EQ(bsr->get_user_name(0), nullptr) << doctype;
    }
    // The first form (entity declared, resolved to nothing) is an ordinary file.
    m_messages.clear();
    test_support::write_text(file, "<?xml version=\"1.0\"?>\n<!DOCTYPE ips [<!ENTITY ext SYSTEM \"file://" +
                                       secret.string() +
                                       "\">]>\n<ips version=\"1\">&ext;<bsr_cell pin_name=\"B2\" value=\"0\"/></ips>\n");
    EXPECT_TRUE(element.read_ips_file(FIO_PATH(file.string())));
    EXPECT_EQ(bsr->get_bsr_setting(2), '0');
    EXPECT_EQ(bsr->get_bsr_setting(0), 'Z');
}

TEST_F(IOCSR_TEST, ElementWithoutRegisterAndFailedWrites) {
    // No boundary-scan data: true without opening the (missing) file.
    PGM_CHAIN_ELEMENT plain(device("HPS32"));
    EXPECT_TRUE(plain.read_ips_file(FIO_PATH((m_dir.path() / "missing.ips").string())));
    for (const MSG_RECORD& r : m_messages.records()) EXPECT_NE(r.severity, MSG_SEVERITY::ERROR) << r.id << " " << r.text;
    EXPECT_THROW(plain.write_ips_file(FIO_PATH((m_dir.path() / "x.ips").string())), MSG_INTERNAL_ERROR_EXCEPTION);

    // A missing file is refused and leaves the register as it was.
    PGM_CHAIN_ELEMENT element(device("EX1"));
    PGM_JTAG_BSR* bsr = prepare(element);
    const std::vector<CELL> before = cells(*bsr);
    EXPECT_FALSE(element.read_ips_file(FIO_PATH((m_dir.path() / "missing.ips").string())));
    EXPECT_FALSE(m_messages.records().empty());
    EXPECT_EQ(cells(*bsr), before);

    // A target that cannot be replaced: message, earlier content kept.
    m_messages.clear();
    const fs::path folder = m_dir.path() / "taken.ips";
    fs::create_directory(folder);
    EXPECT_FALSE(element.write_ips_file(FIO_PATH(folder.string())));
    EXPECT_EQ(ids(), std::vector<unsigned>{210006});
    EXPECT_TRUE(fs::is_directory(folder));
}

// Entity expansion is bounded: a DOCTYPE whose entities expand a few
// hundred times reads, one that passes PGMIO_IPS_MAX_ENTITY_EXPANSIONS is
// refused with the reader's XML-error message (a file of a few hundred bytes
// would otherwise expand into gigabytes and then be accepted).
TEST_F(IOCSR_TEST, EntityExpansionPastTheLimitIsRefused) {
    // Entity l0 is "ab"; each further level holds ten of the one below, so
    // the top of `levels` levels expands 10 + 100 + ... + 10^levels times.
    auto doctype = [](int levels) {
        std::string out = "<!DOCTYPE ips [<!ENTITY l0 \"ab\">";
        for (int i = 1; i <= levels; ++i) {
            out += "<!ENTITY l" + std::to_string(i) + " \"";
            for (int k = 0; k < 10; ++k) out += "&l" + std::to_string(i - 1) + ";";
            out += "\">";
        }
        return out + "]>\n";
    };
    struct CASE {
        const char* what;
        int levels;
        bool in_attribute;  // else in element content
        bool accepted;
    };
    static_assert(1110 < PGMIO_IPS_MAX_ENTITY_EXPANSIONS && 11110 > PGMIO_IPS_MAX_ENTITY_EXPANSIONS);
    const std::vector<CASE> cases = {
        {"1110 expansions in an attribute", 3, true, true},
        {"1110 expansions in content", 3, false, true},
        {"11110 expansions in an attribute", 4, true, false},
        {"ten levels (10^10 expansions) in content", 10, false, false},
    };
    for (const CASE& c : cases) {
        m_messages.clear();
        PGM_CHAIN_ELEMENT element(device("EX1"));
        PGM_JTAG_BSR* bsr = prepare(element);
        ASSERT_NE(bsr, nullptr);
        const std::vector<CELL> before = cells(*bsr);
        const std::string top = "&l" + std::to_string(c.levels) + ";";
        const std::string body =
            "<ips version=\"1\">" + std::string(c.in_attribute ? "" : "<text>" + top + "</text>") +
            "<bsr_cell pin_name=\"B2\" value=\"0\" user_name=\"" + (c.in_attribute ? top : "u") + "\"/></ips>\n";
        const fs::path file = m_dir.path() / "bomb.ips";
        test_support::write_text(file, "<?xml version=\"1.0\"?>\n" + doctype(c.levels) + body);
        const bool ok = element.read_ips_file(FIO_PATH(file.string()));
        EXPECT_EQ(ok, c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_TRUE(m_messages.records().empty()) << c.what;
            EXPECT_EQ(std::string(bsr->get_user_name(2)).size(), c.in_attribute ? 2000u : 1u) << c.what;
            continue;
        }
        EXPECT_EQ(ids(), (std::vector<unsigned>{210034, 210078})) << c.what;
        ASSERT_FALSE(m_messages.records().empty()) << c.what;
        EXPECT_NE(m_messages.records()[0].text.find("entity expansions"), std::string::npos)
            << c.what << ": " << m_messages.records()[0].text;
        EXPECT_EQ(cells(*bsr), before) << c.what;
    }
}

// One long entity referenced many times in an attribute: few expansions,
// but each copies the whole text (a 70 KB file would build a user name of
// 256 Mi characters). The entity is refused at its declaration with the
// reader's XML-error message; the register stays as it was.
TEST_F(IOCSR_TEST, RepeatedLongEntityIsRefused) {
    std::string refs;
    for (int i = 0; i < 4000; ++i) refs += "&x;";
    const fs::path file = m_dir.path() / "long.ips";
    test_support::write_text(file, "<?xml version=\"1.0\"?>\n<!DOCTYPE ips [<!ENTITY x \"" + std::string(64 * 1024, 'a') +
                                       "\">]>\n<ips version=\"1\"><bsr_cell pin_name=\"B2\" value=\"0\" user_name=\"" +
                                       refs + "\"/></ips>\n");
    PGM_CHAIN_ELEMENT element(device("EX1"));
    PGM_JTAG_BSR* bsr = prepare(element);
    ASSERT_NE(bsr, nullptr);
    const std::vector<CELL> before = cells(*bsr);
    EXPECT_FALSE(element.read_ips_file(FIO_PATH(file.string())));
    EXPECT_EQ(ids(), (std::vector<unsigned>{210034, 210078}));
    ASSERT_FALSE(m_messages.records().empty());
    EXPECT_NE(m_messages.records()[0].text.find("The text of entity 'x' is longer than"), std::string::npos)
        << m_messages.records()[0].text;
    EXPECT_EQ(cells(*bsr), before);
}

}  // namespace

}  // namespace pin_states_test
