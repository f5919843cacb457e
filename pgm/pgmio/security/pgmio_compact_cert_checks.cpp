// The checks a compact-certificate request passes before any certificate
// content is built: each certificate type has its own rules on the fields it
// uses (families, counters, files, hexadecimal texts). Every broken rule is
// posted with its catalog message; the checks change nothing and keep no
// state. docs/compact-certs.md lists the rules.
#include "pgmio_compact_cert_writer_export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "partnames/partnames.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_compact_cert_internal.h"
#include "pgmio_msg.h"
#include "progshared/progshared.h"

namespace {

using TYPE = PGM_COMPACT_CERT::TYPE;
using SUBTYPE = PGM_COMPACT_CERT::SUBTYPE;

constexpr uint32_t k_family_dravon10 = 49;
constexpr uint32_t k_family_nirvel_28 = 28;
constexpr uint32_t k_family_nirvel_23 = 23;
// A fuse counter of all ones asks for pre-authorisation (-1 to the user).
constexpr uint32_t k_counter_pre_authorization = 0xFFFFFFFF;
constexpr const char* k_hky_exceed =
    " Total numbers of public root key file (.hky) specified exceed the maximum of %d allowed.";

uint32_t family_of(const PGM_COMPACT_CERT::INFO* info) { return static_cast<uint32_t>(info->family); }

std::string family_name(uint32_t family) { return dstr_get_user_string(static_cast<DEV_FAMILY_ENUM>(family)); }

// Whether the content builder of the request's type takes its subtype. The
// standard content (engineering, RMA, debug) has a flag word for subtypes 1,
// 2, 3, 21, 22, 23 and 31 only; fuse content covers 13 to 20; external
// authentication and partial-reconfiguration key authorisation have one
// subtype each. Other types are not restricted here.
bool builder_takes_subtype(const PGM_COMPACT_CERT::INFO* info) {
    const uint32_t subtype = static_cast<uint32_t>(info->subtype);
    switch (info->type) {
        case TYPE::ENGINEERING:
        case TYPE::RMA:
        case TYPE::DEBUG:
            return subtype == 1 || subtype == 2 || subtype == 3 || subtype == 21 || subtype == 22 ||
                   subtype == 23 || subtype == 31;
        case TYPE::FUSE:
            return subtype >= 13 && subtype <= 20;
        case TYPE::EXT_AUTHENTICATION:
            return info->subtype == SUBTYPE::EXT_AUTHENTICATION;
        case TYPE::PR_PUBKEY_PROG_AUTH:
            return info->subtype == SUBTYPE::PR_PUBKEY_PROG_AUTH;
        default:
            return true;
    }
}

// The number of bytes `text` converts to as hexadecimal digits, 0 when it
// does not convert; `converted` tells whether the conversion succeeded.
uint32_t hex_byte_count(const std::string& text, bool& converted) {
    uint32_t count = 0;
    std::unique_ptr<unsigned char[]> bytes(
        PROGSHARED::convert_hex_string_to_byte_array(text.c_str(), 0xFFFFFFFF, &count, false));
    converted = bytes != nullptr;
    return count;
}

bool file_exists(const std::string& path) { return FIO_FILE_SYSTEM::exists(FIO_PATH(path)); }

void post_missing_file(FIO_EXTENSION_TYPE kind, const std::string& path) {
    pgmio_post(pgmio_msg_e_fail_to_parse_file(fio_get_extension_string(kind), path, k_ccert_file_missing));
}

std::string exceed_text(uint32_t limit) {
    std::string text(k_hky_exceed);
    const std::string::size_type at = text.find("%d");
    text.replace(at, 2, std::to_string(limit));
    return text;
}

// The signing public-key files of `info->hky_files`, separated by ";":
// none posts 11564 with `missing_kind`; more than `limit` posts 21941 with
// the whole text; otherwise the first file that does not exist posts 20399.
// Each of these ends the check (false).
bool check_hky_files(const PGM_COMPACT_CERT::INFO* info, uint32_t limit, const char* missing_kind) {
    std::vector<std::string> files;
    std::string error;
    PROGSHARED::split_string(info->hky_files, ";", true, false, 0xFFFFFFFF, files, error, false);
    if (files.empty()) {
        pgmio_post(pgmio_msg_e_missing_input_file(missing_kind));
        return false;
    }
    if (files.size() > limit) {
        pgmio_post(pgmio_msg_e_invalid_hky_file(info->hky_files, exceed_text(limit)));
        return false;
    }
    for (const std::string& file : files) {
        if (!file_exists(file)) {
            post_missing_file(FIO_EXT_HKY, file);
            return false;
        }
    }
    return true;
}

bool check_aes_root_key(const PGM_COMPACT_CERT::INFO* info) {
    bool ok = true;
    ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM storage{};
    ZOD_AVOICE_PUF_WRAP_SELECTION_ENUM wrap{};
    PGM_CHAIN_ELEMENT::get_puf_storage_wrap_enums(info->subtype, storage, wrap);
    if (storage == ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_INVALID) {
        pgmio_post(pgmio_msg_e_missing_key_storage());
        ok = false;
    } else if (wrap == ZOD_AVOICE_PUF_WRAP_SELECTION_MAX) {
        pgmio_post(pgmio_msg_e_missing_key_wrapping());
        ok = false;
    }
    if (info->hek_file.empty()) {
        pgmio_post(pgmio_msg_e_missing_input_file("HEK"));
        ok = false;
    } else if (!file_exists(info->hek_file)) {
        post_missing_file(FIO_EXT_HEK, info->hek_file);
        ok = false;
    }
    const bool off_chip = info->subtype == SUBTYPE::OFFCHIP_IID_PUF_WRAPPED_AES_KEY ||
                          info->subtype == SUBTYPE::OFFCHIP_UDS_IID_PUF_WRAPPED_AES_KEY;
    if (off_chip && info->iv.empty()) {
        pgmio_post(pgmio_msg_e_missing_initialization_vector());
        ok = false;
    }
    return ok;
}

bool check_fuse(const PGM_COMPACT_CERT::INFO* info) {
    const uint32_t subtype = static_cast<uint32_t>(info->subtype);
    if (subtype == 14 || subtype == 15) {
        if (info->key_cancellation < 32) return true;
        pgmio_post(pgmio_msg_e_invalid_cancellation_key(static_cast<int>(info->key_cancellation)));
        return false;
    }
    uint32_t low = 0;
    uint32_t high = 0;
    if (subtype == 16) {
        high = 495;
    } else if (subtype >= 17 && subtype <= 20) {
        low = 1;
        high = 64;
    } else {
        return true;
    }
    const uint32_t counter = info->fuse_counter;
    if (counter == k_counter_pre_authorization || (counter >= low && counter <= high)) return true;
    // The counter is shown signed, as the user gives it: 0xFFFFFFFE is -2.
    const std::string hint = " Specify a valid value from " + std::to_string(low) + " to " + std::to_string(high) +
                             " or -1 for pre-authorization.";
    pgmio_post(pgmio_msg_e_invalid_fuse_counter_value(static_cast<int>(counter), hint));
    return false;
}

bool check_ext_authentication(const PGM_COMPACT_CERT::INFO* info) {
    bool ok = true;
    if ((info->measurement_idx >= 1 && info->measurement_idx <= 15) || info->measurement_idx > 31) {
        pgmio_post(pgmio_msg_e_invalid_measurement_idx());
        ok = false;
    }
    if (fio_get_extension_type(FIO_PATH(info->auth_obj).extension()) != FIO_EXT_BIN) {
        bool converted = false;
        if (hex_byte_count(info->auth_obj, converted) != 48 || !converted) {
            pgmio_post(pgmio_msg_e_invalid_auth_obj_value());
            ok = false;
        }
    } else if (!file_exists(info->auth_obj)) {
        pgmio_post(pgmio_msg_e_missing_input_file(info->auth_obj));
        ok = false;
    }
    return ok;
}

bool check_pr_pubkey_prog_auth(const PGM_COMPACT_CERT::INFO* info) {
    bool ok = true;
    if (pgmio_ccert_trimmed_identifier(info->identifier).size() > 12) {
        pgmio_post(pgmio_msg_e_invalid_identifier_value(
            info->identifier, " Total characters of identifier specified exceed the maximum of 12 allowed."));
        ok = false;
    }
    if (info->pr_slot != 2 && info->pr_slot != 4) {
        pgmio_post(pgmio_msg_e_invalid_pr_slot_value());
        ok = false;
    }
    // The file count is compared with the slot count given, valid or not;
    // no slot (0) holds no file, which its own refusal above already says,
    // so the files are held to what the count cannot decide alone: that
    // one is given and that each exists.
    const uint32_t limit = info->pr_slot == 0 ? UINT32_MAX : info->pr_slot;
    return check_hky_files(info, limit, "owner HKY") && ok;
}

bool check_prov_service_root_key(const PGM_COMPACT_CERT::INFO* info) {
    if (info->entropy.empty()) return true;
    bool converted = false;
    if (hex_byte_count(info->entropy, converted) == 32) return true;
    pgmio_post(pgmio_msg_e_invalid_entropy_value());
    return false;
}

}  // namespace

