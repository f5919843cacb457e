// PGMIO_JAM's configuration data: the SRAM bitstreams of the chain (with the
// MARROWICK SRAM block pairs, the stripe arrays and the CvP core file), and
// the per-column data of the LCV configuration devices and the GALLOCH
// configuration flash.
// Callers: create_vectors and the column loops (pgmio_jam_vectors.cpp).
#include "pgmio_jam_export.h"

bool PGMIO_JAM::apl_create_configuration_bitstream() { return refuse_programming_data(); }
bool PGMIO_JAM::apl_create_stripe_bitstream() { return true; }
bool PGMIO_JAM::use_ini_bitstream(unsigned char** data, unsigned long* n_bytes) {
    *data = nullptr;
    *n_bytes = 0;
    return true;
}
void PGMIO_JAM::generate_lcv_data(uint32_t**, const unsigned int*) { data_alloc_failed = true; }
void PGMIO_JAM::generate_galloch_data(uint32_t**) { data_alloc_failed = true; }
