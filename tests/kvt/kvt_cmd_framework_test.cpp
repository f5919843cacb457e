// Tests of brenna's framework object: load-time registrations, names and
// usage lines, the own option table and its handlers, and the positional
// file arguments with the exit code of a refused one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "kvt_cmd_test_access.h"
#include "pgmio_hooks_export.h"

namespace kvt_cmd_framework_test {

using A = KVT_CMD_TEST_ACCESS;

namespace {

// Building a std::string from a null pointer is undefined, so null gets a text of its own. Two
// missing names then compare equal, and a missing one differs from an empty one.
std::string to_text(const char* s) { return s ? s : "<null>"; }

// Runs a whole command line in this process and returns its exit code. The arguments are taken by
// value because argv needs writable characters that outlive the call.
int run_brenna(std::vector<std::string> args) {
    // The program name must go in before any pointer is taken, since inserting moves the strings
    // and would leave earlier pointers dangling.
    args.insert(args.begin(), "brenna");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The closing null follows the convention of main(): it is in the array but not counted in the
    // size passed along.
    argv.push_back(nullptr);
    return kvt_cmd_run_framework(static_cast<int>(args.size()), argv.data());
}

}  // namespace

TEST(KvtCmdFramework, StartUpRegistersTheIdGroupsInOrder) {
    // The ids are not ascending (20819 stands between 19511 and 19512), so this list pins the
    // order of registration and not a sorted set. A new id has to be entered at the place where it
    // is registered.
    const std::vector<std::pair<unsigned, MSG_POST_TYPE>> expected = {
        {19509, MSG_POST_TYPE_ERROR}, {19510, MSG_POST_TYPE_ERROR}, {19511, MSG_POST_TYPE_ERROR},
        {20819, MSG_POST_TYPE_ERROR}, {19512, MSG_POST_TYPE_ERROR}, {19513, MSG_POST_TYPE_ERROR},
        {20413, MSG_POST_TYPE_ERROR}, {20544, MSG_POST_TYPE_ERROR}, {21999, MSG_POST_TYPE_ERROR},
        {22073, MSG_POST_TYPE_ERROR}, {23118, MSG_POST_TYPE_ERROR}, {19478, MSG_POST_TYPE_ERROR},
        {19515, MSG_POST_TYPE_INFO},  {19516, MSG_POST_TYPE_ERROR}, {20715, MSG_POST_TYPE_ERROR},
        {19495, MSG_POST_TYPE_ERROR}, {19504, MSG_POST_TYPE_ERROR}, {19855, MSG_POST_TYPE_WARNING},
        {19856, MSG_POST_TYPE_ERROR}, {20232, MSG_POST_TYPE_INFO},  {20233, MSG_POST_TYPE_INFO},
        {20760, MSG_POST_TYPE_ERROR}, {20809, MSG_POST_TYPE_ERROR}, {21625, MSG_POST_TYPE_WARNING},
        {22054, MSG_POST_TYPE_ERROR}, {22055, MSG_POST_TYPE_ERROR}, {22308, MSG_POST_TYPE_ERROR},
        {22745, MSG_POST_TYPE_WARNING}, {22816, MSG_POST_TYPE_ERROR}, {22847, MSG_POST_TYPE_WARNING},
        {23048, MSG_POST_TYPE_WARNING},
        // brenna's own.
        {291001, MSG_POST_TYPE_WARNING}, {291002, MSG_POST_TYPE_INFO}, {291003, MSG_POST_TYPE_ERROR},
        {291004, MSG_POST_TYPE_ERROR},
    };
    const auto registered = MSG_ID_REGISTRAR::registered();
    // Other code linked into the test may register ids ahead of these, so the block is located by
    // its first id instead of being expected at the front.
    auto start = std::find_if(registered.begin(), registered.end(), [](const auto& e) { return e.id == 19509; });
    ASSERT_NE(start, registered.end());
    // Indexing below runs over all 35 expected entries from the start found, so the registry must
    // reach that far. Entries after the block are allowed, but none may stand inside it.
    ASSERT_GE(registered.end() - start, static_cast<long>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(start[static_cast<long>(i)].id, expected[i].first) << i;
        EXPECT_EQ(start[static_cast<long>(i)].type, expected[i].second) << i;
    }
}

TEST(KvtCmdFramework, NamesUsagesAndProtocolAnswers) {
    KVT_CMD_FRAMEWORK& f = A::fresh();
    EXPECT_STREQ(f.get_exe_name(), "brenna");
    EXPECT_STREQ(f.get_app_name(), "Velthar");
    EXPECT_STREQ(f.get_dbg_name(), "kvt");
    const char* const* usages = f.get_usages();
    EXPECT_STREQ(usages[0], "-c [options or option file] <input file> <output file> [secondary output file(s)]");
    EXPECT_STREQ(usages[1], "-c <settings file (.kvt)>");
    EXPECT_STREQ(usages[2], "-i <input file>");
    EXPECT_STREQ(usages[3], "--check_integrity <input file>");
    EXPECT_STREQ(usages[4], "--list");
    EXPECT_STREQ(usages[5], "--helper_image [options or option file] <output file>");
    // The usage array ends with a null pointer, so a reader can walk it without a count. A usage
    // line added to the array moves this index.
    EXPECT_EQ(usages[6], nullptr);
    EXPECT_FALSE(f.allows_tcl());
    EXPECT_FALSE(f.is_tcl_mode());
    EXPECT_FALSE(f.is_grunt_mode());
    EXPECT_TRUE(f.post_check_arguments() && f.create_facade() && f.initialize_databases() && f.release_databases());
    // Both write functions simply return the bool they are given, and write_reports() does so with
    // a null second argument too.
    EXPECT_FALSE(f.write_reports(false, nullptr));
    EXPECT_TRUE(f.write_reports(true, nullptr));
    EXPECT_TRUE(f.write_databases(true));
    EXPECT_FALSE(f.write_databases(false));
    // Asking for either mode is an internal error, not a refusal the caller could handle. The text
    // is compared exactly, so its wording is part of what is tested.
    EXPECT_EQ(kvt_internal_error([&] { f.set_tcl_mode(); }), "TCL not support for KVT");
    EXPECT_EQ(kvt_internal_error([&] { f.set_grunt_mode(); }), "Grunt mode not supported for KVT");
}

TEST(KvtCmdFramework, OptionTableRows) {
    struct ROW {
        // Zero means that the option has no letter and can be given by its long name alone, as
        // with "save" or "ccert".
        intptr_t short_option;
        const char* long_option;
        const char* argument;
        // The kind goes with the argument name: the two rows that name an argument, "save" and
        // "option", hold 4, and the flag rows hold 0.
        intptr_t kind;
        HEXE_OPTION_HANDLER handler;
        const char* topic;
    };
    const ROW rows[] = {
        {0, "save", "filename", 4, kvt_cmd_on_save, "KVT_SAVE"},
        {'c', "convert", nullptr, 0, kvt_cmd_on_convert, "KVT_CONVERT"},
        {'i', "info", nullptr, 0, kvt_cmd_on_info, "KVT_INFO"},
        {'l', "list", nullptr, 0, kvt_cmd_on_list_option, "KVT_LIST_OPTION"},
        {'o', "option", "value", 4, kvt_cmd_on_option, "KVT_OPTION"},
        {0, "helper_image", nullptr, 0, kvt_cmd_on_helper_image, "KVT_HELPER_IMAGE"},
        {0, "check_integrity", nullptr, 0, kvt_cmd_on_check_integrity, "KVT_CHECK_INTEGRITY"},
        {0, "ccert", nullptr, 0, kvt_cmd_on_compact_certificate, "KVT_COMPACT_CERTIFICATE"},
        {0, "provision_image", nullptr, 0, kvt_cmd_on_provision_image, "KVT_PROVISION_IMAGE"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const HEXE_OPTION_DEFINITION& r = kvt_cmd_options[i];
        EXPECT_EQ(r.short_option, rows[i].short_option) << i;
        EXPECT_STREQ(r.long_option, rows[i].long_option);
        EXPECT_EQ(to_text(r.argument_name), to_text(rows[i].argument));
        EXPECT_EQ(r.argument_kind, rows[i].kind) << i;
        EXPECT_EQ(r.handler, rows[i].handler) << i;
        EXPECT_STREQ(r.help_topic_id, rows[i].topic);
        EXPECT_STREQ(r.help_file, "kvt.options.hlp");
        // OR-ing the six reserved fields gives 0 just when all of them are 0, so one comparison
        // covers them.
        EXPECT_EQ(r.reserved1 | r.reserved2 | r.reserved3 | r.reserved4 | r.reserved5 | r.reserved6, 0);
    }
    // Rows 0 to 8 are the options, so index 9 is the all-empty row that ends the table. A new
    // option goes in before it, and this index then moves along with the row list above.
    const HEXE_OPTION_DEFINITION& end = kvt_cmd_options[9];
    EXPECT_EQ(end.short_option, 0);
    EXPECT_EQ(end.long_option, nullptr);
    EXPECT_EQ(end.handler, nullptr);
}

TEST(KvtCmdFramework, HandlersSetTheirFlagsAndSaveReplacesThePath) {
    A::fresh();
    struct CASE {
        HEXE_OPTION_HANDLER handler;
        // An accessor and not a stored value: calling it again after the handler reads the flag as
        // it is then.
        bool& (*flag)();
    };
    const CASE cases[] = {{kvt_cmd_on_convert, A::convert},       {kvt_cmd_on_info, A::info},
                          {kvt_cmd_on_list_option, A::list},      {kvt_cmd_on_helper_image, A::helper_image},
                          {kvt_cmd_on_check_integrity, A::check_integrity},
                          {kvt_cmd_on_compact_certificate, A::ccert}, {kvt_cmd_on_provision_image, A::provision}};
    for (const auto& c : cases) {
        // All cases share one framework object, so this also shows that none of the handlers run
        // earlier switched on the flag of a later case.
        EXPECT_FALSE(c.flag());
        EXPECT_TRUE(c.handler(nullptr, nullptr));
        // Giving an option twice is accepted and leaves the flag on; the handlers set it and do
        // not toggle it.
        EXPECT_TRUE(c.handler(nullptr, nullptr));
        EXPECT_TRUE(c.flag());
    }
    // A repeated --save is no error either: the later path replaces the earlier one.
    EXPECT_TRUE(kvt_cmd_on_save(nullptr, "a.kvt"));
    EXPECT_TRUE(kvt_cmd_on_save(nullptr, "b.kvt"));
    EXPECT_EQ(A::save_file().text(), "b.kvt");
}

TEST(KvtCmdFramework, OptionArgumentWithEqualsIsASettingElseAFile) {
    A::fresh();
    kvt_test_hooks();
    MSG_RECORDER recorder;
    // a=b=c is a setting named "a": unsupported, not a file.
    EXPECT_FALSE(kvt_cmd_on_option(nullptr, "a=b=c"));
    // The name ends at the first equals sign. Had the last one been used, the message would name
    // "a=b".
    EXPECT_THAT(kvt_messages(recorder), testing::ElementsAre("21999: Found unsupported option string: a"));
    recorder.clear();
    // Without an equals sign the argument is taken as the path of an option file, and the failure
    // to open it is reported with the full path.
    EXPECT_FALSE(kvt_cmd_on_option(nullptr, "no_such_options.txt"));
    ASSERT_EQ(recorder.records().size(), 1u);
    // The bare text is compared here, without the id that kvt_messages() puts in front.
    EXPECT_EQ(recorder.records()[0].text,
              "\"" + FIO_PATH("no_such_options.txt").fullpath() + "\" is not a valid option or option file.");
    kvt_test_hooks_off();
}

TEST(KvtCmdFramework, PositionalFiles) {
    struct CASE {
        const char* name;
        // Modes are given as their option handlers and run in this order, so a case can switch on
        // several modes just as a command line would.
        std::vector<HEXE_OPTION_HANDLER> modes;
        std::vector<std::string> files;
        // Holds one answer per entry of files and is read by the same index, so the two lists must
        // be equally long.
        std::vector<bool> accepted;
        std::string input, output;
        std::vector<std::string> secondary, kvts;
    };
    // When converting, the first file is the input, the second the output and the rest secondary
    // outputs. A .kvt file is taken as settings if it comes first, but refused once an input is
    // stored; repeating the same one is accepted and stored once. Two different ones pass here and
    // are refused later by execute(). The other modes take a single file, as output for
    // helper_image, ccert and provision_image and as input for info and check_integrity.
    const CASE cases[] = {
        {"convert four files", {kvt_cmd_on_convert}, {"a.sof", "b.pof", "c.map", "d.rpd"},
         {true, true, true, true}, "a.sof", "b.pof", {"c.map", "d.rpd"}, {}},
        {"two settings files", {kvt_cmd_on_convert}, {"x.kvt", "y.kvt"}, {true, true}, "", "", {}, {"x.kvt", "y.kvt"}},
        {"settings file after input", {kvt_cmd_on_convert}, {"a.sof", "x.kvt"}, {true, false}, "a.sof", "", {}, {}},
        {"same settings file twice", {kvt_cmd_on_convert}, {"x.kvt", "x.kvt"}, {true, true}, "", "", {}, {"x.kvt"}},
        {"helper image", {kvt_cmd_on_helper_image}, {"o.rbf", "p.rbf"}, {true, false}, "", "o.rbf", {}, {}},
        {"ccert", {kvt_cmd_on_compact_certificate}, {"o.ccert", "p"}, {true, false}, "", "o.ccert", {}, {}},
        {"provision", {kvt_cmd_on_provision_image}, {"o.rbf", "p"}, {true, false}, "", "o.rbf", {}, {}},
        {"info", {kvt_cmd_on_info}, {"a.sof", "b.sof"}, {true, false}, "a.sof", "", {}, {}},
        {"integrity", {kvt_cmd_on_check_integrity}, {"a.pof", "b.pof"}, {true, false}, "a.pof", "", {}, {}},
        {"no mode", {}, {"a.sof"}, {false}, "", "", {}, {}},
        {"convert wins over info", {kvt_cmd_on_info, kvt_cmd_on_convert}, {"a.sof", "b.rbf"}, {true, true}, "a.sof",
         "b.rbf", {}, {}},
    };
    for (const auto& c : cases) {
        // Stored files and flags would otherwise carry over, and the first file of the next case
        // would land in the wrong place. "convert wins over info" concerns the placing of files
        // alone: execute() itself prefers info.
        A::fresh();
        for (auto mode : c.modes) mode(nullptr, nullptr);
        for (size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(A::f().process_file_argument(c.files[i].c_str()), c.accepted[i]) << c.name << " " << i;
        EXPECT_EQ(A::input_file().text(), c.input) << c.name;
        EXPECT_EQ(A::output_file().text(), c.output) << c.name;
        // The paths are reduced to the text the user gave, so they compare directly with the
        // strings in the table.
        std::vector<std::string> secondary, kvts;
        for (const auto& p : A::secondary_files()) secondary.push_back(p.text());
        for (const auto& p : A::kvt_files()) kvts.push_back(p.text());
        EXPECT_EQ(secondary, c.secondary) << c.name;
        EXPECT_EQ(kvts, c.kvts) << c.name;
    }
}

TEST(KvtCmdFramework, RefusedFileStopsTheRunBeforeExecute) {
    struct CASE {
        std::vector<std::string> args;
    };
    // Three reasons for a refusal: no mode is set, a second output is given to a mode that takes
    // one, and a second input is given to --info.
    const CASE cases[] = {{{"a.sof"}}, {{"--helper_image", "o.rbf", "p.rbf"}}, {{"-i", "a.sof", "b.sof"}}};
    for (const auto& c : cases) {
        A::fresh();
        kvt_test_hooks();
        MSG_RECORDER recorder;
        EXPECT_EQ(run_brenna(c.args), 1) << c.args[0];
        // The framework names the refused argument; execute never ran, so
        // the engine saw nothing and no mode message was posted.
        ASSERT_FALSE(recorder.records().empty());
        // The last record is examined because other messages may come before the framework's own.
        EXPECT_EQ(recorder.records().back().id, HEXE_MSG_ARGUMENT_REFUSED);
        EXPECT_EQ(kvt_genshared_test_state().check_calls, 0);
        EXPECT_TRUE(kvt_genshared_test_state().set_calls.empty());
    }
    kvt_test_hooks_off();
}

TEST(KvtCmdFramework, HelpOnTheInfoOptionListsInputKinds) {
    A::fresh();
    testing::internal::CaptureStdout();
    // The option is named by its letter here. Asking for help counts as a successful run, hence
    // exit code 0.
    EXPECT_EQ(run_brenna({"--help=i"}), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::StartsWith("-i, --info\n"));
    // Each kind is searched for on its own, so their order and any further kinds in the text stay
    // free.
    for (const char* kind : {".sof", ".pof", ".jic", ".rbf", ".rpd", ".pmsf"}) EXPECT_THAT(out, testing::HasSubstr(kind));
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_brenna({"-h"}), 0);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr("  brenna --helper_image [options or option file] <output file>\n"));
}

// The texts a user meets first: the help screen, and the type messages of
// a file named without an extension. Each case runs the whole command line.
TEST(KvtCmdFramework, TextsOfHelpAndOfFilesWithoutExtension) {
    struct CASE {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string out;      // a piece of stdout
        std::string message;  // the one message posted; "" when none
    };
    // Begins with the closing parenthesis because the type named by the message stands directly
    // before it, as in "(pof" followed by this text.
    const std::string list_hint = "). Use \"-l\" or \"--list\" option to display supported file type information.";
    // With an extension the message names just that part, "pof" for helper.pof. Without one it
    // falls back to the whole name, "design" or "helper", so that the parentheses are not empty.
    const CASE cases[] = {
        {"help ends with the pointer to per-option help", {"--help"}, 0,
         "  --provision_image\nUse --help=<option> (the option's letter or long name) for the help of one option.\n",
         ""},
        {"usage lists -i", {"-h"}, 0, "  brenna -i <input file>\n", ""},
        {"usage lists --check_integrity", {"-h"}, 0, "  brenna --check_integrity <input file>\n", ""},
        {"input without extension", {"-i", "design"}, 1, "",
         "20819: Unsupported input file type (design). Use \"--help=i\" option to display supported input file "
         "type(s)."},
        {"output without extension", {"--helper_image", "helper"}, 1, "",
         "19511: Unsupported output file type (helper" + list_hint},
        {"output with an extension", {"--helper_image", "helper.pof"}, 1, "",
         "19511: Unsupported output file type (pof" + list_hint},
    };
    kvt_test_hooks();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        A::fresh();
        MSG_RECORDER recorder;
        testing::internal::CaptureStdout();
        EXPECT_EQ(run_brenna(c.args), c.code);
        // The capture is closed before the checks on the output and messages, so their failure
        // reports reach the console and do not end up in the captured text.
        const std::string out = testing::internal::GetCapturedStdout();
        // An empty piece is found in any text, so the cases that expect a message leave stdout
        // unchecked.
        EXPECT_THAT(out, testing::HasSubstr(c.out));
        // The comparison is exact in both directions: a help run posts nothing, and an unsupported
        // type posts its one message and no second one about the refused argument.
        if (c.message.empty())
            EXPECT_THAT(kvt_messages(recorder), testing::IsEmpty());
        else
            EXPECT_THAT(kvt_messages(recorder), testing::ElementsAre(c.message));
    }
    kvt_test_hooks_off();
}

TEST(KvtCmdFramework, ExceptionHooksInstallTwiceHarmlessly) {
    // The terminate handler belongs to the whole process. It is kept here and put back at the end,
    // so that later tests run with the one they started with.
    const std::terminate_handler before = std::get_terminate();
    kvt_cmd_install_exception_hooks();
    const std::terminate_handler first = std::get_terminate();
    // With exception handling on, the library's terminate handler is in
    // place; with it off, nothing changed.
    EXPECT_EQ(first, main_eh_enabled() ? &pgmio_terminate_handler : before);
    // A second installation must find its own handler in place and leave it there.
    kvt_cmd_install_exception_hooks();
    EXPECT_EQ(std::get_terminate(), first);
    std::set_terminate(before);
}

}  // namespace kvt_cmd_framework_test
