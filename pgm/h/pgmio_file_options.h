// Output-file options of one conversion and the two value types beneath
// them: PGMIO_OPTION, one programming option value keyed
// by PGMIO_PCF_OPTIONS_ENUM and held as a PGM_BIT_ARRAY, and PGMIO_FREQUENCY,
// a frequency text with its unit read through timecalc.
//
// Widths: the original interface's "unsigned long" is uint32_t and "long"
// int32_t. The
// PGMIO_OPTION constructors (key, bool, n), (key, uint32_t, n) and
// (key, const unsigned char*, n) stay distinct, as do the two
// set_option_value overloads, so a bare 0 or 5 does not compile: words are
// written 0x12345678u, flags true/false.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_enums.h"
#include "pgmio_export.h"

// One option value with its key. The bits sit in one PGM_BIT_ARRAY whatever type they came from,
// and the implicit conversions below let the receiving type choose how they are read back. The
// value and its width therefore travel together, and a caller needs no separate type tag.
class PGMIO_EXPORT PGMIO_OPTION {
public:
    PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM key, bool flag, unsigned int n_bits);
    PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM key, uint32_t word, unsigned int n_bits);
    // The count is in bits, not bytes, so a 10-bit value needs a buffer of 2 bytes.
    PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM key, const unsigned char* bytes, unsigned int n_bits);
    PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM key, const PGM_BIT_ARRAY& bits);
    PGMIO_OPTION(const PGMIO_OPTION& other);
    ~PGMIO_OPTION();

    PGMIO_OPTION& operator=(const PGMIO_OPTION& other);
    PGMIO_OPTION& operator=(const PGM_BIT_ARRAY& bits);
    PGMIO_OPTION& operator=(uint32_t word);
    // A raw pointer assigned to an option also lands here, because a pointer converts to bool but
    // not to uint32_t. Wrap byte data in a PGM_BIT_ARRAY, or pass it to set_data with its bit
    // count.
    PGMIO_OPTION& operator=(bool flag);

    // Being implicit, this conversion also wins for a signed int target: bool to int is a
    // promotion, while uint32_t to int is a conversion. So "int v = option" gives 0 or 1 even for
    // a stored word of 5. Read words into a uint32_t, which matches the next operator exactly.
    operator bool() const;
    operator uint32_t() const;
    operator PGM_BIT_ARRAY() const;
    operator unsigned char*() const;
    // "!option" calls this operator rather than negating operator bool, and the result is a
    // PGM_BIT, not a bool. Changes to how either one reads the bits must keep the two in
    // agreement.
    PGM_BIT operator!() const;

    PGMIO_PCF_OPTIONS_ENUM get_option() const { return m_option; }
    // Changes the key alone; the bits and their width stay as they were.
    void set_option(PGMIO_PCF_OPTIONS_ENUM key) { m_option = key; }
    uint32_t n_bits() const { return m_value.n_bits(); }

    void set_data(uint32_t word);
    // Takes a non-const char buffer, unlike the constructor from bytes, and again counts bits.
    void set_data(char* bytes, unsigned int n_bits);
    void set_data(bool flag);

private:
    PGMIO_PCF_OPTIONS_ENUM m_option = PGMIO_PCF_OPTIONS_ENUM(0);
    PGM_BIT_ARRAY m_value;
};

// Keeps the text as its only state, so the MHz and kHz figures are worked out from it and cannot
// drift apart from it. The constructor is explicit, which stops a plain string from silently
// becoming a frequency in a call.
class PGMIO_EXPORT PGMIO_FREQUENCY {
public:
    explicit PGMIO_FREQUENCY(std::string text);
    PGMIO_FREQUENCY(const PGMIO_FREQUENCY& other);
    PGMIO_FREQUENCY(PGMIO_FREQUENCY&& other) noexcept;
    PGMIO_FREQUENCY& operator=(const PGMIO_FREQUENCY& other);
    // With a noexcept move, a std::vector of these moves its elements when it grows instead of
    // copying each text.
    PGMIO_FREQUENCY& operator=(PGMIO_FREQUENCY&& other) noexcept;
    ~PGMIO_FREQUENCY();

