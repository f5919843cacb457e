// hcrypt: the test switch that fixes the tool's IV. HCRYPT_TEST_FIXED_IV=1
// makes the tool take the IV of 16 bytes 0x5A, in regression-test mode only
// (docs/hcrypt.md). Read by the tool itself, and by the library, which
// tells the user of every output encrypted so: the tool inherits the
// library's environment, so the library asks the same question of it.
#pragma once

#include <cstdlib>
#include <cstring>

#include "testmode/testmode.h"

// The switch as the warning names it.
inline constexpr const char HCRYPT_FIXED_IV_SWITCH[] = "HCRYPT_TEST_FIXED_IV=1";

// Whether a tool running in regression-test mode (`regtest`) under the
// present environment takes the fixed IV.
inline bool hcrypt_fixed_iv_requested(bool regtest) {
    const char* fixed = std::getenv("HCRYPT_TEST_FIXED_IV");
    return regtest && fixed != nullptr && std::strcmp(fixed, "1") == 0;
}

// The switch that fixes the IV of a tool this process starts now, or "" when
// the tool draws a random one. The tool learns regression-test mode from
// the environment it inherits, not from a test's forcing in this process.
inline const char* hcrypt_fixed_iv_switch_of_child() {
    return hcrypt_fixed_iv_requested(tst_is_regtest_mode_in_environment()) ? HCRYPT_FIXED_IV_SWITCH : "";
}
