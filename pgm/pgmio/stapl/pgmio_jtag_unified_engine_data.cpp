// The unified JTAG engine's data side: the device data section (J3, J0,
// J1, the configuration bitstreams J2, J35, J36, the flash table J4-J8 and
// each flash's sections, then the fuse tables and the fuse and key data)
// and the temporary data section (action variables, work arrays, the data
// file, J30-J34).
//
// Callers: the STAPL template filter's UNI_ENGINE_DEV_DATA and
// UNI_ENGINE_TEMP_DATA sections (PGMIO_JAM::jam2_process_generate).
#include <cstdint>
#include <string>

#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_data() { return uni_engine_refuse(m_output_path); }
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_temp_data() { return uni_engine_refuse(m_output_path); }
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_config_data(uint64_t /*total_bytes*/) { return false; }
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_fuse_info() { return false; }
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_fuse_data(uint64_t /*n_bytes*/, bool /*gather*/) { return false; }
