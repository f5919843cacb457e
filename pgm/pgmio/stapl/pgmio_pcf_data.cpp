// PGMIO_PCF_DATA, the base of the JTAG vector writers: defaults, the bit
// copy, the per-device parameter lookup and the configuration-flash column
// test. Callers: PGMIO_JAM (and later the SVF writer).
#include "pgmio_pcf_data_export.h"

PGMIO_PCF_DATA::PGMIO_PCF_DATA() = default;
PGMIO_PCF_DATA::~PGMIO_PCF_DATA() = default;

bool PGMIO_PCF_DATA::create_verify_vectors() { return true; }
bool PGMIO_PCF_DATA::create_program_vectors() { return true; }
bool PGMIO_PCF_DATA::create_vectors() { return true; }
bool PGMIO_PCF_DATA::read_bytes_on_column(uint32_t**, uint32_t**, const unsigned int*, const unsigned int*) {
    return true;
}
void PGMIO_PCF_DATA::generate_lcv_data(uint32_t**, const unsigned int*) {}
void PGMIO_PCF_DATA::load_dr(const unsigned int*, char**) {}
void PGMIO_PCF_DATA::read_dr(unsigned int*, char**, char**, char*) {}
bool PGMIO_PCF_DATA::finish_vectors() { return true; }

// Skeleton: filled by the base's own change.
unsigned int PGMIO_PCF_DATA::pgmio_pcf_data_copy_bits(char*, unsigned int*, const char*, unsigned int*,
                                                      unsigned int) {
    return 0;
}
unsigned int PGMIO_PCF_DATA::pgmio_pcf_data_get_device_parameter(unsigned int, int, unsigned int) { return 1; }
unsigned int PGMIO_PCF_DATA::pgmio_pcf_data_has_page_device(int) { return 1; }
