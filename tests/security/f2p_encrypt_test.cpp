// The conversion engine's own encryption (PGMIO_F2P's security members):
// frame lists and buffers through aesengine, read back with OpenSSL; the IV
// with the option bits of ORMANDVD1's option frame folded in; the imported
// IV; the signing-key CRC; the certificate wrapper.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "aesengine/aesengine.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace f2p_encrypt_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<unsigned char>;
using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

const BYTES k_key = [] {
    BYTES key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x30 + i);
    return key;
}();
const BYTES k_iv = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};  // 64 bits

// Decrypts with OpenSSL: CTR with the IV zero-padded as its counter block,
// or CBC with the IV zero-padded; `bytes` whole blocks for CBC.
BYTES decrypt(const BYTES& cipher, const BYTES& key, const BYTES& iv, bool cbc) {
    BYTES counter = iv;
    counter.resize(16, 0);
    const EVP_CIPHER* kind = key.size() == 32 ? (cbc ? EVP_aes_256_cbc() : EVP_aes_256_ctr())
                                              : (cbc ? EVP_aes_128_cbc() : EVP_aes_128_ctr());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    BYTES out(cipher.size() + 16);
    int n = 0;
    int tail = 0;
    EXPECT_EQ(EVP_DecryptInit_ex2(ctx, kind, key.data(), counter.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_DecryptUpdate(ctx, out.data(), &n, cipher.data(), static_cast<int>(cipher.size())), 1);
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + tail));
    return out;
}

PGMIO_BIT_VECTOR* frame(uint64_t n_bits, PGMIO_BIT_VECTOR_TYPE type, unsigned char seed) {
    auto* v = new PGMIO_BIT_VECTOR(n_bits, false, type);
    for (uint64_t i = 0; i < (n_bits + 7) / 8; ++i) v->get_base_address()[i] = static_cast<unsigned char>(seed + 3 * i);
    return v;
}

BYTES bytes_of(const PGMIO_BIT_VECTOR* v) {
    return {v->get_base_address(), v->get_base_address() + (v->get_bit_size() + 7) / 8};
}

void delete_all(BV_LIST& list) {
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();
}

class F2pEncrypt : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        PGM_AES::test_clear_calls();
    }
    void TearDown() override {
        PGM_AES::test_clear_calls();
        SettingsFixture::TearDown();
    }
};

// ---------------------------------------------------------------- frame lists

