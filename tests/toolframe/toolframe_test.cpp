// Tests of the tool framework stand-in: the argument forms, the reporting
// of every bad argument before anything runs, help, and the order and
// results of the framework protocol. Also the message library's executable
// wrapper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "toolframe/toolframe.h"

namespace toolframe_test {

namespace {

std::vector<std::string> g_calls;

bool on_flag(void*, const char* value) {
    g_calls.push_back(std::string("flag:") + (value ? value : "<null>"));
    return true;
}
bool on_value(void*, const char* value) {
    g_calls.push_back(std::string("value:") + (value ? value : "<null>"));
    return std::string(value ? value : "") != "bad";
}

const HEXE_OPTION_DEFINITION k_table[] = {
    {'f', "flag", 0, 0, nullptr, HEXE_ARGUMENT_NONE, 0, on_flag, "T_FLAG", "t.hlp", 0, 0, 0},
    {'v', "value", 0, 0, "text", HEXE_ARGUMENT_REQUIRED, 0, on_value, "T_VALUE", "t.hlp", 0, 0, 0},
    {0, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0},
};

const char* const k_usages[] = {"-f <file>", "-v <text>", nullptr};

class FAKE_FRAMEWORK : public HEXE_FRAMEWORK {
public:
    const char* get_exe_name() const override { return "fake"; }
    const char* get_app_name() const override { return "Fake"; }
    const char* get_dbg_name() const override { return "fk"; }
    const char* const* get_usages() const override { return k_usages; }
    bool process_file_argument(const char* argument) override {
        g_calls.push_back(std::string("file:") + argument);
        return std::string(argument) != "refused";
    }
    bool post_check_arguments() override { return step("post_check", post_check_result); }
    bool create_facade() override { return step("create_facade", true); }
    bool initialize_databases() override { return step("initialize_databases", true); }
    void initialize_murmel() override { g_calls.push_back("initialize_murmel"); }
    bool execute() override { return step("execute", execute_result); }
    bool write_reports(bool result, const char* report) override {
        g_calls.push_back(std::string("write_reports:") + (result ? "1" : "0") + (report ? "report" : ""));
        return result;
    }
    bool write_databases(bool result) override {
        g_calls.push_back(std::string("write_databases:") + (result ? "1" : "0"));
        return result;
    }
    void cleanup_murmel() override { g_calls.push_back("cleanup_murmel"); }
    bool release_databases() override { return step("release_databases", true); }
    const char* get_help_text(const char* topic) const override {
        return std::string(topic) == "T_VALUE" ? "Takes a text." : nullptr;
    }
    bool post_check_result = true;
    bool execute_result = true;

private:
    static bool step(const char* name, bool result) {
        g_calls.push_back(name);
        return result;
    }
};

int run(FAKE_FRAMEWORK& framework, std::vector<std::string> args) {
    args.insert(args.begin(), "fake");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const HEXE_OPTION_DEFINITION* const tables[] = {hexe_get_common_options(), k_table, nullptr};
    g_calls.clear();
    return hexe_standard_main(&framework, tables, static_cast<int>(args.size()), argv.data());
}

std::vector<std::string> ids(const MSG_RECORDER& recorder) {
    std::vector<std::string> out;
    for (const auto& r : recorder.records()) out.push_back(std::to_string(r.id) + " " + r.text);
    return out;
}

}  // namespace

TEST(Toolframe, OptionRowIsThirteenPointers) {
    EXPECT_EQ(sizeof(HEXE_OPTION_DEFINITION), 13 * sizeof(void*));
}

TEST(Toolframe, ArgumentFormsReachHandlersAndFiles) {
    struct CASE {
        std::vector<std::string> args;
        std::vector<std::string> handled;
    };
    const CASE cases[] = {
        {{"-f"}, {"flag:<null>"}},
        {{"--flag"}, {"flag:<null>"}},
        {{"-v", "x"}, {"value:x"}},
        {{"-vx"}, {"value:x"}},
        {{"--value=a=b"}, {"value:a=b"}},
        {{"--value", "-f"}, {"value:-f"}},
        {{"--value="}, {"value:"}},
        {{"a.sof", "-f", "b.pof"}, {"file:a.sof", "flag:<null>", "file:b.pof"}},
        {{"--", "-f", "-"}, {"file:-f", "file:-"}},
    };
    for (const auto& c : cases) {
        FAKE_FRAMEWORK framework;
        MSG_RECORDER recorder;
        EXPECT_EQ(run(framework, c.args), 0) << c.args[0];
        std::vector<std::string> handled(g_calls.begin(), g_calls.begin() + static_cast<long>(c.handled.size()));
        EXPECT_EQ(handled, c.handled) << c.args[0];
        EXPECT_TRUE(recorder.records().empty()) << c.args[0];
    }
}

TEST(Toolframe, EveryBadArgumentIsReportedAndNothingRuns) {
    FAKE_FRAMEWORK framework;
    MSG_RECORDER recorder;
    EXPECT_EQ(run(framework, {"-x", "--nope", "refused", "-f=1", "-fz", "-v", "bad", "--value"}), 1);
    EXPECT_THAT(ids(recorder),
                testing::ElementsAre("17001 Unknown option \"-x\".", "17001 Unknown option \"--nope\".",
                                     "17005 Unexpected argument \"refused\".",
                                     "17003 Option \"-f=1\" does not take a value.",
                                     "17003 Option \"-fz\" does not take a value.",
                                     "17004 Option \"-v\" with value \"bad\" was not accepted.",
                                     "17002 Option \"--value\" requires a value."));
    EXPECT_THAT(g_calls, testing::Not(testing::Contains("post_check")));
    EXPECT_THAT(g_calls, testing::Not(testing::Contains("execute")));
}

TEST(Toolframe, ProtocolOrderAndExitCode) {
    FAKE_FRAMEWORK framework;
    EXPECT_EQ(run(framework, {"-f"}), 0);
    EXPECT_THAT(g_calls, testing::ElementsAre("flag:<null>", "post_check", "create_facade", "initialize_databases",
                                              "initialize_murmel", "execute", "write_reports:1", "write_databases:1",
                                              "cleanup_murmel", "release_databases"));
    framework.execute_result = false;
    EXPECT_EQ(run(framework, {}), 1);
    EXPECT_THAT(g_calls, testing::Contains("write_reports:0"));
    EXPECT_THAT(g_calls, testing::Contains("release_databases"));
    framework.execute_result = true;
    framework.post_check_result = false;
    EXPECT_EQ(run(framework, {}), 1);
    EXPECT_THAT(g_calls, testing::ElementsAre("post_check"));
}

TEST(Toolframe, HelpPrintsUsageOptionsAndTopics) {
    FAKE_FRAMEWORK framework;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(framework, {"--help"}), 0);
    const std::string usage = testing::internal::GetCapturedStdout();
    EXPECT_THAT(g_calls, testing::Not(testing::Contains("execute")));
    EXPECT_EQ(usage,
              "Usage:\n  fake -f <file>\n  fake -v <text>\nOptions:\n  -h, --help[=<topic>]\n  -f, --flag\n"
              "  -v, --value <text>\n"
              "Use --help=<option> (the option's letter or long name) for the help of one option.\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(run(framework, {"--help=value"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "-v, --value <text>\n  Takes a text.\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(framework, {"-hv"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "-v, --value <text>\n  Takes a text.\n");

    MSG_RECORDER recorder;
    EXPECT_EQ(run(framework, {"--help=zz"}), 1);
    EXPECT_THAT(ids(recorder), testing::ElementsAre("17006 No help is available for \"zz\"."));
}

namespace {
int g_seen_argc = 0;
int callback(int argc, char**) {
    g_seen_argc = argc;
    return 7;
}
}  // namespace

TEST(Noticer, ExecutableWrapperCallsBackAndKeepsStackSize) {
    msg_set_stack_size(0);
    EXPECT_EQ(msg_get_stack_size(), 0);
    char name[] = "x";
    char* argv[] = {name, name, nullptr};
    EXPECT_EQ(msg_exe_main(2, argv, callback), 7);
    EXPECT_EQ(g_seen_argc, 2);
}

}  // namespace toolframe_test
