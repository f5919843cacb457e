// The fixed pieces of an active-serial layout that PGMIO_ASC_MAPPING's build
// writes into the image (pgmio_flash_mapping_asc.cpp): the 32-byte cascade
// header at the start of every used flash of a cascade, its shift by the
// front padding, and the name of a cascade of flashes. Internal to the flash
// room; the active-serial build and its tests call them.
#pragma once

#include <cstdint>
#include <string>

// Bytes of the cascade header at the start of every used flash.
constexpr uint32_t PGMIO_ASC_HEADER_BYTES = 32;

// Writes bytes 0x0C to 0x1F of the header at `device` (the first byte of one
// flash): the marker, the boot start, the size in units of 32 Mbit and the
// die count three times, and the CRC-16/MODBUS of bytes 0x10 to 0x1D. Bytes
// 0 to 0x0B stay as they are.
void pgmio_asc_write_cascade_header(unsigned char* device, uint32_t boot_start, uint64_t device_bits,
                                    uint32_t die_count);

// Moves the first 256 bits at `device` up by `padding_bits` bits: the bits
// below become ones, and so do the bits after the moved ones up to the end
// of their byte. (padding_bits + 263) / 8 bytes are written; the caller
// checks that they lie inside the flash and hold no data.
void pgmio_asc_shift_header(unsigned char* device, uint32_t padding_bits);

// The name of a cascade of `used` flashes of `device_bits` bits each, made
// from the single flash's name ("LCVQ256*2", "MT25QU01G*2", "S25FL512*2").
std::string pgmio_asc_cascade_name(const std::string& name, uint64_t device_bits, uint32_t used);