// The clear frames stay in front, marked as leading an encrypted bitstream;
// the rest and the mode's filler become one encrypted core frame that
// OpenSSL decrypts back to them.
TEST_F(F2pEncrypt, FrameListKeepsTheClearFramesAndEncryptsTheRestWithTheFiller) {
    struct CASE {
        const char* name;
        PGMIO_AES_MODE mode;
        bool compressed;
        uint32_t filler_bits;
        bool cbc;
    };
    const std::vector<CASE> cases = {
        {"mode_1", PGMIO_AES_MODE_CTR, false, 136, false},
        {"mode_2", PGMIO_AES_MODE_CBC, false, 136, true},
        {"mode_3", PGMIO_AES_MODE_CTR_FILLED, false, 256, false},
        {"mode_3_compressed", PGMIO_AES_MODE_CTR_FILLED, true, 0, false},
        {"mode_4", PGMIO_AES_MODE_CTR_FLASH, false, 136, false},
        {"mode_1_compressed", PGMIO_AES_MODE_CTR, true, 136, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        BV_LIST list{frame(16, PGMIO_OPTION_FRAME, 1), frame(8, PGMIO_BIT_VECTOR_TYPE(2), 2),
                     frame(24, PGMIO_CORE_FRAME, 3), frame(40, PGMIO_CORE_D4_FRAME, 4), frame(16, PGMIO_POSTAMBLE, 5)};
        if (c.compressed)
            for (PGMIO_BIT_VECTOR* v : list) v->set_compressed_only(true);
        BYTES plain;
        for (size_t i = 2; i < list.size(); ++i) {
            const BYTES b = bytes_of(list[i]);
            plain.insert(plain.end(), b.begin(), b.end());
        }
        plain.insert(plain.end(), c.filler_bits / 8, 0xFF);
        const BYTES option = bytes_of(list[0]);
        PGMIO_BIT_VECTOR* const option_frame = list[0];

        MSG_RECORDER recorder;
        ASSERT_TRUE(PGMIO_F2P::encrypt(c.mode, k_key.data(), 256, k_iv.data(), 64, list, false));
        EXPECT_TRUE(recorder.records().empty());
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0], option_frame);
        EXPECT_EQ(bytes_of(list[0]), option);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(list[i]->is_dev_cfg_encrypted_compressed());
            EXPECT_TRUE(list[i]->is_dev_cfg_encrypted_only());
            EXPECT_FALSE(list[i]->is_encrypted_only());
        }
        EXPECT_EQ(list[1]->get_type(), PGMIO_BIT_VECTOR_TYPE(2));
        const PGMIO_BIT_VECTOR* encrypted = list[2];
        EXPECT_EQ(encrypted->get_type(), PGMIO_CORE_FRAME);
        EXPECT_EQ(encrypted->get_bit_size(), 80u + c.filler_bits);
        EXPECT_TRUE(encrypted->is_encrypted_compressed() && encrypted->is_dev_cfg_encrypted_compressed() &&
                    encrypted->is_encrypted_only() && encrypted->is_dev_cfg_encrypted_only());
        EXPECT_EQ(encrypted->is_compressed_only(), c.compressed);
        EXPECT_EQ(encrypted->is_dev_cfg_compressed_only(), c.compressed);
        BYTES cipher = bytes_of(encrypted);
        if (c.cbc) cipher.resize((cipher.size() + 15) / 16 * 16, 0);  // CBC reads whole blocks
        if (!c.cbc) {
            EXPECT_EQ(decrypt(cipher, k_key, k_iv, false), plain);
        } else {
            // The kept bytes of CBC's last block are those of the engine's
            // whole block: compare ciphertexts of the zero-filled plaintext.
            BYTES padded = plain;
            padded.resize((plain.size() + 15) / 16 * 16, 0);
            uint32_t n = 0;
            unsigned char* whole = nullptr;
            ASSERT_TRUE(PGMIO_F2P::encrypt(c.mode, k_key.data(), 256, k_iv.data(), 64, padded.data(),
                                           uint32_t(padded.size() * 8), &whole, n));
            EXPECT_EQ(bytes_of(encrypted), BYTES(whole, whole + bytes_of(encrypted).size()));
            EXPECT_EQ(BYTES(decrypt(BYTES(whole, whole + n), k_key, k_iv, true)), padded);
            delete[] whole;
        }
        delete_all(list);
    }
}

// The last input frame's padding is left out of the bits encrypted; the
// encrypted frame keeps the stitched length and the padding value.
TEST_F(F2pEncrypt, PaddingOfTheLastFrameIsNotEncrypted) {
    BV_LIST list{frame(8, PGMIO_OPTION_FRAME, 1), frame(64, PGMIO_CORE_FRAME, 2), frame(32, PGMIO_POSTAMBLE, 3)};
    list.back()->set_padding(12);
    ASSERT_TRUE(PGMIO_F2P::encrypt(PGMIO_AES_MODE_CTR, k_key.data(), 256, k_iv.data(), 64, list, false));
    ASSERT_EQ(PGM_AES::test_calls().size(), 1u);
    EXPECT_EQ(PGM_AES::test_calls()[0].src_bits, 96u + 136u - 12u);
    EXPECT_EQ(PGM_AES::test_calls()[0].mode_code, 7u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->get_bit_size(), 96u + 136u);
    EXPECT_EQ(list[1]->get_padding(), 12u);
    delete_all(list);

    // A padding reaching into the frames: the bytes past the bits encrypted
    // go to the engine as zeros, and past the engine's whole blocks the
    // encrypted frame holds zeros, not the frames' bytes.
    list = {frame(8, PGMIO_OPTION_FRAME, 1), frame(64, PGMIO_CORE_FRAME, 2)};
    list.back()->set_padding(136 + 24);
    ASSERT_TRUE(PGMIO_F2P::encrypt(PGMIO_AES_MODE_CTR, k_key.data(), 256, k_iv.data(), 64, list, false));
    const std::unique_ptr<PGMIO_BIT_VECTOR> core(frame(64, PGMIO_CORE_FRAME, 2));
    BYTES expected = bytes_of(core.get());
    expected.resize(16, 0);
    std::fill(expected.begin() + 5, expected.end(), 0);
    const BYTES cipher = bytes_of(list[1]);
    ASSERT_EQ(cipher.size(), 25u);
    EXPECT_EQ(decrypt(BYTES(cipher.begin(), cipher.begin() + 16), k_key, k_iv, false), expected);
    EXPECT_EQ(BYTES(cipher.begin() + 16, cipher.end()), BYTES(9, 0));
    delete_all(list);
}