    const std::string& get_text() const { return m_text; }
    double get_freq_in_mhz() const;
    double get_freq_in_khz() const;
    bool check_valid_freq(double limit_mhz) const;

private:
    std::string m_text;
};

// The three flags carry no meaning in their names, so they are matched by position with the
// arguments of set_rmt_upt_options.
struct PGMIO_RU_OPTIONS {
    unsigned char update_mode = 0;
    bool flag_1 = false;
    bool flag_2 = false;
    bool flag_3 = false;
    uint32_t data_size = 0;
};

struct PGMIO_SVF_OPTIONS {
    // Starts at 1 and has no parameter in set_svf_options. As get_svf_options hands out a const
    // pointer, outside code can read this field but not write it.
    uint32_t automatic = 1;
    int32_t operation = 0;
    int32_t voltage = 0;
    int32_t tck_hz = 0;
    bool blank_check = false;
    bool skip_sram_config = false;
};

// The starting values are mixed: both pull-up flags, auto_reconfigure, use_ssmclk,
// rpd_little_endian and disable_test start true, the other flags false. Reset a record by
// assigning a fresh one. Clearing its memory would lose those defaults and corrupt the string
// member.
struct DSET_MK_DEV_OPTIONS_INFO {
    uint32_t por = 0;
    bool io_pullup = true;
    bool spi_io_pullup = true;
    bool auto_reconfigure = true;
    bool isp_source = false;
    bool secured_jtag = false;
    bool verify_protect = false;
    bool epof = false;
    bool watchdog_enabled = false;
    uint32_t watchdog_value = 0;
    bool spi = false;
    // Kept apart from the address because 0 is both the address's starting value and a possible
    // address; only this flag tells the two cases apart.
    bool fallback_enabled = false;
    uint32_t fallback_address = 0;
    bool use_ssmclk = true;
    int32_t ufm_source = 0;
    std::string ufm_filepath;
    // RPD files of the on-die flash are written little endian. Kept after
    // the UFM path so the option-bit fields before it and the two test
    // switches after it stay where the image's option bits expect them.
    bool rpd_little_endian = true;
    // This and disable_test are independent fields that start as opposites. Writing one does not
    // update the other, so code that changes the choice has to set both.
    bool enable_test = false;
    bool disable_test = true;
};

