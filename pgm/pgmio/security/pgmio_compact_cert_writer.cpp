// PGMIO_COMPACT_CERT_WRITER's certificate builders: a request record and the
// trace-log packets read back from a device become certificate bytes, the
// unsigned container signed through the scripting bridge when both signing
// files are given; and the key-chain check of a signed certificate. The
// file-level members (pgmio_compact_cert_files.cpp) and the provisioning
// builder call these; the JTAG engine verifies key chains through them.
//
// Layout: docs/compact-certs.md. Words are little-endian.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "basekit/evp_digest.h"
#include "basekit/no_cancel.h"
#include "devinfo/devinfo.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_compact_cert_internal.h"
#include "pgmio_compact_cert_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_prov_bitstream_builder_export.h"
#include "progshared/progshared.h"
#include "pybridge/pybridge.h"

namespace {

using TYPE = PGM_COMPACT_CERT::TYPE;

// The source name internal errors report: kept when the file moves.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_compact_cert_writer";

// This is a macro and not a function so that __LINE__ gives the line of the failed check. It
// reports and has no return of its own, so a builder that must not go on with a bad value tests
// the condition again right after it. The do-while keeps it one statement under an unbraced if.
#define CCERT_REQUIRE(condition, text)                                                                  \
    do {                                                                                                \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__); \
    } while (0)

// First word of each container. Stored low byte first, it makes a file start with the bytes 7F 4E
// D0 25.
constexpr uint32_t k_container_magic = 0x25D04E7F;

// Sizes of the content alone, without the 16-byte container head: 520, 64 and 112 give unsigned
// files of 536, 80 and 128 bytes. All three are multiples of 8, as generate_compact_cert_data
// requires of any content.
constexpr unsigned long k_standard_bytes = 520;
constexpr unsigned long k_small_bytes = 64;
constexpr unsigned long k_large_bytes = 112;
// Length of a SHA-384 digest. In the 64-byte contents that carry one it starts at byte 16, and 16
// + 48 = 64, so a longer value would run past the buffer.
constexpr size_t k_key_hash_bytes = 48;
// The key field runs from byte 32 to the end of the 112-byte AES content: 32 + 80 = 112.
constexpr size_t k_hek_field_bytes = 80;
constexpr size_t k_aes_iv_bytes = 16;
constexpr size_t k_entropy_bytes = 32;
// The identifier lies in bytes 4 to 15, between the slot count and the digest at 16, so this
// length cannot grow without moving the digest.
constexpr size_t k_identifier_bytes = 12;
// The object of an external authentication is hashed this much at a time.
constexpr size_t k_auth_obj_chunk = size_t{1} << 20;

// The width of the identity field differs by certificate, 256 bytes in the standard ones and 32 in
// a decommission, so each caller of copy_packet passes its own.
constexpr uint16_t k_packet_identity = 10;
constexpr uint16_t k_packet_challenge = 12;

// One text covers both refusals of pgmio_ccert_packet_data, because it does not tell a missing
// packet from one that is too long.
constexpr const char* k_field_overflow = "The data are missing or longer than the certificate field.";

// The identity hashes of the engineering keys of families 49 and 28:
// SHA-384 of the texts in docs/compact-certs.md, as twelve words each read
// least significant byte first from the digest, so that the stored bytes are
// the digest in its own order.
constexpr uint32_t k_engineering_hash_49[12] = {0x25F53696, 0xA00BC40F, 0xF57E4DAE, 0x05CB53DF,
                                                0x74839A7E, 0x16605574, 0x7011B304, 0x50404870,
                                                0x53314431, 0x15976AC5, 0x9A693495, 0xB18EE5F1};
constexpr uint32_t k_engineering_hash_28[12] = {0xEFE19480, 0xFA61FBF3, 0x6E24582C, 0xCAF9408E,
                                                0x4F499253, 0x0853521C, 0x0F907949, 0xC5A81C84,
                                                0x4B9DA785, 0x64CEB97D, 0x634DD96A, 0xFFF06833};

