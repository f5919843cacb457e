// The STAPL array compressor (LZ77 tokens of the "@" initialiser form).
//
// Every input position p gets a node: its three bytes p, p+1, p+2 (0xFF past
// the end). Nodes are made ahead of the current position until the newest
// lies 255 positions after it and hang, in position order, on one of 4001
// hash chains. A match is searched over the current position's chain from
// its oldest entry: a candidate c (inside the window, at least three bytes
// back) is extended three bytes at a time while the groups at p + 3k and
// c + 3k agree and c + 3k does not pass p; the longest match wins (the
// oldest of equally long ones), then is cut so that it neither reaches p
// from c, nor passes 255 bytes, nor passes the end of the data.
//
// State lives in one object per call: a ring of node slots (positions are
// implicit in the slot index; only the chain links are kept) and chain heads
// and tails as indexes. A node is unlinked when its slot is reused, by then
// long outside the window. Bytes are read from the input itself.
#include "pgmio_jam_compress.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t NO_NODE = 0xFFFFFFFFu;
constexpr uint32_t N_CHAINS = 4001;
constexpr uint32_t MAX_LENGTH = 255;
constexpr uint32_t READ_AHEAD = 255;
// Node slots: a power of two above window + read-ahead + 1, so a reused slot
// never holds a node a search can still reach.
constexpr uint32_t RING = 16384;

class PGMIO_JAM_COMPRESSOR {
public:
    PGMIO_JAM_COMPRESSOR(const unsigned char* in, uint32_t n, uint32_t window)
        : m_in(in), m_n(n), m_window(window), m_head(N_CHAINS, NO_NODE), m_tail(N_CHAINS, NO_NODE),
          m_next(std::min<uint32_t>(RING, n == 0 ? 1 : n), NO_NODE),
          m_chain(std::min<uint32_t>(RING, n == 0 ? 1 : n), 0) {}

    uint32_t run(unsigned char* out, uint32_t capacity);

private:
    unsigned byte_at(uint64_t i) const { return i < m_n ? m_in[i] : 0xFFu; }
    uint32_t group(uint64_t p) const {
        if (p + 3 <= m_n) return m_in[p] | (uint32_t{m_in[p + 1]} << 8) | (uint32_t{m_in[p + 2]} << 16);
        return byte_at(p) | (byte_at(p + 1) << 8) | (byte_at(p + 2) << 16);
    }
    static uint32_t chain_of(uint32_t g);
    uint32_t slot(uint32_t p) const { return m_n <= RING ? p : p & (RING - 1); }

    // pgmio_jam_compress_make_node: links the node of position q.
    void make_node(uint32_t q);
    // pgmio_jam_compress_advance: makes the nodes up to 255 positions ahead.
    void advance();
    // pgmio_jam_compress_find_match: the match at the current position
    // (length 0: none).
    void find_match(uint32_t* offset, uint32_t* length) const;
    // Matching bytes of c + i and p + i for i from 3 on, below `limit`.
    uint32_t common_length(uint32_t c, uint32_t p, uint32_t limit) const;

    // The packed-bit writer.
    bool put(uint32_t value, int bits);
    bool flush_all();

    const unsigned char* m_in;
    uint32_t m_n;
    uint32_t m_window;
    uint32_t m_pos = 0;   // current position
    uint32_t m_made = 0;  // nodes made so far (positions 0 .. m_made - 1)
    std::vector<uint32_t> m_head, m_tail;  // per chain: oldest and newest position
    std::vector<uint32_t> m_next;          // per slot: next position of its chain
    std::vector<uint16_t> m_chain;         // per slot: its chain

    unsigned char* m_out = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_written = 0;
    uint64_t m_acc = 0;
    int m_acc_bits = 0;
};

uint32_t PGMIO_JAM_COMPRESSOR::chain_of(uint32_t g) {
    constexpr uint32_t MIX = 42405;
    const uint32_t b0 = g & 0xFF, b1 = (g >> 8) & 0xFF, b2 = g >> 16;
    uint32_t h = b0 + 23685120u;
    if (b0 & 1) h ^= MIX;
    for (uint32_t b : {b1, b2}) {
        h = (h << (h % 16)) | b;
        if (b & 1) h ^= MIX;
    }
    return h % N_CHAINS;
}

void PGMIO_JAM_COMPRESSOR::make_node(uint32_t q) {
    const uint32_t s = slot(q);
    if (q >= RING) {
        // The slot's previous node is the oldest of all; if still linked it
        // heads its chain.
        const uint32_t old = q - RING;
        const uint32_t old_chain = m_chain[s];
        if (m_head[old_chain] == old) {
            m_head[old_chain] = m_next[s];
            if (m_head[old_chain] == NO_NODE) m_tail[old_chain] = NO_NODE;
        }
    }
    const uint32_t h = chain_of(group(q));
    // Nodes before the window start leave the front of the chain.
    const uint32_t window_start = m_pos > m_window ? m_pos - m_window : 0;
    while (m_head[h] != NO_NODE && m_head[h] < window_start) {
        m_head[h] = m_next[slot(m_head[h])];
        if (m_head[h] == NO_NODE) m_tail[h] = NO_NODE;
    }
    m_next[s] = NO_NODE;
    m_chain[s] = static_cast<uint16_t>(h);
    if (m_tail[h] == NO_NODE)
        m_head[h] = q;
    else
        m_next[slot(m_tail[h])] = q;
    m_tail[h] = q;
}

