// The fuzzing set-up's own check, not a reader's target: on inputs of its
// own it crashes on purpose, so that a run shows a crash inside a fuzz
// program reaching the sanitizer's report and, under libFuzzer, leaving its
// input as a crash file (fuzz_crash_handoff.cpp; docs/architecture.md,
// "Test build"). vellum is linked in as in every target, with its
// fatal-signal handler in place.
//
// The first byte chooses the fault: 'S' a thread writes to address 8
// (SIGSEGV), 'B' a read past the end of a file cut short under a mapping of
// the harness's own, no input of vellum's (SIGBUS, BUS_ADRERR), 'F' an
// integer division by zero (SIGFPE), 'I' an undefined instruction (SIGILL).
// A second byte 'R' first installs vellum's hooks again, over the handlers
// libFuzzer installed after the library loaded, as mapped_road does. Any
// other input checks that the set-up holds: vellum's bus-error handler is
// in place (the reader maps large inputs under the fuzzer too) and faults
// are passed on. The seed corpus holds only inputs of that last kind; the
// crashing ones are in fuzz/planted_crash/, run by CTest
// (fuzz_planted_crash_*) and by hand under libFuzzer.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "basekit/basekit.h"
#include "crashhooks/crashhooks.h"
#include "pgmio_hooks_export.h"

namespace planted_crash_fuzz {

namespace {

void segv_in_a_thread() {
    std::thread([] {
        volatile uintptr_t where = 8;
        *reinterpret_cast<volatile int*>(where) = 1;
    }).join();
}

void bus_error_past_a_cut_file() {
    // Removed from its folder at once: a crash leaves nothing behind.
    std::string path = gen_get_temp_path() + "/vellum_planted_crash_XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) std::abort();
    ::unlink(path.c_str());
    const long page = ::sysconf(_SC_PAGESIZE);
    if (::ftruncate(fd, 2 * page) != 0) std::abort();
    void* map = ::mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED || ::ftruncate(fd, page) != 0) std::abort();
    volatile const char* bytes = static_cast<const char*>(map);
    (void)bytes[page];  // the second page has no file behind it now
    ::munmap(map, static_cast<size_t>(2 * page));
    ::close(fd);
}

// Out of the undefined-behaviour sanitizer's sight: the processor's fault is
// the point, not the sanitizer's own report of the division.
__attribute__((no_sanitize("undefined"))) void divide_by_zero() {
    // Both read from memory: a known dividend would let the compiler answer
    // without dividing.
    volatile int dividend = 7;
    volatile int zero = 0;
    volatile int quotient = dividend / zero;
    (void)quotient;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 2 && data[1] == 'R') pgmio_install_termination_hooks();
    switch (size == 0 ? 0 : data[0]) {
    case 'S': segv_in_a_thread(); break;
    case 'B': bus_error_past_a_cut_file(); break;
    case 'F': divide_by_zero(); break;
    case 'I': __builtin_trap(); break;
    default:
        if (!pgmio_file_faults_caught() || !main_pass_faults_on()) std::abort();
        break;
    }
    return 0;
}

}  // namespace planted_crash_fuzz
