// The serial flash loaders as both JTAG writers drive them: the classic
// loader's instruction codes, the flash commands, the shape of the
// identification read and the flash timings by flash die; the enhanced
// loader's instructions, command bytes, identity words, scan lengths, node
// framing, version and dummy-clock word; the unprotect's status write and
// wait, and the CRC verify's groups of pages. The SVF writer writes them into its
// scans and waits; the STAPL writer declares them in its serial-flash section
// for the template's loader procedures, so the two files cannot drift apart.
// node_framing and loader_v3 are defined with the SVF writer's enhanced
// loader (pgm/pgmio/svf/pgmio_svf_sfl_enhanced.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

class PGM_CHAIN_ELEMENT;

namespace pgmio_sfl_loader {

constexpr unsigned k_instruction_ir = 14;  // the loader's instruction path
constexpr unsigned k_data_ir = 12;         // the loader's data path

// Loader instructions (4 bits; bit 4 of the scan is the loader's node address).
constexpr unsigned k_exit = 1;
constexpr unsigned k_start_counters = 2;
constexpr unsigned k_end_counters = 4;
constexpr unsigned k_data_shift = 8;
constexpr unsigned k_counter_bits = 27;

// Flash command bytes as they stand in byte 0 of a loader access.
constexpr unsigned char k_write_enable = 0x60;
constexpr unsigned char k_bulk_erase = 0xE3;
constexpr unsigned char k_write_status = 0x80;
constexpr unsigned char k_read_status = 0xA0;
constexpr unsigned char k_page_program = 0x40;
constexpr unsigned char k_read = 0xC0;
constexpr unsigned k_command_bits = 9;      // write enable, bulk erase
constexpr unsigned k_status_bits = 17;      // read or write status
constexpr unsigned k_page_header_bits = 33; // command, 24-bit address and one bit
constexpr uint32_t k_unprotect_us = 15000;  // wait after the status write that clears the protection

// The identification read of a flash: its command byte and scan length.
// Flashes identified by the read-identification command (bit 0x2000 of the
// record's active-serial info) answer in 33 bits after 0xF9, the others in
// 41 bits after 0xD5.
struct ID_READ {
    unsigned char command;
    uint32_t n_bits;
};
inline ID_READ id_read(uint32_t asc_info) {
    if ((asc_info & 0x2000u) != 0) return {0xF9, 33};
    return {0xD5, 41};
}

// Raises the chain's erase wait (ms) and page wait (µs) for a flash of die
// value `die`. The first group replaces the erase wait; the others raise it.
inline void flash_timings(unsigned die, uint32_t* erase_ms, uint32_t* page_us) {
    auto one_of = [die](std::initializer_list<unsigned> values) {
        return std::find(values.begin(), values.end(), die) != values.end();
    };
    if (one_of({121, 122, 123, 124, 129, 130, 131, 132, 133, 139, 140, 142, 146})) {
        *erase_ms = 300000;
        return;
    }
    uint32_t at_least = 6000;
    if (one_of({101, 105, 113, 114}))
        at_least = 210000;
    else if (die == 109)
        at_least = 150000;
    else if (die == 112) {
        at_least = 120000;
        *page_us = std::max<uint32_t>(*page_us, 3000);
    } else if (die == 108 || die == 110)
        at_least = 100000;
    else if (die == 104 || die == 106)
        at_least = 50000;
    else if (die == 100 || die == 102)
        at_least = 30000;
    *erase_ms = std::max(*erase_ms, at_least);
}

constexpr uint32_t k_default_page_us = 2200;  // page wait before the flash's own

// The enhanced loader (user setting 79): a node on the device's instruction
// path whose instructions are a 12-bit or wider field under the node
// address, whose flash commands are loaded and then executed, and which
// streams whole 256-byte pages in fixed-length data scans.
namespace enhanced {

constexpr unsigned k_identity_ir = 6;  // the device's instruction that reads the node identities

// Loader instructions.
constexpr unsigned k_load_command = 1;        // write enable, 4-byte mode, chip erase, reset
constexpr unsigned k_execute_command = 16;
constexpr unsigned k_load_die_erase = 2;      // also loads the silicon-id read
constexpr unsigned k_execute_die_erase = 32;  // also reads the silicon id back
constexpr unsigned k_first_read = 9;
constexpr unsigned k_read_stream = 129;
constexpr unsigned k_program_mode = 65;
constexpr unsigned k_crc_read = 137;
constexpr unsigned k_load_status = 256;
constexpr unsigned k_execute_status = 512;
constexpr unsigned k_load_read_id = 1024;
constexpr unsigned k_read_id = 2048;
constexpr unsigned k_chip_select = 2560;
constexpr unsigned k_end = 3840;
constexpr unsigned k_access_request = 4095;
constexpr unsigned k_four_byte_in_loader = 273;
constexpr unsigned k_load_configuration = 11;
constexpr unsigned k_execute_configuration = 27;
constexpr unsigned k_grant_bit = 11;  // of the access request's answer
constexpr unsigned k_default_ir_width = 12;

// Flash command bytes as they stand in byte 0 of a loader command.
constexpr unsigned char k_reset = 0xA5;        // loader reset, then 0x00; also "every chip" of a chip select
constexpr unsigned char k_die_erase = 0x23;
constexpr unsigned char k_read_flag_status = 0x0E;
constexpr unsigned char k_write_configuration = 0x8D;
constexpr unsigned char k_enter_four_byte = 0xED;
constexpr unsigned char k_exit_four_byte = 0x97;

// Loader identity words and data-scan lengths by loader version.
constexpr uint32_t k_identity = 0x10206E00u;
constexpr uint32_t k_identity_v3 = 0x18206E00u;
constexpr uint32_t k_page_scan_bits = 2100;
constexpr uint32_t k_page_scan_bits_v3 = 2108;
constexpr unsigned k_page_bytes = 256;
constexpr unsigned k_page_program_header_bits = 24;  // write enable, a zero byte, page program
constexpr unsigned k_unprotect_bits = 16;            // the status write: command 0x80, status 0

// The CRC verify (user setting 81): the loader returns one CRC-16 per page
// for a group of pages, compared in one scan.
constexpr unsigned k_crc_pages = 512;
constexpr unsigned k_crc_bits = 16;
constexpr unsigned k_crc_group_bits = k_crc_pages * k_crc_bits;
constexpr uint64_t k_four_byte_flash_bits = 0x10000000;  // 256 Mbit: 32-bit addresses

// The non-volatile configuration write that sets a flash's dummy clocks:
// command 0x8D, then the configuration's low and high bytes, each stored
// bit-reversed; bits 0-23 of the returned word in scan order.
inline uint32_t dummy_clock_word(bool four_byte, bool mode7, unsigned mode_bit5, unsigned mode_bits6to8,
                                 unsigned dummy_clocks) {
    auto reversed = [](unsigned v) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
        return r;
    };
    unsigned clocks = dummy_clocks & 0xFu;
    bool four = four_byte;
    if (clocks == 0) {
        if (mode_bit5 == 0) {
            clocks = !four_byte ? 12 : mode7 ? 4 : 10;
        } else {
            clocks = 8;
            four = four_byte && mode_bits6to8 != 0;
        }
    }
    const unsigned low = reversed(four ? 0xEE : 0xEF);
    const unsigned high = reversed(((clocks << 4) | 0x0Fu) & 0xFFu);
    return k_write_configuration | (low << 8) | (high << 16);
}

// The loader node's framing from the settings "pgm_svf_total_sld_node",
// "pgm_svf_sfl_active_sld_node" and "pgm_svf_sld_node_ir_length": the
// node-address width and value and the instruction width; without valid
// settings one address bit of value 1 over 12 instruction bits. `valid`
// says whether the settings were taken (the identity read then skips 8
// nibbles per node address).
struct NODE_FRAMING {
    bool valid = false;
    unsigned address_bits = 1;
    unsigned address = 1;
    unsigned ir_bits = k_default_ir_width;
};
NODE_FRAMING node_framing();

// Whether the loader image of `element` is of the loader's version 3 (the
// longer page scan, the 4-byte-address flashes): its image says so, or its
// device's family always carries that version.
bool loader_v3(const PGM_CHAIN_ELEMENT& element);

}  // namespace enhanced

}  // namespace pgmio_sfl_loader
