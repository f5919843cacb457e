// The frame builder's CRCs (PGMIO_F2P, conversion engine): the CRC selector
// calculate_crc with its 8-bit, 16-bit and 32-bit algorithms, the
// error-detection CRC (EDCRC) of a frame with its embedded-RAM and LUT-RAM
// handling, the CRC over processor-system data, the builder's CRC-16 tables
// with their one-byte step, and the CRAM CRC of the frames of the families
// without EDCRC.
//
// Every CRC here is a reflected one fed least significant bit first, so all
// of them run on the one table-driven engine (platform/progshared/
// crc_engine.h) over bit ranges: a partial first or last byte is one table
// step, whole bytes run at the engine's speed. Nothing is fed a bit at a
// time; the literal bit-by-bit formulas live in the tests as the reference.
// The EDCRC of the forward families reads a frame in line order (all P words'
// top bit, then the next bit, ...): the frame's P x w block is transposed
// into line order (SSE2 byte-sign masks on x86-64, 8 x 8 bit-matrix
// transposes elsewhere and for the last words), packed into one stream when
// P is not a multiple of 8, and run through the table CRC once. The CRAM
// CRC gathers each row byte of the eight bit lines with byte masks and
// clears the embedded-RAM rows by ranges.
//
// Callers: the serial and FPP builders (frame CRCs, EDCRCs, CRAM CRC), the
// option-frame makers and modify_option_frame (option-frame CRC), the
// constructor (compute_crc_tables), partial reconfiguration
// (calculate_edcrc_for_pr) and the suite's tools (exported members).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_serial_layout.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"
#include "progshared/progshared.h"

namespace {

// The 8-bit CRC: x^8 + x^4 + 1 (0x88 reflected).
const PGMIO_CRC& crc8_engine() {
    static const PGMIO_CRC engine(PGMIO_CRC_MODEL{8, 0x11, 0xFF, true, true, 0});
    return engine;
}

// The 32-bit CRC of the EDCRC and the processor-system data: 0xF4ACFB13
// (0xC8DF352F reflected), the polynomial of CRC-32/AUTOSAR.
const PGMIO_CRC& crc32_engine() {
    static const PGMIO_CRC engine(pgmio_crc_models::CRC32_AUTOSAR);
    return engine;
}

// The CRAM CRC: 0x04C11DB7 (0xEDB88320 reflected), no final inversion.
const PGMIO_CRC& cram_crc_engine() {
    static const PGMIO_CRC engine(pgmio_crc_models::CRC32_JAMCRC);
    return engine;
}

// The reflected CRC-16 of polynomial 0x8005 (0xA001 reflected), whose byte
// table is the builder's CRC-16 table.
const PGMIO_CRC& crc16_engine() {
    static const PGMIO_CRC engine(pgmio_crc_models::CRC16_MODBUS);
    return engine;
}

uint32_t reverse32(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// A little-endian 64-bit load or store of the host's word (bit k of the
// value is bit k % 8 of byte k / 8).
uint64_t le64(uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(v);
#else
    return v;
#endif
}

// Transposes the 8 x 8 bit matrix whose row r is byte r (bit c of a row is
// column c): afterwards byte c holds, at bit r, bit c of the former byte r.
uint64_t transpose8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

// Rows of `lines` (ceil(words / 8) bytes each): row w - 1 - n holds bit n of
// words 0 .. words - 1 of `base` (word i at byte i * w / 8), word i at bit
// i. On x86-64 sixteen bytes at a time: SSE2's byte-sign mask gives one
// bit of 16 bytes, shifting the lanes by one brings the next bit up; the
// bytes of 32-bit words are first sorted by byte lane with unpacks. The
// words after the last whole block take 8 x 8 bit-matrix transposes.
void transpose_to_lines(const unsigned char* base, uint64_t width, uint64_t words, unsigned char* lines) {
    const uint64_t word_bytes = width / 8;
    const uint64_t line_bytes = (words + 7) / 8;
    auto row = [&](uint64_t line) { return lines + (width - 1 - line) * line_bytes; };
    uint64_t done = 0;  // words transposed, a multiple of 8
#if defined(__x86_64__)
    if (width == 8) {
        for (; done + 16 <= words; done += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + done));
            for (int bit = 7; bit >= 0; --bit) {
                const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(v));
                unsigned char* out = row(static_cast<uint64_t>(bit)) + done / 8;
                out[0] = static_cast<unsigned char>(mask);
                out[1] = static_cast<unsigned char>(mask >> 8);
                v = _mm_slli_epi64(v, 1);
            }
        }
    } else if (width == 32) {
        for (; done + 8 <= words; done += 8) {
            const unsigned char* p = base + done * 4;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            // Bytes of words 0-3 and 4-7 into lane order: (lane 0 of words
            // 0-7, lane 1 of words 0-7) and (lane 2, lane 3).
            const __m128i t0 = _mm_unpacklo_epi8(a, b), t1 = _mm_unpackhi_epi8(a, b);
            const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
            __m128i low = _mm_unpacklo_epi8(u0, u1), high = _mm_unpackhi_epi8(u0, u1);
            for (int bit = 7; bit >= 0; --bit) {
                const auto m0 = static_cast<uint32_t>(_mm_movemask_epi8(low));
                const auto m1 = static_cast<uint32_t>(_mm_movemask_epi8(high));
                const uint64_t group = done / 8;
                row(static_cast<uint64_t>(bit))[group] = static_cast<unsigned char>(m0);
                row(static_cast<uint64_t>(bit) + 8)[group] = static_cast<unsigned char>(m0 >> 8);
                row(static_cast<uint64_t>(bit) + 16)[group] = static_cast<unsigned char>(m1);
                row(static_cast<uint64_t>(bit) + 24)[group] = static_cast<unsigned char>(m1 >> 8);
                low = _mm_slli_epi64(low, 1);
                high = _mm_slli_epi64(high, 1);
            }
        }
    }
