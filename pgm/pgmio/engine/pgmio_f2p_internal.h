// Internal helpers of the conversion engine's room (pgmio_f2p*.cpp): the
// internal-error check that names the engine's source and module, and the
// look-up of a device's programming-control record that every builder shares.
#pragma once

#include "noticer/noticer.h"

class ZOD_AVOICE;
class PGMIO_PCF_FILE_INFO;

// A broken invariant of the engine: reports `text` (the failed condition as
// the system names it) and stops.
#define F2P_REQUIRE(condition, text)                                                     \
    do {                                                                                 \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_f2p", __LINE__); \
    } while (0)

// The first programming-control record of the device's control-file name
// (lower-cased). A device without programming-control data is the internal
// error `missing_text` (the Parts quote it as "m_device->get_pcf_info() !=
// NULL", "... != 0" or "device->get_pcf_info() != NULL"); a name without
// records is the internal error "tree_list != NULL". Defined in
// pgmio_f2p_core.cpp.
const PGMIO_PCF_FILE_INFO* pgmio_f2p_pcf_file_info(const ZOD_AVOICE* device, const char* missing_text);
