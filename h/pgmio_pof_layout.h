// The page-level steps between the engine's frame lists and a written
// programmer object file: EPROM bit slicing of one page's column frame lists
// into a page block, the remote and local update programming file, and the
// bit-boundary (zero-nibble) compression of an image.
//
// Callers: the page writer (slicing), the update-file writer and the engine
// (the update file through its seam, compression directly). Defined in
// pgm/pgmio/flash/pgmio_pof_slice.cpp, pgmio_pof_rmt_upd.cpp and
// pgmio_pof_compress.cpp. Internal to vellum (not exported).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

class PGMIO_BITFIELD;
class PGMIO_BIT_VECTOR;
class PGMIO_CCF;
class PGMIO_LOGICAL_ADDR_DATA;
class PGMIO_LOGICAL_PAGE;

// Interleaves the frame lists of the setup's current page, one per data line
// (columns.size() is the scheme's width, at most 8), into one page block,
// which it stores through `block` (the caller owns it). Legacy configuration
// devices are filled per device, enhanced ones may be compressed, serial
// flashes get their read padding. skip_first_frame drops the first frame
// where the device asks for it; serial_mode is the serial mode information.
// False after posting the failure.
bool pgmio_slice_eprom_bits(const std::vector<std::deque<PGMIO_BIT_VECTOR*>>& columns,
                            PGMIO_LOGICAL_ADDR_DATA*& block, PGMIO_CCF* setup, bool skip_first_frame,
                            uint32_t serial_mode);
// The frame lists of every column of `page`, as pgmio_slice_eprom_bits
// takes them.
std::vector<std::deque<PGMIO_BIT_VECTOR*>> pgmio_page_columns(const PGMIO_LOGICAL_PAGE& page);
// A new vector of the frame's bit count and kind holding its bits (and its
// generator block kind with `with_block_type`); the caller owns it.
PGMIO_BIT_VECTOR* pgmio_copy_frame(const PGMIO_BIT_VECTOR& frame, bool with_block_type);

// Writes the update programmer object file of a two-page remote or local
// update setup (and its difference file when the setup names one). False
// after posting the failure; nothing is written then.
bool pgmio_write_rmt_upd_pof(std::vector<PGMIO_LOGICAL_PAGE*>& pages, PGMIO_CCF* setup);

// Compresses `source` from start_bit_offset (a multiple of 8; the bits before
// it are copied) in groups of pcn packets of pcn bits, each group led by a
// pcn-bit header, into a new image "Programmer" stored through `result` (the
// caller owns it). When that does not shorten the data, *result is a plain
// copy of the source. n_bit_alignment (0: none, else a multiple of pcn) makes
// the compressed length a multiple of it; keep_last_zeros_raw,
// last_word_rule and zero_filled_headers select the variants. True.
bool pgmio_compress_bitfield(const PGMIO_BITFIELD* source, uint32_t start_bit_offset, PGMIO_BITFIELD** result,
                             int32_t* last_group_bits, uint32_t pcn, uint32_t n_bit_alignment,
                             bool keep_last_zeros_raw, bool last_word_rule, bool zero_filled_headers);

// The same compression measured before it is written, for a caller that
// puts the result in a buffer of its own: the constructor checks the
// arguments as pgmio_compress_bitfield does and measures the output (a
// quick pass that writes nothing); write() then puts the prefix and the
// compressed bits into a zeroed buffer of (bit_size() + 7) / 8 bytes,
// leaving the bits past bit_size() as they are. `src` holds src_bytes bytes
// and must outlive the object.
class PGMIO_ZERO_PACKET_COMPRESSION {
public:
    struct ARGS {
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

    PGMIO_ZERO_PACKET_COMPRESSION(const unsigned char* src, uint64_t src_bytes, uint64_t src_bits,
                                  uint32_t start_bit_offset, uint32_t pcn, uint32_t n_bit_alignment,
                                  bool keep_last_zeros_raw, bool last_word_rule, bool zero_filled_headers);

    // True when the compressed data are shorter than the source.
    bool shortens() const { return m_shortens; }
    // The compressed length in bits (prefix included) when shortens(), else
    // the source's.
    uint64_t bit_size() const { return m_bit_size; }
    int32_t last_group_bits() const { return m_last_group_bits; }
    // Only when shortens().
    void write(unsigned char* dst) const;

private:
    ARGS m_args;
    uint64_t m_bit_size = 0;
    uint64_t m_n_zero = 0;      // aligned variant: zero packets of the data
    uint64_t m_n_required = 0;  // and those kept raw
    int32_t m_last_group_bits = 0;
    bool m_shortens = false;
};
