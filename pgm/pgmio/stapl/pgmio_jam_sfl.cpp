// PGMIO_JAM's serial-flash-loader data: page and sector counts, the loader's
// flash database, the plain page stream and the enhanced variant's flags,
// sector data, CRCs, raw pages, addresses and erase stream.
// Callers: create_vectors (pgmio_jam_vectors.cpp); the template filter
// (the flash database).
#include "pgmio_jam_export.h"

bool PGMIO_JAM::generate_sfl_data() { return refuse_programming_data(); }
bool PGMIO_JAM::generate_sfl_flash_database() { return refuse_programming_data(); }
bool PGMIO_JAM::generate_sfl_jic_info() { return refuse_programming_data(); }
bool PGMIO_JAM::generate_sfl_scan_data(uint64_t, uint64_t, const unsigned int*, unsigned int) {
    return refuse_programming_data();
}
bool PGMIO_JAM::generate_enhanced_sfl_scan_data(uint64_t, const unsigned int*, unsigned int) {
    return refuse_programming_data();
}
bool PGMIO_JAM::generate_enhanced_sfl_scan_sector_data(uint64_t, const unsigned int*, unsigned int) {
    return refuse_programming_data();
}
bool PGMIO_JAM::generate_enhanced_sfl_verify_crc_data(uint64_t, const unsigned int*, unsigned int) {
    return refuse_programming_data();
}
bool PGMIO_JAM::generate_enhanced_sfl_raw_data(uint64_t, const unsigned int*, unsigned int) {
    return refuse_programming_data();
}
bool PGMIO_JAM::generate_enhanced_sfl_verify_address(uint64_t, unsigned int) { return refuse_programming_data(); }
bool PGMIO_JAM::generate_enhanced_sfl_sector_erase_data() { return refuse_programming_data(); }
