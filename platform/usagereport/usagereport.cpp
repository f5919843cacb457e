// usagereport stand-in: the usage-report switch (see usagereport.h).
#include "usagereport/usagereport.h"

#include <atomic>

#include "prefstore/prefstore.h"

namespace {
// 0: the setting decides; 1: forced off; 2: forced on.
std::atomic<int> g_forced{0};
}  // namespace

bool mr2_is_enabled() {
    const int forced = g_forced.load();
    if (forced != 0) return forced == 2;
    return cfg_is_on("pgm_usage_report", false);
}

void mr2_test_set_enabled(bool on) { g_forced.store(on ? 2 : 1); }

void mr2_test_clear_enabled() { g_forced.store(0); }
