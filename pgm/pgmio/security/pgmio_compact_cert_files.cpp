// PGMIO_COMPACT_CERT_WRITER's file-level members: certificate files, devices
// appended to beta certificates, PUF files; and the beta content builder.
// Callers: brenna's generate road (genshared) and library users.
//
// Every file is written whole through a temporary name (FIO_TEMP_OUTPUT), so
// a refused or failed write leaves no partial file and keeps an earlier one
// (a beta certificate a failed append read from, among them). Formats:
// docs/compact-certs.md.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "algolib/algolib.h"
#include "basekit/basekit.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_cert_decl_export.h"
#include "pgmio_compact_cert_internal.h"
#include "pgmio_compact_cert_writer_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_secret_output.h"
#include "progshared/progshared.h"

namespace {

using TYPE = PGM_COMPACT_CERT::TYPE;

// File bytes of a beta certificate: the 16-byte container head, the 16-byte
// beta head, then the CBOR device list.
constexpr unsigned long k_beta_head_bytes = 16;
constexpr unsigned long k_beta_cbor_offset = k_ccert_container_head_bytes + k_beta_head_bytes;
constexpr uint32_t k_beta_magic = 0x97566593;
constexpr uint32_t k_beta_flags = 0x80000000;
constexpr uint32_t k_beta_tag = 0x43424544;  // "DEBC"
// The smallest total size a beta certificate with one device can have.
constexpr uint32_t k_beta_min_total_bytes = 88;
constexpr size_t k_beta_max_devices = 16;

// Trace-log packet types and the width of the fields their data go to.
constexpr uint16_t k_packet_device_identity = 10;
constexpr uint32_t k_uid_bytes = 8;

// PUF data a device returns: the PUF bytes, the diagnostic score, a word
// not read, the attestation certificate.
constexpr unsigned long k_puf_bytes = 1608;
constexpr unsigned long k_puf_score_offset = 1608;
constexpr unsigned long k_puf_min_bytes = 1612;
constexpr unsigned long k_attestation_offset = 1616;
constexpr unsigned long k_attestation_bytes = 624;
constexpr const char k_puf_kind[] = "PUF";
constexpr const char k_attestation_kind[] = "PUF Attestation Certificate";
constexpr const char k_attestation_suffix[] = "_attestation_cert_auto.bin";
// The setting that turns the attestation file on or off (docs/settings.md);
// the caller's default answers while it is not set.
constexpr const char k_attestation_setting[] = "pgmio_puf_attestation_cert";

// The extension text the path library gives for the path's extension
// ("ccert"); the extension as written when the library does not know it.
std::string extension_text(const std::string& path) {
    const std::string extension = FIO_PATH(path).extension();
    const std::string known = fio_get_extension_string(fio_get_extension_type(extension));
    return known.empty() ? extension : known;
}

// Writes `size` bytes as the whole file at `path`; 210006 with the path,
// as every other output that cannot be written, when the file cannot be
// written (nothing is left at `path` then, and an earlier file stays as it
// was).
bool write_file(const std::string& path, const unsigned char* bytes, unsigned long size,
                int mode = FIO_TEMP_OUTPUT::KEEP_MODE) {
    if (FIO_TEMP_OUTPUT::write_whole(path, bytes, size, mode)) return true;
    pgmio_post_file_io_error(path);
    return false;
}

// 20397 for a written file. Under a request's batch (brenna's generate road)
// the file waits for the request's end, and the road tells it once it is in
// place.
void post_created(const std::string& kind, const std::string& path) {
    if (FIO_TEMP_BATCH::current() == nullptr) pgmio_post(pgmio_msg_i_file_created(kind, path));
}

void post_not_beta(const std::string& path, const char* reason) {
    pgmio_post(pgmio_msg_e_fail_to_parse_file(extension_text(path), path, reason));
}

// Frees certificate bytes, wiping them first: an AES root-key certificate
// carries key data.
void release(unsigned char* bytes, unsigned long size) {
    if (bytes == nullptr) return;
    OPENSSL_cleanse(bytes, size);
    delete[] bytes;
}

}  // namespace

