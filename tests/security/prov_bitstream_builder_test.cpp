// The provisioning bitstream builder: inputs filed by kind, the two action
// lists byte for byte, the refusals and their texts, and the .rbf as the
// image assembler serialises it. Certificates, key files and fuse files are
// written here by hand.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "device/device_fixture.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_prov_bitstream_builder_export.h"
#include "prefstore/prefstore.h"
#include "pybridge/pybridge.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

using BYTES = std::vector<uint8_t>;
using ACTION = std::pair<uint32_t, BYTES>;  // code, payload

struct PGMIO_PROVISION_BITSTREAM_BUILDER_TEST_ACCESS {
    static std::vector<ACTION> actions(bool post) {
        std::vector<ACTION> out;
        for (const BITASM_JTAG_CMD_DATA* a : PGMIO_PROVISION_BITSTREAM_BUILDER::builder()->command_actions(post))
            out.emplace_back(a->code, a->payload);
        return out;
    }
};

namespace prov_bitstream_builder_test {

namespace {

using ACCESS = PGMIO_PROVISION_BITSTREAM_BUILDER_TEST_ACCESS;

void put32(BYTES& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
BYTES words(std::initializer_list<uint32_t> list) {
    BYTES out;
    for (uint32_t w : list) put32(out, w);
    return out;
}
BYTES concat(BYTES a, const BYTES& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A compact certificate of `type`: the 16-byte container head, then
// `content` bytes of content whose words at file offsets 24 and 28 are
// `kind` and `counter` (when the size holds them).
BYTES ccert(uint32_t type, uint32_t kind = 0, uint32_t counter = 0, size_t content = 64) {
    BYTES out = words({0x25D04E7F, uint32_t(content + 16), 0, type});
    out.resize(16 + content, 0);
    for (size_t i = 0; i < 4; ++i) {
        if (24 + i < out.size()) out[24 + i] = uint8_t(kind >> (8 * i));
        if (28 + i < out.size()) out[28 + i] = uint8_t(counter >> (8 * i));
    }
    // Content that tells certificates apart.
    if (out.size() > 40) out[40] = uint8_t(counter * 7 + kind);
    return out;
}
constexpr uint32_t FUSE = 5, USER_AES_ROOT_KEY = 2, CANCEL_OLD_SERVICE_ROOT_KEY = 11, ENGINEERING = 1;
// Fuse kind codes of the counter subtypes 16 (PTS) and 17 to 20 (SVN A-D).
uint32_t counter_kind(uint32_t subtype) { return subtype - 15; }

// A signing public-key file whose root-key record holds `size` bytes of
// `seed`.
BYTES hky(uint8_t seed, uint32_t size = 48) {
    BYTES out = {'V', 'H', 'K', 'Y'};
    put32(out, size);
    for (uint32_t i = 0; i < size; ++i) out.push_back(uint8_t(seed + i));
    return out;
}

// A text as the "dpb" serialisation stores it.
BYTES text(const std::string& t) { return concat(words({uint32_t(t.size())}), BYTES(t.begin(), t.end())); }

class ProvBuilder : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        b()->reset();
        BITASM_MGR::test_clear_calls();
    }
    void TearDown() override {
        b()->reset();
        BITASM_MGR::test_clear_calls();
        SettingsFixture::TearDown();
    }
    static PGMIO_PROVISION_BITSTREAM_BUILDER* b() { return PGMIO_PROVISION_BITSTREAM_BUILDER::builder(); }
    std::string file(const std::string& name, const BYTES& bytes) const {
        test_support::write_bytes(m_dir / name, bytes);
        return (m_dir / name).string();
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::vector<std::string> lines() const { return test_support::message_lines(m_recorder); }
    // The text the last create_special_bitstream call was given as
    // replacement.
    static std::string last_replacement() {
        const std::vector<BITASM_CALL> calls = BITASM_MGR::test_calls();
        return calls.empty() || calls.back().args.size() < 8 ? "<none>" : calls.back().args[7];
    }

    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
};

}  // namespace

// Counter certificates go in counter order per subtype (subtype 16 before
// 17, all ones last); a second certificate of one subtype and counter is
// ignored with a warning, the same counter of another subtype is kept. No
// signing file means no signing-key action. The .rbf holds the assembler's
// serialisation of the lists, and a second write makes the same lists.
TEST_F(ProvBuilder, CounterCertificatesGoInCounterOrderAndRepeatsAreIgnored) {
    const BYTES c17_5 = ccert(FUSE, counter_kind(17), 5), c17_2 = ccert(FUSE, counter_kind(17), 2),
                c17_9 = ccert(FUSE, counter_kind(17), 9), c17_max = ccert(FUSE, counter_kind(17), 0xFFFFFFFF),
                c18_5 = ccert(FUSE, counter_kind(18), 5), c16_1 = ccert(FUSE, counter_kind(16), 1);
    BYTES c17_5_again = c17_5;
    c17_5_again[50] = 1;
    const std::string again = file("again.ccert", c17_5_again);
    ASSERT_TRUE(b()->set_device("ORVELTARND1"));
    ASSERT_TRUE(b()->add_ccert_files({file("a.ccert", c17_5), file("b.ccert", c17_max), file("c.ccert", c17_2),
                                      file("d.ccert", c17_9), again, file("e.ccert", c18_5),
                                      file("f.ccert", c16_1)}));
    EXPECT_EQ(lines(), std::vector<std::string>{"W 22101 Ignore FUSE compact certificate file '" + again +
                                                "'. A FUSE compact certificate file subtype SVN Counter A with the "
                                                "same counter value already exists."});
    const std::string out = path("out.rbf");
    ASSERT_TRUE(b()->write_bitstream(out)) << ::testing::PrintToString(lines());
    const BYTES head = words({0x80000000});
    const std::vector<ACTION> expected = {{11, concat(head, c16_1)},  {11, concat(head, c17_2)},
                                          {11, concat(head, c17_5)},  {11, concat(head, c17_9)},
                                          {11, concat(head, c17_max)}, {11, concat(head, c18_5)}};
    EXPECT_EQ(ACCESS::actions(false), expected);
    EXPECT_TRUE(ACCESS::actions(true).empty());

    BYTES rbf = {'D', 'P', 'B', '1'};
    for (const char* t : {"ORVELTARND1", "ot7", "orveltarn_family", ""}) rbf = concat(rbf, text(t));
    rbf = concat(rbf, words({0x01C010AB, 0x0FFFFFFF}));
    rbf = concat(rbf, text("OPN_ENUM=2C3B4A59|OPN_ENUM0=000074|OPN_ENUM_REVISION=1"));
    rbf = concat(rbf, words({uint32_t(expected.size())}));
    for (const ACTION& a : expected) rbf = concat(concat(rbf, words({a.first, uint32_t(a.second.size())})), a.second);
    rbf = concat(rbf, words({0}));
    EXPECT_EQ(test_support::read_bytes(out), rbf);

    ASSERT_TRUE(b()->write_bitstream(out));
    EXPECT_EQ(ACCESS::actions(false), expected);
    EXPECT_EQ(test_support::read_bytes(out), rbf);
}

// The number of signing files a device takes: five for the family-28 device
// of programming-control name "ot7", three for the other one (whose flow is
// refused, yet the device stays selected), one for family 49; the switch
// opens the flow for the other family-28 device.
TEST_F(ProvBuilder, SigningFileCountsFollowTheDevice) {
    std::vector<std::string> keys;
    for (uint8_t i = 0; i < 4; ++i) keys.push_back(file("k" + std::to_string(i) + ".hky", hky(uint8_t(16 * i))));
    struct CASE {
        const char* device;
        size_t files;
        bool switch_on;
        bool selected;
        bool added;
        std::vector<std::string> lines;
    };
    const CASE cases[] = {
        {"ORVELTARND1", 4, false, true, true, {}},
        {"YSSELTARND1", 3, false, true, true, {}},
        {"ORVELTARND2",
         4,
         false,
         false,
         false,
         {"E 22134 Cannot generate a non-JTAG provisioning bitstream. The device \"ORVELTARND2\" is not supported.",
          "E 22079 Total numbers of public root key file (.hky) specified exceed the maximum of 3 allowed."}},
        {"ORVELTARND2", 3, true, true, true, {}},
        {"TESKARD1",
         2,
         false,
         false,
         false,
         {"E 22134 Cannot generate a non-JTAG provisioning bitstream. The device \"TESKARD1\" is not supported.",
          "E 22079 Total numbers of public root key file (.hky) specified exceed the maximum of 1 allowed."}},
    };
    for (const CASE& c : cases) {
        b()->reset();
        m_recorder.clear();
        cfg_test_set_value("pgmio_prov_njp_flow", c.switch_on ? "1" : "0");
        EXPECT_EQ(b()->set_device(c.device), c.selected) << c.device;
        EXPECT_EQ(b()->add_hky_files(std::vector<std::string>(keys.begin(), keys.begin() + c.files)), c.added)
            << c.device;
        EXPECT_EQ(lines(), c.lines) << c.device;
    }
}

// Signing-file refusals: a repeated key, key data of other than 48 bytes, a
// missing file, another extension, a file without key data.
TEST_F(ProvBuilder, SigningFilesAreRefusedWhenRepeatedOrUnfit) {
    const std::string a = file("a.hky", hky(1)), same = file("same.hky", hky(1)), short_key = file("s.hky", hky(2, 47)),
                      other = file("k.pem", hky(3)), none = file("none.hky", {'X'});
    const struct {
        std::vector<std::string> paths;
        std::string line;
    } cases[] = {
        {{a, same}, "E 22095 Found duplicate hky file, " + same + " and " + a + "."},
        {{a, short_key}, "E 22100 Invalid hky input file '" + short_key + "'. The root key data are 47 bytes, not 48."},
        {{path("missing.hky")},
         "E 20399 Failed to parse hky file " + path("missing.hky") + ". The specified file does not exists."},
        {{other}, "E 20399 Failed to parse hky file " + other + ". File extension does not match."},
        {{none}, "E 22100 Invalid hky input file '" + none + "'. The file cannot be read or holds no key chain: it does not begin with the key chain record."},
    };
    ASSERT_TRUE(b()->set_device("ORVELTARND1"));
    for (const auto& c : cases) {
        m_recorder.clear();
        EXPECT_FALSE(b()->add_hky_files(c.paths)) << c.line;
        EXPECT_EQ(lines(), std::vector<std::string>{c.line});
    }
}

// The action payloads: the write-disable action, two keys with the volatile
// bit, one row action per row the fuse file writes (rows of mask 0 make
// none), the security options and the user fuses, and the service root key
// in test mode without entropy in the second list.
TEST_F(ProvBuilder, ActionPayloadsCarryTheVolatileBit) {
    ASSERT_TRUE(b()->set_device("ORVELTARND1"));
    ASSERT_TRUE(b()->add_hky_files({file("a.hky", hky(0x10)), file("b.hky", hky(0x40))}));
    const std::string fuse = path("f.fuse");
    test_support::write_text(fuse,
                             "dis_jtag = Blown\nboard_id = 0xA5\nuser_fuses = 0x0123456789ABCDEF0011223344556677\n");
    ASSERT_TRUE(b()->add_fuse_file(fuse)) << ::testing::PrintToString(lines());
    b()->set_efuse_write_disable(true);
    b()->set_enable_service_root_key(true);
    b()->set_sdos_test_mode(true);
    ASSERT_TRUE(b()->write_bitstream(path("o.rbf"))) << ::testing::PrintToString(lines());
    const std::vector<ACTION> actions = ACCESS::actions(false);
    ASSERT_GE(actions.size(), 3u);
    EXPECT_EQ(actions[0], ACTION(1732, {}));
    EXPECT_EQ(actions[1].first, 39u);
    EXPECT_EQ(BYTES(actions[1].second.begin(), actions[1].second.begin() + 8),
              (BYTES{0x46, 0x75, 0x53, 0x65, 0x02, 0x01, 0x00, 0x80}));
    const BYTES key_a = hky(0x10), key_b = hky(0x40);
    EXPECT_EQ(actions[1].second, concat(concat(BYTES(actions[1].second.begin(), actions[1].second.begin() + 8),
                                               BYTES(key_a.begin() + 8, key_a.end())),
                                        BYTES(key_b.begin() + 8, key_b.end())));
    std::vector<uint32_t> codes;
    for (const ACTION& a : actions) codes.push_back(a.first);
    ASSERT_EQ(codes, (std::vector<uint32_t>{1732, 39, 34, 43, 44}));
    // One row action: bank 0 row 3 (the board id). The security options
    // and user fuses have actions of their own, and every other row has
    // write mask 0.
    EXPECT_EQ(actions[2].second, words({0x65537546, 3u << 5, 0xA5}));
    ASSERT_EQ(actions[3].second.size(), 4u);
    EXPECT_EQ(actions[3].second[3] & 0x80, 0x80);
    // The user-fuse action carries the whole user bank (bank 1, rows 16 to
    // 27); the user fuses are its rows 23 to 26.
    BYTES user = concat(words({0x55736572, 0x80000000 | (12u << 8) | 16}), BYTES(4 * 7, 0));
    user = concat(concat(user, words({0x44556677, 0x00112233, 0x89ABCDEF, 0x01234567})), BYTES(4, 0));
    EXPECT_EQ(actions[4].second, user);
    EXPECT_EQ(ACCESS::actions(true), (std::vector<ACTION>{{125, {0x00, 0x00, 0x00, 0xC0}}}));
}

// Refusals of the device, the inputs and the request, with their texts.
TEST_F(ProvBuilder, RefusalTexts) {
    const std::string ccert_path = file("x.ccert", ccert(FUSE, counter_kind(16), 1));
    const std::string not_generated = "E 22134 Cannot generate a non-JTAG provisioning bitstream. ";
    EXPECT_FALSE(b()->set_device(""));
    EXPECT_FALSE(b()->write_bitstream(path("o.rbf")));
    EXPECT_FALSE(b()->add_fuse_file(file("f.fuse", {})));
    EXPECT_FALSE(b()->set_device("NOSUCHDEVICE"));
    EXPECT_FALSE(b()->write_bitstream(path("o.bin")));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           not_generated + "Missing device name, please specify using helper_device option.",
                           not_generated + "Not device specified.",
                           "E 20399 Failed to parse fuse file " + path("f.fuse") + ". Device family not specified.",
                           not_generated + "The device \"NOSUCHDEVICE\" is not supported.",
                           not_generated + "\"" + path("o.bin") + "\" file contains an unsupported file extension.",
                       }));
    m_recorder.clear();
    ASSERT_TRUE(b()->set_device("YSSELTARND1"));
    EXPECT_FALSE(b()->write_bitstream(path("o.rbf")));
    EXPECT_FALSE(b()->add_fuse_file(path("f.fuse")));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           not_generated + "Please specify at least one option.",
                           "E 20399 Failed to parse fuse file " + path("f.fuse") +
                               ". Device family \"YSSELTARND1\" does not support FUSE programming.",
                       }));
    EXPECT_FALSE(std::filesystem::exists(path("o.rbf")));
    EXPECT_FALSE(std::filesystem::exists(path("o.bin")));
}

