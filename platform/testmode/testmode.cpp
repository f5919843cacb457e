// testmode stand-in: environment variable or test override, read on each call
// so a test that sets the variable sees it at once.
#include "testmode/testmode.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
// -1: follow the environment; 0/1: forced by a test.
std::atomic<int> g_forced{-1};
}  // namespace

bool tst_is_regtest_mode() {
    int forced = g_forced.load();
    if (forced >= 0) return forced == 1;
    return tst_is_regtest_mode_in_environment();
}

bool tst_is_regtest_mode_in_environment() {
    const char* env = std::getenv("VELLUM_REGTEST");
    return env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
}

void tst_set_regtest_mode(bool on) { g_forced.store(on ? 1 : 0); }
