// The adapter source of the device database (data/devicedb/adapters.json):
// its reader and checks, and the comparison the builder uses to check the
// archive it wrote. The archive itself is written by
// write_adapter_archive (devicedb_build.h) through the adapter data server.
//
// Layout (docs/devicedb.md, "Adapters"):
//   {"adapters": [{"id": 7, "package": 41, "dies": [2008], "n_pins": 20,
//     "n_chgrps": 2, "exclusive_channels": [3],
//     "channel_pins": [{"pin": "A1", "channel": 0}],
//     "compatible": [{"die": 2012, "n_pins": 24}],
//     "per_die": [{"die": 2008, "channel_pins": [...],
//                  "sdin": [{"channel": 0, "mask": "0x1"}], "rdin": [...],
//                  "sco": [...], "rdo_sdo": [...]}]}]}
// Ids and the dies of per_die are unique; pin names are upper case (the
// library upper-cases the pin it is asked for).
//
// Callers: the builder command and the builder's tests.
#pragma once

#include <memory>
#include <string>

#include "pgmio_adapter_export.h"

namespace vellum_devicedb {

// Reads and checks a source (file or text); throws SOURCE_ERROR naming the
// place of the first problem.
std::unique_ptr<PGMIO_ADAPTER_ENTRY> read_adapter_source(const std::string& path);
std::unique_ptr<PGMIO_ADAPTER_ENTRY> read_adapter_text(const std::string& text, const std::string& label);

// Whether two entries hold the same adapters field by field (pointers are
// followed, not compared).
bool same_adapters(const PGMIO_ADAPTER_ENTRY& a, const PGMIO_ADAPTER_ENTRY& b);

}  // namespace vellum_devicedb
