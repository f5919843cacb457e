// Tests of vellum's message catalog: the shape of the whole table, what every
// factory builds, silencing of warnings and information messages, grouped
// messages, prompts and the yes/no question, the text on stderr, the ids the
// registrar announces at load, and that no factory is exported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_msg.h"
#include "support/message_ids.h"

namespace msg_catalog_test {

namespace {

// ---- helpers -------------------------------------------------------------------

using test_support::severity_letters;

// The string is taken by value, so the caller's copy keeps its case. The cast to unsigned char is
// needed because tolower has undefined behaviour for negative char values.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One placeholder taken apart: "%2!08X!" gives number 2 and form "08X", without the percent sign
// or the exclamation marks.
struct Placeholder {
    int number;
    std::string form;  // "s", "d", "X", "x" or "08X"
};

// Every %N!form! of a text, in order of appearance. Sets `stray` to the
// number of '%' that start no placeholder.
std::vector<Placeholder> placeholders_of(const std::string& text, int* stray = nullptr) {
    std::vector<Placeholder> out;
    int strays = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Trace of "%1!d!% of": at index 0 the digits end at 2, the closing mark is at 4, and {1,
        // "d"} is stored. The scan goes on at 5, where a percent sign without digits counts as
        // stray.
        if (text[i] != '%') continue;
        size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        const size_t bang = j;
        // The character right after the digits must be an exclamation mark. If it is not, or if no
        // second mark follows, close stays npos and the percent sign is counted as stray.
        const size_t close = bang < text.size() && text[bang] == '!' ? text.find('!', bang + 1) : std::string::npos;
        if (j == i + 1 || close == std::string::npos) {
            ++strays;
            // The index is not moved past the digits here, so a real placeholder starting just
            // after a stray percent sign is still found.
            continue;
        }
        out.push_back({std::stoi(text.substr(i + 1, j - i - 1)), text.substr(bang + 1, close - bang - 1)});
        // Jumping to the closing mark keeps anything inside the form from being read as a new
        // placeholder. The loop's own increment then steps past the mark.
        i = close;
    }
    // Callers that only want the placeholders leave the pointer null, and the stray count is
    // dropped.
    if (stray) *stray = strays;
    return out;
}

// Kind of value a form takes: 's' text, 'd' signed, 'x' unsigned (hex forms).
char kind_of_form(const std::string& form) {
    if (form == "s") return 's';
    if (form == "d") return 'd';
    if (form == "X" || form == "x" || form == "08X") return 'x';
    // Forms are compared whole, so another width such as "04X" also ends up here. The placeholder
    // test reports this value as an unknown form.
    return '?';
}

// One factory parameter as spelled in a row's parameter text. Both halves are compared as plain
// strings, so spacing and the place of the ampersand matter.
struct Param {
    std::string type;
    std::string name;
};

// "(const std::string& s1, int d2)" -> {{"const std::string&", "s1"}, {"int", "d2"}}
std::vector<Param> params_of(std::string list) {
    std::vector<Param> out;
    EXPECT_GE(list.size(), 2u);
    EXPECT_EQ(list.front(), '(');
    EXPECT_EQ(list.back(), ')');
    // Removing the parentheses turns "()" into an empty string. The loop then does not run and the
    // result is empty, which fits a message without placeholders.
    list = list.substr(1, list.size() - 2);
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(", ", start);
        // The last parameter has no comma after it, so its end is the end of the list. Adding 2 to
        // that moves start past the size and ends the loop.
        if (comma == std::string::npos) comma = list.size();
        const std::string one = list.substr(start, comma - start);
        // The split is at the last space because the type may contain one itself: "const
        // std::string& s1" must give "const std::string&" and "s1".
        const size_t space = one.rfind(' ');
        out.push_back({one.substr(0, space), one.substr(space + 1)});
        start = comma + 2;
    }
    return out;
}

// Maps the letter from kind_of_form to the exact parameter type expected in the catalog. An
// unknown kind gives "?", which equals no real type, so the comparison fails visibly.
const char* type_of_kind(char kind) {
    switch (kind) {
        case 's': return "const std::string&";
        case 'd': return "int";
        case 'x': return "unsigned int";
    }
    return "?";
}

// Values handed to the factories when every factory is called: distinct per
// number, negative decimals and hex values with the top bit set so a lost
// sign or width shows.
const std::string kText[7] = {"", "<s1>", "<s2>", "<s3>", "<s4>", "<s5>", "<s6>"};
// Slot 0 is filler in all three tables, so placeholder number n reads slot n directly. The tables
// cover numbers 1 to 6; a row with a seventh value needs longer tables and another set of names in
// build_every_message.
const int kSigned[7] = {0, -101, 202, -303, 404, -505, 606};
// With the top bit set, a value changes if it is handled as signed: 0x8000000A read as a 32-bit
// int is -2147483638.
const unsigned int kUnsigned[7] = {0, 0x8000000Au, 0xF00000B1u, 0xC00000C2u, 0x800000D3u, 0x900000E4u, 0xA00000F5u};

// Calls every factory once, in catalog order, so that element i can be compared with row i of the
// table. Whether an id is silenced is decided during these calls, so a test must set the
// suppressions before calling this.
std::vector<std::unique_ptr<MSG_BASE>> build_every_message() {
    // The names s1, d2, x3 and so on are the ones the catalog's argument lists use, so renaming a
    // local breaks the expansion below. Combinations that no row needs would otherwise cause
    // unused-variable warnings.
    [[maybe_unused]] const std::string &s1 = kText[1], &s2 = kText[2], &s3 = kText[3], &s4 = kText[4],
                                       &s5 = kText[5], &s6 = kText[6];
    [[maybe_unused]] const int d1 = kSigned[1], d2 = kSigned[2], d3 = kSigned[3], d4 = kSigned[4],
                               d5 = kSigned[5], d6 = kSigned[6];
    [[maybe_unused]] const unsigned int x1 = kUnsigned[1], x2 = kUnsigned[2], x3 = kUnsigned[3],
                                        x4 = kUnsigned[4], x5 = kUnsigned[5], x6 = kUnsigned[6];
    std::vector<std::unique_ptr<MSG_BASE>> out;
// The args column brings its own parentheses, so the pasted name followed by args is a complete
// call. The raw pointer goes straight into a unique_ptr, which takes over ownership.
#define BUILD_ONE(sev, fn, id, name, text, params, args) out.emplace_back(pgmio_msg_##fn args);
    PGMIO_MSG_CATALOG(BUILD_ONE)
#undef BUILD_ONE
    return out;
}

// Shows a message the way callers do (post or prompt) under a recorder and
// returns what was recorded; the message is deleted.
std::vector<MSG_RECORD> show(MSG_BASE* raw) {
    // Takes ownership at once, so the caller must not touch the pointer after this call. Anything
    // needed from the message itself has to be read before.
    std::unique_ptr<MSG_BASE> msg(raw);
    MSG_RECORDER recorder;
    // Errors, warnings and information messages take the first branch, prompts and questions the
    // second, where the answer is dropped. A silenced message also goes through here and leaves
    // the result empty.
    if (auto* post = dynamic_cast<MSG_POST*>(msg.get())) post->post();
    else if (auto* prompt = dynamic_cast<MSG_PROMPT*>(msg.get())) prompt->prompt(nullptr);
    return recorder.records();
}

// Resets the message library's process-wide switches around each test.
class MessageCatalog : public ::testing::Test {
protected:
    // Resetting before the test removes settings left by others, and resetting afterwards keeps
    // this test's settings from reaching tests outside the fixture.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        // Forgets the ids a test has switched off, so factories build real warnings and
        // information messages again.
        MSG_INDEX::get_default_index().clear();
        // Questions in fixture tests are answered no unless the test sets another answer itself.
        msg_set_yn_answer(MSG_PROMPT::NO);
    }
};

