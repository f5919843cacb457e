// Runs a piece of a test in a child process in which an internal error ends
// the process, as it does in a program, so the test can see what such an end
// leaves behind (no destructor runs after it).
#pragma once

#include <functional>

namespace test_support {

// Returns the child's exit code (2 after an internal error, 0 when f
// returned, 1 when it threw), 128 + the signal number when a signal ended
// the child, -1 when no child could be made.
int exit_code_in_child(const std::function<void()>& f);

}  // namespace test_support
