// Hand-derived reference bitstreams of the frame samples, one per
// data-frame layout (synroad.sof, synorm.sof and the start-bit samples
// gorran1kd1.sof and ylveriid1.sof): the raw binary bytes, in the order they
// are sent, that the conversion engine must produce for one image of the
// sample's device in a chain of one under 1-bit Passive Serial, with the
// default settings.
//
// Derived from the serial-bitstream, option-frame, CFF and CRC rules with
// the device's numbers written out here; it shares no code with the engine
// (its own literal bit loops and its own bitwise CRCs), so the engine's fast
// builders are checked against an independent reading of the same rules.
//
// Callers: tests/engine/synroad_reference_test.cpp (end to end through
// PGMIO_F2P::convert_sram_files) and the page writers' tests, which compare
// the raw binary file of synroad.sof with it.
#pragma once

#include <cstdint>
#include <vector>

namespace synroad_reference {

// SYNROAD (reversed word lines, W = 8): the 96-bit image's 12 bytes in,
// the 102 bytes of its bitstream out.
std::vector<uint8_t> synroad_rbf(const std::vector<uint8_t>& image);

// SYNORM (forward word lines, W = 32) with the first byte of its option
// register: the 64-bit image's 8 bytes in, 304 bytes out.
std::vector<uint8_t> synorm_rbf(const std::vector<uint8_t>& image, uint8_t option_register);

// The start-bit layouts, with the image's 8-bit option register: GORRAN1KD1
// (column order; 400 bits, 72 bytes out) and YLVERIID1 (row order; 300
// bits, 58 bytes out).
std::vector<uint8_t> gorran1kd1_rbf(const std::vector<uint8_t>& image, uint8_t option_register);
std::vector<uint8_t> ylveriid1_rbf(const std::vector<uint8_t>& image, uint8_t option_register);

// The reflected CRC-16 of polynomial 0xA001 from 0xFFFF over bits
// [first, first + count) of `data`, least significant bit first, one bit at
// a time.
uint16_t crc16_bits(const std::vector<uint8_t>& data, uint64_t first, uint64_t count);

}  // namespace synroad_reference
