// Programming-control records of the device database.
//
// A programmable device has one or more programming-control records
// (PGMIO_PCF_FILE_INFO). Part of a record comes from the device's binary
// ".pcf" file: counts, flags, the data fields that place the programming bits
// in the device's array (PGMIO_PCF_FIELD), the parameter sets
// (PGMIO_PCF_PARAMETERS), exception cells (PGMIO_PCF_EXCEP), the JEDEC map
// (PGMIO_PCF_JEDEC), the programming sequence and the silicon-id words. The
// rest only the cache archive carries: the option-register layout
// (PGMIO_PCF_OPTIONS), the container tag lists, mode and file masks, feature
// switches, the JTAG identity, a data-position table, and the device-constant
// records of pgmio_device_constants_export.h, which the record owns.
//
// Every class here is persistent: the persistence framework creates it through
// its registration (s_thunk, defined with the registry in vellum__pdb.cpp) and
// fills it through its serializer, one operator<< that both reads and writes
// the record's fields in a fixed order under fixed field names and numbers.
//
// Ownership: a record owns every pointer member and each list owns its
// elements; an option entry owns its default value. Everything a record
// takes over, or that the persistence reader puts into it, comes from new
// (objects, lists) or new[] (arrays). Copies are deep: a copy owns its own
// lists, arrays and device-constant records. Setters that take something over
// release what the member held before (unless it is the very same pointer);
// attaching setters copy their argument first, so a record's own member may
// be passed back to it.
//
// Callers: the ".pcf" reader and the cache-archive server
// (pgmio_pcf_data_server), the device record's cache, the device-database
// builder, and every writer that asks the queries (bit counts, register
// sizes, tag lists, default configuration device, GIA masks, flash blocks).
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "persistdb/persistdb.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_enums.h"
#include "pgmio_export.h"
#include "pgmio_persistent_record.h"

class FIO_BIN_IFILE;

// One data field of the device array (20 bytes in a ".pcf" file). In the
// first field of a record, m_n_rows and m_n_cols together carry the device's
// bit count.
class PGMIO_EXPORT PGMIO_PCF_FIELD {
    PGMIO_PERSISTENT_RECORD(PGMIO_PCF_FIELD);

    PGMIO_PCF_FIELD() = default;
    PGMIO_PCF_FIELD(uint16_t start_col, uint16_t start_row, uint16_t n_cols, uint16_t n_rows, uint32_t mask,
                    uint16_t flags, uint32_t start_offset)
        : m_start_col(start_col), m_start_row(start_row), m_n_cols(n_cols), m_n_rows(n_rows), m_mask(mask),
          m_flags(flags), m_start_offset(start_offset) {}

    bool operator==(const PGMIO_PCF_FIELD&) const = default;

    uint16_t get_start_col() const { return m_start_col; }
    uint16_t get_start_row() const { return m_start_row; }
    uint16_t get_n_cols() const { return m_n_cols; }
    uint16_t get_n_rows() const { return m_n_rows; }
    uint32_t get_mask() const { return m_mask; }
    uint16_t get_flags() const { return m_flags; }
    uint32_t get_start_offset() const { return m_start_offset; }

    // Reads one entry at the file's position: u16, u16, u16, u16, u32, u16,
    // u32 into the members in order, then one u16 that is dropped (20 bytes).
    // A short file leaves the file failed; the caller tests it.
    void get_fielddata(FIO_BIN_IFILE& file);
    // Debug line: m_start_col, m_start_row, m_n_cols, m_n_rows, m_mask,
    // m_start_offset in decimal, tab-separated, ended by a line feed
    // (pgmio_element_pcf_tree.cpp).
    void print(std::ostream& out) const;

    uint16_t m_start_col = 0;
    uint16_t m_start_row = 0;
    uint16_t m_n_cols = 0;
    uint16_t m_n_rows = 0;
    uint32_t m_mask = 0;
    uint16_t m_flags = 0;
    uint32_t m_start_offset = 0;
};

// One exception cell (12 bytes in a ".pcf" file).
class PGMIO_EXPORT PGMIO_PCF_EXCEP {
    PGMIO_PERSISTENT_RECORD(PGMIO_PCF_EXCEP);

