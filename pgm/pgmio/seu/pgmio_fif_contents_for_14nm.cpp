// Fault-injection contents of the 14nm family TESKAR
// (PGMIO_FIF_CONTENTS_14NM, pgmio_fif_contents.h): sector based. The file
// carries three maps instead of PR instructions and frame records: the
// sector mask map (rows, columns, then one 15-byte record per grid
// position, columns outer), the frame mask map (per sector and frame, the
// 16-bit number of the frame's distinct mask within its sector) and the bit
// mask map (per sector, its distinct masks).
//
// With valid user sensitivity data the sectors are the grid's positions and
// their masks come from the design bits of the image; otherwise they are the
// database's sector types with their stored masks. Each sector's masks and
// distinct numbering are computed once (a hash per sector) and serve all
// three maps.
//
// A grid position without a sector keeps every field of the record before
// it (0 before the first) except its type, 255: the position look-up leaves
// its out-parameter untouched there, so the sector index repeats as well.
//
// Called by PGMIO_FIF_INTERFACE::pgmio_fif_write. Broken invariants are
// internal errors of `pgm/pgmio/pgmio_fif_contents_for_14nm`.
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "basekit/byte_order.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_format.h"
#include "progassist/progassist.h"

// Turns a sector-based fault-injection database, and user sensitivity data where it is valid, into
// the byte images of the three maps, each stored under key 0 of its own map member. Control enters
// at build_contents, whose three builders all draw on one sector list that sectors() computes on
// first use and then keeps. The order of that list fixes where each sector's data lies in the
// frame mask map and the bit mask map, and the sector mask map records those places as offsets. A
// change to the walk order, the element sizes or the section order must therefore be carried
// through to the offset arithmetic in build_sector_mask_map.
#define FIF_14NM_REQUIRE(condition, text) PGMIO_FIF_REQUIRE(condition, text, PGMIO_FIF_SOURCE_14NM)

PGMIO_FIF_CONTENTS_14NM::~PGMIO_FIF_CONTENTS_14NM() = default;

uint32_t PGMIO_FIF_CONTENTS_14NM::SECTOR::unique_count() const {
    // A mask size of zero bytes gives 0 here and avoids a division by zero. Otherwise masks holds
    // whole masks back to back, so 6 bytes of 2-byte masks mean 3 distinct ones.
    const uint32_t bytes = record->bit_size_in_byte;
    return bytes == 0 ? 0 : static_cast<uint32_t>(masks.size() / bytes);
}

bool PGMIO_FIF_CONTENTS_14NM::build_contents() {
    m_variant = 1;
    // The last three sections must stay adjacent and in this order: the offsets in the sector mask
    // map are computed by stepping over the frame mask map to reach the bit mask map.
    m_sections = {FIF_SECTION_RELEASE,         FIF_SECTION_HEADER,         FIF_SECTION_DEVICE,
                  FIF_SECTION_SECTOR_MASK_MAP, FIF_SECTION_FRAME_MASK_MAP, FIF_SECTION_BIT_MASK_MAP};
    return build_frame_mask_map() && build_bit_mask_map() && build_sector_mask_map();
}

// A bit counts only if it passes the assistant's CRAM check first, and then lies in a non-zero
// region with both output flags left false. Any other result leaves the bit clear in the frame's
// mask.
bool PGMIO_FIF_CONTENTS_14NM::is_design_bit(uint32_t sector_index, uint32_t frame, uint32_t bit) const {
    const FIDQ_ASSISTANT* assistant = get_fidq_assistant();
    FIF_14NM_REQUIRE(assistant != nullptr, "get_fidq_assistant() != NULL");
    if (!assistant->check_fid_is_cram_bit(sector_index, frame, bit)) return false;
    bool flag1 = false, flag2 = false;
    const uint32_t region = assistant->get_smh_region(sector_index, frame, bit, flag1, flag2);
    return region != 0 && !flag1 && !flag2;
}

