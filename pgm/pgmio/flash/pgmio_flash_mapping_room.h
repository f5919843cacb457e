// What the flash layout sources share: internal errors reported under the
// module file of the mappings or of the object-file layouts (selection,
// slicing, compression, update file), the block type every layout places,
// and the address constants of 32-bit layouts.
//
// Included by the sources of this room only.
#pragma once

#include <cstdint>

#include "noticer/noticer.h"
#include "pgmio_flash_mapping_export.h"

#define FLASH_MAPPING_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_flash_mapping", __LINE__)
#define FLASH_POF_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_pof", __LINE__)

namespace pgmio_flash_room {

using BLOCK = PGMIO_LOGICAL_ADDR_DATA;

// No address (an unset start or end, or nothing placed yet).
inline constexpr uint32_t k_none = 0xFFFFFFFFu;
// The last byte address a 32-bit layout can reach; sums are made in 64 bits
// and checked against it.
inline constexpr uint64_t k_last_32_bit_address = 0xFFFFFFFFu;

}  // namespace pgmio_flash_room
