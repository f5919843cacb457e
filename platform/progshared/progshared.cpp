// progshared stand-in: parts-list location and reading, number conversions.
#include "progshared/progshared.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "basekit/basekit.h"
#include "progshared/progshared_read.h"

// Turns installation and user text into paths, numbers, bytes and list pieces. The number
// conversions all end in digits_to_dword, the one place that checks digits and range; the entry
// points differ only in what they allow around the digits. convert_string_to_dword strips blanks
// first, convert_user_string_to_dword takes the text as it stands, and convert_hex_id_to_dword
// reads base 16 even without a prefix. No state is kept between calls, so they need no order.
std::string PROGSHARED::pgm_get_bin_pgm_parts(int /*kind*/, const char* name) {
    std::string path = gen_get_device_db_fullpath();
    path += "/programmer/";
    // A null name leaves the folder itself, with its trailing slash.
    if (name) path += name;
    return path;
}

char* PROGSHARED::read_pgm_parts(const std::string& path, size_t& size) {
    return progshared_detail::read_whole_file<char>(path, size);
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digits of [begin, end) in `base` (10 or 16) as 32 bits: false when
// there is none, one is not a digit of the base, or the value exceeds
// 0xFFFFFFFF (checked per digit, so no run of digits can wrap).
bool digits_to_dword(const char* begin, const char* end, int base, uint32_t& value) {
    // Cleared before any check, so every failure leaves 0 in the caller's variable.
    value = 0;
    if (begin == end) return false;
    uint64_t result = 0;
    for (const char* p = begin; p < end; ++p) {
        const int digit = base == 16 ? hex_digit(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
        if (digit < 0) return false;
        result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // The running value is at most 0xFFFFFFFF before each step, so times 16 plus 15 still fits
        // 64 bits and the test sees the true result.
        if (result > 0xFFFFFFFFull) return false;
    }
    value = static_cast<uint32_t>(result);
    return true;
}

// Whether [begin, end) opens with "0x"/"0X" followed by at least one more
// character.
bool has_hex_prefix(const char* begin, const char* end) {
    // A bare "0x" is not taken as a prefix; it goes on as digits, where the 'x' fails in either
    // base.
    return end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X');
}

// Decimal digits, or "0x"/"0X" and hexadecimal digits.
bool number_to_dword(const char* begin, const char* end, uint32_t& value) {
    // "0x10" gives 16 and "10" gives 10, while "1F" fails for lack of the prefix.
    if (has_hex_prefix(begin, end)) return digits_to_dword(begin + 2, end, 16, value);
    return digits_to_dword(begin, end, 10, value);
}

}  // namespace

uint32_t PROGSHARED::convert_string_to_dword(const char* text, bool /*is_signed*/, bool* valid,
                                             const char* /*context*/, bool /*report*/) {
    if (valid) *valid = false;
    if (!text) return 0;
    const char* begin = text;
    const char* end = text + std::strlen(text);
    while (begin < end && is_space(*begin)) ++begin;
    while (end > begin && is_space(end[-1])) --end;
    uint32_t value = 0;
    // This 0 looks the same as a converted "0"; only the valid flag tells them apart.
    if (!number_to_dword(begin, end, value)) return 0;
    if (valid) *valid = true;
    return value;
}

uint32_t PROGSHARED::convert_string_to_dword(const std::string& text, bool is_signed, bool* valid,
                                             const char* context, bool report) {
    // Text with an embedded NUL is not a number.
    if (text.find('\0') != std::string::npos) {
        if (valid) *valid = false;
        return 0;
    }
    // The char pointer form measures with strlen, so without the test above "12", a NUL and more
    // text would pass as 12.
    return convert_string_to_dword(text.c_str(), is_signed, valid, context, report);
}

unsigned char* PROGSHARED::convert_hex_string_to_byte_array(const char* text, uint32_t limit, uint32_t* count,
                                                            bool /*reverse*/, const char* /*context*/) {
    if (count) *count = 0;
    if (!text) return nullptr;
    const size_t n_digits = std::strlen(text);
    if (n_digits == 0 || n_digits % 2 != 0) return nullptr;
    const size_t n_bytes = n_digits / 2;
    if (n_bytes > limit) return nullptr;
    // Owned here so that the return on a bad digit frees the buffer; release() hands it over only
    // once every pair is decoded.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[n_bytes]);
    for (size_t i = 0; i < n_bytes; ++i) {
        const int high = hex_digit(text[2 * i]);
        const int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return nullptr;
        // "A5" gives 10 << 4 | 5, which is 165.
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    if (count) *count = static_cast<uint32_t>(n_bytes);
    return bytes.release();
}

bool PROGSHARED::convert_user_string_to_dword(const std::string& text, uint32_t& value) {
    // The length comes from size(), so an embedded NUL is met as a character and refused.
    return number_to_dword(text.data(), text.data() + text.size(), value);
}

bool PROGSHARED::convert_hex_id_to_dword(std::string_view text, uint32_t& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (has_hex_prefix(begin, end)) begin += 2;
    // Base 16 with or without the prefix: "10" gives 16 here, but 10 in
    // convert_user_string_to_dword.
    return digits_to_dword(begin, end, 16, value);
}

bool PROGSHARED::split_string(const std::string& text, const char* separators, bool trim, bool keep_empty,
                              uint32_t max_pieces, std::vector<std::string>& pieces, std::string& error,
                              bool /*report*/) {
    const std::string seps = separators ? separators : "";
    uint32_t taken = 0;
    size_t start = 0;
    while (true) {
        // With no separators the whole text is one piece.
        const size_t stop = seps.empty() ? std::string::npos : text.find_first_of(seps, start);
        std::string piece = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        if (trim) {
            const size_t first = piece.find_first_not_of(" \t\r\n");
            const size_t last = piece.find_last_not_of(" \t\r\n");
            piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
        }
        if (!piece.empty() || keep_empty) {
            // Tested before the append, so exactly max_pieces pieces pass: "a,b,c" with a limit of
            // 2 appends a and b, then fails. Dropped empty pieces do not count, nor do entries the
            // vector held before the call.
            if (taken == max_pieces) {
                error = "more than " + std::to_string(max_pieces) + " pieces";
                return false;
            }
            pieces.push_back(std::move(piece));
            ++taken;
        }
        if (stop == std::string::npos) break;
        // After a trailing separator start equals the text's size, which substr still accepts, so
        // "a," yields "a" and a last empty piece.
        start = stop + 1;
    }
    return true;
}