#endif
    for (uint64_t lane = 0; lane < word_bytes; ++lane) {
        for (uint64_t group = done / 8; group < line_bytes; ++group) {
            const uint64_t first_word = group * 8;
            const uint64_t n = std::min<uint64_t>(8, words - first_word);
            uint64_t rows = 0;
            for (uint64_t j = 0; j < n; ++j) rows |= uint64_t{base[(first_word + j) * word_bytes + lane]} << (8 * j);
            const uint64_t columns = transpose8(rows);
            for (uint64_t bit = 0; bit < 8; ++bit)
                row(lane * 8 + bit)[group] = static_cast<unsigned char>(columns >> (8 * bit));
        }
    }
}

// n_bits bits of src from bit first_bit on, to dst from bit 0 on; the bits
// of dst's last byte past them are 0. Bytes are shifted together; no byte of
// src past the range is read.
void copy_bit_range(unsigned char* dst, const unsigned char* src, uint64_t first_bit, uint64_t n_bits) {
    if (n_bits == 0) return;
    const unsigned char* p = src + first_bit / 8;
    const unsigned shift = static_cast<unsigned>(first_bit % 8);
    const uint64_t out_bytes = (n_bits + 7) / 8;
    const uint64_t in_bytes = (shift + n_bits + 7) / 8;  // bytes of src the range touches
    if (shift == 0) {
        std::memcpy(dst, p, out_bytes);
    } else {
        for (uint64_t i = 0; i < out_bytes; ++i) {
            const unsigned high = i + 1 < in_bytes ? p[i + 1] : 0u;
            dst[i] = static_cast<unsigned char>((p[i] >> shift) | (high << (8 - shift)));
        }
    }
    if (n_bits % 8 != 0) dst[out_bytes - 1] &= static_cast<unsigned char>((1u << (n_bits % 8)) - 1u);
}

// Per-thread scratch buffers of the heavy paths: one allocation that grows
// to the largest frame, not one per frame.
std::vector<unsigned char>& line_scratch() {
    thread_local std::vector<unsigned char> buffer;
    return buffer;
}
std::vector<unsigned char>& frame_scratch() {
    thread_local std::vector<unsigned char> buffer;
    return buffer;
}
std::vector<unsigned char>& gather_scratch() {
    thread_local std::vector<unsigned char> buffer;
    return buffer;
}

// The families of word-line frames (reversed or forward lines) protect their
// frames with the 16-bit CRC; the forward ones also have the 32-bit EDCRC.
// The set is the one that chooses the data-frame layout.
bool is_forward_family(DEV_FAMILY_ENUM family) {
    return pgmio_f2p_serial::layout_of(family) == pgmio_f2p_serial::LAYOUT::FORWARD;
}

