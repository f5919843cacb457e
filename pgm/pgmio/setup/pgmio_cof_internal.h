// Internal helpers of the conversion-setup room (pgmio_cof*.cpp): the
// internal-error check that names the setup's source and module, the
// prompt of the prechecks, their reading of a scheme value and its name, and
// the page number that stands for the current page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "noticer/noticer.h"
#include "pgmio_enums.h"

// A broken invariant of the setup: reports `text` (the failed condition as
// the system names it) and stops.
#define COF_REQUIRE(condition, text)                                                     \
    do {                                                                                 \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_cof", __LINE__); \
    } while (0)

// A page argument that means the setup's current page.
inline constexpr unsigned k_cof_current_page = UINT32_MAX;

// A scheme's name as the checks' messages give it.
inline std::string scheme_name(PGMIO_CONFIG_SCHEME scheme) { return pgmio_config_scheme_name(scheme); }

// Shows a prompt made by a catalog factory and frees it.
inline void cof_prompt(MSG_O* message) {
    std::unique_ptr<MSG_O> owned(message);
    owned->prompt(nullptr);
}

// A scheme from a setup file or an image's mode is an outside value: one
// outside the scheme table is taken as the illegal scheme, whose mode bit no
// device sets, so a mode-bit shift never reaches 32 or goes negative.
inline PGMIO_CONFIG_SCHEME cof_checked_scheme(PGMIO_CONFIG_SCHEME scheme) {
    const int32_t s = static_cast<int32_t>(scheme);
    return s >= 0 && s < PGMIO_CONFIG_SCHEME_COUNT ? scheme : PGMIO_CS_ILLEGAL;
}
