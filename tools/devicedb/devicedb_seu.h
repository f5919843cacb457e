// The sensitivity step of the device-database builder: a programming-control
// source's "sensitivity" section (docs/devicedb.md) becomes the device's
// sensitivity definition, stored as the ".seu" segment of
// <db>/programmer/<name>.ddb.
//
// parse_sensitivity reads the section and refuses, as SOURCE_ERROR, every
// section whose build would stop on an internal error of the library:
// rectangles outside the grid or reversed, block names and links that do not
// resolve, a skipped last column or a column skipped twice (every frame
// skipped cannot then arise), padding of a bus line not below the words
// per line, rows beyond what the bus carries, control-file widths and lists
// that do not match the grid. build_sensitivity_definition then builds the
// definition with the library (the size report goes to standard output) and
// refuses a family the device tables do not know or, for the control-file
// kind, one without trait 45, and any definition the loaders' table check
// (check_tables) would refuse.
//
// Callers: the source reader (devicedb_source.cpp), the builder
// (devicedb_build.cpp) and the builder's tests.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "devicedb_source.h"

class PGMIO_SENSITIVITY_DEFINITION;
class PDB_ARCHIVE;

namespace vellum_devicedb {

class SOURCE_READER;

// Reads the section `v` of `source`, whose records are already read. Throws
// SOURCE_ERROR.
SENSITIVITY_SRC parse_sensitivity(const SOURCE_READER& r, const nlohmann::json& v, const PCF_SOURCE& source);

// Builds the definition of a source with a section, reading family traits
// from the library's current device database. label names the source in
// messages. Throws SOURCE_ERROR.
std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> build_sensitivity_definition(const PCF_SOURCE& source,
                                                                           const std::string& label);

// Writes the definition as segment ".seu" of the archive at `base` (the path
// without ".ddb") and checks the written segment's root type. Throws
// BUILD_ERROR (devicedb_build.h) naming the file.
void write_sensitivity_archive(PGMIO_SENSITIVITY_DEFINITION& definition, const std::string& base);

}  // namespace vellum_devicedb
