// PGMIO_ATTEST_ROOT_BIN_WRITER: attestation root files from X.509
// certificates (pgm/h/pgmio_attest_root_bin_writer_export.h, docs/attest.md).
//
// Certificates are read whole from their files and decoded with OpenSSL
// (PEM, or DER); the writer keeps one reference per certificate it holds,
// so a copy takes its own references (X509_up_ref) and each destructor
// drops only its own. The file is built in memory and written in one piece
// through a temporary file beside the target: a failure leaves no file and
// an earlier file as it was.
//
// The flag of the binary form marks a chain whose intermediate carries a
// device's own public key: the attribute of its subject that sorts first
// holds "Kovar:<field>:PU:<field>". Subjects are read entry by entry from
// the certificate (never from a one-line rendering, where a "/" inside a
// value would split it).
#include "pgmio_attest_root_bin_writer_export.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_msg.h"
#include "progshared/progshared.h"
#include "streamkit/streamkit.h"

#define ATTEST_REQUIRE(condition, text)                                                          \
    do {                                                                                         \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_attest_root_bin_writer", __LINE__); \
    } while (0)

namespace {

constexpr size_t k_hash_bytes = 48;
constexpr size_t k_bin_header_bytes = 2 + 2 + 4 + 8 + k_hash_bytes;  // 64
constexpr size_t k_chain_header_bytes = 2 + 2 + k_hash_bytes;         // 52
constexpr size_t k_chain_max_bytes = 0xFFFF;
// std::regex recurses per character: longer values are not searched.
constexpr size_t k_max_matched_value = 1024;

const char* const k_cert_kind = "certificate";

void post_parse_failure(const std::string& path, const std::string& reason) {
    pgmio_post(pgmio_msg_e_fail_to_parse_file(k_cert_kind, path, reason));
}

// The DER encoding of a certificate.
std::vector<unsigned char> der_of(X509* cert) {
    const int length = i2d_X509(cert, nullptr);
    ATTEST_REQUIRE(length > 0, "Fail to write the encoding of root hash into the memory.");
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* out = der.data();
    ATTEST_REQUIRE(i2d_X509(cert, &out) == length, "Fail to write the encoding of root hash into the memory.");
    return der;
}

bool names_of(const X509_NAME* name, std::map<std::string, std::string>& names) {
    names.clear();
    if (name == nullptr) return false;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (entry == nullptr) continue;
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        std::string key;
        const int nid = OBJ_obj2nid(object);
        if (nid != NID_undef) {
            if (const char* short_name = OBJ_nid2sn(nid)) key = short_name;
        } else {
            char text[128];
            const int n = OBJ_obj2txt(text, sizeof text, object, 1);
            if (n > 0 && static_cast<size_t>(n) < sizeof text) key = text;
        }
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        std::string value;
        if (length > 0) value.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
        OPENSSL_free(utf8);
        // Of a repeated attribute the first stays.
        if (!key.empty() && !value.empty()) names.emplace(key, value);
    }
    ERR_clear_error();
    return true;
}

}  // namespace

