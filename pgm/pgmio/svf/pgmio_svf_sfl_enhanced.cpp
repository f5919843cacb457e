// The SVF writer's the enhanced serial flash loader: node framing, file version, chip selects, 4-byte addressing, dummy clocks, erase by die, flag status. Called by the file driver's passes and the
// operation dispatch; the device scan refuses this class until its routines
// are built, so no input reaches the bodies that stop with "not built".
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

void PGMIO_SVF::reset_sfl_enhanced_multi_device() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::sfl_enhanced_load_asc_instruction(unsigned /*instruction*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::sfl_enable_4byte_addressing(bool /*enable*/, bool /*explicit_selection*/, int /*position*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::unprotect_sfl_atmel() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_sfl_ncs_for_chain(bool /*enable*/, unsigned /*n_bits*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_sfl_ncs(unsigned /*position*/, unsigned /*cascade*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_poll_blockprotect_enhanced() {
    SVF_INTERNAL_ERROR("not built");
}

bool PGMIO_SVF::determine_sfl_file_version() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

void PGMIO_SVF::sfl_checking_ip_version() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::sfl_checking_asmi_granted() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::enable_en4b_in_ip(bool /*enable*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_sfl_enhanced_siid(unsigned /*position*/, const ZOD_AVOICE* /*flash*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::read_sfl_enhanced_siid(unsigned /*position*/, const ZOD_AVOICE* /*flash*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::enhanced_sfl_adjust_dummy_clock(unsigned /*position*/, bool /*above_256mb*/, bool /*mode_7*/, unsigned /*bit5*/, unsigned /*bits6_8*/, unsigned /*bits9_12*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::sfl_enhanced_bulk_erase(unsigned /*erase_ms*/, int /*die*/, bool* /*took_part*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::read_flag_status() {
    SVF_INTERNAL_ERROR("not built");
}
