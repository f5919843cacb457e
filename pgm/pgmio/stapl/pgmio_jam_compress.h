// The STAPL array compressor: the LZ77 stream of the "@" initialiser form.
//
// Stream layout (bit fields packed least significant bit first, bytes
// filled from bit 0 upward): a 32-bit count of uncompressed bytes, then
// tokens until that many bytes are produced:
//   0 bit, three literal bytes (bytes past the end of the data are 0xFF;
//          a reader keeps only the bytes it still needs);
//   1 bit, offset (bit length of min(produced, window) bits, at least 1),
//          8-bit length: copy `length` bytes from `offset` bytes back.
// The window is 8191 for STAPL text and byte code, 8192 otherwise.
//
// Each call works on its own state (no shared storage), so calls may run on
// several threads at once; the output is the same whatever ran before.
// Callers: PGMIO_JAM::apl_write_buffer and the unified JTAG engine's array
// writer (PGMIO_JTAG_UNI_ENGINE::jam2_apl_write_buffer), which share the
// array text below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "pgmio_jtag_unified_engine_export.h"

// Marker of an output that did not fit the capacity.
inline constexpr uint32_t PGMIO_JAM_COMPRESS_OVERFLOW = 0xFFFFFFFFu;

// Compresses `n` bytes of `in` into `out` (at most `capacity` bytes).
// Returns the bytes written (a partly filled last byte counts) or
// PGMIO_JAM_COMPRESS_OVERFLOW when the stream does not fit. Bytes of `out`
// past the count returned are never written; an overflow may have written
// all `capacity` of them (callers wipe what may hold key bytes on that
// basis).
uint32_t pgmio_jam_compress(const unsigned char* in, uint32_t n, unsigned char* out, uint32_t capacity,
                            SVFE_CONVERSION_MODE mode);

// Writes compressed bytes as the text of an "@" initialiser: one bit stream
// (least significant bit of byte 0 first) cut into 6-bit values, the first
// bit of a group being bit 0 of its value, a last partial group padded with
// 0 bits; values 0-9 "0"-"9", 10-35 "A"-"Z", 36-61 "a"-"z", 62 "_", 63 "@";
// a line feed after every 64 characters.
void pgmio_jam_write_alphabet(std::ostream& out, const unsigned char* data, size_t n);

// The text of one STAPL Boolean array, shared by the template writer and the
// engine. Both write through a local buffer in large pieces.
//
// Hexadecimal form: "BOOLEAN <name>[<bits>] = $\n", the digits of
// pgmio_jam_write_hex_digits, then `end` (";\n\n", or ";\n" for the small
// form of a short array).
void pgmio_jam_write_hex_array(std::ostream& out, const std::string& name, const unsigned char* data, uint64_t bits,
                               const char* end);
// Bits bits - 1 down to 0 as upper-case hexadecimal digits, the first digit
// holding bits mod 4 bits when that is not 0, with a line feed after every
// 256 bits taken from the top.
void pgmio_jam_write_hex_digits(std::ostream& out, const unsigned char* data, uint64_t bits);
// A Boolean array of `bits` zeros in the hexadecimal form, ended by ";\n":
// an array the procedures read as zeros states them, since players differ on
// what an array declared without initial values holds.
void pgmio_jam_write_zero_array(std::ostream& out, const std::string& name, uint64_t bits);
// Compressed form: "BOOLEAN <name>[<bits>] = @\n", the n compressed bytes
// as alphabet text (pgmio_jam_write_alphabet), then ";\n\n".
void pgmio_jam_write_compressed_array(std::ostream& out, const std::string& name, uint64_t bits,
                                      const unsigned char* stream, size_t n);
