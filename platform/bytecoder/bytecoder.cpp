// The STAPL-to-byte-code compiler of this stand-in (see bytecoder.h): splits
// the text into statements, keeps notes, action names and declarations with
// literal data, checks the CRC statement and writes the byte code through
// JBC_WRITER.
#include "bytecoder/bytecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bytecoder/jbc_writer.h"

namespace {

constexpr uint64_t k_max_source = uint64_t{1} << 30;
constexpr uint64_t k_max_bool_bits = uint64_t{1} << 30;
constexpr uint64_t k_max_int_elements = uint64_t{1} << 24;
constexpr uint64_t k_max_data = uint64_t{1} << 30;
// Match window of the "@" form: the STAPL writer's window for text.
constexpr uint64_t k_at_window = 8191;

enum RESULT { OK = 0, IO_FAILURE = 1, SYNTAX = 2, CRC_MISMATCH = 3, CRC_MISSING = 4 };

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool is_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_ident(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char u = upper(c);
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}
bool same_keyword(const std::string& word, const char* keyword) {
    size_t i = 0;
    for (; keyword[i] != '\0'; ++i)
        if (i >= word.size() || upper(word[i]) != keyword[i]) return false;
    return i == word.size();
}

// A cursor over the text of one statement (comments removed).
class CURSOR {
public:
    explicit CURSOR(const std::string& text) : m_s(text) {}
    void skip_space() {
        while (m_p < m_s.size() && is_space(m_s[m_p])) ++m_p;
    }
    bool at_end() {
        skip_space();
        return m_p >= m_s.size();
    }
    bool peek(char c) {
        skip_space();
        return m_p < m_s.size() && m_s[m_p] == c;
    }
    bool take(char c) {
        if (!peek(c)) return false;
        ++m_p;
        return true;
    }
    bool ident(std::string* out) {
        skip_space();
        if (m_p >= m_s.size() || !is_ident_start(m_s[m_p])) return false;
        const size_t start = m_p;
        while (m_p < m_s.size() && is_ident(m_s[m_p])) ++m_p;
        *out = m_s.substr(start, m_p - start);
        return true;
    }
    // Decimal digits, at most `limit`.
    bool number(uint64_t limit, uint64_t* out) {
        skip_space();
        if (m_p >= m_s.size() || m_s[m_p] < '0' || m_s[m_p] > '9') return false;
        uint64_t v = 0;
        while (m_p < m_s.size() && m_s[m_p] >= '0' && m_s[m_p] <= '9') {
            v = v * 10 + static_cast<uint64_t>(m_s[m_p] - '0');
            if (v > limit) return false;
            ++m_p;
        }
        *out = v;
        return true;
    }
    // An optional minus sign and a decimal number within the 32-bit range
    // (signed or unsigned), as its 32-bit pattern.
    bool value32(uint32_t* out) {
        const bool negative = take('-');
        uint64_t v = 0;
        if (!number(negative ? uint64_t{0x80000000} : uint64_t{0xFFFFFFFF}, &v)) return false;
        *out = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
        return true;
    }
    bool quoted(std::string* out) {
        if (!take('"')) return false;
        const size_t end = m_s.find('"', m_p);
        if (end == std::string::npos) return false;
        *out = m_s.substr(m_p, end - m_p);
        m_p = end + 1;
        return true;
    }
    // The rest of the statement without white space.
    std::string rest_packed() {
        std::string out;
        for (; m_p < m_s.size(); ++m_p)
            if (!is_space(m_s[m_p])) out.push_back(m_s[m_p]);
        return out;
    }

private:
    const std::string& m_s;
    size_t m_p = 0;
};

struct COMPILER {
    JBC_WRITER writer;
    bool compress = false;
    uint64_t data_bytes = 0;
    std::string error;

    bool fail(const std::string& text) {
        error = text;
        return false;
    }

