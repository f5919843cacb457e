// Internal helpers of the conversion engine's room (pgmio_f2p*.cpp): the
// internal-error check that names the engine's source and module, and the
// look-up of a device's programming-control record that every builder shares.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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

// The CRAM CRC a builder stores when it accumulated `accumulator`: the
// developer setting "pgm_force_cram_crc" (hexadecimal; text that does not
// parse gives 0) when it is not empty, else the accumulator. Defined in
// pgmio_f2p_serial.cpp; the serial, FPP and UTR1ES builders call it.
uint32_t pgmio_f2p_forced_cram_crc(uint32_t accumulator);

// One pair of a flip-bit text as written: frame and bit, either may be
// negative (a random one is then drawn).
struct PGMIO_F2P_FLIP_PAIR {
    int32_t frame = 0;
    int32_t bit = 0;
};

// The pairs of a flip-bit text, read as the pattern "(%d,%d)%*[, ]%n" reads
// them: a parenthesised frame and bit, then at least one comma or blank before
// the next pair. Reading stops after a pair not followed by a comma or blank,
// at the first text that is no such pair, and at a number outside the int
// range (which the pattern would read with undefined result). Defined in
// pgmio_f2p_core.cpp.
std::vector<PGMIO_F2P_FLIP_PAIR> pgmio_f2p_scan_flip_text(std::string_view text);
