// Internal to the image assembler stand-in (platform/imageasm/*.cpp): the
// one bounds-checked reader of raw binary files, shared by get_rbf_info,
// analyze_bitstream (imageasm_analyze.cpp) and the firmware and certificate
// reads (imageasm_firmware.cpp).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "imageasm/imageasm.h"

// Reads a regular file front to back. Every read names its byte count and
// fails, reading nothing, when the file holds fewer bytes than that; callers
// check a count against left() before they allocate for it.
class RBF_READER {
public:
    // False for anything but a readable regular file (a FIFO would hold
    // the open until a writer comes).
    bool open(const std::string& path);
    uint64_t left() const { return m_left; }
    bool bytes(void* dst, uint64_t n);
    bool u8(uint8_t& v);
    bool u32(uint32_t& v);  // little-endian
    // One length byte, then that many bytes of text.
    bool text(std::string& v);
    // Four bytes equal to `expected`.
    bool magic(const char (&expected)[4]);

private:
    std::ifstream m_in;
    uint64_t m_left = 0;
};

// The wave-one descriptor at the reader's position: "VRBF", device name,
// type text. False, `info` untouched, when the bytes are not one.
bool rbf_read_descriptor(RBF_READER& reader, BITASM_RBF_INFO& info);
