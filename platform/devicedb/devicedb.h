// devicedb: traits and part lists of the device database (stand-in).
//
// DEV_FAMILY_MANAGER answers family traits; DEV_PART_MANAGER answers part
// traits and filters the parts by their attributes. Both are cheap to make:
// callers construct one for a computation and drop it after. Answers come
// from the compiled table of devicedb/devicedb_tables.h.
//
// Trait keys are numbers of the database (DEV_FAMILY_TRAIT_ENUM,
// DEV_PART_TRAIT_ENUM, DEV_DEVICE_TRAIT_ENUM), passed by number.
//
// Callers: the device index's listing traits and the writers that read part
// and family traits.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "partnames/partnames.h"

enum DEV_FAMILY_TRAIT_ENUM : int32_t;
enum DEV_PART_TRAIT_ENUM : int32_t;
enum DEV_DEVICE_TRAIT_ENUM : int32_t;

class DEV_FAMILY_MANAGER {
public:
    DEV_FAMILY_MANAGER() = default;
    // Whether the family has the trait; false for a family the database does
    // not hold.
    bool test_trait_of(DEV_FAMILY_ENUM family, DEV_FAMILY_TRAIT_ENUM trait) const;
};

class DEV_PART_MANAGER {
public:
    DEV_PART_MANAGER() = default;

    // Whether the part has the trait; false for DEV_PART_GENERIC and unknown
    // parts.
    bool test_part_trait_of(int part, DEV_PART_TRAIT_ENUM trait) const;

    // The part that `name` names (ignoring case), DEV_PART_GENERIC for a name
    // that names no part.
    DEV_PART_ENUM get_part_enum_by_string(const std::string& name) const;
    // The part's speed grade (its name through dstr_get_debug_string);
    // DEV_SPEED_GRADE_NONE for DEV_PART_GENERIC, unknown parts and parts
    // without one. The database holds one grade per part, so `marketing`
    // (the marketed rather than the tested grade) is accepted and unused.
    DEV_SPEED_GRADE_ENUM get_marketing_speed_of(DEV_PART_ENUM part, bool marketing) const;

    // Clears `out` and appends, in table order, every part that passes the
    // filters: family, die and package are compared (ignoring case) with the
    // user strings of the part's family, die and package, pins with the
    // decimal text of its pin count; a filter "ANY" (any case) or "" passes
    // everything. With `without_trait_7` only parts lacking part trait 7 (not
    // listed) pass. `fifth`, `flag2`, `flag3` and `last` are accepted for the
    // suite's signature and not used. True when a part passed.
    bool filter_part_list(std::list<DEV_PART_ENUM>& out, const std::string& family, const std::string& die,
                          const std::string& package, const std::string& pins, const std::string& fifth,
                          bool without_trait_7, bool flag2, bool flag3, const std::string& last) const;

    // The JTAG id code of the part's subdevice and its compare mask, which
    // the JTAG engine adds to the device's own id codes; 0 for parts without
    // one, DEV_PART_GENERIC and unknown parts.
    uint32_t get_subdevice_id_code_of(DEV_PART_ENUM part) const;
    uint32_t get_subdevice_id_mask_of(DEV_PART_ENUM part) const;

    // The die of a part; 0 for DEV_PART_GENERIC and unknown parts
    // (devicedb_pins.cpp).
    DEV_DEVICE_ENUM get_device_of(DEV_PART_ENUM part) const;
    // Whether the die has programming basic information (the boundary-scan
    // source's "basic_info", devicedb_pins.h).
    bool device_pgm_basic_info_exist(DEV_DEVICE_ENUM die) const;
};
