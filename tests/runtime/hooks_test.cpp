// Load and termination hooks (Linux form). The fatal paths end
// the process, so most cases are death tests that check the exact stderr and
// the exit code 2. They use the "threadsafe" style: the child re-executes
// this program, so it also runs the load hooks afresh (and sees environment
// variables set before the test).
#include "pgmio_hooks_export.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/assert.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "heapkit/heapkit.h"
#include "heapkit/heapkit_zeroed.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"

namespace hooks_test {

namespace {

const std::string SE_11 = "Fatal error: SE 11 thrown. The Tessaly Zenit software will now exit.\n";
const std::string TERMINATE =
    "Fatal error: Program termination requested. The Tessaly Zenit software will now exit.\n";
const std::string RECURSIVE = "\n*** Internal Error: Recursive termination requested.\n";
const std::string FAILED = "\n*** Fatal Error: Failed to complete termination procedures\n";

// Death-test children must get the fatal signals themselves, not the
// sanitizers (ctest sets this too; this covers a run by hand).
const bool g_asan_options = [] {
    setenv("ASAN_OPTIONS", "detect_leaks=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0", 0);
    return true;
}();

void write_err(const char* text) { [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text)); }

int* volatile g_null = nullptr;

__attribute__((noinline, no_sanitize("address", "undefined"))) void null_dereference() { *g_null = 1; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int recurse_forever(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    return recurse_forever(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

void no_core_dump() {
    struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);
}

bool segv_handler_is_ours() {
    struct sigaction current {};
    ::sigaction(SIGSEGV, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == pgmio_fatal_signal_handler;
}

bool all_handlers_are_ours() {
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction current {};
        ::sigaction(s, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != pgmio_fatal_signal_handler) return false;
        if ((current.sa_flags & SA_ONSTACK) == 0) return false;
    }
    return true;
}

std::atomic<int> g_calls{0};
long counting_callback(MAIN_EXCEPTION_POINTERS* e) {
    ++g_calls;
    return e != nullptr ? 1000 + static_cast<long>(e->code) : 77;
}
long printing_callback(MAIN_EXCEPTION_POINTERS* e) {
    // Runs in the signal path: write(2) only.
    write_err(e != nullptr && e->code == SIGSEGV && e->info != nullptr && e->context != nullptr ? "callback 11\n"
                                                                                                 : "callback ?\n");
    return 0;
}
long throwing_callback(MAIN_EXCEPTION_POINTERS*) { throw std::runtime_error("boom"); }
void terminator_writes() { write_err("terminator called\n"); }
void terminator_throws() { throw std::runtime_error("boom"); }

class Hooks : public testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        main_clear_terminate_called_for_tests();
        main_seh_callback.store(nullptr);
        main_terminator_callback.store(nullptr);
        g_calls = 0;
    }
    void TearDown() override {
        main_clear_terminate_called_for_tests();
        main_seh_callback.store(nullptr);
        main_terminator_callback.store(nullptr);
    }
};
using HooksDeathTest = Hooks;

}  // namespace

// ---- what load installs -----------------------------------------------------------

TEST_F(Hooks, LoadInstallsTranslatorTerminateHandlerAndTag) {
    ASSERT_TRUE(main_eh_enabled());
    EXPECT_TRUE(all_handlers_are_ours());
    EXPECT_EQ(std::get_terminate(), &pgmio_terminate_handler);
    EXPECT_TRUE(MEM_INITIALIZER::is_registered("PGMIO"));
    // The loading thread ran its thread-local hooks: it has an alternate
    // signal stack (vellum's, or one the thread already had).
    EXPECT_TRUE(pgmio_thread_hooks_installed());
    EXPECT_FALSE(main_terminate_called(false));
}

TEST_F(Hooks, ThreadStartedAfterLoadHasTheHooks) {
    bool handlers = false, terminate = false, altstack = false;
    std::thread t([&] {
        handlers = all_handlers_are_ours();
        terminate = std::get_terminate() == &pgmio_terminate_handler;
        altstack = pgmio_thread_hooks_installed();
    });
    t.join();
    EXPECT_TRUE(handlers);
    EXPECT_TRUE(terminate);
    EXPECT_TRUE(altstack);
}

TEST_F(Hooks, InstallingAgainChangesNothing) {
    pgmio_install_termination_hooks();
    pgmio_install_termination_hooks();
    EXPECT_TRUE(all_handlers_are_ours());
    EXPECT_EQ(std::get_terminate(), &pgmio_terminate_handler);
    EXPECT_TRUE(pgmio_thread_hooks_installed());
    EXPECT_FALSE(main_terminate_called(false));  // only queried
}

// ---- structured exceptions (signals) ------------------------------------------------------

