// progshared: programming-common helpers of the suite (stand-in): where the
// installation's parts list lies, reading it, and the two number conversions
// that the device index applies to installation data; the checked
// conversion of numbers users type, the checked conversion of the
// hexadecimal id codes and masks that device and chain files carry, and the
// splitting of separated lists (brenna's options and input lists); text
// helpers (case-blind comparison, little-endian words, hexadecimal words,
// whole-file and line reading) of the engine's bridge and writers; the
// table of the two hexadecimal digits of every byte value.
//
// The parts list is plain text on disk at
// <device-database root>/programmer/pgm_parts.txt (root: basekit's
// gen_get_device_db_fullpath, so VELLUM_DEVICEDB points tests at a fixture
// folder).
//
// Buffers handed out come from new[]; the caller frees them with delete[].
// Arguments that select behaviours of the suite vellum never asks for are
// accepted and ignored (callers pass false / null).
//
// Used by vellum's device index, the chain element (CRC of ICB backup
// blocks, file-kind tests, the hidden switches), the chain and user parts
// file readers (id codes) and the writers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// "00".."FF": the two upper-case hexadecimal digits of every byte value,
// those of byte b at text[2 * b]. A compile-time table, so writers that
// format large buffers (DAT files, vellum's hexadecimal records) copy two
// characters per byte with no arithmetic.
struct PROGSHARED_HEX_PAIRS {
    std::array<char, 512> text{};
    constexpr PROGSHARED_HEX_PAIRS() {
        const char* hex = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            text[2 * i] = hex[i >> 4];
            text[2 * i + 1] = hex[i & 15];
        }
    }
};
inline constexpr PROGSHARED_HEX_PAIRS PROGSHARED_HEX_DIGITS{};

class PROGSHARED {
public:
    // The full path of a file of the installation's programmer folder:
    // root + "/programmer/" + name. `kind` selects the suite's binary folder
    // variant; callers pass 0.
    static std::string pgm_get_bin_pgm_parts(int kind, const char* name);

    // The bytes of the file at `path` in a new[] buffer (plus a terminating
    // NUL that `size` does not count); null and size 0 when the file cannot
    // be read.
    static char* read_pgm_parts(const std::string& path, size_t& size);

    // A decimal number, or a hexadecimal one after "0x"/"0X"; blanks around
    // it are ignored. Text that is not such a number (empty, other
    // characters, above 0xFFFFFFFF) gives 0. When `valid` is given it tells
    // whether the text was a number.
    static uint32_t convert_string_to_dword(const char* text, bool is_signed = false, bool* valid = nullptr,
                                            const char* context = nullptr, bool report = false);
    static uint32_t convert_string_to_dword(const std::string& text, bool is_signed = false,
                                            bool* valid = nullptr, const char* context = nullptr,
                                            bool report = false);

    // Hexadecimal digits to bytes: byte 0 from the first two digits. A new[]
    // buffer of *count bytes; null and *count 0 for null text, an odd digit
    // count, a character that is not a hexadecimal digit, or more than
    // `limit` bytes. Empty text gives null and 0 as well.
    static unsigned char* convert_hex_string_to_byte_array(const char* text, uint32_t limit, uint32_t* count,
                                                           bool reverse = false, const char* context = nullptr);

    // Checked conversion of a number a user typed: decimal digits, or "0x"/
    // "0X" and hexadecimal digits, nothing else (no blanks, no sign, no
    // trailing characters), at most 0xFFFFFFFF. True and the value in
    // `value` when the whole text is such a number; false and 0 otherwise.
    static bool convert_user_string_to_dword(const std::string& text, uint32_t& value);

    // Checked conversion of a JTAG id code or mask read from a file (parts
    // list, user-defined device file, chain and user parts files): an
    // optional "0x"/"0X", then hexadecimal digits and nothing else (no
    // blanks, no sign, no trailing characters), at most 0xFFFFFFFF; leading
    // zeros are allowed. True and the value in `value` when the whole text
    // is such a number; false and 0 otherwise, so a longer number never
    // reaches the JTAG server cut to its low 32 bits.
    static bool convert_hex_id_to_dword(std::string_view text, uint32_t& value);

    // The n bytes of `data` as hexadecimal text, two digits per byte
    // (progshared_hex.cpp). `upper_case`: digits A-F instead of a-f;
    // `last_byte_first`: the bytes from data[n - 1] down to data[0] (a
    // little-endian value reads as a number). Null data or n 0 give "".
    static std::string convert_byte_array_to_hex_string(const unsigned char* data, uint32_t n, bool upper_case,
                                                        bool last_byte_first);

