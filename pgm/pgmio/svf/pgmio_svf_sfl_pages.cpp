// The SVF writer's the enhanced loader's page streams: program, standard and CRC verify. Called by the file driver's passes and the
// operation dispatch; the device scan refuses this class until its routines
// are built, so no input reaches the bodies that stop with "not built".
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

bool PGMIO_SVF::generate_sfl_enhanced_data() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}