// A new[] buffer wiped before it is freed: content and containers may hold
// key data of a .hek file.
struct WIPE_DELETE {
    // Must equal the length of the allocation, since delete[] does not tell it. It is fixed when
    // the pointer is made: a later change to the caller's size variable does not reach it.
    size_t size = 0;
    void operator()(unsigned char* bytes) const {
        // OPENSSL_cleanse is used because a plain memset just before the free could be dropped by
        // the optimiser as a dead store.
        if (bytes != nullptr) OPENSSL_cleanse(bytes, size);
        delete[] bytes;
    }
};
using WIPED_BYTES = std::unique_ptr<unsigned char[], WIPE_DELETE>;

// Takes ownership of `bytes`, which must come from new[]. Null is accepted, so a builder can wrap
// a result first and test it afterwards.
WIPED_BYTES wiped(unsigned char* bytes, size_t size) { return WIPED_BYTES(bytes, WIPE_DELETE{size}); }

// The trailing parentheses zero the buffer, and the builders depend on it: they write only the
// fields they have, and unused words, absent options and the tail of a short packet stay zero.
// `size` is set at once, so a builder that can still fail passes a local and hands the size to its
// caller at the end.
unsigned char* new_content(unsigned long& size, unsigned long content_size) {
    size = content_size;
    return new unsigned char[content_size]();
}

// Copies the data of the first packet of `type` into the `width` bytes at
// `field`; false, after the refusal, when the packet is missing or its data
// do not fit: nothing is copied past a field.
bool copy_packet(const PGMALGO_TRACE_LOG_MGR& packets, uint16_t type, const char* name, unsigned char* field,
                 size_t width) {
    // `size` is the count the packet really has, which may be below `width`. For a UID of 6 bytes
    // in a field of 8, six are copied and the last two keep the zeros of new_content.
    uint32_t size = 0;
    const unsigned char* data = pgmio_ccert_packet_data(packets, type, uint32_t(width), name, size);
    if (data == nullptr) return false;
    std::memcpy(field, data, size);
    return true;
}

// A null `packets` is handed on as it is. The builders make no check of their own and rely on
// copy_packet to refuse when a packet cannot be found.
PGMALGO_TRACE_LOG_MGR packet_manager(const PGMIO_COMPACT_CERT_WRITER::PACKETS* packets) {
    PGMALGO_TRACE_LOG_MGR manager;
    manager.set_packet_list(packets);
    return manager;
}

std::string extension_text(FIO_EXTENSION_TYPE kind) { return fio_get_extension_string(kind); }

// The 48 key bytes of the .hky file `path` into `field`, read as every road
// reads a .hky (a file without key data or of another length posts 22100);
// false when they cannot be.
bool copy_hky_key(const std::string& path, unsigned char* field) {
    const std::unique_ptr<uint8_t[]> key = PGMIO_PROVISION_BITSTREAM_BUILDER::read_hky_root_key(path);
    if (key == nullptr) return false;
    // The fixed count relies on the reader refusing any file whose key is not 48 bytes long.
    // `field` must have that much room.
    std::memcpy(field, key.get(), k_key_hash_bytes);
    return true;
}

// Splits the list at semicolons. The split's error text is dropped, so callers judge the result by
// the number of pieces, and the order of the pieces is the order in which keys are placed.
std::vector<std::string> hky_file_list(const std::string& text) {
    std::vector<std::string> files;
    std::string error;
    PROGSHARED::split_string(text, ";", true, false, 0xFFFFFFFF, files, error, false);
    return files;
}

// The SHA-384 of the file at `path` into `out`, read 1 MiB at a time so that
// an object of any size is never held whole. A file that cannot be read, or
// is empty, posts 22100 and gives false: a zero digest would authorise
// nothing the user meant.
bool hash_object_file(const std::string& path, unsigned char* out) {
    // Binary mode keeps the bytes as they are on platforms that translate line ends; the digest
    // would differ otherwise.
    const BK_FILE file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        pgmio_post(pgmio_msg_e_invalid_input_file(extension_text(FIO_EXT_BIN), path, ""));
        return false;
    }
    GEN_EVP_DIGEST digest(GEN_DIGEST_KIND::SHA384);
    const std::unique_ptr<unsigned char[]> chunk(new unsigned char[k_auth_obj_chunk]);
    uint64_t total = 0;
    // A read shorter than the chunk ends the loop. An object of 2.5 MiB takes three reads, the
    // last of 512 KiB; one of exactly 1 MiB takes a second read that returns 0, which is why the
    // update is skipped for an empty read.
    for (;;) {
        const size_t got = std::fread(chunk.get(), 1, k_auth_obj_chunk, file.get());
        if (got > 0) digest.update(chunk.get(), got);
        total += got;
        if (got < k_auth_obj_chunk) break;
    }
    // fread returns a short count both at the end of the file and on an error, so only this test
    // tells them apart. Without it the digest of a partly read object would go into the
    // certificate. It comes before the empty test so that a failed first read is not reported as
    // an empty file.
    if (std::ferror(file.get()) != 0) {
        pgmio_post(pgmio_msg_e_invalid_input_file(extension_text(FIO_EXT_BIN), path, ""));
        return false;
    }
    if (total == 0) {
        pgmio_post(pgmio_msg_e_invalid_input_file(extension_text(FIO_EXT_BIN), path, "The file is empty."));
        return false;
    }
    // `out` is written only here, after all the refusals, and receives the 48 bytes of the digest.
    digest.finish(out);
    return true;
}

}  // namespace

