// Device-constant records of the device database: the small persistent
// records that a programming-control record (PGMIO_PCF_FILE_INFO) owns besides
// its programming-control tables: programming geometry and GIA masks, frame
// constants, JTAG instruction codes, on-chip and configuration-flash block
// tables, embedded-memory locations, spare rows and the redundancy map of the
// configuration array, user-code locations, parallel-flash and active-serial
// device data, processor-system I/O configuration segments and the
// option-register mask of strict preservation.
//
// The records arrive with the programming-control cache archive: the
// persistence framework creates them through their registrations (defined in
// vellum__pdb.cpp) and fills them through their serializers (one
// operator<< per record, the same sequence reading and writing). The other
// constructors serve whoever builds records (the device-database builder,
// tests, the attaching setters of PGMIO_PCF_FILE_INFO).
//
// Ownership: a record owns what its pointer members point to and releases it
// in its destructor; tables and containers handed to a constructor that takes
// them over must come from new / new[], as the persistence reader's do. Copy
// construction and copy assignment make deep copies: a copy owns its own
// tables, lists and sub-records and never shares them with its source.
//
// Callers: the programming-control records and queries (pgmio_pcf_info), the
// cache-archive server, the device-database builder, the frame builder.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "persistdb/persistdb.h"
#include "pgm_bit_array.h"
#include "pgmio_enums.h"
#include "pgmio_export.h"
#include "pgmio_persistent_record.h"

class PGMIO_PCF_OPTIONS;

// Active-serial device data. Used only inside the library.
class PGMIO_ASC_INFO {
    PGMIO_PERSISTENT_RECORD(PGMIO_ASC_INFO);

    PGMIO_ASC_INFO() = default;

    uint32_t m_asc_info = 0;  // flags of the active-serial device
    uint16_t m_page_size = 0;
    uint16_t m_sector_size = 0;
    uint8_t m_siid = 0;
    uint8_t m_protection = 0;
};

// Spare rows of the configuration array.
class PGMIO_EXPORT PGMIO_SPARE_ROW_CONSTANTS {
    PGMIO_PERSISTENT_RECORD(PGMIO_SPARE_ROW_CONSTANTS);

    PGMIO_SPARE_ROW_CONSTANTS() = default;
    // Copies the first count rows.
    PGMIO_SPARE_ROW_CONSTANTS(uint8_t count, const uint16_t* rows, uint16_t spare_row_size);
    PGMIO_SPARE_ROW_CONSTANTS(const PGMIO_SPARE_ROW_CONSTANTS& other) = default;
    PGMIO_SPARE_ROW_CONSTANTS& operator=(const PGMIO_SPARE_ROW_CONSTANTS& other) = default;
    // Take the source's rows and leave its vector empty.
    PGMIO_SPARE_ROW_CONSTANTS(PGMIO_SPARE_ROW_CONSTANTS&& other) noexcept;
    PGMIO_SPARE_ROW_CONSTANTS& operator=(PGMIO_SPARE_ROW_CONSTANTS&& other) noexcept;
    ~PGMIO_SPARE_ROW_CONSTANTS();

    const std::vector<uint16_t>& get_spare_rows() const { return m_spare_rows; }
    uint16_t get_spare_row_size() const { return m_spare_row_size; }

    std::vector<uint16_t> m_spare_rows;
    uint16_t m_spare_row_size = 0;
};

// Frame constants of the older, frame-based families (read by the frame
// builder of the conversion engine).
class PGMIO_EXPORT PGMIO_F2P_CONSTANTS {
    PGMIO_PERSISTENT_RECORD(PGMIO_F2P_CONSTANTS);

    // All numbers 0, width 8, both per-bit tables of 8 zero entries.
    PGMIO_F2P_CONSTANTS();
    // Both per-bit tables get cb_data_width zero entries; cfg (at most 14
    // characters, else an internal error) is copied with its terminator.
    PGMIO_F2P_CONSTANTS(uint32_t frame_bits, uint32_t device_id, uint32_t embedded_device_id,
                        uint32_t parallel_frame_size, const char* cfg, uint32_t n_frames, uint32_t cram_size,
                        uint32_t cb_data_width);
    // The same with embedded device id 0.
    PGMIO_F2P_CONSTANTS(uint32_t frame_bits, uint32_t device_id, uint32_t parallel_frame_size, const char* cfg,
                        uint32_t n_frames, uint32_t cram_size, uint32_t cb_data_width);
    PGMIO_F2P_CONSTANTS(const PGMIO_F2P_CONSTANTS& other);
    PGMIO_F2P_CONSTANTS& operator=(const PGMIO_F2P_CONSTANTS& other);
    ~PGMIO_F2P_CONSTANTS();

