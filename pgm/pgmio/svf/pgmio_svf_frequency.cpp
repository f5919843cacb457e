// PGMIO_SVF's TCK frequency: frequency texts to Hz and back, the highest
// frequency a chain's devices allow, and the settlement of a file's
// frequency from the request, that maximum and the setting "pgm_svf_tck".
#include <cstdio>
#include <cstring>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_msg.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"

namespace {

constexpr uint64_t k_max_hz = 0xFFFFFFFFu;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

uint32_t PGMIO_SVF::convert_frequency_string_to_uint(std::string text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && is_blank(text[i])) ++i;
    // The integer part: a sign or a digit 1-9 or a point must begin it, so
    // a leading 0 and other characters are refused.
    if (i == n || std::strchr("-.123456789", text[i]) == nullptr) return 0;
    bool negative = false;
    size_t j = i;
    if (text[j] == '-') {
        negative = true;
        ++j;
    }
    uint64_t whole = 0;
    for (; j < n && is_digit(text[j]); ++j) {
        whole = whole * 10 + static_cast<uint64_t>(text[j] - '0');
        if (whole > k_max_hz) return 0;  // passes every frequency the writer keeps
    }
    if (negative && whole != 0) return 0;
    while (i < n && (is_digit(text[i]) || text[i] == '-')) ++i;
    // An optional fraction: a point followed by digits.
    std::string fraction;
    if (i < n && text[i] == '.') {
        if (i + 1 >= n || !is_digit(text[i + 1])) return 0;
        ++i;
        while (i < n && is_digit(text[i])) fraction += text[i++];
    }
    // Then only blanks and the unit.
    for (size_t k = i; k < n; ++k)
        if (!is_blank(text[k]) && std::strchr("MmKkHhZz", text[k]) == nullptr) return 0;
    while (i < n && is_blank(text[i])) ++i;
    unsigned exponent;
    auto unit_at = [&](const char* unit) {
        const size_t length = std::strlen(unit);
        if (n - i < length) return false;
        for (size_t k = 0; k < length; ++k)
            if (upper(text[i + k]) != unit[k]) return false;
        return true;
    };
    if (unit_at("MHZ")) {
        exponent = 6;
        i += 3;
    } else if (unit_at("KHZ")) {
        exponent = 3;
        i += 3;
    } else if (unit_at("HZ")) {
        exponent = 0;
        i += 2;
    } else {
        return 0;
    }
    for (; i < n; ++i)
        if (!is_blank(text[i])) return 0;
    uint64_t scale = 1;
    for (unsigned k = 0; k < exponent; ++k) scale *= 10;
    uint64_t value = whole * scale;
    // Fraction digits at their decimal places; those below 1 Hz drop out.
    for (size_t k = 0; k < fraction.size() && k < exponent; ++k) {
        scale /= 10;
        value += static_cast<uint64_t>(fraction[k] - '0') * scale;
    }
    return value > k_max_hz ? 0 : static_cast<uint32_t>(value);
}

std::string PGMIO_SVF::convert_uint_to_frequency_string(long hz) {
    const auto value = static_cast<uint32_t>(hz);
    char text[32];
    if (value / 1000000u != 0)
        std::snprintf(text, sizeof text, "%u.%u MHz", value / 1000000u, (value % 1000000u) / 100000u);
    else
        std::snprintf(text, sizeof text, "%u.%u KHz", value / 1000u, (value % 1000u) / 100u);
    return text;
}

bool PGMIO_SVF::check_tck_frequency(std::string requested, std::string maximum) {
    const uint32_t r = convert_frequency_string_to_uint(requested);
    const uint32_t m = convert_frequency_string_to_uint(maximum);
    const std::string setting = cfg_get_value("pgm_svf_tck");
    if (const uint32_t s = convert_frequency_string_to_uint(setting); s != 0) {
        tck_frequency = s;
        pgmio_post(pgmio_msg_i_using_ini_specified_tck_frequency(setting, requested));
        return true;
    }
    if (r != 0 && m >= r) {
        tck_frequency = r;
        return true;
    }
    if (m != 0)
        pgmio_post(pgmio_msg_e_invalid_frequency(requested, maximum));
    else
        pgmio_post(pgmio_msg_e_mixed_fixed_frequency());
    return false;
}

void PGMIO_SVF::get_max_tck_frequency(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string* text) {
    if (chain == nullptr || text == nullptr) return;
    constexpr uint32_t unlimited = 0xFFFFFFFFu;
    uint32_t limit = unlimited;
    uint32_t fixed = 0;
    auto cap = [&](uint32_t hz, const char* cap_text) {
        if (limit > hz) {
            limit = hz;
            *text = cap_text;
        }
    };
    auto fix = [&](uint32_t hz, const char* fixed_text) {
        if (fixed == 0) {
            fixed = hz;
            limit = hz;
            *text = fixed_text;
        } else if (fixed != hz) {
            limit = 0;
            *text = "0";
        }
    };
    for (PGM_CHAIN_ELEMENT* element : *chain) {
        if (element == nullptr) continue;
        PGMIO_PCF_INFO* info = element->get_pcf_info();
        if (info == nullptr || info->get_pof_filename().empty()) continue;
        const ZOD_AVOICE* device = element->is_sfl() ? element->get_sec_device(0) : element->get_device();
        const unsigned family = device != nullptr ? static_cast<unsigned>(device->get_user_family_type()) : 0;
        const bool fixed_key = element->is_ekp(false) && !element->get_configure_volatile_security_key();
        // Once two fixed frequencies clash the limit stays 0 and only the
        // cap texts can follow; a 0 limit is never raised.
        switch (family) {
            case 6:
            case 60:
            case 61:
                if (fixed_key)
                    fix(10000, "10.0 KHz");
                else
                    cap(33000000, "33.0 MHz");
                break;
            case 10:
            case 15:
            case 51: cap(33000000, "33.0 MHz"); break;
            case 7:
            case 8:
            case 9:
            case 19:
            case 55:
            case 62:
            case 66:
            case 67: {
                const PGMIO_BITFIELD* image = element->get_bitfield();
                const bool jam_fixed = family != 66 && family != 67 && family != 7 && image != nullptr &&
                                       (image->get_jam_device_type() & 0x80u) != 0;
                if (fixed_key || jam_fixed)
                    fix(100000, "100.0 KHz");
                else
                    cap(33000000, "33.0 MHz");
                break;
            }
            case 14:
            case 16:
            case 17:
            case 18:
            case 58:
            case 65:
            case 73: cap(25000000, "25.0 MHz"); break;
            case 48:
            case 69: cap(18000000, "18.0 MHz"); break;
            default: cap(10000000, "10.0 MHz"); break;
        }
    }
}
