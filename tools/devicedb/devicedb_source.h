// Device-database sources: one programming-control name per JSON file
// (data/devicedb/pcf/<name>.json) with its list of records. This header holds
// the checked, in-memory form of such a source and the reader that makes it;
// docs/devicedb.md describes every key.
//
// The reader is strict: an unknown or repeated key, a value of the wrong type
// or outside its field's width, and any content that the library would refuse
// later (an internal error while building the records, or a read failure of
// the archive) is a SOURCE_ERROR naming the file, the place in the source and
// what is wrong. A missing key takes the record's default.
//
// Callers: the device-database builder (devicedb_build.cpp) and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicedb_fid.h"

namespace vellum_devicedb {

// A refused source. what() is "<file>: <place>: <problem>".
class SOURCE_ERROR : public std::runtime_error {
public:
    explicit SOURCE_ERROR(const std::string& text) : std::runtime_error(text) {}
};

struct FIELD_SRC {
    uint16_t start_col = 0;
    uint16_t start_row = 0;
    uint16_t n_cols = 0;
    uint16_t n_rows = 0;
    uint32_t mask = 0;
    uint16_t flags = 0;
    uint32_t start_offset = 0;
};

// The 16-bit words of a parameter set, in record order (the word list of
// pgmio_pcf_info_export.h).
inline constexpr int N_PARAMETER_WORDS = 115;

struct PARAMETERS_SRC {
    uint32_t flags = 0;
    std::array<uint16_t, N_PARAMETER_WORDS> words{};
};

struct EXCEP_SRC {
    uint16_t col = 0;
    uint16_t row = 0;
    uint32_t mask = 0;
    uint32_t array_addr = 0;
};

struct JEDEC_SRC {
    uint16_t col = 0;
    uint16_t row = 0;
    uint16_t n_cols = 0;
    uint16_t n_rows = 0;
    uint32_t mask = 0;
    uint32_t flags = 0;
};

struct OPTION_SRC {
    uint32_t option = 0;
    int32_t addr = 0;
    uint16_t size = 0;
    std::optional<std::vector<uint8_t>> default_data;  // (size + 7) / 8 bytes when present
    uint32_t n_default_data_bits = 1;
    uint8_t mask = 0xFF;
    uint16_t position = 0;
    bool polarity = false;
};

struct GIA_MASK_SRC {
    uint32_t index = 0;
    uint32_t gia_mask = 0;
};

struct DEVICE_CONSTANTS_SRC {
    uint32_t mode = 0;
    int32_t jam_device_type = 0;
    bool sram_configurable = false;
    bool programmable = true;
    uint32_t n_labs_in_device = 0;
    uint32_t n_rows_in_device = 0;
    // n_gia_bits, n_adsr_bits, n_pdsr_bits, n_mcsc_bits, n_wlsr_bits,
    // n_msrwl_bits, n_status_bits, n_ghdsr_bits, n_ghiodsr_bits.
    std::array<int32_t, 9> register_bits{};
    std::optional<std::vector<GIA_MASK_SRC>> gia_mask_list;  // index bounds strictly ascending
};

// Names of DEVICE_CONSTANTS_SRC::register_bits, in member order.
extern const std::array<const char*, 9> REGISTER_BIT_KEYS;

inline constexpr int N_INSTRUCTION_SLOTS = 67;

struct JTAG_CONSTANTS_SRC {
    uint32_t jtag_user_code_bytes = 0;
    uint32_t dr_length = 0;
    uint32_t condone_index = 0;
    uint32_t nstatus_index = 0;
    // Instruction codes by slot, bit i of a code at index i. Absent: the
    // record's table of 67 two-bit all-ones codes. Present: every slot filled
    // (slots the source leaves out hold the BYPASS code).
    std::optional<std::array<std::vector<bool>, N_INSTRUCTION_SLOTS>> instr_set;
};

struct F2P_CONSTANTS_SRC {
    uint32_t frame_bits = 0;
    uint32_t device_id = 0;
    uint32_t embedded_device_id = 0;
    std::vector<uint32_t> parallel_padding_bits;  // cb_data_width entries
    std::vector<uint32_t> ustrel_cff_bits;        // cb_data_width entries
    uint32_t parallel_frame_size = 0;
    std::string default_cfg_dev;  // at most 14 characters
    uint32_t n_frames = 0;
    uint32_t cram_size = 0;
    uint32_t cb_data_width = 8;
};

struct SPARE_ROW_CONSTANTS_SRC {
    std::vector<uint16_t> spare_rows;  // at most 255
    uint16_t spare_row_size = 0;
};

struct INTERNAL_FLASH_CONSTANTS_SRC {
    // Equal lengths, at least one block.
    std::vector<uint32_t> block_enums;
    std::vector<uint32_t> block_sizes;
    std::vector<uint32_t> block_addresses;
};

struct ERAM_LOCATION_SRC {
    uint16_t start_column = 0;
    uint16_t start_row = 0;
    uint16_t row_step = 0;
    uint16_t n_row = 0;
    uint16_t col_size = 0;
    uint16_t eram_offset = 0;
    uint16_t row_size = 0;
    uint16_t add_cnt_rev_offset = 0;
    uint16_t n_add_cnt_bits = 0;
    uint16_t n_col = 0;
    uint32_t mem_type = 0;
    bool do_edcrc = false;
};

struct D4_I_STAGE_ADDR_SRC {
    uint16_t x_cord = 0;
    uint16_t y_cord = 0;
    uint8_t dist = 0;
    bool dir_up = false;
};

struct D4_II_STAGE_SRC {
    uint16_t y_cord = 0;
    std::optional<std::vector<D4_I_STAGE_ADDR_SRC>> first_stage_mux_list;
};

struct ARM_REDUNDANCY_SRC {
    // Key -> second-stage entries.
    std::map<uint16_t, std::vector<D4_II_STAGE_SRC>> d4_cram_map;
    std::vector<uint16_t> spare_rows;  // at most 4
};

struct USERCODE_SRC {
    uint8_t bit_index = 0;
    uint8_t word_line = 0;
    uint8_t gia = 0;
    uint8_t gia_offset = 0;
};

struct GALLOCH_CONSTANTS_SRC {
    uint32_t option_bits_addr = 0;
    uint32_t top_address = 0;
    uint16_t siid = 0;
    std::vector<uint32_t> block_address;  // strictly ascending; its length is m_n_blocks
};

struct CFI_CONSTANTS_SRC {
    std::array<uint32_t, 2> siid{};
    std::string device_name;  // at most 63 characters
    uint32_t word_typ_pgm_time_us = 0;
    uint32_t word_max_pgm_time_us = 0;
    uint32_t buff_typ_pgm_time_us = 0;
    uint32_t buff_max_pgm_time_us = 0;
    bool check_pgm_status = false;
    uint32_t buffer_size_byte = 0;
    bool top_boot_device = false;
    uint32_t nand_total_block = 0;
    uint32_t nand_total_page_per_block = 0;
    uint32_t nand_bus_width = 0;
    uint32_t nand_single_page_size_spare = 0;
    uint32_t nand_bad_block_info_location = 0;
    bool nand_numonyx_compatible_command_set = false;
    bool is_nand = false;
};

struct ASC_INFO_SRC {
    uint32_t asc_info = 0;
    uint16_t page_size = 0;
    uint16_t sector_size = 0;
    uint8_t siid = 0;
    uint8_t protection = 0;
};

struct RENDLE_CONSTANTS_SRC {
    uint16_t n_cols = 0;
    uint16_t n_rows = 0;
    uint16_t n_long_cols = 0;
    uint8_t n_words_per_short_col = 0;
    uint8_t n_words_per_long_col = 0;
    uint8_t n_bits_per_shift = 0;
    uint8_t n_error_verify_bits = 0;
    uint16_t n_cff_bits = 0;
    uint32_t total_unvm_size = 0;
    uint32_t unvm_start_addr = 0;
    uint8_t cff_bit_index = 0;
    uint8_t addr_reg_length = 0;
    uint8_t program_done_index = 0;
    uint8_t security_index = 0;
    uint8_t test_security_index = 0;
    uint16_t n_siid_bits = 0;
    std::vector<uint8_t> siid;       // (n_siid_bits + 7) / 8 bytes
    std::vector<uint8_t> siid_type;  // its length is m_n_siid (at most 255)
};

struct SOC_IOCSR_SRC {
    uint32_t start_index = 0;
    uint32_t end_index = 0;
    bool continuity = false;
};

// One programming-control record. The first block is what a ".pcf" file
// carries; the rest travels only in the cache archive.
struct RECORD_SRC {
    // ---- carried by the ".pcf" file
    uint16_t flags = 0;
    std::optional<std::vector<FIELD_SRC>> data_fields;
    std::optional<std::vector<PARAMETERS_SRC>> parameters;      // m_n_sid_values entries
    std::optional<std::vector<std::vector<uint16_t>>> sid_values;  // one group per parameter set
    uint16_t sid_length = 0;                                     // words per group
    std::optional<std::vector<EXCEP_SRC>> exceptions;
    std::optional<std::vector<JEDEC_SRC>> jedec;
    std::optional<std::vector<uint16_t>> sequence;