    PGMIO_PCF_EXCEP() = default;
    PGMIO_PCF_EXCEP(uint16_t col, uint16_t row, uint32_t mask, uint32_t array_addr)
        : m_col(col), m_row(row), m_mask(mask), m_array_addr(array_addr) {}

    bool operator==(const PGMIO_PCF_EXCEP&) const = default;

    uint16_t get_col() const { return m_col; }
    uint16_t get_row() const { return m_row; }
    uint32_t get_mask() const { return m_mask; }
    uint32_t get_array_addr() const { return m_array_addr; }

    // Reads u16, u16, u32, u32 into the members in order (12 bytes).
    void get_excepdata(FIO_BIN_IFILE& file);
    // Debug line: m_col, m_row, m_mask, m_array_addr (as FIELD::print).
    void print(std::ostream& out) const;

    uint16_t m_col = 0;
    uint16_t m_row = 0;
    uint32_t m_mask = 0;
    uint32_t m_array_addr = 0;
};

// One entry of the JEDEC map.
class PGMIO_EXPORT PGMIO_PCF_JEDEC {
    PGMIO_PERSISTENT_RECORD(PGMIO_PCF_JEDEC);

    PGMIO_PCF_JEDEC() = default;
    PGMIO_PCF_JEDEC(uint16_t col, uint16_t row, uint16_t n_cols, uint16_t n_rows, uint32_t mask, uint32_t flags)
        : m_col(col), m_row(row), m_n_cols(n_cols), m_n_rows(n_rows), m_mask(mask), m_flags(flags) {}

    bool operator==(const PGMIO_PCF_JEDEC&) const = default;

    uint16_t get_col() const { return m_col; }
    uint16_t get_row() const { return m_row; }
    uint16_t get_n_cols() const { return m_n_cols; }
    uint16_t get_n_rows() const { return m_n_rows; }
    uint32_t get_mask() const { return m_mask; }
    uint32_t get_flags() const { return m_flags; }
    // Debug line: m_col, m_row, m_n_cols, m_n_rows, m_mask, m_flags (as
    // FIELD::print).
    void print(std::ostream& out) const;

    uint16_t m_col = 0;
    uint16_t m_row = 0;
    uint16_t m_n_cols = 0;
    uint16_t m_n_rows = 0;
    uint32_t m_mask = 0;
    uint32_t m_flags = 0;  // mapping kind
};

// One entry of the option-register layout. The option register of a record
// is the concatenation of its entries; m_default_data holds
// (m_size + 7) / 8 bytes.
class PGMIO_EXPORT PGMIO_PCF_OPTIONS {
    PGMIO_PERSISTENT_RECORD(PGMIO_PCF_OPTIONS);

    // No default value, one valid default bit, mask 0xFF, everything else 0.
    PGMIO_PCF_OPTIONS() = default;
    // A zero default value of (size + 7) / 8 bytes (at least one byte) and
    // one valid default bit.
    PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, int32_t addr, uint16_t size, bool polarity, uint8_t mask,
                      uint16_t position);
    // Takes over default_data ((size + 7) / 8 bytes from new[], or null);
    // size valid default bits.
    PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, int32_t addr, uint16_t size, bool polarity,
                      uint8_t* default_data, uint8_t mask, uint16_t position);
    // Deep: the copy owns its own default value.
    PGMIO_PCF_OPTIONS(const PGMIO_PCF_OPTIONS& other);
    PGMIO_PCF_OPTIONS& operator=(const PGMIO_PCF_OPTIONS& other);
    ~PGMIO_PCF_OPTIONS();

    // Bytes of the default value as the archive counts them.
    uint32_t default_data_bytes() const { return (uint32_t(m_size) + 7) / 8; }

    PGMIO_PCF_OPTIONS_ENUM m_option = PGMIO_PCF_OPTIONS_ENUM(0);
    int32_t m_addr = 0;
    uint16_t m_size = 0;                // width in bits
    uint8_t* m_default_data = nullptr;  // owned, new[]
    uint32_t m_n_default_data_bits = 1;
    uint8_t m_mask = 0xFF;
    uint16_t m_position = 0;  // first bit inside the option register
    bool m_polarity = false;
};

