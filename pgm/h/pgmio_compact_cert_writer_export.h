// Exported class PGMIO_COMPACT_CERT_WRITER: the writer of compact
// certificates, small binary records that authorise one security operation
// on a device. A class of static members; the request it works from is a
// PGM_COMPACT_CERT::INFO that the caller fills and owns.
//
// This header holds the checks that run on a request before any certificate
// content is built; they are defined in
// pgm/pgmio/security/pgmio_compact_cert_checks.cpp and described in
// docs/compact-certs.md.
#pragma once

#include "pgmio_compact_cert_export.h"
#include "pgmio_export.h"

class PGMIO_EXPORT PGMIO_COMPACT_CERT_WRITER {
public:
    PGMIO_COMPACT_CERT_WRITER() = delete;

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
