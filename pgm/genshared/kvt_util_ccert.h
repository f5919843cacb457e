// genshared: the compact-certificate (CCERT) and provisioning-image
// (PROVISION_IMAGE) outputs of the generation road: the ccert_type keywords
// and the certificate each names, the checks of such an output's options,
// the certificate request built from them, and the two writers' calls.
// docs/brenna.md has the keyword table and the option mapping.
//
// Internal to genshared. Callers: kvt_db_table.cpp (the keywords of option
// ccert_type), kvt_util_check.cpp and kvt_util_generate.cpp.
#pragma once

#include <string>
#include <vector>

#include "pgmio_compact_cert_export.h"

class DOR_EZOZEZ_XML_ELEMENT;

// One ccert_type keyword and the certificate it asks for.
struct KVT_CCERT_KEYWORD {
    const char* name;
    PGM_COMPACT_CERT::TYPE type;
    PGM_COMPACT_CERT::SUBTYPE subtype;
    // The certificate carries data read from a device (packets), which the
    // command line cannot give.
    bool needs_device_data;
    // The request options its content reads, besides the type, the signing
    // files and the device, which every certificate reads; any other
    // certificate option beside it is refused.
    std::vector<int> reads;
    // Of those, the options its writer cannot do without; a request
    // without one is refused naming it.
    std::vector<int> needs = {};
};

// The keywords in subtype order (1 to 33).
const std::vector<KVT_CCERT_KEYWORD>& kvt_ccert_keyword_table();
// Their names, and the names joined by ", ".
std::vector<std::string> kvt_ccert_keywords();
std::string kvt_ccert_keyword_list();
// The keyword of that name; null when none.
const KVT_CCERT_KEYWORD* kvt_find_ccert_keyword(const std::string& name);

// The options of a CCERT or PROVISION_IMAGE output convert and ask for
// something the road can make; false after posting 19516. Other outputs:
// true.
bool kvt_check_ccert_output(const DOR_EZOZEZ_XML_ELEMENT* output);

// The certificate request of a CCERT output's options. The type and
// subtype stay INVALID without a known ccert_type.
PGM_COMPACT_CERT::INFO kvt_ccert_info(const DOR_EZOZEZ_XML_ELEMENT* output);

// Writes the certificate of a CCERT output to `path` (the writer posts why
// it was not written; inside a request's batch the road posts the receipt).
bool kvt_write_ccert(const DOR_EZOZEZ_XML_ELEMENT* output, const std::string& path);
// The kind a CCERT output's receipt (20397) names, as the certificate
// writer names its file: "unsigned compact certificate" without signing
// files, else "signed compact certificate".
std::string kvt_ccert_receipt_kind(const DOR_EZOZEZ_XML_ELEMENT* output);
// Hands a PROVISION_IMAGE output's options to the provisioning builder and
// writes its image to `path`; the first refused step ends it (the builder
// posts why). The caller posts the receipt.
bool kvt_write_provision_image(const DOR_EZOZEZ_XML_ELEMENT* output, const std::string& path);
