// The usage-report record PGMIO_MURMEL_DATA (see pgmio_ccf_export.h).
//
// Filled by the conversion road (the engine records the configuration device
// and one record per device of a chain; the logical-page builder and the
// output dispatch record the scheme); read only by the suite's tools through
// the exported getters. The scheme names are the one table of pgmio_enums.h,
// which the setup prechecks share.
#include "pgmio_ccf_export.h"

#include <cstring>

#include "noticer/noticer.h"
#include "pgmio_cof_internal.h"

namespace {

// Copies at most 31 characters of `name` into the 32-byte field and
// terminates it; a null or empty name stores "None".
void copy_name(char (&field)[32], const char* name) {
    if (name == nullptr || name[0] == '\0') name = PGMIO_MURMEL_DATA::S_NONE_STR;
    const size_t n = ::strnlen(name, sizeof field - 1);
    std::memcpy(field, name, n);
    std::memset(field + n, 0, sizeof field - n);
}

}  // namespace

PGMIO_MURMEL_DATA::PGMIO_MURMEL_DATA() : m_device_data_list(new std::deque<DEVICE_DATA*>()) {}

PGMIO_MURMEL_DATA::~PGMIO_MURMEL_DATA() {
    COF_REQUIRE(m_device_data_list != nullptr, "m_device_data_list");
    while (!m_device_data_list->empty()) {
        delete m_device_data_list->front();
        m_device_data_list->pop_front();
    }
    delete m_device_data_list;
}

PGMIO_MURMEL_DATA* PGMIO_MURMEL_DATA::get_instance() {
    // A function-local static: built once even when threads race, destroyed
    // at exit with the device records it owns.
    static PGMIO_MURMEL_DATA instance;
    return &instance;
}

void PGMIO_MURMEL_DATA::fill_device_record(DEVICE_DATA* record, const char* name, bool flag1, bool flag2,
                                           bool flag3, bool flag4, bool flag5, bool flag6, bool flag7,
                                           bool flag8) {
    COF_REQUIRE(record != nullptr, "record");
    const bool flags[8] = {flag1, flag2, flag3, flag4, flag5, flag6, flag7, flag8};
    uint8_t packed = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (flags[bit]) packed = static_cast<uint8_t>(packed | (1u << bit));
    record->m_flags = packed;
    copy_name(record->m_device_name, name);
}

void PGMIO_MURMEL_DATA::set_cfg_device_name(const char* name) { copy_name(m_cfg_device_name, name); }

void PGMIO_MURMEL_DATA::set_config_scheme(PGMIO_CONFIG_SCHEME scheme) {
    m_config_scheme = scheme >= 0 && scheme < PGMIO_CS_ILLEGAL ? scheme : PGMIO_CS_ILLEGAL;
}

const char* PGMIO_MURMEL_DATA::get_config_scheme_str() const {
    return m_config_scheme == PGMIO_CS_ILLEGAL ? "" : pgmio_config_scheme_name(m_config_scheme);
}
