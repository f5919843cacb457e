// Fuzz target: the key-file reader of the generation road on arbitrary
// bytes. The first byte picks the key width (32 or 64 digits) and whether
// a key name is asked for; the rest is the file. A key found lies inside
// the text and has exactly the asked number of hexadecimal digits; a
// refusal always gives a reason, and no reason quotes the file's digits.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "genshared/kvt_util_security.h"

namespace key_file_fuzz {

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t digits = (data[0] & 1) ? 64 : 32;
    const std::string id = (data[0] & 2) ? "k1" : "";
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view hex;
    std::string reason;
    if (kvt_find_key(text, id, digits, hex, reason)) {
        check(reason.empty() && hex.size() == digits);
        check(hex.data() >= text.data() && hex.data() + hex.size() <= text.data() + text.size());
        for (const char c : hex) check(std::isxdigit(static_cast<unsigned char>(c)) != 0);
    } else {
        check(!reason.empty());
        // A reason may name the key asked for and count lines and digits,
        // never quote the file's digits: no run of 8 or more hexadecimal
        // digits of the file appears in it. (A run that short cannot come
        // from a count: lines and digits of a 1 MiB file have at most 7.)
        for (size_t at = 0; at < text.size();) {
            size_t end = at;
            while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
            if (end - at >= 8) check(reason.find(text.substr(at, end - at)) == std::string::npos);
            at = end == at ? at + 1 : end;
        }
    }
    return 0;
}

}  // namespace key_file_fuzz
