// heapkit stand-in (see heapkit.h).
#include "heapkit/heapkit.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

// Keeps a process-wide list of module tags, and separately offers ASCII case folding and printf
// formatting that share no state with it. A MEM_INITIALIZER adds its tag on construction and takes
// one out on destruction, while the two static queries read the same list, each under its mutex.
// The in-place and copying case functions all end in the single-character ones.
struct TAGS {
    std::mutex mutex;
    std::vector<std::string> tags;
};

// Never destroyed: MEM_INITIALIZER objects of other libraries may be
// destroyed after this library's statics at process exit.
TAGS& tags() {
    static TAGS* t = new TAGS;
    return *t;
}

}  // namespace

MEM_INITIALIZER::MEM_INITIALIZER(const char* module_tag) : m_tag(module_tag ? module_tag : "") {
    TAGS& t = tags();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.tags.push_back(m_tag);
}

MEM_INITIALIZER::~MEM_INITIALIZER() {
    TAGS& t = tags();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = std::find(t.tags.rbegin(), t.tags.rend(), m_tag);
    // Searching backwards removes the newest equal entry, so {A, B, A} becomes {A, B}. A reverse
    // iterator's base() is one element past it, hence the std::next before converting.
    if (it != t.tags.rend()) t.tags.erase(std::next(it).base());
}

bool MEM_INITIALIZER::is_registered(std::string_view module_tag) {
    TAGS& t = tags();
    std::lock_guard<std::mutex> lock(t.mutex);
    return std::find(t.tags.begin(), t.tags.end(), module_tag) != t.tags.end();
}

std::vector<std::string> MEM_INITIALIZER::registered_tags() {
    TAGS& t = tags();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The copy is made before the lock is released, so callers can walk it while other threads
    // register tags.
    return t.tags;
}

char stl_tolower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char stl_toupper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void stl_tolower(std::string& text) {
    for (char& c : text) c = stl_tolower(c);
}
void stl_toupper(std::string& text) {
    for (char& c : text) c = stl_toupper(c);
}

std::string stl_tolower_copy(std::string_view text) {
    std::string r(text);
    stl_tolower(r);
    return r;
}
std::string stl_toupper_copy(std::string_view text) {
    std::string r(text);
    stl_toupper(r);
    return r;
}

namespace MEM_DETAIL {

std::string& stl_raw_vsprintf(std::string& out, const char* format, va_list args) {
    // Arguments must not point into out, since its text is dropped before they are read.
    out.clear();
    if (format == nullptr) return out;
    char small[256];
    va_list copy;
    // vsnprintf uses up the list it is given, so each pass gets its own copy of args.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return out;
    // Strictly less, to leave room for the NUL: 255 characters fit in small, 256 take the second
    // pass.
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
        return out;
    }
    // Second pass into a buffer of the measured size (+1 for the NUL that
    // vsnprintf always writes).
    out.resize(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    const int m = std::vsnprintf(out.data(), out.size(), format, copy);
    va_end(copy);
    // Cuts off the NUL, leaving 300 characters of the 301 bytes when n is 300.
    out.resize(m < 0 ? 0 : std::min(static_cast<size_t>(m), static_cast<size_t>(n)));
    return out;
}

std::string& stl_raw_sprintf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    stl_raw_vsprintf(out, format, args);
    va_end(args);
    return out;
}

}  // namespace MEM_DETAIL
