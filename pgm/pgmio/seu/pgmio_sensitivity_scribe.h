// The scribes that lay a design's sensitivity data out byte for byte
// (docs/smh-layout.md): PGMIO_SENSITIVITY_SCRIBE writes revision 1 (one
// bit per sensitive position, 20-byte header), PGMIO_SENSITIVITY_SCRIBE_1
// the tagged form of definitions of control-record devices (32-byte header,
// 4-byte frame entries, tag map) and PGMIO_SENSITIVITY_SCRIBE_2 that of
// control-file devices (6-byte frame entries with unscaled data offsets).
//
// A scribe serves one write_sensitivity_data call: it sizes the sections,
// hands a zeroed buffer to the map data and fills it. Implemented in
// pgmio_sensitivity_scribe.cpp; made by the definitions' ASD building
// (pgmio_sensitivity_build.cpp), which deletes it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pgmio_sensitivity_frame_tags.h"

class PGMIO_SENSITIVITY_MAP_DATA;
class PGMIO_SENSITIVITY_DEFINITION;

class PGMIO_SENSITIVITY_SCRIBE {
public:
    // Neither pointer is owned; a null definition is an internal error.
    PGMIO_SENSITIVITY_SCRIBE(PGMIO_SENSITIVITY_MAP_DATA* data, const PGMIO_SENSITIVITY_DEFINITION* def);
    virtual ~PGMIO_SENSITIVITY_SCRIBE() = default;
    PGMIO_SENSITIVITY_SCRIBE(const PGMIO_SENSITIVITY_SCRIBE&) = delete;
    PGMIO_SENSITIVITY_SCRIBE& operator=(const PGMIO_SENSITIVITY_SCRIBE&) = delete;

    virtual uint32_t get_magic() const { return 0x00445341; }
    virtual uint32_t get_header_len() const { return 20; }
    virtual void compute_lengths();
    virtual uint32_t get_total_len() const;
    virtual void write_header(uint8_t* buffer) const;
    // The frame entry of frame-information index `entry`; false (with the
    // message posted) when the data position does not fit the entry.
    virtual bool write_frame_entry(uint8_t* buffer, uint32_t entry, int32_t offset_map, uint32_t data_offset);
    virtual void write_tag_map(uint8_t* buffer) const { (void)buffer; }

    // Writes the whole section into the map data's buffer; false when a
    // frame entry cannot hold its data position.
    bool write_sensitivity_data();

    uint32_t get_bit_tag_size() const { return m_bit_tag_size; }
    uint32_t get_sensitivity_data_len() const { return m_sensitivity_data_len; }

protected:
    uint32_t assign_data_offsets();
    // The frames whose data blocks are filled: each data number's first
    // frame with an entry.
    std::vector<bool> block_frames() const;
    bool write_frames(uint8_t* buffer);
    bool write_frames_compressed(uint8_t* buffer);
    // ORs the tags of frame `frame`'s data bits into `block` through offset
    // map `offset_map`.
    void fill_data_block(uint8_t* block, uint32_t frame, int32_t offset_map);
    // Frame information at `entry`; the 0xFF fill of a frame without entry.
    uint8_t* frame_entry_at(uint8_t* buffer, uint32_t entry, uint32_t width) const;
    void fill_skipped_frame(uint8_t* buffer, uint32_t frame) const;
    void write_offset_maps(uint8_t* buffer) const;
    uint32_t data_section_offset() const;
    uint32_t block_bytes(int32_t offset_map) const;
    bool frame_entry_4(uint8_t* buffer, uint32_t entry, int32_t offset_map, uint32_t data_offset);

    PGMIO_SENSITIVITY_MAP_DATA* m_data = nullptr;
    const PGMIO_SENSITIVITY_DEFINITION* m_def = nullptr;
    uint32_t m_frame_size = 0;
    uint32_t m_frame_count = 0;
    uint32_t m_bit_tag_size = 1;
    uint32_t m_header_len = 0;
    uint32_t m_frame_info_len = 0;
    uint32_t m_single_offset_map_len = 0;
    uint32_t m_offset_maps_len = 0;
    uint32_t m_sensitivity_data_len = 0;
    std::vector<uint32_t> m_data_offsets;
    // The tags of the frames being filled (block_frames), made by the
    // writers.
    std::unique_ptr<PGMIO_SENSITIVITY_FRAME_TAGS> m_frame_tags;
    // Revision 1 keeps only the lowest bit of each tag.
    bool m_lowest_tag_bit_only = true;
};

class PGMIO_SENSITIVITY_SCRIBE_1 : public PGMIO_SENSITIVITY_SCRIBE {
public:
    // A null map data is an internal error; a tag width above 8 too.
    PGMIO_SENSITIVITY_SCRIBE_1(PGMIO_SENSITIVITY_MAP_DATA* data, const PGMIO_SENSITIVITY_DEFINITION* def,
                               uint32_t design_crc);

    uint32_t get_magic() const override { return 0x12445341; }
    uint32_t get_header_len() const override { return 32; }
    void compute_lengths() override;
    uint32_t get_total_len() const override;
    void write_header(uint8_t* buffer) const override;
    void write_tag_map(uint8_t* buffer) const override;

protected:
    uint32_t m_sensitivity_tag_map_len = 0;
    uint32_t m_design_crc = 0;
};

class PGMIO_SENSITIVITY_SCRIBE_2 : public PGMIO_SENSITIVITY_SCRIBE_1 {
public:
    using PGMIO_SENSITIVITY_SCRIBE_1::PGMIO_SENSITIVITY_SCRIBE_1;

    uint32_t get_magic() const override { return 0x16445341; }
    void compute_lengths() override;
    bool write_frame_entry(uint8_t* buffer, uint32_t entry, int32_t offset_map, uint32_t data_offset) override;
};

// Writes value (below 2^24: internal error otherwise) as three
// little-endian bytes at buffer + position.
void pgmio_put_le24(uint8_t* buffer, uint32_t position, uint32_t value);
