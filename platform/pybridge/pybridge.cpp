// pybridge stand-in: the function registry, the call record, the built-in
// synthetic signer and the built-in encrypter. Declared in pybridge.h; format of the signer in
// docs/pybridge.md.
#include "pybridge/pybridge.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "hekfile/hekfile.h"
#include "progshared/progshared.h"

namespace {

constexpr size_t SIGNATURE_BYTES = 32;

// The key bytes of a "--pem=" file, wiped before they are freed.
struct KEY_BYTES {
    unsigned char* bytes = nullptr;
    size_t size = 0;
    KEY_BYTES() = default;
    KEY_BYTES(const KEY_BYTES&) = delete;
    KEY_BYTES& operator=(const KEY_BYTES&) = delete;
    ~KEY_BYTES() {
        if (bytes != nullptr) OPENSSL_cleanse(bytes, size);
        delete[] bytes;
    }
};

// HMAC-SHA-256 of data[0, n - 32) keyed by `key` into data[n - 32, n).
bool hmac_sha256_into_tail(unsigned char* data, size_t n, const KEY_BYTES& key) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    if (!mac) return false;
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
    if (!ctx) return false;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    size_t written = 0;
    return EVP_MAC_init(ctx.get(), key.bytes, key.size, params) == 1 &&
           EVP_MAC_update(ctx.get(), data, n - SIGNATURE_BYTES) == 1 &&
           EVP_MAC_final(ctx.get(), data + (n - SIGNATURE_BYTES), &written, SIGNATURE_BYTES) == 1 &&
           written == SIGNATURE_BYTES;
}

// The built-in signer: length kept, the last 32 bytes replaced by the MAC
// of the others. Null when the data cannot hold a signature after at least
// 32 signed bytes, or when no "--pem=" argument names a readable, non-empty
// file. The key's bytes and path are never traced.
unsigned char* external_sign_function(const unsigned char* data, size_t n, size_t& out_n,
                                      const std::vector<std::string>& args) {
    out_n = 0;
    if (data == nullptr || n < 2 * SIGNATURE_BYTES) return nullptr;
    std::optional<std::string> pem;
    for (const std::string& arg : args) {
        if (arg.compare(0, 6, "--pem=") == 0) {
            pem = arg.substr(6);
            break;
        }
    }
    if (!pem) return nullptr;
    KEY_BYTES key;
    key.bytes = PROGSHARED::pgm_open_input_bin_file(*pem, key.size);
    if (key.bytes == nullptr || key.size == 0) return nullptr;
    std::unique_ptr<unsigned char[]> out(new unsigned char[n]);
    std::memcpy(out.get(), data, n - SIGNATURE_BYTES);
    if (!hmac_sha256_into_tail(out.get(), n, key)) return nullptr;
    out_n = n;
    return out.release();
}

// The value of the first argument "<prefix><value>"; none when absent.
std::optional<std::string> argument(const std::vector<std::string>& args, const std::string& prefix) {
    for (const std::string& arg : args)
        if (arg.compare(0, prefix.size(), prefix) == 0) return arg.substr(prefix.size());
    return std::nullopt;
}

// The built-in encrypter: the key of the "--key=" .hek file, unwrapped with
// the first line of the "--passphrase=" file, must be 32 bytes; the data are
// encrypted with AES-256-CTR from a zero counter block, length kept. Null
// without either argument, for a file that does not unwrap or a key of
// another length.
unsigned char* external_encrypt_function(const unsigned char* data, size_t n, size_t& out_n,
                                         const std::vector<std::string>& args) {
    out_n = 0;
    const std::optional<std::string> hek = argument(args, "--key=");
    const std::optional<std::string> passphrase_file = argument(args, "--passphrase=");
    if (data == nullptr || n == 0 || n > size_t{INT32_MAX} || !hek || !passphrase_file) return nullptr;
    HEK_SECRET_TEXT passphrase;
    HEK_SECRET key;
    if (!hekfile::read_passphrase_file(*passphrase_file, passphrase.text) ||
        !hekfile::read_file(*hek, passphrase.text, key) || key.size() != 32)
        return nullptr;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const unsigned char counter[16] = {};
    std::unique_ptr<unsigned char[]> out(new unsigned char[n]);
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.data(), counter) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.get(), &len, data, static_cast<int>(n)) != 1 || size_t(len) != n)
        return nullptr;
    out_n = n;
    return out.release();
}

using KEY = std::pair<std::string, std::string>;  // script, function

struct REGISTRY {
    std::mutex lock;
    std::map<KEY, PYBRIDGE_MGR::FUNCTION> functions;
    std::vector<PYBRIDGE_MGR::CALL> calls;
    std::optional<size_t> fail_at;  // index into `calls` of the call to fail

    REGISTRY() { add_built_ins(); }
    void add_built_ins() {
        functions.clear();
        functions[{"dravon10_sign.py", "external_sign_function"}] = external_sign_function;
        functions[{"nirvel_sign.py", "external_sign_function"}] = external_sign_function;
        functions[{"dravon10_encrypt.py", "external_encrypt_function"}] = external_encrypt_function;
    }
};

REGISTRY& registry() {
    static REGISTRY instance;
    return instance;
}

}  // namespace

unsigned char* PYBRIDGE_MGR::modify_bitstream(const unsigned char* data, size_t n, size_t& out_n,
                                              const std::string& script, const std::string& function,
                                              const std::vector<std::string>& args) {
    out_n = 0;
    FUNCTION fn;
    {
        REGISTRY& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        const bool fail = r.fail_at && *r.fail_at == r.calls.size();
        r.calls.push_back(CALL{script, function, args, n});
        if (fail) {
            r.fail_at.reset();
            return nullptr;
        }
        const auto found = r.functions.find(KEY{script, function});
        if (found == r.functions.end() || !found->second) return nullptr;
        fn = found->second;
    }
    // Run outside the lock: a function may take long over a large image.
    size_t produced = 0;
    unsigned char* result = fn(data, n, produced, args);
    if (result != nullptr) out_n = produced;
    return result;
}

void PYBRIDGE_MGR::test_register(const std::string& script, const std::string& function, FUNCTION fn) {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.functions[KEY{script, function}] = std::move(fn);
}

std::vector<PYBRIDGE_MGR::CALL> PYBRIDGE_MGR::test_calls() {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.calls;
}

void PYBRIDGE_MGR::test_fail_call(size_t index) {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.fail_at = r.calls.size() + index;
}

void PYBRIDGE_MGR::test_reset() {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.add_built_ins();
    r.calls.clear();
    r.fail_at.reset();
}

// ---- To be built ---------------------------------------------------------------
unsigned char* PYBRIDGE_MGR::sign_compact_ccert(size_t& out_n, const unsigned char*, size_t, const std::string&,
                                                const std::string&) {
    out_n = 0;
    return nullptr;
}
bool PYBRIDGE_MGR::verify_compact_cert_keychain(const std::string&, const unsigned char*, size_t) { return false; }