// The pointer returned lies inside the packet that the manager gave, so callers copy from it and
// do not free it. A packet that is nothing but its head gives a valid pointer with size 0: success
// is told by the pointer, not by the size.
const unsigned char* pgmio_ccert_packet_data(const PGMALGO_TRACE_LOG_MGR& packets, uint16_t type, uint32_t limit,
                                             const char* name, uint32_t& size) {
    uint32_t packet_size = 0;
    const unsigned char* packet = packets.get_packet(type, packet_size, false);
    // The manager hands out only packets whose size field covers the head
    // and lies within their bytes.
    if (packet == nullptr || packet_size < PGMALGO_TRACE_LOG_PACKET::k_header_bytes ||
        packet_size - PGMALGO_TRACE_LOG_PACKET::k_header_bytes > limit) {
        pgmio_post(pgmio_msg_e_invalid_input_file("device data", name, k_field_overflow));
        size = 0;
        return nullptr;
    }
    size = packet_size - PGMALGO_TRACE_LOG_PACKET::k_header_bytes;
    return packet + PGMALGO_TRACE_LOG_PACKET::k_header_bytes;
}

// Runs a request through its stages: the checks, the content builder for the type, the container
// around the content, then the signature. The result is a new[] buffer the caller must free, and
// it may hold key data, so it should be wiped first. `size` stays 0 unless the whole chain
// succeeds.
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_compact_cert_data(unsigned long& size,
                                                                     const PGM_COMPACT_CERT::INFO* info,
                                                                     PACKETS* packets) {
    size = 0;
    if (info == nullptr || !pre_check_compact_cert_info(info)) return nullptr;

    unsigned long content_size = 0;
    unsigned char* content = nullptr;
    // Each builder returns a new[] buffer and sets content_size to its length, or returns null
    // when it refuses. The type chosen here is also written into the container head, from which
    // get_compact_cert_type reads it back.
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
    // From here on the content is wiped on every way out, including the plain unique_ptr contents
    // that the builders release. The container holds its own copy, so this one is not needed after
    // the call below.
    const WIPED_BYTES owned = wiped(content, content_size);

    pgmio_debug(2, "Generating unsigned compact cert data");
    // The 16-byte head keeps the total a multiple of 8 as well, and verify_compact_cert_keychain
    // refuses bytes whose size is not. The fixed contents meet this by their constants; a beta
    // content depends on the length of its encoded device list.
    CCERT_REQUIRE(content_size > 0 && content_size % 8 == 0, "content_size > 0 && content_size % 8 == 0");
    unsigned long total = 0;
    unsigned char* bytes = generate_unsigned_compact_cert(total, 0, uint32_t(info->type), content, content_size);
    pgmio_debug(2, "Unsigned compact cert data size = %d", int(content_size));
    // `bytes` is given up to this call, which returns the same buffer when there is nothing to
    // sign, a new one when signed, or null after freeing it. `total` goes in as the unsigned size
    // and comes out as the size of what is returned.
    bytes = generate_signed_compact_cert(bytes, total, info);
    pgmio_debug(2, "After signed compact cert data size = %d", int(total));
    if (bytes == nullptr) return nullptr;
    size = total;
    return bytes;
}

