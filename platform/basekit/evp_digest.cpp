// basekit: the EVP message digest shared by streamkit and progshared (see
// evp_digest.h).
#include "basekit/evp_digest.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>
#include <utility>

namespace {

// The EVP_MD objects belong to OpenSSL and are not freed here. A value outside the enum gives
// null, which the constructor turns into its runtime_error.
const EVP_MD* digest_of(GEN_DIGEST_KIND kind) {
    switch (kind) {
        case GEN_DIGEST_KIND::MD5: return EVP_md5();
        case GEN_DIGEST_KIND::SHA256: return EVP_sha256();
        case GEN_DIGEST_KIND::SHA384: return EVP_sha384();
        case GEN_DIGEST_KIND::SHA512: return EVP_sha512();
    }
    return nullptr;
}

}  // namespace

GEN_EVP_DIGEST::GEN_EVP_DIGEST(GEN_DIGEST_KIND kind) {
    m_ctx = EVP_MD_CTX_new();
    if (m_ctx == nullptr) throw std::bad_alloc();
    const EVP_MD* md = digest_of(kind);
    if (md == nullptr || EVP_DigestInit_ex(m_ctx, md, nullptr) != 1) {
        // The destructor does not run for a constructor that throws, so the context has to be
        // freed here.
        EVP_MD_CTX_free(m_ctx);
        m_ctx = nullptr;
        throw std::runtime_error("GEN_EVP_DIGEST: the digest is not available from OpenSSL");
    }
}

// EVP_MD_CTX_free accepts null, so a moved-from object needs no check.
GEN_EVP_DIGEST::~GEN_EVP_DIGEST() { EVP_MD_CTX_free(m_ctx); }

GEN_EVP_DIGEST::GEN_EVP_DIGEST(GEN_EVP_DIGEST&& other) noexcept : m_ctx(other.m_ctx) { other.m_ctx = nullptr; }

// Swapping hands the old context to `other`, whose destructor frees it; a self-move changes
// nothing.
GEN_EVP_DIGEST& GEN_EVP_DIGEST::operator=(GEN_EVP_DIGEST&& other) noexcept {
    std::swap(m_ctx, other.m_ctx);
    return *this;
}

// Must stay in step with digest_of: a new kind needs a case in both, and MAX_SIZE must still cover
// it.
std::size_t GEN_EVP_DIGEST::size_of(GEN_DIGEST_KIND kind) {
    switch (kind) {
        case GEN_DIGEST_KIND::MD5: return 16;
        case GEN_DIGEST_KIND::SHA256: return 32;
        case GEN_DIGEST_KIND::SHA384: return 48;
        case GEN_DIGEST_KIND::SHA512: return 64;
    }
    return 0;
}

void GEN_EVP_DIGEST::update(const void* data, std::size_t size) {
    if (m_ctx == nullptr || data == nullptr || size == 0) return;
    EVP_DigestUpdate(m_ctx, data, size);
}

void GEN_EVP_DIGEST::finish(uint8_t* out) {
    if (m_ctx == nullptr) return;
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_ctx, out, &len);
}

// Finalising ends a context, so only the copy is finalised: update("a"), peek, update("b"), finish
// still yields the digest of "ab".
void GEN_EVP_DIGEST::peek(uint8_t* out) const {
    if (m_ctx == nullptr) return;
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    if (copy == nullptr) throw std::bad_alloc();
    unsigned int len = 0;
    if (EVP_MD_CTX_copy_ex(copy, m_ctx) == 1) EVP_DigestFinal_ex(copy, out, &len);
    EVP_MD_CTX_free(copy);
}

void GEN_EVP_DIGEST::compute(GEN_DIGEST_KIND kind, const void* data, std::size_t size, uint8_t* out) {
    GEN_EVP_DIGEST digest(kind);
    // With size 0 nothing is added, and finish writes the digest of the empty message.
    digest.update(data, size);
    digest.finish(out);
}
