// The SVF writer's the classic serial flash loader: loader instructions, counters, page walk, erase, protection, silicon id. Called by the file driver's passes and the
// operation dispatch; the device scan refuses this class until its routines
// are built, so no input reaches the bodies that stop with "not built".
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

void PGMIO_SVF::load_asc_instruction(unsigned /*instruction*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::unprotect_sfl_lcvs() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_poll_blockprotect() {
    SVF_INTERNAL_ERROR("not built");
}

bool PGMIO_SVF::generate_sfl_data() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::generate_sfl_siid() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

void PGMIO_SVF::sfl_bulk_erase(unsigned /*erase_ms*/) {
    SVF_INTERNAL_ERROR("not built");
}