// In the generator flow every frame before the first CRAM block (37) stays
// clear whatever its kind; that block and all after it are encrypted.
TEST_F(F2pEncrypt, GeneratorFlowSplitsAtTheFirstCramBlock) {
    BV_LIST list{frame(16, PGMIO_CORE_FRAME, 1), frame(8, PGMIO_OPTION_FRAME, 2), frame(24, PGMIO_CORE_FRAME, 3),
                 frame(8, PGMIO_BIT_VECTOR_TYPE(7), 4), frame(16, PGMIO_OPTION_FRAME, 5)};
    list[2]->set_fbgen_block_type(37);
    list[4]->set_fbgen_block_type(37);
    const BV_LIST clear{list[0], list[1]};
    BYTES plain;
    for (size_t i = 2; i < list.size(); ++i) {
        const BYTES b = bytes_of(list[i]);
        plain.insert(plain.end(), b.begin(), b.end());
    }
    plain.insert(plain.end(), 32, 0xFF);
    ASSERT_TRUE(PGMIO_F2P::encrypt(PGMIO_AES_MODE_CTR_FILLED, k_key.data(), 256, k_iv.data(), 64, list, true));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(BV_LIST(list.begin(), list.begin() + 2), clear);
    EXPECT_EQ(decrypt(bytes_of(list[2]), k_key, k_iv, false), plain);
    delete_all(list);
}

// An engine failure returns false with the list as it was and posts nothing.
TEST_F(F2pEncrypt, EngineFailureLeavesTheListAsItWas) {
    BV_LIST list{frame(16, PGMIO_OPTION_FRAME, 1), frame(24, PGMIO_CORE_FRAME, 3)};
    list[0]->set_padding(3);
    const BV_LIST before = list;
    const BYTES first = bytes_of(list[0]);
    const BYTES second = bytes_of(list[1]);
    PGM_AES::test_fail_next_call();
    MSG_RECORDER recorder;
    EXPECT_FALSE(PGMIO_F2P::encrypt(PGMIO_AES_MODE_CTR, k_key.data(), 256, k_iv.data(), 64, list, false));
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_EQ(list, before);
    EXPECT_EQ(bytes_of(list[0]), first);
    EXPECT_EQ(bytes_of(list[1]), second);
    EXPECT_FALSE(list[0]->is_dev_cfg_encrypted_only());
    EXPECT_EQ(list[0]->get_padding(), 3u);
    // A key width the engine refuses fails the same way.
    EXPECT_FALSE(PGMIO_F2P::encrypt(PGMIO_AES_MODE_CTR, k_key.data(), 100, k_iv.data(), 64, list, false));
    EXPECT_EQ(list, before);
    delete_all(list);
}

