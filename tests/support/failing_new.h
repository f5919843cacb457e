// An operator new(size_t) for a test program that can be made to fail: the
// Nth call from the arming on throws std::bad_alloc, every other call
// allocates through the definition the program replaces (the sanitizer's or
// the C++ library's), so the sanitizer's checks of new and delete stay. The
// library's allocations come here too, as it is linked into the program.
//
// One source file of a test program defines the replacement with
// TEST_SUPPORT_FAILING_OPERATOR_NEW (at namespace scope); any file of that
// program arms it with test_support::FAIL_NTH_ALLOCATION. A program that
// also wants operator new[] adds TEST_SUPPORT_FAILING_OPERATOR_NEW_ARRAY; one
// that counts its allocations (by thread, by site) or fails them by a rule
// of its own sets test_support::g_allocation_observer.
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

// Called, when set, at each allocation before it is made; it may throw
// std::bad_alloc to fail it.
inline std::atomic<void (*)()> g_allocation_observer{nullptr};

// Fails the allocation when it is the armed one, or the observer fails it.
inline void before_allocation() {
    if (void (*observe)() = g_allocation_observer.load(std::memory_order_relaxed)) observe();
    if (g_allocations_before_failure.load(std::memory_order_relaxed) > 0 &&
        g_allocations_before_failure.fetch_sub(1, std::memory_order_relaxed) == 1)
        throw std::bad_alloc();
}

// The definition of `symbol` this program replaces.
inline void* (*replaced_definition(const char* symbol))(std::size_t) {
    auto* next = reinterpret_cast<void* (*)(std::size_t)>(::dlsym(RTLD_NEXT, symbol));
    if (next == nullptr) std::abort();
    return next;
}

// The bodies of the replacement operator new and new[].
inline void* failing_operator_new(std::size_t n) {
    static void* (*const next)(std::size_t) = replaced_definition("_Znwm");
    before_allocation();
    return next(n);
}

inline void* failing_operator_new_array(std::size_t n) {
    static void* (*const next)(std::size_t) = replaced_definition("_Znam");
    before_allocation();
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
#define TEST_SUPPORT_FAILING_OPERATOR_NEW_ARRAY \
    void* operator new[](std::size_t n) { return test_support::failing_operator_new_array(n); }