// Certificate filing: each refusal names the file and the reason.
TEST_F(ProvBuilder, CertificatesAreFiledByTypeAndSubtype) {
    const struct {
        const char* what;
        BYTES bytes;
        std::string reason;
    } cases[] = {
        {"empty", {}, "The file is empty."},
        {"engineering", ccert(ENGINEERING), "Unsupported compact certificate type found."},
        {"fuse kind 7", ccert(FUSE, 7, 0), "Invalid FUSE subtype found."},
        // The subtype is read from 28 bytes on; the counter needs 32.
        {"counter cut", ccert(FUSE, counter_kind(17), 0, 14), "The file is too short to hold the counter value."},
        {"aes", ccert(USER_AES_ROOT_KEY), "File is corrupted."},
    };
    ASSERT_TRUE(b()->set_device("ORVELTARND1"));
    for (const auto& c : cases) {
        m_recorder.clear();
        const std::string p = file("c.ccert", c.bytes);
        EXPECT_FALSE(b()->add_ccert_files({p})) << c.what;
        EXPECT_EQ(lines(), std::vector<std::string>{"E 22100 Invalid ccert input file '" + p + "'. " + c.reason})
            << c.what;
    }
    // Cancellation, maker cancellation and service-root certificates go
    // before the counters and in their order of adding.
    m_recorder.clear();
    const BYTES cancel = ccert(FUSE, 255, 1), maker = ccert(FUSE, 256, 2), owner = ccert(FUSE, 0, 3),
                root = ccert(CANCEL_OLD_SERVICE_ROOT_KEY, 0, 4), counter = ccert(FUSE, counter_kind(19), 5);
    ASSERT_TRUE(b()->add_ccert_files({file("1.ccert", root), file("2.ccert", counter), file("3.ccert", maker),
                                      file("4.ccert", cancel), file("5.ccert", owner)}));
    b()->set_non_volatile_key(true);
    ASSERT_TRUE(b()->write_bitstream(path("o.rbf")));
    const BYTES head = words({0});
    EXPECT_EQ(ACCESS::actions(false), (std::vector<ACTION>{{11, concat(head, cancel)},
                                                           {11, concat(head, owner)},
                                                           {11, concat(head, maker)},
                                                           {11, concat(head, counter)},
                                                           {11, concat(head, root)}}));
}