// Copies `content` and leaves its ownership with the caller. The size word at 4 counts the head
// too: 64 bytes of content give 80. Signing leaves that word alone, so it goes on telling where
// the unsigned part ends.
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_unsigned_compact_cert(unsigned long& size, unsigned long word8,
                                                                         unsigned long word12, unsigned char* content,
                                                                         unsigned long content_size) {
    size = content_size + k_ccert_container_head_bytes;
    auto* bytes = new unsigned char[size]();
    PROGSHARED::put_dword(bytes, k_container_magic);
    PROGSHARED::put_dword(bytes + 4, uint32_t(size));
    PROGSHARED::put_dword(bytes + 8, uint32_t(word8));
    PROGSHARED::put_dword(bytes + 12, uint32_t(word12));
    if (content_size != 0) std::memcpy(bytes + k_ccert_container_head_bytes, content, content_size);
    return bytes;
}

// Takes over `bytes` and returns what the caller owns next. append_device_id uses it too, after it
// has rebuilt a beta certificate. `size` changes only on success, so after a null result it still
// holds the unsigned size and must not be used.
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_signed_compact_cert(unsigned char* bytes, unsigned long& size,
                                                                       const PGM_COMPACT_CERT::INFO* info) {
    // Signing needs both files. With either one empty the unsigned buffer goes back untouched,
    // before the wiping owner below takes it; taken earlier, it would be freed under the caller.
    if (bytes == nullptr || info->hky_file.empty() || info->pem_file.empty()) return bytes;
    // The owner records the unsigned size now. `size` is later overwritten with the larger signed
    // size, which would be wrong for wiping this buffer.
    WIPED_BYTES unsigned_bytes = wiped(bytes, size);
    if (!FIO_FILE_SYSTEM::exists(FIO_PATH(info->hky_file))) {
        pgmio_post(pgmio_msg_e_fail_to_parse_file(extension_text(FIO_EXT_HKY), info->hky_file, k_ccert_file_missing));
        return nullptr;
    }
    if (!FIO_FILE_SYSTEM::exists(FIO_PATH(info->pem_file))) {
        pgmio_post(pgmio_msg_e_fail_to_parse_file(extension_text(FIO_EXT_PEM), info->pem_file, k_ccert_file_missing));
        return nullptr;
    }
    // The key chain's root key is read as every road reads a .hky (22100
    // for a file that holds none or one of another length than 48 bytes):
    // a chain no device takes signs nothing.
    if (PGMIO_PROVISION_BITSTREAM_BUILDER::read_hky_root_key(info->hky_file) == nullptr) return nullptr;
    pgmio_debug(2, "Signing unsigned compact cert data");
    size_t signed_size = 0;
    // The bridge gets a pointer to the unsigned bytes and not their ownership: they are still
    // needed for the comparison below and are wiped when the function ends.
    unsigned char* signed_bytes =
        PYBRIDGE_MGR::sign_compact_ccert(signed_size, unsigned_bytes.get(), size, info->hky_file, info->pem_file);
    // With the key chain read, what is left to fail is the private key.
    if (signed_bytes == nullptr) {
        pgmio_post(pgmio_msg_e_fail_to_parse_file(extension_text(FIO_EXT_PEM), info->pem_file,
                                                  "The file holds no private key that can sign the certificate."));
        return nullptr;
    }
    // Readers find type, subtype and slot of a signed certificate at the
    // offsets of the unsigned one, and tell it signed by its size word being
    // below the file size: anything else is no usable signature.
    if (signed_size <= size || std::memcmp(signed_bytes, unsigned_bytes.get(), size) != 0) {
        delete[] signed_bytes;
        pgmio_post(pgmio_msg_e_fail_to_parse_file(extension_text(FIO_EXT_PEM), info->pem_file,
                                                  "The signer returned no signed certificate."));
        return nullptr;
    }
    size = signed_size;
    return signed_bytes;
}