// The 115 sixteen-bit words of a parameter set, in record order (field
// numbers 329 to 443 after the 32-bit flags, 328). X-macro:
//   #define WORD(name) ...
//   PGMIO_PCF_PARAMETER_WORDS(WORD)
// clang-format off
#define PGMIO_PCF_PARAMETER_WORDS(X) \
    X(vcc) \
    X(vpd) \
    X(vpg) \
    X(vcc_siid) \
    X(vmarg_siid) \
    X(vpd_siid) \
    X(vpg_siid) \
    X(vcc_examine) \
    X(vmarg_examine) \
    X(vpd_examine) \
    X(vpg_examine) \
    X(vcc_low_verify) \
    X(vmarg_low_verify) \
    X(vmarg_low_verify2) \
    X(vpd_low_verify) \
    X(vpg_low_verify) \
    X(vcc_high_verify) \
    X(vmarg_high_verify) \
    X(vmarg_high_verify2) \
    X(vpd_high_verify) \
    X(vpg_high_verify) \
    X(vcc_blank_check) \
    X(vmarg_blank_check) \
    X(vmarg_blank_check2) \
    X(vpd_blank_check) \
    X(vpg_blank_check) \
    X(vcc_prog1_aim) \
    X(vmarg_prog1_aim) \
    X(vpd_prog1_aim) \
    X(vpg_prog1_aim) \
    X(vcc_prog1_challenge) \
    X(vmarg_prog1_challenge) \
    X(vpd_prog1_challenge) \
    X(vpg_prog1_challenge) \
    X(vcc_prog2_aim) \
    X(vmarg_prog2_aim) \
    X(vpd_prog2_aim) \
    X(vpg_prog2_aim) \
    X(vcc_prog2_challenge) \
    X(vmarg_prog2_challenge) \
    X(vpd_prog2_challenge) \
    X(vpg_prog2_challenge) \
    X(vcc_prog3_aim) \
    X(vmarg_prog3_aim) \
    X(vpd_prog3_aim) \
    X(vpg_prog3_aim) \
    X(vcc_prog3_challenge) \
    X(vmarg_prog3_challenge) \
    X(vpd_prog3_challenge) \
    X(vpg_prog3_challenge) \
    X(vcc_reprog_aim) \
    X(vmarg_reprog_aim) \
    X(vpd_reprog_aim) \
    X(vpg_reprog_aim) \
    X(vcc_reprog_challenge) \
    X(vmarg_reprog_challenge) \
    X(vpd_reprog_challenge) \
    X(vpg_reprog_challenge) \
    X(vcc_last_chance) \
    X(vmarg_last_chance) \
    X(vpd_last_chance) \
    X(vpg_last_chance) \
    X(vcc_final_verify) \
    X(vmarg_final_verify) \
    X(vmarg_final_verify2) \
    X(vpd_final_verify) \
    X(vpg_final_verify) \
    X(prog1_pulse_length) \
    X(prog1_min_pulses) \
    X(prog1_max_pulses) \
    X(prog1_abort_on_fail) \
    X(prog1_overpulse_add) \
    X(prog1_overpulse_mult) \
    X(prog1_overpulse_fail) \
    X(prog2_pulse_length) \
    X(prog2_min_pulses) \
    X(prog2_max_pulses) \
    X(prog2_abort_on_fail) \
    X(prog2_overpulse_add) \
    X(prog2_overpulse_mult) \
    X(prog2_overpulse_fail) \
    X(prog3_pulse_length) \
    X(prog3_min_pulses) \
    X(prog3_max_pulses) \
    X(prog3_abort_on_fail) \
    X(prog3_overpulse_add) \
    X(prog3_overpulse_mult) \
    X(prog3_overpulse_fail) \
    X(reprog_pulse_length) \
    X(reprog_min_pulses) \
    X(reprog_max_pulses) \
    X(reprog_abort_on_fail) \
    X(reprog_overpulse_add) \
    X(reprog_overpulse_mult) \
    X(reprog_overpulse_fail) \
    X(prog_passes) \
    X(max_remedial_passes) \
    X(security_pulse_length) \
    X(security_pulse_count) \
    X(security_type) \
    X(vhh_walk_min) \
    X(vhh_walk_max) \
    X(walkout_delay) \
    X(lp3_ok) \
    X(turbo_detect) \
    X(margin_mode_type) \
    X(jedec_table) \
    X(exception_table) \
    X(device_technology) \
    X(bulk_prog_pulse_length) \
    X(bulk_prog_max_pulses) \
    X(bulk_prog_abort_on_fail) \
    X(bulk_erase_pulse_length) \
    X(bulk_erase_max_pulses) \
    X(bulk_erase_abort_on_fail)