    // Bits of a HEX or BIN text read as one number (last digit = element 0).
    bool digits_to_bits(const std::string& digits, int bits_per_digit, uint64_t n_bits, JBC_BYTES& bytes) {
        if (digits.empty()) return fail("array data without digits");
        const uint64_t max_digits = (n_bits + bits_per_digit - 1) / bits_per_digit;
        if (digits.size() > max_digits) return fail("more array data than elements");
        uint64_t bit = 0;
        for (size_t k = digits.size(); k-- > 0; bit += static_cast<uint64_t>(bits_per_digit)) {
            const int v = bits_per_digit == 4 ? hex_value(digits[k]) : (digits[k] == '0' ? 0 : digits[k] == '1' ? 1 : -1);
            if (v < 0) return fail(bits_per_digit == 4 ? "bad HEX data" : "bad BIN data");
            // A digit never straddles a byte (HEX digits start on a nibble);
            // only the most significant digit may reach past the last element.
            auto digit_bits = static_cast<uint32_t>(v);
            const uint64_t room = n_bits - bit;  // > 0: no more digits than elements
            if (room < static_cast<uint64_t>(bits_per_digit)) digit_bits &= (1u << room) - 1u;
            bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | (digit_bits << (bit % 8)));
        }
        return true;
    }

    // The "@" form: alphabet characters ("0"-"9", "A"-"Z", "a"-"z", "_", "@"
    // for 0-63) read as one bit stream, least significant bit first, six
    // bits to a character, holding the compressed stream: a 32-bit count of
    // bytes, then 0-bit literal groups of up to three bytes and 1-bit copies
    // (distance in bits_required(min(produced, window)) bits, count in 8
    // bits). Decoded into `bytes` without passing them; a count of bytes
    // beyond the array, a distance reaching before the data or a stream that
    // ends early is refused.
    bool at_form_to_bits(const std::string& chars, uint64_t n_bits, JBC_BYTES& bytes) {
        if (chars.empty()) return fail("array data without digits");
        std::vector<uint8_t> stream;
        stream.reserve(chars.size() * 6 / 8 + 1);
        uint32_t acc = 0;
        int have = 0;
        for (char ch : chars) {
            int v;
            if (ch >= '0' && ch <= '9') v = ch - '0';
            else if (ch >= 'A' && ch <= 'Z') v = ch - 'A' + 10;
            else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 36;
            else if (ch == '_') v = 62;
            else if (ch == '@') v = 63;
            else return fail("bad @ data");
            acc |= static_cast<uint32_t>(v) << have;
            have += 6;
            if (have >= 8) {
                stream.push_back(static_cast<uint8_t>(acc));
                acc >>= 8;
                have -= 8;
            }
        }
        uint64_t bit = 0;
        const uint64_t stream_bits = uint64_t{stream.size()} * 8;
        // A field of n <= 32 bits spans at most five bytes: they are taken
        // whole, not a bit at a time.
        auto read = [&](int n, uint32_t* out) {
            if (bit + static_cast<uint64_t>(n) > stream_bits) return false;
            const uint64_t first = bit / 8;
            const uint64_t last = std::min<uint64_t>(stream.size(), first + 5);
            uint64_t window = 0;
            for (uint64_t k = first; k < last; ++k) window |= uint64_t{stream[k]} << (8 * (k - first));
            *out = static_cast<uint32_t>((window >> (bit % 8)) & ((uint64_t{1} << n) - 1));
            bit += static_cast<uint64_t>(n);
            return true;
        };
        uint32_t length = 0;
        if (!read(32, &length)) return fail("bad @ data");
        if (length > bytes.size()) return fail("more array data than elements");
        uint64_t i = 0;
        while (i < length) {
            uint32_t flag = 0;
            if (!read(1, &flag)) return fail("bad @ data");
            if (flag == 0) {
                for (int k = 0; k < 3 && i < length; ++k) {
                    uint32_t b = 0;
                    if (!read(8, &b)) return fail("bad @ data");
                    bytes[i++] = static_cast<uint8_t>(b);
                }
                continue;
            }
            uint32_t distance = 0, count = 0;
            if (!read(jbc_bits_required(static_cast<uint32_t>(std::min(i, k_at_window))), &distance) ||
                !read(8, &count))
                return fail("bad @ data");
            if (distance == 0 || distance > i) return fail("bad @ data");
            for (uint32_t k = 0; k < count && i < length; ++k, ++i) bytes[i] = bytes[i - distance];
        }
        // Bits past the last element stay 0.
        if (n_bits % 8 != 0 && !bytes.empty())
            bytes.back() = static_cast<uint8_t>(bytes.back() & ((1u << (n_bits % 8)) - 1u));
        return true;
    }

