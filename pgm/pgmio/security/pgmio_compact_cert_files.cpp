// PGMIO_COMPACT_CERT_WRITER's file-level members: certificate files, devices
// appended to beta certificates, PUF files; and the beta content builder.
// Callers: brenna's generate road (genshared) and library users.
#include "algolib/algolib.h"
#include "pgmio_cert_decl_export.h"
#include "pgmio_compact_cert_writer_export.h"

// ---- To be built ---------------------------------------------------------------

bool PGMIO_COMPACT_CERT_WRITER::create_compact_cert(std::string, const PGM_COMPACT_CERT::INFO*, PACKETS*) {
    return false;
}
bool PGMIO_COMPACT_CERT_WRITER::create_puf(std::string, const unsigned char*, unsigned long, bool) { return false; }
unsigned char* PGMIO_COMPACT_CERT_WRITER::append_device_id(std::string, unsigned long& size,
                                                           const PGM_COMPACT_CERT::INFO*, PACKETS*) {
    size = 0;
    return nullptr;
}
bool PGMIO_COMPACT_CERT_WRITER::check_beta_certificate_content(std::string, unsigned char*, unsigned long) {
    return false;
}
PGMIO_BETA_DEVICE_CBOR_DATA* PGMIO_COMPACT_CERT_WRITER::create_beta_device_cbor_data(unsigned long, PACKETS*) {
    return nullptr;
}
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_beta_cert(unsigned long&, const PGM_COMPACT_CERT::INFO*,
                                                             PACKETS*) {
    return nullptr;
}
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_beta_cert_cbor_data(unsigned long&, const PGM_COMPACT_CERT::INFO*,
                                                                       PACKETS*) {
    return nullptr;
}