// Broken invariants of the callers stop with the condition's text, the list
// untouched.
TEST_F(F2pEncrypt, BrokenListsAreInternalErrors) {
    struct CASE {
        const char* name;
        std::function<BV_LIST()> make;
        PGMIO_AES_MODE mode;
        bool fbgen;
        bool null_key;
        const char* text;
    };
    const auto with = [](PGMIO_BIT_VECTOR* v, const std::function<void(PGMIO_BIT_VECTOR*)>& f) {
        f(v);
        return v;
    };
    const std::vector<CASE> cases = {
        {"null_key",
         [] {
             return BV_LIST{frame(8, PGMIO_OPTION_FRAME, 0), frame(8, PGMIO_CORE_FRAME, 0)};
         },
         PGMIO_AES_MODE_CTR, false, true, "key_ptr != NULL"},
        {"mode_5",
         [] {
             return BV_LIST{frame(8, PGMIO_OPTION_FRAME, 0), frame(8, PGMIO_CORE_FRAME, 0)};
         },
         PGMIO_AES_MODE(5), false, false, "Unsupported AES mode"},
        {"generator_without_cram",
         [] {
             return BV_LIST{frame(8, PGMIO_OPTION_FRAME, 0), frame(8, PGMIO_CORE_FRAME, 0)};
         },
         PGMIO_AES_MODE_CTR, true, false, "temp_list.size() > 0"},
        {"no_clear_frame", [] { return BV_LIST{frame(8, PGMIO_CORE_FRAME, 0)}; }, PGMIO_AES_MODE_CTR, false, false,
         "encrypted_list.size() > 0"},
        {"other_kind",
         [] {
             return BV_LIST{frame(8, PGMIO_OPTION_FRAME, 0), frame(8, PGMIO_BIT_VECTOR_TYPE(7), 0)};
         },
         PGMIO_AES_MODE_CTR, false, false,
         "(type == PGMIO_POSTAMBLE) || (type == PGMIO_CORE_FRAME) || (type == PGMIO_CORE_D4_FRAME)"},
        {"compression_stops",
         [&] {
             return BV_LIST{
                 with(frame(8, PGMIO_OPTION_FRAME, 0), [](auto* v) { v->set_dev_cfg_compressed_only(true); }),
                 frame(8, PGMIO_CORE_FRAME, 0)};
         },
         PGMIO_AES_MODE_CTR, false, false, "!cmp_is_enabled"},
        {"encrypted_compression_stops",
         [&] {
             return BV_LIST{with(frame(8, PGMIO_OPTION_FRAME, 0), [](auto* v) { v->set_encrypted_compressed(true); }),
                            frame(8, PGMIO_CORE_FRAME, 0)};
         },
         PGMIO_AES_MODE_CTR, false, false, "!enc_cmp_is_enabled"},
        {"part_byte_frame",
         [] {
             return BV_LIST{frame(8, PGMIO_OPTION_FRAME, 0), frame(12, PGMIO_CORE_FRAME, 0)};
         },
         PGMIO_AES_MODE_CTR, false, false, "buffer_bit_size % 8 == 0"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        BV_LIST list = c.make();
        const BV_LIST before = list;
        EXPECT_EQ(test_support::internal_error([&] {
                      PGMIO_F2P::encrypt(c.mode, c.null_key ? nullptr : k_key.data(), 256, k_iv.data(), 64, list,
                                         c.fbgen);
                  }),
                  c.text);
        EXPECT_EQ(list, before);
        delete_all(list);
    }
}

// ---------------------------------------------------------------- buffers

// The result buffer holds the engine's whole blocks and 256 bytes of room,
// zero past the ciphertext (read to its end under ASan): 1 and 128 bits give
// 272 bytes, 129 bits 288.
TEST_F(F2pEncrypt, BufferResultHoldsWholeBlocksAndRoom) {
    struct CASE {
        uint32_t bits;
        uint32_t out_len;
        size_t buffer;
    };
    for (const CASE& c : {CASE{1, 16, 272}, CASE{128, 16, 272}, CASE{129, 32, 288}}) {
        SCOPED_TRACE(c.bits);
        const size_t n_src = (c.bits + 7) / 8;
        std::unique_ptr<unsigned char[]> src(new unsigned char[n_src]);
        for (size_t i = 0; i < n_src; ++i) src[i] = static_cast<unsigned char>(0x11 * (i + 1));
        unsigned char* dst = nullptr;
        uint32_t out_len = 0;
        ASSERT_TRUE(PGMIO_F2P::encrypt(PGMIO_AES_MODE_CTR_FILLED, k_key.data(), 256, k_iv.data(), 64, src.get(), c.bits,
                                       &dst, out_len));
        ASSERT_NE(dst, nullptr);
        EXPECT_EQ(out_len, c.out_len);
        EXPECT_TRUE(std::all_of(dst + out_len, dst + c.buffer, [](unsigned char b) { return b == 0; }));
        BYTES plain(src.get(), src.get() + n_src);
        plain.resize(out_len, 0);
        EXPECT_EQ(decrypt(BYTES(dst, dst + out_len), k_key, k_iv, false), plain);
        delete[] dst;
    }
    EXPECT_EQ(PGM_AES::test_calls().back().mode_code, 8u);
}

TEST_F(F2pEncrypt, BufferEngineFailureGivesNoResult) {
    const BYTES src(4, 0x5A);
    unsigned char* dst = reinterpret_cast<unsigned char*>(this);
    uint32_t out_len = 7;
    PGM_AES::test_fail_next_call();
    EXPECT_FALSE(
        PGMIO_F2P::encrypt(PGMIO_AES_MODE_CTR, k_key.data(), 256, k_iv.data(), 64, src.data(), 32, &dst, out_len));
    EXPECT_EQ(dst, nullptr);
    EXPECT_EQ(out_len, 0u);

    struct CASE {
        const char* text;
        bool src, dst, key, iv;
        PGMIO_AES_MODE mode;
    };
    for (const CASE& c : {CASE{"src_ptr != NULL", false, true, true, true, PGMIO_AES_MODE_CTR},
                          CASE{"dst_ptr != NULL", true, false, true, true, PGMIO_AES_MODE_CTR},
                          CASE{"key_ptr != NULL", true, true, false, true, PGMIO_AES_MODE_CTR},
                          CASE{"iv_ptr != NULL", true, true, true, false, PGMIO_AES_MODE_CTR},
                          CASE{"Unsupported AES mode", true, true, true, true, PGMIO_AES_MODE(0)}}) {
        EXPECT_EQ(test_support::internal_error([&] {
                      PGMIO_F2P::encrypt(c.mode, c.key ? k_key.data() : nullptr, 256, c.iv ? k_iv.data() : nullptr, 64,
                                         c.src ? src.data() : nullptr, 32, c.dst ? &dst : nullptr, out_len);
                  }),
                  c.text);
    }
}

// ---------------------------------------------------------------- IVs

const ZOD_AVOICE* device_named(const char* name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return device;
}

// An ORMANDVD1 element with a 128-bit IV of `fill` bytes.
std::unique_ptr<PGM_CHAIN_ELEMENT> ormandv_element(unsigned char fill) {
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device_named("ORMANDVD1"));
    element->init_key(PGM_AES_KEY_1);
    element->initialize_iv();
    EXPECT_EQ(element->get_n_iv_bits(), 128u);
    std::fill(element->get_iv(), element->get_iv() + 16, fill);
    return element;
}

