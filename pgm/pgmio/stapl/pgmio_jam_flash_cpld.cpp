// PGMIO_JAM's flash-CPLD (OLVANV, RENDLE), MARROWICK internal-flash and
// key-programming data: small integer arrays written as text, then the data
// arrays read straight from the devices' images.
// Callers: create_vectors (pgmio_jam_vectors.cpp).
#include "pgmio_jam_export.h"

bool PGMIO_JAM::generate_olvanii_data() { return refuse_programming_data(); }
void PGMIO_JAM::generate_olvanii_scan_data(uint64_t, uint64_t, const unsigned int*) { data_alloc_failed = true; }
bool PGMIO_JAM::generate_marrowick_data() { return refuse_programming_data(); }
unsigned int PGMIO_JAM::marrowick_check_block_type(PGM_CHAIN_ELEMENT*, unsigned int, unsigned int) { return 0; }
bool PGMIO_JAM::generate_ekp_data() { return refuse_programming_data(); }
