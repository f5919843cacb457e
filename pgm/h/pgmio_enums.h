// Enumerations that cross every subsystem of vellum, declared here by number;
// the components that own them give their meanings.
//
// PGMIO_PCF_OPTIONS_ENUM: the programming-option keys of the option store
// (the output-file options and their option values) and of the
// programming-control records. Callers name a key by its number,
// PGMIO_PCF_OPTIONS_ENUM(28); the owning components add named enumerators as
// they need them.
//
// PGMIO_CONFIG_SCHEME: the configuration schemes 0 to 24 and 25, "Illegal
// Configuration Scheme", the value of an element or image without a scheme
// (chain-element creation, the usage report). It is signed 32-bit, since the
// usage report maps negative values to 25.
#pragma once

#include <cstdint>

enum PGMIO_PCF_OPTIONS_ENUM : uint32_t {};

enum PGMIO_CONFIG_SCHEME : int32_t {
    PGMIO_CS_1BIT_PASSIVE_SERIAL = 0,
    PGMIO_CS_2BIT_PASSIVE_SERIAL = 1,
    PGMIO_CS_4BIT_PASSIVE_SERIAL = 2,
    PGMIO_CS_8BIT_PASSIVE_SERIAL = 3,
    PGMIO_CS_PASSIVE_PARALLEL_ASYNCHRONOUS = 4,
    PGMIO_CS_PASSIVE_PARALLEL_SYNCHRONOUS = 5,
    PGMIO_CS_FAST_PASSIVE_PARALLEL = 6,
    PGMIO_CS_ACTIVE_SERIAL = 7,
    PGMIO_CS_ACTIVE_PARALLEL = 8,
    PGMIO_CS_ACTIVE_PARALLEL_CASCADE = 9,
    PGMIO_CS_PASSIVE_PARALLEL_X8 = 10,
    PGMIO_CS_PASSIVE_PARALLEL_X16 = 11,
    PGMIO_CS_PASSIVE_PARALLEL_X32 = 12,
    PGMIO_CS_ACTIVE_SERIAL_X4 = 13,
    PGMIO_CS_INTERNAL_CONFIGURATION = 14,
    PGMIO_CS_SINGLE_INTERNAL_IMAGE = 15,
    PGMIO_CS_SINGLE_INTERNAL_IMAGE_WITH_ERAM = 16,
    PGMIO_CS_SINGLE_INTERNAL_COMPRESSED_IMAGE = 17,
    PGMIO_CS_SINGLE_INTERNAL_COMPRESSED_IMAGE_WITH_ERAM = 18,
    PGMIO_CS_DUAL_COMPRESSED_INTERNAL_IMAGES = 19,
    PGMIO_CS_ODST_X8 = 20,
    PGMIO_CS_ODST_X16 = 21,
    PGMIO_CS_ODST_X32 = 22,
    PGMIO_CS_SDMMC_X4 = 23,
    PGMIO_CS_SDMMC_X8 = 24,
    PGMIO_CS_ILLEGAL = 25,
};

inline constexpr int32_t PGMIO_CONFIG_SCHEME_COUNT = 26;

// Display names of the schemes; entry i names value i.
inline constexpr const char* PGMIO_CONFIG_SCHEME_NAMES[PGMIO_CONFIG_SCHEME_COUNT] = {
    "1-bit Passive Serial",
    "2-bit Passive Serial",
    "4-bit Passive Serial",
    "8-bit Passive Serial",
    "Passive Parallel Asynchronous",
    "Passive Parallel Synchronous",
    "Fast Passive Parallel",
    "Active Serial",
    "Active Parallel",
    "Active Parallel Cascade",
    "Passive Parallel x8",
    "Passive Parallel x16",
    "Passive Parallel x32",
    "Active Serial x4",
    "Internal Configuration",
    "Single Internal Image",
    "Single Internal Image With ERAM",
    "Single Internal Compressed Image",
    "Single Internal Compressed Image with ERAM",
    "Dual Compressed Internal Images",
    "ODST x8",
    "ODST x16",
    "ODST x32",
    "SDMMC x4",
    "SDMMC x8",
    "Illegal Configuration Scheme",
};

// The display name of a scheme; a value outside 0 to 25 is named as 25.
constexpr const char* pgmio_config_scheme_name(PGMIO_CONFIG_SCHEME scheme) {
    return scheme >= 0 && scheme < PGMIO_CONFIG_SCHEME_COUNT ? PGMIO_CONFIG_SCHEME_NAMES[scheme]
                                                             : PGMIO_CONFIG_SCHEME_NAMES[PGMIO_CS_ILLEGAL];
}
