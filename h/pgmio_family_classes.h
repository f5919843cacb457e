// The device-family classes the JTAG vector writers size a device's data
// register by: families configured from an SRAM image of at least 176 bits,
// the key-capable families (their key-programming elements aside, also SRAM
// images of at least 176 bits), and the older SRAM families of at least 32
// bits. Shared by the STAPL writer and the SVF writer, so that both size a
// device alike. Also the traits record of the key-capable families: their
// key-programming group (read by the SVF and STAPL key-programming
// sequences) and whether they are word-line families (read by the output
// dispatcher). Internal to vellum.
#pragma once

#include <algorithm>
#include <initializer_list>

#include "pgmio_enums.h"

inline bool pgmio_family_in(DEV_FAMILY_ENUM family, std::initializer_list<DEV_FAMILY_ENUM> list) {
    return std::find(list.begin(), list.end(), family) != list.end();
}

// Families whose devices are configured from an SRAM image of at least 176 bits.
inline bool pgmio_is_sram_family(DEV_FAMILY_ENUM f) {
    return pgmio_family_in(f, {DEV_FAMILY_YLVER20K, DEV_FAMILY_YLVER20KC, DEV_FAMILY_YLVER20KE, DEV_FAMILY_YLVERII,
                               DEV_FAMILY_SELTROVE, DEV_FAMILY_RILK, DEV_FAMILY_WENDRAL10LP, DEV_FAMILY_WENDRALII,
                               DEV_FAMILY_WENDRALIVE, DEV_FAMILY_MEVO, DEV_FAMILY_FERROW_ARM, DEV_FAMILY_FENNICK,
                               DEV_FAMILY_VINTRY, DEV_FAMILY_USTREL});
}

// Families that also take key-programming elements.
inline bool pgmio_is_key_family(DEV_FAMILY_ENUM f) {
    return pgmio_family_in(f, {DEV_FAMILY_DUNMIREL, DEV_FAMILY_ORMANDIIGZ, DEV_FAMILY_ORMANDV, DEV_FAMILY_ORMANDVGZ,
                               DEV_FAMILY_WENDRAL10GX, DEV_FAMILY_WENDRALV, DEV_FAMILY_CALDRITH, DEV_FAMILY_MAZRIN,
                               DEV_FAMILY_DRAVONIIGX, DEV_FAMILY_DRAVONIIGXLITE, DEV_FAMILY_DRAVONV,
                               DEV_FAMILY_DRUVAN, DEV_FAMILY_LNQ, DEV_FAMILY_OSPEL});
}

// The older SRAM families: at least 32 bits.
inline bool pgmio_is_older_sram_family(DEV_FAMILY_ENUM f) {
    return pgmio_family_in(f, {DEV_FAMILY_GORRAN1K, DEV_FAMILY_TRENN10K, DEV_FAMILY_TRENN10KA, DEV_FAMILY_TRENN10KB,
                               DEV_FAMILY_TRENN10KE});
}

// What the writers read of a key-capable family, one row each.
struct PGMIO_FAMILY_TRAITS {
    DEV_FAMILY_ENUM family;
    // The family group of the key-programming sequence (1-3); 0 for a
    // family that programs no key that way.
    int key_programming_group;
    // A word-line family: its configuration memory is addressed by word
    // lines; an automatically chosen configuration device in 1-bit passive
    // serial gets no programmer object file of its designs.
    bool word_lines;
};

inline constexpr PGMIO_FAMILY_TRAITS PGMIO_FAMILY_TRAITS_TABLE[] = {
    {DEV_FAMILY_DUNMIREL, 1, false},       {DEV_FAMILY_DRAVONIIGX, 1, false}, {DEV_FAMILY_DRAVONIIGXLITE, 1, false},
    {DEV_FAMILY_ORMANDIIGZ, 2, true},      {DEV_FAMILY_ORMANDV, 2, true},     {DEV_FAMILY_ORMANDVGZ, 2, true},
    {DEV_FAMILY_WENDRALV, 2, true},        {DEV_FAMILY_MAZRIN, 2, true},      {DEV_FAMILY_DRAVONV, 2, true},
    {DEV_FAMILY_DRUVAN, 2, false},         {DEV_FAMILY_LNQ, 2, true},         {DEV_FAMILY_OSPEL, 2, true},
    {DEV_FAMILY_WENDRAL10GX, 3, false},    {DEV_FAMILY_CALDRITH, 3, false},
};

// The row of a family; a family outside the table has group 0 and no word
// lines.
inline PGMIO_FAMILY_TRAITS pgmio_family_traits(DEV_FAMILY_ENUM family) {
    for (const PGMIO_FAMILY_TRAITS& row : PGMIO_FAMILY_TRAITS_TABLE)
        if (row.family == family) return row;
    return {family, 0, false};
}
