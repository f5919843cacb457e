// PGMIO_FUSE: the value codecs between a fuse's text in a fuse file and its
// bits (see pgmio_fuse_export.h; syntax in docs/fuse.md).
//
// Reading codecs report a bad text through the caller's error text only;
// the fuse-file reader posts it. Writing codecs never fail on device data:
// bits that a keyword kind has no word for are written as "0x%X".
#include <cctype>

#include "pgmio_fuse_export.h"
#include "pgmio_fuse_internal.h"
#include "basekit/basekit.h"
#include "heapkit/heapkit.h"

namespace {

// Folds case so that keywords and hexadecimal digits compare against lower-case text. The cast to
// unsigned char matters: std::tolower is undefined for negative arguments, which bytes above 0x7F
// become where char is signed.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Strips spaces only, at both ends; tabs and other white space stay and make the later digit
// checks fail. Text that is all spaces gives an empty string, and the early return keeps npos out
// of the length arithmetic.
std::string trim_blanks(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// err = "Invalid <name> value "<value>". <reason>".
void set_error(std::string& err, const std::string& name, const std::string& value, const std::string& reason) {
    MEM_DETAIL::stl_raw_sprintf(err, "Invalid %s value \"%s\". %s", name.c_str(), value.c_str(), reason.c_str());
}

// One word of a keyword kind and the field bits it stands for. The text must be stored in lower
// case, since match_keyword folds only the user's value and then compares exactly.
struct KEYWORD {
    const char* text;  // lower case
    uint32_t value;
};

// Shared body of the keyword codecs. A return of 0 is ambiguous, because "Not blown" and "None"
// also map to 0, so a caller has to test err and not the result. The error is cleared first so
// that text left from an earlier parameter cannot make a good value look refused.
template <size_t N>
uint32_t match_keyword(const KEYWORD (&table)[N], const std::string& name, const std::string& value,
                       const char* reason, std::string& err) {
    err.clear();
    // Only case is folded: a value with surrounding blanks matches no word and is refused. The
    // message below quotes the text as the user gave it, not the folded key.
    const std::string key = lower(value);
    for (const KEYWORD& k : table)
        if (key == k.text) return k.value;
    set_error(err, name, value, reason);
    return 0;
}

// Writes the value without padding, so 0x0F becomes "0xF" and zero becomes "0x0". The array form
// of convert_to_hex differs: it keeps leading zeros up to the field width.
std::string hex_text(uint32_t value) {
    std::string out;
    MEM_DETAIL::stl_raw_sprintf(out, "0x%X", value);
    return out;
}

std::string decimal_text(uint64_t value) { return std::to_string(value); }

// Bit p lives in byte p / 8 at weight 2^(p % 8), lowest bit first: p = 41 is bit 1 of byte 5.
// convert_from_cancel_id sets its bits with the same numbering, and the two must stay in step.
inline bool bit_at(const unsigned char* data, uint32_t p) { return ((data[p >> 3] >> (p & 7)) & 1u) != 0; }

constexpr const char* k_blown_reason = "The value must be either \"Blown\" or \"Not blown\".";

// The digits after an optional leading "0x"/"0X" (nothing else is removed).
std::string hex_digits(const std::string& value) {
    if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) return value.substr(2);
    return value;
}

}  // namespace

