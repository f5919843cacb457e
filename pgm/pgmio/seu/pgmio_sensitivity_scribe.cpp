// The sensitivity-data scribes (pgmio_sensitivity_scribe.h): section sizes,
// headers, frame entries in their 4- and 6-byte forms, offset maps, data
// blocks (plain, or shared by content when compressing) and the tag map, in
// the layout of docs/smh-layout.md.
//
// The buffer is allocated zeroed and handed to the map data before any byte
// is written, so every byte no rule writes is 0. Compressed writing finds
// earlier identical blocks through a hash of (offset map, block bytes).
// Data blocks take the tags of a whole frame at a time from the combined
// region maps (PGMIO_SENSITIVITY_FRAME_TAGS), not bit by bit.
//
// Called by the definitions' ASD building (pgmio_sensitivity_build.cpp).
#include "pgmio_sensitivity_scribe.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "noticer/noticer.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"

// Lays out and fills one buffer of sensitivity data: header, frame entries, offset maps, data
// blocks and, in the tagged forms, a tag map. write_sensitivity_data drives the work:
// compute_lengths fixes the section sizes, then the frames are written, then offset maps, tag map
// and header. Addresses with the same data number share one block, and compressed writing also
// shares blocks of equal content. Data offsets are counted in bytes for one-bit tags and
// multiplied by the tag size when a position is needed. The derived scribes change the entry
// width, header and tag map but keep that order.
#define SCRIBE_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_sensitivity_scribe", __LINE__)

