// JAM byte-code (.jbc) files: the stateless lookups over a byte-code buffer
// (CRC check, notes, actions, symbols with their data, the packed-bit reader
// and the decompressor of compressed Boolean arrays) and the reader that
// loads a byte-code file into a configuration image and names its device.
//
// Callers: the device-file reader (byte-code, STAPL and EKP inputs), the JTAG
// writers (through the values the reader stores in the image) and tests.
// Every length, count, offset and copy distance read from a buffer is checked
// against the bytes present; malformed input yields result code 2, never a
// read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pgmio_export.h"

class PGMIO_BITFIELD;

// Result codes of the lookups.
enum PGMIO_JBI_RESULT : int {
    PGMIO_JBI_SUCCESS = 0,
    PGMIO_JBI_OUT_OF_MEMORY = 1,
    PGMIO_JBI_IO_ERROR = 2,          // unreadable buffer or bad compressed data
    PGMIO_JBI_UNDEFINED_SYMBOL = 4,  // no notes / note not found
    PGMIO_JBI_ACTION_NOT_FOUND = 5,  // also: symbol not found or unsupported kind
    PGMIO_JBI_CRC_ERROR = 9,
};

class PGMIO_EXPORT PGMIO_JBI_JTAG {
public:
    PGMIO_JBI_JTAG() = default;
    PGMIO_JBI_JTAG(const PGMIO_JBI_JTAG&) {}
    PGMIO_JBI_JTAG& operator=(const PGMIO_JBI_JTAG&) { return *this; }
    ~PGMIO_JBI_JTAG() = default;

    // 0 match, 2 unreadable, 9 mismatch. Either CRC output may be null.
    int jbi_check_crc(const unsigned char* buffer, long length, unsigned short* expected_crc,
                      unsigned short* actual_crc) const;

    // 0 found, 2 unreadable, 4 none / not found. With an index the entry at
    // *index is copied (key and value, when given) and *index advanced;
    // without one the first entry whose key matches (case-insensitive) wins.
    // Each copy stores at most `capacity` characters, including the NUL.
    static int jbi_get_note(const unsigned char* buffer, long length, long* index, char* key,
                            char* value, int capacity);

    // 0 found, 2 unreadable (also under 57 bytes), 5 none / not found.
    int jbi_get_action(const unsigned char* buffer, long length, long* index, char* name,
                       int capacity) const;

    // Symbol lookup. 0 found (with *data a new[] array of 32-bit words owned
    // by the caller, or, when in_place is non-null, a pointer to the symbol's
    // data inside the buffer), 1 out of memory, 2 unreadable or bad compressed
    // data, 5 not found or unsupported kind. `unused_length` is not read.
    int jbi_get_data(const unsigned char* buffer, long length, const unsigned char** in_place,
                     long unused_length, const char* name, int* type, long* size,
                     uint32_t** data) const;

    // Procedures are not looked up: always 5.
    int jbi_get_procedure(const unsigned char* buffer, long length, long* index, char* name,
                          unsigned char* attributes, int capacity) const;

    // Reads `bits` (1..16) bits, least significant bit first; 0xFFFF at the
    // end of the stream. A null stream resets the reader (state per thread).
    uint32_t jbi_read_packed(const unsigned char* stream, long length, int bits) const;

    // Decompresses into `out` (zeroed over `capacity` first); returns the
    // uncompressed length, 0xFFFFFFFF when it exceeds the capacity or the
    // stream is malformed (ends early, copy reaches before the start).
    uint32_t jbi_uncompress(const unsigned char* in, long in_length, unsigned char* out,
                            long capacity, int version) const;

    // Bits needed to write a value: 1 for 0, the bit length for a positive
    // value, 16 for a negative one.
    static int jbi_bits_required(int16_t value);
};

PGMIO_EXPORT uint32_t jbi_get_dword(const unsigned char* p);
PGMIO_EXPORT void jbi_make_dword(unsigned char* p, uint32_t value);
PGMIO_EXPORT unsigned long jbi_atol(const char* text);
PGMIO_EXPORT void jbi_ltoa(char* out, long value);
PGMIO_EXPORT int jbi_stricmp(const char* a, const char* b);
PGMIO_EXPORT int jbi_strlen(const char* text);
// Copies up to `limit` characters including the NUL; no NUL at the limit.
PGMIO_EXPORT void jbi_strncpy(char* dst, const char* src, int limit);
PGMIO_EXPORT char jbi_toupper(char c);

// Outcome of the last check_jam_file run, for the device-file reader.
enum class PGMIO_JBI_CHECK_OUTCOME : int {
    NOT_RUN = 0,
    PASSED = 1,
    CRC_REFUSED = 2,       // mismatch declined (or non-interactive process)
    UNREADABLE = 3,        // header unreadable (lookup code 2)
    BAD_KEY_DATA = 4,      // MK_ICB set or swizzled IV inconsistent
    FAILED = 5,            // other failure (frequency step)
};

class PGMIO_EXPORT PGMIO_JBI_DATA {
public:
    PGMIO_JBI_DATA();
    PGMIO_JBI_DATA(const PGMIO_JBI_DATA& other);
    PGMIO_JBI_DATA& operator=(const PGMIO_JBI_DATA& other);
    ~PGMIO_JBI_DATA();

    // Reads the file into a new "JAM" image handed out through *image, runs
    // the check; true when the file was read whole. *mtime (may be null) gets
    // the modification time for ".jbc" paths. With `fd` >= 0 the file is the
    // one open as `fd` (read whole from its start; a side file reached only
    // through its folder's descriptor), `path` only its name in messages.
    bool load_jam_file(std::string path, long long* mtime, PGMIO_BITFIELD** image, int fd = -1);
    // Checks the loaded bytes, fills image and the reader's fields.
    bool check_jam_file(std::string path, PGMIO_BITFIELD* image);
    // The device name for the device lookup; false without a "DEVICE" note.
    bool precheck_jam_file(std::string* device_name) const;
    // Raw "DEVICE" note of a byte-code buffer. The two-argument form takes the
    // buffer's extent from its own header (CRC offset + 2), so at least the
    // 53 header bytes must be readable; the other form bounds by `length`.
    static bool get_device_list(const char* buffer, std::string* devices);
    static bool get_device_list(const char* buffer, long length, std::string* devices);
    std::string get_device_name() const { return m_device_name; }
    bool is_checksum_action() const { return m_checksum_action; }

    // What the last check found (the load's result does not carry it).
    PGMIO_JBI_CHECK_OUTCOME get_check_outcome() const { return m_check_outcome; }
    uint32_t get_device_kind_flags() const { return m_device_kind_flags; }
    bool is_loaded() const { return m_loaded; }
    const std::string& get_file_path() const { return m_file_path; }
    uint32_t get_jam_checksum() const { return m_jam_checksum; }

private:
    bool has_boolean_array(const char* name) const;
    bool has_flag_symbol(const char* name) const;
    bool has_action(const char* name) const;
    bool read_note(const char* key, std::string* value, int capacity) const;
    bool apply_es_rule(std::string* name) const;

    PGMIO_JBI_JTAG* m_jtag = nullptr;
    const unsigned char* m_buffer = nullptr;
    long m_n_bytes = 0;
    std::string m_file_path;
    uint32_t m_jam_checksum = 0;
    bool m_loaded = false;
    uint32_t m_device_kind_flags = 0;
    std::string m_device_name;
    bool m_checksum_action = false;
    PGMIO_JBI_CHECK_OUTCOME m_check_outcome = PGMIO_JBI_CHECK_OUTCOME::NOT_RUN;
};
