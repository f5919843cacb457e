// PGMIO_CMD_LN_INTERFACE: the two-call facade for JTAG programming files.
#include "pgmio_command_line_interface_export.h"

#include "pgmio_jam_export.h"

bool PGMIO_CMD_LN_INTERFACE::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& path) {
    PGMIO_JAM writer;
    return writer.create_output_file(chain, path, false);
}

bool PGMIO_CMD_LN_INTERFACE::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>*, std::string, std::string,
                                                const FIO_PATH&, bool, unsigned) {
    return false;
}
