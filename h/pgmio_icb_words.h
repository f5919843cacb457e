// Fixed 32-bit words of the internal configuration block (ICB) of the
// on-die configuration flash, shared by the rooms that write ICB words: the
// on-die flash mapping (the enable pattern) and the key-programming writer
// (the marker word).
#pragma once

#include <cstdint>

// The one 32-bit value written into every ICB field that the ICB table
// fills with "the pattern" (EPOF_ONLY, TEST_DISABLE, JTAG_SECURITY, SPI_NSDM,
// KEY_PROGRAM_SUCCESS, VERIFY_PROTECT, TEST_ENABLE): field bit i is bit
// (i mod 32) of this value. Alternating nibbles so that neither an erased
// (all ones) nor a cleared (all zeros) field reads as enabled.
inline constexpr uint32_t PGMIO_ICB_ENABLE_PATTERN = 0x5AA55AA5u;

// The marker word that a key-programming file writes, little-endian, into
// three ICB words beside the merged key (words 9, 10 and 11 of a 64-bit
// flash word layout, words 17, 20 and 21 of a 128-bit one): the device takes
// the key as programmed only where all three hold it. Neither an erased nor
// a cleared word, and distinct from the enable pattern.
inline constexpr uint32_t PGMIO_ICB_MARKER_WORD = 0x3C96C369u;

// The second ICB word that the SVF writer programs for an internal-flash
// device configured with an SRAM image (after the marker word at the end
// of the done bits' predecessor, and before the marker at the done bits):
// a fixed constant, distinct from the marker word and from the enable
// pattern, neither an erased (all ones) nor a cleared (all zeros) word.
inline constexpr uint32_t PGMIO_ICB_SECOND_WORD = 0x69C3963Cu;
