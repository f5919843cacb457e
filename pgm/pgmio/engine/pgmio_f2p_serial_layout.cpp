// Data-frame layouts of the frame-based families and the filler that puts an
// image's frame into a frame vector (pgmio_f2p_serial_layout.h).
// Callers: pgmio_f2p_serial*.cpp.
#include "pgmio_f2p_serial_layout.h"

#include <algorithm>

namespace k = pgmio_f2p_serial;

// ---------------------------------------------------------------------------
// Frame data of the four layouts.
// ---------------------------------------------------------------------------

pgmio_f2p_serial::LAYOUT pgmio_f2p_serial::layout_of(DEV_FAMILY_ENUM family) {
    // A family missing from these lists gets NONE, and fill then returns with the frame untouched,
    // so a new frame-based family has to be added to the group whose bit order it shares.
    switch (family) {
    case DEV_FAMILY_GORRAN1K:
    case DEV_FAMILY_TRENN10K:
    case DEV_FAMILY_TRENN10KA:
    case DEV_FAMILY_TRENN10KB:
    case DEV_FAMILY_TRENN10KE:
    case DEV_FAMILY_TRENN6K:
        return LAYOUT::START_COLUMN;
    case DEV_FAMILY_YLVER20K:
    case DEV_FAMILY_YLVER20KC:
    case DEV_FAMILY_YLVER20KE:
    case DEV_FAMILY_YLVERII:
    case DEV_FAMILY_MEVO:
    case DEV_FAMILY_FERROW_ARM:
        return LAYOUT::START_ROW;
    case DEV_FAMILY_DUNMIREL:
    case DEV_FAMILY_ORMANDIIGZ:
    case DEV_FAMILY_SELTROVE:
    case DEV_FAMILY_RILK:
    case DEV_FAMILY_WENDRAL10LP:
    case DEV_FAMILY_WENDRALII:
    case DEV_FAMILY_WENDRALIVE:
    case DEV_FAMILY_MAZRIN:
    case DEV_FAMILY_FENNICK:
    case DEV_FAMILY_DRAVONIIGX:
    case DEV_FAMILY_DRAVONIIGXLITE:
    case DEV_FAMILY_DRUVAN:
    case DEV_FAMILY_LNQ:
    case DEV_FAMILY_OSPEL:
    case DEV_FAMILY_VINTRY:
    case DEV_FAMILY_USTREL:
        return LAYOUT::REVERSED;
    case DEV_FAMILY_ORMANDV:
    case DEV_FAMILY_ORMANDVGZ:
    case DEV_FAMILY_WENDRALV:
    case DEV_FAMILY_DRAVONV:
        return LAYOUT::FORWARD;
    default:
        return LAYOUT::NONE;
    }
}

// The geometry is copied but its padding array and the image are kept as pointers, so both must
// outlive this object. The loop below reads padding whatever the layout, so the start-bit layouts
// need width entries too, unless width is 0.
pgmio_f2p_serial::FRAME_DATA::FRAME_DATA(const GEOMETRY& g, const unsigned char* image, uint64_t image_bytes)
    : m_g(g), m_image(image), m_image_bytes(image_bytes),
      m_walk(image, image_bytes, g.n_frames, g.frame_bits, g.layout != LAYOUT::FORWARD) {
    const uint32_t w = g.width;
    m_base.assign(w, 0);
    // B(k): the data bits of the lines after k (plus e for the forward
    // lines, whose data rows start above the EDCRC rows).
    uint64_t after = 0;
    for (uint32_t line = w; line-- > 0;) {
        m_base[line] = after + (g.layout == LAYOUT::FORWARD ? g.edcrc_bits : 0);
        after += g.parallel_frame_size - g.padding[line];
    }
    m_line_bits = after;
    // Needs edcrc_bits no larger than frame_bits, as the subtraction is unsigned.
    const uint64_t period = g.layout == LAYOUT::REVERSED ? g.frame_bits - g.edcrc_bits : g.frame_bits;
    // Sized once for the longer of one period and all the lines' bits, plus a spare word: 130 bits
    // take 3 + 1 words. reversed_column never grows it, so its total must fit.
    m_reversed.assign((std::max<uint64_t>(period, m_line_bits) + 63) / 64 + 1, 0);
}

