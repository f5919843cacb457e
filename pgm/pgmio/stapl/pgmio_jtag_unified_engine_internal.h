// What the unified JTAG engine's source files share (internal to vellum).
#pragma once

#include <string>
#include <vector>

#include "noticer/noticer.h"

class PGMALGO_INFO_PROC;

// Internal errors of the engine: module "PGMIO", the engine's source name.
#define UNI_ENGINE_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_jtag_unified_engine", __LINE__)

// Releases every distinct procedure of the engine's procedure list and
// every distinct parameter of those procedures exactly once: a procedure
// shared by two parents, or listed again as a flagged duplicate, is met
// more than once.
void uni_engine_release_procs(const std::vector<PGMALGO_INFO_PROC*>& procs);
