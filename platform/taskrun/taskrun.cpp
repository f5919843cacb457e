// taskrun stand-in: the argument-vector run through posix_spawnp and the
// call record. Declared in taskrun.h; described in docs/taskrun.md.
#include "taskrun/taskrun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

extern char** environ;

namespace {

constexpr int NOT_STARTED = 127;

struct RECORD {
    std::mutex lock;
    std::vector<THR_CALL> calls;
    std::optional<size_t> fail_at;  // index into `calls`
    int fail_status = 0;
};

RECORD& record() {
    static RECORD instance;
    return instance;
}

// posix_spawn file actions, destroyed on every path.
struct FILE_ACTIONS {
    posix_spawn_file_actions_t actions{};
    bool ready = false;
    FILE_ACTIONS() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    FILE_ACTIONS(const FILE_ACTIONS&) = delete;
    FILE_ACTIONS& operator=(const FILE_ACTIONS&) = delete;
    ~FILE_ACTIONS() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace

namespace {

// Records the call; true (with `status`) when the test record answers it.
bool answered_by_record(THR_CALL call, int& status) {
    RECORD& r = record();
    std::lock_guard<std::mutex> guard(r.lock);
    const bool fail = r.fail_at && *r.fail_at == r.calls.size();
    r.calls.push_back(std::move(call));
    if (!fail) return false;
    r.fail_at.reset();
    status = r.fail_status;
    return true;
}

// Starts argv with the file actions and waits for it: the status of
// thr_run_argv.
int spawn_and_wait(const std::vector<std::string>& argv, const FILE_ACTIONS& files) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &files.actions, nullptr, args.data(), environ) != 0) return NOT_STARTED;

    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) break;
        if (errno != EINTR) return NOT_STARTED;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return NOT_STARTED;
}

}  // namespace

int thr_run_argv(const std::vector<std::string>& argv, const std::string& stdout_path, int working_folder_fd) {
    int answer = 0;
    if (answered_by_record(THR_CALL{argv, stdout_path, working_folder_fd, -1, {}}, answer)) return answer;
    if (argv.empty() || argv[0].empty()) return NOT_STARTED;

    FILE_ACTIONS files;
    if (!files.ready) return NOT_STARTED;
    // The open happens in the child: a file that cannot be opened fails the
    // spawn, and the caller's descriptors stay untouched.
    if (!stdout_path.empty() &&
        posix_spawn_file_actions_addopen(&files.actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600) != 0)
        return NOT_STARTED;
    // After the open (a relative output path stays the caller's): the child
    // enters the folder through its descriptor, no name looked up.
    if (working_folder_fd >= 0 && posix_spawn_file_actions_addfchdir_np(&files.actions, working_folder_fd) != 0)
        return NOT_STARTED;
    return spawn_and_wait(argv, files);
}

int thr_run_argv_fds(const std::vector<std::string>& argv, int stdout_fd, const std::vector<int>& inherited) {
    int answer = 0;
    if (answered_by_record(THR_CALL{argv, std::string(), -1, stdout_fd, inherited}, answer)) return answer;
    if (argv.empty() || argv[0].empty()) return NOT_STARTED;

    FILE_ACTIONS files;
    if (!files.ready) return NOT_STARTED;
    // dup2 onto 1 gives the child a descriptor without close-on-exec; a
    // dup2 onto its own number clears the flag in the child (the C
    // library's posix_spawn does so since glibc 2.29, as POSIX asks).
    if (stdout_fd >= 0 && posix_spawn_file_actions_adddup2(&files.actions, stdout_fd, 1) != 0) return NOT_STARTED;
    for (const int fd : inherited)
        if (fd < 0 || fd == 1 || posix_spawn_file_actions_adddup2(&files.actions, fd, fd) != 0) return NOT_STARTED;
    return spawn_and_wait(argv, files);
}

std::vector<THR_CALL> thr_test_calls() {
    RECORD& r = record();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.calls;
}

void thr_test_fail_call(size_t index, int status) {
    RECORD& r = record();
    std::lock_guard<std::mutex> guard(r.lock);
    r.fail_at = r.calls.size() + index;
    r.fail_status = status;
}

void thr_test_reset() {
    RECORD& r = record();
    std::lock_guard<std::mutex> guard(r.lock);
    r.calls.clear();
    r.fail_at.reset();
}
