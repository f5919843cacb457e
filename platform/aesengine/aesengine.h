// aesengine: the AES engine the library encrypts bitstreams with (OpenSSL 3
// EVP). One PGM_AES object serves one encryption call.
//
// Mode codes: 7, 8 and 23 are AES-CTR, whose counter block is the IV's bytes
// zero-padded on the right to 16 bytes and counts up as one big-endian
// 128-bit number; 5 is AES-CBC with the IV zero-padded the same way. The
// source's ceil(bits / 8) bytes are encrypted as whole 16-byte blocks, the
// last one zero-filled behind the source's bytes; no padding block is added.
// The destination receives out_len = 16 * ceil(bits / 128) bytes; it may be
// the source itself (encryption in place). Nothing past the source's
// ceil(bits / 8) bytes is read from it.
//
// Keys are 128, 192 or 256 bits; IVs 1 to 128 bits (their ceil(bits / 8)
// bytes are read). Any other mode code, key or IV width, a null pointer (the
// source only with bits > 0), or the test failure hook gives a non-zero
// code and leaves out_len 0; the destination may then hold partial output.
//
// Test API: every call is recorded (the latest 4,096), and
// test_fail_next_call makes the next call fail before it writes anything.
// Format notes and data flow: docs/aesengine.md.
#pragma once

#include <cstdint>
#include <vector>

enum PGM_AES_ERROR_CODE : int32_t {
    PGM_AES_OK = 0,
    PGM_AES_BAD_MODE = 1,       // a mode code other than 5, 7, 8, 23
    PGM_AES_BAD_KEY = 2,        // no key, or a width other than 128/192/256
    PGM_AES_BAD_IV = 3,         // no IV, or a width of 0 or over 128
    PGM_AES_BAD_BUFFER = 4,     // no destination, or no source with bits > 0
    PGM_AES_CIPHER_FAILED = 5,  // OpenSSL refused
    PGM_AES_FORCED_FAILURE = 6  // test_fail_next_call
};

// One recorded do_something call (test API).
struct PGM_AES_CALL {
    uint32_t mode_code = 0;
    uint64_t src_bits = 0;
    uint32_t key_bits = 0;
    uint32_t iv_bits = 0;
    bool in_place = false;
    PGM_AES_ERROR_CODE result = PGM_AES_OK;
};

class PGM_AES {
public:
    PGM_AES();
    ~PGM_AES();
    PGM_AES(const PGM_AES&) = delete;
    PGM_AES& operator=(const PGM_AES&) = delete;

    // Encrypts src_bits of `src` into `dst` (see the file comment); out_len
    // receives the bytes written. 0 (PGM_AES_OK) on success.
    PGM_AES_ERROR_CODE do_something(const unsigned char* src, unsigned char* dst, uint64_t src_bits, uint64_t& out_len,
                                    const unsigned char* key, uint32_t key_bits, const unsigned char* iv,
                                    uint32_t iv_bits, uint32_t mode_code);

    // The bytes do_something writes for `src_bits`: 16 * ceil(bits / 128).
    static uint64_t output_length(uint64_t src_bits) { return (src_bits + 127) / 128 * 16; }

    // ---- Test API
    static void test_fail_next_call();
    static std::vector<PGM_AES_CALL> test_calls();
    static void test_clear_calls();

private:
    struct evp_cipher_ctx_st* m_ctx = nullptr;  // owned
};