    // The value, which must not be 0 (internal error).
    uint32_t get_cb_data_width() const;
    uint32_t get_cram_size() const;
    uint32_t get_n_frames() const;
    // Entry index of a per-bit table; index must be below m_cb_data_width.
    void set_parallel_padding_data(uint32_t index, uint32_t value);
    void set_ustrel_cff_data(uint32_t index, uint32_t value);

    uint32_t m_frame_bits = 0;
    uint32_t m_device_id = 0;
    uint32_t m_embedded_device_id = 0;
    uint32_t* m_parallel_padding_bits = nullptr;  // m_cb_data_width entries
    uint32_t* m_ustrel_cff_bits = nullptr;        // m_cb_data_width entries
    uint32_t m_parallel_frame_size = 0;
    char m_default_cfg_dev[16] = {};  // NUL-terminated, at most 14 characters
    uint32_t m_n_frames = 0;
    uint32_t m_cram_size = 0;
    uint32_t m_cb_data_width = 0;
};

// Blocks of an on-chip flash.
class PGMIO_EXPORT PGMIO_INTERNAL_FLASH_CONSTANTS {
    PGMIO_PERSISTENT_RECORD(PGMIO_INTERNAL_FLASH_CONSTANTS);

    PGMIO_INTERNAL_FLASH_CONSTANTS() = default;
    // Takes over the three tables of count entries (new[]); count must be
    // above 0 and no table may be missing.
    PGMIO_INTERNAL_FLASH_CONSTANTS(uint32_t count, uint32_t* enums, uint32_t* sizes, uint32_t* addresses);
    PGMIO_INTERNAL_FLASH_CONSTANTS(const PGMIO_INTERNAL_FLASH_CONSTANTS& other);
    PGMIO_INTERNAL_FLASH_CONSTANTS& operator=(const PGMIO_INTERNAL_FLASH_CONSTANTS& other);
    ~PGMIO_INTERNAL_FLASH_CONSTANTS();

    // size 0 and address 0xFFFFFFFF, then the last block of that kind wins.
    void get_block_info(uint32_t block_enum, uint32_t& size, uint32_t& address) const;

    uint32_t m_block_count = 0;
    uint32_t* m_block_enums = nullptr;
    uint32_t* m_block_sizes = nullptr;
    uint32_t* m_block_addresses = nullptr;
};

// Flash-array geometry of one device family.
class PGMIO_EXPORT PGMIO_RENDLE_CONSTANTS {
    PGMIO_PERSISTENT_RECORD(PGMIO_RENDLE_CONSTANTS);

    PGMIO_RENDLE_CONSTANTS() = default;
    // Note the order: the ninth parameter is the start address, the tenth the
    // total size (the reverse of the member order). Takes over both tables
    // (new[]): siid of (n_siid_bits + 7) / 8 bytes, siid_type of n_siid bytes.
    PGMIO_RENDLE_CONSTANTS(uint16_t n_cols, uint16_t n_rows, uint16_t n_long_cols, uint8_t n_words_per_short_col,
                           uint8_t n_words_per_long_col, uint8_t n_bits_per_shift, uint8_t n_error_verify_bits,
                           uint16_t n_cff_bits, uint32_t unvm_start_addr, uint32_t total_unvm_size,
                           uint8_t cff_bit_index, uint8_t addr_reg_length, uint8_t program_done_index,
                           uint8_t security_index, uint8_t test_security_index, uint8_t n_siid,
                           uint16_t n_siid_bits, uint8_t* siid, uint8_t* siid_type);
    PGMIO_RENDLE_CONSTANTS(const PGMIO_RENDLE_CONSTANTS& other);
    PGMIO_RENDLE_CONSTANTS& operator=(const PGMIO_RENDLE_CONSTANTS& other);
    ~PGMIO_RENDLE_CONSTANTS();

    // Byte counts of the two silicon-id tables.
    uint32_t siid_bytes() const { return (uint32_t(m_n_siid_bits) + 7) / 8; }
    uint32_t siid_type_bytes() const { return m_n_siid; }