// Builds the 520-byte content shared by engineering, RMA and debug certificates. Offsets here are
// within the content; in the file each is 16 higher. The packet fields do not overlap: the UID
// fills 64 to 71, the hash 128 to 175, the challenge 208 to 255 and the identity 256 to 511.
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_standard_cert(unsigned long& size,
                                                                 const PGM_COMPACT_CERT::INFO* info,
                                                                 PACKETS* packets) {
    pgmio_debug(2, "Generate standard certificate content");
    size = 0;
    unsigned long content_size = 0;
    std::unique_ptr<unsigned char[]> content(new_content(content_size, k_standard_bytes));
    unsigned char* c = content.get();
    PROGSHARED::put_dword(c, 0x97566593);
    PROGSHARED::put_dword(c + 4, 0x80000000);
    PROGSHARED::put_dword(c + 8, uint32_t(k_standard_bytes));
    PROGSHARED::put_dword(c + 12, 0x54524543);
    // Writes the word at 36, which is byte 52 of the file, where get_compact_cert_subtype looks
    // for it.
    add_standard_cert_flag_data(c, info->subtype);
    PROGSHARED::put_dword(c + 40, 1);
    if (info->type == TYPE::RMA) PROGSHARED::put_dword(c + 44, info->rma_counter);

    // Packets come from a device or not at all: a missing one refuses the
    // request like one whose data do not fit.
    const PGMALGO_TRACE_LOG_MGR manager = packet_manager(packets);
    if (!copy_packet(manager, k_ccert_packet_uid, "UID", c + 64, 8)) return nullptr;
    if (info->type == TYPE::ENGINEERING) add_standard_cert_engineering_hashes(c, info->family);
    // A debug certificate carries the challenge and no identity; the other two carry the identity
    // and no challenge. The fields a type does not use stay zero.
    if (info->type == TYPE::DEBUG && !copy_packet(manager, k_packet_challenge, "challenge", c + 208, 48))
        return nullptr;
    if ((info->type == TYPE::ENGINEERING || info->type == TYPE::RMA) &&
        !copy_packet(manager, k_packet_identity, "device identity", c + 256, 256))
        return nullptr;
    // CRC-32 over bytes 0 to 515, stored complemented (CRC-32/BZIP2).
    const uint32_t crc = PROGSHARED::msb_calculate_crc32(c, 0, 4128, 0xFFFFFFFF, 0x04C11DB7, true);
    PROGSHARED::put_dword(c + 516, ~crc);
    size = content_size;
    return content.release();
}

// The flags must stay in step with standard_subtype, which maps them back to a subtype by
// comparing the whole word. A flag added here alone would be classified as INVALID, and so would
// two flags combined in one word.
void PGMIO_COMPACT_CERT_WRITER::add_standard_cert_flag_data(unsigned char* content,
                                                            PGM_COMPACT_CERT::SUBTYPE subtype) {
    uint32_t flag = 0;
    switch (uint32_t(subtype)) {
    case 1: flag = 0x00000100; break;
    case 2: flag = 0x00000001; break;
    case 3: flag = 0x00000002; break;
    case 21: flag = 0x02000000; break;
    case 22: flag = 0x04000000; break;
    case 23: flag = 0x01000000; break;
    case 31: flag = 0x08000000; break;
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "Unsupported compact cert subtype - %d", int(subtype));
        MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__);
        // Leaves the flag word at the zero new_content gave it, which standard_subtype does not
        // match to any subtype.
        return;
    }
    }
    PROGSHARED::put_dword(content + 36, flag);
}

// The words fill bytes 128 to 175. put_dword stores the low byte first, so 0x25F53696 becomes 96
// 36 F5 25. The family must be 49 or 28; for another one the failure is reported and the field
// stays zero.
void PGMIO_COMPACT_CERT_WRITER::add_standard_cert_engineering_hashes(unsigned char* content,
                                                                    DEV_FAMILY_ENUM family) {
    const uint32_t* words = nullptr;
    if (uint32_t(family) == 49) words = k_engineering_hash_49;
    if (uint32_t(family) == 28) words = k_engineering_hash_28;
    CCERT_REQUIRE(words != nullptr, "family == 49 || family == 28");
    if (words == nullptr) return;
    for (int i = 0; i < 12; ++i) PROGSHARED::put_dword(content + 128 + 4 * i, words[i]);
}

