// progshared: PGMIO_MIF_READER, the reader of memory-initialization files
// (format, caps and callers in pgmio_mif_reader.h).
#include "progshared/pgmio_mif_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "basekit/no_cancel.h"

namespace {

// The values double as number bases, except UNS: 11 only keeps it apart from DEC, so that
// parse_value can refuse a minus sign, and parse_number maps it back to 10.
enum class RADIX { BIN = 2, OCT = 8, DEC = 10, UNS = 11, HEX = 16 };

// A range statement can fill the whole memory; without a limit a small file
// of many such statements would keep the reader busy for hours. Words
// written in all: at most twice DEPTH plus this many.
constexpr uint64_t k_extra_word_writes = uint64_t{1} << 24;

// Only `a` is folded to upper case, so `b` must be given in capitals.
bool same_word(std::string_view a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != b[i]) return false;
    }
    return true;
}

// 99 lies above every base, so the callers' single test against the base refuses both a non-digit
// and a digit too large for the radix.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 99;
}

// The underscore keeps ADDRESS_RADIX and DATA_RADIX single words. Numbers are words too; their
// digits are checked later, once the radix is known.
bool is_word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Tokens: words (letters, digits, "_"), the marks = ; : [ ] -, and "..".
// Blanks and both comment forms are skipped; anything else is a bad token.
class LEXER {
public:
    // END_OF_TEXT and BAD leave the caller's token as it was, so the kind must be tested before
    // the token is.
    enum KIND { END_OF_TEXT, WORD, MARK, BAD };
    explicit LEXER(std::string_view text) : m_text(text) {}

    KIND next(std::string_view& token) {
        // Blanks and comments may alternate, so each skipped comment starts the scan again.
        for (;;) {
            while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                             m_text[m_pos] == '\r' || m_text[m_pos] == '\n' ||
                                             m_text[m_pos] == '\f' || m_text[m_pos] == '\v'))
                ++m_pos;
            if (m_pos >= m_text.size()) return END_OF_TEXT;
            // Tested before the single "-" mark, so two minus signs in a row open a comment and
            // are not a sign.
            if (m_text.compare(m_pos, 2, "--") == 0) {
                const std::size_t nl = m_text.find('\n', m_pos);
                m_pos = nl == std::string_view::npos ? m_text.size() : nl + 1;
                continue;
            }
            if (m_text[m_pos] == '%') {
                const std::size_t close = m_text.find('%', m_pos + 1);
                if (close == std::string_view::npos) return BAD;
                m_pos = close + 1;
                continue;
            }
            break;
        }
        const std::size_t from = m_pos;
        if (is_word_char(m_text[m_pos])) {
            while (m_pos < m_text.size() && is_word_char(m_text[m_pos])) ++m_pos;
            token = m_text.substr(from, m_pos - from);
            return WORD;
        }
        // A dot is no word character, so "0..7" splits into "0", ".." and "7"; a single dot falls
        // through to BAD.
        if (m_text.compare(m_pos, 2, "..") == 0) {
            m_pos += 2;
            token = m_text.substr(from, 2);
            return MARK;
        }
        // strchr also finds the terminating zero of its list, so a zero byte in the text has to be
        // excluded separately.
        if (std::strchr("=;:[]-", m_text[m_pos]) != nullptr && m_text[m_pos] != '\0') {
            ++m_pos;
            token = m_text.substr(from, 1);
            return MARK;
        }
        return BAD;
    }

    bool expect_mark(const char* mark) {
        std::string_view t;
        return next(t) == MARK && t == mark;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool parse_radix(std::string_view word, RADIX& radix) {
    if (same_word(word, "BIN")) radix = RADIX::BIN;
    else if (same_word(word, "OCT")) radix = RADIX::OCT;
    else if (same_word(word, "DEC")) radix = RADIX::DEC;
    else if (same_word(word, "UNS")) radix = RADIX::UNS;
    else if (same_word(word, "HEX")) radix = RADIX::HEX;
    else return false;
    return true;
}

// A number of at most 64 bits in the radix (UNS reads as decimal).
bool parse_number(std::string_view word, RADIX radix, uint64_t& value) {
    const unsigned base = radix == RADIX::UNS ? 10u : static_cast<unsigned>(radix);
    value = 0;
    if (word.empty()) return false;
    for (char c : word) {
        const int d = digit_value(c);
        if (d >= static_cast<int>(base)) return false;
        // Tested before multiplying, so the product cannot wrap. In decimal, 1844674407370955161
        // may still take the digit 5, giving the largest 64-bit value, but not 6.
        if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / base) return false;
        value = value * base + static_cast<uint64_t>(d);
    }
    return true;
}

