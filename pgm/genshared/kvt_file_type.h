// genshared: output file types of the generator (KVT_FILE_TYPE) and their
// table: extension, settings-document enumerator, tooltip, flags, the
// configuration-device families, the input kinds and the secondary types
// each allows. The bundled table is in kvt_file_type.cpp (documented in
// docs/brenna.md); tests can install their own through KVT_DB_TEST.
//
// Used by the option database (KVT_DB) and, through it, by brenna.
#pragma once

#include <string>
#include <vector>

#include "pathkit/fio_extension.h"

enum KVT_FILE_TYPE : int {
    KVT_FILE_TYPE_RBF = 0,
    KVT_FILE_TYPE_RPD_SECONDARY = 1,
    KVT_FILE_TYPE_JAM = 2,
    KVT_FILE_TYPE_JBC = 3,
    KVT_FILE_TYPE_RPD = 4,
    KVT_FILE_TYPE_JIC = 5,
    KVT_FILE_TYPE_CERT_BIN = 6,
    KVT_FILE_TYPE_CERT_LIST = 7,
    KVT_FILE_TYPE_POF = 8,
    KVT_FILE_TYPE_EKP = 9,
    KVT_FILE_TYPE_RBF_LIST = 10,
    KVT_FILE_TYPE_TTF = 11,
    KVT_FILE_TYPE_HEXOUT = 12,
    KVT_FILE_TYPE_ISC = 13,
    KVT_FILE_TYPE_SVF = 14,
    KVT_FILE_TYPE_FIF = 15,
    KVT_FILE_TYPE_RBF_CVP = 16,
    KVT_FILE_TYPE_RPD_CVP = 17,
    KVT_FILE_TYPE_JIC_CVP = 18,
    KVT_FILE_TYPE_RBF_PARTIAL = 19,
    KVT_FILE_TYPE_RAW_CVP = 22,
    KVT_FILE_TYPE_POF_HPS = 26,
    KVT_FILE_TYPE_HELPER_IMAGE = 28,
    KVT_FILE_TYPE_CCERT = 29,
    KVT_FILE_TYPE_PROVISION_IMAGE = 30,
    KVT_FILE_TYPE_MAP = 31,
    KVT_FILE_TYPE_UNKNOWN = 34,
};

struct KVT_FILE_TYPE_ROW {
    KVT_FILE_TYPE type = KVT_FILE_TYPE_UNKNOWN;
    FIO_EXTENSION_TYPE extension = FIO_EXT_NONE;
    std::string xml_name;  // enumerator name in the settings document
    std::string tooltip;   // description shown by brenna -l
    bool enabled = true;
    bool is_virtual = false;  // reached only by a mode or an option, never by an extension alone
    bool secondary = false;   // written beside a primary output
    bool no_input = false;    // generated without an input image
    std::vector<int> config_device_families;
    std::vector<FIO_EXTENSION_TYPE> input_types;
    std::vector<KVT_FILE_TYPE> secondary_types;
};

// The bundled table, in database order.
const std::vector<KVT_FILE_TYPE_ROW>& kvt_bundled_file_types();
