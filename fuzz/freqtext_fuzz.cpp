// Fuzz target: frequency texts through timecalc's BIG_TIME and back through
// basekit's gen_local_atof, as PGMIO_FREQUENCY uses them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "basekit/basekit.h"
#include "timecalc/timecalc.h"

namespace freqtext_fuzz {

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

// A plain decimal: digits, then optionally '.' and digits.
bool plain_decimal(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 0) return false;
    if (i == s.size()) return true;
    if (s[i] != '.') return false;
    size_t j = i + 1;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    return j == s.size() && j > i + 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    BIG_TIME t(text, true);
    const BIG_TIME::TIME_UNIT units[] = {BIG_TIME::HZ, BIG_TIME::KHZ, BIG_TIME::MHZ, BIG_TIME::GHZ};
    for (auto unit : units) {
        std::string exact = t.to_string_without_unit(unit, 2, true);
        std::string rounded = t.to_string_without_unit(unit, 2, false);
        check(plain_decimal(exact));
        check(plain_decimal(rounded));
        size_t dot = exact.find('.');
        check(dot != std::string::npos && exact.size() - dot - 1 >= 2);  // at least 2 decimals
        check(rounded.find('.') == rounded.size() - 3);                  // exactly 2
        double v = gen_local_atof(exact);
        check(v >= 0.0 && !std::isnan(v));
        if (!t.is_valid()) check(exact == "0.00");
    }
    // Rendering in hertz and reading that back gives the same value.
    if (t.is_valid()) {
        BIG_TIME back(t.to_string_without_unit(BIG_TIME::HZ, 0, true) + " Hz", true);
        check(back.is_valid());
        check(back.to_string_without_unit(BIG_TIME::MHZ, 2, true) ==
              t.to_string_without_unit(BIG_TIME::MHZ, 2, true));
    }
    return 0;
}

}  // namespace freqtext_fuzz
