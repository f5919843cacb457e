// The built-in instruction tables as a device's identity sees them after the
// fill rule: which families get which table, the per-family rules for slots
// 29 to 37 and 40, the empty slots, 10-bit codes whatever the IR length,
// families without a table keeping their own bypass code, and that entries are
// shared views that outlive the identities pointing at them.
#include <gtest/gtest.h>

#include "device/device_fixture.h"
#include "support/test_support.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "prefstore/prefstore.h"

namespace instr_tables_test {

namespace {

constexpr int N_SLOTS = PGM_INSTR_NAME_COUNT;

std::unique_ptr<PGM_JTAG_INFO> filled(DEV_FAMILY_ENUM family, unsigned ir_length = 10) {
    auto info = std::make_unique<PGM_JTAG_INFO>(ir_length, false, 0, 0, 0);
    pgmio_fill_instr_map(*info, family);
    return info;
}

// Code of one slot: its bit count and value (bit k of the array is bit k of
// the value).
struct CODE {
    uint32_t n_bits;
    uint32_t value;
    bool operator==(const CODE&) const = default;
};

CODE code_of(const PGM_JTAG_INFO& info, int slot) {
    const PGM_BIT_ARRAY* a = info.instr(PGM_INSTR_NAME(slot));
    return CODE{a->n_bits(), a->n_bits() ? a->get_data_in_dword(0, a->n_bits()) : 0u};
}

std::ostream& operator<<(std::ostream& os, const CODE& c) {
    return os << c.n_bits << " bits 0x" << std::hex << c.value << std::dec;
}

constexpr CODE BYPASS10{10, 0x3FF};
constexpr CODE EMPTY{0, 0};

const DEV_FAMILY_ENUM TABLE_A_FAMILIES[] = {DEV_FAMILY_OLVAN3000A, DEV_FAMILY_OLVAN7000AE, DEV_FAMILY_OLVAN7000B};
const DEV_FAMILY_ENUM TABLE_B_FAMILIES[] = {
    DEV_FAMILY_GORRAN1K,  DEV_FAMILY_YLVER20K,       DEV_FAMILY_YLVER20KC,   DEV_FAMILY_YLVER20KE,
    DEV_FAMILY_YLVERII,   DEV_FAMILY_DUNMIREL,       DEV_FAMILY_ORMANDIIGZ,  DEV_FAMILY_ORMANDV,
    DEV_FAMILY_ORMANDVGZ, DEV_FAMILY_SELTROVE,       DEV_FAMILY_RILK,        DEV_FAMILY_WENDRAL10LP,
    DEV_FAMILY_WENDRALII, DEV_FAMILY_WENDRALIVE,     DEV_FAMILY_WENDRALV,    DEV_FAMILY_MEVO,
    DEV_FAMILY_FERROW_ARM, DEV_FAMILY_TRENN10K,      DEV_FAMILY_TRENN10KA,   DEV_FAMILY_TRENN10KB,
    DEV_FAMILY_TRENN10KE, DEV_FAMILY_MAZRIN,         DEV_FAMILY_FENNICK,     DEV_FAMILY_DRAVONIIGX,
    DEV_FAMILY_DRAVONIIGXLITE, DEV_FAMILY_DRAVONV,   DEV_FAMILY_DRUVAN,      DEV_FAMILY_LNQ,
    DEV_FAMILY_OSPEL,     DEV_FAMILY_VINTRY,         DEV_FAMILY_USTREL};
const DEV_FAMILY_ENUM TABLE_C_FAMILIES[] = {DEV_FAMILY_LCV1, DEV_FAMILY_LCV2};
const DEV_FAMILY_ENUM TABLE_D_FAMILIES[] = {DEV_FAMILY_ASC};
const DEV_FAMILY_ENUM TABLE_E_FAMILIES[] = {DEV_FAMILY_OLVANV, DEV_FAMILY_RENDLE};
const DEV_FAMILY_ENUM TABLE_F_FAMILIES[] = {DEV_FAMILY_GALLOCH};
// Families of table B that take the table's codes in slots 29 to 34, 36, 37.
const DEV_FAMILY_ENUM EXTENDED_FAMILIES[] = {
    DEV_FAMILY_DUNMIREL,   DEV_FAMILY_ORMANDIIGZ,    DEV_FAMILY_ORMANDV, DEV_FAMILY_ORMANDVGZ,
    DEV_FAMILY_WENDRALV,   DEV_FAMILY_MAZRIN,        DEV_FAMILY_DRAVONIIGX, DEV_FAMILY_DRAVONIIGXLITE,
    DEV_FAMILY_DRAVONV,    DEV_FAMILY_DRUVAN,        DEV_FAMILY_LNQ,     DEV_FAMILY_OSPEL};

bool is_extended(DEV_FAMILY_ENUM f) {
    for (DEV_FAMILY_ENUM e : EXTENDED_FAMILIES)
        if (e == f) return true;
    return false;
}

// Codes that tell the six tables apart: (slot, code) pairs per table.
struct SIGNATURE {
    const char* table;
    std::vector<std::pair<int, uint32_t>> codes;
};
const SIGNATURE SIG_A{"A", {{1, 0x055}, {3, 0x007}, {4, 0x332}, {5, 0x0CE}, {6, 0x006}, {7, 0x3FF},
                            {9, 0x00E}, {10, 0x00A}, {11, 0x012}, {12, 0x01E}, {13, 0x01A}, {14, 0x016},
                            {21, 0x3FF}, {38, 0x3FF}}};
const SIGNATURE SIG_B{"B", {{1, 0x005}, {2, 0x006}, {3, 0x007}, {4, 0x3FF}, {11, 0x002}, {15, 0x004},
                            {18, 0x003}, {19, 0x00A}, {21, 0x00D}, {22, 0x00C}, {23, 0x00E}, {27, 0x001},
                            {28, 0x010}, {38, 0x2D0}, {39, 0x281}}};
const SIGNATURE SIG_C{"C", {{1, 0x055}, {2, 0x059}, {3, 0x079}, {4, 0x044}, {5, 0x3FF}, {6, 0x04A},
                            {7, 0x006}, {8, 0x10A}, {9, 0x10E}, {10, 0x192}, {11, 0x196}, {12, 0x19A},
                            {13, 0x19E}, {14, 0x122}, {15, 0x03E}, {16, 0x042}, {17, 0x061}, {20, 0x3FF}}};
const SIGNATURE SIG_D{"D", {{1, 0x3FF}, {14, 0x3FF}, {20, 0x3FF}, {21, 0x00D}, {22, 0x00C}, {23, 0x00E},
                            {24, 0x3FF}, {39, 0x3FF}}};
const SIGNATURE SIG_E{"E", {{1, 0x005}, {4, 0x2CC}, {5, 0x233}, {6, 0x201}, {9, 0x203}, {10, 0x2F2},
                            {11, 0x2F4}, {12, 0x207}, {13, 0x206}, {14, 0x205}, {21, 0x3FF}, {22, 0x00C},
                            {23, 0x00E}, {24, 0x199}, {25, 0x166}, {26, 0x0AA}}};
const SIGNATURE SIG_F{"F", {{1, 0x055}, {3, 0x079}, {8, 0x10A}, {13, 0x19E}, {14, 0x1A6}, {17, 0x061},
                            {18, 0x3FF}, {20, 0x03B}, {21, 0x3FF}}};

void expect_table(DEV_FAMILY_ENUM family, const SIGNATURE& sig) {
    const auto info = filled(family);
    const std::string label = "family " + std::to_string(family) + " table " + sig.table;
    EXPECT_EQ(code_of(*info, 0), BYPASS10) << label;
    for (const auto& [slot, value] : sig.codes) EXPECT_EQ(code_of(*info, slot), (CODE{10, value})) << label << " slot " << slot;
    for (int slot = 41; slot < N_SLOTS; ++slot) EXPECT_EQ(code_of(*info, slot), EMPTY) << label << " slot " << slot;
    if (!is_extended(family)) {
        for (int slot = 29; slot <= 37; ++slot) EXPECT_EQ(code_of(*info, slot), BYPASS10) << label << " slot " << slot;
    }
    if (family != DEV_FAMILY_DRUVAN) {
        EXPECT_EQ(code_of(*info, 40), BYPASS10) << label;
    }
}

TEST(InstrTables, EveryTableFamilyGetsItsTable) {
    for (DEV_FAMILY_ENUM f : TABLE_A_FAMILIES) expect_table(f, SIG_A);
    for (DEV_FAMILY_ENUM f : TABLE_B_FAMILIES) expect_table(f, SIG_B);
    for (DEV_FAMILY_ENUM f : TABLE_C_FAMILIES) expect_table(f, SIG_C);
    for (DEV_FAMILY_ENUM f : TABLE_D_FAMILIES) expect_table(f, SIG_D);
    for (DEV_FAMILY_ENUM f : TABLE_E_FAMILIES) expect_table(f, SIG_E);
    for (DEV_FAMILY_ENUM f : TABLE_F_FAMILIES) expect_table(f, SIG_F);
}

TEST(InstrTables, SlotsTwentyNineToThirtySevenFollowTheFamily) {
    const uint32_t extended[9] = {0x317, 0x310, 0x1AD, 0x013, 0x0E5, 0x0E6, 0x3FF, 0x029, 0x2B0};
    // Table B family outside the list: bypass in all nine slots.
    const auto wendralii = filled(DEV_FAMILY_WENDRALII);
    for (int slot = 29; slot <= 37; ++slot) EXPECT_EQ(code_of(*wendralii, slot), BYPASS10) << slot;
    // Listed families get the table's codes; slot 35 only for MAZRIN.
    for (DEV_FAMILY_ENUM f : EXTENDED_FAMILIES) {
        const auto info = filled(f);
        for (int slot = 29; slot <= 37; ++slot) {
            const uint32_t want = slot == 35 && f == DEV_FAMILY_MAZRIN ? 0x029 : extended[slot - 29];
            EXPECT_EQ(code_of(*info, slot), (CODE{10, want})) << "family " << f << " slot " << slot;
        }
    }
}

TEST(InstrTables, SlotFortyIsEmptyOnlyForDruvan) {
    EXPECT_EQ(code_of(*filled(DEV_FAMILY_DRUVAN), 40), EMPTY);
    for (DEV_FAMILY_ENUM f : {DEV_FAMILY_MAZRIN, DEV_FAMILY_WENDRALV, DEV_FAMILY_ASC, DEV_FAMILY_GALLOCH,
                              DEV_FAMILY_OLVAN3000A, DEV_FAMILY_RENDLE, DEV_FAMILY_LCV1})
        EXPECT_EQ(code_of(*filled(f), 40), BYPASS10) << f;
}

TEST(InstrTables, FamiliesWithoutATableKeepTheirOwnBypassCode) {
    for (DEV_FAMILY_ENUM f : {DEV_FAMILY_GENERIC, DEV_FAMILY_KOVAR_CFI, DEV_FAMILY_WENDRAL10GX,
                              DEV_FAMILY_CALDRITH, DEV_FAMILY_MARROWICK, DEV_FAMILY_OLVAN7000A,
                              DEV_FAMILY_OLVAN7000S, DEV_FAMILY_SDMMC, DEV_FAMILY_ORVELTARN, DEV_FAMILY_ENUM(0),
                              DEV_FAMILY_ENUM(41), DEV_FAMILY_ENUM(64), DEV_FAMILY_ENUM(99)}) {
        const auto info = filled(f, 8);
        for (int slot = 0; slot < N_SLOTS; ++slot) {
            EXPECT_EQ(info->instr(PGM_INSTR_NAME(slot)), info->own_instr()) << f << " slot " << slot;
            EXPECT_EQ(code_of(*info, slot), (CODE{8, 0xFF})) << f << " slot " << slot;
        }
    }
}

TEST(InstrTables, CodesStayTenBitsWhateverTheIrLength) {
    for (unsigned ir : {1u, 8u, 12u, 32u}) {
        const auto info = filled(DEV_FAMILY_WENDRALV, ir);
        EXPECT_EQ(code_of(*info, 0), BYPASS10) << ir;
        EXPECT_EQ(code_of(*info, 29), (CODE{10, 0x317})) << ir;
        EXPECT_EQ(info->own_instr()->n_bits(), ir);
        EXPECT_NE(info->instr(BYPASS), info->own_instr()) << ir;
    }
}

TEST(InstrTables, EntriesAreSharedViewsThatOutliveIdentities) {
    auto first = filled(DEV_FAMILY_GALLOCH);
    const auto second = filled(DEV_FAMILY_GALLOCH, 12);
    const PGM_BIT_ARRAY* code14 = first->instr(PGM_INSTR_NAME(14));
    for (int slot = 0; slot < N_SLOTS; ++slot) {
        EXPECT_EQ(first->instr(PGM_INSTR_NAME(slot)), second->instr(PGM_INSTR_NAME(slot))) << slot;
        EXPECT_EQ(first->instr(PGM_INSTR_NAME(slot))->n_bytes_allocated(), 0u) << slot;
    }
    // A copy keeps pointing into the tables after its source is gone.
    PGM_JTAG_INFO copy(*first);
    first.reset();
    EXPECT_EQ(copy.instr(PGM_INSTR_NAME(14)), code14);
    EXPECT_EQ(code_of(copy, 14), (CODE{10, 0x1A6}));
    EXPECT_EQ(code_of(copy, 20), (CODE{10, 0x03B}));
}

TEST(InstrTables, RefillingSwitchesTables) {
    const auto info = filled(DEV_FAMILY_RENDLE);
    pgmio_fill_instr_map(*info, DEV_FAMILY_GENERIC);
    for (int slot = 0; slot < N_SLOTS; ++slot) EXPECT_EQ(info->instr(PGM_INSTR_NAME(slot)), info->own_instr()) << slot;
    pgmio_fill_instr_map(*info, DEV_FAMILY_ASC);
    EXPECT_EQ(code_of(*info, 21), (CODE{10, 0x00D}));
}

// The same rules as devices of the index see them: parts-list devices get
// their user family's table, devices of the user-defined device file keep
// their own bypass code.
TEST(InstrTables, DevicesOfTheIndexCarryTheirFamilysCodes) {
    struct ENTRY {
        const char* name;
        int32_t die;
        int32_t family;
        int32_t user_family;
        int32_t ir_length;
    } entries[] = {
        {"WII", 4001, DEV_FAMILY_WENDRALII, DEV_FAMILY_WENDRALII, 10},
        {"WV", 4002, DEV_FAMILY_WENDRALV, DEV_FAMILY_WENDRALV, 10},
        {"MZ", 4003, DEV_FAMILY_MAZRIN, DEV_FAMILY_MAZRIN, 10},
        {"DR", 4004, DEV_FAMILY_DRUVAN, DEV_FAMILY_DRUVAN, 10},
        {"GEN8", 4005, DEV_FAMILY_GENERIC, DEV_FAMILY_GENERIC, 8},
        {"WV12", 4006, DEV_FAMILY_WENDRALV, DEV_FAMILY_WENDRALV, 12},
        // The user family picks the table, not the family.
        {"USERFAM", 4007, DEV_FAMILY_KOVAR_CFI, DEV_FAMILY_GALLOCH, 10},
    };
    std::string parts;
    std::vector<device_fixture::DIE> dies;
    for (const ENTRY& e : entries) {
        device_fixture::PARTS_ENTRY p;
        p.name = e.name;
        p.die = e.die;
        p.family = e.family;
        p.user_family = e.user_family;
        p.ir_length = e.ir_length;
        parts += device_fixture::parts_line(p);
        dies.push_back(device_fixture::DIE{e.die, e.family});
    }
    device_fixture::ROOT root(parts, dies);
    test_support::write_text(root.file("user_devices.txt"), "userdev 8 1 1 0x1234 0xFFFF\n");
    cfg_test_set_value("user_defined_device_file", root.file("user_devices.txt").string());

    auto device = [](const char* name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d ? d->jtag_info() : nullptr;
    };
    const PGM_JTAG_INFO* wii = device("WII");
    const PGM_JTAG_INFO* wv = device("WV");
    const PGM_JTAG_INFO* mz = device("MZ");
    const PGM_JTAG_INFO* dr = device("DR");
    const PGM_JTAG_INFO* gen8 = device("GEN8");
    const PGM_JTAG_INFO* wv12 = device("WV12");
    const PGM_JTAG_INFO* userfam = device("USERFAM");
    const PGM_JTAG_INFO* user = device("USERDEV");
    cfg_test_clear();
    ASSERT_TRUE(wii && wv && mz && dr && gen8 && wv12 && userfam && user);

    const uint32_t wendralv[9] = {0x317, 0x310, 0x1AD, 0x013, 0x0E5, 0x0E6, 0x3FF, 0x029, 0x2B0};
    for (int slot = 29; slot <= 37; ++slot) {
        EXPECT_EQ(code_of(*wii, slot), BYPASS10) << slot;
        EXPECT_EQ(code_of(*wv, slot), (CODE{10, wendralv[slot - 29]})) << slot;
        EXPECT_EQ(code_of(*wv12, slot), (CODE{10, wendralv[slot - 29]})) << slot;
    }
    EXPECT_EQ(code_of(*mz, 35), (CODE{10, 0x029}));
    EXPECT_EQ(code_of(*dr, 40), EMPTY);
    EXPECT_EQ(code_of(*wv, 40), BYPASS10);
    EXPECT_EQ(code_of(*userfam, 14), (CODE{10, 0x1A6}));
    for (int slot = 41; slot < N_SLOTS; ++slot) {
        EXPECT_EQ(code_of(*wii, slot), EMPTY) << slot;
        EXPECT_EQ(code_of(*dr, slot), EMPTY) << slot;
    }
    EXPECT_EQ(wv12->ir_length(), 12u);
    EXPECT_EQ(code_of(*wv12, 0), BYPASS10);
    for (int slot = 0; slot < N_SLOTS; ++slot) {
        EXPECT_EQ(code_of(*gen8, slot), (CODE{8, 0xFF})) << slot;
        EXPECT_EQ(code_of(*user, slot), (CODE{8, 0xFF})) << slot;
    }
}

}  // namespace

}  // namespace instr_tables_test
