// The SVF writer's configuration-flash runs on die 0 and die 1: virtual instructions, word lines, slices, sector erase, status. Called by the file driver's passes and the
// operation dispatch; the device scan refuses this class until its routines
// are built, so no input reaches the bodies that stop with "not built".
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

void PGMIO_SVF::load_galloch_ir(unsigned /*instruction*/, unsigned /*settle_us*/, char* /*comment*/, bool /*any_column*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::galloch_check_status() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::galloch_select_wl(unsigned /*word_line*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::galloch_bulk_erase(unsigned /*erase_ms*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_galloch_data(uint32_t** /*data*/, uint32_t** /*masks*/, unsigned* /*n_words*/, bool /*program*/) {
    SVF_INTERNAL_ERROR("not built");
}

bool PGMIO_SVF::galloch_create_silicon_id_vectors(unsigned short** /*values*/, unsigned* /*n_values*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

void PGMIO_SVF::unlock_galloch_for_program(bool /*one_sector*/, char* /*comment*/) {
    SVF_INTERNAL_ERROR("not built");
}
