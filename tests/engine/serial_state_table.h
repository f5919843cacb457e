// The reference the CRC-16 patch solver of the last OSPEL frame is tested
// against (tests/engine/serial_test.cpp): the table of every patch choice,
// as the frame builder once kept it. Compiled apart and optimised
// (tests/CMakeLists.txt): unoptimised, its 65,536 states per patched byte
// took a quarter of the serial tests' processor time.
#pragma once

#include <cstdint>
#include <vector>

namespace serial_reference {

// Steps the reflected CRC-16 register (`table`, from `initial`) through
// data[first .. end); each of the 16 bytes from `patch` on doubles the live
// states, the copy taking the byte with bit 7 set. The lowest index whose
// register ends at 0 (bit i: byte patch + i takes bit 7), -1 for none;
// `n_zero`, when given, takes how many end at 0.
int32_t patch_by_state_table(const std::vector<uint16_t>& table, uint16_t initial, const unsigned char* data,
                             uint64_t first, uint64_t end, uint64_t patch, int* n_zero = nullptr);

}  // namespace serial_reference
