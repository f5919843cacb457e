// progshared: the value kinds of fuse-database entries (stand-in).
//
// Every entry of a device's fuse database (progassist's FUSE_INFO::kind)
// carries one of these values; it selects the text syntax of the fuse in
// fuse files, the masks a fuse-file read sets and, for the security
// options, a bit of the model's security-option word. Kinds up to
// PROGSHARED_XML_STARTUP_DELAY and the other "at most 32 bits" kinds hold one
// 32-bit value; CANCEL_ID, the PTS and SVN counters, USER_FUSES and
// BETA_COUNTER are wider and held as byte arrays; HEX serves both.
//
// Callers: the fuse model of vellum (pgm/pgmio/security) and the
// device-database builder's fuse checks (tools/devicedb).
#pragma once

#include <cstdint>

enum PROGSHARED_XML_ENUM : uint32_t {
    PROGSHARED_XML_BOOL = 339,
    PROGSHARED_XML_HEX = 340,
    PROGSHARED_XML_DECIMAL = 341,
    PROGSHARED_XML_CANCEL_ID = 342,
    PROGSHARED_XML_STARTUP_DELAY = 343,
    PROGSHARED_XML_PUBKEY_SIZE = 344,
    PROGSHARED_XML_QUAD_BOOL = 345,
    PROGSHARED_XML_RMA_COUNTER = 346,
    PROGSHARED_XML_FLEX_BOOL = 347,
    PROGSHARED_XML_PTS_COUNTER = 348,
    PROGSHARED_XML_PTS_COUNTER_BASE = 349,
    PROGSHARED_XML_SVN_COUNTER = 350,
    PROGSHARED_XML_USER_CRC = 351,
    PROGSHARED_XML_DIS_JTAG = 352,
    PROGSHARED_XML_SECURE_CLOCK = 353,
    PROGSHARED_XML_AES_UPDATE = 354,
    PROGSHARED_XML_FPGA_ZERORIZE = 355,
    PROGSHARED_XML_HPS_ZERORIZE = 356,
    PROGSHARED_XML_DIS_VIR_EFUSE = 357,
    PROGSHARED_XML_DIS_HPS_DEBUG = 358,
    PROGSHARED_XML_DIS_EFUSE_AES = 359,
    PROGSHARED_XML_DIS_BBRAM_AES = 360,
    PROGSHARED_XML_DIS_PUF_AES = 361,
    PROGSHARED_XML_DIS_PUF_ENROLL = 362,
    PROGSHARED_XML_FW_COSIGN = 363,
    PROGSHARED_XML_USER_FUSES = 364,
    PROGSHARED_XML_DIS_ALIASL1 = 365,
    PROGSHARED_XML_BETA_COUNTER = 366,
};

inline constexpr uint32_t PROGSHARED_XML_FUSE_KIND_FIRST = PROGSHARED_XML_BOOL;
inline constexpr uint32_t PROGSHARED_XML_FUSE_KIND_LAST = PROGSHARED_XML_BETA_COUNTER;

// The bit of the security-option word a kind sets when its quad bool is
// blown; 0 for kinds that are no security option (USER_CRC has one too).
inline constexpr uint32_t progshared_fuse_security_option_bit(uint32_t kind) {
    switch (kind) {
        case PROGSHARED_XML_USER_CRC: return 0x1000;
        case PROGSHARED_XML_DIS_JTAG: return 0x4;
        case PROGSHARED_XML_SECURE_CLOCK: return 0x800;
        case PROGSHARED_XML_AES_UPDATE: return 0x2;
        case PROGSHARED_XML_FPGA_ZERORIZE: return 0x40;
        case PROGSHARED_XML_HPS_ZERORIZE: return 0x20;
        case PROGSHARED_XML_DIS_VIR_EFUSE: return 0x10;
        case PROGSHARED_XML_DIS_HPS_DEBUG: return 0x8;
        case PROGSHARED_XML_DIS_EFUSE_AES: return 0x200;
        case PROGSHARED_XML_DIS_BBRAM_AES: return 0x100;
        case PROGSHARED_XML_DIS_PUF_AES: return 0x80;
        case PROGSHARED_XML_DIS_PUF_ENROLL: return 0x400;
        case PROGSHARED_XML_FW_COSIGN: return 0x1;
        case PROGSHARED_XML_DIS_ALIASL1: return 0x10000;
        default: return 0;
    }
}
