// The output file writers beside the raw binary writer
// (pgm/h/pgmio_rbf_file_writer.h) and the hexadecimal-record writer
// (h/pgmio_hexout.h): raw programming data, tabular text and hexadecimal
// records of a bit vector; the programming-file trace texts; the signature
// report of a raw binary file.
//
// Defined in pgm/pgmio/flash/ (pgmio_write_hex_records beside
// pgmio_write_hexout_file in pgm/pgmio/objfile/pgmio_hexout.cpp). Callers:
// the programming-image writer and its raw output phase, the output
// dispatch, the object-file reader and writer (trace texts) and the
// conversion engine's seam.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"

class PGMIO_CCF;
class PGMIO_FILE_OPTIONS;
class PGMIO_OUTPUT_FILE;

// ---- raw programming data, tabular text, hexadecimal records
// Writes n_bits / 8 bytes of `data` as raw programming data, leaving out
// skip_length bytes from byte skip_start, each byte bit-reversed when asked.
// `owner_only`: the data carry key bits, and the file is committed 0600
// (h/pgmio_secret_output.h).
bool pgmio_write_rpd_file(const FIO_PATH& path, const unsigned char* data, uint64_t n_bits, uint32_t skip_start,
                          uint32_t skip_length, bool reverse_bits, bool owner_only = false);
// Writes the vector's bytes as tabular text.
bool pgmio_write_ttf_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR* vector);
// Writes the vector's bytes as a hexadecimal-record file with the options'
// start address and direction.
bool pgmio_write_hex_records(const FIO_PATH& path, const PGMIO_BIT_VECTOR* vector,
                             const PGMIO_FILE_OPTIONS* options);
// The same three files from a byte stream in pieces (a page's frames in file
// order, PGMIO_BIT_VECTOR::reverse_byte_spans), the skipped window of the raw
// programming data counted in the stream's bytes.
bool pgmio_write_rpd_file(const FIO_PATH& path, const PGMIO_BYTE_SPANS& bytes, uint32_t skip_start,
                          uint32_t skip_length, bool reverse_bits, bool owner_only = false);
bool pgmio_write_ttf_file(const FIO_PATH& path, const PGMIO_BYTE_SPANS& bytes);
bool pgmio_write_hex_records(const FIO_PATH& path, const PGMIO_BYTE_SPANS& bytes, const PGMIO_FILE_OPTIONS* options);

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

// The steps of the report, for one report at a time. The report goes to a
// temporary file that replaces "<output base>.sign.md5" only when the whole
// report was written: a failed step leaves no report (and an earlier one
// untouched). Scheme 0 (MD5) is the only one; another is an internal error.
struct PGMIO_HASH_SIGNATURE_WRITER {
    explicit PGMIO_HASH_SIGNATURE_WRITER(int hash_scheme);
    ~PGMIO_HASH_SIGNATURE_WRITER();
    PGMIO_HASH_SIGNATURE_WRITER(const PGMIO_HASH_SIGNATURE_WRITER&) = delete;
    PGMIO_HASH_SIGNATURE_WRITER& operator=(const PGMIO_HASH_SIGNATURE_WRITER&) = delete;

    int scheme;
    FIO_PATH path;                          // the report
    std::unique_ptr<PGMIO_OUTPUT_FILE> file;  // open while the report is written
};
// The report of `output` made from `source`; true when it was written.
bool pgmio_hash_signature_digest(PGMIO_HASH_SIGNATURE_WRITER& writer, FIO_PATH* output, FIO_PATH* source);
// Opens the report for `output`; false after 210006 when it cannot be made.
bool pgmio_write_hash_signature_report(PGMIO_HASH_SIGNATURE_WRITER& writer, FIO_PATH* output);
// Writes the report's lines up to "Output file : ".
void pgmio_hash_signature_header(PGMIO_HASH_SIGNATURE_WRITER& writer);
// The MD5 digest text of `file`. A file that is missing or cannot be read
// posts 210126 with its full path and answers false.
bool pgmio_hash_signature_check_file(PGMIO_HASH_SIGNATURE_WRITER& writer, FIO_PATH* file, std::string* digest);
