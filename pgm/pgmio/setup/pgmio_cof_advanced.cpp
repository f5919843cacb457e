// PGMIO_DVQ_ADVANCED_OPTIONS (see pgmio_ccf_export.h): the advanced options
// of a conversion setup and their bridge to the settings store.
//
// The engine and the flash-image writer read these options as developer
// settings, gated by "PGMIO_USING_DVQ_ADVANCED_OPTIONS"; commit puts a
// record's values there, init takes them back. The setup-file reader fills a
// record and the writer saves it; the output dispatch makes one per
// conversion.
#include "pgmio_ccf_export.h"

#include "pgmio_format.h"
#include "prefstore/prefstore.h"

namespace {

constexpr const char* k_using = "PGMIO_USING_DVQ_ADVANCED_OPTIONS";
constexpr const char* k_lcvs_id_check = "PGMIO_IGNORE_LCVS_ID_CHECK";
constexpr const char* k_condone_checks = "PGMIO_IGNORE_CONDONE_CHECKS";
constexpr const char* k_plc = "PGMIO_PLC_FINE_TUNING_KNOB";
constexpr const char* k_post_chain = "PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES";
constexpr const char* k_post_device = "PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES";
constexpr const char* k_bitslice = "PGMIO_BITSLICE_PRE_PADDING";
constexpr const char* k_asx1 = "PGMIO_ASx1_DUMMY_CLK";
constexpr const char* k_asx4 = "PGMIO_ASx4_DUMMY_CLK";

// Drops what was set in memory and reads the settings file again.
void reload_settings() {
    cfg_close_ini_file();
    cfg_read_ini_file();
}

}  // namespace

PGMIO_DVQ_ADVANCED_OPTIONS::PGMIO_DVQ_ADVANCED_OPTIONS() { init(); }

PGMIO_DVQ_ADVANCED_OPTIONS::~PGMIO_DVQ_ADVANCED_OPTIONS() {
    if (!cfg_is_on(k_using, false)) reload_settings();
}

void PGMIO_DVQ_ADVANCED_OPTIONS::init() {
    if (!m_initialised) {
        reload_settings();
        cfg_set_value("PGMW_USING_DVQ_ADVANCED_OPTIONS", "0");
        if (cfg_is_on("PGMW_ENABLE_DVQ_ADVANCED_OPTIONS", true))
            pgmio_debug(2, "Current INI file: %s", cfg_get_ini_file_path_name().c_str());
        m_initialised = true;
        return;
    }
    if (!cfg_is_on(k_using, false)) return;
    m_ignore_lcvs_id_check_state = cfg_is_on(k_lcvs_id_check, false) ? 1 : 0;
    m_ignore_condone_checks_state = cfg_is_on(k_condone_checks, false) ? 1 : 0;
    m_plc_adjustment = cfg_get_int_value(k_plc, KEEP_PLC_ADJUSTMENT);
    m_n_post_chain_pad_bytes = cfg_get_int_value(k_post_chain, KEEP_PAD_BYTES);
    m_n_post_device_pad_bytes = cfg_get_int_value(k_post_device, KEEP_PAD_BYTES);
    m_bitslice_pre_padding = cfg_get_int_value(k_bitslice, KEEP_BITSLICE_PRE_PADDING) != 0 ? 1 : 0;
    m_asx1_dummy_clk = static_cast<uint8_t>(cfg_get_int_value(k_asx1, 0) & 0x0F);
    m_asx4_dummy_clk = static_cast<uint8_t>(cfg_get_int_value(k_asx4, 0) & 0x0F);
}

void PGMIO_DVQ_ADVANCED_OPTIONS::commit() {
    reload_settings();
    bool written = false;
    auto write_state = [&](const char* name, int32_t state) {
        if (state == KEEP_CHECK_STATE) return;
        cfg_set_value(name, state == 1 ? "1" : "0");
        written = true;
    };
    auto write_int = [&](const char* name, int32_t value, int32_t keep) {
        if (value == keep) return;
        cfg_set_int_value(name, value);
        written = true;
    };
    auto write_clock = [&](const char* name, uint8_t value) {
        if ((value & DUMMY_CLK_SET) == 0) return;
        cfg_set_int_value(name, value);  // the whole byte, flag bits included
        written = true;
    };
    write_state(k_lcvs_id_check, m_ignore_lcvs_id_check_state);
    write_state(k_condone_checks, m_ignore_condone_checks_state);
    write_int(k_plc, m_plc_adjustment, KEEP_PLC_ADJUSTMENT);
    write_int(k_post_chain, m_n_post_chain_pad_bytes, KEEP_PAD_BYTES);
    write_int(k_post_device, m_n_post_device_pad_bytes, KEEP_PAD_BYTES);
    write_int(k_bitslice, m_bitslice_pre_padding, KEEP_BITSLICE_PRE_PADDING);
    write_clock(k_asx1, m_asx1_dummy_clk);
    write_clock(k_asx4, m_asx4_dummy_clk);
    cfg_set_value(k_using, written ? "1" : "0");
}
