// basekit: string, number, temporary-file and module-path helpers.
//
// Numbers are read and written in the C locale whatever the process locale
// (std::from_chars / std::to_chars); no input, however long or large, causes
// undefined behaviour: out-of-range values saturate as documented per function.
//
// Environment:
//   TMPDIR           the temporary folder (gen_get_temp_path), else "/tmp".
//   VELLUM_DEVICEDB  the device-database folder (gen_get_device_db_fullpath),
//                    else a folder found relative to the platform library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <ctime>

// ---- Numbers ---------------------------------------------------------------

// Like atof in the C locale: skips leading white space, then reads the longest
// prefix that is a decimal floating-point number (optional sign, digits with
// an optional '.', optional exponent; also "inf"/"nan"). Nothing readable
// gives 0.0; a magnitude too large gives +/-HUGE_VAL, one too small +/-0.0.
// Null gives 0.0.
double gen_local_atof(const char* text);
double gen_local_atof(const std::string& text);

// Like atoi: leading white space, optional sign, decimal digits; stops at the
// first other character ("2.0" gives 2). Nothing readable gives 0. Values
// beyond the int range saturate at INT_MIN / INT_MAX. Null gives 0.
int gen_local_atoi(const char* text);
int gen_local_atoi(const std::string& text);

// Like strtol: leading white space, optional sign, an optional "0x"/"0X"
// prefix when base is 16 or 0, base 0 choosing 16 ("0x"), 8 (leading "0") or
// 10. Bases 2 to 36 and 0 are accepted; another base reads nothing. `end`
// (may be null) receives the first unread character, or `text` itself when
// nothing was read. Overflow saturates at LONG_MIN / LONG_MAX and sets errno
// to ERANGE. Null gives 0.
long gen_local_strtol(const char* text, char** end, int base);

// Reads an unsigned 32-bit decimal number: optional blanks, decimal digits
// (no sign), optional blanks, nothing else. On success stores it and returns
// true; otherwise (null, empty, other characters, above 4294967295) returns
// false and leaves `value` unchanged.
bool gen_atoui_s(const char* text, uint32_t& value);

// Writes `value` in base `radix` (2 to 36, lower-case digits) into `buffer`,
// NUL-terminated, and returns `buffer`. As the runtime's itoa does, base 10
// writes the value signed and every other base writes its 32-bit two's
// complement pattern unsigned (-1 in base 16 is "ffffffff"). The first form
// needs a buffer of GEN_ITOA_BUFFER_SIZE (34) bytes; the second never writes
// more than `size` bytes (a value that does not fit gives "" when size > 0).
// A radix outside 2..36 writes "".
constexpr size_t GEN_ITOA_BUFFER_SIZE = 34;
char* gen_itoa(int value, char* buffer, int radix);
char* gen_itoa(int value, char* buffer, size_t size, int radix);

// ---- Strings ---------------------------------------------------------------

// strcmp / ASCII case-insensitive strcmp (only A-Z fold); null reads as "".
// The result is negative, 0 or positive, comparing bytes as unsigned.
int gen_strcmp(const char* a, const char* b);
int gen_stricmp(const char* a, const char* b);
// strlen; null gives 0.
size_t gen_strlen(const char* text);
// A copy of `text` with A-Z lower-cased; every other byte (UTF-8 included)
// unchanged: the same folding as gen_stricmp (heapkit's stl_tolower_copy).
std::string gen_ascii_tolower(std::string_view text);

// Removes leading and trailing white space (space, \t, \n, \v, \f, \r).
// The string form works in place; the char* form moves the text to the start
// of its buffer in place and returns the buffer (null stays null).
void gen_remove_leading_and_trailing_white_spaces(std::string& text);
char* gen_remove_leading_and_trailing_white_spaces(char* text);

// Bounded strcpy / strcat: `dst_size` is the whole size of `dst` in bytes.
// They never write past it, always leave `dst` NUL-terminated when
// dst_size > 0 (a source that does not fit is cut), and return true only when
// the whole source fitted. A `dst` that holds no NUL within dst_size is
// emptied by strcat, which then returns false. Null source reads as "";
// null dst or dst_size 0 writes nothing and returns false.
bool gen_strcpy(char* dst, size_t dst_size, const char* src);
bool gen_strcat(char* dst, size_t dst_size, const char* src);

// ---- Descriptors -----------------------------------------------------------

// Reads exactly `n` bytes from `fd` into `into`, reads interrupted by a
// signal taken up again: false when the file ends first or a read fails.
bool bk_read_exactly(int fd, void* into, size_t n);

// ---- Temporary files -------------------------------------------------------

// The temporary folder: $TMPDIR when set and not empty, else "/tmp"; never
// with a trailing '/' (except the root itself).
std::string gen_get_temp_path();

// The project folder: the current folder (absolute, without a trailing '/'
// except the root), or the folder a test set with
// gen_test_set_project_dir_path. The processor-system hand-off writer puts
// its "hps_isw_handoff/" folder under it.
std::string gen_get_project_dir_path();
// Test hook: makes gen_get_project_dir_path answer `path`; "" restores the
// current folder.
void gen_test_set_project_dir_path(const std::string& path);

