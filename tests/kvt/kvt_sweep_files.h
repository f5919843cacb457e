// Files and tables the request sweeps of brenna's tests share: a signing
// key-chain file of our own, and the output kinds the type table offers for
// an input kind.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "genshared/kvt_db.h"
#include "pathkit/fio_extension.h"

namespace kvt_sweep_files {

// A signing key-chain file: the record "VHKY", its count and `n` key bytes
// made from `seed`.
inline std::vector<uint8_t> hky_file(uint8_t n, uint8_t seed) {
    std::vector<uint8_t> bytes = {'V', 'H', 'K', 'Y', n, 0, 0, 0};
    for (uint8_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(seed + i * 13));
    return bytes;
}

// The extensions (with their dot, ".rbf") of the enabled output types that
// take an input of `kind`, one per extension.
inline std::vector<std::string> offered_outputs(FIO_EXTENSION_TYPE kind) {
    std::set<std::string> extensions;
    for (const KVT_FILE_TYPE type : KVT_DB::get_all_output_file_type_keys()) {
        if (!KVT_DB::get_enabled(type) || KVT_DB::is_secondary(type, true)) continue;
        const auto inputs = KVT_DB::get_input_file_type(type);
        if (std::find(inputs.begin(), inputs.end(), kind) == inputs.end()) continue;
        extensions.insert(fio_get_default_extension_string(KVT_DB::get_fio_ext_enum(type)));
    }
    return {extensions.begin(), extensions.end()};
}

}  // namespace kvt_sweep_files
