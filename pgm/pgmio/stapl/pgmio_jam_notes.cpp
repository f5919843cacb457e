// PGMIO_JAM's NOTE section.
#include <ostream>

#include "pgmio_jam_export.h"

void PGMIO_JAM::jam2_generate_notes(int, std::ostream&) {}
