// JAM byte-code files: the lookups of PGMIO_JBI_JTAG with their free helper
// functions, and PGMIO_JBI_DATA, which loads a byte-code file into a "JAM"
// configuration image and names its device.
//
// Called by the device-file reader for byte-code inputs and by tests. The
// lookups never trust the file: every table offset, count, text, array
// extent and copy distance is checked against the bytes present, and a
// malformed buffer yields code 2.
#include "pgmio_jbc_export.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "basekit/basekit.h"
#include "basekit/byte_order.h"
#include "basekit/no_cancel.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "progshared/crc_engine.h"
#include "pgmio_device_export.h"
#include "pgmio_jbc_format.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

namespace {

// Bounds-checked big-endian reads over the byte-code buffer.
class SPAN {
public:
    // A null buffer or a length of zero or less gives size 0, so each read below fails instead of
    // touching memory. The span borrows the bytes and must not outlive them.
    SPAN(const unsigned char* data, long length)
        : m_data(data), m_size(data != nullptr && length > 0 ? static_cast<uint64_t>(length) : 0) {}
    uint64_t size() const { return m_size; }
    const unsigned char* data() const { return m_data; }
    // The remaining size is compared instead of offset + n, since that sum could wrap for a huge
    // n. With 100 bytes, offset 98 and n 4, the test is 4 <= 2 and fails.
    bool has(uint64_t offset, uint64_t n) const { return offset <= m_size && n <= m_size - offset; }
    bool u8(uint64_t offset, uint8_t* v) const {
        if (!has(offset, 1)) return false;
        *v = m_data[offset];
        return true;
    }
    bool be16(uint64_t offset, uint32_t* v) const {
        // On failure *v keeps its old value, so callers that ignore the result set the variable to
        // 0 first.
        if (!has(offset, 2)) return false;
        *v = (uint32_t{m_data[offset]} << 8) | m_data[offset + 1];
        return true;
    }
    bool be32(uint64_t offset, uint32_t* v) const {
        if (!has(offset, 4)) return false;
        *v = gen_load_be32(m_data + offset);
        return true;
    }
    // A NUL-terminated text starting at offset, wholly inside the buffer.
    const char* text(uint64_t offset) const {
        // An offset equal to the size is refused too, because not even the NUL would fit. The
        // search stops at the end of the buffer, so a text that runs to the end without a NUL
        // gives nullptr.
        if (offset >= m_size) return nullptr;
        const void* nul = std::memchr(m_data + offset, 0, static_cast<size_t>(m_size - offset));
        return nul != nullptr ? reinterpret_cast<const char*>(m_data + offset) : nullptr;
    }

private:
    const unsigned char* m_data;
    uint64_t m_size;
};

// Case-insensitive (a to z) equality including the terminating NUL.
bool same_name(const char* a, const char* b) { return jbi_stricmp(a, b) == 0; }

// The packed-bit reader: bytes in order, each from its least significant bit.
struct BIT_READER {
    const unsigned char* stream = nullptr;
    uint64_t length = 0;
    // index is the byte being read and bits_left the number of its bits not yet taken, 8 down to
    // 1. When the last one is taken, index moves on and bits_left returns to 8.
    uint64_t index = 0;
    unsigned bits_left = 8;

    // Returns the next bits as a number whose first bit read is bit 0. 0xFFFF reports failure, but
    // a 16-bit read can also yield it as data, so the mark is unambiguous just for narrower reads.
    // Bits consumed before the stream ran out are not given back.
    uint32_t read(int bits) {
        if (stream == nullptr || bits < 1 || bits > 16) return 0xFFFFu;
        uint32_t value = 0;
        int got = 0;
        while (got < bits) {
            if (index >= length) return 0xFFFFu;
            // Takes what the current byte still has, up to what is missing. With 3 bits left and 8
            // wanted, the first round takes the byte's top 3 bits (shift 5) as result bits 0 to 2,
            // and the second takes the low 5 bits of the next byte as bits 3 to 7.
            const unsigned take = std::min<unsigned>(bits_left, static_cast<unsigned>(bits - got));
            const unsigned shift = 8 - bits_left;
            const uint32_t chunk = (uint32_t{stream[index]} >> shift) & ((1u << take) - 1u);
            value |= chunk << got;
            got += static_cast<int>(take);
            bits_left -= take;
            if (bits_left == 0) {
                ++index;
                bits_left = 8;
            }
        }
        return value & ((1u << bits) - 1u);
    }
};

// Position kept between calls of jbi_read_packed on the same thread. jbi_uncompress uses a reader
// of its own and so does not disturb it.
thread_local BIT_READER t_packed_reader;

// Frees a words array that may hold key material.
void wipe_words(uint32_t* words, uint64_t count) {
    // count must not exceed the number of words allocated, since that many are overwritten before
    // the release. The words must come from new[].
    if (words == nullptr) return;
    OPENSSL_cleanse(words, static_cast<size_t>(count) * sizeof(uint32_t));
    delete[] words;
}

}  // namespace

namespace pgmio_jbc {

bool read_header(const unsigned char* buffer, long length, HEADER* h) {
    if (buffer == nullptr || length < MIN_FILE_SIZE) return false;
    const SPAN s(buffer, length);
    uint32_t magic = 0;
    s.be32(0, &magic);
    if (magic != MAGIC_V0 && magic != MAGIC_V1) return false;
    // The low bit of the magic selects the layout. In version 1 the table offsets lie 8 bytes
    // further on and the two counts 16 bytes further on than in version 0.
    h->version = static_cast<uint8_t>(magic & 1u);
    const uint32_t d = h->version ? 8 : 0;
    const uint32_t dc = h->version ? 16 : 0;
    h->action_table = 0;
    h->action_count = 0;
    if (h->version) {
        s.be32(OFF_ACTION_TABLE_V1, &h->action_table);
        s.be32(OFF_ACTION_COUNT_V1, &h->action_count);
    }
    s.be32(OFF_STRING_TABLE + d, &h->string_table);
    s.be32(OFF_NOTE_STRINGS + d, &h->note_strings);
    s.be32(OFF_NOTE_TABLE + d, &h->note_table);
    s.be32(OFF_SYMBOL_TABLE + d, &h->symbol_table);
    s.be32(OFF_DATA_SECTION + d, &h->data_section);
    s.be32(OFF_CRC + d, &h->crc_offset);
    h->note_count = 0;
    h->symbol_count = 0;
    // A buffer too short for the counts still gives a valid header. The CRC check needs no counts,
    // while the note and symbol lookups test counts_present and refuse such a buffer. If the note
    // count cannot be read, the symbol count stays 0.
    h->counts_present = s.be32(OFF_NOTE_COUNT + dc, &h->note_count) && s.be32(OFF_SYMBOL_COUNT + dc, &h->symbol_count);
    return true;
}

}  // namespace pgmio_jbc

using namespace pgmio_jbc;

// ---------------------------------------------------------------------------
// Free helpers.
// ---------------------------------------------------------------------------

uint32_t jbi_get_dword(const unsigned char* p) {
    // Least significant byte first, unlike the big-endian header fields. get_symbol_data uses it
    // for the length in front of a compressed array.
    return gen_load_le32(p);
}

