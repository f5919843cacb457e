// Safe formatting and debug output; see h/pgmio_format.h.
#include "pgmio_format.h"

#include <cstdarg>
#include <new>
#include <type_traits>

namespace {

// The fmt library's default presentation of one argument by itself
// (integers in decimal, text unchanged, a character as itself, floating
// point in its shortest form). Throws for what cannot be shown (a null text
// pointer, an empty argument slot).
struct ALONE_FORMATTER {
    std::string operator()(fmt::monostate) const { throw fmt::format_error("no argument"); }
    std::string operator()(char c) const { return std::string(1, c); }
    std::string operator()(const char* s) const { return fmt::format("{}", s); }
    std::string operator()(fmt::string_view s) const { return std::string(s.data(), s.size()); }
    std::string operator()(fmt::printf_context::format_arg::handle) const {
        // A user type with a formatter: let the printf engine show it alone.
        return fmt::vsprintf(fmt::string_view("%s"), fmt::printf_args(&arg, 1));
    }
    template <class T>
    std::string operator()(T value) const {
        return fmt::format("{}", value);
    }

    fmt::printf_context::format_arg arg;  // the argument being shown
};

}  // namespace

namespace {

enum class FORMATTED { DONE, UNPRINTABLE, NO_MEMORY };

// pgmio_safe_sprintf, telling memory that could not be had from arguments
// that do not fit.
FORMATTED format_into(std::string& out, fmt::string_view format, fmt::printf_args args) noexcept {
    FORMATTED result = FORMATTED::UNPRINTABLE;
    try {
        out = fmt::vsprintf(format, args);
        return FORMATTED::DONE;
    } catch (const std::bad_alloc&) {
        result = FORMATTED::NO_MEMORY;
    } catch (...) {
    }
    try {
        out = "(unprintable)";
    } catch (...) {
    }
    return result;
}

}  // namespace

bool pgmio_safe_sprintf(std::string& out, fmt::string_view format, fmt::printf_args args) noexcept {
    return format_into(out, format, args) == FORMATTED::DONE;
}

void pgmio_format_args_error(std::string& out, fmt::string_view format, size_t count,
                             fmt::printf_args args) noexcept {
    try {
        out = "ERROR: args not compatible with format string\nformat: ";
        out.append(format.data(), format.size());
        out += '\n';
    } catch (...) {
        out.clear();
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        try {
            std::string line = fmt::format("arg[{}]: ", i);
            try {
                const auto arg = args.get(static_cast<int>(i));
                line += fmt::visit_format_arg(ALONE_FORMATTER{arg}, arg);
                line += '\n';
            } catch (...) {
                line += "(unprintable)\n";
            }
            out += line;
        } catch (...) {
            // Not even the line could be built (out of memory): stop here.
            return;
        }
    }
}

std::string pgmio_vformat(fmt::string_view format, size_t count, fmt::printf_args args) {
    std::string out;
    switch (format_into(out, format, args)) {
        case FORMATTED::DONE:
            break;
        case FORMATTED::UNPRINTABLE:
            pgmio_format_args_error(out, format, count, args);
            break;
        case FORMATTED::NO_MEMORY:
            // A text the caller writes into a file or a message is never
            // stood in for by another when memory fails.
            throw std::bad_alloc();
    }
    return out;
}

bool pgmio_debug(unsigned level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool shown = msg_local_vdebug(PGMIO_DEBUG_MODULE, static_cast<MSG_D_LEVEL>(level), format, args);
    va_end(args);
    return shown;
}