bool has_crc16_frames(DEV_FAMILY_ENUM family) {
    const pgmio_f2p_serial::LAYOUT layout = pgmio_f2p_serial::layout_of(family);
    return layout == pgmio_f2p_serial::LAYOUT::REVERSED || layout == pgmio_f2p_serial::LAYOUT::FORWARD;
}

// The embedded-RAM locations of the builder's device (the first
// programming-control record's), never null.
const PGMIO_ERAM_LOCATIONS* eram_locations_of(const ZOD_AVOICE* device, uint32_t& count) {
    const PGMIO_PCF_FILE_INFO* info = pgmio_f2p_pcf_file_info(device, "m_device->get_pcf_info() != NULL");
    const PGMIO_ERAM_LOCATIONS* locations = info->get_eram_locations();
    F2P_REQUIRE(locations != nullptr, "eram_locations != NULL");
    count = info->get_n_eram_locations();
    return locations;
}

}  // namespace

uint32_t PGMIO_F2P::calculate_crc(const unsigned char* data, uint64_t first_bit, uint64_t n_bits,
                                  PGMIO_CRC_TYPE kind) const {
    const DEV_FAMILY_ENUM family = m_device->get_family_type();
    if (is_forward_family(family) && kind == PGMIO_CRC_EDCRC) {
        const int32_t die = m_device->get_die_type();
        const bool zero_iv = die == 1010 || die == 1015 || die == 1016 || die == 1017;
        // The setting's value, whatever it is, replaces the die's default.
        const uint32_t initial = static_cast<uint32_t>(
            cfg_get_int_value("PGMIO_CRC32_IV", static_cast<int>(zero_iv ? 0u : 0x80000000u)));
        const uint32_t value = calculate_crc32_reverse(data, first_bit, n_bits, initial);
        // Reversed over the control-block width: result bit w - 1 - j is bit j.
        return m_cb_data_width >= 32 ? reverse32(value) : reverse32(value) >> (32 - m_cb_data_width);
    }
    if (has_crc16_frames(family)) return PROGSHARED::calculate_crc16(data, first_bit, n_bits, 0xFFFF, 0xA001);
    return calculate_crc8(data, first_bit, n_bits, 0xFF);
}

uint8_t PGMIO_F2P::calculate_crc8(const unsigned char* data, uint64_t first_bit, uint64_t n_bits,
                                  uint8_t initial) const {
    return static_cast<uint8_t>(crc8_engine().update_bits(initial, data, first_bit, n_bits));
}

uint32_t PGMIO_F2P::calculate_crc32_reverse(const unsigned char* data, uint64_t first_bit, uint64_t /*n_bits*/,
                                            uint32_t initial) const {
    // Bit n of word i is bit n % 8 of byte i * (w / 8) + n / 8. The CRC takes
    // line w - 1 (that bit of every word 0 .. P - 1), then line w - 2, down
    // to line 0. Line l is gathered into bytes (bit i of the line is word i's
    // bit) at row w - 1 - l of the scratch, so the rows follow in CRC order.
    const uint64_t width = m_cb_data_width;
    const uint64_t words = m_parallel_frame_size;
    if (data == nullptr || words == 0 || width == 0) return initial;
    const uint64_t line_bytes = (words + 7) / 8;
    std::vector<unsigned char>& lines = line_scratch();
    lines.resize(width * line_bytes);
    transpose_to_lines(data + (first_bit / width) * (width / 8), width, words, lines.data());
    const PGMIO_CRC& engine = crc32_engine();
    if (words % 8 == 0) return engine.update(initial, lines.data(), lines.size());
    // Rows that end inside a byte are packed into one stream (row r from bit
    // r * P on), so the CRC runs once over the frame, not once per line. A
    // row's bits past P are 0, so each row's last byte carries only its own
    // bits into the next row's first byte.
    std::vector<unsigned char>& packed = gather_scratch();
    packed.resize((width * words + 7) / 8 + 2);
    for (uint64_t row = 0; row < width; ++row) {
        const unsigned char* from = lines.data() + row * line_bytes;
        unsigned char* to = packed.data() + row * words / 8;
        const unsigned shift = static_cast<unsigned>(row * words % 8);
        if (shift == 0) {
            std::memcpy(to, from, line_bytes);
            continue;
        }
        uint64_t carry = to[0];  // the bits below `shift`, from the row before
        uint64_t i = 0;
        for (; i + 8 <= line_bytes; i += 8) {
            uint64_t v;
            std::memcpy(&v, from + i, 8);
            v = le64(v);
            const uint64_t out = le64((v << shift) | carry);
            std::memcpy(to + i, &out, 8);
            carry = v >> (64 - shift);
        }
        for (; i < line_bytes; ++i) {
            to[i] = static_cast<unsigned char>((from[i] << shift) | carry);
            carry = from[i] >> (8 - shift);
        }
        to[i] = static_cast<unsigned char>(carry);
    }
    return engine.update_bits(initial, packed.data(), 0, width * words);
}

