// What the flash layout sources share: internal errors reported under the
// module file of the mappings or of the object-file layouts (selection,
// slicing, compression, update file), the block type every layout places,
// the address constants of 32-bit layouts, and the helpers several layouts
// use to show a message and to write sizes and address ranges.
//
// Included by the sources of this room only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "noticer/noticer.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"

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

// Shows a message (through the message's prompt) and deletes it.
inline void show(MSG_O* prompt) {
    std::unique_ptr<MSG_O> owned(prompt);
    owned->prompt(nullptr);
}

// An address range as messages write it: "0x00010000 - 0x0001FFFF".
inline std::string range_text(uint64_t first, uint64_t last) {
    return pgmio_format("0x%08X - 0x%08X", static_cast<uint32_t>(first), static_cast<uint32_t>(last));
}

// Bytes that hold `bits` bits.
inline uint64_t bytes_of(uint64_t bits) { return (bits + 7) / 8; }

}  // namespace pgmio_flash_room
