// PGMIO_JAM: the JAM/STAPL, byte-code and ISC writer. Declared here so far
// with the byte-code conversion only: compiling a STAPL text input into a
// temporary byte-code file through the byte-code compiler, and the trace of
// a compiler message.
//
// Defined in pgmio_jam.cpp. Callers: the device-file reader (STAPL inputs);
// jbc_message has the shape of a compiler-message callback.
#pragma once

#include <cstdint>
#include <string>

#include "pathkit/pathkit.h"
#include "pgmio_export.h"

class PGMIO_EXPORT PGMIO_JAM {
public:
    // Compiles the STAPL file `source` into a new temporary byte-code file
    // (prefix "JAM", extension ".jam", created owner-only in the temporary
    // folder) and stores its name in *temporary_name and the source's
    // modification time in *file_time. True when the byte code can be used:
    // the compiler succeeded without a message, or the user accepted a CRC
    // mismatch in an interactive process. The temporary file exists whenever
    // *temporary_name was set, whatever the result; the caller removes it.
    static bool convert_jam_to_jbc(FIO_PATH source, std::string* temporary_name, int64_t* file_time);

    // Debug trace (level 2) of a compiler message: "JBC error|warning
    // [file(line)] : text1 text2".
    static void jbc_message(int kind, const char* file, uint32_t line, const char* text1, const char* text2);
};
