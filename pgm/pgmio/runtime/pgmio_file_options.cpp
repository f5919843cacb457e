// PGMIO_FILE_OPTIONS, PGMIO_OPTION and PGMIO_FREQUENCY.
//
// For safety, set_clock_divisor stores 0 in options 24 and 22 when the
// truncated value is not finite or not within 0..0xFFFFFFFF (a divisor of 0,
// a negative or NaN divisor, a tiny one), where converting such a value to a
// 32-bit word would be undefined.
#include "pgmio_file_options.h"

#include <cmath>
#include <utility>

#include "basekit/basekit.h"
#include "noticer/noticer.h"
#include "timecalc/timecalc.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_options_error_source[] = "pgm/pgmio/pgmio_file_options";

namespace {

// set_option_value and get_option_value find entries by these keys alone, so two constants sharing
// a number would overwrite each other's value.
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_DATA_WIDTH{1};
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_PROG_RES{2};
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_USE_INTERNAL_CLOCK{5};
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_USE_EXTERNAL_CLOCK{6};
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_EPROM_JTAG_CODE{10};
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_LOW_VOLTAGE{15};
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_SCLKDIV{22};
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_CCLKDIV{24};
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_CCLKDIV15{26};
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_CCLKDIV25{27};
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_USE_COMPRESSION{28};
constexpr PGMIO_PCF_OPTIONS_ENUM KEY_CLOCK_FREQUENCY_BITS{29};

// A double truncated towards zero as a 32-bit word; 0 when the result is not
// finite or does not fit.
uint32_t truncated_word(double value) {
    // Truncating before the range test lets 4294967295.7 pass as 4294967295, and turns -0.5 into
    // -0.0, which is not below 0.0 and converts to 0.
    const double t = std::trunc(value);
    if (!std::isfinite(t) || t < 0.0 || t > 4294967295.0) return 0;
    return static_cast<uint32_t>(t);
}

// The low byte goes first, so bit k of the word becomes bit k of the array on any byte order.
// n_bits must not exceed 32, as only four bytes are supplied.
PGM_BIT_ARRAY word_bits(uint32_t word, unsigned int n_bits) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                    static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
    return PGM_BIT_ARRAY(bytes, n_bits, 0);
}

PGM_BIT_ARRAY flag_bit(bool flag) {
    const unsigned char byte = flag ? 1 : 0;
    // This constructor copies the bit, so the result does not refer to the local byte after the
    // return.
    return PGM_BIT_ARRAY(&byte, 1, 0);
}

}  // namespace

PGMIO_OPTION::PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM key, bool flag, unsigned int n_bits) : m_option(key) {
    if (n_bits != 1) MSG_INTERNAL_ERROR::report("n_bits == 1", "PGMIO", k_options_error_source, __LINE__);
    m_value = flag_bit(flag);
}

PGMIO_OPTION::PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM key, uint32_t word, unsigned int n_bits) : m_option(key) {
    if (n_bits > 32)
        MSG_INTERNAL_ERROR::report("n_bits <= (8 * sizeof(DWORD))", "PGMIO", k_options_error_source, __LINE__);
    // Keeps the low n_bits of the word: 0x1F with a width of 4 is stored as 0xF.
    m_value = word_bits(word, n_bits);
}

PGMIO_OPTION::PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM key, const unsigned char* bytes, unsigned int n_bits)
    : m_option(key), m_value(bytes, n_bits, 0) {}

PGMIO_OPTION::PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM key, const PGM_BIT_ARRAY& bits) : m_option(key), m_value(bits) {}

PGMIO_OPTION::PGMIO_OPTION(const PGMIO_OPTION& other) = default;

PGMIO_OPTION::~PGMIO_OPTION() = default;

PGMIO_OPTION& PGMIO_OPTION::operator=(const PGMIO_OPTION& other) = default;

PGMIO_OPTION& PGMIO_OPTION::operator=(const PGM_BIT_ARRAY& bits) {
    m_value = bits;
    return *this;
}

// The key stays, but the value becomes 32 bits wide whatever its width was before; assigning a
// bool likewise makes it one bit wide.
PGMIO_OPTION& PGMIO_OPTION::operator=(uint32_t word) {
    m_value = word_bits(word, 32);
    return *this;
}

PGMIO_OPTION& PGMIO_OPTION::operator=(bool flag) {
    m_value = flag_bit(flag);
    return *this;
}

PGMIO_OPTION::operator bool() const {
    const uint32_t n = m_value.n_bits();
    const unsigned char* data = m_value.data();
    for (uint32_t k = 0; k < n / 8; ++k)
        if (data[k] != 0) return true;
    // The last partial byte is masked because its unused high bits may be set. For an empty value
    // the loop and this test both stop before touching data.
    return n % 8 != 0 && (data[n / 8] & ((1u << (n % 8)) - 1u)) != 0;
}

PGMIO_OPTION::operator uint32_t() const {
    const uint32_t n = m_value.n_bits();
    // Values narrower than 32 bits are extended with zeros; wider ones give their low 32 bits.
    return m_value.get_data_in_dword(0, n < 32 ? n : 32);
}

