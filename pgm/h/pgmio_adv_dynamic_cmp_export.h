// PGMIO_ADV_DYNAMIC_CMP: the byte-oriented compressor and decompressor of
// the advanced dynamic bitstream compression.
//
// A compressed stream is the header 00 02 00 00 followed by packets. Each
// packet starts with a header byte: bit 7 long form (a second byte L
// follows), bits 6-4 the packet type, bits 3-0 the low bits of the length.
// Length n = (bits 3-0) + 1 (short form, 1 to 16) or (L * 16 + bits 3-0) + 1
// (long form, 1 to 4096); the compressor writes the short form only for
// n < 16.
//
//   type 0  zero run                n bytes 0x00
//   type 1  zero run and one byte   n bytes 0x00, then the payload byte
//   type 2  repeated byte           n bytes of the payload byte
//   type 3  multiple variable       c payload bytes, each repeated r times;
//           short form bits 3-2 = c - 1, bits 1-0 = r - 1 (1 to 4 each);
//           long form adds (c - 1) / 4 in the high and (r - 1) / 4 in the
//           low nibble of L (1 to 64 each)
//   type 4  nibble                  n bytes in chunks of 16 (the last one
//           shorter): per chunk of k bytes, ceil(k / 4) mask bytes (bit 2i:
//           low nibble of byte i non-zero, bit 2i + 1: its high nibble),
//           then the non-zero nibbles two per byte, low nibble first
//   type 5  literal                 n payload bytes
//   type 6  zero run and two bytes  n bytes 0x00, then the two payload bytes
//   type 7  0xFF run                n bytes 0xFF
//
// In the four-byte-boundary variant every packet but the last covers a
// multiple of four output bytes and types 1 and 6 are not used.
//
// The compressor makes one forward pass over its input; packets are written
// in place into one growing output buffer, every write checked against its
// size. The decompressor reads only outside bytes it has checked: a first
// pass walks every packet, sums the output length in 64 bits and refuses
// (false) a stream whose packets run past its end, whose total exceeds
// 0xFFFFFFFF bytes or that breaks its variant's four-byte rules; the second
// pass writes an output of exactly that size.
//
// Callers: the conversion engine's advanced dynamic compression of a page's
// bitstream (compress, then decompress the copy and compare) and outside
// tools.
#pragma once

#include <cstdint>

#include "pgmio_export.h"

class PGMIO_EXPORT PGMIO_ADV_DYNAMIC_CMP {
public:
    // Largest run length of a multiple-variable group and the most values a
    // group holds.
    static constexpr uint32_t MULTIPLE_VARIABLE_SIZE = 64;
    // Bytes and nibbles of one nibble chunk.
    static constexpr uint32_t NIBBLE_PACKET_BYTE_SIZE = 16;
    static constexpr uint32_t NIBBLE_PACKET_NIBBLE_SIZE = 32;

    // Keeps `input` (not owned, `input_size` bytes); `four_bytes_boundary`
    // selects the four-byte-boundary variant for both directions.
    PGMIO_ADV_DYNAMIC_CMP(const unsigned char* input, uint32_t input_size, bool four_bytes_boundary);
    // Copies hold every field and their own copy of the output; the input
    // stays shared (it is never owned).
    PGMIO_ADV_DYNAMIC_CMP(const PGMIO_ADV_DYNAMIC_CMP& other);
    PGMIO_ADV_DYNAMIC_CMP& operator=(const PGMIO_ADV_DYNAMIC_CMP& other);
    virtual ~PGMIO_ADV_DYNAMIC_CMP();

    // Compresses the input into a new output (the previous one is freed
    // first). False when the input is absent or empty, or when the stream
    // would exceed 0xFFFFFFFF bytes; the output is then empty.
    bool compress_data();
    // Decompresses the input into a new output (the previous one is freed
    // first). False when the input is absent, 4 bytes or shorter, does not
    // start with 00 02 00 00 while the header check is on, or is not a
    // whole stream of this variant (see above); the output is then empty.
    bool decompress_data();

    // The result of the last operation (owned by this object; null when
    // empty) and its size in bytes.
    unsigned char* get_output_data() const { return m_output; }
    uint32_t get_output_data_size() const { return m_output_size; }
    // Hands the output (malloc'ed; null when empty) to the caller, who frees
    // it with free(); this object's output is then empty.
    unsigned char* take_output_data() {
        unsigned char* output = m_output;
        m_output = nullptr;
        m_output_size = 0;
        return output;
    }

    // Replaces the input (not owned).
    void set_input_data_and_size(const unsigned char* input, uint32_t input_size);
    // Switches the decompressor's check of the stream header (on after
    // construction).
    void set_check_dcmp_header(bool check) { m_check_header = check; }
    // Frees the output and sets its size to 0.
    void reset_all();

protected:
    // Sets the zero-nibble counter to 0.
    void reset_nibble_count() { m_nibble_count = 0; }

private:
    class COMPRESSOR;

    const unsigned char* m_input = nullptr;
    uint32_t m_input_size = 0;
    unsigned char* m_output = nullptr;  // malloc'ed
    uint32_t m_output_size = 0;
    bool m_four_bytes_boundary = false;
    bool m_check_header = true;
    // Zero nibbles counted by the last nibble-sparseness check.
    uint32_t m_nibble_count = 0;
};
