// The checksum switch of the fuzz targets that read hexadecimal-record files
// (hex_reader, flash_user_inputs): the reader refuses a record whose last
// byte does not complete the sum of its bytes to zero, so nearly every
// mutation of a record would stop at that check. With the switch set, a
// target rewrites each record's checksum first, and the mutation reaches
// the code behind the check.
#pragma once

#include <cstddef>
#include <string>

namespace fuzz_support {

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Rewrites the last two digits of every line of the form ":" + hexadecimal
// digits (an even count of them, at least 10) with the checksum its bytes
// need; other lines are left as they are.
inline void repair_hex_checksums(std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::size_t last = end;
        while (last > pos && (text[last - 1] == '\r' || text[last - 1] == ' ')) --last;
        const std::size_t digits = last > pos ? last - pos - 1 : 0;
        if (last > pos && text[pos] == ':' && digits >= 10 && digits % 2 == 0) {
            unsigned sum = 0;
            bool ok = true;
            for (std::size_t i = pos + 1; i + 2 < last; i += 2) {
                const int hi = hex_digit(text[i]);
                const int lo = hex_digit(text[i + 1]);
                if (hi < 0 || lo < 0) ok = false;
                sum += static_cast<unsigned>(hi * 16 + lo);
            }
            if (ok) {
                const unsigned c = (0x100 - (sum & 0xFF)) & 0xFF;
                text[last - 2] = hex[c >> 4];
                text[last - 1] = hex[c & 15];
            }
        }
        pos = end + 1;
    }
}

}  // namespace fuzz_support