PGMIO_OPTION::operator PGM_BIT_ARRAY() const { return m_value; }

// The pointer leads into this option's own storage, so it must not be used after the option is
// destroyed or assigned a new value.
PGMIO_OPTION::operator unsigned char*() const { return m_value.data(); }

// Looks at bit 0 alone, while operator bool looks at the entire value. An empty value gives true.
PGM_BIT PGMIO_OPTION::operator!() const {
    const bool bit0 = m_value.n_bits() != 0 && (m_value.data()[0] & 1u) != 0;
    return PGM_BIT(!bit0);
}

void PGMIO_OPTION::set_data(uint32_t) {}

void PGMIO_OPTION::set_data(char*, unsigned int) {}

void PGMIO_OPTION::set_data(bool) {}

PGMIO_FREQUENCY::PGMIO_FREQUENCY(std::string text) : m_text(std::move(text)) {}

PGMIO_FREQUENCY::PGMIO_FREQUENCY(const PGMIO_FREQUENCY& other) = default;

PGMIO_FREQUENCY::PGMIO_FREQUENCY(PGMIO_FREQUENCY&& other) noexcept : m_text(std::move(other.m_text)) {
    // A moved-from std::string has an unspecified value; clearing it makes the source reliably
    // empty. The move assignment does the same, and its self-check keeps the text from being
    // cleared.
    other.m_text.clear();
}

PGMIO_FREQUENCY& PGMIO_FREQUENCY::operator=(const PGMIO_FREQUENCY& other) = default;

PGMIO_FREQUENCY& PGMIO_FREQUENCY::operator=(PGMIO_FREQUENCY&& other) noexcept {
    if (&other != this) {
        m_text = std::move(other.m_text);
        other.m_text.clear();
    }
    return *this;
}

PGMIO_FREQUENCY::~PGMIO_FREQUENCY() = default;

double PGMIO_FREQUENCY::get_freq_in_mhz() const {
    const BIG_TIME value(m_text, true);
    // The number passes through text: BIG_TIME parses m_text, renders it in one fixed unit, and
    // gen_local_atof reads it back. The kHz conversion and check_valid_freq rely on that unit
    // being MHz.
    return gen_local_atof(value.to_string_without_unit(BIG_TIME::TIME_UNIT(9), 2, true));
}

double PGMIO_FREQUENCY::get_freq_in_khz() const { return get_freq_in_mhz() * 1000.0; }

bool PGMIO_FREQUENCY::check_valid_freq(double limit_mhz) const {
    const double mhz = get_freq_in_mhz();
    if (mhz > limit_mhz) return false;
    return mhz != 0.0;
}

PGMIO_FILE_OPTIONS::PGMIO_FILE_OPTIONS() = default;

// Removes the entries from the last added to the first, an order std::vector's own destructor does
// not promise.
PGMIO_FILE_OPTIONS::~PGMIO_FILE_OPTIONS() {
    while (!m_option_values.empty()) m_option_values.pop_back();
}

// Updates the entry in place or appends one, so a key has at most one entry. The argument's type
// picks the overload and thereby the stored width: 32 bits here, one bit for a bool.
void PGMIO_FILE_OPTIONS::set_option_value(PGMIO_PCF_OPTIONS_ENUM key, uint32_t word) {
    for (auto& option : m_option_values) {
        if (option->get_option() == key) {
            *option = word;
            return;
        }
    }
    m_option_values.push_back(std::make_unique<PGMIO_OPTION>(key, word, 32u));
}

void PGMIO_FILE_OPTIONS::set_option_value(PGMIO_PCF_OPTIONS_ENUM key, bool flag) {
    for (auto& option : m_option_values) {
        if (option->get_option() == key) {
            *option = flag;
            return;
        }
    }
    m_option_values.push_back(std::make_unique<PGMIO_OPTION>(key, flag, 1u));
}

PGMIO_OPTION PGMIO_FILE_OPTIONS::get_option_value(PGMIO_PCF_OPTIONS_ENUM key) const {
    for (const auto& option : m_option_values)
        if (option->get_option() == key) return *option;
    // An option that was not set reads as false or 0. The result is a copy in either case, so
    // changing it does not affect the stored option.
    return PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM(0), false, 1u);
}

// The external clock option must be set before this call, as a later change does not recompute
// anything. Without it, four exact frequencies are replaced: 33.0 becomes 50.0 with code 1, while
// 40.0 stays 40.0 with code 0. With it, the frequency is kept and the code is 0.
void PGMIO_FILE_OPTIONS::set_clock_frequency(double mhz) {
    const bool external = static_cast<bool>(get_option_value(KEY_USE_EXTERNAL_CLOCK));
    uint32_t code = 0;
    double used = mhz;
    if (!external) {
        if (mhz == 10.0) {
            used = 12.0;
            code = 0;
        } else if (mhz == 33.0) {
            used = 50.0;
            code = 1;
        } else if (mhz == 50.0) {
            used = 66.7;
            code = 2;
        } else if (mhz == 66.0) {
            used = 88.0;
            code = 3;
        }
    }
    set_option_value(KEY_CLOCK_FREQUENCY_BITS, code);
    m_clock_frequency = used;
}

