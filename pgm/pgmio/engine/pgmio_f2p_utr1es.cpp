// The UTR1ES bitstream of the early engineering samples of the USTREL family
// (PGMIO_F2P::create_utr1es_adjusted_bitstream, create_utr1es_bitstream,
// make_utr1es_cff_frame): the option frame, twelve CFF frames with every
// byte sent four times, one data frame per image column with its 16-bit
// frame CRC, and the postamble, all with the frame constants of the
// production device "lx3v85"; the element's CRAM CRC is accumulated over the
// data frames with calculate_utr_cram_crc (pgmio_f2p_crc.cpp).
//
// Data frames are filled by the serial builders' word-wide gather
// (pgmio_f2p_serial_layout.h): frame i reads image column N - 1 - i from its
// top row down, line 7 taking the topmost rows, and its lines are spread over
// the frame's bytes with byte transposes, so no image bit is read on its own.
//
// Callers: the serial and FPP builders hand an element whose builder has the
// engineering-sample flag to create_utr1es_adjusted_bitstream through the
// engine's seam (h/pgmio_f2p_seam.h); the suite's tools call the members
// directly.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_f2p_serial_kernels.h"
#include "pgmio_f2p_serial_layout.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"
#include "pgmio_owned_push.h"

namespace k = pgmio_f2p_serial;

namespace {

// Image bits of one data frame, and the rows of one bit line.
constexpr uint32_t FRAME_ROWS = 1440;
constexpr uint32_t LANE_ROWS = 180;
constexpr uint32_t LINES = 8;
// CFF bits of lines 0 to 7; each line's bits end at bit 2995 of its lane.
constexpr uint32_t CFF_LANE_LENGTHS[LINES] = {1980, 1320, 2203, 1320, 1980, 1320, 2071, 1452};
constexpr uint64_t CFF_LANE_END = 2995;
constexpr uint32_t CFF_FRAMES = 12;
// Copies of each byte in a CFF frame.
constexpr uint64_t CFF_REPEAT = 4;
constexpr uint32_t FRAME_CRC_BITS = 16;
// Option-register bit that switches the CRAM CRC off.
constexpr unsigned CRAM_CRC_OFF_BIT = 9;

void append_one_bits(PGMIO_F2P::BV_LIST* list, uint64_t n_bits) {
    pgmio_push_back_owned(*list, std::make_unique<PGMIO_BIT_VECTOR>(n_bits, true, PGMIO_POSTAMBLE));
}

}  // namespace

void PGMIO_F2P::create_utr1es_adjusted_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report) const {
    pgmio_debug(2, "%s", "Creating dravon bitstream");
    // A database without the production device is a broken installation:
    // the builder checks that every die-1116 device has it.
    const ZOD_AVOICE* production = ZOD_AVOICE_INDEX::lookup_device("lx3v85");
    F2P_REQUIRE(production != nullptr, "lx3v85 device != NULL");
    PGMIO_F2P builder(production, "lx3v70b912g2es");
    builder.set_device_id(3);
    builder.create_utr1es_bitstream(element, report);
}

void PGMIO_F2P::create_utr1es_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report) const {
    BV_LIST* list = element->get_bv_list(0);
    F2P_REQUIRE(list != nullptr, "bit_vector_list != NULL");
    pgmio_debug(2, "%s", "Creating bitstream");
    const size_t option_index = list->size();
    const PGMIO_BITFIELD* image = element->get_bitfield();
    F2P_REQUIRE(image != nullptr, "bitfield != 0");
    const uint32_t option_reg = image->get_option_reg();

    // The frame constants come from the device database: the frame must hold
    // the P data bytes after byte 0, and the frame CRC after the F data bits.
    F2P_REQUIRE(m_cb_data_width == LINES, "m_cb_data_width == 8");
    const uint64_t p = m_parallel_frame_size;
    const uint64_t f = m_frame_bits;
    const uint64_t frame_bits = uint64_t(m_frame_padding_bits) + f;
    const uint64_t c = m_n_serial_crc_bits;
    const uint64_t s = m_n_serial_start_bits;
    F2P_REQUIRE(frame_bits >= 8 * (p + 1) && m_frame_padding_bits >= 8 + FRAME_CRC_BITS &&
                    m_frame_padding_bits >= c + s,
                "frame holds 8 + F + 16 bits and bytes 1 to P");

    const bool ustrel = m_device->get_family_type() == DEV_FAMILY_USTREL;
    bool accumulate = false;
    if (ustrel) {
        F2P_REQUIRE(p >= LANE_ROWS, "m_parallel_frame_size >= 180");
        for (uint32_t line = 0; line < LINES; ++line)
            F2P_REQUIRE(m_parallel_padding_bits[line] <= LANE_ROWS, "m_parallel_padding_bits[k] <= 180");
        accumulate = ((option_reg >> CRAM_CRC_OFF_BIT) & 1u) == 0;
        pgmio_push_back_owned(*list, std::make_unique<PGMIO_BIT_VECTOR>(uint64_t(m_num_header_bits) + frame_bits, false,
                                                                        PGMIO_GENERAL_BV_FRAME));
        make_utr1es_cff_frame(element);
    }

    // Frame i takes image column N - 1 - i: line k fills bytes P - 179 +
    // t[k] to P with rows from the top down, line 7 the topmost.
    const uint64_t n = image->get_qword_bit_size() / FRAME_ROWS;
    k::GEOMETRY g;
    g.layout = k::LAYOUT::REVERSED;
    g.width = LINES;
    g.frame_bits = FRAME_ROWS;
    g.n_frames = uint32_t(n);
    g.parallel_frame_size = LANE_ROWS;
    g.padding = m_parallel_padding_bits;
    const unsigned char* image_data = image->get_base_address();
    k::FRAME_DATA data(g, image_data, image_data != nullptr ? image->get_byte_size() : 0);
    const uint32_t start_pad_words = uint32_t(p - LANE_ROWS);
    uint32_t accumulator = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < n; ++i) {
        auto frame = std::make_unique<PGMIO_BIT_VECTOR>(frame_bits, false, PGMIO_GENERAL_BV_FRAME);
        unsigned char* fd = frame->get_base_address();
        if (ustrel) data.fill(fd, frame_bits, uint32_t(i), start_pad_words);
        const uint32_t crc = calculate_crc(fd, 8, f, PGMIO_CRC_FRAME);
        if (accumulate) calculate_utr_cram_crc(fd, 8, uint16_t(n - i - 1), f, &accumulator);
        k::write_field(fd, 8 + f, FRAME_CRC_BITS, crc);
        k::set_ones(fd, f + c + s, frame_bits);
        frame->set_padding(uint32_t(m_frame_padding_bits - c - s));
        pgmio_push_back_owned(*list, std::move(frame));
    }

    // Without data frames there is no CRAM CRC to store or report.
    const bool has_cram_crc = accumulate && n > 0;
    const uint32_t cram_crc = has_cram_crc ? pgmio_f2p_forced_cram_crc(accumulator) : 0xFFFFFFFFu;
    element->set_bv_list_crc_value(cram_crc);
    // Only a USTREL builder appends the option frame to fill.
    if (ustrel) make_option_frame((*list)[option_index], element, 0xFFFFFFFFu, false, false, false, true);
    if (report && has_cram_crc) report->push_back(pgmio_format("CRAM CRC = 0x%08X", cram_crc));

    const uint64_t postamble = m_num_device_postamble_bits;
    if (postamble > 16) append_one_bits(list, postamble - 16);
    const int pad_bytes = cfg_get_int_value("PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES", 0);
    if (pad_bytes > 0) append_one_bits(list, uint64_t(pad_bytes) * 8);
    if (postamble > 0) append_one_bits(list, std::min<uint64_t>(postamble, 16));
}

