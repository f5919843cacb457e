// aesengine: known answers of AES-CTR and AES-CBC, the counter block built
// from short IVs, the zero-filled last block, encryption in place across the
// engine's 1 MiB pieces, the refused arguments and the failure hook.
#include "aesengine/aesengine.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aesengine_test {

namespace {

using BYTES = std::vector<unsigned char>;

BYTES hex(const std::string& text) {
    BYTES out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

const BYTES k_key128 = hex("2b7e151628aed2a6abf7158809cf4f3c");
const BYTES k_key192 = hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
const BYTES k_key256 = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const BYTES k_plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
const BYTES k_ctr_iv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const BYTES k_cbc_iv = hex("000102030405060708090a0b0c0d0e0f");

// One call on exact-size heap buffers, so ASan sees any read past the
// source's bytes.
struct RUN {
    PGM_AES_ERROR_CODE code = PGM_AES_OK;
    uint64_t out_len = 0;
    BYTES out;
};

RUN encrypt(const BYTES& source, uint64_t bits, const BYTES& key, uint32_t key_bits, const BYTES& iv, uint32_t iv_bits,
            uint32_t mode_code) {
    const size_t n_src = size_t((bits + 7) / 8);
    std::unique_ptr<unsigned char[]> src(new unsigned char[n_src]);
    for (size_t i = 0; i < n_src; ++i) src[i] = source[i];
    const size_t n_out = size_t(PGM_AES::output_length(bits));
    std::unique_ptr<unsigned char[]> dst(new unsigned char[n_out + 1]());
    RUN run;
    PGM_AES engine;
    run.code = engine.do_something(src.get(), dst.get(), bits, run.out_len, key.data(), key_bits, iv.data(), iv_bits,
                                   mode_code);
    run.out.assign(dst.get(), dst.get() + n_out);
    return run;
}

// AES of one block with no chaining: the keystream block for a counter.
BYTES ecb_block(const BYTES& key, const BYTES& block) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    BYTES out(32);
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex2(ctx, EVP_aes_128_ecb(), key.data(), nullptr, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    return out;
}

class AesEngine : public ::testing::Test {
protected:
    void SetUp() override { PGM_AES::test_clear_calls(); }
    void TearDown() override { PGM_AES::test_clear_calls(); }
};

TEST_F(AesEngine, KnownAnswersOfEveryModeCodeAndKeyWidth) {
    struct CASE {
        const char* name;
        uint32_t mode_code;
        const BYTES* key;
        uint32_t key_bits;
        const BYTES* iv;
        const char* cipher;  // of the two plaintext blocks
    };
    const std::vector<CASE> cases = {
        {"ctr_7_128", 7, &k_key128, 128, &k_ctr_iv, "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
        {"ctr_8_128", 8, &k_key128, 128, &k_ctr_iv, "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
        {"ctr_23_128", 23, &k_key128, 128, &k_ctr_iv,
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
        {"ctr_7_192", 7, &k_key192, 192, &k_ctr_iv, "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"},
        {"ctr_7_256", 7, &k_key256, 256, &k_ctr_iv, "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"},
        {"cbc_5_128", 5, &k_key128, 128, &k_cbc_iv, "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const RUN run = encrypt(k_plain, 256, *c.key, c.key_bits, *c.iv, 128, c.mode_code);
        EXPECT_EQ(run.code, PGM_AES_OK);
        EXPECT_EQ(run.out_len, 32u);
        EXPECT_EQ(run.out, hex(c.cipher));
    }
}

// A short IV fills the counter block from the left; the block counts up as
// one big-endian number, carrying out of the IV's own bytes.
TEST_F(AesEngine, ShortIvIsTheLeftOfACounterThatCarries) {
    const BYTES iv = hex("0011223344556677");
    BYTES zeros(48, 0);
    const RUN run = encrypt(zeros, 384, k_key128, 128, iv, 64, 7);
    ASSERT_EQ(run.code, PGM_AES_OK);
    for (unsigned block = 0; block < 3; ++block) {
        BYTES counter = iv;
        counter.resize(16, 0);
        counter[15] = static_cast<unsigned char>(block);
        EXPECT_EQ(BYTES(run.out.begin() + 16 * block, run.out.begin() + 16 * (block + 1)), ecb_block(k_key128, counter))
            << block;
    }
    // The lowest byte wraps into the next one up.
    const BYTES high = hex("000000000000000000000000000000ff");
    const RUN wrap = encrypt(zeros, 256, k_key128, 128, high, 128, 8);
    EXPECT_EQ(BYTES(wrap.out.begin() + 16, wrap.out.begin() + 32),
              ecb_block(k_key128, hex("00000000000000000000000000000100")));
}

// The last block is the source's bytes followed by zeros; the output is
// whole blocks. Sizes of 1, 128 and 129 bits read 1, 16 and 17 bytes (ASan
// checks the source is never read further) and write 16, 16 and 32.
TEST_F(AesEngine, LastBlockIsZeroFilledAndOutputIsWholeBlocks) {
    struct CASE {
        uint64_t bits;
        uint64_t out_len;
    };
    BYTES source(17, 0xA5);
    for (const CASE& c : {CASE{1, 16}, CASE{128, 16}, CASE{129, 32}, CASE{0, 0}}) {
        SCOPED_TRACE(c.bits);
        const RUN run = encrypt(source, c.bits, k_key128, 128, k_ctr_iv, 128, 7);
        ASSERT_EQ(run.code, PGM_AES_OK);
        EXPECT_EQ(run.out_len, c.out_len);
        // Zero-filled whole blocks of the same bytes give the same output.
        BYTES padded(size_t(c.out_len), 0);
        for (size_t i = 0; i < (c.bits + 7) / 8; ++i) padded[i] = 0xA5;
        if (c.out_len != 0) {
            const RUN whole = encrypt(padded, c.out_len * 8, k_key128, 128, k_ctr_iv, 128, 7);
            EXPECT_EQ(run.out, whole.out);
        }
    }
    // CBC too: the zero-filled last block is chained like the others.
    const RUN cbc = encrypt(k_plain, 200, k_key128, 128, k_cbc_iv, 128, 5);
    BYTES padded(k_plain.begin(), k_plain.begin() + 25);
    padded.resize(32, 0);
    EXPECT_EQ(cbc.out, encrypt(padded, 256, k_key128, 128, k_cbc_iv, 128, 5).out);
}

// In place over more than one 1 MiB piece, and with a partial last block,
// the result equals encrypting into a separate buffer.
TEST_F(AesEngine, InPlaceAcrossPiecesEqualsASeparateBuffer) {
    const uint64_t n_bytes = (uint64_t{1} << 20) * 2 + 21;
    const uint64_t bits = n_bytes * 8 - 3;
    for (uint32_t code : {7u, 5u}) {
        SCOPED_TRACE(code);
        BYTES source(size_t(PGM_AES::output_length(bits)), 0);
        for (uint64_t i = 0; i < n_bytes; ++i) source[size_t(i)] = static_cast<unsigned char>(i * 31 + 7);
        const RUN separate = encrypt(source, bits, k_key256, 256, k_cbc_iv, 128, code);
        ASSERT_EQ(separate.code, PGM_AES_OK);
        BYTES in_place = source;
        uint64_t out_len = 0;
        PGM_AES engine;
        ASSERT_EQ(engine.do_something(in_place.data(), in_place.data(), bits, out_len, k_key256.data(), 256,
                                      k_cbc_iv.data(), 128, code),
                  PGM_AES_OK);
        EXPECT_EQ(out_len, separate.out_len);
        EXPECT_TRUE(in_place == separate.out);
        EXPECT_TRUE(PGM_AES::test_calls().back().in_place);
    }
}

TEST_F(AesEngine, RefusesWhatItCannotEncrypt) {
    struct CASE {
        const char* name;
        uint32_t mode_code;
        uint32_t key_bits;
        uint32_t iv_bits;
        bool null_key;
        bool null_iv;
        bool null_src;
        bool null_dst;
        PGM_AES_ERROR_CODE code;
    };
    const std::vector<CASE> cases = {
        {"mode_0", 0, 128, 128, false, false, false, false, PGM_AES_BAD_MODE},
        {"mode_6", 6, 128, 128, false, false, false, false, PGM_AES_BAD_MODE},
        {"key_64", 7, 64, 128, false, false, false, false, PGM_AES_BAD_KEY},
        {"key_255", 7, 255, 128, false, false, false, false, PGM_AES_BAD_KEY},
        {"no_key", 7, 128, 128, true, false, false, false, PGM_AES_BAD_KEY},
        {"iv_0", 7, 128, 0, false, false, false, false, PGM_AES_BAD_IV},
        {"iv_129", 7, 128, 129, false, false, false, false, PGM_AES_BAD_IV},
        {"no_iv", 5, 128, 128, false, true, false, false, PGM_AES_BAD_IV},
        {"no_source", 7, 128, 128, false, false, true, false, PGM_AES_BAD_BUFFER},
        {"no_destination", 7, 128, 128, false, false, false, true, PGM_AES_BAD_BUFFER},
    };
    BYTES key(32, 1), iv(17, 2), src(16, 3), dst(16, 0);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t out_len = 99;
        PGM_AES engine;
        EXPECT_EQ(engine.do_something(c.null_src ? nullptr : src.data(), c.null_dst ? nullptr : dst.data(), 128,
                                      out_len, c.null_key ? nullptr : key.data(), c.key_bits,
                                      c.null_iv ? nullptr : iv.data(), c.iv_bits, c.mode_code),
                  c.code);
        EXPECT_EQ(out_len, 0u);
        EXPECT_EQ(dst, BYTES(16, 0));
        EXPECT_EQ(PGM_AES::test_calls().back().result, c.code);
    }
}

// The hook fails exactly the next call, writing nothing; calls are recorded.
TEST_F(AesEngine, FailureHookFailsTheNextCallOnly) {
    PGM_AES::test_fail_next_call();
    const RUN failed = encrypt(k_plain, 256, k_key128, 128, k_ctr_iv, 128, 7);
    EXPECT_EQ(failed.code, PGM_AES_FORCED_FAILURE);
    EXPECT_EQ(failed.out_len, 0u);
    EXPECT_EQ(failed.out, BYTES(32, 0));
    const RUN next = encrypt(k_plain, 256, k_key128, 128, k_ctr_iv, 64, 23);
    EXPECT_EQ(next.code, PGM_AES_OK);
    const std::vector<PGM_AES_CALL> calls = PGM_AES::test_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, PGM_AES_FORCED_FAILURE);
    EXPECT_EQ(calls[1].mode_code, 23u);
    EXPECT_EQ(calls[1].src_bits, 256u);
    EXPECT_EQ(calls[1].key_bits, 128u);
    EXPECT_EQ(calls[1].iv_bits, 64u);
    EXPECT_FALSE(calls[1].in_place);
}

}  // namespace

}  // namespace aesengine_test