// An AES root-key certificate is verified for the device: without one the
// file is refused as having no device family.
TEST_F(ProvBuilder, AesCertificateNeedsADevice) {
    const std::string p = file("aes.ccert", ccert(USER_AES_ROOT_KEY));
    EXPECT_FALSE(b()->add_ccert_files({p}));
    EXPECT_EQ(lines(), std::vector<std::string>{"E 20399 Failed to parse ccert file " + p +
                                                ". Device family not specified."});
}

// An AES root-key certificate whose key chain verifies is kept and goes
// last among the certificates; as the only input besides the device it is
// refused in the words of the encryption-key rule.
TEST_F(ProvBuilder, VerifiedAesCertificateGoesLastAndIsNotEnoughAlone) {
    const std::string pem = path("sign.pem");
    {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"),
                                                                 &EVP_PKEY_free);
        ASSERT_TRUE(key);
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pem.c_str(), "w"), &BIO_free);
        ASSERT_TRUE(bio);
        ASSERT_EQ(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    }
    const BYTES container = ccert(USER_AES_ROOT_KEY);
    size_t n = 0;
    std::unique_ptr<unsigned char[]> signed_bytes(PYBRIDGE_MGR::sign_compact_ccert(
        n, container.data(), container.size(), file("sign.hky", hky(9)), pem));
    ASSERT_TRUE(signed_bytes);
    const BYTES aes(signed_bytes.get(), signed_bytes.get() + n);
    const std::string aes_path = file("aes.ccert", aes);

    ASSERT_TRUE(b()->set_device("ORVELTARND1"));
    ASSERT_TRUE(b()->add_ccert_files({aes_path})) << ::testing::PrintToString(lines());
    EXPECT_FALSE(b()->write_bitstream(path("o.rbf")));
    EXPECT_EQ(lines(), std::vector<std::string>{"E 22134 Cannot generate a non-JTAG provisioning bitstream. User AES "
                                                "Key compact certificate and encryption key file (.hek) is mutual "
                                                "exclusive."});
    EXPECT_FALSE(std::filesystem::exists(path("o.rbf")));

    m_recorder.clear();
    const BYTES counter = ccert(FUSE, counter_kind(16), 1);
    ASSERT_TRUE(b()->add_ccert_files({file("c.ccert", counter)}));
    ASSERT_TRUE(b()->write_bitstream(path("o.rbf"))) << ::testing::PrintToString(lines());
    const BYTES head = words({0x80000000});
    EXPECT_EQ(ACCESS::actions(false), (std::vector<ACTION>{{11, concat(head, counter)}, {11, concat(head, aes)}}));
}