// Inverse of jbi_get_dword: 0x12345678 is stored as 78 56 34 12. The caller provides four writable
// bytes.
void jbi_make_dword(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

unsigned long jbi_atol(const char* text) {
    unsigned long value = 0;
    if (text == nullptr) return 0;
    // Stops at the first character that is no digit, and accepts neither blanks nor a sign: "12.5"
    // gives 12 and "-5" gives 0. A number too large for the type wraps round.
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<unsigned long>(*text - '0');
    return value;
}

void jbi_ltoa(char* out, long value) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Work in unsigned so the most negative value does not overflow.
    unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    // Digits come out lowest first, so 305 is stored as 5, 0, 3 and then copied backwards. The
    // loop runs at least once so that 0 becomes "0". The caller's buffer must hold a sign, 19
    // digits and the NUL where long has 64 bits.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int k = 0;
    if (negative) out[k++] = '-';
    while (n > 0) out[k++] = digits[--n];
    out[k] = '\0';
}

char jbi_toupper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int jbi_stricmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char ca = jbi_toupper(*a);
        const char cb = jbi_toupper(*b);
        // Equal characters that are both NUL end the loop with 0. A shorter text differs at its
        // NUL, so neither text is read past its end. Both pointers must be non-null.
        if (ca != cb || ca == '\0') return static_cast<int>(ca) - static_cast<int>(cb);
    }
}

int jbi_strlen(const char* text) { return static_cast<int>(std::strlen(text)); }

// Copies up to and including the NUL, without padding the rest. A source of limit or more
// characters leaves dst without a NUL: limit 4 and "ABCDE" store just A, B, C, D. Callers
// therefore keep one extra zeroed byte after the limit.
void jbi_strncpy(char* dst, const char* src, int limit) {
    for (int i = 0; i < limit; ++i) {
        dst[i] = src[i];
        if (src[i] == '\0') return;
    }
}

// ---------------------------------------------------------------------------
// Lookups.
// ---------------------------------------------------------------------------

int PGMIO_JBI_JTAG::jbi_check_crc(const unsigned char* buffer, long length, unsigned short* expected_crc,
                                  unsigned short* actual_crc) const {
    HEADER h;
    if (!read_header(buffer, length, &h)) return PGMIO_JBI_IO_ERROR;
    const SPAN s(buffer, length);
    uint32_t stored = 0;
    // The two stored bytes follow directly after the data they protect. Finding them inside the
    // buffer also proves that the crc_offset bytes summed below are present. The output values are
    // written after this point, so a malformed file leaves them unchanged.
    if (!s.be16(h.crc_offset, &stored)) return PGMIO_JBI_IO_ERROR;
    const auto computed = static_cast<uint16_t>(pgmio_crc16_x25().compute(buffer, h.crc_offset));
    if (expected_crc != nullptr) *expected_crc = static_cast<unsigned short>(stored);
    if (actual_crc != nullptr) *actual_crc = computed;
    return stored == computed ? PGMIO_JBI_SUCCESS : PGMIO_JBI_CRC_ERROR;
}

int PGMIO_JBI_JTAG::jbi_get_note(const unsigned char* buffer, long length, long* index, char* key, char* value,
                                 int capacity) {
    // Works in two modes. With index given, it copies out the key and value of that entry and key
    // is an output; with index null, key is the name searched for and is just read. In both modes
    // a text that fills capacity is copied without a NUL.
    HEADER h;
    if (!read_header(buffer, length, &h) || !h.counts_present) return PGMIO_JBI_IO_ERROR;
    if (h.note_count == 0) return PGMIO_JBI_UNDEFINED_SYMBOL;
    const SPAN s(buffer, length);
    // Dividing the space left by the entry size keeps a huge count from overflowing. A table that
    // starts beyond the buffer leaves 0 bytes, so any non-zero count is refused.
    if (h.note_count > (s.size() - std::min<uint64_t>(s.size(), h.note_table)) / NOTE_ENTRY_SIZE ||
        !s.has(h.note_table, uint64_t{h.note_count} * NOTE_ENTRY_SIZE))
        return PGMIO_JBI_IO_ERROR;

    // An entry holds the key offset and then the value offset, both counted from the note strings.
    // The sums are made in 64 bits, so two large offsets cannot wrap back into the buffer.
    auto entry_texts = [&](uint32_t i, const char** k, const char** v) {
        const uint64_t e = uint64_t{h.note_table} + uint64_t{i} * NOTE_ENTRY_SIZE;
        uint32_t ko = 0, vo = 0;
        s.be32(e, &ko);
        s.be32(e + 4, &vo);
        *k = s.text(uint64_t{h.note_strings} + ko);
        *v = s.text(uint64_t{h.note_strings} + vo);
        return *k != nullptr && *v != nullptr;
    };

    if (index != nullptr) {
        // A caller lists the notes by starting at 0 and repeating until the result is not success.
        // The index moves on after a successful read, so with three notes the fourth call sees 3
        // and reports an undefined symbol.
        if (*index < 0 || static_cast<uint64_t>(*index) >= h.note_count) return PGMIO_JBI_UNDEFINED_SYMBOL;
        const char* k = nullptr;
        const char* v = nullptr;
        if (!entry_texts(static_cast<uint32_t>(*index), &k, &v)) return PGMIO_JBI_IO_ERROR;
        if (key != nullptr) jbi_strncpy(key, k, capacity);
        if (value != nullptr) jbi_strncpy(value, v, capacity);
        ++*index;
        return PGMIO_JBI_SUCCESS;
    }
    if (key == nullptr) return PGMIO_JBI_UNDEFINED_SYMBOL;
    // The first matching key wins when a key occurs twice. An entry with a bad text ahead of the
    // match ends the search with an error instead of being skipped.
    for (uint32_t i = 0; i < h.note_count; ++i) {
        const char* k = nullptr;
        const char* v = nullptr;
        if (!entry_texts(i, &k, &v)) return PGMIO_JBI_IO_ERROR;
        if (same_name(k, key)) {
            if (value != nullptr) jbi_strncpy(value, v, capacity);
            return PGMIO_JBI_SUCCESS;
        }
    }
    return PGMIO_JBI_UNDEFINED_SYMBOL;
}