namespace {

constexpr uint32_t SCRIBE_NO_FRAME = 0xFFFFFFFFu;

// Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. The work is done in 64 bits so that a
// length too large for the 32-bit header fields is reported instead of wrapped.
uint32_t round4(uint64_t n) {
    const uint64_t r = (n + 3) / 4 * 4;
    if (r > 0xFFFFFFFFu) SCRIBE_INTERNAL_ERROR("section length < 2^32");
    return static_cast<uint32_t>(r);
}

// Low byte first whatever the host's byte order; put32 does the same.
void put16(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

void put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Writes three bytes, low byte first, at a byte position. A value needing a fourth byte is an
// internal error, so callers check the range beforehand.
void pgmio_put_le24(uint8_t* buffer, uint32_t position, uint32_t value) {
    if (value >= 0x1000000u) SCRIBE_INTERNAL_ERROR("data < 0x1000000");
    buffer[position] = uint8_t(value);
    buffer[position + 1] = uint8_t(value >> 8);
    buffer[position + 2] = uint8_t(value >> 16);
}

// ---- revision 1 -----------------------------------------------------------------

PGMIO_SENSITIVITY_SCRIBE::PGMIO_SENSITIVITY_SCRIBE(PGMIO_SENSITIVITY_MAP_DATA* data,
                                                   const PGMIO_SENSITIVITY_DEFINITION* def)
    : m_data(data), m_def(def) {
    if (m_def == nullptr || m_def->m_sensitivity_scheme == nullptr) SCRIBE_INTERNAL_ERROR("m_def");
    const PGMIO_SENSITIVITY_SCHEME& s = *m_def->m_sensitivity_scheme;
    // The same choice as get_bdata_width and get_badd_width: m_frame_size counts the data bits of
    // a frame, m_frame_count the addresses. The latter can differ from m_frames, the number of
    // frame entries.
    m_frame_size = m_def->m_horisontal_frames ? s.m_cols : s.m_rows;
    m_frame_count = m_def->m_horisontal_frames ? s.m_rows : s.m_cols;
}

void PGMIO_SENSITIVITY_SCRIBE::compute_lengths() {
    m_header_len = get_header_len();
    m_frame_info_len = 4 * m_def->m_frames;
    // Two bytes per frame bit. Single maps are not padded; only the whole section is rounded to 4
    // bytes.
    m_single_offset_map_len = 2 * m_def->m_frame_bits;
    m_offset_maps_len = round4(uint64_t{m_def->m_offset_map.size()} * m_single_offset_map_len);
    // The definition's byte count assumes one bit per entry, so a tag of several bits multiplies
    // it.
    m_sensitivity_data_len = round4(uint64_t{m_def->m_sensitivity_data_bytes} * m_bit_tag_size);
    if (m_header_len == 0) SCRIBE_INTERNAL_ERROR("m_header_len");
    if (m_frame_info_len == 0) SCRIBE_INTERNAL_ERROR("m_frame_info_len");
    if (m_offset_maps_len == 0) SCRIBE_INTERNAL_ERROR("m_offset_maps_len");
    if (m_sensitivity_data_len == 0) SCRIBE_INTERNAL_ERROR("m_sensitivity_data_len");
    pgmio_debug(2,
                "ASD: header_len = %d, frame_info_len = %d, single_offset_map_len = %d, offset_maps_len = %d, "
                "sensitivity_data_len = %d ",
                int(m_header_len), int(m_frame_info_len), int(m_single_offset_map_len), int(m_offset_maps_len),
                int(m_sensitivity_data_len));
}

// Reads the current section lengths, so after compressed writing has shortened the data section it
// gives the smaller total.
uint32_t PGMIO_SENSITIVITY_SCRIBE::get_total_len() const {
    return m_header_len + m_frame_info_len + m_offset_maps_len + m_sensitivity_data_len;
}

// Does not depend on the length of the data, so frames written before compression shortens that
// section keep their place.
uint32_t PGMIO_SENSITIVITY_SCRIBE::data_section_offset() const {
    return m_header_len + m_frame_info_len + m_offset_maps_len;
}

void PGMIO_SENSITIVITY_SCRIBE::write_header(uint8_t* buffer) const {
    // Five 32-bit words: the magic value, then the starts of the frame entries, offset maps and
    // data, then the length of one offset map.
    put32(buffer, get_magic());
    put32(buffer + 4, m_header_len);
    put32(buffer + 8, m_header_len + m_frame_info_len);
    put32(buffer + 12, data_section_offset());
    put32(buffer + 16, m_single_offset_map_len);
}

uint8_t* PGMIO_SENSITIVITY_SCRIBE::frame_entry_at(uint8_t* buffer, uint32_t entry, uint32_t width) const {
    // The section may be padded, but by less than one entry, so the check admits no entry beyond
    // the last real one.
    if (uint64_t{entry} * width + width > m_frame_info_len) SCRIBE_INTERNAL_ERROR("entry < m_frames");
    return buffer + m_header_len + entry * width;
}

bool PGMIO_SENSITIVITY_SCRIBE::frame_entry_4(uint8_t* buffer, uint32_t entry, int32_t offset_map,
                                             uint32_t data_offset) {
    // The map number goes into a single byte, and 0xFF is kept out because skipped frames are
    // filled with that value.
    if (offset_map < 0 || offset_map >= 0xFF) SCRIBE_INTERNAL_ERROR("offset_map < 0xFF");
    const uint64_t position = uint64_t{data_offset} * m_bit_tag_size;
    // The position is in bytes after scaling by the tag size and must fit 24 bits. With 8-bit
    // tags, offset 2097151 is the last that fits; 2097152 gives 0x1000000, which posts the message
    // and ends the writing.
    if (position >= 0x1000000u) {
        pgmio_post(pgmio_msg_e_adv_seu_detection_limited_support(15, static_cast<int>(m_data->get_num_regions())));
        return false;
    }
    uint8_t* at = frame_entry_at(buffer, entry, 4);
    at[0] = uint8_t(offset_map);
    pgmio_put_le24(at, 1, static_cast<uint32_t>(position));
    return true;
}

bool PGMIO_SENSITIVITY_SCRIBE::write_frame_entry(uint8_t* buffer, uint32_t entry, int32_t offset_map,
                                                 uint32_t data_offset) {
    return frame_entry_4(buffer, entry, offset_map, data_offset);
}

void PGMIO_SENSITIVITY_SCRIBE::fill_skipped_frame(uint8_t* buffer, uint32_t frame) const {
    // Entries are addressed by column: only column frames inside the
    // section get the fill.
    if (m_def->m_num_skip_frames == 0 || m_def->m_horisontal_frames) return;
    const uint32_t cols = m_def->m_sensitivity_scheme->m_cols;
    if (frame >= cols) return;
    // Columns are mirrored: with 100 columns, frame 99 goes to entry 0 and frame 97 to entry 2, at
    // byte 8 of the section.
    const uint64_t at = uint64_t{4} * (cols - 1 - frame);
    // A mirrored position past the last entry belongs to no entry and is left alone.
    if (at + 4 > m_frame_info_len) return;
    std::memset(buffer + m_header_len + at, 0xFF, 4);
}

uint32_t PGMIO_SENSITIVITY_SCRIBE::block_bytes(int32_t offset_map) const {
    // One bit per entry, rounded up: 10 entries take 2 bytes, which become 8 with 4-bit tags. An
    // unknown map number throws through at().
    return (m_def->m_offset_map_entries.at(size_t(offset_map)) + 7) / 8;
}

// Gives each address the offset of its data number's block and returns the number of distinct
// blocks. With data numbers 0, 0, 1 and blocks of 2 and 3 bytes, the offsets are 0, 0, 2.
// Addresses without a frame keep 0.
uint32_t PGMIO_SENSITIVITY_SCRIBE::assign_data_offsets() {
    m_data_offsets.assign(m_frame_count, 0);
    std::vector<uint32_t> offset_of_data;
    uint32_t running = 0;
    for (uint32_t f = 0; f < m_frame_count; ++f) {
        if (m_def->m_badd_to_asd_frame.at(f) == SCRIBE_NO_FRAME) continue;
        const int32_t k = m_def->m_badd_to_data_offset.at(f);
        // A number may be known or the next new one; a gap would leave a block without an offset.
        if (k < 0 || size_t(k) > offset_of_data.size())
            SCRIBE_INTERNAL_ERROR("sensitivity_data_num <= max_sensitivity_data_num_seen");
        if (size_t(k) == offset_of_data.size()) {
            const int32_t m = m_def->m_badd_to_offset_map.at(f);
            if (m == -1) SCRIBE_INTERNAL_ERROR("offset_map_num != -1");
            offset_of_data.push_back(running);
            running += block_bytes(m);
        }
        m_data_offsets[f] = offset_of_data[size_t(k)];
    }
    return static_cast<uint32_t>(offset_of_data.size());
}

void PGMIO_SENSITIVITY_SCRIBE::fill_data_block(uint8_t* block, uint32_t frame, int32_t offset_map) {
    const std::vector<int32_t>& map = m_def->m_offset_map.at(size_t(offset_map));
    // Both frame writers set this up beforehand with the frames they need; the fallback covers
    // every frame.
    if (!m_frame_tags) m_frame_tags = std::make_unique<PGMIO_SENSITIVITY_FRAME_TAGS>(*m_data, m_frame_size);
    const uint16_t* tags = m_frame_tags->tags_of(frame);
    // No bit of the frame has a tag, and the block is already zero, so nothing has to be written.
    if (tags == nullptr) return;
    for (uint32_t b = 0; b < m_frame_size; ++b) {
        uint32_t tag = tags[b];
        // Without tagged output, only the lowest bit of the tag is stored.
        if (m_lowest_tag_bit_only) tag &= 1;
        if (tag == 0) continue;
        const uint32_t q = m_def->m_bdata_to_boffset.at(b);
        // This data bit has no place in the frame, so its tag is dropped.
        if (q == SCRIBE_NO_FRAME) continue;
        // The offset map gives the entry number, and tags are packed back to back. Entry 5 with
        // 4-bit tags starts at bit 20, the upper half of byte 2.
        const uint64_t bit = uint64_t(uint32_t(map.at(q))) * m_bit_tag_size;
        // Entries can share a byte, so the tag is combined with what is there; this needs a block
        // that starts out zero.
        block[bit / 8] |= uint8_t(tag << (bit % 8));
    }
}

// Selects the first address of each data number that has a frame, exactly those whose blocks the
// writers fill. Leaving one out would make its tags read as 0 and its block come out empty. Short
// tables are tolerated here and simply select nothing.
std::vector<bool> PGMIO_SENSITIVITY_SCRIBE::block_frames() const {
    std::vector<bool> frames(m_frame_count, false);
    std::vector<bool> seen;
    for (uint32_t f = 0; f < m_frame_count && f < m_def->m_badd_to_asd_frame.size(); ++f) {
        if (m_def->m_badd_to_asd_frame[f] == SCRIBE_NO_FRAME || f >= m_def->m_badd_to_data_offset.size()) continue;
        const int32_t k = m_def->m_badd_to_data_offset[f];
        if (k < 0) continue;
        if (size_t(k) >= seen.size()) seen.resize(size_t(k) + 1, false);
        if (!seen[size_t(k)]) frames[f] = seen[size_t(k)] = true;
    }
    return frames;
}

bool PGMIO_SENSITIVITY_SCRIBE::write_frames(uint8_t* buffer) {
    // Must run before the loop, which reads m_data_offsets for the frame entries.
    assign_data_offsets();
    m_frame_tags = std::make_unique<PGMIO_SENSITIVITY_FRAME_TAGS>(*m_data, m_frame_size, block_frames());
    uint8_t* data = buffer + data_section_offset();
    std::vector<bool> filled;
    for (uint32_t f = 0; f < m_frame_count; ++f) {
        const uint32_t entry = m_def->m_badd_to_asd_frame[f];
        if (entry == SCRIBE_NO_FRAME) {
            fill_skipped_frame(buffer, f);
            continue;
        }
        const int32_t m = m_def->m_badd_to_offset_map[f];
        // False means a position did not fit its entry; writing stops and the failure reaches
        // write_sensitivity_data's caller.
        if (!write_frame_entry(buffer, entry, m, m_data_offsets[f])) return false;
        const size_t k = size_t(m_def->m_badd_to_data_offset[f]);
        if (k >= filled.size()) filled.resize(k + 1, false);
        // Every address gets its own frame entry, but a shared block is filled just once, from the
        // first address that names it.
        if (!filled[k]) {
            filled[k] = true;
            fill_data_block(data + uint64_t{m_data_offsets[f]} * m_bit_tag_size, f, m);
        }
    }
    return true;
}

bool PGMIO_SENSITIVITY_SCRIBE::write_frames_compressed(uint8_t* buffer) {
    m_frame_tags = std::make_unique<PGMIO_SENSITIVITY_FRAME_TAGS>(*m_data, m_frame_size, block_frames());
    uint8_t* data = buffer + data_section_offset();
    const std::vector<bool>& marked = m_data->get_marked_frames();
    // Where each data number's block ended up. After sharing, several numbers can have the same
    // offset, so m_data_offsets is not used here.
    std::vector<uint32_t> offset_of_data;
    // Blocks unmarked frames placed, by offset map and content.
    std::unordered_map<std::string, uint32_t> placed;
    std::vector<uint8_t> scratch;
    uint32_t running = 0;
    for (uint32_t f = 0; f < m_frame_count; ++f) {
        const uint32_t entry = m_def->m_badd_to_asd_frame.at(f);
        if (entry == SCRIBE_NO_FRAME) {
            fill_skipped_frame(buffer, f);
            continue;
        }
        const int32_t m = m_def->m_badd_to_offset_map.at(f);
        const int32_t k = m_def->m_badd_to_data_offset.at(f);
        if (k < 0 || size_t(k) > offset_of_data.size())
            SCRIBE_INTERNAL_ERROR("sensitivity_data_num <= max_sensitivity_data_num_seen");
        if (size_t(k) == offset_of_data.size()) {
            if (m == -1) SCRIBE_INTERNAL_ERROR("offset_map_num != -1");
            const uint32_t units = block_bytes(m);
            const size_t bytes = size_t(units) * m_bit_tag_size;
            uint32_t offset = running;
            // A marked frame's block is written straight into the buffer and not entered in
            // placed, so no later block is shared with it by content.
            if (f < marked.size() && marked[f]) {
                fill_data_block(data + uint64_t{running} * m_bit_tag_size, f, m);
                running += units;
            } else {
                scratch.assign(bytes, 0);
                fill_data_block(scratch.data(), f, m);
                // The map number is part of the key because equal bytes under another offset map
                // describe other bits. It also fixes the block length, so keys of different maps
                // cannot run together.
                std::string key(reinterpret_cast<const char*>(&m), sizeof m);
                key.append(reinterpret_cast<const char*>(scratch.data()), bytes);
                // If the key exists, emplace keeps the earlier offset. A repeated block therefore
                // advances nothing: three equal 2-byte blocks take 2 bytes, not 6.
                auto [it, added] = placed.emplace(std::move(key), running);
                if (added) {
                    std::memcpy(data + uint64_t{running} * m_bit_tag_size, scratch.data(), bytes);
                    running += units;
                }
                offset = it->second;
            }
            offset_of_data.push_back(offset);
        }
        if (!write_frame_entry(buffer, entry, m, offset_of_data[size_t(k)])) return false;
    }
    // Shortens the section to what was used. The tag map is placed after it and the header records
    // it, so both must be written after this.
    m_sensitivity_data_len = round4(uint64_t{running} * m_bit_tag_size);
    if (m_sensitivity_data_len == 0) SCRIBE_INTERNAL_ERROR("m_sensitivity_data_len");
    return true;
}

void PGMIO_SENSITIVITY_SCRIBE::write_offset_maps(uint8_t* buffer) const {
    uint8_t* maps = buffer + m_header_len + m_frame_info_len;
    for (size_t i = 0; i < m_def->m_offset_map.size(); ++i) {
        const std::vector<int32_t>& map = m_def->m_offset_map[i];
        // Limits each map to its own slot, so a longer one cannot spill into the next.
        const size_t n = std::min<size_t>(map.size(), m_single_offset_map_len / 2);
        for (size_t j = 0; j < n; ++j) put16(maps + i * m_single_offset_map_len + 2 * j, uint32_t(map[j]) & 0xFFFF);
    }
}

bool PGMIO_SENSITIVITY_SCRIBE::write_sensitivity_data() {
    // The tag reader refers to the region maps, so one left from an earlier run is dropped before
    // new frames are read.
    m_frame_tags.reset();
    compute_lengths();
    uint32_t n = get_total_len();
    auto* buffer = new uint8_t[n]();
    // The map data has the buffer from here on, which is why the failing returns below do not free
    // it.
    m_data->set_smh_bytes(buffer, n);
    pgmio_post(pgmio_msg_i_adv_seu_detection_data_size(static_cast<int>(n)));
    if (cfg_is_on("pgmio_asd_compress_smh_data", false)) {
        if (!write_frames_compressed(buffer)) return false;
        // Same buffer, smaller length: the bytes past the new end stay allocated but no longer
        // count.
        n = get_total_len();
        m_data->set_smh_bytes(buffer, n);
        pgmio_post(pgmio_msg_i_adv_seu_detection_compressed_data_size(static_cast<int>(n)));
    } else if (!write_frames(buffer)) {
        return false;
    }
    // These come after the frames because compression may have moved the tag map forward and
    // changed an offset in the header.
    write_offset_maps(buffer);
    write_tag_map(buffer);
    write_header(buffer);
    return true;
}

// ---- tagged forms ----------------------------------------------------------------

PGMIO_SENSITIVITY_SCRIBE_1::PGMIO_SENSITIVITY_SCRIBE_1(PGMIO_SENSITIVITY_MAP_DATA* data,
                                                       const PGMIO_SENSITIVITY_DEFINITION* def, uint32_t design_crc)
    : PGMIO_SENSITIVITY_SCRIBE(data, def), m_design_crc(design_crc) {
    // The base constructor only stores this pointer; the tag size below is the first thing read
    // through it.
    if (m_data == nullptr) SCRIBE_INTERNAL_ERROR("m_data");
    m_bit_tag_size = m_data->get_bit_tag_size();
    // A tag must fit into one byte, as fill_data_block writes a single byte per entry;
    // check_tables also assumes this limit for its largest layout.
    if (m_bit_tag_size > 8) SCRIBE_INTERNAL_ERROR("m_bit_tag_size <= 8");
    m_lowest_tag_bit_only = false;
}

void PGMIO_SENSITIVITY_SCRIBE_1::compute_lengths() {
    PGMIO_SENSITIVITY_SCRIBE::compute_lengths();
    // Two bytes for each value a tag can take: 4 bytes for 1-bit tags, 8 for 2-bit tags, 512 for
    // 8-bit tags. A tag size of 0 would give 0 and is reported.
    m_sensitivity_tag_map_len = (uint32_t{1} << (m_bit_tag_size + 1)) / 4 * 4;
    if (m_sensitivity_tag_map_len == 0) SCRIBE_INTERNAL_ERROR("m_sensitivity_tag_map_len");
    pgmio_debug(2, "ASD: bit_tag_size = %d, sensitivity_tag_map_len = %d", int(m_bit_tag_size),
                int(m_sensitivity_tag_map_len));
}

uint32_t PGMIO_SENSITIVITY_SCRIBE_1::get_total_len() const {
    return PGMIO_SENSITIVITY_SCRIBE::get_total_len() + m_sensitivity_tag_map_len;
}

void PGMIO_SENSITIVITY_SCRIBE_1::write_header(uint8_t* buffer) const {
    // The first 20 bytes are the common header; three more words follow, for tag size, start of
    // the tag map and design CRC, so the header length must be at least 32.
    PGMIO_SENSITIVITY_SCRIBE::write_header(buffer);
    put32(buffer + 20, m_bit_tag_size);
    put32(buffer + 24, data_section_offset() + m_sensitivity_data_len);
    put32(buffer + 28, m_design_crc);
}

void PGMIO_SENSITIVITY_SCRIBE_1::write_tag_map(uint8_t* buffer) const {
    uint8_t* map = buffer + data_section_offset() + m_sensitivity_data_len;
    const uint32_t tags = (uint32_t{1} << m_bit_tag_size) - 1;
    // Tag 0 means no region and has no slot, so tag t goes to slot t - 1. With 2-bit tags, tags 1
    // to 3 fill 6 of the 8 bytes and the rest stays zero.
    for (uint32_t t = 1; t <= tags; ++t) put16(map + 2 * (t - 1), m_data->get_regions_of_tag(t));
}

// Repeats the calculation instead of calling the inherited one, because entries are 6 bytes wide
// here. That section can need padding: 3 frames take 18 bytes and are rounded to 20.
void PGMIO_SENSITIVITY_SCRIBE_2::compute_lengths() {
    m_header_len = get_header_len();
    m_frame_info_len = round4(uint64_t{6} * m_def->m_frames);
    m_single_offset_map_len = 2 * m_def->m_frame_bits;
    m_offset_maps_len = round4(uint64_t{m_def->m_offset_map.size()} * m_single_offset_map_len);
    m_sensitivity_data_len = round4(uint64_t{m_def->m_sensitivity_data_bytes} * m_bit_tag_size);
    m_sensitivity_tag_map_len = (uint32_t{1} << (m_bit_tag_size + 1)) / 4 * 4;
    if (m_header_len == 0) SCRIBE_INTERNAL_ERROR("m_header_len");
    if (m_frame_info_len == 0) SCRIBE_INTERNAL_ERROR("m_frame_info_len");
    if (m_offset_maps_len == 0) SCRIBE_INTERNAL_ERROR("m_offset_maps_len");
    if (m_sensitivity_data_len == 0) SCRIBE_INTERNAL_ERROR("m_sensitivity_data_len");
    if (m_sensitivity_tag_map_len == 0) SCRIBE_INTERNAL_ERROR("m_sensitivity_tag_map_len");
    pgmio_debug(2,
                "ASD: header_len = %d, frame_info_len = %d, single_offset_map_len = %d, offset_maps_len = %d, "
                "sensitivity_data_len = %d, bit_tag_size = %d, sensitivity_tag_map_len = %d",
                int(m_header_len), int(m_frame_info_len), int(m_single_offset_map_len), int(m_offset_maps_len),
                int(m_sensitivity_data_len), int(m_bit_tag_size), int(m_sensitivity_tag_map_len));
}

bool PGMIO_SENSITIVITY_SCRIBE_2::write_frame_entry(uint8_t* buffer, uint32_t entry, int32_t offset_map,
                                                   uint32_t data_offset) {
    // The map number takes two bytes here; 0xFFFF itself is refused.
    if (offset_map < 0 || offset_map >= 0xFFFF) SCRIBE_INTERNAL_ERROR("offset_map < 0xFFFF");
    if (data_offset >= 0xFFFFFFFFu) SCRIBE_INTERNAL_ERROR("base_data_offset < 0xFFFFFFFF");
    uint8_t* at = frame_entry_at(buffer, entry, 6);
    put16(at, uint32_t(offset_map));
    // Stored without the tag-size factor, unlike the 4-byte form, and in four bytes, so the 24-bit
    // limit does not apply and this method never returns false.
    put32(at + 2, data_offset);
    return true;
}

#undef SCRIBE_INTERNAL_ERROR
