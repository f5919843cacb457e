// taskrun stand-in: the argument-vector run (exit status, signal, not
// started, standard output into a file, no shell) and its call record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "taskrun/taskrun.h"

namespace taskrun_test {

namespace {

class TaskrunTest : public ::testing::Test {
protected:
    void SetUp() override { thr_test_reset(); }
    void TearDown() override { thr_test_reset(); }
    test_support::TempDir dir;
};

}  // namespace

TEST_F(TaskrunTest, StatusIsTheExitCodeOr128PlusTheSignalOr127WhenNotStarted) {
    const std::string out = (dir / "out.txt").string();
    struct CASE {
        const char* name;
        std::vector<std::string> argv;
        std::string stdout_path;
        int status;
    };
    const CASE cases[] = {
        {"exit 0", {"true"}, "", 0},
        {"exit 3", {"sh", "-c", "exit 3"}, out, 3},
        {"exit 255", {"sh", "-c", "exit 255"}, out, 255},
        {"SIGTERM", {"sh", "-c", "kill -TERM $$"}, out, 128 + 15},
        {"SIGKILL", {"sh", "-c", "kill -KILL $$"}, "", 128 + 9},
        {"no such program", {(dir / "absent").string()}, out, 127},
        {"no such program on PATH", {"vellum-no-such-program-xyz"}, "", 127},
        {"empty argv", {}, out, 127},
        {"empty program", {""}, out, 127},
        {"stdout folder missing", {"sh", "-c", "touch '" + (dir / "ran").string() + "'"},
         (dir / "no/out.txt").string(), 127},
    };
    for (const CASE& c : cases) EXPECT_EQ(thr_run_argv(c.argv, c.stdout_path), c.status) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

// Standard output goes into the file (a new one 0600, an old one emptied
// first); the arguments arrive byte for byte and nothing reads them as
// shell syntax.
TEST_F(TaskrunTest, ArgumentsArriveVerbatimAndStdoutFillsTheFile) {
    const std::string marker = (dir / "X").string();
    const std::string tricky = "a b|c>$(touch " + marker + ");`touch " + marker + "` *\t\"'\\\n";
    const std::string out = (dir / "out.txt").string();
    ASSERT_EQ(thr_run_argv({"printf", "[%s]\\n", tricky, ""}, out), 0);
    EXPECT_EQ(test_support::read_text(out), "[" + tricky + "]\n[]\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    test_support::write_text(out, std::string(1000, 'z'));
    ASSERT_EQ(thr_run_argv({"printf", "short"}, out), 0);
    EXPECT_EQ(test_support::read_text(out), "short");
}

TEST_F(TaskrunTest, CallsAreRecordedAndAChosenCallFailsWithoutRunning) {
    const std::string marker = (dir / "ran").string();
    thr_test_fail_call(1, 42);
    EXPECT_EQ(thr_run_argv({"true"}, ""), 0);
    EXPECT_EQ(thr_run_argv({"touch", marker}, ""), 42);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(thr_run_argv({"touch", marker}, ""), 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
    const std::vector<THR_CALL> calls = thr_test_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"touch", marker}));
    EXPECT_EQ(calls[1].stdout_path, "");
    thr_test_reset();
    EXPECT_TRUE(thr_test_calls().empty());
}

}  // namespace taskrun_test