int PGMIO_JBI_JTAG::jbi_get_action(const unsigned char* buffer, long length, long* index, char* name,
                                   int capacity) const {
    HEADER h;
    if (length < MIN_ACTION_FILE_SIZE || !read_header(buffer, length, &h)) return PGMIO_JBI_IO_ERROR;
    // Version 0 has no action table, so for such a file the answer is "not found" and not an
    // error.
    if (h.version == 0 || h.action_count == 0) return PGMIO_JBI_ACTION_NOT_FOUND;
    const SPAN s(buffer, length);
    if (h.action_count > (s.size() - std::min<uint64_t>(s.size(), h.action_table)) / ACTION_ENTRY_SIZE)
        return PGMIO_JBI_IO_ERROR;

    // The first four bytes of an entry are the offset of its name, counted from the string table,
    // not from the note strings that the notes use.
    auto entry_name = [&](uint32_t i) {
        uint32_t off = 0;
        s.be32(uint64_t{h.action_table} + uint64_t{i} * ACTION_ENTRY_SIZE, &off);
        return s.text(uint64_t{h.string_table} + off);
    };
    if (index != nullptr) {
        if (*index < 0 || static_cast<uint64_t>(*index) >= h.action_count) return PGMIO_JBI_ACTION_NOT_FOUND;
        const char* n = entry_name(static_cast<uint32_t>(*index));
        if (n == nullptr) return PGMIO_JBI_IO_ERROR;
        if (name != nullptr) jbi_strncpy(name, n, capacity);
        ++*index;
        return PGMIO_JBI_SUCCESS;
    }
    // Without an index, name is the search text and is not written to, and capacity plays no part.
    // That is why has_action can pass a constant name and capacity 0.
    if (name == nullptr) return PGMIO_JBI_ACTION_NOT_FOUND;
    for (uint32_t i = 0; i < h.action_count; ++i) {
        const char* n = entry_name(i);
        if (n == nullptr) return PGMIO_JBI_IO_ERROR;
        if (same_name(n, name)) return PGMIO_JBI_SUCCESS;
    }
    return PGMIO_JBI_ACTION_NOT_FOUND;
}

namespace {

// The symbol lookup; *n_words (when given) receives the word count of the
// array handed out.
int get_symbol_data(const unsigned char* buffer, long length, const unsigned char** in_place, const char* name,
                    int* type, long* size, uint32_t** data, uint64_t* n_words) {
    const PGMIO_JBI_JTAG self;
    if (n_words != nullptr) *n_words = 0;
    HEADER h;
    if (!read_header(buffer, length, &h) || !h.counts_present) return PGMIO_JBI_IO_ERROR;
    // Cleared before the search so that a later failure leaves the caller without a stale pointer.
    // On success *data is a new[] array that belongs to the caller.
    if (data != nullptr) *data = nullptr;
    if (name == nullptr) return PGMIO_JBI_ACTION_NOT_FOUND;
    const SPAN s(buffer, length);
    // An entry is an attribute byte, a name offset of 4 bytes (version 1) or 2 bytes (version 0),
    // a 4-byte value and a 4-byte size. The fields read thus span 13 or 11 bytes.
    const uint32_t entry_size = h.version ? SYMBOL_ENTRY_SIZE_V1 : SYMBOL_ENTRY_SIZE_V0;
    if (h.symbol_count > (s.size() - std::min<uint64_t>(s.size(), h.symbol_table)) / entry_size)
        return PGMIO_JBI_IO_ERROR;
    // The string table is taken to end where the note strings begin. If they do not lie behind it
    // the size is 0, every entry is skipped, and the symbol counts as not found.
    const uint64_t string_table_size =
        h.note_strings > h.string_table ? uint64_t{h.note_strings} - h.string_table : 0;

    // Find the first entry with the wanted name.
    uint64_t entry = 0;
    bool found = false;
    for (uint32_t i = 0; i < h.symbol_count && !found; ++i) {
        const uint64_t e = uint64_t{h.symbol_table} + uint64_t{i} * entry_size;
        uint32_t name_offset = 0;
        if (h.version) {
            s.be32(e + 1, &name_offset);
        } else {
            s.be16(e + 1, &name_offset);
        }
        // An entry whose name offset lies outside the string table is skipped, while an offset
        // inside it that leads to an unterminated text makes the whole lookup fail.
        if (name_offset >= string_table_size) continue;
        const char* n = s.text(uint64_t{h.string_table} + name_offset);
        if (n == nullptr) return PGMIO_JBI_IO_ERROR;
        if (same_name(n, name)) {
            entry = e;
            found = true;
        }
    }
    if (!found) return PGMIO_JBI_ACTION_NOT_FOUND;

    uint8_t attr = 0;
    uint32_t value = 0;
    uint32_t size_field = 0;
    const uint64_t name_width = h.version ? 4 : 2;
    s.u8(entry, &attr);
    s.be32(entry + 1 + name_width, &value);
    s.be32(entry + 5 + name_width, &size_field);
    // For an array, value is an offset into the data section; for a scalar it is the value itself.
    // Adding in 64 bits keeps two large 32-bit numbers from wrapping.
    const uint64_t data_offset = uint64_t{h.data_section} + value;

    // The order of the tests matters: attribute bits 0x0E also satisfy the Boolean test (0x0E &
    // 0x1C is 0x0C), so the compressed kind must be tried first, or packed bytes would be handed
    // out as plain bits.
    enum class KIND { SCALAR, COMPRESSED, BOOL_LE, BOOL_BE, INTEGER, NONE } kind = KIND::NONE;
    if ((attr & ATTR_ARRAY) == 0)
        kind = KIND::SCALAR;
    else if ((attr & 0x1E) == 0x0E)
        kind = KIND::COMPRESSED;
    else if ((attr & 0x1C) == 0x0C)
        kind = KIND::BOOL_LE;
    else if ((attr & 0x1C) == 0x08)
        kind = KIND::BOOL_BE;
    else if ((attr & 0x1C) == 0x1C)
        kind = KIND::INTEGER;
    if (kind == KIND::NONE) return PGMIO_JBI_ACTION_NOT_FOUND;

    uint64_t count = 0;
    // The size field counts bits for a plain Boolean array and elements for an integer array. For
    // a compressed array it is the packed byte count, so the reported size is replaced there by
    // the unpacked number of bits.
    uint64_t reported_size = size_field;
    const unsigned char* source = nullptr;
    uint64_t source_size = 0;

    switch (kind) {
        case KIND::SCALAR:
            count = 1;
            break;
        case KIND::COMPRESSED: {
            // At least 4 bytes are needed because the packed data begin with their unpacked
            // length.
            if (!s.has(data_offset, size_field) || size_field < 4) return PGMIO_JBI_IO_ERROR;
            const uint64_t l = jbi_get_dword(buffer + data_offset);
            // Limits the memory a small file can demand by claiming a large unpacked length.
            // 0xFFFFFFFF is excluded because jbi_uncompress returns it for failure, so a real
            // length must never equal it.
            if (l > MAX_EXPANSION * size_field || l >= 0xFFFFFFFFull) return PGMIO_JBI_IO_ERROR;
            // Rounded up to whole words: 5 unpacked bytes give 2 words and a reported size of 40
            // bits, with the upper three bytes of the second word left 0.
            count = (l + 3) / 4;
            reported_size = 8 * l;
            if (count == 0) return PGMIO_JBI_ACTION_NOT_FOUND;
            // A caller asking for the place in the buffer gets the packed bytes, length prefix
            // included, although the size reported is that of the unpacked data.
            if (in_place != nullptr) break;
            // The decompressed bytes may be key material: wiped when released.
            struct WIPED_BYTES {
                unsigned char* p;
                size_t n;
                ~WIPED_BYTES() {
                    if (p != nullptr) OPENSSL_cleanse(p, n);
                    delete[] p;
                }
            } raw{new (std::nothrow) unsigned char[static_cast<size_t>(l)], static_cast<size_t>(l)};
            if (raw.p == nullptr) return PGMIO_JBI_OUT_OF_MEMORY;
            const uint32_t got = self.jbi_uncompress(buffer + data_offset, static_cast<long>(size_field), raw.p,
                                                static_cast<long>(l), h.version & 1);
            if (got != l) return PGMIO_JBI_IO_ERROR;
            if (type != nullptr) *type = (attr & ATTR_INTEGER) ? 1 : 0;
            if (size != nullptr) *size = static_cast<long>(reported_size);
            uint32_t* words = new (std::nothrow) uint32_t[static_cast<size_t>(count)]();
            if (words == nullptr) return PGMIO_JBI_OUT_OF_MEMORY;
            // Byte k goes to bits 8 * (k mod 4) of word k / 4, whatever the byte order of the
            // machine: byte 5 lands in bits 8 to 15 of word 1.
            for (uint64_t k = 0; k < l; ++k) words[k / 4] |= uint32_t{raw.p[k]} << (8 * (k % 4));
            if (n_words != nullptr) *n_words = count;
            if (data != nullptr)
                *data = words;
            else
                wipe_words(words, count);
            return PGMIO_JBI_SUCCESS;
        }
        case KIND::BOOL_LE:
        case KIND::BOOL_BE: {
            // Ten bits need 1 word and 2 bytes. The two bytes must be present, but up to the whole
            // word is read as far as the buffer reaches, because a big-endian word keeps its low
            // bits in its last bytes. Bytes beyond the buffer stay 0.
            count = (uint64_t{size_field} + 31) / 32;
            const uint64_t needed = (uint64_t{size_field} + 7) / 8;
            if (!s.has(data_offset, needed)) return PGMIO_JBI_IO_ERROR;
            source = buffer + data_offset;
            source_size = std::min<uint64_t>(count * 4, s.size() - data_offset);
            break;
        }
        case KIND::INTEGER:
            count = size_field;
            if (!s.has(data_offset, count * 4)) return PGMIO_JBI_IO_ERROR;
            source = buffer + data_offset;
            source_size = count * 4;
            break;
        case KIND::NONE:
            break;
    }
    // An empty array is reported as not found, so no zero-length allocation is made and a success
    // always carries at least one word.
    if (count == 0) return PGMIO_JBI_ACTION_NOT_FOUND;
    if (type != nullptr) *type = (attr & ATTR_INTEGER) ? 1 : 0;
    if (size != nullptr) *size = static_cast<long>(reported_size);

    if (in_place != nullptr) {
        // The array kinds have passed a range check above, so just a scalar, whose value was never
        // checked as an offset, can fail here.
        if (data_offset > s.size()) return PGMIO_JBI_IO_ERROR;
        *in_place = buffer + data_offset;
        return PGMIO_JBI_SUCCESS;
    }
    // The parentheses zero the words. This is needed because the loops below OR bytes into them
    // and may supply fewer bytes than the words hold.
    uint32_t* words = new (std::nothrow) uint32_t[static_cast<size_t>(count)]();
    if (words == nullptr) return PGMIO_JBI_OUT_OF_MEMORY;
    // The bytes 01 02 03 04 become 0x04030201 for the little-endian kind and 0x01020304 for the
    // others. A scalar gives one word whatever its size field claims.
    if (kind == KIND::SCALAR) {
        words[0] = value;
    } else if (kind == KIND::BOOL_LE) {
        for (uint64_t k = 0; k < source_size; ++k) words[k / 4] |= uint32_t{source[k]} << (8 * (k % 4));
    } else {
        // Big-endian words (Boolean arrays of that kind and integer arrays).
        for (uint64_t k = 0; k < source_size; ++k) words[k / 4] |= uint32_t{source[k]} << (8 * (3 - k % 4));
    }
    if (n_words != nullptr) *n_words = count;
    if (data != nullptr)
        *data = words;
    else
        wipe_words(words, count);
    return PGMIO_JBI_SUCCESS;
}

}  // namespace

