// PGMIO_ADV_DYNAMIC_CMP (pgm/h/pgmio_adv_dynamic_cmp_export.h): the advanced
// dynamic compressor and its decompressor. The conversion engine compresses
// a page's bitstream with it and decompresses the result again to verify it.
//
// The compressor scans forward from the current input position for the next
// run worth a packet, writes what lies before it as literal or nibble
// packets and the run as a run packet (or folds it into a group of
// equal-length runs of different bytes). Its choices decide the stream byte
// for byte, so the scan keeps every rule of the stream's definition; speed
// comes from skipping stretches whose outcome is known (unequal neighbours,
// the rest of a run already found, a rescan that cannot differ from the scan
// before it) with word compares instead of pair by pair.
#include "pgmio_adv_dynamic_cmp_export.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "noticer/noticer.h"
#include "pgmio_adv_dynamic_stream.h"
#include "pgmio_large_pages.h"

namespace {

constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_adv_dynamic_cmp";

#define ADC_REQUIRE(condition, text)                                                              \
    do {                                                                                          \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__); \
    } while (0)

constexpr unsigned char k_stream_header[4] = {0x00, 0x02, 0x00, 0x00};
constexpr size_t k_header_size = sizeof(k_stream_header);
// Longest packet (long form).
constexpr size_t k_max_packet = 4096;
// The largest output whose size the object can report.
constexpr uint64_t k_max_output = 0xFFFFFFFFu;

enum PACKET_TYPE : unsigned {
    ZERO_RUN = 0,
    ZERO_RUN_AND_BYTE = 1,
    REPEATED_BYTE = 2,
    MULTIPLE_VARIABLE = 3,
    NIBBLE = 4,
    LITERAL = 5,
    ZERO_RUN_AND_TWO_BYTES = 6,
    FF_RUN = 7,
};

constexpr uint64_t k_ones = 0x0101010101010101ull;
constexpr uint64_t k_lows7 = 0x7F7F7F7F7F7F7F7Full;

uint64_t load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bit 7 of each byte of the result is set exactly where that byte of v is 0.
uint64_t zero_byte_mask(uint64_t v) {
    return ~(((v & k_lows7) + k_lows7) | v | k_lows7);
}

// Set bits of v (without a library call on targets lacking the instruction).
unsigned popcount64(uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((v * k_ones) >> 56);
}

// Per byte: bits 0-7 its non-zero nibbles packed from bit 0 (low nibble
// first), bits 8-9 which nibbles are non-zero (bit 8 the low one), bits
// 10-11 how many.
constexpr auto k_nibble_bytes = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned lo = b & 0x0Fu, hi = b >> 4;
        unsigned packed = 0, n = 0;
        if (lo != 0) packed |= lo << (4 * n++);
        if (hi != 0) packed |= hi << (4 * n++);
        t[b] = static_cast<uint16_t>(packed | (lo != 0 ? 1u : 0u) << 8 | (hi != 0 ? 1u : 0u) << 9 | n << 10);
    }
    return t;
}();

// Zero nibbles of n bytes: a byte counts one for each of its nibbles that is 0.
uint32_t count_zero_nibbles(const unsigned char* p, size_t n) {
    uint64_t zeros = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t t = load64(p + i);
        t |= t >> 1;
        t |= t >> 2;
        t &= 0x1111111111111111ull;                   // bit 0 of each nibble: nibble non-zero
        t = (t + (t >> 4)) & 0x0F0F0F0F0F0F0F0Full;  // per byte: 0 to 2
        zeros += 16 - static_cast<uint32_t>((t * k_ones) >> 56);
    }
    for (; i < n; ++i) zeros += ((p[i] & 0x0F) == 0) + ((p[i] & 0xF0) == 0);
    return static_cast<uint32_t>(std::min<uint64_t>(zeros, 0xFFFFFFFFu));
}

// First index q >= i with p[q] != v, or n.
size_t end_of_run(const unsigned char* p, size_t i, size_t n, unsigned char v) {
    const uint64_t pattern = k_ones * v;
    while (i + 8 <= n) {
        const uint64_t diff = load64(p + i) ^ pattern;
        if (diff != 0) return i + (static_cast<size_t>(__builtin_ctzll(diff)) >> 3);
        i += 8;
    }
    while (i < n && p[i] == v) ++i;
    return i;
}

// First index q >= i with q + 1 < n and p[q] == p[q + 1], or n - 1 when no
// such pair remains (n >= 1, i < n).
size_t next_equal_pair(const unsigned char* p, size_t i, size_t n) {
    while (i + 9 <= n) {
        const uint64_t same = zero_byte_mask(load64(p + i) ^ load64(p + i + 1));
        if (same != 0) return i + (static_cast<size_t>(__builtin_ctzll(same)) >> 3);
        i += 8;
    }
    while (i + 1 < n && p[i] != p[i + 1]) ++i;
    return i + 1 < n ? i : n - 1;
}

