// vellum's JSON reader (pgm/pgmio/objfile/pgmio_json.h) and its exceptions
// (pgm/h/pgmio_json_export.h). Used by the device-programming description
// reader (pgmio_devprog.cpp).
//
// The document is read whole (up to PGMIO_JSON_MAX_DOCUMENT_BYTES) and run
// through nlohmann-json's event parser with a handler that builds the value
// tree. The handler refuses repeated member names and nesting beyond
// PGMIO_JSON_MAX_DEPTH; nlohmann's own syntax errors are turned into our scan
// and parse exceptions through one table. The input is read through an
// iterator that records how far the parser has read, which gives the
// positions of the handler's refusals.
#include "pgmio_json.h"

#include <algorithm>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------- exceptions

PGMIO_JSON_EXCEPTION::PGMIO_JSON_EXCEPTION(const std::string& message) : std::runtime_error(message) {}
PGMIO_JSON_EXCEPTION::~PGMIO_JSON_EXCEPTION() = default;

PGMIO_JSON_SCAN_EXCEPTION::PGMIO_JSON_SCAN_EXCEPTION(const std::string& message,
                                                     const PGMIO_JSON_LOCATION& begin,
                                                     const PGMIO_JSON_LOCATION& end)
    : PGMIO_JSON_EXCEPTION(message), m_begin(begin), m_end(end) {}
PGMIO_JSON_SCAN_EXCEPTION::~PGMIO_JSON_SCAN_EXCEPTION() = default;

PGMIO_JSON_PARSE_EXCEPTION::PGMIO_JSON_PARSE_EXCEPTION(const std::string& message,
                                                       const PGMIO_JSON_LOCATION& begin,
                                                       const PGMIO_JSON_LOCATION& end)
    : PGMIO_JSON_EXCEPTION(message), m_begin(begin), m_end(end) {}
PGMIO_JSON_PARSE_EXCEPTION::~PGMIO_JSON_PARSE_EXCEPTION() = default;

namespace {

// ----------------------------------------------------------------- positions

// The location of byte offset `offset` of text (clamped to its end).
PGMIO_JSON_LOCATION location_of(const std::string& text, size_t offset) {
    offset = std::min(offset, text.size());
    PGMIO_JSON_LOCATION loc;
    loc.offset = offset;
    size_t line_start = 0;
    uint32_t line = 1;
    const char* base = text.data();
    const char* p = base;
    const char* stop = base + offset;
    while (p < stop) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(stop - p));
        if (nl == nullptr) break;
        p = static_cast<const char*>(nl) + 1;
        ++line;
        line_start = static_cast<size_t>(p - base);
    }
    loc.line = line;
    loc.column = static_cast<uint32_t>(offset - line_start + 1);
    return loc;
}

// Input iterator over the document that records how many bytes the parser
// has taken so far.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* base, const char* p, size_t* taken) : m_base(base), m_p(p), m_taken(taken) {}

    reference operator*() const { return *m_p; }
    TrackingIterator& operator++() {
        ++m_p;
        if (m_taken != nullptr) *m_taken = static_cast<size_t>(m_p - m_base);
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TrackingIterator& other) const { return m_p == other.m_p; }
    bool operator!=(const TrackingIterator& other) const { return m_p != other.m_p; }

private:
    const char* m_base = nullptr;
    const char* m_p = nullptr;
    size_t* m_taken = nullptr;
};

// ------------------------------------------------------- nlohmann error table

// How one of nlohmann's error messages becomes ours. Lexer errors (their
// message carries "; last read: '") name the offending character; syntax
// errors name the offending token. A number too large for a double (nlohmann
// refuses it rather than reading infinity) is a parse exception naming the
// number.
enum class ErrorKind { scan, parse };

struct ErrorRule {
    ErrorKind kind;
    const char* nlohmann_text;  // matched inside nlohmann's message
    const char* our_text;       // prefix of our message
    bool names_token;           // our message ends with the character or token
};

