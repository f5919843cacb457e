// The SVF writer's file driver: the chain check, the device scan that
// sizes every position's registers, the header and ISP entries, the family
// passes in order, the ISP exits and the final BYPASS, written under a
// temporary name and committed when complete. Called by the output seam.
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

bool PGMIO_SVF::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* /*chain*/, std::string /*tck_frequency*/, const FIO_PATH& /*path*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::open_output_file() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::initial_check() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::create_clamp_vector() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::create_vectors() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

void PGMIO_SVF::write_legal_msg(const char* /*prefix*/) {
    SVF_INTERNAL_ERROR("not built");
}
