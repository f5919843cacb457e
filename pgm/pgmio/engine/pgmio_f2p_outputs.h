// Test hook of the conversion engine's raw file reader
// (pgmio_f2p_outputs.cpp): a call made between the file's status and its
// opening in PGMIO_F2P::create_bv_from_file (which then reads it through
// create_bv_from_fd), so a test can make the file
// vanish or shrink there. Null (the default) calls nothing.
#pragma once

#include <functional>

void pgmio_f2p_test_after_bv_file_status(std::function<void()> hook);
