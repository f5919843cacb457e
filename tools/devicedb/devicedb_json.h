// Strict JSON reading for the device-database sources: places for messages
// ("records[2].asc_info"), numbers checked against their field's width
// (JSON numbers or "0x" texts), objects whose unknown keys are refused, and a
// parser that refuses a key given twice in one object.
//
// Callers: the programming-control source reader (devicedb_source.cpp) and
// the family, package and device reader (devicedb_parts.cpp).
#pragma once

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicedb_source.h"

namespace vellum_devicedb {

using json = nlohmann::json;

// item("records", 2) gives "records[2]".
inline std::string item(const std::string& place, size_t index) {
    return place + "[" + std::to_string(index) + "]";
}

// The top level has an empty place, so its keys get no leading dot: member("", "banks") is
// "banks", member("banks[0]", "bank") is "banks[0].bank".
inline std::string member(const std::string& place, const std::string& key) {
    return place.empty() ? key : place + "." + key;
}

// The words carry their article because they end messages such as "expected a text, found an
// array". The signed and unsigned integer types of the JSON library look the same in a source, so
// they share one name.
inline const char* type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::object: return "an object";
        case json::value_t::array: return "an array";
        case json::value_t::string: return "a text";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::number_float: return "a fraction";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "a number";
        default: return "a value of no known kind";
    }
}

// Parses "0x" followed by 1 to 16 hex digits.
inline bool parse_hex(const std::string& text, uint64_t& value) {
    // Lengths 3 to 18 mean 1 to 16 digits, and 16 digits fill 64 bits exactly, so the shift below
    // cannot lose a digit.
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    uint64_t v = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = unsigned(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = unsigned(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = unsigned(c - 'A' + 10);
        } else {
            return false;
        }
        // For "0x1F", v is 1 after the first digit and 1 * 16 + 15 = 31 after the second.
        v = (v << 4) | d;
    }
    // Written only on success; a refused text leaves the caller's value as it was.
    value = v;
    return true;
}

// Context of one source: its label for messages.
class SOURCE_READER {
public:
    explicit SOURCE_READER(std::string label) : m_label(std::move(label)) {}

    // Being noreturn lets the readers below go on after a failed check without a dummy return
    // value. An empty place stands for the whole source and prints as "(top level)".
    [[noreturn]] void fail(const std::string& place, const std::string& problem) const {
        throw SOURCE_ERROR(m_label + ": " + (place.empty() ? std::string("(top level)") : place) + ": " + problem);
    }

    // Takes a JSON integer or a "0x" text and checks it against max; width is only wording for the
    // message. For an 8-bit field "0xFF" gives 255, while 256, -1 and 1.5 are refused.
    uint64_t unsigned_value(const json& v, const std::string& place, uint64_t max, const char* width) const {
        uint64_t value = 0;
        if (v.is_number_unsigned()) {
            value = v.get<uint64_t>();
        } else if (v.is_number_integer()) {
            // The JSON library keeps a number written without a minus sign as unsigned, so what
            // arrives here is as a rule negative. It is refused before the cast could turn it into
            // a huge value.
            const int64_t s = v.get<int64_t>();
            if (s < 0) fail(place, std::to_string(s) + " is negative; the field is " + width);
            value = uint64_t(s);
        } else if (v.is_string()) {
            if (!parse_hex(v.get<std::string>(), value)) {
                fail(place, "\"" + v.get<std::string>() + "\" is not a number (texts must be 0x and hex digits)");
            }
        } else {
            fail(place, std::string("expected a number (") + width + "), found " + type_name(v));
        }
        if (value > max) fail(place, std::to_string(value) + " does not fit the field (" + width + ")");
        return value;
    }

    // A negative value must be a JSON number, because hex texts carry no sign and are not read as
    // two's complement: "0xFFFF" for a signed 16-bit field is 65535 and is refused, not taken as
    // -1.
    int64_t signed_value(const json& v, const std::string& place, int64_t min, int64_t max, const char* width) const {
        int64_t value = 0;
        if (v.is_number_integer() && !v.is_number_unsigned()) {
            value = v.get<int64_t>();
        } else if (v.is_number_unsigned() || v.is_string()) {
            // Capped at the largest int64_t so that the cast on the next line keeps the value; the
            // field's own limits are checked after it.
            const uint64_t u = unsigned_value(v, place, uint64_t(std::numeric_limits<int64_t>::max()), width);
            value = int64_t(u);
        } else {
            fail(place, std::string("expected a number (") + width + "), found " + type_name(v));
        }
        if (value < min || value > max) fail(place, std::to_string(value) + " does not fit the field (" + width + ")");
        return value;
    }

    template <class T>
    T unsigned_as(const json& v, const std::string& place) const {
        // The limit passed is the largest value of T, so the narrowing cast cannot change an
        // accepted number.
        return T(unsigned_value(v, place, std::numeric_limits<T>::max(), width_of<T>()));
    }