const uint64_t* pgmio_f2p_serial::FRAME_DATA::reversed_column(uint32_t frame_index, uint64_t period,
                                                              uint64_t total) {
    // frame_index must be below n_frames, or the unsigned subtraction wraps.
    const uint64_t* column = column_at(m_g.n_frames - 1 - frame_index);
    // Only the period's rows are read, from its top row down; the words the
    // cyclic copy fills start clear.
    const uint64_t words = (period + 63) / 64;
    k::reverse_bits(column, period, m_reversed.data());
    // With period 100 and total 130, bit 0 is row 99, bit 99 is row 0, and bits 100 to 129 repeat
    // rows 99 down to 70.
    if (total > period) {
        std::fill(m_reversed.begin() + int64_t(words), m_reversed.end(), 0);
        k::extend_cyclic(m_reversed.data(), period, total);
    }
    // The buffer is shared by all calls, so the next call overwrites this result.
    return m_reversed.data();
}

const uint64_t* pgmio_f2p_serial::FRAME_DATA::column_at(uint64_t column) {
    // A given column is used whatever index is asked for, so the caller must pass the one this
    // frame reads.
    return m_given != nullptr ? m_given : m_walk.column(column);
}

void pgmio_f2p_serial::FRAME_DATA::fill(unsigned char* frame, uint64_t frame_bits, uint32_t frame_index,
                                        uint32_t start_pad_words, const uint64_t* column) {
    m_given = column;
    fill(frame, frame_bits, frame_index, start_pad_words);
    // Cleared so that a later fill without a column gathers from the image again instead of
    // following an old pointer.
    m_given = nullptr;
}

void pgmio_f2p_serial::FRAME_DATA::fill(unsigned char* frame, uint64_t frame_bits, uint32_t frame_index,
                                        uint32_t start_pad_words) {
    const GEOMETRY& g = m_g;
    const uint32_t w = g.width;
    switch (g.layout) {
    case LAYOUT::NONE:
        return;
    case LAYOUT::START_COLUMN:
        // The frame's data lie in the image one after the other.
        k::or_bits(frame, 1, m_image, m_image_bytes, int64_t(uint64_t(g.n_frames - 1 - frame_index) * g.frame_bits),
                   g.frame_bits);
        return;
    case LAYOUT::START_ROW: {
        // Total equals the period, so nothing is repeated: row F - 1 lands on frame bit 1 and row
        // 0 on bit F.
        const uint64_t* r = reversed_column(frame_index, g.frame_bits, g.frame_bits);
        k::or_bits(frame, 1, reinterpret_cast<const unsigned char*>(r), m_reversed.size() * 8, 0, g.frame_bits);
        return;
    }
    case LAYOUT::REVERSED:
    case LAYOUT::FORWARD: {
        const unsigned char* source;
        uint64_t source_bytes;
        if (g.layout == LAYOUT::REVERSED) {
            // Rows from F - e up are left out of the period; lines needing more bits than it holds
            // wrap round to its top row.
            const uint64_t* r = reversed_column(frame_index, g.frame_bits - g.edcrc_bits, m_line_bits);
            source = reinterpret_cast<const unsigned char*>(r);
            source_bytes = m_reversed.size() * 8;
        } else {
            // Read in place without reversing; m_base already skips the first e rows.
            source = reinterpret_cast<const unsigned char*>(column_at(frame_index));
            source_bytes = uint64_t(m_walk.words_per_column()) * 8;
        }
        // Bounds the control-block width at 32.
        k::LINE lines[32];
        for (uint32_t line = 0; line < w; ++line) {
            lines[line].source = source;
            lines[line].source_bytes = source_bytes;
            lines[line].source_bit = int64_t(m_base[line]);
            // First word plus count is P + 1 + pad words for each line, so padded lines start
            // later and all end together: with P = 100 and 2 pad words, t = 3 gives words 6 to 102
            // and t = 0 gives 3 to 102.
            lines[line].first_word = g.padding[line] + 1 + start_pad_words;
            lines[line].n_words = g.parallel_frame_size - g.padding[line];
        }
        // Here frame_bits is the length of the whole frame vector, not the geometry's F, so the
        // quotient is its count of w-bit words.
        k::interleave_lines(frame, frame_bits / w, w, lines);
        return;
    }
    }
}

