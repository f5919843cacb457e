// The compact form of the device database's compiled table:
// <root>/platform/devicedb.bin, written by the device-database builder beside
// platform/devicedb.json from the same tables (docs/devicedb.md).
//
// Parsing the JSON table costs a small run of brenna most of its time; the
// compact form holds the parsed rows in a plain binary layout that decodes in
// a fraction of it. It only ever stands in for the JSON it was made from:
// its header holds the byte length and CRC-32 of that JSON text, and the
// reader (devicedb_tables()) decodes it only when they match the JSON it has
// just read and the payload's own CRC-32 is right. Otherwise (no compact
// file, a JSON edited or written by a test, a damaged or older compact file)
// the JSON is parsed as before, so the compact file can never answer for a
// table it was not made from.
//
// Layout, little-endian:
//   magic "VDBTABLE", u32 format version, u32 CRC-32 of the record-field list
//   (ZODAVO_DEVICE_INFO_FIELDS: a build with another field list ignores the
//   file), u64 JSON byte length, u32 JSON CRC-32, u64 payload byte length,
//   u32 payload CRC-32; then the payload: families, dies, packages, parts and
//   npcf rows, each list a u32 count and its rows, a text a u32 length and its
//   bytes, a record every field of ZODAVO_DEVICE_INFO in field order. The
//   indexes are rebuilt on load.
#pragma once

#include <string>
#include <string_view>

#include "devicedb/devicedb_tables.h"

// The compact form of `tables`, parsed from the JSON text `json`.
std::string devicedb_compact_encode(const DEVICEDB_TABLES& tables, std::string_view json);

// Decodes `bytes` into `out` when they are a whole, undamaged compact form
// made from exactly the JSON text `json`; false (with `out` unspecified)
// otherwise. Never throws.
bool devicedb_compact_decode(std::string_view bytes, std::string_view json, DEVICEDB_TABLES& out);

// <root>/platform/devicedb.bin, beside devicedb_tables_path().
std::string devicedb_compact_path();