// Numbers the frames of one sector by content, in order of first appearance. Frames with masks A,
// B, A, C get the numbers 0, 1, 0, 2, and sector.masks becomes A, B, C, so a number is also the
// position of its mask in that list. frame_data must hold frame_size masks of bit_size_in_byte
// bytes each, and sector.record must be set beforehand.
void PGMIO_FIF_CONTENTS_14NM::number_frames(SECTOR& sector, const uint8_t* frame_data) const {
    const NPCF_FID_TYPE2_DATA& record = *sector.record;
    FIF_14NM_REQUIRE(record.frame_size <= FIF_U16_MAX_COUNT, "frame_size <= 0xFFFF");
    FIF_14NM_REQUIRE(record.bit_size <= FIF_U16_MAX_COUNT, "bit_size <= 0xFFFF");
    // Mask sizes are rounded up to whole bytes, so 13 bits take 2 bytes. All stepping through
    // frame_data relies on this.
    FIF_14NM_REQUIRE(record.bit_size_in_byte == (uint64_t{record.bit_size} + 7) / 8,
                     "bit_size_in_byte == (bit_size + 7) / 8");
    const size_t bytes = record.bit_size_in_byte;
    sector.frame_numbers.assign(record.frame_size, 0);
    sector.masks.clear();
    // The keys are views into frame_data, not copies, so the buffer must stay unchanged while this
    // table lives. The table is local because sectors() reuses its buffer for the next sector.
    std::unordered_map<std::string_view, uint16_t> seen;
    seen.reserve(record.frame_size);
    std::vector<size_t> first_frame;  // per number, its first frame
    for (uint32_t f = 0; f < record.frame_size; ++f) {
        const std::string_view mask(reinterpret_cast<const char*>(frame_data) + f * bytes, bytes);
        // The candidate number is the count of distinct masks so far. For a mask already seen,
        // emplace inserts nothing and returns the earlier entry with its number. The frame_size
        // limit keeps the number within 16 bits.
        const auto [it, inserted] = seen.emplace(mask, static_cast<uint16_t>(first_frame.size()));
        if (inserted) {
            first_frame.push_back(f);
            sector.masks.insert(sector.masks.end(), frame_data + f * bytes, frame_data + (f + 1) * bytes);
        }
        FIF_14NM_REQUIRE(it->second < first_frame.size(), "duplicated < DWORD(frame_remap.size())");
        sector.frame_numbers[f] = it->second;
    }
}

// Builds the sector list once and returns the kept list afterwards. It also sets m_valid, which
// the builders read to tell sector indexes from types, so they must call this before using that
// flag. The entries keep pointers to the database's records, which must outlive the list.
const std::vector<PGMIO_FIF_CONTENTS_14NM::SECTOR>& PGMIO_FIF_CONTENTS_14NM::sectors() {
    if (m_sectors) return *m_sectors;
    const NPCF_FID* fid = checked_fid(true, PGMIO_FIF_SOURCE_14NM);
    const FIDQ_ASSISTANT* assistant = get_fidq_assistant();
    m_valid = assistant->is_valid_smh();
    auto list = std::make_unique<std::vector<SECTOR>>();
    if (m_valid) {
        const uint32_t columns = assistant->get_device_column_sector();
        const uint32_t rows = assistant->get_device_row_sector();
        std::vector<uint8_t> frame_data;
        // Columns are the outer loop, as in the sector mask map. Positions without a sector add no
        // entry, so the list can be shorter than rows times columns.
        for (uint32_t x = 0; x < columns; ++x) {
            for (uint32_t y = 0; y < rows; ++y) {
                uint32_t index = 0;
                if (!assistant->convert_xy_to_sector_index(x, y, index)) continue;
                SECTOR sector;
                sector.key = index;
                sector.sector_index = index;
                sector.record = assistant->convert_sector_index_to_sector(index);
                FIF_14NM_REQUIRE(sector.record != nullptr, "sector_info != nullptr");
                const NPCF_FID_TYPE2_DATA& record = *sector.record;
                // These limits are checked before the buffer is sized and filled, since
                // number_frames repeats them only after the masks have been built.
                FIF_14NM_REQUIRE(record.frame_size <= FIF_U16_MAX_COUNT, "frame_size <= 0xFFFF");
                FIF_14NM_REQUIRE(record.bit_size <= FIF_U16_MAX_COUNT, "bit_size <= 0xFFFF");
                const size_t bytes = record.bit_size_in_byte;
                FIF_14NM_REQUIRE(bytes == (uint64_t{record.bit_size} + 7) / 8, "bit_size_in_byte == (bit_size + 7) / 8");
                // The one buffer is resized and zeroed for each sector; without the clearing, bits
                // of the previous sector would remain, because the loop below only sets bits.
                frame_data.assign(record.frame_size * bytes, 0);
                for (uint32_t f = 0; f < record.frame_size; ++f) {
                    uint8_t* mask = frame_data.data() + f * bytes;
                    // Bits are packed from the least significant end: bit 10 goes to byte 1 with
                    // the value 0x04.
                    for (uint32_t b = 0; b < record.bit_size; ++b)
                        if (is_design_bit(index, f, b)) mask[b / 8] = static_cast<uint8_t>(mask[b / 8] | (1u << (b % 8)));
                }
                number_frames(sector, frame_data.data());
                list->push_back(std::move(sector));
            }
        }
    } else {
        for (const NPCF_FID_TYPE2_DATA& record : *fid->type2) {
            FIF_14NM_REQUIRE(!record.infos.empty(), "sector->infos.size()");
            // The stored masks are read in place, so this size check is what keeps number_frames
            // from reading past their end.
            FIF_14NM_REQUIRE(record.frame_data.size() == uint64_t{record.frame_size} * record.bit_size_in_byte,
                             "frame_data.size() == frame_size * bit_size_in_byte");
            SECTOR sector;
            sector.key = record.index;
            sector.sector_index = record.index;
            sector.record = &record;
            number_frames(sector, record.frame_data.data());
            list->push_back(std::move(sector));
        }
    }
    // The list is kept only after the whole walk has finished, so a partly filled one is never
    // returned.
    m_sectors = std::move(list);
    return *m_sectors;
}

