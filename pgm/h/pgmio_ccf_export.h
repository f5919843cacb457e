// Exported classes of the conversion setup.
//
// PGMIO_MURMEL_DATA: the process-wide usage-report record of what the last
// conversion did (configuration device, configuration scheme, one short
// record per converted device, page number, two outcome flags). The
// conversion road fills it; nothing inside vellum reads it back: the getters
// are for the suite's tools that send the usage report. Defined in
// pgm/pgmio/setup/pgmio_cof_murmel.cpp.
//
// PGMIO_DVQ_ADVANCED_OPTIONS: the eight advanced conversion options a setup
// file may carry, and the bridge to the developer settings of the settings
// store that the engine and the flash-image writer read (commit writes them,
// init reads them back). Defined in pgm/pgmio/setup/pgmio_cof_advanced.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "pgmio_enums.h"
#include "pgmio_export.h"

class PGMIO_EXPORT PGMIO_MURMEL_DATA {
public:
    // One converted device: its display name (at most 31 characters, NUL
    // terminated; "None" for a null or empty name) and eight flags, the first
    // in bit 0. What the flags stand for is fixed by the code that makes the
    // records.
    struct DEVICE_DATA {
        char m_device_name[32] = {};
        uint8_t m_flags = 0;
    };

    static constexpr const char* S_NONE_STR = "None";

    // The one record, made on first use (safely when threads race) and
    // destroyed at process exit.
    static PGMIO_MURMEL_DATA* get_instance();

    // Fills `record` with `name` and the eight flags (flag 1 in bit 0).
    static void fill_device_record(DEVICE_DATA* record, const char* name, bool flag1, bool flag2, bool flag3,
                                   bool flag4, bool flag5, bool flag6, bool flag7, bool flag8);

    // Copies at most 31 characters of `name`; null or empty stores "None".
    void set_cfg_device_name(const char* name);
    const char* get_cfg_device_name() const { return m_cfg_device_name; }

    // A scheme outside 0..24 is stored as 25 (not set or not valid).
    void set_config_scheme(PGMIO_CONFIG_SCHEME scheme);
    PGMIO_CONFIG_SCHEME get_config_scheme() const { return m_config_scheme; }
    // The scheme's display name; the empty text for 25.
    const char* get_config_scheme_str() const;

    void set_page_number(int number) { m_page_number = number; }
    unsigned get_page_number() const { return static_cast<unsigned>(m_page_number); }
    void set_successful_conversion(bool on) { m_successful_conversion = on; }
    bool get_successful_conversion() const { return m_successful_conversion; }
    void set_advanced_options(bool on) { m_advanced_options = on; }
    bool get_advanced_options() const { return m_advanced_options; }

    // The device records. Callers append records made with new; the record
    // owns and deletes them.
    std::deque<DEVICE_DATA*>* get_device_data_list() { return m_device_data_list; }
    size_t get_n_devices() const { return m_device_data_list->size(); }

    PGMIO_MURMEL_DATA(const PGMIO_MURMEL_DATA&) = delete;
    PGMIO_MURMEL_DATA& operator=(const PGMIO_MURMEL_DATA&) = delete;

private:
    PGMIO_MURMEL_DATA();
    ~PGMIO_MURMEL_DATA();

    bool m_successful_conversion = false;
    bool m_advanced_options = false;
    char m_cfg_device_name[32] = {};
    int32_t m_page_number = 0;
    PGMIO_CONFIG_SCHEME m_config_scheme = PGMIO_CS_ILLEGAL;
    std::deque<DEVICE_DATA*>* m_device_data_list;
};