uint32_t PGMIO_F2P::calculate_edcrc(const PGMIO_BITFIELD* image, PGMIO_BIT_VECTOR* frame, uint32_t frame_index,
                                    uint64_t first_bit, uint64_t n_bits) const {
    uint32_t count = 0;
    const PGMIO_ERAM_LOCATIONS* locations = eram_locations_of(m_device, count);
    for (uint32_t i = 0; i < count; ++i) {
        const PGMIO_ERAM_LOCATIONS& location = locations[i];
        const uint64_t start = uint64_t{location.m_start_column} + location.m_eram_offset;
        if (frame_index < start || frame_index >= start + location.m_n_col) continue;
        // The first location holding the frame decides.
        if (location.m_mem_type == 1 || location.m_mem_type == 2) return 0;
        F2P_REQUIRE(location.m_mem_type == PGMIO_PCF_LUTRAM, "!found_eram_location");
        return calculate_lutram_edcrc(image, frame, first_bit, n_bits, i);
    }
    return calculate_crc(frame->get_base_address(), first_bit, n_bits, PGMIO_CRC_EDCRC);
}

uint32_t PGMIO_F2P::calculate_edcrc_for_pr(const PGM_CHAIN_ELEMENT* element, PGMIO_BIT_VECTOR* frame,
                                           uint32_t frame_index, uint64_t first_bit, uint64_t n_bits) const {
    return calculate_edcrc(element->get_bitfield(), frame, frame_index, first_bit, n_bits);
}