    // Splits `text` at any of the characters in `separators` and appends the
    // pieces to `pieces` in order. With `trim` blanks, tabs, returns and line
    // feeds around each piece are removed; empty pieces are dropped unless
    // `keep_empty`. More than `max_pieces` pieces: false, `error` names the
    // limit, and `pieces` holds the first `max_pieces`. `report` is accepted
    // for the suite's callers and ignored.
    static bool split_string(const std::string& text, const char* separators, bool trim, bool keep_empty,
                             uint32_t max_pieces, std::vector<std::string>& pieces, std::string& error,
                             bool report);

    // ---- progshared_text.cpp -------------------------------------------------
    // Whether the two texts are equal; with `case_sensitive` false ASCII
    // letters match either case (other bytes, UTF-8 included, exactly).
    static bool compare_string(std::string_view a, std::string_view b, bool case_sensitive);
    // The 32-bit little-endian word at `bytes` (four bytes the caller has
    // checked lie inside its buffer).
    static uint32_t get_dword(const unsigned char* bytes);
    // The 64-bit little-endian word at `bytes`.
    static uint64_t get_qword(const unsigned char* bytes);
    // Store `value` at `bytes`, least significant byte first: four bytes,
    // and two for put_word. The binary formats of the security writers use
    // these for their words.
    static void put_dword(unsigned char* bytes, uint32_t value);
    static void put_word(unsigned char* bytes, uint16_t value);
    // `value` as hexadecimal digits, zero-padded on the left to at least
    // `digits` of them (never cut: a value needing more digits keeps them);
    // `upper_case`: A-F instead of a-f. (0x1F, 8, true) gives "0000001F".
    static std::string convert_dword_to_hex_string(uint32_t value, int digits, bool upper_case);
    // The whole file at `path` in a new[] buffer of `size` bytes. An empty
    // file gives a buffer and size 0; a file that cannot be opened or read
    // gives null and size 0.
    static unsigned char* pgm_open_input_bin_file(const std::string& path, size_t& size);
    // The lines of the text file at `path` into `lines` (replacing what it
    // held): split at "\n", a "\r" before it dropped; with `trim` blanks,
    // tabs and returns around each line removed; empty lines dropped unless
    // `keep_empty`. `kind` selects a file variant of the suite vellum never
    // asks for (callers pass 0). False, and `lines` empty, when the file
    // cannot be read.
    static bool pgm_open_input_file(const std::string& path, std::vector<std::string>& lines, int kind,
                                    bool keep_empty, bool trim);

    // ---- progshared_misc.cpp -------------------------------------------------
    // One step of a reflected CRC-16: the low `n_bits` bits of `data` (at most
    // 32), least significant first, into the running value `crc` with the
    // (reflected) polynomial `polynomial`. Eight bits at a time with 0xA001
    // from 0xFFFF over "123456789" gives 0x4B37 (CRC-16/MODBUS).
    static uint16_t calculate_crc16(uint16_t crc, uint32_t data, unsigned n_bits, uint16_t polynomial);
    // Whether the path's last extension equals `extension` (with or without
    // its dot), ignoring ASCII case.
    static bool match_extension(const std::string& path, const std::string& extension);

    // ---- progshared_crc.cpp --------------------------------------------------
    // CRC-32 over `bit_count` bits of `data` from bit `start_bit` (bit k is
    // bit k % 8 of byte k / 8), least significant bit first: the register
    // starts at `initial`, shifts right and takes the reflected polynomial
    // whenever the bit XOR the register's bit 0 is 1. `complement_result`
    // inverts the value returned (a final XOR with 0xFFFFFFFF).
    // `reflected_polynomial` says `polynomial` is given bit-reversed (as
    // 0xC8DF352F for 0xF4ACFB13); false takes the normal form and reverses
    // it. The usual call (data, 0, n, 0, 0xC8DF352F, false, true) has no
    // final XOR; with initial 0xFFFFFFFF and complement_result it is
    // CRC-32/AUTOSAR. Null data or 0 bits give the (complemented) initial
    // value.
    static uint32_t lsb_calculate_crc32(const unsigned char* data, uint64_t start_bit, uint64_t bit_count,
                                        uint32_t initial, uint32_t polynomial, bool complement_result,
                                        bool reflected_polynomial);
    // The reflected CRC-16 over `bit_count` bits of `data` from bit
    // `first_bit` (numbered as above), least significant bit first: the
    // register starts at `initial`, shifts right and takes `polynomial`
    // (given reflected, as 0xA001 for 0x8005) whenever the bit XOR the
    // register's bit 0 is 1; no final XOR. With 0xFFFF and 0xA001 over whole
    // bytes it is CRC-16/MODBUS ("123456789" gives 0x4B37). Null data or 0
    // bits give `initial`.
    static uint16_t calculate_crc16(const unsigned char* data, uint64_t first_bit, uint64_t bit_count,
                                    uint16_t initial, uint16_t polynomial);
    // CRC-32 over `bit_count` bits of `data` from bit `start_bit`, most
    // significant bit first: bit k is bit 7 - k % 8 of byte k / 8. The
    // register starts at `initial`, shifts left and takes `polynomial`
    // (normal form, as 0x04C11DB7) whenever the bit XOR the register's bit
    // 31 is 1. `final_flag` true returns the register as it stands (no final
    // XOR); false returns its complement. (data, 0, n, 0xFFFFFFFF,
    // 0x04C11DB7, true) over whole bytes is CRC-32/MPEG-2 ("123456789"
    // gives 0x0376E6E7); with `final_flag` false, CRC-32/BZIP2. Null data
    // or 0 bits give the (complemented) initial value.
    static uint32_t msb_calculate_crc32(const unsigned char* data, uint64_t start_bit, uint64_t bit_count,
                                        uint32_t initial, uint32_t polynomial, bool final_flag);