// clang-format on

// One parameter set: programming voltages, pulse lengths and counts per
// programming stage. Its members carry no m_ prefix.
class PGMIO_EXPORT PGMIO_PCF_PARAMETERS {
    PGMIO_PERSISTENT_RECORD(PGMIO_PCF_PARAMETERS);

    static constexpr uint32_t N_WORDS = 115;

    // Every member 0.
    PGMIO_PCF_PARAMETERS() = default;
    PGMIO_PCF_PARAMETERS(const PGMIO_PCF_PARAMETERS&) = default;
    PGMIO_PCF_PARAMETERS& operator=(const PGMIO_PCF_PARAMETERS&) = default;
    PGMIO_PCF_PARAMETERS& operator=(PGMIO_PCF_PARAMETERS&&) = default;

    bool operator==(const PGMIO_PCF_PARAMETERS&) const = default;

    // Word i (0 to 114) in record order; i must be below N_WORDS.
    uint16_t& word(uint32_t i);
    uint16_t word(uint32_t i) const;

    uint32_t flags = 0;
#define PGMIO_PCF_PARAMETER_MEMBER(name) uint16_t name = 0;
    PGMIO_PCF_PARAMETER_WORDS(PGMIO_PCF_PARAMETER_MEMBER)
#undef PGMIO_PCF_PARAMETER_MEMBER
};

using PGMIO_PCF_FIELD_LIST = std::vector<PGMIO_PCF_FIELD*>;
using PGMIO_PCF_EXCEP_LIST = std::vector<PGMIO_PCF_EXCEP*>;
using PGMIO_PCF_JEDEC_LIST = std::vector<PGMIO_PCF_JEDEC*>;
using PGMIO_PCF_OPTIONS_LIST = std::vector<PGMIO_PCF_OPTIONS*>;
using PGMIO_USERCODE_LIST = std::vector<PGMIO_USERCODE_INFO*>;
using PGMIO_GALLOCH_CONSTANTS_LIST = std::vector<PGMIO_GALLOCH_CONSTANTS*>;
using PGMIO_CFI_CONSTANTS_LIST = std::vector<PGMIO_CFI_CONSTANTS*>;
using PGMIO_SOC_IOCSR_LIST = std::vector<PGMIO_SOC_IOCSR_INFO*>;
// Container tags of one file kind, in writing order.
using PGMIO_PTAG_LIST = std::deque<uint16_t>;
// File kind (lower case, such as "pof") to its tag list.
using PGMIO_PTAG_LIST_MAP = std::map<std::string, PGMIO_PTAG_LIST>;

// One programming-control record of a device.
class PGMIO_EXPORT PGMIO_PCF_FILE_INFO {
    PGMIO_PERSISTENT_RECORD(PGMIO_PCF_FILE_INFO);

    // Every count, mask and number 0, no lists or arrays, an empty tag-list
    // map, m_enable_f2p true.
    PGMIO_PCF_FILE_INFO() = default;
    // Deep copies (see the file comment); assignment to itself keeps the
    // record as it is.
    PGMIO_PCF_FILE_INFO(const PGMIO_PCF_FILE_INFO& other);
    PGMIO_PCF_FILE_INFO& operator=(const PGMIO_PCF_FILE_INFO& other);
    ~PGMIO_PCF_FILE_INFO();

