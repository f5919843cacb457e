// PGMIO_FUSE: the in-memory model of one device's eFuses, with the plain
// records of its banks (PGMIO_FUSE_BANK_INFO) and whole-row groups
// (PGMIO_FUSE_INFO).
//
// A model binds a device to the device's fuse database (FUSE_DB_ASSISTANT of
// the progassist stand-in) and keeps, per bank of that database, three
// buffers of whole 32-bit rows (values, write mask, read mask). The model
// owns the database and every bank buffer; buffers are arrays from new[].
//
// Built here: the members, construction, copy, destruction, init and the
// plain queries of the binding. The fuse-file reader and writer and the value
// codecs add their members to this class in their own sources.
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

private:
    void release_banks();
    void copy_from(const PGMIO_FUSE& other);

    const ZOD_AVOICE* m_device = nullptr;
    FUSE_DB_ASSISTANT* m_fuse_db = nullptr;
    std::string m_fuse_file;
    std::vector<PGMIO_FUSE_BANK_INFO> m_bank_info;
    std::map<std::string, PGMIO_FUSE_PARAM> m_param_map;
};
