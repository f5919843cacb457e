// basekit: buffers that hold secrets (keys, passphrases, key files, compiled
// key programs) and wipe them (OPENSSL_cleanse) when they go, so no freed
// heap block keeps key material. Not copyable: a copy would be one more
// place to wipe. Callers size them once and write in place; a growing
// buffer would leave its old block unwiped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct GEN_WIPED_BYTES {
    std::vector<unsigned char> bytes;
    explicit GEN_WIPED_BYTES(std::size_t n = 0) : bytes(n, 0) {}
    ~GEN_WIPED_BYTES();
    GEN_WIPED_BYTES(const GEN_WIPED_BYTES&) = delete;
    GEN_WIPED_BYTES& operator=(const GEN_WIPED_BYTES&) = delete;
};

struct GEN_WIPED_TEXT {
    std::string text;
    GEN_WIPED_TEXT() = default;
    ~GEN_WIPED_TEXT();
    GEN_WIPED_TEXT(const GEN_WIPED_TEXT&) = delete;
    GEN_WIPED_TEXT& operator=(const GEN_WIPED_TEXT&) = delete;
};
