// Library load and termination hooks; see
// pgm/h/pgmio_hooks_export.h for the Linux form of the structured-exception
// translator and the terminate handler.
#include "pgmio_hooks_export.h"

#include <unistd.h>

#include <boost/assert.hpp>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>

#include "heapkit/heapkit.h"
#include "heapkit/heapkit_zeroed.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"

namespace {

constexpr const char* RECURSIVE_TEXT = "\n*** Internal Error: Recursive termination requested.\n";
constexpr const char* FAILED_TEXT = "\n*** Fatal Error: Failed to complete termination procedures\n";
constexpr const char* TERMINATE_TEXT =
    "Fatal error: Program termination requested. The Tessaly Zenit software will now exit.\n";

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// ---- output usable from a signal handler -------------------------------------

void write_stderr_raw(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

// A fixed-size text built on the stack, without allocation or stdio.
struct STACK_TEXT {
    char data[192];
    size_t length = 0;
    void append(const char* s) {
        while (*s != '\0' && length < sizeof data) data[length++] = *s++;
    }
    void append_int(int32_t value) {
        char digits[16];
        size_t n = 0;
        // Work in 64 bits so INT32_MIN negates safely.
        int64_t v = value;
        const bool negative = v < 0;
        if (negative) v = -v;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative && length < sizeof data) data[length++] = '-';
        while (n > 0 && length < sizeof data) data[length++] = digits[--n];
    }
};

STACK_TEXT se_text(const MAIN_EXCEPTION_POINTERS* exception) {
    // The code is a 32-bit value printed by %d, so as a signed number.
    const int32_t code = exception != nullptr ? static_cast<int32_t>(exception->code) : -1;
    STACK_TEXT t;
    t.append("Fatal error: SE ");
    t.append_int(code);
    t.append(" thrown. The Tessaly Zenit software will now exit.\n");
    return t;
}

// Every fatal path ends here: the temporary output files go first (through
// async-signal-safe calls only), since no exit handler runs after _exit.
[[noreturn]] void end_process() {
    FIO_TEMP_OUTPUT::remove_all_signal_safe();
    ::_exit(2);
}

// Ends the process with exit code 2 after writing text to stderr. Outside a
// signal handler stdout is flushed first and stdio is used, so earlier output
// comes before the fatal line; inside one only write(2) is used, since stdio
// is not async-signal-safe.
[[noreturn]] void fatal_exit(const char* text, size_t length, bool in_signal) {
    if (in_signal) {
        write_stderr_raw(text, length);
    } else {
        std::fflush(stdout);
        std::fwrite(text, 1, length, stderr);
        std::fflush(stderr);
    }
    end_process();
}

[[noreturn]] void fatal_exit(const char* text, bool in_signal) { fatal_exit(text, std::strlen(text), in_signal); }

long handle_fatal_se(MAIN_EXCEPTION_POINTERS* exception, bool in_signal) {
    try {
        if (main_terminate_called(true)) fatal_exit(RECURSIVE_TEXT, in_signal);
        if (MAIN_SEH_CALLBACK callback = main_seh_callback.load()) {
            const long result = callback(exception);
            // Returning from the signal handler would re-run the fault
            // for ever, so the signal path ends here.
            if (in_signal) end_process();
            return result;
        }
        const STACK_TEXT text = se_text(exception);
        fatal_exit(text.data, text.length, in_signal);
    } catch (...) {
        fatal_exit(FAILED_TEXT, in_signal);
    }
}

// ---- alternate signal stacks, one per thread ------------------------------------

struct THREAD_ALTSTACK {
    void* memory = nullptr;
    size_t size = 0;

    void ensure() {
        if (memory != nullptr) return;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) != 0) return;
        if ((current.ss_flags & SS_DISABLE) == 0) return;  // the thread has one already (not ours)
        const long min_size = ::sysconf(_SC_SIGSTKSZ);
        size = 64 * 1024 + static_cast<size_t>(min_size > 0 ? min_size : SIGSTKSZ);
        void* block = std::malloc(size);
        if (block == nullptr) return;
        stack_t stack{};
        stack.ss_sp = block;
        stack.ss_size = size;
        stack.ss_flags = 0;
        if (::sigaltstack(&stack, nullptr) != 0) {
            std::free(block);
            return;
        }
        memory = block;
    }

    // Whether the thread has an alternate signal stack now (ours, or one it
    // already had, for example the sanitizer runtime's).
    static bool present() {
        stack_t current{};
        return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
    }

    ~THREAD_ALTSTACK() {
        if (memory == nullptr) return;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
        std::free(memory);
    }
};

