// The families whose bitstreams the conversion engine nibble-compresses, and
// which leading frames its frame-type selection keeps out of the compressed
// run: option and CFF frames, CBI option frames, or none (the whole list,
// which those frame-generator families allow only when the caller asks for
// the frame-type selection).
//
// One table for PGMIO_F2P::compress_bitstream (pgm/pgmio/engine/
// pgmio_f2p_compress.cpp) and the device-database builder (tools/devicedb),
// which refuses a cmp_end_padding_alignement of 0 or below in these families.
#pragma once

#include <cstdint>

#include "pgmio_enums.h"

enum class PGMIO_F2P_CMP_RULE { UNSUPPORTED, OPTION_AND_CFF, CBI_OPTION, WHOLE_LIST };

constexpr PGMIO_F2P_CMP_RULE pgmio_f2p_cmp_rule(int32_t user_family) {
    switch (user_family) {
        case DEV_FAMILY_DUNMIREL:
        case DEV_FAMILY_ORMANDIIGZ:
        case DEV_FAMILY_ORMANDV:
        case DEV_FAMILY_ORMANDVGZ:
        case DEV_FAMILY_RILK:
        case DEV_FAMILY_WENDRAL10LP:
        case DEV_FAMILY_WENDRALIVE:
        case DEV_FAMILY_WENDRALV:
        case DEV_FAMILY_MAZRIN:
        case DEV_FAMILY_FENNICK:
        case DEV_FAMILY_DRAVONIIGX:
        case DEV_FAMILY_DRAVONIIGXLITE:
        case DEV_FAMILY_DRAVONV:
        case DEV_FAMILY_DRUVAN:
        case DEV_FAMILY_LNQ:
        case DEV_FAMILY_OSPEL:
            return PGMIO_F2P_CMP_RULE::OPTION_AND_CFF;
        case DEV_FAMILY_WENDRALII:
        case DEV_FAMILY_VINTRY:
            return PGMIO_F2P_CMP_RULE::CBI_OPTION;
        case DEV_FAMILY_WENDRAL10GX:
        case DEV_FAMILY_CALDRITH:
            return PGMIO_F2P_CMP_RULE::WHOLE_LIST;
        default:
            return PGMIO_F2P_CMP_RULE::UNSUPPORTED;
    }
}
