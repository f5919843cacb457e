// Shared by the STAPL writer's source files: the internal-error macro of
// PGMIO_JAM (module "PGMIO", the writer's source name).
#pragma once

#include "noticer/noticer.h"

#define JAM_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_jam", __LINE__)
