// The one export macro of vellum. The library builds with hidden visibility;
// only what is marked PGMIO_EXPORT is part of its dynamic symbol table.
#pragma once

#define PGMIO_EXPORT __attribute__((visibility("default")))
