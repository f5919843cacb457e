// The older sectioned form of the conversion-setup file (the INI-like text
// form that came before the XML form): the reader that PGMIO_CCF::read_cof
// hands a file to when its first non-blank line is not the XML header.
//
// Internal to the setup room. Callers: PGMIO_CCF::read_cof and the tests.
#pragma once

#include "pathkit/pathkit.h"

class PGMIO_CCF;

// Reads the sectioned file at `path` into `setup` (not null; its file
// options must be set). True when the file is in the sectioned form and
// everything read could be stored: also for a `CCF Format` version of 0,
// which stores only the version. False, without a message (read_cof posts
// EPGMIO_FILE_IO_ERROR with the path), when:
//   - the file has no "[CCF Format]" section (it is in neither form, or it
//     could not be read);
//   - the output is a programmer object file (".pof") and the configuration
//     device is unknown or of none of the three option families;
//   - the setup refused a data file or a SOF of the input tree (the walk
//     stops there).
// The setup keeps what was stored before a failure.
bool pgmio_cof_open_ccf(const FIO_PATH& path, PGMIO_CCF* setup);