// ---- the table -------------------------------------------------------------------

TEST(MessageCatalogTable, HoldsEachSeverityInTheCatalogCounts) {
    ASSERT_EQ(pgmio_msg_catalog_size, 245u);
    std::map<MSG_SEVERITY, int> all, without_values;
    for (const PGMIO_MSG_ENTRY& e : pgmio_msg_catalog) {
        // A severity seen for the first time starts at zero, because the map's index operator
        // creates the missing count.
        ++all[e.severity];
        if (placeholders_of(e.text).empty()) ++without_values[e.severity];
    }
    // The five counts add up to the 245 rows asserted above (112 + 37 + 34 + 61 + 1). Adding a row
    // means changing the total, one of these counts and, if its text takes no values, one of the
    // counts below.
    EXPECT_EQ(all[MSG_SEVERITY::ERROR], 112);
    EXPECT_EQ(all[MSG_SEVERITY::WARNING], 37);
    EXPECT_EQ(all[MSG_SEVERITY::INFO], 34);
    EXPECT_EQ(all[MSG_SEVERITY::OK_PROMPT], 61);
    EXPECT_EQ(all[MSG_SEVERITY::YES_NO], 1);
    // Rows whose text has no placeholder: 28 + 7 + 5 + 23 = 63 of the 245. Giving such a message
    // its first value lowers the count of its severity.
    EXPECT_EQ(without_values[MSG_SEVERITY::ERROR], 28);
    EXPECT_EQ(without_values[MSG_SEVERITY::WARNING], 7);
    EXPECT_EQ(without_values[MSG_SEVERITY::INFO], 5);
    EXPECT_EQ(without_values[MSG_SEVERITY::OK_PROMPT], 23);
    EXPECT_EQ(without_values[MSG_SEVERITY::YES_NO], 0);
}

TEST(MessageCatalogTable, IdsAreUniqueAndWithinTheCatalogRange) {
    std::set<unsigned int> seen;
    for (const PGMIO_MSG_ENTRY& e : pgmio_msg_catalog) {
        // insert reports false in its second member when the id is already in the set, so the
        // failure names the later of two equal ids.
        EXPECT_TRUE(seen.insert(e.id).second) << "duplicate id " << e.id;
        EXPECT_GE(e.id, 11080u) << e.name;
        // The catalog's ids, or vellum's own from 290000 on.
        EXPECT_TRUE(e.id <= 210126u || e.id >= 290000u) << e.name;
    }
}