// First run start q in [i, n - 16) (i a run start) that a scan in its
// settled state (after its first break, no 0xFF pair yet, zero runs
// needing 8 bytes) could not pass as a mere break: three equal bytes other
// than 0x00 and 0xFF, a 0xFF pair, or eight zero bytes. Without one, the
// start of the run that holds n - 16 (or i), where the exact walk goes on.
size_t next_scan_candidate(const unsigned char* p, size_t i, size_t n) {
    constexpr uint64_t k_highs = 0x8080808080808080ull;
    const size_t limit = n >= 16 ? n - 16 : 0;
    size_t q = i;
    while (q + 8 <= limit) {
        const uint64_t a = load64(p + q);
        const uint64_t b = load64(p + q + 1);
        const uint64_t c = load64(p + q + 2);
        const uint64_t eq1 = zero_byte_mask(a ^ b);
        const uint64_t eq2 = zero_byte_mask(b ^ c);
        const uint64_t zero = zero_byte_mask(a);
        const uint64_t ff = zero_byte_mask(~a);
        const uint64_t other_run = eq1 & eq2 & ~zero & ~ff & k_highs;
        const uint64_t ff_pair = eq1 & ff;
        // Bit 8k + 7 of `eight`: bytes k to k + 7 are all zero.
        unsigned __int128 z = static_cast<unsigned __int128>(zero_byte_mask(load64(p + q + 8))) << 64 | zero;
        z &= z >> 8;
        z &= z >> 16;
        z &= z >> 32;
        const uint64_t eight = static_cast<uint64_t>(z);
        const uint64_t found = other_run | ff_pair | eight;
        if (found != 0) return q + (static_cast<size_t>(__builtin_ctzll(found)) >> 3);
        q += 8;
    }
    while (q > i && p[q - 1] == p[q]) --q;
    return q;
}

}  // namespace

// One compression of the owner's input. The working state of the stream
// (write position, last zero run, multiple-variable group) lives here, so
// the object itself only keeps what its callers see.
class PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR {
public:
    explicit COMPRESSOR(PGMIO_ADV_DYNAMIC_CMP& owner)
        : m_owner(owner),
          m_in(owner.m_input),
          m_n(owner.m_input_size),
          m_fb(owner.m_four_bytes_boundary),
          m_min_ff_run(m_fb ? 4 : 2),
          m_min_lead_zero_run(m_fb ? 4 : 3),
          m_min_repeated_run(m_fb ? 4 : 3) {}

    ~COMPRESSOR() { std::free(m_out); }

    // Compresses the whole input; false when the stream cannot be held.
    bool run();
    // Hands the stream to the owner.
    void release(unsigned char*& data, uint32_t& size) {
        data = m_out;
        size = static_cast<uint32_t>(m_pos);
        m_out = nullptr;
    }

private:
    // The outcome of one scan for a run.
    struct SCAN {
        bool valid = false;
        size_t start = 0;      // input position the scan started from
        bool found = false;
        bool stop = false;
        bool broken = false;
        bool repeated = false;  // the run's kind is "other byte"
        unsigned char value = 0;
        uint64_t j = 0;        // equal pairs of the run
        size_t e = 0;          // last input byte examined
        size_t run_start = 0;  // first byte of the run (found only)
        // A scan from a later start before run_start gives the same run (or,
        // without one, none): no nibble check was made and no 0xFF pair
        // lowered a threshold before the run.
        bool reusable = false;
    };

    SCAN scan(size_t s);
    bool nibble_sparse(const unsigned char* p, size_t a);

    bool room(size_t bytes);
    void put_header(unsigned type, size_t n);
    void write_run_packets(unsigned type, size_t m, unsigned char value);
    size_t emit_run(size_t m, bool repeated, unsigned char value);
    bool offer_to_group(unsigned char value, size_t m);
    void rewrite_group();
    size_t uncompressed_span(size_t s, size_t k);
    void write_zero_run(size_t m);
    void write_literals(size_t s, size_t k);
    void write_nibble_packets(size_t s, size_t k);
    void write_nibble_chunk(const unsigned char* p, size_t k);

    PGMIO_ADV_DYNAMIC_CMP& m_owner;
    const unsigned char* m_in;
    size_t m_n;
    bool m_fb;
    uint32_t m_min_ff_run;
    uint32_t m_min_lead_zero_run;
    uint32_t m_min_repeated_run;

    unsigned char* m_out = nullptr;
    size_t m_capacity = 0;
    size_t m_pos = 0;
    bool m_failed = false;

    bool m_last_zero_run = false;
    size_t m_last_zero_run_pos = 0;

    bool m_group_active = false;
    size_t m_group_start = 0;
    size_t m_group_length = 0;
    uint32_t m_group_size = 0;
    unsigned char m_group_values[MULTIPLE_VARIABLE_SIZE] = {};
};

