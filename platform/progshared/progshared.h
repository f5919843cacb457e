// progshared: programming-common helpers of the suite (stand-in): where the
// installation's parts list lies, reading it, and the two number conversions
// that the device index applies to installation data.
//
// The parts list is plain text on disk at
// <device-database root>/programmer/pgm_parts.txt (root: basekit's
// gen_get_device_db_fullpath, so VELLUM_DEVICEDB points tests at a fixture
// folder).
//
// Buffers handed out come from new[]; the caller frees them with delete[].
// Arguments that select behaviours of the suite vellum never asks for are
// accepted and ignored (callers pass false / null).
//
// Used by vellum's device index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class PROGSHARED {
public:
    // The full path of a file of the installation's programmer folder:
    // root + "/programmer/" + name. `kind` selects the suite's binary folder
    // variant; callers pass 0.
    static std::string pgm_get_bin_pgm_parts(int kind, const char* name);

    // The bytes of the file at `path` in a new[] buffer (plus a terminating
    // NUL that `size` does not count); null and size 0 when the file cannot
    // be read.
    static char* read_pgm_parts(const std::string& path, size_t& size);

    // A decimal number, or a hexadecimal one after "0x"/"0X"; blanks around
    // it are ignored. Text that is not such a number (empty, other
    // characters, above 0xFFFFFFFF) gives 0. When `valid` is given it tells
    // whether the text was a number.
    static uint32_t convert_string_to_dword(const char* text, bool is_signed = false, bool* valid = nullptr,
                                            const char* context = nullptr, bool report = false);
    static uint32_t convert_string_to_dword(const std::string& text, bool is_signed = false,
                                            bool* valid = nullptr, const char* context = nullptr,
                                            bool report = false);

    // Hexadecimal digits to bytes: byte 0 from the first two digits. A new[]
    // buffer of *count bytes; null and *count 0 for null text, an odd digit
    // count, a character that is not a hexadecimal digit, or more than
    // `limit` bytes. Empty text gives null and 0 as well.
    static unsigned char* convert_hex_string_to_byte_array(const char* text, uint32_t limit, uint32_t* count,
                                                           bool reverse = false, const char* context = nullptr);
};
