// Exported entry of the fault-injection file (".fif"): PGMIO_FIF_INTERFACE,
// a class of static members only.
//
// pgmio_fif_write writes the fault-injection file of the setup's single
// device beside the output path (its extension becomes "fif" unless it
// already holds "fif"), from the frames of the device's programming
// bitstream (they stay the caller's) and the CRC-32 the raw binary file
// carries. It answers true only when the file was written whole; otherwise
// it has posted why (210009 for a device without fault-injection data,
// 20398 for a chain of other than one device or a design that exceeds the
// format, 210006 for a file that cannot be written) and left no file.
//
// Defined in pgm/pgmio/seu/pgmio_fif_interface.cpp. Caller: the raw output
// phase of the output writers (pgm/pgmio/flash/pgmio_raw_outputs.cpp).
#pragma once

#include <cstdint>
#include <deque>

#include "pathkit/pathkit.h"
#include "pgmio_export.h"

class PGMIO_BIT_VECTOR;
class PGMIO_CCF;

class PGMIO_EXPORT PGMIO_FIF_INTERFACE {
public:
    static bool pgmio_fif_write(const FIO_PATH& path, std::deque<PGMIO_BIT_VECTOR*> frames, PGMIO_CCF* setup,
                                uint32_t crc);
};
