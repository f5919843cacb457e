// Exported class PGMIO_COMPACT_CERT_WRITER: the writer of compact
// certificates, small binary records that authorise one security operation
// on a device. A class of static members; the request it works from is a
// PGM_COMPACT_CERT::INFO that the caller fills and owns.
//
// Sources in pgm/pgmio/security/: the certificate builders, signing and
// key-chain verification (pgmio_compact_cert_writer.cpp), the checks that
// run on a request before any content is built (pgmio_compact_cert_checks.cpp),
// the readers of type, subtype and slot from certificate bytes
// (pgmio_compact_cert_classify.cpp), and the file-level members: certificate
// files, beta device appends and PUF files (pgmio_compact_cert_files.cpp).
// Callers: brenna's generate road (output types CCERT and PROVISION_IMAGE
// through genshared), the provisioning bitstream builder, and the JTAG
// engine, which classifies certificate files and verifies key chains.
// Formats and rules: docs/compact-certs.md.
//
// Every member that returns certificate bytes returns a new[] buffer that
// the caller frees with delete[], and passes its size back through `size`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_compact_cert_export.h"
#include "pgmio_export.h"

class ZOD_AVOICE;
class PGMALGO_TRACE_LOG_PACKET;
struct PGMIO_BETA_DEVICE_CBOR_DATA;

class PGMIO_EXPORT PGMIO_COMPACT_CERT_WRITER {
public:
    PGMIO_COMPACT_CERT_WRITER() = delete;

    using PACKETS = std::vector<PGMALGO_TRACE_LOG_PACKET>;

    // Writes the certificate of `info` (or, in append mode, the beta
    // certificate at `path` with one more device) to `path` through a
    // temporary name; true when the file was written.
    static bool create_compact_cert(std::string path, const PGM_COMPACT_CERT::INFO* info, PACKETS* packets);
    // Writes the PUF data a device returned to `path` and, while the PUF
    // attestation setting is on (default `attestation_default`), the
    // attestation certificate beside it.
    static bool create_puf(std::string path, const unsigned char* data, unsigned long size,
                           bool attestation_default);
    // The beta certificate at `path` with one device entry (made from the
    // packets) appended, signed when both signing files are set; null when
    // the file or request is refused.
    static unsigned char* append_device_id(std::string path, unsigned long& size, const PGM_COMPACT_CERT::INFO* info,
                                           PACKETS* packets);
    // The whole certificate of `info`: the unsigned container, signed when
    // both signing files are given; null (size 0) when refused.
    static unsigned char* generate_compact_cert_data(unsigned long& size, const PGM_COMPACT_CERT::INFO* info,
                                                     PACKETS* packets);

    // The certificate's type: the little-endian word at offset 12; INVALID
    // (0) for fewer than 16 bytes or null bytes.
    static PGM_COMPACT_CERT::TYPE get_compact_cert_type(const unsigned char* bytes, unsigned long size);
    // The certificate's subtype, read by type from its flag word (offset
    // 52), AES storage and wrap bytes (offsets 20 and 21) or fuse kind code
    // (offset 24), or fixed by the type; INVALID when the bytes are too
    // short for the field or hold no known value. The AES subtypes 6, 11 and
    // 12 are given only while the setting "pgmio_ccert_all_aes_subtypes" is
    // on (off by default).
    static PGM_COMPACT_CERT::SUBTYPE get_compact_cert_subtype(const unsigned char* bytes, unsigned long size);
    // The first content word (offset 16): the slot count of a partial-
    // reconfiguration key authorisation; 0 for fewer than 16 bytes.
    static unsigned long get_pr_slot_number(const unsigned char* bytes, unsigned long size);
    // True when the signed certificate's key chain verifies with the
    // signing script of the device's generation; false for null bytes or
    // device, or a size that is not a positive multiple of 8.
    static bool verify_compact_cert_keychain(const ZOD_AVOICE* device, unsigned char* bytes, unsigned long size);

private:
    // Checks the request against the rules of its type. Every broken rule
    // posts its catalog message (some rules end the check at once); false
    // when any broke, and then no certificate is made. A type the writer
    // does not know, and a subtype that no content builder takes for the
    // request's type, are refused (false) without a message of their own.
    static bool pre_check_compact_cert_info(const PGM_COMPACT_CERT::INFO* info);
    // The signing files come in pairs: a PEM key without an HKY file posts
    // 11564 "HKY", an HKY file without a PEM key posts 11564 "PEM"; both
    // false. Both set or both empty: true.
    static bool check_signed_compact_cert_requirement(const PGM_COMPACT_CERT::INFO* info);

