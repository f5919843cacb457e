// The unified JTAG engine's program side: the ACTION statements, the
// procedure-identifier list of the main procedure, the main statements per
// engine type, the action procedures, the library procedure headers and the
// copies of the procedure, API and flash API files; the expansion of header
// directives in procedure files.
//
// Callers: the STAPL template filter's UNI_ENGINE_* sections
// (PGMIO_JAM::jam2_process_generate).
#include <cstdint>
#include <string>

#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_act() { return uni_engine_refuse(m_output_path); }
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_list() { return uni_engine_refuse(m_output_path); }
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_main(PGMALGO_ENGINE_TYPE /*type*/) { return uni_engine_refuse(m_output_path); }
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_sub() { return uni_engine_refuse(m_output_path); }
void PGMIO_JTAG_UNI_ENGINE::jam2_process_generate(const std::string& /*line*/) { UNI_ENGINE_INTERNAL_ERROR("not built"); }
bool PGMIO_JTAG_UNI_ENGINE::jam2_filter_and_remove_proc(const std::string& /*path*/) { return false; }
void PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_header(const std::string& /*name*/) { UNI_ENGINE_INTERNAL_ERROR("not built"); }
