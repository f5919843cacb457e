// aesengine on OpenSSL 3's EVP interface (aesengine.h).
//
// The whole blocks of the source go through EVP_EncryptUpdate in pieces of
// 1 MiB, straight from the source into the destination (the same buffer when
// encrypting in place), so a large bitstream needs no second copy; only the
// last, partial block is gathered into a zero-filled block of its own, which
// keeps every read inside the source's ceil(bits / 8) bytes.
#include "aesengine/aesengine.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

constexpr size_t k_block = 16;
// Must stay a multiple of k_block, so that no bytes are held back between calls, and must fit the
// int length EVP takes.
constexpr uint64_t k_piece = uint64_t{1} << 20;  // bytes per EVP call
constexpr size_t k_max_calls = 4096;

// Shared by all PGM_AES objects of the process; the mutex guards both the flag and the list.
struct TEST_STATE {
    std::mutex mutex;
    bool fail_next = false;
    std::deque<PGM_AES_CALL> calls;
};

TEST_STATE& test_state() {
    static TEST_STATE state;
    return state;
}

const EVP_CIPHER* cipher_of(uint32_t mode_code, uint32_t key_bits) {
    const bool ctr = mode_code == 7 || mode_code == 8 || mode_code == 23;
    if (!ctr && mode_code != 5) return nullptr;
    switch (key_bits) {
        case 128:
            return ctr ? EVP_aes_128_ctr() : EVP_aes_128_cbc();
        case 192:
            return ctr ? EVP_aes_192_ctr() : EVP_aes_192_cbc();
        case 256:
            return ctr ? EVP_aes_256_ctr() : EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

// The first failing check decides the code: an unknown mode with a null key gives
// PGM_AES_BAD_MODE. The upper bound on iv_bits also keeps the IV copy in do_something() within its
// 16-byte block.
PGM_AES_ERROR_CODE check_arguments(const unsigned char* src, const unsigned char* dst, uint64_t src_bits,
                                   const unsigned char* key, uint32_t key_bits, const unsigned char* iv,
                                   uint32_t iv_bits, uint32_t mode_code) {
    const bool known_mode = mode_code == 5 || mode_code == 7 || mode_code == 8 || mode_code == 23;
    if (!known_mode) return PGM_AES_BAD_MODE;
    if (key == nullptr || (key_bits != 128 && key_bits != 192 && key_bits != 256)) return PGM_AES_BAD_KEY;
    if (iv == nullptr || iv_bits == 0 || iv_bits > 128) return PGM_AES_BAD_IV;
    if (dst == nullptr || (src == nullptr && src_bits != 0)) return PGM_AES_BAD_BUFFER;
    return PGM_AES_OK;
}

// Feeds `n` bytes (a multiple of the block size) from src to dst.
bool update(EVP_CIPHER_CTX* ctx, const unsigned char* src, unsigned char* dst, uint64_t n) {
    for (uint64_t done = 0; done < n;) {
        const int piece = static_cast<int>(std::min(k_piece, n - done));
        int written = 0;
        // With whole blocks and no padding, EVP returns as many bytes as it takes, so any other
        // count is treated as a failure.
        if (EVP_EncryptUpdate(ctx, dst + done, &written, src + done, piece) != 1 || written != piece) return false;
        done += uint64_t(piece);
    }
    return true;
}

}  // namespace

// A failed allocation leaves m_ctx null; do_something() then returns PGM_AES_CIPHER_FAILED.
PGM_AES::PGM_AES() : m_ctx(EVP_CIPHER_CTX_new()) {}

PGM_AES::~PGM_AES() { EVP_CIPHER_CTX_free(m_ctx); }

PGM_AES_ERROR_CODE PGM_AES::do_something(const unsigned char* src, unsigned char* dst, uint64_t src_bits,
                                         uint64_t& out_len, const unsigned char* key, uint32_t key_bits,
                                         const unsigned char* iv, uint32_t iv_bits, uint32_t mode_code) {
    out_len = 0;
    PGM_AES_ERROR_CODE result = check_arguments(src, dst, src_bits, key, key_bits, iv, iv_bits, mode_code);
    bool forced = false;
    {
        // The flag is used up even when the arguments were already refused, and the argument error
        // then wins. The lock is released before encrypting, so other calls are not held up.
        std::lock_guard<std::mutex> lock(test_state().mutex);
        forced = test_state().fail_next;
        test_state().fail_next = false;
    }
    if (result == PGM_AES_OK && forced) result = PGM_AES_FORCED_FAILURE;

    if (result == PGM_AES_OK) {
        unsigned char counter[k_block] = {};
        // Bits are rounded up to bytes: a 96-bit IV fills 12 bytes and leaves the last 4 zero.
        std::memcpy(counter, iv, (iv_bits + 7) / 8);
        const uint64_t n_src = (src_bits + 7) / 8;
        // For 200 bits n_src is 25 and n_whole 16; the other 9 bytes go through `last`, and 32
        // bytes are written. In place, the buffer must therefore have room for output_length(),
        // not just for the source.
        const uint64_t n_whole = n_src / k_block * k_block;
        const EVP_CIPHER* cipher = cipher_of(mode_code, key_bits);
        // The order matters: a null context stops the chain before OpenSSL sees it, and padding is
        // turned off before any data, or CBC would add a block at the end.
        bool ok = m_ctx != nullptr && cipher != nullptr &&
                  EVP_EncryptInit_ex2(m_ctx, cipher, key, counter, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(m_ctx, 0) == 1 && update(m_ctx, src, dst, n_whole);
        if (ok && n_src > n_whole) {
            unsigned char last[k_block] = {};
            std::memcpy(last, src + n_whole, n_src - n_whole);
            // The context carries the counter or chaining value on from the whole blocks, so this
            // block continues the same stream.
            ok = update(m_ctx, last, dst + n_whole, k_block);
            OPENSSL_cleanse(last, sizeof last);
        }
        int tail = 0;
        unsigned char rest[k_block];
        // Nothing may be left over without padding, so a non-zero tail counts as a failure.
        ok = ok && EVP_EncryptFinal_ex(m_ctx, rest, &tail) == 1 && tail == 0;
        OPENSSL_cleanse(counter, sizeof counter);
        if (ok)
            out_len = output_length(src_bits);
        else
            result = PGM_AES_CIPHER_FAILED;
    }

    std::lock_guard<std::mutex> lock(test_state().mutex);
    std::deque<PGM_AES_CALL>& calls = test_state().calls;
    // Refused and failed calls are recorded too. in_place means equal pointers; overlapping
    // buffers with different starts are recorded as false.
    calls.push_back({mode_code, src_bits, key_bits, iv_bits, src != nullptr && src == dst, result});
    if (calls.size() > k_max_calls) calls.pop_front();
    return result;
}

void PGM_AES::test_fail_next_call() {
    std::lock_guard<std::mutex> lock(test_state().mutex);
    test_state().fail_next = true;
}

// Returns a copy made under the lock, oldest call first.
std::vector<PGM_AES_CALL> PGM_AES::test_calls() {
    std::lock_guard<std::mutex> lock(test_state().mutex);
    return {test_state().calls.begin(), test_state().calls.end()};
}

void PGM_AES::test_clear_calls() {
    std::lock_guard<std::mutex> lock(test_state().mutex);
    test_state().calls.clear();
    // Also drops a pending forced failure, so it cannot hit a later, unrelated call.
    test_state().fail_next = false;
}
