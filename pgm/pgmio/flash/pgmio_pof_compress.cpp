// Bit-boundary (zero-packet) compression of an image: pgmio_compress_bitfield
// and its aligned variant. The data are cut into packets of pcn bits; every
// group of pcn packets is led by a pcn-bit header whose bit k says whether
// packet k follows; all-zero packets are dropped. The aligned variant keeps
// just enough zero packets raw that the compressed length is a multiple of
// the required bit boundary.
//
// Callers: the conversion engine's bitstream compression and the EPROM bit
// slicing of enhanced configuration devices (pgmio_pof_slice.cpp), both with
// pcn 4.
//
// Speed: the output is measured first (the plain variant's whole groups
// from a count of non-zero nibbles, the aligned variant from its zero count),
// so the result is allocated once at its size and written once; packets of
// 4 bits (every caller) go two groups at a time through a table of whole
// groups into a bit writer that stores 8 bytes per append, and other packet
// widths take the packet-by-packet road.
#include <algorithm>
#include <array>
#include <cstring>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_format.h"
#include "pgmio_large_pages.h"
#include "pgmio_pof_layout.h"
#include "prefstore/prefstore.h"

namespace {

constexpr uint32_t N_BITS_PER_ELEMENT = 8;
constexpr uint32_t MAX_N_DFIFO_BITS = 32;

// Per byte: bit 0 set when the low nibble is non-zero, bit 1 for the high one.
struct NIBBLE_TABLES {
    std::array<uint8_t, 256> nonzero{};
    // packed[mask][byte]: the nibbles of `byte` selected by `mask` (2 bits),
    // low nibble first, packed from bit 0.
    std::array<std::array<uint8_t, 256>, 4> packed{};
};

constexpr NIBBLE_TABLES make_tables() {
    NIBBLE_TABLES t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.nonzero[b] = static_cast<uint8_t>(((b & 0x0Fu) != 0 ? 1u : 0u) | ((b & 0xF0u) != 0 ? 2u : 0u));
        for (unsigned m = 0; m < 4; ++m) {
            unsigned v = 0;
            unsigned n = 0;
            if ((m & 1u) != 0) v |= (b & 0x0Fu) << (4 * n++);
            if ((m & 2u) != 0) v |= (b >> 4) << (4 * n++);
            t.packed[m][b] = static_cast<uint8_t>(v);
        }
    }
    return t;
}

constexpr NIBBLE_TABLES k_tables = make_tables();

constexpr unsigned popcount2(unsigned m) { return (m & 1u) + ((m >> 1) & 1u); }

// Per group of two bytes (first byte in the low 8 bits): bits 0-19 the
// group as written (the 4-bit header, then its non-zero nibbles) and bits
// 24-28 its length in bits (4 to 20). Built once, 256 KiB.
const std::array<uint32_t, 65536>& group_table() {
    static const auto* table = [] {
        auto* t = new std::array<uint32_t, 65536>();
        for (unsigned g = 0; g < 65536; ++g) {
            const unsigned b0 = g & 0xFFu;
            const unsigned b1 = g >> 8;
            const unsigned m0 = k_tables.nonzero[b0];
            const unsigned m1 = k_tables.nonzero[b1];
            const unsigned n0 = popcount2(m0);
            const unsigned value = (m0 | (m1 << 2)) | ((k_tables.packed[m0][b0] | (k_tables.packed[m1][b1] << (4 * n0))) << 4);
            const unsigned length = 4 + 4 * (n0 + popcount2(m1));
            (*t)[g] = value | (length << 24);
        }
        return t;
    }();
    return *table;
}

uint64_t group_value(uint32_t entry) { return entry & 0xFFFFFu; }
unsigned group_length(uint32_t entry) { return entry >> 24; }

// The measuring pass's sink: writes nothing.
struct NO_SINK {
    static constexpr bool k_writes = false;
    void append(uint64_t /*value*/, unsigned /*n*/) {}
    void flush() {}
    void put(uint64_t /*pos*/, uint64_t /*value*/, unsigned /*n*/) {}
};