int PGMIO_JBI_JTAG::jbi_get_data(const unsigned char* buffer, long length, const unsigned char** in_place,
                                 long /*unused_length*/, const char* name, int* type, long* size,
                                 uint32_t** data) const {
    // No word count is passed on, so the caller must derive it: (size + 31) / 32 for a Boolean
    // array, size for an integer array, 1 for a scalar. A returned array is released with
    // delete[].
    return get_symbol_data(buffer, length, in_place, name, type, size, data, nullptr);
}

int PGMIO_JBI_JTAG::jbi_get_procedure(const unsigned char*, long, long*, char*, unsigned char*, int) const {
    return PGMIO_JBI_ACTION_NOT_FOUND;
}

// Reads successive values from one stream. A call with a null stream resets the position and has
// to come before a new stream is begun, since passing another pointer alone continues at the old
// position.
uint32_t PGMIO_JBI_JTAG::jbi_read_packed(const unsigned char* stream, long length, int bits) const {
    BIT_READER& r = t_packed_reader;
    if (stream == nullptr) {
        r = BIT_READER{};
        return 0xFFFFu;
    }
    r.stream = stream;
    r.length = length > 0 ? static_cast<uint64_t>(length) : 0;
    return r.read(bits);
}

int PGMIO_JBI_JTAG::jbi_bits_required(int16_t value) {
    if (value < 0) return 16;
    // Zero still takes one bit. 1 gives 1, 2 gives 2, 5 gives 3, 8191 gives 13 and 8192 gives 14.
    int bits = 1;
    for (int v = value >> 1; v != 0; v >>= 1) ++bits;
    return bits;
}

uint32_t PGMIO_JBI_JTAG::jbi_uncompress(const unsigned char* in, long in_length, unsigned char* out, long capacity,
                                        int version) const {
    constexpr uint32_t FAIL = 0xFFFFFFFFu;
    const uint64_t cap = (out != nullptr && capacity > 0) ? static_cast<uint64_t>(capacity) : 0;
    // The zeroing matters to the result: a back reference of distance 0 copies a byte not yet
    // written onto itself and so yields 0.
    if (cap != 0) std::memset(out, 0, static_cast<size_t>(cap));
    if (in == nullptr) return FAIL;
    BIT_READER r;
    r.stream = in;
    r.length = in_length > 0 ? static_cast<uint64_t>(in_length) : 0;

    // The stream starts with the unpacked length, low byte first, followed by groups that each
    // open with a flag bit: 0 for up to three literal bytes, 1 for a distance and a count that
    // copy earlier output. Literals and counts are 8 bits wide and need not start on a byte
    // boundary.
    uint64_t l = 0;
    for (int k = 0; k < 4; ++k) {
        const uint32_t b = r.read(8);
        if (b == 0xFFFFu) return FAIL;
        l |= uint64_t{b} << (8 * k);
    }
    if (l > cap || l == FAIL) return FAIL;
    // The limit sets the widest distance field: 13 bits for version 1 and 14 for version 0. The
    // two agree until 8192 bytes have been written, after which the wrong version would misread
    // the rest of the stream.
    const uint64_t window = (version & 1) ? 8191 : 8192;
    uint64_t i = 0;
    while (i < l) {
        const uint32_t flag = r.read(1);
        if (flag == 0xFFFFu) return FAIL;
        if (flag == 0) {
            // The last group may be shorter than three bytes. With a length of 4, the second
            // literal group reads one byte and stops.
            for (int k = 0; k < 3 && i < l; ++k) {
                const uint32_t b = r.read(8);
                if (b == 0xFFFFu) return FAIL;
                out[i++] = static_cast<unsigned char>(b);
            }
        } else {
            // The distance field is as wide as the bytes written so far require. After one literal
            // group i is 3 and the field has 2 bits; at i = 6 it has 3.
            const int nbits = jbi_bits_required(static_cast<int16_t>(std::min(i, window)));
            const uint32_t distance = r.read(nbits);
            if (distance == 0xFFFFu && nbits < 16) return FAIL;
            const uint32_t count = r.read(8);
            if (count == 0xFFFFu) return FAIL;
            // A distance greater than i would point in front of the output.
            if (distance > i) return FAIL;
            // Copied byte by byte in forward order because source and target may overlap: distance
            // 1 with count 10 repeats the last byte ten times. A block copy would break this. A
            // count running past the length is cut off there.
            for (uint32_t k = 0; k < count && i < l; ++k, ++i) out[i] = out[i - distance];
        }
    }
    return static_cast<uint32_t>(l);
}

