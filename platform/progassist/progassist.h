// progassist: fuse-database queries of the programming assistant (stand-in).
//
// FUSE_DB_ASSISTANT answers the fuse database of one device: its fuse banks
// (id, first row, row count) and, per bank, its fuses in database order. The
// stand-in reads the database of a device from the optional file
//   <gen_get_device_db_fullpath()>/programmer/fuse/<device pcf, lower case>.json
// at construction:
//   { "banks": [ { "bank": u32, "start_row": u32, "row_count": u32,
//                  "fuses": [ { "row": u32, "bit": u32, "bit_size": u32,
//                               "kind": u32, "name": text, "user_name": text,
//                               "read_only": bool, "hidden": bool,
//                               "write_ini_ctrl": bool, "hex_allowed": bool } ] } ] }
// Every key of a fuse but "bit_size" is optional (0, "" or false). A device
// without such a file, or with a file that cannot be read as this layout,
// has no bank list. Nothing here posts messages or fails.
//
// Callers: PGMIO_FUSE (init and the fuse queries of vellum).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One fuse of the database.
struct FUSE_INFO {
    uint32_t row = 0;       // database row number
    uint32_t bit = 0;       // first bit within the row, 0 to 31
    uint32_t bit_size = 0;  // width; 0 marks "no such fuse"
    uint32_t kind = 0;      // value kind (PROGSHARED_XML_ENUM value)
    std::string name;
    std::string user_name;  // the fuse's parameter name in fuse files
    bool read_only = false;
    bool hidden = false;
    bool write_ini_ctrl = false;
    bool hex_allowed = false;
};

// One fuse bank of the database.
struct FUSE_BANK_INFO {
    uint32_t bank = 0;
    uint32_t start_row = 0;
    uint32_t row_count = 0;
    std::vector<FUSE_INFO> fuses;
};

class FUSE_DB_ASSISTANT {
public:
    // `family_pcf` and `extra` select the database within the suite; the
    // stand-in keys its files by the device's programming-control name.
    FUSE_DB_ASSISTANT(const std::string& family_pcf, const std::string& device_pcf, const std::string& extra);
    ~FUSE_DB_ASSISTANT();
    FUSE_DB_ASSISTANT(const FUSE_DB_ASSISTANT& other);
    FUSE_DB_ASSISTANT& operator=(const FUSE_DB_ASSISTANT&) = default;

    // The bank list in database order; null when the device has none.
    const std::vector<FUSE_BANK_INFO>* get_fuse_bank_info_vec() const;
    // The fuses of the first bank with that id; null when there is none.
    const std::vector<FUSE_INFO>* get_fuse_info_vec(uint32_t bank) const;
    // The fuse whose user name equals `user_name` (byte comparison) and its
    // bank id; a fuse of width 0 (and `bank` untouched) when none has it.
    FUSE_INFO get_fuse_info(const std::string& user_name, uint32_t& bank) const;

    // Test API: assistants alive now (each construction counts, each
    // destruction uncounts).
    static int live_count();

private:
    bool m_has_banks = false;
    std::vector<FUSE_BANK_INFO> m_banks;
};
