// devinfo stand-in (see devinfo.h): device-information records and the
// device-name grammar, answered from the compiled table of the device
// database, with a replaceable family table for tests.
#include "devinfo/devinfo.h"

#include <cctype>
#include <utility>

#include "devicedb/devicedb_tables.h"

namespace {

// Family rows that replace the compiled table's (tests); none by default.
std::optional<std::vector<ZODAVO_DEVICE_INFO>>& family_override() {
    // No value means the compiled rows answer; an empty vector is still a replacement, under which
    // no family is found.
    static std::optional<std::vector<ZODAVO_DEVICE_INFO>> rows;
    return rows;
}

std::string upper(std::string text) {
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // plain char above 127 can be.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

ZODAVO_DEV_INFO_MANAGER::ZODAVO_DEV_INFO_MANAGER(bool load_all, int options) {
    (void)load_all;
    (void)options;
}

ZODAVO_DEVICE_INFO* ZODAVO_DEV_INFO_MANAGER::get_db_by_device(DEV_DEVICE_ENUM die) const {
    const DEVICEDB_DIE_ROW* row = devicedb_tables().die(die);
    return row ? new ZODAVO_DEVICE_INFO(row->info) : nullptr;
}

ZODAVO_DEVICE_INFO* ZODAVO_DEV_INFO_MANAGER::get_db_by_family(DEV_FAMILY_ENUM family) const {
    // An installed table replaces the compiled one completely: a family it lacks gives null and
    // doesn't fall through to the compiled row.
    if (const auto& rows = family_override()) {
        for (const ZODAVO_DEVICE_INFO& row : *rows)
            if (row.family == family) return new ZODAVO_DEVICE_INFO(row);
        return nullptr;
    }
    const DEVICEDB_FAMILY_ROW* row = devicedb_tables().family(family);
    return row ? new ZODAVO_DEVICE_INFO(row->info) : nullptr;
}

std::vector<ZODAVO_DEVICE_INFO> ZODAVO_DEV_INFO_MANAGER::default_family_table() {
    std::vector<ZODAVO_DEVICE_INFO> rows;
    for (const DEVICEDB_FAMILY_ROW& row : devicedb_tables().families) rows.push_back(row.info);
    return rows;
}

void ZODAVO_DEV_INFO_MANAGER::set_family_table(std::vector<ZODAVO_DEVICE_INFO> rows) {
    family_override() = std::move(rows);
}

std::vector<ZODAVO_DEVICE_INFO> ZODAVO_DEV_INFO_MANAGER::family_table() {
    // Returns a copy, so changing the result leaves the rows in force untouched.
    return family_override() ? *family_override() : default_family_table();
}

void ZODAVO_DEV_INFO_MANAGER::reset_family_table() { family_override().reset(); }

// The rows in force are saved in the initialiser, before the body replaces them. Saving the
// optional itself also records the case where no replacement was installed.
ZODAVO_DEV_INFO_TEST_TABLE::ZODAVO_DEV_INFO_TEST_TABLE(std::vector<ZODAVO_DEVICE_INFO> rows)
    : m_previous(family_override()) {
    ZODAVO_DEV_INFO_MANAGER::set_family_table(std::move(rows));
}

// Puts back the saved state, including none. Nested tables must therefore end in reverse order:
// with A then B installed, ending B brings back A's rows, and ending A brings back what preceded
// it.
ZODAVO_DEV_INFO_TEST_TABLE::~ZODAVO_DEV_INFO_TEST_TABLE() { family_override() = std::move(m_previous); }

std::string ZODAVO_DEVICE_GRAMMAR_MGR::get_package_name(const std::string& text, bool /*flag*/) {
    devicedb_count_call();
    if (const DEVICEDB_PART_ROW* part = devicedb_tables().part_by_name(text)) return part->package_name;
    return upper(text);
}

std::string ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(const std::string& text, bool /*flag1*/, bool /*flag2*/) {
    devicedb_count_call();
    const DEVICEDB_TABLES& tables = devicedb_tables();
    // A part name takes precedence over a package name, so a text that matches both gives the
    // device of the part it names.
    if (const DEVICEDB_PART_ROW* part = tables.part_by_name(text)) return part->device;
    if (const DEVICEDB_PART_ROW* part = tables.part_by_package_name(text)) return part->device;
    return upper(text);
}