// Every option the IV option map reads.
const uint32_t k_map_options[] = {73, 141, 130, 131, 140, 146, 148, 149, 109, 167, 90, 127, 101, 129, 86,
                                  81, 105, 79,  106, 66,  47,  95,  72,  11,  54,  57, 58,  60,  61,  62};

TEST_F(F2pEncrypt, IvWithoutAnOptionFrameIsACopy) {
    auto element = ormandv_element(0x5C);
    element->set_swizzled_iv(nullptr);
    PGMIO_F2P builder(element->get_device(), "ORMANDVD1");
    unsigned char* iv = builder.get_iv(element.get(), nullptr);
    ASSERT_NE(iv, nullptr);
    EXPECT_NE(iv, element->get_iv());
    EXPECT_EQ(BYTES(iv, iv + 16), BYTES(16, 0x5C));
    EXPECT_EQ(element->get_swizzled_iv(), nullptr);
}

// The map on ORMANDVD1: every mapped IV bit (bits 0-5 of each of the first
// eight bytes) takes its option bit; the others keep the element's IV. The
// result is the element's swizzled IV.
TEST_F(F2pEncrypt, IvTakesTheMappedOptionBits) {
    struct CASE {
        const char* name;
        unsigned char element_fill;
        std::vector<std::pair<uint32_t, BYTES>> options;  // the rest zero
        BYTES iv;
    };
    std::vector<std::pair<uint32_t, BYTES>> all_ones;
    for (uint32_t option : k_map_options) all_ones.push_back({option, BYTES(8, 0xFF)});
    BYTES ones_iv(8, 0x3F);
    ones_iv.resize(16, 0x00);
    BYTES zeros_iv(8, 0xC0);
    zeros_iv.resize(16, 0xFF);
    BYTES one_105(16, 0);
    one_105[4] = 0x0C;  // bits 34 and 35
    BYTES some(16, 0);
    some[1] = 0x05;   // option 141 = 0b0101: IV bits 8 and 10
    some[1] |= 0x10;  // option 73 bit 52: IV bit 12
    some[5] = 0x01;   // option 66 bit 6: IV bit 40
    some[6] = 0x02;   // option 66 bit 1: IV bit 49
    some[7] = 0x20;   // option 62: IV bit 61
    BYTES big73(8, 0);
    big73[6] = 0x10;  // bit 52
    const std::vector<CASE> cases = {
        {"all_options_ones", 0x00, all_ones, ones_iv},
        {"all_options_zero", 0xFF, {}, zeros_iv},
        {"option_105", 0x00, {{105, {0x01}}}, one_105},
        {"some_bits", 0x00, {{141, {0x05}}, {73, big73}, {66, {0x42}}, {62, {0x01}}}, some},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto element = ormandv_element(c.element_fill);
        PGMIO_F2P builder(element->get_device(), "ORMANDVD1");
        PGMIO_BIT_VECTOR option_frame(2048, false, PGMIO_OPTION_FRAME);
        for (const auto& [option, value] : c.options) {
            uint32_t n_bits = 0;
            ASSERT_TRUE(builder.modify_option_frame(&option_frame, PGMIO_PCF_OPTIONS_ENUM(option), value.data(),
                                                    uint32_t(value.size()), &n_bits))
                << option;
        }
        unsigned char* iv = builder.get_iv(element.get(), &option_frame);
        EXPECT_EQ(BYTES(iv, iv + 16), c.iv);
        ASSERT_NE(element->get_swizzled_iv(), nullptr);
        EXPECT_EQ(BYTES(element->get_swizzled_iv(), element->get_swizzled_iv() + 16), c.iv);
        EXPECT_EQ(BYTES(element->get_iv(), element->get_iv() + 16), BYTES(16, c.element_fill));
    }
}

