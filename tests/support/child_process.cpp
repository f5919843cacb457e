// The child process of exit_code_in_child (see child_process.h).
#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "noticer/noticer.h"

namespace test_support {

// Forks, runs f in the child, and turns the status the parent waits for into one number.
int exit_code_in_child(const std::function<void()>& f) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Set after the fork, so the parent's own setting stays as it was.
        MSG_INTERNAL_ERROR::set_throw_for_tests(false);
        try {
            f();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGABRT, signal 6 on Linux, gives 134.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace test_support