    uint16_t m_n_cols = 0;
    uint16_t m_n_rows = 0;
    uint16_t m_n_long_cols = 0;
    uint8_t m_n_words_per_short_col = 0;
    uint8_t m_n_words_per_long_col = 0;
    uint8_t m_n_bits_per_shift = 0;
    uint8_t m_n_error_verify_bits = 0;
    uint16_t m_n_cff_bits = 0;
    uint32_t m_total_unvm_size = 0;
    uint32_t m_unvm_start_addr = 0;
    uint8_t m_cff_bit_index = 0;
    uint8_t m_addr_reg_length = 0;
    uint8_t m_program_done_index = 0;
    uint8_t m_security_index = 0;
    uint8_t m_test_security_index = 0;
    uint8_t m_n_siid = 0;
    uint16_t m_n_siid_bits = 0;
    uint8_t* m_siid = nullptr;
    uint8_t* m_siid_type = nullptr;
};

// The device's JTAG constants and its instruction codes, indexed by
// PGM_INSTR_NAME (entry 0 is BYPASS).
class PGMIO_EXPORT PGMIO_JTAG_CONSTANTS {
    PGMIO_PERSISTENT_RECORD(PGMIO_JTAG_CONSTANTS);

    static constexpr uint32_t N_INSTRUCTIONS = 67;

    // No table.
    PGMIO_JTAG_CONSTANTS() = default;
    // Builds a new table of 67 codes: full copies of the given codes (a null
    // entry stays null), or without codes 67 arrays of two bits, both set.
    // The caller keeps its codes.
    PGMIO_JTAG_CONSTANTS(uint32_t user_code_bytes, uint32_t dr_length, uint32_t condone_index,
                         PGM_BIT_ARRAY** codes, uint32_t nstatus_index);
    PGMIO_JTAG_CONSTANTS(const PGMIO_JTAG_CONSTANTS& other);
    PGMIO_JTAG_CONSTANTS& operator=(const PGMIO_JTAG_CONSTANTS& other);
    ~PGMIO_JTAG_CONSTANTS();

    // Entry i of the table, or null (no table, or i out of range).
    const PGM_BIT_ARRAY* get_instr(PGM_INSTR_NAME name) const;

    uint32_t m_jtag_user_code_bytes = 0;
    uint32_t m_dr_length = 0;
    uint32_t m_condone_index = 0;
    uint32_t m_nstatus_index = 0;
    PGM_BIT_ARRAY** m_instr_set = nullptr;  // 67 owned entries (new[]), or none
};

// One GIA mask: valid for indices below m_index.
class PGMIO_EXPORT PGMIO_GIA_MASK {
    PGMIO_PERSISTENT_RECORD(PGMIO_GIA_MASK);

    PGMIO_GIA_MASK() = default;
    PGMIO_GIA_MASK(uint32_t index, uint32_t mask) : m_index(index), m_gia_mask(mask) {}

    bool operator==(const PGMIO_GIA_MASK&) const = default;

    uint32_t m_index = 0;
    uint32_t m_gia_mask = 0;
};

// First-stage address of a redundancy entry.
class PGMIO_EXPORT PGMIO_D4_I_STAGE_ADDR {
    PGMIO_PERSISTENT_RECORD(PGMIO_D4_I_STAGE_ADDR);

    PGMIO_D4_I_STAGE_ADDR() = default;
    PGMIO_D4_I_STAGE_ADDR(uint16_t x_cord, uint16_t y_cord, uint8_t dist, bool dir_up)
        : m_x_cord(x_cord), m_y_cord(y_cord), m_dist(dist), m_dir_up(dir_up) {}

    bool operator==(const PGMIO_D4_I_STAGE_ADDR&) const = default;

    uint16_t m_x_cord = 0;
    uint16_t m_y_cord = 0;
    uint8_t m_dist = 0;
    bool m_dir_up = false;
};

using PGMIO_D4_I_STAGE_LIST = std::vector<PGMIO_D4_I_STAGE_ADDR*>;

// Second-stage redundancy entry with its first-stage addresses.
class PGMIO_EXPORT PGMIO_D4_II_STAGE {
    PGMIO_PERSISTENT_RECORD(PGMIO_D4_II_STAGE);

    PGMIO_D4_II_STAGE() = default;
    // Takes over the list and the addresses it points to (new).
    PGMIO_D4_II_STAGE(uint16_t y_cord, PGMIO_D4_I_STAGE_LIST* first_stage_mux_list)
        : m_y_cord(y_cord), m_first_stage_mux_list(first_stage_mux_list) {}
    PGMIO_D4_II_STAGE(const PGMIO_D4_II_STAGE& other);
    PGMIO_D4_II_STAGE& operator=(const PGMIO_D4_II_STAGE& other);
    ~PGMIO_D4_II_STAGE();

