// Fuzz target: the settings-store reader (prefstore) on arbitrary bytes.
// The input is parsed as a settings file; every name that a line could
// define is then queried through the three readers, which must agree with
// each other and with the name's other letter case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "prefstore/prefstore.h"

namespace ini_fuzz {

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    cfg_test_load_ini_text(text);

    size_t pos = 0;
    int lines = 0;
    while (pos <= text.size() && lines < 64) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        size_t eq = line.find('=');
        std::string name(line.substr(0, eq == std::string_view::npos ? line.size() : eq));
        std::string value = cfg_get_value(name);
        check(cfg_get_value(upper(name)) == value);
        bool on_false = cfg_is_on(name, false);
        bool on_true = cfg_is_on(name, true);
        check(on_false == on_true || (!on_false && on_true));  // only the default differs
        int a = cfg_get_int_value(name, 7);
        int b = cfg_get_int_value(name, 8);
        check(a == b || (a == 7 && b == 8));
        if (value.empty()) check(a == 7 && b == 8 && !on_false && on_true);
        ++lines;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    cfg_close_ini_file();
    return 0;
}

}  // namespace ini_fuzz
