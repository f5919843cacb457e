// Helpers shared by the setup prechecks (beside cof_prompt and
// cof_checked_scheme of pgmio_cof_internal.h): the mode bit of a scheme from
// a setup file or an image, the first programming-control record of a
// device, and the key an encrypting element must hold.
//
// Callers: the precheck driver and its element checks
// (pgmio_cof_precheck.cpp) and the internal-configuration prechecks
// (pgmio_cof_oncheck.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_cof_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"

// Whether `mask` holds the mode bit of `scheme`, a scheme outside the table
// taken as the illegal one (cof_checked_scheme).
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

// The first key of an encrypting element, or null after
// EPGMIO_FAIL_TO_EXTRACT_AES_KEY with its key file: an element may encrypt
// through a key file alone and hold no key, which the caller refuses.
inline const unsigned char* cof_first_key_or_refusal(PGM_CHAIN_ELEMENT* element) {
    const unsigned char* key = element->get_key(PGM_AES_KEY_1);
    if (key == nullptr) pgmio_post(pgmio_msg_e_fail_to_extract_aes_key(element->get_hek_path()->fullpath()));
    return key;
}