// Side files a request makes for itself go to its private side folder
// (GEN_SIDE_FOLDER, basekit/side_folder.h), never loose in the temporary
// folder.
//
// Appends `n` random characters of a 32-letter alphabet (a-z, 2-7) from the
// OS generator (getrandom), falling back to std::random_device: the random
// part of a file name that cannot be predicted.
void random_name_part(std::string& out, size_t n);


// ---- Paths of the installation ---------------------------------------------

// The device-database folder, without a trailing '/' (callers append
// "/programmer/..."):
//   1. $VELLUM_DEVICEDB when set and not empty (made absolute and normalised);
//   2. else found from the folder L that holds the platform library
//      (libvellum_platform.so, found with dladdr; libvellum sits in a sibling
//      folder of the same parent), see gen_get_device_db_fullpath_for_module.
// Read on every call, so a changed environment is seen at once.
std::string gen_get_device_db_fullpath();

// Step 2 above for a given library file (exposed for tests): with L its
// folder, the first of these that is a folder:
//   L/../devicedb                 (build tree: <build>/platform/lib... ->
//                                  <build>/devicedb)
//   L/../share/vellum/devicedb    (install: <prefix>/lib -> <prefix>/share)
//   L/../../share/vellum/devicedb (install: <prefix>/lib/<multiarch>)
// and when none is, the install form L/../share/vellum/devicedb. Normalised.
std::string gen_get_device_db_fullpath_for_module(const std::string& module_file);

// The full path of the running program (/proc/self/exe); "" when unknown.
std::string gen_get_module_fullpath();
// The full path of the executable or shared library that holds `address`
// (dladdr); "" when unknown.
std::string gen_get_module_fullpath(const void* address);

// ---- Miscellaneous ---------------------------------------------------------

// The text with ASCII letters a-z upper-cased; other bytes (UTF-8 included)
// are kept.
std::string gen_toupper(const std::string& text);

// The character of UTF-8 `text` that starts at byte `pos` (below its size):
// its code point, with its byte count in `length`. -1 (length 1) where the
// bytes there are no well-formed UTF-8 character: a stray continuation or
// invalid lead byte, a sequence cut short, an overlong form, a surrogate or a
// value past U+10FFFF. Used by the writers of XML files.
int32_t gen_utf8_char(const std::string& text, size_t pos, size_t& length);
// Whether XML 1.0 can carry the code point (its Char production: tab, line
// feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF).
bool gen_xml10_char(int32_t code);

// Local date and time as "Www Mmm dd hh:mm:ss yyyy" (the C asctime layout,
// English names, no newline), e.g. "Tue Mar 05 09:07:03 2024".
std::string gen_get_current_date_and_time();
// Test hook: makes gen_get_current_date_and_time answer `text`; "" restores
// the clock (reports compared with golden texts).
void gen_test_set_current_date_and_time(const std::string& text);

// The current time: the clock's, or the time fixed by
// gen_test_set_current_time. gen_get_current_date_and_time (when no text is
// fixed) and the callers of the local-time helpers below read it.
std::time_t gen_get_current_time();
// Test hook: fixes the current time at `when` for gen_get_current_time and
// gen_get_current_date_and_time; 0 restores the clock.
void gen_test_set_current_time(std::time_t when);
// `when` in the asctime layout of gen_get_current_date_and_time, local time
// (file modification times); "" when the time cannot be converted.
std::string gen_format_date_and_time(std::time_t when);
// `when` broken down in local time (localtime_r); false, with `out` zeroed,
// when the time cannot be converted.
bool gen_local_tm_struct(std::time_t when, std::tm* out);
// `when` formatted in local time by strftime's `format` (at most 255
// characters of result); "" when the time cannot be converted or the result
// does not fit.
std::string gen_local_strftime(const char* format, std::time_t when);

// The legal notice written into generated files: each line is `prefix`, the
// line's text and "\n". Null prefix reads as "".
std::string gen_get_legal_text(const char* prefix);

// A monotonic high-resolution tick count (nanoseconds of the steady clock).
uint64_t gen_get_hires_ticks();

// The CPU time the process has used so far, user plus kernel, in
// microseconds (getrusage; 0 when it cannot be read). A seed, not a clock.
uint64_t gen_get_usec_user_and_kernel();

// A seeded pseudo-random generator: the same seed gives the same sequence.
// Used for the random bit pairs of the conversion engine's flip-bit list and
// the random data of encryption. Not for keys of real secrets.
class GEN_RAND {
public:
    explicit GEN_RAND(uint32_t seed);
    // The next number of the sequence, 0 to 0xFFFFFFFF.
    uint32_t get_rand();

    // Test hook: while set, every new generator takes `seed` instead of the
    // one it is given, so tests see a fixed sequence; test_clear_seed ends it.
    static void test_fix_seed(uint32_t seed);
    static void test_clear_seed();

private:
    uint64_t m_state;
};

// Whether the process is an interactive one (yes/no questions are asked
// only then). False unless switched on: brenna is a batch program; tests and
// interactive hosts set it.
bool gen_get_is_ui_process();
void gen_set_is_ui_process(bool on);
