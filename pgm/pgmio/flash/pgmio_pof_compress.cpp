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
// Speed: packets of 4 bits (every caller) go a group (two bytes) at a time
// through per-byte tables of non-zero nibbles and packed nibbles, and the
// output is written through 64-bit stores; other packet widths take the
// packet-by-packet road.
#include <algorithm>
#include <array>
#include <cstring>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_format.h"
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

// Output of the compressor: a zeroed buffer with 8 bytes of slack, written
// through 64-bit ORs at any bit position (at most 57 bits at a time).
class BIT_SINK {
public:
    explicit BIT_SINK(unsigned char* data) : m_data(data) {}
    void put(uint64_t pos, uint64_t value, unsigned n) {
        if (n == 0) return;
        if (n < 64) value &= (uint64_t{1} << n) - 1;
        unsigned char* p = m_data + pos / 8;
        uint64_t word = 0;
        std::memcpy(&word, p, 8);
        word |= value << (pos % 8);
        std::memcpy(p, &word, 8);
    }

private:
    unsigned char* m_data;
};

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
void copy_bits(BIT_SINK& sink, uint64_t to, const unsigned char* src, uint64_t n_bytes, uint64_t from, uint64_t n) {
    while (n > 0) {
        const unsigned step = static_cast<unsigned>(std::min<uint64_t>(n, 32));
        sink.put(to, get_bits(src, n_bytes, from, step), step);
        to += step;
        from += step;
        n -= step;
    }
}

struct COMPRESS_ARGS {
    const unsigned char* src = nullptr;
    uint64_t src_bytes = 0;
    uint64_t src_bits = 0;
    uint64_t start = 0;  // start_bit_offset
    uint32_t pcn = 0;
    uint32_t alignment = 0;
    bool keep_last_zeros_raw = false;
    bool last_word_rule = false;
    bool zero_filled_headers = false;
};