// Sums the frames over grid positions, so a sector type placed several times counts each time.
// With types of 100 and 250 frames, three positions of the first and one of the second give 550,
// whereas count_frames_by_type gives 350.
uint32_t PGMIO_FIF_CONTENTS_14NM::count_frames_by_grid() {
    const FIDQ_ASSISTANT* assistant = get_fidq_assistant();
    // Called only for its checks of the database; the returned record is not needed here.
    checked_fid(true, PGMIO_FIF_SOURCE_14NM);
    uint64_t total = 0;
    for (uint32_t x = 0; x < assistant->get_device_column_sector(); ++x)
        for (uint32_t y = 0; y < assistant->get_device_row_sector(); ++y) {
            uint32_t index = 0;
            if (!assistant->convert_xy_to_sector_index(x, y, index)) continue;
            const NPCF_FID_TYPE2_DATA* record = assistant->convert_sector_index_to_sector(index);
            FIF_14NM_REQUIRE(record != nullptr, "sector_info != NULL");
            total += record->frame_size;
        }
    FIF_14NM_REQUIRE(total <= FIF_U32_MAX, "frame total fits 32 bits");
    return static_cast<uint32_t>(total);
}

// Counts each database type once, however many grid positions use it. The sum is kept in 64 bits
// so that the range check sees the true total before it is narrowed.
uint32_t PGMIO_FIF_CONTENTS_14NM::count_frames_by_type() {
    const NPCF_FID* fid = checked_fid(true, PGMIO_FIF_SOURCE_14NM);
    uint64_t total = 0;
    for (const NPCF_FID_TYPE2_DATA& record : *fid->type2) total += record.frame_size;
    FIF_14NM_REQUIRE(total <= FIF_U32_MAX, "frame total fits 32 bits");
    return static_cast<uint32_t>(total);
}

// The key is a sector index when m_valid is set and a type index otherwise. An unknown key gives
// 0, and the first call may trigger the whole sector walk.
uint32_t PGMIO_FIF_CONTENTS_14NM::count_unique_frames(uint32_t key) {
    // The sectors' walk numbered each sector's distinct frames once.
    for (const SECTOR& sector : sectors())
        if (sector.key == key) return sector.unique_count();
    return 0;
}

