// The frame counts of the older, frame-based families: per group of user
// families the widths of the option frame's fields, the start, CRC, filler
// and error-detection widths, the device postamble, the EDCRC constants, the
// CBI header counts, whether the family has frame start words and whether its
// phantom bits are checked against the parallel frame.
//
// One table for the frame builder's constructor (pgm/pgmio/engine/
// pgmio_f2p_core.cpp), which derives its counts from it, and for the
// device-database builder (tools/devicedb), which refuses frame constants that
// the constructor would stop on.
#pragma once

#include <cstdint>

#include "pgmio_enums.h"

struct PGMIO_F2P_FAMILY_COUNTS {
    int32_t families[6];  // user families of the row; 0 ends the list
    // Widths given as fixed + per_width × W (W the control-block width).
    uint32_t header_bits;
    uint32_t header_bits_per_width;
    uint32_t option_preamble_bits;
    bool option_preamble_bits_is_width;
    uint32_t option_preamble;
    uint32_t option_reg_bits;
    uint32_t device_id_bits;
    uint32_t pof_id_bits;
    uint32_t jtag_user_code_bits;
    uint32_t device_postamble_bits;
    uint32_t serial_start_bits;
    bool serial_start_bits_is_width;
    uint32_t parallel_start_bits;
    bool parallel_start_bits_is_width;
    uint32_t random_filler_bits;
    uint32_t serial_crc_bits;
    uint32_t parallel_crc_bits;
    uint32_t edcrc_bits;
    uint32_t edcrc_constants[2];
    uint32_t cbi_header_counts[6];
    bool start_words;     // the families with frame start words and start pad words
    bool check_phantom;   // phantom bits must equal P × W − F (+ EDCRC bits)
    bool phantom_zero;    // the oldest families: no phantom bits
};

inline constexpr PGMIO_F2P_FAMILY_COUNTS PGMIO_F2P_FAMILY_TABLE[] = {
    // GORRAN1K, TRENN10K, TRENN10KA, TRENN10KB, TRENN10KE
    {{1, 31, 32, 33, 34, 0}, 16, 0, 8, false, 0x62, 8, 5, 11, 8, 16, 1, false, 0, false, 0, 8, 0, 0, {}, {}, false,
     false, true},
    // TRENN6K
    {{35, 0}, 16, 0, 8, false, 0x62, 8, 4, 4, 0, 16, 1, false, 0, false, 0, 8, 0, 0, {}, {}, false, false, true},
    // YLVER20K, YLVER20KC, YLVER20KE, YLVERII, MEVO, FERROW_ARM
    {{2, 3, 4, 5, 20, 27}, 16, 0, 8, false, 0x62, 9, 8, 7, 32, 16, 1, false, 1, false, 0, 8, 8, 0, {}, {}, false,
     false, true},
    // SELTROVE, USTREL
    {{11, 72, 0}, 256, 0, 8, false, 0x62, 72, 8, 8, 32, 296, 8, false, 8, false, 0, 16, 16, 0, {}, {}, false, true,
     false},
    // DUNMIREL, DRAVONIIGX, DRAVONIIGXLITE
    {{6, 60, 61, 0}, 256, 0, 8, false, 0x62, 160, 8, 8, 32, 296, 8, false, 8, false, 0, 16, 16, 0, {}, {}, false,
     true, false},
    // ORMANDIIGZ, MAZRIN, LNQ, OSPEL
    {{7, 55, 66, 67, 0}, 256, 0, 8, false, 0x6A, 200, 8, 8, 32, 2096, 8, false, 8, false, 0, 16, 16, 16, {41, 10}, {},
     false, true, false},
    // ORMANDVGZ, DRAVONV
    {{9, 62, 0}, 0, 32, 0, true, 0x6A6A6A6A, 440, 8, 8, 32, 0, 0, true, 0, true, 16, 16, 16, 32, {41, 2}, {}, true,
     true, false},
    // ORMANDV, WENDRALV
    {{8, 19, 0}, 0, 32, 0, true, 0x6A6A6A6A, 440, 8, 8, 32, 0, 0, true, 0, true, 16, 16, 16, 32, {43, 42}, {}, true,
     true, false},
    // WENDRALII, VINTRY
    {{17, 68, 0}, 256, 0, 8, false, 0x62, 16, 8, 8, 32, 288, 8, false, 8, false, 0, 16, 16, 0, {},
     {8, 106, 64, 8, 0, 128}, false, true, false},
    // RILK, WENDRAL10LP, WENDRALIVE, FENNICK
    {{14, 16, 18, 58, 0}, 256, 0, 8, false, 0x6A, 160, 8, 8, 32, 472, 8, false, 8, false, 0, 16, 16, 0, {}, {}, false,
     true, false},
    // DRUVAN
    {{65, 0}, 256, 0, 8, false, 0x6A, 240, 8, 8, 32, 472, 8, false, 8, false, 0, 16, 16, 0, {}, {}, false, true,
     false},
};

// The row of a user family; null for a family outside the table.
inline const PGMIO_F2P_FAMILY_COUNTS* pgmio_f2p_family_counts(int32_t user_family) {
    for (const PGMIO_F2P_FAMILY_COUNTS& row : PGMIO_F2P_FAMILY_TABLE)
        for (int32_t f : row.families) {
            if (f == 0) break;
            if (f == user_family) return &row;
        }
    return nullptr;
}

// Frame start words of the families that have them: the first set (special
// frame, first, last, other frames; start pad words) and the second set
// (first, last, other frames; start pad words).
inline constexpr uint32_t PGMIO_F2P_FRAME_START_WORDS[4] = {116010, 81540, 40770, 0};
inline constexpr uint32_t PGMIO_F2P_FRAME_START_PAD_WORDS = 6;
inline constexpr uint32_t PGMIO_F2P_D4_FRAME_START_WORDS[3] = {153157, 259971, 223425};
inline constexpr uint32_t PGMIO_F2P_D4_FRAME_START_PAD_WORDS = 4;
