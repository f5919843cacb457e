// PGMIO_BIT_VECTOR: the unit in which every bitstream travels (a frame, an
// option frame, a postamble, a pad, a compressed or encrypted block, a file
// read whole). A bitstream is a frame list, std::deque<PGMIO_BIT_VECTOR*>,
// whose holder deletes the vectors it made.
//
// Bit i of a vector is the bit of value 1 << (i % 8) in byte i / 8. A vector
// of n bits holds exactly (n + 7) / 8 bytes and none when n is 0. Bit counts
// are 64-bit: a stitched bitstream of a large image holds 2^32 bits and more.
//
// The static bit operations work on raw byte
// buffers with that numbering, offsets and counts in bits; they touch only
// the bytes that hold bits of the ranges they are given, and move whole
// bytes and 64-bit words, never single bits.
//
// A frame builder may lay the bytes of its vectors in one block
// (PGMIO_FRAME_BLOCK below) instead of one allocation per vector; each such
// vector is still one object of fixed size that is deleted, replaced or
// copied on its own, and the block goes when the last vector in it goes.
//
// Callers: the chain element's bit-vector lists, the conversion engine and
// every writer that makes or reads bitstreams.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pgmio_export.h"
#include "pgmio_name_tables.h"

// A byte stream in pieces: the bytes of each piece in turn. Writers take a
// bitstream this way so that a frame list is written from its own vectors,
// never stitched into one copy first.
struct PGMIO_BYTE_SPAN {
    const unsigned char* data = nullptr;
    uint64_t size = 0;
};
using PGMIO_BYTE_SPANS = std::vector<PGMIO_BYTE_SPAN>;

// The stream of one buffer's n bytes: one piece, none when n is 0.
inline PGMIO_BYTE_SPANS pgmio_one_piece(const unsigned char* data, uint64_t n) {
    PGMIO_BYTE_SPANS bytes;
    if (n != 0) bytes.push_back({data, n});
    return bytes;
}

// The stream's length in bytes.
inline uint64_t pgmio_byte_count(const PGMIO_BYTE_SPANS& bytes) {
    uint64_t n = 0;
    for (const PGMIO_BYTE_SPAN& span : bytes) n += span.size;
    return n;
}

// The shared bytes of the vectors one block made: counted by the vectors
// that lie in it and the block's own handle (private to the library).
struct PGMIO_FRAME_STORE;

class PGMIO_EXPORT PGMIO_BIT_VECTOR {
public:
    // n bits, every byte 0xFF when `ones`, else 0x00.
    PGMIO_BIT_VECTOR(uint64_t n_bits, bool ones, PGMIO_BIT_VECTOR_TYPE type);
    // n bits (at most 32) taken from `value`, bit i from bit i; `unused` is
    // ignored (callers pass 0).
    PGMIO_BIT_VECTOR(uint32_t n_bits, uint32_t unused, uint32_t value, PGMIO_BIT_VECTOR_TYPE type);
    // n bits from a text of exactly n '0'/'1' characters, character i giving bit i.
    PGMIO_BIT_VECTOR(uint32_t n_bits, const std::string& binary_string, PGMIO_BIT_VECTOR_TYPE type);
    // Deep copy: size, bytes, padding, type, counts, block type and markers.
    // The copy's bytes are its own, also when the original lies in a block.
    PGMIO_BIT_VECTOR(const PGMIO_BIT_VECTOR& other);
    ~PGMIO_BIT_VECTOR();

    uint64_t get_bit_size() const { return m_bit_size; }
    // First data byte; null when the vector holds 0 bits.
    unsigned char* get_base_address() { return m_data; }
    const unsigned char* get_base_address() const { return m_data; }
    uint32_t get_padding() const { return m_padding; }
    void set_padding(uint32_t padding) { m_padding = padding; }
    PGMIO_BIT_VECTOR_TYPE get_type() const { return m_type; }
    void set_type(PGMIO_BIT_VECTOR_TYPE type) { m_type = type; }
    uint32_t get_n_valid_last_cmp_bits() const { return m_n_valid_last_cmp_bits; }
    void set_n_valid_last_cmp_bits(uint32_t n) { m_n_valid_last_cmp_bits = n; }
    uint32_t get_fbgen_block_type() const { return m_fbgen_block_type; }
    void set_fbgen_block_type(uint32_t type) { m_fbgen_block_type = type; }