// reset() leaves nothing of the earlier client: device, entropy and test
// mode go with the rest.
TEST_F(ProvBuilder, ResetForgetsEntropyAndTestMode) {
    const std::string counter = file("c.ccert", ccert(FUSE, counter_kind(16), 1));
    ASSERT_TRUE(b()->set_device("ORVELTARND1"));
    b()->set_entropy(std::string(64, 'A'));
    b()->set_sdos_test_mode(true);
    b()->reset();
    EXPECT_FALSE(b()->write_bitstream(path("o.rbf")));
    EXPECT_EQ(lines(), std::vector<std::string>{"E 22134 Cannot generate a non-JTAG provisioning bitstream. Not "
                                                "device specified."});
    ASSERT_TRUE(b()->set_device("ORVELTARND1"));
    ASSERT_TRUE(b()->add_ccert_files({counter}));
    b()->set_enable_service_root_key(true);
    ASSERT_TRUE(b()->write_bitstream(path("o.rbf")));
    EXPECT_EQ(ACCESS::actions(true), (std::vector<ACTION>{{125, words({0x80000000})}}));
}

// The service root key's entropy: exactly 32 bytes in the order of the
// text; any other text is refused and nothing is written.
TEST_F(ProvBuilder, EntropyMustBeThirtyTwoBytes) {
    const std::string counter = file("c.ccert", ccert(FUSE, counter_kind(16), 1));
    std::string good;
    BYTES good_bytes;
    for (int i = 0; i < 32; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", i + 1);
        good += two;
        good_bytes.push_back(uint8_t(i + 1));
    }
    ASSERT_TRUE(b()->set_device("ORVELTARND1"));
    ASSERT_TRUE(b()->add_ccert_files({counter}));
    b()->set_enable_service_root_key(true);
    b()->set_entropy(good);
    ASSERT_TRUE(b()->write_bitstream(path("o.rbf")));
    EXPECT_EQ(ACCESS::actions(true), (std::vector<ACTION>{{125, concat(words({0x80000008}), good_bytes)}}));
    const std::string bad_texts[] = {good.substr(2), good + "00", "AB", good.substr(1), "X" + good.substr(1)};
    for (const std::string& bad : bad_texts) {
        m_recorder.clear();
        std::filesystem::remove(path("bad.rbf"));
        b()->set_entropy(bad);
        EXPECT_FALSE(b()->write_bitstream(path("bad.rbf"))) << bad;
        EXPECT_EQ(test_support::message_ids(m_recorder), std::vector<unsigned>{23378}) << bad;
        EXPECT_FALSE(std::filesystem::exists(path("bad.rbf"))) << bad;
    }
}