// Needs at least one digit after the prefix, so a bare "0x" is not a literal. Blanks around the
// text are ignored for this test. transfer_param_pair_to_fuse_info uses the answer to choose
// hexadecimal reading over the codec of the fuse's own kind, and read_counter uses it to choose
// the number base.
bool is_hex_literal(const std::string& value) {
    const std::string text = lower(trim_blanks(value));
    if (text.size() <= 2 || text.compare(0, 2, "0x") != 0) return false;
    for (size_t i = 2; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// ---- reading -----------------------------------------------------------------

uint32_t PGMIO_FUSE::convert_from_bool(const std::string& name, const std::string& value, std::string& err) {
    static const KEYWORD table[] = {{"blown", 1}, {"not blown", 0}};
    return match_keyword(table, name, value, k_blown_reason, err);
}

// Blown sets all four bits of the field. convert_to_quad_bool accepts only 0 and 0xF as words, so
// a partly blown field such as 0x7 is written as "0x7" rather than rounded to either word.
uint32_t PGMIO_FUSE::convert_from_quad_bool(const std::string& name, const std::string& value, std::string& err) {
    static const KEYWORD table[] = {{"blown", 0xF}, {"not blown", 0}};
    return match_keyword(table, name, value, k_blown_reason, err);
}

// Blown means every bit of a field whose width is known only at run time, so a 5-bit field reads
// as 0x1F.
uint32_t PGMIO_FUSE::convert_from_flex_bool(const std::string& name, const std::string& value, uint32_t bit_size,
                                            std::string& err) {
    PGMIO_FUSE_REQUIRE(bit_size > 0, "bit_size > 0");
    // Shifting a 32-bit value by 32 is undefined, so widths from 32 up take the full mask
    // directly.
    const uint32_t all = bit_size >= 32 ? 0xFFFFFFFFu : ((1u << bit_size) - 1u);
    // This table is not static, unlike those of the other keyword codecs, because its blown value
    // depends on bit_size and has to be rebuilt on each call.
    const KEYWORD table[] = {{"blown", all}, {"not blown", 0}};
    return match_keyword(table, name, value, "The value must be be \"Blown\" or \"Not blown\".", err);
}

// The values here are the positions of the same words in the names array of
// convert_to_startup_delay. A change to one table needs the same change in the other, or a file
// written from a device would read back as a different delay.
uint32_t PGMIO_FUSE::convert_from_startup_delay(const std::string& name, const std::string& value,
                                                std::string& err) {
    static const KEYWORD table[] = {{"10ms", 0}, {"4ms", 1}, {"none", 2}, {"100ms", 3}};
    return match_keyword(table, name, value, "The value must be \"None\", \"4ms\", \"10ms\" or \"100ms\".", err);
}

uint32_t PGMIO_FUSE::convert_from_pubkey_size(const std::string& name, const std::string& value, uint32_t bit_size,
                                              std::string& err) {
    // A 4-bit field has room for one flag group only, and there it means 384, so "256" is refused.
    // In the wider field 256 takes the low nibble and 384 the high one. convert_to_pubkey_size
    // undoes this by moving the 4-bit value up to the high nibble before comparing.
    if (bit_size == 4) {
        static const KEYWORD table[] = {{"none", 0}, {"384", 0x0F}};
        return match_keyword(table, name, value, "The value must be either \"None\" or \"384\".", err);
    }
    static const KEYWORD table[] = {{"none", 0}, {"256", 0x0F}, {"384", 0xF0}};
    return match_keyword(table, name, value, "The value must be \"None\", \"256\" or \"384\".", err);
}

// Each count from 1 to 6 selects one whole nibble, starting at bit 8: "1" gives 0xF00 and "4"
// gives 0xF00000. The nibbles below the selected one are left clear, and convert_to_rma_counter
// still recovers the count because it tests from the top down.
uint32_t PGMIO_FUSE::convert_from_rma_counter(const std::string& name, const std::string& value, std::string& err) {
    static const KEYWORD table[] = {{"0", 0},          {"1", 0xF00},     {"2", 0xF000},     {"3", 0xF0000},
                                    {"4", 0xF00000}, {"5", 0xF000000}, {"6", 0xF0000000}};
    return match_keyword(table, name, value, "The value must be 0 to 6.", err);
}

uint32_t PGMIO_FUSE::convert_from_decimal(const std::string& name, const std::string& value, std::string& err) {
    err.clear();
    uint32_t number = 0;
    if (gen_atoui_s(value.c_str(), number)) return number;
    set_error(err, name, value, "The value must be in decimal numbers.");
    return 0;
}

// Reads a field of up to 32 bits; the "0x" prefix is optional. The width of the fuse is not known
// here, so a value too large for its field passes this codec and is refused later by
// transfer_param_pair_to_fuse_info.
uint32_t PGMIO_FUSE::convert_from_hex(const std::string& name, const std::string& value, std::string& err) {
    err.clear();
    const std::string digits = hex_digits(value);
    uint32_t number = 0;
    // Eight digits fill 32 bits, so the limit keeps the shift below from dropping high digits.
    // Leading zeros count too: nine digits are refused even when the first is 0.
    bool ok = !digits.empty() && digits.size() <= 8;
    for (size_t i = 0; ok && i < digits.size(); ++i) {
        const uint32_t d = convert_hex_char_to_dword(digits[i]);
        if (d == 0xFFFFFFFFu) ok = false;
        number = (number << 4) | (d & 0xFu);
    }
    if (ok) return number;
    set_error(err, name, value, "The value must be in hexadecimal numbers.");
    return 0;
}

// Form for fields wider than 32 bits. The array is as long as the text needs, not as long as the
// field, so it may be shorter or longer than the field; the caller checks any excess against the
// width.
std::vector<unsigned char> PGMIO_FUSE::convert_from_hex(const std::string& name, const std::string& value,
                                                        uint32_t /*bit_size*/, std::string& err) {
    err.clear();
    const std::string digits = hex_digits(value);
    // An odd number of digits leaves the top nibble of the last byte zero. "0xABC" gives two
    // bytes, 0xBC then 0x0A.
    std::vector<unsigned char> out((digits.size() + 1) / 2, 0);
    for (size_t k = 0; k < digits.size(); ++k) {
        // The k-th digit from the end is nibble k of the array.
        const uint32_t d = convert_hex_char_to_dword(digits[digits.size() - 1 - k]);
        // An empty array doubles as the failure mark: it results both from a bad character and
        // from text with no digits at all, such as "0x", and one check after the loop reports
        // both.
        if (d == 0xFFFFFFFFu) {
            out.clear();
            break;
        }
        out[k / 2] = static_cast<unsigned char>(out[k / 2] | (d << (4 * (k % 2))));
    }
    if (out.empty()) {
        set_error(err, name, value, "The value must be in hexadecimal numbers.");
        return {};
    }
    return out;
}

// Each cancelled id sets one bit in every 32-bit row, at the column get_cancel_id_col_index gives.
// Id 5 in a four-row field sets bits 5, 41, 75 and 109. Bits are ORed in, so naming an id twice
// changes nothing, and a single bad item refuses the whole list.
std::vector<unsigned char> PGMIO_FUSE::convert_from_cancel_id(const std::string& name, const std::string& value,
                                                              uint32_t bit_size, std::string& err) {
    PGMIO_FUSE_REQUIRE(bit_size == 32 * 4 || bit_size == 32 * 8, "bit_size == (32 * 4) || bit_size == (32 * 8)");
    err.clear();
    const uint32_t rows = bit_size / 32;
    std::vector<unsigned char> out(bit_size / 8, 0);
    const size_t first = value.find_first_not_of(' ');
    // Blank text, or text whose first non-blank character is '#', is a valid way to say that no id
    // is cancelled. It yields zeroed bytes with no error, whereas a failure yields an empty array.
    if (first == std::string::npos || value[first] == '#') return out;

    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        const size_t comma = value.find(',', start);
        if (comma == std::string::npos) {
            // Nothing is added after a final comma, so "1,2," reads as two ids. An empty item
            // between commas, as in "1,,2", is added and then refused below as having no digits.
            if (start < value.size()) items.push_back(value.substr(start));
            break;
        }
        items.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    for (const std::string& raw : items) {
        const std::string item = trim_blanks(raw);
        uint32_t id = 0;
        // The digits are checked before the conversion so that a sign, a prefix or an inner blank
        // is refused here, whatever gen_atoui_s would make of it.
        const bool digits_only =
            !item.empty() && item.find_first_not_of("0123456789") == std::string::npos;
        if (!digits_only || !gen_atoui_s(item.c_str(), id) || id > 31) {
            set_error(err, name, value, "The value must be 0 to 31.");
            return {};
        }
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t p = r * 32 + get_cancel_id_col_index(id, r);
            out[p >> 3] = static_cast<unsigned char>(out[p >> 3] | (1u << (p & 7)));
        }
    }
    return out;
}

namespace {

// A counter's number: "0x" hexadecimal (at most 32 bits) or decimal; false
// when neither reads or it exceeds `maximum`.
bool read_counter(const std::string& value, uint64_t maximum, uint32_t& number) {
    bool ok = false;
    if (is_hex_literal(value)) {
        const std::string digits = lower(trim_blanks(value)).substr(2);
        // More than eight digits cannot be held in number. Refusing them keeps a long text from
        // wrapping round to a small count that would pass the maximum.
        ok = digits.size() <= 8;
        number = 0;
        for (size_t i = 0; ok && i < digits.size(); ++i) {
            const char c = digits[i];
            // The character is already known to be a lower-case hexadecimal digit, from
            // is_hex_literal and lower, so anything above '9' lies in a to f and needs no further
            // check.
            number = (number << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
    } else {
        ok = gen_atoui_s(value.c_str(), number);
    }
    return ok && number <= maximum;
}

}  // namespace

// Only checks the number; the returned bytes are all zero, whatever was given. The caller's branch
// for this kind turns off both the write and the read mask, so these zeros are not marked for
// programming or comparison. The limit of 495 is the largest sum convert_to_pts_counter can give:
// 240 counter bits plus a base of 255.
std::vector<unsigned char> PGMIO_FUSE::convert_from_pts_counter(const std::string& name, const std::string& value,
                                                                uint32_t bit_size, std::string& err) {
    PGMIO_FUSE_REQUIRE(bit_size > 0, "bit_size > 0");
    err.clear();
    uint32_t number = 0;
    if (!read_counter(value, 495, number)) {
        set_error(err, name, value, "The value must be 0 to 495.");
        return {};
    }
    return std::vector<unsigned char>(bit_size / 8, 0);
}

uint32_t PGMIO_FUSE::convert_from_pts_counter_base(const std::string& name, const std::string& value,
                                                   std::string& err) {
    err.clear();
    uint32_t number = 0;
    if (!read_counter(value, 255, number)) {
        set_error(err, name, value, "The value must be 0 to 255.");
        return 0;
    }
    return number;
}

// The field counts one per bit, so its width is also the largest count. As with the PTS counter,
// the number is validated and zeroed bytes come back.
std::vector<unsigned char> PGMIO_FUSE::convert_from_svn_counter(const std::string& name, const std::string& value,
                                                                uint32_t bit_size, std::string& err) {
    PGMIO_FUSE_REQUIRE(bit_size > 0, "bit_size > 0");
    err.clear();
    uint32_t number = 0;
    if (!read_counter(value, bit_size, number)) {
        std::string reason;
        MEM_DETAIL::stl_raw_sprintf(reason, "The value must be 0 to %u.", bit_size);
        set_error(err, name, value, reason);
        return {};
    }
    return std::vector<unsigned char>(bit_size / 8, 0);
}

// ---- writing -----------------------------------------------------------------

std::string PGMIO_FUSE::convert_to_bool(uint32_t value) {
    if (value == 1) return "Blown";
    if (value == 0) return "Not blown";
    return hex_text(value);
}

std::string PGMIO_FUSE::convert_to_quad_bool(uint32_t value) {
    if (value == 0xF) return "Blown";
    if (value == 0) return "Not blown";
    return hex_text(value);
}

// Bits above the field are ignored when testing for fully blown but not when testing for zero. A
// partly blown field comes out as hexadecimal.
std::string PGMIO_FUSE::convert_to_flex_bool(uint32_t value, uint32_t bit_size) {
    const uint32_t all = bit_size >= 32 ? 0xFFFFFFFFu : ((1u << bit_size) - 1u);
    // With a width of 0 the mask is 0 and the comparison would hold for every value, so the width
    // is tested as well.
    if (bit_size > 0 && (value & all) == all) return "Blown";
    if (value == 0) return "Not blown";
    return hex_text(value);
}

std::string PGMIO_FUSE::convert_to_startup_delay(uint32_t value) {
    static const char* const names[] = {"10ms", "4ms", "None", "100ms"};
    if (value < 4) return names[value];
    return hex_text(value);
}

std::string PGMIO_FUSE::convert_to_pubkey_size(uint32_t value, uint32_t bit_size) {
    const uint32_t v = bit_size == 4 ? ((value & 0xFu) << 4) : value;
    if (v == 0) return "None";
    if (v == 0x0F) return "256";
    if (v == 0xF0) return "384";
    return hex_text(value);
}

// Tests from the highest count down, so the first match wins and lower nibbles do not matter.
// Counts 6, 4 and 2 need only one bit set in their range, while 5, 3 and 1 need a full nibble. A
// half-blown nibble for 5, such as 0x01000000, therefore reads as "4", because the range for 4
// also covers that nibble.
std::string PGMIO_FUSE::convert_to_rma_counter(uint32_t value) {
    if (value & 0xF0000000u) return "6";
    if ((value & 0x0F000000u) == 0x0F000000u) return "5";
    if (value & 0x0FF00000u) return "4";
    if ((value & 0x000F0000u) == 0x000F0000u) return "3";
    if (value & 0x000FF000u) return "2";
    if ((value & 0x00000F00u) == 0x00000F00u) return "1";
    return "0";
}

std::string PGMIO_FUSE::convert_to_decimal(uint32_t value) { return decimal_text(value); }

std::string PGMIO_FUSE::convert_to_hex(uint32_t value) { return hex_text(value); }

// Writes the highest nibble first and keeps leading zeros, so the text length shows the field
// width: 128 bits give 32 digits after "0x".
std::string PGMIO_FUSE::convert_to_hex(const unsigned char* data, uint32_t bit_size) {
    PGMIO_FUSE_REQUIRE(data && bit_size > 0, "data && bit_size > 0");
    static const char digits[] = "0123456789ABCDEF";
    const uint32_t n = (bit_size + 3) / 4;
    std::string out = "0x";
    out.reserve(2 + n);
    for (uint32_t k = n; k-- > 0;) {
        uint32_t nibble = 0;
        for (uint32_t b = 0; b < 4; ++b) {
            const uint32_t p = 4 * k + b;
            // When the width is not a multiple of four, the top digit covers positions past the
            // field. They count as zero, and the buffer is not read there.
            if (p < bit_size && bit_at(data, p)) nibble |= 1u << b;
        }
        out += digits[nibble];
    }
    return out;
}

// An id is listed only when its bit is set in every row; one set in some rows only is left out.
// Within a row each id has its own column, so the bits of other ids cannot add up to a false
// match. A field with no cancelled id gives empty text, which convert_from_cancel_id accepts.
std::string PGMIO_FUSE::convert_to_cancel_id(const unsigned char* data, uint32_t bit_size) {
    PGMIO_FUSE_REQUIRE(data, "data");
    PGMIO_FUSE_REQUIRE(bit_size == 32 * 4 || bit_size == 32 * 8, "bit_size == (32 * 4) || bit_size == (32 * 8)");
    const uint32_t rows = bit_size / 32;
    std::string out;
    for (uint32_t id = 0; id < 32; ++id) {
        bool cancelled = true;
        for (uint32_t r = 0; r < rows && cancelled; ++r) cancelled = bit_at(data, r * 32 + get_cancel_id_col_index(id, r));
        if (!cancelled) continue;
        if (!out.empty()) out += ',';
        out += decimal_text(id);
    }
    return out;
}

namespace {

// The position of the highest set bit among bits 0 to n - 1, plus 1; 0
// when none is set.
uint32_t thermometer(const unsigned char* data, uint32_t n) {
    for (uint32_t p = n; p-- > 0;)
        if (bit_at(data, p)) return p + 1;
    return 0;
}

}  // namespace

// The 248 bits are 240 counter bits followed by an 8-bit base, and the count is their sum. A base
// of 10 with bits 0 to 4 set gives "15".
std::string PGMIO_FUSE::convert_to_pts_counter(const unsigned char* data, uint32_t bit_size) {
    PGMIO_FUSE_REQUIRE(data && bit_size == 248, "data && bit_size == 248");
    uint32_t base = 0;
    for (uint32_t b = 0; b < 8; ++b)
        if (bit_at(data, 240 + b)) base |= 1u << b;
    return decimal_text(base + thermometer(data, 240));
}

std::string PGMIO_FUSE::convert_to_svn_counter(const unsigned char* data, uint32_t bit_size) {
    PGMIO_FUSE_REQUIRE(data && bit_size > 0, "data && bit_size > 0");
    return decimal_text(thermometer(data, bit_size));
}

// Walks the 16 nibbles in pairs. The lower nibble of a pair must be full to count; the upper one
// counts as soon as any bit lies above the lower. So 0xF gives "1", 0x1F gives "2" and 0xFFF gives
// "3".
std::string PGMIO_FUSE::convert_to_beta_counter(const unsigned char* data, uint32_t bit_size) {
    PGMIO_FUSE_REQUIRE(data, "data");
    PGMIO_FUSE_REQUIRE(bit_size > 0 && bit_size == 64, "bit_size > 0 && bit_size == 64");
    uint64_t w = 0;
    for (uint32_t i = 0; i < 8; ++i) w |= static_cast<uint64_t>(data[i]) << (8 * i);
    // Whether any bit of w above nibble k is set.
    auto above = [w](uint32_t k) { return k >= 15 ? false : (w >> (4 * (k + 1))) != 0; };
    uint32_t count = 0;
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t nibble = static_cast<uint32_t>((w >> (8 * k)) & 0xF);
        if (nibble != 0xF) {
            // A lower nibble with no bit or one bit set ends the count at the pairs already
            // passed: 0x1FF gives "2". Two or three bits set are neither clear nor full, so 0x3FF
            // gives "Invalid".
            if (__builtin_popcount(nibble) >= 2) return "Invalid";
            break;
        }
        if (!above(2 * k)) {
            count = 2 * k + 1;
            break;
        }
        count = 2 * k + 2;
        if (!above(2 * k + 1)) break;
    }
    return decimal_text(count);
}

// ---- characters ----------------------------------------------------------------

uint32_t PGMIO_FUSE::convert_hex_char_to_dword(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    return 0xFFFFFFFFu;
}

// Used for both reading and writing cancel ids, so the two directions agree. Each row is a
// rotation of the 32 columns, which gives every id a column of its own in that row. Id 30 in row 1
// wraps to column 2, since 30 + 4 = 34.
uint32_t PGMIO_FUSE::get_cancel_id_col_index(uint32_t id, uint32_t row) {
    PGMIO_FUSE_REQUIRE(row < 8, "Row index out of range");
    // Row 0 holds id in column id; every later row r shifts it by 2r + 2
    // (4, 6, 8 for rows 1 to 3, and on alike for the upper four rows of a
    // 256-bit field).
    if (row == 0) return id % 32;
    return (id + 2 * row + 2) % 32;
}