    bool is_advanced_family() const { return m_advanced_family; }
    void set_advanced_family(bool b) { m_advanced_family = b; }
    bool is_encrypted_compressed() const { return m_encrypted_compressed; }
    void set_encrypted_compressed(bool b) { m_encrypted_compressed = b; }
    bool is_dev_cfg_encrypted_compressed() const { return m_dev_cfg_encrypted_compressed; }
    void set_dev_cfg_encrypted_compressed(bool b) { m_dev_cfg_encrypted_compressed = b; }
    bool is_encrypted_only() const { return m_encrypted_only; }
    void set_encrypted_only(bool b) { m_encrypted_only = b; }
    bool is_dev_cfg_encrypted_only() const { return m_dev_cfg_encrypted_only; }
    void set_dev_cfg_encrypted_only(bool b) { m_dev_cfg_encrypted_only = b; }
    bool is_compressed_only() const { return m_compressed_only; }
    void set_compressed_only(bool b) { m_compressed_only = b; }
    bool is_dev_cfg_compressed_only() const { return m_dev_cfg_compressed_only; }
    void set_dev_cfg_compressed_only(bool b) { m_dev_cfg_compressed_only = b; }

    // Replaces the bytes with the first (n + 7) / 8 bytes of `data` and the
    // size with n; type, padding, counts and markers stay.
    void reset_data(uint64_t n_bits, const unsigned char* data);
    // Takes `data`, a new[] array of at least (n + 7) / 8 bytes, as the
    // vector's bytes (the old ones are freed) and n as its size, without a
    // copy; type, padding, counts and markers stay. `data` may also be the
    // vector's own bytes with n no larger than its size (a shorter vector
    // over the same bytes).
    void adopt_data(uint64_t n_bits, unsigned char* data);
    // A new vector of n bits, all zero-marked as the constructors make them,
    // whose bytes are `data`, a malloc'ed buffer of at least (n + 7) / 8
    // bytes that the vector takes without a copy and frees with free() when
    // it goes (or lets go of its bytes). For a producer that made its result
    // in such a buffer (the advanced dynamic compressor's stream).
    static PGMIO_BIT_VECTOR* adopting_malloc_buffer(uint64_t n_bits, unsigned char* data, PGMIO_BIT_VECTOR_TYPE type);
    // True when the bytes lie in a frame block or an adopted malloc'ed
    // buffer (not a new[] array of the vector's own).
    bool in_frame_block() const { return m_store != nullptr; }

    // Destination bits [dst_bit, dst_bit + n) become source bits [src_bit,
    // src_bit + n), inverted when `straight` is false.
    static void bit_copy(const unsigned char* src, uint64_t src_bit, unsigned char* dst, uint64_t dst_bit,
                         uint64_t n_bits, bool straight);
    // ORs source bits [src_bit, src_bit + n) into destination bits [dst_bit,
    // dst_bit + n); never clears a destination bit.
    static void bit_set(const unsigned char* src, uint64_t src_bit, unsigned char* dst, uint64_t dst_bit,
                        uint64_t n_bits);
    // Destination bit dst_bit + i becomes source bit src_bit + n - 1 - i (the
    // range in reversed order), inverted when `same_polarity` is false.
    static void reverse_bit_copy(const unsigned char* src, uint64_t src_bit, unsigned char* dst, uint64_t dst_bit,
                                 uint64_t n_bits, bool same_polarity);

