// A bitstream's security, signing, finalize and remote-update options on the
// generation road: the recorded table of what each option sets on the
// setup or its element, the value checks (19516; finalize_encryption stays
// refused), key files (the key id's line or the only line, digit counts,
// hexadecimal digits, missing files: 20399 with the reason, nothing
// written), and certificate outputs written whole through the request.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "genshared/genshared.h"
#include "genshared/kvt_util_security.h"
#include "genshared/kvt_util_tree.h"
#include "noticer/noticer.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_file_options.h"
#include "prefstore/prefstore.h"
#include "support/database_object_file.h"
#include "support/message_ids.h"
#include "support/test_support.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace kvt_security_options_test {

namespace {

namespace fs = std::filesystem;
using P = DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM;
using test_support::write_text;

const std::string k_samples = std::string(VELLUM_BINARY_DIR) + "/samples/";
// SYNROAD takes 128-bit keys.
const std::string k_key_a = "000102030405060708090a0b0c0d0e0f";
const std::string k_key_b = "F0E1D2C3B4A5968778695A4B3C2D1E0F";

class KvtSecurityOptions : public ::testing::Test {
protected:
    void SetUp() override {
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
        fs::copy_file(k_samples + "synroad.sof", dir / "in.sof");
        write_text(dir / "k.key", "# two keys\nk1 " + k_key_a + "\n\nK2\t" + k_key_b + "\r\n");
        write_text(dir / "one.key", "solo " + k_key_b + "\n");
    }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT> tree_with(const KVT_OPTION_PAIRS& options,
                                                      const std::string& type = "RBF") {
        auto tree = std::make_unique<DOR_EZOZEZ_XML_KVT_KVT>(521);
        KVT_OPTION_PAIRS pairs = {{P(163), "Bitstream_1"}, {P(119), path("in.sof")}};
        pairs.insert(pairs.end(), options.begin(), options.end());
        EXPECT_TRUE(KVT_FILE_ASSISTANT::set(tree.get(), KVT_CMD_OPT_BITSTREAM, pairs));
        EXPECT_TRUE(KVT_FILE_ASSISTANT::set(
            tree.get(), KVT_CMD_OPT_OUTPUT_FILE,
            {{P(79), type}, {P(78), dir.path().string()}, {P(69), "out"}, {P(65), "Bitstream_1"}}));
        return tree;
    }

    // The setup the road builds for the tree's bitstream, options applied.
    struct SETUP {
        PGMIO_FILE_OPTIONS options;
        std::unique_ptr<PGMIO_CCF> ccf;
        bool applied = false;
    };
    std::unique_ptr<SETUP> applied(const KVT_OPTION_PAIRS& options) {
        auto tree = tree_with(options);
        auto setup = std::make_unique<SETUP>();
        setup->ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(path("out.rbf")), std::string(), &setup->options, 1, 0,
                                                 false, 10.0, 1.0, false, true);
        setup->ccf->set_n_pages(1);
        FIO_PATH sof(path("in.sof"));
        EXPECT_TRUE(setup->ccf->add_sof_file(&sof, 0, 0, 0, nullptr));
        setup->applied =
            kvt_apply_security_options(*setup->ccf, kvt_tree::items_of(tree->bitstreams).front(), 0);
        return setup;
    }

    test_support::TempDir dir;
    MSG_RECORDER recorder;
};

std::string key_text(PGM_CHAIN_ELEMENT* element, PGM_AES_KEY_TYPE type) {
    std::string text;
    element->get_key_string(type, text, false);
    return text;
}

