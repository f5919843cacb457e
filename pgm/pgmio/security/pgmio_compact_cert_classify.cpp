// PGMIO_COMPACT_CERT_WRITER's readers of a certificate's type, subtype and
// partial-reconfiguration slot count from its bytes. The JTAG engine calls
// them on certificate files it is given, and the provisioning builder files
// certificates by them; the bytes come from user files, so every field is
// read only when the size holds it.
//
// Layout (words little-endian): 16-byte container head whose word at 12 is
// the type; the content follows, its first word at 16. The flag word of the
// standard certificates (engineering, RMA, debug) is at 52, the AES root-key
// storage and wrap bytes at 20 and 21, the fuse kind code at 24.
#include <array>
#include <cstdint>
#include <utility>

#include "basekit/byte_order.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_compact_cert_writer_export.h"
#include "progshared/progshared.h"

namespace {

using TYPE = PGM_COMPACT_CERT::TYPE;
using SUBTYPE = PGM_COMPACT_CERT::SUBTYPE;

constexpr unsigned long k_head_bytes = 16;
constexpr unsigned long k_flag_word_at = 52;
constexpr unsigned long k_aes_storage_at = 20;
constexpr unsigned long k_fuse_kind_at = 24;

uint32_t word_at(const unsigned char* bytes, unsigned long size, unsigned long at, bool& present) {
    present = bytes != nullptr && size >= at + 4;
    return present ? gen_load_le32(bytes + at) : 0;
}

SUBTYPE standard_subtype(uint32_t flags) {
    static constexpr std::array<std::pair<uint32_t, SUBTYPE>, 7> k_flags = {{
        {0x100, SUBTYPE::ENGINEERING},
        {0x1, SUBTYPE::RMA_ENABLE},
        {0x2, SUBTYPE::RMA_CANCEL_ALL_DEVICES},
        {0x2000000, SUBTYPE::FPGA_DEBUG},
        {0x4000000, SUBTYPE::FABRIC_TAP_ENABLE},
        {0x1000000, SUBTYPE::HPS_DEBUG},
        {0x8000000, SUBTYPE::DEBUG_31},
    }};
    for (const auto& [flag, subtype] : k_flags)
        if (flags == flag) return subtype;
    return SUBTYPE::INVALID;
}

// The AES root-key subtypes by storage and wrap byte: the inverse of the
// chain element's one table, so the two cannot drift apart.
SUBTYPE aes_subtype(unsigned char storage, unsigned char wrap) {
    for (uint32_t n = uint32_t(SUBTYPE::OFFCHIP_IID_PUF_WRAPPED_AES_KEY);
         n <= uint32_t(SUBTYPE::EFUSE_UDS_IID_PUF_WRAPPED_AES_KEY); ++n) {
        ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM s{};
        ZOD_AVOICE_PUF_WRAP_SELECTION_ENUM w{};
        if (!PGM_CHAIN_ELEMENT::get_puf_storage_wrap_enums(SUBTYPE(n), s, w)) continue;
        if (int(s) != storage || int(w) != wrap) continue;
        const SUBTYPE subtype = SUBTYPE(n);
        // Three storages are offered only under the setting.
        const bool switched = subtype == SUBTYPE::BBRAM_AES_KEY || subtype == SUBTYPE::EFUSE_IID_PUF_WRAPPED_AES_KEY ||
                              subtype == SUBTYPE::EFUSE_UDS_IID_PUF_WRAPPED_AES_KEY;
        if (switched && !PROGSHARED_INI::get_boolean("pgmio_ccert_all_aes_subtypes", false)) return SUBTYPE::INVALID;
        return subtype;
    }
    return SUBTYPE::INVALID;
}

SUBTYPE fuse_subtype(uint32_t kind) {
    switch (kind) {
    case 255: return SUBTYPE::CANCEL_KEY_HASH;
    case 256: return SUBTYPE::CANCEL_KOVAR_KEY;
    case 0: return SUBTYPE::CANCEL_OWNER_KEY;
    case 1: return SUBTYPE::PTS_COUNTER;
    case 2: return SUBTYPE::SVN_COUNTER_A;
    case 3: return SUBTYPE::SVN_COUNTER_B;
    case 4: return SUBTYPE::SVN_COUNTER_C;
    case 5: return SUBTYPE::SVN_COUNTER_D;
    default: return SUBTYPE::INVALID;
    }
}

}  // namespace

PGM_COMPACT_CERT::TYPE PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(const unsigned char* bytes,
                                                                      unsigned long size) {
    if (bytes == nullptr || size < k_head_bytes) return TYPE::INVALID;
    return TYPE(gen_load_le32(bytes + 12));
}

unsigned long PGMIO_COMPACT_CERT_WRITER::get_pr_slot_number(const unsigned char* bytes, unsigned long size) {
    if (bytes == nullptr || size < k_head_bytes) return 0;
    bool present = false;
    return word_at(bytes, size, k_head_bytes, present);
}

PGM_COMPACT_CERT::SUBTYPE PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(const unsigned char* bytes,
                                                                            unsigned long size) {
    bool present = false;
    switch (get_compact_cert_type(bytes, size)) {
    case TYPE::LOCAL_BETA: return SUBTYPE::LOCAL_BETA;
    case TYPE::PREVIEW_BETA: return SUBTYPE::PREVIEW_BETA;
    case TYPE::ENGINEERING:
    case TYPE::RMA:
    case TYPE::DEBUG: {
        const uint32_t flags = word_at(bytes, size, k_flag_word_at, present);
        return present ? standard_subtype(flags) : SUBTYPE::INVALID;
    }
    case TYPE::USER_AES_ROOT_KEY:
        if (size < k_aes_storage_at + 2) return SUBTYPE::INVALID;
        return aes_subtype(bytes[k_aes_storage_at], bytes[k_aes_storage_at + 1]);
    case TYPE::FUSE: {
        const uint32_t kind = word_at(bytes, size, k_fuse_kind_at, present);
        return present ? fuse_subtype(kind) : SUBTYPE::INVALID;
    }
    case TYPE::EXT_AUTHENTICATION: return SUBTYPE::EXT_AUTHENTICATION;
    case TYPE::PR_PUBKEY_PROG_AUTH: return SUBTYPE::PR_PUBKEY_PROG_AUTH;
    case TYPE::DEVICE_PERMIT_KILL: return SUBTYPE::DEVICE_PERMIT_KILL;
    case TYPE::OWNER_ROOT_KEY_PROV: return SUBTYPE::OWNER_ROOT_KEY_PROV;
    case TYPE::DECOMMISSION: return SUBTYPE::DECOMMISSION;
    case TYPE::CANCEL_OLD_SERVICE_ROOT_KEY: return SUBTYPE::CANCEL_OLD_SERVICE_ROOT_KEY;
    case TYPE::PROV_SERVICE_ROOT_KEY: return SUBTYPE::PROV_SERVICE_ROOT_KEY;
    default: return SUBTYPE::INVALID;
    }
}
