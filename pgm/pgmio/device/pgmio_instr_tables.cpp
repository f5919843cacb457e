// The six built-in JTAG instruction tables and the rule that fills a device's
// instruction slots from them.
//
// A table has 67 entries indexed by PGM_INSTR_NAME. Entries 0 to 39 are
// 10-bit arrays that view, without copying, one little-endian 32-bit code
// word of constant data (bit k of the array is bit k of the word); entries 40
// to 66 are empty arrays. The codes are 10 bits whatever IR length a device
// has. The tables are built once, at library load (or on first use, should a
// device be built before that), are never changed, and outlive every device:
// identities only hold pointers to their entries.
//
// The code words lie in read-only data. The entries view them through the
// bit array's non-const data pointer; nobody writes through an instruction
// code, and a write would fault rather than change every device.
//
// Caller: the device index (pgmio_fill_instr_map right after it creates a
// device's identity).
#include <array>
#include <vector>

#include "pgmio_jtag_info_export.h"

namespace {

enum TABLE_ID { TABLE_A, TABLE_B, TABLE_C, TABLE_D, TABLE_E, TABLE_F, N_TABLES, NO_TABLE = -1 };

constexpr int N_VALUED = 40;  // slots 0 to 39 hold codes, 40 to 66 are empty
constexpr uint32_t CODE_BITS = 10;

// Codes of slots 0 to 39, per table.
constexpr uint16_t CODES[N_TABLES][N_VALUED] = {
    // table A
    {0x3FF, 0x055, 0x059, 0x007, 0x332, 0x0CE, 0x006, 0x3FF, 0x3FF, 0x00E,
     0x00A, 0x012, 0x01E, 0x01A, 0x016, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF,
     0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF,
     0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},
    // table B
    {0x3FF, 0x005, 0x006, 0x007, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF,
     0x3FF, 0x002, 0x3FF, 0x3FF, 0x3FF, 0x004, 0x3FF, 0x3FF, 0x003, 0x00A,
     0x3FF, 0x00D, 0x00C, 0x00E, 0x3FF, 0x3FF, 0x3FF, 0x001, 0x010, 0x317,
     0x310, 0x1AD, 0x013, 0x0E5, 0x0E6, 0x029, 0x029, 0x2B0, 0x2D0, 0x281},
    // table C
    {0x3FF, 0x055, 0x059, 0x079, 0x044, 0x3FF, 0x04A, 0x006, 0x10A, 0x10E,
     0x192, 0x196, 0x19A, 0x19E, 0x122, 0x03E, 0x042, 0x061, 0x3FF, 0x3FF,
     0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF,
     0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},
    // table D
    {0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF,
     0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF,
     0x3FF, 0x00D, 0x00C, 0x00E, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF,
     0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},
    // table E
    {0x3FF, 0x005, 0x006, 0x007, 0x2CC, 0x233, 0x201, 0x3FF, 0x3FF, 0x203,
     0x2F2, 0x2F4, 0x207, 0x206, 0x205, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF,
     0x3FF, 0x3FF, 0x00C, 0x00E, 0x199, 0x166, 0x0AA, 0x3FF, 0x3FF, 0x3FF,
     0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},
    // table F
    {0x3FF, 0x055, 0x059, 0x079, 0x044, 0x3FF, 0x04A, 0x006, 0x10A, 0x10E,
     0x192, 0x196, 0x19A, 0x19E, 0x1A6, 0x03E, 0x042, 0x061, 0x3FF, 0x3FF,
     0x03B, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF,
     0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},
};

using WORD_BYTES = std::array<unsigned char, 4>;
using TABLE_WORDS = std::array<std::array<WORD_BYTES, N_VALUED>, N_TABLES>;

constexpr TABLE_WORDS make_words() {
    TABLE_WORDS words{};
    for (int t = 0; t < N_TABLES; ++t)
        for (int s = 0; s < N_VALUED; ++s) {
            const uint32_t code = CODES[t][s];
            words[t][s] = {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
                           static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24)};
        }
    return words;
}

// The code words every valued entry views.
constexpr TABLE_WORDS WORDS = make_words();

class INSTR_TABLES {
public:
    INSTR_TABLES() {
        // Reserved up front: the entries are views and must never be copied
        // by a reallocation (a copy would own a buffer of its own).
        m_entries.reserve(static_cast<size_t>(N_TABLES) * PGM_INSTR_NAME_COUNT);
        for (int t = 0; t < N_TABLES; ++t)
            for (int s = 0; s < PGM_INSTR_NAME_COUNT; ++s) {
                if (s < N_VALUED)
                    m_entries.emplace_back(CODE_BITS, const_cast<unsigned char*>(WORDS[t][s].data()));
                else
                    m_entries.emplace_back();
            }
    }
    INSTR_TABLES(const INSTR_TABLES&) = delete;
    INSTR_TABLES& operator=(const INSTR_TABLES&) = delete;

