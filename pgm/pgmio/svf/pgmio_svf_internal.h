// Shared by the SVF writer's source files: its internal-error macro
// (module "PGMIO", the writer's source name).
#pragma once

#include "noticer/noticer.h"

#define SVF_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_svf", __LINE__)

// Owns a stream that the statement layer's stream builders allocate with
// new[] (make_first_to_last_shift_stream and the others); released when the
// scope ends.
struct SVF_STREAM {
    unsigned char* bytes = nullptr;
    SVF_STREAM() = default;
    SVF_STREAM(const SVF_STREAM&) = delete;
    SVF_STREAM& operator=(const SVF_STREAM&) = delete;
    ~SVF_STREAM() { delete[] bytes; }
    const char* text() const { return reinterpret_cast<const char*>(bytes); }
};