// Output of the compressor: a zeroed buffer of n_bytes. Appends (the whole
// groups, in order from the start bit) keep the bits of the byte being
// filled in a word that is stored, 8 bytes at a time, on every append and
// moved on by the bytes completed: no branch on the data and no store read
// back. After flush(), puts OR bits at any position (at most 57 at a time).
// Nothing lands past the buffer.
class BIT_SINK {
public:
    static constexpr bool k_writes = true;
    BIT_SINK(unsigned char* data, uint64_t n_bytes, uint64_t start_bit)
        : m_data(data), m_n_bytes(n_bytes), m_byte(start_bit / 8) {}

    // n bits (at most 56, none set above them) after the ones appended
    // before; the bytes past them are still zero.
    void append(uint64_t value, unsigned n) {
        m_word |= value << m_n;
        m_n += n;
        if (m_byte + 8 <= m_n_bytes) {
            std::memcpy(m_data + m_byte, &m_word, 8);
        } else {
            for (uint64_t i = 0; m_byte + i < m_n_bytes && i < 8; ++i)
                m_data[m_byte + i] = static_cast<unsigned char>(m_word >> (8 * i));
        }
        const unsigned done = m_n / 8;
        m_byte += done;
        m_word = done == 8 ? 0 : m_word >> (8 * done);
        m_n -= 8 * done;
    }
    // Ends the appends (their bits are all stored already).
    void flush() {}
    void put(uint64_t pos, uint64_t value, unsigned n) {
        if (n == 0) return;
        if (n < 64) value &= (uint64_t{1} << n) - 1;
        value <<= pos % 8;
        const uint64_t at = pos / 8;
        if (at + 8 <= m_n_bytes) {
            uint64_t word = 0;
            std::memcpy(&word, m_data + at, 8);
            word |= value;
            std::memcpy(m_data + at, &word, 8);
            return;
        }
        for (uint64_t i = 0; at + i < m_n_bytes && i < 8; ++i)
            m_data[at + i] = static_cast<unsigned char>(m_data[at + i] | (value >> (8 * i)));
    }

private:
    unsigned char* m_data;
    uint64_t m_n_bytes;
    uint64_t m_byte;      // the byte being filled
    uint64_t m_word = 0;  // its bits and the ones after it
    unsigned m_n = 0;     // bits of it filled (under 8 between appends)
};

// Non-zero nibbles of n bytes, eight bytes at a time.
uint64_t count_nonzero_nibbles(const unsigned char* p, uint64_t n) {
    uint64_t count = 0;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t t = 0;
        std::memcpy(&t, p + i, 8);
        t |= t >> 1;
        t |= t >> 2;
        t &= 0x1111111111111111ull;                   // bit 0 of each nibble: nibble non-zero
        t = (t + (t >> 4)) & 0x0F0F0F0F0F0F0F0Full;  // per byte: 0 to 2
        count += (t * 0x0101010101010101ull) >> 56;
    }
    for (; i < n; ++i) count += popcount2(k_tables.nonzero[p[i]]);
    return count;
}

// Bits [pos, pos + n) of the source (n at most 32), never reading past its
// `n_bytes` bytes.
uint32_t get_bits(const unsigned char* src, uint64_t n_bytes, uint64_t pos, unsigned n) {
    const uint64_t byte = pos / 8;
    uint64_t word = 0;
    const uint64_t avail = n_bytes - byte;
    std::memcpy(&word, src + byte, static_cast<size_t>(std::min<uint64_t>(8, avail)));
    word >>= pos % 8;
    return static_cast<uint32_t>(word & ((uint64_t{1} << n) - 1));
}

// Copies bits [from, from + n) of the source to the sink at `to`.
template <class SINK>
void copy_bits(SINK& sink, uint64_t to, const unsigned char* src, uint64_t n_bytes, uint64_t from, uint64_t n) {
    if constexpr (!SINK::k_writes) return;
    while (n > 0) {
        const unsigned step = static_cast<unsigned>(std::min<uint64_t>(n, 32));
        sink.put(to, get_bits(src, n_bytes, from, step), step);
        to += step;
        from += step;
        n -= step;
    }
}

using COMPRESS_ARGS = PGMIO_ZERO_PACKET_COMPRESSION::ARGS;

