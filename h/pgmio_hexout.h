// Hexadecimal-record output: the record formatters and the writer of one
// byte buffer as a hexadecimal-record file (data records of at most 128
// bytes that never cross a 64 KiB boundary, extended linear address records,
// an optional end-of-file record).
//
// Callers: the sensitivity-map file writer (pgmio_sensitivity_map.cpp), the
// programmer-object difference writer (append mode) and the output writers.
// The bit-vector writer pgmio_write_hex_records (h/pgmio_output_writers.h)
// is defined beside pgmio_write_hexout_file and shares its steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

class FIO_PATH;
class PGMIO_BIT_VECTOR;
class PGMIO_FILE_OPTIONS;

// Longest record a formatter produces: ":", count, offset, type, 255 data
// bytes, checksum and "\n".
inline constexpr std::size_t PGMIO_HEX_RECORD_MAX_CHARS = 1 + 2 + 4 + 2 + 2 * 255 + 2 + 1;

// Formats one data record (type 00) of `count` bytes into `out` (room for
// PGMIO_HEX_RECORD_MAX_CHARS) and returns the number of characters written.
// Counting up, the record holds data[start .. start+count-1] at `address`;
// counting down it holds the same bytes in reverse order at
// address - count + 1, so data[start] lands at `address`. A count of 256 or
// more is the internal error "data_length < 256".
std::size_t pgmio_format_hex_record(char* out, uint32_t count, uint32_t address, const uint8_t* data,
                                    uint64_t start, bool count_up);
// The data record of `count` bytes of the vector from byte `start`, as
// pgmio_format_hex_record; a record reaching past the vector's bytes is an
// internal error.
std::size_t pgmio_format_hex_vector_record(char* out, uint32_t count, uint32_t address,
                                           const PGMIO_BIT_VECTOR& vector, uint64_t start, bool count_up);
// Formats one record of the given type holding data[0 .. count-1] as given.
std::size_t pgmio_format_hex_typed_record(char* out, uint32_t count, uint32_t address, const uint8_t* data,
                                          uint32_t type);

// The same records written to a stream.
std::ostream& pgmio_format_hex_record(std::ostream& os, uint32_t count, uint32_t address, const uint8_t* data,
                                      uint64_t start, bool count_up);
std::ostream& pgmio_format_hex_vector_record(std::ostream& os, uint32_t count, uint32_t address,
                                             const PGMIO_BIT_VECTOR& vector, uint64_t start, bool count_up);
std::ostream& pgmio_format_hex_typed_record(std::ostream& os, uint32_t count, uint32_t address,
                                            const uint8_t* data, uint32_t type);

// Writes bit_count / 8 bytes of `data` as a hexadecimal-record file at
// `path` (extension "hexout" when a new file's has none). The start address and
// the direction come from the options (hex_start_address; counting up when
// hex_address_count_up or create_galloch_hex is set); unless
// `keep_data_unchanged`, the Galloch option clears bit 5 of byte 0x10001.
//
// Without `append` the file is written under a temporary name in the target
// folder and renamed over the target once it was closed good, so a failed
// write leaves no partial file and keeps an earlier one. With `append` the
// records are added to the end of the caller's file. `write_end_record`
// adds ":00000001FF".
//
// Data that do not fit the 32-bit address space from the start address in
// the chosen direction are refused with 20398 ("Failed to create
// Hexadecimal (Kovar-format) file ...") before anything is written. A
// failure to open, write or commit posts "Can't save or open file". Either
// message names `shown_path` when given (a caller writing through its own
// temporary file names the file the user asked for), else the full path
// written; the function then returns false. A bit count that is not a
// multiple of 8 is an internal error. `owner_only`: the data carry key
// bits, and a new file is committed 0600 (h/pgmio_secret_output.h).
bool pgmio_write_hexout_file(const FIO_PATH& path, const uint8_t* data, uint64_t bit_count,
                             const PGMIO_FILE_OPTIONS* options, bool append, bool write_end_record,
                             bool keep_data_unchanged, const std::string& shown_path = std::string(),
                             bool owner_only = false);
// As pgmio_write_hexout_file with `append` and `keep_data_unchanged`, adding
// the records to the caller's open file `fd` (its FIO_TEMP_OUTPUT's
// descriptor), which is never opened by a name; messages name `shown_path`.
bool pgmio_append_hexout(int fd, const uint8_t* data, uint64_t bit_count, const PGMIO_FILE_OPTIONS* options,
                         bool write_end_record, const std::string& shown_path);
