// testmode: the regression-test mode query. On only through the environment
// variable VELLUM_REGTEST (any non-empty value other than "0") or a test's
// call of tst_set_regtest_mode; the settings file cannot turn it on.
#pragma once

bool tst_is_regtest_mode();
// Whether the environment alone turns the mode on, whatever a test forced:
// the mode an outside program started now (the encryption tool) runs in.
bool tst_is_regtest_mode_in_environment();
// Test hook: forces the mode on or off for the rest of the process.
void tst_set_regtest_mode(bool on);
