// taskrun stand-in: the argument-vector run (exit status, signal, not
// started, standard output into a file, no shell) and its call record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// thr_run_argv_fds: standard output onto the caller's descriptor, the
// inherited folder descriptor open in the child under its own number (a
// name below it reaches the folder's file), the caller's working folder
// kept, a close-on-exec descriptor not handed on stays closed in the child,
// and the caller's descriptors keep their close-on-exec flag.
TEST_F(TaskrunTest, DescriptorsReachTheChildOnlyWhenHandedOn) {
    std::filesystem::create_directory(dir / "folder");
    test_support::write_text(dir / "folder" / "in.txt", "folder file");
    test_support::write_text(dir / "here.txt", "working folder");
    const int folder = ::open((dir / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int other = ::open((dir / "here.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(folder, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(out, 0);
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::string script = "cat /proc/self/fd/" + std::to_string(folder) + "/in.txt; echo; cat here.txt; echo; " +
                               "test -e /proc/self/fd/" + std::to_string(other) + " && echo leaked; exit 0";
    EXPECT_EQ(thr_run_argv_fds({"sh", "-c", script}, out, {folder}), 0);
    std::filesystem::current_path(saved);
    EXPECT_EQ(test_support::read_text(dir / "out.txt"), "folder file\nworking folder\n");
    for (const int fd : {folder, other, out}) EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << fd;

    // Not handed on: the name below the descriptor opens nothing.
    EXPECT_EQ(thr_run_argv_fds({"sh", "-c", "cat /proc/self/fd/" + std::to_string(folder) + "/in.txt"}, -1, {}), 1);
    EXPECT_EQ(thr_run_argv_fds({"true"}, -1, {-1}), 127);
    EXPECT_EQ(thr_run_argv_fds({"true"}, -1, {1}), 127);
    const std::vector<THR_CALL> calls = thr_test_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].stdout_fd, out);
    EXPECT_EQ(calls[0].inherited, std::vector<int>{folder});
    EXPECT_EQ(calls[0].stdout_path, "");
    EXPECT_EQ(calls[0].working_folder_fd, -1);
    for (const int fd : {folder, other, out}) ::close(fd);
}

}  // namespace taskrun_test
