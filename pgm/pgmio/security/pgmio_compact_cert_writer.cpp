// PGMIO_COMPACT_CERT_WRITER's certificate builders: a request record and the
// trace-log packets read back from a device become certificate bytes, the
// unsigned container signed through the scripting bridge when both signing
// files are given; and the key-chain check of a signed certificate. The
// file-level members (pgmio_compact_cert_files.cpp) and the provisioning
// builder call these; the JTAG engine verifies key chains through them.
//
// Layout: docs/compact-certs.md. Words are little-endian.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "algolib/algolib.h"
#include "noticer/noticer.h"
#include "pgmio_compact_cert_writer_export.h"
#include "pgmio_format.h"
#include "progshared/progshared.h"

namespace {

using TYPE = PGM_COMPACT_CERT::TYPE;

// The source name internal errors report: kept when the file moves.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_compact_cert_writer";

#define CCERT_REQUIRE(condition, text)                                                                  \
    do {                                                                                                \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__); \
    } while (0)

constexpr uint32_t k_container_magic = 0x25D04E7F;
constexpr unsigned long k_container_head_bytes = 16;

}  // namespace

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_compact_cert_data(unsigned long& size,
                                                                     const PGM_COMPACT_CERT::INFO* info,
                                                                     PACKETS* packets) {
    size = 0;
    if (info == nullptr || !pre_check_compact_cert_info(info)) return nullptr;

    unsigned long content_size = 0;
    unsigned char* content = nullptr;
    switch (info->type) {
    case TYPE::ENGINEERING:
    case TYPE::RMA:
    case TYPE::DEBUG: content = generate_standard_cert(content_size, info, packets); break;
    case TYPE::USER_AES_ROOT_KEY: content = generate_aes_root_key_cert(content_size, info); break;
    case TYPE::FUSE: content = generate_fuse_cert(content_size, info); break;
    case TYPE::EXT_AUTHENTICATION: content = generate_ext_auth(content_size, info); break;
    case TYPE::PR_PUBKEY_PROG_AUTH: content = generate_pr_pubkey_prog_auth_cert(content_size, info); break;
    case TYPE::DEVICE_PERMIT_KILL: content = generate_device_permit_kill_cert(content_size, info); break;
    case TYPE::OWNER_ROOT_KEY_PROV: content = generate_late_owner_key_cert(content_size, info); break;
    case TYPE::DECOMMISSION: content = generate_decommission_cert(content_size, info, packets); break;
    case TYPE::CANCEL_OLD_SERVICE_ROOT_KEY:
        content = generate_cancel_old_service_root_key_cert(content_size, info);
        break;
    case TYPE::PROV_SERVICE_ROOT_KEY: content = generate_provision_service_root_key_cert(content_size, info); break;
    case TYPE::LOCAL_BETA:
    case TYPE::PREVIEW_BETA: content = generate_beta_cert(content_size, info, packets); break;
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "Unsupported Compact Cert type - 0x%X", unsigned(info->type));
        MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__);
        return nullptr;
    }
    }
    if (content == nullptr) return nullptr;
    const std::unique_ptr<unsigned char[]> owned(content);

    pgmio_debug(2, "Generating unsigned compact cert data");
    CCERT_REQUIRE(content_size > 0 && content_size % 8 == 0, "content_size > 0 && content_size % 8 == 0");
    unsigned long total = 0;
    unsigned char* bytes = generate_unsigned_compact_cert(total, 0, uint32_t(info->type), content, content_size);
    pgmio_trace(2, "Unsigned compact cert data size = %d", int(content_size));
    bytes = generate_signed_compact_cert(bytes, total, info);
    pgmio_trace(2, "After signed compact cert data size = %d", int(total));
    if (bytes == nullptr) return nullptr;
    size = total;
    return bytes;
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_unsigned_compact_cert(unsigned long& size, unsigned long word8,
                                                                         unsigned long word12, unsigned char* content,
                                                                         unsigned long content_size) {
    size = content_size + k_container_head_bytes;
    auto* bytes = new unsigned char[size]();
    PROGSHARED::put_dword(bytes, k_container_magic);
    PROGSHARED::put_dword(bytes + 4, uint32_t(size));
    PROGSHARED::put_dword(bytes + 8, uint32_t(word8));
    PROGSHARED::put_dword(bytes + 12, uint32_t(word12));
    if (content_size != 0) std::memcpy(bytes + k_container_head_bytes, content, content_size);
    return bytes;
}

// ---- To be built: signing, content builders, key-chain check -----------------

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_signed_compact_cert(unsigned char* bytes, unsigned long&,
                                                                       const PGM_COMPACT_CERT::INFO* info) {
    if (bytes == nullptr || info->hky_file.empty() || info->pem_file.empty()) return bytes;
    delete[] bytes;
    return nullptr;
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_standard_cert(unsigned long&, const PGM_COMPACT_CERT::INFO*,
                                                                 PACKETS*) {
    return nullptr;
}
void PGMIO_COMPACT_CERT_WRITER::add_standard_cert_flag_data(unsigned char*, PGM_COMPACT_CERT::SUBTYPE) {}
void PGMIO_COMPACT_CERT_WRITER::add_standard_cert_engineering_hashes(unsigned char*, DEV_FAMILY_ENUM) {}
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_aes_root_key_cert(unsigned long&, const PGM_COMPACT_CERT::INFO*) {
    return nullptr;
}
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_fuse_cert(unsigned long&, const PGM_COMPACT_CERT::INFO*) {
    return nullptr;
}
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_ext_auth(unsigned long&, const PGM_COMPACT_CERT::INFO*) {
    return nullptr;
}
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_pr_pubkey_prog_auth_cert(unsigned long&,
                                                                            const PGM_COMPACT_CERT::INFO*) {
    return nullptr;
}
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_device_permit_kill_cert(unsigned long&,
                                                                           const PGM_COMPACT_CERT::INFO*) {
    return nullptr;
}
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_late_owner_key_cert(unsigned long&, const PGM_COMPACT_CERT::INFO*) {
    return nullptr;
}
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_decommission_cert(unsigned long&, const PGM_COMPACT_CERT::INFO*,
                                                                     PACKETS*) {
    return nullptr;
}
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_cancel_old_service_root_key_cert(unsigned long&,
                                                                                    const PGM_COMPACT_CERT::INFO*) {
    return nullptr;
}
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_provision_service_root_key_cert(unsigned long&,
                                                                                   const PGM_COMPACT_CERT::INFO*) {
    return nullptr;
}

bool PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(const ZOD_AVOICE*, unsigned char*, unsigned long) {
    return false;
}
