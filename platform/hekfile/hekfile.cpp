// hekfile: the .hek reader and writer (hekfile.h; layout in docs/hek.md).
#include "hekfile/hekfile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "basekit/byte_order.h"
#include "basekit/keymem.h"
#include "pathkit/fio_bin_file.h"
#include "pathkit/fio_temp_output.h"

void HEK_SECRET::clear() {
    if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
    m_bytes.shrink_to_fit();
}

unsigned char* HEK_SECRET::reset(size_t n) {
    clear();
    m_bytes.resize(n);
    return m_bytes.data();
}

namespace hekfile {
namespace {

constexpr char MAGIC[4] = {'V', 'H', 'E', 'K'};
constexpr uint32_t VERSION = 1;
constexpr size_t SALT_BYTES = 16;
constexpr size_t NONCE_BYTES = 12;
constexpr size_t TAG_BYTES = 16;
constexpr size_t DERIVED_BYTES = 32;
// Offsets of the fields; the header's bytes other than the tag are the
// authenticated data of the cipher, so no field can change unnoticed.
constexpr size_t OFF_VERSION = 4;
constexpr size_t OFF_SALT = 8;
constexpr size_t OFF_ITERATIONS = OFF_SALT + SALT_BYTES;
constexpr size_t OFF_NONCE = OFF_ITERATIONS + 4;
constexpr size_t OFF_TAG = OFF_NONCE + NONCE_BYTES;
constexpr size_t OFF_LENGTH = OFF_TAG + TAG_BYTES;
static_assert(OFF_LENGTH + 4 == HEADER_BYTES);

using CIPHER_CTX = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool derive(const std::string& passphrase, const uint8_t* salt, uint32_t iterations, HEK_SECRET& out) {
    unsigned char* key = out.reset(DERIVED_BYTES);
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt, SALT_BYTES,
                          static_cast<int>(iterations), EVP_sha256(), DERIVED_BYTES, key) != 1) {
        out.clear();
        return false;
    }
    return true;
}

// The authenticated data: the header without the tag.
void add_header(EVP_CIPHER_CTX* ctx, const uint8_t* header, int& len, bool& ok) {
    ok = ok && EVP_CipherUpdate(ctx, nullptr, &len, header, OFF_TAG) == 1 &&
         EVP_CipherUpdate(ctx, nullptr, &len, header + OFF_LENGTH, 4) == 1;
}

}  // namespace

bool unwrap(const uint8_t* file, size_t n, const std::string& passphrase, HEK_SECRET& key) {
    key.clear();
    if (file == nullptr) return false;
    FIO_BIN_IFILE in(file, n, "(hek)");
    char magic[4] = {};
    uint32_t version = 0;
    uint8_t salt[SALT_BYTES] = {};
    uint32_t iterations = 0;
    uint8_t nonce[NONCE_BYTES] = {};
    uint8_t tag[TAG_BYTES] = {};
    uint32_t length = 0;
    in.read_bytes(magic, sizeof magic);
    in.read(version);
    in.read_bytes(salt, sizeof salt);
    in.read(iterations);
    in.read_bytes(nonce, sizeof nonce);
    in.read_bytes(tag, sizeof tag);
    in.read(length);
    if (!in.good() || std::memcmp(magic, MAGIC, sizeof magic) != 0 || version != VERSION ||
        iterations < MIN_ITERATIONS || iterations > MAX_ITERATIONS || length < MIN_KEY_BYTES ||
        length > MAX_KEY_BYTES || in.remaining() != length)
        return false;
    const uint8_t* cipher_text = file + HEADER_BYTES;

    HEK_SECRET derived;
    if (!derive(passphrase, salt, iterations, derived)) return false;
    CIPHER_CTX ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return false;
    unsigned char* plain = key.reset(length);
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, derived.data(), nonce) == 1;
    add_header(ctx.get(), file, len, ok);
    ok = ok && EVP_DecryptUpdate(ctx.get(), plain, &len, cipher_text, static_cast<int>(length)) == 1 &&
         static_cast<uint32_t>(len) == length &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), plain + length, &len) == 1;
    if (!ok) key.clear();
    return ok;
}

bool read_file(const std::string& path, const std::string& passphrase, HEK_SECRET& key) {
    key.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // One byte more than the largest file: a longer file is malformed and
    // is never read whole.
    std::vector<uint8_t> bytes(HEADER_BYTES + MAX_KEY_BYTES + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return false;
    bytes.resize(static_cast<size_t>(in.gcount()));
    return unwrap(bytes.data(), bytes.size(), passphrase, key);
}

bool wrap(const unsigned char* key, size_t n, const std::string& passphrase, uint32_t iterations,
          std::vector<uint8_t>& file) {
    file.clear();
    if (key == nullptr || n < MIN_KEY_BYTES || n > MAX_KEY_BYTES || iterations < MIN_ITERATIONS ||
        iterations > MAX_ITERATIONS)
        return false;
    std::vector<uint8_t> out(HEADER_BYTES + n);
    std::memcpy(out.data(), MAGIC, sizeof MAGIC);
    gen_store_le32(out.data() + OFF_VERSION, VERSION);
    gen_store_le32(out.data() + OFF_ITERATIONS, iterations);
    gen_store_le32(out.data() + OFF_LENGTH, static_cast<uint32_t>(n));
    if (!gen_os_random_bytes(out.data() + OFF_SALT, SALT_BYTES) ||
        !gen_os_random_bytes(out.data() + OFF_NONCE, NONCE_BYTES))
        return false;
    HEK_SECRET derived;
    if (!derive(passphrase, out.data() + OFF_SALT, iterations, derived)) return false;
    CIPHER_CTX ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return false;
    int len = 0;
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, derived.data(), out.data() + OFF_NONCE) == 1;
    add_header(ctx.get(), out.data(), len, ok);
    ok = ok && EVP_EncryptUpdate(ctx.get(), out.data() + HEADER_BYTES, &len, key, static_cast<int>(n)) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), out.data() + HEADER_BYTES + n, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, out.data() + OFF_TAG) == 1;
    if (!ok) return false;
    file = std::move(out);
    return true;
}

bool write_file(const std::string& path, const unsigned char* key, size_t n, const std::string& passphrase,
                uint32_t iterations) {
    std::vector<uint8_t> bytes;
    return wrap(key, n, passphrase, iterations, bytes) &&
           FIO_TEMP_OUTPUT::write_whole(path, bytes.data(), bytes.size(), 0600);
}

bool read_passphrase_file(const std::string& path, std::string& passphrase) {
    if (!passphrase.empty()) OPENSSL_cleanse(passphrase.data(), passphrase.size());
    passphrase.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // A passphrase is short: the first line is read up to a bound, so a
    // huge file without a line end is never held whole.
    constexpr size_t LIMIT = 4096;
    HEK_SECRET line;
    unsigned char* buffer = line.reset(LIMIT);
    in.read(reinterpret_cast<char*>(buffer), LIMIT);
    if (in.bad()) return false;
    size_t n = static_cast<size_t>(in.gcount());
    const void* end = std::memchr(buffer, '\n', n);
    if (end != nullptr) n = static_cast<size_t>(static_cast<const unsigned char*>(end) - buffer);
    if (n > 0 && buffer[n - 1] == '\r') --n;
    passphrase.reserve(n);
    passphrase.assign(reinterpret_cast<const char*>(buffer), n);
    return true;
}

}  // namespace hekfile
