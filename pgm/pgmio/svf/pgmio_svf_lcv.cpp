// The SVF writer's configuration-device (LCV) routines: row selection,
// erase, program and read of a row, silicon id and status checks. Called
// by the operation dispatch.
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

void PGMIO_SVF::lcv_select_wl(unsigned /*row*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::lcv_bulk_erase(unsigned /*erase_ms*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::lcv_check_status() {
    SVF_INTERNAL_ERROR("not built");
}

bool PGMIO_SVF::lcv_create_silicon_id_vectors(unsigned short** /*values*/, unsigned* /*n_values*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

void PGMIO_SVF::generate_lcv_data(uint32_t** /*data*/, uint32_t** /*masks*/, unsigned* /*n_words*/, bool /*program*/) {
    SVF_INTERNAL_ERROR("not built");
}
