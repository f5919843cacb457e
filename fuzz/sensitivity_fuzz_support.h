// What the sensitivity fuzz target and its seed maker share: the input's
// first byte, the ".seu" segment's name, and the small control-record
// definition the masks road runs against (the sensitivity tests' worked
// scheme of 8 rows x 4 columns, tests/seu/seu_worked_scheme.h, with tables
// built from an 8-bit bus with one data word per line).
//
// Used by fuzz/sensitivity_fuzz.cpp and fuzz/sensitivity_seeds.cpp.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../tests/seu/seu_worked_scheme.h"
#include "pdb_fuzz_support.h"
#include "persistdb/persistdb.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_sensitivity_export.h"

namespace sensitivity_fuzz {

// Bits of the input's first byte.
enum : uint8_t {
    MASKS_ROAD = 1 << 0,        // masks and region numbers, else a ".seu" archive
    NPCF_KIND = 1 << 1,         // the archive's definition is read as _NPCF, else _PCF
    REVISION_1_DEVICE = 1 << 2, // the definition's device has no tagged layout
    COMPRESS = 1 << 3,          // "pgmio_asd_compress_smh_data"
    FORCE_REVISION_1 = 1 << 4,  // "pgmio_asd_force_smh_rev1"
    IGNORE_ALWAYS = 1 << 5,     // "pgmio_asd_ignore_always_regions"
};

// A device with the tagged layout and one without.
constexpr const char* k_tagged_device = "SYNPRWDV";
constexpr const char* k_revision_1_device = "SYNROAD";

inline const std::string& seu_segment() {
    static const std::string name = ".seu";
    return name;
}

// The small definition with its tables (the builder's size report is kept
// off standard output).
inline std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> small_definition() {
    auto d = std::make_unique<PGMIO_SENSITIVITY_DEFINITION_PCF>(seu_fixture::worked_scheme());
    PGMIO_PCF_FILE_INFO record;
    PGMIO_F2P_CONSTANTS f2p(8, 0x100, 1, "", 4, 32, 8);
    record.set_f2p_constants(&f2p);
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    d->create_sensitivity_definition({&record}, 11);
    std::fflush(stdout);
    if (saved >= 0) {
        ::dup2(saved, 1);
        ::close(saved);
    }
    if (null >= 0) ::close(null);
    return d;
}

}  // namespace sensitivity_fuzz
