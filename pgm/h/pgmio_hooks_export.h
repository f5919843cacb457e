// Load and termination hooks of vellum, Linux form.
//
// Structured exceptions become the fatal signals SIGSEGV, SIGBUS, SIGFPE and
// SIGILL: the "translator" is a sigaction handler (on an alternate signal
// stack where the thread has one) that prints
//   "Fatal error: SE <signal number> thrown. The Tessaly Zenit software will now exit.\n"
// and ends the process with _exit(2), unless the host registered
// crashhooks' main_seh_callback. The terminate handler is the process-wide
// std::set_terminate handler. TerminateProcess becomes _exit(2): no static
// destructor or exit handler runs on a fatal path, so each fatal path first
// removes the process's temporary output files (pathkit's
// FIO_TEMP_OUTPUT::remove_all_signal_safe).
//
// At load (static initializers, ordered by init_priority): the signal
// handlers first, then the memory tag "PGMIO", then the other static objects,
// then the hooks of the loading thread. Each thread that calls
// pgmio_install_termination_hooks (brenna does, on its main thread) gets its
// own alternate signal stack through a thread-local object.
//
// Everything is installed only when crashhooks' main_eh_enabled() is true.
// The four hook functions are exported: brenna installs the same hooks at
// start-up.
#pragma once

#include <signal.h>

#include "crashhooks/crashhooks.h"
#include "pgmio_export.h"

// Per-thread initialization: when main_eh_enabled(), queries the termination
// mark, installs the fatal-signal handlers (process-wide), gives the calling
// thread an alternate signal stack if it has none, and sets
// pgmio_terminate_handler as the terminate handler. Safe to call repeatedly.
PGMIO_EXPORT void pgmio_install_termination_hooks();

// The translator: unless termination is already under way, hands the
// exception to pgmio_handle_fatal_se. The code is not used.
PGMIO_EXPORT void pgmio_se_translator(unsigned int code, MAIN_EXCEPTION_POINTERS* exception);

// The fatal path of a structured exception (called directly; the signal
// handler uses the same path without stdio). Returns the result of
// main_seh_callback when one is registered; otherwise prints the fatal text
// with the exception's code as a signed 32-bit number (-1 for null) and ends
// the process with exit code 2.
PGMIO_EXPORT long pgmio_handle_fatal_se(MAIN_EXCEPTION_POINTERS* exception);

// The terminate handler. Never returns: after a registered
// main_terminator_callback returns, it flushes and ends the process with
// exit code 2 (a terminate handler that returned would abort).
[[noreturn]] PGMIO_EXPORT void pgmio_terminate_handler();

// ---- internal to vellum (not exported; tests reach them through the static
// archive) ----

// Installs the fatal-signal handlers (the translator) when main_eh_enabled();
// run by the first static initializer of the library.
void pgmio_install_se_translator();

// The sigaction handler behind the translator. A SIGBUS inside the file
// pages of a mapped input image is not fatal: heapkit puts zeros in place of
// the missing bytes and the read goes on (mem_zeroed_take_file_fault).
void pgmio_fatal_signal_handler(int signal_number, siginfo_t* info, void* context);

// Odr-uses the calling thread's hook object (running its initializer if the
// thread has not yet done so) and tells whether the thread now has an
// alternate signal stack (vellum's, or one the thread already had, such as
// the sanitizer runtime's). False when handling is disabled.
bool pgmio_thread_hooks_installed();
