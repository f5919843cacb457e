// PGMIO_JAM's dummy JTAG-bit chain: placeholder devices a developer setting
// adds to the chain around a file's generation.
#include "pgmio_jam_export.h"

void PGMIO_JAM::get_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*&) {}
void PGMIO_JAM::delete_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*&) {}
