// An operator new(size_t) for a test program that can be made to fail: the
// Nth call from the arming on throws std::bad_alloc, every other call
// allocates through the definition the program replaces (the sanitizer's or
// the C++ library's), so the sanitizer's checks of new and delete stay. The
// library's allocations come here too, as it is linked into the program.
//
// One source file of a test program defines the replacement with
// TEST_SUPPORT_FAILING_OPERATOR_NEW (at namespace scope); any file of that
// program arms it with test_support::FAIL_NTH_ALLOCATION.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace test_support {

// Calls of the program's operator new(size_t) left before the one that
// throws std::bad_alloc; 0: none throws (disarmed).
inline std::atomic<long> g_allocations_before_failure{0};

// The body of the replacement operator new.
inline void* failing_operator_new(std::size_t n) {
    if (g_allocations_before_failure.load(std::memory_order_relaxed) > 0 &&
        g_allocations_before_failure.fetch_sub(1, std::memory_order_relaxed) == 1)
        throw std::bad_alloc();
    using NEW = void* (*)(std::size_t);
    static const NEW next = reinterpret_cast<NEW>(::dlsym(RTLD_NEXT, "_Znwm"));
    if (next == nullptr) std::abort();
    return next(n);
}

// Arms the failure of the Nth allocation from now on for its scope.
struct FAIL_NTH_ALLOCATION {
    explicit FAIL_NTH_ALLOCATION(long n) { g_allocations_before_failure.store(n); }
    ~FAIL_NTH_ALLOCATION() { g_allocations_before_failure.store(0); }
    // Whether the Nth allocation came (and failed) within the scope.
    bool failed() const { return g_allocations_before_failure.load() == 0; }
    FAIL_NTH_ALLOCATION(const FAIL_NTH_ALLOCATION&) = delete;
    FAIL_NTH_ALLOCATION& operator=(const FAIL_NTH_ALLOCATION&) = delete;
};

}  // namespace test_support

#define TEST_SUPPORT_FAILING_OPERATOR_NEW \
    void* operator new(std::size_t n) { return test_support::failing_operator_new(n); }
