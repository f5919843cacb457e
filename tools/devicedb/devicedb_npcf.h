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
#include <map>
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

// The frame-header section of a per-device entry (docs/bitgen.md): E and F
// in 32-bit words, the segment flags D of every CRAM frame, and the
// generator settings the device starts from.
struct NPCF_FRAME_HEADER_SRC {
    uint32_t e = 0;  // 1 to 16383
    uint32_t f = 0;  // e to 16383
    std::vector<uint8_t> d;  // 0 to 15, one per CRAM frame
    bool d4_mode = false;
    bool calculate_edcrc = false;
    uint32_t min_d4_segments = 0;  // 0 to 4
};

// A per-device entry of the "bitgen" section: the device's own blocks
// (checked as the family's), its frame-header section and feedback values.
struct NPCF_BITGEN_DEVICE_SRC {
    std::string pcf;  // lower case
    std::vector<NPCF_BITGEN_BLOCK_SRC> blocks;
    bool has_header = false;
    NPCF_FRAME_HEADER_SRC header;
    uint32_t pr_read_count = 0;
    uint32_t pr_write_count = 0;
    bool pr_fail_to_write_last_frame = false;
    std::string place;
};

// The "ctrlbuild" section (docs/ctrlbuild.md): per device its MLAB blocks.
struct NPCF_MLAB_SRC {
    uint32_t control_bit = 0;
    uint32_t first_bit = 0;
    uint32_t n_bits = 0;  // at least 1
};

struct NPCF_CTRLBUILD_SRC {
    std::string pcf;  // lower case
    std::vector<NPCF_MLAB_SRC> mlab_blocks;
    std::string place;
};

struct NPCF_SRC {
    std::string name;  // the file's base name: the family control-file name
    uint32_t cb_width = 0;
    std::vector<NPCF_BLOCK_SRC> blocks;
    bool has_bitgen = false;
    std::vector<NPCF_BITGEN_BLOCK_SRC> bitgen;
    std::vector<NPCF_BITGEN_DEVICE_SRC> bitgen_devices;
    std::vector<NPCF_CTRLBUILD_SRC> ctrlbuild;
    std::string label;
};

// Reads and checks one source text; label names it in messages. Throws
// SOURCE_ERROR.
NPCF_SRC parse_npcf(const std::string& text, const std::string& name, const std::string& label);

// The checks of the per-device entries and the "ctrlbuild" section against
// the devices' CRAM areas: `cram_bits` gives the CRAM bit count of a device
// control-file name (the first data field of its programming-control
// record); a name it lacks is refused. Throws SOURCE_ERROR.
void check_npcf_devices(const NPCF_SRC& src, const std::map<std::string, uint64_t>& cram_bits);

// The "npcf" rows of the compiled table, in the given order.
nlohmann::ordered_json npcf_rows(const std::vector<NPCF_SRC>& sources);

}  // namespace vellum_devicedb
