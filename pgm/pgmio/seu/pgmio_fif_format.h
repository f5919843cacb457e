// Constants of the fault-injection file (".fif"): section ids, PR
// instruction and component kinds, frame types, frame-template fields, the
// fixed sizes of heads and records, and the limits of the format's fields.
// The names printed for these values are the five fault-injection name
// tables of h/pgmio_name_tables.h.
//
// Room-private (seu). Used by the fault-injection contents, their three
// generation builders and the file writer.
#pragma once

#include <cstdint>

enum FIF_SECTION : int32_t {
    FIF_SECTION_RELEASE = 0,
    FIF_SECTION_HEADER = 1,
    FIF_SECTION_DEVICE = 2,
    FIF_SECTION_PR_INST_FORMAT = 3,
    FIF_SECTION_PR_INST_BITSTREAM = 4,
    FIF_SECTION_PR_INST_BITSTREAM_MAP = 5,
    FIF_SECTION_CRAM_FRAME_GENERAL_INFO = 6,
    FIF_SECTION_CRAM_FRAME_INDEX_MAP = 7,
    FIF_SECTION_CRAM_FRAME_BODY = 8,
    FIF_SECTION_CRAM_FRAME_MASK = 9,
    FIF_SECTION_CRAM_FRAME_MASK_MAP = 10,
    FIF_SECTION_SECTOR_MASK_MAP = 11,
    FIF_SECTION_FRAME_MASK_MAP = 12,
    FIF_SECTION_BIT_MASK_MAP = 13,
    FIF_SECTION_LAST = 14,
    FIF_SECTION_END = 255,  // the end byte, written without a head
};

enum FIF_PR_INST_TYPE : int32_t {
    FIF_PR_INST_HEADER_DATA = 0,
    FIF_PR_INST_HEADER_MODE_SCRUB_DATA = 1,
    FIF_PR_INST_HEADER_MODE_PR_SETUP = 2,
    FIF_PR_INST_HEADER_MODE_PR_DATA = 3,
    FIF_PR_INST_HEADER_BOTTOM_DATA = 4,
    FIF_PR_INST_TAIL_DATA = 5,
    FIF_PR_INST_SKIP_RIGHT = 6,
    FIF_PR_INST_LOAD_FIRST_FRAME = 7,
    FIF_PR_INST_DATA = 8,
    FIF_PR_INST_FIRST_DATA = 9,
    FIF_PR_INST_LAST_DATA = 10,
    FIF_PR_INST_REGULAR_DATA = 11,
    FIF_PR_INST_TEST = 12,
    FIF_PR_INST_LAST = 13,
    FIF_PR_INST_END = 255,
};

enum FIF_PR_INST_COMPONENT_TYPE : int32_t {
    FIF_PR_INST_COMPONENT_OPCODE = 0,
    FIF_PR_INST_COMPONENT_FILLER_0 = 1,
    FIF_PR_INST_COMPONENT_FILLER_1 = 2,
    FIF_PR_INST_COMPONENT_CRC_16 = 3,
    FIF_PR_INST_COMPONENT_FRAME_COUNT = 4,
    FIF_PR_INST_COMPONENT_DATA = 5,
    FIF_PR_INST_COMPONENT_DATA_LEN_OF_NEXT_FRAME = 6,
    FIF_PR_INST_COMPONENT_PR_OPERATION = 7,
    FIF_PR_INST_COMPONENT_FIRST_SEGMENT_LEN = 8,
    FIF_PR_INST_COMPONENT_REGULAR_SEGMENT_LEN = 9,
    FIF_PR_INST_COMPONENT_D4_INDICATOR = 10,
    FIF_PR_INST_COMPONENT_LAST = 11,
    FIF_PR_INST_COMPONENT_END = 255,
};

enum FIF_FRAME_TYPE : int32_t {
    FIF_FRAME_TYPE_NORMAL = 0,
    FIF_FRAME_TYPE_D4_FRAME = 1,
    FIF_FRAME_TYPE_LAST = 2,
};

enum FIF_GENERAL_INFO_TYPE : int32_t {
    FIF_GENERAL_INFO_SIZE = 0,
    FIF_GENERAL_INFO_SEGMENT_COUNT = 1,
    FIF_GENERAL_INFO_FIRST_SEGMENT_SIZE = 2,
    FIF_GENERAL_INFO_REGULAR_SEGMENT_SIZE = 3,
    FIF_GENERAL_INFO_LAST = 4,
    FIF_GENERAL_INFO_END = 255,
};

// A section head: uint8 id, uint32 body length in bits.
inline constexpr uint32_t FIF_SECTION_HEAD_BYTES = 5;
// The end marker and every list terminator inside a body.
inline constexpr uint8_t FIF_END_BYTE = 0xFF;
// HEADER body: 8 bytes; byte 0 names the kind of contents.
inline constexpr uint32_t FIF_HEADER_BODY_BYTES = 8;
inline constexpr uint8_t FIF_HEADER_SECTOR_BASED = 10;
inline constexpr uint8_t FIF_HEADER_FRAME_BASED = 1;
// The FID types the contents carry: frame based, sector based.
inline constexpr int32_t FIF_FID_TYPE_FRAME = 1;
inline constexpr int32_t FIF_FID_TYPE_SECTOR = 2;
// DEVICE body of contents without a device.
inline constexpr const char FIF_TEST_DEVICE_NAME[] = "TEST";
// A CRAM_FRAME_BODY record: trait u8, address u32, mask id u16, bs id u16.
inline constexpr uint32_t FIF_FRAME_BODY_BYTES = 9;
// The most records a CRAM_FRAME_BODY section carries: its body length in
// bits is a u32.
inline constexpr uint32_t FIF_MAX_FRAME_BODIES = 0xFFFFFFFFu / (8 * FIF_FRAME_BODY_BYTES);
// A sector record of the sector mask map, and the map's 2-byte lead (rows,
// columns).
inline constexpr uint32_t FIF_SECTOR_RECORD_BYTES = 15;
inline constexpr uint32_t FIF_SECTOR_MAP_LEAD_BYTES = 2;
inline constexpr uint32_t FIF_SECTOR_RECORD_FRAME_OFFSET = 7;
inline constexpr uint32_t FIF_SECTOR_RECORD_BIT_OFFSET = 11;
inline constexpr uint8_t FIF_SECTOR_TYPE_HOLE = 255;

// Component sizes that are markers, not bit counts.
inline constexpr uint16_t FIF_COMPONENT_SIZE_DATA = 0x4000;
inline constexpr uint16_t FIF_COMPONENT_SIZE_SKIP_FILLER = 0x8000;

// An EDCRC bit without a bitstream bit.
inline constexpr uint32_t FIF_NO_BIT = 0xFFFFFFFFu;
// A frame without design bits.
inline constexpr int32_t FIF_NO_MASK = -1;
// The 16-bit fields reserve 0xFFFF for "none": ids and indices must stay
// below it; counts may reach it.
inline constexpr uint32_t FIF_U16_NONE = 0xFFFF;
inline constexpr uint32_t FIF_U16_MAX_COUNT = 0xFFFF;
inline constexpr uint32_t FIF_U8_MAX_COUNT = 0xFF;
inline constexpr uint64_t FIF_U32_MAX = 0xFFFFFFFFu;

// The bitstream generator's block type of CRAM frames (its index in the
// block-name table).
inline constexpr uint32_t FIF_FBGEN_CRAM_BLOCK_TYPE = 37;