// Content of 112 bytes: storage and wrap at 4 and 5, the initialization vector at 16 to 31, the
// key data at 32 to 111. The buffer is held by a wiping owner from the start, so no refusal leaves
// key bytes in freed memory.
unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_aes_root_key_cert(unsigned long& size,
                                                                     const PGM_COMPACT_CERT::INFO* info) {
    pgmio_debug(2, "Generate AES root key certificate content");
    size = 0;
    ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM storage{};
    ZOD_AVOICE_PUF_WRAP_SELECTION_ENUM wrap{};
    PGM_CHAIN_ELEMENT::get_puf_storage_wrap_enums(info->subtype, storage, wrap);
    CCERT_REQUIRE(storage != ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_INVALID && wrap != ZOD_AVOICE_PUF_WRAP_SELECTION_MAX,
                  "storage != INVALID && wrap != MAX");
    unsigned long content_size = 0;
    WIPED_BYTES content = wiped(new_content(content_size, k_large_bytes), k_large_bytes);
    unsigned char* c = content.get();
    PROGSHARED::put_dword(c, 0xD0850CAA);
    // These two bytes land at 20 and 21 of the file. aes_subtype searches the same chain element
    // table for the pair to get the subtype back.
    c[4] = static_cast<unsigned char>(storage);
    c[5] = static_cast<unsigned char>(wrap);

    // Only the two off-chip subtypes take a vector from the request; for the others bytes 16 to 31
    // stay zero.
    if (info->subtype == PGM_COMPACT_CERT::SUBTYPE::OFFCHIP_IID_PUF_WRAPPED_AES_KEY ||
        info->subtype == PGM_COMPACT_CERT::SUBTYPE::OFFCHIP_UDS_IID_PUF_WRAPPED_AES_KEY) {
        uint32_t count = 0;
        const std::unique_ptr<unsigned char[]> iv(
            PROGSHARED::convert_hex_string_to_byte_array(info->iv.c_str(), 0xFFFFFFFF, &count, false));
        // The upper bound keeps the copy below out of the key field at 32, and an empty vector is
        // refused.
        if (iv == nullptr || count == 0 || count > k_aes_iv_bytes) {
            pgmio_post(pgmio_msg_e_missing_initialization_vector());
            return nullptr;
        }
        // The bytes are stored in the reverse of their converted order. A converted 01 02 03 04
        // goes to 16 to 19 as 04 03 02 01, and the remaining twelve bytes stay zero.
        std::reverse_copy(iv.get(), iv.get() + count, c + 16);
    }

    uint32_t key_size = 0;
    unsigned char* key_bytes = BITASM_MGR::get_hek_fuse_info(info->hek_file, info->passphrase, key_size);
    // Wrapped before the tests so that a key refused for its size is wiped too.
    const WIPED_BYTES key = wiped(key_bytes, key_size);
    if (key == nullptr || key_size == 0 || key_size > k_hek_field_bytes) {
        pgmio_post(pgmio_msg_e_fail_to_extract_aes_key(info->hek_file));
        return nullptr;
    }
    // A key shorter than 80 bytes leaves zeros after it, and its length is not stored in the
    // content.
    std::memcpy(c + 32, key.get(), key_size);
    size = content_size;
    // release() hands the buffer over without wiping it; generate_compact_cert_data puts it under
    // a new wiping owner.
    return content.release();
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_fuse_cert(unsigned long& size,
                                                             const PGM_COMPACT_CERT::INFO* info) {
    pgmio_debug(2, "Generate FUSE certificate content");
    size = 0;
    const uint32_t subtype = uint32_t(info->subtype);
    CCERT_REQUIRE(subtype >= 13 && subtype <= 20, "subtype >= 13 && subtype <= 20");
    // The subtype indexes an array of eight below, so a value outside 13 to 20 must not get
    // further.
    if (subtype < 13 || subtype > 20) return nullptr;
    // Kind codes of subtypes 13 to 20.
    static constexpr uint32_t k_kind[8] = {255, 256, 0, 1, 2, 3, 4, 5};
    uint32_t value = 0;
    // Subtypes 14 and 15 take the cancellation number, 16 to 20 the counter, and 13 takes neither
    // and keeps 0.
    if (subtype == 14 || subtype == 15) value = info->key_cancellation;
    if (subtype >= 16) value = info->fuse_counter;
    unsigned long content_size = 0;
    unsigned char* c = new_content(content_size, k_small_bytes);
    // Subtype 17, for example, takes k_kind[4], which is 2, and fuse_subtype turns 2 back into
    // SVN_COUNTER_A. The word is at 24 in the file. The array and that switch must change
    // together.
    PROGSHARED::put_dword(c + 8, k_kind[subtype - 13]);
    PROGSHARED::put_dword(c + 12, value);
    size = content_size;
    return c;
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_ext_auth(unsigned long& size, const PGM_COMPACT_CERT::INFO* info) {
    pgmio_debug(2, "Generate EXT_AUTHENTICATION certificate content");
    size = 0;
    unsigned long content_size = 0;
    std::unique_ptr<unsigned char[]> content(new_content(content_size, k_small_bytes));
    unsigned char* c = content.get();
    // An index outside 16 to 31 is not written, and the word stays zero.
    if (info->measurement_idx >= 16 && info->measurement_idx <= 31) PROGSHARED::put_dword(c, info->measurement_idx);
    // The extension decides how auth_obj is read: with the binary one it is a file to be hashed,
    // otherwise the text itself is the digest in hex.
    if (fio_get_extension_type(FIO_PATH(info->auth_obj).extension()) == FIO_EXT_BIN) {
        if (!hash_object_file(info->auth_obj, c + 16)) return nullptr;
    } else {
        uint32_t count = 0;
        const std::unique_ptr<unsigned char[]> digest(
            PROGSHARED::convert_hex_string_to_byte_array(info->auth_obj.c_str(), 0xFFFFFFFF, &count, false));
        // The digest field holds exactly 48 bytes, so the count is checked before the copy. Hex
        // text is stored in reverse byte order, whereas a digest computed from a file is stored as
        // it comes.
        if (digest != nullptr && count == k_key_hash_bytes)
            std::reverse_copy(digest.get(), digest.get() + count, c + 16);
    }
    size = content_size;
    return content.release();
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_pr_pubkey_prog_auth_cert(unsigned long& size,
                                                                            const PGM_COMPACT_CERT::INFO* info) {
    pgmio_debug(2, "Generate PR_PUBKEY_PROG_AUTH certificate content");
    size = 0;
    unsigned long content_size = 0;
    std::unique_ptr<unsigned char[]> content(new_content(content_size, k_small_bytes));
    unsigned char* c = content.get();
    // First word of the content, so byte 16 of the file, from which get_pr_slot_number reads the
    // count.
    PROGSHARED::put_dword(c, info->pr_slot);
    const std::string identifier = pgmio_ccert_trimmed_identifier(info->identifier);
    // Copies at most 12 bytes and no terminator. A shorter identifier is followed by zeros.
    std::memcpy(c + 4, identifier.data(), std::min(identifier.size(), k_identifier_bytes));

    const std::vector<std::string> files = hky_file_list(info->hky_files);
    CCERT_REQUIRE(files.size() <= info->pr_slot, "files.size() <= pr_slot");
    // More files than slots would be copied past the end of the block allocated below.
    if (files.size() > info->pr_slot) return nullptr;
    // The digest covers every slot, used or not. Three slots with two files hash 144 bytes, of
    // which the last 48 are zero, so both the slot count and the order of the files change the
    // result.
    std::vector<unsigned char> block(size_t(info->pr_slot) * k_key_hash_bytes, 0);
    for (size_t i = 0; i < files.size(); ++i)
        if (!copy_hky_key(files[i], block.data() + i * k_key_hash_bytes)) return nullptr;
    const std::unique_ptr<unsigned char[]> digest(PROGSHARED::get_block_sha384(block.data(), block.size()));
    if (digest == nullptr) return nullptr;
    std::memcpy(c + 16, digest.get(), k_key_hash_bytes);
    size = content_size;
    return content.release();
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_device_permit_kill_cert(unsigned long& size,
                                                                           const PGM_COMPACT_CERT::INFO*) {
    pgmio_debug(2, "Generate Device Permit Kill certificate content");
    // Nothing can be refused after this allocation, so `size` is passed directly and needs no
    // local copy.
    unsigned char* c = new_content(size, k_large_bytes);
    PROGSHARED::put_dword(c, 0x4B696C6C);
    return c;
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_late_owner_key_cert(unsigned long& size,
                                                                       const PGM_COMPACT_CERT::INFO* info) {
    pgmio_debug(2, "Generate late owner provision certificate content");
    size = 0;
    // The checks accept exactly one file in the list: that piece, trimmed,
    // is the key file.
    const std::vector<std::string> files = hky_file_list(info->hky_files);
    CCERT_REQUIRE(files.size() == 1, "files.size() == 1");
    if (files.size() != 1) return nullptr;
    unsigned long content_size = 0;
    std::unique_ptr<unsigned char[]> content(new_content(content_size, k_small_bytes));
    // Fills bytes 16 to 63, the rest of the content; the first 16 bytes stay zero.
    if (!copy_hky_key(files.front(), content.get() + 16)) return nullptr;
    size = content_size;
    return content.release();
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_decommission_cert(unsigned long& size,
                                                                     const PGM_COMPACT_CERT::INFO*,
                                                                     PACKETS* packets) {
    pgmio_debug(2, "Generate decommission certificate content");
    size = 0;
    unsigned long content_size = 0;
    std::unique_ptr<unsigned char[]> content(new_content(content_size, k_large_bytes));
    unsigned char* c = content.get();
    PROGSHARED::put_dword(c, 0x6465636F);
    const PGMALGO_TRACE_LOG_MGR manager = packet_manager(packets);
    // The identity field here ends at 63, so an identity over 32 bytes is refused even though a
    // standard certificate would take it.
    if (!copy_packet(manager, k_ccert_packet_uid, "UID", c + 16, 8) ||
        !copy_packet(manager, k_packet_identity, "device identity", c + 32, 32))
        return nullptr;
    size = content_size;
    return content.release();
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_cancel_old_service_root_key_cert(
    unsigned long& size, const PGM_COMPACT_CERT::INFO* info) {
    pgmio_debug(2, "Generate Cancel Old Service Root Key certificate content");
    unsigned char* c = new_content(size, k_large_bytes);
    PROGSHARED::put_dword(c, 0x62977477);
    // Bit 31 marks a request that is not non-volatile, as it does in the flags of the provisioning
    // certificate below.
    PROGSHARED::put_dword(c + 4, info->non_volatile ? 0 : 0x80000000);
    return c;
}

unsigned char* PGMIO_COMPACT_CERT_WRITER::generate_provision_service_root_key_cert(
    unsigned long& size, const PGM_COMPACT_CERT::INFO* info) {
    pgmio_debug(2, "Generate Provision Service Root Key certificate content");
    size = 0;
    uint32_t count = 0;
    // Starts as null so that a request without entropy needs no case of its own: count stays 0,
    // the flag is not set and nothing is copied.
    WIPED_BYTES entropy = wiped(nullptr, 0);
    if (!info->entropy.empty()) {
        unsigned char* converted =
            PROGSHARED::convert_hex_string_to_byte_array(info->entropy.c_str(), 0xFFFFFFFF, &count, false);
        entropy = wiped(converted, count);
        CCERT_REQUIRE(count == 0 || count == k_entropy_bytes, "count == 0 || count == 32");
        // The field takes 32 bytes or none. Any other length is refused here, before the content
        // is allocated.
        if (count != 0 && count != k_entropy_bytes) return nullptr;
    }
    unsigned long content_size = 0;
    unsigned char* c = new_content(content_size, k_large_bytes);
    uint32_t flags = 0;
    if (count != 0) flags |= 1u << 3;
    if (info->test_mode) flags |= 1u << 30;
    // Test mode sets bit 31 even when non_volatile is requested. With 32 bytes of entropy and test
    // mode the word is 0xC0000008; with entropy, non_volatile and no test mode it is 0x00000008.
    if (info->test_mode || !info->non_volatile) flags |= 1u << 31;
    PROGSHARED::put_dword(c, 0x13099605);
    PROGSHARED::put_dword(c + 4, flags);
    if (count != 0) std::memcpy(c + 8, entropy.get(), count);
    size = content_size;
    return c;
}

// `device` serves only to choose the script, and the answer is the bridge's. A device without info
// is handled like one whose signing_generation is 0.
bool PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(const ZOD_AVOICE* device, unsigned char* bytes,
                                                             unsigned long size) {
    // The bytes come from user files: sizes the signer never makes are a
    // refusal, not a broken invariant.
    if (device == nullptr || bytes == nullptr || size == 0 || size % 8 != 0) return false;
    pgmio_debug(2, "Verify certificate keychain");
    const ZODAVO_DEVICE_INFO* info = device->get_info();
    const bool nirvel = info != nullptr && info->signing_generation != 0;
    return PYBRIDGE_MGR::verify_compact_cert_keychain(nirvel ? "nirvel_sign.py" : "dravon10_sign.py", bytes, size);
}

#undef CCERT_REQUIRE
