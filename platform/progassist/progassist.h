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
// FIDQ_ASSISTANT answers frame and bit questions from a device's
// fault-injection database (".fid", docs/fid.md) and a borrowed design image.
//
// Callers: PGMIO_FUSE (init and the fuse queries of vellum); the
// fault-injection contents of vellum (FIDQ_ASSISTANT).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// ---------------------------------------------------------------------------
// Fault-injection database.
//
// The stand-in reads <gen_get_device_db_fullpath()>/programmer/<pcf>.fid
// (the programming-control name lower-cased, a ".pcf" suffix cut) once, at
// construction, through FIO_BIN_IFILE. The layout and every rule the reader
// enforces are in docs/fid.md; a file that fails any length, count or
// cross-check is no database at all: get_fid() is null and every query
// answers false, "none" or 0. Every query is bounds-checked.

// The six sizes of a frame-based database (algorithm types 0, 1, 2).
struct NPCF_FID_TYPE1_DATA {
    uint32_t img_frame_size = 0;    // image frames
    uint32_t img_bit_size = 0;      // bits per image frame
    uint32_t bs_frame_size = 0;     // bitstream CRAM frames
    uint32_t bs_bit_size = 0;       // bits per bitstream frame
    uint32_t edcrc_frame_size = 0;  // EDCRC frames, never 0
    uint32_t edcrc_bit_size = 0;    // bits per EDCRC frame, a non-zero multiple of 8
};

// One sector type (the type list of a sector-based database) or one sector
// (convert_sector_index_to_sector).
struct NPCF_FID_TYPE2_DATA {
    // Type-list record: the type (0-15). Sector record: 16 x sector index
    // + type. The low four bits are the type either way.
    uint32_t index = 0;
    std::string name;
    std::vector<uint32_t> infos;   // never empty
    uint32_t frame_size = 0;       // frames
    uint32_t bit_size = 0;         // bits per frame
    uint32_t bit_size_in_byte = 0; // bytes of one frame mask: (bit_size + 7) / 8
    // Type-list records: frame_size x bit_size_in_byte bytes, the stored
    // mask of each frame in frame order. Empty in sector records.
    std::vector<uint8_t> frame_data;
};

// The database as get_fid() gives it. type1 is set for algorithm types 0-2,
// type2 (the sector-type list) for type 3; both point into the assistant.
struct NPCF_FID {
    uint16_t algo_type = 0;
    const NPCF_FID_TYPE1_DATA* type1 = nullptr;
    const std::vector<NPCF_FID_TYPE2_DATA>* type2 = nullptr;
};

class FIDQ_ASSISTANT {
public:
    // "No such frame or bit" in the tables (a mapped value of 0xFFFFFFFF).
    static constexpr uint32_t NONE = 0xFFFFFFFFu;

    // Borrows image (image_bits bits; it must outlive the assistant),
    // records pof_id for tests and loads the database of `pcf` once.
    // `unused` is accepted and ignored.
    FIDQ_ASSISTANT(const std::string& pcf, const unsigned char* image, uint64_t image_bits, bool unused,
                   uint16_t pof_id);
    ~FIDQ_ASSISTANT();
    FIDQ_ASSISTANT(const FIDQ_ASSISTANT&) = delete;
    FIDQ_ASSISTANT& operator=(const FIDQ_ASSISTANT&) = delete;

    // The database file of a programming-control name, "" when the name
    // cannot name one (empty, a folder part, a leading dot).
    static std::string database_file(const std::string& pcf);
    // Whether the name has a database to load: a preloaded one (test API)
    // or an existing file. Says nothing of its contents.
    static bool has_database(const std::string& pcf);

    // User sensitivity data (a ".smh" hexadecimal-record file). Status:
    // 0 valid (at least 32 bytes, one of the three sensitivity-data magics
    // in bytes 0-3, and bytes 28-31 equal to crc unless crc is 0);
    // 1 unreadable; 2 not sensitivity data; 3 CRC mismatch.
    uint8_t set_smh(const std::string& path, uint32_t crc);
    // True only after set_smh answered 0.
    bool is_valid_smh() const { return m_valid_smh; }