    bool declaration(CURSOR& c, bool integer) {
        std::string name;
        if (!c.ident(&name)) return fail("declaration without name");
        if (c.take('[')) {
            uint64_t n = 0;
            const uint64_t limit = integer ? k_max_int_elements : k_max_bool_bits;
            if (!c.number(limit, &n) || n == 0) return fail("bad array size");
            if (!c.take(']')) return fail("bad array size");
            const uint64_t bytes_needed = integer ? 4 * n : (n + 7) / 8;
            if (bytes_needed > k_max_data - data_bytes) return fail("too much array data");
            data_bytes += bytes_needed;
            return integer ? integer_array(c, name, n) : boolean_array(c, name, n);
        }
        uint32_t value = 0;
        if (!c.at_end()) {
            if (!c.take('=') || !c.value32(&value) || !c.at_end()) return fail("unsupported initial value");
        }
        if (integer)
            writer.integer(name, value);
        else
            writer.flag(name, value != 0 ? 1 : 0);
        return true;
    }

    // A comma-separated list of at most n values, element 0 first, each
    // handed to `store` with its index.
    template <class STORE>
    bool value_list(CURSOR& c, uint64_t n, STORE store) {
        uint64_t i = 0;
        do {
            uint32_t v = 0;
            if (!c.value32(&v)) return fail("unsupported array data");
            if (i >= n) return fail("more array data than elements");
            store(i++, v);
        } while (c.take(','));
        if (!c.at_end()) return fail("unsupported array data");
        return true;
    }

    bool boolean_array(CURSOR& c, const std::string& name, uint64_t n) {
        JBC_BYTES bytes(static_cast<size_t>((n + 7) / 8), 0);
        if (!c.at_end()) {
            if (!c.take('=')) return fail("unsupported array data");
            std::string word;
            if (c.take('$')) {
                // "$" digits: the hexadecimal form, read like HEX data.
                if (!digits_to_bits(c.rest_packed(), 4, n, bytes)) return false;
            } else if (c.take('@')) {
                if (!at_form_to_bits(c.rest_packed(), n, bytes)) return false;
            } else if (c.ident(&word)) {
                const bool hex = same_keyword(word, "HEX");
                if (!hex && !same_keyword(word, "BIN")) return fail("unsupported array data");
                if (!digits_to_bits(c.rest_packed(), hex ? 4 : 1, n, bytes)) return false;
            } else {
                auto set_bit = [&bytes](uint64_t i, uint32_t v) {
                    if (v != 0) bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (1u << (i % 8)));
                };
                if (!value_list(c, n, set_bit)) return false;
            }
        }
        if (compress && n % 8 == 0)
            writer.compressed_bytes(name, bytes);
        else
            writer.bool_array(name, static_cast<uint32_t>(n), std::move(bytes));
        return true;
    }

    bool integer_array(CURSOR& c, const std::string& name, uint64_t n) {
        std::vector<uint32_t> values(static_cast<size_t>(n), 0);
        if (!c.at_end()) {
            if (!c.take('=')) return fail("unsupported array data");
            if (!value_list(c, n, [&values](uint64_t i, uint32_t v) { values[i] = v; })) return false;
        }
        writer.int_array(name, values);
        return true;
    }

    // One statement (comments removed, no ';'). Returns false on an error.
    bool statement(const std::string& text) {
        CURSOR c(text);
        std::string word;
        if (!c.ident(&word)) return true;  // not a statement of the subset
        if (c.take(':')) {                 // a label
            if (!c.ident(&word)) return true;
        }
        if (same_keyword(word, "NOTE")) {
            std::string key, value;
            if (!c.quoted(&key) || !c.quoted(&value) || !c.at_end()) return fail("bad NOTE statement");
            writer.note(key, value);
        } else if (same_keyword(word, "ACTION")) {
            std::string name;
            if (!c.ident(&name)) return fail("ACTION without name");
            writer.action(name);
        } else if (same_keyword(word, "BOOLEAN")) {
            return declaration(c, false);
        } else if (same_keyword(word, "INTEGER")) {
            return declaration(c, true);
        }
        return true;
    }
};