    template <class T>
    T signed_as(const json& v, const std::string& place) const {
        return T(signed_value(v, place, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), width_of<T>()));
    }

    // There is no conversion from numbers: 0 and 1 are refused.
    bool bool_value(const json& v, const std::string& place) const {
        if (!v.is_boolean()) fail(place, std::string("expected true or false, found ") + type_name(v));
        return v.get<bool>();
    }

    std::string text_value(const json& v, const std::string& place) const {
        if (!v.is_string()) fail(place, std::string("expected a text, found ") + type_name(v));
        return v.get<std::string>();
    }

    // Returns the value it was given. Some callers drop the result and use the call only as a
    // check.
    const json& array_value(const json& v, const std::string& place) const {
        if (!v.is_array()) fail(place, std::string("expected an array, found ") + type_name(v));
        return v;
    }

    const json& object_value(const json& v, const std::string& place) const {
        if (!v.is_object()) fail(place, std::string("expected an object, found ") + type_name(v));
        return v;
    }

    // Each element is read under its own place, so a bad one is reported as, for example, "d[3]".
    // An empty array gives an empty vector.
    template <class T>
    std::vector<T> unsigned_array(const json& v, const std::string& place) const {
        array_value(v, place);
        std::vector<T> out;
        out.reserve(v.size());
        for (size_t i = 0; i < v.size(); ++i) out.push_back(unsigned_as<T>(v[i], item(place, i)));
        return out;
    }

    template <class T>
    std::vector<T> signed_array(const json& v, const std::string& place) const {
        array_value(v, place);
        std::vector<T> out;
        out.reserve(v.size());
        for (size_t i = 0; i < v.size(); ++i) out.push_back(signed_as<T>(v[i], item(place, i)));
        return out;
    }

private:
    template <class T>
    static const char* width_of() {
        // A type without a line here is still checked against its range, but messages then call it
        // just "integer". Add a line when a reader starts to use a new width.
        if constexpr (std::is_same_v<T, uint8_t>) return "unsigned 8-bit";
        if constexpr (std::is_same_v<T, uint16_t>) return "unsigned 16-bit";
        if constexpr (std::is_same_v<T, uint32_t>) return "unsigned 32-bit";
        if constexpr (std::is_same_v<T, uint64_t>) return "unsigned 64-bit";
        if constexpr (std::is_same_v<T, int16_t>) return "signed 16-bit";
        if constexpr (std::is_same_v<T, int32_t>) return "signed 32-bit";
        return "integer";
    }

    std::string m_label;
};

// One JSON object of a source: hands out its keys and refuses, at finish(),
// every key nobody asked for.
class OBJECT {
public:
    // Keeps references to the reader and the JSON value, so both must outlive this object. A value
    // that is not an object is refused here, before a key is looked up.
    OBJECT(const SOURCE_READER& r, const json& j, std::string place) : m_r(r), m_j(j), m_place(std::move(place)) {
        m_r.object_value(j, m_place);
    }

    const std::string& place() const { return m_place; }
    std::string at(const std::string& key) const { return member(m_place, key); }

    // The value of key, or null when absent; marks the key as known.
    const json* take(const std::string& key) {
        // Marked even when the key is absent, which does no harm because finish() walks only the
        // keys that are present.
        m_known.insert(key);
        const auto it = m_j.find(key);
        // The pointer leads into the parsed source and owns nothing. A key given as JSON null is
        // present, so it yields a pointer and then fails the type check of its reader.
        return it == m_j.end() ? nullptr : &*it;
    }

    template <class T>
    void u(const std::string& key, T& out) {
        // An absent key leaves out untouched, so the caller's default stands. The same holds for
        // s, b and text below, and a key that must be present has to be taken and tested by the
        // caller.
        if (const json* v = take(key)) out = m_r.unsigned_as<T>(*v, at(key));
    }
    template <class T>
    void s(const std::string& key, T& out) {
        if (const json* v = take(key)) out = m_r.signed_as<T>(*v, at(key));
    }
    void b(const std::string& key, bool& out) {
        if (const json* v = take(key)) out = m_r.bool_value(*v, at(key));
    }
    void text(const std::string& key, std::string& out) {
        if (const json* v = take(key)) out = m_r.text_value(*v, at(key));
    }

    // Has to be called by hand after the last take(), because the destructor checks nothing. It
    // reports the first unknown key it meets.
    void finish() const {
        for (auto it = m_j.begin(); it != m_j.end(); ++it) {
            if (!m_known.count(it.key())) m_r.fail(m_place, "unknown key \"" + it.key() + "\"");
        }
    }

private:
    const SOURCE_READER& m_r;
    const json& m_j;
    std::string m_place;
    std::set<std::string> m_known;
};

// Reads a list of objects with one reader per element.
template <class T, class F>
std::vector<T> object_list(const SOURCE_READER& r, const json& v, const std::string& place, F read_one) {
    r.array_value(v, place);
    std::vector<T> out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // Each element has its own set of known keys, so a key read in one element does not excuse
        // it in another.
        OBJECT o(r, v[i], item(place, i));
        out.push_back(read_one(o));
        // Runs after read_one, so a missing or bad value is reported before an unknown key. A
        // reader used with object_list need not call finish() itself.
        o.finish();
    }
    return out;
}

// Parses text, refusing a key repeated within one object (the JSON library
// would keep only the last one).
inline json parse_strict(const std::string& text, const SOURCE_READER& r) {
    // A stack with one key set per object still open. {"a": 1, "a": 2} is refused, while {"a":
    // {"a": 1}} is fine because the inner object has its own set.
    std::vector<std::set<std::string>> open_objects;
    std::string repeated;
    const json::parser_callback_t callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                // insert() tells whether the key is new to the innermost open object. Only the
                // first repetition is remembered for the message.
                if (!open_objects.empty() && parsed.is_string() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second && repeated.empty()) {
                    repeated = parsed.get<std::string>();
                }
                break;
            default: break;
        }
        // True keeps the value in the result; the callback only watches.
        return true;
    };
    json j;
    try {
        j = json::parse(text, callback);
    } catch (const json::parse_error& e) {
        r.fail("", std::string("not valid JSON: ") + e.what());
    }
    // Reported once parsing has ended, so a text that is also malformed gets the syntax message
    // instead.
    if (!repeated.empty()) r.fail("", "the key \"" + repeated + "\" appears twice in one object");
    return j;
}

}  // namespace vellum_devicedb
