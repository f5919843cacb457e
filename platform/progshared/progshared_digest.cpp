// progshared: SHA-384 and SHA-512 digests of byte blocks, through basekit's
// EVP digest (the one HTL_MD5 uses). Declared in progshared.h.
#include <memory>

#include "basekit/evp_digest.h"
#include "progshared/progshared.h"

unsigned char* PROGSHARED::get_block_sha(const unsigned char* data, size_t length, int n) {
    GEN_DIGEST_KIND kind;
    if (n == 48) {
        kind = GEN_DIGEST_KIND::SHA384;
    } else if (n == 64) {
        kind = GEN_DIGEST_KIND::SHA512;
    } else {
        return nullptr;
    }
    if (data == nullptr && length > 0) return nullptr;
    std::unique_ptr<unsigned char[]> out(new unsigned char[GEN_EVP_DIGEST::size_of(kind)]);
    GEN_EVP_DIGEST::compute(kind, data, length, out.get());
    return out.release();
}

unsigned char* PROGSHARED::get_block_sha384(const unsigned char* data, size_t length) {
    return get_block_sha(data, length, 48);
}