// Where the CRC statement stands and what it holds.
struct CRC_STATEMENT {
    bool found = false;
    size_t offset = 0;  // of the keyword
    uint32_t line = 0;
    uint32_t value = 0;
};

// "CRC" followed by up to four hexadecimal digits, nothing else.
bool parse_crc(const std::string& text, uint32_t* value) {
    CURSOR c(text);
    std::string word;
    if (!c.ident(&word) || !same_keyword(word, "CRC")) return false;
    const std::string digits = c.rest_packed();
    if (digits.empty() || digits.size() > 4) return false;
    uint32_t v = 0;
    for (char d : digits) {
        const int h = hex_value(d);
        if (h < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    *value = v;
    return true;
}

bool starts_crc_keyword(const std::string& text, size_t at) {
    if (at + 3 > text.size()) return false;
    if (upper(text[at]) != 'C' || upper(text[at + 1]) != 'R' || upper(text[at + 2]) != 'C') return false;
    return at + 3 == text.size() || !is_ident(text[at + 3]);
}

void set_message(std::string* message, const std::string& text) {
    if (message != nullptr) *message = text;
}

std::string hex4(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(v & 0xFFFFu));
    return buffer;
}

// Writes `size` bytes through the descriptor `fd` (left open); false when
// any write fails.
bool write_all(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The whole source file `source` into `text`; IO_FAILURE (and the message)
// when it cannot be read or exceeds the limit, else OK.
int read_source(const char* source, std::string& text, std::string* message) {
    {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            set_message(message, "Error: cannot read the source file");
            return IO_FAILURE;
        }
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < 0 || static_cast<uint64_t>(size) > k_max_source) {
            set_message(message, "Error: the source file is too large");
            return IO_FAILURE;
        }
        in.seekg(0, std::ios::beg);
        text.resize(static_cast<size_t>(size));
        if (size > 0 && !in.read(text.data(), size)) {
            set_message(message, "Error: cannot read the source file");
            return IO_FAILURE;
        }
    }
    return OK;
}

// The whole file open as `fd`, read from its start whatever its offset,
// into `text`; as read_source.
int read_source_fd(int fd, std::string& text, std::string* message) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        set_message(message, "Error: cannot read the source file");
        return IO_FAILURE;
    }
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > k_max_source) {
        set_message(message, "Error: the source file is too large");
        return IO_FAILURE;
    }
    text.resize(static_cast<size_t>(info.st_size));
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::pread(fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            set_message(message, "Error: cannot read the source file");
            return IO_FAILURE;
        }
        at += static_cast<size_t>(n);
    }
    return OK;
}

