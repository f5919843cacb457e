// Layout constants of JAM byte-code files and the header decoder shared by
// the byte-code lookups (pgmio_jbc.cpp) and their tests.
//
// Every multi-byte header and table number is big-endian. Version 1 files
// carry two extra words at the front, so most header fields move by 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pgmio_jbc {

inline constexpr uint32_t MAGIC_V0 = 0x4A414D00u;  // "JAM" 0
inline constexpr uint32_t MAGIC_V1 = 0x4A414D01u;  // "JAM" 1
inline constexpr long MIN_FILE_SIZE = 53;          // shorter buffers are unreadable
inline constexpr long MIN_ACTION_FILE_SIZE = 57;   // the action lookup needs this much
inline constexpr uint32_t NOTE_ENTRY_SIZE = 8;
inline constexpr uint32_t ACTION_ENTRY_SIZE = 12;
inline constexpr uint32_t SYMBOL_ENTRY_SIZE_V0 = 11;
inline constexpr uint32_t SYMBOL_ENTRY_SIZE_V1 = 13;

// Header field offsets of a version-0 file; version 1 adds 8 to the table
// offsets and the CRC offset and 16 to the note and symbol counts (the action
// table offset and action count exist only in version 1).
inline constexpr uint32_t OFF_ACTION_TABLE_V1 = 4;
inline constexpr uint32_t OFF_STRING_TABLE = 4;
inline constexpr uint32_t OFF_NOTE_STRINGS = 8;
inline constexpr uint32_t OFF_NOTE_TABLE = 12;
inline constexpr uint32_t OFF_SYMBOL_TABLE = 16;
inline constexpr uint32_t OFF_DATA_SECTION = 20;
inline constexpr uint32_t OFF_CRC = 32;
inline constexpr uint32_t OFF_ACTION_COUNT_V1 = 48;
inline constexpr uint32_t OFF_NOTE_COUNT = 44;
inline constexpr uint32_t OFF_SYMBOL_COUNT = 48;

// Symbol attribute bits.
inline constexpr uint8_t ATTR_ARRAY = 0x08;
inline constexpr uint8_t ATTR_INTEGER = 0x10;

// A compressed array never expands more than this per compressed byte (a
// copy token of at least 10 bits yields at most 255 bytes).
inline constexpr uint64_t MAX_EXPANSION = 204;

// The decoded header. Offsets are absolute byte offsets into the buffer.
struct HEADER {
    uint8_t version = 0;  // 0 or 1
    uint32_t action_table = 0;
    uint32_t string_table = 0;
    uint32_t note_strings = 0;
    uint32_t note_table = 0;
    uint32_t symbol_table = 0;
    uint32_t data_section = 0;
    uint32_t crc_offset = 0;
    uint32_t action_count = 0;
    uint32_t note_count = 0;
    uint32_t symbol_count = 0;
    bool counts_present = false;  // the note and symbol counts lie inside the buffer
};

// Bytes a complete header of the version occupies.
inline constexpr long header_size(uint8_t version) { return version ? 68 : 53; }

// Decodes the header of a buffer of `length` bytes; false for a buffer under
// 53 bytes or a bad magic word. A version-1 buffer too short for the note
// and symbol counts leaves counts_present false. Nothing else is checked.
bool read_header(const unsigned char* buffer, long length, HEADER* header);

}  // namespace pgmio_jbc
