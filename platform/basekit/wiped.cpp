// basekit: the wiping buffers of secrets (see wiped.h).
#include "basekit/wiped.h"

#include <openssl/crypto.h>

GEN_WIPED_BYTES::~GEN_WIPED_BYTES() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

GEN_WIPED_TEXT::~GEN_WIPED_TEXT() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}
