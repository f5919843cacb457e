// What the unified JTAG engine's source files share (internal to vellum).
#pragma once

#include <string>
#include <vector>

#include "noticer/noticer.h"

// Internal errors of the engine: module "PGMIO", the engine's source name.
#define UNI_ENGINE_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_jtag_unified_engine", __LINE__)