uint32_t PGMIO_F2P::calculate_lutram_edcrc(const PGMIO_BITFIELD* image, PGMIO_BIT_VECTOR* frame, uint64_t first_bit,
                                           uint64_t n_bits, uint32_t location_index) const {
    const int64_t width = m_cb_data_width;
    const int64_t words = m_parallel_frame_size;
    // The plain frame (no redundancy frame): the start pad words are those
    // of the first set, which the constructor gives the forward families
    // only.
    F2P_REQUIRE(frame != nullptr && uint64_t{frame->get_bit_size()} ==
                                        uint64_t{m_frame_bits} + m_n_serial_crc_bits + m_n_random_frame_filler_bits +
                                            m_n_serial_start_bits + m_n_phantom_bits +
                                            uint64_t{m_frame_start_pad_words} * m_cb_data_width,
                "bit_vector->get_bit_size() == m_frame_bits + m_n_serial_crc_bits + m_n_random_frame_filler_bits + "
                "m_n_serial_start_bits + m_n_phantom_bits + n_non_d4_frame_start_pad_bits");
    uint32_t count = 0;
    const PGMIO_ERAM_LOCATIONS* locations = eram_locations_of(m_device, count);
    F2P_REQUIRE(location_index < count, "eram_location < n_eram_locations");
    const PGMIO_ERAM_LOCATIONS& location = locations[location_index];
    F2P_REQUIRE(location.m_mem_type == PGMIO_PCF_LUTRAM, "eram_locations[eram_location].m_mem_type == PGMIO_PCF_LUTRAM");
    // Device data that would divide by zero below.
    F2P_REQUIRE(words > 0 && m_frame_bits > 0 && location.m_n_row > 0 && location.m_row_size > 0,
                "m_parallel_frame_size > 0 && m_frame_bits > 0 && m_n_row > 0 && m_row_size > 0");
    F2P_REQUIRE(image != nullptr, "bitfield != NULL");

    const int64_t frame_bits = m_frame_bits;
    const uint64_t image_bits = image->get_qword_bit_size();
    const int64_t columns = static_cast<int64_t>(image_bits / m_frame_bits);
    const int64_t control_column = width == 8 ? int64_t{m_edcrc_constants[1]} + columns - location.m_col_size -
                                                    location.m_start_column
                                              : int64_t{location.m_start_column} + m_edcrc_constants[1];
    F2P_REQUIRE(control_column > 0, "rscnt26_bit_col > 0");

    // Where sequence number q lies: its bit line and the first sequence
    // number and word offset of that line, for the lines from the top down.
    const uint32_t* t = m_parallel_padding_bits;
    std::vector<int64_t> line_start(width), line_end(width), line_shift(width);
    if (width == 8) {
        int64_t before = 0;  // the sum of t[m] over m < l
        for (int64_t l = 0; l < width; ++l) {
            const int64_t start = l * words - before;
            F2P_REQUIRE(start >= 0 && start / words < width, "segment index < m_cb_data_width");
            line_start[l] = start;
            line_end[l] = start + words - t[start / words];  // exclusive
            line_shift[l] = before;
            before += t[l];
        }
    } else {
        int64_t above = 0;    // the sum of (P - t[m]) over m > l
        int64_t phantom = 0;  // the sum of t[m] over m >= l
        for (int64_t l = width - 1; l >= 0; --l) {
            phantom += t[l];
            line_start[l] = above;
            line_end[l] = above + words - t[l];
            line_shift[l] = phantom;
            above += words - t[l];
        }
    }
    const int64_t start_word = width == 8 ? 0 : int64_t{m_n_serial_start_bits} / width + m_frame_start_pad_words;

    std::vector<unsigned char>& copy = frame_scratch();
    const unsigned char* bytes = frame->get_base_address();
    copy.assign(bytes, bytes + (frame->get_bit_size() + 7) / 8);
    const unsigned char* image_data = image->get_base_address();
    const DEV_FAMILY_ENUM family = m_device->get_family_type();
    const bool keeps_middle_bits = family == DEV_FAMILY_ORMANDV || family == DEV_FAMILY_WENDRALV;
    const int64_t rows = frame_bits > location.m_start_row ? (frame_bits - location.m_start_row) / location.m_n_row : 0;
    const int64_t groups = location.m_n_row / location.m_row_size;
    const int64_t edcrc_shift = width == 8 ? 0 : int64_t{m_n_edcrc_bits};

    for (int64_t i = 0; i < rows; ++i) {
        const int64_t row = location.m_start_row + i * location.m_n_row;
        const uint64_t control_bit = static_cast<uint64_t>(row + m_edcrc_constants[0]) * columns + control_column;
        F2P_REQUIRE(control_bit < image_bits && image_data != nullptr, "rscnt26_bit < bitfield->get_bit_size()");
        const bool control = ((image_data[control_bit / 8] >> (control_bit % 8)) & 1u) != 0;
        // With the control bit 0, only the middle bits of every four may be
        // cleared, and on two families not even those.
        if (!control && keeps_middle_bits) continue;
        for (int64_t j = 0; j < groups; ++j) {
            for (int64_t k = 0; k < location.m_row_size; ++k) {
                if (!control && k % 4 != 1 && k % 4 != 2) continue;
                const int64_t q = j * (location.m_row_size + location.m_row_step) + row + k - edcrc_shift;
                int64_t line = -1;
                for (int64_t l = width - 1; l >= 0; --l)
                    if (q >= line_start[l] && q < line_end[l]) {
                        line = l;
                        break;
                    }
                F2P_REQUIRE(line >= 0, "segment != static_cast<DWORD> (-1)");
                int64_t word;
                if (width == 8) {
                    word = words - (q + line_shift[line]) % words;
                    F2P_REQUIRE(word <= words, "bit_in_segment <= m_parallel_frame_size");
                } else {
                    word = start_word + (q + line_shift[line]) % words;
                }
                const uint64_t byte = static_cast<uint64_t>(word) * (width / 8) + line / 8;
                F2P_REQUIRE(byte < copy.size(), "word_index < frame words");
                copy[byte] &= static_cast<unsigned char>(~(1u << (line % 8)));
            }
        }
    }
    return calculate_crc(copy.data(), first_bit, n_bits, PGMIO_CRC_EDCRC);
}

uint32_t PGMIO_F2P::calculate_hps_crc(const unsigned char* data, uint64_t n_bits, uint32_t initial) {
    return crc32_engine().update_bits(initial, data, 0, n_bits);
}

