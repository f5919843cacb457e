// Test builder of JAM byte-code files: notes, actions and symbols in, the
// file bytes out (header of version 0 or 1, string table, note strings, note
// table, action table, symbol table, data section, big-endian CRC at the
// end). Also a bit writer for compressed-array streams. The CRC is computed
// here bit by bit, independently of the library's table-driven routine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jbc_test {

using BYTES = std::vector<uint8_t>;

inline void put_be32(BYTES& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}
inline void push_be32(BYTES& b, uint32_t v) {
    b.resize(b.size() + 4);
    put_be32(b, b.size() - 4, v);
}
inline void push_le32(BYTES& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// CRC-16/X-25, eight steps per byte.
inline uint16_t reference_crc(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        uint8_t byte = p[i];
        for (int k = 0; k < 8; ++k) {
            crc = ((crc ^ byte) & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
            byte >>= 1;
        }
    }
    return static_cast<uint16_t>(~crc);
}

// Bits least significant first, bytes in order (the packed-stream order).
struct BIT_WRITER {
    BYTES bytes;
    unsigned used = 8;
    void put(uint32_t value, int bits) {
        for (int k = 0; k < bits; ++k) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> k) & 1u) bytes.back() |= static_cast<uint8_t>(1u << used);
            ++used;
        }
    }
};

// A compressed stream of `raw` made of literal groups only (length first).
inline BYTES compress_literals(const BYTES& raw) {
    BIT_WRITER w;
    for (int k = 0; k < 4; ++k) w.put(static_cast<uint32_t>(raw.size()) >> (8 * k), 8);
    for (size_t i = 0; i < raw.size(); i += 3) {
        w.put(0, 1);
        for (size_t j = i; j < i + 3 && j < raw.size(); ++j) w.put(raw[j], 8);
    }
    return w.bytes;
}

struct SYMBOL {
    std::string name;
    uint8_t attr = 0;
    uint32_t value = 0;  // scalar value, or filled with the data offset
    uint32_t size = 0;
    BYTES data;  // array data placed in the data section
    bool has_data = false;
};

struct BUILDER {
    int version = 1;
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<std::string> actions;
    std::vector<SYMBOL> symbols;

    BUILDER& note(const std::string& k, const std::string& v) {
        notes.emplace_back(k, v);
        return *this;
    }
    BUILDER& action(const std::string& name) {
        actions.push_back(name);
        return *this;
    }
    // Boolean scalar of size 1 (the DO_* switches).
    BUILDER& flag(const std::string& name, uint32_t value = 1) {
        symbols.push_back({name, 0x00, value, 1, {}, false});
        return *this;
    }
    BUILDER& integer(const std::string& name, uint32_t value) {
        symbols.push_back({name, 0x10, value, 1, {}, false});
        return *this;
    }
    // Boolean array of n bits, little-endian words (attr 0x0C).
    BUILDER& bool_array(const std::string& name, uint32_t n_bits, BYTES data = {}) {
        if (data.empty()) data.assign((n_bits + 31) / 32 * 4, 0);
        symbols.push_back({name, 0x0C, 0, n_bits, data, true});
        return *this;
    }
    // Boolean array stored as big-endian words (attr 0x08).
    BUILDER& bool_array_be(const std::string& name, uint32_t n_bits, BYTES data) {
        symbols.push_back({name, 0x08, 0, n_bits, data, true});
        return *this;
    }
    BUILDER& int_array(const std::string& name, const std::vector<uint32_t>& words) {
        BYTES data;
        for (uint32_t w : words) push_be32(data, w);
        symbols.push_back({name, 0x1C, 0, static_cast<uint32_t>(words.size()), data, true});
        return *this;
    }
    // Compressed Boolean array (attr 0x0E) holding `stream` as its data.
    BUILDER& compressed(const std::string& name, const BYTES& stream) {
        symbols.push_back({name, 0x0E, 0, static_cast<uint32_t>(stream.size()), stream, true});
        return *this;
    }