// Checked in order; the first rule whose text occurs in the message wins.
// The last rule of each kind has an empty text and catches the rest.
constexpr ErrorRule kErrorRules[] = {
    {ErrorKind::scan, "invalid number", "Unexpected character in NUMBER token: ", true},
    {ErrorKind::scan, "forbidden character after backslash", "Unrecognized escape sequence found in string: ", true},
    {ErrorKind::scan, "'\\u' must be followed by", "Unrecognized escape sequence found in string: ", true},
    {ErrorKind::scan, "surrogate", "Unrecognized escape sequence found in string: ", true},
    {ErrorKind::scan, "", "Unexpected character in stream: ", true},
    {ErrorKind::parse, "number overflow", "Number out of range: ", true},
    {ErrorKind::parse, "unexpected end of input", "Unexpected end of token stream", false},
    {ErrorKind::parse, "; expected end of input", "Expected End of token stream; found ", true},
    {ErrorKind::parse, "; expected string literal", "Expected string: ", true},
    {ErrorKind::parse, "", "Unexpected token: ", true},
};

const ErrorRule& rule_for(ErrorKind kind, const std::string& message) {
    for (const ErrorRule& rule : kErrorRules)
        if (rule.kind == kind && message.find(rule.nlohmann_text) != std::string::npos) return rule;
    return kErrorRules[std::size(kErrorRules) - 1];  // not reached: each kind ends with a catch-all
}

// The text of the token a syntax error names. nlohmann's message names
// structural tokens as 'x' and literals by kind; numbers and strings are the
// last token it read, which then holds exactly that token.
std::string syntax_token_text(const std::string& message, const std::string& last_token) {
    static const char kUnexpected[] = "unexpected ";
    size_t at = message.find(kUnexpected);
    if (at == std::string::npos) return last_token;
    at += sizeof kUnexpected - 1;
    if (at + 2 < message.size() && message[at] == '\'' && message[at + 2] == '\'') return message.substr(at + 1, 1);
    if (message.compare(at, 12, "true literal") == 0) return "true";
    if (message.compare(at, 13, "false literal") == 0) return "false";
    if (message.compare(at, 12, "null literal") == 0) return "null";
    return last_token;
}