// One data value into `limbs` (width bits, least significant limb first).
bool parse_value(std::string_view word, RADIX radix, bool negative, uint32_t width, std::vector<uint64_t>& limbs) {
    // The caller reuses limbs for every value, and the digits below are only ORed in.
    std::fill(limbs.begin(), limbs.end(), 0);
    if (radix == RADIX::BIN || radix == RADIX::OCT || radix == RADIX::HEX) {
        if (negative || word.empty()) return false;
        const unsigned bits = radix == RADIX::BIN ? 1u : radix == RADIX::OCT ? 3u : 4u;
        uint64_t pos = 0;
        // Runs from the last digit to the first, with pos as the bit position of the digit's
        // lowest bit. Hexadecimal 1F sets bits 0 to 3, then bit 4, so it needs a width of at least
        // 5.
        for (std::size_t i = word.size(); i-- > 0; pos += bits) {
            const int d = digit_value(word[i]);
            if (d >= static_cast<int>(radix)) return false;
            for (unsigned j = 0; j < bits; ++j) {
                // Zero bits skip the width test, so leading zeros may reach past the word: octal
                // 017 fits 4 bits.
                if (((d >> j) & 1) == 0) continue;
                if (pos + j >= width) return false;
                limbs[(pos + j) / 64] |= uint64_t{1} << ((pos + j) % 64);
            }
        }
        return true;
    }
    if (negative && radix != RADIX::DEC) return false;
    uint64_t m = 0;
    // Decimal values are held to 64 bits here, however wide the word is.
    if (!parse_number(word, radix, m)) return false;
    if (!negative) {
        // The width test comes first because shifting a 64-bit value by 64 or more is undefined.
        if (width < 64 && m >> width != 0) return false;
        limbs[0] = m;
        return true;
    }
    // Minus zero is plain zero; going on would fill the upper limbs with ones.
    if (m == 0) return true;
    // Two's complement: -m needs m <= 2^(width-1).
    if (width <= 64 && m > uint64_t{1} << (width - 1)) return false;
    // Negates in 64 bits, extends the sign through the higher limbs and cuts the last one to the
    // width. For -5 in 8 bits, limbs[0] becomes 0xFFFFFFFFFFFFFFFB and the mask leaves 0xFB.
    limbs[0] = ~m + 1;
    for (std::size_t i = 1; i < limbs.size(); ++i) limbs[i] = ~uint64_t{0};
    if (width % 64 != 0) limbs.back() &= (uint64_t{1} << (width % 64)) - 1;
    return true;
}

// The whole file, or false when it cannot be read or is above the cap.
bool read_text(const std::string& path, std::string& text) {
    const BK_FILE file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    char chunk[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        if (text.size() + got > PGMIO_MIF_READER::max_file_bytes) return false;
        text.append(chunk, got);
        // A short read means the end or an error, and ferror tells them apart. A file that ends
        // exactly on a chunk takes one more read, of 0 bytes.
        if (got < sizeof chunk) return std::ferror(file.get()) == 0;
    }
}

}  // namespace

bool PGMIO_MIF_READER::can_read_mif_file(bool /*unused*/) {
    // Cleared first and set only after a full parse, so the getters offer nothing if an allocation
    // throws on the way.
    m_ok = false;
    m_bits.clear();
    m_bit_size = 0;
    m_width = 0;
    m_depth = 0;
    // The text and the words are checked against the caps before they are
    // had: a failed allocation is the process's memory running out, no
    // fault of the file, and std::bad_alloc goes on to the caller.
    std::string text;
    m_ok = read_text(m_path, text) && parse(text);
    if (!m_ok) {
        m_bits.clear();
        // clear alone keeps the capacity, which can be up to 128 MiB at max_bits.
        m_bits.shrink_to_fit();
    }
    return m_ok;
}

