// The device-family classes the JTAG vector writers size a device's data
// register by: families configured from an SRAM image of at least 176 bits,
// the key-capable families (their key-programming elements aside, also SRAM
// images of at least 176 bits), and the older SRAM families of at least 32
// bits. Shared by the STAPL writer and the SVF writer, so that both size a
// device alike. Internal to vellum.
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
