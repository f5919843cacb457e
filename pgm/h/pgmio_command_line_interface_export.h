// PGMIO_CMD_LN_INTERFACE: a two-call way for command-line tools to write a
// JTAG programming file for a chain: STAPL text, byte code or ISC through a
// fresh PGMIO_JAM, or SVF through the SVF writer with the programming
// voltage and clock frequency given as text. An exported boundary of the
// library; neither deliverable calls it.
//
// Defined in pgm/pgmio/stapl/pgmio_command_line_interface.cpp.
#pragma once

#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_export.h"

class PGM_CHAIN_ELEMENT;

class PGMIO_EXPORT PGMIO_CMD_LN_INTERFACE {
public:
    // STAPL text, byte code or ISC, chosen by the path's extension.
    bool create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& path);
    // SVF: `voltage` is "3.3v", "1.8v" or "5.0v".
    bool create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string tck_frequency, std::string voltage,
                            const FIO_PATH& path, bool option, unsigned flags);
};