// Writes one little-endian 16-bit number per frame, sector after sector without gaps. Numbers
// restart at 0 in each sector, so they have meaning only together with that sector's offset into
// the bit mask map.
bool PGMIO_FIF_CONTENTS_14NM::build_frame_mask_map() {
    const std::vector<SECTOR>& list = sectors();
    uint64_t total = 0;
    for (const SECTOR& s : list) total += s.frame_numbers.size();
    auto bv = std::make_unique<PGMIO_BIT_VECTOR>(16 * total, false, PGMIO_GENERAL_BV_FRAME);
    FIF_14NM_REQUIRE(bv != nullptr, "bv");
    uint8_t* p = bv->get_base_address();
    uint64_t at = 0;
    for (const SECTOR& s : list) {
        for (uint16_t number : s.frame_numbers) {
            FIF_14NM_REQUIRE(at + 2 <= 2 * total, "frame mask map position");
            gen_store_le16(p + at, number);
            at += 2;
        }
    }
    m_frame_mask_map[0] = std::move(bv);
    return true;
}

// Joins the distinct masks of the sectors in list order without padding. A frame's mask starts at
// its sector's offset plus its number times the mask size: number 2 with 10-byte masks lies 20
// bytes in.
bool PGMIO_FIF_CONTENTS_14NM::build_bit_mask_map() {
    const std::vector<SECTOR>& list = sectors();
    uint64_t size = 0;
    for (const SECTOR& s : list) size += s.masks.size();
    auto bv = std::make_unique<PGMIO_BIT_VECTOR>(8 * size, false, PGMIO_GENERAL_BV_FRAME);
    FIF_14NM_REQUIRE(bv != nullptr, "bv");
    uint8_t* p = bv->get_base_address();
    uint64_t at = 0;
    for (const SECTOR& s : list) {
        FIF_14NM_REQUIRE(at + s.masks.size() <= size, "bit mask map position");
        // A sector can have no mask bytes, and its data pointer may then be null, which memcpy
        // must not be given.
        if (!s.masks.empty()) std::memcpy(p + at, s.masks.data(), s.masks.size());
        at += s.masks.size();
        if (!m_valid)
            pgmio_trace(2, "FIF_DEBUG: PGMIO_FIF_CONTENTS_14NM:: sector: %d has %d unique frames", s.key,
                        s.unique_count());
    }
    m_bit_mask_map[0] = std::move(bv);
    return true;
}