bool PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::room(size_t bytes) {
    if (m_failed) return false;
    if (bytes <= m_capacity - m_pos) return true;
    const uint64_t needed = static_cast<uint64_t>(m_pos) + bytes;
    if (needed > k_max_output) {
        m_failed = true;
        return false;
    }
    const uint64_t grown = std::min<uint64_t>(k_max_output, std::max<uint64_t>(needed, m_capacity + m_capacity / 2));
    auto* bigger = static_cast<unsigned char*>(std::realloc(m_out, static_cast<size_t>(grown)));
    if (bigger == nullptr) {
        m_failed = true;
        return false;
    }
    pgmio_prefer_large_pages(bigger, grown);
    m_out = bigger;
    m_capacity = static_cast<size_t>(grown);
    return true;
}

// Header of a packet of n output bytes (1 to 4096); the caller made room.
void PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::put_header(unsigned type, size_t n) {
    const size_t v = n - 1;
    if (n < 16) {
        m_out[m_pos++] = static_cast<unsigned char>(type << 4 | v);
    } else {
        m_out[m_pos++] = static_cast<unsigned char>(0x80 | type << 4 | (v & 0x0F));
        m_out[m_pos++] = static_cast<unsigned char>(v >> 4);
    }
}

// Packets of a run of m bytes: whole 4096-byte pieces, then the remainder.
// Type 2 carries the value after each header.
void PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::write_run_packets(unsigned type, size_t m, unsigned char value) {
    const size_t payload = type == REPEATED_BYTE ? 1 : 0;
    while (m > 0) {
        const size_t piece = std::min(m, k_max_packet);
        if (!room(2 + payload)) return;
        if (type == ZERO_RUN) m_last_zero_run_pos = m_pos;
        put_header(type, piece);
        if (payload) m_out[m_pos++] = value;
        m -= piece;
    }
}

void PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::write_zero_run(size_t m) {
    write_run_packets(ZERO_RUN, m, 0);
    m_last_zero_run = true;
}

// The multiple-variable group: true when it takes the run (the group packet
// is then rewritten in place of its earlier packets).
bool PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::offer_to_group(unsigned char value, size_t m) {
    const bool eligible =
        !m_fb && m <= MULTIPLE_VARIABLE_SIZE && (m_group_active || (value != 0x00 && value != 0xFF));
    if (eligible && !m_group_active) {
        m_group_active = true;
        m_group_start = m_pos;
        m_group_length = m;
        m_group_values[0] = value;
        m_group_size = 1;
        return false;
    }
    if (eligible && m_group_size < MULTIPLE_VARIABLE_SIZE && m == m_group_length) {
        m_group_values[m_group_size++] = value;
        rewrite_group();
        return true;
    }
    const bool held_one = m_group_active && m_group_size == 1;
    m_group_active = false;
    if (held_one) offer_to_group(value, m);
    return false;
}

void PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::rewrite_group() {
    ADC_REQUIRE(m_group_size >= 2 && m_group_size <= MULTIPLE_VARIABLE_SIZE,
                "m_multiple_variable_size >= 2 && m_multiple_variable_size <= MULTIPLE_VARIABLE_SIZE");
    // The group's packets all lie behind its start, so moving back only
    // shrinks the stream: no room needed beyond what is already held.
    m_pos = m_group_start;
    if (!room(2 + m_group_size)) return;
    const unsigned c = m_group_size - 1;
    const unsigned r = static_cast<unsigned>(m_group_length) - 1;
    if (c < 4 && r < 4) {
        m_out[m_pos++] = static_cast<unsigned char>(MULTIPLE_VARIABLE << 4 | c << 2 | r);
    } else {
        m_out[m_pos++] = static_cast<unsigned char>(0x80 | MULTIPLE_VARIABLE << 4 | (c & 3) << 2 | (r & 3));
        m_out[m_pos++] = static_cast<unsigned char>((c >> 2) << 4 | (r >> 2));
    }
    std::memcpy(m_out + m_pos, m_group_values, m_group_size);
    m_pos += m_group_size;
}

// A run of m bytes (j + 1 of the scan, rounded down with four bytes
// boundary); returns the input bytes it consumed.
size_t PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::emit_run(size_t m, bool repeated, unsigned char value) {
    m_last_zero_run = false;
    if (offer_to_group(value, m)) return m;
    if (repeated) {
        write_run_packets(REPEATED_BYTE, m, value);
    } else if (value == 0xFF) {
        write_run_packets(FF_RUN, m, 0);
    } else {
        write_zero_run(m);
    }
    return m;
}