    const PGM_BIT_ARRAY* entry(TABLE_ID table, int slot) const {
        return &m_entries[static_cast<size_t>(table) * PGM_INSTR_NAME_COUNT + static_cast<size_t>(slot)];
    }

private:
    std::vector<PGM_BIT_ARRAY> m_entries;
};

const INSTR_TABLES& tables() {
    static const INSTR_TABLES s_tables;
    return s_tables;
}

// Built with the library's other static data.
[[maybe_unused]] const INSTR_TABLES& s_built_at_load = tables();

TABLE_ID table_of(DEV_FAMILY_ENUM family) {
    switch (family) {
        case DEV_FAMILY_OLVAN3000A:
        case DEV_FAMILY_OLVAN7000AE:
        case DEV_FAMILY_OLVAN7000B:
            return TABLE_A;
        case DEV_FAMILY_GORRAN1K:
        case DEV_FAMILY_YLVER20K:
        case DEV_FAMILY_YLVER20KC:
        case DEV_FAMILY_YLVER20KE:
        case DEV_FAMILY_YLVERII:
        case DEV_FAMILY_DUNMIREL:
        case DEV_FAMILY_ORMANDIIGZ:
        case DEV_FAMILY_ORMANDV:
        case DEV_FAMILY_ORMANDVGZ:
        case DEV_FAMILY_SELTROVE:
        case DEV_FAMILY_RILK:
        case DEV_FAMILY_WENDRAL10LP:
        case DEV_FAMILY_WENDRALII:
        case DEV_FAMILY_WENDRALIVE:
        case DEV_FAMILY_WENDRALV:
        case DEV_FAMILY_MEVO:
        case DEV_FAMILY_FERROW_ARM:
        case DEV_FAMILY_TRENN10K:
        case DEV_FAMILY_TRENN10KA:
        case DEV_FAMILY_TRENN10KB:
        case DEV_FAMILY_TRENN10KE:
        case DEV_FAMILY_MAZRIN:
        case DEV_FAMILY_FENNICK:
        case DEV_FAMILY_DRAVONIIGX:
        case DEV_FAMILY_DRAVONIIGXLITE:
        case DEV_FAMILY_DRAVONV:
        case DEV_FAMILY_DRUVAN:
        case DEV_FAMILY_LNQ:
        case DEV_FAMILY_OSPEL:
        case DEV_FAMILY_VINTRY:
        case DEV_FAMILY_USTREL:
            return TABLE_B;
        case DEV_FAMILY_LCV1:
        case DEV_FAMILY_LCV2:
            return TABLE_C;
        case DEV_FAMILY_ASC:
            return TABLE_D;
        case DEV_FAMILY_OLVANV:
        case DEV_FAMILY_RENDLE:
            return TABLE_E;
        case DEV_FAMILY_GALLOCH:
            return TABLE_F;
        default:
            return NO_TABLE;
    }
}

// Families that take the table's own codes in slots 29 to 34, 36 and 37.
bool uses_extended_slots(DEV_FAMILY_ENUM family) {
    switch (family) {
        case DEV_FAMILY_DUNMIREL:
        case DEV_FAMILY_ORMANDIIGZ:
        case DEV_FAMILY_ORMANDV:
        case DEV_FAMILY_ORMANDVGZ:
        case DEV_FAMILY_WENDRALV:
        case DEV_FAMILY_MAZRIN:
        case DEV_FAMILY_DRAVONIIGX:
        case DEV_FAMILY_DRAVONIIGXLITE:
        case DEV_FAMILY_DRAVONV:
        case DEV_FAMILY_DRUVAN:
        case DEV_FAMILY_LNQ:
        case DEV_FAMILY_OSPEL:
            return true;
        default:
            return false;
    }
}

}  // namespace

void pgmio_fill_instr_map(PGM_JTAG_INFO& info, DEV_FAMILY_ENUM user_family) {
    const TABLE_ID table = table_of(user_family);
    if (table == NO_TABLE) {
        for (int i = 0; i < PGM_INSTR_NAME_COUNT; ++i) info.set_instr(PGM_INSTR_NAME(i), info.own_instr());
        return;
    }
    const INSTR_TABLES& t = tables();
    const bool extended = uses_extended_slots(user_family);
    for (int i = 0; i < PGM_INSTR_NAME_COUNT; ++i) {
        int slot = i;
        if ((i >= 29 && i <= 34) || i == 36 || i == 37)
            slot = extended ? i : 0;
        else if (i == 35)
            slot = user_family == DEV_FAMILY_MAZRIN ? i : 0;
        else if (i == 40)
            slot = user_family == DEV_FAMILY_DRUVAN ? i : 0;
        info.set_instr(PGM_INSTR_NAME(i), t.entry(table, slot));
    }
}
