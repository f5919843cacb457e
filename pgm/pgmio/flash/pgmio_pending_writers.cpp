// Placeholder definitions of the output writers, trace texts and signature
// report until their sources land; each refuses.
#include <string>

#include "pgmio_device_file_reader_export.h"
#include "pgmio_output_writers.h"
#include "pgmio_page_writer.h"

bool pgmio_write_raw_outputs(std::vector<PGMIO_LOGICAL_PAGE*>&, PGMIO_CCF*, std::vector<std::string>*, uint32_t,
                             bool) {
    return false;
}
