// The JTAG instruction codes and the erase sector tables of the GALLOCH
// configuration flash, shared by the two writers that program it: the SVF
// writer writes them into its scans, the STAPL writer declares them in its
// GALLOCH section for the template's procedures.
#pragma once

#include <vector>

namespace pgmio_galloch_jtag {

constexpr unsigned k_enter_isp = 101;         // ISP entry of the GALLOCH pass
constexpr unsigned k_read_flash_id = 0x03B;
constexpr unsigned k_read_status = 0x03E;
constexpr unsigned k_unlock = 0x044;           // also the ISP entry's second step
constexpr unsigned k_end_step = 0x04A;         // end of an erase step; the ISP exit
constexpr unsigned k_select_word_line = 0x10E;
constexpr unsigned k_sector_address = 0x192;
constexpr unsigned k_program = 0x196;
constexpr unsigned k_read_access = 0x1A6;

// A die-1 device takes only USER1 and USER0 in its own instruction
// register; the flash instruction travels between them as 11 data bits,
// bit 10 set.
constexpr unsigned k_user1 = 0x00E;
constexpr unsigned k_user0 = 0x00C;
constexpr unsigned k_virtual_ir_bits = 11;
// What a die-1 device's flash-id read returns on word lines 0 and 1 (bits
// 0-9, all compared).
constexpr unsigned k_die_1_id[2] = {0x082, 0x2EE};

constexpr unsigned k_address_bits = 23;

// The sector addresses unlocked before a die-1 device is programmed: eight
// 0x1000 apart below 0x8000, then every 0x8000 below 1 << 20; the done
// step unlocks 0x8000 alone.
inline std::vector<unsigned> unlock_addresses(bool one_sector) {
    std::vector<unsigned> addresses;
    if (one_sector) return {0x8000};
    for (unsigned a = 0; a < 0x8000; a += 0x1000) addresses.push_back(a);
    for (unsigned a = 0x8000; a < (1u << 20); a += 0x8000) addresses.push_back(a);
    return addresses;
}
constexpr unsigned k_slices = 2048;
// Sectors below this unit (4096 words each) get no erase status compare.
constexpr unsigned k_unchecked_units = 2;

// The program pulse (microseconds) and the erase time (milliseconds) of the
// pass, never below its floors.
constexpr unsigned program_pulse_us(unsigned pulse) { return pulse > 200 ? pulse : 200; }
constexpr unsigned erase_ms(unsigned pulse) { return pulse > 100000 ? pulse : 100000; }

// Erase groups of a die type: (erase ms, sector size in 4096-word units,
// sector count), and the die's number of sectors.
struct SECTOR_GROUP {
    unsigned ms, units, count;
};
struct SECTOR_TABLE {
    std::vector<SECTOR_GROUP> groups;
    unsigned sectors = 0;
};

// The table of die type 1111, 1112 or 1113 (`mdbei`: the setting
// "SVF_LCG_USE_MDBEI"); false for any other die type.
inline bool sector_table(unsigned die_type, bool mdbei, SECTOR_TABLE* table) {
    const std::vector<SECTOR_GROUP> standard = {{4000, 1, 8}, {5000, 8, 31}};
    switch (die_type) {
        case 1111:
            *table = mdbei ? SECTOR_TABLE{{{5000, 2, 1}, {2500, 1, 2}, {9000, 12, 1}, {12000, 16, 7}}, 7}
                           : SECTOR_TABLE{standard, 15};
            return true;
        case 1112: *table = SECTOR_TABLE{standard, 23}; return true;
        case 1113: *table = SECTOR_TABLE{standard, 39}; return true;
        default: return false;
    }
}

// Sector i of the table (its start unit and erase time): false when the
// die has no such sector.
inline bool sector_of(const SECTOR_TABLE& table, unsigned i, unsigned* unit, unsigned* ms) {
    if (i >= table.sectors) return false;
    unsigned start = 0, k = 0;
    for (const SECTOR_GROUP& g : table.groups)
        for (unsigned j = 0; j < g.count; ++j, ++k) {
            if (k == i) {
                *unit = start;
                *ms = g.ms;
                return true;
            }
            start += g.units;
        }
    return false;
}

// The silicon-id compare mask of a part type's word line (low byte).
constexpr unsigned id_mask(unsigned part_type, unsigned word_line) {
    return part_type == 1112 ? (word_line == 0 ? 0xC6 : 0x83)
           : part_type == 1113 ? (word_line == 0 ? 0xC6 : 0x87)
                               : (word_line == 0 ? 0xFF : 0x1F);
}

}  // namespace pgmio_galloch_jtag