TEST_F(KvtSecurityOptions, EachOptionReachesItsSetter) {
    using READ = std::function<std::string(PGMIO_CCF&, PGM_CHAIN_ELEMENT*)>;
    auto opt = [](PGM_HCRYPT_SECURITY_OPT_ENUM option) -> READ {
        return [option](PGMIO_CCF& s, PGM_CHAIN_ELEMENT*) {
            return std::to_string(s.get_hcrypt_security_opt(option, 0, 0, 0));
        };
    };
    const READ signing = [](PGMIO_CCF& s, PGM_CHAIN_ELEMENT*) {
        const PGM_SIGNING_TOOL_SETTINGS t = s.get_signing_tool(0, 0, 0);
        return std::string(t.enable_signing ? "sign" : "none") + (t.sign_later ? " later" : "") + " " + t.pem_file;
    };
    struct CASE {
        const char* name;
        KVT_OPTION_PAIRS options;
        READ read;
        std::string unset;  // what the setup holds without the options
        std::string set;
    };
    const std::string key = path("k.key");
    const std::vector<CASE> cases = {
        {"key_1_by_its_id", {{P(139), "1"}, {P(158), key}, {P(125), "K1"}},
         [](PGMIO_CCF& s, PGM_CHAIN_ELEMENT* e) {
             return s.get_key1_id(0, 0, 0) + " " + s.get_keyf1_path(0, 0, 0)->fullpath() + " " +
                    key_text(e, PGM_AES_KEY_1);
         },
         "  ", "k1 " + key + " " + k_key_a},
        {"key_2_by_its_id", {{P(139), "on"}, {P(126), key}, {P(124), "k2"}},
         [](PGMIO_CCF& s, PGM_CHAIN_ELEMENT* e) {
             return s.get_key2_id(0, 0, 0) + " " + s.get_keyf2_path(0, 0, 0)->fullpath() + " " +
                    key_text(e, PGM_AES_KEY_2);
         },
         "  ", "k2 " + key + " " + "f0e1d2c3b4a5968778695a4b3c2d1e0f"},
        {"keys_stay_out_with_encryption_off", {{P(139), "off"}, {P(158), key}, {P(125), "k1"}, {P(150), "h.hek"}},
         [](PGMIO_CCF& s, PGM_CHAIN_ELEMENT* e) {
             return s.get_key1_id(0, 0, 0) + " " + key_text(e, PGM_AES_KEY_1) + " " +
                    s.get_hek_path(0, 0, 0)->text() + (e->encrypt_bitstream() ? " encrypts" : "");
         },
         "  ", "k1  "},
        {"hek_file", {{P(139), "1"}, {P(150), "/k/h.hek"}},
         [](PGMIO_CCF& s, PGM_CHAIN_ELEMENT*) { return s.get_hek_path(0, 0, 0)->text(); }, "", "/k/h.hek"},
        {"passphrase_file", {{P(135), "/k/pass.txt"}},
         [](PGMIO_CCF& s, PGM_CHAIN_ELEMENT*) { return s.get_password_path(0, 0, 0).text(); }, "", "/k/pass.txt"},
        {"non_volatile_key", {{P(129), "on"}},
         [](PGMIO_CCF& s, PGM_CHAIN_ELEMENT*) { return std::to_string(s.is_volatile_encryption(0, 0, 0)); }, "1",
         "0"},
        {"no_otp_key", {{P(123), "1"}}, opt(PGM_HCRYPT_NO_OTP_KEY), "0", "1"},
        {"lock_battery_key", {{P(130), "2"}}, opt(PGM_HCRYPT_LOCK_BATTERY_KEY), "0", "2"},
        {"no_jtag_key", {{P(131), "3"}}, opt(PGM_HCRYPT_NO_JTAG_KEY), "0", "3"},
        {"no_battery_key", {{P(132), "1"}}, opt(PGM_HCRYPT_NO_BATTERY_KEY), "0", "1"},
        {"no_jtag", {{P(136), "2"}}, opt(PGM_HCRYPT_NO_JTAG), "0", "2"},
        {"no_config", {{P(145), "3"}}, opt(PGM_HCRYPT_NO_CONFIG), "0", "3"},
        {"no_pr", {{P(146), "0x1"}}, opt(PGM_HCRYPT_NO_PR), "0", "1"},
        {"epof_only", {{P(147), "2"}}, opt(PGM_HCRYPT_EPOF_ONLY), "0", "2"},
        {"secure", {{P(148), "3"}}, opt(PGM_HCRYPT_SECURE), "2", "3"},
        {"no_jtag_ext", {{P(152), "1"}}, opt(PGM_HCRYPT_NO_JTAG_EXT), "0", "1"},
        {"no_hps_jtag", {{P(157), "2"}}, opt(PGM_HCRYPT_NO_HPS_JTAG), "0", "2"},
        {"lock_file", {{P(140), "/k/lock.hlk"}},
         [](PGMIO_CCF& s, PGM_CHAIN_ELEMENT*) {
             return std::to_string(s.is_gen_hcrypt_lockto(0, 0, 0)) + " " +
                    s.get_gen_hcrypt_lockto_path(0, 0, 0)->text();
         },
         "0 ", "1 /k/lock.hlk"},
        {"signing_none", {{P(121), "SIGNING_NONE"}}, signing, "sign ", "none "},
        {"signing_later_with_a_pem", {{P(121), "SIGNING_ECDSA384"}, {P(141), "1"}, {P(154), "/k/s.pem"}}, signing,
         "sign ", "sign later /k/s.pem"},
        {"hky_file", {{P(161), "/k/d.hky"}},
         [](PGMIO_CCF&, PGM_CHAIN_ELEMENT* e) { return e->get_hky_path()->text(); }, "", "/k/d.hky"},
        {"finalize_encryption_later", {{P(127), "on"}},
         [](PGMIO_CCF& s, PGM_CHAIN_ELEMENT*) {
             return std::to_string(s.get_finalize_encryption_later(0, 0, 0));
         },
         "0", "1"},
        {"rsu_version", {{P(137), "0x12"}},
         [](PGMIO_CCF& s, PGM_CHAIN_ELEMENT*) { return std::to_string(s.get_rsu_version()); }, "0", "18"},
        {"rsu_upgrade", {{P(142), "1"}},
         [](PGMIO_CCF& s, PGM_CHAIN_ELEMENT*) { return std::to_string(s.is_rsu_upgrade()); }, "0", "1"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool with : {false, true}) {
            auto setup = applied(with ? c.options : KVT_OPTION_PAIRS{});
            ASSERT_TRUE(setup->applied) << testing::PrintToString(test_support::message_lines(recorder));
            PGM_CHAIN_ELEMENT* element = setup->ccf->get_element(0, 0, 0);
            ASSERT_NE(element, nullptr);
            EXPECT_EQ(c.read(*setup->ccf, element), with ? c.set : c.unset);
        }
    }
    EXPECT_TRUE(recorder.records().empty());
}

