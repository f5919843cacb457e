// devicedb stand-in (see devicedb.h): family and part traits and the part
// filter, answered from the compiled table.
#include "devicedb/devicedb.h"

#include <algorithm>
#include <cctype>

#include "devicedb/devicedb_tables.h"

namespace {

// Answers family and part queries from the compiled tables: a lookup fetches a row by its enum
// value, and a missing row turns into a neutral answer such as false, 0 or no speed grade. Trait
// tests use binary search, so each row's trait list must be in ascending order or present traits
// may be missed. The part filter instead walks the whole part table and joins each part to its
// family, die and package rows to compare names. The managers keep no state of their own here.
bool has(const std::vector<int32_t>& sorted, int32_t value) {
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has. The
    // casts keep negative char values away from toupper, which is undefined for them.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// A filter passes everything when it is empty or "ANY".
bool passes(const std::string& filter, const std::string& value) {
    return filter.empty() || equal_ignoring_case(filter, "ANY") || equal_ignoring_case(filter, value);
}

}  // namespace

bool DEV_FAMILY_MANAGER::test_trait_of(DEV_FAMILY_ENUM family, DEV_FAMILY_TRAIT_ENUM trait) const {
    devicedb_count_call();
    const DEVICEDB_FAMILY_ROW* row = devicedb_tables().family(family);
    return row && has(row->traits, trait);
}

bool DEV_PART_MANAGER::test_part_trait_of(int part, DEV_PART_TRAIT_ENUM trait) const {
    devicedb_count_call();
    const DEVICEDB_PART_ROW* row = devicedb_tables().part(part);
    return row && has(row->traits, trait);
}

DEV_PART_ENUM DEV_PART_MANAGER::get_part_enum_by_string(const std::string& name) const {
    // Name matching is left entirely to the partnames function.
    return dstr_get_dev_part_enum_by_string(name);
}

uint32_t DEV_PART_MANAGER::get_subdevice_id_code_of(DEV_PART_ENUM part) const {
    devicedb_count_call();
    const DEVICEDB_PART_ROW* row = devicedb_tables().part(part);
    return row ? row->subdevice_id_code : 0;
}

uint32_t DEV_PART_MANAGER::get_subdevice_id_mask_of(DEV_PART_ENUM part) const {
    devicedb_count_call();
    const DEVICEDB_PART_ROW* row = devicedb_tables().part(part);
    return row ? row->subdevice_id_mask : 0;
}

DEV_SPEED_GRADE_ENUM DEV_PART_MANAGER::get_marketing_speed_of(DEV_PART_ENUM part, bool /*marketing*/) const {
    devicedb_count_call();
    const DEVICEDB_TABLES& tables = devicedb_tables();
    const DEVICEDB_PART_ROW* row = tables.part(part);
    // The row holds the grade in the table's own form; speed_grade_value turns it into the enum's
    // number.
    return row ? DEV_SPEED_GRADE_ENUM(tables.speed_grade_value(row->speed_grade)) : DEV_SPEED_GRADE_NONE;
}

bool DEV_PART_MANAGER::filter_part_list(std::list<DEV_PART_ENUM>& out, const std::string& family,
                                        const std::string& die, const std::string& package, const std::string& pins,
                                        const std::string& /*fifth*/, bool without_trait_7, bool /*flag2*/,
                                        bool /*flag3*/, const std::string& /*last*/) const {
    devicedb_count_call();
    // Results replace whatever the caller's list held, so they don't accumulate over calls.
    out.clear();
    const DEVICEDB_TABLES& t = devicedb_tables();
    for (const DEVICEDB_PART_ROW& part : t.parts) {
        if (without_trait_7 && has(part.traits, 7)) continue;
        const DEVICEDB_FAMILY_ROW* f = t.family(part.family);
        const DEVICEDB_DIE_ROW* d = t.die(part.die);
        const DEVICEDB_PACKAGE_ROW* p = t.package(part.package);
        // A part whose family row is missing compares as an empty name, so only an empty or "ANY"
        // filter lets it through; die and package work the same way.
        if (!passes(family, f ? f->name : std::string())) continue;
        if (!passes(die, d ? d->name : std::string())) continue;
        if (!passes(package, p ? p->name : std::string())) continue;
        // Pins are compared as text, not as numbers: for a part with 484 pins "484" passes, but
        // "0484" doesn't.
        if (!passes(pins, std::to_string(part.pins))) continue;
        out.push_back(DEV_PART_ENUM(part.value));
    }
    return !out.empty();
}