// The groups of the plain variant from bit `a.start`; returns the output
// length in bits and sets the last group bits. With NO_SINK it only
// measures: the whole groups are then counted from their non-zero nibbles.
template <class SINK>
uint64_t compress_plain(const COMPRESS_ARGS& a, SINK& sink, int32_t* last_group_bits) {
    const uint32_t pcn = a.pcn;
    uint64_t out = a.start;
    uint64_t in = a.start;
    uint64_t remaining = a.src_bits - a.start;
    int64_t last = 0;

    // Whole groups of four nibbles, two bytes at a time, while the short
    // tails cannot apply yet: with the last-word rule every whole group,
    // else all but a last one of 16 bits.
    if (pcn == 4) {
        const uint64_t n_groups = a.last_word_rule ? remaining / 16 : remaining == 0 ? 0 : (remaining - 1) / 16;
        if constexpr (SINK::k_writes) {
            // Two groups per append.
            const auto& table = group_table();
            const unsigned char* p = a.src + in / 8;
            uint64_t g = 0;
            for (; g + 2 <= n_groups; g += 2, p += 4) {
                const uint32_t e0 = table[p[0] | unsigned{p[1]} << 8];
                const uint32_t e1 = table[p[2] | unsigned{p[3]} << 8];
                const unsigned n0 = group_length(e0);
                const unsigned n = n0 + group_length(e1);
                sink.append(group_value(e0) | group_value(e1) << n0, n);
                out += n;
            }
            if (g < n_groups) {
                const uint32_t e = table[p[0] | unsigned{p[1]} << 8];
                sink.append(group_value(e), group_length(e));
                out += group_length(e);
            }
            sink.flush();
        } else {
            out += 4 * n_groups + 4 * count_nonzero_nibbles(a.src + in / 8, 2 * n_groups);
        }
        if (n_groups != 0) last = static_cast<int64_t>(remaining - 16 * (n_groups - 1));
        in += 16 * n_groups;
        remaining -= 16 * n_groups;
    }

    while (remaining > 0) {
        last = static_cast<int64_t>(remaining);
        const uint64_t header = out;
        if (a.zero_filled_headers && remaining < 4 * uint64_t{pcn}) {
            if (remaining % 4 != 0) FLASH_POF_INTERNAL_ERROR("(n_bits_remaining % 4) == 0");
            const uint64_t n_packets = remaining / 4;
            sink.put(header, (uint64_t{1} << n_packets) - 1, pcn);
            copy_bits(sink, header + pcn, a.src, a.src_bytes, in, remaining);
            out += pcn * (1 + n_packets);
            break;
        }
        if (remaining <= 16 && !a.last_word_rule) {
            if (remaining % 4 != 0) FLASH_POF_INTERNAL_ERROR("(n_bits_remaining % 4) == 0");
            sink.put(header, (uint64_t{1} << pcn) - 1, pcn);
            copy_bits(sink, header + pcn, a.src, a.src_bytes, in, remaining);
            // The 1 bits up to 16 data bits lie beyond the counted length,
            // where the result's last byte is 1 anyway.
            out += pcn * (1 + remaining / 4);
            break;
        }
        uint64_t header_bits = 0;
        uint64_t n_present = 0;
        uint32_t k = 0;
        for (; k < pcn && remaining > 0; ++k) {
            const unsigned n = static_cast<unsigned>(std::min<uint64_t>(remaining, pcn));
            const uint32_t packet = get_bits(a.src, a.src_bytes, in, n);
            if (packet != 0) {
                header_bits |= uint64_t{1} << k;
                sink.put(header + pcn * (1 + n_present), packet, n);
                ++n_present;
            }
            in += n;
            remaining -= n;
        }
        if (k < pcn && !a.zero_filled_headers) header_bits |= ((uint64_t{1} << pcn) - 1) & ~((uint64_t{1} << k) - 1);
        sink.put(header, header_bits, pcn);
        out += pcn * (1 + n_present);
    }
    *last_group_bits = static_cast<int32_t>(last);
    return out;
}

