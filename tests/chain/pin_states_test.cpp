// Tests of the chain element's pin-state files (write_ips_file,
// read_ips_file) and their SAX handler PGMIO_BSR_DOC: the exact text, round
// trips (also of names that need XML escaping, checked by xmllint), every
// refusal with its message, the register left unchanged by a refused file,
// and external entities that must bring nothing in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "chain/iocsr_fixture.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_jtag_info_export.h"

namespace {

namespace fs = std::filesystem;
using iocsr_fixture::IOCSR_TEST;

::testing::Environment* const g_root = ::testing::AddGlobalTestEnvironment(new iocsr_fixture::ROOT_ENVIRONMENT);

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

}  // namespace
