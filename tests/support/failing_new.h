// An operator new(size_t) for a test program that can be made to fail: the
// Nth call from the arming on throws std::bad_alloc, every other call
// allocates through the definition the program replaces (the sanitizer's or
// the C++ library's), so the sanitizer's checks of new and delete stay. The
// library's allocations come here too, as it is linked into the program.
//
// One source file of a test program defines the replacement with
// TEST_SUPPORT_FAILING_OPERATOR_NEW (at namespace scope); any file of that
// program arms it with test_support::FAIL_NTH_ALLOCATION. A program that
// also wants operator new[] adds TEST_SUPPORT_FAILING_OPERATOR_NEW_ARRAY;
// one that wants every other form of new to count and fail too (the nothrow
// forms, which fail by giving null, and the aligned ones) adds
// TEST_SUPPORT_FAILING_OPERATOR_NEW_OTHER_FORMS; one that wants the C
// library's malloc, calloc, realloc and strdup observed adds
// TEST_SUPPORT_OBSERVED_C_ALLOCATION (an address-sanitized program only:
// the sanitizer's own definitions are named apart, so these reach them
// without a look-up that would allocate); one that counts its allocations
// (by thread, by site) or fails them by a rule of its own sets
// test_support::g_allocation_observer.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace test_support {

// Calls of the program's operator new(size_t) left before the one that
// throws std::bad_alloc; 0: none throws (disarmed).
inline std::atomic<long> g_allocations_before_failure{0};

// Called, when set, at each operator new before it allocates and
// (TEST_SUPPORT_OBSERVED_C_ALLOCATION) at each call of the C library's
// allocations, with the address it was called from and whether it is the C
// library's; it answers true to fail the allocation (a throwing form of new
// then throws std::bad_alloc, a nothrow form and the C library's give null).
inline std::atomic<bool (*)(const void* caller, bool c_library)> g_allocation_observer{nullptr};

// Whether the operator new called now from `caller` fails: it is the armed
// one, or the observer fails it.
inline bool allocation_fails(const void* caller) {
    if (auto* observe = g_allocation_observer.load(std::memory_order_relaxed))
        if (observe(caller, false)) return true;
    return g_allocations_before_failure.load(std::memory_order_relaxed) > 0 &&
           g_allocations_before_failure.fetch_sub(1, std::memory_order_relaxed) == 1;
}

inline void before_allocation(const void* caller) {
    if (allocation_fails(caller)) throw std::bad_alloc();
}

// The definition of `symbol` this program replaces.
template <class FN = void* (*)(std::size_t)>
FN replaced_definition(const char* symbol) {
    auto* next = reinterpret_cast<FN>(::dlsym(RTLD_NEXT, symbol));
    if (next == nullptr) std::abort();
    return next;
}

// The bodies of the replacement operator new and new[].
inline void* failing_operator_new(std::size_t n, const void* caller) {
    static void* (*const next)(std::size_t) = replaced_definition("_Znwm");
    before_allocation(caller);
    return next(n);
}

inline void* failing_operator_new_array(std::size_t n, const void* caller) {
    static void* (*const next)(std::size_t) = replaced_definition("_Znam");
    before_allocation(caller);
    return next(n);
}

// The nothrow forms give null where the others throw.
// `array`: new[] rather than new.
inline void* failing_operator_new_nothrow(std::size_t n, bool array, const void* caller) {
    using FN = void* (*)(std::size_t, const std::nothrow_t&);
    static const FN scalar_form = replaced_definition<FN>("_ZnwmRKSt9nothrow_t");
    static const FN array_form = replaced_definition<FN>("_ZnamRKSt9nothrow_t");
    if (allocation_fails(caller)) return nullptr;
    return (array ? array_form : scalar_form)(n, std::nothrow);
}

inline void* failing_operator_new_aligned(std::size_t n, std::align_val_t align, bool array,
                                          const void* caller) {
    using FN = void* (*)(std::size_t, std::align_val_t);
    static const FN scalar_form = replaced_definition<FN>("_ZnwmSt11align_val_t");
    static const FN array_form = replaced_definition<FN>("_ZnamSt11align_val_t");
    before_allocation(caller);
    return (array ? array_form : scalar_form)(n, align);
}

