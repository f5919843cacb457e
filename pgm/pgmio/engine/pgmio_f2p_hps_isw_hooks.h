// Test hook of the HPS folder clearing (pgmio_f2p_hps_isw.cpp): a call made
// in PGMIO_F2P::clear_current_directory after an entry of a folder is listed
// and looked at (its kind known) and before it is opened, re-moded or
// removed, with the entry's path as shown in the debug lines; so a test can
// swap the entry there. Null (the default) calls nothing.
#pragma once

#include <functional>
#include <string>

void pgmio_f2p_test_before_clearing_entry(std::function<void(const std::string& path)> hook);
