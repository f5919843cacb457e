// ctrlbuild: the control-file builder's MLAB RAM freeze mask (stand-in).
//
// NPCF_COMMON::get_mlab_ram_freeze_mask(pcf, cram, bits) marks the CRAM bits
// of a device's MLAB blocks that are in use as RAM: each MLAB block is a run
// of CRAM bits {first bit, bit count} with a control bit, and the block is
// marked (all its bits set in the result) when its control bit is 1 in the
// given CRAM area. The blocks come from the "ctrlbuild" sections of the
// device database's family control files (data/devicedb/npcf/, compiled
// into the "npcf" rows; docs/ctrlbuild.md), keyed by the device's
// control-file name, compared ignoring case. The result is a new[] array of
// (bits + 7) / 8 bytes that the caller frees with delete[]: zeros for a name
// without blocks; a block's bits past `bits` and control bits past it are
// left alone (the builder keeps shipped blocks inside the device's area).
// Bit k is bit k mod 8 of byte k / 8.
//
// Every call is recorded; a test hook makes the n-th call return null.
//
// Callers: the partial-reconfiguration generator's mask sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class NPCF_COMMON {
public:
    static uint8_t* get_mlab_ram_freeze_mask(std::string pcf, const uint8_t* cram, uint64_t bits);
};

// ---- Test API ---------------------------------------------------------------

// One recorded call: the control-file name and the bit count, as
// "get_mlab_ram_freeze_mask(<pcf>,<bits>)".
std::vector<std::string> ctrlbuild_test_call_log();
// Empties the call log and the hook.
void ctrlbuild_test_reset();
// The n-th call (1 = the next one) from now on returns null.
void ctrlbuild_test_fail_call(unsigned nth);
