// Placeholder translation unit so libvellum links before its components land.
#include "pgmio_export.h"

extern "C" PGMIO_EXPORT const char* pgmio_library_name() { return "vellum"; }
