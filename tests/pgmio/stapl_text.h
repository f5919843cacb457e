// STAPL texts for the tests of the byte-code compiler and of STAPL inputs:
// a body followed by its CRC statement (the bit-by-bit CRC reference of
// jbc_builder.h over every byte before the statement).
#pragma once

#include <cstdio>
#include <string>

#include "jbc_builder.h"

namespace stapl_test {

inline std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
    return b;
}

inline uint16_t crc_of(const std::string& text) {
    return jbc_test::reference_crc(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

inline std::string with_crc(const std::string& body) { return body + "CRC " + hex4(crc_of(body)) + ";\n"; }

}  // namespace stapl_test