// The groups of the plain variant from bit `a.start`; returns the output
// length in bits and sets the last group bits.
uint64_t compress_plain(const COMPRESS_ARGS& a, BIT_SINK& sink, int32_t* last_group_bits) {
    const uint32_t pcn = a.pcn;
    uint64_t out = a.start;
    uint64_t in = a.start;
    uint64_t remaining = a.src_bits - a.start;
    int64_t last = 0;

    // Whole groups of four nibbles, two bytes at a time, while the short
    // tails cannot apply yet.
    if (pcn == 4) {
        while (remaining > 16 || (remaining == 16 && a.last_word_rule)) {
            last = static_cast<int64_t>(remaining);
            const uint8_t b0 = a.src[in / 8];
            const uint8_t b1 = a.src[in / 8 + 1];
            const unsigned m0 = k_tables.nonzero[b0];
            const unsigned m1 = k_tables.nonzero[b1];
            const unsigned n0 = popcount2(m0);
            const uint64_t packets = uint64_t{k_tables.packed[m0][b0]} | (uint64_t{k_tables.packed[m1][b1]} << (4 * n0));
            const unsigned n_present = n0 + popcount2(m1);
            sink.put(out, (m0 | (m1 << 2)) | (packets << 4), 4 + 4 * n_present);
            out += 4 + 4 * uint64_t{n_present};
            in += 16;
            remaining -= 16;
        }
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

// The aligned variant from bit `a.start`: false when the data hold too few
// zero nibbles for the boundary, else the output length through `out_bits`.
bool compress_aligned(const COMPRESS_ARGS& a, BIT_SINK& sink, uint64_t& out_bits) {
    const uint32_t pcn = a.pcn;
    const uint64_t src_plc = a.src_bits - a.start;
    if (src_plc % 8 != 0) FLASH_POF_INTERNAL_ERROR("(src_plc % 8) == 0");
    const uint64_t n_packets = (src_plc + pcn - 1) / pcn;

    // Zero packets of the whole input.
    uint64_t n_zero = 0;
    if (pcn == 4) {
        const unsigned char* p = a.src + a.start / 8;
        const uint64_t n = src_plc / 8;
        for (uint64_t i = 0; i < n; ++i) n_zero += 2 - popcount2(k_tables.nonzero[p[i]]);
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
    const uint64_t n_required = padding / pcn;
    if (n_required > n_zero) return false;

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
        const uint64_t n_full = src_plc / 16;
        for (uint64_t g = 0; g < n_full; ++g) {
            const uint8_t b0 = a.src[in / 8];
            const uint8_t b1 = a.src[in / 8 + 1];
            const unsigned nz = k_tables.nonzero[b0] | (k_tables.nonzero[b1] << 2);
            const unsigned zeros = ~nz & 0xFu;
            const unsigned n_z = popcount2(zeros & 3u) + popcount2(zeros >> 2);
            unsigned keep = nz;
            if (n_z != 0 && raw.owed != 0) {
                if (!raw.keep_last && raw.owed >= n_z) {
                    keep = 0xFu;
                    raw.owed -= n_z;
                } else if (raw.keep_last && raw.dropped + n_z <= raw.drop_limit) {
                    raw.dropped += n_z;
                } else {
                    for (unsigned k = 0; k < 4; ++k)
                        if ((zeros >> k & 1u) != 0 && raw.keep_next_zero()) keep |= 1u << k;
                }
            } else {
                raw.dropped += n_z;
            }
            const unsigned m0 = keep & 3u;
            const unsigned m1 = keep >> 2;
            const unsigned n0 = popcount2(m0);
            const uint64_t packets = uint64_t{k_tables.packed[m0][b0]} | (uint64_t{k_tables.packed[m1][b1]} << (4 * n0));
            const unsigned n_present = n0 + popcount2(m1);
            sink.put(out, keep | (packets << 4), 4 + 4 * n_present);
            out += 4 + 4 * uint64_t{n_present};
            in += 16;
        }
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
    out_bits = out;
    return true;
}

// A "Programmer" image of `n_bits` holding the first bytes of `data`; with
// `ones_tail` the unused bits of its last byte are 1 (a copy keeps them).
PGMIO_BITFIELD* make_result(const unsigned char* data, uint64_t n_bits, bool ones_tail) {
    auto* result = new PGMIO_BITFIELD("Programmer", n_bits, true, 0, false, 0, false, 0, false);
    const uint64_t n_bytes = result->get_byte_size();
    if (n_bytes != 0) {
        unsigned char* dst = result->get_base_address();
        std::memcpy(dst, data, static_cast<size_t>(n_bytes));
        if (ones_tail && n_bits % 8 != 0) dst[n_bytes - 1] |= static_cast<unsigned char>(0xFFu << (n_bits % 8));
    }
    return result;
}

}  // namespace

bool pgmio_compress_bitfield(const PGMIO_BITFIELD* source, uint32_t start_bit_offset, PGMIO_BITFIELD** result,
                             int32_t* last_group_bits, uint32_t pcn, uint32_t n_bit_alignment,
                             bool keep_last_zeros_raw, bool last_word_rule, bool zero_filled_headers) {
    if (pcn == 0) FLASH_POF_INTERNAL_ERROR("pcn != 0");
    if (start_bit_offset % N_BITS_PER_ELEMENT != 0) FLASH_POF_INTERNAL_ERROR("(start_bit_offset % n_bits_per_element) == 0");
    if (pcn > MAX_N_DFIFO_BITS - N_BITS_PER_ELEMENT + 1)
        FLASH_POF_INTERNAL_ERROR("pcn <= (max_n_dfifo_bits - n_bits_per_element + 1)");
    if (pcn * pcn < N_BITS_PER_ELEMENT) FLASH_POF_INTERNAL_ERROR("n_bits_per_element <= n_group_bits");
    if (n_bit_alignment % pcn != 0) FLASH_POF_INTERNAL_ERROR("(n_bit_alignment % pcn) == 0");
    const uint64_t src_bits = source->get_qword_bit_size();
    if (start_bit_offset > src_bits) FLASH_POF_INTERNAL_ERROR("n_bits_remaining >= 0");

    COMPRESS_ARGS a;
    a.src = source->get_base_address();
    a.src_bytes = source->get_byte_size();
    a.src_bits = src_bits;
    a.start = start_bit_offset;
    a.pcn = pcn;
    a.alignment = n_bit_alignment;
    a.keep_last_zeros_raw = keep_last_zeros_raw;
    a.last_word_rule = last_word_rule || cfg_is_on("pgm_last_word_pdc", false);
    a.zero_filled_headers = zero_filled_headers;

    // One header per group plus the short tail's padding: twice the data, and
    // never less than the data plus 4 bytes (a one-byte tail grows to 20
    // bits); 8 more bytes for the 64-bit stores.
    const uint64_t prefix = a.start / 8;
    const uint64_t data_bytes = a.src_bytes - prefix;
    const uint64_t work_bytes = prefix + std::max(2 * data_bytes, data_bytes + 4) + 8;
    unsigned char* work = pgmio_bitfield_alloc(static_cast<size_t>(work_bytes));
    if (prefix != 0) std::memcpy(work, a.src, static_cast<size_t>(prefix));
    BIT_SINK sink(work);

    uint64_t out_bits = 0;
    bool compressed = true;
    if (n_bit_alignment != 0) {
        *last_group_bits = 16;
        if (!compress_aligned(a, sink, out_bits)) {
            // Too few zero nibbles for the boundary: the data go uncompressed,
            // which every caller tells apart by the unchanged bit count.
            pgmio_trace(2, "can not compress data for the required bit boundary %u, data kept uncompressed",
                        n_bit_alignment);
            compressed = false;
        }
    } else {
        out_bits = compress_plain(a, sink, last_group_bits);
    }

    if (compressed && out_bits < src_bits)
        *result = make_result(work, out_bits, true);
    else
        *result = make_result(a.src, src_bits, false);
    pgmio_bitfield_free(work);
    return true;
}
