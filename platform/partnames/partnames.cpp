// partnames stand-in (see partnames.h): user strings and part enumerations
// from the compiled table.
#include "partnames/partnames.h"

#include "devicedb/devicedb_tables.h"

// Answers name queries from the table that devicedb_tables() returns, in both directions: part
// name to enumeration, and enumeration to text. Each query passes devicedb_count_call() exactly
// once before its lookup. A lookup that finds no row becomes false, DEV_PART_GENERIC or an empty
// string instead of an error.
bool dstr_exists_dev_part_enum_by_string(const std::string& name) {
    devicedb_count_call();
    return devicedb_tables().part_by_name(name) != nullptr;
}

DEV_PART_ENUM dstr_get_dev_part_enum_by_string(const std::string& name) {
    devicedb_count_call();
    const DEVICEDB_PART_ROW* part = devicedb_tables().part_by_name(name);
    // An unknown name has no row to read, so the null test decides between the row's value and
    // DEV_PART_GENERIC.
    return part ? DEV_PART_ENUM(part->value) : DEV_PART_GENERIC;
}

std::string dstr_get_user_string(DEV_FAMILY_ENUM family) {
    devicedb_count_call();
    const DEVICEDB_FAMILY_ROW* row = devicedb_tables().family(family);
    return row ? row->name : std::string();
}

std::string dstr_get_user_string(DEV_DEVICE_ENUM die) {
    devicedb_count_call();
    const DEVICEDB_DIE_ROW* row = devicedb_tables().die(die);
    return row ? row->name : std::string();
}

std::string dstr_get_user_string(DEV_PKG_ENUM package) {
    devicedb_count_call();
    const DEVICEDB_PACKAGE_ROW* row = devicedb_tables().package(package);
    return row ? row->name : std::string();
}

std::string dstr_get_user_string(DEV_PART_ENUM part) {
    devicedb_count_call();
    const DEVICEDB_PART_ROW* row = devicedb_tables().part(part);
    return row ? row->name : std::string();
}

// Does not count the call itself, because the user-string query it forwards to already does;
// counting here too would record one query twice.
std::string dstr_get_debug_string(DEV_FAMILY_ENUM family) {
    // The family table holds one name per family, which serves as both the
    // user and the debug string.
    return dstr_get_user_string(family);
}

std::string dstr_get_debug_string(DEV_DEVICE_ENUM die) {
    devicedb_count_call();
    const DEVICEDB_DIE_ROW* row = devicedb_tables().die(die);
    return row ? row->debug_name : std::string();
}

std::string dstr_get_debug_string(DEV_SPEED_GRADE_ENUM grade) {
    devicedb_count_call();
    // There is no row to test here, as the table hands back the text directly.
    return devicedb_tables().speed_grade_text(grade);
}
