// The sized form of the test-image writer, for the sensitivity code of this
// room: it knows how many bytes its bitmaps hold and refuses a CRAM bitmap
// smaller than the device's grid instead of reading past it.
//
// Implemented in pgmio_te_img.cpp beside the exported PGMIO_TE_IMG::write;
// called by the coverage and map images of the sensitivity definition and
// the map data.
#pragma once

#include <cstdint>

class ZOD_AVOICE;

// Writes the ".img" file of `cram` (cram_bits readable bits, at least
// R0 x F) and `iocsr` (iocsr_bytes readable bytes, copied up to the
// IOCSR section's size and zero-filled; null for zeros). False, with no file,
// for a bitmap under R0 x F bits, sizes the header cannot hold, or a file
// that cannot be written.
bool pgmio_te_img_write_sized(const unsigned char* cram, uint64_t cram_bits, const unsigned char* iocsr,
                              uint64_t iocsr_bytes, const ZOD_AVOICE* device, const char* path);