// The assembler's messages are posted; no data is refused with a reason; a
// file that cannot be written is reported and leaves no file; an earlier
// file stays as it was when a later write fails.
TEST_F(ProvBuilder, AssemblerFailuresAndFailedWritesLeaveNoFile) {
    const std::string counter = file("c.ccert", ccert(FUSE, counter_kind(16), 1));
    ASSERT_TRUE(b()->set_device("ORVELTARND1"));
    ASSERT_TRUE(b()->add_ccert_files({counter}));
    const std::string out = path("o.rbf");
    BITASM_MGR::test_queue_messages({BITASM_MSG{1, "assembler says"}});
    ASSERT_TRUE(b()->write_bitstream(out));
    ASSERT_EQ(test_support::message_ids(m_recorder).size(), 1u);
    EXPECT_NE(lines()[0].find("assembler says"), std::string::npos);
    const BYTES earlier = test_support::read_bytes(out);

    m_recorder.clear();
    BITASM_MGR::test_queue_messages({BITASM_MSG{1, "no room"}});
    BITASM_MGR::test_fail_next_call("create_special_bitstream");
    // The failed call takes no queued message; the next call gets it.
    EXPECT_FALSE(b()->write_bitstream(out));
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "E 22134 Cannot generate a non-JTAG provisioning bitstream. The image assembler produced "
                           "no data."});
    EXPECT_EQ(test_support::read_bytes(out), earlier);
    BITASM_MGR::test_clear_calls();

    // The output keeps the name it was given, whatever the case of its
    // extension.
    ASSERT_TRUE(b()->write_bitstream(path("U.RBF")));
    EXPECT_EQ(test_support::read_bytes(path("U.RBF")), earlier);
    EXPECT_FALSE(std::filesystem::exists(path("U.rbf")));

    m_recorder.clear();
    const std::string blocked = (m_dir / "c.ccert" / "o.rbf").string();
    EXPECT_FALSE(b()->write_bitstream(blocked));
    EXPECT_EQ(lines(), std::vector<std::string>{"E 210006 Can't save or open file " + blocked});
    EXPECT_FALSE(std::filesystem::exists(blocked));
}

