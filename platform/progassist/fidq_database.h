// progassist: the writer of fault-injection databases (".fid", docs/fid.md),
// beside FIDQ_ASSISTANT's reader. It lays out the tables as given and checks
// nothing: the device-database builder (tools/devicedb) checks a source
// before it writes it, and tests write damaged databases on purpose.
//
// Callers: the device-database builder; the assistant's and the
// fault-injection contents' tests (fixtures).
#pragma once

#include <cstdint>
#include <vector>

#include "progassist/progassist.h"

// One sector type with the per-bit lists that belong to it.
struct FIDQ_SECTOR_TYPE {
    NPCF_FID_TYPE2_DATA record;     // index = the type (0-15), frame_data filled
    std::vector<uint32_t> non_cram; // bits of a frame that are not CRAM bits
    std::vector<uint32_t> flag1;    // bits whose first flag is set
    std::vector<uint32_t> flag2;    // bits whose second flag is set
};

// One sector of the grid: its type, its region (1-16) and its first image bit.
struct FIDQ_SECTOR {
    uint32_t type = 0;
    uint32_t region = 1;
    uint32_t base = 0;
};

struct FIDQ_DATABASE {
    uint16_t algo_type = 0;
    // Frame based (algorithm types 0-2).
    NPCF_FID_TYPE1_DATA sizes;
    std::vector<uint32_t> bs_to_img_frame;    // bs_frame_size entries
    std::vector<uint32_t> img_to_edcrc_frame; // img_frame_size entries
    std::vector<uint32_t> edcrc_to_bs_bit;    // edcrc_bit_size entries
    std::vector<uint32_t> edcrc_to_img_bit;   // edcrc_bit_size entries
    std::vector<uint32_t> non_cram;           // EDCRC bits that are no CRAM bits
    std::vector<uint32_t> insensitive;        // EDCRC bits insensitive with valid sensitivity data
    // Sector based (algorithm type 3).
    uint32_t columns = 0;
    uint32_t rows = 0;
    std::vector<uint32_t> cells;  // cell (x, y) at x * rows + y: sector index or FIDQ_ASSISTANT::NONE
    std::vector<FIDQ_SECTOR_TYPE> types;
    std::vector<FIDQ_SECTOR> sectors;
};

// The file's bytes. Frame-based tables are written for types 0-2, the grid
// for type 3; counts are written as the vectors hold them.
std::vector<uint8_t> fidq_database_bytes(const FIDQ_DATABASE& db);

// A frame-based database (algorithm type 1) of `frames` frames of `bits`
// bits in image, bitstream and EDCRC alike, every map the identity: the
// plainest database the fixtures and the benchmark start from.
FIDQ_DATABASE fidq_identity_database(uint32_t frames, uint32_t bits);
