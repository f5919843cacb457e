// Type, subtype and slot read back from certificate bytes: a table of
// buffers built by hand (16-byte head whose word at 12 is the type, content
// after it) over the sizes around each field, every flag word, the AES
// storage and wrap pairs with the setting off and on, the fuse kinds, the
// fixed subtypes and the slot word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_compact_cert_writer_export.h"
#include "prefstore/prefstore.h"

namespace compact_cert_classify_test {

namespace {

using TYPE = PGM_COMPACT_CERT::TYPE;
using SUBTYPE = PGM_COMPACT_CERT::SUBTYPE;
using W = PGMIO_COMPACT_CERT_WRITER;

void put_word(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// `size` bytes of a certificate of `type`, with the little-endian word
// `value` at `at` (the AES storage and wrap bytes as one word: storage in
// its low byte, wrap in the next).
std::vector<unsigned char> cert(uint32_t type, size_t size, size_t at = 0, uint32_t value = 0) {
    std::vector<unsigned char> b(std::max<size_t>(size, 64), 0);
    put_word(b, 0, 0x25D04E7F);
    put_word(b, 12, type);
    if (at != 0) put_word(b, at, value);
    b.resize(size);
    return b;
}

SUBTYPE subtype_of(const std::vector<unsigned char>& b) {
    return W::get_compact_cert_subtype(b.empty() ? nullptr : b.data(), b.size());
}

TEST(CompactCertClassify, TypeAndSlotNeedTheHead) {
    EXPECT_EQ(W::get_compact_cert_type(nullptr, 64), TYPE::INVALID);
    EXPECT_EQ(W::get_pr_slot_number(nullptr, 64), 0u);
    for (size_t size : {0u, 15u}) {
        const auto b = cert(7, 64, 16, 4);
        EXPECT_EQ(W::get_compact_cert_type(b.data(), size), TYPE::INVALID) << size;
        EXPECT_EQ(W::get_pr_slot_number(b.data(), size), 0u) << size;
        EXPECT_EQ(W::get_compact_cert_subtype(b.data(), size), SUBTYPE::INVALID) << size;
    }
    const auto head = cert(7, 16);
    EXPECT_EQ(W::get_compact_cert_type(head.data(), head.size()), TYPE::PR_PUBKEY_PROG_AUTH);
    // The slot word lies past a bare head.
    EXPECT_EQ(W::get_pr_slot_number(head.data(), head.size()), 0u);
    const auto slots = cert(7, 20, 16, 4);
    EXPECT_EQ(W::get_pr_slot_number(slots.data(), slots.size()), 4u);
    EXPECT_EQ(subtype_of(slots), SUBTYPE::PR_PUBKEY_PROG_AUTH);
}

TEST(CompactCertClassify, SubtypesByTypeAndField) {
    cfg_test_clear();
    struct CASE {
        const char* name;
        std::vector<unsigned char> bytes;
        SUBTYPE expected;
    };
    const CASE cases[] = {
        {"local beta", cert(0x4244434C, 16), SUBTYPE::LOCAL_BETA},
        {"preview beta", cert(0x42444350, 16), SUBTYPE::PREVIEW_BETA},
        {"engineering", cert(1, 56, 52, 0x100), SUBTYPE::ENGINEERING},
        {"rma enable", cert(3, 56, 52, 0x1), SUBTYPE::RMA_ENABLE},
        {"rma cancel all", cert(3, 56, 52, 0x2), SUBTYPE::RMA_CANCEL_ALL_DEVICES},
        {"fpga debug", cert(4, 56, 52, 0x2000000), SUBTYPE::FPGA_DEBUG},
        {"fabric tap", cert(4, 56, 52, 0x4000000), SUBTYPE::FABRIC_TAP_ENABLE},
        {"hps debug", cert(4, 56, 52, 0x1000000), SUBTYPE::HPS_DEBUG},
        {"debug 31", cert(4, 56, 52, 0x8000000), SUBTYPE::DEBUG_31},
        {"two flags", cert(4, 56, 52, 0x3000000), SUBTYPE::INVALID},
        {"flag word cut", cert(1, 55, 52, 0x100), SUBTYPE::INVALID},
        {"aes 3/2", cert(2, 22, 20, 0x0203), SUBTYPE::OFFCHIP_IID_PUF_WRAPPED_AES_KEY},
        {"aes 3/3", cert(2, 22, 20, 0x0303), SUBTYPE::OFFCHIP_UDS_IID_PUF_WRAPPED_AES_KEY},
        {"aes 1/1", cert(2, 22, 20, 0x0101), SUBTYPE::BBRAM_WRAPPED_AES_KEY},
        {"aes 1/2", cert(2, 22, 20, 0x0201), SUBTYPE::BBRAM_IID_PUF_WRAPPED_AES_KEY},
        {"aes 1/3", cert(2, 22, 20, 0x0301), SUBTYPE::BBRAM_UDS_IID_PUF_WRAPPED_AES_KEY},
        {"aes 2/1", cert(2, 22, 20, 0x0102), SUBTYPE::EFUSE_WRAPPED_AES_KEY},
        {"aes 1/0 off", cert(2, 22, 20, 0x0001), SUBTYPE::INVALID},
        {"aes 2/2 off", cert(2, 22, 20, 0x0202), SUBTYPE::INVALID},
        {"aes 2/3 off", cert(2, 22, 20, 0x0302), SUBTYPE::INVALID},
        {"aes unknown pair", cert(2, 22, 20, 0x0003), SUBTYPE::INVALID},
        {"aes wrap byte cut", cert(2, 21, 20, 0x0203), SUBTYPE::INVALID},
        {"fuse 255", cert(5, 28, 24, 255), SUBTYPE::CANCEL_KEY_HASH},
        {"fuse 256", cert(5, 28, 24, 256), SUBTYPE::CANCEL_KOVAR_KEY},
        {"fuse 0", cert(5, 28, 24, 0), SUBTYPE::CANCEL_OWNER_KEY},
        {"fuse 1", cert(5, 28, 24, 1), SUBTYPE::PTS_COUNTER},
        {"fuse 2", cert(5, 28, 24, 2), SUBTYPE::SVN_COUNTER_A},
        {"fuse 5", cert(5, 28, 24, 5), SUBTYPE::SVN_COUNTER_D},
        {"fuse 6", cert(5, 28, 24, 6), SUBTYPE::INVALID},
        {"fuse kind cut", cert(5, 27, 24, 1), SUBTYPE::INVALID},
        {"ext auth", cert(6, 16), SUBTYPE::EXT_AUTHENTICATION},
        {"permit kill", cert(8, 16), SUBTYPE::DEVICE_PERMIT_KILL},
        {"owner root key", cert(9, 16), SUBTYPE::OWNER_ROOT_KEY_PROV},
        {"decommission", cert(10, 16), SUBTYPE::DECOMMISSION},
        {"cancel service root key", cert(11, 16), SUBTYPE::CANCEL_OLD_SERVICE_ROOT_KEY},
        {"service root key", cert(12, 16), SUBTYPE::PROV_SERVICE_ROOT_KEY},
        {"type 0", cert(0, 64), SUBTYPE::INVALID},
        {"type 13", cert(13, 64), SUBTYPE::INVALID},
    };
    for (const CASE& c : cases) EXPECT_EQ(subtype_of(c.bytes), c.expected) << c.name;

    // The three storages offered only under the setting.
    cfg_test_set_value("pgmio_ccert_all_aes_subtypes", "1");
    EXPECT_EQ(subtype_of(cert(2, 22, 20, 0x0001)), SUBTYPE::BBRAM_AES_KEY);
    EXPECT_EQ(subtype_of(cert(2, 22, 20, 0x0202)), SUBTYPE::EFUSE_IID_PUF_WRAPPED_AES_KEY);
    EXPECT_EQ(subtype_of(cert(2, 22, 20, 0x0302)), SUBTYPE::EFUSE_UDS_IID_PUF_WRAPPED_AES_KEY);
    cfg_test_clear();
}

}  // namespace

}  // namespace compact_cert_classify_test
