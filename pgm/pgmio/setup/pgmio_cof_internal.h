// Internal helpers of the conversion-setup room (pgmio_cof*.cpp): the
// internal-error check that names the setup's source and module.
#pragma once

#include "noticer/noticer.h"

// A broken invariant of the setup: reports `text` (the failed condition as
// the system names it) and stops.
#define COF_REQUIRE(condition, text)                                                     \
    do {                                                                                 \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_cof", __LINE__); \
    } while (0)
