// Tests of brenna -l: the row layout (36-column names, wrapping at 80), the
// two tables over test tables of the option database, the bundled listing
// (each listed option run once through brenna's check), and the input
// extensions of an output type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_cmd_test_access.h"
#include "support/test_support.h"

namespace kvt_cmd_list_test {

using A = KVT_CMD_TEST_ACCESS;

namespace {

// Tests may install their own option tables or configuration values. Both are undone after each
// test, because the bundled listing tests read the database as it ships.
class KvtCmdList : public testing::Test {
protected:
    void TearDown() override {
        KVT_DB_TEST::restore();
        cfg_test_clear();
    }
    // Returns what list_options() prints. It suits calls that come back normally; the test that
    // expects an internal error handles the capture itself.
    static std::string listing() {
        testing::internal::CaptureStdout();
        A::list_options();
        return testing::internal::GetCapturedStdout();
    }
};

// By default the row is one that gets listed, enabled and not hidden, so a test spells out just
// the property that keeps a row out.
KVT_DB_PARAM_ROW param(const std::string& name, const std::string& description, bool enabled = true,
                       bool hidden = false) {
    KVT_DB_PARAM_ROW row;
    row.name = name;
    row.description = description;
    row.enabled = enabled;
    row.hidden = hidden;
    return row;
}

KVT_FILE_TYPE_ROW type(int id, FIO_EXTENSION_TYPE extension, const std::string& tooltip, bool is_virtual = false,
                       bool secondary = false, bool enabled = true) {
    KVT_FILE_TYPE_ROW row;
    // The ids are plain numbers cast to the enumeration. The listing tests care about the flags
    // and the extension, not about which type a number names.
    row.type = static_cast<KVT_FILE_TYPE>(id);
    row.extension = extension;
    row.tooltip = tooltip;
    row.is_virtual = is_virtual;
    row.secondary = secondary;
    row.enabled = enabled;
    return row;
}

const std::string k_dashes(66, '-');
// The width of the name column. Continuation lines begin with the same 36 blanks, which row_text()
// below relies on to join them again.
const std::string k_pad(36, ' ');

}  // namespace

TEST_F(KvtCmdList, RowLayout) {
    struct CASE {
        const char* name;
        std::string option;
        std::string description;
        std::string row;
    };
    const std::string word50(50, 'w');
    const std::string name40(40, 'n');
    // Each word is written with one blank after it, so double blanks shrink to one and a row ends
    // in a blank. A 50-letter word would reach column 86 and moves to a new line even though no
    // word stands before it. In the last case "bbb" starts after 77 columns and ends exactly at
    // 80, so it stays; its blank is the 81st column, and "c" has to wrap. A 40-letter name
    // overruns its column and gets neither padding nor a separating blank.
    const CASE cases[] = {
        {"short", "abc", "Two  words", "abc" + std::string(33, ' ') + "Two words "},
        {"long word starts a new line", "abc", word50, "abc" + std::string(33, ' ') + "\n" + k_pad + word50 + " "},
        {"long name runs into its description", name40, "Text here", name40 + "Text here "},
        {"wrap before a word passing column 80", "x",
         std::string(40, 'a') + " " + std::string(3, 'b') + " c",
         "x" + std::string(35, ' ') + std::string(40, 'a') + " " + std::string(3, 'b') + " \n" + k_pad + "c "},
    };
    for (const auto& c : cases) EXPECT_EQ(A::format_option_string(c.option, c.description), c.row) << c.name;
    // Exactly 80 columns fit: 36 + 43 + the blank.
    EXPECT_EQ(A::format_option_string("x", std::string(43, 'a')).find('\n'), std::string::npos);
    // An empty name or description is a fault in the database, not something to print around, so
    // the layout raises an internal error for either.
    EXPECT_EQ(kvt_internal_error([] { A::format_option_string("x", ""); }), "!option.empty() && !description.empty()");
    EXPECT_EQ(kvt_internal_error([] { A::format_option_string("", "d"); }), "!option.empty() && !description.empty()");
}

TEST_F(KvtCmdList, TablesOverTestDatabase) {
    // Rows are addressed by parameter number. Those left at their defaults have no name and must
    // not show up in the listing.
    std::vector<KVT_DB_PARAM_ROW> params(164);
    params[3] = param("zeta", "Last by name.");
    params[5] = param("Alpha", "Upper case sorts first.");
    // The first "beta" is disabled and must not use up the name: the second one is listed, and the
    // third is dropped because the name has been shown by then.
    params[7] = param("beta", "Disabled first.", false);
    params[9] = param("beta", "Second beta.");
    params[11] = param("beta", "Third beta is never listed.");
    params[13] = param("hidden", "Hidden.", true, true);
    params[15] = param("gated", "Switched off in the settings.");
    KVT_DB_TEST::install_params(params);
    // Two of the six remain. The second rbf shares its extension with the first, and the virtual,
    // secondary and disabled types stay out. The rest is sorted by extension, so bin comes before
    // rbf although its id is higher.
    KVT_DB_TEST::install_file_types({
        type(0, FIO_EXT_RBF, "First rbf"),
        type(1, FIO_EXT_RBF, "Second rbf"),
        type(2, FIO_EXT_POF, "Virtual pof", true),
        type(3, FIO_EXT_MAP, "Secondary map", false, true),
        type(4, FIO_EXT_JIC, "Disabled jic", false, false, false),
        type(5, FIO_EXT_BIN, "Certificates"),
    });
    // The switch for an option is its name in capitals behind KVT_PARAM_, so this takes "gated"
    // out of the listing although its row is enabled.
    cfg_test_set_value("KVT_PARAM_GATED", "off");
    // Headings are padded to the same 36 columns as the rows: 16 letters and 20 blanks, or 6 and
    // 30. "Alpha" precedes "beta" because capitals sort before small letters. The blank before a
    // line end is the one written after the last word, and one extra line end closes the whole
    // listing.
    const std::string expected = k_dashes + "\n" + "Output file type" + std::string(20, ' ') + "Description\n" +
                                 k_dashes + "\n" + "bin" + std::string(33, ' ') + "Certificates \n\n" + "rbf" +
                                 std::string(33, ' ') + "First rbf \n\n" + k_dashes + "\n" + "Option" +
                                 std::string(30, ' ') + "Description\n" + k_dashes + "\n" + "Alpha" +
                                 std::string(31, ' ') + "Upper case sorts first. \n\n" + "beta" +
                                 std::string(32, ' ') + "Second beta. \n\n" + "zeta" + std::string(32, ' ') +
                                 "Last by name. \n\n\n";
    EXPECT_EQ(listing(), expected);

    // "zeta" is listed last, so both tables are under way when its empty description raises the
    // internal error.
    params[3].description.clear();
    KVT_DB_TEST::install_params(params);
    // Captured by hand so that the part already printed stays out of the test's own output and the
    // capture is closed after the error.
    testing::internal::CaptureStdout();
    EXPECT_EQ(kvt_internal_error([] { A::list_options(); }), "!option.empty() && !description.empty()");
    testing::internal::GetCapturedStdout();
}

TEST_F(KvtCmdList, BundledListing) {
    const std::string out = listing();
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // test for a prefix.
    EXPECT_EQ(out.rfind(k_dashes + "\nOutput file type", 0), 0u);
    // The leading line end ties the name to the start of a row, so the same word inside a
    // description cannot match.
    EXPECT_NE(out.find("\nrbf" + std::string(33, ' ') + "Raw Binary File \n\n"), std::string::npos);
    EXPECT_NE(out.find("\nmode" + std::string(32, ' ')), std::string::npos);
    EXPECT_NE(out.find("\nmeasurement_idx "), std::string::npos);
    // Secondary, virtual and unnamed entries stay out.
    EXPECT_EQ(out.find("\nmap "), std::string::npos);
    EXPECT_EQ(out.find("Raw Binary File split for CvP"), std::string::npos);
    EXPECT_EQ(out.find("\n                                    \n"), std::string::npos);
    // One row per shared name.
    size_t count = 0;
    // Several parameters may share one name, as the three "beta" rows above do; the count shows
    // that the listing still prints a single row.
    for (size_t pos = out.find("\nbitswap "); pos != std::string::npos; pos = out.find("\nbitswap ", pos + 1))
        ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(out.substr(out.size() - 3), "\n\n\n");
}

// The text of an option's row in a listing, its lines joined.
std::string row_text(const std::string& listing, const std::string& name) {
    // The blank after the name keeps a longer name with the same beginning from matching. An
    // option that is not listed yields an empty string, which the caller tests for.
    const size_t start = listing.find("\n" + name + " ");
    if (start == std::string::npos) return {};
    // A blank line ends the row, so everything from the name to the last wrapped line is taken.
    std::string row = listing.substr(start + 1, listing.find("\n\n", start + 1) - start - 1);
    // A wrapped line already ends in a blank, so removing the line end with its 36 blanks leaves
    // exactly one between words. The search resumes at the same position because the text has
    // moved up.
    for (size_t at = row.find("\n" + k_pad); at != std::string::npos; at = row.find("\n" + k_pad, at))
        row.erase(at, 1 + k_pad.size());
    return row;
}

// The bundled rows say what the check and the roads do: mode's refusals
// beside its no-effect rows, the raw binary an application image takes,
// the design facts cvp and hps need, and seu_recovery, which some road reads.
TEST_F(KvtCmdList, BundledRowsSayWhatIsDone) {
    const std::string out = listing();
    struct CASE {
        const char* option;
        std::vector<std::string> says;
    };
    // The expected sentences are far wider than the 44 columns left for a description. They can be
    // found only because row_text() has joined the lines.
    const CASE cases[] = {
        {"mode",
         {"No effect of PASSIVE_SERIAL, FPP_X8, FPP_X16, FPP_X32 beside an object file",
          "Also refused, whatever the sentences before say, beside an SRAM object file (.sof) input: a scheme the "
          "design's device cannot be configured in; beside a .pof, a scheme its configuration device is not used "
          "with; and beside raw programming data (.rpd), a .pof or .jic, a scheme the design's image was not made "
          "for where the design records it (a device with a secure device manager)"}},
        {"app_image",
         {"a .sof, or a .rbf in the image assembler's raw binary form, which starts with its descriptor (\"VRBF\" "
          "and the device's name). A raw binary brenna writes starts with a firmware descriptor instead and is not "
          "taken: give its .sof."}},
        {"cvp", {"whose design is not a CvP image or configures its processor system first."}},
        {"hps", {"whose design has no processor system or does not configure it first."}},
        {"seu_recovery",
         {"The image assembler's SEU-recovery bitstream in place of the design's.",
          "refused elsewhere. Refused beside a key-programming file (.ekp)."}},
    };
    for (const CASE& c : cases) {
        const std::string row = row_text(out, c.option);
        ASSERT_FALSE(row.empty()) << c.option << " is not listed";
        for (const std::string& text : c.says) EXPECT_NE(row.find(text), std::string::npos) << row << "\n" << text;
    }
}

TEST_F(KvtCmdList, InputFileTypes) {
    // Each extension is followed by a blank, the last one included. A type without listed inputs,
    // as the third call shows, gives an empty string.
    EXPECT_EQ(A::list_input_file_types(KVT_FILE_TYPE_RBF), ".sof .pmsf ");
    EXPECT_EQ(A::list_input_file_types(KVT_FILE_TYPE_CERT_BIN), ".cer .der ");
    EXPECT_EQ(A::list_input_file_types(KVT_FILE_TYPE_CCERT), "");
}

// The option names of the bundled listing, in listing order.
std::vector<std::string> listed_options(const std::string& listing) {
    std::vector<std::string> names;
    // Starting at this heading skips the file type table, whose rows have the same form and would
    // be taken for options.
    const size_t options = listing.find("\nOption ");
    // The inner search finds the end of the heading line, the outer one the end of the dashes
    // below it. From here on pos stands on the line end before the next line to read.
    size_t pos = listing.find('\n', listing.find('\n', options + 1) + 1);  // past the heading's dashes
    while (pos != std::string::npos && pos + 1 < listing.size()) {
        const size_t end = listing.find('\n', pos + 1);
        const std::string line = listing.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        // Blank lines separate the rows, and wrapped lines start with a blank, so what remains are
        // lines that begin with a name. Cutting at the first blank needs a name shorter than its
        // column, since a longer one runs straight into its description.
        if (!line.empty() && line[0] != ' ') names.push_back(line.substr(0, line.find(' ')));
        pos = end;
    }
    return names;
}

// The first listed parameter of that name.
int parameter_named(const std::string& name) {
    // Takes the first enabled and visible match, as the listing does for a shared name. The result
    // 0 also stands for "not found", so callers must rule it out before using the number.
    for (int parameter = 0; parameter < KVT_CMD_PARAM_MAX; ++parameter)
        if (KVT_DB::get_option_name(parameter) == name &&
            KVT_DB::get_enabled(static_cast<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM>(parameter)) &&
            !KVT_DB::get_hidden(parameter))
            return parameter;
    return 0;
}

// A value the option's kind takes.
std::string value_for(int parameter) {
    // The value has to have the right form for its kind, nothing more. An enumeration gives its
    // first listed value, so its list must not be empty, and free text leaves the switch for the
    // "x" at the end.
    switch (KVT_DB::get_value_kind(parameter)) {
    case KVT_VALUE_ENUMERATION: return KVT_DB::get_enum_values(parameter).front();
    case KVT_VALUE_SWITCH: return "on";
    case KVT_VALUE_NUMBER: return "1";
    case KVT_VALUE_COUNTER: return "3";
    case KVT_VALUE_MEASUREMENT_INDEX: return "16";
    case KVT_VALUE_HEX32: return std::string(64, '0');
    case KVT_VALUE_FREE_TEXT: break;
    }
    return "x";
}

bool lists(const std::vector<KVT_FILE_TYPE>& types, KVT_FILE_TYPE type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// A request whose output takes the option: a compact certificate, a
// provisioning image, a raw binary file, else a programmer object file
// (which places the flash device's and flash loader's options too).
std::vector<std::string> request_for(const std::string& name, const std::filesystem::path& dir) {
    const int parameter = parameter_named(name);
    // An option may support several output types, so the order of the tests below decides: the
    // compact certificate first, then the provisioning image, and the raw binary before the
    // programmer object file.
    const std::vector<KVT_FILE_TYPE> types = KVT_DB::get_supported_output_file_type(parameter);
    std::vector<std::pair<std::string, std::string>> base;
    std::vector<std::string> args;
    if (lists(types, KVT_FILE_TYPE_CCERT)) {
        args = {"--ccert", (dir / "o.ccert").string()};
        // These settings go with the certificate request whichever option is under test. The loop
        // below leaves out the one being tested, so for "counter_value" just ccert_type is added
        // from here and the tested value follows once.
        base = {{"ccert_type", "PTS_COUNTER"}, {"counter_value", "3"}};
    } else if (lists(types, KVT_FILE_TYPE_PROVISION_IMAGE)) {
        args = {"--provision_image", (dir / "o.rbf").string()};
        base = {{"device", "TESKARD1"}};
    } else {
        const bool raw = lists(types, KVT_FILE_TYPE_RBF);
        args = {"-c", brenna_run::sample("synroad.sof"), (dir / (raw ? "o.rbf" : "o.pof")).string()};
    }
    for (const auto& [option, value] : base)
        if (option != name) args.insert(args.end(), {"-o", option + "=" + value});
    // The option under test comes last, after the mode, the files and the settings that go with
    // them.
    args.insert(args.end(), {"-o", name + "=" + value_for(parameter)});
    return args;
}


// Every option brenna -l lists reaches the settings tree and the check
// reads it: none is refused as not supported by this build.
TEST_F(KvtCmdList, EveryListedOptionIsReadByTheCheck) {
    const std::vector<std::string> names = listed_options(listing());
    // Should the listing change its form and yield no names, the loop below would pass without
    // testing anything; this lower bound prevents that.
    ASSERT_GT(names.size(), 20u);
    test_support::TempDir dir;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Stops before request_for(), which would otherwise build its request from parameter 0.
        ASSERT_NE(parameter_named(name), 0);
        MSG_RECORDER recorder;
        // An internal error fails the test, but the run's other results are not looked at: a
        // filler value such as "x" may be refused for good reasons. What matters is in the
        // messages, which must not say that the option is unsupported or never arrived.
        EXPECT_EQ(kvt_run_in_process(request_for(name, dir.path())).internal_error, "");
        for (const MSG_RECORD& m : recorder.records()) {
            EXPECT_EQ(m.text.find("is not supported by this build"), std::string::npos) << m.text;
            EXPECT_NE(m.id, 19513u) << m.text;  // the option did not reach the tree
        }
        // All requests write to the same few names in one directory, so it is emptied after each
        // run and no output is left for the next option to find.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove_all(entry.path());
    }
}

}  // namespace kvt_cmd_list_test
