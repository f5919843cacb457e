// Where a firmware (CMF) descriptor keeps its image pointers: the main-image
// pointer count (32-bit little-endian, signed; no pointers when not above 0),
// at most five main-image pointers and then six decision pointers (64-bit
// little-endian each). Offsets in bytes from the descriptor's start.
//
// Callers: the conversion engine's pointer edits (pgmio_f2p_sdm.cpp) and the
// page writer's firmware phase, which hands the pointers back unchanged to
// the image assembler's editor.
#pragma once

#include <cstdint>

inline constexpr uint64_t PGMIO_CMF_MAIN_COUNT_AT = 7936;
inline constexpr uint64_t PGMIO_CMF_MAIN_POINTERS_AT = 7944;
inline constexpr uint64_t PGMIO_CMF_DECISION_POINTERS_AT = 7984;
inline constexpr uint64_t PGMIO_CMF_MAX_MAIN_POINTERS = (PGMIO_CMF_DECISION_POINTERS_AT - PGMIO_CMF_MAIN_POINTERS_AT) / 8;
inline constexpr uint64_t PGMIO_CMF_N_DECISION_POINTERS = 6;
// The first byte after the pointers: a descriptor must reach it to be read.
inline constexpr uint64_t PGMIO_CMF_POINTERS_END = PGMIO_CMF_DECISION_POINTERS_AT + 8 * PGMIO_CMF_N_DECISION_POINTERS;
