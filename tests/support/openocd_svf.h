// The independent syntax check of written SVF files: OpenOCD (Debian's
// 0.12.0) plays the file against a dummy JTAG adapter with one 8-bit tap.
// It exits 0 for a file it accepts. It checks syntax only (a TDO mismatch
// or a file cut inside its last statement still exits 0), so tests also
// assert the final "STATE IDLE;" and check content with the golden texts
// and tools/svfbits.py.
#pragma once

#include <string>

namespace test_support {

struct OpenocdResult {
    int exit_code = -1;  // -1: openocd could not be started
    std::string output;  // what it printed (stdout and stderr)
};

// Runs openocd on `svf_path` (no shell; the path is one argument).
OpenocdResult openocd_check_svf(const std::string& svf_path);

}  // namespace test_support
