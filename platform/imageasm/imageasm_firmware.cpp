// The image assembler stand-in's official firmware images and engineering
// certificates (docs/imageasm.md).
//
// Callers: the generator bridge's engineering certificate
// (PGMIO_FBGEN_PROXY::add_eng_cert) and the conversion setup's firmware
// images; tests read the recorded requests.
//
// Firmware images are files of the device database
// (programmer/firmware/<family>/<file>, copied there from
// data/devicedb/firmware/ by the database build) or of the element's
// firmware-source folder. A certificate is made for every uid listed in the
// data file of certified uids.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "basekit/basekit.h"
#include "hekfile/hekfile.h"
#include "imageasm/imageasm.h"
#include "imageasm/imageasm_rbf_reader.h"

namespace {

std::mutex g_request_lock;
BITASM_FIRMWARE_REQUEST g_last_request;
size_t g_request_count = 0;

std::string firmware_folder() { return gen_get_device_db_fullpath() + "/programmer/firmware"; }

// The whole file as a new[] buffer, or null with why.
uint8_t* read_whole(const std::string& path, uint32_t& size, std::string& message) {
    size = 0;
    RBF_READER reader;
    if (!reader.open(path)) {
        message = "Cannot read firmware file " + path;
        return nullptr;
    }
    const uint64_t n = reader.left();
    if (n == 0 || n > UINT32_MAX) {
        message = (n == 0 ? "Empty firmware file " : "Firmware file too large ") + path;
        return nullptr;
    }
    auto* bytes = new uint8_t[n];
    if (!reader.bytes(bytes, n)) {
        delete[] bytes;
        message = "Cannot read firmware file " + path;
        return nullptr;
    }
    size = static_cast<uint32_t>(n);
    message.clear();
    return bytes;
}

std::string trimmed(const std::string& line) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(line.begin(), line.end(), blank);
    auto end = std::find_if_not(line.rbegin(), std::string::const_reverse_iterator(begin), blank).base();
    return std::string(begin, end);
}

bool same_ascii_case_insensitive(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The certificate of a certified uid: "VCRT", the uid's length (32-bit
// little-endian) and its text (at most 64 bytes kept), zeros up to byte 72,
// then byte i = (i * 131 + s) mod 256, s the sum of the uid's bytes.
uint8_t* make_certificate(const std::string& uid) {
    auto* cert = new uint8_t[BITASM_CERT_BYTES]();
    std::copy_n("VCRT", 4, cert);
    const uint32_t n = static_cast<uint32_t>(uid.size());
    for (int i = 0; i < 4; ++i) cert[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    std::copy_n(uid.begin(), std::min<size_t>(uid.size(), 64), cert + 8);
    uint32_t sum = 0;
    for (unsigned char c : uid) sum += c;
    for (uint32_t i = 72; i < BITASM_CERT_BYTES; ++i) cert[i] = static_cast<uint8_t>(i * 131 + sum);
    return cert;
}

}  // namespace

uint8_t* BITASM_MGR::get_official_firmware(const std::string& family, const std::string& device,
                                           const std::string& file, const std::string& hash, uint32_t& size,
                                           std::string& message, const std::string& key,
                                           const std::string& firmware_source) {
    {
        std::lock_guard<std::mutex> guard(g_request_lock);
        g_last_request = BITASM_FIRMWARE_REQUEST{family, device, file, hash, key, firmware_source};
        ++g_request_count;
    }
    size = 0;
    if (file.empty() || (firmware_source.empty() && family.empty())) {
        message = "No firmware file named";
        return nullptr;
    }
    const std::string path =
        (firmware_source.empty() ? firmware_folder() + "/" + family : firmware_source) + "/" + file;
    return read_whole(path, size, message);
}

uint8_t* BITASM_MGR::read_cert_database(const std::string& uid, bool /*engineering*/, const char* database_path,
                                        std::string* message, void* /*reserved*/) {
    const std::string path = database_path ? std::string(database_path) : firmware_folder() + "/eng_cert_uids.txt";
    std::string why;
    const std::string wanted = trimmed(uid);
    if (wanted.empty()) {
        why = "No unique id";
    } else {
        std::ifstream in;
        RBF_READER probe;  // regular files only
        if (probe.open(path)) in.open(path);
        if (!in.is_open()) {
            why = "Cannot read certificate database " + path;
        } else {
            std::string line;
            while (std::getline(in, line)) {
                const std::string entry = trimmed(line);
                if (entry.empty() || entry[0] == '#') continue;
                if (same_ascii_case_insensitive(entry, wanted)) {
                    if (message) message->clear();
                    return make_certificate(wanted);
                }
            }
            why = "No certificate for unique id " + wanted;
        }
    }
    if (message) *message = why;
    return nullptr;
}

BITASM_FIRMWARE_REQUEST BITASM_MGR::last_firmware_request() {
    std::lock_guard<std::mutex> guard(g_request_lock);
    return g_last_request;
}

size_t BITASM_MGR::firmware_request_count() {
    std::lock_guard<std::mutex> guard(g_request_lock);
    return g_request_count;
}

// The key data of a .hek file through hekfile's one reader. The unwrapped
// key lives in a wiping buffer; only the copy handed to the caller survives,
// and the caller wipes it. Neither the passphrase nor the key is traced.
uint8_t* BITASM_MGR::get_hek_fuse_info(const std::string& path, const std::string& passphrase, uint32_t& size) {
    size = 0;
    HEK_SECRET key;
    if (!hekfile::read_file(path, passphrase, key) || key.empty()) return nullptr;
    auto* bytes = new uint8_t[key.size()];
    std::memcpy(bytes, key.data(), key.size());
    size = uint32_t(key.size());
    return bytes;
}
