// Device-name rules of the device index's name look-up, as free functions:
//
// pgmio_synthesise_device_name turns the name a user gives a flash memory or
// a cascade of configuration devices (2*CFI_512MB, QSPI_512MB*2, NAND_512MB,
// LCVS256, LCVQ256*2, MX25L256*2, MT25QU01G*2, ...) into the one device name
// of the database that stands for that memory. Every test runs on the
// upper-cased name; the result is the upper-cased name to search. A cascade
// that counts fewer than 1 or more than 3 devices (or none that can be read)
// cannot stand for any device: the result is then marked invalid and the
// look-up answers no device. No input, however short or malformed, makes it
// read outside the name.
//
// pgmio_join_device_names gives the display name of the devices that share
// one JTAG id code: the names joined with "/", three or more of them ordered
// by their number (the last run of decimal digits), largest first, ties and
// names without a number keeping their list order, the latter after all
// numbered names.
//
// Used by the device index (pgmio_device_lookup.cpp) and its tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct PGMIO_DEVICE_NAME_FORM {
    // The upper-cased name to search (the upper-cased input when no rule
    // applied).
    std::string candidate;
    // False when the name is a cascade that cannot be synthesised.
    bool valid = true;
    // The name is a NAND flash name.
    bool nand = false;
};

// `device_exists` answers whether a (shorter) name names a device; the dual
// CFI rule asks it before it doubles a size. The setting "pgm_allow_qspi_4gb"
// is read for QSPI names of 4 GB or more.
PGMIO_DEVICE_NAME_FORM pgmio_synthesise_device_name(const std::string& name,
                                                    const std::function<bool(const std::string&)>& device_exists);

// The number of a name: its last run of decimal digits without leading
// zeros ("0" for a run of zeros). Empty when the name has no digit or holds
// only digits (such a name has no number).
std::string pgmio_device_name_number(const std::string& name);

// Joins the names with "/". When three or more names are given and `sorted`
// is false, they are first put in order (see above) in place and `sorted` is
// set.
std::string pgmio_join_device_names(std::vector<std::string>& names, bool& sorted);

// True when a programming-control name means "no data": "none" in any case,
// or empty (generic and user-defined devices). Defined with the input
// prechecks; the device-file reader asks it too.
bool pgmio_is_unsupported_pcf_name(const std::string& pcf);
