// The raw binary file writer (pgm/pgmio/flash/pgmio_rbf_file_writer.cpp):
// one bit vector's bytes, or a byte stream in pieces, as a file, optionally
// gzip-compressed, with a 32-bit word (a CRC) placed at a byte position.
//
// Callers: the engineering certificate's certificate-only file
// (PGMIO_FBGEN_PROXY::add_eng_cert) and the page writers of raw outputs and
// helper images.
#pragma once

#include <cstdint>

#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_export.h"

// Writes the bytes of `vector` to `path`, whose extension becomes "rbf"
// unless it already contains "rbf". With a non-zero `word`, the four bytes
// at `word_position` are the word, least significant byte first (the vector
// must then hold them); with word 0 the file is the vector's bytes. The
// file is written whole or not at all: it replaces the target only when
// complete. An empty vector, or a file that cannot be written, posts
// PGMIO_FILE_IO_ERROR (210006) with the full path and answers false.
PGMIO_EXPORT bool pgmio_write_rbf_file(FIO_PATH path, const PGMIO_BIT_VECTOR* vector, bool compress, uint32_t word,
                                       uint32_t word_position);
// The same file from a byte stream in pieces (a page's frames in file
// order); no bytes at all post 210006 as an empty vector does.
PGMIO_EXPORT bool pgmio_write_rbf_file(FIO_PATH path, const PGMIO_BYTE_SPANS& bytes, bool compress, uint32_t word,
                                       uint32_t word_position);