    // --- Members as stored --------------------------------------------------
    uint16_t get_n_fields() const { return m_n_fields; }
    uint16_t get_n_sid_values() const { return m_n_sid_values; }
    uint16_t get_n_exceptions() const { return m_n_exceptions; }
    uint16_t get_n_jedec_fields() const { return m_n_jedec_fields; }
    uint16_t get_sid_length() const { return m_sid_length; }
    uint16_t get_sequence_length() const { return m_sequence_length; }
    uint16_t get_flags() const { return m_flags; }
    PGMIO_PCF_FIELD_LIST* get_data_fields() const { return m_data_fields; }
    PGMIO_PCF_EXCEP_LIST* get_exception_list() const { return m_exception_list; }
    PGMIO_PCF_JEDEC_LIST* get_jedec_list() const { return m_jedec_list; }
    PGMIO_PCF_OPTIONS_LIST* get_options_list() const { return m_options_list; }
    uint16_t* get_sid_values() const { return m_sid_values; }
    uint16_t* get_sequence() const { return m_sequence; }
    PGMIO_PCF_PARAMETERS* get_pcf_parameters() const { return m_parameters; }
    uint32_t get_n_options_bits() const { return m_n_option_bits; }
    uint32_t get_jtag_idcode() const { return m_jtag_idcode; }
    uint32_t get_jtag_idmask() const { return m_jtag_idmask; }
    uint32_t get_prog_mode_mask() const { return m_prog_mode_mask; }
    uint32_t get_virtual_prog_mode_mask() const { return m_virtual_prog_mode_mask; }
    uint64_t get_kvt_file_mask() const { return m_kvt_file_mask; }
    bool is_1532_compliant() const { return m_1532_compliant; }
    bool get_enable_f2p() const { return m_enable_f2p; }
    bool compression_supported() const { return m_cmp_supported; }
    uint16_t get_lutram_map_size() const { return m_n_lutram_map; }
    int32_t* get_lutram_map_offset() const { return m_lutram_map_offset; }
    uint16_t get_soc_iocsr_segment_count() const { return m_n_soc_iocsr_segment_count; }
    PGMIO_SOC_IOCSR_LIST* get_soc_iocsr_start_index() const { return m_soc_iocsr_infos; }

    PGMIO_DEVICE_CONSTANTS* get_device_constants() const { return m_device_constants; }
    PGMIO_JTAG_CONSTANTS* get_jtag_constants() const { return m_jtag_constants; }
    PGMIO_F2P_CONSTANTS* get_f2p_constants() const { return m_f2p_constants; }
    PGMIO_SPARE_ROW_CONSTANTS* get_spare_row_constants() const { return m_spare_row_constants; }
    PGMIO_RENDLE_CONSTANTS* get_rendle_constants() const { return m_rdl_constants; }
    PGMIO_INTERNAL_FLASH_CONSTANTS* get_internal_flash_constants() const { return m_internal_flash_constant; }
    PGMIO_ARM_REDUNDANCY* get_redundancy_info() const { return m_redundancy_info; }
    PGMIO_ASC_INFO* get_asc_info() const { return m_asc_info; }
    PGMIO_PRESERVATION_INFO* get_preservation_info() const { return m_strict_preservation_info; }
    PGMIO_ERAM_LOCATIONS* get_eram_locations() const { return m_eram_locations; }
    uint16_t get_n_eram_locations() const { return m_n_eram_locations; }
    PGMIO_USERCODE_LIST* get_usercode_list() const { return m_usercode_list; }
    PGMIO_GALLOCH_CONSTANTS_LIST* get_galloch_constants_list() const { return m_galloch_constants; }
    PGMIO_CFI_CONSTANTS_LIST* get_cfi_constants_list() const { return m_cfi_constants; }

    // --- Plain setters --------------------------------------------------------
    void set_n_fields(uint16_t n) { m_n_fields = n; }
    void set_n_sid_values(uint16_t n) { m_n_sid_values = n; }
    void set_n_exceptions(uint16_t n) { m_n_exceptions = n; }
    void set_n_jedec_fields(uint16_t n) { m_n_jedec_fields = n; }
    void set_sid_length(uint16_t n) { m_sid_length = n; }
    void set_sequence_length(uint16_t n) { m_sequence_length = n; }
    void set_flags(uint16_t flags) { m_flags = flags; }
    void set_n_options_bits(uint32_t n) { m_n_option_bits = n; }
    void set_jtag_idcode(uint32_t idcode) { m_jtag_idcode = idcode; }
    void set_jtag_idmask(uint32_t idmask) { m_jtag_idmask = idmask; }
    void set_prog_mode_mask(uint32_t mask, uint32_t virtual_mask) {
        m_prog_mode_mask = mask;
        m_virtual_prog_mode_mask = virtual_mask;
    }
    void set_kvt_file_mask(uint64_t mask) { m_kvt_file_mask = mask; }
    void set_1532_compliant(bool on) { m_1532_compliant = on; }
    void set_enable_f2p(bool on) { m_enable_f2p = on; }
    void set_compression_support(bool on) { m_cmp_supported = on; }
    void set_size_of_shift_register(int32_t size) { m_size_of_shift_register = size; }
    void set_n_eram_locations(uint16_t n) { m_n_eram_locations = n; }