// Literal bytes: one or two bytes right after a zero-run packet turn it into
// a type 1 or 6 packet; else type-5 packets.
void PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::write_literals(size_t s, size_t k) {
    if ((k == 1 || k == 2) && m_last_zero_run && !m_fb) {
        if (!room(k)) return;
        m_out[m_last_zero_run_pos] |= static_cast<unsigned char>((k == 1 ? ZERO_RUN_AND_BYTE : ZERO_RUN_AND_TWO_BYTES) << 4);
        std::memcpy(m_out + m_pos, m_in + s, k);
        m_pos += k;
        m_last_zero_run = false;
        return;
    }
    while (k > 0) {
        const size_t piece = std::min(k, k_max_packet);
        if (!room(2 + piece)) return;
        put_header(LITERAL, piece);
        std::memcpy(m_out + m_pos, m_in + s, piece);
        m_pos += piece;
        s += piece;
        k -= piece;
    }
    m_last_zero_run = false;
}

// One chunk of a nibble packet (1 to 16 bytes): the presence mask, then the
// non-zero nibbles, low nibble of each output byte first. Each input byte's
// presence bits, packed non-zero nibbles and their count come from one
// table entry; each half of the chunk gathers its nibbles in a 64-bit word,
// and with room enough the words are stored whole.
void PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::write_nibble_chunk(const unsigned char* p, size_t k) {
    ADC_REQUIRE(k > 0 && k <= NIBBLE_PACKET_BYTE_SIZE, "size > 0 && size <= NIBBLE_PACKET_BYTE_SIZE");
    const size_t header_bytes = (k + 3) / 4;
    if (!room(header_bytes + k)) return;
    uint32_t mask = 0;
    unsigned count[2] = {0, 0};
    uint64_t half[2] = {0, 0};
    for (size_t i = 0; i < k; ++i) {
        const uint32_t entry = k_nibble_bytes[p[i]];
        const size_t h = i / 8;
        mask |= (entry >> 8 & 3u) << (2 * i);
        half[h] |= uint64_t{entry & 0xFFu} << (4 * count[h]);
        count[h] += entry >> 10;
    }
    const unsigned total = count[0] + count[1];
    ADC_REQUIRE(total <= NIBBLE_PACKET_NIBBLE_SIZE, "nibble_size <= NIBBLE_PACKET_NIBBLE_SIZE");
    const unsigned __int128 nibbles = half[0] | static_cast<unsigned __int128>(half[1]) << (4 * count[0]);
    // An odd count leaves the last high nibble 0.
    const size_t nibble_bytes = (total + 1) / 2;
    unsigned char* out = m_out + m_pos;
    if (m_capacity - m_pos >= 4 + 16) {
        std::memcpy(out, &mask, 4);
        std::memcpy(out + header_bytes, &nibbles, 16);
    } else {
        for (size_t b = 0; b < header_bytes; ++b) out[b] = static_cast<unsigned char>(mask >> (8 * b));
        for (size_t b = 0; b < nibble_bytes; ++b)
            out[header_bytes + b] = static_cast<unsigned char>(nibbles >> (8 * b));
    }
    m_pos += header_bytes + nibble_bytes;
}

void PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::write_nibble_packets(size_t s, size_t k) {
    while (k > 0 && !m_failed) {
        const size_t piece = std::min(k, k_max_packet);
        if (!room(2)) return;
        put_header(NIBBLE, piece);
        for (size_t done = 0; done < piece && !m_failed; done += NIBBLE_PACKET_BYTE_SIZE)
            write_nibble_chunk(m_in + s + done, std::min<size_t>(NIBBLE_PACKET_BYTE_SIZE, piece - done));
        s += piece;
        k -= piece;
    }
}

// Nibble-sparse: at least 4 bytes, and at least 60 % of a byte count's worth
// of zero nibbles (of the window's 2a nibbles).
bool PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::nibble_sparse(const unsigned char* p, size_t a) {
    m_owner.reset_nibble_count();
    if (a < 4) return false;
    m_owner.m_nibble_count = count_zero_nibbles(p, a);
    return m_owner.m_nibble_count >= static_cast<uint64_t>(a) * 60 / 100;
}

