// bytecoder: the STAPL-to-byte-code compiler (stand-in).
//
// jbc2_compile reads the subset of STAPL text that our programming files
// and tests use and writes JAM byte code (version 1 layout) through the
// byte-code writer of jbc_writer.h:
//   NOTE "key" "value";                    a note
//   ACTION name ...;                       an action (only its name is kept)
//   BOOLEAN name [= value];                Boolean / integer scalars
//   INTEGER name [= [-]value];
//   BOOLEAN name[n] [= HEX digits | BIN digits | $digits | @chars | v0, ...];
//   INTEGER name[n] [= v0, v1, ...];
//   CRC hhhh;                              the CRC statement; ends the program
// Declarations count wherever they stand (also inside procedures and data
// blocks); labels ("NAME:") are skipped; every other statement is skipped.
// Keywords ignore case; comments run from an apostrophe to the line end.
// HEX, "$" (hexadecimal, line breaks allowed between digits) and BIN data
// are read as one number written most significant digit first: element i is
// bit i of that number (the last digit holds element 0). "@" data are the
// compressed form the STAPL writer writes (6-bit characters "0"-"9", "A"-"Z",
// "a"-"z", "_", "@" over an LZ stream of the array's bytes, window 8191),
// decoded within the array's size.
// Lists give element 0 first; missing elements are 0. With `compress` 1,
// Boolean arrays whose size is a whole number of bytes are stored compressed.
//
// The CRC statement must hold the CRC-16/X-25 of every byte of the text
// before its keyword. Results and message texts:
//   0  compiled; the message stays empty.
//   1  the source cannot be read or the output cannot be written:
//      "Error: ..." (no comma).
//   2  a statement of the subset is malformed or exceeds a limit:
//      "Error: ... at line N" (no comma); no output is written.
//   3  CRC mismatch: "CRC mismatch,<line>,<found hex>,<expected hex>";
//      the output is written all the same.
//   4  no CRC statement: "CRC missing,<line after the last>,0,<expected hex>";
//      the output is written all the same.
// Limits: a source of at most 1 GiB, a Boolean array of at most 2^30 bits,
// an integer array of at most 2^24 elements, 1 GiB of array data in all.
//
// Callers: PGMIO_JAM::convert_jam_to_jbc (STAPL inputs of the device-file
// reader, jbc2_compile_to_fd into a side file's descriptor), the byte-code
// output of the STAPL writer and the key-programming file
// (jbc2_compile_fd_to_fd).
// The two reserved arguments are not used (pass null).
#pragma once

#include <string>

int jbc2_compile(const char* source, const char* output, const void* reserved1, int compress, const void* reserved2,
                 std::string* message);

// The same, writing the byte code through the open descriptor `output_fd`
// (left open, written from its current offset) instead of a file it opens
// by name: for an output file already made, which is never opened again.
int jbc2_compile_to_fd(const char* source, int output_fd, int compress, std::string* message);

// The same, reading the STAPL text from the open descriptor `source_fd`
// (left open; the whole file, from its start whatever its offset) instead of
// a file named: for a side file reached only through its folder's
// descriptor.
int jbc2_compile_fd_to_fd(int source_fd, int output_fd, int compress, std::string* message);