// The key and the factory name are both derived from severity and name. For an error called
// PGMIO_FILE_IO_ERROR the letter is E, the key is EPGMIO_FILE_IO_ERROR and the factory is
// pgmio_msg_e_file_io_error. A question uses the two letters YN in the same way.
TEST(MessageCatalogTable, NamesKeysAndFactoriesFollowTheNamingRule) {
    std::map<std::string, std::set<std::string>> severities_of_name;
    for (const PGMIO_MSG_ENTRY& e : pgmio_msg_catalog) {
        const std::string name = e.name;
        const std::string letters = severity_letters(e.severity);
        SCOPED_TRACE(name);
        // rfind with position 0 matches at the start only, so this is a prefix test. It has to be
        // an ASSERT because substr(6) below cuts off exactly this prefix and throws on a name
        // shorter than that.
        ASSERT_EQ(name.rfind("PGMIO_", 0), 0u);
        EXPECT_TRUE(std::all_of(name.begin(), name.end(),
                                [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }));
        EXPECT_EQ(std::string(e.key), letters + name);
        EXPECT_EQ(std::string(e.factory), "pgmio_msg_" + lower(letters) + "_" + lower(name.substr(6)));
        // The same name may appear under different severities, but a second insert of the same
        // letters means two rows share both, and so share a key and a factory name.
        EXPECT_TRUE(severities_of_name[name].insert(letters).second) << "name twice within one severity";
    }
    // One name only exists under two severities: the error 210018 and the
    // warning 210105.
    for (const auto& [name, letters] : severities_of_name) {
        // PGMIO_ appears twice in this name and only the first is cut off, which gives the
        // factories pgmio_msg_e_pgmio_asm_device_mismatch and
        // pgmio_msg_w_pgmio_asm_device_mismatch.
        if (name == "PGMIO_PGMIO_ASM_DEVICE_MISMATCH") EXPECT_EQ(letters, (std::set<std::string>{"E", "W"}));
        else EXPECT_EQ(letters.size(), 1u) << name;
    }
}

TEST(MessageCatalogTable, PlaceholdersRunFromOneAndMatchTheFactoryParameters) {
    int percent_after_placeholder = 0, with_line_feed = 0, with_tab = 0;
    for (const PGMIO_MSG_ENTRY& e : pgmio_msg_catalog) {
        const std::string text = e.text;
        SCOPED_TRACE(e.name);
        int stray = 0;
        const auto found = placeholders_of(text, &stray);
        std::map<int, std::string> form_of_number;
        for (const Placeholder& p : found) {
            EXPECT_NE(kind_of_form(p.form), '?') << "unknown form " << p.form;
            // emplace leaves an existing entry alone, so a repeated number is compared with the
            // form it had first. A text may show %1 twice, as 210074 does, but not once as "d" and
            // once as "X".
            auto [it, fresh] = form_of_number.emplace(p.number, p.form);
            EXPECT_TRUE(fresh || it->second == p.form) << "number " << p.number << " in two forms";
        }
        // Numbers run 1..highest without gaps.
        int expect = 1;
        // The map yields numbers in ascending order whatever their order in the text. With only %1
        // and %3 present, the second step expects 2, finds 3 and fails.
        for (const auto& [number, form] : form_of_number) EXPECT_EQ(number, expect++);
        const int highest = form_of_number.empty() ? 0 : form_of_number.rbegin()->first;

        // One parameter per number, in number order, typed by its form.
        const auto params = params_of(e.params);
        // Must stop the test on a mismatch, because the loop below indexes params up to the
        // highest number.
        ASSERT_EQ(static_cast<int>(params.size()), highest);
        for (int n = 1; n <= highest; ++n) {
            const char kind = kind_of_form(form_of_number[n]);
            EXPECT_EQ(params[n - 1].type, type_of_kind(kind)) << "parameter " << n;
            // The name is the kind letter followed by the number, for instance d2 for a second
            // value of form "d". build_every_message depends on this rule, since its locals carry
            // the same names.
            EXPECT_EQ(params[n - 1].name, std::string(1, kind) + std::to_string(n));
        }

        // The only '%' outside placeholders follow one ("%1!d!% of ...").
        int after = 0;
        // In "%1!d!% of" a space follows the "!%", so the percent sign is literal and counted. In
        // "%1!s!%2!d!" a digit follows, so it starts the next placeholder and is left out. A
        // percent sign at the very end of the text counts as literal too.
        for (size_t pos = text.find("!%"); pos != std::string::npos; pos = text.find("!%", pos + 1))
            if (pos + 2 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos + 2]))) ++after;
        // Equal counts mean that each stray percent sign found by the parser stands directly after
        // a placeholder. A lone one elsewhere raises only the stray count.
        EXPECT_EQ(stray, after);
        percent_after_placeholder += after;
        // The comparison adds 0 or 1, so this counts rows that contain a line feed, not the line
        // feeds themselves.
        with_line_feed += text.find('\n') != std::string::npos;
        with_tab += text.find('\t') != std::string::npos;
    }
    EXPECT_EQ(percent_after_placeholder, 3);
    EXPECT_EQ(with_line_feed, 2);
    // The single row with tabs is 16387, whose complete text is checked in ShowsTheExactTexts.
    EXPECT_EQ(with_tab, 1);
}

// ---- the factories ---------------------------------------------------------------

