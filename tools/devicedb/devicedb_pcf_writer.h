// Writer of programming-control (".pcf") files from device-database sources.
//
// A ".pcf" file carries the file-based part of each record: counts, record
// flags, data fields, parameter sets, exception cells, JEDEC entries, the
// programming sequence and the silicon-id words. Layout (little-endian):
//   file header, 8 bytes: type "pcf" padded with NUL to 6 bytes, i16 version 16;
//   per record, from position 8: a 48-byte record header (record length,
//   counts, format word 0, flags, six section positions relative to the
//   record start, continuation word), then the sections in the order data
//   fields (20 bytes each), parameter sets (236), exception cells (12),
//   JEDEC entries (16), sequence words, silicon-id words.
// A JEDEC entry's row word holds n_rows; readers take n_rows from the column
// count. The output depends only on the source, so builds are repeatable.
//
// Callers: the device-database builder and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "devicedb_source.h"

namespace vellum_devicedb {

inline constexpr int16_t PCF_FILE_VERSION = 16;
inline constexpr uint32_t PCF_FILE_HEADER_SIZE = 8;
inline constexpr uint32_t PCF_RECORD_HEADER_SIZE = 48;
inline constexpr uint32_t PCF_FIELD_SIZE = 20;
inline constexpr uint32_t PCF_PARAMETERS_SIZE = 236;
inline constexpr uint32_t PCF_EXCEPTION_SIZE = 12;
inline constexpr uint32_t PCF_JEDEC_SIZE = 16;

// The bytes of the ".pcf" file of a source. Throws SOURCE_ERROR when a
// record would not fit the format's 32-bit positions.
std::vector<uint8_t> write_pcf_bytes(const PCF_SOURCE& source);

}  // namespace vellum_devicedb
