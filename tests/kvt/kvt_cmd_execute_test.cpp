// Tests of brenna's execute(): the order of the modes, the exclusive-mode
// rule, loading settings files, and the check, generate and save gates of
// the generator engine (through its test hooks).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvt_cmd_test_access.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace kvt_cmd_execute_test {

using A = KVT_CMD_TEST_ACCESS;
using testing::ElementsAre;

namespace {

// Each test gets a fresh framework object with the engine hooks in place, so execute() reaches an
// engine that records its calls and returns whatever results the test has set.
class KvtCmdExecute : public testing::Test {
protected:
    void SetUp() override {
        A::fresh();
        kvt_test_hooks();
    }
    void TearDown() override {
        A::fresh();
        kvt_test_hooks_off();
        // KVT_ALWAYS_ALLOW_SAVE_FILE is set by some tests here. Left behind, it would make a later
        // run save even after a failed check.
        cfg_test_clear();
    }
    // Returned by reference because tests use it both ways: they set the results before execute()
    // and read the recorded calls afterwards.
    static KVT_GENSHARED_TEST_STATE& engine() { return kvt_genshared_test_state(); }
};

const std::string k_incomplete =
    "19510: Incomplete command. Use \"-h\" or \"--help\" option to display command information.";
const std::string k_exclusive =
    "20544: Following options \"c|convert, helper_image, ccert, provision_image\" must be exclusive to each "
    "other for a successful file generation.";

}  // namespace

// Four modes are switched on together so that the precedence shows: info comes before list, and
// list comes before the conversion, which would have called the check.
TEST_F(KvtCmdExecute, InfoRunsAloneAndListComesNext) {
    A::info() = A::list() = A::convert() = A::check_integrity() = true;
    A::input_file() = FIO_PATH("a.sof");
    testing::internal::CaptureStdout();
    // The return value is left unchecked because it depends on reading a.sof. What counts is that
    // neither the list heading nor an integrity path appears.
    A::f().execute();  // the file information's own result
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Output file type"), std::string::npos);
    EXPECT_EQ(engine().check_integrity_paths.size(), 0u);

    A::info() = false;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(A::f().execute());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Output file type"), std::string::npos);
    EXPECT_EQ(engine().check_calls, 0);
}

TEST_F(KvtCmdExecute, IntegrityCheck) {
    A::check_integrity() = A::convert() = true;
    {
        // The recorder lives in its own block, so the exact message list covers the run without an
        // input file and not the two runs below.
        MSG_RECORDER recorder;
        EXPECT_FALSE(A::f().execute());
        EXPECT_THAT(kvt_messages(recorder), ElementsAre(k_incomplete));
    }
    A::input_file() = FIO_PATH("x.pof");
    engine().check_integrity_result = false;
    EXPECT_FALSE(A::f().execute());
    engine().check_integrity_result = true;
    EXPECT_TRUE(A::f().execute());
    // Three runs but two paths: the run without an input file was refused before it reached the
    // engine.
    EXPECT_THAT(engine().check_integrity_paths, ElementsAre("x.pof", "x.pof"));
    EXPECT_EQ(engine().check_calls, 0);
}

TEST_F(KvtCmdExecute, NoModeIsIncompleteWithoutCallingTheEngine) {
    MSG_RECORDER recorder;
    EXPECT_FALSE(A::f().execute());
    EXPECT_THAT(kvt_messages(recorder), ElementsAre(k_incomplete));
    EXPECT_EQ(engine().check_calls, 0);
    EXPECT_TRUE(engine().save_paths.empty());
}