// ---- a device database of our own: OPN data and a bank starting at row 0 ----

namespace {

// Two family-28 devices of programming-control name "ot7" with the
// signing-generation flag: PROVENUM (OPN enumeration 0) and PROVHASH (OPN
// hash only); their fuse database has bank 1 from row 0.
class ProvBuilderRoot : public ProvBuilder {
protected:
    void SetUp() override {
        ProvBuilder::SetUp();
        device_fixture::PARTS_ENTRY a;
        a.name = "PROVENUM";
        a.die = 6401;
        a.family = a.user_family = 28;
        a.pcf = "ot7:provfam_family";
        device_fixture::PARTS_ENTRY h = a;
        h.name = "PROVHASH";
        h.die = 6402;
        m_root = std::make_unique<device_fixture::ROOT>(device_fixture::parts_line(a) + device_fixture::parts_line(h));
        const std::string part = R"({"value": %V, "name": "%N", "device": "%N", "package_name": "%N", "speed_grade": "",
          "family": 28, "die": %D, "package": 20, "pins": 0, "traits": [], %O})";
        auto part_json = [&](const std::string& v, const std::string& name, const std::string& die,
                             const std::string& opn) {
            std::string s = part;
            const std::pair<std::string, std::string> fields[] = {{"%V", v}, {"%N", name}, {"%D", die}, {"%O", opn}};
            for (const auto& [from, to] : fields)
                for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
            return s;
        };
        const std::string die = R"({"value": %D, "family": 28, "name": "%N", "devinfo": {"signing_generation": 1}})";
        auto die_json = [&](const std::string& v, const std::string& name) {
            std::string s = die;
            s.replace(s.find("%D"), 2, v);
            s.replace(s.find("%N"), 2, name);
            return s;
        };
        test_support::write_text(
            m_root->path() / "platform" / "devicedb.json",
            "{\"families\": [{\"value\": 74, \"name\": \"GENERIC\", \"devinfo\": {}}], \"dies\": [" +
                die_json("6401", "PROVENUM") + ", " + die_json("6402", "PROVHASH") +
                "], \"packages\": [], \"parts\": [" +
                part_json("1", "PROVENUM", "6401", "\"opn_enum\": 0") + ", " +
                part_json("2", "PROVHASH", "6402", "\"opn_hash\": 1311768467463790320") + "]}");
        devicedb_tables_reload();
        ZOD_AVOICE_INDEX::unload();
        std::filesystem::create_directories(m_root->programmer() / "fuse");
        test_support::write_text(m_root->programmer() / "fuse" / "ot7.json",
                                 R"({"banks": [{"bank": 1, "start_row": 0, "row_count": 4, "fuses": [
                                   {"row": 0, "bit": 0, "bit_size": 32, "kind": 340, "user_name": "word_a"},
                                   {"row": 3, "bit": 0, "bit_size": 32, "kind": 340, "user_name": "word_d"}]},
                                 {"bank": 2, "start_row": 8, "row_count": 2, "fuses": [
                                   {"row": 8, "bit": 0, "bit_size": 32, "kind": 340, "user_name": "word_e"}]}]})");
    }
    void TearDown() override {
        b()->reset();
        m_root.reset();
        ProvBuilder::TearDown();
    }
    std::unique_ptr<device_fixture::ROOT> m_root;
};

}  // namespace