// ---------------------------------------------------------------------------
// The byte-code file reader.
// ---------------------------------------------------------------------------

namespace {

constexpr int NOTE_CAPACITY = 10240;      // general note reads
constexpr int MK_NOTE_CAPACITY = 1024;    // frequency and MK_ICB notes
// Keeps the file size and the offsets derived from it within the signed long the lookups take,
// even where long has 32 bits.
constexpr long MAX_JBC_FILE_SIZE = 0x7FFFFFFF;

// The lambda has() in check_jam_file answers false for a name not listed here, so an array tested
// through it must be added to this table too.
const char* const FAMILY_ARRAYS[] = {"A21", "A23", "A42", "J2", "A50", "A99", "A53", "A62", "A103", "A172"};

// Hexadecimal digits at the start of a text (after blanks and an optional
// "0x"); no digits give 0; the low 32 bits are kept.
uint32_t parse_hex(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    uint32_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        // Older digits fall out at the top, so "123456789" gives 0x23456789.
        v = (v << 4) | d;
    }
    return v;
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An alphanumeric character, later a blank, "," or ";", later again an
// alphanumeric character.
bool names_several_devices(const std::string& text) {
    // Other characters leave the state unchanged, so "A-B" is one device, "A, B" is several, and
    // "A, " with nothing after the separator is still one.
    int state = 0;
    const size_t n = std::min<size_t>(text.size(), NOTE_CAPACITY);
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (state == 0 && is_alnum(c))
            state = 1;
        else if (state == 1 && (c == ' ' || c == ',' || c == ';'))
            state = 2;
        else if (state == 2 && is_alnum(c))
            return true;
    }
    return false;
}

// Bit i of the result is bit i mod 32 of word i / 32; n bits in
// (n + 7) / 8 bytes from the image's allocator, high bits of the last byte 0.
// Only the `n_words` words handed out are read; missing bits stay 0.
unsigned char* words_to_bytes(const uint32_t* words, uint64_t n_words, uint32_t n_bits) {
    const uint64_t n_bytes = (uint64_t{n_bits} + 7) / 8;
    unsigned char* bytes = pgmio_bitfield_alloc(static_cast<size_t>(n_bytes));
    const uint64_t available = std::min<uint64_t>(n_bytes, n_words * 4);
    for (uint64_t k = 0; k < available; ++k) bytes[k] = static_cast<unsigned char>(words[k / 4] >> (8 * (k % 4)));
    // With 10 bits there are 2 bytes, and the second is masked with 0x03. The mask is skipped when
    // the bits fill the last byte, which also covers a count of 0, where there is no last byte.
    if (n_bits % 8 != 0) bytes[n_bytes - 1] &= static_cast<unsigned char>((1u << (n_bits % 8)) - 1u);
    return bytes;
}

// n_bits must be the count the bytes were allocated for, as it determines how much is overwritten.
// The bytes go back to the allocator that words_to_bytes uses, not to delete[].
void wipe_bitfield_bytes(unsigned char* bytes, uint32_t n_bits) {
    if (bytes == nullptr) return;
    OPENSSL_cleanse(bytes, (uint64_t{n_bits} + 7) / 8);
    pgmio_bitfield_free(bytes);
}

// A looked-up symbol whose words are wiped when it goes.
struct SYMBOL {
    int code = PGMIO_JBI_ACTION_NOT_FOUND;
    int type = 0;
    long size = 0;
    uint32_t* words = nullptr;
    uint64_t count = 0;
    SYMBOL() = default;
    // The destructor frees the words, so a copy would free them twice.
    SYMBOL(const SYMBOL&) = delete;
    SYMBOL& operator=(const SYMBOL&) = delete;
    ~SYMBOL() { wipe_words(words, count); }
    // A Boolean symbol of more than one bit whose data hold all its bits (a
    // scalar claiming more than its 32 bits is not taken as an array).
    bool boolean_array() const {
        // The last condition guards readers of the words: a size of 40 bits needs count 2. A size
        // of exactly 1 is a flag and not an array.
        return code == PGMIO_JBI_SUCCESS && type == 0 && size > 1 && static_cast<uint64_t>(size) <= count * 32;
    }
    bool boolean_flag() const { return code == PGMIO_JBI_SUCCESS && type == 0 && size == 1; }
    bool integer_scalar() const { return code == PGMIO_JBI_SUCCESS && type == 1 && size == 1 && words; }
};

void lookup(const PGMIO_JBI_JTAG& /*jtag*/, const unsigned char* buffer, long n, const char* name, SYMBOL* sym) {
    // sym must be fresh, since its words pointer is overwritten without a release. Word count and
    // words are set together, so the destructor wipes exactly what was allocated.
    sym->code = get_symbol_data(buffer, n, nullptr, name, &sym->type, &sym->size, &sym->words, &sym->count);
    if (sym->code != PGMIO_JBI_SUCCESS) {
        delete[] sym->words;
        sym->words = nullptr;
        sym->count = 0;
    }
}

}  // namespace

PGMIO_JBI_DATA::PGMIO_JBI_DATA() : m_jtag(new PGMIO_JBI_JTAG) {}

// Copies the buffer pointer, not the bytes. Both objects then look at the same image buffer, and
// neither keeps it alive.
PGMIO_JBI_DATA::PGMIO_JBI_DATA(const PGMIO_JBI_DATA& other)
    : m_jtag(new PGMIO_JBI_JTAG),
      m_buffer(other.m_buffer),
      m_n_bytes(other.m_n_bytes),
      m_file_path(other.m_file_path),
      m_jam_checksum(other.m_jam_checksum),
      m_loaded(other.m_loaded),
      m_device_kind_flags(other.m_device_kind_flags),
      m_device_name(other.m_device_name),
      m_checksum_action(other.m_checksum_action),
      m_check_outcome(other.m_check_outcome) {}

