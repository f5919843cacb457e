// The compact-certificate and provisioning-image outputs of genshared: the
// ccert_type keywords against the certificate types and subtypes, the
// certificate request built from an output's options, and check's
// refusals of what the command line cannot make.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "genshared/genshared.h"
#include "genshared/kvt_util_ccert.h"
#include "genshared/kvt_util_tree.h"
#include "noticer/noticer.h"
#include "pgmio_xml_enum_export.h"
#include "support/test_support.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace kvt_ccert_test {

namespace {

using P = DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM;
using TYPE = PGM_COMPACT_CERT::TYPE;
using SUBTYPE = PGM_COMPACT_CERT::SUBTYPE;

std::vector<std::string> messages(const MSG_RECORDER& recorder) {
    std::vector<std::string> out;
    for (const auto& r : recorder.records()) out.push_back(std::to_string(r.id) + ": " + r.text);
    return out;
}

class KvtCcert : public ::testing::Test {
protected:
    void SetUp() override {
        kvt_genshared_test_state() = KVT_GENSHARED_TEST_STATE{};
        KVT_UTIL_TEST::restore();
    }
    void TearDown() override { KVT_UTIL_TEST::restore(); }

    // A tree as brenna builds it for --ccert or --provision_image: the
    // output in the test folder and its placeholder bitstream, then
    // `options` on the output.
    std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT> tree(const std::string& type, KVT_OPTION_PAIRS options) {
        auto t = std::make_unique<DOR_EZOZEZ_XML_KVT_KVT>(521);
        EXPECT_TRUE(KVT_FILE_ASSISTANT::set(
            t.get(), KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}, {P(119), (dir / "input_auto.sof").string()}}));
        options.insert(options.begin(), {{P(79), type}, {P(78), dir.path().string()}, {P(69), "out"},
                                         {P(65), "Bitstream_1"}});
        EXPECT_TRUE(KVT_FILE_ASSISTANT::set(t.get(), KVT_CMD_OPT_OUTPUT_FILE, options));
        return t;
    }
    static const DOR_EZOZEZ_XML_ELEMENT* output_of(const DOR_EZOZEZ_XML_KVT_KVT& t) {
        return kvt_tree::items_of(t.output_files).front();
    }
    bool check(DOR_EZOZEZ_XML_KVT_KVT& t) {
        bool may_save = false, generate = false, flag = false;
        std::string text;
        return KVT_UTIL::check(&t, may_save, generate, text, flag, false);
    }

    test_support::TempDir dir;
    MSG_RECORDER recorder;
};

// One keyword per subtype 1 to 33, in subtype order, each with the type of
// its certificate; the kinds made of device data are marked. Every keyword
// has an entry in the settings document's name table.
TEST_F(KvtCcert, KeywordsNameEverySubtypeWithItsType) {
    const auto& table = kvt_ccert_keyword_table();
    ASSERT_EQ(table.size(), 33u);
    const auto type_of_subtype = [](uint32_t s) {
        if (s == 1) return TYPE::ENGINEERING;
        if (s <= 3) return TYPE::RMA;
        if (s <= 12) return TYPE::USER_AES_ROOT_KEY;
        if (s <= 20) return TYPE::FUSE;
        if (s <= 23 || s == 31) return TYPE::DEBUG;
        switch (s) {
        case 24: return TYPE::PR_PUBKEY_PROG_AUTH;
        case 25: return TYPE::DEVICE_PERMIT_KILL;
        case 26: return TYPE::OWNER_ROOT_KEY_PROV;
        case 27: return TYPE::DECOMMISSION;
        case 28: return TYPE::LOCAL_BETA;
        case 29: return TYPE::PREVIEW_BETA;
        case 30: return TYPE::EXT_AUTHENTICATION;
        case 32: return TYPE::CANCEL_OLD_SERVICE_ROOT_KEY;
        default: return TYPE::PROV_SERVICE_ROOT_KEY;
        }
    };
    for (uint32_t i = 0; i < table.size(); ++i) {
        const KVT_CCERT_KEYWORD& k = table[i];
        SCOPED_TRACE(k.name);
        EXPECT_EQ(static_cast<uint32_t>(k.subtype), i + 1);
        EXPECT_EQ(k.type, type_of_subtype(i + 1));
        const bool from_device = k.type == TYPE::ENGINEERING || k.type == TYPE::RMA || k.type == TYPE::DEBUG ||
                                 k.type == TYPE::DECOMMISSION || k.type == TYPE::LOCAL_BETA ||
                                 k.type == TYPE::PREVIEW_BETA;
        EXPECT_EQ(k.needs_device_data, from_device);
        EXPECT_NE(KVT_FILE_ASSISTANT::convert_string_to_xml_enum(k.name), 0);
        EXPECT_EQ(kvt_find_ccert_keyword(k.name), &k);
    }
    EXPECT_STREQ(table[30].name, "PMF_DEBUG");
    EXPECT_EQ(kvt_find_ccert_keyword("DEBUG_31"), nullptr);
    EXPECT_EQ(KVT_DB::get_enum_values(KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CCERT_TYPE), kvt_ccert_keywords());
}