bool PGMIO_COMPACT_CERT_WRITER::check_signed_compact_cert_requirement(const PGM_COMPACT_CERT::INFO* info) {
    if (!info->pem_file.empty() && info->hky_file.empty()) {
        pgmio_post(pgmio_msg_e_missing_input_file("HKY"));
        return false;
    }
    if (!info->hky_file.empty() && info->pem_file.empty()) {
        pgmio_post(pgmio_msg_e_missing_input_file("PEM"));
        return false;
    }
    return true;
}

bool PGMIO_COMPACT_CERT_WRITER::pre_check_compact_cert_info(const PGM_COMPACT_CERT::INFO* info) {
    // A subtype no builder takes refuses the request, yet the rules of the
    // type still run so that every other broken rule is reported too.
    const bool subtype_ok = builder_takes_subtype(info);
    const uint32_t family = family_of(info);
    bool ok = true;
    switch (info->type) {
        case TYPE::ENGINEERING:
            if (family != k_family_dravon10 && family != k_family_nirvel_28) {
                pgmio_post(pgmio_msg_e_engineering_cert_unsupported_device(family_name(family)));
                ok = false;
            }
            break;
        case TYPE::USER_AES_ROOT_KEY:
            ok = check_aes_root_key(info);
            break;
        case TYPE::RMA:
            ok = check_signed_compact_cert_requirement(info);
            if (info->rma_counter > 6) {
                pgmio_post(pgmio_msg_e_invalid_rma_counter_value(static_cast<int>(info->rma_counter)));
                ok = false;
            }
            break;
        case TYPE::DEBUG:
            if (info->subtype == SUBTYPE::FABRIC_TAP_ENABLE && family != k_family_nirvel_23) {
                pgmio_post(pgmio_msg_e_fabric_tap_cert_unsupported_device(family_name(family)));
                return false;
            }
            ok = check_signed_compact_cert_requirement(info);
            break;
        case TYPE::FUSE:
            ok = check_fuse(info);
            break;
        case TYPE::EXT_AUTHENTICATION:
            ok = check_ext_authentication(info);
            break;
        case TYPE::PR_PUBKEY_PROG_AUTH:
            ok = check_pr_pubkey_prog_auth(info);
            break;
        case TYPE::OWNER_ROOT_KEY_PROV:
            ok = check_hky_files(info, 1, "HKY");
            break;
        case TYPE::PROV_SERVICE_ROOT_KEY:
            ok = check_prov_service_root_key(info);
            break;
        case TYPE::LOCAL_BETA:
        case TYPE::PREVIEW_BETA:
            if (family == k_family_dravon10) {
                pgmio_post(pgmio_msg_e_beta_cert_unsupported_device(family_name(family)));
                ok = false;
            }
            break;
        case TYPE::DEVICE_PERMIT_KILL:
        case TYPE::DECOMMISSION:
        case TYPE::CANCEL_OLD_SERVICE_ROOT_KEY:
            break;
        default:
            return false;
    }
    return ok && subtype_ok;
}