inline void* failing_operator_new_aligned_nothrow(std::size_t n, std::align_val_t align, bool array,
                                                  const void* caller) {
    using FN = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&);
    static const FN scalar_form = replaced_definition<FN>("_ZnwmSt11align_val_tRKSt9nothrow_t");
    static const FN array_form = replaced_definition<FN>("_ZnamSt11align_val_tRKSt9nothrow_t");
    if (allocation_fails(caller)) return nullptr;
    return (array ? array_form : scalar_form)(n, align, std::nothrow);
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

#define TEST_SUPPORT_CALLER __builtin_return_address(0)
#define TEST_SUPPORT_FAILING_OPERATOR_NEW \
    void* operator new(std::size_t n) { return test_support::failing_operator_new(n, TEST_SUPPORT_CALLER); }
#define TEST_SUPPORT_FAILING_OPERATOR_NEW_ARRAY \
    void* operator new[](std::size_t n) { return test_support::failing_operator_new_array(n, TEST_SUPPORT_CALLER); }
#define TEST_SUPPORT_FAILING_OPERATOR_NEW_OTHER_FORMS                                                \
    void* operator new(std::size_t n, const std::nothrow_t&) noexcept {                              \
        return test_support::failing_operator_new_nothrow(n, false, TEST_SUPPORT_CALLER);            \
    }                                                                                                \
    void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {                            \
        return test_support::failing_operator_new_nothrow(n, true, TEST_SUPPORT_CALLER);             \
    }                                                                                                \
    void* operator new(std::size_t n, std::align_val_t a) {                                          \
        return test_support::failing_operator_new_aligned(n, a, false, TEST_SUPPORT_CALLER);         \
    }                                                                                                \
    void* operator new[](std::size_t n, std::align_val_t a) {                                        \
        return test_support::failing_operator_new_aligned(n, a, true, TEST_SUPPORT_CALLER);          \
    }                                                                                                \
    void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {          \
        return test_support::failing_operator_new_aligned_nothrow(n, a, false, TEST_SUPPORT_CALLER); \
    }                                                                                                \
    void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {        \
        return test_support::failing_operator_new_aligned_nothrow(n, a, true, TEST_SUPPORT_CALLER);  \
    }

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's definitions, which its own names (malloc and the others
// are weak aliases of them) reach without a look-up. The C library's
// allocations are called as the sanitizer starts, before its shadow memory
// is there: their replacements are not instrumented, and read the observer
// with the compiler's atomic built-ins rather than std::atomic's (an
// instrumented call).
extern "C" void* __interceptor_malloc(std::size_t);
extern "C" void* __interceptor_calloc(std::size_t, std::size_t);
extern "C" void* __interceptor_realloc(void*, std::size_t);
extern "C" char* __interceptor_strdup(const char*);
#define TEST_SUPPORT_C_ALLOCATION_FAILS                                                                     \
    auto* const observe = __atomic_load_n(reinterpret_cast<bool (**)(const void*, bool)>(                        \
                                              &test_support::g_allocation_observer),                       \
                                          __ATOMIC_RELAXED);                                                \
    if (observe != nullptr && observe(TEST_SUPPORT_CALLER, true)) {                                       \
        errno = ENOMEM;                                                                                     \
        return nullptr;                                                                                     \
    }
#define TEST_SUPPORT_OBSERVED_C_ALLOCATION                                                                  \
    extern "C" __attribute__((no_sanitize("address", "undefined"))) void* malloc(std::size_t n) {           \
        TEST_SUPPORT_C_ALLOCATION_FAILS                                                                     \
        return __interceptor_malloc(n);                                                                     \
    }                                                                                                       \
    extern "C" __attribute__((no_sanitize("address", "undefined"))) void* calloc(std::size_t n,             \
                                                                                 std::size_t size) {        \
        TEST_SUPPORT_C_ALLOCATION_FAILS                                                                     \
        return __interceptor_calloc(n, size);                                                               \
    }                                                                                                       \
    extern "C" __attribute__((no_sanitize("address", "undefined"))) void* realloc(void* p, std::size_t n) { \
        TEST_SUPPORT_C_ALLOCATION_FAILS                                                                     \
        return __interceptor_realloc(p, n);                                                                 \
    }                                                                                                       \
    extern "C" __attribute__((no_sanitize("address", "undefined"))) char* strdup(const char* s) {           \
        TEST_SUPPORT_C_ALLOCATION_FAILS                                                                     \
        return __interceptor_strdup(s);                                                                     \
    }
#else
#define TEST_SUPPORT_OBSERVED_C_ALLOCATION
#endif
