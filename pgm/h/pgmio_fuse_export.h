// PGMIO_FUSE: the in-memory model of one device's eFuses, with the plain
// records of its banks (PGMIO_FUSE_BANK_INFO) and whole-row groups
// (PGMIO_FUSE_INFO).
//
// A model binds a device to the device's fuse database (FUSE_DB_ASSISTANT of
// the progassist stand-in) and keeps, per bank of that database, three
// buffers of whole 32-bit rows (values, write mask, read mask). The model
// owns the database and every bank buffer; buffers are arrays from new[].
//
// Built in pgm/pgmio/chain/pgmio_fuse.cpp: the members, construction, copy,
// destruction, init and the plain queries of the binding. In
// pgm/pgmio/security/: the bank queries (pgmio_fuse_query.cpp), the bit
// operations (pgmio_fuse_bits.cpp), the fuse-file reader and writer
// (pgmio_fuse_file.cpp) and the value codecs (pgmio_fuse_codec.cpp). Fuse-file
// syntax and the fuse database's layout: docs/fuse.md.
//
// Every bit access goes through the bit operations, which check it against
// the bank buffer it touches; bank bit positions are 64-bit. Entries the
// database places outside their bank are internal errors (the device-database
// builder refuses such sources).
//
// Callers: every chain element holds one (PGM_CHAIN_ELEMENT::get_fuse_info)
// and binds it to its device; the JTAG engine and the provisioning builder
// read fuse files into it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pgmio_export.h"

class ZOD_AVOICE;
class FUSE_DB_ASSISTANT;
struct FUSE_INFO;

// One bank of a fuse model. A plain record: it never owns its buffers (the
// model does); each buffer, when present, holds row count x 4 bytes.
class PGMIO_EXPORT PGMIO_FUSE_BANK_INFO {
public:
    PGMIO_FUSE_BANK_INFO(uint32_t bank, uint32_t start_row, uint32_t row_count, unsigned char* bv,
                         unsigned char* write_mask, unsigned char* read_mask)
        : m_bank(bank),
          m_start_row(start_row),
          m_row_count(row_count),
          m_bv(bv),
          m_write_mask(write_mask),
          m_read_mask(read_mask) {}

    uint32_t get_bank() const { return m_bank; }
    uint32_t get_start_row() const { return m_start_row; }
    uint32_t get_row_count() const { return m_row_count; }
    unsigned char* get_bv() const { return m_bv; }
    unsigned char* get_write_mask() const { return m_write_mask; }
    unsigned char* get_read_mask() const { return m_read_mask; }
    // Store the pointer; nothing is released.
    void set_bv(unsigned char* bv) { m_bv = bv; }
    void set_write_mask(unsigned char* mask) { m_write_mask = mask; }
    void set_read_mask(unsigned char* mask) { m_read_mask = mask; }

private:
    uint32_t m_bank = 0;
    uint32_t m_start_row = 0;
    uint32_t m_row_count = 0;
    unsigned char* m_bv = nullptr;
    unsigned char* m_write_mask = nullptr;
    unsigned char* m_read_mask = nullptr;
};

// One group of whole rows of a bank.
class PGMIO_EXPORT PGMIO_FUSE_INFO {
public:
    PGMIO_FUSE_INFO(uint32_t bank, uint32_t start_row, uint32_t row_count, bool row_hidden)
        : m_bank(bank), m_start_row(start_row), m_row_count(row_count), m_row_hidden(row_hidden) {}

    uint32_t get_bank() const { return m_bank; }
    uint32_t get_start_row() const { return m_start_row; }
    uint32_t get_row_count() const { return m_row_count; }
    bool get_row_hidden() const { return m_row_hidden; }

private:
    uint32_t m_bank = 0;
    uint32_t m_start_row = 0;
    uint32_t m_row_count = 0;
    bool m_row_hidden = false;
};

// A parameter of the last fuse file read: its name, its value text as read
// and a flag (false when read).
struct PGMIO_FUSE_PARAM {
    std::string name;
    std::string value;
    bool flag = false;
};

class PGMIO_EXPORT PGMIO_FUSE {
public:
    // No device, no database, no banks, empty map and file name.
    PGMIO_FUSE();
    // Copies take their own database and their own copies of the bank
    // buffers, so every model releases only what it owns.
    PGMIO_FUSE(const PGMIO_FUSE& other);
    PGMIO_FUSE& operator=(const PGMIO_FUSE& other);
    // Deletes the database and the three buffers of every bank.
    ~PGMIO_FUSE();

