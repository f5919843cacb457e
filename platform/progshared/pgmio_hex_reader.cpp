// progshared: PGMIO_HEX_READER, the reader of hexadecimal-record files
// (format and callers in pgmio_hex_reader.h).
#include "progshared/pgmio_hex_reader.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "basekit/no_cancel.h"

namespace {

// Digit values; 0xFF for a character that is not a hexadecimal digit.
constexpr std::array<uint8_t, 256> make_digit_table() {
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = 0xFF;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<uint8_t>(c - 'a' + 10);
    return t;
}
constexpr std::array<uint8_t, 256> k_digit = make_digit_table();

// Read size of the streaming pass, and the longest line kept across reads: a
// record holds at most 521 characters, the rest is room for blanks.
constexpr std::size_t k_chunk = std::size_t{1} << 20;
constexpr std::size_t k_max_line = 4096;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Two digits at p to a byte; false when either is not a digit.
bool decode_byte(const char* p, uint8_t& out) {
    const uint8_t hi = k_digit[static_cast<unsigned char>(p[0])];
    const uint8_t lo = k_digit[static_cast<unsigned char>(p[1])];
    if ((hi | lo) > 0x0F) return false;
    out = static_cast<uint8_t>(hi << 4 | lo);
    return true;
}

}  // namespace

bool PGMIO_HEX_READER::read_hex_file(bool byte_swap, bool /*unused*/) {
    m_ok = false;
    m_bytes.clear();
    m_runs.clear();
    m_blocks.clear();
    m_base = 0;
    // Every size comes from bytes of the file, within max_data_bytes: a
    // failed allocation is the process's memory running out, no fault of
    // the file, and std::bad_alloc goes on to the caller.
    m_ok = parse(byte_swap);
    if (!m_ok) {
        m_bytes.clear();
        m_runs.clear();
        m_blocks.clear();
    }
    return m_ok;
}

bool PGMIO_HEX_READER::parse(bool byte_swap) {
    const BK_FILE file(std::fopen(m_path.c_str(), "rb"));
    if (!file) return false;
    // Not a vector: a small file should not pay for clearing the whole buffer.
    const std::size_t capacity = k_chunk + k_max_line;
    std::unique_ptr<char[]> buf(new char[capacity]);
    std::size_t have = 0;
    bool at_end = false;
    bool eof = false;
    while (!at_end) {
        const std::size_t got = std::fread(buf.get() + have, 1, capacity - have, file.get());
        if (got < capacity - have) {
            if (std::ferror(file.get())) return false;
            eof = true;
        }
        have += got;
        std::size_t pos = 0;
        while (!at_end) {
            const void* nl = std::memchr(buf.get() + pos, '\n', have - pos);
            if (nl == nullptr) break;
            const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - (buf.get() + pos));
            if (!parse_record(buf.get() + pos, len, at_end)) return false;
            pos += len + 1;
        }
        if (at_end) break;
        const std::size_t rest = have - pos;
        if (eof) {
            if (rest > 0 && !parse_record(buf.get() + pos, rest, at_end)) return false;
            break;
        }
        if (rest > k_max_line) return false;
        std::memmove(buf.get(), buf.get() + pos, rest);
        have = rest;
    }
    if (!at_end) return false;
    if (byte_swap) swap_words();
    publish();
    return true;
}

bool PGMIO_HEX_READER::parse_record(const char* line, std::size_t n, bool& at_end) {
    while (n > 0 && is_blank(line[0])) {
        ++line;
        --n;
    }
    while (n > 0 && is_blank(line[n - 1])) --n;
    if (n == 0) return true;
    if (line[0] != ':' || n < 11) return false;
    uint8_t rec[5 + 255];
    if (!decode_byte(line + 1, rec[0])) return false;
    const std::size_t count = rec[0];
    const std::size_t total = count + 5;
    if (n != 1 + 2 * total) return false;
    unsigned sum = rec[0];
    for (std::size_t i = 1; i < total; ++i) {
        if (!decode_byte(line + 1 + 2 * i, rec[i])) return false;
        sum += rec[i];
    }
    if ((sum & 0xFF) != 0) return false;
    const uint32_t offset = uint32_t{rec[1]} << 8 | rec[2];
    const uint8_t* data = rec + 4;
    switch (rec[3]) {
        case 0x00: {
            if (count == 0) return true;
            const uint64_t first = uint64_t{m_base} + offset;
            if (first + count - 1 > 0xFFFFFFFFu) return false;
            if (m_bytes.size() + count > max_data_bytes) return false;
            if (!m_runs.empty()) {
                RUN& last = m_runs.back();
                if (uint64_t{last.base} + last.end + 1 == first) {
                    last.end += static_cast<uint32_t>(count);
                    m_bytes.insert(m_bytes.end(), data, data + count);
                    return true;
                }
            }
            m_runs.push_back(RUN{offset, offset + static_cast<uint32_t>(count) - 1, m_base, m_bytes.size()});
            m_bytes.insert(m_bytes.end(), data, data + count);
            return true;
        }
        case 0x01:
            at_end = true;
            return true;
        case 0x02:
        case 0x04: {
            if (count != 2) return false;
            const uint32_t value = uint32_t{data[0]} << 8 | data[1];
            m_base = rec[3] == 0x02 ? value << 4 : value << 16;
            return true;
        }
        case 0x03:
        case 0x05:
            return count == 4;
        default:
            return false;
    }
}

void PGMIO_HEX_READER::swap_words() {
    bool whole_words = true;
    for (const RUN& r : m_runs) {
        if (((r.base + r.start) & 1u) != 0 || ((r.base + r.end) & 1u) == 0) whole_words = false;
    }
    if (!whole_words) {
        // Complete the partial words with 0xFF: one new buffer, built once.
        std::vector<uint8_t> padded;
        padded.reserve(m_bytes.size() + 2 * m_runs.size());
        for (RUN& r : m_runs) {
            const std::size_t n = static_cast<std::size_t>(r.end - r.start) + 1;
            const uint8_t* from = m_bytes.data() + r.offset;
            r.offset = padded.size();
            // The base is a multiple of 16, so an odd first address has an
            // offset of at least 1, and an even last address is below
            // 0xFFFFFFFF.
            if (((r.base + r.start) & 1u) != 0) {
                padded.push_back(0xFF);
                --r.start;
            }
            padded.insert(padded.end(), from, from + n);
            if (((r.base + r.end) & 1u) == 0) {
                padded.push_back(0xFF);
                ++r.end;
            }
        }
        m_bytes = std::move(padded);
    }
    for (std::size_t i = 0; i + 1 < m_bytes.size(); i += 2) std::swap(m_bytes[i], m_bytes[i + 1]);
}

void PGMIO_HEX_READER::publish() {
    m_blocks.resize(m_runs.size());
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        m_blocks[i].m_start = m_runs[i].start;
        m_blocks[i].m_end = m_runs[i].end;
        m_blocks[i].m_base = m_runs[i].base;
        m_blocks[i].m_data = m_bytes.data() + m_runs[i].offset;
    }
    m_runs.clear();
}
