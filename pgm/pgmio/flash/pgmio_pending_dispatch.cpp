// Placeholder definitions of the output dispatch and the JTAG-chain standard
// files until their sources land; each refuses or does nothing.
#include "pgmio_device_file_reader_export.h"

// Returns with the string list unchanged; being void, it gives the caller no sign that nothing was
// written.
void PGMIO_ASSEMBLER_SCRIBE::write_all_files(const FIO_PATH&, PGMIO_BITFIELD*, const std::string&,
                                             PGMIO_FILE_OPTIONS*, PGMIO_SENSITIVITY_MAP*, const PGMIO_PR_DATA*,
                                             const PGMIO_PRESERVATION_DATA*, std::vector<std::string>*) {}
// The non-const string reference keeps whatever the caller put in it, so it needs a value
// beforehand if it is read afterwards.
void PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH, const std::string&, std::string&, PGMIO_FILE_OPTIONS*,
                                             std::vector<std::string>*) {}
void PGMIO_ASSEMBLER_SCRIBE::write_all_secondary_files(const FIO_PATH&, const std::string&, PGMIO_FILE_OPTIONS*,
                                                       PGMIO_SENSITIVITY_MAP*, const PGMIO_PR_DATA*,
                                                       const PGMIO_PRESERVATION_DATA*, std::vector<std::string>*) {}
// Gives 0 for every path without opening the file, so equal results say nothing about equal
// contents.
uint32_t PGMIO_ASSEMBLER_SCRIBE::calculate_crc32_for_a_given_file(FIO_PATH) { return 0; }
bool PGMIO_ASSEMBLER_SCRIBE::continue_for_create_bitstream(const PGMIO_BITFIELD*, PGMIO_FILE_OPTIONS*,
                                                           PGMIO_SUPPORTED_FILE*) {
    // No pointer is read before this answer, so null arguments are accepted here.
    return false;
}
bool PGMIO_POFIO_UTIL_EXPORT::write_standard_files(const FIO_PATH&, const PGMIO_FILE_OPTIONS*, bool, bool,
                                                   std::vector<std::string>*, std::string, FIO_PATH, FIO_PATH) {
    // The string list is left as it was, so no reason accompanies the false.
    return false;
}
