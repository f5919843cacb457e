// The CRC switch of the fuzz targets of files in the tagged container layout
// (container reader, object model, HPS IOCSR files): their readers refuse a
// file whose last two bytes are not the CRC-16/X-25 of the bytes before them,
// so nearly every mutation would stop at that check. With the switch set, a
// target writes the right CRC there first, and the mutation reaches the code
// behind the check.
#pragma once

#include <cstdint>
#include <vector>

#include "progshared/crc_engine.h"

namespace fuzz_support {

// Stores the CRC of all but the last two bytes in them (little-endian);
// nothing for a file shorter than two bytes.
inline void repair_crc(std::vector<uint8_t>& file) {
    if (file.size() < 2) return;
    const auto crc = static_cast<uint16_t>(pgmio_crc16_x25().compute(file.data(), file.size() - 2));
    file[file.size() - 2] = static_cast<uint8_t>(crc);
    file[file.size() - 1] = static_cast<uint8_t>(crc >> 8);
}

}  // namespace fuzz_support