// The offending character of a scan message: printable ASCII as itself,
// other bytes as \xNN (a NUL could not travel in what() otherwise).
void append_character(std::string& message, unsigned char c) {
    if (c >= 0x20 && c < 0x7F) {
        message += static_cast<char>(c);
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    message += "\\x";
    message += kHex[c >> 4];
    message += kHex[c & 0xF];
}

// --------------------------------------------------------------- the handler

class TreeBuilder : public nlohmann::json_sax<PGMIO_JSON_VALUE> {
public:
    TreeBuilder(const std::string& text, const size_t* taken) : m_text(text), m_original(&text), m_taken(taken) {}

    PGMIO_JSON_VALUE take_root() { return std::move(m_root); }

    bool null() override { return put(PGMIO_JSON_VALUE(nullptr)); }
    bool boolean(bool v) override { return put(PGMIO_JSON_VALUE(v)); }
    bool number_integer(number_integer_t v) override { return put(PGMIO_JSON_VALUE(static_cast<double>(v))); }
    bool number_unsigned(number_unsigned_t v) override { return put(PGMIO_JSON_VALUE(static_cast<double>(v))); }
    bool number_float(number_float_t v, const string_t&) override { return put(PGMIO_JSON_VALUE(v)); }
    bool string(string_t& v) override { return put(PGMIO_JSON_VALUE(std::move(v))); }
    bool binary(binary_t&) override { return put(PGMIO_JSON_VALUE(nullptr)); }  // never produced by text JSON

    bool start_object(std::size_t) override { return open(PGMIO_JSON_VALUE::object()); }
    bool start_array(std::size_t) override { return open(PGMIO_JSON_VALUE::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        PGMIO_JSON_VALUE& object = *m_stack.back();
        if (object.contains(name)) {
            // The parser has read up to the key's closing quote.
            const size_t end = *m_taken;
            const size_t begin = opening_quote(end);
            throw PGMIO_JSON_PARSE_EXCEPTION("Duplicate object member token: " + name, location_of(m_text, begin),
                                             location_of(m_text, end));
        }
        m_member = &object[name];
        return true;
    }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& ex) override {
        const std::string message = ex.what();
        const bool lexer_error = message.find("; last read: '") != std::string::npos;
        // nlohmann counts the characters read including the offending one;
        // at the end of the text it counts one past the end.
        const size_t size = m_text.size();
        if (lexer_error) {
            const ErrorRule& rule = rule_for(ErrorKind::scan, message);
            std::string what = rule.our_text;
            size_t begin = size;
            size_t end = size;
            if (position >= 1 && position <= size) {
                begin = position - 1;
                end = position;
                append_character(what, static_cast<unsigned char>((*m_original)[begin]));
            }
            throw PGMIO_JSON_SCAN_EXCEPTION(what, location_of(m_text, begin), location_of(m_text, end));
        }
        const ErrorRule& rule = rule_for(ErrorKind::parse, message);
        std::string what = rule.our_text;
        size_t end = std::min(position, size);
        size_t begin = end;
        if (rule.names_token) {
            const std::string token = syntax_token_text(message, last_token);
            what += token;
            begin = end >= token.size() ? end - token.size() : 0;
        }
        throw PGMIO_JSON_PARSE_EXCEPTION(what, location_of(m_text, begin), location_of(m_text, end));
    }

    // The original bytes, for messages (the parser sees a copy in which NUL
    // bytes were replaced, see pgmio_json_parse).
    void set_original(const std::string* original) { m_original = original; }

private:
    bool put(PGMIO_JSON_VALUE&& v) {
        if (m_stack.empty()) {
            m_root = std::move(v);
            return true;
        }
        PGMIO_JSON_VALUE& top = *m_stack.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
        } else {
            *m_member = std::move(v);
        }
        return true;
    }

    bool open(PGMIO_JSON_VALUE&& container) {
        if (m_stack.size() >= PGMIO_JSON_MAX_DEPTH) {
            // The parser has read up to the opening bracket.
            const size_t end = *m_taken;
            throw PGMIO_JSON_PARSE_EXCEPTION("Nesting deeper than " + std::to_string(PGMIO_JSON_MAX_DEPTH) + " levels",
                                             location_of(m_text, end > 0 ? end - 1 : 0), location_of(m_text, end));
        }
        PGMIO_JSON_VALUE* slot = nullptr;
        if (m_stack.empty()) {
            m_root = std::move(container);
            slot = &m_root;
        } else {
            PGMIO_JSON_VALUE& top = *m_stack.back();
            if (top.is_array()) {
                top.push_back(std::move(container));
                slot = &top.back();
            } else {
                *m_member = std::move(container);
                slot = m_member;
            }
        }
        m_stack.push_back(slot);
        return true;
    }

    bool close() {
        m_stack.pop_back();
        return true;
    }

    // The offset of the opening quote of the string token that ends just
    // before `end` (a quote preceded by an even number of backslashes).
    size_t opening_quote(size_t end) const {
        if (end < 2 || end > m_text.size()) return end;
        size_t i = end - 1;  // the closing quote
        while (i > 0) {
            --i;
            if (m_text[i] != '"') continue;
            size_t slashes = 0;
            while (slashes < i && m_text[i - 1 - slashes] == '\\') ++slashes;
            if (slashes % 2 == 0) return i;
        }
        return 0;
    }

    const std::string& m_text;
    const std::string* m_original = nullptr;
    const size_t* m_taken;
    PGMIO_JSON_VALUE m_root;
    std::vector<PGMIO_JSON_VALUE*> m_stack;
    PGMIO_JSON_VALUE* m_member = nullptr;
};

const PGMIO_JSON_VALUE& empty_object() {
    static const PGMIO_JSON_VALUE empty = PGMIO_JSON_VALUE::object();
    return empty;
}

