// Tests of the shared hardened SAX2 set-up (PGMIO_XML_READER): nothing of an
// external entity or external DTD subset reaches any callback of the
// handler, from a file or from memory; entity expansion past the limit ends
// the parse with a fatal error before the text is built; the lexical handler
// is installed only when asked (so a reader can end the parse at a DOCTYPE);
// an internal entity longer than the length limit ends the parse too;
// a path is read as a file name, never as a URL. The XML module that holds
// the parser loads only from the folder it is given, and a folder without a
// loadable module is a failure with its reason, not a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pgmio_xml_module.h"
#include "pgmio_xml_reader.h"
#include "support/test_support.h"

namespace xml_reader_test {

namespace {

namespace fs = std::filesystem;

// Keeps every piece of the document the parser hands over, from every
// callback of the handler.
class RECORDER : public PGMIO_XML_HANDLER {
public:
    void start_element(const std::string& name, const std::vector<PGMIO_XML_ATTRIBUTE>& attributes) override {
        seen += "<" + name;
        for (const PGMIO_XML_ATTRIBUTE& a : attributes) seen += " " + a.name + "=" + a.value;
        seen += ">";
    }
    void end_element(const std::string& name) override {
        if (seen.size() < 100000) seen += "</" + name + ">";
    }
    void characters(std::u16string_view text) override {
        const std::string piece = pgmio_xml_utf8(text);
        received += piece.size();
        if (seen.size() < 100000) seen += piece;
    }
    void start_dtd() override { ++doctypes; }
    void error(const PGMIO_XML_ERROR& e) override {
        errors.push_back(e.message);
        error_ids.push_back(e.system_id);
        error_lines.push_back(e.line);
    }

