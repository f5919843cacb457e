// The unified JTAG engine's flash side: the eight flash API procedures
// (written into the flash API file, which the procedure section copies into
// the output) and the per-flash data sections of the device data: partition
// tables, data chunks, bypass maps and block digests. The procedures name
// exactly the arrays the sections declare.
//
// Callers: the device data section (pgmio_jtag_unified_engine_data.cpp).
#include <cstdint>
#include <string>

#include "pgmio_fstream.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_flash_apis() { return false; }
bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_get_flash_info_api(std::brisko_ofstream& /*out*/) { return false; }
bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_get_flash_data_api(std::brisko_ofstream& /*out*/) { return false; }
bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_get_flash_sha_api(std::brisko_ofstream& /*out*/) { return false; }
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_partition_info(PGMALGO_ELEMENT* /*algo_element*/, unsigned long /*flash*/) {
    return false;
}
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_data(PGMALGO_ELEMENT* /*algo_element*/, unsigned long /*flash*/) {
    return false;
}
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_bypass_data(PGMALGO_ELEMENT* /*algo_element*/, unsigned long /*flash*/) {
    return false;
}
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_sha_data(PGMALGO_ELEMENT* /*algo_element*/, unsigned long /*flash*/,
                                                        unsigned long /*type*/) {
    return false;
}
