// PGMIO_JAM's EEPROM-CPLD data: the per-column program and verify data of
// the OLVAN7000, OLVAN9000 and OLVAN7000AE families.
// Callers: program_bytes_on_column and read_bytes_on_column
// (pgmio_jam_vectors.cpp).
#include "pgmio_jam_export.h"

bool PGMIO_JAM::apl_7k_program_wl(uint32_t**, const unsigned int*) { return refuse_programming_data(); }
bool PGMIO_JAM::apl_7k_read_wl(uint32_t**, uint32_t**, const unsigned int*) { return refuse_programming_data(); }
bool PGMIO_JAM::apl_9k_program_wl(uint32_t**, const unsigned int*) { return refuse_programming_data(); }
bool PGMIO_JAM::apl_9k_read_wl(uint32_t**, uint32_t**, const unsigned int*) { return refuse_programming_data(); }
bool PGMIO_JAM::apl_9k_read_array(uint32_t**, uint32_t**, const unsigned int*) { return refuse_programming_data(); }
bool PGMIO_JAM::apl_generate_7kae_data(uint32_t**, const unsigned int*) { return refuse_programming_data(); }
