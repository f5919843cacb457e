// Runs OpenOCD's SVF player on a file for the SVF writer's tests
// (openocd_svf.h).
#include "support/openocd_svf.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <vector>

// Plays an SVF file in a child OpenOCD process and hands back its exit code and printed text. The
// child's output streams share one pipe, which is read to its end before the child is reaped, so a
// long output cannot block it on a full pipe.
extern char** environ;

namespace test_support {

OpenocdResult openocd_check_svf(const std::string& svf_path) {
    OpenocdResult result;
    const std::string play = "svf -tap chip.tap " + svf_path + " -quiet -ignore_error";
    // The commands run in order: the tap is declared before init, and the closing shutdown makes
    // OpenOCD exit instead of staying up as a server, which would keep the read loop waiting.
    std::vector<std::string> args = {"openocd",
                                     "-c", "gdb_port disabled",
                                     "-c", "tcl_port disabled",
                                     "-c", "telnet_port disabled",
                                     "-c", "adapter driver dummy",
                                     "-c", "transport select jtag",
                                     "-c", "jtag newtap chip tap -irlen 8",
                                     "-c", "init",
                                     "-c", play,
                                     "-c", "shutdown"};
    std::vector<char*> argv;
    // Points into the strings of args, so args must not change before the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::array<int, 2> pipe_fds{};
    if (pipe(pipe_fds.data()) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "openocd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds its own write end, read never reports the end of the output.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        result.output = "openocd could not be started";
        return result;
    }
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buffer.data(), buffer.size())) > 0) result.output.append(buffer.data(), n);
    close(pipe_fds[0]);
    int status = 0;
    // A child ended by a signal leaves exit_code at -1, with its output kept.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace test_support