TEST_F(MessageCatalog, EveryFactoryBuildsItsRow) {
    // The fixture has just cleared the suppressions, so real messages are expected for every row,
    // warnings and information included.
    const auto messages = build_every_message();
    // Guards the parallel indexing below, where message i is compared with catalog row i.
    ASSERT_EQ(messages.size(), pgmio_msg_catalog_size);
    for (size_t i = 0; i < messages.size(); ++i) {
        const PGMIO_MSG_ENTRY& e = pgmio_msg_catalog[i];
        const MSG_BASE& m = *messages[i];
        SCOPED_TRACE(e.factory);
        EXPECT_EQ(m.get_severity(), e.severity);
        EXPECT_FALSE(m.is_null());
        EXPECT_EQ(m.get_id(), e.id);
        EXPECT_EQ(m.get_key(), severity_letters(m.get_severity()) + e.name);
        EXPECT_EQ(m.get_format(), e.text);

        // The values arrive in number order, each typed by its form.
        std::map<int, std::string> form_of_number;
        // Keyed by number, so a placeholder repeated in the text counts once. 210074 shows %1
        // twice but carries a single argument.
        for (const Placeholder& p : placeholders_of(e.text)) form_of_number[p.number] = p.form;
        ASSERT_EQ(m.get_args().size(), form_of_number.size());
        for (const auto& [n, form] : form_of_number) {
            // Placeholders are numbered from 1 and arguments are stored from 0, hence the
            // subtraction.
            const MSG_ARG& arg = m.get_args()[static_cast<size_t>(n - 1)];
            switch (kind_of_form(form)) {
                case 's': EXPECT_EQ(arg, MSG_ARG(kText[n])) << "value " << n; break;
                // The samples differ by number, so swapped arguments are noticed: a factory
                // passing d2 first would hold 202 where -101 is expected.
                case 'd': EXPECT_EQ(arg, MSG_ARG(int32_t{kSigned[n]})) << "value " << n; break;
                case 'x': EXPECT_EQ(arg, MSG_ARG(uint32_t{kUnsigned[n]})) << "value " << n; break;
                default: ADD_FAILURE() << form;
            }
        }
        // Every placeholder is filled.
        const std::string shown = m.get_text();
        // Looks for the start of an unfilled placeholder, such as "%1!". This works because none
        // of the sample values contains a percent sign that could be mistaken for one.
        for (const auto& [n, form] : form_of_number)
            EXPECT_EQ(shown.find("%" + std::to_string(n) + "!"), std::string::npos) << shown;
    }
}

TEST_F(MessageCatalog, OnlyWarningsAndInformationAreSilencedWhenTheirIdIsOff) {
    // All ids are switched off before anything is built, because the factory call itself chooses
    // between a real message and a null one.
    for (const PGMIO_MSG_ENTRY& e : pgmio_msg_catalog) MSG_INDEX::get_default_index().set_suppressed(e.id, true);
    const auto messages = build_every_message();
    ASSERT_EQ(messages.size(), pgmio_msg_catalog_size);
    for (size_t i = 0; i < messages.size(); ++i) {
        const PGMIO_MSG_ENTRY& e = pgmio_msg_catalog[i];
        const MSG_BASE& m = *messages[i];
        SCOPED_TRACE(e.factory);
        EXPECT_EQ(m.get_severity(), e.severity);
        // A silenced factory still returns an object, so callers can use the result without a null
        // check. It keeps its severity, but its id is 0 and its key, format and arguments are
        // empty.
        if (e.severity == MSG_SEVERITY::WARNING || e.severity == MSG_SEVERITY::INFO) {
            EXPECT_TRUE(m.is_null());
            if (e.severity == MSG_SEVERITY::WARNING) EXPECT_NE(dynamic_cast<const MSG_W_NULL*>(&m), nullptr);
            else EXPECT_NE(dynamic_cast<const MSG_I_NULL*>(&m), nullptr);
            EXPECT_EQ(m.get_id(), 0u);
            EXPECT_EQ(m.get_key(), "");
            EXPECT_EQ(m.get_format(), "");
            EXPECT_TRUE(m.get_args().empty());
        } else {
            // Errors, prompts and questions are built as usual although their ids are switched
            // off.
            EXPECT_FALSE(m.is_null());
            EXPECT_EQ(m.get_id(), e.id);
        }
    }
}

// Calls the same factory with its id off and then on, which would catch a factory that remembers
// its first lookup.
TEST_F(MessageCatalog, SilencingIsAskedAnewOnEveryCall) {
    MSG_INDEX& index = MSG_INDEX::get_default_index();
    index.set_suppressed(16269, true);
    {
        MSG_W* off = pgmio_msg_w_bad_pof_warning("x.pof");
        EXPECT_NE(dynamic_cast<MSG_W_NULL*>(off), nullptr);
        // show deletes the message, so the type check has to come before it.
        EXPECT_TRUE(show(off).empty());
    }
    index.set_suppressed(16269, false);
    {
        MSG_W* on = pgmio_msg_w_bad_pof_warning("x.pof");
        EXPECT_EQ(dynamic_cast<MSG_W_NULL*>(on), nullptr);
        EXPECT_EQ(on->get_id(), 16269u);
        // The id is read from the message above because show has deleted it by the time this
        // returns. From here on only the records are used.
        const auto records = show(on);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].severity, MSG_SEVERITY::WARNING);
        EXPECT_EQ(records[0].id, 16269u);
        EXPECT_EQ(records[0].key, "WPGMIO_BAD_POF_WARNING");
        EXPECT_EQ(records[0].text, "x.pof is detected as bad POF");
    }
    // Switching one id off leaves the others alone.
    index.set_suppressed(210118, true);
    EXPECT_TRUE(show(pgmio_msg_i_ekp_file_created("k.ekp")).empty());
    EXPECT_EQ(show(pgmio_msg_i_hlk_file_created("k.hlk")).size(), 1u);
}

// One expected message. The raw pointer is owned by nobody until show takes and deletes it, so
// each case must be shown exactly once.
struct ExactText {
    const char* what;
    MSG_BASE* msg;
    MSG_SEVERITY severity;
    unsigned int id;
    std::string text;
};

