// The test-image writer: a bit image of a device's configuration RAM, and of
// its IOCSR bits, as a binary ".img" file (layout in docs/te-img.md).
//
// The file is a 108-byte header naming the device and giving the
// dimensions, the CRAM section as rows of 32-bit words with the device's
// spare rows inserted as zero rows, and the IOCSR section. It is written
// finished-or-nothing: a failed write leaves no file and keeps an earlier
// file of the name as it was.
//
// Used by the sensitivity code for its debug bitmaps (coverage, use and
// sensitivity maps); the image overload is an exported entry point with no
// caller inside the library.
#pragma once

#include "pgmio_export.h"

class ZOD_AVOICE;
class PGMIO_BITFIELD;

class PGMIO_EXPORT PGMIO_TE_IMG {
public:
    // Writes the image of `cram`, R0 x F bits row-major (bit k x F + l is bit
    // l of frame-bit row k; R0 the device's frame bits, F its frame count),
    // and of `iocsr` (WI x 4 bytes, or null for zeros). The pointer form
    // trusts its caller for both sizes. False, with no file written, when the
    // device's sizes do not fit the header's fields or the file cannot be
    // written. A device without programming-control records, frame
    // constants or spare-row constants is an internal error, raised before
    // the file is opened.
    static bool write(const unsigned char* cram, const unsigned char* iocsr, const ZOD_AVOICE* device,
                      const char* path);
    // The same with the image's main data as the CRAM bitmap and its CFF
    // data as the IOCSR bytes: the IOCSR section takes what the CFF area
    // holds, zero-filled; a main area under R0 x F bits gives false.
    static bool write(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device, const char* path);

    // The class holds no data: assignment does nothing.
    PGMIO_TE_IMG& operator=(const PGMIO_TE_IMG&) { return *this; }
};