TEST_F(KvtSecurityOptions, CheckRefusesValuesThatDoNotConvertAndFinalizeEncryption) {
    struct CASE {
        KVT_OPTION_PAIRS options;
        std::string detail;
    };
    const std::vector<CASE> cases = {
        {{{P(139), "yes"}}, "Value \"yes\" of option \"encryption\" is neither on nor off."},
        {{{P(143), "2"}}, "Value \"2\" of option \"rsu_boot_info\" is neither on nor off."},
        {{{P(148), "4"}}, "Value \"4\" of option \"security_opt_secure\" is not a number from 2 to 3."},
        {{{P(148), "1"}}, "Value \"1\" of option \"security_opt_secure\" is not a number from 2 to 3."},
        {{{P(137), "v1"}}, "Value \"v1\" of option \"rsu_version\" is not a number."},
        {{{P(121), "SIGNING_RSA"}},
         "Value \"SIGNING_RSA\" of \"PATH_SIGNING\" is not supported."},
        {{{P(134), "on"}}, "Option \"finalize_encryption\" is not supported by this build."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.detail);
        recorder.clear();
        auto tree = tree_with(c.options);
        bool may_save = false, generate = false, flag = false;
        std::string text;
        EXPECT_FALSE(KVT_UTIL::check(tree.get(), may_save, generate, text, flag, false));
        EXPECT_EQ(test_support::message_lines(recorder),
                  std::vector<std::string>{"E 19516 Detected Velthar settings error: " + c.detail});
    }
}

