// The SVF writer's key-programming vectors of the SRAM families and of Marrowick. Called by the file driver's passes and the
// operation dispatch; the device scan refuses this class until its routines
// are built, so no input reaches the bodies that stop with "not built".
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

void PGMIO_SVF::generate_ekp_marrowick_data() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_ekp_data() {
    SVF_INTERNAL_ERROR("not built");
}
