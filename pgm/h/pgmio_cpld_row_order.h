// Row orders of the EEPROM-CPLD arrays: where the data of a LAB pair lands
// among the rows of a data register. The STAPL data generators and the
// OLVAN7000AE verify masks place rows through these; the SVF writer's row
// placement is to use the same functions, so that all of them agree.
//
// The results are not bounded by the device's row count (part types 685
// and 701 give rows up to 7 whatever the LAB count, the first die set up to
// 8 + i / 2): callers check a row against the register before they use it.
//
// Defined in pgm/pgmio/stapl/pgmio_cpld_row_order.cpp.
#pragma once

#include <cstdint>

#include "pgmio_export.h"

// OLVAN7000: the row of LAB pair k in pass h (0 or 1) of a device with
// `half` LAB pairs per pass and the given part type (die enumeration).
PGMIO_EXPORT int64_t pgmio_7k_row(uint32_t part_type, uint32_t k, uint32_t h, uint32_t half);

// OLVAN7000AE: the slot of LAB pair i in the lower half of the register, by
// the device's die.
PGMIO_EXPORT int64_t pgmio_7kae_lower_row(uint32_t die, uint32_t i);
// Whether the die's rows are packed with the third bit inverted (682, 689,
// 694); its silicon-id bits are placed the same way.
bool pgmio_7kae_packed_die(uint32_t die);

// OLVAN7000AE: the row of LAB pair i in the upper half of a register of
// `half` rows per half, by the device's die.
PGMIO_EXPORT int64_t pgmio_7kae_upper_row(uint32_t die, uint32_t i, uint32_t half);
