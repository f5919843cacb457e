// The SVF writer's operation dispatch: which steps a programming, verify,
// blank-check, silicon-id, erase, security or done-bit run takes for the
// current class, and the column walks that hand each word line to the
// family routines. Called by the file driver's passes.
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

bool PGMIO_SVF::create_program_vectors() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::create_verify_vectors() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::create_blank_check_vectors() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::create_silicon_id_vectors() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::bulk_erase(unsigned /*erase_ms*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::security_eeprom() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::program_done() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

void PGMIO_SVF::set_column_address(unsigned /*column*/) {
    SVF_INTERNAL_ERROR("not built");
}

bool PGMIO_SVF::program_bytes_on_column(uint32_t** /*data*/, unsigned* /*n_words*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::read_bytes_on_column(uint32_t** /*expected*/, uint32_t** /*masks*/, unsigned* /*first_words*/, unsigned* /*n_words*/) {
    SVF_INTERNAL_ERROR("not built");
    return false;
}
bool PGMIO_SVF::has_mask_adjustments(unsigned /*part_type*/, uint32_t /*mode*/) {
    return false;
}
