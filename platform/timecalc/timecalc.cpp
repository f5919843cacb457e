// timecalc stand-in: exact decimal frequencies (see timecalc.h).
#include "timecalc/timecalc.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

// Reads a frequency text into a string of decimal digits and a power of ten, then writes it out in
// a chosen unit by placing the decimal point within those digits. No floating point is involved,
// so digits are lost only in the rounding branch of the renderer. The constructor sets the members
// together at its very end; each early return leaves them at their defaults, which render as zero
// and report the value as not valid. This cap limits the requested decimals, not the digits an
// exact rendering may show.
constexpr int kMaxDecimals = 100;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto la = static_cast<unsigned char>(a[i]);
        auto lb = static_cast<unsigned char>(b[i]);
        // Folds ASCII letters by hand, so the result does not depend on the locale.
        if (la >= 'A' && la <= 'Z') la = static_cast<unsigned char>(la - 'A' + 'a');
        if (lb >= 'A' && lb <= 'Z') lb = static_cast<unsigned char>(lb - 'A' + 'a');
        if (la != lb) return false;
    }
    return true;
}

// Power of ten of one unit in hertz, or -1 for a unit that is not known.
int unit_power(BIG_TIME::TIME_UNIT unit) {
    switch (unit) {
        case BIG_TIME::HZ: return 0;
        case BIG_TIME::KHZ: return 3;
        case BIG_TIME::MHZ: return 6;
        case BIG_TIME::GHZ: return 9;
    }
    return -1;
}

// Adds one to a string of decimal digits, growing it when it carries out.
void increment_digits(std::string& digits) {
    // Walks from the last digit and stops at the first that is not 9: "129" becomes "130". When
    // each digit was 9 the loop runs out and a 1 goes in front: "99" becomes "100".
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

}  // namespace

BIG_TIME::BIG_TIME(const std::string& text, bool /*frequency*/) {
    std::string_view s(text);
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i < s.size() && s[i] == '+') ++i;

    std::string int_digits;
    std::string frac_digits;
    bool seen_point = false;
    // Digits on one side of the point are enough, so "1." and ".5" both pass. A second point ends
    // the loop and is then rejected as trailing junk.
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            (seen_point ? frac_digits : int_digits).push_back(c);
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
    }
    if (int_digits.empty() && frac_digits.empty()) return;  // no number

    while (i < s.size() && is_blank(s[i])) ++i;
    size_t unit_start = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    std::string_view unit = s.substr(unit_start, i - unit_start);
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i != s.size()) return;  // trailing junk

    int power;
    if (ascii_iequal(unit, "hz")) {
        power = 0;
    } else if (ascii_iequal(unit, "khz")) {
        power = 3;
    } else if (ascii_iequal(unit, "mhz")) {
        power = 6;
    } else if (ascii_iequal(unit, "ghz")) {
        power = 9;
    } else {
        return;  // missing or unknown unit
    }

    // value = int_digits.frac_digits x 10^power
    //       = (int_digits frac_digits) x 10^(power - frac_digits.size())
    std::string digits = int_digits + frac_digits;
    // "12.3456 MHz" gives the digits 123456 and the exponent 6 - 4 = 2.
    int64_t exponent = static_cast<int64_t>(power) - static_cast<int64_t>(frac_digits.size());
    size_t first = digits.find_first_not_of('0');
    // Zero has a single form, no digits and exponent 0, and is still a valid reading.
    if (first == std::string::npos) {
        digits.clear();
        exponent = 0;
    } else {
        digits.erase(0, first);
        size_t last = digits.find_last_not_of('0');
        // Each trailing zero dropped raises the exponent by one: "10.00 MHz" arrives as 1000 with
        // exponent 4 and is stored as 1 with exponent 7.
        exponent += static_cast<int64_t>(digits.size() - 1 - last);
        digits.erase(last + 1);
    }
    m_digits = std::move(digits);
    m_exponent = exponent;
    m_valid = true;
}

std::string BIG_TIME::to_string_without_unit(TIME_UNIT unit, int min_decimals, bool exact) const {
    size_t decimals = static_cast<size_t>(std::clamp(min_decimals, 0, kMaxDecimals));
    int power = unit_power(unit);

    std::string int_part;
    std::string frac_part;
    if (power < 0 || m_digits.empty()) {
        int_part = "0";
    } else {
        // For 123456 x 10^2 Hz in MHz, e is 2 - 6 = -4, so the last four digits form the fraction:
        // 12 and 3456.
        int64_t e = m_exponent - power;  // value in unit = m_digits x 10^e
        if (e >= 0) {
            int_part = m_digits;
            int_part.append(static_cast<size_t>(e), '0');
        } else {
            size_t n_frac = static_cast<size_t>(-e);
            if (m_digits.size() > n_frac) {
                int_part = m_digits.substr(0, m_digits.size() - n_frac);
                frac_part = m_digits.substr(m_digits.size() - n_frac);
            } else {
                int_part = "0";
                // Zeros fill the gap between the point and the first digit: 1 kHz in MHz has e =
                // -3 and one digit, so two zeros precede it, giving "001".
                frac_part.assign(n_frac - m_digits.size(), '0');
                frac_part += m_digits;
            }
        }
    }

    if (!exact && frac_part.size() > decimals) {
        // The first dropped digit alone decides half-up rounding, as the value is never negative.
        bool round_up = frac_part[decimals] >= '5';
        frac_part.resize(decimals);
        if (round_up) {
            // The parts are joined so that a carry can cross the point: 9.996 at two decimals
            // becomes 999, then 1000, which splits into 10 and 00. The split counts from the right
            // because the carry may add a digit.
            std::string all = int_part + frac_part;
            increment_digits(all);
            int_part = all.substr(0, all.size() - decimals);
            frac_part = all.substr(all.size() - decimals);
        }
    }
    if (frac_part.size() < decimals) frac_part.append(decimals - frac_part.size(), '0');

    if (frac_part.empty()) return int_part;
    return int_part + "." + frac_part;
}
