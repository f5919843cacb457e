// PGMIO_JAM's per-family template sections, clamp vectors and verify masks.
#include <ostream>

#include "pgmio_jam_export.h"

bool PGMIO_JAM::jam2_generate_7k_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_9k_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_7kae_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_lcv_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_galloch_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_olvanii_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_trenn_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_marrowick_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_mk_speed_mode_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_marrowick_ekp_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_ekp_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_pfl_data(std::ostream&) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_generate_sfl_data(std::ostream&) { return refuse_programming_data(); }
void PGMIO_JAM::create_clamp_vector(unsigned char*) {}
void PGMIO_JAM::mask_ignore_location(PGM_CHAIN_ELEMENT*, unsigned int, unsigned char*) {}
bool PGMIO_JAM::mask_7kae_ignore_location(PGM_CHAIN_ELEMENT*, uint32_t**, const unsigned int*, unsigned char*) {
    return true;
}
void PGMIO_JAM::mask_usercode_bits(unsigned char*, unsigned int, PGM_CHAIN_ELEMENT*, std::vector<unsigned>&, bool) {}
