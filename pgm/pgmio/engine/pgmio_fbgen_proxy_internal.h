// Internal helpers of the frame-generator and image-assembler bridge
// (pgmio_fbgen_proxy*.cpp): the internal-error check that names the bridge's
// source and module.
#pragma once

#include "noticer/noticer.h"

// A broken invariant of the bridge: reports `text` (the failed condition as
// the system names it) and stops.
#define FBGEN_REQUIRE(condition, text)                                                             \
    do {                                                                                           \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_fbgen_proxy", __LINE__); \
    } while (0)

#include <string>

// The family name of the image assembler's firmware folders: a device's
// family control-file name without its final "_family" (a name that holds
// "_family" anywhere else, or is nothing more, is the internal error
// "Invalid family name", reported as from `source_file`: the bridge's, or
// the engine's for its firmware images). Defined in
// pgmio_fbgen_proxy_cert.cpp.
std::string pgmio_fbgen_eng_family_name(const std::string& family_pcf,
                                        const char* source_file = "pgmio_fbgen_proxy");
