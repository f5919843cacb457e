// pathkit: a file copied into a finished-or-nothing output.
#pragma once

#include <string>

#include "pathkit/fio_temp_output.h"

// Writes the bytes of the file `source` (a file of the request's side
// folder, or an input) to `output`'s file through its descriptor, from
// where it stands: a program's result copied into an output, which is
// never opened again by a name. False when `output` has no file, or when
// reading or writing failed.
bool fio_temp_copy_from(const FIO_TEMP_OUTPUT& output, const std::string& source);
// As above, the source the file open as `source_fd` (a side file opened
// through its folder's descriptor), read from where it stands; the caller
// keeps and closes it. False for source_fd < 0.
bool fio_temp_copy_from(const FIO_TEMP_OUTPUT& output, int source_fd);
