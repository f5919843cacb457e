// Turns a checked device-database source into the library's own
// programming-control records (PGMIO_PCF_FILE_INFO with its device-constant
// records), through their constructors and setters, ready to be handed to
// the cache archive's write path.
//
// Callers: the device-database builder and its tests.
#pragma once

#include <vector>

#include "devicedb_source.h"

class PGMIO_PCF_FILE_INFO;

namespace vellum_devicedb {

// A new list (new) of new records, one per source record, in order. The
// caller owns the list and its records. The source must have passed
// parse_source; its rules keep every constructor and setter used here away
// from their internal errors.
std::vector<PGMIO_PCF_FILE_INFO*>* build_records(const PCF_SOURCE& source);

// A new record of one source record, as build_records makes it.
PGMIO_PCF_FILE_INFO* build_record(const RECORD_SRC& record);

// Releases a list made by build_records (null is fine).
void delete_records(std::vector<PGMIO_PCF_FILE_INFO*>* list);

}  // namespace vellum_devicedb
