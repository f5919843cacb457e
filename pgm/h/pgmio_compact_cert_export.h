// PGM_COMPACT_CERT: the compact-certificate request record (INFO) and the
// certificate type and subtype enumerations.
//
// The record is plain data that a caller fills and owns; a chain element
// holds one (PGM_CHAIN_ELEMENT::get_compact_cert_info), and the
// compact-certificate writer reads it. Header only.
#pragma once

#include <cstdint>
#include <string>

#include "pgmio_enums.h"

struct PGM_COMPACT_CERT {
    // Certificate types, as stored in the word at offset 12 of a certificate.
    enum class TYPE : uint32_t {
        INVALID = 0,
        ENGINEERING = 1,
        USER_AES_ROOT_KEY = 2,
        RMA = 3,
        DEBUG = 4,
        FUSE = 5,
        EXT_AUTHENTICATION = 6,
        PR_PUBKEY_PROG_AUTH = 7,
        DEVICE_PERMIT_KILL = 8,
        OWNER_ROOT_KEY_PROV = 9,
        DECOMMISSION = 10,
        CANCEL_OLD_SERVICE_ROOT_KEY = 11,
        PROV_SERVICE_ROOT_KEY = 12,
        LOCAL_BETA = 0x4244434C,    // the bytes "LCDB" stored as a word
        PREVIEW_BETA = 0x42444350,  // the bytes "PCDB" stored as a word
    };

    // Certificate subtypes 0 (invalid) to 33.
    enum class SUBTYPE : uint32_t {
        INVALID = 0,
        ENGINEERING = 1,
        RMA_ENABLE = 2,
        RMA_CANCEL_ALL_DEVICES = 3,
        OFFCHIP_IID_PUF_WRAPPED_AES_KEY = 4,
        OFFCHIP_UDS_IID_PUF_WRAPPED_AES_KEY = 5,
        BBRAM_AES_KEY = 6,
        BBRAM_WRAPPED_AES_KEY = 7,
        BBRAM_IID_PUF_WRAPPED_AES_KEY = 8,
        BBRAM_UDS_IID_PUF_WRAPPED_AES_KEY = 9,
        EFUSE_WRAPPED_AES_KEY = 10,
        EFUSE_IID_PUF_WRAPPED_AES_KEY = 11,
        EFUSE_UDS_IID_PUF_WRAPPED_AES_KEY = 12,
        CANCEL_KEY_HASH = 13,
        CANCEL_KOVAR_KEY = 14,
        CANCEL_OWNER_KEY = 15,
        PTS_COUNTER = 16,
        SVN_COUNTER_A = 17,
        SVN_COUNTER_B = 18,
        SVN_COUNTER_C = 19,
        SVN_COUNTER_D = 20,
        FPGA_DEBUG = 21,
        FABRIC_TAP_ENABLE = 22,
        HPS_DEBUG = 23,
        PR_PUBKEY_PROG_AUTH = 24,
        DEVICE_PERMIT_KILL = 25,
        OWNER_ROOT_KEY_PROV = 26,
        DECOMMISSION = 27,
        LOCAL_BETA = 28,
        PREVIEW_BETA = 29,
        EXT_AUTHENTICATION = 30,
        DEBUG_31 = 31,
        CANCEL_OLD_SERVICE_ROOT_KEY = 32,
        PROV_SERVICE_ROOT_KEY = 33,
    };

    // The request, fields in declaration order. The two texts the writer
    // never reads (`reserved_text_1`, `reserved_text_2`) travel with it.
    struct INFO {
        TYPE type = TYPE::INVALID;
        SUBTYPE subtype = SUBTYPE::INVALID;
        std::string reserved_text_1;
        std::string pem_file;        // PEM private key for signing; empty: none
        std::string hky_file;        // signing public key (.hky); empty: none
        std::string hek_file;        // encryption key (.hek) of an AES root-key certificate
        std::string passphrase;      // passphrase of hek_file
        std::string reserved_text_2;
        uint32_t rma_counter = 0;        // 0 to 6
        uint32_t fuse_counter = 0;       // PTS or SVN counter; 0xFFFFFFFF stands for -1
        uint32_t beta_device_value = 0;  // value of each new beta device entry
        std::string iv;                  // initialisation vector, hexadecimal text
        uint32_t key_cancellation = 0;   // 0 to 31
        std::string hky_files;           // signing public-key files separated by ";"
        std::string identifier;          // at most 12 characters after trimming
        uint32_t pr_slot = 0;            // 2 or 4
        uint32_t measurement_idx = 0;    // 16 to 31, or 0 for none
        std::string auth_obj;            // .bin file or its SHA-384 digest as hex text
        std::string entropy;             // hex text, empty or 32 bytes
        bool non_volatile = false;
        bool test_mode = false;
        bool append_device_id_mode = false;
        DEV_FAMILY_ENUM family{};
    };
};
