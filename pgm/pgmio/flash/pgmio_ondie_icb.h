// Pieces of the on-die flash mapping (pgmio_flash_mapping_internal.cpp) that
// its tests reach directly: the 16-byte ICB header built from the 64-bit ICB
// backup, and the observer that sees every buffer holding key bits right
// after it has been wiped. The ICB enable pattern comes with the other fixed
// ICB words from pgmio_icb_words.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pgmio_icb_words.h"

// Bits of the ICB work buffer and bytes of the header at the start of every
// CFM region.
inline constexpr uint32_t PGMIO_MAX_ICB_BITS = 1024;
inline constexpr uint32_t PGMIO_ICB_HEADER_BYTES = 16;

// The ICB header: 'P' 'G' 'M' 'I' 'C' 'B' interleaved with the eight backup
// bytes, the CRC-16 (initial 0xFFFF, 0xA001, one byte per call) of bytes
// 0-11, 13 and 15 in bytes 12 (low) and 14 (high).
void pgmio_make_icb_header(const unsigned char backup[8], unsigned char header[PGMIO_ICB_HEADER_BYTES]);

// Tests only: called with each buffer that held key bits (the ICB work
// buffer and the key copies) after it has been wiped and before it is
// released. An empty function removes the observer.
void pgmio_set_icb_wipe_observer(std::function<void(const unsigned char* bytes, size_t size)> observer);
