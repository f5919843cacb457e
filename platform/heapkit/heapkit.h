// heapkit: the memory-manager stand-in.
//
// Module tags (MEM_INITIALIZER registers a tag for as long as it lives, and
// the tags can be queried), ASCII case folding of texts, a bounded printf
// into a std::string, and the memory-guard check (always passes: the stand-in
// keeps no guarded heap). The chunk allocator comes with persistence.
//
// Used by vellum (its "PGMIO" tag at load) and brenna ("KVT_CMD",
// "KVT_COMMON"). Tags are process-wide, so this lives in the shared platform
// library.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Registers a module tag with the memory manager; the destructor removes it.
// A tag registered twice is held twice (removed once per destructor).
class MEM_INITIALIZER {
public:
    explicit MEM_INITIALIZER(const char* module_tag);
    ~MEM_INITIALIZER();
    MEM_INITIALIZER(const MEM_INITIALIZER&) = delete;
    MEM_INITIALIZER& operator=(const MEM_INITIALIZER&) = delete;

    // Whether a tag is registered now (exact, case-sensitive match).
    static bool is_registered(std::string_view module_tag);
    // Every tag registered now, in registration order.
    static std::vector<std::string> registered_tags();

private:
    std::string m_tag;
};

class MEM_MANAGER {
public:
    // Checks the heap's guard words; the stand-in has none, so it passes.
    static bool check_memory_guards() { return true; }
};

// ASCII case folding; bytes outside A-Z/a-z (UTF-8 included) are unchanged.
char stl_tolower(char c);
char stl_toupper(char c);
// In place on a text.
void stl_tolower(std::string& text);
void stl_toupper(std::string& text);
// On a copy (for const or temporary texts).
[[nodiscard]] std::string stl_tolower_copy(std::string_view text);
[[nodiscard]] std::string stl_toupper_copy(std::string_view text);

namespace MEM_DETAIL {
// printf into a text, replacing its content; returns the text. Bounded: the
// length is measured first, so nothing is written past the buffer. A format
// error (vsnprintf < 0) leaves the text empty.
std::string& stl_raw_sprintf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string& stl_raw_vsprintf(std::string& out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
}  // namespace MEM_DETAIL
