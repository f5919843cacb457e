// The helper images of the device database: the flash-loader SRAM object
// files under <db>/programmer/helper_sofs/, written with the library's
// container writer for devices of the database just built.
//
// Source (data/devicedb/helper_sofs.json):
//   {"description": "...",
//    "helpers": [{"file": "pfl_synhelphost.sof", "device": "SYNHELPHOST", "seed": 80}, ...]}
// Each image has the bit count and option-register size of the device's
// first programming-control record; main-area byte i holds (seed + i) mod
// 256, so tests can tell the images apart, except the optional "zeroed"
// bytes ({"first": f, "count": n}), which hold 0; "option_reg" (default 0)
// is the image's option register. An image of a device on the conversion
// engine's road is run through the engine first and refused if the engine
// refuses it (the host would fail on it when it sets up its children). A file name is 1 to 64
// characters from a-z, 0-9, '_', '-' and '.', ending in ".sof".
//
// Callers: the vellum_devicedb_build command (--helpers) after the parts
// list, the table and the programming-control files are in place.
#pragma once

#include <iosfwd>
#include <string>

namespace vellum_devicedb {

// Writes every helper image of `source` into db_folder/programmer/helper_sofs.
// Returns the exit code: 0 done, 1 a bad source, an unknown device or a
// failed write (reported on err; no image of the failed entry is left).
int run_helpers_builder(const std::string& source, const std::string& db_folder, std::ostream& err);

}  // namespace vellum_devicedb
