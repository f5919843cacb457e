// Block-type selector of the chain element's child queries, shared inside
// vellum. Defined in pgmio_chain_element_rules.cpp; used by the element's
// child and flash-page queries, which pass their selector to the flash
// mapping through it.
#pragma once

#include <cstdint>

#include "pgmio_flash_mapping_export.h"

class PGM_CHAIN_ELEMENT;

// The flash mapping's block type for a selector: 0 to 7 unchanged, every
// other value 8 (all blocks).
PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE pgmio_normalize_block_type(uint32_t block_type);

// Whether the image of a MARROWICK element carries key bits: a bit of an
// AES_KEYS field of its ICB (option 21 of the device's second record) is
// not the erased 1. A build writes the key there only when asked to
// (PGMIO_ICB_WRITE_AES_KEYS); without a key the fields stay erased. False
// for other elements and for fields outside the image.
bool pgmio_marrowick_image_holds_key_bits(const PGM_CHAIN_ELEMENT& element);
// Marks the image a file reader has just given the element as holding key
// bits when the file is a ".pof" and the image's ICB holds them: an image
// read back from a programmer object file does not say so itself, and every
// file made from it is then owner-only. Called where the element's file is
// read (PGM_CHAIN_ELEMENT::create_chain_element), so every road that reads
// the element knows it, whatever integrity check it runs after.
void pgmio_mark_read_image_key_bits(PGM_CHAIN_ELEMENT& element);
