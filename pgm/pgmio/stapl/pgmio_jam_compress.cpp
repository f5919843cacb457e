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
//
// Runs of one byte value (long stretches of 0x00 or 0xFF are the bulk of
// configuration data) would put thousands of candidates with the same three
// bytes on one chain. Groups of one value are therefore searched over the
// runs of that value instead (runs of three or more, kept for the window):
// inside a run every candidate after the run's oldest one in the window
// matches no longer than it, except the one whose run ends exactly where the
// current position's run ends, which may match on past it. Those two per run
// are measured; the others could never replace them, so the result is that
// of the candidate-by-candidate search. Near the end of the data (where
// groups read past it) such groups use their chain as any other, so their
// nodes are linked there only.
#include "pgmio_jam_compress.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr uint32_t NO_NODE = 0xFFFFFFFFu;
constexpr uint32_t N_CHAINS = 4001;
constexpr uint32_t MAX_LENGTH = 255;
constexpr uint32_t READ_AHEAD = 255;
// Node slots: a power of two above window + read-ahead + 1, so a reused slot
// never holds a node a search can still reach.
constexpr uint32_t RING = 16384;
// Positions this close to the end search one-value groups over their chain.
constexpr uint32_t TAIL = 270;
// One-value nodes are linked from here on, so the tail's window is complete.
constexpr uint32_t TAIL_LINKED = TAIL + 8192 + 8;

// A run [start, end) of one byte value, three bytes or more.
struct RUN {
    uint32_t start;
    uint32_t end;
    unsigned value;
    unsigned after;                // the byte after the run; 0x100 at the end of the data
    uint32_t next_same = NO_NODE;  // id of the next run of the same value and byte after
};
constexpr uint32_t N_RUN_KEYS = 256 * 257;
uint32_t run_key(unsigned value, unsigned after) { return value * 257 + after; }

class PGMIO_JAM_COMPRESSOR {
public:
    PGMIO_JAM_COMPRESSOR(const unsigned char* in, uint32_t n, uint32_t window)
        : m_in(in), m_n(n), m_window(window), m_head(N_CHAINS, NO_NODE), m_tail(N_CHAINS, NO_NODE),
          m_next(std::min<uint32_t>(RING, n == 0 ? 1 : n), NO_NODE),
          m_chain(std::min<uint32_t>(RING, n == 0 ? 1 : n), 0),
          m_slot_pos(std::min<uint32_t>(RING, n == 0 ? 1 : n), NO_NODE) {}

    uint32_t run(unsigned char* out, uint32_t capacity);

private:
    unsigned byte_at(uint64_t i) const { return i < m_n ? m_in[i] : 0xFFu; }
    uint32_t group(uint64_t p) const {
        if (p + 3 <= m_n) return m_in[p] | (uint32_t{m_in[p + 1]} << 8) | (uint32_t{m_in[p + 2]} << 16);
        return byte_at(p) | (byte_at(p + 1) << 8) | (byte_at(p + 2) << 16);
    }
    static uint32_t chain_of(uint32_t g);
    static bool one_value(uint32_t g) { return (g & 0xFF) == ((g >> 8) & 0xFF) && (g & 0xFF) == (g >> 16); }
    bool in_tail(uint32_t p) const { return uint64_t{p} + TAIL >= m_n; }
    uint32_t slot(uint32_t p) const { return m_n <= RING ? p : p & (RING - 1); }

