// taskrun: running an outside program (stand-in). Only the argument-vector
// form exists: the program is started directly (no shell), so arguments
// reach it byte for byte and no text of a caller is ever read as shell
// syntax. See docs/taskrun.md.
//
// Calls are recorded for tests, and a test can make a chosen call give a
// status of its choice without starting anything.
//
// Callers: the engine's generator bridge (`PGMIO_FBGEN_PROXY::run_python_scripts`,
// scripts of the command-line form, through thr_run_argv_fds) and the external encryption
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

// As thr_run_argv in the caller's working folder, with the program's
// standard output on the caller's descriptor `stdout_fd` (duplicated onto 1
// in the child; -1: the caller's standard output) and each descriptor of
// `inherited` left open in the child under its own number: its
// close-on-exec flag is cleared in the child only, so the caller's
// descriptor keeps it and no other program the process starts meanwhile
// gets it. For a program handed names below a folder's descriptor
// ("/proc/self/fd/<n>/<name>": looked up from the folder the descriptor
// holds, never through the folder's path) that must keep the caller's
// working folder for the names it was given by the user. 127 when a
// descriptor cannot be handed on.
int thr_run_argv_fds(const std::vector<std::string>& argv, int stdout_fd, const std::vector<int>& inherited);

// ---- Test API ---------------------------------------------------------------
struct THR_CALL {
    std::vector<std::string> argv;
    std::string stdout_path;
    int working_folder_fd = -1;
    int stdout_fd = -1;           // thr_run_argv_fds
    std::vector<int> inherited;   // thr_run_argv_fds
};
// The calls since the last thr_test_reset, in order.
std::vector<THR_CALL> thr_test_calls();
// Call number `index` (0 = the next call) from now on returns `status`
// without starting anything; it is still recorded.
void thr_test_fail_call(size_t index, int status);
// Clears the record and a pending failure.
void thr_test_reset();
