// Placeholder definitions of the output writers, trace texts and signature
// report until their sources land; each refuses.
#include <string>

#include "pgmio_device_file_reader_export.h"
#include "pgmio_output_writers.h"
#include "pgmio_page_writer.h"

bool pgmio_write_rpd_file(const FIO_PATH&, const unsigned char*, uint64_t, uint32_t, uint32_t, bool) { return false; }
bool pgmio_write_ttf_file(const FIO_PATH&, const PGMIO_BIT_VECTOR*) { return false; }
bool pgmio_write_hex_records(const FIO_PATH&, const PGMIO_BIT_VECTOR*, const PGMIO_FILE_OPTIONS*) { return false; }
std::string pgmio_format_unvm_size_read_message(int32_t) { return {}; }
std::string pgmio_format_prpof_id_read_message(uint32_t) { return {}; }
std::string pgmio_format_prog_mode_read_message(int32_t) { return {}; }
std::string pgmio_format_icb_info_read_message(int32_t) { return {}; }
std::string pgmio_format_address_pair_read_message(uint32_t, uint32_t) { return {}; }
std::string pgmio_format_address_pair_write_message(int32_t, int32_t) { return {}; }
std::string pgmio_format_rbf_crc_message(uint32_t, int32_t) { return {}; }
bool pgmio_hash_signature_collect(FIO_PATH*, PGMIO_CCF*, int) { return false; }
void PGMIO_ASSEMBLER_SCRIBE::write_pmsf_secondary_file(FIO_PATH, std::string, PGMIO_FILE_OPTIONS*, bool, bool) {}
bool pgmio_write_raw_outputs(std::vector<PGMIO_LOGICAL_PAGE*>&, PGMIO_CCF*, std::vector<std::string>*, uint32_t,
                             bool) {
    return false;
}
