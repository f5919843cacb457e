// One option of a device's option list: where the code that asks whether a
// device's records give an option a place looks it up (the chain element's
// option bits, the conversion engine's IV check, the console's option
// checks). Defined in the chain room (pgmio_chain_element_options.cpp).
#pragma once

#include "pgmio_enums.h"
#include "pgmio_export.h"

class PGMIO_PCF_OPTIONS;
class ZOD_AVOICE;

// The first option-list entry of `option` in the device's first
// programming-control record; null when the device, its records, the list
// or the entry are missing. Posts nothing.
PGMIO_EXPORT const PGMIO_PCF_OPTIONS* pgmio_find_device_option(const ZOD_AVOICE* device,
                                                               PGMIO_PCF_OPTIONS_ENUM option);