// Gathers the choices of one conversion in two forms: plain fields with inline accessors, which
// store what they are given without checks, and a list of PGMIO_OPTION values reached by key
// through set_option_value and get_option_value. Grouped settings are lent out as pointers into
// this object, so they are valid only while it lives.
class PGMIO_EXPORT PGMIO_FILE_OPTIONS {
public:
    PGMIO_FILE_OPTIONS();
    // Virtual, so deleting a derived object through a pointer to this class also runs the derived
    // destructor.
    virtual ~PGMIO_FILE_OPTIONS();

// Makes a getter and a setter from one name: create_pof_file gives create_pof_file(),
// set_create_pof_file(bool) and a use of m_create_pof_file. The field itself is not made here, so
// a new flag needs both a macro line and a field declared by hand in the private part.
#define PGMIO_FILE_OPTIONS_FLAG(name)                    \
    bool name() const { return m_##name; }               \
    void set_##name(bool value) { m_##name = value; }
    // Each flag stands alone, and setting one neither sets nor clears another. For example,
    // create_jam_file and create_cfg_jam_file can both be on.
    PGMIO_FILE_OPTIONS_FLAG(create_pof_file)
    PGMIO_FILE_OPTIONS_FLAG(create_pld_pof_file)
    PGMIO_FILE_OPTIONS_FLAG(create_ttf_file)
    PGMIO_FILE_OPTIONS_FLAG(create_rbf_file)
    PGMIO_FILE_OPTIONS_FLAG(create_fif_file)
    PGMIO_FILE_OPTIONS_FLAG(create_dat_file)
    PGMIO_FILE_OPTIONS_FLAG(create_pfl_file)
    PGMIO_FILE_OPTIONS_FLAG(create_jam_file)
    PGMIO_FILE_OPTIONS_FLAG(create_jbc_file)
    PGMIO_FILE_OPTIONS_FLAG(create_svf_file)
    PGMIO_FILE_OPTIONS_FLAG(create_isc_file)
    PGMIO_FILE_OPTIONS_FLAG(create_lcvs_bin_file)
    PGMIO_FILE_OPTIONS_FLAG(create_hiof_file)
    PGMIO_FILE_OPTIONS_FLAG(create_ppb_file)
    PGMIO_FILE_OPTIONS_FLAG(create_signature_file)
    PGMIO_FILE_OPTIONS_FLAG(create_cfg_jam_file)
    PGMIO_FILE_OPTIONS_FLAG(create_cfg_jbc_file)
    PGMIO_FILE_OPTIONS_FLAG(create_cfg_svf_file)
    PGMIO_FILE_OPTIONS_FLAG(create_cfg_isc_file)
    PGMIO_FILE_OPTIONS_FLAG(create_hex_file)
    PGMIO_FILE_OPTIONS_FLAG(create_hexpof_file)
    PGMIO_FILE_OPTIONS_FLAG(create_flhex_file)
    PGMIO_FILE_OPTIONS_FLAG(create_galloch_hex)
    PGMIO_FILE_OPTIONS_FLAG(create_cfi_hex)
    PGMIO_FILE_OPTIONS_FLAG(create_asc_hex)
    PGMIO_FILE_OPTIONS_FLAG(create_psof_file)
    PGMIO_FILE_OPTIONS_FLAG(create_sof_file)
    PGMIO_FILE_OPTIONS_FLAG(create_sbi_file)
    PGMIO_FILE_OPTIONS_FLAG(create_sof_rpd_file)
#undef PGMIO_FILE_OPTIONS_FLAG

    bool allow_partial_frame() const { return m_allow_partial_frame; }
    // The setter shares the getter's name and is told apart by its argument, so there is no set_
    // form to search for.
    void allow_partial_frame(bool value) { m_allow_partial_frame = value; }
    bool get_ignore_prog_mode_check() const { return m_ignore_prog_mode_check; }
    void set_ignore_prog_mode_check(bool value) { m_ignore_prog_mode_check = value; }
    bool get_on_chip_compression() const { return m_on_chip_compression; }
    void set_on_chip_compression(bool value) { m_on_chip_compression = value; }
    bool get_use_auto_usercode() const { return m_use_auto_usercode; }
    void set_use_auto_usercode(bool value) { m_use_auto_usercode = value; }
    bool get_use_eprom_auto_usercode() const { return m_use_eprom_auto_usercode; }
    void set_use_eprom_auto_usercode(bool value) { m_use_eprom_auto_usercode = value; }
    bool get_use_gz_compression() const { return m_use_gz_compression; }
    void set_use_gz_compression(bool value) { m_use_gz_compression = value; }

    bool hex_address_count_up() const { return m_hex_address_count_up; }
    void set_hex_address_count_up(bool value) { m_hex_address_count_up = value; }
    bool is_increment_jtag_eprom() const { return m_increment_jtag_eprom; }
    void set_increment_jtag_eprom(bool value) { m_increment_jtag_eprom = value; }
    bool is_passive_bitslice_mode() const { return m_passive_bitslice_mode; }
    void set_passive_bitslice_mode(bool value) { m_passive_bitslice_mode = value; }
    bool is_rsu_upgrade() const { return m_rsu_upgrade; }
    void set_rsu_upgrade(bool value) { m_rsu_upgrade = value; }
    bool get_relative_address() const { return m_relative_address; }
    void set_relative_address(bool value) { m_relative_address = value; }
    bool is_disable_confdone_eprom() const { return m_disable_confdone_eprom; }

    uint32_t get_start_address() const { return m_start_address; }
    void set_start_address(uint32_t value) { m_start_address = value; }
    uint32_t get_puf_start_address() const { return m_puf_start_address; }
    void set_puf_start_address(uint32_t value) { m_puf_start_address = value; }
    uint32_t get_hex_start_address() const { return m_hex_start_address; }
    void set_hex_start_address(uint32_t value) { m_hex_start_address = value; }
    // This start and the size after it are stored unchecked as 32-bit numbers. Add them in 64 bits
    // when computing an end: 0xFFFF0000 + 0x20000 wraps to 0x10000 in uint32_t.
    uint32_t get_file_system_start_address() const { return m_file_system_start_address; }
    void set_file_system_start_address(uint32_t value) { m_file_system_start_address = value; }
    uint32_t get_file_system_size() const { return m_file_system_size; }
    void set_file_system_size(uint32_t value) { m_file_system_size = value; }

    PGMIO_CONFIG_SCHEME get_mode() const { return m_mode; }
    void set_mode(PGMIO_CONFIG_SCHEME mode) { m_mode = mode; }
    // This and set_use_asc_config are shortcuts that overwrite the same field as set_mode, so the
    // last call of the three wins and the earlier scheme is not remembered.
    void set_use_parallel_config() { m_mode = PGMIO_CS_FAST_PASSIVE_PARALLEL; }
    void set_use_asc_config() { m_mode = PGMIO_CS_ACTIVE_SERIAL; }

    uint8_t get_n_pof_files() const { return m_n_pof_files; }
    // The count is one byte wide, so a larger argument wraps before it is stored: 256 arrives as 0
    // and 300 as 44.
    void set_n_pof_files(unsigned char count) { m_n_pof_files = count; }

    // Replaces whatever the caller's string held; nothing is appended. get_hps_file_names works
    // the same way and hands back its list as the single string that was set.
    void get_configuration_eprom(std::string& name) const { name = m_configuration_eprom; }
    void set_configuration_eprom(const std::string& name) { m_configuration_eprom = name; }
    void get_hps_file_names(std::string& names) const { names = m_hps_file_names; }
    void set_hps_file_names(const std::string& names) { m_hps_file_names = names; }

    double get_clock_frequency() const { return m_clock_frequency; }
    double get_clock_divisor() const { return m_clock_divisor; }
    std::string get_clock_freq_string() const { return m_clock_freq_string; }
    // A numeric argument selects this overload and is taken as MHz, while a string selects the
    // next one and brings its own unit. The number and the text are separate fields, and the
    // getters return each as it stands without deriving one from the other.
    void set_clock_frequency(double mhz);
    void set_clock_frequency(std::string text);
    void set_clock_divisor(double divisor);

    const PGMIO_RU_OPTIONS* get_rmt_upt_options() const { return &m_rmt_upt_options; }
    // Three bools in a row mean the compiler cannot notice swapped arguments; keep the order of
    // the fields in PGMIO_RU_OPTIONS.
    void set_rmt_upt_options(unsigned char update_mode, bool flag_1, bool flag_2, bool flag_3,
                             unsigned int data_size);
    const PGMIO_SVF_OPTIONS* get_svf_options() const { return &m_svf_options; }
    void set_svf_options(int operation, int voltage, int32_t tck_hz, bool blank_check, bool skip_sram_config);
    // Unlike the two getters above, this returns a writable pointer, and callers change the record
    // in place. There is no setter, so no hook exists here to notice a change.
    DSET_MK_DEV_OPTIONS_INFO* get_internal_configuration_option() { return &m_internal_configuration_option; }

    void set_option_value(PGMIO_PCF_OPTIONS_ENUM key, uint32_t word);
    void set_option_value(PGMIO_PCF_OPTIONS_ENUM key, bool flag);
    // Returns an object, not a reference, so assigning to the result leaves the stored option
    // alone. Use set_option_value to change it.
    PGMIO_OPTION get_option_value(PGMIO_PCF_OPTIONS_ENUM key) const;

    // The setters from here on have no field of their own below, unlike the inline ones above.
    // Only the JTAG code has a getter of its own in this group.
    void set_data_width(unsigned int width);
    void set_prog_res(bool value);
    void set_use_internal_clock(bool value);
    void set_use_external_clock(bool value);
    void set_eprom_jtag_code(uint32_t code);
    uint32_t get_eprom_jtag_code() const;
    void set_low_voltage(bool value);
    void set_sclkdiv(uint32_t value);
    void set_cclkdiv(uint32_t value);
    void set_cclkdiv15(bool value);
    void set_cclkdiv25(bool value);
    // Separate from the gz and on-chip compression flags, whose inline setters touch just their
    // own fields.
    void set_use_compression(bool value);
    void set_clock_frequency_bits(uint32_t value);

protected:
    // The option list holds unique_ptr entries and could not be copied member by member. Deleting
    // the copy also leaves the class without a move, so pass it by pointer or reference.
    PGMIO_FILE_OPTIONS(const PGMIO_FILE_OPTIONS&) = delete;
    PGMIO_FILE_OPTIONS& operator=(const PGMIO_FILE_OPTIONS&) = delete;

private:
    // Owned through pointers, so an option keeps its address when the vector grows, and all are
    // freed with this object.
    std::vector<std::unique_ptr<PGMIO_OPTION>> m_option_values;
    bool m_create_pof_file = false;
    bool m_create_pld_pof_file = false;
    std::string m_configuration_eprom;
    std::string m_hps_file_names;
    bool m_increment_jtag_eprom = false;
    bool m_disable_confdone_eprom = false;
    bool m_create_ttf_file = false;
    bool m_create_rbf_file = false;
    bool m_create_fif_file = false;
    bool m_create_dat_file = false;
    bool m_create_pfl_file = false;
    bool m_create_jam_file = false;
    bool m_create_jbc_file = false;
    bool m_create_svf_file = false;
    bool m_create_isc_file = false;
    bool m_create_lcvs_bin_file = false;
    bool m_create_hiof_file = false;
    bool m_create_ppb_file = false;
    bool m_create_signature_file = false;
    bool m_create_cfg_jam_file = false;
    bool m_create_cfg_jbc_file = false;
    bool m_create_cfg_svf_file = false;
    bool m_create_cfg_isc_file = false;
    bool m_create_hex_file = false;
    bool m_create_hexpof_file = false;
    bool m_create_flhex_file = false;
    bool m_create_galloch_hex = false;
    bool m_create_cfi_hex = false;
    bool m_create_asc_hex = false;
    bool m_hex_address_count_up = false;
    uint32_t m_hex_start_address = 0;
    bool m_create_psof_file = false;
    bool m_create_sof_file = false;
    bool m_create_sbi_file = false;
    bool m_create_sof_rpd_file = false;
    bool m_rsu_upgrade = false;
    uint32_t m_start_address = 0;
    uint32_t m_puf_start_address = 0;
    uint32_t m_file_system_start_address = 0;
    uint32_t m_file_system_size = 0;
    // The one flag of this class whose initialiser is true; callers wanting absolute addresses
    // must turn it off.
    bool m_relative_address = true;
    bool m_passive_bitslice_mode = false;
    double m_clock_frequency = 12.0;
    std::string m_clock_freq_string = "10 MHz";
    double m_clock_divisor = 1.0;
    bool m_use_auto_usercode = false;
    bool m_use_eprom_auto_usercode = false;
    bool m_allow_partial_frame = false;
    bool m_ignore_prog_mode_check = false;
    bool m_use_gz_compression = false;
    bool m_on_chip_compression = false;
    // A reader that asks for the mode before any setter has run gets this scheme, not an "unset"
    // marker.
    PGMIO_CONFIG_SCHEME m_mode = PGMIO_CS_1BIT_PASSIVE_SERIAL;
    PGMIO_RU_OPTIONS m_rmt_upt_options;
    PGMIO_SVF_OPTIONS m_svf_options;
    DSET_MK_DEV_OPTIONS_INFO m_internal_configuration_option;
    uint8_t m_n_pof_files = 1;
};
