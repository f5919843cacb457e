// PGMIO_JAM's GLOBAL and TEMP declaration sections.
#include <ostream>

#include "pgmio_jam_export.h"

bool PGMIO_JAM::jam2_generate_global_data(std::ostream&) { return true; }
bool PGMIO_JAM::jam2_generate_temp_data(std::ostream&) { return true; }
