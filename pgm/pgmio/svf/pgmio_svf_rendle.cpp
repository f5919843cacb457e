// The SVF writer's flash-CPLD runs: address and data shifts, erase, silicon id, done and security bits. Called by the file driver's passes and the
// operation dispatch; the device scan refuses this class until its routines
// are built, so no input reaches the bodies that stop with "not built".
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

bool PGMIO_SVF::generate_rendle_data() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::generate_rendle_siid(unsigned short** /*values*/, unsigned* /*n_values*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

void PGMIO_SVF::rendle_bulk_erase(unsigned /*erase_ms*/) {
    SVF_INTERNAL_ERROR("not built");
}

bool PGMIO_SVF::generate_rendle_pgm_done_data() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}