// The replacement text from the part's OPN data: enumeration 0 is written
// as 1, a hash splits into its low 30 bits and the next 26.
TEST_F(ProvBuilderRoot, ReplacementTextsAndRowActions) {
    const std::string counter = file("c.ccert", ccert(FUSE, counter_kind(16), 1));
    const struct {
        const char* device;
        const char* replacement;
    } cases[] = {
        {"PROVENUM", "OPN_ENUM=00000001|OPN_ENUM_REVISION=0"},
        {"PROVHASH", "OPN_ENUM=1ABCDEF0|OPN_ENUM0=D159E2|OPN_ENUM_REVISION=1"},
    };
    for (const auto& c : cases) {
        b()->reset();
        ASSERT_TRUE(b()->set_device(c.device)) << ::testing::PrintToString(lines());
        ASSERT_TRUE(b()->add_ccert_files({counter}));
        ASSERT_TRUE(b()->write_bitstream(path("o.rbf")));
        EXPECT_EQ(last_replacement(), c.replacement);
    }
    // Bank 1 row 3 is written; row 0 and bank 2 have write mask 0.
    const std::string fuse = path("f.fuse");
    test_support::write_text(fuse, "word_d = 0x12345678\n");
    ASSERT_TRUE(b()->add_fuse_file(fuse)) << ::testing::PrintToString(lines());
    b()->set_non_volatile_key(true);
    ASSERT_TRUE(b()->write_bitstream(path("o.rbf")));
    const std::vector<ACTION> actions = ACCESS::actions(false);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0],
              ACTION(33, concat(words({0x65537546}), BYTES{0x60, 0x08, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12})));
}

// The shipped devices: an enumeration, and none at all.
TEST_F(ProvBuilder, ReplacementTextsOfShippedDevices) {
    const std::string counter = file("c.ccert", ccert(FUSE, counter_kind(16), 1));
    const struct {
        const char* device;
        const char* replacement;
    } cases[] = {{"YSSELTARND1", "OPN_ENUM=00000011|OPN_ENUM_REVISION=0"}, {"TESKARD1", ""}};
    for (const auto& c : cases) {
        b()->reset();
        b()->set_device(c.device);
        ASSERT_TRUE(b()->add_ccert_files({counter}));
        ASSERT_TRUE(b()->write_bitstream(path("o.rbf")));
        EXPECT_EQ(last_replacement(), c.replacement);
    }
}

}  // namespace prov_bitstream_builder_test
