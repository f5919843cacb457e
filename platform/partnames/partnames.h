// partnames: the names of the device database's enumerations (stand-in).
//
// Families, dies, packages and parts each have a user string, the name users
// see: the family name ("GORRAN1K"), the die's name, the package name ("P1")
// and the part name. Part enumerations are dense indices that the
// device-database builder assigns (1 to the part count, in the order of its
// table); DEV_PART_GENERIC (0) stands for a name that names no part.
//
// Answers come from the device database's compiled table (see
// devicedb/devicedb_tables.h): read on first use, kept for the process,
// reloadable by tests. Part names are compared ignoring case.
//
// Callers: the device index's listing traits, chain-element creation and the
// writers that classify parts.
#pragma once

#include <cstdint>
#include <string>

enum DEV_FAMILY_ENUM : int32_t;
enum DEV_DEVICE_ENUM : int32_t;
enum DEV_PKG_ENUM : int32_t;

// DEV_PART_INVALID answers no query's lookup and marks "no part" where a
// part enumeration is stored; DEV_PART_MAX lies above every enumeration the
// builder assigns (it refuses a table with more parts), so a value below it
// and above DEV_PART_GENERIC can name a part of the table.
enum DEV_PART_ENUM : int32_t {
    DEV_PART_INVALID = -1,
    DEV_PART_GENERIC = 0,
    DEV_PART_MAX = 0x10000,
};

// Speed grades, numbered by the stand-in in the order the parts first name
// them (devicedb_tables.h); DEV_SPEED_GRADE_NONE for a part without one.
enum DEV_SPEED_GRADE_ENUM : int32_t {
    DEV_SPEED_GRADE_NONE = 0,
};

// Whether `name` names a part.
bool dstr_exists_dev_part_enum_by_string(const std::string& name);
// The part that `name` names, or DEV_PART_GENERIC.
DEV_PART_ENUM dstr_get_dev_part_enum_by_string(const std::string& name);

// User strings; "" for a value the database does not hold.
std::string dstr_get_user_string(DEV_FAMILY_ENUM family);
std::string dstr_get_user_string(DEV_DEVICE_ENUM die);
std::string dstr_get_user_string(DEV_PKG_ENUM package);
std::string dstr_get_user_string(DEV_PART_ENUM part);

// Debug strings; "" for a value the database does not hold. A family's is
// its name in the family table ("ORVELTARN"; 0, 41, 64 and values above 74
// have none). A die's is its
// debug name ("CALDRITH5ES_A"; the builder defaults it to the die's name),
// which the conversion engine matches to tell early-silicon dies apart; a
// speed grade's is its text ("2").
std::string dstr_get_debug_string(DEV_FAMILY_ENUM family);
std::string dstr_get_debug_string(DEV_DEVICE_ENUM die);
std::string dstr_get_debug_string(DEV_SPEED_GRADE_ENUM grade);
