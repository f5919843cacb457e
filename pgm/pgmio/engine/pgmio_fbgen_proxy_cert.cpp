// The generator bridge's engineering certificate:
// PGMIO_FBGEN_PROXY::add_eng_cert puts the engineering chain loader and the
// certificate of the device's unique id in front of a frame list, and can
// also write both alone as a raw binary file.
//
// Callers: the page writer and the helper-image builder, which merge the
// list into their pages.
//
// Developer settings (docs/settings.md): PGMIO_ENG_CERT_UID_DEVELOPER,
// PGMIO_REPLACE_ENG_LOADER_PATH_DEVELOPER, PGMIO_SKIP_CERT_DEVELOPER,
// PGMIO_REPLACE_CERT_PATH_DEVELOPER, PGMIO_WRITE_ENG_CERT_ONLY_RBF. The
// hidden values that the suite's settings store may put before the first
// four are not read. Each of them that changes the loader or the
// certificate, and the certificate-only file, says so with warning 290003
// each time it acts; that file is one of the request's files, committed
// with its outputs.
#include <cstring>
#include <memory>

#include "devinfo/devinfo.h"
#include "imageasm/imageasm.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_fbgen_proxy_internal.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_rbf_file_writer.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

namespace {

constexpr uint32_t k_cert_bytes = BITASM_CERT_BYTES;

struct BYTES {
    std::unique_ptr<uint8_t[]> data;
    uint64_t size = 0;
};

// The whole file, or nothing (null data) when it cannot be read or is empty.
BYTES read_file(const std::string& path) {
    size_t size = 0;
    BYTES out;
    out.data.reset(PROGSHARED::pgm_open_input_bin_file(path, size));
    out.size = out.data ? size : 0;
    if (out.size == 0) out.data.reset();
    return out;
}

// A new entry of `kind` holding `n_bytes` bytes.
PGMIO_BIT_VECTOR* new_entry(uint64_t n_bytes, PGMIO_BIT_VECTOR_TYPE kind) {
    return new PGMIO_BIT_VECTOR(n_bytes * 8, false, kind);
}

}  // namespace

std::string PGMIO_FBGEN_PROXY::eng_cert_only_file() {
    const std::string value = cfg_get_value("PGMIO_WRITE_ENG_CERT_ONLY_RBF");
    if (value.empty()) return {};
    FIO_PATH target(value);
    // The raw binary writer's naming: the extension becomes "rbf" unless it
    // holds it.
    if (target.extension().find("rbf") == std::string::npos) target.extension("rbf");
    return target.fullpath();
}

std::string pgmio_fbgen_eng_family_name(const std::string& family_pcf, const char* source_file) {
    static const std::string suffix = "_family";
    if (family_pcf.find(suffix) == std::string::npos) return family_pcf;
    const bool well_formed = family_pcf.size() > suffix.size() &&
                             family_pcf.compare(family_pcf.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!well_formed) MSG_INTERNAL_ERROR::report("Invalid family name", "PGMIO", source_file, __LINE__);
    return family_pcf.substr(0, family_pcf.size() - suffix.size());
}

