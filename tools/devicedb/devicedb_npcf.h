// The frame-generator control-file sources of the device database
// (data/devicedb/npcf/<name>.json, docs/devicedb.md): per family
// control-file name the control-block width and the blocks of the generated
// bitstream (type, length in control-block words, the add-one-word flag and
// the dynamic data, with the option-bit layout entries), and the optional
// "bitgen" section that only the frame-generator stand-in reads (generator
// kind, frame size and data areas per block; docs/bitgen.md).
//
// The builder checks them and merges them into platform/devicedb.json under
// "npcf", from which the ctrlfiles stand-in answers
// NPCF_DATA_SERVER::tessaly_get_npcf_info.
//
// Callers: the table builder (devicedb_parts.cpp) and tests that write
// fixture databases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellum_devicedb {

struct NPCF_OB_SRC {
    uint32_t type = 0;  // NPCF_OB_DATA_TYPE, below 454
    uint32_t bit_index = 0;
    uint32_t bit_offset = 0;
    uint32_t n_bits = 0;
};

struct NPCF_DYN_SRC {
    uint32_t kind = 0;  // NPCF_DYN_DATA_TYPE, below 36
    bool xflip = false;
    uint32_t total_bits = 0;  // total option bits of the layout
    std::vector<NPCF_OB_SRC> ob_datas;
};

struct NPCF_BLOCK_SRC {
    uint32_t type = 0;    // NPCF_BLOCK_TYPE, below 107
    uint32_t length = 0;  // in control-block words
    bool add_one_word = false;
    std::vector<NPCF_DYN_SRC> dyn_data;
};

// The "bitgen" section: one entry per generator block, naming the block of
// "blocks" it describes by its type.
struct NPCF_BITGEN_AREA_SRC {
    std::string name;  // a dynamic-data kind's name
    uint32_t bits = 0;
};

struct NPCF_BITGEN_BLOCK_SRC {
    uint32_t type = 0;         // a block type of "blocks"
    uint32_t kind = 0;         // generator kind: 4 IOCSR, 5 CRAM, 8 ERAM frames
    uint32_t frame_bytes = 0;  // kinds 4, 5 and 8 only
    std::vector<NPCF_BITGEN_AREA_SRC> areas;
};

struct NPCF_SRC {
    std::string name;  // the file's base name: the family control-file name
    uint32_t cb_width = 0;
    std::vector<NPCF_BLOCK_SRC> blocks;
    bool has_bitgen = false;
    std::vector<NPCF_BITGEN_BLOCK_SRC> bitgen;
    std::string label;
};

// Reads and checks one source text; label names it in messages. Throws
// SOURCE_ERROR.
NPCF_SRC parse_npcf(const std::string& text, const std::string& name, const std::string& label);

// The "npcf" rows of the compiled table, in the given order.
nlohmann::ordered_json npcf_rows(const std::vector<NPCF_SRC>& sources);

}  // namespace vellum_devicedb
