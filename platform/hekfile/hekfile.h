// hekfile: the encryption-key file (.hek), our own format (docs/hek.md).
// A .hek file holds 1 to 1024 key bytes, always encrypted: AES-256-GCM
// under a key derived from a passphrase with PBKDF2-HMAC-SHA256. There is
// no clear form.
//
// One bounded reader serves every user (the scripting bridge's built-in
// encryption function, the image assembler): a file that is malformed,
// truncated, longer than its key, or whose tag does not verify under the
// passphrase gives no data, and nothing of it survives in memory. A
// library writer makes the files for the builder program in tools/ and
// for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "basekit/wiped.h"

// Key bytes that are wiped (OPENSSL_cleanse) before their memory is freed.
class HEK_SECRET {
public:
    HEK_SECRET() = default;
    ~HEK_SECRET() { clear(); }
    HEK_SECRET(const HEK_SECRET&) = delete;
    HEK_SECRET& operator=(const HEK_SECRET&) = delete;

    const unsigned char* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    // Wipes and drops the bytes.
    void clear();
    // Wipes and resizes to n zero bytes; the buffer is written in place.
    unsigned char* reset(size_t n);

private:
    std::vector<unsigned char> m_bytes;
};

// A text wiped when it goes: a passphrase or a key as text.
using HEK_SECRET_TEXT = GEN_WIPED_TEXT;

namespace hekfile {

constexpr size_t MIN_KEY_BYTES = 1;
constexpr size_t MAX_KEY_BYTES = 1024;
// Bounds of the PBKDF2 iteration count a file may name: a damaged count
// must not make the reader spin.
constexpr uint32_t MIN_ITERATIONS = 1000;
constexpr uint32_t MAX_ITERATIONS = 1000000;
constexpr uint32_t DEFAULT_ITERATIONS = 200000;
// Size of everything before the key data.
constexpr size_t HEADER_BYTES = 60;

// Unwraps the n bytes of a .hek file with `passphrase` into `key`. False,
// and `key` empty, for a malformed file or a wrong passphrase.
bool unwrap(const uint8_t* file, size_t n, const std::string& passphrase, HEK_SECRET& key);

// Reads the .hek file at `path` and unwraps it; false as above and for a
// file that cannot be read.
bool read_file(const std::string& path, const std::string& passphrase, HEK_SECRET& key);

// Wraps n key bytes (1 to 1024) under `passphrase` with a fresh random salt
// and nonce; false (and `file` empty) for another length, an iteration
// count outside the bounds or a failure of the random source.
bool wrap(const unsigned char* key, size_t n, const std::string& passphrase, uint32_t iterations,
          std::vector<uint8_t>& file);

// wrap() into the file at `path`, written whole with mode 0600 or not at all.
bool write_file(const std::string& path, const unsigned char* key, size_t n, const std::string& passphrase,
                uint32_t iterations);

// The passphrase of a passphrase file: its first line, without the line end
// ("\n" or "\r\n"). False for a file that cannot be read. The bytes read are
// wiped before they are freed; the caller keeps `passphrase` where it is
// wiped when done (HEK_SECRET_TEXT).
bool read_passphrase_file(const std::string& path, std::string& passphrase);

}  // namespace hekfile