    // ---- carried by the cache archive only
    std::optional<std::vector<OPTION_SRC>> options;
    std::optional<std::vector<std::vector<int32_t>>> data_position_table;  // N rows of N
    int32_t size_of_shift_register = 0;
    std::map<std::string, std::vector<uint16_t>> ptag_lists;
    uint32_t prog_mode_mask = 0;
    uint32_t virtual_prog_mode_mask = 0;
    uint64_t kvt_file_mask = 0;
    bool is_1532_compliant = false;
    bool enable_f2p = true;
    bool cmp_supported = false;
    std::optional<std::vector<USERCODE_SRC>> usercode_list;
    std::optional<std::vector<GALLOCH_CONSTANTS_SRC>> galloch_constants;
    std::optional<std::vector<CFI_CONSTANTS_SRC>> cfi_constants;
    std::optional<std::vector<ERAM_LOCATION_SRC>> eram_locations;  // at least one when present
    uint32_t n_option_bits = 0;
    uint32_t jtag_idcode = 0;
    uint32_t jtag_idmask = 0;
    std::optional<ASC_INFO_SRC> asc_info;
    std::optional<ARM_REDUNDANCY_SRC> redundancy_info;
    std::optional<RENDLE_CONSTANTS_SRC> rdl_constants;
    std::optional<INTERNAL_FLASH_CONSTANTS_SRC> internal_flash_constant;
    std::optional<std::vector<int32_t>> lutram_map_offset;    // at least one when present
    std::optional<std::vector<SOC_IOCSR_SRC>> soc_iocsr_infos;  // at least one when present
    std::optional<std::vector<uint8_t>> strict_preservation_info;  // the option-register mask
    std::optional<F2P_CONSTANTS_SRC> f2p_constants;
    std::optional<SPARE_ROW_CONSTANTS_SRC> spare_row_constants;
    std::optional<JTAG_CONSTANTS_SRC> jtag_constants;
    std::optional<DEVICE_CONSTANTS_SRC> device_constants;

