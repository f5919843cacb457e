// timecalc: values with units, used by vellum for frequency conversions
// (PGMIO_FREQUENCY).
//
// BIG_TIME keeps a frequency as an exact decimal number of hertz (a digit
// string and a decimal exponent), so converting between units only moves the
// decimal point and never rounds. It reads texts such as "10 MHz", "10.0 KHz",
// "100kHz" or " 1.5 GHz ": optional blanks (space, tab), a non-negative
// decimal number (digits with at most one '.', an optional leading '+', no
// exponent), optional blanks, then one of the units Hz, kHz, MHz, GHz in any
// letter case, then optional blanks. Any other text (a missing or unknown
// unit, a sign '-', an exponent, trailing junk) is unreadable and gives the
// value 0, so "-5 MHz" reads as 0: a negative frequency is never valid.
#pragma once

#include <cstdint>
#include <string>

class BIG_TIME {
public:
    // Units in which a value can be rendered. Only the frequency units exist
    // in this stand-in; the megahertz unit has the value 9 that callers pass
    // by number. Values 0 to 6 are left free for time units (not supported).
    enum TIME_UNIT : int {
        HZ = 7,
        KHZ = 8,
        MHZ = 9,
        GHZ = 10,
    };

    // The value 0.
    BIG_TIME() = default;
    // Reads `text` as described above. `frequency` is accepted for interface
    // compatibility (every caller passes true); the stand-in reads frequency
    // texts only, whatever its value.
    BIG_TIME(const std::string& text, bool frequency);

    // True when the text given to the constructor was readable.
    bool is_valid() const { return m_valid; }

    // The value in `unit` as a plain decimal text: digits, and a '.' with
    // fraction digits when there are any to show. No sign, exponent, blanks or
    // unit. At least `min_decimals` fraction digits are written (padded with
    // zeros; negative counts as 0, more than 100 as 100). With `exact` true every further
    // significant fraction digit is kept, so the text is the exact value and
    // gen_local_atof reads it back as the double nearest to it; with `exact`
    // false the value is rounded half up to `min_decimals` fraction digits.
    // An unknown unit renders as 0. PGMIO_FREQUENCY calls (MHZ, 2, true): "10 MHz"
    // gives "10.00", "100 kHz" gives "0.10", "12.3456 MHz" gives "12.3456".
    std::string to_string_without_unit(TIME_UNIT unit, int min_decimals, bool exact) const;

private:
    // The value in hertz is the integer m_digits (decimal digits without
    // leading or trailing zeros; empty for zero) times 10^m_exponent.
    std::string m_digits;
    int64_t m_exponent = 0;
    bool m_valid = false;
};