    // Checks the bytes of the beta certificate file `path` before a device
    // is appended: 20399 with the reason of the first broken rule.
    static bool check_beta_certificate_content(std::string path, unsigned char* bytes, unsigned long size);
    // One beta device entry from packets 11 (UID) and 10 (device identity,
    // stored reversed); null when a packet is missing or too long.
    static PGMIO_BETA_DEVICE_CBOR_DATA* create_beta_device_cbor_data(unsigned long value, PACKETS* packets);

    // The unsigned container: magic, total size, `word8`, `word12`, content.
    static unsigned char* generate_unsigned_compact_cert(unsigned long& size, unsigned long word8,
                                                         unsigned long word12, unsigned char* content,
                                                         unsigned long content_size);
    // Signs `bytes` when both signing files are set (takes the bytes: the
    // result replaces them); null on failure.
    static unsigned char* generate_signed_compact_cert(unsigned char* bytes, unsigned long& size,
                                                       const PGM_COMPACT_CERT::INFO* info);

    // Content builders, one per kind: the content bytes (new[]) with their
    // size, or null after the builder's own message.
    static unsigned char* generate_standard_cert(unsigned long& size, const PGM_COMPACT_CERT::INFO* info,
                                                 PACKETS* packets);
    static void add_standard_cert_flag_data(unsigned char* content, PGM_COMPACT_CERT::SUBTYPE subtype);
    static void add_standard_cert_engineering_hashes(unsigned char* content, DEV_FAMILY_ENUM family);
    static unsigned char* generate_aes_root_key_cert(unsigned long& size, const PGM_COMPACT_CERT::INFO* info);
    static unsigned char* generate_fuse_cert(unsigned long& size, const PGM_COMPACT_CERT::INFO* info);
    static unsigned char* generate_ext_auth(unsigned long& size, const PGM_COMPACT_CERT::INFO* info);
    static unsigned char* generate_pr_pubkey_prog_auth_cert(unsigned long& size, const PGM_COMPACT_CERT::INFO* info);
    static unsigned char* generate_device_permit_kill_cert(unsigned long& size, const PGM_COMPACT_CERT::INFO* info);
    static unsigned char* generate_late_owner_key_cert(unsigned long& size, const PGM_COMPACT_CERT::INFO* info);
    static unsigned char* generate_decommission_cert(unsigned long& size, const PGM_COMPACT_CERT::INFO* info,
                                                     PACKETS* packets);
    static unsigned char* generate_cancel_old_service_root_key_cert(unsigned long& size,
                                                                    const PGM_COMPACT_CERT::INFO* info);
    static unsigned char* generate_provision_service_root_key_cert(unsigned long& size,
                                                                   const PGM_COMPACT_CERT::INFO* info);
    static unsigned char* generate_beta_cert(unsigned long& size, const PGM_COMPACT_CERT::INFO* info,
                                             PACKETS* packets);
    static unsigned char* generate_beta_cert_cbor_data(unsigned long& size, const PGM_COMPACT_CERT::INFO* info,
                                                       PACKETS* packets);

    friend struct PGMIO_COMPACT_CERT_WRITER_TEST_ACCESS;
};
