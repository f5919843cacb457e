// PGMIO_BIT_VECTOR construction, copy and destruction, the frame block that
// lays many vectors' bytes in one piece of memory, and the static bit
// operations, stitches and byte pieces (see pgmio_bit_vector_export.h).
// Broken invariants are internal errors. Called by the chain element's lists,
// the conversion engine's builders and the page writers.
#include "pgmio_bit_vector_export.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "noticer/noticer.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_large_pages.h"

#define BIT_VECTOR_REQUIRE(condition, text)                                            \
    do {                                                                               \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_f2p", __LINE__); \
    } while (0)

namespace {

uint64_t byte_count(uint64_t n_bits) { return n_bits / 8 + (n_bits % 8 != 0 ? 1 : 0); }

unsigned char* new_bytes(uint64_t n_bits, unsigned char fill) {
    const uint64_t n_bytes = byte_count(n_bits);
    if (n_bytes == 0) return nullptr;
    auto* bytes = new unsigned char[n_bytes];
    // Filled whole right here: a large vector's pages fault in 2 MiB at a time.
    pgmio_prefer_large_pages(bytes, n_bytes);
    std::memset(bytes, fill, n_bytes);
    return bytes;
}

}  // namespace

// ------------------------------------------------------------ frame block

// The block's memory and its count of references (the handle's and one per
// vector in it). No threads share a block: the count is a plain number.
struct PGMIO_FRAME_STORE {
    unsigned char* base = nullptr;  // first byte handed out
    uint64_t size = 0;              // bytes that may be handed out
    uint64_t used = 0;              // bytes handed out so far
    uint64_t refs = 1;              // the handle's
    void* map = nullptr;            // the mapping that holds the bytes, or none
    uint64_t map_size = 0;
    bool malloced = false;          // without a mapping: a malloc'ed buffer, else a new[] array
};

namespace {

// From this size on a block is a mapping of its own, unmapped whole when it
// goes; a smaller block is an ordinary zeroed array. The mapping keeps small
// pages: the kernel zeroes each page at its first store either way, but a
// large page is a fresh 2 MiB of the machine's memory, which on the virtual
// machine measured took far longer to hand out than the faults it saves
// (the full-size road's system time 0.83 -> 0.36 s on one core with small
// pages).
constexpr uint64_t MAPPED_BLOCK_BYTES = uint64_t{4} << 20;

PGMIO_FRAME_STORE* new_store(uint64_t n_bytes) {
    // The store is held until its bytes are had: bytes that cannot be had
    // (std::bad_alloc) take it with them.
    auto store = std::make_unique<PGMIO_FRAME_STORE>();
    store->size = n_bytes;
    if (n_bytes >= MAPPED_BLOCK_BYTES) {
        store->map_size = n_bytes;
        void* map = ::mmap(nullptr, store->map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::bad_alloc();
        store->map = map;
        store->base = static_cast<unsigned char*>(map);
        // Also where the kernel would give large pages unasked; a refusal
        // changes nothing.
        (void)::madvise(map, store->map_size, MADV_NOHUGEPAGE);
    } else if (n_bytes != 0) {
        store->base = new unsigned char[n_bytes]();
    }
    return store.release();
}

void drop_store(PGMIO_FRAME_STORE* store) {
    if (--store->refs != 0) return;
    if (store->map != nullptr)
        (void)::munmap(store->map, store->map_size);
    else if (store->malloced)
        std::free(store->base);
    else
        delete[] store->base;
    delete store;
}

}  // namespace

PGMIO_FRAME_BLOCK::PGMIO_FRAME_BLOCK(uint64_t n_bytes) : m_store(new_store(n_bytes)) {}

PGMIO_FRAME_BLOCK::~PGMIO_FRAME_BLOCK() { drop_store(m_store); }

uint64_t PGMIO_FRAME_BLOCK::get_room() const { return m_store->size - m_store->used; }

unsigned char* PGMIO_FRAME_BLOCK::staging_room(uint64_t n_bytes) {
    return n_bytes == 0 || n_bytes > get_room() ? nullptr : m_store->base + m_store->used;
}

PGMIO_BIT_VECTOR* PGMIO_FRAME_BLOCK::new_vector(uint64_t n_bits, PGMIO_BIT_VECTOR_TYPE type) {
    const uint64_t n_bytes = byte_count(n_bits);
    if (n_bytes == 0 || n_bytes > get_room()) return new PGMIO_BIT_VECTOR(n_bits, false, type);
    // The vector is made before it takes its bytes and its reference to the
    // store: a vector that cannot be had (std::bad_alloc) leaves the store's
    // count as it was, so the store still goes with the block.
    auto* vector = new PGMIO_BIT_VECTOR(n_bits, type, m_store, m_store->base + m_store->used);
    m_store->used += n_bytes;
    ++m_store->refs;
    return vector;
}

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint64_t n_bits, PGMIO_BIT_VECTOR_TYPE type, PGMIO_FRAME_STORE* store,
                                   unsigned char* bytes)
    : m_bit_size(n_bits), m_data(bytes), m_store(store), m_type(type) {}

PGMIO_BIT_VECTOR* PGMIO_BIT_VECTOR::adopting_malloc_buffer(uint64_t n_bits, unsigned char* data,
                                                          PGMIO_BIT_VECTOR_TYPE type) {
    if (byte_count(n_bits) == 0) {
        std::free(data);
        return new PGMIO_BIT_VECTOR(n_bits, false, type);
    }
    // A store of one vector: the vector's reference is the only one. The
    // buffer is the caller's to give: freed here if the store or the vector
    // cannot be had.
    std::unique_ptr<PGMIO_FRAME_STORE> store;
    try {
        store = std::make_unique<PGMIO_FRAME_STORE>();
        store->base = data;
        store->size = store->used = byte_count(n_bits);
        store->malloced = true;
        auto* vector = new PGMIO_BIT_VECTOR(n_bits, type, store.get(), data);
        store.release();
        return vector;
    } catch (...) {
        std::free(data);
        throw;
    }
}

void PGMIO_BIT_VECTOR::release_data() {
    if (m_store != nullptr)
        drop_store(m_store);
    else
        delete[] m_data;
    m_store = nullptr;
    m_data = nullptr;
}

// --------------------------------------------------------------- vectors

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint64_t n_bits, bool ones, PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(n_bits), m_data(new_bytes(n_bits, ones ? 0xFF : 0x00)), m_type(type) {}

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t n_bits, uint32_t /*unused*/, uint32_t value, PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(n_bits), m_type(type) {
    BIT_VECTOR_REQUIRE(m_bit_size <= 32, "m_bit_size <= 32");
    m_data = new_bytes(n_bits, 0);
    if (n_bits < 32) value &= (uint32_t{1} << n_bits) - 1;
    for (uint32_t i = 0; i < byte_count(n_bits); ++i) m_data[i] = static_cast<unsigned char>(value >> (8 * i));
}

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t n_bits, const std::string& binary_string, PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(n_bits), m_type(type) {
    BIT_VECTOR_REQUIRE(binary_string.length() == m_bit_size, "binary_string.length() == m_bit_size");
    m_data = new_bytes(n_bits, 0);
    for (uint32_t i = 0; i < n_bits; ++i) {
        const char ch = binary_string[i];
        if (ch == '1') {
            m_data[i / 8] = static_cast<unsigned char>(m_data[i / 8] | (1u << (i % 8)));
        } else if (ch != '0') {
            delete[] m_data;
            m_data = nullptr;
            BIT_VECTOR_REQUIRE(false, "ch == '0'");
        }
    }
}

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(const PGMIO_BIT_VECTOR& other)
    : m_bit_size(other.m_bit_size),
      m_padding(other.m_padding),
      m_type(other.m_type),
      m_n_valid_last_cmp_bits(other.m_n_valid_last_cmp_bits),
      m_fbgen_block_type(other.m_fbgen_block_type),
      m_advanced_family(other.m_advanced_family),
      m_encrypted_compressed(other.m_encrypted_compressed),
      m_dev_cfg_encrypted_compressed(other.m_dev_cfg_encrypted_compressed),
      m_encrypted_only(other.m_encrypted_only),
      m_dev_cfg_encrypted_only(other.m_dev_cfg_encrypted_only),
      m_compressed_only(other.m_compressed_only),
      m_dev_cfg_compressed_only(other.m_dev_cfg_compressed_only) {
    const uint64_t n_bytes = byte_count(m_bit_size);
    if (n_bytes != 0) {
        m_data = new unsigned char[n_bytes];
        std::memcpy(m_data, other.m_data, n_bytes);
    }
}

PGMIO_BIT_VECTOR::~PGMIO_BIT_VECTOR() { release_data(); }

void PGMIO_BIT_VECTOR::reset_data(uint64_t n_bits, const unsigned char* data) {
    // Copied before the old bytes go, so `data` may point into them.
    const uint64_t n_bytes = byte_count(n_bits);
    unsigned char* bytes = nullptr;
    if (n_bytes != 0) {
        bytes = new unsigned char[n_bytes];
        std::memcpy(bytes, data, n_bytes);
    }
    release_data();
    m_data = bytes;
    m_bit_size = n_bits;
}

void PGMIO_BIT_VECTOR::adopt_data(uint64_t n_bits, unsigned char* data) {
    if (data == m_data) {
        m_bit_size = n_bits;
        return;
    }
    release_data();
    m_data = data;
    m_bit_size = n_bits;
}

// ------------------------------------------------------------ bit ranges

namespace {

// How a source bit lands on its destination bit.
enum class STORE { COPY, INVERT, OR };

uint64_t load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

void store64(unsigned char* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Bits [bit, bit + n) of `src`, n at most 8, in the low bits; reads only the
// bytes that hold them.
unsigned load_bits(const unsigned char* src, uint64_t bit, unsigned n) {
    const unsigned char* at = src + bit / 8;
    const unsigned shift = static_cast<unsigned>(bit % 8);
    unsigned v = static_cast<unsigned>(at[0]) >> shift;
    if (shift + n > 8) v |= static_cast<unsigned>(at[1]) << (8 - shift);
    return v & ((1u << n) - 1u);
}

// The low n bits of `bits` into bits [shift, shift + n) of one byte.
void store_bits(unsigned char* byte, unsigned shift, unsigned n, unsigned bits, STORE mode) {
    const unsigned mask = ((1u << n) - 1u) << shift;
    const unsigned value = ((mode == STORE::INVERT ? ~bits : bits) << shift) & mask;
    *byte = static_cast<unsigned char>(mode == STORE::OR ? (*byte | value) : ((*byte & ~mask) | value));
}

uint64_t apply64(uint64_t old, uint64_t w, STORE mode) {
    if (mode == STORE::INVERT) return ~w;
    if (mode == STORE::OR) return old | w;
    return w;
}

// The one bit mover behind bit_copy, bit_set, bit_stitch and
// reverse_bit_copy: bits of the destination up to its first byte boundary,
// then whole destination bytes, 64 bits at a time, each taken from the
// source by one shift of two loads, then the bits after the last whole byte.
// Only bytes holding bits of the two ranges are read or written.
void move_bits(const unsigned char* src, uint64_t s, unsigned char* dst, uint64_t d, uint64_t n, STORE mode) {
    if (n == 0) return;
    const unsigned head_room = static_cast<unsigned>((8 - d % 8) % 8);
    if (head_room != 0) {
        const unsigned h = static_cast<unsigned>(std::min<uint64_t>(head_room, n));
        store_bits(dst + d / 8, static_cast<unsigned>(d % 8), h, load_bits(src, s, h), mode);
        s += h;
        d += h;
        n -= h;
    }
    unsigned char* out = dst + d / 8;
    const unsigned char* in = src + s / 8;
    const unsigned shift = static_cast<unsigned>(s % 8);
    const uint64_t full = n / 8;
    uint64_t k = 0;
    if (shift == 0) {
        if (mode == STORE::COPY) {
            std::memcpy(out, in, full);
            k = full;
        }
        for (; k + 8 <= full; k += 8) store64(out + k, apply64(load64(out + k), load64(in + k), mode));
        for (; k < full; ++k) {
            const unsigned b = in[k];
            out[k] = static_cast<unsigned char>(mode == STORE::INVERT ? ~b : (mode == STORE::OR ? out[k] | b : b));
        }
    } else {
        // Destination byte k takes source bits from bytes k and k + 1, which
        // both hold bits of the range because the shift is not 0.
        for (; k + 8 <= full; k += 8) {
            const uint64_t w = (load64(in + k) >> shift) | (static_cast<uint64_t>(in[k + 8]) << (64 - shift));
            store64(out + k, apply64(load64(out + k), w, mode));
        }
        for (; k < full; ++k) {
            const unsigned b = ((static_cast<unsigned>(in[k]) >> shift) | (static_cast<unsigned>(in[k + 1]) << (8 - shift))) & 0xFFu;
            out[k] = static_cast<unsigned char>(mode == STORE::INVERT ? ~b : (mode == STORE::OR ? out[k] | b : b));
        }
    }
    const unsigned tail = static_cast<unsigned>(n % 8);
    if (tail != 0) store_bits(out + full, 0, tail, load_bits(src, s + 8 * full, tail), mode);
}


}  // namespace

void PGMIO_BIT_VECTOR::bit_copy(const unsigned char* src, uint64_t src_bit, unsigned char* dst, uint64_t dst_bit,
                                uint64_t n_bits, bool straight) {
    move_bits(src, src_bit, dst, dst_bit, n_bits, straight ? STORE::COPY : STORE::INVERT);
}

void PGMIO_BIT_VECTOR::bit_set(const unsigned char* src, uint64_t src_bit, unsigned char* dst, uint64_t dst_bit,
                               uint64_t n_bits) {
    move_bits(src, src_bit, dst, dst_bit, n_bits, STORE::OR);
}

void PGMIO_BIT_VECTOR::reverse_bit_copy(const unsigned char* src, uint64_t src_bit, unsigned char* dst,
                                        uint64_t dst_bit, uint64_t n_bits, bool same_polarity) {
    // Block by block from the end of the source range: the block's bits are
    // gathered so that they end on a byte boundary, then the bytes are taken
    // in reverse order, each bit-reversed by table, which puts the block's
    // last source bit at bit 0; that run is copied to the destination.
    constexpr uint64_t BLOCK_BITS = 4096;
    unsigned char gathered[BLOCK_BITS / 8 + 1];
    unsigned char reversed[BLOCK_BITS / 8 + 1];
    uint64_t done = 0;
    while (done < n_bits) {
        const uint64_t length = std::min(BLOCK_BITS, n_bits - done);
        const unsigned lead = static_cast<unsigned>((8 - length % 8) % 8);
        gathered[0] = 0;
        move_bits(src, src_bit + n_bits - done - length, gathered, lead, length, STORE::COPY);
        const uint64_t n_bytes = (lead + length) / 8;
        for (uint64_t j = 0; j < n_bytes; ++j) reversed[j] = pgmio_reverse_bits(gathered[n_bytes - 1 - j]);
        move_bits(reversed, 0, dst, dst_bit + done, length, same_polarity ? STORE::COPY : STORE::INVERT);
        done += length;
    }
}

// ------------------------------------------------------------- stitches

PGMIO_BIT_VECTOR* PGMIO_BIT_VECTOR::bit_stitch(const std::deque<PGMIO_BIT_VECTOR*>& frames) {
    uint64_t total = 0;
    for (const PGMIO_BIT_VECTOR* v : frames) total += v->m_bit_size;
    auto* out = new PGMIO_BIT_VECTOR(total, false, PGMIO_GENERAL_BV_FRAME);
    uint64_t at = 0;
    for (const PGMIO_BIT_VECTOR* v : frames) {
        move_bits(v->m_data, 0, out->m_data, at, v->m_bit_size, STORE::COPY);
        at += v->m_bit_size;
    }
    return out;
}

namespace {

// The bits of a list that the byte stitches take: every vector a whole
// number of bytes.
uint64_t whole_byte_bits(const std::deque<PGMIO_BIT_VECTOR*>& frames) {
    uint64_t total = 0;
    for (const PGMIO_BIT_VECTOR* v : frames) {
        BIT_VECTOR_REQUIRE(v->get_bit_size() % 8 == 0, "buffer_bit_size % 8 == 0");
        total += v->get_bit_size();
    }
    return total;
}

// byte_stitch and reverse_byte_stitch: sizes checked and summed first, one
// allocation, then one memcpy per vector.
PGMIO_BIT_VECTOR* stitch_bytes(const std::deque<PGMIO_BIT_VECTOR*>& frames, bool with_count, bool last_first) {
    const uint64_t total = whole_byte_bits(frames);
    // The count word is 32 bits in every file that carries it.
    if (with_count) BIT_VECTOR_REQUIRE(total <= 0xFFFFFFFFu, "total_bits <= 0xFFFFFFFF");
    auto* out = new PGMIO_BIT_VECTOR(total + (with_count ? 32 : 0), false, PGMIO_GENERAL_BV_FRAME);
    unsigned char* at = out->get_base_address();
    if (with_count) {
        for (unsigned i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(total >> (8 * i));
        at += 4;
    }
    auto append = [&at](const PGMIO_BIT_VECTOR* v) {
        const uint64_t n = v->get_bit_size() / 8;
        if (n != 0) std::memcpy(at, v->get_base_address(), n);
        at += n;
    };
    if (last_first)
        std::for_each(frames.rbegin(), frames.rend(), append);
    else
        std::for_each(frames.begin(), frames.end(), append);
    return out;
}

}  // namespace

PGMIO_BIT_VECTOR* PGMIO_BIT_VECTOR::byte_stitch(const std::deque<PGMIO_BIT_VECTOR*>& frames, bool with_count) {
    return stitch_bytes(frames, with_count, false);
}

PGMIO_BIT_VECTOR* PGMIO_BIT_VECTOR::reverse_byte_stitch(const std::deque<PGMIO_BIT_VECTOR*>& frames,
                                                        bool with_length) {
    return stitch_bytes(frames, with_length, true);
}

PGMIO_BYTE_SPANS PGMIO_BIT_VECTOR::reverse_byte_spans(const std::deque<PGMIO_BIT_VECTOR*>& frames) {
    (void)whole_byte_bits(frames);
    PGMIO_BYTE_SPANS spans;
    spans.reserve(frames.size());
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        const uint64_t n = (*it)->get_bit_size() / 8;
        if (n == 0) continue;
        const unsigned char* data = (*it)->get_base_address();
        // Vectors that lie one after the other (a frame block's, in the
        // order it made them) are one piece.
        if (!spans.empty() && spans.back().data + spans.back().size == data)
            spans.back().size += n;
        else
            spans.push_back({data, n});
    }
    return spans;
}

#undef BIT_VECTOR_REQUIRE
