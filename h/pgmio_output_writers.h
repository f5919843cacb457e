// The output file writers beside the raw binary writer
// (pgm/h/pgmio_rbf_file_writer.h) and the hexadecimal-record writer
// (h/pgmio_hexout.h): raw programming data, tabular text and hexadecimal
// records of a bit vector; the programming-file trace texts; the signature
// report of a raw binary file.
//
// Defined in pgm/pgmio/flash/. Callers: the programming-image writer and its
// raw output phase, the output dispatch, the object-file reader and writer
// (trace texts) and the conversion engine's seam.
#pragma once

#include <cstdint>
#include <string>

#include "pathkit/pathkit.h"

class PGMIO_BIT_VECTOR;
class PGMIO_CCF;
class PGMIO_FILE_OPTIONS;

// ---- raw programming data, tabular text, hexadecimal records
// Writes n_bits / 8 bytes of `data` as raw programming data, leaving out
// skip_length bytes from byte skip_start, each byte bit-reversed when asked.
bool pgmio_write_rpd_file(const FIO_PATH& path, const unsigned char* data, uint64_t n_bits, uint32_t skip_start,
                          uint32_t skip_length, bool reverse_bits);
// Writes the vector's bytes as tabular text.
bool pgmio_write_ttf_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR* vector);
// Writes the vector's bytes as a hexadecimal-record file with the options'
// start address and direction.
bool pgmio_write_hex_records(const FIO_PATH& path, const PGMIO_BIT_VECTOR* vector,
                             const PGMIO_FILE_OPTIONS* options);

// ---- programming-file trace texts
std::string pgmio_format_unvm_size_read_message(int32_t size);
std::string pgmio_format_prpof_id_read_message(uint32_t id);
std::string pgmio_format_prog_mode_read_message(int32_t mode);
std::string pgmio_format_icb_info_read_message(int32_t size);
std::string pgmio_format_address_pair_read_message(uint32_t first, uint32_t second);
std::string pgmio_format_address_pair_write_message(int32_t first, int32_t second);
std::string pgmio_format_rbf_crc_message(uint32_t crc, int32_t bit_size);

// ---- signature report
// Writes the signature report of the raw binary file `output` just written
// for the setup; true when a report was written. Callers pass scheme 0.
bool pgmio_hash_signature_collect(FIO_PATH* output, PGMIO_CCF* ccf, int scheme);
