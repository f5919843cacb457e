// progshared: bytes as hexadecimal text (PROGSHARED::
// convert_byte_array_to_hex_string). Used by vellum for the value shown in
// its changed-option-bit warning.
#include <string>

#include "progshared/progshared.h"

std::string PROGSHARED::convert_byte_array_to_hex_string(const unsigned char* data, uint32_t n, bool upper_case,
                                                         bool last_byte_first) {
    if (data == nullptr || n == 0) return {};
    const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(size_t{n} * 2);
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char b = data[last_byte_first ? n - 1 - i : i];
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}