void PGMIO_F2P::make_utr1es_cff_frame(PGM_CHAIN_ELEMENT* element) const {
    BV_LIST* list = element->get_bv_list(0);
    F2P_REQUIRE(list != nullptr, "bit_vector_list != NULL");
    const uint64_t p = m_parallel_frame_size;
    const uint64_t f = m_frame_bits;
    const uint64_t frame_bits = uint64_t(m_frame_padding_bits) + f;
    F2P_REQUIRE(m_cb_data_width == LINES, "m_cb_data_width == 8");
    F2P_REQUIRE(CFF_FRAMES * p >= CFF_LANE_END, "12 * m_parallel_frame_size >= 2995");
    F2P_REQUIRE(CFF_REPEAT * frame_bits >= 8 * (CFF_REPEAT * p + 12) && frame_bits >= 8 + f,
                "CFF frame holds 4 x P + 12 bytes");

    // Line k holds its CFF bits at bits 2995 - L[k] to 2994; the CFF area
    // gives line 7's bits first. Bits past the area read 0.
    const PGMIO_BITFIELD* image = element->get_bitfield();
    const unsigned char* cff = image != nullptr ? image->get_cff_base_address() : nullptr;
    const uint64_t cff_bits = cff != nullptr ? image->get_cff_bit_size() : 0;
    const uint64_t line_bytes = (CFF_FRAMES * p + 7) / 8;
    std::vector<unsigned char> lanes(LINES * line_bytes, 0);
    uint64_t offset = 0;
    for (uint32_t line = LINES; line-- > 0;) {
        const uint32_t length = CFF_LANE_LENGTHS[line];
        const uint64_t held = offset < cff_bits ? std::min<uint64_t>(length, cff_bits - offset) : 0;
        k::or_bits(lanes.data() + line * line_bytes, CFF_LANE_END - length, cff, (cff_bits + 7) / 8, int64_t(offset),
                   held);
        offset += length;
    }

    // The 1-byte form of frame n (bit k of byte j + 1 is line k's bit n P +
    // j) gives the CRC; the frame sends each of its bytes four times.
    std::vector<unsigned char> form((frame_bits + 7) / 8);
    k::LINE lines[LINES];
    for (uint32_t line = 0; line < LINES; ++line) {
        lines[line].source = lanes.data() + line * line_bytes;
        lines[line].source_bytes = line_bytes;
        lines[line].first_word = 1;
        lines[line].n_words = p;
    }
    for (uint32_t n = 0; n < CFF_FRAMES; ++n) {
        std::fill(form.begin(), form.end(), 0);
        for (k::LINE& line : lines) line.source_bit = int64_t(n * p);
        k::interleave_lines(form.data(), frame_bits / LINES, LINES, lines);
        const uint32_t crc = calculate_crc(form.data(), 8, f, PGMIO_CRC_FRAME);
        auto frame = std::make_unique<PGMIO_BIT_VECTOR>(CFF_REPEAT * frame_bits, false, PGMIO_GENERAL_BV_FRAME);
        unsigned char* out = frame->get_base_address();
        for (uint64_t i = 0; i < p; ++i) std::memset(out + CFF_REPEAT * (i + 1), form[i + 1], CFF_REPEAT);
        std::memset(out + CFF_REPEAT * (p + 1), int(crc & 0xFFu), CFF_REPEAT);
        std::memset(out + CFF_REPEAT * (p + 2), int((crc >> 8) & 0xFFu), CFF_REPEAT);
        pgmio_push_back_owned(*list, std::move(frame));
    }
}
