// The flash-array arithmetic of the Olvan flash image (pgmio_f2p_olvan.cpp):
// where a configuration bit of an OLVANV or RENDLE device lands in its flash
// array, and the error-verify bits that start every flash word. Room-private:
// called by PGMIO_F2P::create_olvan_flash_data and the engine's tests.
#pragma once

#include <cstdint>

class PGMIO_RENDLE_CONSTANTS;

namespace pgmio_f2p_olvan {

// The flash bit address of configuration row r, column c. The geometry must
// give at least one data bit per word (S > E + 1).
uint32_t get_cram_mapped_flash_addr(uint32_t r, uint32_t c, const PGMIO_RENDLE_CONSTANTS& geometry);

// Writes the first E bits of every S-bit word of the `flash_size`-bit array:
// 0, 1, 0, ... in even words, 1, 0, 0, ... in odd ones. A size that is not a
// whole number of words is an internal error.
void init_rdl_error_verify_bits(uint64_t flash_size, const PGMIO_RENDLE_CONSTANTS& geometry, unsigned char* flash);

}  // namespace pgmio_f2p_olvan