// k bytes from s that hold no run worth a run packet (k may be 0); returns
// the input bytes consumed.
size_t PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::uncompressed_span(size_t s, size_t k) {
    if (k == 0) {
        m_group_active = false;
        m_last_zero_run = false;
        return 0;
    }
    const unsigned char* p = m_in + s;
    size_t leading = end_of_run(p, 0, k, 0x00);
    if (m_fb) leading &= ~static_cast<size_t>(3);
    if (leading >= m_min_lead_zero_run) {
        m_last_zero_run = false;
        if (!offer_to_group(0x00, leading)) write_zero_run(leading);
        return leading;
    }
    if (m_last_zero_run && k > m_min_lead_zero_run && !m_fb && p[0] != 0) {
        const size_t following = end_of_run(p, 1, k, 0x00) - 1;
        if (following >= m_min_lead_zero_run) {
            write_literals(s, 1);
            m_last_zero_run = false;
            if (!offer_to_group(0x00, following)) write_zero_run(following);
            return 1 + following;
        }
    }
    m_group_active = false;
    size_t take = k;
    if (k <= 15) {
        if (nibble_sparse(p, k)) write_nibble_packets(s, k);
        else write_literals(s, k);
    } else {
        auto nibble_class = [&](size_t at) {
            return count_zero_nibbles(p + at, NIBBLE_PACKET_BYTE_SIZE) > NIBBLE_PACKET_NIBBLE_SIZE / 4;
        };
        const bool nibble_mode = nibble_class(0);
        take = NIBBLE_PACKET_BYTE_SIZE;
        while (take + NIBBLE_PACKET_BYTE_SIZE <= k && nibble_class(take) == nibble_mode)
            take += NIBBLE_PACKET_BYTE_SIZE;
        if (take < k && k - take < NIBBLE_PACKET_BYTE_SIZE && (!nibble_mode || nibble_sparse(p + take, k - take)))
            take = k;
        if (nibble_mode) write_nibble_packets(s, take);
        else write_literals(s, take);
    }
    m_last_zero_run = false;
    return take;
}

// Scans from s for the next run worth a run packet.
PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::SCAN PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::scan(size_t s) {
    enum KIND { ZERO, OTHER, ZERO_OR_FF };
    const unsigned char* in = m_in;
    const size_t n = m_n;
    uint64_t j = 0;
    KIND kind = ZERO;
    unsigned char value = 0;
    bool found = false, stop = false, broken = false, first = true, ff = false, nibble_checked = false;
    size_t ff_pair = 0;
    uint32_t z = 8;
    size_t e = s;
    size_t p = s;
    while (p + 1 < n) {
        if (stop) break;
        // Settled after a break (j 0, z 8, no 0xFF pair), the scan passes
        // runs that are no candidate as breaks that change nothing: go
        // straight to the next candidate's first byte.
        if (j == 0 && !first && !ff) {
            const size_t next = next_scan_candidate(in, p, n);
            if (next > p) {
                p = next;
                e = p;
                continue;
            }
        }
        if (in[p] == in[p + 1]) {
            ++j;
            value = in[p + 1];
            if (value == 0x00 && !ff) {
                kind = ZERO;
                if (j == z - 1) {
                    if (m_fb || !broken || nibble_checked) {
                        found = true;
                    } else {
                        nibble_checked = true;
                        const size_t d = p - s + 1;
                        const size_t next = p + 2;
                        if (nibble_sparse(in + s, d) && nibble_sparse(in + next, std::min<size_t>(33, n - next)))
                            z = 9;
                        else
                            found = true;
                    }
                }
            } else if (value != 0x00 && value != 0xFF) {
                kind = OTHER;
                if (j == m_min_repeated_run - 1) found = true;
            } else {
                if (!ff) ff_pair = p;
                ff = true;
                kind = ZERO_OR_FF;
                if (j == m_min_ff_run - 1) found = true;
            }
            if (found) {
                // The rest of the run changes nothing but its length.
                const size_t more = end_of_run(in, p + 2, n, value) - (p + 2);
                j += more;
                p += more;
            }
        } else {
            const uint64_t threshold = kind == OTHER ? m_min_repeated_run : ff ? m_min_ff_run : z;
            if (j < threshold - 1) {
                j = 0;
                broken = true;
                if (!first) z = 8;
                first = false;
                // Further unequal neighbours leave this state as it is.
                if (p + 2 < n) p = std::max(p, next_equal_pair(in, p + 1, n) - 1);
            } else {
                stop = true;
            }
        }
        e = p + 1;
        ++p;
    }
    SCAN r;
    r.valid = true;
    r.start = s;
    r.found = found;
    r.stop = stop;
    r.broken = broken;
    r.repeated = kind == OTHER;
    r.value = value;
    r.j = j;
    r.e = e;
    // A later scan differs only while its flags lag behind this one's. The
    // nibble check reads from the scan's start, so a scan that made one is
    // never reused. A 0xFF pair (only with four bytes boundary can one be
    // passed without a run found) lowers the length of zero runs: this scan
    // found none of them after it before the run, so a later scan without
    // the flag finds none either, and finds the run itself unless it is a
    // zero run shorter than the threshold without the flag.
    if (found) {
        const size_t run_end = stop ? e - 1 : e;
        r.run_start = run_end - static_cast<size_t>(j);
        r.reusable = !nibble_checked && (!ff || ff_pair >= r.run_start || value != 0x00 || (m_fb && j + 1 >= z));
    } else {
        r.reusable = !nibble_checked;
    }
    return r;
}