TEST_F(HooksDeathTest, NullDereferenceInLaterThread) {
    EXPECT_EXIT(std::thread(null_dereference).join(), testing::ExitedWithCode(2), testing::Eq(SE_11));
}

TEST_F(HooksDeathTest, NullDereferenceOnMainThread) {
    EXPECT_EXIT(null_dereference(), testing::ExitedWithCode(2), testing::Eq(SE_11));
}

TEST_F(HooksDeathTest, StackOverflowRunsOnAlternateStack) {
    EXPECT_EXIT(recurse_forever(0), testing::ExitedWithCode(2), testing::Eq(SE_11));
    EXPECT_EXIT(
        {
            std::thread t([] {
                pgmio_install_termination_hooks();
                recurse_forever(0);
            });
            t.join();
        },
        testing::ExitedWithCode(2), testing::Eq(SE_11));
}

TEST_F(HooksDeathTest, OtherFatalSignalsPrintTheirNumber) {
    EXPECT_EXIT(::raise(SIGFPE), testing::ExitedWithCode(2),
                testing::Eq("Fatal error: SE 8 thrown. The Tessaly Zenit software will now exit.\n"));
    EXPECT_EXIT(::raise(SIGBUS), testing::ExitedWithCode(2),
                testing::Eq("Fatal error: SE 7 thrown. The Tessaly Zenit software will now exit.\n"));
    EXPECT_EXIT(::raise(SIGILL), testing::ExitedWithCode(2),
                testing::Eq("Fatal error: SE 4 thrown. The Tessaly Zenit software will now exit.\n"));
}

TEST_F(HooksDeathTest, SignalPathCallsCallbackOnceThenExits2) {
    // The handler must not return into the fault.
    EXPECT_EXIT(
        {
            main_seh_callback.store(printing_callback);
            null_dereference();
        },
        testing::ExitedWithCode(2), testing::Eq("callback 11\n"));
}

TEST_F(HooksDeathTest, SignalPathThrowingCallback) {
    EXPECT_EXIT(
        {
            main_seh_callback.store(throwing_callback);
            null_dereference();
        },
        testing::ExitedWithCode(2), testing::Eq(FAILED));
}

TEST_F(HooksDeathTest, SignalGoesOnUntranslatedWhileTerminating) {
    EXPECT_EXIT(
        {
            no_core_dump();
            main_seh_callback.store(printing_callback);
            main_terminate_called(true);
            null_dereference();
        },
        testing::KilledBySignal(SIGSEGV), testing::Eq(""));
}

TEST_F(HooksDeathTest, TranslatorPassesOnWhileTerminating) {
    EXPECT_EXIT(
        {
            main_terminate_called(true);
            MAIN_EXCEPTION_POINTERS e;
            e.code = 5;
            pgmio_se_translator(5, &e);  // returns: not translated
            write_err("returned\n");
            ::_exit(9);
        },
        testing::ExitedWithCode(9), testing::Eq("returned\n"));
}

// ---- pgmio_handle_fatal_se called directly ---------------------------------------------------

TEST_F(HooksDeathTest, HandleFatalSeWithoutPointersPrintsMinusOne) {
    EXPECT_EXIT(pgmio_handle_fatal_se(nullptr), testing::ExitedWithCode(2),
                testing::Eq("Fatal error: SE -1 thrown. The Tessaly Zenit software will now exit.\n"));
}

TEST_F(HooksDeathTest, CodeWithTopBitPrintsNegative) {
    EXPECT_EXIT(
        {
            MAIN_EXCEPTION_POINTERS e;
            e.code = 0xC0000005u;
            pgmio_handle_fatal_se(&e);
        },
        testing::ExitedWithCode(2),
        testing::Eq("Fatal error: SE -1073741819 thrown. The Tessaly Zenit software will now exit.\n"));
}

// Of the bus errors at a mapped input's pages only the kernel's "no page of
// the file there" (BUS_ADRERR) is taken and read on as zeros; any other (a
// hardware memory error) stays fatal with the signal's text.
TEST_F(HooksDeathTest, OnlyAMissingFilePageOfAMappedInputIsReadOnAsZeros) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    char name[] = "/tmp/hooks_bus_XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(2 * page)), 0);
    void* mapped = mem_zeroed_map_file(fd, 0, 2 * page, 2 * page);
    ::close(fd);
    ASSERT_NE(mapped, nullptr);
    siginfo_t info {};
    info.si_signo = SIGBUS;
    info.si_addr = mapped;
    const auto fault = [&info](int code, bool pass_on) {
        no_core_dump();
        main_set_pass_faults_on(pass_on);
        info.si_code = code;
        pgmio_fatal_signal_handler(SIGBUS, &info, nullptr);
        write_err("read on\n");
        ::_exit(0);
    };
    EXPECT_EXIT(fault(BUS_ADRERR, false), testing::ExitedWithCode(0), testing::Eq("read on\n"));
    EXPECT_EXIT(fault(BUS_MCEERR_AR, false), testing::ExitedWithCode(2),
                testing::Eq("Fatal error: SE " + std::to_string(SIGBUS) +
                            " thrown. The Tessaly Zenit software will now exit.\n"));
    // With faults passed on (a fuzzer's sanitizer) the file fault is still
    // vellum's; the other bus error goes on, here to the default action.
    EXPECT_EXIT(fault(BUS_ADRERR, true), testing::ExitedWithCode(0), testing::Eq("read on\n"));
    EXPECT_EXIT(fault(BUS_MCEERR_AR, true), testing::KilledBySignal(SIGBUS), testing::Eq(""));
    mem_zeroed_free(mapped);
}