// Every option of the certificate lands in its field of the request.
TEST_F(KvtCcert, RequestTakesEachOptionIntoItsField) {
    const std::string entropy(64, 'c');
    auto t = tree("CCERT", {{P(61), "PR_PUBKEY_PROG_AUTH"},
                            {P(55), "k.pem"},
                            {P(52), "k.hky"},
                            {P(59), "k.hek"},
                            {P(62), "pass word"},
                            {P(54), "7"},
                            {P(56), "00112233"},
                            {P(57), "a.hky;b.hky"},
                            {P(63), "my id"},
                            {P(60), "4"},
                            {P(49), "17"},
                            {P(48), "obj.bin"},
                            {P(58), entropy},
                            {P(50), "1"},
                            {P(75), "ORVELTARND1"}});
    const PGM_COMPACT_CERT::INFO info = kvt_ccert_info(output_of(*t));
    EXPECT_EQ(info.type, TYPE::PR_PUBKEY_PROG_AUTH);
    EXPECT_EQ(info.subtype, SUBTYPE::PR_PUBKEY_PROG_AUTH);
    EXPECT_EQ(info.pem_file, "k.pem");
    EXPECT_EQ(info.hky_file, "k.hky");
    EXPECT_EQ(info.hek_file, "k.hek");
    EXPECT_EQ(info.passphrase, "pass word");
    EXPECT_EQ(info.key_cancellation, 7u);
    EXPECT_EQ(info.iv, "00112233");
    EXPECT_EQ(info.hky_files, "a.hky;b.hky");
    EXPECT_EQ(info.identifier, "my id");
    EXPECT_EQ(info.pr_slot, 4u);
    EXPECT_EQ(info.measurement_idx, 17u);
    EXPECT_EQ(info.auth_obj, "obj.bin");
    EXPECT_EQ(info.entropy, entropy);
    EXPECT_TRUE(info.non_volatile);
    EXPECT_EQ(static_cast<int>(info.family), 28);
    // Never asked for from the command line.
    EXPECT_FALSE(info.test_mode);
    EXPECT_FALSE(info.append_device_id_mode);
    EXPECT_EQ(info.beta_device_value, 0u);
    EXPECT_EQ(info.rma_counter, 0u);
    EXPECT_EQ(info.fuse_counter, 0u);
}

