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
//
// For a program that loads vellum (a host): with handling on, loading the
// library installs, process-wide, the sigaction handlers of SIGSEGV, SIGBUS,
// SIGFPE and SIGILL and the std::set_terminate handler, and gives the
// loading thread (and each thread that calls
// pgmio_install_termination_hooks) an alternate signal stack. The SIGBUS
// handler is also what keeps a conversion alive when an input file is cut
// short under it: a container read maps a large plain input only while
// vellum's handler is in place (pgmio_file_faults_caught), and a read of a
// page the file lost is turned into zeros there and the request refused.
// So a host must not replace the SIGBUS handler while a conversion runs
// (from the read of its inputs until their images are released). A host
// handler installed before the read is respected: the input is read into
// memory instead of mapped (slower on inputs of hundreds of MiB, never a
// fault). With handling off (VELLUM_NO_EXCEPTION_HANDLING) nothing is
// installed and inputs are always read.
//
// A host whose own fatal-signal handlers were in place before vellum loaded
// and must see every crash (a fuzzer and its sanitizer: the report and the
// crashing input are what the run is for) switches crashhooks'
// main_set_pass_faults_on on: every fault vellum does not take itself (all
// but a file fault of a mapped input) then goes, after the temporary output
// files are removed, to the handler vellum replaced when it loaded, or to
// the signal's default action where there was none; no fatal text, no exit
// code 2. The terminate handler then hands a termination to the terminate
// handler vellum replaced (the runtime's, which aborts), or aborts.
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
// pages of a mapped input image (BUS_ADRERR: the file was cut short under
// the mapping) is not fatal: heapkit puts zeros in place of the missing
// bytes and the read goes on (mem_zeroed_take_file_fault). Any other fault
// is passed on when crashhooks' main_pass_faults_on() (above), else it takes
// the fatal path.
void pgmio_fatal_signal_handler(int signal_number, siginfo_t* info, void* context);

// Whether the SIGBUS handler in place now is pgmio_fatal_signal_handler,
// the one that survives a read past the end of a mapped input cut short.
// The container reader maps an input only then, and reads it otherwise.
bool pgmio_file_faults_caught();

// Odr-uses the calling thread's hook object (running its initializer if the
// thread has not yet done so) and tells whether the thread now has an
// alternate signal stack (vellum's, or one the thread already had, such as
// the sanitizer runtime's). False when handling is disabled.
bool pgmio_thread_hooks_installed();
