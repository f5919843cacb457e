// Helpers shared by the option-frame sources of the frame builder
// (pgmio_f2p_options*.cpp): the device's option list, the placement of one
// option-field bit, and the option-frame CRC. Internal to the engine room.
#pragma once

#include <cstdint>

#include "pgmio_pcf_info_export.h"

class PGMIO_F2P;
class ZOD_AVOICE;

namespace pgmio_f2p_options {

// The option list of the device's first programming-control record;
// missing data are internal errors.
const PGMIO_PCF_OPTIONS_LIST& option_list_of(const ZOD_AVOICE* device);
// A mask is one bit or 0xFF ("illegal mask" otherwise).
void require_legal_mask(uint32_t mask);
// Every bit of a field of `count` bits at `addr` under `mask` lies inside a
// frame of `frame_bits` bits.
void require_field_inside(uint64_t frame_bits, uint32_t addr, uint32_t mask, uint32_t count, uint32_t width);
bool read_field_bit(const unsigned char* base, uint32_t addr, uint32_t mask, uint32_t i, uint32_t width);
void write_field_bit(unsigned char* base, uint32_t addr, uint32_t mask, uint32_t i, uint32_t width, bool on);
// The CRC of frame bits not_crc_bits to crc_addr - 1, written into the
// option-frame CRC field.
void write_option_frame_crc(const PGMIO_F2P& f2p, unsigned char* frame, uint64_t n_frame_bits, uint32_t not_crc_bits,
                            uint32_t crc_addr, uint32_t crc_mask, uint32_t crc_size, uint32_t width);

}  // namespace pgmio_f2p_options
