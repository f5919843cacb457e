// basekit: one message digest through OpenSSL 3's EVP interface, fed piece
// by piece. The one place the platform drives EVP digests: streamkit's
// HTL_MD5, progshared's SHA-384/SHA-512 block digests and the hcrypt tool's
// SHA-256 are built on it.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

enum class GEN_DIGEST_KIND { MD5, SHA256, SHA384, SHA512 };

class GEN_EVP_DIGEST {
public:
    // The largest digest of any kind (SHA-512's 64 bytes).
    static constexpr std::size_t MAX_SIZE = 64;

    // Starts a digest of `kind`. Throws std::bad_alloc when OpenSSL cannot
    // allocate a context, std::runtime_error when the algorithm is missing.
    explicit GEN_EVP_DIGEST(GEN_DIGEST_KIND kind);
    ~GEN_EVP_DIGEST();
    GEN_EVP_DIGEST(GEN_EVP_DIGEST&& other) noexcept;
    GEN_EVP_DIGEST& operator=(GEN_EVP_DIGEST&& other) noexcept;
    GEN_EVP_DIGEST(const GEN_EVP_DIGEST&) = delete;
    GEN_EVP_DIGEST& operator=(const GEN_EVP_DIGEST&) = delete;

    // The digest's size in bytes (16, 32, 48 or 64).
    static std::size_t size_of(GEN_DIGEST_KIND kind);

    // Adds `size` bytes; nothing for size 0, null data or a moved-from
    // object.
    void update(const void* data, std::size_t size);
    // Writes the digest of what was added to `out` (size_of bytes) and ends
    // this digest: later updates are not defined by EVP, so callers stop.
    void finish(uint8_t* out);
    // Writes the digest of what was added so far without ending this one
    // (finishes a copy of the context).
    void peek(uint8_t* out) const;

    // The digest of one buffer into `out`.
    static void compute(GEN_DIGEST_KIND kind, const void* data, std::size_t size, uint8_t* out);

private:
    evp_md_ctx_st* m_ctx = nullptr;
};