PGMIO_FBGEN_PROXY::ENG_CERT PGMIO_FBGEN_PROXY::add_eng_cert(PGM_CHAIN_ELEMENT* element,
                                                             BV_LIST* bit_vector_list_ptr) {
    FBGEN_REQUIRE(element != nullptr, "element");
    FBGEN_REQUIRE(bit_vector_list_ptr != nullptr, "bit_vector_list_ptr");

    const std::string uid_setting = cfg_get_value("PGMIO_ENG_CERT_UID_DEVELOPER");
    const std::string own_uid = element->get_uid();
    const std::string uid = uid_setting.empty() ? own_uid : uid_setting;
    if (uid.empty()) return ENG_CERT::NONE;
    const ZOD_AVOICE* device = element->get_device();
    if (device == nullptr || !device->get_info()->support_ba_flow) return ENG_CERT::NONE;

    const std::string family = pgmio_fbgen_eng_family_name(device->get_family_pcf());
    const std::string digest = static_cast<int>(device->get_family_type()) == 49 ? "SHA_256" : "SHA_384";
    uint32_t official_size = 0;
    std::string message;
    BYTES loader;
    loader.data.reset(BITASM_MGR::get_official_firmware(family, device->get_pcf(), "eng_loader.cmf", digest,
                                                        official_size, message, "DEBUG", ""));
    loader.size = loader.data ? official_size : 0;
    if (loader.size == 0) {
        pgmio_trace(2, "%s",
                    "The Tessaly package that you are using does not have eng_loader.cmf. The related INIs have "
                    "been ignored.");
        return ENG_CERT::NONE;
    }

    const std::string loader_path = cfg_get_value("PGMIO_REPLACE_ENG_LOADER_PATH_DEVELOPER");
    if (!loader_path.empty()) {
        BYTES replacement = read_file(loader_path);
        if (replacement.data) {
            pgmio_trace(2, "Replace engineering chain loader with %s", loader_path);
            pgmio_post_security_setting("PGMIO_REPLACE_ENG_LOADER_PATH_DEVELOPER", loader_path,
                                        "the engineering chain loader put in front of the bitstream is read from "
                                        "this file in place of the official eng_loader.cmf");
            loader = std::move(replacement);
        } else {
            pgmio_trace(2, "Fail to replace engineering chain loader with %s, fail to read the file.", loader_path);
        }
    }

    BYTES cert;
    bool ok = true;
    // Without a certificate looked up for it, the setting's unique id still
    // decides, for a device without one of its own, that anything is put in
    // front at all.
    bool uid_only_gates = false;
    if (cfg_is_on("PGMIO_SKIP_CERT_DEVELOPER", false)) {
        pgmio_trace(2, "%s", "Skip cert due to INI is set");
        pgmio_post_security_setting("PGMIO_SKIP_CERT_DEVELOPER", "on",
                                    "no engineering certificate is put in front of the bitstream, only the "
                                    "engineering chain loader");
        uid_only_gates = true;
    } else if (const std::string cert_path = cfg_get_value("PGMIO_REPLACE_CERT_PATH_DEVELOPER"); !cert_path.empty()) {
        pgmio_post_security_setting("PGMIO_REPLACE_CERT_PATH_DEVELOPER", cert_path,
                                    "the engineering certificate is read from this file in place of the "
                                    "certificate database");
        cert = read_file(cert_path);
        if (cert.data && cert.size == k_cert_bytes) {
            pgmio_trace(2, "Replace engineering cert with %s", cert_path);
        } else {
            // Only a whole certificate counts: a file of another size is
            // never cut or padded into one.
            pgmio_trace(2, "Fail to read engineering cert %s", cert_path);
            cert = BYTES();
            ok = false;
        }
        uid_only_gates = true;
    } else {
        if (!uid_setting.empty() && uid_setting != own_uid)
            pgmio_post_security_setting("PGMIO_ENG_CERT_UID_DEVELOPER", uid_setting,
                                        "the engineering certificate is the one of this unique id, in place of the "
                                        "device's");
        cert.data.reset(BITASM_MGR::read_cert_database(uid, true, nullptr, nullptr, nullptr));
        cert.size = cert.data ? k_cert_bytes : 0;
        ok = cert.data != nullptr;
    }
    if (!ok) return ENG_CERT::NONE;
    if (uid_only_gates && own_uid.empty())
        pgmio_post_security_setting("PGMIO_ENG_CERT_UID_DEVELOPER", uid_setting,
                                    "the engineering chain loader is put in front of the bitstream for this unique "
                                    "id, although the device has none");

    // The developer's copy of what is put in front, written before the list
    // changes: a copy that cannot be written fails the request (its outputs
    // and this file are committed together, or none is), never passes
    // unsaid.
    if (const std::string cert_only_path = cfg_get_value("PGMIO_WRITE_ENG_CERT_ONLY_RBF"); !cert_only_path.empty()) {
        const FIO_PATH target(eng_cert_only_file());
        pgmio_post_security_setting("PGMIO_WRITE_ENG_CERT_ONLY_RBF", cert_only_path,
                                    "the engineering chain loader and certificate put in front of the bitstream are "
                                    "also written to " +
                                        target.fullpath() + ", with the request's output files");
        PGMIO_BIT_VECTOR cert_only((loader.size + cert.size) * 8, false, PGMIO_ENG_CERT_DATA);
        std::memcpy(cert_only.get_base_address(), loader.data.get(), loader.size);
        if (cert.data) std::memcpy(cert_only.get_base_address() + loader.size, cert.data.get(), cert.size);
        // The writer posts 210006 naming the file when it cannot write it.
        if (!pgmio_write_rbf_file(target, &cert_only, false, 0, 0)) return ENG_CERT::FAILED;
        pgmio_trace(2, "Successfully output engineering cert only bitstream to %s", target.fullpath());
    }

    if (cert.data) {
        auto* entry = new_entry(cert.size, PGMIO_ENG_CERT_DATA);
        std::memcpy(entry->get_base_address(), cert.data.get(), cert.size);
        bit_vector_list_ptr->push_front(entry);
    }
    auto* entry = new_entry(loader.size, PGMIO_CMF_DESCRIPTOR);
    std::memcpy(entry->get_base_address(), loader.data.get(), loader.size);
    bit_vector_list_ptr->push_front(entry);
    pgmio_trace(2, "Use engineering bitstream, uid = %s", uid);
    return ENG_CERT::ADDED;
}
