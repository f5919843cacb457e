// The finished-or-nothing output file of the flash room's writers: a stream
// on a temporary file beside the target (FIO_TEMP_OUTPUT) that replaces the
// target only when everything was written and closed good.
//
// Room-private. Callers: the raw binary, raw programming data and tabular
// text writers, the raw output phase's DAT file, the signature report, the
// fault-injection file and the provisioning bitstream.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "pathkit/fio_temp_output.h"
#include "streamkit/streamkit.h"

class PGMIO_OUTPUT_FILE {
public:
    // Opens a temporary file for `full_path`, gzip-compressed with
    // `compress`; is_open() tells whether it could be created. `mode` is the
    // committed file's (FIO_TEMP_OUTPUT's mode argument).
    explicit PGMIO_OUTPUT_FILE(const std::string& full_path, bool compress = false,
                               int mode = FIO_TEMP_OUTPUT::KEEP_MODE);
    PGMIO_OUTPUT_FILE(const PGMIO_OUTPUT_FILE&) = delete;
    PGMIO_OUTPUT_FILE& operator=(const PGMIO_OUTPUT_FILE&) = delete;

    bool is_open() const { return m_open; }
    std::ostream& stream() { return m_stream; }
    // Writes n bytes (in pieces of at most 1 MiB, see the definition);
    // false once the stream failed.
    bool write(const void* data, uint64_t n);
    // Closes the stream and moves the file over the target: true when the
    // target now holds every byte written. The file is removed otherwise.
    bool finish();

private:
    // Declared before the stream, so the stream is closed before an
    // uncommitted temporary file is removed.
    FIO_TEMP_OUTPUT m_temp;
    HTL_ZOFSTREAM m_stream;
    bool m_open = false;
};

// Size of the formatting buffers of the text and reversing writers.
inline constexpr std::size_t PGMIO_OUTPUT_BLOCK = std::size_t{1} << 20;
