// PGM_BIT_ARRAY and PGM_BIT.
//
// Safety rules:
//  - Growing a borrowed array through resize or cat carries the viewed bytes
//    (up to the smaller of the old and new byte counts) into the new buffer.
//  - cat with a start beyond the other's count, and compare with an other
//    array or mask that holds fewer bytes than compared, are internal errors.
//  - Every start + count is computed in 64 bits; a resulting count beyond
//    32 bits is an internal error.
// For a borrowed array "the array's own bytes" (the cut of init_array(value)
// and compare, and the size check of compare) are the ceil(n_bits / 8) bytes
// it views, since it has no allocated count of its own.
#include "pgm_bit_array.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "basekit/byte_order.h"
#include "noticer/noticer.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgm_bit_array";

// A failed check reports the given text with the line where the macro is used, because __LINE__
// expands there. The do/while(0) makes it one statement.
#define BIT_ARRAY_REQUIRE(condition, text)                                                              \
    do {                                                                                                \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__); \
    } while (0)

namespace {

// n may run from 0 to 8: 0 gives an empty mask, 3 gives 0x07 and 8 gives 0xFF.
inline unsigned char low_mask(unsigned n) { return static_cast<unsigned char>((1u << n) - 1u); }

// Takes the bits under mask from value and keeps the others of dest: 0xAA merged with 0x0F under
// mask 0x0C becomes 0xAE.
inline void merge_bits(unsigned char& dest, unsigned char value, unsigned char mask) {
    dest = static_cast<unsigned char>((dest & ~mask) | (value & mask));
}

// Up to 8 bits of source from bit position pos, in the low bits of the
// result; reads only the bytes that hold those bits.
inline unsigned char read_bits(const unsigned char* source, uint64_t pos, unsigned n) {
    const unsigned char* s = source + pos / 8;
    const unsigned offset = static_cast<unsigned>(pos % 8);
    unsigned value = s[0] >> offset;
    // With pos 13 and n 6 the offset is 5, so three bits come from s[0] and three from s[1].
    // Without the test, a run ending in the last byte would read past the buffer.
    if (offset + n > 8) value |= static_cast<unsigned>(s[1]) << (8 - offset);
    return static_cast<unsigned char>(value & low_mask(n));
}

inline uint64_t load64(const unsigned char* p) {
    uint64_t v;
    // memcpy because p need not be aligned for a 64-bit access.
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

PGM_BIT::PGM_BIT(bool value) : m_own_value(value ? 1 : 0), m_data(&m_own_value) {}

PGM_BIT::PGM_BIT(unsigned char* data, uint32_t index, uint32_t limit)
    : m_data(data), m_index(index), m_limit(limit) {}

// A bit that points at its own byte must be re-aimed at the copy's byte, or the copy would refer
// to memory that ends with other. A bit inside an array keeps pointing at the same array byte.
PGM_BIT::PGM_BIT(const PGM_BIT& other)
    : m_own_value(other.m_own_value),
      m_data(other.m_data == &other.m_own_value ? &m_own_value : other.m_data),
      m_index(other.m_index),
      m_limit(other.m_limit) {}

// Bits are numbered from the low end of each byte: index 10 is bit 2 of byte 1.
PGM_BIT::operator bool() const { return (m_data[m_index / 8] >> (m_index % 8)) & 1u; }

PGM_BIT& PGM_BIT::operator=(bool value) {
    const unsigned char mask = static_cast<unsigned char>(1u << (m_index % 8));
    unsigned char& byte = m_data[m_index / 8];
    byte = static_cast<unsigned char>(value ? (byte | mask) : (byte & ~mask));
    return *this;
}

// Assignment writes the other's bit value through to the byte referred to here; unlike copy
// construction, it does not change which bit this object refers to.
PGM_BIT& PGM_BIT::operator=(const PGM_BIT& other) { return *this = static_cast<bool>(other); }

PGM_BIT& PGM_BIT::next() {
    // The index can come to rest on m_limit, which for a bit from operator[] is one past the last
    // bit and must not be read or written.
    if (m_index < m_limit) ++m_index;
    return *this;
}

PGM_BIT& PGM_BIT::operator++() { return next(); }

PGM_BIT PGM_BIT::operator++(int) {
    PGM_BIT before(*this);
    next();
    return before;
}

PGM_BIT& PGM_BIT::prev() {
    if (m_index > 0) --m_index;
    return *this;
}

PGM_BIT& PGM_BIT::operator--() { return prev(); }

PGM_BIT PGM_BIT::operator--(int) {
    PGM_BIT before(*this);
    prev();
    return before;
}

uint32_t PGM_BIT_ARRAY::n_bytes_for(uint64_t n_bits) {
    return static_cast<uint32_t>(n_bits / 8 + (n_bits % 8 != 0));
}

// A nonzero allocated count marks an owned buffer and may exceed what m_n_bits needs. A zero count
// with a data pointer marks a borrowed buffer, whose size is derived from the bit count.
uint32_t PGM_BIT_ARRAY::n_bytes_held() const {
    if (m_n_bytes_allocated != 0) return m_n_bytes_allocated;
    return m_data ? n_bytes_for(m_n_bits) : 0;
}

bool PGM_BIT_ARRAY::overlaps(const unsigned char* bytes, uint64_t n_bytes) const {
    const uint32_t held = n_bytes_held();
    if (!m_data || !bytes || held == 0 || n_bytes == 0) return false;
    // std::less orders pointers into unrelated buffers, which a plain < does not guarantee. Both
    // ranges are half-open, so ranges that merely touch do not overlap.
    std::less<const unsigned char*> before;
    return before(bytes, m_data + held) && before(m_data, bytes + n_bytes);
}

void PGM_BIT_ARRAY::release() {
    // A zero allocated count means the bytes are borrowed or absent, so they must not be deleted.
    // m_n_bits is left as it was for the caller to set.
    if (m_n_bytes_allocated != 0) delete[] m_data;
    m_data = nullptr;
    m_n_bytes_allocated = 0;
}

// Never shrinks. A borrowed array has an allocated count of 0, so any nonzero request moves it to
// an owned buffer, even a smaller one: 20 borrowed bits resized to 8 carry min(3, 1) = 1 byte.
// This reads the old m_n_bits, so callers update the count afterwards.
void PGM_BIT_ARRAY::grow(uint64_t n_bytes) {
    if (n_bytes <= m_n_bytes_allocated) return;
    auto* buffer = new unsigned char[n_bytes]();
    if (m_data) {
        const uint64_t carried =
            m_n_bytes_allocated != 0 ? m_n_bytes_allocated : std::min<uint64_t>(n_bytes_for(m_n_bits), n_bytes);
        std::memcpy(buffer, m_data, carried);
    }
    release();
    m_data = buffer;
    m_n_bytes_allocated = static_cast<uint32_t>(n_bytes);
}

// Unlike grow, this drops the old contents; the new buffer starts zeroed, and a size of 0 leaves a
// null pointer.
void PGM_BIT_ARRAY::replace_buffer(uint64_t n_bytes) {
    release();
    if (n_bytes == 0) return;
    m_data = new unsigned char[n_bytes]();
    m_n_bytes_allocated = static_cast<uint32_t>(n_bytes);
}

// Works in three steps: the rest of a partly used first destination byte, then whole bytes, then
// the remaining bits. For dest_start 5 and n_bits 20 that is 3 bits, 2 bytes and 1 bit.
// Destination bits outside the range are kept. The shifted path does not handle overlap, so
// init_array and cat copy a shared source aside first.
void PGM_BIT_ARRAY::copy_bits(unsigned char* dest, uint64_t dest_start, const unsigned char* source,
                              uint64_t source_start, uint64_t n_bits) {
    if (n_bits == 0) return;
    unsigned char* d = dest + dest_start / 8;
    uint64_t pos = source_start;
    const unsigned head_offset = static_cast<unsigned>(dest_start % 8);
    if (head_offset != 0) {
        const unsigned n = static_cast<unsigned>(std::min<uint64_t>(8 - head_offset, n_bits));
        merge_bits(*d, static_cast<unsigned char>(read_bits(source, pos, n) << head_offset),
                   static_cast<unsigned char>(low_mask(n) << head_offset));
        ++d;
        pos += n;
        n_bits -= n;
    }
    uint64_t n_whole = n_bits / 8;
    const unsigned char* s = source + pos / 8;
    const unsigned shift = static_cast<unsigned>(pos % 8);
    if (shift == 0) {
        if (n_whole != 0) std::memmove(d, s, n_whole);
    } else {
        uint64_t k = 0;
        if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
            for (; k + 8 <= n_whole; k += 8) {
                // Each output word needs 64 + shift source bits, hence the ninth byte s[k + 8]; it
                // holds wanted bits, so the read stays within the source run. shift is 1 to 7
                // here, as a shift by 64 would be undefined.
                const uint64_t word = (load64(s + k) >> shift) | (static_cast<uint64_t>(s[k + 8]) << (64 - shift));
                store64(d + k, word);
            }
        }
        // Finishes the up to 7 bytes left by the word loop, or does the entire run on other byte
        // orders.
        for (; k < n_whole; ++k)
            d[k] = static_cast<unsigned char>((s[k] >> shift) | (s[k + 1] << (8 - shift)));
    }
    d += n_whole;
    pos += n_whole * 8;
    const unsigned tail = static_cast<unsigned>(n_bits % 8);
    if (tail != 0) merge_bits(*d, read_bits(source, pos, tail), low_mask(tail));
}

void PGM_BIT_ARRAY::fill_bits(unsigned char* dest, uint64_t start, uint64_t n_bits, bool value) {
    if (n_bits == 0) return;
    const unsigned char fill = value ? 0xFF : 0x00;
    unsigned char* d = dest + start / 8;
    const unsigned head_offset = static_cast<unsigned>(start % 8);
    if (head_offset != 0) {
        const unsigned n = static_cast<unsigned>(std::min<uint64_t>(8 - head_offset, n_bits));
        merge_bits(*d, fill, static_cast<unsigned char>(low_mask(n) << head_offset));
        ++d;
        n_bits -= n;
    }
    if (n_bits / 8 != 0) std::memset(d, fill, n_bits / 8);
    d += n_bits / 8;
    const unsigned tail = static_cast<unsigned>(n_bits % 8);
    if (tail != 0) merge_bits(*d, fill, low_mask(tail));
}

PGM_BIT_ARRAY::PGM_BIT_ARRAY() = default;

PGM_BIT_ARRAY::PGM_BIT_ARRAY(uint32_t n_bits, int value) : m_n_bits(n_bits) {
    if (n_bits == 0) return;
    replace_buffer(n_bytes_for(n_bits));
    // Fills whole bytes, so the unused high bits of the last byte take the value too: 12 bits of 1
    // are stored as 0xFF 0xFF.
    std::memset(m_data, value != 0 ? 0xFF : 0x00, m_n_bytes_allocated);
}

// Views the caller's bytes without copying them, so they must outlive this array or its move to a
// buffer of its own.
PGM_BIT_ARRAY::PGM_BIT_ARRAY(uint32_t n_bits, unsigned char* data) : m_n_bits(n_bits), m_data(data) {}

PGM_BIT_ARRAY::PGM_BIT_ARRAY(const unsigned char* data, uint32_t n_bits, uint32_t start) {
    BIT_ARRAY_REQUIRE(n_bits != UINT_MAX, "n_bits != UINT_MAX");
    replace_buffer(n_bytes_for(n_bits));
    m_n_bits = n_bits;
    copy_bits(m_data, 0, data, start, n_bits);
}

PGM_BIT_ARRAY::PGM_BIT_ARRAY(const PGM_BIT_ARRAY& source, uint32_t start, uint32_t n_bits) {
    // Guards the subtraction below, which would wrap when ALL is given with a start past the end.
    // An explicit count is covered by the 64-bit check that follows.
    BIT_ARRAY_REQUIRE(start <= source.m_n_bits || n_bits != ALL, "(start_index + m_n_bits) <= bit_array.m_n_bits");
    const uint64_t n = n_bits == ALL ? source.m_n_bits - start : n_bits;
    BIT_ARRAY_REQUIRE(uint64_t{start} + n <= source.m_n_bits, "(start_index + m_n_bits) <= bit_array.m_n_bits");
    replace_buffer(n_bytes_for(n));
    m_n_bits = static_cast<uint32_t>(n);
    copy_bits(m_data, 0, source.m_data, start, n);
}

PGM_BIT_ARRAY::~PGM_BIT_ARRAY() { release(); }

PGM_BIT_ARRAY& PGM_BIT_ARRAY::operator=(const PGM_BIT_ARRAY& other) {
    if (&other == this) return *this;
    // The copy is made before the old buffer is released because other may be a view into that
    // buffer. It also leaves this array unchanged if the allocation throws.
    PGM_BIT_ARRAY copy(other);
    release();
    m_n_bits = copy.m_n_bits;
    m_n_bytes_allocated = copy.m_n_bytes_allocated;
    m_data = copy.m_data;
    // The buffer now belongs to this array; clearing the temporary's fields keeps its destructor
    // from deleting it.
    copy.m_n_bytes_allocated = 0;
    copy.m_data = nullptr;
    return *this;
}

PGM_BIT PGM_BIT_ARRAY::operator[](uint32_t index) const {
    BIT_ARRAY_REQUIRE(index < m_n_bits, "index < m_n_bits");
    return PGM_BIT(m_data, index, m_n_bits);
}

PGM_BIT_ARRAY& PGM_BIT_ARRAY::resize(uint32_t n_bits) {
    // Must come before the count changes, since grow derives a borrowed array's size from the old
    // m_n_bits. Shrinking keeps the buffer, so old bits show again if the array is enlarged later.
    grow(n_bytes_for(n_bits));
    m_n_bits = n_bits;
    return *this;
}

PGM_BIT_ARRAY& PGM_BIT_ARRAY::init_array(const unsigned char* source, uint32_t n_bits) {
    const uint32_t n_bytes = n_bytes_for(n_bits);
    // The test uses the allocated count, so a borrowed array gets its own buffer for any nonzero
    // size and the viewed bytes are not written. The source is read before release because it may
    // lie in the old buffer.
    if (n_bytes > m_n_bytes_allocated) {
        auto* buffer = new unsigned char[n_bytes]();
        if (n_bits / 8 != 0) std::memcpy(buffer, source, n_bits / 8);
        if (n_bits % 8 != 0) buffer[n_bits / 8] = read_bits(source, n_bits - n_bits % 8, n_bits % 8);
        release();
        m_data = buffer;
        m_n_bytes_allocated = n_bytes;
    } else {
        if (n_bits / 8 != 0) std::memmove(m_data, source, n_bits / 8);
        if (n_bits % 8 != 0)
            merge_bits(m_data[n_bits / 8], source[n_bits / 8], low_mask(n_bits % 8));
    }
    m_n_bits = n_bits;
    return *this;
}

// Sets the count to dest_start + n_bits even if the array was longer. Bits before dest_start
// survive when the buffer is reused and read 0 when it is replaced.
PGM_BIT_ARRAY& PGM_BIT_ARRAY::init_array(const unsigned char* source, uint32_t source_start, uint32_t dest_start,
                                         uint32_t n_bits) {
    if (source_start == 0 && dest_start == 0) return init_array(source, n_bits);
    const uint64_t end = uint64_t{dest_start} + n_bits;
    BIT_ARRAY_REQUIRE(end <= UINT32_MAX, "(dest_start_index + n_bits) <= UINT_MAX");
    const uint64_t first = source_start / 8;
    const uint64_t n_source_bytes = n_bytes_for(uint64_t{source_start} + n_bits) - first;
    std::vector<unsigned char> staged;
    // Replacing the buffer would free an overlapping source, so the needed bytes are set aside.
    // For source_start 19 and n_bits 10 these are bytes 2 and 3, and the start becomes 3.
    if (overlaps(source + first, n_source_bytes)) {
        staged.assign(source + first, source + first + n_source_bytes);
        source = staged.data();
        source_start %= 8;
    }
    const uint32_t n_bytes = n_bytes_for(end);
    if (n_bytes > m_n_bytes_allocated) replace_buffer(n_bytes);
    m_n_bits = static_cast<uint32_t>(end);
    copy_bits(m_data, dest_start, source, source_start, n_bits);
    return *this;
}

PGM_BIT_ARRAY& PGM_BIT_ARRAY::init_array(bool value, uint32_t n_bits) {
    uint64_t n = n_bits == ALL ? m_n_bits : n_bits;
    // The limit is in bytes, not bits: a 10-bit array holding 2 bytes accepts 16, while 17 needs a
    // third byte and falls back to 10. The array's count does not change.
    if (n_bytes_for(n) > n_bytes_held()) n = m_n_bits;
    fill_bits(m_data, 0, n, value);
    return *this;
}

PGM_BIT_ARRAY& PGM_BIT_ARRAY::init_partial_array(bool value, uint32_t start, uint32_t n_bits) {
    BIT_ARRAY_REQUIRE(start <= m_n_bits || n_bits != ALL, "(n_bits + start_index) <= m_n_bits");
    const uint64_t n = n_bits == ALL ? m_n_bits - start : n_bits;
    BIT_ARRAY_REQUIRE(uint64_t{start} + n <= m_n_bits, "(n_bits + start_index) <= m_n_bits");
    // Bits before start are cleared whatever value is; bits after start + n keep their state.
    fill_bits(m_data, 0, start, false);
    fill_bits(m_data, start, n, value);
    return *this;
}

PGM_BIT_ARRAY& PGM_BIT_ARRAY::cat(const PGM_BIT_ARRAY& other, uint32_t start, uint32_t n_bits) {
    BIT_ARRAY_REQUIRE(start <= other.m_n_bits, "start_index <= bit_array.m_n_bits");
    const uint64_t n = n_bits == ALL ? other.m_n_bits - start : n_bits;
    BIT_ARRAY_REQUIRE(uint64_t{start} + n <= other.m_n_bits, "(start_index + n_bits) <= bit_array.m_n_bits");
    const uint64_t end = uint64_t{m_n_bits} + n;
    BIT_ARRAY_REQUIRE(end <= UINT32_MAX, "(m_n_bits + n_bits) <= UINT_MAX");
    // Growing could free bytes that other still refers to, so the wanted part is first copied into
    // an array of its own. That copy shares nothing with this one, so the inner call does not
    // recurse again.
    if (&other == this || overlaps(other.m_data, other.n_bytes_held())) {
        const PGM_BIT_ARRAY part(other, start, static_cast<uint32_t>(n));
        return cat(part, 0, static_cast<uint32_t>(n));
    }
    grow(n_bytes_for(end));
    copy_bits(m_data, m_n_bits, other.m_data, start, n);
    m_n_bits = static_cast<uint32_t>(end);
    return *this;
}

bool PGM_BIT_ARRAY::copy(uint32_t value, uint32_t dest_start, uint32_t source_start, uint32_t n_bits) {
    BIT_ARRAY_REQUIRE(uint64_t{source_start} + n_bits <= 32, "(src_start_index + n_bits) <= sizeof(DWORD)*8");
    if (uint64_t{dest_start} + n_bits > m_n_bits) return false;
    // Widened to 64 bits because source_start may be 32 when n_bits is 0, and shifting a 32-bit
    // value by 32 is undefined. For value 0xABCD, start 4 and 8 bits, the stored result is 0xBC.
    const uint32_t bits = static_cast<uint32_t>(uint64_t{value} >> source_start);
    const unsigned char bytes[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    copy_bits(m_data, dest_start, bytes, 0, n_bits);
    return true;
}

uint32_t PGM_BIT_ARRAY::get_data_in_dword(uint32_t start, uint32_t n_bits) const {
    BIT_ARRAY_REQUIRE(n_bits <= 32, "n_bits <= sizeof(DWORD)*8");
    if (start >= m_n_bits || n_bits == 0) return 0;
    // A request past the end is cut short and the upper bits read 0: start 8 with 32 bits on a
    // 12-bit array yields 4 bits.
    const uint32_t n = std::min<uint32_t>(n_bits, m_n_bits - start);
    unsigned char bytes[4] = {0, 0, 0, 0};
    copy_bits(bytes, 0, m_data, start, n);
    return gen_load_le32(bytes);
}

uint16_t PGM_BIT_ARRAY::get_data_in_word(uint32_t start, uint32_t n_bits) const {
    BIT_ARRAY_REQUIRE(n_bits <= 16, "n_bits <= sizeof(WORD)*8");
    return static_cast<uint16_t>(get_data_in_dword(start, n_bits));
}

bool PGM_BIT_ARRAY::compare(const PGM_BIT_ARRAY& other, const PGM_BIT_ARRAY& mask, uint32_t n_bits) const {
    uint64_t n = n_bits == ALL ? m_n_bits : n_bits;
    uint64_t n_bytes = n_bytes_for(n);
    if (n_bytes > n_bytes_held()) {
        n = m_n_bits;
        n_bytes = n_bytes_for(n);
    }
    // Returning before the size check lets an empty comparison succeed even when other or mask has
    // no buffer.
    if (n == 0) return true;
    BIT_ARRAY_REQUIRE(n_bytes <= other.n_bytes_held() && n_bytes <= mask.n_bytes_held(),
                      "n_bytes <= bit_array.n_bytes && n_bytes <= mask.n_bytes");
    const uint64_t n_whole = n / 8;
    for (uint64_t k = 0; k < n_whole; ++k)
        if ((other.m_data[k] ^ m_data[k]) & mask.m_data[k]) return false;
    if (n % 8 == 0) return true;
    // low_mask keeps unused bits above n in the last byte from deciding the result.
    return ((other.m_data[n_whole] ^ m_data[n_whole]) & mask.m_data[n_whole] & low_mask(n % 8)) == 0;
}

void PGM_BIT_ARRAY::erase() {
    release();
    m_n_bits = 0;
}

#undef BIT_ARRAY_REQUIRE