    // --- Setters that take over their argument (new / new[]) --------------
    void set_pcf_field_list(PGMIO_PCF_FIELD_LIST* list);
    void set_pcf_excep_list(PGMIO_PCF_EXCEP_LIST* list);
    void set_pcf_jedec_list(PGMIO_PCF_JEDEC_LIST* list);
    void set_options_list(PGMIO_PCF_OPTIONS_LIST* list);
    void set_parameters(PGMIO_PCF_PARAMETERS* parameters);
    void set_sequence(uint16_t* sequence);
    void set_sid_values(uint16_t* sid_values);
    void set_redundancy_info(PGMIO_ARM_REDUNDANCY* info);
    void set_preservation_info(PGMIO_PRESERVATION_INFO* info);
    // A record that already holds on-chip flash constants is an internal
    // error.
    void set_internal_flash_constants(PGMIO_INTERNAL_FLASH_CONSTANTS* constants);
    // A missing argument is an internal error.
    void set_spare_row_constants(PGMIO_SPARE_ROW_CONSTANTS* constants);

    // --- Setters that copy their argument (the caller keeps it) -------------
    void set_ptag_list(PGMIO_PTAG_LIST_MAP map);
    // A new n x n table, zero-filled, then copied row by row from values
    // (when given); n 0 leaves no table. A negative n is an internal error.
    void set_data_position_table(const int32_t* values, int32_t n);
    // Each missing argument is an internal error.
    void set_device_constants(PGMIO_DEVICE_CONSTANTS* constants);
    // A new 67-entry table: copies of the argument's codes, or two-bit
    // all-ones codes when it has none.
    void set_jtag_constants(PGMIO_JTAG_CONSTANTS* constants);
    void set_f2p_constants(PGMIO_F2P_CONSTANTS* constants);
    void set_rendle_constants(PGMIO_RENDLE_CONSTANTS* constants);
    void set_asc_info(PGMIO_ASC_INFO* info);
    void set_cfi_constants(PGMIO_CFI_CONSTANTS_LIST* list);
    void set_galloch_constants(PGMIO_GALLOCH_CONSTANTS_LIST* list);
    void set_usercode_list(PGMIO_USERCODE_LIST* list);
    // m_n_eram_locations copies of the given records; the count must be set
    // first.
    void set_eram_locations(const PGMIO_ERAM_LOCATIONS* locations);
    // n copies of the given offsets; n 0 is an internal error.
    void set_lutram_map_offset(uint16_t n, const int32_t* offsets);
    // n segments (ranges[2i], ranges[2i + 1], continuity[i]); n 0 or missing
    // ranges are internal errors.
    void set_soc_iocsr_infos(uint16_t n, const uint32_t* ranges, const bool* continuity);

    // --- Queries ------------------------------------------------------------
    // m_n_rows * 65536 + m_n_cols of the first data field. Without data
    // fields: std::out_of_range.
    uint32_t get_device_bit_count() const;
    // The same value v, or v << 32 when the first field's m_flags is 0x1000.
    // The flag changes nothing.
    uint64_t get_device_bit_count(bool flag) const;
    // Sum of m_size over the option entries (0 without any); a sum that is
    // not a multiple of 8 is an internal error.
    uint32_t get_size_of_option_register() const;
    int32_t get_size_of_shift_register() const { return m_size_of_shift_register; }
    // The device-information name of the family (or the F2P constants' name
    // when it has none), replaced by the configuration device that the
    // family's scheme calls for.
    void get_default_cfg_dev(DEV_FAMILY_ENUM family, PGMIO_CONFIG_SCHEME scheme, std::string* name) const;
    // A copy of the tag list of the file kind (case ignored); empty for a
    // kind the record does not hold.
    PGMIO_PTAG_LIST get_ptag_list(std::string kind) const;
    // m_gia_mask of the first GIA mask whose m_index is above index; none is
    // an internal error.
    uint32_t get_gia_mask(uint32_t index) const;
    // The constants of a silicon id (0xFFFFFFFF / 0xFFFF: the first); no such
    // element is an internal error.
    const PGMIO_CFI_CONSTANTS* get_cfi_constants(uint32_t siid) const;
    const PGMIO_GALLOCH_CONSTANTS* get_galloch_constants(uint16_t siid) const;
    // Block arithmetic on the first configuration-flash constants (internal
    // error without them).
    bool check_for_flash_boundry(DEV_FAMILY_ENUM family, uint32_t address) const;
    uint32_t get_next_physical_flash_block(uint32_t address) const;
    uint32_t get_local_upd_page1_top_addr(bool flag, uint32_t start, uint32_t end) const;
    // Entry (row, column) of the data-position table, both from 1 to N
    // (internal error outside); -100 without a table.
    int32_t get_data_position(int32_t row, int32_t column) const;

