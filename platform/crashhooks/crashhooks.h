// crashhooks: the process-wide state of fatal-error handling.
//
// Whether exception handling is enabled at all (read once, at load, from the
// environment), whether termination has already begun (the termination
// mark), and two callbacks a host program may register: one for fatal
// "structured exceptions" (on Linux: the fatal signals SIGSEGV, SIGBUS,
// SIGFPE and SIGILL) and one for the terminate handler.
//
// Used by vellum's load and termination hooks and by brenna.
// Lives in the shared platform library so both see one copy.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>

// Name of the environment variable that switches exception handling off: any
// non-empty value other than "0" turns it off. Read once, when the platform
// library is loaded.
#define CRASHHOOKS_DISABLE_ENV "VELLUM_NO_EXCEPTION_HANDLING"

// What a fatal-error hook learns of the exception: the host's counterpart of
// the exception pointers. For a signal, code is the signal number, info and
// context are the handler's siginfo_t and ucontext (as void*). A direct call
// may fill code with any 32-bit value and leave info and context null.
struct MAIN_EXCEPTION_POINTERS {
    uint32_t code = 0;
    siginfo_t* info = nullptr;
    void* context = nullptr;
};

using MAIN_SEH_CALLBACK = long (*)(MAIN_EXCEPTION_POINTERS*);
using MAIN_TERMINATOR_CALLBACK = void (*)();

// True when process-wide exception handling is enabled (the default).
bool main_eh_enabled();

// The termination mark. main_terminate_called(false) only queries it;
// main_terminate_called(true) sets it and returns its previous value (true
// means a termination had already been requested).
bool main_terminate_called(bool set);

// Test hook: clears the termination mark, so a test process can run a fatal
// path directly (with a callback registered) and go on.
void main_clear_terminate_called_for_tests();

// Host callbacks; null when none is registered. Read at the moment of use.
extern std::atomic<MAIN_SEH_CALLBACK> main_seh_callback;
extern std::atomic<MAIN_TERMINATOR_CALLBACK> main_terminator_callback;

// Whether a fatal signal that vellum's handler does not take itself goes on
// to the handler that was in place before vellum installed its own (or, where
// there was none, to the signal's default action), and a termination to the
// terminate handler vellum replaced, instead of the fatal path. Off by
// default. A host whose own handlers came first and must see
// every crash switches it on: a fuzzer with its sanitizer, whose report and
// kept input are the point of the run. Read at the moment of the fault.
void main_set_pass_faults_on(bool on);
bool main_pass_faults_on();