    // Whether the record uses any key beyond the ".pcf" part.
    bool has_archive_content = false;
};

// A rectangle of the sensitivity grid, bounds inclusive; links only in block
// definitions (indexes of rectangles of the same definition).
struct SEU_RECT_SRC {
    int32_t start_row = 0;
    int32_t start_col = 0;
    int32_t end_row = 0;
    int32_t end_col = 0;
    std::vector<uint32_t> links;
};

struct SEU_BLOCK_DEFINITION_SRC {
    std::string name;
    uint32_t rows = 0;
    uint32_t columns = 0;
    std::vector<SEU_RECT_SRC> rectangles;  // relative to the block's origin
};

struct SEU_BLOCK_SRC {
    std::string name;
    uint32_t origin_row = 0;
    uint32_t origin_col = 0;
    uint32_t end_row = 0;
    uint32_t end_col = 0;
};

// A control-file device as the sensitivity builder needs it (ctrlfiles'
// NPCF_DEVICE_INFO): parameters 54, 5 and 6 and the argument lists of kinds
// 13 and 20.
struct SEU_NPCF_DEVICE_SRC {
    bool vertical_address_register = false;  // parameter 54
    uint32_t address_width = 0;              // parameter 5
    uint32_t data_width = 0;                 // parameter 6
    std::vector<uint32_t> frames;            // kind 13: address -> frame, 0xFFFFFFFF none
    std::vector<uint32_t> offsets;           // kind 20: data bit -> offset, 0xFFFFFFFF none
};

// The "sensitivity" section: the device's sensitivity scheme and what its
// definition is built from (devicedb_seu.h).
struct SENSITIVITY_SRC {
    bool npcf = false;  // "kind": "PCF" or "NPCF"
    int32_t family = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
    std::vector<SEU_RECT_SRC> never;
    std::vector<SEU_RECT_SRC> always;
    std::vector<SEU_RECT_SRC> skip;
    std::vector<SEU_BLOCK_DEFINITION_SRC> block_definitions;
    std::vector<SEU_BLOCK_SRC> blocks;
    std::optional<SEU_NPCF_DEVICE_SRC> npcf_device;  // NPCF only
};

// One source file: the programming-control name and its records.
struct PCF_SOURCE {
    std::string name;      // the file's base name, lower case
    bool archive = true;   // false: the name exists only as a ".pcf" file
    std::vector<RECORD_SRC> records;
    // The "fault_injection" section: written as programmer/<name>.fid.
    std::optional<FAULT_INJECTION_SRC> fault_injection;
    // Present: the name also gets <name>.ddb with the ".seu" segment.
    std::optional<SENSITIVITY_SRC> sensitivity;
};

// Whether a name can be a programming-control name of the database: 1 to 64
// characters of lower-case letters, digits, '_' and '-', not containing
// ".pcf" (look-ups lower-case names and cut a ".pcf" suffix).
bool is_valid_pcf_name(const std::string& name);

// Reads and checks a source text. label names the source in messages (the
// file name); name becomes PCF_SOURCE::name and must be a valid name.
// The whole text of a source file. Throws SOURCE_ERROR naming the file when
// it cannot be opened or read.
std::string read_source_text(const std::string& path);

// Throws SOURCE_ERROR.
PCF_SOURCE parse_source(const std::string& text, const std::string& name, const std::string& label);

// Reads and checks the file at path; the name is the file's base name
// without ".json". Throws SOURCE_ERROR (also for an unreadable file).
PCF_SOURCE read_source_file(const std::string& path);

}  // namespace vellum_devicedb