// The one counter option is the RMA counter of an RMA certificate and the
// fuse counter of a fuse certificate (-1 as the all-ones word, as brenna
// stores it or as a hand-written settings file gives it); a device the
// database does not know, or none, leaves the family 0.
TEST_F(KvtCcert, CounterGoesToTheFieldOfTheCertificateType) {
    const struct {
        const char* keyword;
        const char* counter;
        uint32_t rma;
        uint32_t fuse;
    } cases[] = {
        {"RMA_ENABLE", "5", 5, 0},
        {"PTS_COUNTER", "4294967295", 0, 0xFFFFFFFFu},
        {"SVN_COUNTER_B", "-1", 0, 0xFFFFFFFFu},
        {"SVN_COUNTER_D", "0x10", 0, 16},
        {"EXT_AUTHENTICATION", "9", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        auto t = tree("CCERT", {{P(61), c.keyword}, {P(53), c.counter}, {P(75), "NOSUCHDEVICE"}});
        const PGM_COMPACT_CERT::INFO info = kvt_ccert_info(output_of(*t));
        EXPECT_EQ(info.rma_counter, c.rma);
        EXPECT_EQ(info.fuse_counter, c.fuse);
        EXPECT_EQ(static_cast<int>(info.family), 0);
        EXPECT_FALSE(info.non_volatile);
    }
}

// check refuses what the command line cannot make, and values a
// hand-written settings file gives that do not convert; each with one
// 19516 and its detail.
TEST_F(KvtCcert, CheckRefusesWhatCannotBeMadeFromOptions) {
    const std::string prefix = "19516: Detected Velthar settings error: ";
    const struct {
        const char* what;
        const char* type;
        KVT_OPTION_PAIRS options;
        std::string detail;  // "" when accepted
    } cases[] = {
        {"a fuse certificate", "CCERT", {{P(61), "PTS_COUNTER"}, {P(53), "4294967295"}}, ""},
        {"an AES root-key certificate", "CCERT", {{P(61), "BBRAM_AES_KEY"}, {P(59), "k.hek"}, {P(62), "x"}}, ""},
        // The writer cannot wrap a key it is not given.
        {"an AES root-key certificate without its key", "CCERT", {{P(61), "BBRAM_AES_KEY"}, {P(62), "x"}},
         "Output file \"out.ccert\" of type \"CCERT\" holds a certificate of type \"BBRAM_AES_KEY\", which needs "
         "option \"hek_file\": it is missing."},
        {"no ccert_type", "CCERT", {},
         "Output file \"out.ccert\" of type \"CCERT\" names no certificate: option \"ccert_type\" is missing."},
        {"a name of the table that is no keyword", "CCERT", {{P(61), "SETTINGS"}},
         "Value \"SETTINGS\" of \"CCERT_OPTIONS_CCERT_TYPE\" is not supported."},
        {"a counter that is no number", "CCERT", {{P(61), "PTS_COUNTER"}, {P(53), "-2"}},
         "Value \"-2\" of option \"counter_value\" is neither a number nor -1."},
        {"a PR slot that is no number", "CCERT", {{P(61), "PR_PUBKEY_PROG_AUTH"}, {P(60), "two"}},
         "Value \"two\" of option \"pr_slot\" is not a number."},
        {"a signed certificate", "CCERT",
         {{P(61), "PTS_COUNTER"}, {P(53), "3"}, {P(55), "k.pem"}, {P(52), "k.hky"}}, ""},
        {"a signing .pem file alone", "CCERT", {{P(61), "PTS_COUNTER"}, {P(53), "3"}, {P(55), "k.pem"}},
         "Output file \"out.ccert\" of type \"CCERT\" is signed with both option \"signing_pem_file\" and option "
         "\"signing_hky_file\", or unsigned without either; option \"signing_hky_file\" is missing."},
        {"a signing .hky file alone", "CCERT", {{P(61), "PTS_COUNTER"}, {P(53), "3"}, {P(52), "k.hky"}},
         "Output file \"out.ccert\" of type \"CCERT\" is signed with both option \"signing_pem_file\" and option "
         "\"signing_hky_file\", or unsigned without either; option \"signing_pem_file\" is missing."},
        // No certificate brenna writes holds its device's family.
        {"a device", "CCERT", {{P(61), "PTS_COUNTER"}, {P(75), "TESKARD1"}},
         "Option \"device\" of output file \"out.ccert\" is not read for output file type \"CCERT\"."},
        {"a provisioning image", "PROVISION_IMAGE",
         {{P(75), "ORVELTARND1"}, {P(19), "f.fuse"}, {P(21), "a.hky;b.hky"}, {P(20), "on"}, {P(16), "0"}}, ""},
        {"an image without a device", "PROVISION_IMAGE", {{P(19), "f.fuse"}},
         "Output file \"out.rbf\" of type \"PROVISION_IMAGE\" names no device: option \"device\" is missing."},
        {"an image flag that is no switch", "PROVISION_IMAGE", {{P(20), "yes"}},
         "Value \"yes\" of option \"provision_non_volatile_key\" is neither on nor off."},
        {"the image's passphrase", "PROVISION_IMAGE", {{P(25), "x"}},
         "Option \"provision_password\" is not supported by this build."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.clear();
        auto t = tree(c.type, c.options);
        EXPECT_EQ(check(*t), c.detail.empty());
        if (c.detail.empty())
            EXPECT_TRUE(recorder.records().empty()) << messages(recorder).at(0);
        else
            EXPECT_EQ(messages(recorder), std::vector<std::string>{prefix + c.detail});
    }
    // Every certificate made of device data.
    for (const KVT_CCERT_KEYWORD& k : kvt_ccert_keyword_table()) {
        if (!k.needs_device_data) continue;
        SCOPED_TRACE(k.name);
        recorder.clear();
        auto t = tree("CCERT", {{P(61), k.name}});
        EXPECT_FALSE(check(*t));
        EXPECT_EQ(messages(recorder), std::vector<std::string>{prefix + "Compact certificate type \"" + k.name +
                                                               "\" needs data read from a device, which this "
                                                               "program does not read."});
    }
}

}  // namespace

}  // namespace kvt_ccert_test