bool PGMIO_ADV_DYNAMIC_CMP::COMPRESSOR::run() {
    const size_t n = m_n;
    // Room for incompressible data cut into packets of any length (a
    // little over n / 2048 header bytes): growing near the end would need
    // the stream twice for a moment. Pages past the stream's end are never
    // touched.
    m_capacity = std::min<uint64_t>(k_max_output, static_cast<uint64_t>(n) + n / 256 + 64);
    m_out = static_cast<unsigned char*>(std::malloc(m_capacity));
    if (m_out == nullptr) return false;
    pgmio_prefer_large_pages(m_out, m_capacity);
    std::memcpy(m_out, k_stream_header, k_header_size);
    m_pos = k_header_size;

    SCAN last;
    size_t s = 0;
    while (s < n && !m_failed) {
        if (m_fb) ADC_REQUIRE(s % 4 == 0, "(current_index % 4) == 0");
        SCAN r;
        if (last.valid && last.reusable && s > last.start && (!last.found || s < last.run_start)) {
            // A scan from s would pass the same pairs in the same state from
            // the first unequal pair on: same run, now after a break.
            r = last;
            r.broken = r.found;
        } else {
            r = scan(s);
            last = r;
        }
        if (!r.found) {
            s += uncompressed_span(s, n - s);
            continue;
        }
        const size_t prefix = r.run_start - s;
        size_t length = static_cast<size_t>(r.j) + 1;
        if (m_fb) length &= ~static_cast<size_t>(3);
        if (r.stop && !r.broken && prefix == 0) {
            s += emit_run(length, r.repeated, r.value);
            continue;
        }
        if (m_fb && prefix % 4 != 0) {
            s += uncompressed_span(s, std::min((prefix + 3) & ~static_cast<size_t>(3), n - s));
            continue;
        }
        const size_t consumed = uncompressed_span(s, prefix);
        s += consumed;
        if (consumed == prefix) s += emit_run(length, r.repeated, r.value);
    }
    return !m_failed;
}

PGMIO_ADV_DYNAMIC_CMP::PGMIO_ADV_DYNAMIC_CMP(const unsigned char* input, uint32_t input_size, bool four_bytes_boundary)
    : m_input(input), m_input_size(input_size), m_four_bytes_boundary(four_bytes_boundary) {}

PGMIO_ADV_DYNAMIC_CMP::PGMIO_ADV_DYNAMIC_CMP(const PGMIO_ADV_DYNAMIC_CMP& other)
    : m_input(other.m_input),
      m_input_size(other.m_input_size),
      m_four_bytes_boundary(other.m_four_bytes_boundary),
      m_check_header(other.m_check_header),
      m_nibble_count(other.m_nibble_count) {
    if (other.m_output != nullptr) {
        m_output = static_cast<unsigned char*>(std::malloc(std::max<size_t>(other.m_output_size, 1)));
        ADC_REQUIRE(m_output != nullptr, "output != NULL");
        std::memcpy(m_output, other.m_output, other.m_output_size);
        m_output_size = other.m_output_size;
    }
}

PGMIO_ADV_DYNAMIC_CMP& PGMIO_ADV_DYNAMIC_CMP::operator=(const PGMIO_ADV_DYNAMIC_CMP& other) {
    if (this == &other) return *this;
    PGMIO_ADV_DYNAMIC_CMP copy(other);
    std::swap(m_output, copy.m_output);
    std::swap(m_output_size, copy.m_output_size);
    m_input = other.m_input;
    m_input_size = other.m_input_size;
    m_four_bytes_boundary = other.m_four_bytes_boundary;
    m_check_header = other.m_check_header;
    m_nibble_count = other.m_nibble_count;
    return *this;
}

PGMIO_ADV_DYNAMIC_CMP::~PGMIO_ADV_DYNAMIC_CMP() { std::free(m_output); }

void PGMIO_ADV_DYNAMIC_CMP::set_input_data_and_size(const unsigned char* input, uint32_t input_size) {
    m_input = input;
    m_input_size = input_size;
}

void PGMIO_ADV_DYNAMIC_CMP::reset_all() {
    std::free(m_output);
    m_output = nullptr;
    m_output_size = 0;
}

bool PGMIO_ADV_DYNAMIC_CMP::compress_data() {
    reset_all();
    if (m_input == nullptr || m_input_size == 0) return false;
    COMPRESSOR compressor(*this);
    if (!compressor.run()) return false;
    compressor.release(m_output, m_output_size);
    return true;
}

