// Runs one fuzz input's calls with internal errors switched to throwing: an
// internal error is a finding, printed and ended with abort() so the driver
// (and libFuzzer) report the input. Used by the targets whose calls must
// refuse bad bytes with messages, never with a broken invariant.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "noticer/noticer.h"

namespace fuzz_support {

template <class F>
void without_internal_errors(F&& calls) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    try {
        calls();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        std::fprintf(stderr, "internal error: %s (%s:%d)\n", e.text.c_str(), e.file.c_str(), e.line);
        std::abort();
    }
}

}  // namespace fuzz_support