TEST_F(KvtCmdExecute, ExclusiveModesMakeNoTree) {
    A::convert() = A::ccert() = true;
    A::save_file() = FIO_PATH("s.kvt");
    // This setting forces a save even after a failure, as SettingsFileGates shows. It is on here
    // to prove that it has no effect when no tree was made.
    cfg_test_set_value("KVT_ALWAYS_ALLOW_SAVE_FILE", "on");
    MSG_RECORDER recorder;
    EXPECT_TRUE(A::f().contain_exclusive_options());
    EXPECT_FALSE(A::f().execute());
    // The message appears twice because contain_exclusive_options() posts it itself: once for the
    // direct call above and once for the call's refusal inside execute().
    EXPECT_THAT(kvt_messages(recorder), ElementsAre(k_exclusive, k_exclusive));
    EXPECT_EQ(engine().check_calls, 0);
    EXPECT_TRUE(engine().save_paths.empty());  // no tree, nothing to save
    EXPECT_TRUE(engine().set_calls.empty());
    EXPECT_EQ(A::kvt(), nullptr);
}

TEST_F(KvtCmdExecute, ModeQueries) {
    EXPECT_FALSE(A::f().is_file_conversion_option());
    for (bool* flag : {&A::convert(), &A::helper_image(), &A::ccert(), &A::provision()}) {
        // Resetting inside the loop keeps one flag on at a time; without it the second pass would
        // already count as exclusive. The flag pointers were taken before this call, so the flags
        // must keep their addresses across fresh().
        A::fresh();
        *flag = true;
        EXPECT_TRUE(A::f().is_file_conversion_option());
        EXPECT_FALSE(A::f().contain_exclusive_options());
    }
}

TEST_F(KvtCmdExecute, SettingsFileGates) {
    struct CASE {
        const char* name;
        // The first three are what the hooked check reports, and generate_result and save_result
        // are what the later steps return. always_save is the configuration switch. The fields
        // below hold the expected outcome.
        bool check, may_save, generate, generate_result, save_result, always_save;
        bool result;
        int generate_calls;
        bool saved;
    };
    // A save normally needs a passed check, may_save and no failed generation. Always-save lifts
    // those conditions for the save but does not rescue the result: in "generation fails, always
    // save" the generator runs once, the file is saved, and execute() still returns false although
    // the save succeeded. In "save result is the run's result" nothing else fails, so the false
    // from the save becomes the answer.
    const CASE cases[] = {
        {"check passes, generate, save", true, true, true, true, true, false, true, 1, true},
        {"save result is the run's result", true, true, false, false, false, false, false, 0, true},
        {"check passes without may-save", true, false, false, false, true, false, true, 0, false},
        {"check fails", false, true, true, true, true, false, false, 0, false},
        {"generation fails", true, true, true, false, true, false, false, 1, false},
        {"check fails, always save", false, false, false, false, true, true, false, 0, true},
        {"generation fails, always save", true, true, true, false, true, true, false, 1, true},
        {"no may-save, always save", true, false, false, false, true, true, true, 0, true},
    };
    for (const auto& c : cases) {
        A::fresh();
        kvt_test_hooks();
        cfg_test_clear();
        if (c.always_save) cfg_test_set_value("KVT_ALWAYS_ALLOW_SAVE_FILE", "on");
        auto& e = engine();
        e.check_result = c.check;
        e.check_may_save = c.may_save;
        e.check_generate = c.generate;
        e.generate_result = c.generate_result;
        e.save_result = c.save_result;
        A::convert() = true;
        A::kvt_files().emplace_back("in.kvt");
        A::save_file() = FIO_PATH("out.kvt");
        EXPECT_EQ(A::f().execute(), c.result) << c.name;
        EXPECT_THAT(e.parse_paths, ElementsAre("in.kvt")) << c.name;
        EXPECT_EQ(e.check_calls, 1) << c.name;
        // The tree has to exist while the check runs and be gone once execute() returns, whichever
        // gate ended the run; the null test below covers the second half.
        EXPECT_TRUE(e.check_saw_tree) << c.name;
        EXPECT_EQ(e.generate_calls, c.generate_calls) << c.name;
        EXPECT_EQ(e.save_paths.size(), c.saved ? 1u : 0u) << c.name;
        EXPECT_EQ(A::kvt(), nullptr) << c.name;
    }
}