    uint16_t m_y_cord = 0;
    PGMIO_D4_I_STAGE_LIST* m_first_stage_mux_list = nullptr;
};

using PGMIO_D4_II_STAGE_LIST = std::vector<PGMIO_D4_II_STAGE*>;
using PGMIO_D4_CRAM_MAP = std::map<uint16_t, PGMIO_D4_II_STAGE_LIST*>;

// Redundancy map of the configuration array.
class PGMIO_EXPORT PGMIO_ARM_REDUNDANCY {
    PGMIO_PERSISTENT_RECORD(PGMIO_ARM_REDUNDANCY);

    static constexpr uint8_t MAX_SPARE_ROWS = 4;

    PGMIO_ARM_REDUNDANCY() = default;
    // Copy the map's entries: the second-stage lists they point to then
    // belong to this record (the caller must not release them).
    explicit PGMIO_ARM_REDUNDANCY(PGMIO_D4_CRAM_MAP* cram_map);
    // As above, plus the first n_spare_rows rows (at most 4, else an internal
    // error).
    PGMIO_ARM_REDUNDANCY(PGMIO_D4_CRAM_MAP* cram_map, uint8_t n_spare_rows, const uint16_t* rows);
    // Deep: new lists and stages, the four rows and the count.
    PGMIO_ARM_REDUNDANCY(const PGMIO_ARM_REDUNDANCY& other);
    PGMIO_ARM_REDUNDANCY& operator=(const PGMIO_ARM_REDUNDANCY& other);
    ~PGMIO_ARM_REDUNDANCY();

    PGMIO_D4_CRAM_MAP* get_cram_addr_map() { return &m_d4_cram_map; }
    const PGMIO_D4_CRAM_MAP* get_cram_addr_map() const { return &m_d4_cram_map; }
    const uint16_t* get_spare_rows() const { return m_spare_rows; }
    uint8_t getn_spare_rows() const { return m_n_spare_rows; }
    // Releases the lists the record holds (except those the given map also
    // holds) and takes over the given map's entries; the record's own map is
    // left as it is.
    void set_cram_addr_map(PGMIO_D4_CRAM_MAP* cram_map);
    // The caller keeps the count at most 4.
    void set_n_spare_rows(uint8_t n) { m_n_spare_rows = n; }
    // index must be below the count (internal error).
    void set_spare_row(uint32_t index, uint16_t row);

    PGMIO_D4_CRAM_MAP m_d4_cram_map;
    uint16_t m_spare_rows[MAX_SPARE_ROWS] = {};
    uint8_t m_n_spare_rows = 0;

private:
    void release_map();
};

// One embedded-memory block of the configuration array.
class PGMIO_EXPORT PGMIO_ERAM_LOCATIONS {
    PGMIO_PERSISTENT_RECORD(PGMIO_ERAM_LOCATIONS);

    PGMIO_ERAM_LOCATIONS() = default;
    // add_cnt_rev_offset, n_add_cnt_bits, eram_offset, n_col and the memory
    // type 0; do_edcrc true.
    PGMIO_ERAM_LOCATIONS(uint16_t start_column, uint16_t start_row, uint16_t row_step, uint16_t n_row,
                         uint16_t col_size, uint16_t row_size);
    PGMIO_ERAM_LOCATIONS(uint16_t start_column, uint16_t start_row, uint16_t row_step, uint16_t n_row,
                         uint16_t col_size, uint16_t row_size, uint16_t add_cnt_rev_offset, uint16_t n_add_cnt_bits,
                         uint16_t eram_offset, uint16_t n_col, bool do_edcrc, PGMIO_MEMORY_TYPE_ENUM mem_type);

    bool operator==(const PGMIO_ERAM_LOCATIONS&) const = default;

    uint16_t m_start_column = 0;
    uint16_t m_start_row = 0;
    uint16_t m_row_step = 0;
    uint16_t m_n_row = 0;
    uint16_t m_col_size = 0;
    uint16_t m_eram_offset = 0;
    uint16_t m_row_size = 0;
    uint16_t m_add_cnt_rev_offset = 0;
    uint16_t m_n_add_cnt_bits = 0;
    uint16_t m_n_col = 0;
    PGMIO_MEMORY_TYPE_ENUM m_mem_type = PGMIO_MEMORY_TYPE_ENUM(0);
    bool m_do_edcrc = false;
};