TEST_F(F2pEncrypt, IvCallsOnBrokenArgumentsAreInternalErrors) {
    auto element = ormandv_element(0);
    PGMIO_F2P builder(element->get_device(), "ORMANDVD1");
    PGMIO_BIT_VECTOR core(2048, false, PGMIO_CORE_FRAME);
    EXPECT_EQ(test_support::internal_error([&] { builder.get_iv(nullptr, nullptr); }), "element");
    EXPECT_EQ(test_support::internal_error([&] { builder.get_iv(element.get(), &core); }),
              "option_register_bit_vector->get_type() == PGMIO_OPTION_FRAME");
    EXPECT_EQ(test_support::internal_error([&] { builder.get_iv_for_pr(nullptr); }), "element");
    EXPECT_EQ(test_support::internal_error([&] { builder.get_iv_for_pr(element.get()); }), "element->import_iv()");
}

// Partial reconfiguration takes a copy of the image's imported swizzled IV;
// the builder's buffer is replaced by each call.
TEST_F(F2pEncrypt, IvForPartialReconfigurationIsTheImportedSwizzledIv) {
    // The image keeps copies of the imported IVs.
    unsigned char init[16] = {};
    unsigned char swizzled[16];
    for (unsigned i = 0; i < 16; ++i) swizzled[i] = static_cast<unsigned char>(0xE0 + i);
    auto element = ormandv_element(0x11);
    element->set_bitfield(new PGMIO_BITFIELD("test", 256, false, 0, false, 0, false, 32, false));
    element->set_imported_iv_data(init, swizzled, 128);
    PGMIO_F2P builder(element->get_device(), "ORMANDVD1");
    unsigned char* iv = builder.get_iv_for_pr(element.get());
    EXPECT_NE(iv, swizzled);
    EXPECT_EQ(BYTES(iv, iv + 16), BYTES(swizzled, swizzled + 16));
    unsigned char* plain = builder.get_iv(element.get(), nullptr);
    EXPECT_EQ(BYTES(plain, plain + 16), BYTES(16, 0x11));
}

