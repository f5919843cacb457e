// PGMIO_JAM's vector operations: create_vectors, which the template
// sections call once they have set svf_mode, dispatches to the generator of
// the programming mode; the column-driven families run the program and
// verify column loops, whose per-column generators append each device's
// data-register bits to the array buffer (load_dr, read_dr).
// Callers: the per-family sections (pgmio_jam_sections.cpp) and the ISC
// writer.
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"

bool PGMIO_JAM::create_vectors() {
    data_alloc_failed = false;
    switch (svf_mode) {
        case SVF_MODE_SRAM: return apl_create_configuration_bitstream();
        case SVF_MODE_KEY: return generate_ekp_data();
        case SVF_MODE_OLVANII: return generate_olvanii_data();
        case SVF_MODE_MARROWICK: return generate_marrowick_data();
        case SVF_MODE_PFL: return generate_pfl_data();
        case SVF_MODE_SFL: {
            const int saved = operation;
            operation = 9;
            const bool erased = generate_enhanced_sfl_sector_erase_data();
            operation = saved;
            return erased && generate_sfl_data();
        }
        default: break;
    }
    bool ok = create_program_vectors();
    if (ok && svf_mode != SVF_MODE_OLVAN7000AE && svf_mode != SVF_MODE_LCV) ok = create_verify_vectors();
    if (!isc_file) apl_release_buffer();
    return ok && !data_alloc_failed;
}

bool PGMIO_JAM::create_program_vectors() { return refuse_programming_data(); }
bool PGMIO_JAM::create_verify_vectors() { return refuse_programming_data(); }
bool PGMIO_JAM::program_bytes_on_column(uint32_t**, const unsigned int*) { return refuse_programming_data(); }
bool PGMIO_JAM::read_bytes_on_column(uint32_t**, uint32_t**, const unsigned int*, const unsigned int*) {
    return refuse_programming_data();
}
void PGMIO_JAM::load_dr(const unsigned int*, char**) { data_alloc_failed = true; }
void PGMIO_JAM::read_dr(unsigned int*, char**, char**) { data_alloc_failed = true; }
