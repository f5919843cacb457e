// progshared: text helpers of the stand-in: case-blind comparison, the
// little-endian word load, hexadecimal words, whole-file and line reading.
// Declared in progshared.h.
//
// Callers: the engine's generator bridge (option-bit values as hexadecimal
// words, a device's control-file name "none", descriptor markers, the edit
// scripts' trace lines), the certificate and loader readers, the writers.
#include <memory>
#include <string>

#include "basekit/byte_order.h"
#include "progshared/progshared.h"
#include "progshared/progshared_read.h"

namespace {

// Works on ASCII alone and ignores the locale; bytes outside A to Z, including those of UTF-8
// sequences, pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool PROGSHARED::compare_string(std::string_view a, std::string_view b, bool case_sensitive) {
    if (a.size() != b.size()) return false;
    if (case_sensitive) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// The lowest byte comes first: 78 56 34 12 loads as 0x12345678. No length is passed, so the caller
// must make sure that four bytes are there.
uint32_t PROGSHARED::get_dword(const unsigned char* bytes) { return gen_load_le32(bytes); }

uint64_t PROGSHARED::get_qword(const unsigned char* bytes) { return gen_load_le64(bytes); }

void PROGSHARED::put_dword(unsigned char* bytes, uint32_t value) { gen_store_le32(bytes, value); }

void PROGSHARED::put_word(unsigned char* bytes, uint16_t value) { gen_store_le16(bytes, value); }

// digits is a minimum width and never cuts the number: 0x1A2B with 6 digits gives "001a2b", with 2
// it gives "1a2b".
std::string PROGSHARED::convert_dword_to_hex_string(uint32_t value, int digits, bool upper_case) {
    const char* alphabet = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[8];
    int n = 0;
    // Collects digits from the lowest up; the test at the end makes 0 yield one "0". A 32-bit
    // value has at most eight such digits, which is the size of the array.
    do {
        reversed[n++] = alphabet[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string text;
    if (digits > n) text.assign(static_cast<size_t>(digits - n), '0');
    while (n > 0) text.push_back(reversed[--n]);
    return text;
}

// The caller owns the new[] buffer and frees it with delete[]. An empty file gives a non-null
// buffer with size 0, so test the pointer, not the size, for failure.
unsigned char* PROGSHARED::pgm_open_input_bin_file(const std::string& path, size_t& size) {
    return progshared_detail::read_whole_file<unsigned char>(path, size);
}

bool PROGSHARED::pgm_open_input_file(const std::string& path, std::vector<std::string>& lines, int /*kind*/,
                                     bool keep_empty, bool trim) {
    // Cleared before the read, so a failed call leaves no old lines behind.
    lines.clear();
    size_t size = 0;
    std::unique_ptr<char[]> text(progshared_detail::read_whole_file<char>(path, size));
    if (!text) return false;
    std::string_view rest(text.get(), size);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // When no LF is left, end is npos and substr takes the whole remainder, so an unterminated
        // last line is kept.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim) {
            const size_t first = line.find_first_not_of(" \t\r");
            line = first == std::string_view::npos ? std::string_view()
                                                    : line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        }
        // Tested after trimming, so with trim a line of blanks counts as empty. "a\n\nb\n" gives
        // "a", "", "b" with keep_empty and "a", "b" without; the final LF adds no line.
        if (!line.empty() || keep_empty) lines.emplace_back(line);
    }
    return true;
}