    // ---- progshared_digest.cpp -----------------------------------------------
    // The digest of `length` bytes at `data` in a new[] buffer of n bytes:
    // n 48 is SHA-384, n 64 SHA-512. Another n, or null data with a length
    // above 0, gives null. Null data with length 0 is the empty message.
    static unsigned char* get_block_sha(const unsigned char* data, size_t length, int n);
    // get_block_sha(data, length, 48).
    static unsigned char* get_block_sha384(const unsigned char* data, size_t length);

    // ---- progshared_dat.cpp --------------------------------------------------
    // One frame of a DAT file (layout of ours): the label and "\n", then the
    // n_bytes bytes as two upper-case hexadecimal digits each, one blank
    // between bytes, bytes_per_line bytes a line, each line ended by "\n"
    // (the last line may be shorter; no byte, no data line). A
    // bytes_per_line below 1 counts as 1. False when the stream failed.
    static bool print_dat_file(std::ostream& file, const unsigned char* data, uint64_t n_bytes, int bytes_per_line,
                               const std::string& label);
};

// The numbered hidden switches of the programming tools. Switch n is the
// settings-store switch "progshared_boolean_<n>" (prefstore, cfg_is_on);
// `default_value` answers when the setting is absent or not a switch.
class PROGSHARED_INI {
public:
    static bool get_boolean(int number, bool default_value);
    // The hidden switch of that setting name (prefstore, cfg_is_on);
    // `default_value` answers when it is absent or not a switch. Each
    // caller's names are listed in docs/settings.md.
    static bool get_boolean(const std::string& name, bool default_value);
};

// A parameter file: named value texts, kept ordered by name (byte order).
//
// Syntax: one "name = value" per line; the name is the text before the
// first "=", the value the text after it, both with blanks and tabs around
// them removed. The name must not be empty nor hold blanks, tabs or "=".
// Lines whose first non-blank character is "#" are comments; blank lines
// are skipped; lines end in LF or CRLF.
class PROGSHARED_PARAM_FILE_MANAGER {
public:
    static constexpr size_t MAX_LINE_BYTES = 64 * 1024;
    static constexpr size_t MAX_FILE_BYTES = 1024 * 1024;

    // Replaces the values held by those of the file at `path`. False, with
    // the values held unchanged and `error` telling why (naming the line,
    // both lines for a name given twice), when the file cannot be read,
    // exceeds MAX_FILE_BYTES, or has a line over MAX_LINE_BYTES, without
    // "=", with an empty name or a name holding blanks, or a name given
    // twice.
    bool read(const std::string& path, std::string& error);
    // Sets `name` to `value` (both trimmed). A name already held is
    // replaced only with `overwrite`. False for a name the syntax cannot
    // carry (empty, blanks, "=", a line break), a value holding a line break,
    // or a held name without `overwrite`.
    bool set_value(const std::string& name, const std::string& value, bool overwrite);
    // Writes every value as "name = value" lines in name order, finished or
    // nothing (FIO_TEMP_OUTPUT). False with `error` telling why.
    bool write(const std::string& path, std::string& error) const;

    // The value of `name`; false when none is held.
    bool get_value(const std::string& name, std::string& value) const;
    const std::map<std::string, std::string>& values() const { return m_values; }
    void clear() { m_values.clear(); }

private:
    std::map<std::string, std::string> m_values;
};

// The same numbered switches as another part of the suite names them (the
// setup file's secured-JTAG gate and the ICB placement read switch 3 here):
// one setting per number, read by PROGSHARED_INI::get_boolean.
class RAR_EVEZIV_ARA {
public:
    static bool get_boolean(int number, bool default_value) { return PROGSHARED_INI::get_boolean(number, default_value); }
};