    // The node of position q: linked on its
    // chain, or for a group of one value its run noted; returns the next
    // position that needs a node.
    uint32_t make_node(uint32_t q);
    void link(uint32_t q, uint32_t h);
    // Makes the nodes up to 255 positions ahead.
    void advance();
    // The match at the current position
    // (length 0: none).
    void find_match(uint32_t* offset, uint32_t* length);
    // Forgets the runs that hold no candidate of the current position's
    // window; returns the window's first position.
    uint32_t drop_old_runs() {
        const uint32_t window_first = m_pos >= m_window ? m_pos - m_window + 1 : 0;
        while (!m_runs.empty() && m_runs.front().end < window_first + 3) {
            const RUN& r = m_runs.front();
            m_key_head[run_key(r.value, r.after)] = r.next_same;  // it heads its key's list
            m_runs.pop_front();
            ++m_first_run_id;
        }
        return window_first;
    }
    void add_run(const RUN& run) {
        const uint32_t key = run_key(run.value, run.after);
        const uint32_t id = m_first_run_id + static_cast<uint32_t>(m_runs.size());
        if (m_key_head[key] == NO_NODE)
            m_key_head[key] = id;
        else
            m_runs[m_key_last[key] - m_first_run_id].next_same = id;
        m_key_last[key] = id;
        m_runs.push_back(run);
    }
    // The search of a one-value group over the runs of its value.
    void find_run_match(uint32_t* best, uint32_t* best_c);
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
    std::vector<uint32_t> m_slot_pos;      // per slot: position of the node linked there
    std::deque<RUN> m_runs;                // runs that start before m_made, oldest first
    uint32_t m_first_run_id = 0;           // id of m_runs.front()
    // Per value and byte after: the oldest and newest run (ids) still kept.
    std::vector<uint32_t> m_key_head = std::vector<uint32_t>(N_RUN_KEYS, NO_NODE);
    std::vector<uint32_t> m_key_last = std::vector<uint32_t>(N_RUN_KEYS, NO_NODE);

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

void PGMIO_JAM_COMPRESSOR::link(uint32_t q, uint32_t h) {
    const uint32_t s = slot(q);
    const uint32_t old = m_slot_pos[s];
    if (old != NO_NODE) {
        // The slot's last node, long outside the window, leaves its chain
        // together with every older node still on it.
        const uint32_t old_chain = m_chain[s];
        while (m_head[old_chain] != NO_NODE && m_head[old_chain] <= old) {
            m_head[old_chain] = m_next[slot(m_head[old_chain])];
            if (m_head[old_chain] == NO_NODE) m_tail[old_chain] = NO_NODE;
        }
    }
    // Nodes before the window start leave the front of the chain.
    const uint32_t window_start = m_pos > m_window ? m_pos - m_window : 0;
    while (m_head[h] != NO_NODE && m_head[h] < window_start) {
        m_head[h] = m_next[slot(m_head[h])];
        if (m_head[h] == NO_NODE) m_tail[h] = NO_NODE;
    }
    m_next[s] = NO_NODE;
    m_chain[s] = static_cast<uint16_t>(h);
    m_slot_pos[s] = q;
    if (m_tail[h] == NO_NODE)
        m_head[h] = q;
    else
        m_next[slot(m_tail[h])] = q;
    m_tail[h] = q;
}

uint32_t PGMIO_JAM_COMPRESSOR::make_node(uint32_t q) {
    const uint32_t g = group(q);
    if (!one_value(g)) {
        link(q, chain_of(g));
        return q + 1;
    }
    uint32_t next = q + 1;
    if (q + 2 < m_n && (q == 0 || m_in[q - 1] != m_in[q])) {
        uint32_t end = q + 3;
        while (end < m_n && m_in[end] == m_in[q]) ++end;
        drop_old_runs();
        add_run({q, end, m_in[q], end < m_n ? m_in[end] : 0x100u});
        // The run's one-value nodes up to the tail need no link.
        if (uint64_t{q} + TAIL_LINKED < m_n) next = std::max(next, std::min(end - 2, m_n - TAIL_LINKED));
    }
    if (uint64_t{q} + TAIL_LINKED >= m_n) link(q, chain_of(g));
    return next;
}

void PGMIO_JAM_COMPRESSOR::advance() {
    const uint64_t last = uint64_t{m_pos} + READ_AHEAD;
    while (m_made < m_n && m_made <= last) m_made = make_node(m_made);
}

uint32_t PGMIO_JAM_COMPRESSOR::common_length(uint32_t c, uint32_t p, uint32_t limit) const {
    // c + i stays below p + 3 <= n: only the p side can pass the end, where
    // its bytes read as 0xFF.
    uint32_t i = 3;
    const uint32_t real = std::min<uint64_t>(limit, uint64_t{m_n} - p);
    // The first differing byte is the lowest set byte of a ^ b only on a
    // little-endian machine.
    static_assert(std::endian::native == std::endian::little, "the word compare needs little-endian loads");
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

void PGMIO_JAM_COMPRESSOR::find_run_match(uint32_t* best_out, uint32_t* best_c_out) {
    const uint32_t p = m_pos;
    const unsigned value = m_in[p];
    const uint32_t window_first = drop_old_runs();
    // The current position's run, and how far it reaches.
    uint32_t p_end = p;
    for (auto it = m_runs.rbegin(); it != m_runs.rend(); ++it)
        if (it->start <= p) {
            p_end = it->end;
            break;
        }
    const uint32_t p_run = p_end - p;  // >= 3: the group is of one value
    const uint32_t ahead_steps = std::min((m_n - 1 - p) / 3, MAX_LENGTH / 3 - 1);
    uint32_t best = 0;
    uint32_t best_c = 0;
    // One candidate: its match length as the three-byte steps give it.
    const auto measure = [&](uint32_t c, uint32_t c_end, bool aligned) -> bool {
        const uint32_t steps = p - c >= 3 * ahead_steps ? ahead_steps : (p - c) / 3;
        if (3 * (steps + 1) <= best) return false;  // nor can any younger one beat the best
        if (steps == 0) return true;
        const uint32_t limit = 3 * (steps + 1);
        const uint32_t run = (aligned ? common_length(c, p, limit) : std::min({c_end - c, p_run, limit})) / 3 * 3;
        if (run >= 6 && run > best) {
            best = run;
            best_c = c;
        }
        return best < MAX_LENGTH;
    };
    // What a candidate reaches unless it matches on past p's run, and the
    // byte that would let it (none when p's run is as long as any match).
    const uint32_t short_of_passing = std::min(p_run, MAX_LENGTH) / 3 * 3;
    const unsigned after_p = p_run < MAX_LENGTH ? m_in[p_end] : 0x200u;
    // One run, oldest first; false ends the search.
    const auto search_run = [&](const RUN& r) -> bool {
        if (r.value != value) return true;
        if (best >= short_of_passing && r.after != after_p) return true;  // nothing here can beat the best
        const uint32_t first = std::max(r.start, window_first);
        const uint32_t last = std::min(r.end - 3, p - 3);
        if (first > last) return true;
        // The candidate whose run ends with p's run matches on past it when
        // the bytes after both runs agree (p's run, shorter than a match,
        // ends before the data do); otherwise it counts like the others.
        const bool may_pass = r.after == after_p && r.end >= p_run;
        const uint32_t aligned = may_pass ? r.end - p_run : NO_NODE;
        if (!measure(first, r.end, first == aligned)) return false;
        return aligned == NO_NODE || aligned <= first || aligned > last || measure(aligned, r.end, true);
    };
    size_t k = 0;
    for (; k < m_runs.size() && best < short_of_passing; ++k) {
        const RUN& r = m_runs[k];
        if (uint64_t{r.start} + 3 > p || !search_run(r)) {
            k = m_runs.size();
            break;
        }
    }
    // Once no run can beat the best unless it matches on past p's run, only
    // the runs of p's value followed by the byte after p's run are left.
    if (k < m_runs.size() && after_p <= 0x100u) {
        const uint32_t from = m_first_run_id + static_cast<uint32_t>(k);
        for (uint32_t id = m_key_head[run_key(value, after_p)]; id != NO_NODE;) {
            const RUN& r = m_runs[id - m_first_run_id];
            if (uint64_t{r.start} + 3 > p) break;
            if (id >= from && !search_run(r)) break;
            id = r.next_same;
        }
    }
    *best_out = best;
    *best_c_out = best_c;
}

void PGMIO_JAM_COMPRESSOR::find_match(uint32_t* offset, uint32_t* length) {
    const uint32_t p = m_pos;
    *length = 0;
    *offset = 0;
    if (p < 3) return;
    // Steps k >= 1 need a node at p + 3k; at most 84 steps (255 bytes).
    const uint32_t ahead_steps = (m_n - 1 - p) / 3;
    if (ahead_steps == 0) return;
    const uint32_t g = group(p);
    uint32_t best = 0;
    uint32_t best_c = 0;
    if (one_value(g) && !in_tail(p)) {
        find_run_match(&best, &best_c);
    } else {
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