// Which zero nibbles stay raw in the aligned variant.
struct RAW_ZEROS {
    uint64_t owed = 0;        // raw zero nibbles still to keep
    uint64_t dropped = 0;     // zero nibbles dropped so far
    uint64_t drop_limit = 0;  // with keep-last: zero nibbles to drop before keeping
    bool keep_last = false;

    bool keep_next_zero() {
        if (owed > 0 && (!keep_last || dropped == drop_limit)) {
            --owed;
            return true;
        }
        ++dropped;
        return false;
    }
};

// The aligned variant's measure from bit `a.start`: its zero packets and the
// zero packets it keeps raw to reach the boundary; false when the data hold
// too few zero nibbles for it, else the output length through `out_bits`.
bool measure_aligned(const COMPRESS_ARGS& a, uint64_t& n_zero, uint64_t& n_required, uint64_t& out_bits) {
    const uint32_t pcn = a.pcn;
    const uint64_t src_plc = a.src_bits - a.start;
    if (src_plc % 8 != 0) FLASH_POF_INTERNAL_ERROR("(src_plc % 8) == 0");
    const uint64_t n_packets = (src_plc + pcn - 1) / pcn;

    n_zero = 0;
    if (pcn == 4) {
        n_zero = n_packets - count_nonzero_nibbles(a.src + a.start / 8, src_plc / 8);
    } else {
        uint64_t in = a.start;
        for (uint64_t i = 0; i < n_packets; ++i) {
            const unsigned n = static_cast<unsigned>(std::min<uint64_t>(src_plc - i * pcn, pcn));
            if (get_bits(a.src, a.src_bytes, in, n) == 0) ++n_zero;
            in += n;
        }
    }

    const uint64_t n_groups = (n_packets + pcn - 1) / pcn;
    const uint64_t full_length = uint64_t{pcn} * (n_groups + n_packets - n_zero);
    const uint64_t padding = a.alignment - full_length % a.alignment;
    if (padding % pcn != 0) FLASH_POF_INTERNAL_ERROR("(n_required_nibbles % pcn) == 0");
    n_required = padding / pcn;
    if (n_required > n_zero) return false;
    // Every group's header and every packet, kept zeros included, take pcn
    // bits.
    out_bits = a.start + full_length + padding;
    return true;
}