TEST_F(HooksDeathTest, TranslatorHandsOnToFatalPath) {
    EXPECT_EXIT(
        {
            MAIN_EXCEPTION_POINTERS e;
            e.code = 11;
            pgmio_se_translator(0, &e);
        },
        testing::ExitedWithCode(2), testing::Eq(SE_11));
}

TEST_F(Hooks, RegisteredSeCallbackCalledOnceResultReturnedNothingPrinted) {
    main_seh_callback.store(counting_callback);
    MAIN_EXCEPTION_POINTERS e;
    e.code = 0xC0000005u;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const long result = pgmio_handle_fatal_se(&e);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1000 + 0xC0000005L);
    EXPECT_EQ(g_calls.load(), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(main_terminate_called(false));  // the path set the mark
    main_clear_terminate_called_for_tests();
    EXPECT_EQ(pgmio_handle_fatal_se(nullptr), 77);
    EXPECT_EQ(g_calls.load(), 2);
}

TEST_F(HooksDeathTest, ThrowingSeCallbackFailsTermination) {
    EXPECT_EXIT(
        {
            main_seh_callback.store(throwing_callback);
            pgmio_handle_fatal_se(nullptr);
        },
        testing::ExitedWithCode(2), testing::Eq(FAILED));
}

TEST_F(HooksDeathTest, RecursiveFatalSeCallsNoCallback) {
    EXPECT_EXIT(
        {
            main_seh_callback.store(printing_callback);
            main_terminate_called(true);
            pgmio_handle_fatal_se(nullptr);
        },
        testing::ExitedWithCode(2), testing::Eq(RECURSIVE));
}

// ---- the terminate handler ----------------------------------------------------------------------

TEST_F(HooksDeathTest, TerminatePrintsProgramTerminationRequested) {
    EXPECT_EXIT(std::terminate(), testing::ExitedWithCode(2), testing::Eq(TERMINATE));
}

TEST_F(HooksDeathTest, UncaughtExceptionInThreadReachesTerminateHandler) {
    EXPECT_EXIT(std::thread([] { throw std::runtime_error("uncaught"); }).join(), testing::ExitedWithCode(2),
                testing::Eq(TERMINATE));
}

TEST_F(HooksDeathTest, TerminatorCallbackReturnsThenExit2) {
    // If the handler returned, the process would abort with SIGABRT.
    EXPECT_EXIT(
        {
            main_terminator_callback.store(terminator_writes);
            std::terminate();
        },
        testing::ExitedWithCode(2), testing::Eq("terminator called\n"));
}

TEST_F(HooksDeathTest, ThrowingTerminatorCallback) {
    EXPECT_EXIT(
        {
            main_terminator_callback.store(terminator_throws);
            std::terminate();
        },
        testing::ExitedWithCode(2), testing::Eq(FAILED));
}

TEST_F(HooksDeathTest, RecursiveTerminationCallsNoCallback) {
    EXPECT_EXIT(
        {
            main_terminator_callback.store(terminator_writes);
            main_terminate_called(true);
            std::terminate();
        },
        testing::ExitedWithCode(2), testing::Eq(RECURSIVE));
}

TEST_F(HooksDeathTest, FatalSeThenTerminateIsRecursive) {
    EXPECT_EXIT(
        {
            main_seh_callback.store(counting_callback);
            pgmio_handle_fatal_se(nullptr);  // sets the mark, returns 77
            std::terminate();
        },
        testing::ExitedWithCode(2), testing::Eq(RECURSIVE));
}

// ---- faults passed on (a fuzzer's sanitizer) --------------------------------------------------------

// With faults passed on, every fatal signal vellum does not take goes to the
// handler in place before vellum's loaded: here none (the sanitizers leave
// the fatal signals to these tests), so the signal's default action ends the
// process, without vellum's fatal text or exit code 2, and with the
// temporary output files removed. A handler installed after the load, over
// which vellum's hooks were installed again, is not the one reached (a
// fuzzer's that hands the fault back to vellum would make a circle). A file
// fault of a mapped input stays vellum's own (the bus-error test above).
void later_handler(int, siginfo_t*, void*) {
    write_err("later handler\n");
    ::_exit(9);
}