TEST_F(KvtCmdExecute, SettingsFileLoadFailures) {
    A::convert() = true;
    A::kvt_files().emplace_back("a.kvt");
    A::kvt_files().emplace_back("b.kvt");
    {
        MSG_RECORDER recorder;
        EXPECT_FALSE(A::f().execute());
        EXPECT_THAT(kvt_messages(recorder),
                    ElementsAre("22073: Multiple .kvt input files are not supported."));
        // The refusal comes when the second file's turn arrives, so a.kvt has been parsed already
        // and b.kvt never is.
        EXPECT_THAT(engine().parse_paths, ElementsAre("a.kvt"));
        EXPECT_EQ(engine().check_calls, 0);
    }
    A::kvt_files().pop_back();
    engine().parse_result = false;
    MSG_RECORDER recorder;
    EXPECT_FALSE(A::f().execute());
    // A failed parse adds no message from execute() itself; the hooked parser posts none, so the
    // record stays empty.
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_EQ(engine().check_calls, 0);
    EXPECT_EQ(A::kvt(), nullptr);
}

// The request is the settings file's: an option or a file argument given
// beside it would be dropped, so each is refused by name before the check,
// and nothing is saved. Without them the file is checked and saved.
TEST_F(KvtCmdExecute, SettingsFileRefusesOptionsAndFilesBesideIt) {
    // Collecting the option succeeds, because the conflict with the settings file is judged later,
    // in execute().
    EXPECT_TRUE(A::f().collect_options("device=x"));
    A::convert() = true;
    A::kvt_files().emplace_back("a.kvt");
    A::input_file() = FIO_PATH("b.sof");
    A::save_file() = FIO_PATH("s.kvt");
    const std::string kvt = FIO_PATH("a.kvt").fullpath();
    {
        MSG_RECORDER recorder;
        EXPECT_FALSE(A::f().execute());
        // Both refusals come out of a single run, the option before the file argument, so the user
        // sees all conflicts at once. The save path is not among them.
        EXPECT_THAT(kvt_messages(recorder),
                    ElementsAre("19516: Detected Velthar settings error: Option \"device\" is not used beside "
                                "settings file \"" + kvt +
                                    "\": a request from a settings file takes its settings from the file, and from "
                                    "the command line only a secret the file left out.",
                                "19516: Detected Velthar settings error: File argument \"b.sof\" is not used beside "
                                "settings file \"" + kvt +
                                    "\": a request from a settings file takes its files from the file."));
        EXPECT_TRUE(engine().set_calls.empty());
        EXPECT_EQ(engine().check_calls, 0);
        EXPECT_TRUE(engine().save_paths.empty());
    }
    // Starting over drops the collected option and b.sof. The save path is given again, which
    // shows that it is allowed beside a settings file.
    A::fresh();
    kvt_test_hooks();
    A::convert() = true;
    A::kvt_files().emplace_back("a.kvt");
    A::save_file() = FIO_PATH("s.kvt");
    EXPECT_TRUE(A::f().execute());
    EXPECT_TRUE(engine().set_calls.empty());
    EXPECT_THAT(engine().save_paths, ElementsAre("s.kvt"));
}

TEST_F(KvtCmdExecute, NewTreeStopsAtTheFirstFailingSetupStep) {
    // The settings group is written first; a refused write is a broken
    // invariant and nothing after it runs.
    EXPECT_TRUE(A::f().collect_options("mode=internal"));
    A::helper_image() = true;
    engine().set_result = false;
    // A refused write ends in an internal error instead of a false return; the helper hands back
    // the error's text, here the condition that did not hold.
    EXPECT_EQ(kvt_internal_error([] { A::f().execute(); }), "success");
    ASSERT_EQ(engine().set_calls.size(), 1u);
    EXPECT_EQ(engine().set_calls[0].group, KVT_CMD_OPT_SETTINGS);
    EXPECT_EQ(engine().check_calls, 0);
    // The internal error leaves execute() before the tree is released, unlike the returning paths
    // above. The test therefore frees it and clears the pointer, so that no stale tree is left for
    // the reset in TearDown.
    delete A::kvt();
    A::kvt() = nullptr;
}

}  // namespace kvt_cmd_execute_test
