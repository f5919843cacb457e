// pybridge stand-in: the function registry, the call record, the built-in
// synthetic signer and the built-in encrypter. Declared in pybridge.h; format of the signer in
// docs/pybridge.md.
#include "pybridge/pybridge.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "hekfile/hekfile.h"
#include "imageasm/imageasm.h"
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

// ---- Compact-certificate signature block ----------------------------------------
// The block behind a signed certificate container (docs/pybridge.md): magic
// "VCSB", the signer's public key (DER) length and the signature length as
// 32-bit little-endian words, the key, the signature over the container and
// the key, then zeros up to a multiple of 8 bytes.
namespace {

constexpr unsigned char k_block_magic[4] = {'V', 'C', 'S', 'B'};
constexpr size_t k_block_head = 12;
// Bounds a block may name: far above any key or signature, far below what
// would let a forged length wrap.
constexpr uint32_t k_block_field_max = 16384;

bool is_signing_script(const std::string& script) {
    return script == "nirvel_sign.py" || script == "dravon10_sign.py";
}

// Records a call; true when a test asked it to fail.
bool record_call(PYBRIDGE_MGR::CALL call) {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const bool fail = r.fail_at && *r.fail_at == r.calls.size();
    r.calls.push_back(std::move(call));
    if (fail) r.fail_at.reset();
    return fail;
}

struct PKEY_FREE {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PKEY = std::unique_ptr<EVP_PKEY, PKEY_FREE>;
struct MD_CTX_FREE {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// An encrypted PEM key is never asked a passphrase for on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

// The private key of the PEM file at `path`; the file's bytes are wiped.
PKEY read_private_key(const std::string& path) {
    KEY_BYTES text;
    text.bytes = PROGSHARED::pgm_open_input_bin_file(path, text.size);
    if (text.bytes == nullptr || text.size == 0 || text.size > size_t{INT32_MAX}) return nullptr;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.bytes, static_cast<int>(text.size)), &BIO_free);
    if (!bio) return nullptr;
    return PKEY(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
}

// SHA-384 signature of `a` then `b` (or the verification of one).
bool sign_two(EVP_PKEY* key, const unsigned char* a, size_t na, const unsigned char* b, size_t nb,
              std::vector<unsigned char>& signature) {
    std::unique_ptr<EVP_MD_CTX, MD_CTX_FREE> ctx(EVP_MD_CTX_new());
    size_t length = 0;
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA384", nullptr, nullptr, key, nullptr) != 1 ||
        EVP_DigestSignUpdate(ctx.get(), a, na) != 1 || EVP_DigestSignUpdate(ctx.get(), b, nb) != 1 ||
        EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1)
        return false;
    signature.resize(length);
    if (EVP_DigestSignFinal(ctx.get(), signature.data(), &length) != 1) return false;
    signature.resize(length);
    return true;
}

bool verify_two(EVP_PKEY* key, const unsigned char* a, size_t na, const unsigned char* b, size_t nb,
                const unsigned char* signature, size_t ns) {
    std::unique_ptr<EVP_MD_CTX, MD_CTX_FREE> ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA384", nullptr, nullptr, key, nullptr) == 1 &&
           EVP_DigestVerifyUpdate(ctx.get(), a, na) == 1 && EVP_DigestVerifyUpdate(ctx.get(), b, nb) == 1 &&
           EVP_DigestVerifyFinal(ctx.get(), signature, ns) == 1;
}

struct OSSL_FREE {
    void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};

size_t padded_to_8(size_t n) { return (n + 7) / 8 * 8; }

}  // namespace

unsigned char* PYBRIDGE_MGR::sign_compact_ccert(size_t& out_n, const unsigned char* data, size_t n,
                                                const std::string& hky, const std::string& pem) {
    out_n = 0;
    if (record_call(CALL{"", "sign_compact_ccert", {hky, pem}, n})) return nullptr;
    if (data == nullptr || n == 0) return nullptr;
    uint32_t fuse_size = 0;
    const std::unique_ptr<uint8_t[]> fuse(BITASM_MGR::get_hky_fuse_info(hky, fuse_size, true));
    if (fuse == nullptr || fuse_size == 0) return nullptr;
    const PKEY key = read_private_key(pem);
    if (!key) return nullptr;
    unsigned char* der = nullptr;
    const int der_length = i2d_PUBKEY(key.get(), &der);
    if (der_length <= 0) return nullptr;
    const std::unique_ptr<unsigned char, OSSL_FREE> der_owned(der);
    std::vector<unsigned char> signature;
    if (!sign_two(key.get(), data, n, der, size_t(der_length), signature)) return nullptr;
    const size_t block = padded_to_8(k_block_head + size_t(der_length) + signature.size());
    std::unique_ptr<unsigned char[]> out(new unsigned char[n + block]());
    std::memcpy(out.get(), data, n);
    unsigned char* at = out.get() + n;
    std::memcpy(at, k_block_magic, 4);
    PROGSHARED::put_dword(at + 4, uint32_t(der_length));
    PROGSHARED::put_dword(at + 8, uint32_t(signature.size()));
    std::memcpy(at + k_block_head, der, size_t(der_length));
    std::memcpy(at + k_block_head + size_t(der_length), signature.data(), signature.size());
    out_n = n + block;
    return out.release();
}

bool PYBRIDGE_MGR::verify_compact_cert_keychain(const std::string& script, const unsigned char* data, size_t n) {
    if (record_call(CALL{script, "verify_compact_cert_keychain", {}, n})) return false;
    if (!is_signing_script(script) || data == nullptr || n < 16) return false;
    // The container's total-size word says where the block starts.
    const size_t container = PROGSHARED::get_dword(data + 4);
    if (container < 16 || container >= n || n - container < k_block_head) return false;
    const unsigned char* block = data + container;
    const size_t block_size = n - container;
    if (std::memcmp(block, k_block_magic, 4) != 0) return false;
    const uint32_t key_length = PROGSHARED::get_dword(block + 4);
    const uint32_t signature_length = PROGSHARED::get_dword(block + 8);
    if (key_length == 0 || signature_length == 0 || key_length > k_block_field_max ||
        signature_length > k_block_field_max)
        return false;
    const size_t used = k_block_head + size_t(key_length) + size_t(signature_length);
    if (padded_to_8(used) != block_size) return false;
    for (size_t i = used; i < block_size; ++i)
        if (block[i] != 0) return false;
    const unsigned char* der = block + k_block_head;
    const unsigned char* cursor = der;
    const PKEY key(d2i_PUBKEY(nullptr, &cursor, long(key_length)));
    if (!key || cursor != der + key_length) return false;
    return verify_two(key.get(), data, container, der, key_length, der + key_length, signature_length);
}