void PGMIO_F2P::compute_crc_tables() {
    const PGMIO_CRC& engine = crc16_engine();
    for (uint32_t i = 0; i < 256; ++i) {
        // The engine's register after byte i from a zero register: eight
        // steps over i with 0xA001.
        m_crc16_table[i] = static_cast<uint16_t>(engine.update_byte(0, static_cast<uint8_t>(i)));
        m_crc16_inverse_table[m_crc16_table[i] >> 8] = static_cast<uint8_t>(i);
    }
}

uint16_t PGMIO_F2P::single_crc(uint16_t crc, uint8_t byte) const {
    return static_cast<uint16_t>(((crc >> 8) & 0xFFu) ^ m_crc16_table[(byte ^ crc) & 0xFFu]);
}

void PGMIO_F2P::calculate_utr_cram_crc(const unsigned char* frame_data, uint64_t bit_offset, uint16_t column,
                                       uint64_t n_bits, uint32_t* accumulator) const {
    uint32_t count = 0;
    const PGMIO_ERAM_LOCATIONS* locations = eram_locations_of(m_device, count);
    const uint64_t row_bytes = (n_bits + 7) / 8;
    if (row_bytes == 0) return;
    const uint32_t* t = m_parallel_padding_bits;

    // Row byte e carries, at bit k, line k's bit at n_bits-relative position
    // k + 8 * (t[k] + e). The frame's range is copied to a zeroed buffer
    // first: a line whose phantom words push it past the range reads 0 there
    // (the bits the frame holds past the range when this runs) and never
    // past the frame.
    uint64_t most_phantom = 0;
    for (int k = 0; k < 8; ++k) most_phantom = std::max<uint64_t>(most_phantom, t[k]);
    std::vector<unsigned char>& range = frame_scratch();
    range.assign(row_bytes + most_phantom + 1, 0);
    copy_bit_range(range.data(), frame_data, bit_offset, n_bits);

    // Lines with the same phantom count take their bits from the same bytes.
    std::vector<unsigned char>& gathered = gather_scratch();
    gathered.assign(row_bytes, 0);
    uint32_t done = 0;
    for (int k = 0; k < 8; ++k) {
        if ((done >> k) & 1u) continue;
        unsigned char mask = 0;
        for (int m = k; m < 8; ++m)
            if (t[m] == t[k]) mask = static_cast<unsigned char>(mask | (1u << m));
        done |= mask;
        const unsigned char* from = range.data() + t[k];
        for (uint64_t e = 0; e < row_bytes; ++e) gathered[e] = static_cast<unsigned char>(gathered[e] | (from[e] & mask));
    }

    // Masked bits: the last row byte of every line with phantom words, and
    // the rows of the embedded-RAM blocks in this column. Line k's row of
    // byte e is R = (sum of P - t[j] over j <= k) - e - 1.
    for (int k = 0; k < 8; ++k)
        if (t[k] > 0) gathered[row_bytes - 1] = static_cast<unsigned char>(gathered[row_bytes - 1] & ~(1u << k));
    int64_t line_end[8];
    int64_t sum = 0;
    for (int k = 0; k < 8; ++k) line_end[k] = sum += int64_t{m_parallel_frame_size} - t[k];
    for (uint32_t i = 0; i < count; ++i) {
        const PGMIO_ERAM_LOCATIONS& location = locations[i];
        if (column < location.m_start_column || column >= uint32_t{location.m_start_column} + location.m_col_size)
            continue;
        for (int64_t l = 0; l < location.m_n_row; ++l) {
            const int64_t low = int64_t{location.m_start_row} + l * location.m_row_step;
            const int64_t high = low + location.m_row_size;  // exclusive
            for (int k = 0; k < 8; ++k) {
                // low <= line_end[k] - e - 1 < high
                const int64_t first = std::max<int64_t>(0, line_end[k] - high);
                const int64_t last = std::min<int64_t>(static_cast<int64_t>(row_bytes) - 1, line_end[k] - 1 - low);
                for (int64_t e = first; e <= last; ++e)
                    gathered[e] = static_cast<unsigned char>(gathered[e] & ~(1u << k));
            }
        }
    }
    *accumulator = cram_crc_engine().update(*accumulator, gathered.data(), gathered.size());
}