    // --- Members, in persisted order ------------------------------------------
    uint16_t m_n_fields = 0;
    uint16_t m_n_sid_values = 0;  // parameter sets and silicon-id groups
    uint16_t m_n_exceptions = 0;
    uint16_t m_n_jedec_fields = 0;
    uint16_t m_sid_length = 0;  // silicon-id words per parameter set
    uint16_t m_sequence_length = 0;
    uint16_t m_flags = 0;
    PGMIO_PCF_FIELD_LIST* m_data_fields = nullptr;
    uint16_t* m_sid_values = nullptr;  // m_n_sid_values * m_sid_length words
    PGMIO_PCF_PARAMETERS* m_parameters = nullptr;  // m_n_sid_values sets
    PGMIO_F2P_CONSTANTS* m_f2p_constants = nullptr;
    PGMIO_SPARE_ROW_CONSTANTS* m_spare_row_constants = nullptr;
    PGMIO_JTAG_CONSTANTS* m_jtag_constants = nullptr;
    PGMIO_DEVICE_CONSTANTS* m_device_constants = nullptr;
    PGMIO_PCF_EXCEP_LIST* m_exception_list = nullptr;
    PGMIO_PCF_JEDEC_LIST* m_jedec_list = nullptr;
    uint16_t* m_sequence = nullptr;  // m_sequence_length words
    PGMIO_PCF_OPTIONS_LIST* m_options_list = nullptr;
    int32_t m_data_position_table_size = 0;  // N
    int32_t m_size_of_shift_register = 0;
    int32_t* m_data_position_table = nullptr;  // N * N, row by row
    PGMIO_PTAG_LIST_MAP m_pgmio_ptag_list_map;
    uint32_t m_prog_mode_mask = 0;  // bit n: configuration scheme n
    uint32_t m_virtual_prog_mode_mask = 0;
    uint64_t m_kvt_file_mask = 0;
    bool m_1532_compliant = false;
    bool m_enable_f2p = true;
    bool m_cmp_supported = false;
    PGMIO_USERCODE_LIST* m_usercode_list = nullptr;
    PGMIO_GALLOCH_CONSTANTS_LIST* m_galloch_constants = nullptr;
    PGMIO_CFI_CONSTANTS_LIST* m_cfi_constants = nullptr;
    PGMIO_ERAM_LOCATIONS* m_eram_locations = nullptr;  // m_n_eram_locations records
    uint16_t m_n_eram_locations = 0;
    uint32_t m_n_option_bits = 0;
    uint32_t m_jtag_idcode = 0;
    uint32_t m_jtag_idmask = 0;
    PGMIO_ASC_INFO* m_asc_info = nullptr;
    PGMIO_ARM_REDUNDANCY* m_redundancy_info = nullptr;
    PGMIO_RENDLE_CONSTANTS* m_rdl_constants = nullptr;
    PGMIO_INTERNAL_FLASH_CONSTANTS* m_internal_flash_constant = nullptr;
    uint16_t m_n_lutram_map = 0;
    int32_t* m_lutram_map_offset = nullptr;  // m_n_lutram_map offsets
    uint16_t m_n_soc_iocsr_segment_count = 0;
    PGMIO_SOC_IOCSR_LIST* m_soc_iocsr_infos = nullptr;
    PGMIO_PRESERVATION_INFO* m_strict_preservation_info = nullptr;

private:
    void release();
    void swap(PGMIO_PCF_FILE_INFO& other) noexcept;
};

#undef PGMIO_PERSISTENT_RECORD