TEST_F(MessageCatalog, ShowsTheExactTexts) {
    // Arguments are given in placeholder-number order, which may differ from the order in the
    // sentence. For 210067 the call (0x10, 0x20, 100, 200) reads 20, 200, 10, 100, so the text
    // uses the numbers 2, 4, 1, 3. All messages are built here, before the first is shown.
    const ExactText cases[] = {
        {"one decimal value", pgmio_msg_e_configuration_file_missing(3), MSG_SEVERITY::ERROR, 210005,
         "Device index 3 is not associated with a specified programming file"},
        {"%2 before %1", pgmio_msg_e_pgmio_asm_device_mismatch("A", "B"), MSG_SEVERITY::ERROR, 210018,
         "Configuration device B cannot configure device A"},
        {"warning twin of 210018", pgmio_msg_w_pgmio_asm_device_mismatch("A", "B"), MSG_SEVERITY::WARNING, 210105,
         "Configuration device B cannot configure device A. POF file will not be generated."},
        {"device first, file second", pgmio_msg_e_ips_device_mismatch("DEV", "f.ips"), MSG_SEVERITY::ERROR, 210082,
         "Device in I/O Pin State File f.ips does not match device DEV in Programmer window"},
        {"one value shown twice", pgmio_msg_e_pgmio_bsr_dev_pin_missing("p.ips"), MSG_SEVERITY::ERROR, 210074,
         "Can't initialize or parse I/O Pin State File p.ips -- At least one bsr_cell element in I/O Pin State "
         "File p.ips is missing pin name"},
        {"eight hex digits with zeros", pgmio_msg_w_dual_images_contains_diff_jtag_user_code(0x1234, 0xABCDEF01),
         MSG_SEVERITY::WARNING, 18385,
         "Programming Object File contains dual images, with different JTAG user codes 0x00001234 and "
         "0xABCDEF01. If you require a common JTAG user code for both images, change the JTAG user code in the "
         "General tab of the Device and Pin Options dialog box."},
        {"lower-case hex", pgmio_msg_yn_crc_mismatch(0xBEEF, 0x1A2B), MSG_SEVERITY::YES_NO, 210003,
         "JEDEC STAPL Format File, Jam STAPL Byte Code 2.0 File, SRAM Object File, or Programmer Object File "
         "contains cyclic redundancy check code beef that does not match expected CRC code 1a2b. Do you want to "
         "ignore CRC code and add file to JTAG chain?"},
        {"line feeds and tabs", pgmio_msg_w_fault_injection_info(1, "a", 2, "b", 3, "c"), MSG_SEVERITY::WARNING,
         16387, "Inject fault at SOF frame 1, bit(s): a\n\t\tBS frame 2, bit(s): b\n\t\tEDCRC frame 3, bit(s): c"},
        {"percent after a placeholder", pgmio_msg_i_adv_seu_detection_region_sensitivity_percent(12, 3),
         MSG_SEVERITY::INFO, 11626, "12% of device bits are critical for ASD region 3"},
        {"four strings, the 4th in the middle", pgmio_msg_o_bad_option_address("A", "B", "C", "D"),
         MSG_SEVERITY::OK_PROMPT, 210092,
         "Option address specified (A) overlaps with the D data in page B (C) of the flash device"},
        {"hex and decimal out of order", pgmio_msg_o_invalid_addr_specified(0x10, 0x20, 100, 200),
         MSG_SEVERITY::OK_PROMPT, 210067,
         "Page start address 20 and size 200 do not match original page start address 10 and size 100"},
        {"new divisor named first", pgmio_msg_w_ed_clk_div_updated(2, 4), MSG_SEVERITY::WARNING, 18890,
         "The CRC error detection clock divisor has been changed to 4, because the previous divisor 2 is not "
         "supported by the current device."},
        {"double space kept", pgmio_msg_e_invalid_frequency("50 MHz", "10 MHz"), MSG_SEVERITY::ERROR, 210016,
         "TCK frequency of 50 MHz is invalid.  Maximum TCK frequency for current JTAG chain is 10 MHz."},
        {"quotes in the text", pgmio_msg_w_olvan10_por_scheme_setting_warning("Slow"), MSG_SEVERITY::WARNING, 18707,
         "The Power On Reset scheme value has been changed to \"Instant ON\", because the previous setting "
         "\"Slow\" is not supported by Olvan 10 device."},
        {"negative decimal", pgmio_msg_i_puf_activation_error_bit_rate(-3), MSG_SEVERITY::INFO, 21593,
         "PUF reliability diagnostic score is -3"},
        {"placeholder-looking value shown as it is", pgmio_msg_e_file_io_error("%1!s!.sof"), MSG_SEVERITY::ERROR,
         210006, "Can't save or open file %1!s!.sof"},
        {"no values", pgmio_msg_e_no_programming_file(), MSG_SEVERITY::ERROR, 210000,
         "No programming file specified for JEDEC STAPL Format File, Jam STAPL Byte Code 2.0 File, Serial Vector "
         "Format File, or In System Configuration File"},
    };
    for (const ExactText& c : cases) {
        SCOPED_TRACE(c.what);
        const auto records = show(c.msg);
        // Skips to the next case instead of asserting, because leaving the test here would leak
        // the messages of the remaining cases. The skip also keeps records[0] from being read when
        // nothing was recorded.
        if (records.size() != 1u) {
            ADD_FAILURE() << records.size() << " records";
            continue;
        }
        EXPECT_EQ(records[0].severity, c.severity);
        EXPECT_EQ(records[0].id, c.id);
        EXPECT_EQ(records[0].text, c.text);
    }
}