// The aligned variant from bit `a.start`, keeping n_required of its n_zero
// zero packets raw; returns the output length.
uint64_t compress_aligned(const COMPRESS_ARGS& a, BIT_SINK& sink, uint64_t n_zero, uint64_t n_required) {
    const uint32_t pcn = a.pcn;
    const uint64_t src_plc = a.src_bits - a.start;
    const uint64_t n_packets = (src_plc + pcn - 1) / pcn;

    RAW_ZEROS raw;
    raw.owed = n_required;
    raw.drop_limit = n_zero - n_required;
    raw.keep_last = a.keep_last_zeros_raw;

    uint64_t out = a.start;
    uint64_t in = a.start;
    uint64_t packet = 0;
    const uint64_t unused_header = a.zero_filled_headers ? 0 : ((uint64_t{1} << pcn) - 1);
    if (pcn == 4) {
        // Whole groups (two bytes); the nibble-by-nibble choice only where a
        // group holds the turn from dropping to keeping zeros.
        const auto& table = group_table();
        const uint64_t n_full = src_plc / 16;
        // Zero nibbles of a group from its length.
        auto zeros_of = [](uint32_t entry) { return 4 - (group_length(entry) - 4) / 4; };
        // A group drops all its zeros when none are owed, or while the
        // keep-last choice still drops them.
        auto drops_all = [&raw](unsigned n_z) {
            return n_z == 0 || raw.owed == 0 || (raw.keep_last && raw.dropped + n_z <= raw.drop_limit);
        };
        for (uint64_t g = 0; g < n_full; ++g) {
            if (g + 2 <= n_full) {
                // Two such groups per append.
                const unsigned char* p = a.src + in / 8;
                const uint32_t e0 = table[p[0] | unsigned{p[1]} << 8];
                const uint32_t e1 = table[p[2] | unsigned{p[3]} << 8];
                const unsigned n_z = zeros_of(e0) + zeros_of(e1);
                if (drops_all(n_z)) {
                    raw.dropped += n_z;
                    const unsigned n0 = group_length(e0);
                    const unsigned n = n0 + group_length(e1);
                    sink.append(group_value(e0) | group_value(e1) << n0, n);
                    out += n;
                    in += 32;
                    ++g;
                    continue;
                }
            }
            const uint8_t b0 = a.src[in / 8];
            const uint8_t b1 = a.src[in / 8 + 1];
            in += 16;
            const uint32_t entry = table[b0 | unsigned{b1} << 8];
            const unsigned n_z = zeros_of(entry);
            if (drops_all(n_z)) {
                raw.dropped += n_z;
                sink.append(group_value(entry), group_length(entry));
                out += group_length(entry);
                continue;
            }
            const unsigned nz = k_tables.nonzero[b0] | (k_tables.nonzero[b1] << 2);
            const unsigned zeros = ~nz & 0xFu;
            unsigned keep = nz;
            if (!raw.keep_last && raw.owed >= n_z) {
                keep = 0xFu;
                raw.owed -= n_z;
            } else if (raw.keep_last && raw.dropped + n_z <= raw.drop_limit) {
                raw.dropped += n_z;
            } else {
                for (unsigned k = 0; k < 4; ++k)
                    if ((zeros >> k & 1u) != 0 && raw.keep_next_zero()) keep |= 1u << k;
            }
            const unsigned m0 = keep & 3u;
            const unsigned m1 = keep >> 2;
            const unsigned n0 = popcount2(m0);
            const uint64_t packets = uint64_t{k_tables.packed[m0][b0]} | (uint64_t{k_tables.packed[m1][b1]} << (4 * n0));
            const unsigned n_present = n0 + popcount2(m1);
            sink.append(keep | (packets << 4), 4 + 4 * n_present);
            out += 4 + 4 * uint64_t{n_present};
        }
        sink.flush();
        packet = n_full * 4;
    }
    while (packet < n_packets) {
        const uint64_t header = out;
        if (header % 4 != 0) FLASH_POF_INTERNAL_ERROR("(pcn_bit_offset % 4) == 0");
        uint64_t header_bits = unused_header;
        uint64_t n_present = 0;
        for (uint32_t k = 0; k < pcn && packet < n_packets; ++k, ++packet) {
            const unsigned n = static_cast<unsigned>(std::min<uint64_t>(src_plc - packet * pcn, pcn));
            const uint32_t value = get_bits(a.src, a.src_bytes, in, n);
            in += n;
            if (value != 0 || raw.keep_next_zero()) {
                header_bits |= uint64_t{1} << k;
                sink.put(header + pcn * (1 + n_present), value, n);
                ++n_present;
            } else {
                header_bits &= ~(uint64_t{1} << k);
            }
        }
        sink.put(header, header_bits, pcn);
        out += pcn * (1 + n_present);
    }
    if (raw.dropped > n_zero) FLASH_POF_INTERNAL_ERROR("n_cmp_nibbles_count < n_cmp_nibbles");
    if (out % a.alignment != 0) FLASH_POF_INTERNAL_ERROR("(data_bit_offset % n_bit_alignment) == 0");
    return out;
}

}  // namespace

