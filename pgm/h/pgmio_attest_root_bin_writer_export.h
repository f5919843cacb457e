// Exported class PGMIO_ATTEST_ROOT_BIN_WRITER: the writer of attestation root
// files, a root certificate's SHA-384 hash in a small header followed by the
// DER encodings of the root certificate and of one or more intermediate
// certificates. The output path's extension picks the layout: ".bin" (type
// 64) the binary form (version, flags, device-id tweak, reserved, hash),
// the certificate-list extension (type 120) the chain form (total length,
// zero word, hash). docs/attest.md describes both.
//
// One writer for the process (writer()); a caller resets it, adds the root
// and the intermediates, then asks for the file. Calls come from one thread
// at a time. Defined in pgm/pgmio/security/pgmio_attest_root_bin_writer.cpp;
// genshared writes brenna's certificate outputs through it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_export.h"

struct x509_st;

class PGMIO_EXPORT PGMIO_ATTEST_ROOT_BIN_WRITER {
public:
    // The one writer, made empty on first use; it brings up OpenSSL when it
    // is made, so it is torn down before OpenSSL's own exit clean-up.
    static PGMIO_ATTEST_ROOT_BIN_WRITER* writer();

    // A copy holds its own references to the certificates and its own
    // buffers: the copy and its source may be destroyed in any order.
    PGMIO_ATTEST_ROOT_BIN_WRITER(const PGMIO_ATTEST_ROOT_BIN_WRITER& other);
    PGMIO_ATTEST_ROOT_BIN_WRITER& operator=(const PGMIO_ATTEST_ROOT_BIN_WRITER& other);
    ~PGMIO_ATTEST_ROOT_BIN_WRITER();

    // Reads the root certificate (`cer` true: PEM, else DER; false: DER
    // only), hashes its DER encoding and makes it the root, replacing an
    // earlier one. A missing or undecodable file posts 20399 ("certificate",
    // the path, the reason) and answers false with the writer unchanged.
    bool add_root_cert(const std::string& path, bool cer);
    // Reads an intermediate certificate the same way and appends it.
    bool add_inter_cert(const std::string& path, bool cer);
    // Writes the file the extension of `output` selects through a temporary
    // file and posts 20397 "attest root <n> binary file" with the path (left
    // to the request's owner while a FIO_TEMP_BATCH is open in the thread:
    // the file is not in place yet). No root, no intermediate, another
    // extension, a chain longer than its 16-bit length word or a failed
    // write post 20398 and leave no file. `n` names the file in the messages.
    bool create_file(FIO_PATH& output, int n);
    // Drops every intermediate; the root and its hash stay.
    void reset();

    // The attribute name -> value map of a DER-encoded X.509 name, read
    // entry by entry (values as UTF-8; of a repeated attribute the first
    // stays; entries without a name or value are left out). False when the
    // bytes are no name. For the fuzz harness and the tests.
    static bool subject_names_of_der(const unsigned char* der, size_t length,
                                     std::map<std::string, std::string>& names);
    // Whether a subject map marks the certificate of a device's own public
    // key: the value of the attribute that sorts first matches
    // "Kovar:.+:PU:.+" (searched; values over 1024 bytes never match).
    static bool marks_device_key(const std::map<std::string, std::string>& names);

private:
    PGMIO_ATTEST_ROOT_BIN_WRITER();

    bool read_cert(const std::string& path, bool cer, x509_st*& cert);
    bool root_hash_of(x509_st* cert, std::vector<unsigned char>& hash);
    bool flag_rule() const;
    bool build(bool binary, std::vector<unsigned char>& bytes, std::string& reason);
    void release();

    std::vector<unsigned char> m_version;
    std::vector<unsigned char> m_flags;
    std::vector<unsigned char> m_device_id_tweak;
    std::vector<unsigned char> m_reserved;
    std::vector<unsigned char> m_root_hash;
    x509_st* m_root = nullptr;
    std::vector<std::pair<std::string, x509_st*>> m_inters;
};
