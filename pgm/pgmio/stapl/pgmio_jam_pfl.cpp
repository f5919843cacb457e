// PGMIO_JAM's parallel-flash-loader data: node ids, the flash image, block
// CRCs, skippable-page flags, the quad loader's image, page addresses and
// CRCs, and the NAND reserved-block start.
// Callers: create_vectors (pgmio_jam_vectors.cpp).
#include "pgmio_jam_export.h"

bool PGMIO_JAM::generate_pfl_data() { return refuse_programming_data(); }
bool PGMIO_JAM::generate_pfl_scan_data(uint64_t) { return refuse_programming_data(); }
bool PGMIO_JAM::generate_pfl_crc_data(uint64_t, bool) { return refuse_programming_data(); }
bool PGMIO_JAM::generate_pfl_bypass_page(uint64_t, const unsigned int*) { return refuse_programming_data(); }
bool PGMIO_JAM::generate_qpfl_scan_data(uint64_t) { return refuse_programming_data(); }
bool PGMIO_JAM::generate_qpfl_page_address(uint64_t) { return refuse_programming_data(); }
bool PGMIO_JAM::generate_npfl_data(uint64_t) { return refuse_programming_data(); }
