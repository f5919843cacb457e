// The "fault_injection" section of a programming-control source
// (data/devicedb/pcf/<name>.json; docs/fid.md): the device's fault-injection
// database, which the builder writes as programmer/<name>.fid with
// progassist's writer (progassist/fidq_database.h).
//
// parse_fault_injection checks everything the section says on its own (list
// lengths against the sizes, mapped frames and bits within their counts,
// EDCRC bits whole bytes, sector types, masks and grid cells);
// check_fault_injection_devices (devicedb_parts.cpp) holds it against the
// device tables: the device's fault-injection flag, its image and, for a
// frame-header device of the frame generator, its frames.
//
// Callers: the programming-control source reader (devicedb_source.cpp) and
// the device checks of the tables builder.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "progassist/fidq_database.h"

namespace vellum_devicedb {

class SOURCE_READER;

struct FAULT_INJECTION_SRC {
    std::string device;  // the device the database describes (upper case)
    FIDQ_DATABASE db;    // sector bases filled in sector order
};

// Reads and checks the section; `place` is its place in the source. Throws
// SOURCE_ERROR naming the device.
FAULT_INJECTION_SRC parse_fault_injection(const SOURCE_READER& r, const nlohmann::json& j, const std::string& place);

}  // namespace vellum_devicedb
