// Block-type selector of the chain element's child queries, shared inside
// vellum. Defined in pgmio_chain_element_rules.cpp; used by the element's
// child and flash-page queries, which pass their selector to the flash
// mapping through it.
#pragma once

#include <cstdint>

#include "pgmio_flash_mapping_export.h"

// The flash mapping's block type for a selector: 0 to 7 unchanged, every
// other value 8 (all blocks).
PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE pgmio_normalize_block_type(uint32_t block_type);