TEST_F(KvtSecurityOptions, KeyFilesGiveTheKeyOfTheIdOrTheOnlyLine) {
    struct CASE {
        const char* name;
        std::string text;
        std::string id;
        std::string key;  // empty: refused with `reason`
        std::string reason;
    };
    const std::string a = k_key_a;
    const std::vector<CASE> cases = {
        {"id_line", "x " + k_key_b + "\nk1 " + a + "\n", "k1", a, ""},
        {"id_without_case", "K1 " + a, "k1", a, ""},
        {"only_line_without_id", "#c\n\n  solo\t" + a + "  \r\n", "", a, ""},
        {"only_line_of_another_id", "solo " + a, "k1", "", "The file holds no key named \"k1\"."},
        {"first_of_a_repeated_id", "k1 " + a + "\nk1 " + k_key_b, "k1", a, ""},
        {"no_id_among_several", "a " + a + "\nb " + a, "", "", "The file holds 2 keys and no key name was given."},
        {"id_not_among_several", "a " + a + "\nb " + a, "k9", "", "The file holds no key named \"k9\"."},
        {"empty", "# nothing\n", "k1", "", "The file holds no key."},
        {"short_key", "k1 " + a.substr(2), "k1", "", "The key has 30 hexadecimal digits; the device's key takes 32."},
        {"long_key", "k1 " + a + "00", "k1", "", "The key has 34 hexadecimal digits; the device's key takes 32."},
        {"bad_digit", "k1 " + a.substr(1) + "g", "k1", "",
         "The key holds a character that is no hexadecimal digit."},
        {"name_without_key", "k1\n", "k1", "", "Line 1 is not a key name and a key."},
        {"three_fields", "#\nk1 " + a + " x", "k1", "", "Line 2 is not a key name and a key."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::string_view hex;
        std::string reason;
        EXPECT_EQ(kvt_find_key(c.text, c.id, 32, hex, reason), !c.key.empty());
        EXPECT_EQ(std::string(hex.empty() || c.key.empty() ? "" : hex), c.key);
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(KvtSecurityOptions, AKeyFileThatCannotBeUsedStopsTheOutputWith20399) {
    // A device whose file keeps its IV (SYNROAD's encryption is refused
    // before any key file is read).
    fs::copy_file(k_samples + "synprorm_base.sof", dir / "in.sof", fs::copy_options::overwrite_existing);
    write_text(dir / "short.key", "k1 0011\n");
    write_text(dir / "bad.key", "k1 " + std::string(63, '0') + "z\n");
    fs::create_directory(dir / "folder.key");
    struct CASE {
        std::string file;
        std::string reason;
    };
    const std::vector<CASE> cases = {
        {"short.key", "The key has 4 hexadecimal digits; the device's key takes 64."},
        {"bad.key", "The key holds a character that is no hexadecimal digit."},
        {"missing.key", "The file does not exist."},
        {"folder.key", "The file cannot be read."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.file);
        recorder.clear();
        auto tree = tree_with({{P(139), "on"}, {P(158), path(c.file)}, {P(125), "k1"}});
        int calls = 0;
        PGMIO_F2P_SEAM seam;
        seam.write_bitstream = [&](auto&, auto&, PGMIO_CCF*, auto*, uint32_t) { return ++calls, true; };
        PGMIO_F2P_SEAM_SCOPE scope(seam);
        EXPECT_FALSE(KVT_UTIL::generate(tree.get()));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(test_support::message_lines(recorder),
                  std::vector<std::string>{"E 20399 Failed to parse KEY file " +
                                           fs::weakly_canonical(dir.path()).string() + "/" + c.file + ". " + c.reason});
        EXPECT_FALSE(fs::exists(dir / "out.rbf"));
    }
}

TEST_F(KvtSecurityOptions, TheRoadHandsTheOptionsToThePageWriter) {
    // Options without key material reach the setup the page writer gets:
    // the security tool's options of an encrypted bitstream of a device
    // whose bitstreams the tool encrypts, and the version of a remote-update
    // upgrade image of a device with a secure device manager.
    struct CASE {
        const char* name;
        const char* sample;
        std::string type;
        KVT_OPTION_PAIRS options;
    };
    write_text(dir / "k32.key", "k1 " + k_key_a + k_key_a + "\n");
    // CALDRITH5ES encrypts through the external tool (CALDRITH1 has no AES),
    // which lies beside brenna.
    test_support::write_database_object_file("CALDRITH5ES", dir / "c5.sof", "sof");
    cfg_test_set_value("pgmio_hcrypt_path", fs::path(VELLUM_BRENNA).parent_path().string());
    const std::vector<CASE> cases = {
        {"security_tool", "c5.sof", "RBF",
         {{P(121), "SIGNING_NONE"}, {P(139), "on"}, {P(158), path("k32.key")}, {P(125), "k1"}, {P(146), "2"}}},
        {"upgrade_image", "teskard1.sof", "RPD", {{P(142), "on"}, {P(137), "7"}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path sample = fs::exists(dir / c.sample) ? dir / c.sample : fs::path(k_samples + c.sample);
        fs::copy_file(sample, dir / "in.sof", fs::copy_options::overwrite_existing);
        auto tree = tree_with(c.options, c.type);
        PGM_SIGNING_TOOL_SETTINGS signing;
        unsigned long version = 0, no_pr = 0;
        int calls = 0;
        PGMIO_F2P_SEAM seam;
        seam.write_bitstream = [&](auto&, auto&, PGMIO_CCF* setup, auto*, uint32_t) {
            ++calls;
            signing = setup->get_signing_tool(0, 0, 0);
            version = setup->get_rsu_version();
            no_pr = setup->get_hcrypt_security_opt(PGM_HCRYPT_NO_PR, 0, 0, 0);
            return true;
        };
        PGMIO_F2P_SEAM_SCOPE scope(seam);
        recorder.clear();
        KVT_UTIL::generate(tree.get());
        ASSERT_EQ(calls, 1) << testing::PrintToString(test_support::message_lines(recorder));
        if (c.type == "RBF") {
            EXPECT_FALSE(signing.enable_signing);
            EXPECT_EQ(no_pr, 2u);
        } else {
            EXPECT_EQ(version, 7u);
        }
    }
    cfg_test_clear();
}

TEST_F(KvtSecurityOptions, CertificateOutputsAreWrittenWholeThroughTheRequest) {
    int status = 0;
    const std::string key = path("c.pem");
    test_support::command_output("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + key +
                                     "' && openssl req -x509 -new -key '" + key +
                                     "' -subj /CN=Root -days 2 -out '" + path("root.cer") +
                                     "' && openssl req -x509 -new -key '" + key +
                                     "' -subj /CN=Kovar:A:PU:B -days 2 -outform DER -out '" + path("int.der") +
                                     "' 2>&1",
                                 status);
    ASSERT_EQ(status, 0);
    const std::string base = fs::weakly_canonical(dir.path()).string() + "/";
    for (const std::string type : {"CERT_BIN", "CERT_LIST"}) {
        SCOPED_TRACE(type);
        recorder.clear();
        DOR_EZOZEZ_XML_KVT_KVT tree(521);
        ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_CERT, {{P(1), path("root.cer")}}));
        ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_CERT, {{P(1), path("int.der")}}));
        ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_OUTPUT_FILE,
                                            {{P(79), type}, {P(78), dir.path().string()}, {P(69), "out"}}));
        EXPECT_TRUE(KVT_UTIL::generate(&tree)) << testing::PrintToString(test_support::message_lines(recorder));
        const std::string file = base + (type == "CERT_BIN" ? "out.bin" : "out.certs");
        const std::string kind = type == "CERT_BIN" ? "Binary File of certificates" : "Certificate List File";
        // One receipt, once the file is in place.
        EXPECT_EQ(test_support::message_lines(recorder), std::vector<std::string>{"I 20397 Created " + kind +
                                                                                  " file " + file});
        EXPECT_TRUE(fs::exists(file));
    }
    // A certificate that is none: the writer's message, no file.
    recorder.clear();
    write_text(dir / "bad.der", "x");
    DOR_EZOZEZ_XML_KVT_KVT tree(521);
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_CERT, {{P(1), path("root.cer")}}));
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_CERT, {{P(1), path("bad.der")}}));
    ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, KVT_CMD_OPT_OUTPUT_FILE,
                                        {{P(79), "CERT_BIN"}, {P(78), dir.path().string()}, {P(69), "bad"}}));
    EXPECT_FALSE(KVT_UTIL::generate(&tree));
    EXPECT_EQ(test_support::message_lines(recorder),
              std::vector<std::string>{"E 20399 Failed to parse certificate file " + base +
                                       "bad.der. The file holds no DER certificate."});
    EXPECT_FALSE(fs::exists(dir / "bad.bin"));
}

}  // namespace

}  // namespace kvt_security_options_test
