// PGMIO_JAM's template language and filter.
#include <istream>
#include <ostream>

#include "pgmio_jam_export.h"

bool PGMIO_JAM::jam2_create_file(int, PGMIO_JTAG_UNI_ENGINE*) { return refuse_programming_data(); }
bool PGMIO_JAM::jam2_filter(int, PGMIO_JTAG_UNI_ENGINE*, std::istream&, std::ostream&) { return false; }
bool PGMIO_JAM::jam2_get_statement_type(std::string, SVF_JAM2_STATEMENT_TYPE* kind) {
    *kind = SVF_JAM2_TEXT;
    return true;
}
bool PGMIO_JAM::jam2_process_generate(std::string, int, PGMIO_JTAG_UNI_ENGINE*, std::ostream&) { return false; }
bool PGMIO_JAM::jam2_process_if(std::string, int, PGMIO_JTAG_UNI_ENGINE*, bool* result) {
    *result = false;
    return true;
}
