// The tags of whole frames of a map data's sensitivity maps, as the map
// data's get_bit_tag(data bit, frame) answers them one bit at a time, but
// combined word by word: for each run of 64 grid bits the regions' map words
// are read once, and only the bits some region holds are turned into a
// region combination (eight bits at a time through a lane-spreading table)
// and looked up in the tag table.
//
// Frames are the grid's columns for control-record map data (a frame's bits
// lie m_cols bits apart in the maps) and its rows for control-file map data
// (frames_are_rows). Column frames are worked out 512 at a time (a cache
// line of each map row), in one pass over the rows that reads each map line
// once and turns only the bits of the frames that will be asked into tags;
// frames are asked in rising order by the scribes, so every batch is built
// once.
//
// Bits outside the grid (a frame or data bit past its dimension) read tag 0.
// Implemented in pgmio_sensitivity_data.cpp; used by the scribes'
// fill_data_block (pgmio_sensitivity_scribe.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class PGMIO_SENSITIVITY_MAP_DATA;

class PGMIO_SENSITIVITY_FRAME_TAGS {
public:
    // Frames of `frame_size` data bits. The map data must have expanded
    // regions (internal error "m_expand_regions" otherwise); its maps and tag
    // table must outlive the object.
    // `wanted` marks the frames that will be asked (empty: all); a frame
    // it leaves out reads as untagged.
    PGMIO_SENSITIVITY_FRAME_TAGS(const PGMIO_SENSITIVITY_MAP_DATA& data, uint32_t frame_size,
                                 std::vector<bool> wanted = {});

    // The tags of data bits 0 .. frame_size - 1 of `frame` (0: no tag),
    // valid until the next call; null when none of them has a tag.
    const uint16_t* tags_of(uint32_t frame);

private:
    void build_column_batch(uint32_t first);
    // Stores the non-zero tags of the `k` grid bits from `bit` (at most 64)
    // that `keep` selects at out[i x stride] for bit i of the run; returns
    // the run's bits that have one.
    uint64_t tags_of_run(uint64_t bit, unsigned k, uint64_t keep, uint16_t* out, uint64_t stride) const;

    uint32_t m_frame_size = 0;
    uint32_t m_rows = 0;
    uint32_t m_cols = 0;
    bool m_frames_are_rows = false;
    std::vector<bool> m_wanted;
    std::vector<const uint64_t*> m_maps;
    const std::vector<uint32_t>& m_mask_tags;
    static constexpr uint32_t BATCH_WORDS = 8;
    static constexpr uint32_t COLUMN_BATCH = 64 * BATCH_WORDS;
    // Column frames: tags of the batch's frames, frame j at j x
    // m_frame_size; row frames: one frame.
    std::vector<uint16_t> m_tags;
    // Which frames of the buffer hold a tag (cleared before reuse).
    std::array<uint64_t, BATCH_WORDS> m_holding{};
    uint32_t m_batch_first = UINT32_MAX;
};