[[noreturn]] void bad_cast() { throw PGMIO_JSON_EXCEPTION("Bad cast"); }

}  // namespace

// ------------------------------------------------------------------- reading

PGMIO_JSON_VALUE pgmio_json_parse(const std::string& original) {
    if (original.size() > PGMIO_JSON_MAX_DOCUMENT_BYTES)
        throw PGMIO_JSON_EXCEPTION("Document larger than " + std::to_string(PGMIO_JSON_MAX_DOCUMENT_BYTES) +
                                   " bytes");
    // nlohmann's tokenizer takes a NUL byte between tokens as the end of
    // the input, which would let anything after it pass. No NUL is valid
    // anywhere in JSON, so the parser sees 0x01 in its place, which it
    // refuses at the same spot; messages show the original byte.
    std::string text = original;
    std::replace(text.begin(), text.end(), '\0', '\x01');

    size_t taken = 0;
    TreeBuilder builder(text, &taken);
    builder.set_original(&original);
    const char* base = text.data();
    TrackingIterator first(base, base, &taken);
    TrackingIterator last(base, base + text.size(), nullptr);
    // Strict: tokens after the value are refused. Every refusal throws from
    // the handler, so a false result is not expected; treat it as the end of
    // the text coming too early.
    if (!PGMIO_JSON_VALUE::sax_parse(first, last, &builder)) {
        const PGMIO_JSON_LOCATION end = location_of(text, text.size());
        throw PGMIO_JSON_PARSE_EXCEPTION("Unexpected end of token stream", end, end);
    }
    return builder.take_root();
}

PGMIO_JSON_VALUE pgmio_json_read(std::istream& in) {
    std::string text;
    char buffer[16384];
    while (in.good()) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        if (text.size() + static_cast<size_t>(got) > PGMIO_JSON_MAX_DOCUMENT_BYTES)
            throw PGMIO_JSON_EXCEPTION("Document larger than " + std::to_string(PGMIO_JSON_MAX_DOCUMENT_BYTES) +
                                       " bytes");
        text.append(buffer, static_cast<size_t>(got));
    }
    return pgmio_json_parse(text);
}

// -------------------------------------------------------------------- access

const PGMIO_JSON_VALUE& pgmio_json_lenient_object(const PGMIO_JSON_VALUE& value) {
    return value.is_object() ? value : empty_object();
}

const PGMIO_JSON_VALUE& pgmio_json_lenient_member_object(const PGMIO_JSON_VALUE& object, const std::string& name) {
    if (!object.is_object()) return empty_object();
    auto it = object.find(name);
    if (it == object.end()) return empty_object();
    return pgmio_json_lenient_object(*it);
}

std::string pgmio_json_lenient_member_string(const PGMIO_JSON_VALUE& object, const std::string& name) {
    if (!object.is_object()) return std::string();
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::string();
    return it->get_ref<const std::string&>();
}

double pgmio_json_lenient_number(const PGMIO_JSON_VALUE& value) {
    return value.is_number() ? value.get<double>() : 0.0;
}

bool pgmio_json_has_member(const PGMIO_JSON_VALUE& value, const std::string& name) {
    return value.is_object() && value.find(name) != value.end();
}

const PGMIO_JSON_VALUE& pgmio_json_member(const PGMIO_JSON_VALUE& object, const std::string& name) {
    const PGMIO_JSON_VALUE& o = pgmio_json_as_object(object);
    auto it = o.find(name);
    if (it == o.end()) throw PGMIO_JSON_EXCEPTION("Object member not found: " + name);
    return *it;
}

const PGMIO_JSON_VALUE& pgmio_json_as_object(const PGMIO_JSON_VALUE& value) {
    if (!value.is_object()) bad_cast();
    return value;
}

const PGMIO_JSON_VALUE& pgmio_json_as_array(const PGMIO_JSON_VALUE& value) {
    if (!value.is_array()) bad_cast();
    return value;
}

double pgmio_json_as_number(const PGMIO_JSON_VALUE& value) {
    if (!value.is_number()) bad_cast();
    return value.get<double>();
}
