// devicedb pins: the package, pin and pad data of the device database
// (stand-in), and the device objects (DEV_DEVICE) that the device manager
// (devicemgr) creates from it.
//
// A DEV_DEVICE is one die in one package: its basic information (the die),
// its package information (package, pin count, per pin the list of pad ids
// and string data) and its pad information (integer data of the whole die and
// one DEV_PAD per pad id, each with integer and boolean data). Data are keyed
// by the database's numbers; the callers rely on pin string datum 0 (the pin
// name), pad-info integer datum 5 (the boundary-scan cell count), pad integer
// datum 3 (the pad's boundary-scan index) and pad boolean datum 66 (the cell
// may not be edited).
//
// Source: <root>/platform/boundary_scan.json, root = gen_get_device_db_fullpath()
// (copied unchanged from data/devicedb/boundary_scan.json by the build;
// fixture roots write their own). Layout:
//   { "description": "...",
//     "dies": [ { "die": 3101, "basic_info": true,
//                 "pad_info": { "ints": { "5": 6 } },
//                 "pads": [ { "id": 1, "ints": { "3": 1 }, "bools": { "66": false } } ],
//                 "packages": [ { "package": 1,
//                                 "pins": [ { "name": "A1", "pads": [1] } ] } ] } ],
//     "control_files": [ { "device": "DEV", "mask": 0,
//                          "cells": [ { "pin": "A1", "editable": true } ] } ],
//     "uncreatable_parts": [ "PART" ] }
// Every key except "die", "device" and "pin" may be left out. "basic_info"
// says whether the die has programming basic information
// (DEV_PART_MANAGER::device_pgm_basic_info_exist); "control_files" are the
// boundary-scan cells of the device control files (ctrlfiles); parts named in
// "uncreatable_parts" cannot be created in the device manager. Pin i of a
// package is entry i of "pins"; pins past the list have no pads and no name.
// The file is read on first use with the strictness of the compiled table
// (unknown keys, wrong kinds and out-of-range numbers refuse the whole file);
// a missing or refused file is an empty set (devicedb_pins_problem() tells
// why), and devicedb_tables_reload() drops it with the compiled table.
//
// Callers: the device manager stand-in, the control-file stand-in and the
// chain element's boundary-scan register (through those and DEV_PART_MANAGER).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "partnames/partnames.h"

class DEV_BASIC_INFO {
public:
    explicit DEV_BASIC_INFO(DEV_DEVICE_ENUM die) : m_die(die) {}
    DEV_DEVICE_ENUM get_device_enum() const { return m_die; }

private:
    DEV_DEVICE_ENUM m_die;
};

class DEV_PAD {
public:
    bool is_valid_int_enum(int key) const { return m_ints.count(key) != 0; }
    // 0 for a key the pad does not carry.
    int64_t get_int_data(int key) const;
    bool is_valid_bool_enum(int key) const { return m_bools.count(key) != 0; }
    // false for a key the pad does not carry.
    bool get_bool_data(int key) const;

    std::map<int, int64_t> m_ints;
    std::map<int, bool> m_bools;
};

class DEV_PAD_INFO {
public:
    bool is_valid_int_enum(int key) const { return m_ints.count(key) != 0; }
    // 0 for a key the pad information does not carry.
    int64_t get_int_data(int key) const;
    // The pad of that id; null when the die has none.
    const DEV_PAD* get_pad(int32_t pad_id) const;

    std::map<int, int64_t> m_ints;
    std::map<int32_t, DEV_PAD> m_pads;
};

struct DEV_PIN_ROW {
    bool has_name = false;
    std::string name;
    std::vector<int32_t> pads;
};

class DEV_PKG_INFO {
public:
    DEV_PKG_INFO(DEV_PKG_ENUM package, uint32_t n_pins, std::vector<DEV_PIN_ROW> pins)
        : m_package(package), m_n_pins(n_pins), m_pins(std::move(pins)) {}
    DEV_PKG_ENUM get_package_enum() const { return m_package; }
    uint32_t get_number_of_pins() const { return m_n_pins; }
    // The pad ids of pin `pin` (0-based); empty for a pin without pads.
    std::vector<int32_t> get_list_of_pad_ids(uint32_t pin) const;
    // String datum `key` of the pin; null when the pin has none (only datum
    // 0, the pin name, is held).
    const char* get_pin_string_data(uint32_t pin, int key) const;

private:
    DEV_PKG_ENUM m_package;
    uint32_t m_n_pins;
    std::vector<DEV_PIN_ROW> m_pins;
};

// One die in one package, owned by whoever made it (the device manager).
class DEV_DEVICE {
public:
    DEV_DEVICE(std::unique_ptr<DEV_BASIC_INFO> basic, std::unique_ptr<DEV_PKG_INFO> pkg,
               std::unique_ptr<DEV_PAD_INFO> pads)
        : m_basic(std::move(basic)), m_pkg(std::move(pkg)), m_pads(std::move(pads)) {}
    // Each may be null.
    const DEV_BASIC_INFO* get_basic_info() const { return m_basic.get(); }
    const DEV_PKG_INFO* get_pkg_info() const { return m_pkg.get(); }
    const DEV_PAD_INFO* get_pad_info() const { return m_pads.get(); }

private:
    std::unique_ptr<DEV_BASIC_INFO> m_basic;
    std::unique_ptr<DEV_PKG_INFO> m_pkg;
    std::unique_ptr<DEV_PAD_INFO> m_pads;
};

// ---- The parsed source -------------------------------------------------------
struct DEVICEDB_PINS_PACKAGE {
    int32_t package = 0;
    std::vector<DEV_PIN_ROW> pins;
};
struct DEVICEDB_PINS_DIE {
    int32_t die = 0;
    bool basic_info = false;
    bool has_pad_info = false;
    DEV_PAD_INFO pad_info;
    std::vector<DEVICEDB_PINS_PACKAGE> packages;
};
struct DEVICEDB_CONTROL_CELL {
    std::string pin;
    bool editable = false;
};
struct DEVICEDB_CONTROL_FILE {
    std::string device;
    unsigned char mask = 0;
    std::vector<DEVICEDB_CONTROL_CELL> cells;
};
struct DEVICEDB_PINS {
    std::map<int32_t, DEVICEDB_PINS_DIE> dies;
    std::map<std::string, DEVICEDB_CONTROL_FILE> control_files;  // by upper-cased device name
    std::vector<std::string> uncreatable_parts;                  // upper-cased
};

// Parses a boundary-scan source; throws std::runtime_error naming the place of
// the first problem.
DEVICEDB_PINS devicedb_parse_pins(const std::string& text);
// The process-wide set, read on first use.
const DEVICEDB_PINS& devicedb_pins();
// Drops the set (devicedb_tables_reload calls it).
void devicedb_pins_reload();
// Why the last read left the set empty; "" when it was read.
std::string devicedb_pins_problem();

// A new device for a die in a package with a pin count; the package and pad
// information come from the set (null when it has none for the die or
// package).
std::unique_ptr<DEV_DEVICE> devicedb_make_device(DEV_DEVICE_ENUM die, DEV_PKG_ENUM package, uint32_t n_pins);
