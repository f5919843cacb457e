// MEAB-RAM bit mirroring of a configuration image.
//
// In five device families (user families 14, 16, 18, 58 and 65) the bits of
// each MEAB-RAM column run of the main area are stored in the opposite order
// in files and in memory. pgmio_swap_meab_ram_bits mirrors every run named by
// the column records of the device's first programming-control record and
// inverts the image's tainted flag; applying it twice restores the image and
// the flag. Images of other families are left untouched.
//
// Run r of column record e, row j and row offset k starts at bit
//   u = N * (m_start_row + j * m_row_step + k) + m_start_column
// with N = main-area bits / frame bits, and bits u + i and
// u + m_col_size - 1 - i are exchanged for i < m_col_size / 2. All index
// arithmetic is 64-bit, so no wrap can redirect a swap.
//
// Two forms:
//   pgmio_swap_meab_ram_bits           for images built in memory: an image
//                                      that does not fit the records is a
//                                      broken invariant (internal error);
//   pgmio_try_swap_meab_ram_bits       for images read from a file: the same
//                                      image checks answer false with the
//                                      image untouched, so the file can be
//                                      refused.
// Both check every run against the main area before the first exchange, so
// nothing is mirrored partly. Missing device-database records (no
// programming-control data, no frame constants or column records, frame
// bits 0) stay internal errors in both forms.
//
// Callers: the container reader, the device-file reader, the image checksum
// and the output dispatch before it writes a programming file.
#pragma once

class ZOD_AVOICE;
class PGMIO_BITFIELD;

void pgmio_swap_meab_ram_bits(const ZOD_AVOICE* device, PGMIO_BITFIELD* image);

// True when the image was mirrored or its family needs no mirroring; false
// (image and flag untouched) when its main area is empty, not a whole number
// of frames, has no data, or a run reaches past its end.
bool pgmio_try_swap_meab_ram_bits(const ZOD_AVOICE* device, PGMIO_BITFIELD* image);