// ---------------------------------------------------------------- signing-key CRC

TEST_F(F2pEncrypt, SigningKeyCrcOfTheFuseInformation) {
    test_support::TempDir dir;
    const auto write_hky = [&](const std::string& name, const std::string& payload, bool record) {
        std::ofstream out(dir.path() / name, std::ios::binary);
        if (!record) {
            out << payload;
            return;
        }
        const uint32_t n = static_cast<uint32_t>(payload.size());
        const char count[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
        out << "VHKY";
        out.write(count, 4);
        out << payload;
    };
    write_hky("check.hky", "123456789", true);
    write_hky("empty.hky", "", true);
    write_hky("other.hky", "123456789", false);
    msg_set_debug_level("PGMIO", MSG_D_LEVEL(2));
    struct CASE {
        const char* file;
        uint32_t crc;
    };
    for (const CASE& c :
         {CASE{"check.hky", 0xA1E48517u}, CASE{"empty.hky", 0}, CASE{"other.hky", 0}, CASE{"missing.hky", 0}}) {
        SCOPED_TRACE(c.file);
        const std::string path = (dir.path() / c.file).string();
        MSG_RECORDER recorder;
        EXPECT_EQ(PGMIO_F2P::calculate_hky_crc(FIO_PATH(path)), c.crc);
        EXPECT_TRUE(recorder.records().empty());
        std::vector<std::string> traces;
        for (const MSG_DEBUG_RECORD& r : recorder.debug_records())
            if (r.text.rfind("hky path", 0) == 0) traces.push_back(r.text);
        if (c.crc == 0)
            EXPECT_TRUE(traces.empty());
        else
            EXPECT_EQ(traces, std::vector<std::string>{"hky path = " + path + ", crc32 = 0xa1e48517"});
    }
    msg_set_debug_level("PGMIO", MSG_D_LEVEL(0));
}

// ---------------------------------------------------------------- certificates

// "Created" only when the generator wrote the file; otherwise 20398 with the
// output's extension in upper case, and an older file stays as it was.
TEST_F(F2pEncrypt, CertificateIsReportedOnlyWhenWritten) {
    test_support::TempDir dir;
    const std::string out = (dir.path() / "dev.cer").string();
    unsigned char data[4] = {1, 2, 3, 4};
    const std::vector<unsigned char*> buffers{data, data};
    {
        MSG_RECORDER recorder;
        PGMIO_F2P::create_cert("CERT", out, data, 4, 7, nullptr, buffers, 9, "subject", true);
        ASSERT_EQ(recorder.records().size(), 1u);
        EXPECT_EQ(recorder.records()[0].id, 20397u);
        EXPECT_EQ(recorder.records()[0].text, "Created CERT file " + out);
        std::ifstream in(out);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text,
                  "VCERT1\nvalue1 4\nvalue2 7\ndata data\nsecond null\nbuffers 2\nvalue3 9\nflag 1\ntext subject\n");
    }
    for (bool older : {false, true}) {
        SCOPED_TRACE(older);
        const std::string target = (dir.path() / (older ? "old.bin" : "none.bin")).string();
        if (older) std::ofstream(target) << "older";
        BITASM_MGR::test_fail_next_call("gen_cert");
        MSG_RECORDER recorder;
        PGMIO_F2P::create_cert("CERT", target, nullptr, 0, 0, nullptr, {}, 0, "", false);
        ASSERT_EQ(recorder.records().size(), 1u);
        EXPECT_EQ(recorder.records()[0].id, 20398u);
        EXPECT_EQ(recorder.records()[0].text,
                  "Failed to create BIN file " + target + ". The certificate generator wrote no file.");
        EXPECT_EQ(fs::exists(target), older);
        if (older) {
            std::ifstream in(target);
            std::string text;
            in >> text;
            EXPECT_EQ(text, "older");
        }
    }
    BITASM_MGR::test_clear_calls();
}

}  // namespace

}  // namespace f2p_encrypt_test