// Where the user code lives in the configuration array.
class PGMIO_EXPORT PGMIO_USERCODE_INFO {
    PGMIO_PERSISTENT_RECORD(PGMIO_USERCODE_INFO);

    PGMIO_USERCODE_INFO() = default;
    PGMIO_USERCODE_INFO(uint8_t bit_index, uint8_t word_line, uint8_t gia, uint8_t gia_offset)
        : m_bit_index(bit_index), m_word_line(word_line), m_gia(gia), m_gia_offset(gia_offset) {}

    bool operator==(const PGMIO_USERCODE_INFO&) const = default;

    uint8_t m_bit_index = 0;
    uint8_t m_word_line = 0;
    uint8_t m_gia = 0;
    uint8_t m_gia_offset = 0;
};

using PGMIO_GIA_MASK_LIST = std::vector<PGMIO_GIA_MASK>;

// Programming geometry of a device.
class PGMIO_EXPORT PGMIO_DEVICE_CONSTANTS {
    PGMIO_PERSISTENT_RECORD(PGMIO_DEVICE_CONSTANTS);

    // m_programmable true, everything else 0.
    PGMIO_DEVICE_CONSTANTS() = default;
    // m_programmable false, all counts 0, no list.
    PGMIO_DEVICE_CONSTANTS(uint32_t mode, int32_t jam_device_type, bool sram_configurable);
    // Takes over the GIA-mask list (new), which may be null.
    PGMIO_DEVICE_CONSTANTS(uint32_t mode, int32_t jam_device_type, bool sram_configurable, bool programmable,
                           uint32_t n_labs, uint32_t n_rows, int32_t n_gia_bits, int32_t n_adsr_bits,
                           int32_t n_pdsr_bits, int32_t n_mcsc_bits, int32_t n_wlsr_bits, int32_t n_msrwl_bits,
                           int32_t n_status_bits, int32_t n_ghdsr_bits, int32_t n_ghiodsr_bits,
                           PGMIO_GIA_MASK_LIST* gia_mask_list);
    // Deep: its own copy of the GIA-mask list.
    PGMIO_DEVICE_CONSTANTS(const PGMIO_DEVICE_CONSTANTS& other);
    PGMIO_DEVICE_CONSTANTS& operator=(const PGMIO_DEVICE_CONSTANTS& other);
    ~PGMIO_DEVICE_CONSTANTS();

    uint32_t m_mode = 0;
    int32_t m_jam_device_type = 0;
    bool m_sram_configurable = false;
    bool m_programmable = true;
    uint32_t m_n_labs_in_device = 0;
    uint32_t m_n_rows_in_device = 0;
    int32_t m_n_gia_bits = 0;
    int32_t m_n_adsr_bits = 0;
    int32_t m_n_pdsr_bits = 0;
    int32_t m_n_mcsc_bits = 0;
    int32_t m_n_wlsr_bits = 0;
    int32_t m_n_msrwl_bits = 0;
    int32_t m_n_status_bits = 0;
    int32_t m_n_ghdsr_bits = 0;
    int32_t m_n_ghiodsr_bits = 0;
    PGMIO_GIA_MASK_LIST* m_gia_mask_list = nullptr;
};

// One configuration-flash device, found by its silicon id.
class PGMIO_EXPORT PGMIO_GALLOCH_CONSTANTS {
    PGMIO_PERSISTENT_RECORD(PGMIO_GALLOCH_CONSTANTS);

    PGMIO_GALLOCH_CONSTANTS() = default;
    // Takes over the table of n_blocks block start addresses (new[]).
    PGMIO_GALLOCH_CONSTANTS(uint32_t option_bits_addr, uint32_t top_address, int16_t n_blocks,
                            uint32_t* block_address, uint16_t siid);
    // Deep: its own copy of the block addresses.
    PGMIO_GALLOCH_CONSTANTS(const PGMIO_GALLOCH_CONSTANTS& other);
    PGMIO_GALLOCH_CONSTANTS& operator=(const PGMIO_GALLOCH_CONSTANTS& other);
    ~PGMIO_GALLOCH_CONSTANTS();

    uint32_t m_option_bits_addr = 0;
    uint32_t m_top_address = 0;
    int16_t m_n_blocks = 0;
    uint16_t m_siid = 0;
    uint32_t* m_block_address = nullptr;  // m_n_blocks entries, ascending
};

