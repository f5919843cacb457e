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
//
// DEV_FAMILY_ENUM: the device families of the device database, 1 to 74 (0,
// 41 and 64 are values without a name). DEV_DEVICE_ENUM (dies) and
// DEV_PKG_ENUM (packages) are passed by number only.
//
// PGM_INSTR_NAME: the JTAG instruction names that index the 67-entry
// instruction tables; only BYPASS (0) is named, the other slots are used by
// number, PGM_INSTR_NAME(n).
//
// PGMIO_MEMORY_TYPE_ENUM: the memory type of an embedded-memory location in
// the configuration array (1 embedded RAM, 3 LUT RAM).
#pragma once

#include <cstdint>

enum PGMIO_PCF_OPTIONS_ENUM : uint32_t {};

enum DEV_FAMILY_ENUM : int32_t {
    DEV_FAMILY_GORRAN1K = 1,
    DEV_FAMILY_YLVER20K = 2,
    DEV_FAMILY_YLVER20KC = 3,
    DEV_FAMILY_YLVER20KE = 4,
    DEV_FAMILY_YLVERII = 5,
    DEV_FAMILY_DUNMIREL = 6,
    DEV_FAMILY_ORMANDIIGZ = 7,
    DEV_FAMILY_ORMANDV = 8,
    DEV_FAMILY_ORMANDVGZ = 9,
    DEV_FAMILY_ASC = 10,
    DEV_FAMILY_SELTROVE = 11,
    DEV_FAMILY_OVANTH = 12,
    DEV_FAMILY_BS = 13,
    DEV_FAMILY_RILK = 14,
    DEV_FAMILY_WENDRAL10GX = 15,
    DEV_FAMILY_WENDRAL10LP = 16,
    DEV_FAMILY_WENDRALII = 17,
    DEV_FAMILY_WENDRALIVE = 18,
    DEV_FAMILY_WENDRALV = 19,
    DEV_FAMILY_MEVO = 20,
    DEV_FAMILY_DEVICE_EMULATOR = 21,
    DEV_FAMILY_DEVICE_HARDWARE = 22,
    DEV_FAMILY_YSSELTARN = 23,
    DEV_FAMILY_EMBEDDED_PROCESSOR = 24,
    DEV_FAMILY_LCV1 = 25,
    DEV_FAMILY_LCV2 = 26,
    DEV_FAMILY_FERROW_ARM = 27,
    DEV_FAMILY_ORVELTARN = 28,
    DEV_FAMILY_ORVELTARN_EMULATOR = 29,
    DEV_FAMILY_FLASH_LOGIC = 30,
    DEV_FAMILY_TRENN10K = 31,
    DEV_FAMILY_TRENN10KA = 32,
    DEV_FAMILY_TRENN10KB = 33,
    DEV_FAMILY_TRENN10KE = 34,
    DEV_FAMILY_TRENN6K = 35,
    DEV_FAMILY_TRENN8000 = 36,
    DEV_FAMILY_LOMAST = 37,
    DEV_FAMILY_UBX = 38,
    DEV_FAMILY_UBXIV = 39,
    DEV_FAMILY_KOVAR_CFI = 40,
    DEV_FAMILY_OLVAN3000A = 42,
    DEV_FAMILY_OLVAN7000A = 43,
    DEV_FAMILY_OLVAN7000AE = 44,
    DEV_FAMILY_OLVAN7000B = 45,
    DEV_FAMILY_OLVAN7000S = 46,
    DEV_FAMILY_OLVAN9000 = 47,
    DEV_FAMILY_OLVANV = 48,
    DEV_FAMILY_TESKAR = 49,
    DEV_FAMILY_TESKAR_EMULATOR = 50,
    DEV_FAMILY_CALDRITH = 51,
    DEV_FAMILY_PERIPHERY = 52,
    DEV_FAMILY_PGM_DUMMY_FAMILY = 53,
    DEV_FAMILY_PGM_EOL_FAMILY = 54,
    DEV_FAMILY_MAZRIN = 55,
    DEV_FAMILY_SDMMC = 56,
    DEV_FAMILY_SOC_HPS = 57,
    DEV_FAMILY_FENNICK = 58,
    DEV_FAMILY_DRAVONUB = 59,
    DEV_FAMILY_DRAVONIIGX = 60,
    DEV_FAMILY_DRAVONIIGXLITE = 61,
    DEV_FAMILY_DRAVONV = 62,
    DEV_FAMILY_ESTRINTARN = 63,
    DEV_FAMILY_DRUVAN = 65,
    DEV_FAMILY_LNQ = 66,
    DEV_FAMILY_OSPEL = 67,
    DEV_FAMILY_VINTRY = 68,
    DEV_FAMILY_RENDLE = 69,
    DEV_FAMILY_GALLOCH = 70,
    DEV_FAMILY_VIRTUAL_JTAG_TAP = 71,
    DEV_FAMILY_USTREL = 72,
    DEV_FAMILY_MARROWICK = 73,
    DEV_FAMILY_GENERIC = 74,
};

inline constexpr int32_t DEV_FAMILY_MAX = 74;

enum DEV_DEVICE_ENUM : int32_t {};

enum DEV_PKG_ENUM : int32_t {};

enum PGM_INSTR_NAME : int32_t {
    BYPASS = 0,
};

// Number of slots of an instruction table.
inline constexpr int32_t PGM_INSTR_NAME_COUNT = 67;

enum PGMIO_MEMORY_TYPE_ENUM : uint32_t {
    PGMIO_PCF_ERAM = 1,
    PGMIO_PCF_LUTRAM = 3,
};

// Block kinds of an on-die flash, as the internal-flash constants of the
// programming-control records list them (m_block_enums); 0 means none.
enum PGM_FLASH_BLOCK_TYPE : uint32_t {
    PGM_FLASH_BLOCK_INVALID = 0,
};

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