TEST_F(HooksDeathTest, PassedOnFaultsGoToTheHandlerInPlaceBeforeVellumsLoaded) {
    // One name for the test and its children, which run it again from the
    // start.
    const std::string folder = testing::TempDir() + "hooks_pass_on";
    std::filesystem::create_directories(folder);
    struct CASE {
        const char* name;
        int signal;
        bool handler_after_load;
    };
    const CASE cases[] = {
        {"segv", SIGSEGV, false}, {"bus", SIGBUS, false},  {"fpe", SIGFPE, false},
        {"ill", SIGILL, false},   {"segv_after_another_handler", SIGSEGV, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                no_core_dump();
                if (c.handler_after_load) {
                    struct sigaction other {};
                    other.sa_sigaction = later_handler;
                    other.sa_flags = SA_SIGINFO;
                    ::sigaction(c.signal, &other, nullptr);
                    pgmio_install_termination_hooks();
                }
                main_set_pass_faults_on(true);
                FIO_TEMP_OUTPUT unfinished(folder + "/out.rbf");
                if (c.signal == SIGSEGV)
                    null_dereference();
                else
                    ::raise(c.signal);
                write_err("went on\n");
                ::_exit(0);
            },
            testing::KilledBySignal(c.signal), testing::Eq(""));
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::is_empty(folder, ec)) << "a temporary output file was left";
    }
    std::filesystem::remove_all(folder);
}

// With faults passed on, an exception nothing catches goes to the terminate
// handler vellum replaced (the runtime's, which names the exception and
// aborts, so that a fuzzer keeps the input), not to vellum's fatal text.
TEST_F(HooksDeathTest, PassedOnTerminationGoesToTheRuntimesHandler) {
    EXPECT_EXIT(
        {
            no_core_dump();
            main_set_pass_faults_on(true);
            std::thread([] { throw std::runtime_error("uncaught"); }).join();
        },
        testing::KilledBySignal(SIGABRT),
        testing::HasSubstr("terminate called after throwing an instance of 'std::runtime_error'"));
}

// ---- handling switched off (child process) ----------------------------------------------------------

TEST_F(HooksDeathTest, HandlingOffInstallsNothing) {
    setenv(CRASHHOOKS_DISABLE_ENV, "1", 1);
    EXPECT_EXIT(
        {
            bool ok = !main_eh_enabled();
            ok = ok && !segv_handler_is_ours() && std::get_terminate() != &pgmio_terminate_handler;
            // Installing explicitly (as brenna does) does nothing either.
            pgmio_install_termination_hooks();
            pgmio_install_se_translator();
            ok = ok && !segv_handler_is_ours() && std::get_terminate() != &pgmio_terminate_handler;
            ok = ok && !pgmio_thread_hooks_installed();
            bool thread_ok = false;
            std::thread t([&] {
                thread_ok = !pgmio_thread_hooks_installed() && !segv_handler_is_ours() &&
                            std::get_terminate() != &pgmio_terminate_handler;
            });
            t.join();
            ok = ok && thread_ok;
            ok = ok && MEM_INITIALIZER::is_registered("PGMIO");  // the tag is not a hook
            ::_exit(ok ? 5 : 6);
        },
        testing::ExitedWithCode(5), testing::Eq(""));
    EXPECT_EXIT(
        {
            no_core_dump();
            null_dereference();
        },
        testing::KilledBySignal(SIGSEGV), testing::Eq(""));
    unsetenv(CRASHHOOKS_DISABLE_ENV);
}

// ---- Boost assertions --------------------------------------------------------------------------------

TEST_F(Hooks, FailedBoostAssertIsInternalErrorOfPgmio) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    try {
        BOOST_ASSERT(1 + 1 == 3);
        ADD_FAILURE() << "BOOST_ASSERT returned";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.text, "1 + 1 == 3");
        EXPECT_EQ(e.module, "PGMIO");
        EXPECT_THAT(e.file, testing::EndsWith("hooks_test.cpp"));
        EXPECT_GT(e.line, 0);
    }
    try {
        BOOST_ASSERT_MSG(false, "with a message");
        ADD_FAILURE() << "BOOST_ASSERT_MSG returned";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.text, "false");
        EXPECT_EQ(e.module, "PGMIO");
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    BOOST_ASSERT(true);
}

TEST_F(HooksDeathTest, FailedBoostAssertEndsProcess) {
    EXPECT_EXIT(BOOST_ASSERT(2 < 1), testing::ExitedWithCode(2),
                testing::HasSubstr("*** Internal Error: 2 < 1\n    Module: PGMIO\n"));
}

}  // namespace hooks_test