// Compiles the STAPL text `text` and hands the byte code to `write` (false:
// the output cannot be written), unless a statement is malformed.
template <typename WRITE>
int compile_text(const std::string& text, int compress, std::string* message, const WRITE& write) {
    COMPILER compiler;
    compiler.compress = compress == 1;
    CRC_STATEMENT crc;
    uint32_t line = 1;
    size_t p = 0;
    std::string statement;
    while (p < text.size() && !crc.found) {
        // Skip blanks and comments between statements.
        if (is_space(text[p])) {
            if (text[p] == '\n') ++line;
            ++p;
            continue;
        }
        if (text[p] == '\'') {
            while (p < text.size() && text[p] != '\n') ++p;
            continue;
        }
        const size_t start = p;
        const uint32_t start_line = line;
        const bool is_crc = starts_crc_keyword(text, p);
        statement.clear();
        bool ended = false;
        bool in_string = false;
        while (p < text.size()) {
            const char ch = text[p];
            if (ch == '\n') {
                ++line;
                if (in_string) break;  // a string never spans lines
            }
            if (!in_string && ch == '\'') {
                while (p < text.size() && text[p] != '\n') ++p;
                continue;
            }
            ++p;
            if (ch == '"') in_string = !in_string;
            if (!in_string && ch == ';') {
                ended = true;
                break;
            }
            statement.push_back(ch == '\n' ? ' ' : ch);
        }
        if (!ended) {
            set_message(message, "Error: statement without end at line " + std::to_string(start_line));
            return SYNTAX;
        }
        if (is_crc) {
            if (!parse_crc(statement, &crc.value)) {
                set_message(message, "Error: bad CRC statement at line " + std::to_string(start_line));
                return SYNTAX;
            }
            crc.found = true;
            crc.offset = start;
            crc.line = start_line;
        } else if (!compiler.statement(statement)) {
            set_message(message, "Error: " + compiler.error + " at line " + std::to_string(start_line));
            return SYNTAX;
        }
    }

    const JBC_BYTES bytes = compiler.writer.build();
    if (!write(bytes)) {
        set_message(message, "Error: cannot write the output file");
        return IO_FAILURE;
    }

    if (!crc.found) {
        // The line after the last one.
        uint32_t lines = 0;
        for (char ch : text)
            if (ch == '\n') ++lines;
        if (!text.empty() && text.back() != '\n') ++lines;
        const uint16_t expected = jbc_crc16_x25(text.data(), text.size());
        set_message(message, "CRC missing," + std::to_string(lines + 1) + ",0," + hex4(expected));
        return CRC_MISSING;
    }
    const uint16_t expected = jbc_crc16_x25(text.data(), crc.offset);
    if (crc.value != expected) {
        set_message(message, "CRC mismatch," + std::to_string(crc.line) + "," + hex4(crc.value) + "," + hex4(expected));
        return CRC_MISMATCH;
    }
    return OK;
}

}  // namespace

int jbc2_compile(const char* source, const char* output, const void* /*reserved1*/, int compress,
                 const void* /*reserved2*/, std::string* message) {
    set_message(message, "");
    if (source == nullptr || output == nullptr) {
        set_message(message, "Error: no source or output file named");
        return IO_FAILURE;
    }
    std::string text;
    const int read = read_source(source, text, message);
    if (read != OK) return read;
    return compile_text(text, compress, message, [output](const JBC_BYTES& bytes) {
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        return !out.fail();
    });
}

int jbc2_compile_to_fd(const char* source, int output_fd, int compress, std::string* message) {
    set_message(message, "");
    if (source == nullptr || output_fd < 0) {
        set_message(message, "Error: no source file named or no output file");
        return IO_FAILURE;
    }
    const int source_fd = ::open(source, O_RDONLY | O_CLOEXEC);
    if (source_fd < 0) {
        set_message(message, "Error: cannot read the source file");
        return IO_FAILURE;
    }
    const int result = jbc2_compile_fd_to_fd(source_fd, output_fd, compress, message);
    ::close(source_fd);
    return result;
}

int jbc2_compile_fd_to_fd(int source_fd, int output_fd, int compress, std::string* message) {
    set_message(message, "");
    if (source_fd < 0 || output_fd < 0) {
        set_message(message, "Error: no source file named or no output file");
        return IO_FAILURE;
    }
    std::string text;
    const int read = read_source_fd(source_fd, text, message);
    if (read != OK) return read;
    return compile_text(text, compress, message,
                        [output_fd](const JBC_BYTES& bytes) { return write_all(output_fd, bytes.data(), bytes.size()); });
}
