// A STAPL writer for tests whose data generator is a known pattern instead
// of a device's programming data, so the sections, the driver and the ISC
// writer can be driven before the real generators exist.
//
// create_vectors fills the writer's bit buffer and records the call:
// - byte j of the buffer is pattern_byte(svf_mode, operation, j) (the bits
//   past the bit count in the last byte are 0);
// - for an ISC output (isc_file) the bit count is isc_words whole words of
//   the width the ISC writer reads (the device parameter of kind 6 of device
//   0 at column 3), plus isc_extra_bits (negative: a short last word), and
//   the buffer stays for the ISC writer;
// - otherwise the bit count is n_bits, the buffer is declared with
//   apl_write_buffer and released.
// `result` is what create_vectors answers (false: nothing is filled).
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "pgmio_jam_export.h"

class JAM_TEST_WRITER : public PGMIO_JAM {
public:
    // The pattern's byte j for a data kind and step.
    static uint8_t pattern_byte(unsigned int mode, int op, uint64_t j) {
        return static_cast<uint8_t>(j * 0x1Du + mode * 3u + static_cast<unsigned>(op) * 0x51u + 1u);
    }
    // The pattern of `n_bits` bits as bytes (the unused bits of the last
    // byte 0).
    static std::vector<uint8_t> pattern(unsigned int mode, int op, uint64_t n_bits) {
        std::vector<uint8_t> bytes((n_bits + 7) / 8);
        for (uint64_t j = 0; j < bytes.size(); ++j) bytes[j] = pattern_byte(mode, op, j);
        if (n_bits % 8 != 0) bytes.back() &= static_cast<uint8_t>((1u << (n_bits % 8)) - 1);
        return bytes;
    }

    // The width of one ISC word as the ISC writer reads it.
    unsigned int isc_word_width() { return pgmio_pcf_data_get_device_parameter(0, 3, 6); }

    // A buffer left behind by a call that stopped early (an internal error
    // thrown under test) is released with the writer.
    ~JAM_TEST_WRITER() override { delete[] svf_apl_buffer; }

    bool create_vectors() override {
        calls.emplace_back(svf_mode, operation);
        if (!result) return false;
        uint64_t bits = n_bits;
        if (isc_file) bits = static_cast<uint64_t>(int64_t{isc_words} * isc_word_width() + isc_extra_bits);
        const std::vector<uint8_t> bytes = pattern(svf_mode, operation, bits);
        delete[] svf_apl_buffer;
        svf_apl_buffer = new char[bytes.size()]();
        if (!bytes.empty()) std::memcpy(svf_apl_buffer, bytes.data(), bytes.size());
        svf_apl_buffer_size = static_cast<unsigned int>(bytes.size());
        svf_apl_buffer_index = bits;
        if (isc_file) return true;
        apl_write_buffer();
        delete[] svf_apl_buffer;
        svf_apl_buffer = nullptr;
        svf_apl_buffer_size = 0;
        svf_apl_buffer_index = 0;
        return true;
    }

    uint64_t n_bits = 64;
    unsigned int isc_words = 33;
    int64_t isc_extra_bits = 0;
    bool result = true;
    std::vector<std::pair<unsigned int, int>> calls;  // (svf_mode, operation) per call
};
