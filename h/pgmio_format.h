// Safe formatting and debug output of vellum.
//
// pgmio_format(format, args...) formats with printf rules (fmt's printf
// engine) and never fails: when the arguments do not fit the format it
// returns a diagnostic text instead,
//   "ERROR: args not compatible with format string\nformat: <format>\n"
// followed by one "arg[i]: <argument alone>\n" line per argument given.
// It is a thin template that packs its arguments and calls one out-of-line
// function, so its four hundred or so call sites stay small.
//
// pgmio_debug(level, format, ...) hands a trace to noticer's local debug
// channel under the module name "PGMIO"; whether it is shown is noticer's
// decision (see noticer.h: off by default). The library's traces pass the
// fixed format "%s" with a text built by pgmio_format. Hot loops can ask
// pgmio_debug_enabled(level) first, or call pgmio_trace(level, format,
// args...), which formats only when the trace will be shown.
//
// Internal to vellum (not exported). Used by every component of vellum.
#pragma once

#include <fmt/printf.h>

#include <cstddef>
#include <new>
#include <string>

#include "noticer/noticer.h"

// The module name of vellum's traces.
inline constexpr const char* PGMIO_DEBUG_MODULE = "PGMIO";

// Formats with printf rules into out. On any exception of the engine (an
// argument that does not fit its conversion, a missing argument, a malformed
// format) out becomes "(unprintable)" and the result is false. Never throws.
bool pgmio_safe_sprintf(std::string& out, fmt::string_view format, fmt::printf_args args) noexcept;

// Replaces out by the diagnostic text for format and the first count
// arguments of args (see above); an argument that cannot be shown by itself
// gives "(unprintable)" on its line. Never throws (out is left empty only if
// even the fixed text cannot be allocated).
void pgmio_format_args_error(std::string& out, fmt::string_view format, size_t count,
                             fmt::printf_args args) noexcept;

// The one out-of-line step behind pgmio_format: safe_sprintf, and on failure
// the diagnostic text; std::bad_alloc when the text's memory cannot be had.
std::string pgmio_vformat(fmt::string_view format, size_t count, fmt::printf_args args);

template <class... Args>
std::string pgmio_format(fmt::string_view format, const Args&... args) {
    return pgmio_vformat(format, sizeof...(Args), fmt::make_printf_args(args...));
}

// Passes "PGMIO", the level, the format and the arguments to
// msg_local_vdebug and returns its result (whether the trace was shown);
// callers may ignore it.
bool pgmio_debug(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether a trace at this level would be shown (cheap: one atomic load when
// debug output is off).
inline bool pgmio_debug_enabled(unsigned level) {
    return msg_debug_enabled(PGMIO_DEBUG_MODULE, static_cast<MSG_D_LEVEL>(level));
}

// The trace pattern in one call: pgmio_format the text, then
// pgmio_debug(level, "%s", text) -- formatting only when it will be shown.
// A trace line whose text cannot be allocated is dropped (false): a trace
// changes no result, and traces are written from destructors too, where
// an exception would end the process.
template <class... Args>
bool pgmio_trace(unsigned level, fmt::string_view format, const Args&... args) {
    if (!pgmio_debug_enabled(level)) return false;
    std::string text;
    try {
        text = pgmio_format(format, args...);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return pgmio_debug(level, "%s", text.c_str());
}
