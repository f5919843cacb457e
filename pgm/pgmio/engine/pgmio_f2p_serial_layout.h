// Data-frame layouts of the frame-based families and the filler that puts an
// image's frame into a frame vector (the column gather of
// pgmio_f2p_serial_kernels.h for the whole bitstream).
//
//   START_COLUMN  start bit, frame data in column order (GORRAN1K, TRENN*)
//   START_ROW     start bit, rows of the frame from the top down (YLVER*,
//                 MEVO, FERROW_ARM)
//   REVERSED      word lines of an 8- or 32-bit control block, the last line
//                 first, rows from the top of the frame's data down
//   FORWARD       word lines, rows up from above the EDCRC rows, after the
//                 start pad words (ORMANDV, ORMANDVGZ, WENDRALV, DRAVONV)
//
// Callers: pgmio_f2p_serial*.cpp and their tests.
#pragma once

#include <cstdint>
#include <vector>

#include "pgmio_enums.h"
#include "pgmio_f2p_serial_kernels.h"

namespace pgmio_f2p_serial {

enum class LAYOUT { NONE, START_COLUMN, START_ROW, REVERSED, FORWARD };

// By the device's user family; NONE for a family of no frame layout.
LAYOUT layout_of(DEV_FAMILY_ENUM user_family);

// The counts a data frame is made from.
struct GEOMETRY {
    LAYOUT layout = LAYOUT::NONE;
    uint32_t width = 8;                // control-block width w
    uint32_t frame_bits = 0;           // F
    uint32_t n_frames = 0;             // N
    uint32_t edcrc_bits = 0;           // e
    uint32_t parallel_frame_size = 0;  // P
    const uint32_t* padding = nullptr; // t[k], w entries
};

// Fills frames of one image in order of their index (frame i reads column
// N - 1 - i, or i for FORWARD), gathering blocks of columns as it goes.
class FRAME_DATA {
public:
    FRAME_DATA(const GEOMETRY& g, const unsigned char* image, uint64_t image_bytes);

    // ORs frame i's data bits into `frame` (frame_bits bits, zeroed where the
    // data go): bits 1 to F for the start-bit layouts, else bit k of words
    // t[k] + 1 + pad words on.
    void fill(unsigned char* frame, uint64_t frame_bits, uint32_t frame_index, uint32_t start_pad_words);
    // The same with the frame's image column given (frame_bits rows, row r at
    // bit r, the bits past them 0, as scatter_row_band stores it) instead of
    // gathered from the image.
    void fill(unsigned char* frame, uint64_t frame_bits, uint32_t frame_index, uint32_t start_pad_words,
              const uint64_t* column);
    // Column N - 1 - i read from row period - 1 down (bit x = row period - 1 -
    // x), repeated with that period up to `total` bits.
    const uint64_t* reversed_column(uint32_t frame_index, uint64_t period, uint64_t total);
    // B(k): where line k's data start in the frame's sequence.
    uint64_t line_base(uint32_t line) const { return m_base[line]; }
    uint64_t reversed_bytes() const { return m_reversed.size() * 8; }

private:
    // Image column `column`: the one the caller gave, or the walk's.
    const uint64_t* column_at(uint64_t column);

    GEOMETRY m_g;
    const unsigned char* m_image;
    uint64_t m_image_bytes;
    COLUMN_WALK m_walk;
    std::vector<uint64_t> m_base;
    uint64_t m_line_bits = 0;
    std::vector<uint64_t> m_reversed;
    const uint64_t* m_given = nullptr;
};

}  // namespace pgmio_f2p_serial