void PGMIO_FILE_OPTIONS::set_clock_frequency(std::string text) {
    if (text.empty()) return;
    // Copied before text is moved from below. This string keeps the requested frequency, while
    // m_clock_frequency may hold the replaced one.
    m_clock_freq_string = text;
    set_clock_frequency(PGMIO_FREQUENCY(std::move(text)).get_freq_in_mhz());
}

// Uses m_clock_frequency, so the frequency must be set first; changing it later does not refresh
// option 22.
void PGMIO_FILE_OPTIONS::set_clock_divisor(double divisor) {
    const bool div15 = divisor == 1.5;
    const bool div25 = divisor == 2.5;
    set_option_value(KEY_CCLKDIV15, div15);
    set_option_value(KEY_CCLKDIV25, div25);
    // 1.5 and 2.5 are expressed by their own flags and store 0 here; a divisor of 4 stores 3.
    set_option_value(KEY_CCLKDIV, div15 || div25 ? 0u : truncated_word(divisor - 1.0));
    // Adding 9.9999 before dividing by 10 rounds up without pushing exact multiples to the next
    // step. At frequency 50 and divisor 2, 34.9999 / 10 - 1 = 2.49999 stores 2; a quotient of 20
    // gives 1.99999 and stores 1.
    set_option_value(KEY_SCLKDIV, truncated_word((m_clock_frequency / divisor + 9.9999) / 10.0 - 1.0));
    m_clock_divisor = divisor;
}

// These values live in their own struct, outside the keyed list, so get_option_value does not find
// them; the same holds for set_svf_options.
void PGMIO_FILE_OPTIONS::set_rmt_upt_options(unsigned char update_mode, bool flag_1, bool flag_2, bool flag_3,
                                             unsigned int data_size) {
    m_rmt_upt_options.update_mode = update_mode;
    m_rmt_upt_options.flag_1 = flag_1;
    m_rmt_upt_options.flag_2 = flag_2;
    m_rmt_upt_options.flag_3 = flag_3;
    m_rmt_upt_options.data_size = data_size;
}

void PGMIO_FILE_OPTIONS::set_svf_options(int operation, int voltage, int32_t tck_hz, bool blank_check,
                                         bool skip_sram_config) {
    // Any call turns automatic off, whatever the other arguments are.
    m_svf_options.automatic = 0;
    m_svf_options.operation = operation;
    m_svf_options.voltage = voltage;
    m_svf_options.tck_hz = tck_hz;
    m_svf_options.blank_check = blank_check;
    m_svf_options.skip_sram_config = skip_sram_config;
}

// The explicit uint32_t selects the word overload, so the width is stored as 32 bits.
void PGMIO_FILE_OPTIONS::set_data_width(unsigned int width) { set_option_value(KEY_DATA_WIDTH, uint32_t{width}); }

void PGMIO_FILE_OPTIONS::set_prog_res(bool value) { set_option_value(KEY_PROG_RES, value); }

void PGMIO_FILE_OPTIONS::set_use_internal_clock(bool value) { set_option_value(KEY_USE_INTERNAL_CLOCK, value); }

void PGMIO_FILE_OPTIONS::set_use_external_clock(bool value) { set_option_value(KEY_USE_EXTERNAL_CLOCK, value); }

void PGMIO_FILE_OPTIONS::set_eprom_jtag_code(uint32_t code) { set_option_value(KEY_EPROM_JTAG_CODE, code); }

uint32_t PGMIO_FILE_OPTIONS::get_eprom_jtag_code() const {
    // Gives 0 when no code was set, through the one-bit false that get_option_value returns.
    return static_cast<uint32_t>(get_option_value(KEY_EPROM_JTAG_CODE));
}

void PGMIO_FILE_OPTIONS::set_low_voltage(bool value) { set_option_value(KEY_LOW_VOLTAGE, value); }

// Writes the same entry as set_clock_divisor, so the later call wins; this also applies to the
// three cclkdiv setters below.
void PGMIO_FILE_OPTIONS::set_sclkdiv(uint32_t value) { set_option_value(KEY_SCLKDIV, value); }

void PGMIO_FILE_OPTIONS::set_cclkdiv(uint32_t value) { set_option_value(KEY_CCLKDIV, value); }

void PGMIO_FILE_OPTIONS::set_cclkdiv15(bool value) { set_option_value(KEY_CCLKDIV15, value); }

void PGMIO_FILE_OPTIONS::set_cclkdiv25(bool value) { set_option_value(KEY_CCLKDIV25, value); }

void PGMIO_FILE_OPTIONS::set_use_compression(bool value) { set_option_value(KEY_USE_COMPRESSION, value); }

void PGMIO_FILE_OPTIONS::set_clock_frequency_bits(uint32_t value) {
    // Replaces the code stored by set_clock_frequency but leaves m_clock_frequency as it was.
    set_option_value(KEY_CLOCK_FREQUENCY_BITS, value);
}