thread_local THREAD_ALTSTACK t_altstack;

bool is_ours(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) != 0 && a.sa_sigaction == pgmio_fatal_signal_handler;
}

// The handler each fatal signal had before vellum's first replaced it: where
// a fault goes that vellum passes on (crashhooks' main_pass_faults_on).
// Written at the first install (the library's load), before any fault can
// come; a later install over another handler keeps it, since that handler
// (a fuzzer's) may itself hand its faults to vellum's, and a fault must not
// go round in a circle.
struct PREVIOUS_HANDLER {
    struct sigaction action {};
    bool recorded = false;
};
PREVIOUS_HANDLER g_previous[std::size(FATAL_SIGNALS)];

PREVIOUS_HANDLER* previous_of(int signal_number) {
    for (size_t i = 0; i < std::size(FATAL_SIGNALS); ++i)
        if (FATAL_SIGNALS[i] == signal_number) return &g_previous[i];
    return nullptr;
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_sigaction = pgmio_fatal_signal_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : FATAL_SIGNALS) sigaddset(&action.sa_mask, s);
    for (int s : FATAL_SIGNALS) {
        struct sigaction current {};
        if (::sigaction(s, nullptr, &current) == 0 && is_ours(current)) continue;
        struct sigaction replaced {};
        if (::sigaction(s, &action, &replaced) != 0) continue;
        PREVIOUS_HANDLER* previous = previous_of(s);
        if (!previous->recorded) {
            previous->action = replaced;
            previous->recorded = true;
        }
    }
}

// The signal's default action: taken at once for a signal sent to the
// process, and by the faulting instruction run again for a fault.
void default_action(int signal_number) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signal_number, &dfl, nullptr);
    ::raise(signal_number);
}

// A fault vellum does not take, handed to the handler it replaced (a
// sanitizer's, which reports it and ends the process, a fuzzer's, which
// keeps the input), or to the default action where there was none. The
// temporary output files go first: whoever ends the process now will not
// remove them.
void pass_on(int signal_number, siginfo_t* info, void* context) {
    FIO_TEMP_OUTPUT::remove_all_signal_safe();
    const PREVIOUS_HANDLER* previous = previous_of(signal_number);
    if (previous != nullptr && previous->recorded && !is_ours(previous->action)) {
        const struct sigaction& a = previous->action;
        if ((a.sa_flags & SA_SIGINFO) != 0 && a.sa_sigaction != nullptr) {
            a.sa_sigaction(signal_number, info, context);
            return;
        }
        if ((a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN) {
            a.sa_handler(signal_number);
            return;
        }
    }
    default_action(signal_number);
}

// The terminate handler vellum's first replaced (the runtime's, which
// prints the exception and aborts): where a termination goes when faults
// are passed on, as a fuzzer keeps the input of an abort.
std::atomic<std::terminate_handler> g_previous_terminate{nullptr};

void install_terminate_handler() {
    const std::terminate_handler replaced = std::set_terminate(pgmio_terminate_handler);
    std::terminate_handler none = nullptr;
    if (replaced != pgmio_terminate_handler) g_previous_terminate.compare_exchange_strong(none, replaced);
}

// The thread-local object whose dynamic initialization runs the per-thread
// hooks. On Linux a thread-local object is initialized in a thread when the
// thread first uses it; the loading thread does so through the last static
// initializer below, other threads through pgmio_install_termination_hooks
// (or pgmio_thread_hooks_installed). The signal handlers and the terminate
// handler themselves are process-wide, so every thread has them anyway.
struct THREAD_HOOKS {
    THREAD_HOOKS() { pgmio_install_termination_hooks(); }
};
thread_local THREAD_HOOKS t_thread_hooks;

// ---- load order --------------------------------------------------------------------------

struct SE_TRANSLATOR_INSTALLER {
    SE_TRANSLATOR_INSTALLER() {
        pgmio_install_se_translator();
        // The terminate handler is process-wide on Linux; setting it here too
        // means an exception escaping a later static initializer of the
        // library reaches it.
        if (main_eh_enabled()) install_terminate_handler();
    }
};
struct LOADING_THREAD_HOOKS {
    LOADING_THREAD_HOOKS() { static_cast<void>(&t_thread_hooks); }
};

// 1. Before any other static object of the library: the translator.
SE_TRANSLATOR_INSTALLER pgmio_se_translator_at_load __attribute__((init_priority(101)));
// 2. The memory manager's module tag "PGMIO", alive until unload.
MEM_INITIALIZER pgmio_register_memory_tag __attribute__((init_priority(102)))("PGMIO");
// 3. The other static objects (default priority, in link order).
// 4. The hooks of the loading thread (default priority; this one runs with the
//    other default-priority objects -- they do not depend on it).
LOADING_THREAD_HOOKS pgmio_loading_thread_hooks;

}  // namespace