TEST_F(MessageCatalog, SlashInsideTheTextStaysInTheText) {
    // The text is read from the message itself without showing it, so the unique_ptr does the
    // deleting here instead of show.
    std::unique_ptr<MSG_O> m(pgmio_msg_o_bad_addr_specified());
    EXPECT_EQ(m->get_id(), 210070u);
    EXPECT_EQ(m->get_key(), "OPGMIO_BAD_ADDR_SPECIFIED");
    EXPECT_EQ(m->get_text(), "Start and/or end address exceeds memory size");
}

// ---- grouped messages ---------------------------------------------------------------

TEST_F(MessageCatalog, ParentPostsItselfThenItsChildrenInOrder) {
    MSG_RECORDER recorder;
    MSG_I* parent = pgmio_msg_i_adv_seu_detection_sensitivity_percent_total(40, 2);
    // add_msg hands the child over to the parent, so it must not be deleted separately. Both
    // children come from the same factory and share an id; only their values and their order tell
    // them apart.
    parent->add_msg(pgmio_msg_i_adv_seu_detection_region_sensitivity_percent(25, 1));
    parent->add_msg(pgmio_msg_i_adv_seu_detection_region_sensitivity_percent(15, 2));
    parent->post();
    delete parent;  // frees the children too (the leak checker would see them)

    // The group makes one top-level record with the children nested in it, not three records side
    // by side. It is read after the parent is deleted, so the record must not depend on the
    // messages.
    ASSERT_EQ(recorder.records().size(), 1u);
    const MSG_RECORD& r = recorder.records()[0];
    EXPECT_EQ(r.id, 11715u);
    EXPECT_EQ(r.text, "40% of device bits are design critical bits, with some bits shared across the 2 ASD regions.");
    ASSERT_EQ(r.children.size(), 2u);
    EXPECT_EQ(r.children[0].id, 11626u);
    EXPECT_EQ(r.children[0].text, "25% of device bits are critical for ASD region 1");
    EXPECT_EQ(r.children[1].id, 11626u);
    EXPECT_EQ(r.children[1].text, "15% of device bits are critical for ASD region 2");
}

TEST_F(MessageCatalog, ParentAndChildrenReachStderrAsThreeEntriesInOrder) {
    MSG_I* parent = pgmio_msg_i_adv_seu_detection_sensitivity_percent_total(40, 2);
    parent->add_msg(pgmio_msg_i_adv_seu_detection_region_sensitivity_percent(25, 1));
    parent->add_msg(pgmio_msg_i_adv_seu_detection_region_sensitivity_percent(15, 2));
    ::testing::internal::CaptureStderr();
    parent->post();
    const std::string err = ::testing::internal::GetCapturedStderr();
    delete parent;

    // Searching for the complete start of each entry gives its position in the output. The ASSERTs
    // come before the order checks because npos is the largest size_t and would distort the
    // comparisons.
    const size_t first = err.find("Info (11715): 40% of device bits are design critical bits");
    const size_t second = err.find("Info (11626): 25% of device bits are critical for ASD region 1");
    const size_t third = err.find("Info (11626): 15% of device bits are critical for ASD region 2");
    ASSERT_NE(first, std::string::npos) << err;
    ASSERT_NE(second, std::string::npos) << err;
    ASSERT_NE(third, std::string::npos) << err;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // One line feed per entry and no more: this fails if an entry wraps, if a blank line appears
    // or if a child is printed twice.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST_F(MessageCatalog, SilencedChildrenAreAttachedAndPostNothing) {
    // Must come before the children are created, since their factories look at the switch when
    // called. The parent's id 11715 stays on.
    MSG_INDEX::get_default_index().set_suppressed(11626, true);
    MSG_RECORDER recorder;
    MSG_I* parent = pgmio_msg_i_adv_seu_detection_sensitivity_percent_total(40, 2);
    parent->add_msg(pgmio_msg_i_adv_seu_detection_region_sensitivity_percent(25, 1));
    parent->add_msg(pgmio_msg_i_adv_seu_detection_region_sensitivity_percent(15, 2));
    parent->post();
    delete parent;
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 11715u);
    // Both children were accepted by add_msg as null messages, yet they leave no empty entries in
    // the parent's record.
    EXPECT_TRUE(recorder.records()[0].children.empty());
}

// ---- prompts ------------------------------------------------------------------------

TEST_F(MessageCatalog, CrcQuestionIsAnsweredNoByDefault) {
    // In a run without a user the corrupted file must not be accepted.
    std::unique_ptr<MSG_YN> question(pgmio_msg_yn_crc_mismatch(0xBEEF, 0x1A2B));
    MSG_RECORDER recorder;
    // Only YES would accept the file, so the check is that the answer differs from YES, not that
    // it has one particular other value.
    EXPECT_NE(question->prompt(nullptr), MSG_PROMPT::YES);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::YES_NO);
    EXPECT_EQ(recorder.records()[0].key, "YNPGMIO_CRC_MISMATCH");
}

TEST_F(MessageCatalog, OnlyAnswerSixCountsAsYes) {
    // Each answer is paired with whether it must count as consent.
    const std::pair<MSG_PROMPT::MSG_VALUE, bool> answers[] = {
        {MSG_PROMPT::OK, false}, {MSG_PROMPT::CANCEL, false}, {MSG_PROMPT::YES, true}, {MSG_PROMPT::NO, false}};
    MSG_RECORDER recorder;  // keeps the questions off stdout
    for (const auto& [answer, yes] : answers) {
        msg_set_yn_answer(answer);
        std::unique_ptr<MSG_YN> question(pgmio_msg_yn_crc_mismatch(1, 2));
        // Compared with the literal 6 and not with the enumerator, so changing the value of YES
        // would be caught here.
        EXPECT_EQ(question->prompt(nullptr) == 6, yes) << answer;
    }
}