void PGMIO_JAM_COMPRESSOR::advance() {
    const uint64_t last = uint64_t{m_pos} + READ_AHEAD;
    while (m_made < m_n && m_made <= last) make_node(m_made++);
}

uint32_t PGMIO_JAM_COMPRESSOR::common_length(uint32_t c, uint32_t p, uint32_t limit) const {
    // c + i stays below p + 3 <= n: only the p side can pass the end, where
    // its bytes read as 0xFF.
    uint32_t i = 3;
    const uint32_t real = std::min<uint64_t>(limit, uint64_t{m_n} - p);
    while (i + 8 <= real) {
        uint64_t a, b;
        std::memcpy(&a, m_in + c + i, 8);
        std::memcpy(&b, m_in + p + i, 8);
        if (a != b) return i + static_cast<uint32_t>(__builtin_ctzll(a ^ b) / 8);
        i += 8;
    }
    while (i < real && m_in[c + i] == m_in[p + i]) ++i;
    if (i < real) return i;
    while (i < limit && m_in[c + i] == 0xFFu) ++i;
    return i;
}

void PGMIO_JAM_COMPRESSOR::find_match(uint32_t* offset, uint32_t* length) const {
    const uint32_t p = m_pos;
    *length = 0;
    *offset = 0;
    if (p < 3) return;
    // Steps k >= 1 need a node at p + 3k; at most 84 steps (255 bytes).
    const uint32_t ahead_steps = (m_n - 1 - p) / 3;
    const uint32_t g = group(p);
    uint32_t best = 0;
    uint32_t best_c = 0;
    for (uint32_t c = m_head[chain_of(g)]; c != NO_NODE; c = m_next[slot(c)]) {
        if (c + 3 > p) break;                 // younger candidates cannot take a step
        if (p - c >= m_window) continue;      // outside the window
        const uint32_t steps = std::min({(p - c) / 3, ahead_steps, (MAX_LENGTH / 3) - 1});
        if (3 * (steps + 1) <= best) break;   // nor can any younger one beat the best
        if (group(c) != g) continue;
        if (steps == 0) continue;
        const uint32_t limit = 3 * (steps + 1);
        if (best != 0) {
            // A longer match needs every byte up to the next whole group.
            const uint32_t need = 3 * (best / 3 + 1) - 1;
            if (m_in[c + need] != byte_at(uint64_t{p} + need)) continue;
        }
        const uint32_t run = common_length(c, p, limit) / 3 * 3;
        if (run >= 6 && run > best) {
            best = run;
            best_c = c;
            if (best >= MAX_LENGTH) break;
        }
    }
    if (best == 0) return;
    if (best_c + best > p) best = p - best_c;
    best = std::min({best, MAX_LENGTH, m_n - p});  // never past the data
    *offset = p - best_c;
    *length = best;
}

bool PGMIO_JAM_COMPRESSOR::put(uint32_t value, int bits) {
    m_acc |= uint64_t{value} << m_acc_bits;
    m_acc_bits += bits;
    while (m_acc_bits >= 8) {
        if (m_written >= m_capacity) return false;
        m_out[m_written++] = static_cast<unsigned char>(m_acc);
        m_acc >>= 8;
        m_acc_bits -= 8;
    }
    return true;
}

bool PGMIO_JAM_COMPRESSOR::flush_all() {
    if (m_acc_bits == 0) return true;
    if (m_written >= m_capacity) return false;
    m_out[m_written++] = static_cast<unsigned char>(m_acc);
    m_acc = 0;
    m_acc_bits = 0;
    return true;
}

int bits_for(uint32_t value) {
    int bits = 1;
    for (uint32_t v = value >> 1; v != 0; v >>= 1) ++bits;
    return bits;
}

uint32_t PGMIO_JAM_COMPRESSOR::run(unsigned char* out, uint32_t capacity) {
    m_out = out;
    m_capacity = out != nullptr ? capacity : 0;
    if (!put(m_n & 0xFFFFu, 16) || !put(m_n >> 16, 16)) return PGMIO_JAM_COMPRESS_OVERFLOW;
    while (m_pos < m_n) {
        advance();
        uint32_t offset = 0, length = 0;
        find_match(&offset, &length);
        bool ok;
        if (length != 0) {
            ok = put(1, 1) && put(offset, bits_for(std::min(m_pos, m_window))) && put(length, 8);
            m_pos += length;
        } else {
            ok = put(0, 1) && put(group(m_pos), 24);
            m_pos += 3;
        }
        if (!ok) return PGMIO_JAM_COMPRESS_OVERFLOW;
    }
    if (!flush_all()) return PGMIO_JAM_COMPRESS_OVERFLOW;
    return m_written;
}

}  // namespace

uint32_t pgmio_jam_compress(const unsigned char* in, uint32_t n, unsigned char* out, uint32_t capacity,
                            SVFE_CONVERSION_MODE mode) {
    const uint32_t window = (mode == SVF_JAM_2 || mode == SVF_JBC_2) ? 8191 : 8192;
    PGMIO_JAM_COMPRESSOR compressor(in, in != nullptr ? n : 0, window);
    return compressor.run(out, capacity);
}
