// Helpers shared by the setup prechecks: the scheme of a setup file or an
// image taken as a table index and a mode bit, the first
// programming-control record of a device, the catalog prompt, and the key
// an encrypting element must hold.
//
// Callers: the precheck driver and its element checks
// (pgmio_cof_precheck.cpp) and the internal-configuration prechecks
// (pgmio_cof_oncheck.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"

// The scheme a setup file or an image gives is an outside value: one outside
// the scheme table is taken as the illegal scheme (25), whose mode bit no
// device sets, so no mode-bit test shifts by 32 or more or by a negative
// count, and every table read stays inside the table.
inline PGMIO_CONFIG_SCHEME cof_checked_scheme(PGMIO_CONFIG_SCHEME scheme) {
    const int32_t s = static_cast<int32_t>(scheme);
    return s >= 0 && s < PGMIO_CONFIG_SCHEME_COUNT ? scheme : PGMIO_CS_ILLEGAL;
}

// Whether `mask` holds the mode bit of `scheme` (checked as above).
inline bool cof_mode_bit(uint32_t mask, PGMIO_CONFIG_SCHEME scheme) {
    return ((mask >> static_cast<uint32_t>(cof_checked_scheme(scheme))) & 1u) != 0;
}

// The first programming-control record of the device; null when it has none.
inline const PGMIO_PCF_FILE_INFO* cof_first_pcf_record(const ZOD_AVOICE* device) {
    if (device == nullptr || device->get_pcf_info() == nullptr ||
        !device->get_pcf_info()->is_pcf_file_info_exists(device->get_pcf()))
        return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    return records != nullptr && !records->empty() ? records->front() : nullptr;
}

// Shows a prompt made by a catalog factory and frees it.
inline void cof_prompt(MSG_O* message) {
    std::unique_ptr<MSG_O> owned(message);
    owned->prompt(nullptr);
}

// The first key of an encrypting element, or null after
// EPGMIO_FAIL_TO_EXTRACT_AES_KEY with its key file: an element may encrypt
// through a key file alone and hold no key, which the caller refuses.
inline const unsigned char* cof_first_key_or_refusal(PGM_CHAIN_ELEMENT* element) {
    const unsigned char* key = element->get_key(PGM_AES_KEY_1);
    if (key == nullptr) pgmio_post(pgmio_msg_e_fail_to_extract_aes_key(element->get_hek_path()->fullpath()));
    return key;
}
