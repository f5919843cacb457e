// The IV option map of the AES mode that folds option bits into the IV (the
// element's option frame supplies them): bit `option_bit` of option
// `option`'s value goes to bit `iv_bit` of the IV.
//
// One table for the engine's get_iv (pgm/pgmio/security/
// pgmio_f2p_encrypt.cpp), which reads every row's option from the option
// frame, and for the device-database builder (tools/devicedb), which refuses
// a device that encrypts in that mode yet lacks a row's option or bit.
#pragma once

#include <cstdint>

#include "pgmio_enums.h"

struct PGMIO_F2P_IV_OPTION_ROW {
    uint32_t option;
    uint32_t option_bit;
    uint32_t iv_bit;
};

// In table order; consecutive rows of one option read its value once.
inline constexpr PGMIO_F2P_IV_OPTION_ROW PGMIO_F2P_IV_OPTION_MAP[] = {
    {73, 56, 0},  {73, 57, 1},  {73, 58, 2},  {73, 59, 3},  {73, 60, 4},  {73, 61, 5},  {141, 0, 8},  {141, 1, 9},
    {141, 2, 10}, {141, 3, 11}, {73, 52, 12}, {73, 53, 13}, {130, 0, 16}, {131, 0, 17}, {140, 0, 18}, {146, 0, 19},
    {148, 0, 20}, {149, 0, 21}, {109, 0, 24}, {167, 0, 25}, {90, 0, 26},  {127, 0, 27}, {101, 0, 28}, {129, 0, 29},
    {86, 0, 32},  {81, 0, 33},  {105, 0, 34}, {105, 0, 35}, {79, 0, 36},  {106, 0, 37}, {66, 6, 40},  {66, 7, 41},
    {47, 0, 42},  {95, 0, 43},  {72, 0, 44},  {11, 0, 45},  {66, 0, 48},  {66, 1, 49},  {66, 2, 50},  {66, 3, 51},
    {66, 4, 52},  {66, 5, 53},  {54, 0, 56},  {57, 0, 57},  {58, 0, 58},  {60, 0, 59},  {61, 0, 60},  {62, 0, 61},
};

// The user families whose AES mode folds the option bits into the IV (the
// conversion driver's mode 3).
inline constexpr DEV_FAMILY_ENUM PGMIO_F2P_IV_OPTION_FAMILIES[] = {DEV_FAMILY_ORMANDV, DEV_FAMILY_ORMANDVGZ,
                                                                   DEV_FAMILY_WENDRALV, DEV_FAMILY_DRAVONV};

// Whether `user_family` encrypts with the option bits folded into its IV.
inline bool pgmio_f2p_iv_from_options(int32_t user_family) {
    for (const DEV_FAMILY_ENUM f : PGMIO_F2P_IV_OPTION_FAMILIES)
        if (static_cast<int32_t>(f) == user_family) return true;
    return false;
}