// One parallel flash device, found by the first word of its silicon id.
class PGMIO_EXPORT PGMIO_CFI_CONSTANTS {
    PGMIO_PERSISTENT_RECORD(PGMIO_CFI_CONSTANTS);

    static constexpr size_t NAME_SIZE = 64;

    PGMIO_CFI_CONSTANTS() = default;
    // Copies two silicon-id words and the name (at most 63 characters, else
    // an internal error); every other member 0.
    PGMIO_CFI_CONSTANTS(const uint32_t* siid, const char* name);
    PGMIO_CFI_CONSTANTS(const uint32_t* siid, const char* name, uint32_t word_typ_pgm_time_us,
                        uint32_t word_max_pgm_time_us, uint32_t buff_typ_pgm_time_us,
                        uint32_t buff_max_pgm_time_us, bool check_pgm_status, uint32_t buffer_size_byte,
                        bool top_boot_device, uint32_t nand_total_block, uint32_t nand_total_page_per_block,
                        uint32_t nand_bus_width, uint32_t nand_single_page_size_spare,
                        uint32_t nand_bad_block_info_location, bool nand_numonyx_compatible_command_set,
                        bool is_nand);
    // The name is copied up to its terminator, the rest of the field zeroed.
    PGMIO_CFI_CONSTANTS(const PGMIO_CFI_CONSTANTS& other);
    PGMIO_CFI_CONSTANTS& operator=(const PGMIO_CFI_CONSTANTS& other);

    uint32_t m_siid[2] = {};
    char m_device_name[NAME_SIZE] = {};
    uint32_t m_word_typ_pgm_time_us = 0;
    uint32_t m_word_max_pgm_time_us = 0;
    uint32_t m_buff_typ_pgm_time_us = 0;
    uint32_t m_buff_max_pgm_time_us = 0;
    bool m_check_pgm_status = false;
    uint32_t m_buffer_size_byte = 0;
    bool m_top_boot_device = false;
    uint32_t m_nand_total_block = 0;
    uint32_t m_nand_total_page_per_block = 0;
    uint32_t m_nand_bus_width = 0;
    uint32_t m_nand_single_page_size_spare = 0;
    uint32_t m_nand_bad_block_info_location = 0;
    bool m_nand_numonyx_compatible_command_set = false;
    bool m_is_nand = false;
};

// One processor-system I/O configuration segment.
class PGMIO_EXPORT PGMIO_SOC_IOCSR_INFO {
    PGMIO_PERSISTENT_RECORD(PGMIO_SOC_IOCSR_INFO);

    PGMIO_SOC_IOCSR_INFO() = default;
    PGMIO_SOC_IOCSR_INFO(uint32_t start_index, uint32_t end_index, bool continuity)
        : m_start_index(start_index), m_end_index(end_index), m_continuity(continuity) {}

    bool operator==(const PGMIO_SOC_IOCSR_INFO&) const = default;

    uint32_t m_start_index = 0;
    uint32_t m_end_index = 0;
    bool m_continuity = false;
};

// Option-register bits kept by strict preservation: one bit per option
// register bit, least significant bit of byte 0 first; a set bit is kept.
class PGMIO_EXPORT PGMIO_PRESERVATION_INFO {
    PGMIO_PERSISTENT_RECORD(PGMIO_PRESERVATION_INFO);

    PGMIO_PRESERVATION_INFO() = default;
    // (n_bits + 7) / 8 bytes, every byte 0xFF.
    explicit PGMIO_PRESERVATION_INFO(uint32_t n_bits);
    // A copy of the n_bytes given bytes.
    PGMIO_PRESERVATION_INFO(uint32_t n_bytes, const uint8_t* data);
    PGMIO_PRESERVATION_INFO(const PGMIO_PRESERVATION_INFO& other) = default;
    PGMIO_PRESERVATION_INFO& operator=(const PGMIO_PRESERVATION_INFO& other) = default;

    // Clears the mask bits of every option of the list whose kind is in
    // not_preserved: m_size bits from m_position up. A missing list, or a bit
    // outside the mask, is an internal error.
    void register_not_preserved_options(std::vector<PGMIO_PCF_OPTIONS*>* options,
                                        std::set<PGMIO_PCF_OPTIONS_ENUM>& not_preserved);

    std::vector<uint8_t> m_option_reg_mask;
};

#undef PGMIO_PERSISTENT_RECORD