// Works in two passes: the first gives every listed sector its start within the other two maps,
// the second writes one record per grid position using those starts. In type mode, positions of
// the same type share one start.
bool PGMIO_FIF_CONTENTS_14NM::build_sector_mask_map() {
    const std::vector<SECTOR>& list = sectors();
    const FIDQ_ASSISTANT* assistant = get_fidq_assistant();
    const uint32_t rows = assistant->get_device_row_sector();
    const uint32_t columns = assistant->get_device_column_sector();
    // Each dimension is stored in a single byte at the head of the map.
    FIF_14NM_REQUIRE(rows <= FIF_U8_MAX_COUNT, "rows <= 0xFF");
    FIF_14NM_REQUIRE(columns <= FIF_U8_MAX_COUNT, "columns <= 0xFF");
    const uint64_t map_bits = uint64_t{rows} * columns * 8 * FIF_SECTOR_RECORD_BYTES + 8 * FIF_SECTOR_MAP_LEAD_BYTES;
    uint64_t frame_total = 0;
    for (const SECTOR& s : list) frame_total += s.frame_numbers.size();
    const uint64_t frame_bytes = 2 * frame_total;

    auto bv = std::make_unique<PGMIO_BIT_VECTOR>(map_bits, false, PGMIO_GENERAL_BV_FRAME);
    FIF_14NM_REQUIRE(bv != nullptr, "bv");
    uint8_t* p = bv->get_base_address();
    p[0] = static_cast<uint8_t>(rows);
    p[1] = static_cast<uint8_t>(columns);

    uint64_t frame_offset = 0, bit_offset = 0;
    // Both offsets are running sums in bytes. After a sector of 100 frames with 3 distinct 10-byte
    // masks, the next one starts at 200 in the frame mask map and at 30 in the bit mask map. These
    // steps must match what the other two builders write.
    for (const SECTOR& s : list) {
        m_frame_offsets.emplace(s.key, static_cast<uint32_t>(frame_offset));
        m_bit_offsets.emplace(s.key, static_cast<uint32_t>(bit_offset));
        if (m_valid)
            pgmio_trace(2, "FIF_DEBUG: PGMIO_FIF_CONTENTS_14NM::-> sector index: %d has type: %s in string", s.key,
                        s.record->name);
        else
            pgmio_trace(2, "FIF_DEBUG: PGMIO_FIF_CONTENTS_14NM::-> sector type: %s in string", s.record->name);
        pgmio_trace(2, "FIF_DEBUG: bit_size_in_byte = %d, unique frames = %d, frame_size = %d, offsets = %d, %d",
                    s.record->bit_size_in_byte, s.unique_count(), s.record->frame_size, frame_offset, bit_offset);
        frame_offset += 2ull * s.record->frame_size;
        bit_offset += uint64_t{s.record->bit_size_in_byte} * s.unique_count();
        // Checking after each step guarantees that the next sector's offsets survive the narrowing
        // to 32 bits.
        FIF_14NM_REQUIRE(frame_offset <= FIF_U32_MAX && bit_offset <= FIF_U32_MAX, "sector offsets fit 32 bits");
    }

    // Record fields; a hole keeps the previous record's values but its type.
    uint32_t index = 0, frames = 0, bits = 0;
    uint64_t first_frame = 0, first_bit = 0;
    uint64_t r = 0;
    for (uint32_t x = 0; x < columns; ++x) {
        // r advances for holes too, so a record's place follows from its position alone: r is x
        // times rows plus y, which is 9 for x 2, y 1 and 4 rows.
        for (uint32_t y = 0; y < rows; ++y, ++r) {
            uint32_t type = FIF_SECTOR_TYPE_HOLE;
            if (assistant->convert_xy_to_sector_index(x, y, index)) {
                const NPCF_FID_TYPE2_DATA* sector = assistant->convert_sector_index_to_sector(index);
                FIF_14NM_REQUIRE(sector != nullptr, "sector != nullptr");
                // The remainder keeps a real type within 0 to 15, apart from the 255 that marks a
                // hole.
                type = sector->index % 16;
                // The key must be of the same kind that sectors() gave its entries, or the
                // look-ups below fail.
                const uint32_t key = m_valid ? index : type;
                const auto b = m_frame_offsets.find(key);
                const auto c = m_bit_offsets.find(key);
                FIF_14NM_REQUIRE(b != m_frame_offsets.end() && c != m_bit_offsets.end(), "sector_info != NULL");
                FIF_14NM_REQUIRE(sector->frame_size <= FIF_U16_MAX_COUNT, "frame_size <= 0xFFFF");
                FIF_14NM_REQUIRE(sector->bit_size <= FIF_U16_MAX_COUNT, "bit_size <= 0xFFFF");
                frames = sector->frame_size;
                bits = sector->bit_size;
                // Offsets count from the first byte of this map's body. The frame numbers lie
                // beyond the body and one section head; the masks lie beyond the whole frame mask
                // map and a second head as well.
                first_frame = map_bits / 8 + FIF_SECTION_HEAD_BYTES + b->second;
                first_bit = map_bits / 8 + frame_bytes + 2 * FIF_SECTION_HEAD_BYTES + c->second;
                FIF_14NM_REQUIRE(first_frame <= FIF_U32_MAX && first_bit <= FIF_U32_MAX, "sector offsets fit 32 bits");
            }
            FIF_14NM_REQUIRE(index <= FIF_U16_MAX_COUNT, "sector index <= 0xFFFF");
            uint8_t* record = p + FIF_SECTOR_MAP_LEAD_BYTES + r * FIF_SECTOR_RECORD_BYTES;
            // The fields fill the 15 bytes without gaps: index in 2, type in 1, frame count in 2,
            // bit count in 2, then two 32-bit offsets. Multi-byte values are little-endian.
            gen_store_le16(record + 0, static_cast<uint16_t>(index));
            record[2] = static_cast<uint8_t>(type);
            gen_store_le16(record + 3, static_cast<uint16_t>(frames));
            gen_store_le16(record + 5, static_cast<uint16_t>(bits));
            gen_store_le32(record + FIF_SECTOR_RECORD_FRAME_OFFSET, static_cast<uint32_t>(first_frame));
            gen_store_le32(record + FIF_SECTOR_RECORD_BIT_OFFSET, static_cast<uint32_t>(first_bit));
        }
    }
    m_sector_mask_map[0] = std::move(bv);
    return true;
}

#undef FIF_14NM_REQUIRE