    // The bits of every vector of the list in list order, packed with no gap;
    // a new PGMIO_GENERAL_BV_FRAME the caller owns.
    static PGMIO_BIT_VECTOR* bit_stitch(const std::deque<PGMIO_BIT_VECTOR*>& frames);
    // The bytes of every vector of the list in list order (each vector a
    // whole number of bytes), led by the total of data bits as a 32-bit
    // little-endian word when `with_count`; a new PGMIO_GENERAL_BV_FRAME the
    // caller owns. The count word is a format field: a total of 2^32 bits or
    // more with the count asked is an internal error, never a wrapped count.
    static PGMIO_BIT_VECTOR* byte_stitch(const std::deque<PGMIO_BIT_VECTOR*>& frames, bool with_count);
    // As byte_stitch, but the vectors are taken from the last of the list to
    // the first (a page's back-to-front list in file order), each vector's
    // bytes in their own order.
    static PGMIO_BIT_VECTOR* reverse_byte_stitch(const std::deque<PGMIO_BIT_VECTOR*>& frames, bool with_length);
    // The bytes reverse_byte_stitch would copy (without the count word), as
    // pieces that point into the vectors: valid while they live unchanged.
    // Empty vectors give no piece; vectors that lie one after the other in
    // memory (a frame block's, in the order it made them) give one.
    static PGMIO_BYTE_SPANS reverse_byte_spans(const std::deque<PGMIO_BIT_VECTOR*>& frames);

private:
    friend class PGMIO_FRAME_BLOCK;
    // n zero bits whose bytes lie at `bytes` inside `store` (one reference
    // of the store is the vector's).
    PGMIO_BIT_VECTOR(uint64_t n_bits, PGMIO_BIT_VECTOR_TYPE type, PGMIO_FRAME_STORE* store, unsigned char* bytes);
    // Lets go of the bytes: frees them, or drops the vector's reference to
    // its block.
    void release_data();

    // Vectors are copied only through the copy constructor.
    PGMIO_BIT_VECTOR& operator=(const PGMIO_BIT_VECTOR&) = delete;

    uint64_t m_bit_size = 0;
    unsigned char* m_data = nullptr;  // (m_bit_size + 7) / 8 bytes: owned, or in m_store
    PGMIO_FRAME_STORE* m_store = nullptr;  // the block the bytes lie in, or none
    uint32_t m_padding = 0;
    PGMIO_BIT_VECTOR_TYPE m_type = PGMIO_GENERAL_BV_FRAME;
    uint32_t m_n_valid_last_cmp_bits = 0;
    uint32_t m_fbgen_block_type = 0;
    bool m_advanced_family = false;
    bool m_encrypted_compressed = false;
    bool m_dev_cfg_encrypted_compressed = false;
    bool m_encrypted_only = false;
    bool m_dev_cfg_encrypted_only = false;
    bool m_compressed_only = false;
    bool m_dev_cfg_compressed_only = false;
};

// One block of fresh memory for the vectors a frame builder makes, laid one
// after the other in the order they are asked for, each at the next byte.
// A large block is a mapping of its own on small pages, which the kernel
// gives zeroed on first touch (no zero fill of ours and no allocator slot
// per frame: this is what a large image's tens of thousands of frames cost
// most); a small one is an ordinary zeroed array. A vector asked for when
// the block is full gets bytes of its own, as any other vector.
//
// Ownership: the handle and every vector in the block each hold one
// reference; the block's memory is returned when the last of them goes, so
// a vector kept past its list's life and the builder's handle dropped early
// are both sound. The vectors are the caller's to delete, one by one in any
// order, as any frame list's.
class PGMIO_EXPORT PGMIO_FRAME_BLOCK {
public:
    // Room for n_bytes of vector bytes; nothing is touched yet.
    explicit PGMIO_FRAME_BLOCK(uint64_t n_bytes);
    // Drops the handle's reference (the vectors keep the block alive).
    ~PGMIO_FRAME_BLOCK();
    PGMIO_FRAME_BLOCK(const PGMIO_FRAME_BLOCK&) = delete;
    PGMIO_FRAME_BLOCK& operator=(const PGMIO_FRAME_BLOCK&) = delete;

    // A new vector of n zero bits of the given type (as the constructor
    // with ones false makes it), its bytes the block's next (n + 7) / 8.
    PGMIO_BIT_VECTOR* new_vector(uint64_t n_bits, PGMIO_BIT_VECTOR_TYPE type);
    // Bytes not yet handed out.
    uint64_t get_room() const;
    // The block's next n_bytes not yet handed out (null when the room is
    // smaller), for a builder that stages data where its vectors will lie
    // before it asks for them. new_vector hands out zero bits: the builder
    // clears what it staged in a vector's bytes before asking for it.
    unsigned char* staging_room(uint64_t n_bytes);

private:
    PGMIO_FRAME_STORE* m_store;
};