    // The database; null when there is none or it was refused.
    const NPCF_FID* get_fid() const;

    // Frame-based queries (false, NONE or 0 out of range or without a
    // frame-based database).
    bool valid_bs_to_img_frame(uint32_t bs_frame) const;
    uint32_t convert_bs_to_img_frame(uint32_t bs_frame) const;
    bool valid_img_to_edcrc_frame(uint32_t img_frame) const;
    uint32_t convert_img_to_edcrc_frame(uint32_t img_frame, bool unused) const;
    // Bit of the bitstream frame holding EDCRC bit `bit`; NONE for none.
    uint32_t convert_edcrc_to_bs_bit(uint32_t bit, bool unused) const;
    // Bit of the image frame holding EDCRC bit `bit`.
    uint32_t convert_edcrc_to_img_bit(uint32_t bit, bool unused) const;
    // A design bit: bit < edcrc_bit_size and not listed as non-CRAM; the
    // image bit (image frame of the EDCRC frame) x img_bit_size +
    // convert_edcrc_to_img_bit(bit) is 1 (false outside the image or for an
    // EDCRC frame no image frame reaches); with valid_smh, the bit is not
    // listed as insensitive with valid sensitivity data. O(1), no
    // allocation.
    bool is_cram_bit(uint32_t edcrc_frame, uint32_t bit, bool valid_smh) const;
    // The last EDCRC frame an image frame reaches + 1 (0 without a
    // frame-based database): the frames from it on hold no design bit and
    // no bitstream frame reaches them.
    uint32_t get_edcrc_frames_reached() const;

    // Sector-based queries (algorithm type 3).
    uint32_t get_device_column_sector() const;
    uint32_t get_device_row_sector() const;
    // False for a hole or a position outside the grid; `index` is then left
    // untouched.
    bool convert_xy_to_sector_index(uint32_t column, uint32_t row, uint32_t& index) const;
    // The sector's record (index = 16 x sector + type); null for an index
    // that names no sector.
    const NPCF_FID_TYPE2_DATA* convert_sector_index_to_sector(uint32_t sector) const;
    // frame < frame_size, bit < bit_size of the sector's type, and the bit
    // not in the type's non-CRAM list.
    bool check_fid_is_cram_bit(uint32_t sector, uint32_t frame, uint32_t bit) const;
    // The sector's region (1-16) when the image bit at the sector's base +
    // frame x bit_size + bit is 1, else 0 (also outside the image or out of
    // range); flag1/flag2: the bit is in the type's first/second flag list
    // (false when out of range).
    uint32_t get_smh_region(uint32_t sector, uint32_t frame, uint32_t bit, bool& flag1, bool& flag2) const;

    // Test API.
    // Assistants alive now.
    static int live_count();

    struct DATA;  // the loaded tables (fidq_assistant.cpp)

private:
    const unsigned char* m_image = nullptr;
    uint64_t m_image_bits = 0;
    bool m_valid_smh = false;
    DATA* m_data = nullptr;  // owned; null without a database
};

// Test hooks of the fault-injection assistant.
//   fidq_test_reset(): drops preloads, hooks and the record of constructions.
//   fidq_test_preload(pcf, bytes): assistants of that name (lower-cased,
//     ".pcf" cut) read these bytes instead of the file, until reset.
//   fidq_test_constructions(): every construction since the last reset, in
//     order: the name as given and the POF id (recorded once any hook of
//     this list has been called in the process).
//   fidq_test_fail_call(op, n): the n-th call (1 = the next) of op from now
//     on fails: "load" (the database is refused: get_fid() null), "set_smh"
//     (status 1), "convert_xy_to_sector_index" (false),
//     "convert_sector_index_to_sector" (null).
void fidq_test_reset();
void fidq_test_preload(const std::string& pcf, std::vector<uint8_t> bytes);
std::vector<std::pair<std::string, uint16_t>> fidq_test_constructions();
void fidq_test_fail_call(const std::string& op, int n);