PGMIO_ATTEST_ROOT_BIN_WRITER::PGMIO_ATTEST_ROOT_BIN_WRITER() {
    // OpenSSL's exit clean-up is registered here, before this object's
    // destructor is: the destructor then runs first and frees its
    // certificates while OpenSSL is still up.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

PGMIO_ATTEST_ROOT_BIN_WRITER* PGMIO_ATTEST_ROOT_BIN_WRITER::writer() {
    static PGMIO_ATTEST_ROOT_BIN_WRITER instance;
    return &instance;
}

PGMIO_ATTEST_ROOT_BIN_WRITER::PGMIO_ATTEST_ROOT_BIN_WRITER(const PGMIO_ATTEST_ROOT_BIN_WRITER& other)
    : m_version(other.m_version), m_flags(other.m_flags), m_device_id_tweak(other.m_device_id_tweak),
      m_reserved(other.m_reserved), m_root_hash(other.m_root_hash) {
    if (other.m_root != nullptr && X509_up_ref(other.m_root) == 1) m_root = other.m_root;
    ATTEST_REQUIRE(m_root == other.m_root, "X509_up_ref");
    m_inters.reserve(other.m_inters.size());
    for (const auto& [path, cert] : other.m_inters) {
        ATTEST_REQUIRE(X509_up_ref(cert) == 1, "X509_up_ref");
        m_inters.emplace_back(path, cert);
    }
}

PGMIO_ATTEST_ROOT_BIN_WRITER& PGMIO_ATTEST_ROOT_BIN_WRITER::operator=(const PGMIO_ATTEST_ROOT_BIN_WRITER& other) {
    if (this == &other) return *this;
    PGMIO_ATTEST_ROOT_BIN_WRITER copy(other);
    std::swap(m_version, copy.m_version);
    std::swap(m_flags, copy.m_flags);
    std::swap(m_device_id_tweak, copy.m_device_id_tweak);
    std::swap(m_reserved, copy.m_reserved);
    std::swap(m_root_hash, copy.m_root_hash);
    std::swap(m_root, copy.m_root);
    std::swap(m_inters, copy.m_inters);
    return *this;
}

PGMIO_ATTEST_ROOT_BIN_WRITER::~PGMIO_ATTEST_ROOT_BIN_WRITER() { release(); }

void PGMIO_ATTEST_ROOT_BIN_WRITER::release() {
    X509_free(m_root);
    m_root = nullptr;
    reset();
}

void PGMIO_ATTEST_ROOT_BIN_WRITER::reset() {
    for (auto& entry : m_inters) X509_free(entry.second);
    m_inters.clear();
}

// PEM first when `cer`, then DER; DER only otherwise.
bool PGMIO_ATTEST_ROOT_BIN_WRITER::read_cert(const std::string& path, bool cer, x509_st*& cert) {
    cert = nullptr;
    const FIO_PATH file(path);
    const std::string full = file.fullpath();
    if (!FIO_FILE_SYSTEM::exists(file)) {
        post_parse_failure(full, "The file does not exist.");
        return false;
    }
    size_t size = 0;
    const std::unique_ptr<unsigned char[]> bytes(PROGSHARED::pgm_open_input_bin_file(full, size));
    if (bytes == nullptr) {
        post_parse_failure(full, "The file cannot be read.");
        return false;
    }
    // OpenSSL takes the length as an int; no certificate comes near it.
    const bool decodable = size != 0 && size <= size_t(INT_MAX);
    if (cer && decodable) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.get(), static_cast<int>(size)),
                                                      &BIO_free);
        ATTEST_REQUIRE(bio != nullptr, "BIO_new_mem_buf");
        cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    }
    if (cert == nullptr && decodable) {
        const unsigned char* in = bytes.get();
        cert = d2i_X509(nullptr, &in, static_cast<long>(size));
    }
    ERR_clear_error();
    if (cert == nullptr) {
        post_parse_failure(full, cer ? "The file holds no PEM or DER certificate." : "The file holds no DER certificate.");
        return false;
    }
    return true;
}

bool PGMIO_ATTEST_ROOT_BIN_WRITER::root_hash_of(x509_st* cert, std::vector<unsigned char>& hash) {
    const std::vector<unsigned char> der = der_of(cert);
    std::unique_ptr<unsigned char[]> digest(PROGSHARED::get_block_sha384(der.data(), der.size()));
    ATTEST_REQUIRE(digest != nullptr, "Fail to calculating hash for root cert.");
    hash.assign(digest.get(), digest.get() + k_hash_bytes);
    return true;
}

bool PGMIO_ATTEST_ROOT_BIN_WRITER::add_root_cert(const std::string& path, bool cer) {
    X509* cert = nullptr;
    if (!read_cert(path, cer, cert)) return false;
    std::vector<unsigned char> hash;
    root_hash_of(cert, hash);
    X509_free(m_root);
    m_root = cert;
    m_root_hash = std::move(hash);
    return true;
}

bool PGMIO_ATTEST_ROOT_BIN_WRITER::add_inter_cert(const std::string& path, bool cer) {
    X509* cert = nullptr;
    if (!read_cert(path, cer, cert)) return false;
    m_inters.emplace_back(path, cert);
    return true;
}

