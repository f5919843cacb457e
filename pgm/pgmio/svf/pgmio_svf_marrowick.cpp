// The SVF writer's Marrowick flash runs, feature id, start-up after the ISP clamp, ICB programming of SRAM images. Called by the file driver's passes and the
// operation dispatch; the device scan refuses this class until its routines
// are built, so no input reaches the bodies that stop with "not built".
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

#include "pgmio_chain_element_export.h"

bool PGMIO_SVF::program_mk_trenn_data() {
    if (m_device_chain != nullptr)
        for (PGM_CHAIN_ELEMENT* element : *m_device_chain)
            if (element != nullptr && element->is_sram_marrowick(nullptr)) SVF_INTERNAL_ERROR("not built");
    return true;
}

bool PGMIO_SVF::create_marrowick_vectors() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

void PGMIO_SVF::read_marrowick_idcode() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::verify_mk_fid(unsigned /*count*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::create_marrowick_start_up_vector() {
    SVF_INTERNAL_ERROR("not built");
}
