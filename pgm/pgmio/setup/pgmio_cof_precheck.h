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
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "devinfo/devinfo.h"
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

// Whether the device names a control file ("NONE" names none).
inline bool cof_has_pcf_name(const ZOD_AVOICE* device) {
    const std::string& pcf = device->get_pcf();
    return !pcf.empty() && gen_ascii_tolower(pcf) != "none";
}

// The device's programming-control records, or null when it has none (no
// container, no control-file name or no records under it).
inline const std::vector<PGMIO_PCF_FILE_INFO*>* cof_pcf_records(const ZOD_AVOICE* device) {
    if (device == nullptr) return nullptr;
    PGM_PCF_CONTAINER* cache = device->get_pcf_info();
    const std::string& pcf = device->get_pcf();
    if (cache == nullptr || !cof_has_pcf_name(device) || !cache->is_pcf_file_info_exists(pcf)) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = cache->get_pcf_file_info(pcf);
    return records != nullptr && !records->empty() ? records : nullptr;
}

// The first programming-control record of the device; null when it has none.
inline const PGMIO_PCF_FILE_INFO* cof_first_pcf_record(const ZOD_AVOICE* device) {
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = cof_pcf_records(device);
    return records != nullptr ? records->front() : nullptr;
}

// A configuration device as a setup names it: by its programming name.
inline const ZOD_AVOICE* cof_lookup_by_pgm_name(const std::string& name) {
    return ZOD_AVOICE_INDEX::lookup_device(ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(name, false, false));
}

// The first key of an encrypting element, or null after
// EPGMIO_FAIL_TO_EXTRACT_AES_KEY with its key file: an element may encrypt
// through a key file alone and hold no key, which the caller refuses.
inline const unsigned char* cof_first_key_or_refusal(PGM_CHAIN_ELEMENT* element) {
    const unsigned char* key = element->get_key(PGM_AES_KEY_1);
    if (key == nullptr) pgmio_post(pgmio_msg_e_fail_to_extract_aes_key(element->get_hek_path()->fullpath()));
    return key;
}

// Page 1 of a dual-image setup held against page 0 (both of the dual-image
// scheme): the prompt that refuses it, or null. Another device, the names
// compared without regard to case, is refused with both names (this page's
// first); a page whose record's mode mask lacks the dual-image scheme, with
// page 0's device name. The caller shows the prompt.
MSG_O* cof_dual_image_page_refusal(const std::string& device_name, const std::string& first_device,
                                   uint32_t mode_mask);