// m_jtag is left alone, because each object owns its own and deletes it in the destructor.
PGMIO_JBI_DATA& PGMIO_JBI_DATA::operator=(const PGMIO_JBI_DATA& other) {
    if (this == &other) return *this;
    m_buffer = other.m_buffer;
    m_n_bytes = other.m_n_bytes;
    m_file_path = other.m_file_path;
    m_jam_checksum = other.m_jam_checksum;
    m_loaded = other.m_loaded;
    m_device_kind_flags = other.m_device_kind_flags;
    m_device_name = other.m_device_name;
    m_checksum_action = other.m_checksum_action;
    m_check_outcome = other.m_check_outcome;
    return *this;
}

// m_buffer is not freed here: it belongs to the image that load_jam_file created.
PGMIO_JBI_DATA::~PGMIO_JBI_DATA() {
    delete m_jtag;
    m_file_path.clear();
    m_device_name.clear();
}

bool PGMIO_JBI_DATA::read_note(const char* key, std::string* value, int capacity) const {
    // One byte more than the lookup may fill, so the text always ends; wiped
    // afterwards, as notes may carry key-programming data.
    const size_t room = static_cast<size_t>(capacity) + 1;
    std::unique_ptr<char[]> text(new char[room]());
    // The cast is sound because with a null index the lookup just reads the key.
    const bool found = PGMIO_JBI_JTAG::jbi_get_note(m_buffer, m_n_bytes, nullptr, const_cast<char*>(key), text.get(),
                                                    capacity) == PGMIO_JBI_SUCCESS;
    text[room - 1] = '\0';
    if (found && value != nullptr) *value = text.get();
    OPENSSL_cleanse(text.get(), room);
    return found;
}

bool PGMIO_JBI_DATA::has_boolean_array(const char* name) const {
    SYMBOL sym;
    lookup(*m_jtag, m_buffer, m_n_bytes, name, &sym);
    return sym.boolean_array();
}

bool PGMIO_JBI_DATA::has_flag_symbol(const char* name) const {
    SYMBOL sym;
    lookup(*m_jtag, m_buffer, m_n_bytes, name, &sym);
    return sym.boolean_flag();
}

bool PGMIO_JBI_DATA::has_action(const char* name) const {
    return m_jtag->jbi_get_action(m_buffer, m_n_bytes, nullptr, const_cast<char*>(name), 0) == PGMIO_JBI_SUCCESS;
}

bool PGMIO_JBI_DATA::apply_es_rule(std::string* name) const {
    SYMBOL a12;
    SYMBOL a13;
    lookup(*m_jtag, m_buffer, m_n_bytes, "A12", &a12);
    lookup(*m_jtag, m_buffer, m_n_bytes, "A13", &a13);
    // The suffix is added just when A12 is the integer 34 and bit 12 of A13 is clear.
    // integer_scalar() has to come first in each test, as it makes sure that words[0] exists.
    if (!a12.integer_scalar() || a12.words[0] != 34) return false;
    if (!a13.integer_scalar() || (a13.words[0] & 0x1000u) != 0) return false;
    const std::string& n = *name;
    // Leaves a name alone if its last character is S or the one before it is E, so applying the
    // rule twice does not append twice: "ABC" becomes "ABCES", which is then refused.
    if (n.size() < 2 || n[n.size() - 2] == 'E' || n.back() == 'S') return false;
    if (jbi_stricmp(n.c_str(), "8R4490U") == 0) return false;
    *name += "ES";
    return true;
}

// Reads through fd when it is 0 or more, otherwise by path. The result is true once the file has
// been read completely, even if check_jam_file then refuses it, so callers must look at m_loaded
// or m_check_outcome for the verdict. The caller takes ownership of *image.
bool PGMIO_JBI_DATA::load_jam_file(std::string path, long long* mtime, PGMIO_BITFIELD** image, int fd) {
    m_n_bytes = 0;
    m_device_kind_flags = 0;
    m_loaded = false;
    m_jam_checksum = 0;
    m_buffer = nullptr;
    m_check_outcome = PGMIO_JBI_CHECK_OUTCOME::NOT_RUN;

    const FIO_PATH fio_path(path);
    FIO_STAT st;
    struct stat info {};
    if (fd >= 0) {
        // A side file, reached only through its descriptor.
        const bool known = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        st.size64 = known ? static_cast<uint64_t>(info.st_size) : 0;
        st.modify_time = info.st_mtime;
        if (!known) {
            pgmio_post_file_io_error(path);
            return false;
        }
    }
    // Applies to both sources of the status. It must come before the image is created, as the size
    // decides how much is allocated.
    if ((fd < 0 && !FIO_FILE_SYSTEM::status(fio_path, &st)) || st.size64 > static_cast<uint64_t>(MAX_JBC_FILE_SIZE)) {
        pgmio_post_file_io_error(path);
        return false;
    }
    const uint64_t file_size = st.size64;
    // The image size is given in bits, so a file of 100 bytes gives 800. The smart pointer frees
    // the image on the early returns below.
    auto new_image = std::make_unique<PGMIO_BITFIELD>("JAM", 8 * file_size, false, 0, false, 0, false, 0, false);

    // The whole file must be read.
    uint64_t got = 0;
    bool opened = false;
    if (fd >= 0) {
        opened = true;
        auto* into = reinterpret_cast<char*>(new_image->get_jam_buffer());
        while (got < file_size) {
            // Reading at an explicit offset makes the result independent of the descriptor's
            // current position, which may stand at the end after writing. Short reads are
            // continued from got.
            const ssize_t n = ::pread(fd, into + got, static_cast<size_t>(file_size - got), static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            // An end of file before the expected size leaves got too small, which the check after
            // the loop turns into an error.
            if (n <= 0) break;
            got += static_cast<uint64_t>(n);
        }
    } else if (const BK_FILE f{std::fopen(fio_path.fullpath().c_str(), "rb")}) {
        opened = true;
        if (file_size != 0) got = std::fread(new_image->get_jam_buffer(), 1, static_cast<size_t>(file_size), f.get());
    }
    if (!opened || got != file_size) {
        pgmio_post_file_io_error(path);
        return false;
    }
    // The buffer is borrowed from the image, so the lookups of this object work just as long as
    // the image exists.
    m_buffer = new_image->get_jam_buffer();
    m_n_bytes = static_cast<long>(file_size);
    PGMIO_BITFIELD* out = new_image.release();
    if (image != nullptr)
        *image = out;

    // Byte-code paths keep the file's time.
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && mtime != nullptr) {
        // The dot and the next three characters are compared in lower case. For any other
        // extension *mtime keeps what the caller put there.
        std::string ext = path.substr(dot, 4);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JBC)) *mtime = st.modify_time;
    }

    // The device kind, checksum and checksum action reach the image just when the check passes.
    // After a refusal the image still goes to the caller, but without them.
    if (check_jam_file(path, out)) {
        out->set_jam_device_type(m_device_kind_flags);
        out->set_jam_checksum(m_jam_checksum);
        m_loaded = true;
        out->set_checksum_action(m_checksum_action);
        m_file_path = path;
    }
    if (image == nullptr) {
        // Nobody takes the image: the buffer goes with it.
        delete out;
        m_buffer = nullptr;
        m_n_bytes = 0;
    }
    return true;
}

