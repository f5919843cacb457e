// The device-database builder: from checked sources to the files of the
// database's "programmer" folder.
//
// For a source named N it writes <db>/programmer/N.pcf (the ".pcf" writer)
// and, unless the source says "archive": false, <db>/programmer/N_pcf.ddb:
// the records built through the library's record classes and stored through
// the cache-archive server's write path (begin_write, init_pcf,
// insert_pcf_file_info, end_write), then read back once as a check. Both
// files are made in a staging folder and moved into place only when both are
// complete; a failure leaves no file of N in the database (an older one is
// removed as well), so a bad source never leaves stale output behind. A
// source with a "sensitivity" section also gets <db>/programmer/N.ddb, whose
// segment ".seu" holds the device's sensitivity definition
// (devicedb_seu.h), and one with a "fault_injection" section
// <db>/programmer/N.fid, the fault-injection database; both are made in the
// same staging folder.
//
// Callers: the vellum_devicedb_build command and the builder's tests.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicedb_source.h"
#include "pgmio_adapter_export.h"

class PGMIO_SENSITIVITY_DEFINITION;

namespace vellum_devicedb {

// A failure while writing (file system, archive). what() names the file.
class BUILD_ERROR : public std::runtime_error {
public:
    explicit BUILD_ERROR(const std::string& text) : std::runtime_error(text) {}
};

// Writes the files of one checked source into db_folder (created when
// missing), with `sensitivity` (built by build_sensitivity_definition) as
// N.ddb when given. Throws BUILD_ERROR or SOURCE_ERROR; on failure no file
// of the source's name is left in db_folder/programmer.
void build_source(const PCF_SOURCE& source, const std::string& db_folder,
                  PGMIO_SENSITIVITY_DEFINITION* sensitivity = nullptr);

// Writes the adapters of `entry` into db_folder/programmer/adapter_db.ddb
// through the adapter data server's write road (begin_write, init_adapter,
// insert_adapter_info, end_write), replacing an earlier archive, and reads
// the archive back as a check. Throws BUILD_ERROR; a failed check leaves no
// archive.
void write_adapter_archive(const PGMIO_ADAPTER_ENTRY& entry, const std::string& db_folder);

// The command, in these modes:
//   vellum_devicedb_build --out <db folder> <source.json>...
//     programming-control sources: every source is read and checked, and
//     every sensitivity definition built (family traits from the tables
//     already in <db folder>; size reports on standard output), before
//     anything is written;
//   vellum_devicedb_build --out <db folder> --tables <data/devicedb folder>
//     the parts list and the compiled table (devicedb_parts.h);
//   vellum_devicedb_build --out <db folder> --helpers <helper_sofs.json>
//     the helper images of a database already built (devicedb_helpers.h);
//   vellum_devicedb_build --out <db folder> --adapters <adapters.json>
//     the adapter archive (devicedb_adapters.h);
//   vellum_devicedb_build --out <db folder> --fuse <data/devicedb folder>
//     the fuse databases of data/devicedb/fuse/ (devicedb_fuse.h).
// The first problem is reported on err as "vellum_devicedb_build: error:
// <text>".
// Returns the exit code: 0 done, 1 a bad source or a failed write, 2 wrong
// usage.
int run_builder(const std::vector<std::string>& args, std::ostream& err);

}  // namespace vellum_devicedb
