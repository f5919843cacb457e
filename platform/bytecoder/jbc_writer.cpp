// The JAM byte-code writer, its CRC (CRC-16/X-25 through the one CRC
// engine) and the LZ encoder of compressed Boolean arrays (see
// jbc_writer.h). Used by jbc2_compile and by the tests and fuzz seeds of the
// byte-code reader.
#include "bytecoder/jbc_writer.h"

#include <algorithm>
#include <array>

#include "progshared/crc_engine.h"

uint16_t jbc_crc16_x25(const void* data, size_t n) {
    return static_cast<uint16_t>(pgmio_crc16_x25().compute(data, n));
}

// Overwrites four existing bytes and never grows the buffer, so `at + 4` must not exceed
// `b.size()`. build() creates the zeroed header first for this reason.
void jbc_put_be32(JBC_BYTES& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

void jbc_push_be32(JBC_BYTES& b, uint32_t v) {
    b.resize(b.size() + 4);
    jbc_put_be32(b, b.size() - 4, v);
}

void jbc_push_le32(JBC_BYTES& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Fills the last byte from its low end and appends a new one when it is full; `used` starts at 8,
// so the first put appends. After put(1, 1), put(0x41, 8) places seven bits in the first byte,
// giving 0x83, and the last bit, 0, in a second byte.
void JBC_BIT_WRITER::put(uint32_t value, int bits) {
    int done = 0;
    while (done < bits) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        const int take = std::min(bits - done, static_cast<int>(8 - used));
        // `take` is at most 8, so the mask shift stays small. Bits of `value` above `bits` are
        // dropped.
        const uint32_t chunk = (value >> done) & ((1u << take) - 1u);
        bytes.back() = static_cast<uint8_t>(bytes.back() | (chunk << used));
        used += static_cast<unsigned>(take);
        done += take;
    }
}

// For 5, the loop sees 2 and 1 and returns 3. A full window of 8191 needs 13 bits, one of 8192
// needs 14.
int jbc_bits_required(uint32_t value) {
    int bits = 1;
    for (uint32_t v = value >> 1; v != 0; v >>= 1) ++bits;
    return bits;
}

// At each position the longest match found among earlier positions with the same three-byte hash
// is written as a copy; without one of at least four bytes, a literal group goes out. Eight equal
// bytes become a group of three literals, then a copy of distance 1 and count 5. Such a copy
// overlaps its own output, so it has to be expanded byte by byte from the front.
JBC_BYTES jbc_lz_compress(const uint8_t* raw, size_t n, int version) {
    constexpr size_t k_min_match = 4;
    constexpr size_t k_max_match = 255;
    constexpr int k_max_chain = 32;
    constexpr size_t k_hash_bits = 15;
    constexpr size_t k_ring = 16384;  // more than the window: live entries are never overwritten
    const size_t window = (version & 1) ? 8191 : 8192;

    JBC_BIT_WRITER w;
    w.bytes.reserve(n / 4 + 16);
    for (int k = 0; k < 4; ++k) w.put(static_cast<uint32_t>(n >> (8 * k)) & 0xFFu, 8);

    std::vector<int64_t> head(size_t{1} << k_hash_bits, -1);
    std::vector<int64_t> prev(k_ring, -1);
    auto hash = [&](size_t i) {
        const uint32_t v = uint32_t{raw[i]} | (uint32_t{raw[i + 1]} << 8) | (uint32_t{raw[i + 2]} << 16);
        // Keeps the top 15 bits of the product, which is exactly the index range of `head`.
        // Different byte triples may share a slot, so the search still compares the bytes
        // themselves.
        return (v * 2654435761u) >> (32 - k_hash_bits);
    };
    auto insert = [&](size_t i) {
        // The hash reads three bytes, so the last two positions of the input are not entered.
        if (i + 3 > n) return;
        const uint32_t h = hash(i);
        // Links this position to the previous one of the same hash, so a chain runs from the
        // newest position to the oldest.
        prev[i % k_ring] = head[h];
        head[h] = static_cast<int64_t>(i);
    };

    size_t i = 0;
    while (i < n) {
        size_t best_len = 0;
        size_t best_dist = 0;
        const size_t limit = std::min(i, window);
        if (i + k_min_match <= n && limit > 0) {
            const size_t max_len = std::min(k_max_match, n - i);
            int64_t p = head[hash(i)];
            // Distances grow along the chain, so the first one beyond `limit` ends the search. The
            // depth cap keeps repetitive input from making each search long.
            for (int depth = 0; p >= 0 && i - static_cast<size_t>(p) <= limit && depth < k_max_chain; ++depth) {
                const auto pos = static_cast<size_t>(p);
                size_t len = 0;
                while (len < max_len && raw[pos + len] == raw[i + len]) ++len;
                // Strictly greater, so among equally long matches the nearest one stays.
                if (len > best_len) {
                    best_len = len;
                    best_dist = i - pos;
                    if (len == max_len) break;
                }
                p = prev[pos % k_ring];
            }
        }
        if (best_len >= k_min_match) {
            w.put(1, 1);
            // The field width comes from `limit`, not from the distance itself, because a decoder
            // knows only how many bytes it has produced. With 3 bytes behind, the distance takes 2
            // bits.
            w.put(static_cast<uint32_t>(best_dist), jbc_bits_required(static_cast<uint32_t>(limit)));
            w.put(static_cast<uint32_t>(best_len), 8);
            // Positions inside the copy are entered too, so later matches can start there.
            for (size_t k = 0; k < best_len; ++k) insert(i + k);
            i += best_len;
        } else {
            w.put(0, 1);
            // The last group may hold only one or two bytes; the length word at the start tells
            // where the data ends.
            for (size_t k = 0; k < 3 && i < n; ++k, ++i) {
                w.put(raw[i], 8);
                insert(i);
            }
        }
    }
    return w.bytes;
}

JBC_WRITER& JBC_WRITER::note(const std::string& k, const std::string& v) {
    notes.emplace_back(k, v);
    return *this;
}

JBC_WRITER& JBC_WRITER::action(const std::string& name) {
    actions.push_back(name);
    return *this;
}

JBC_WRITER& JBC_WRITER::flag(const std::string& name, uint32_t value) {
    symbols.push_back({name, 0x00, value, 1, {}, false});
    return *this;
}

JBC_WRITER& JBC_WRITER::integer(const std::string& name, uint32_t value) {
    symbols.push_back({name, 0x10, value, 1, {}, false});
    return *this;
}

JBC_WRITER& JBC_WRITER::bool_array(const std::string& name, uint32_t n_bits, JBC_BYTES data) {
    // Rounds up to whole 32-bit words: 33 bits give 8 bytes. Widening to size_t first keeps the
    // addition from wrapping for sizes near the 32-bit limit.
    const size_t words = (size_t{n_bits} + 31) / 32 * 4;
    if (data.size() < words) data.resize(words, 0);
    symbols.push_back({name, 0x0C, 0, n_bits, std::move(data), true});
    return *this;
}

JBC_WRITER& JBC_WRITER::bool_array_be(const std::string& name, uint32_t n_bits, JBC_BYTES data) {
    symbols.push_back({name, 0x08, 0, n_bits, std::move(data), true});
    return *this;
}

JBC_WRITER& JBC_WRITER::int_array(const std::string& name, const std::vector<uint32_t>& words) {
    JBC_BYTES data;
    data.reserve(words.size() * 4);
    for (uint32_t w : words) jbc_push_be32(data, w);
    // The size is the element count, not the byte count.
    symbols.push_back({name, 0x1C, 0, static_cast<uint32_t>(words.size()), std::move(data), true});
    return *this;
}

JBC_WRITER& JBC_WRITER::compressed(const std::string& name, const JBC_BYTES& stream) {
    // Here the size is the stream's length in bytes, length word included, not the number of
    // Boolean elements.
    symbols.push_back({name, 0x0E, 0, static_cast<uint32_t>(stream.size()), stream, true});
    return *this;
}

JBC_WRITER& JBC_WRITER::compressed_bytes(const std::string& name, const JBC_BYTES& raw) {
    // Encodes at once with the current `version`, so set that before this call; build() does not
    // encode again.
    return compressed(name, jbc_lz_compress(raw.data(), raw.size(), version));
}

// Collects the strings and computes every section offset first, then appends the sections in that
// same order. For version 1 with a single flag named "A", the strings start at 68, the symbol
// table at 70, and the CRC at 83, making 85 bytes.
JBC_BYTES JBC_WRITER::build() const {
    const bool v1 = version == 1;
    const size_t header = v1 ? 68 : 52;
    JBC_BYTES strings;  // action and symbol names
    std::vector<uint32_t> action_names, symbol_names;
    for (const std::string& a : actions) {
        // Name offsets count from the start of the string table, not of the file.
        action_names.push_back(static_cast<uint32_t>(strings.size()));
        strings.insert(strings.end(), a.begin(), a.end());
        strings.push_back(0);
    }
    for (const JBC_SYMBOL& s : symbols) {
        symbol_names.push_back(static_cast<uint32_t>(strings.size()));
        strings.insert(strings.end(), s.name.begin(), s.name.end());
        strings.push_back(0);
    }
    JBC_BYTES note_strings;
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
    size_t data_size = 0;
    std::vector<uint32_t> values;
    for (const JBC_SYMBOL& s : symbols) {
        if (s.has_data) {
            // An array's value is its offset within the data section; a scalar's value is stored
            // directly.
            values.push_back(static_cast<uint32_t>(data_size));
            data_size += s.data.size();
        } else {
            values.push_back(s.value);
        }
    }
    const size_t string_table = header;
    const size_t note_string_table = string_table + strings.size();
    const size_t note_table = note_string_table + note_strings.size();
    const size_t action_table = note_table + 8 * notes.size();
    const size_t symbol_table = action_table + (v1 ? 12 * actions.size() : 0);
    // A symbol entry is one attribute byte, the name offset, value and size: 13 bytes with a
    // four-byte name offset, 11 with a two-byte one.
    const size_t data_section = symbol_table + (v1 ? 13 : 11) * symbols.size();
    const size_t crc_offset = data_section + data_size;

    JBC_BYTES b(header, 0);
    b.reserve(crc_offset + 2);
    // Version 1 has two more words near the front, which moves the following offset fields by 8.
    // The note and symbol counts move by 16.
    const size_t d = v1 ? 8 : 0;
    jbc_put_be32(b, 0, v1 ? 0x4A414D01 : 0x4A414D00);
    if (v1) {
        jbc_put_be32(b, 4, static_cast<uint32_t>(action_table));
        jbc_put_be32(b, 48, static_cast<uint32_t>(actions.size()));
    }
    jbc_put_be32(b, 4 + d, static_cast<uint32_t>(string_table));
    jbc_put_be32(b, 8 + d, static_cast<uint32_t>(note_string_table));
    jbc_put_be32(b, 12 + d, static_cast<uint32_t>(note_table));
    jbc_put_be32(b, 16 + d, static_cast<uint32_t>(symbol_table));
    jbc_put_be32(b, 20 + d, static_cast<uint32_t>(data_section));
    jbc_put_be32(b, 32 + d, static_cast<uint32_t>(crc_offset));
    jbc_put_be32(b, 44 + (v1 ? 16 : 0), static_cast<uint32_t>(notes.size()));
    jbc_put_be32(b, 48 + (v1 ? 16 : 0), static_cast<uint32_t>(symbols.size()));
    b.insert(b.end(), strings.begin(), strings.end());
    b.insert(b.end(), note_strings.begin(), note_strings.end());
    for (const auto& [ko, vo] : note_offsets) {
        jbc_push_be32(b, ko);
        jbc_push_be32(b, vo);
    }
    if (v1)
        for (uint32_t o : action_names) {
            jbc_push_be32(b, o);
            // Fills the 12-byte action entry; the eight bytes after the name offset stay zero.
            b.insert(b.end(), 8, 0);
        }
    for (size_t i = 0; i < symbols.size(); ++i) {
        b.push_back(symbols[i].attr);
        if (v1) {
            jbc_push_be32(b, symbol_names[i]);
        } else {
            // Version 0 stores the name offset in 16 bits, so its names must start below 65536.
            b.push_back(static_cast<uint8_t>(symbol_names[i] >> 8));
            b.push_back(static_cast<uint8_t>(symbol_names[i]));
        }
        jbc_push_be32(b, values[i]);
        jbc_push_be32(b, symbols[i].size);
    }
    // Must run in the same symbol order as the loop that assigned the data offsets.
    for (const JBC_SYMBOL& s : symbols)
        if (s.has_data) b.insert(b.end(), s.data.begin(), s.data.end());
    // Covers the header as well, so every field must be final before this point.
    const uint16_t crc = jbc_crc16_x25(b.data(), b.size());
    b.push_back(static_cast<uint8_t>(crc >> 8));
    b.push_back(static_cast<uint8_t>(crc));
    return b;
}