    std::string seen;
    size_t received = 0;
    int doctypes = 0;
    std::vector<std::string> errors;  // system id: message
    std::vector<std::string> error_ids;
    std::vector<int> error_lines;
};

// Xerces-C initialised around each test, as each reader does around a read.
class XML_READER_TEST : public ::testing::Test {
protected:
    void SetUp() override {
        std::string failure;
        ASSERT_TRUE(pgmio_xml_initialize(failure)) << failure;
    }
    void TearDown() override {
        std::string failure;
        EXPECT_TRUE(pgmio_xml_terminate(failure)) << failure;
    }
    test_support::TempDir m_dir;
};

const std::string SECRET = "bytes-from-outside-the-document";

// Every way a document can name a file in the test folder: its bytes reach
// no callback, whether the document is a file or bytes in memory, and with
// the lexical handler installed or not.
TEST_F(XML_READER_TEST, ExternalEntitiesBringNothingToAnyCallback) {
    const fs::path secret = m_dir / "secret.xml";
    test_support::write_text(secret, "<stolen a=\"" + SECRET + "\">" + SECRET + "</stolen>");
    const fs::path dtd = m_dir / "outside.dtd";
    test_support::write_text(dtd, "<!ENTITY inner SYSTEM \"" + secret.string() + "\"><!ENTITY text \"" + SECRET +
                                      "\"><!ELEMENT root ANY><!ATTLIST root d CDATA \"" + SECRET + "\">");
    const fs::path params = m_dir / "params.ent";
    test_support::write_text(params, "<!ENTITY text \"" + SECRET + "\">");
    struct CASE {
        const char* what;
        std::string text;
    };
    const std::string head = "<?xml version=\"1.0\"?>\n";
    const std::vector<CASE> cases = {
        {"general entity by path", head + "<!DOCTYPE root [<!ENTITY ext SYSTEM \"" + secret.string() +
                                       "\">]><root>&ext;</root>"},
        {"general entity by file URL", head + "<!DOCTYPE root [<!ENTITY ext SYSTEM \"file://" + secret.string() +
                                           "\">]><root>&ext;</root>"},
        {"general entity with a public id", head + "<!DOCTYPE root [<!ENTITY ext PUBLIC \"-//x//y\" \"" +
                                                 secret.string() + "\">]><root>&ext;</root>"},
        {"external DTD subset", head + "<!DOCTYPE root SYSTEM \"" + dtd.string() + "\"><root>&text;&inner;</root>"},
        {"external DTD subset and internal subset",
         head + "<!DOCTYPE root SYSTEM \"" + dtd.string() + "\" [<!ENTITY x \"y\">]><root>&x;&inner;</root>"},
        {"parameter entity", head + "<!DOCTYPE root [<!ENTITY % p SYSTEM \"" + params.string() +
                                 "\"> %p;]><root>&text;</root>"},
        {"external entity in an attribute", head + "<!DOCTYPE root [<!ENTITY ext SYSTEM \"" + secret.string() +
                                                 "\">]><root a=\"&ext;\"/>"},
    };
    const fs::path file = m_dir / "doc.xml";
    for (const CASE& c : cases) {
        test_support::write_text(file, c.text);
        for (int road = 0; road < 4; ++road) {
            const bool from_file = road < 2;
            const bool lexical = road % 2 == 1;
            RECORDER handler;
            std::string failure;
            {
                PGMIO_XML_READER reader(handler, lexical);
                if (from_file)
                    reader.parse_file(file.string(), failure);
                else
                    reader.parse_memory(c.text.data(), c.text.size(), file.string(), failure);
            }
            const std::string where = std::string(c.what) + (from_file ? ", file" : ", memory") +
                                      (lexical ? ", lexical" : "");
            EXPECT_EQ(handler.seen.find(SECRET), std::string::npos) << where << ": " << handler.seen;
            EXPECT_EQ(handler.seen.find("stolen"), std::string::npos) << where << ": " << handler.seen;
            EXPECT_EQ(failure.find(SECRET), std::string::npos) << where;
            for (const std::string& e : handler.errors) EXPECT_EQ(e.find(SECRET), std::string::npos) << where;
            EXPECT_EQ(handler.doctypes, lexical ? 1 : 0) << where;
        }
    }
}

// Nested entities (each level ten references to the one below) expand
// 10 + 100 + ... times: a few hundred expansions read; past the limit the
// scanner stops with one fatal error naming the limit, long before the text
// it would build (2 * 10^9 characters for nine levels) reaches the handler,
// in element content and in an attribute value alike.
TEST_F(XML_READER_TEST, EntityExpansionPastTheLimitEndsTheParse) {
    auto document = [](int levels, bool in_attribute) {
        std::string out = "<?xml version=\"1.0\"?>\n<!DOCTYPE root [<!ENTITY l0 \"ab\">";
        for (int i = 1; i <= levels; ++i) {
            out += "<!ENTITY l" + std::to_string(i) + " \"";
            for (int k = 0; k < 10; ++k) out += "&l" + std::to_string(i - 1) + ";";
            out += "\">";
        }
        const std::string top = "&l" + std::to_string(levels) + ";";
        return out + "]>\n" + (in_attribute ? "<root a=\"" + top + "\"/>" : "<root>" + top + "</root>");
    };
    static_assert(1110 < PGMIO_XML_MAX_ENTITY_EXPANSIONS && 11110 > PGMIO_XML_MAX_ENTITY_EXPANSIONS);
    struct CASE {
        const char* what;
        int levels;
        bool in_attribute;
        bool accepted;
    };
    const std::vector<CASE> cases = {
        {"1110 expansions in content", 3, false, true},
        {"1110 expansions in an attribute", 3, true, true},
        {"11110 expansions in content", 4, false, false},
        {"nine levels in content", 9, false, false},
        {"nine levels in an attribute", 9, true, false},
    };
    for (const CASE& c : cases) {
        const std::string text = document(c.levels, c.in_attribute);
        RECORDER handler;
        std::string failure;
        {
            PGMIO_XML_READER reader(handler, true);
            EXPECT_TRUE(reader.parse_memory(text.data(), text.size(), "bomb.xml", failure)) << c.what << failure;
        }
        if (c.accepted) {
            EXPECT_TRUE(handler.errors.empty()) << c.what;
            if (c.in_attribute)
                EXPECT_NE(handler.seen.find("<root a=abab"), std::string::npos) << c.what;
            else
                EXPECT_EQ(handler.received, 2000u) << c.what;
            continue;
        }
        ASSERT_EQ(handler.errors.size(), 1u) << c.what;
        EXPECT_NE(handler.errors[0].find("entity expansions"), std::string::npos) << c.what << ": " << handler.errors[0];
        EXPECT_EQ(handler.error_ids[0], "bomb.xml") << c.what;
        EXPECT_EQ(handler.seen.find("<root a="), std::string::npos) << c.what;
        // What reached the handler before the stop is bounded by the limit.
        EXPECT_LE(handler.received, 2u * PGMIO_XML_MAX_ENTITY_EXPANSIONS) << c.what;
    }
}

// One long entity repeated: each reference is one expansion, so the count
// alone would let a small file build gigabytes (4000 references to a 64 Ki
// character entity). An internal entity (general or parameter) longer than
// the length limit ends the parse at its declaration with one fatal error
// that names it and tells where; one at the limit reads.
TEST_F(XML_READER_TEST, EntityLongerThanTheLimitEndsTheParse) {
    struct CASE {
        const char* what;
        std::string doctype;
        std::string body;
        bool accepted;
    };
    const std::string at_limit(PGMIO_XML_MAX_ENTITY_LENGTH, 'a');
    const std::string past_limit(64 * 1024, 'a');
    std::string refs;
    for (int i = 0; i < 4000; ++i) refs += "&x;";
    const std::vector<CASE> cases = {
        {"at the limit, referenced ten times", "<!ENTITY x \"" + at_limit + "\">",
         "<root a=\"&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;\"/>", true},
        {"past the limit, in an attribute", "<!ENTITY x \"" + past_limit + "\">", "<root a=\"" + refs + "\"/>", false},
        {"past the limit, in content", "<!ENTITY x \"" + past_limit + "\">", "<root>" + refs + "</root>", false},
        {"one past the limit, unused", "<!ENTITY x \"" + at_limit + "b\">", "<root/>", false},
        {"a parameter entity past the limit", "<!ENTITY % x \"" + at_limit + "b\">", "<root/>", false},
    };
    const fs::path file = m_dir / "long.xml";
    for (const CASE& c : cases) {
        const std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE root [" + c.doctype + "]>\n" + c.body;
        test_support::write_text(file, text);
        for (const bool from_file : {true, false}) {
            const std::string where = std::string(c.what) + (from_file ? ", file" : ", memory");
            RECORDER handler;
            std::string failure;
            {
                PGMIO_XML_READER reader(handler, true);
                const bool parsed = from_file ? reader.parse_file(file.string(), failure)
                                              : reader.parse_memory(text.data(), text.size(), file.string(), failure);
                EXPECT_TRUE(parsed) << where << ": " << failure;
            }
            if (c.accepted) {
                EXPECT_TRUE(handler.errors.empty()) << where;
                EXPECT_NE(handler.seen.find("<root a=" + at_limit + at_limit), std::string::npos) << where;
                continue;
            }
            ASSERT_EQ(handler.errors.size(), 1u) << where;
            EXPECT_EQ(handler.errors[0], "The text of entity '" + std::string(c.doctype[9] == '%' ? "%x" : "x") +
                                             "' is longer than 4096 characters")
                << where;
            EXPECT_EQ(handler.error_ids[0], file.string()) << where;
            EXPECT_EQ(handler.error_lines[0], 2) << where;
            EXPECT_EQ(handler.seen.find("<root"), std::string::npos) << where;
            EXPECT_EQ(handler.received, 0u) << where;
        }
    }
}

// The path is the file's name as it stands: a "%41" or a "#" in it is no
// URL escape or fragment, and non-ASCII bytes are taken as UTF-8. The error
// callbacks see that path as system id; a missing file ends the parse with
// an error, not an escaping exception.
TEST_F(XML_READER_TEST, FilesAreReadByTheirOwnName) {
    for (const std::string name : {"plain.xml", "with space.xml", "per%41cent.xml", "hash#part.xml", "caf\xc3\xa9.xml"}) {
        const fs::path file = m_dir / name;
        test_support::write_text(file, "<?xml version=\"1.0\"?><root>" + name + "</root");
        RECORDER handler;
        std::string failure;
        {
            PGMIO_XML_READER reader(handler, false);
            EXPECT_TRUE(reader.parse_file(file.string(), failure)) << name << ": " << failure;
        }
        EXPECT_EQ(handler.seen, "<root>" + name) << name;
        ASSERT_EQ(handler.error_ids.size(), 1u) << name;
        EXPECT_EQ(handler.error_ids[0], file.string()) << name;
    }
    RECORDER handler;
    std::string failure;
    PGMIO_XML_READER reader(handler, false);
    const bool parsed = reader.parse_file((m_dir / "missing.xml").string(), failure);
    EXPECT_TRUE(!parsed || !handler.errors.empty()) << failure;
    EXPECT_TRUE(handler.seen.empty());
}

// What pgmio_xml_module_load makes of the folder it is given: only the
// module file in that folder, by its full path (a relative folder is
// refused before the loader could search for it); a missing or unloadable
// file is a failure that names it; the build's own module loads and works.
TEST(XML_MODULE_LOAD, OnlyTheModuleInTheGivenFolderLoads) {
    test_support::TempDir dir;
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    const fs::path broken = dir / "broken";
    fs::create_directories(broken);
    test_support::write_text(broken / PGMIO_XML_MODULE_FILE, "not a shared library");
    struct CASE {
        const char* what;
        std::string folder;
        bool loads;
        std::string failure;  // part of the reason
    };
    const std::vector<CASE> cases = {
        {"no folder", "", false, "folder of the XML module is unknown"},
        {"a relative folder", "pgm", false, "folder of the XML module is unknown"},
        {"a folder without the module", empty.string(), false, (empty / PGMIO_XML_MODULE_FILE).string()},
        {"a file that is no library", broken.string(), false, (broken / PGMIO_XML_MODULE_FILE).string()},
        {"the build's module", (fs::path(VELLUM_BINARY_DIR) / "pgm").string(), true, ""},
    };
    for (const CASE& c : cases) {
        std::string failure;
        const PGMIO_XML_MODULE* module = pgmio_xml_module_load(c.folder, failure);
        if (!c.loads) {
            EXPECT_EQ(module, nullptr) << c.what;
            EXPECT_NE(failure.find(c.failure), std::string::npos) << c.what << ": " << failure;
            continue;
        }
        ASSERT_NE(module, nullptr) << c.what << ": " << failure;
        ASSERT_TRUE(module->initialize(failure)) << c.what << ": " << failure;
        EXPECT_EQ(module->utf8(u"caf\u00e9"), "caf\xc3\xa9") << c.what;
        EXPECT_TRUE(module->terminate(failure)) << c.what << ": " << failure;
    }
}

}  // namespace

}  // namespace xml_reader_test
