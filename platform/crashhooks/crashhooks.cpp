// crashhooks stand-in (see crashhooks.h).
#include "crashhooks/crashhooks.h"

#include <cstdlib>
#include <cstring>

namespace {

bool read_enabled_from_environment() {
    const char* env = std::getenv(CRASHHOOKS_DISABLE_ENV);
    const bool off = env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
    return !off;
}

const bool& eh_enabled_value() {
    static const bool value = read_enabled_from_environment();
    return value;
}

// Read when the platform library loads, so later changes of the environment
// have no effect.
[[maybe_unused]] const bool g_read_at_load = eh_enabled_value();

// Lock-free, so it may be used from a signal handler.
std::atomic<bool> g_terminate_called{false};
std::atomic<bool> g_pass_faults_on{false};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<MAIN_SEH_CALLBACK>::is_always_lock_free);
static_assert(std::atomic<MAIN_TERMINATOR_CALLBACK>::is_always_lock_free);

}  // namespace

std::atomic<MAIN_SEH_CALLBACK> main_seh_callback{nullptr};
std::atomic<MAIN_TERMINATOR_CALLBACK> main_terminator_callback{nullptr};

bool main_eh_enabled() { return eh_enabled_value(); }

bool main_terminate_called(bool set) {
    if (!set) return g_terminate_called.load();
    return g_terminate_called.exchange(true);
}

void main_clear_terminate_called_for_tests() { g_terminate_called.store(false); }

void main_set_pass_faults_on(bool on) { g_pass_faults_on.store(on); }

bool main_pass_faults_on() { return g_pass_faults_on.load(); }
