// taskrun: running an outside program (stand-in). Only the argument-vector
// form exists: the program is started directly (no shell), so arguments
// reach it byte for byte and no text of a caller is ever read as shell
// syntax. See docs/taskrun.md.
//
// Calls are recorded for tests, and a test can make a chosen call give a
// status of its choice without starting anything.
//
// Callers: the engine's generator bridge (`PGMIO_FBGEN_PROXY::run_python_scripts`,
// scripts of the command-line form) and the external encryption
// (`PGMIO_F2P::run_encryption_tool`, hcrypt run in the side folder).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Runs argv[0] (looked up on PATH when it holds no '/') with the arguments
// argv[1...], waits for it and returns its exit status; 128 + the signal
// number when a signal ended it; 127 when it could not be started (empty
// argv, program not found or not executable, `stdout_path` not writable).
// With a non-empty `stdout_path` the program's standard output goes into
// that file (created with mode 0600 when missing, emptied when present);
// otherwise it shares the caller's. Standard input and error are the
// caller's. With `working_folder_fd` >= 0 (a folder's descriptor) the
// program runs in that folder: the child changes to it through the
// descriptor (fchdir) after `stdout_path` is opened and before the program
// starts, so relative names the program is handed are looked up there and
// never through the folder's path, which another user may have redirected.
// 127 when the child cannot change to it. Otherwise the working folder is
// the caller's.
int thr_run_argv(const std::vector<std::string>& argv, const std::string& stdout_path, int working_folder_fd = -1);

// ---- Test API ---------------------------------------------------------------
struct THR_CALL {
    std::vector<std::string> argv;
    std::string stdout_path;
    int working_folder_fd = -1;
};
// The calls since the last thr_test_reset, in order.
std::vector<THR_CALL> thr_test_calls();
// Call number `index` (0 = the next call) from now on returns `status`
// without starting anything; it is still recorded.
void thr_test_fail_call(size_t index, int status);
// Clears the record and a pending failure.
void thr_test_reset();
