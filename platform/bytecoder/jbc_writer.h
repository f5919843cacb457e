// bytecoder: the JAM byte-code writer. Notes, actions and symbols in, the
// file bytes out: header of version 0 or 1, string table (action and symbol
// names), note strings, note table, action table (version 1), symbol table,
// data section and the big-endian CRC-16/X-25 of everything before it.
//
// Also the packed-bit writer and the LZ encoder of compressed Boolean arrays
// (a 32-bit little-endian length, then 0-bit literal groups of up to three
// bytes and 1-bit copies: distance in bits_required(min(produced, window))
// bits, count in 8 bits; bits least significant first).
//
// Callers: the byte-code compiler of this stand-in (jbc2_compile) and the
// tests and fuzz seeds of the byte-code reader, which build their fixtures
// with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "progshared/crc_engine.h"

using JBC_BYTES = std::vector<uint8_t>;

// CRC-16/X-25 (preset 0xFFFF, reflected polynomial 0x8408, complemented at
// the end): "123456789" gives 0x906E. The update form keeps the register
// uncomplemented so a text can be fed in pieces; complement it at the end.
// The update form is the STAPL writer's step, pgmio_jam_crc16_update.
inline constexpr auto jbc_crc16_x25_update = &pgmio_jam_crc16_update;
uint16_t jbc_crc16_x25(const void* data, size_t n);

void jbc_put_be32(JBC_BYTES& b, size_t at, uint32_t v);
void jbc_push_be32(JBC_BYTES& b, uint32_t v);
void jbc_push_le32(JBC_BYTES& b, uint32_t v);

// Bits least significant first, bytes in order (the packed-stream order).
struct JBC_BIT_WRITER {
    JBC_BYTES bytes;
    unsigned used = 8;
    void put(uint32_t value, int bits);
};

// Bits needed for a copy distance when at most `value` bytes lie behind
// (1 for 0 and 1, else the bit length).
int jbc_bits_required(uint32_t value);

// The compressed stream of `raw` (length word first). `version` is the file
// version the stream goes into: its low bit picks the match window (8192
// for 0, 8191 for 1). Hash-chained greedy matching, linear in the size.
JBC_BYTES jbc_lz_compress(const uint8_t* raw, size_t n, int version);

struct JBC_SYMBOL {
    std::string name;
    uint8_t attr = 0;
    uint32_t value = 0;  // scalar value, or filled with the data offset
    uint32_t size = 0;
    JBC_BYTES data;  // array data placed in the data section
    bool has_data = false;
};

struct JBC_WRITER {
    int version = 1;
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<std::string> actions;
    std::vector<JBC_SYMBOL> symbols;

    JBC_WRITER& note(const std::string& k, const std::string& v);
    JBC_WRITER& action(const std::string& name);
    // Boolean scalar of size 1.
    JBC_WRITER& flag(const std::string& name, uint32_t value = 1);
    // Integer scalar of size 1.
    JBC_WRITER& integer(const std::string& name, uint32_t value);
    // Boolean array of n bits stored as little-endian words (attr 0x0C);
    // `data` holds the bits least significant first and is padded to whole
    // words (empty: all bits 0).
    JBC_WRITER& bool_array(const std::string& name, uint32_t n_bits, JBC_BYTES data = {});
    // Boolean array stored as big-endian words (attr 0x08), data as given.
    JBC_WRITER& bool_array_be(const std::string& name, uint32_t n_bits, JBC_BYTES data);
    // Integer array (attr 0x1C), big-endian words.
    JBC_WRITER& int_array(const std::string& name, const std::vector<uint32_t>& words);
    // Compressed Boolean array (attr 0x0E) holding `stream` as its data.
    JBC_WRITER& compressed(const std::string& name, const JBC_BYTES& stream);
    // Compressed Boolean array of the raw bytes, encoded for this version.
    JBC_WRITER& compressed_bytes(const std::string& name, const JBC_BYTES& raw);

    JBC_BYTES build() const;
};