PGMIO_ZERO_PACKET_COMPRESSION::PGMIO_ZERO_PACKET_COMPRESSION(const unsigned char* src, uint64_t src_bytes,
                                                             uint64_t src_bits, uint32_t start_bit_offset,
                                                             uint32_t pcn, uint32_t n_bit_alignment,
                                                             bool keep_last_zeros_raw, bool last_word_rule,
                                                             bool zero_filled_headers) {
    if (pcn == 0) FLASH_POF_INTERNAL_ERROR("pcn != 0");
    if (start_bit_offset % N_BITS_PER_ELEMENT != 0) FLASH_POF_INTERNAL_ERROR("(start_bit_offset % n_bits_per_element) == 0");
    if (pcn > MAX_N_DFIFO_BITS - N_BITS_PER_ELEMENT + 1)
        FLASH_POF_INTERNAL_ERROR("pcn <= (max_n_dfifo_bits - n_bits_per_element + 1)");
    if (pcn * pcn < N_BITS_PER_ELEMENT) FLASH_POF_INTERNAL_ERROR("n_bits_per_element <= n_group_bits");
    if (n_bit_alignment % pcn != 0) FLASH_POF_INTERNAL_ERROR("(n_bit_alignment % pcn) == 0");
    if (start_bit_offset > src_bits) FLASH_POF_INTERNAL_ERROR("n_bits_remaining >= 0");

    m_args.src = src;
    m_args.src_bytes = src_bytes;
    m_args.src_bits = src_bits;
    m_args.start = start_bit_offset;
    m_args.pcn = pcn;
    m_args.alignment = n_bit_alignment;
    m_args.keep_last_zeros_raw = keep_last_zeros_raw;
    m_args.last_word_rule = last_word_rule || cfg_is_on("pgm_last_word_pdc", false);
    m_args.zero_filled_headers = zero_filled_headers;

    uint64_t out_bits = 0;
    bool fits = true;
    if (n_bit_alignment != 0) {
        m_last_group_bits = 16;
        fits = measure_aligned(m_args, m_n_zero, m_n_required, out_bits);
        if (!fits) {
            // Too few zero nibbles for the boundary: the data go uncompressed,
            // which every caller tells apart by the unchanged bit count.
            pgmio_trace(2, "can not compress data for the required bit boundary %u, data kept uncompressed",
                        n_bit_alignment);
        }
    } else {
        NO_SINK measure;
        out_bits = compress_plain(m_args, measure, &m_last_group_bits);
    }
    m_shortens = fits && out_bits < src_bits;
    m_bit_size = m_shortens ? out_bits : src_bits;
}

void PGMIO_ZERO_PACKET_COMPRESSION::write(unsigned char* dst) const {
    if (!m_shortens) FLASH_POF_INTERNAL_ERROR("compressed_bit_size < source_bit_size");
    const uint64_t n_bytes = (m_bit_size + 7) / 8;
    const uint64_t prefix = m_args.start / 8;
    if (prefix != 0) std::memcpy(dst, m_args.src, static_cast<size_t>(prefix));
    BIT_SINK sink(dst, n_bytes, m_args.start);
    int32_t last_group_bits = 0;
    const uint64_t out_bits = m_args.alignment != 0 ? compress_aligned(m_args, sink, m_n_zero, m_n_required)
                                                    : compress_plain(m_args, sink, &last_group_bits);
    if (out_bits != m_bit_size) FLASH_POF_INTERNAL_ERROR("data_bit_offset == compressed_bit_size");
}

bool pgmio_compress_bitfield(const PGMIO_BITFIELD* source, uint32_t start_bit_offset, PGMIO_BITFIELD** result,
                             int32_t* last_group_bits, uint32_t pcn, uint32_t n_bit_alignment,
                             bool keep_last_zeros_raw, bool last_word_rule, bool zero_filled_headers) {
    const PGMIO_ZERO_PACKET_COMPRESSION compression(source->get_base_address(), source->get_byte_size(),
                                                    source->get_qword_bit_size(), start_bit_offset, pcn,
                                                    n_bit_alignment, keep_last_zeros_raw, last_word_rule,
                                                    zero_filled_headers);
    *last_group_bits = compression.last_group_bits();
    // The result is written once, straight into its own fresh area: the
    // compressed bits with ones after them in the last byte, or a plain copy.
    const uint64_t n_bits = compression.bit_size();
    auto* image = new PGMIO_BITFIELD("Programmer", n_bits, false, 0, false, 0, false, 0, false);
    const uint64_t n_bytes = image->get_byte_size();
    unsigned char* dst = image->get_base_address();
    if (n_bytes != 0) {
        pgmio_prefer_large_pages(dst, n_bytes);
        if (compression.shortens()) {
            compression.write(dst);
            if (n_bits % 8 != 0) dst[n_bytes - 1] |= static_cast<unsigned char>(0xFFu << (n_bits % 8));
        } else {
            std::memcpy(dst, source->get_base_address(), static_cast<size_t>(n_bytes));
        }
    }
    *result = image;
    return true;
}
