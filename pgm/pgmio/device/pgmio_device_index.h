// Inside of the device index (ZOD_AVOICE_INDEX, pgm/h/pgmio_device_export.h):
// the one state object and the maps that serve the look-ups.
//
// The device list decides every tie: look-ups return the first match in list
// order. The maps keep, per key, the device that comes first in the list, so a
// look-up costs one or a few hash probes instead of a walk over the list:
//   - by_upper_name: ASCII upper-cased device name -> first device with it
//     (the first search of the name look-up compares ignoring case);
//   - by_exact_name: device name as stored -> first device with it (the second
//     search compares exactly);
//   - by_die: die -> first device of the die;
//   - by_idcode: one map per mask in use, (id code & mask) -> the first device
//     that stores an id code with that mask and masked value. A value is
//     accepted by the device of the smallest list position among the probes of
//     all masks (a device accepts v when some stored (code, mask) has
//     code & mask == v & mask).
// append_device enters a new device (it goes to the end of the list, so an
// existing entry always wins); erase_device rebuilds every map, which keeps
// removal and editing (erase, then append) simple; note_idcodes enters id
// codes added to a listed device's identity.
//
// grammar_cache holds the device-name grammar's answers per upper-cased
// candidate name (package-name form, programming-name form), filled by the
// name look-up; it lives as long as the state.
//
// Used by the device index's sources (pgmio_device_export, pgmio_device_lookup,
// pgmio_user_devices, pgmio_device_traits) and their tests.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pgmio_device_export.h"

// Bits of a listing-trait value.
inline constexpr uint32_t PGMIO_DEV_PART_TRAIT_INDEX_SET = 0;  // worked out
inline constexpr uint32_t PGMIO_DEV_PART_TRAIT_NOT_LISTED = 1;
inline constexpr uint32_t PGMIO_DEV_PART_TRAIT_NO_POF = 2;
inline constexpr uint32_t PGMIO_DEV_PART_TRAIT_PROGRAMMER_ONLY = 3;

// Names and flags of one part of the outside part database, filled on first
// use (listing traits).
struct PGMIO_PART_NAME_RECORD {
    std::string pgm_name;
    std::string package_name;
    bool not_listed = false;
    bool no_pof = false;
    bool programmer_only = false;
};

// First device of one key, with its list position for ties across maps.
struct ZOD_AVOICE_INDEX_SLOT {
    uint64_t seq = 0;
    const ZOD_AVOICE* device = nullptr;
};

struct ZOD_AVOICE_INDEX_STATE {
    // Whether the JTAG server's devices have been merged.
    bool server_devices_read = false;
    // Owned devices in list order.
    std::deque<const ZOD_AVOICE*> devices;
    // Listing-trait value per device name.
    std::map<std::string, uint32_t> listing_traits;
    // Part-name record per part enumeration.
    std::map<int, PGMIO_PART_NAME_RECORD> part_names;

    // Look-up maps (see above) and the next list position.
    std::unordered_map<std::string, const ZOD_AVOICE*> by_upper_name;
    std::unordered_map<std::string, const ZOD_AVOICE*> by_exact_name;
    std::unordered_map<int32_t, const ZOD_AVOICE*> by_die;
    std::vector<std::pair<uint32_t, std::unordered_map<uint32_t, ZOD_AVOICE_INDEX_SLOT>>> by_idcode;
    uint64_t next_seq = 1;

    // Grammar answers per upper-cased candidate: (package name, programming
    // name).
    std::unordered_map<std::string, std::pair<std::string, std::string>> grammar_cache;
};

// ASCII upper case (the index's notion of "ignoring case").
std::string pgmio_device_upper(std::string text);

// Read access to the private parts of devices and the index, for the index's
// own sources and tests.
struct ZOD_AVOICE_INTERNALS {
    static uint8_t part_traits(const ZOD_AVOICE& d) { return d.m_part_traits; }
    static uint32_t device_traits(const ZOD_AVOICE& d) { return d.m_device_traits; }
    static uint16_t family_traits(const ZOD_AVOICE& d) { return d.m_family_traits; }
    // Tests of routines that branch on a family variant no listed device has
    // give a device that variant for the test's life (and put it back).
    static void set_family_variant(const ZOD_AVOICE& d, uint16_t variant) {
        const_cast<ZOD_AVOICE&>(d).m_family_variant = variant;
    }
    static uint64_t list_seq(const ZOD_AVOICE& d) { return d.m_list_seq; }
    // The state without creating it (null when not loaded).
    static ZOD_AVOICE_INDEX_STATE* loaded_state() { return ZOD_AVOICE_INDEX::s_state; }
    // The state, created and loaded on first use.
    static ZOD_AVOICE_INDEX_STATE& state() { return ZOD_AVOICE_INDEX::state(); }

    // The index's map upkeep and queries (tests).
    static const ZOD_AVOICE* append_generic(const std::string& name, PGM_JTAG_INFO* identity) {
        ZOD_AVOICE* device = ZOD_AVOICE_INDEX::new_generic_device(name, DEV_FAMILY_GENERIC, identity);
        ZOD_AVOICE_INDEX::append_device(device);
        return device;
    }
    static bool erase_device(const ZOD_AVOICE* d) { return ZOD_AVOICE_INDEX::erase_device(d); }
    static void note_idcodes(const ZOD_AVOICE* d) { ZOD_AVOICE_INDEX::note_idcodes(d); }
    static const ZOD_AVOICE* find_name_ignoring_case(const std::string& n) {
        return ZOD_AVOICE_INDEX::find_name_ignoring_case(n);
    }
    static const ZOD_AVOICE* find_name_exact(const std::string& n) { return ZOD_AVOICE_INDEX::find_name_exact(n); }
    static const ZOD_AVOICE* find_die(DEV_DEVICE_ENUM die) { return ZOD_AVOICE_INDEX::find_die(die); }
    static const ZOD_AVOICE* find_idcode(uint32_t v) { return ZOD_AVOICE_INDEX::find_idcode(v); }
};
