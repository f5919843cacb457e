// Exported class PGMIO_COMPACT_CERT_WRITER: the writer of compact
// certificates, small binary records that authorise one security operation
// on a device. A class of static members; the request it works from is a
// PGM_COMPACT_CERT::INFO that the caller fills and owns.
//
// This header holds the checks that run on a request before any certificate
// content is built (pgm/pgmio/security/pgmio_compact_cert_checks.cpp) and the
// readers of type, subtype and slot from certificate bytes, which the JTAG
// engine calls on certificate files (pgmio_compact_cert_classify.cpp); both
// are described in docs/compact-certs.md.
#pragma once

#include <cstdint>

#include "pgmio_compact_cert_export.h"
#include "pgmio_export.h"

class PGMIO_EXPORT PGMIO_COMPACT_CERT_WRITER {
public:
    PGMIO_COMPACT_CERT_WRITER() = delete;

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

    friend struct PGMIO_COMPACT_CERT_WRITER_TEST_ACCESS;
};