bool PGMIO_ATTEST_ROOT_BIN_WRITER::subject_names_of_der(const unsigned char* der, size_t length,
                                                        std::map<std::string, std::string>& names) {
    names.clear();
    if (der == nullptr || length == 0 || length > static_cast<size_t>(LONG_MAX)) return false;
    const unsigned char* in = der;
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(d2i_X509_NAME(nullptr, &in, static_cast<long>(length)),
                                                               &X509_NAME_free);
    ERR_clear_error();
    return name != nullptr && names_of(name.get(), names);
}

bool PGMIO_ATTEST_ROOT_BIN_WRITER::marks_device_key(const std::map<std::string, std::string>& names) {
    if (names.empty()) return false;
    const std::string& value = names.begin()->second;
    if (value.size() > k_max_matched_value) return false;
    static const HTL_REGEXP pattern("Kovar:.+:PU:.+", true);
    return pattern.match(value, 0, HTL_REGEXP::npos) != -1;
}

// From the last intermediate added to the first; the first match decides.
bool PGMIO_ATTEST_ROOT_BIN_WRITER::flag_rule() const {
    for (auto it = m_inters.rbegin(); it != m_inters.rend(); ++it) {
        std::map<std::string, std::string> names;
        names_of(X509_get_subject_name(it->second), names);
        if (marks_device_key(names)) return true;
    }
    return false;
}

bool PGMIO_ATTEST_ROOT_BIN_WRITER::build(bool binary, std::vector<unsigned char>& bytes, std::string& reason) {
    if (binary) {
        m_version.assign(2, 0);
        m_flags.assign(2, 0);
        m_device_id_tweak.assign(4, 0);
        m_reserved.assign(8, 0);
    }
    if (m_root == nullptr || m_root_hash.size() != k_hash_bytes || m_inters.empty()) return false;
    std::vector<std::vector<unsigned char>> ders;
    ders.push_back(der_of(m_root));
    for (const auto& entry : m_inters) ders.push_back(der_of(entry.second));
    size_t total = binary ? k_bin_header_bytes : k_chain_header_bytes;
    for (const auto& der : ders) total += der.size();
    bytes.clear();
    bytes.reserve(total);
    if (binary) {
        if (flag_rule()) m_flags[0] |= 0x01;
        for (const auto* field : {&m_version, &m_flags, &m_device_id_tweak, &m_reserved})
            bytes.insert(bytes.end(), field->begin(), field->end());
    } else {
        if (total > k_chain_max_bytes) {
            reason = "The certificates take " + std::to_string(total) +
                     " bytes with the header; a certificate list holds at most 65535.";
            return false;
        }
        unsigned char words[4];
        PROGSHARED::put_word(words, static_cast<uint16_t>(total));
        PROGSHARED::put_word(words + 2, 0);
        bytes.insert(bytes.end(), words, words + 4);
    }
    bytes.insert(bytes.end(), m_root_hash.begin(), m_root_hash.end());
    for (const auto& der : ders) bytes.insert(bytes.end(), der.begin(), der.end());
    return true;
}

bool PGMIO_ATTEST_ROOT_BIN_WRITER::create_file(FIO_PATH& output, int n) {
    const std::string kind = "attest root " + std::to_string(n) + " binary";
    const std::string path = output.fullpath();
    const FIO_EXTENSION_TYPE type = fio_get_extension_type(output.extension());
    std::vector<unsigned char> bytes;
    std::string reason;
    bool ok = false;
    if ((type == FIO_EXT_BIN || type == FIO_EXT_CERT_LIST) && build(type == FIO_EXT_BIN, bytes, reason)) {
        ok = FIO_TEMP_OUTPUT::write_whole(path, bytes.data(), bytes.size());
        if (!ok) reason = "The file cannot be written.";
    }
    if (!ok) {
        pgmio_post(pgmio_msg_e_fail_to_create_file(kind, path, reason));
        return false;
    }
    // Under a request's batch the file waits for the request's end; the
    // request tells it once it is in place.
    if (FIO_TEMP_BATCH::current() == nullptr) pgmio_post(pgmio_msg_i_file_created(kind, path));
    return true;
}

#undef ATTEST_REQUIRE
