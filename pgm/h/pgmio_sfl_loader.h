// The classic serial flash loader as both JTAG writers drive it: the loader's
// instruction codes, the flash commands, the shape of the identification read
// and the flash timings by flash die. The SVF writer writes them into its
// scans and waits; the STAPL writer declares them in its serial-flash section
// for the template's loader procedures, so the two files cannot drift apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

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

}  // namespace pgmio_sfl_loader
