// The fuse half of the device-database sources: one fuse database per
// device, data/devicedb/fuse/<device pcf>.json, checked and written as
// <db>/programmer/fuse/<device pcf>.json in the layout the progassist
// stand-in reads (platform/progassist/progassist.h; docs/fuse.md).
//
// A source is the progassist layout plus an optional "description":
//   { "description": text,
//     "banks": [ { "bank": u32, "start_row": u32, "row_count": u32,
//                  "fuses": [ { "row", "bit", "bit_size", "kind", "name",
//                               "user_name", "read_only", "hidden",
//                               "write_ini_ctrl", "hex_allowed" } ] } ] }
// Unknown or repeated keys and values of the wrong kind are refused, and so
// is every source the fuse model could not use safely (check_fuse_source,
// check_fuse_families). Every refusal is a SOURCE_ERROR
// "<file>: <place>: <problem>".
//
// Callers: the vellum_devicedb_build command (--fuse mode) and the
// builder's tests.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "progassist/progassist.h"

namespace vellum_devicedb {

struct FUSE_SOURCE {
    std::string name;   // the device's programming-control name (file base name)
    std::string label;  // names the source in messages
    std::vector<FUSE_BANK_INFO> banks;
};

// Reads a source text (layout above). Throws SOURCE_ERROR.
FUSE_SOURCE parse_fuse_source(const std::string& text, const std::string& name, const std::string& label);

// The rules one source must meet: banks of distinct ids with at least one
// row; every fuse a kind 339 to 366 of a width its kind allows, inside its
// bank (row, bit below 32, all bits), fuses wider than 32 bits on a row
// boundary with no partial row before them, every PTS counter followed in
// the bank by its 8-bit base, user names present, unique within the source
// and usable as fuse-file parameter names. Throws SOURCE_ERROR.
void check_fuse_source(const FUSE_SOURCE& source);

// Rules across sources: every source names a device's programming-control
// name (`family_pcf_of` maps each to its family's programming-control
// name), and sources of one family programming-control name are equal (the
// fuse model keeps one database for a whole family name). Throws
// SOURCE_ERROR.
void check_fuse_families(const std::vector<FUSE_SOURCE>& sources,
                         const std::map<std::string, std::string>& family_pcf_of);

// The database file of a checked source (progassist's layout, every key
// written, no description).
std::string fuse_database_text(const FUSE_SOURCE& source);

// The command's --fuse mode: reads data_folder/fuse/*.json and the device
// tables of data_folder (families.json, families/*.json) to know each
// device's family, checks everything, then writes every database into
// db_folder/programmer/fuse/ (each through a temporary file moved into
// place); a refused source writes nothing. Reports like run_builder;
// returns 0 or 1.
int run_fuse_builder(const std::string& data_folder, const std::string& db_folder, std::ostream& err);

}  // namespace vellum_devicedb