    BYTES build() const {
        const bool v1 = version == 1;
        const size_t header = v1 ? 68 : 52;
        BYTES strings;  // action and symbol names
        std::vector<uint32_t> action_names, symbol_names;
        for (const std::string& a : actions) {
            action_names.push_back(static_cast<uint32_t>(strings.size()));
            strings.insert(strings.end(), a.begin(), a.end());
            strings.push_back(0);
        }
        for (const SYMBOL& s : symbols) {
            symbol_names.push_back(static_cast<uint32_t>(strings.size()));
            strings.insert(strings.end(), s.name.begin(), s.name.end());
            strings.push_back(0);
        }
        BYTES note_strings;
        std::vector<std::pair<uint32_t, uint32_t>> note_offsets;
        for (const auto& [k, v] : notes) {
            const auto ko = static_cast<uint32_t>(note_strings.size());
            note_strings.insert(note_strings.end(), k.begin(), k.end());
            note_strings.push_back(0);
            const auto vo = static_cast<uint32_t>(note_strings.size());
            note_strings.insert(note_strings.end(), v.begin(), v.end());
            note_strings.push_back(0);
            note_offsets.emplace_back(ko, vo);
        }
        BYTES data;
        std::vector<uint32_t> values;
        for (const SYMBOL& s : symbols) {
            if (s.has_data) {
                values.push_back(static_cast<uint32_t>(data.size()));
                data.insert(data.end(), s.data.begin(), s.data.end());
            } else {
                values.push_back(s.value);
            }
        }
        const size_t string_table = header;
        const size_t note_string_table = string_table + strings.size();
        const size_t note_table = note_string_table + note_strings.size();
        const size_t action_table = note_table + 8 * notes.size();
        const size_t symbol_table = action_table + (v1 ? 12 * actions.size() : 0);
        const size_t data_section = symbol_table + (v1 ? 13 : 11) * symbols.size();
        const size_t crc_offset = data_section + data.size();

        BYTES b(header, 0);
        const size_t d = v1 ? 8 : 0;
        put_be32(b, 0, v1 ? 0x4A414D01 : 0x4A414D00);
        if (v1) {
            put_be32(b, 4, static_cast<uint32_t>(action_table));
            put_be32(b, 48, static_cast<uint32_t>(actions.size()));
        }
        put_be32(b, 4 + d, static_cast<uint32_t>(string_table));
        put_be32(b, 8 + d, static_cast<uint32_t>(note_string_table));
        put_be32(b, 12 + d, static_cast<uint32_t>(note_table));
        put_be32(b, 16 + d, static_cast<uint32_t>(symbol_table));
        put_be32(b, 20 + d, static_cast<uint32_t>(data_section));
        put_be32(b, 32 + d, static_cast<uint32_t>(crc_offset));
        put_be32(b, 44 + (v1 ? 16 : 0), static_cast<uint32_t>(notes.size()));
        put_be32(b, 48 + (v1 ? 16 : 0), static_cast<uint32_t>(symbols.size()));
        b.insert(b.end(), strings.begin(), strings.end());
        b.insert(b.end(), note_strings.begin(), note_strings.end());
        for (const auto& [ko, vo] : note_offsets) {
            push_be32(b, ko);
            push_be32(b, vo);
        }
        if (v1)
            for (uint32_t o : action_names) {
                push_be32(b, o);
                b.insert(b.end(), 8, 0);
            }
        for (size_t i = 0; i < symbols.size(); ++i) {
            b.push_back(symbols[i].attr);
            if (v1) {
                push_be32(b, symbol_names[i]);
            } else {
                b.push_back(static_cast<uint8_t>(symbol_names[i] >> 8));
                b.push_back(static_cast<uint8_t>(symbol_names[i]));
            }
            push_be32(b, values[i]);
            push_be32(b, symbols[i].size);
        }
        b.insert(b.end(), data.begin(), data.end());
        const uint16_t crc = reference_crc(b.data(), b.size());
        b.push_back(static_cast<uint8_t>(crc >> 8));
        b.push_back(static_cast<uint8_t>(crc));
        return b;
    }
};

}  // namespace jbc_test
