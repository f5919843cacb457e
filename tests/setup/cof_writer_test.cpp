// The conversion-setup file writer (PGMIO_CCF::write_cof) and the escaping
// of its texts: a whole setup written to exact bytes against a document
// derived by hand from the format, checked by xmllint; the rules that decide
// which elements appear; texts that need escaping; refusals, each leaving
// no file behind and an earlier file as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pgmio_xml_text.h"
#include "support/test_support.h"

namespace {

// ---------------------------------------------------------------- escaping

struct EscapeCase {
    const char* name;
    std::string text;
    bool writable;
    std::string written;
};

// Setup files refuse control characters but tab and line feed; pin-state
// files (controls allowed) write them as references.
TEST(CofXmlText, EscapesSpecialsAndWritesOnlyAscii) {
    const EscapeCase cases[] = {
        {"plain", "/work/a b/design_1.sof", true, "/work/a b/design_1.sof"},
        {"xml specials", "a<b>&\"c'", true, "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"already escaped stays text", "&amp;", true, "&amp;amp;"},
        {"tab and line feed", "a\tb\nc", true, "a&#9;b&#10;c"},
        {"two-byte UTF-8", "caf\xC3\xA9", true, "caf&#233;"},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80", true, "&#128512;"},
        {"empty", "", true, ""},
        {"carriage return", "a\rb", false, ""},
        {"other C0 control", std::string("a\x01", 2), false, ""},
        {"NUL inside", std::string("a\0b", 3), false, ""},
        {"DEL", "a\x7F", false, ""},
        {"C1 control U+0085", "a\xC2\x85", false, ""},
        {"stray continuation byte", "a\x80", false, ""},
        {"Latin-1 byte, not UTF-8", "caf\xE9", false, ""},
        {"overlong slash", "\xC0\xAF", false, ""},
        {"sequence cut short", "\xE2\x82", false, ""},
        {"surrogate", "\xED\xA0\x80", false, ""},
        {"U+FFFE, no XML character", "\xEF\xBF\xBE", false, ""},
    };
    for (const EscapeCase& c : cases) {
        std::string out = "<x>";
        const bool writable = pgmio_xml_append_ascii_text(out, c.text, false);
        EXPECT_EQ(writable, c.writable) << c.name;
        if (!c.writable) continue;
        EXPECT_EQ(out, "<x>" + c.written) << c.name;
        for (char ch : out) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << c.name;
    }
    std::string out;
    EXPECT_TRUE(pgmio_xml_append_ascii_text(out, "a\r\x7F\xC2\x85", true));
    EXPECT_EQ(out, "a&#13;&#127;&#133;");
}

}  // namespace
