// Helpers shared by the tests of the device-database builder: running the
// builder command (VELLUM_DEVICEDB_BUILDER, defined for these tests by
// tools/devicedb/CMakeLists.txt) and collecting its exit code and output,
// and listing a folder's files.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace devicedb_test {

// How a run of the builder command ended: its exit code (128 + signal when
// a signal ended it, -1 when it could not be started) and what it wrote.
struct RUN {
    int exit_code = -1;
    std::string err;
};

// Runs the builder command with args; stdout and stderr go to one file,
// whose text becomes RUN::err.
inline RUN run_command(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<std::string> argv_text = {VELLUM_DEVICEDB_BUILDER};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    RUN run;
    if (rc != 0) {
        run.err = std::string("spawn failed: ") + std::strerror(rc);
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = test_support::read_text(log);
    return run;
}

// The names in a folder, sorted; none when it does not exist.
inline std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace devicedb_test
