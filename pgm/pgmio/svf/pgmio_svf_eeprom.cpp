// The SVF writer's EEPROM CPLD routines (7k, 7kae, 9k): word-line
// selection, erase, program and read scans of one word line, silicon-id
// checks and the security bit. Called by the operation dispatch.
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

void PGMIO_SVF::svf_7k_select_wl(unsigned /*word_line*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::svf_7k_bulk_erase(unsigned /*erase_ms*/) {
    SVF_INTERNAL_ERROR("not built");
}

bool PGMIO_SVF::svf_7k_program_wl(uint32_t** /*data*/, const unsigned* /*n_words*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::svf_7k_read_wl(uint32_t** /*expected*/, uint32_t** /*masks*/, const unsigned* /*n_words*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::svf_7k_create_silicon_id_vectors(unsigned short** /*values*/, unsigned* /*n_values*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

void PGMIO_SVF::svf_7kae_bulk_erase(unsigned /*erase_ms*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::svf_7kae_select_wl(unsigned /*word_line*/) {
    SVF_INTERNAL_ERROR("not built");
}

bool PGMIO_SVF::svf_generate_7kae_data(uint32_t** /*data*/, uint32_t** /*masks*/, unsigned* /*n_words*/, bool /*program*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::svf_7kae_create_silicon_id_vectors(unsigned short** /*values*/, unsigned* /*n_values*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::svf_7kae_security_eeprom() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

void PGMIO_SVF::svf_9k_select_wl(unsigned /*word_line*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::svf_9k_bulk_erase(unsigned /*erase_ms*/) {
    SVF_INTERNAL_ERROR("not built");
}

bool PGMIO_SVF::svf_9k_program_wl(uint32_t** /*data*/, const unsigned* /*n_words*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::svf_9k_read_wl(uint32_t** /*expected*/, uint32_t** /*masks*/, const unsigned* /*n_words*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::svf_9k_read_array(uint32_t** /*expected*/, uint32_t** /*masks*/, const unsigned* /*n_words*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::svf_9k_create_silicon_id_vectors(unsigned short** /*values*/, unsigned* /*n_values*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}