// ---- the hooks --------------------------------------------------------------------------

void pgmio_install_se_translator() {
    if (!main_eh_enabled()) return;
    install_signal_handlers();
    t_altstack.ensure();
}

void pgmio_install_termination_hooks() {
    if (!main_eh_enabled()) return;
    static_cast<void>(main_terminate_called(false));
    install_signal_handlers();
    t_altstack.ensure();
    install_terminate_handler();
}

bool pgmio_file_faults_caught() {
    struct sigaction current {};
    return ::sigaction(SIGBUS, nullptr, &current) == 0 && is_ours(current);
}

bool pgmio_thread_hooks_installed() {
    static_cast<void>(&t_thread_hooks);
    return main_eh_enabled() && THREAD_ALTSTACK::present();
}

void pgmio_se_translator(unsigned int, MAIN_EXCEPTION_POINTERS* exception) {
    if (main_terminate_called(false)) return;
    pgmio_handle_fatal_se(exception);
}

long pgmio_handle_fatal_se(MAIN_EXCEPTION_POINTERS* exception) { return handle_fatal_se(exception, false); }

void pgmio_fatal_signal_handler(int signal_number, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    // A read past the end of an input file cut short under its mapping (the
    // kernel's BUS_ADRERR: no page of the file there): the bytes read as
    // zeros, and the owner of the image refuses the file before any output
    // is committed. Any other bus error (a hardware memory error, a
    // misaligned access) stays fatal, in a file mapping too.
    if (signal_number == SIGBUS && info != nullptr && info->si_code == BUS_ADRERR &&
        mem_zeroed_take_file_fault(info->si_addr)) {
        errno = saved_errno;
        return;
    }
    // A host that asked for it (a fuzzer under its sanitizer) gets every
    // other fault: its report and its kept input are the point.
    if (main_pass_faults_on()) {
        pass_on(signal_number, info, context);
        errno = saved_errno;
        return;
    }
    if (main_terminate_called(false)) {
        // Termination already under way: the signal goes on untranslated,
        // with its default action (re-raised; a fault also re-runs).
        default_action(signal_number);
        errno = saved_errno;
        return;
    }
    MAIN_EXCEPTION_POINTERS exception;
    exception.code = static_cast<uint32_t>(signal_number);
    exception.info = info;
    exception.context = context;
    handle_fatal_se(&exception, true);  // does not return in the signal path
    errno = saved_errno;
}

void pgmio_terminate_handler() {
    // A host that asked for every crash (a fuzzer) gets the termination
    // too: the handler vellum replaced, or an abort.
    if (main_pass_faults_on()) {
        FIO_TEMP_OUTPUT::remove_all_signal_safe();
        if (const std::terminate_handler previous = g_previous_terminate.load()) previous();
        std::abort();
    }
    try {
        if (main_terminate_called(true)) fatal_exit(RECURSIVE_TEXT, false);
        if (MAIN_TERMINATOR_CALLBACK callback = main_terminator_callback.load()) {
            callback();
            // A terminate handler must not return; end as the other fatal
            // paths do.
            std::fflush(stdout);
            std::fflush(stderr);
            end_process();
        }
        fatal_exit(TERMINATE_TEXT, false);
    } catch (...) {
        fatal_exit(FAILED_TEXT, false);
    }
}

// ---- Boost assertions ----------------------------------------------------------------------
//
// vellum builds with BOOST_ENABLE_ASSERT_HANDLER: a failed BOOST_ASSERT is an
// internal error with the module "PGMIO" in place of the function. Exported
// so that brenna (which compiles with the same definition) links too.

namespace boost {

PGMIO_EXPORT void assertion_failed(char const* expr, char const*, char const* file, long line) {
    MSG_INTERNAL_ERROR::report(expr, "PGMIO", file, static_cast<int>(line > INT_MAX ? INT_MAX : line));
}

PGMIO_EXPORT void assertion_failed_msg(char const* expr, char const*, char const*, char const* file, long line) {
    MSG_INTERNAL_ERROR::report(expr, "PGMIO", file, static_cast<int>(line > INT_MAX ? INT_MAX : line));
}

}  // namespace boost