namespace {

constexpr size_t NIBBLE_CHUNK = PGMIO_ADV_DYNAMIC_CMP::NIBBLE_PACKET_BYTE_SIZE;

// One packet as the decompressor reads it.
struct PACKET {
    unsigned type = 0;
    size_t n = 0;        // length field (types other than 3)
    size_t c = 0, r = 0;  // type 3
    uint64_t output = 0;  // output bytes
};

// Reads the packet header at `i` (i < size); false when a long form lacks
// its second byte. Moves i past the header.
bool read_packet_header(const unsigned char* in, size_t size, size_t& i, PACKET& packet) {
    const unsigned h = in[i++];
    unsigned second = 0;
    if (h & 0x80) {
        if (i >= size) return false;
        second = in[i++];
    }
    packet.type = (h >> 4) & 7;
    if (packet.type == MULTIPLE_VARIABLE) {
        packet.c = ((h >> 2) & 3) + ((second >> 4) << 2) + 1;
        packet.r = (h & 3) + ((second & 0x0F) << 2) + 1;
        packet.output = static_cast<uint64_t>(packet.c) * packet.r;
        return true;
    }
    packet.n = (static_cast<size_t>(second) << 4 | (h & 0x0F)) + 1;
    packet.output = packet.n + (packet.type == ZERO_RUN_AND_BYTE ? 1 : packet.type == ZERO_RUN_AND_TWO_BYTES ? 2 : 0);
    return true;
}

// The presence mask of a nibble chunk of k bytes at in[i] (its header bytes
// checked by the caller); bits past the chunk's 2k nibbles are ignored.
uint32_t nibble_mask(const unsigned char* in, size_t i, size_t k) {
    uint32_t mask = 0;
    for (size_t b = 0; b < (k + 3) / 4; ++b) mask |= static_cast<uint32_t>(in[i + b]) << (8 * b);
    return k >= 16 ? mask : mask & ((1u << (2 * k)) - 1);
}

size_t payload_bytes(const PACKET& packet) {
    switch (packet.type) {
        case ZERO_RUN_AND_BYTE:
        case REPEATED_BYTE: return 1;
        case ZERO_RUN_AND_TWO_BYTES: return 2;
        case MULTIPLE_VARIABLE: return packet.c;
        case LITERAL: return packet.n;
        default: return 0;
    }
}

// Pass 1 of the decoder: every packet lies inside the stream, the
// variant's rules hold, and the total fits the output; the total through
// `total`.
bool measure_stream(const unsigned char* in, size_t size, bool four_bytes_boundary, uint64_t& total) {
    total = 0;
    bool previous_unaligned = false;
    for (size_t i = k_header_size; i < size;) {
        PACKET packet;
        if (!read_packet_header(in, size, i, packet)) return false;
        if (four_bytes_boundary) {
            if (packet.type == ZERO_RUN_AND_BYTE || packet.type == ZERO_RUN_AND_TWO_BYTES) return false;
            if (previous_unaligned) return false;
            previous_unaligned = packet.output % 4 != 0;
        }
        if (packet.type == NIBBLE) {
            for (size_t done = 0; done < packet.n; done += NIBBLE_CHUNK) {
                const size_t k = std::min<size_t>(NIBBLE_CHUNK, packet.n - done);
                const size_t header_bytes = (k + 3) / 4;
                if (size - i < header_bytes) return false;
                const size_t nibble_bytes = (popcount64(nibble_mask(in, i, k)) + 1) / 2;
                i += header_bytes;
                if (size - i < nibble_bytes) return false;
                i += nibble_bytes;
            }
        } else {
            const size_t payload = payload_bytes(packet);
            if (size - i < payload) return false;
            i += payload;
        }
        total += packet.output;
        if (total > k_max_output) return false;
    }
    return true;
}

// Per pair of presence bits of an output byte (bit 0 low nibble, bit 1 high
// nibble): the bits of the nibble stream it takes, where they go, and how
// many it consumes.
constexpr uint64_t k_nibble_take[4] = {0x00, 0x0F, 0x0F, 0xFF};
constexpr unsigned k_nibble_shift[4] = {0, 0, 4, 0};
constexpr unsigned k_nibble_used[4] = {0, 4, 4, 8};

// One nibble chunk of k bytes (mask checked by pass 1) of a stream of
// `size` bytes into out[0, k). Moves i past the chunk.
void decode_nibble_chunk(const unsigned char* in, size_t size, size_t& i, size_t k, unsigned char* out) {
    const uint32_t mask = nibble_mask(in, i, k);
    i += (k + 3) / 4;
    const size_t nibble_bytes = (popcount64(mask) + 1) / 2;
    // The loads below read up to 17 bytes from the chunk's nibbles; bytes
    // past them never reach a present nibble. Near the end of the stream
    // they are read from a zero-padded copy.
    constexpr size_t k_reach = 17;
    unsigned char padded[NIBBLE_CHUNK + 16] = {};
    const unsigned char* nibbles = in + i;
    if (size - i < k_reach) {
        std::memcpy(padded, in + i, nibble_bytes);
        nibbles = padded;
    }
    i += nibble_bytes;
    size_t used = 0;  // nibbles consumed
    for (size_t b = 0; b < k; b += 8) {
        uint64_t bits = load64(nibbles + used / 2);
        if (used % 2 != 0) bits = bits >> 4 | uint64_t{nibbles[used / 2 + 8]} << 60;
        unsigned consumed = 0;
        const size_t end = std::min<size_t>(k, b + 8);
        for (size_t o = b; o < end; ++o) {
            const unsigned m = (mask >> (2 * o)) & 3u;
            out[o] = static_cast<unsigned char>(((bits >> consumed) & k_nibble_take[m]) << k_nibble_shift[m]);
            consumed += k_nibble_used[m];
        }
        used += consumed / 4;
    }
}

// Pass 2 of the decoder over a stream pass 1 accepted: each packet's bytes
// go to `sink` (fill, copy, and a nibble chunk decoded into chunk()), which
// may stop the walk (stopped()).
template <class SINK>
void decode_stream(const unsigned char* in, size_t size, SINK& sink) {
    for (size_t i = k_header_size; i < size && !sink.stopped();) {
        PACKET packet;
        read_packet_header(in, size, i, packet);
        switch (packet.type) {
            case ZERO_RUN:
            case ZERO_RUN_AND_BYTE:
            case ZERO_RUN_AND_TWO_BYTES: {
                sink.fill(0x00, packet.n);
                const size_t extra = payload_bytes(packet);
                sink.copy(in + i, extra);
                i += extra;
                break;
            }
            case REPEATED_BYTE:
                sink.fill(in[i++], packet.n);
                break;
            case FF_RUN:
                sink.fill(0xFF, packet.n);
                break;
            case LITERAL:
                sink.copy(in + i, packet.n);
                i += packet.n;
                break;
            case MULTIPLE_VARIABLE:
                for (size_t v = 0; v < packet.c; ++v) sink.fill(in[i + v], packet.r);
                i += packet.c;
                break;
            case NIBBLE:
                for (size_t done = 0; done < packet.n; done += NIBBLE_CHUNK) {
                    const size_t k = std::min<size_t>(NIBBLE_CHUNK, packet.n - done);
                    decode_nibble_chunk(in, size, i, k, sink.chunk());
                    sink.chunk_done(k);
                }
                break;
        }
    }
}

// Writes the decoded bytes into a buffer pass 1 sized.
struct WRITE_SINK {
    unsigned char* out;
    size_t o = 0;
    bool stopped() const { return false; }
    void fill(unsigned char v, size_t n) {
        std::memset(out + o, v, n);
        o += n;
    }
    void copy(const unsigned char* p, size_t n) {
        std::memcpy(out + o, p, n);
        o += n;
    }
    unsigned char* chunk() { return out + o; }
    void chunk_done(size_t k) { o += k; }
};

// Compares the decoded bytes with the expected ones of pass 1's total; stops
// at the first difference.
struct COMPARE_SINK {
    const unsigned char* expected;
    size_t o = 0;
    bool same = true;
    bool stopped() const { return !same; }
    void fill(unsigned char v, size_t n) {
        same = same && end_of_run(expected, o, o + n, v) == o + n;
        o += n;
    }
    void copy(const unsigned char* p, size_t n) {
        same = same && (n == 0 || std::memcmp(expected + o, p, n) == 0);
        o += n;
    }
    unsigned char* chunk() { return decoded; }
    void chunk_done(size_t k) {
        if (k != NIBBLE_CHUNK) {
            copy(decoded, k);
            return;
        }
        same = same && load64(decoded) == load64(expected + o) && load64(decoded + 8) == load64(expected + o + 8);
        o += k;
    }
    unsigned char decoded[NIBBLE_CHUNK] = {};
};

}  // namespace

