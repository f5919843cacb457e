// The seven compression and encryption flags of a bit vector, in one list,
// so tests of packet transforms can state that a transform kept them.
#pragma once

#include <vector>

#include "pgmio_bit_vector_export.h"

inline std::vector<bool> packet_flags(const PGMIO_BIT_VECTOR& v) {
    return {v.is_advanced_family(),   v.is_encrypted_compressed(), v.is_dev_cfg_encrypted_compressed(),
            v.is_encrypted_only(),    v.is_dev_cfg_encrypted_only(), v.is_compressed_only(),
            v.is_dev_cfg_compressed_only()};
}