bool PGMIO_COMPACT_CERT_WRITER::create_compact_cert(std::string path, const PGM_COMPACT_CERT::INFO* info,
                                                    PACKETS* packets) {
    std::string kind = "signed compact certificate";
    if (info == nullptr || (info->hky_file.empty() && info->pem_file.empty())) {
        pgmio_post(pgmio_msg_i_specify_signed_certificate_generation_options());
        kind = "unsigned compact certificate";
    }
    unsigned long size = 0;
    unsigned char* bytes = nullptr;
    const uint64_t errors_before = msg_error_count();
    if (info != nullptr)
        bytes = info->append_device_id_mode ? append_device_id(path, size, info, packets)
                                            : generate_compact_cert_data(size, info, packets);
    if (bytes == nullptr) {
        // A builder or check that refused the request posted why (a file
        // that is not there, a key it cannot read, a value out of range):
        // one message per cause, so the file is named only for a refusal
        // that came without one.
        if (msg_error_count() == errors_before)
            pgmio_post(pgmio_msg_e_fail_to_create_file(kind, path, k_ccert_refused));
        return false;
    }
    // AES root-key certificates carry key data, and a service root key's
    // certificate may carry the key's entropy: readable by their owner only.
    const bool secret = info->type == TYPE::USER_AES_ROOT_KEY ||
                        (info->type == TYPE::PROV_SERVICE_ROOT_KEY && !info->entropy.empty());
    const int mode = pgmio_output_file_mode(secret);
    const bool written = write_file(path, bytes, size, mode);
    release(bytes, size);
    if (written) post_created(kind, path);
    return written;
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::append_device_id(std::string path, unsigned long& size,
                                                           const PGM_COMPACT_CERT::INFO* info, PACKETS* packets) {
    size = 0;
    // A folder, FIFO or device at the path holds no certificate to read.
    const bool exists = FIO_FILE_SYSTEM::is_regular_file(FIO_PATH(path));
    if (!exists) post_not_beta(path, k_ccert_file_missing);
    // The request's checks post their messages even when the file is missing.
    if (info == nullptr || !pre_check_compact_cert_info(info) || !exists) return nullptr;
    if (info->type != TYPE::LOCAL_BETA && info->type != TYPE::PREVIEW_BETA) return nullptr;

    size_t file_size = 0;
    const std::unique_ptr<unsigned char[]> file(PROGSHARED::pgm_open_input_bin_file(path, file_size));
    if (file == nullptr) {
        post_not_beta(path, "Unable to append device ID, the file cannot be read.");
        return nullptr;
    }
    if (!check_beta_certificate_content(path, file.get(), file_size)) return nullptr;

    const std::unique_ptr<PGMIO_BETA_CERT_CBOR_DATA> list =
        pgmio_cbor_decode(file.get() + k_beta_cbor_offset, file_size - k_beta_cbor_offset);
    if (list == nullptr) return nullptr;
    if (list->devices.size() >= k_beta_max_devices) {
        pgmio_post(pgmio_msg_e_ccert_max_number_of_device_ids(int(k_beta_max_devices)));
        return nullptr;
    }
    PGMIO_BETA_DEVICE_CBOR_DATA* entry = create_beta_device_cbor_data(info->beta_device_value, packets);
    if (entry == nullptr) return nullptr;
    list->devices.emplace_back(entry);
    const PGMIO_BYTE_DATA cbor = pgmio_cbor_encode(*list);

    // The old heads with the two size words renewed; type and every other
    // head word stay as the file had them.
    unsigned long total = k_beta_cbor_offset + cbor.size();
    auto* bytes = new unsigned char[total];
    std::memcpy(bytes, file.get(), k_beta_cbor_offset);
    std::memcpy(bytes + k_beta_cbor_offset, cbor.data(), cbor.size());
    PROGSHARED::put_dword(bytes + 4, uint32_t(total));
    PROGSHARED::put_dword(bytes + k_ccert_container_head_bytes + 8, uint32_t(k_beta_head_bytes + cbor.size()));
    bytes = generate_signed_compact_cert(bytes, total, info);
    if (bytes != nullptr) size = total;
    return bytes;
}

bool PGMIO_COMPACT_CERT_WRITER::check_beta_certificate_content(std::string path, unsigned char* bytes,
                                                               unsigned long size) {
    if (bytes == nullptr || size == 0) {
        post_not_beta(path, "Unable to append device ID, the file content is empty.");
        return false;
    }
    const uint32_t type = size < k_ccert_container_head_bytes ? 0 : PROGSHARED::get_dword(bytes + 12);
    if (type != uint32_t(TYPE::LOCAL_BETA) && type != uint32_t(TYPE::PREVIEW_BETA)) {
        post_not_beta(path, "Unable to append device ID, the compact certificate is not a beta certificate.");
        return false;
    }
    // A total size past the end of the file (or a file that ends inside the
    // beta head) would have the device list read before or past the bytes.
    const uint32_t total = PROGSHARED::get_dword(bytes + 4);
    if (size < k_beta_cbor_offset || total < k_beta_min_total_bytes || total > size) {
        post_not_beta(path, "Unable to append device ID, the compact certificate is not a valid beta certificate.");
        return false;
    }
    if (total < size) {
        post_not_beta(path, "Unable to append device ID, the compact certificate is signed.");
        return false;
    }
    return true;
}

bool PGMIO_COMPACT_CERT_WRITER::create_puf(std::string path, const unsigned char* data, unsigned long size,
                                           bool attestation_default) {
    // Checked before anything is read or written: the score and the PUF
    // bytes lie in the first 1612 bytes.
    if (data == nullptr || size < k_puf_min_bytes) {
        pgmio_post(pgmio_msg_e_fail_to_create_file(k_puf_kind, path, "PUF data returned is empty or invalid"));
        return false;
    }
    pgmio_post(pgmio_msg_i_puf_activation_error_bit_rate(int(PROGSHARED::get_dword(data + k_puf_score_offset))));
    if (!write_file(path, data, k_puf_bytes)) return false;
    post_created(k_puf_kind, path);

    if (!PROGSHARED_INI::get_boolean(k_attestation_setting, attestation_default)) return true;
    // Beside the PUF file, whatever the current folder.
    const FIO_PATH puf(path);
    const std::string attestation = puf.full_directory() + puf.base() + k_attestation_suffix;
    if (size < k_attestation_offset + k_attestation_bytes) {
        pgmio_post(pgmio_msg_e_fail_to_create_file(k_attestation_kind, attestation,
                                                   "Attestation certificate data returned is empty or invalid"));
        return false;
    }
    if (!write_file(attestation, data + k_attestation_offset, k_attestation_bytes)) return false;
    post_created(k_attestation_kind, attestation);
    return true;
}

PGMIO_BETA_DEVICE_CBOR_DATA* PGMIO_COMPACT_CERT_WRITER::create_beta_device_cbor_data(unsigned long value,
                                                                                     PACKETS* packets) {
    PGMALGO_TRACE_LOG_MGR manager;
    manager.set_packet_list(packets);
    uint32_t uid_size = 0;
    const unsigned char* uid = pgmio_ccert_packet_data(manager, k_ccert_packet_uid, k_uid_bytes, "UID", uid_size);
    if (uid == nullptr) return nullptr;
    // The identity has no fixed field here: the list carries it whole.
    uint32_t identity_size = 0;
    const unsigned char* identity =
        pgmio_ccert_packet_data(manager, k_packet_device_identity, UINT32_MAX, "device identity", identity_size);
    if (identity == nullptr) return nullptr;

    // A UID shorter than its word is read with zeros above its bytes.
    unsigned char word[k_uid_bytes] = {};
    std::memcpy(word, uid, uid_size);
    auto* entry = new PGMIO_BETA_DEVICE_CBOR_DATA;
    entry->uid = PROGSHARED::get_qword(word);
    entry->device_identity.assign(identity, identity + identity_size);
    std::reverse(entry->device_identity.begin(), entry->device_identity.end());
    entry->value = uint32_t(value);
    return entry;
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_beta_cert(unsigned long& size, const PGM_COMPACT_CERT::INFO* info,
                                                             PACKETS* packets) {
    pgmio_debug(2, "Generate beta certificate content");
    size = 0;
    unsigned long cbor_size = 0;
    const std::unique_ptr<unsigned char[]> cbor(generate_beta_cert_cbor_data(cbor_size, info, packets));
    if (cbor == nullptr) return nullptr;
    const unsigned long content_size = k_beta_head_bytes + cbor_size;
    auto* content = new unsigned char[content_size];
    PROGSHARED::put_dword(content, k_beta_magic);
    PROGSHARED::put_dword(content + 4, k_beta_flags);
    PROGSHARED::put_dword(content + 8, uint32_t(content_size));
    PROGSHARED::put_dword(content + 12, k_beta_tag);
    std::memcpy(content + k_beta_head_bytes, cbor.get(), cbor_size);
    size = content_size;
    return content;
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_beta_cert_cbor_data(unsigned long& size,
                                                                       const PGM_COMPACT_CERT::INFO* info,
                                                                       PACKETS* packets) {
    size = 0;
    PGMIO_BETA_DEVICE_CBOR_DATA* entry = create_beta_device_cbor_data(info->beta_device_value, packets);
    if (entry == nullptr) return nullptr;
    PGMIO_BETA_CERT_CBOR_DATA list;
    list.type = uint32_t(info->type);
    list.devices.emplace_back(entry);
    const PGMIO_BYTE_DATA cbor = pgmio_cbor_encode(list);
    auto* bytes = new unsigned char[cbor.size()];
    std::memcpy(bytes, cbor.data(), cbor.size());
    size = cbor.size();
    return bytes;
}
