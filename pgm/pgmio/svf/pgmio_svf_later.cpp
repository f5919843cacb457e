// The SVF writer's routines for the serial flash loader, Marrowick, key
// programming, Rendle and Galloch. The device scan refuses those classes
// for now, so no input reaches these bodies; program_mk_trenn_data, which
// the SRAM pass calls for every chain, writes nothing when no element is a
// Marrowick SRAM element.
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

#include "pgmio_chain_element_export.h"

bool PGMIO_SVF::program_mk_trenn_data() {
    if (m_device_chain != nullptr)
        for (PGM_CHAIN_ELEMENT* element : *m_device_chain)
            if (element != nullptr && element->is_sram_marrowick(nullptr)) SVF_INTERNAL_ERROR("not built");
    return true;
}

void PGMIO_SVF::reset_sfl_enhanced_multi_device() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::sfl_enhanced_load_asc_instruction(unsigned /*instruction*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::load_asc_instruction(unsigned /*instruction*/) {
    SVF_INTERNAL_ERROR("not built");
}

bool PGMIO_SVF::create_marrowick_vectors() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

void PGMIO_SVF::read_marrowick_idcode() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_ekp_marrowick_data() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_ekp_data() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::verify_mk_fid(unsigned /*count*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::create_marrowick_start_up_vector() {
    SVF_INTERNAL_ERROR("not built");
}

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

void PGMIO_SVF::sfl_enable_4byte_addressing(bool /*enable*/, bool /*explicit_selection*/, int /*position*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::unprotect_sfl_atmel() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::unprotect_sfl_lcvs() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_sfl_ncs_for_chain(bool /*enable*/, unsigned /*n_bits*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_sfl_ncs(unsigned /*position*/, unsigned /*cascade*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_poll_blockprotect() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_poll_blockprotect_enhanced() {
    SVF_INTERNAL_ERROR("not built");
}

bool PGMIO_SVF::generate_sfl_data() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::generate_sfl_enhanced_data() {
    SVF_INTERNAL_ERROR("not built");
    return false;
}

bool PGMIO_SVF::generate_sfl_siid() {
    SVF_INTERNAL_ERROR("not built");
    return false;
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

void PGMIO_SVF::sfl_bulk_erase(unsigned /*erase_ms*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::sfl_enhanced_bulk_erase(unsigned /*erase_ms*/, int /*die*/, bool* /*took_part*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::read_flag_status() {
    SVF_INTERNAL_ERROR("not built");
}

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