    // Binds the model to `device`: null changes nothing; a device of the
    // bound device's family programming-control name changes nothing;
    // otherwise the database is rebuilt for the device and the banks are laid
    // out from it, without buffers, and the parameter map is emptied.
    void init(const ZOD_AVOICE* device);

    const ZOD_AVOICE* get_device() const { return m_device; }
    std::string get_fuse_file() const { return m_fuse_file; }
    uint32_t get_fuse_bank_count() const { return static_cast<uint32_t>(m_bank_info.size()); }

    // The fields of the bank at position `index`; false, outputs untouched,
    // when there is none.
    bool get_fuse_bank_info(uint32_t index, uint32_t& bank, uint32_t& start_row, uint32_t& row_count,
                            unsigned char** bv, unsigned char** write_mask, unsigned char** read_mask) const;
    // The same for the first bank whose id is `bank`.
    bool get_fuse_bank_info(uint32_t bank, uint32_t& start_row, uint32_t& row_count, unsigned char** bv,
                            unsigned char** write_mask, unsigned char** read_mask) const;
    // Installs `bv` (row_count x 4 bytes from new[]; the model takes it) as
    // the value buffer of bank `bank`: an existing bank must have that start
    // row and row count (internal error otherwise) and gets its masks cleared;
    // a new bank id is appended with two zeroed masks. Returns the bank count.
    uint32_t set_fuse_bank_info(uint32_t bank, uint32_t start_row, uint32_t row_count, unsigned char* bv);
    // The whole-row groups of the bank at position `index`, in database
    // order (a trailing partial row is not listed); empty for no such bank.
    std::vector<PGMIO_FUSE_INFO> get_fuse_info_list(uint32_t index) const;
    // The database entry of `user_name` and its bank id (width 0 and `bank`
    // untouched when the device has no such fuse).
    void get_fuse_info_based_on_user_name(FUSE_INFO& info, uint32_t& bank, const std::string& user_name) const;
    // The security-option word: the bits of the blown (0xF) writable
    // security-option fuses; 0 when the setting
    // "pgmio_fuse_security_options_write" is on.
    uint32_t get_fuse_security_options() const;
    // The PTS counter, its base and the four SVN counters of the last file
    // read (0xFFFFFFFF when absent); false when none was read.
    bool get_fuse_vab_counters(uint32_t& pts, uint32_t& pts_base, uint32_t& svn_0, uint32_t& svn_1,
                               uint32_t& svn_2, uint32_t& svn_3) const;
    // Where the user fuse rows lie (the last bank with a USER_FUSES fuse);
    // true with zeros when "pgmio_fuse_user_fuses_write" is on.
    bool get_user_fuses_info(uint32_t& bank, uint32_t& row, uint32_t& row_count) const;

    // Reads a fuse file into fresh bank buffers and the parameter map. A
    // rejected file posts one message and leaves the model as it was.
    bool read_fuse_file(const std::string& path, bool allow_read_only);
    // Writes every visible fuse of the banks as a fuse file; false without a
    // message when there is none, false with 20398 when it cannot be written.
    bool write_fuse_file(const std::string& path) const;

private:
    friend struct PGMIO_FUSE_TEST_ACCESS;

    // ---- bit operations (pgmio_fuse_bits.cpp) -----------------------------
    // `bv_bits` is the size of the buffer in bits; every access must lie
    // inside it (internal error otherwise). Bit p is bit p % 8 of byte p / 8.
    // Bits pos.. of dst from bits 0.. of src; src bits past src_bytes count
    // as zero.
    static void set_bits(unsigned char* dst_bv, uint64_t bv_bits, uint64_t pos, uint32_t bit_size,
                         const unsigned char* src_bv, size_t src_bytes);
    static void set_bits(unsigned char* dst_bv, uint64_t bv_bits, uint64_t pos, uint32_t bit_size, uint32_t value);
    static void set_bits(unsigned char* dst_bv, uint64_t bv_bits, uint64_t pos, uint32_t bit_size, bool value);
    static uint32_t get_dword(const unsigned char* bv, uint64_t bv_bits, uint64_t pos, uint32_t bit_size);
    static std::vector<unsigned char> get_byte_array(const unsigned char* bv, uint64_t bv_bits, uint64_t pos,
                                                     uint32_t bit_size);
    // The first bit of `info` in a bank starting at `start_row`; an entry
    // below the bank's first row is an internal error.
    static uint64_t bank_position(const FUSE_INFO& info, uint32_t start_row);