TEST_F(MessageCatalog, OkPromptIsShownAndItsAnswerIgnored) {
    // show calls prompt and drops what it returns, so this test looks only at the recorded
    // message.
    const auto records = show(pgmio_msg_o_cant_fit("EPCQ64"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, MSG_SEVERITY::OK_PROMPT);
    EXPECT_EQ(records[0].id, 210021u);
    EXPECT_EQ(records[0].key, "OPGMIO_CANT_FIT");
    EXPECT_EQ(records[0].text, "Size of file(s) in EPCQ64 exceeds memory capacity");
}

// ---- stderr ----------------------------------------------------------------------------

TEST_F(MessageCatalog, PostedMessagesReadOnStderrBySeverity) {
    // The expected line is the severity word, the id in parentheses, a colon, the text and one
    // line feed. The pointers are plain, and the loop deletes each one after use.
    const std::pair<MSG_POST*, std::string> cases[] = {
        {pgmio_msg_e_file_io_error("/x"), "Error (210006): Can't save or open file /x\n"},
        {pgmio_msg_w_bad_pof_warning("b.pof"), "Warning (16269): b.pof is detected as bad POF\n"},
        {pgmio_msg_i_ekp_file_created("k.ekp"), "Info (210118): Created EKP file k.ekp\n"},
    };
    for (const auto& [msg, expected] : cases) {
        ::testing::internal::CaptureStderr();
        msg->post();
        // A mismatch must not leave the loop, or this message and the following ones would not be
        // deleted; EXPECT carries on after a failure.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
        delete msg;
    }
    // The id that printed a line in the second case is now switched off, so posting the same
    // warning again must leave stderr completely empty.
    MSG_INDEX::get_default_index().set_suppressed(16269, true);
    std::unique_ptr<MSG_W> silent(pgmio_msg_w_bad_pof_warning("b.pof"));
    ::testing::internal::CaptureStderr();
    silent->post();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- registration at load ---------------------------------------------------------------

TEST(MessageCatalogRegistrar, HoldsTheCatalogIdsInOrderAfterLoad) {
    // The order matters as well as the content, since each position is compared below. A newly
    // registered id has to be inserted at the place where it is announced.
    const unsigned int expected_ids[] = {
        210000, 210001, 210002, 210004, 210005, 210006, 210007, 210008, 210009, 210010, 210012, 210015, 210016,
        210017, 210018, 210026, 210027, 210033, 19494,  210034, 210035, 210036, 210043, 210051, 210053, 210054,
        210056, 210059, 210060, 210062, 210063, 210066, 210072, 210073, 210074, 210075, 210076, 210077, 210078,
        210079, 210082, 210083, 210085, 210086, 210087, 210088, 210089, 210094, 210095, 210096, 210097, 210098,
        210099, 210100, 210101, 210102, 210104, 210105, 210107, 210108, 210109, 210110, 210111, 210112, 210113,
        210114, 210115, 210116, 210117, 210118, 17867,  18890,  17909,  210119, 210120, 210122, 210123, 210126,
        11219,  19921,  11563,  11564,  18604,  11566,  11624,  11626,  11715,  11655,  11719,  19174,  11681,
        11712,  11713,  11714,  11807,  12270,  11875,  11878,  11957,  12396,  12397,  12398,  12833,  12979,
        13211,  13212,  14550,  14757,  16066,  16250,  16259,  16269,  16298,  16353,  16387,  16392,  17918,
        18151,  18213,  18385,  18565,  18909,  18707,  18879,  18880,  19192,  19185,  19203,  19250,  19729,
        19848,  20298,  20545,  20390,  20387,  20311,  20343,  20352,  20355,  20358,  20397,  20398,  20399,
        20526,  20539,  20557,  20585,  20593,  20594,  20595,  20596,  20643,  20686,  20687,  20718,  21602,
        21589,  21590,  21591,  21592,  21593,  21637,  21739,  21758,  21850,  21936,  21937,  21941,  22062,
        22079,  22095,  22100,  22101,  22134,  22264,  22382,  22446,  22460,  22826,  22795,  22827,  22984,
        22979,  22985,  23378,  23065,  23080,  290001, 290002, 290003, 290004,
    };
    // Ids announced without a factory of their own, with their types.
    const std::map<unsigned int, MSG_POST_TYPE> uncataloged = {
        {210051, MSG_POST_TYPE_INFO},  {210108, MSG_POST_TYPE_ERROR}, {210122, MSG_POST_TYPE_ERROR},
        {11719, MSG_POST_TYPE_ERROR},  {11807, MSG_POST_TYPE_ERROR},  {20298, MSG_POST_TYPE_INFO},
        {20686, MSG_POST_TYPE_WARNING}, {22460, MSG_POST_TYPE_ERROR},
    };
    // One row per id is enough, because IdsAreUniqueAndWithinTheCatalogRange checks that no two
    // rows share one.
    std::map<unsigned int, const PGMIO_MSG_ENTRY*> row_of;
    for (const PGMIO_MSG_ENTRY& e : pgmio_msg_catalog) row_of[e.id] = &e;

    const auto registered = MSG_ID_REGISTRAR::registered();
    // Both lists are indexed with the same i below, so their lengths must agree before the loop
    // starts.
    ASSERT_EQ(registered.size(), std::size(expected_ids));
    ASSERT_EQ(registered.size(), 191u);
    std::map<MSG_POST_TYPE, int> per_type;
    for (size_t i = 0; i < registered.size(); ++i) {
        const auto& [id, type] = registered[i];
        SCOPED_TRACE(id);
        EXPECT_EQ(id, expected_ids[i]) << "position " << i;
        ++per_type[type];
        // These ids must have no catalog row. If one of them is given a factory, its entry in
        // uncataloged has to go, and it is then checked against its row like the others.
        if (auto u = uncataloged.find(id); u != uncataloged.end()) {
            EXPECT_EQ(row_of.count(id), 0u);
            EXPECT_EQ(type, u->second);
            continue;
        }
        // Has to stop the test, because indexing row_of with an unknown id would insert a null
        // pointer that the switch then dereferences.
        ASSERT_EQ(row_of.count(id), 1u);
        switch (row_of[id]->severity) {
            case MSG_SEVERITY::ERROR: EXPECT_EQ(type, MSG_POST_TYPE_ERROR); break;
            case MSG_SEVERITY::WARNING: EXPECT_EQ(type, MSG_POST_TYPE_WARNING); break;
            case MSG_SEVERITY::INFO: EXPECT_EQ(type, MSG_POST_TYPE_INFO); break;
            default: ADD_FAILURE() << "prompt registered";
        }
    }
    // The totals are the catalog counts plus the ids without a factory: 112 + 5 errors, 34 + 2
    // information messages and 37 + 1 warnings. Together they make the 191 registered ids.
    EXPECT_EQ(per_type[MSG_POST_TYPE_ERROR], 117);
    EXPECT_EQ(per_type[MSG_POST_TYPE_INFO], 36);
    EXPECT_EQ(per_type[MSG_POST_TYPE_WARNING], 38);

    // Every error, warning and information message of the catalog is among
    // them once; no prompt or question is.
    for (const PGMIO_MSG_ENTRY& e : pgmio_msg_catalog) {
        // The loop above went from registered ids to rows; this one goes from rows to registered
        // ids, so a message that was left out or announced twice is found as well.
        const auto n = std::count_if(registered.begin(), registered.end(),
                                     [&](const MSG_ID_REGISTRAR::ENTRY& r) { return r.id == e.id; });
        const bool posts = e.severity == MSG_SEVERITY::ERROR || e.severity == MSG_SEVERITY::WARNING ||
                           e.severity == MSG_SEVERITY::INFO;
        EXPECT_EQ(n, posts ? 1 : 0) << e.name;
    }
}

// ---- exports --------------------------------------------------------------------------------

TEST(MessageCatalogExports, NoFactoryIsInLibvellumsDynamicSymbols) {
    // nm -D lists the dynamic symbol table, and --defined-only leaves out symbols the library
    // merely imports. Error output is merged in so that a failing nm shows its reason in the
    // assertion message.
    const std::string command = std::string("nm -D --defined-only '") + VELLUM_LIBVELLUM + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) symbols.append(buf, n);
    // pclose gives the exit status of the command. Without this check a failed nm would print no
    // factory names and the test would pass for the wrong reason.
    ASSERT_EQ(pclose(pipe), 0) << symbols;
    // Requires at least one exported function, marked T by nm, as proof that a symbol list was
    // really read before the absence of names is tested.
    ASSERT_NE(symbols.find(" T "), std::string::npos) << "nm read no symbols:\n" << symbols;
    // A plain substring search is enough for C++ functions too, because a mangled name contains
    // the identifier unchanged.
    EXPECT_EQ(symbols.find("pgmio_msg_"), std::string::npos);
    EXPECT_EQ(symbols.find("pgmio_msg_catalog"), std::string::npos);
}

// ---- who posts -------------------------------------------------------------------------

// 210006 is posted through pgmio_post_file_io_error alone, which runs the
// request's input check first: a file that could not be written because an
// input changed under the request names that input, not the file as well.
// No source of the library builds the message itself.
TEST(MessageCatalogPosters, TheFileIoErrorIsPostedThroughOneFunction) {
    namespace fs = std::filesystem;
    const fs::path root(VELLUM_SOURCE_DIR);
    const fs::path poster = root / "pgm" / "pgmio" / "runtime" / "pgmio_xml_enum.cpp";
    std::vector<std::string> builders;
    // Only the library's own folders are searched. The tests stay out, as this file calls the
    // factory itself and would be reported.
    for (const char* folder : {"pgm", "h"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            // Both paths are built from the same root, so comparing them as written recognises the
            // one permitted file.
            if (entry.path() == poster) continue;
            std::ifstream in(entry.path());
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // This is a search of the raw text, so the call spelled out in a comment counts as
            // well. The opening parenthesis keeps longer names with the same beginning from
            // matching.
            if (text.find("pgmio_msg_e_file_io_error(") != std::string::npos)
                builders.push_back(fs::relative(entry.path(), root).string());
        }
    }
    // Comparing with an empty list, and not just checking for emptiness, makes a failure print the
    // files concerned.
    EXPECT_EQ(builders, std::vector<std::string>{});
    std::ifstream in(poster);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Keeps the scan meaningful: if the factory were renamed, the search above would find nothing
    // and pass. A poster file that cannot be opened reads as empty text and fails here as well.
    EXPECT_NE(text.find("pgmio_msg_e_file_io_error("), std::string::npos) << "the one poster builds it";
}

}  // namespace

}  // namespace msg_catalog_test
