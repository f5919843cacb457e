// Shared by the SVF writer's source files: its internal-error macro
// (module "PGMIO", the writer's source name).
#pragma once

#include "noticer/noticer.h"

#define SVF_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_svf", __LINE__)