bool PGMIO_JBI_DATA::check_jam_file(std::string /*path*/, PGMIO_BITFIELD* image) {
    m_device_kind_flags = 0;
    // The outcome is set ahead to what the next plain return means: unreadable until the CRC is
    // settled, then failed. Returns with a more specific reason set it themselves.
    m_check_outcome = PGMIO_JBI_CHECK_OUTCOME::UNREADABLE;
    if (m_buffer == nullptr || m_n_bytes < 1 || image == nullptr) return false;

    unsigned short stored = 0;
    unsigned short computed = 0;
    const int crc = m_jtag->jbi_check_crc(m_buffer, m_n_bytes, &stored, &computed);
    if (crc == PGMIO_JBI_CRC_ERROR) {
        bool accepted = false;
        // Without a user interface nobody can accept the mismatch, so it counts as refused.
        if (gen_get_is_ui_process()) {
            std::unique_ptr<MSG_YN> question(pgmio_msg_yn_crc_mismatch(stored, computed));
            accepted = question->prompt(nullptr) == MSG_PROMPT::YES;
        }
        if (!accepted) {
            m_check_outcome = PGMIO_JBI_CHECK_OUTCOME::CRC_REFUSED;
            return false;
        }
    } else if (crc != PGMIO_JBI_SUCCESS) {
        return false;
    }
    m_check_outcome = PGMIO_JBI_CHECK_OUTCOME::FAILED;
    // The computed value is stored, also after the user accepted a mismatch, so the image
    // describes the bytes actually loaded.
    image->set_crc_value(computed);

    std::string text;
    if (read_note("CREATOR", &text, NOTE_CAPACITY)) image->set_read_file_creator(text);

    std::string device;
    if (!read_note("DEVICE", &device, NOTE_CAPACITY)) {
        // Without a device name the file passes with 0x04 and 0x10 set, and none of the symbols,
        // keys or frequencies below are examined.
        m_device_kind_flags = 0x14;
        m_check_outcome = PGMIO_JBI_CHECK_OUTCOME::PASSED;
        return true;
    }
    m_device_name = device;
    const bool single = !names_several_devices(device);
    if (single) {
        m_device_kind_flags |= 0x01;
        // The user code is taken just for a single device, since one value could not describe
        // several.
        if (read_note("USERCODE", &text, NOTE_CAPACITY)) image->set_jtag_user_code(parse_hex(text));
    }
    if (read_note("CHECKSUM", &text, NOTE_CAPACITY)) m_jam_checksum = parse_hex(text);

    // Programming is offered either through all four flag symbols together or through one of the
    // two actions. One missing flag is enough to rule out the first way.
    const bool prog = (has_flag_symbol("DO_ERASE") && has_flag_symbol("DO_BLANKCHECK") &&
                       has_flag_symbol("DO_PROGRAM") && has_flag_symbol("DO_VERIFY")) ||
                      has_action("PROGRAM") || has_action("KEY_PROGRAM");
    const bool conf = has_flag_symbol("DO_CONFIGURE") || has_action("CONFIGURE") || has_action("KEY_CONFIGURE");

    m_checksum_action = has_action("READ_CHECKSUM") && cfg_is_on("jam_read_checksum", false);

    // Looked up once and remembered, because each lookup searches the symbol table and copies or
    // unpacks the array, and the names are tested repeatedly below.
    bool present[std::size(FAMILY_ARRAYS)] = {};
    for (size_t k = 0; k < std::size(FAMILY_ARRAYS); ++k) present[k] = has_boolean_array(FAMILY_ARRAYS[k]);
    auto has = [&](const char* name) {
        for (size_t k = 0; k < std::size(FAMILY_ARRAYS); ++k)
            if (std::strcmp(FAMILY_ARRAYS[k], name) == 0) return present[k];
        return false;
    };
    if (has("A99") && single) apply_es_rule(&m_device_name);

    bool nofuse = false;
    bool run_frequency = false;
    {
        // The block ends the life of the key symbol as soon as its bits are converted, which wipes
        // its words.
        SYMBOL key;
        lookup(*m_jtag, m_buffer, m_n_bytes, "key_data", &key);
        if (key.boolean_array()) {
            const auto n = static_cast<uint32_t>(key.size);
            image->set_n_key_bits(n);
            image->set_key_data_base_address(words_to_bytes(key.words, key.count, n));
        }
    }
    // A172 does not count here, so a file with just that array takes the fuse and IV branch,
    // although the array can still earn flag 0x04 further down.
    const bool any_programming_array = has("A21") || has("A23") || has("A53") || has("A62") || has("A50") ||
                                       has("A99") || has("A103") || has("A42") || has("J2");
    if (!any_programming_array) {
        nofuse = true;
        SYMBOL fuse;
        SYMBOL init_iv;
        SYMBOL swizzled_iv;
        lookup(*m_jtag, m_buffer, m_n_bytes, "fuse_data", &fuse);
        lookup(*m_jtag, m_buffer, m_n_bytes, "init_iv_data", &init_iv);
        lookup(*m_jtag, m_buffer, m_n_bytes, "swizzled_iv_data", &swizzled_iv);
        // The swizzled IV must match the IV bit count; checked before anything
        // of this group is stored, so a refused file carries none of it.
        const uint32_t iv_bits =
            init_iv.boolean_array() ? static_cast<uint32_t>(init_iv.size) : image->get_n_iv_bits();
        if (swizzled_iv.boolean_array() && static_cast<uint32_t>(swizzled_iv.size) != iv_bits) {
            m_check_outcome = PGMIO_JBI_CHECK_OUTCOME::BAD_KEY_DATA;
            return false;
        }
        if (fuse.boolean_array()) {
            nofuse = false;
            const auto n = static_cast<uint32_t>(fuse.size);
            image->set_n_fuse_bits(n);
            image->set_fuse_data_base_address(words_to_bytes(fuse.words, fuse.count, n));
        }
        if (init_iv.boolean_array()) {
            const auto n = static_cast<uint32_t>(init_iv.size);
            image->set_n_iv_bits(n);
            unsigned char* bytes = words_to_bytes(init_iv.words, init_iv.count, n);
            image->set_init_iv_data_base_address(bytes);
            // The temporary is wiped and released right after the setter returns, so the setter
            // must not keep this pointer. The key and fuse bytes above are handed over and not
            // released here.
            wipe_bitfield_bytes(bytes, n);
        }
        if (swizzled_iv.boolean_array()) {
            const auto n = static_cast<uint32_t>(swizzled_iv.size);
            unsigned char* bytes = words_to_bytes(swizzled_iv.words, swizzled_iv.count, n);
            image->set_swizzled_iv_data_base_address(bytes);
            wipe_bitfield_bytes(bytes, n);
        }
        run_frequency = true;
    } else if (has_boolean_array("A110")) {
        nofuse = !has_boolean_array("A108");
        run_frequency = true;
    }

    bool frequency_ok = false;
    bool keysec = false;
    if (run_frequency) {
        std::string max_f, min_f, nom_f;
        // All three frequency notes must exist although just the nominal one is used. A nominal
        // text that does not start with a digit parses as 0 and leaves frequency_ok false, which
        // also skips the key notes.
        if (read_note("MAX_FREQUENCY", &max_f, MK_NOTE_CAPACITY) && read_note("MIN_FREQUENCY", &min_f, MK_NOTE_CAPACITY) &&
            read_note("NOM_FREQUENCY", &nom_f, MK_NOTE_CAPACITY)) {
            const unsigned long freq = jbi_atol(nom_f.c_str());
            image->set_tck_freq(static_cast<uint32_t>(freq));
            frequency_ok = freq != 0;
        }
        if (frequency_ok) {
            if (read_note("KEY_SECURE", &text, MK_NOTE_CAPACITY) && jbi_stricmp(text.c_str(), "ENABLED") == 0)
                keysec = true;
            static const char* const MK_NOTES[] = {"MK_ICB_DATA", "MK_ICB_BACKUP_DATA", "MK_ICB_BACKUP_ADDRESS"};
            // Lengths in hexadecimal digits, each worth 4 bits: 256, 32 and 6 digits make 128, 16
            // and 3 bytes. The order matches MK_NOTES.
            static const size_t MK_CHARS[] = {256, 32, 6};
            std::string mk[3];
            size_t n_present = 0;
            while (n_present < 3 && read_note(MK_NOTES[n_present], &mk[n_present], MK_NOTE_CAPACITY)) ++n_present;
            // Reading stops at the first note missing. If that is the first one, the file simply
            // has no such key data; if one or two were found, the set is incomplete and the file
            // is refused.
            if (n_present != 0) {
                unsigned char* bytes[3] = {nullptr, nullptr, nullptr};
                bool ok = n_present == 3;
                for (size_t k = 0; ok && k < 3; ++k) {
                    uint32_t count = 0;
                    unsigned char* raw = nullptr;
                    // A text of any other length is not converted, and the null result then marks
                    // the set as bad.
                    if (mk[k].size() == MK_CHARS[k])
                        raw = PROGSHARED::convert_hex_string_to_byte_array(mk[k].c_str(),
                                                                           static_cast<uint32_t>(MK_CHARS[k] / 2), &count);
                    if (raw == nullptr || count != MK_CHARS[k] / 2) {
                        ok = false;
                    } else {
                        // Each note is a number written most significant digit
                        // first (the ICB words 31 down to 0, the backup words 3
                        // down to 0, the 23-bit backup address), while every
                        // consumer reads these bytes least significant bit
                        // first (bit 32j + k is bit k of word j): the text-order
                        // bytes are turned round so that byte 0 holds the
                        // number's lowest byte.
                        bytes[k] = pgmio_bitfield_alloc(count);
                        // For example, "0A0B0C" is converted to 0A 0B 0C and stored as 0C 0B 0A.
                        std::reverse_copy(raw, raw + count, bytes[k]);
                    }
                    if (raw != nullptr) {
                        OPENSSL_cleanse(raw, count);
                        delete[] raw;
                    }
                }
                // The texts hold the same key data as the bytes, so they are wiped before the
                // success test and thus on both ways out.
                for (std::string& s : mk) OPENSSL_cleanse(s.data(), s.size());
                if (!ok) {
                    // Digits times 4 gives the bit count, from which the wipe derives the
                    // allocated bytes. Entries not reached are still null and are skipped.
                    for (size_t k = 0; k < 3; ++k) wipe_bitfield_bytes(bytes[k], static_cast<uint32_t>(MK_CHARS[k] * 4));
                    m_check_outcome = PGMIO_JBI_CHECK_OUTCOME::BAD_KEY_DATA;
                    return false;
                }
                image->set_mk_ekp_icb_data(bytes[0]);
                image->set_mk_ekp_backup_data(bytes[1]);
                image->set_mk_ekp_backup_address(bytes[2]);
            }
        }
    }

    if (prog && (has("A21") || has("A23") || has("A53") || has("A62") || has("A50") || has("A99") || has("A103") ||
                 has("A172")))
        m_device_kind_flags |= 0x04;
    if (conf && (has("A42") || has("J2"))) m_device_kind_flags |= 0x08;
    // The flags add up: a single device with programming, A21 and a valid frequency yields 0x01 +
    // 0x04 + 0x20 = 0x25.
    if (prog && frequency_ok) m_device_kind_flags |= 0x20;
    if (prog && keysec) m_device_kind_flags |= 0x80;
    if (conf && nofuse) m_device_kind_flags |= 0x40;

    // 0x80 need not be tested, because keysec requires a valid frequency and so 0x80 comes
    // together with 0x20.
    if ((m_device_kind_flags & (0x04 | 0x08 | 0x20 | 0x40)) == 0) {
        // The one failure that keeps the outcome FAILED set earlier: fuse data or its counterpart
        // A108 is present, but the frequency notes are missing or zero. Other files without a
        // recognised kind get the same 0x14 as a file without a device name.
        if (run_frequency && !frequency_ok && !nofuse) return false;
        m_device_kind_flags |= 0x14;
    }
    m_check_outcome = PGMIO_JBI_CHECK_OUTCOME::PASSED;
    return true;
}

