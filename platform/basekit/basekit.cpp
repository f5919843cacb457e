// basekit stand-in: C-locale numbers, bounded strings, exclusive temporary
// files, installation paths (see basekit.h).
#include "basekit/basekit.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "basekit/no_cancel.h"
#include "heapkit/heapkit.h"

namespace fs = std::filesystem;

namespace {

// Converts text to numbers and back, trims and copies strings within bounds, decodes UTF-8, and
// reports on the running process: its folders, module paths, clock, CPU time and random numbers.
// The signed integer readers share scan_integer and differ in how they saturate its result. Folder
// answers lose their trailing slash, so callers can append "/name". Overrides for tests sit in
// function-local statics read and written under a mutex, or in atomics, and the getters consult
// them before asking the system.
bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Value of an alphanumeric character as a digit (0-35), or 99.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Result of one scan. The sign is kept apart from the magnitude, so each caller can apply its own
// limits. When nothing could be read, any is false and end still points at the start of the text.
struct IntScan {
    unsigned long long magnitude = 0;  // saturated at ULLONG_MAX on overflow
    bool negative = false;
    bool overflow = false;
    bool any = false;           // at least one digit read
    const char* end = nullptr;  // first unread character
};

// The strtol grammar over a NUL-terminated text, digits read by from_chars.
IntScan scan_integer(const char* text, int base) {
    IntScan r;
    r.end = text;
    if (base != 0 && (base < 2 || base > 36)) return r;
    const char* p = text;
    while (is_c_space(*p)) ++p;
    if (*p == '+' || *p == '-') {
        r.negative = *p == '-';
        ++p;
    }
    // The prefix is consumed only when a hex digit follows it. "0xg" therefore reads as the number
    // 0 with end at the 'x', as strtol does. The tests run left to right, so a NUL stops them
    // before a later byte is read.
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        digit_value(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        // The leading '0' is not skipped, because it is itself an octal digit: "0" alone must
        // still count as a number, and "010" gives 8.
        base = p[0] == '0' ? 8 : 10;
    }
    // digit_value gives 99 for the terminating NUL, above the largest base of 36, so the loop
    // cannot run past the end of the text.
    const char* last = p;
    while (digit_value(*last) < base) ++last;
    // A lone sign, or a sign followed by a blank, ends here with end still at the start of the
    // text, not after the sign.
    if (last == p) return r;
    auto [ptr, ec] = std::from_chars(p, last, r.magnitude, base);
    // from_chars leaves its output untouched on overflow but still steps over every matching
    // digit, so the magnitude is filled in here and end is correct without further work.
    if (ec == std::errc::result_out_of_range) {
        r.overflow = true;
        r.magnitude = ULLONG_MAX;
    }
    r.any = true;
    r.end = ptr;
    return r;
}

// Rough decimal order of magnitude of a decimal floating text already
// matched by from_chars: positive means the value is >= 10, so an
// out-of-range result is an overflow; otherwise it is an underflow.
bool decimal_text_is_large(const char* p, const char* end) {
    // Power of ten of the first non-zero digit. "123" gives 2 and "0.005" gives -3; the exponent
    // is added at the end, so "0.5e400" gives -1 + 400 = 399 and counts as large.
    long long order = 0;
    bool found = false;
    long long frac_pos = 0;
    bool in_frac = false;
    for (; p < end; ++p) {
        char c = *p;
        if (c == '.') {
            in_frac = true;
            continue;
        }
        if (!is_digit(c)) break;
        if (!in_frac) {
            if (found) {
                ++order;
            } else if (c != '0') {
                found = true;
                order = 0;
            }
        } else {
            ++frac_pos;
            if (!found && c != '0') {
                found = true;
                order = -frac_pos;
            }
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool neg = false;
        if (p < end && (*p == '+' || *p == '-')) {
            neg = *p == '-';
            ++p;
        }
        long long exp = 0;
        for (; p < end && is_digit(*p); ++p) {
            // Growth stops once exp reaches 100000000, so it stays at or below 999999999 however
            // many digits follow. The loop still walks over the rest of them.
            if (exp < 100000000) exp = exp * 10 + (*p - '0');
        }
        order += neg ? -exp : exp;
    }
    return order > 0;
}

// The size test keeps the root "/" intact, and an empty string stays empty.
std::string strip_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Works on the text of the path, so symbolic links are not resolved: "/opt/a/../b/" becomes
// "/opt/b". If the current folder cannot be read, the path is normalised as given and may stay
// relative. Slashes are stripped last because lexically_normal can leave one at the end.
std::string normal_absolute(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    return strip_trailing_slashes(p.lexically_normal().string());
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

void random_name_part(std::string& out, size_t n) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::vector<unsigned char> bytes(n);
    size_t got = 0;
    while (got < n) {
        // getrandom may deliver fewer bytes than asked, so each round requests only the remainder.
        // A call interrupted by a signal is repeated; another failure leaves the loop for the
        // fallback below.
        ssize_t k = getrandom(bytes.data() + got, n - got, 0);
        if (k <= 0) {
            if (k < 0 && errno == EINTR) continue;
            break;
        }
        got += static_cast<size_t>(k);
    }
    if (got < n) {
        std::random_device rd;
        // Starts at got, so bytes already received from the kernel are kept.
        for (size_t i = got; i < n; ++i) bytes[i] = static_cast<unsigned char>(rd());
    }
    // 32 divides 256, so each letter is produced by exactly 8 byte values and none is favoured.
    // Byte 250, for example, gives index 26, the character '2'.
    for (unsigned char b : bytes) out.push_back(kAlphabet[b & 31u]);
}

// ---- Numbers ---------------------------------------------------------------

double gen_local_atof(const char* text) {
    if (text == nullptr) return 0.0;
    const char* p = text;
    while (is_c_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p == '+' || *p == '-') return 0.0;  // from_chars would take a second '-'
    // from_chars needs an explicit end, and the sign is already consumed because it does not
    // accept a leading '+'.
    const char* end = p + std::strlen(p);
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(p, end, value, std::chars_format::general);
    if (ec == std::errc::invalid_argument) return 0.0;
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same error code, so the matched text
        // itself must tell which one happened.
        value = decimal_text_is_large(p, ptr) ? HUGE_VAL : 0.0;
    }
    // The sign is applied last, so it also reaches the substituted values: "-1e999" gives
    // -HUGE_VAL and "-1e-999" gives -0.0.
    return negative ? -value : value;
}

double gen_local_atof(const std::string& text) { return gen_local_atof(text.c_str()); }

int gen_local_atoi(const char* text) {
    if (text == nullptr) return 0;
    IntScan r = scan_integer(text, 10);
    if (!r.any) return 0;
    if (r.negative) {
        // 2147483648 does not fit in an int, so INT_MIN is returned directly instead of by
        // negation. A scan that overflowed holds ULLONG_MAX and lands here too, which is why the
        // overflow flag need not be tested.
        if (r.magnitude >= static_cast<unsigned long long>(INT_MAX) + 1) return INT_MIN;
        return -static_cast<int>(r.magnitude);
    }
    if (r.magnitude > static_cast<unsigned long long>(INT_MAX)) return INT_MAX;
    return static_cast<int>(r.magnitude);
}

int gen_local_atoi(const std::string& text) { return gen_local_atoi(text.c_str()); }

long gen_local_strtol(const char* text, char** end, int base) {
    if (text == nullptr) {
        if (end != nullptr) *end = nullptr;
        return 0;
    }
    IntScan r = scan_integer(text, base);
    // Set before the early return, so a failed scan also tells the caller where it stopped. The
    // const_cast follows strtol's signature, which takes const text but hands back a plain
    // pointer.
    if (end != nullptr) *end = const_cast<char*>(r.any ? r.end : text);
    if (!r.any) return 0;
    constexpr auto kMax = static_cast<unsigned long long>(LONG_MAX);
    if (r.negative) {
        if (r.overflow || r.magnitude > kMax + 1) {
            // errno is written only on overflow and never cleared, so a caller that wants to
            // detect overflow must set it to 0 before the call.
            errno = ERANGE;
            return LONG_MIN;
        }
        // Exactly LONG_MIN is a valid value and sets no error, but its magnitude does not fit in a
        // long, so it cannot take the negation below.
        if (r.magnitude == kMax + 1) return LONG_MIN;
        return -static_cast<long>(r.magnitude);
    }
    if (r.overflow || r.magnitude > kMax) {
        errno = ERANGE;
        return LONG_MAX;
    }
    return static_cast<long>(r.magnitude);
}

bool gen_atoui_s(const char* text, uint32_t& value) {
    if (text == nullptr) return false;
    const char* p = text;
    while (is_c_space(*p)) ++p;
    const char* digits_end = p;
    while (is_digit(*digits_end)) ++digits_end;
    // Catches empty text, blanks alone, and a leading sign, since a sign is not a digit.
    if (digits_end == p) return false;
    const char* q = digits_end;
    while (is_c_space(*q)) ++q;
    // After the trailing blanks only the terminator may follow, so "12 3" and "12a" are refused.
    if (*q != '\0') return false;
    uint32_t v = 0;
    // Parses into a local, so the caller's value stays as it was when the number is too large, as
    // with 4294967296.
    auto [ptr, ec] = std::from_chars(p, digits_end, v, 10);
    if (ec != std::errc() || ptr != digits_end) return false;
    value = v;
    return true;
}

char* gen_itoa(int value, char* buffer, size_t size, int radix) {
    if (buffer == nullptr || size == 0) return buffer;
    // Written first, so that every failure return below leaves a valid empty string.
    buffer[0] = '\0';
    if (radix < 2 || radix > 36) return buffer;
    char tmp[GEN_ITOA_BUFFER_SIZE];
    std::to_chars_result res;
    if (radix == 10) {
        res = std::to_chars(tmp, tmp + sizeof tmp, value, 10);
    } else {
        // The cast turns a negative value into its 32-bit pattern. The longest result is 32 binary
        // digits, which fits in tmp.
        res = std::to_chars(tmp, tmp + sizeof tmp, static_cast<uint32_t>(value), radix);
    }
    size_t n = static_cast<size_t>(res.ptr - tmp);
    // to_chars writes no terminator, so one byte more than the digits is needed: 255 in base 16 is
    // "ff" and takes a size of at least 3.
    if (res.ec != std::errc() || n + 1 > size) return buffer;
    std::memcpy(buffer, tmp, n);
    buffer[n] = '\0';
    return buffer;
}

// The size is assumed, not checked, so a shorter buffer must go through the overload that takes
// its size.
char* gen_itoa(int value, char* buffer, int radix) {
    return gen_itoa(value, buffer, GEN_ITOA_BUFFER_SIZE, radix);
}

// ---- Strings ---------------------------------------------------------------

int gen_strcmp(const char* a, const char* b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}

int gen_stricmp(const char* a, const char* b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
    const auto* pb = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
    for (;; ++pa, ++pb) {
        int ca = *pa;
        int cb = *pb;
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        // Equal bytes that are zero mean both texts ended together. If one ends earlier, its 0
        // differs from the other byte and makes the shorter text the smaller. Folding to lower
        // case also decides the order against punctuation: '[' (91) sorts before 'A', which is
        // compared as 97.
        if (ca != cb || ca == 0) return ca - cb;
    }
}

size_t gen_strlen(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

std::string gen_ascii_tolower(std::string_view text) { return stl_tolower_copy(text); }

void gen_remove_leading_and_trailing_white_spaces(std::string& text) {
    size_t first = 0;
    while (first < text.size() && is_c_space(text[first])) ++first;
    size_t last = text.size();
    while (last > first && is_c_space(text[last - 1])) --last;
    // For text made only of white space, first has reached the size and last stops there too, so
    // the result is empty.
    text = text.substr(first, last - first);
}

char* gen_remove_leading_and_trailing_white_spaces(char* text) {
    if (text == nullptr) return nullptr;
    size_t len = std::strlen(text);
    size_t first = 0;
    while (first < len && is_c_space(text[first])) ++first;
    size_t last = len;
    while (last > first && is_c_space(text[last - 1])) --last;
    // Source and target overlap, hence memmove. For "  ab " first is 2 and last is 4: two bytes
    // move to the front and the terminator goes to index 2.
    std::memmove(text, text + first, last - first);
    text[last - first] = '\0';
    return text;
}

bool gen_strcpy(char* dst, size_t dst_size, const char* src) {
    if (dst == nullptr || dst_size == 0) return false;
    if (src == nullptr) src = "";
    size_t len = std::strlen(src);
    // Strictly less, to leave room for the terminator: with a dst_size of 4, "abc" fits while
    // "abcd" is cut to "abc" and reported as false. The cut counts bytes, so it can fall inside a
    // UTF-8 character.
    bool fits = len < dst_size;
    size_t n = fits ? len : dst_size - 1;
    std::memmove(dst, src, n);
    dst[n] = '\0';
    return fits;
}

bool gen_strcat(char* dst, size_t dst_size, const char* src) {
    if (dst == nullptr || dst_size == 0) return false;
    // The search is limited to dst_size, where strlen would run on past a buffer that has no
    // terminator.
    const void* nul = std::memchr(dst, '\0', dst_size);
    if (nul == nullptr) {
        dst[0] = '\0';
        return false;
    }
    size_t used = static_cast<size_t>(static_cast<const char*>(nul) - dst);
    // The terminator was found inside the buffer, so at least one byte remains. With "abc" in 8
    // bytes, 5 are left, room for 4 more characters and the NUL.
    return gen_strcpy(dst + used, dst_size - used, src);
}

// ---- Temporary files -------------------------------------------------------

bool bk_read_exactly(int fd, void* into, size_t n) {
    auto* at = static_cast<unsigned char*>(into);
    while (n > 0) {
        const ssize_t got = ::read(fd, at, n);
        if (got < 0 && errno == EINTR) continue;
        // Zero means end of file. Bytes read before a failure stay in the buffer and the file
        // offset has moved, so a caller cannot simply try again from the start.
        if (got <= 0) return false;
        at += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

std::string gen_get_temp_path() {
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && *env != '\0') return strip_trailing_slashes(env);
    return "/tmp";
}

namespace {

// A static inside a function is built on first use, so the lock and the path it guards are ready
// even when called during the start-up of other static objects.
std::mutex& project_dir_lock() {
    static std::mutex lock;
    return lock;
}

std::string& project_dir_override() {
    static std::string path;
    return path;
}

}  // namespace

std::string gen_get_project_dir_path() {
    {
        std::lock_guard<std::mutex> hold(project_dir_lock());
        // The return value is copied while the lock is still held, so a concurrent setter cannot
        // change the string midway.
        if (!project_dir_override().empty()) return project_dir_override();
    }
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    // An empty result means the current folder could not be determined.
    return ec ? std::string() : strip_trailing_slashes(cwd.string());
}

void gen_test_set_project_dir_path(const std::string& path) {
    std::lock_guard<std::mutex> hold(project_dir_lock());
    project_dir_override() = path;
}

// ---- Paths of the installation ---------------------------------------------

std::string gen_get_device_db_fullpath_for_module(const std::string& module_file) {
    // For "/usr/lib/x/libv.so" the folder is "/usr/lib/x", and the candidates become
    // "/usr/lib/devicedb", "/usr/lib/share/vellum/devicedb" and "/usr/share/vellum/devicedb". The
    // first existing one wins, so their order is their priority.
    fs::path lib_dir = fs::path(normal_absolute(module_file)).parent_path();
    const fs::path candidates[] = {
        lib_dir / ".." / "devicedb",
        lib_dir / ".." / "share" / "vellum" / "devicedb",
        lib_dir / ".." / ".." / "share" / "vellum" / "devicedb",
    };
    // Checked in lexical form: "lib/<multiarch>/../.." need not exist on disk
    // for its normalised target to.
    for (const auto& c : candidates) {
        fs::path n = c.lexically_normal();
        if (is_folder(n)) return strip_trailing_slashes(n.string());
    }
    // Nothing was found on disk, so the returned folder need not exist and callers must be ready
    // for opening files in it to fail.
    return strip_trailing_slashes(candidates[1].lexically_normal().string());
}

std::string gen_get_device_db_fullpath() {
    const char* env = std::getenv("VELLUM_DEVICEDB");
    if (env != nullptr && *env != '\0') return normal_absolute(env);
    // The library's own file is found once: dladdr() searches the symbol
    // tables, and the folder is asked for at every device record's look-up.
    static const std::string lib = [] {
        // Passing this function's own address finds the module that contains this code, which need
        // not be the main program. The program's path is the substitute when that look-up fails.
        std::string found = gen_get_module_fullpath(reinterpret_cast<const void*>(&gen_get_device_db_fullpath));
        return found.empty() ? gen_get_module_fullpath() : found;
    }();
    // Only the library path is cached; the candidate folders are tested again on each call, so a
    // folder created later is noticed.
    return gen_get_device_db_fullpath_for_module(lib);
}

std::string gen_get_module_fullpath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string gen_get_module_fullpath(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr ||
        *info.dli_fname == '\0') {
        return "";
    }
    // The loader may report a name relative to the current folder, so it is made absolute here; a
    // later change of folder would alter the answer for such a name.
    return normal_absolute(info.dli_fname);
}

// ---- Miscellaneous ---------------------------------------------------------

namespace {
// Guards both the fixed text and the fixed time below. It is not recursive, so a function holding
// it must not call another that takes it.
std::mutex& date_lock() {
    static std::mutex lock;
    return lock;
}
std::string& date_override() {
    static std::string text;
    return text;
}
// Zero stands for "not fixed", so a test cannot fix the clock at the epoch itself.
std::time_t& time_override() {
    static std::time_t when = 0;
    return when;
}
}  // namespace

void gen_test_set_current_date_and_time(const std::string& text) {
    std::lock_guard<std::mutex> hold(date_lock());
    date_override() = text;
}

void gen_test_set_current_time(std::time_t when) {
    std::lock_guard<std::mutex> hold(date_lock());
    time_override() = when;
}

std::time_t gen_get_current_time() {
    {
        std::lock_guard<std::mutex> hold(date_lock());
        if (time_override() != 0) return time_override();
    }
    return std::time(nullptr);
}

bool gen_local_tm_struct(std::time_t when, std::tm* out) {
    if (out == nullptr) return false;
    *out = std::tm{};
    if (localtime_r(&when, out) != nullptr) return true;
    *out = std::tm{};
    return false;
}

std::string gen_local_strftime(const char* format, std::time_t when) {
    std::tm tm{};
    if (format == nullptr || !gen_local_tm_struct(when, &tm)) return "";
    if (*format == '\0') return "";
    char buf[256];
    // strftime returns 0 when the result and its terminator do not fit, and the buffer is then
    // unspecified. Building the string from n gives "" in that case. Day and month names follow
    // the process locale, unlike those of gen_format_date_and_time.
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string gen_format_date_and_time(std::time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    if (!gen_local_tm_struct(when, &tm)) return "";
    char buf[64];
    // The double remainder keeps the index inside the table even for a negative field: -1 % 7 is
    // -1, plus 7 is 6, which selects "Sat".
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %d", kDays[(tm.tm_wday % 7 + 7) % 7],
                  kMonths[(tm.tm_mon % 12 + 12) % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    return buf;
}

std::string gen_get_current_date_and_time() {
    {
        std::lock_guard<std::mutex> hold(date_lock());
        if (!date_override().empty()) return date_override();
    }
    // Called after the block above has released date_lock, because gen_get_current_time takes the
    // same mutex and would otherwise deadlock. A fixed text takes precedence over a fixed time.
    return gen_format_date_and_time(gen_get_current_time());
}

std::string gen_get_legal_text(const char* prefix) {
    static constexpr const char* kLines[] = {
        "This file was produced by the vellum programming-file tools.",
        "It is provided as is, without warranty of any kind, express or implied.",
        "Its use is subject to the licence of the software that produced it.",
    };
    std::string p = prefix != nullptr ? prefix : "";
    std::string out;
    for (const char* line : kLines) {
        out += p;
        out += line;
        out += '\n';
    }
    return out;
}

uint64_t gen_get_hires_ticks() {
    // The steady clock's starting point is arbitrary, so only differences between two ticks carry
    // meaning, not a single value as a date.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint64_t>(ns.count());
}

uint64_t gen_get_usec_user_and_kernel() {
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    // Seconds are widened to 64 bits before the multiplication, so the product cannot wrap in a
    // narrower type.
    auto usec = [](const timeval& t) { return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_usec); };
    return usec(usage.ru_utime) + usec(usage.ru_stime);
}

namespace {
std::atomic<bool> g_rand_seed_fixed{false};
std::atomic<uint32_t> g_rand_fixed_seed{0};
}  // namespace

GEN_RAND::GEN_RAND(uint32_t seed) {
    // The override is read only at construction, so generators that already exist carry on with
    // their own sequence.
    if (g_rand_seed_fixed.load()) seed = g_rand_fixed_seed.load();
    // splitmix64 of the seed, so that nearby seeds start far apart.
    uint64_t z = uint64_t(seed) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // The lowest bit is forced on because a xorshift state of zero would stay zero and yield
    // nothing but zeros.
    m_state = (z ^ (z >> 31)) | 1u;
}

uint32_t GEN_RAND::get_rand() {
    // xorshift64*: the high half of the product is the well-mixed part.
    m_state ^= m_state >> 12;
    // Each of the three steps is reversible, so a non-zero state never becomes zero. The
    // multiplication below shapes the output only and is not stored back.
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return uint32_t((m_state * 0x2545F4914F6CDD1Dull) >> 32);
}

void GEN_RAND::test_fix_seed(uint32_t seed) {
    // The seed is stored before the flag, so a thread that sees the flag set also sees this seed,
    // not an older one.
    g_rand_fixed_seed.store(seed);
    g_rand_seed_fixed.store(true);
}

void GEN_RAND::test_clear_seed() { g_rand_seed_fixed.store(false); }

namespace {
std::atomic<bool> g_is_ui_process{false};
}  // namespace

bool gen_get_is_ui_process() { return g_is_ui_process.load(); }
void gen_set_is_ui_process(bool on) { g_is_ui_process.store(on); }

std::string gen_toupper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int32_t gen_utf8_char(const std::string& text, size_t pos, size_t& length) {
    // Set before any check, so a caller that receives -1 can step over one byte and resume
    // decoding there.
    length = 1;
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) return c;
    size_t extra = 0;
    uint32_t code = 0;
    // The high bits of the lead byte give the number of continuation bytes, and the mask keeps its
    // payload bits.
    if ((c & 0xE0) == 0xC0) extra = 1, code = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) extra = 2, code = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) extra = 3, code = c & 0x07;
    else return -1;
    // Tested before the loop, so no byte beyond the text is read. With two bytes left and extra
    // equal to 2, the character is cut short.
    if (text.size() - pos <= extra) return -1;
    for (size_t k = 1; k <= extra; ++k) {
        const auto d = static_cast<unsigned char>(text[pos + k]);
        if ((d & 0xC0) != 0x80) return -1;
        // Each continuation byte adds six bits. For E2 82 AC, code goes from 2 to 130 to 8364,
        // which is U+20AC.
        code = (code << 6) | (d & 0x3F);
    }
    // Smallest code point that needs each number of continuation bytes. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static constexpr uint32_t k_min[] = {0, 0x80, 0x800, 0x10000};
    if (code < k_min[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
    length = extra + 1;
    return static_cast<int32_t>(code);
}

bool gen_xml10_char(int32_t code) {
    // The -1 that gen_utf8_char returns for malformed bytes also falls in this branch and gives
    // false, so its result can be passed in directly.
    if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
    return code <= 0xD7FF || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}