class PGMIO_EXPORT PGMIO_DVQ_ADVANCED_OPTIONS {
public:
    // Values that leave a setting as it is (commit does not write it).
    static constexpr int32_t KEEP_CHECK_STATE = 2;
    static constexpr int32_t KEEP_PLC_ADJUSTMENT = 0;
    static constexpr int32_t KEEP_PAD_BYTES = -1;
    static constexpr int32_t KEEP_BITSLICE_PRE_PADDING = 1;
    // A dummy-clock byte holds the count in its low 4 bits; bit 7 marks it
    // set (only then is it committed). The setup-file reader stores the
    // count with bits 6 and 7.
    static constexpr uint8_t DUMMY_CLK_SET = 0x80;
    static constexpr uint8_t DUMMY_CLK_FROM_FILE = 0xC0;

    // The keep values (the LCVS ID check on), then a first init, which only
    // reloads the settings file and switches the engine-side gate off.
    PGMIO_DVQ_ADVANCED_OPTIONS();
    // Reloads the settings file unless "PGMIO_USING_DVQ_ADVANCED_OPTIONS" is
    // on, so values an unused record committed do not linger.
    ~PGMIO_DVQ_ADVANCED_OPTIONS();

    PGMIO_DVQ_ADVANCED_OPTIONS(const PGMIO_DVQ_ADVANCED_OPTIONS&) = default;
    PGMIO_DVQ_ADVANCED_OPTIONS& operator=(const PGMIO_DVQ_ADVANCED_OPTIONS&) = default;

    // After the first call: reads every option from the settings store when
    // "PGMIO_USING_DVQ_ADVANCED_OPTIONS" is on; otherwise changes nothing.
    void init();
    // Reloads the settings file and writes each option that is not at its
    // keep value; "PGMIO_USING_DVQ_ADVANCED_OPTIONS" tells whether any was.
    void commit();

    int32_t get_ignore_lcvs_id_check_state() const { return m_ignore_lcvs_id_check_state; }
    void set_ignore_lcvs_id_check_state(int state) { m_ignore_lcvs_id_check_state = state; }
    int32_t get_ignore_condone_checks_state() const { return m_ignore_condone_checks_state; }
    void set_ignore_condone_checks_state(int state) { m_ignore_condone_checks_state = state; }
    int32_t get_plc_adjustment() const { return m_plc_adjustment; }
    void set_plc_adjustment(int value) { m_plc_adjustment = value; }
    int32_t get_n_post_chain_bitstream_pad_bytes() const { return m_n_post_chain_pad_bytes; }
    void set_n_post_chain_bitstream_pad_bytes(int n) { m_n_post_chain_pad_bytes = n; }
    int32_t get_n_post_device_bitstream_pad_bytes() const { return m_n_post_device_pad_bytes; }
    void set_n_post_device_bitstream_pad_bytes(int n) { m_n_post_device_pad_bytes = n; }
    int32_t get_bitslice_pre_padding() const { return m_bitslice_pre_padding; }
    void set_bitslice_pre_padding(int value) { m_bitslice_pre_padding = value; }
    uint8_t get_asc_asx1_dummy_clk() const { return m_asx1_dummy_clk; }
    void set_asc_asx1_dummy_clk(unsigned char value) { m_asx1_dummy_clk = value; }
    uint8_t get_asc_asx4_dummy_clk() const { return m_asx4_dummy_clk; }
    void set_asc_asx4_dummy_clk(unsigned char value) { m_asx4_dummy_clk = value; }

private:
    bool m_initialised = false;
    int32_t m_ignore_lcvs_id_check_state = 1;
    int32_t m_ignore_condone_checks_state = KEEP_CHECK_STATE;
    int32_t m_plc_adjustment = KEEP_PLC_ADJUSTMENT;
    int32_t m_n_post_chain_pad_bytes = KEEP_PAD_BYTES;
    int32_t m_n_post_device_pad_bytes = KEEP_PAD_BYTES;
    int32_t m_bitslice_pre_padding = KEEP_BITSLICE_PRE_PADDING;
    uint8_t m_asx1_dummy_clk = 0;
    uint8_t m_asx4_dummy_clk = 0;
};