bool PGMIO_JBI_DATA::precheck_jam_file(std::string* device_name) const {
    std::string device;
    if (!read_note("DEVICE", &device, NOTE_CAPACITY)) return false;
    // A blank anywhere makes the name "MULTIPLE". This is simpler than the test in check_jam_file:
    // "A,B" without a blank keeps its text here, though it counts as several devices there.
    if (device.find(' ') != std::string::npos) {
        device = "MULTIPLE";
        ZOD_AVOICE_INDEX::add_user_device(device, new PGM_JTAG_INFO(10, true, 0, 0, 0));
    } else if (has_boolean_array("A99")) {
        apply_es_rule(&device);
    }
    if (device_name != nullptr) *device_name = device;
    return true;
}

bool PGMIO_JBI_DATA::get_device_list(const char* buffer, long length, std::string* devices) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    std::unique_ptr<char[]> text(new char[NOTE_CAPACITY + 1]());
    if (PGMIO_JBI_JTAG::jbi_get_note(bytes, length, nullptr, const_cast<char*>("DEVICE"), text.get(),
                                     NOTE_CAPACITY) != PGMIO_JBI_SUCCESS)
        return false;
    if (devices != nullptr) *devices = text.get();
    return true;
}

bool PGMIO_JBI_DATA::get_device_list(const char* buffer, std::string* devices) {
    HEADER h;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    // No length is given, so the caller must guarantee that the buffer holds the whole byte code.
    // The first read uses the minimum size to learn the version; the second uses that version's
    // header size, so that the counts are covered as well.
    if (bytes == nullptr || !read_header(bytes, MIN_FILE_SIZE, &h)) return false;
    if (!read_header(bytes, header_size(h.version), &h)) return false;
    // The byte code ends with its CRC.
    const uint64_t extent = uint64_t{h.crc_offset} + 2;
    if (extent > static_cast<uint64_t>(MAX_JBC_FILE_SIZE)) return false;
    return get_device_list(buffer, static_cast<long>(extent), devices);
}