// Works in one pass: header statements, then content statements written straight into m_bits, then
// the check of what follows END. The tokens are views into `text`, which has to stay unchanged
// meanwhile.
bool PGMIO_MIF_READER::parse(const std::string& text) {
    LEXER lex(text);
    std::string_view t;
    uint64_t width = 0;
    uint64_t depth = 0;
    RADIX address_radix = RADIX::HEX;
    RADIX data_radix = RADIX::HEX;

    // Header statements up to CONTENT.
    for (;;) {
        // Header statements may come in any order, and a repeated one replaces the earlier value.
        if (lex.next(t) != LEXER::WORD) return false;
        if (same_word(t, "CONTENT")) break;
        const bool is_width = same_word(t, "WIDTH");
        const bool is_depth = same_word(t, "DEPTH");
        const bool is_address = same_word(t, "ADDRESS_RADIX");
        const bool is_data = same_word(t, "DATA_RADIX");
        if (!is_width && !is_depth && !is_address && !is_data) return false;
        if (!lex.expect_mark("=")) return false;
        std::string_view value;
        if (lex.next(value) != LEXER::WORD) return false;
        if (is_width || is_depth) {
            uint64_t n = 0;
            // Zero is refused here, so a width or depth still 0 after the loop means the statement
            // was not given.
            if (!parse_number(value, RADIX::DEC, n) || n == 0) return false;
            (is_width ? width : depth) = n;
        } else if (!parse_radix(value, is_address ? address_radix : data_radix)) {
            return false;
        }
        if (!lex.expect_mark(";")) return false;
    }
    // Dividing avoids overflow in width * depth, and the zero tests before it keep the division
    // valid. At width 32 the depth may reach 33554432.
    if (width == 0 || depth == 0 || width > max_width || depth > max_bits / width) return false;
    if (lex.next(t) != LEXER::WORD || !same_word(t, "BEGIN")) return false;

    const uint64_t bit_size = width * depth;
    // Rounded up to whole bytes: 3 words of 12 bits make 36 bits, so 5 bytes. The zero fill is
    // what words without a statement keep.
    m_bits.assign(static_cast<std::size_t>((bit_size + 7) / 8), 0);
    const uint32_t w = static_cast<uint32_t>(width);
    std::vector<uint64_t> limbs((w + 63) / 64);
    std::vector<std::vector<uint64_t>> values;
    // Counts the entries of `values` in use; the vectors beyond it stay allocated for later
    // statements to reuse.
    std::size_t n_values = 0;
    uint64_t writes_left = 2 * depth + k_extra_word_writes;

    // Replaces the whole word, so where statements overlap the later one wins. The address must
    // already be below depth.
    auto write_word = [&](uint64_t address, const std::vector<uint64_t>& v) {
        const uint64_t bit = address * w;
        // Words of whole bytes start on a byte boundary and are copied low byte first: at width
        // 16, word 3 fills bytes 6 and 7.
        if (w % 8 == 0) {
            uint8_t* out = m_bits.data() + bit / 8;
            for (uint32_t i = 0; i < w / 8; ++i) out[i] = static_cast<uint8_t>(v[i / 8] >> (8 * (i % 8)));
            return;
        }
        // Other widths share bytes with their neighbours, so only the word's own bits change. At
        // width 12, word 1 runs from bit 4 of byte 1 to bit 7 of byte 2. Zero bits are cleared
        // too, as an earlier statement may have set them.
        for (uint32_t k = 0; k < w; ++k) {
            const uint64_t n = bit + k;
            const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
            if ((v[k / 64] >> (k % 64)) & 1u)
                m_bits[n / 8] |= mask;
            else
                m_bits[n / 8] = static_cast<uint8_t>(m_bits[n / 8] & ~mask);
        }
    };

    // Content statements up to END.
    for (;;) {
        LEXER::KIND kind = lex.next(t);
        // END cannot be mistaken for an address, since N is no digit in any radix.
        if (kind == LEXER::WORD && same_word(t, "END")) break;
        uint64_t first = 0;
        uint64_t last = 0;
        bool range = false;
        if (kind == LEXER::MARK && t == "[") {
            range = true;
            if (lex.next(t) != LEXER::WORD || !parse_number(t, address_radix, first)) return false;
            if (!lex.expect_mark("..")) return false;
            if (lex.next(t) != LEXER::WORD || !parse_number(t, address_radix, last)) return false;
            if (!lex.expect_mark("]")) return false;
            if (last < first) return false;
        } else if (kind == LEXER::WORD) {
            if (!parse_number(t, address_radix, first)) return false;
        } else {
            return false;
        }
        // For a single address `last` is still 0 and passes; how far its values reach is tested
        // once they are counted.
        if (first >= depth || last >= depth) return false;
        if (!lex.expect_mark(":")) return false;
        n_values = 0;
        for (;;) {
            kind = lex.next(t);
            if (kind == LEXER::MARK && t == ";") break;
            bool negative = false;
            // The lexer gives the sign as a token of its own, so blanks may stand between it and
            // the digits.
            if (kind == LEXER::MARK && t == "-") {
                negative = true;
                kind = lex.next(t);
            }
            if (kind != LEXER::WORD) return false;
            if (!parse_value(t, data_radix, negative, w, limbs)) return false;
            if (n_values == values.size()) values.push_back(limbs);
            else values[n_values] = limbs;
            ++n_values;
            // Keeps the list of values from growing past the number of words in the memory.
            if (n_values > depth) return false;
        }
        if (n_values == 0) return false;
        // A single address takes its values at consecutive words; a range
        // takes exactly its words, the values repeated in turn.
        const uint64_t count = range ? last - first + 1 : n_values;
        // At depth 8, three values from address 6 would end at word 8, so the statement is refused
        // before anything is written.
        if (!range && first + count - 1 >= depth) return false;
        if (count > writes_left) return false;
        // The allowance is shared by all statements and charged before writing, so many large
        // ranges together are refused too.
        writes_left -= count;
        // With [4..8] and the values 1 2, count is 5 and the words become 1 2 1 2 1. Values beyond
        // the length of a range are parsed but not written.
        for (uint64_t i = 0; i < count; ++i) write_word(first + i, values[i % n_values]);
    }
    LEXER::KIND after = lex.next(t);
    // The semicolon after END is optional.
    if (after == LEXER::MARK && t == ";") after = lex.next(t);
    if (after != LEXER::END_OF_TEXT) return false;
    // The sizes are stored only once the whole text has been accepted.
    m_bit_size = bit_size;
    m_width = w;
    m_depth = static_cast<uint32_t>(depth);
    return true;
}