    // ---- fuse file (pgmio_fuse_file.cpp) -----------------------------------
    bool transfer_param_pair_to_fuse_info(const PGMIO_FUSE_BANK_INFO& bank, bool write_allowed,
                                          const FUSE_INFO& info, const std::string& name, const std::string& value,
                                          std::string& err) const;
    static void transfer_fuse_info_to_param_pair(const PGMIO_FUSE_BANK_INFO& bank, const FUSE_INFO& info,
                                                 std::string& value);

    // ---- value codecs (pgmio_fuse_codec.cpp) -------------------------------
    // Reading codecs: `err` is cleared, and on a bad text set to
    // "Invalid <name> value "<value>". <reason>"; the result is then not used
    // (arrays come back empty).
    static uint32_t convert_from_bool(const std::string& name, const std::string& value, std::string& err);
    static uint32_t convert_from_quad_bool(const std::string& name, const std::string& value, std::string& err);
    static uint32_t convert_from_flex_bool(const std::string& name, const std::string& value, uint32_t bit_size,
                                           std::string& err);
    static uint32_t convert_from_startup_delay(const std::string& name, const std::string& value, std::string& err);
    static uint32_t convert_from_pubkey_size(const std::string& name, const std::string& value, uint32_t bit_size,
                                             std::string& err);
    static uint32_t convert_from_rma_counter(const std::string& name, const std::string& value, std::string& err);
    static uint32_t convert_from_decimal(const std::string& name, const std::string& value, std::string& err);
    static uint32_t convert_from_hex(const std::string& name, const std::string& value, std::string& err);
    // Wide hexadecimal: byte 0 holds the last two digits; the array's
    // length follows the digits, not the field.
    static std::vector<unsigned char> convert_from_hex(const std::string& name, const std::string& value,
                                                       uint32_t bit_size, std::string& err);
    static std::vector<unsigned char> convert_from_cancel_id(const std::string& name, const std::string& value,
                                                             uint32_t bit_size, std::string& err);
    static std::vector<unsigned char> convert_from_pts_counter(const std::string& name, const std::string& value,
                                                               uint32_t bit_size, std::string& err);
    static uint32_t convert_from_pts_counter_base(const std::string& name, const std::string& value,
                                                  std::string& err);
    static std::vector<unsigned char> convert_from_svn_counter(const std::string& name, const std::string& value,
                                                               uint32_t bit_size, std::string& err);

    // Writing codecs. Bits outside a keyword codec's list give "0x%X".
    static std::string convert_to_bool(uint32_t value);
    static std::string convert_to_quad_bool(uint32_t value);
    static std::string convert_to_flex_bool(uint32_t value, uint32_t bit_size);
    static std::string convert_to_startup_delay(uint32_t value);
    static std::string convert_to_pubkey_size(uint32_t value, uint32_t bit_size);
    static std::string convert_to_rma_counter(uint32_t value);
    static std::string convert_to_decimal(uint32_t value);
    static std::string convert_to_hex(uint32_t value);
    static std::string convert_to_hex(const unsigned char* data, uint32_t bit_size);
    static std::string convert_to_cancel_id(const unsigned char* data, uint32_t bit_size);
    static std::string convert_to_pts_counter(const unsigned char* data, uint32_t bit_size);
    static std::string convert_to_svn_counter(const unsigned char* data, uint32_t bit_size);
    static std::string convert_to_beta_counter(const unsigned char* data, uint32_t bit_size);

    // 0-15 for a hexadecimal digit, 0xFFFFFFFF for any other character.
    static uint32_t convert_hex_char_to_dword(char c);
    // The column of key id `id` in cancellation row `row` (0 to 7).
    static uint32_t get_cancel_id_col_index(uint32_t id, uint32_t row);

    void release_banks();
    void copy_from(const PGMIO_FUSE& other);

    const ZOD_AVOICE* m_device = nullptr;
    FUSE_DB_ASSISTANT* m_fuse_db = nullptr;
    std::string m_fuse_file;
    std::vector<PGMIO_FUSE_BANK_INFO> m_bank_info;
    std::map<std::string, PGMIO_FUSE_PARAM> m_param_map;
};

// True when `value`, lower-cased and without blanks at both ends, is "0x"
// followed by at least one hexadecimal digit and nothing else.
PGMIO_EXPORT bool is_hex_literal(const std::string& value);
