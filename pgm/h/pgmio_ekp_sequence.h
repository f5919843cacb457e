// The key-programming sequence of one SRAM-family device (the design
// security key and, for some families, fuse bits), as a list of steps. The
// SVF writer writes each step as its statements; the STAPL writer declares
// the list in its key-programming section, and the template's procedures
// carry it out. Both therefore shift the same scans.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_export.h"

class PGM_CHAIN_ELEMENT;
class ZOD_AVOICE;

struct PGMIO_EKP_STEP {
    enum KIND : int {
        SIR = 1,          // instruction `value` to the device, the others in BYPASS; settle `wait_us`
        RUNTEST = 2,      // `value` clock cycles in IDLE
        SETTLE = 3,       // the larger of 100 us and 200 clock cycles
        FUSE = 4,         // data scan of the device's fuse bits, a bypass bit for every other device
        KEY = 5,          // the same with the key bits
        ZEROS = 6,        // data scan of one zero bit per device
        STATUS = 7,       // status read: the status register's bits, `expected` where `mask` is set
        RESET = 8,        // STATE RESET
        RESET_IDLE = 9,   // STATE RESET, IDLE
        PAUSE_ENDS = 10,  // scans end in DRPAUSE (data) and IDLE (instruction)
        IDLE_ENDS = 11,   // scans end in IDLE (data) and IRPAUSE (instruction)
        SIR_DIRECT = 12,  // as SIR, the instruction kept even where a writer would substitute BYPASS
    };
    KIND kind;
    uint32_t value = 0;
    uint32_t wait_us = 0;
    uint32_t expected = 0;
    uint32_t mask = 0;
};

// The family group of key programming (1-3) of a user family type; 0 for a
// family that programs no key this way.
int pgmio_ekp_group(int family);

// The length of the device's key-programming status register (its device
// information's), which the sequences of groups 1 to 3 read; 0 when it is
// none the status reads know (1 to 32 bits).
unsigned pgmio_ekp_status_bits(const ZOD_AVOICE* device);

// Why no JTAG programming file (STAPL text, byte code, SVF) can program the
// key of a key-programming file of `device`; empty when one can: an
// internal-flash device, or a key-capable family whose sequence has the
// status register it reads. brenna refuses a key-programming file nothing
// could use before it writes one.
PGMIO_EXPORT std::string pgmio_ekp_jtag_refusal(const ZOD_AVOICE* device);

// The steps of `element`'s key programming: `group` from pgmio_ekp_group,
// `status_bits` the key-programming status register's length (1-32), the
// device information's pre-configuration wait, and whether the key file
// asks for a secured key. A DRUVAN element is switched to the volatile key.
std::vector<PGMIO_EKP_STEP> pgmio_ekp_steps(PGM_CHAIN_ELEMENT& element, int family, unsigned status_bits,
                                            bool pre_config_wait, bool key_secure);