bool PGMIO_ADV_DYNAMIC_CMP::decompress_data() {
    reset_all();
    const unsigned char* in = m_input;
    const size_t size = m_input_size;
    if (in == nullptr || size <= k_header_size) return false;
    if (m_check_header && std::memcmp(in, k_stream_header, k_header_size) != 0) return false;
    uint64_t total = 0;
    if (!measure_stream(in, size, m_four_bytes_boundary, total)) return false;

    auto* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(std::max<uint64_t>(total, 1))));
    if (out == nullptr) return false;
    pgmio_prefer_large_pages(out, total);
    WRITE_SINK sink{out};
    decode_stream(in, size, sink);
    m_output = out;
    m_output_size = static_cast<uint32_t>(sink.o);
    return true;
}

bool pgmio_adv_dynamic_stream_decodes_to(const unsigned char* stream, uint64_t stream_size, bool four_bytes_boundary,
                                         const unsigned char* expected, uint64_t n_expected) {
    if (stream == nullptr || stream_size <= k_header_size || stream_size > k_max_output) return false;
    if (std::memcmp(stream, k_stream_header, k_header_size) != 0) return false;
    uint64_t total = 0;
    if (!measure_stream(stream, static_cast<size_t>(stream_size), four_bytes_boundary, total) || total != n_expected)
        return false;
    COMPARE_SINK sink{expected};
    decode_stream(stream, static_cast<size_t>(stream_size), sink);
    return sink.same;
}

#undef ADC_REQUIRE
