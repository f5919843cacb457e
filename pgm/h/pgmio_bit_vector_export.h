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
    // copy; type, padding, counts and markers stay.
    void adopt_data(uint64_t n_bits, unsigned char* data);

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
    // Empty vectors give no piece.
    static PGMIO_BYTE_SPANS reverse_byte_spans(const std::deque<PGMIO_BIT_VECTOR*>& frames);

private:
    // Vectors are copied only through the copy constructor.
    PGMIO_BIT_VECTOR& operator=(const PGMIO_BIT_VECTOR&) = delete;

    uint64_t m_bit_size = 0;
    unsigned char* m_data = nullptr;  // owned, (m_bit_size + 7) / 8 bytes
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
