// External encryption of the conversion engine: hcrypt run with an argument
// vector (the built tool, in regression-test mode with its log), its key and
// bitstream temporaries, the size options and split-mode edits of list 0,
// and the encryption script entries through the scripting bridge.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hekfile/hekfile.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_file_options.h"
#include "prefstore/prefstore.h"
#include "pybridge/pybridge.h"
#include "support/hcrypt_log.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "taskrun/taskrun.h"
#include "testmode/testmode.h"

namespace f2p_hcrypt_test {

namespace {

namespace fs = std::filesystem;
using BV_LIST = PGMIO_F2P::BV_LIST;
using BYTES = std::vector<uint8_t>;

const fs::path k_tool_dir = fs::path(VELLUM_BRENNA).parent_path();

BYTES bytes_of(const PGMIO_BIT_VECTOR& v) {
    return BYTES(v.get_base_address(), v.get_base_address() + v.get_bit_size() / 8);
}

std::vector<BYTES> snapshot(const BV_LIST& list) {
    std::vector<BYTES> out;
    for (const PGMIO_BIT_VECTOR* v : list) out.push_back(bytes_of(*v));
    return out;
}

PGMIO_BIT_VECTOR* frame(uint32_t block, uint64_t bits, uint8_t seed) {
    auto* v = new PGMIO_BIT_VECTOR(bits, false, PGMIO_CORE_FRAME);
    v->set_fbgen_block_type(block);
    for (uint64_t i = 0; i < (bits + 7) / 8; ++i) v->get_base_address()[i] = static_cast<uint8_t>(seed + i * 5);
    return v;
}

using RUN = test_support::HCRYPT_RUN;
const auto& runs_of = test_support::hcrypt_runs;

class HcryptEncryption : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        thr_test_reset();
        PYBRIDGE_MGR::test_reset();
        fs::create_directories(tmp());
        cfg_test_set_value("pgmio_hcrypt_path", k_tool_dir.string());
    }
    void TearDown() override {
        thr_test_reset();
        PYBRIDGE_MGR::test_reset();
        SettingsFixture::TearDown();
    }
    fs::path tmp() const { return dir / "tmp"; }
    fs::path log() const { return dir / "log.txt"; }
    // Nothing of ours is left in the temporary folder.
    void expect_no_temporaries() const {
        for (const auto& entry : fs::directory_iterator(tmp())) ADD_FAILURE() << "left behind: " << entry.path();
    }

    // A generator element with a 256-bit key and list 0 of: option frame,
    // IOCSR (820 bytes), block 20 and 21 (16 bytes each), 26 (4), CRAM (100),
    // ERAM (26): T = 1000, E = 126.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element_of(const char* device) {
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(ZOD_AVOICE_INDEX::lookup_device(device));
        EXPECT_TRUE(element->init_key(PGM_AES_KEY_TYPE(0)));
        unsigned char key[32];
        for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(0x10 + i * 3);
        element->set_key_for_pr(key, PGM_AES_KEY_TYPE(0));
        element->set_bitstream_mode(PGMIO_CS_1BIT_PASSIVE_SERIAL);
        element->init_bv_list(0);
        BV_LIST& list = *element->get_bv_list(0);
        list = {frame(33, 144, 0x00), frame(34, 820 * 8, 0x11), frame(20, 128, 0x5F), frame(21, 128, 0x3E),
                frame(26, 32, 0x99), frame(37, 800, 0x44), frame(38, 208, 0x66)};
        return element;
    }
    std::string key_text(PGM_CHAIN_ELEMENT& element) {
        std::string text;
        EXPECT_TRUE(element.get_key_string(PGM_AES_KEY_TYPE(0), text, true));
        return text;
    }
    // The clear bytes of one tool output, by openssl under the element's key.
    BYTES decrypted(const PGMIO_BIT_VECTOR& sealed, const std::string& key) {
        const BYTES all = bytes_of(sealed);
        EXPECT_GE(all.size(), 60u);
        EXPECT_EQ(std::string(all.begin(), all.begin() + 8), "HCRYPT01");
        test_support::write_bytes(dir / "body.bin", BYTES(all.begin() + 60, all.end()));
        std::string iv;
        for (size_t i = 44; i < 60; ++i) iv += "0123456789abcdef"[all[i] >> 4], iv += "0123456789abcdef"[all[i] & 15];
        int status = -1;
        test_support::command_output("openssl enc -d -aes-256-ctr -K " + key + " -iv " + iv + " -in '" +
                                         (dir / "body.bin").string() + "' -out '" + (dir / "plain.bin").string() +
                                         "'",
                                     status);
        EXPECT_EQ(status, 0);
        return test_support::read_bytes(dir / "plain.bin");
    }
    // The messages posted, leaving out the warning that the tool the
    // setting chose was run (290003): the fixture always sets it, and
    // `said` counts it.
    std::vector<MSG_RECORD> posted() const {
        std::vector<MSG_RECORD> out;
        for (const MSG_RECORD& r : recorder.records())
            if (r.id != 290003) out.push_back(r);
        return out;
    }
    std::vector<unsigned> ids() const {
        std::vector<unsigned> out;
        for (const auto& r : posted()) out.push_back(r.id);
        return out;
    }
    size_t said() const {
        size_t n = 0;
        for (const auto& r : recorder.records())
            n += r.id == 290003 && r.severity == MSG_SEVERITY::WARNING &&
                 r.text.rfind("The tessaly.ini file specifies pgmio_hcrypt_path = ", 0) == 0;
        return n;
    }

    test_support::TempDir dir;
    test_support::ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").string()};
    test_support::ScopedEnv regtest{"VELLUM_REGTEST", "1"};
    test_support::ScopedEnv log_env{"HCRYPT_TEST_LOG", (dir / "log.txt").string()};
    MSG_RECORDER recorder;
};

}  // namespace

// The tool gets exactly its switches as separate arguments (nothing
// quoted, nothing read by a shell) and the key file, 0600, only while it
// runs.
TEST_F(HcryptEncryption, ArgumentVectorIsExactlyTheToolsSwitches) {
    const fs::path odd = dir / "a b;$(touch X)";
    fs::create_directories(odd);
    const std::string input = (odd / "in.rbf").string();
    const std::string output = (odd / "out.rbfe").string();
    test_support::write_bytes(input, BYTES(40, 0xA5));
    test_support::write_text(dir / "lock.rbfe", "lock");
    const std::string tool = (k_tool_dir / "hcrypt").string();
    PGM_HCRYPT_SECURITY_OPTS secure3;
    secure3.secure = 3;
    PGM_HCRYPT_SECURITY_OPTS all;
    all.no_pr = 1, all.no_jtag_key = 2, all.no_jtag_ext = 3, all.epof_only = 1, all.no_config = 2;
    all.no_jtag = 0, all.no_hps_jtag = 3, all.no_otp_key = 1, all.no_battery_key = 2, all.lock_battery_key = 3;
    struct CASE {
        const char* name;
        PGM_HCRYPT_SECURITY_OPTS options;
        bool volatile_key;
        bool lockto;
        std::vector<std::string> middle;  // after --keyname
    };
    const CASE cases[] = {
        {"defaults, volatile", {}, true, false, {"--keystore=battery"}},
        {"secure 3", secure3, false, false, {"--secure=3"}},
        {"every level, lock-to", all, false, true,
         {"--lockto=" + (dir / "lock.rbfe").string(), "--no-pr=1", "--no-jtag-key=2", "--no-jtag-ext=3",
          "--epof-only=1", "--no-config=2", "--no-hps-jtag=3", "--no-otp-key=1", "--no-battery-key=2",
          "--lock-battery-key=3"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log());
        // The tool creates its output and lock file afresh.
        fs::remove(output);
        fs::remove(fs::path(output).replace_extension("hlk"));
        EXPECT_TRUE(PGMIO_F2P::run_encryption_tool("hcrypt", input, output, (dir / "lock.rbfe").string(),
                                                   std::string(64, 'a'), c.volatile_key, c.lockto, c.options));
        const std::vector<RUN> runs = runs_of(log());
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_GE(runs[0].argv.size(), 3u);
        // The key file by its name in the side folder, the tool's working
        // folder (entered through the folder's descriptor).
        const std::string keyfile = runs[0].argv[2].substr(std::strlen("--keyfile="));
        EXPECT_EQ(keyfile.find('/'), std::string::npos) << keyfile;
        EXPECT_EQ(fs::path(keyfile).extension(), ".key");
        EXPECT_EQ(keyfile.rfind("KEY", 0), 0u);
        ASSERT_FALSE(thr_test_calls().empty());
        EXPECT_GE(thr_test_calls().back().working_folder_fd, 0);
        std::vector<std::string> expected{tool, "-e", "--keyfile=" + keyfile, "--keyname=key1"};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), {"-b", input, "-b", output});
        EXPECT_EQ(runs[0].argv, expected);
        EXPECT_EQ(runs[0].mode, "0600");
        EXPECT_TRUE(fs::exists(output));
    }
    EXPECT_FALSE(fs::exists(dir / "X"));
    EXPECT_FALSE(fs::exists("X"));
    EXPECT_TRUE(ids().empty());
    // Each run of the tool the setting chose is said.
    EXPECT_EQ(said(), std::size(cases));
    expect_no_temporaries();

    // A tool that does not start: 20355, and its key file is gone too.
    recorder.clear();
    thr_test_fail_call(0, 127);
    EXPECT_FALSE(PGMIO_F2P::run_encryption_tool("hcrypt", input, output, "", "00", false, false, {}));
    ASSERT_EQ(ids(), std::vector<unsigned>{20355});
    EXPECT_EQ(posted()[0].text, "The encryption tool " + tool + " could not be run.");
    expect_no_temporaries();

    // An option outside its range is refused before any file is made.
    PGM_HCRYPT_SECURITY_OPTS bad;
    bad.no_jtag = 4;
    fs::remove(log());
    EXPECT_EQ(test_support::internal_error([&] {
                  PGMIO_F2P::run_encryption_tool("hcrypt", input, output, "", "00", false, false, bad);
              }),
              "security_opts.no_jtag >= min_opt && security_opts.no_jtag <= max_opt");
    bad = {};
    bad.secure = 1;
    EXPECT_EQ(test_support::internal_error([&] {
                  PGMIO_F2P::run_encryption_tool("hcrypt", input, output, "", "00", false, false, bad);
              }),
              "security_opts.secure >= 2 && security_opts.secure <= max_opt");
    EXPECT_FALSE(fs::exists(log()));
    expect_no_temporaries();
}

// The frames of list 0 go to the tool, floor(bits / 8) bytes each; the
// size option is 8 x (T + E / 63) (a quarter, and unit 0, in scheme 13);
// the list handed in is replaced by one encrypted vector.
TEST_F(HcryptEncryption, FramesGoToTheToolAndTheResultReplacesTheList) {
    struct CASE {
        const char* name;
        PGMIO_CONFIG_SCHEME scheme;
        uint32_t size;
        uint32_t unit;
    };
    for (const CASE& c : {CASE{"passive serial", PGMIO_CS_1BIT_PASSIVE_SERIAL, 8016, 1},
                          CASE{"scheme 13", PGMIO_CONFIG_SCHEME(13), 2004, 0}}) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        auto element = element_of("CALDRITH5ES");
        BV_LIST& list0 = *element->get_bv_list(0);
        // A frame of 12 bits gives one byte; the IOCSR gives one less.
        delete list0[1];
        list0[1] = frame(34, 819 * 8, 0x11);
        list0.push_back(frame(34, 12, 0x77));
        PGMIO_F2P builder(element->get_device(), "top");
        builder.set_pgm_mode(c.scheme);
        BV_LIST work{new PGMIO_BIT_VECTOR(*list0[1])};
        ASSERT_TRUE(builder.encrypt_with_external_tool("ignored", element.get(), work, 0, nullptr));
        EXPECT_TRUE(ids().empty());
        EXPECT_EQ(builder.get_fbgen_option_data(list0[0], NPCF_OB_DATA_TYPE(51)), c.size);
        EXPECT_EQ(builder.get_fbgen_option_data(list0[0], NPCF_OB_DATA_TYPE(94)), c.unit);
        ASSERT_EQ(work.size(), 1u);
        EXPECT_TRUE(work[0]->is_encrypted_only());
        EXPECT_TRUE(work[0]->is_dev_cfg_encrypted_only());
        EXPECT_FALSE(work[0]->is_compressed_only());
        BYTES clear;
        for (const PGMIO_BIT_VECTOR* v : list0) {
            const BYTES b = bytes_of(*v);
            clear.insert(clear.end(), b.begin(), b.end());
        }
        EXPECT_EQ(clear.size(), 1000u);
        EXPECT_EQ(decrypted(*work[0], key_text(*element)), clear);
        ASSERT_EQ(runs_of(log()).size(), 1u);
        for (PGMIO_BIT_VECTOR* v : work) delete v;
        fs::remove(log());
    }
    expect_no_temporaries();
}

// The element keeps the switch that fixed the tool's IV, for the warning of
// every output made from its frames: set by a run under HCRYPT_TEST_FIXED_IV=1
// in regression-test mode, cleared by a run without it. The mode is the
// environment's, which the tool inherits, not a forcing in this process.
TEST_F(HcryptEncryption, TheElementKeepsTheSwitchThatFixedTheToolsIv) {
    struct CASE {
        const char* name;
        const char* regtest;   // VELLUM_REGTEST of the environment
        bool forced;           // regression-test mode forced on in this process
        const char* fixed;     // HCRYPT_TEST_FIXED_IV, or none
        const char* expected;  // the element's switch afterwards
    };
    const CASE cases[] = {
        {"fixed", "1", false, "1", "HCRYPT_TEST_FIXED_IV=1"},
        {"random", "1", false, nullptr, ""},
        {"forced_here_only", "0", true, "1", ""},
    };
    auto element = element_of("CALDRITH5ES");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ScopedEnv mode("VELLUM_REGTEST", c.regtest);
        std::unique_ptr<test_support::ScopedEnv> fixed;
        if (c.fixed != nullptr) fixed = std::make_unique<test_support::ScopedEnv>("HCRYPT_TEST_FIXED_IV", c.fixed);
        if (c.forced) tst_set_regtest_mode(true);
        PGMIO_F2P builder(element->get_device(), "top");
        builder.set_pgm_mode(PGMIO_CS_1BIT_PASSIVE_SERIAL);
        BV_LIST work{new PGMIO_BIT_VECTOR(*(*element->get_bv_list(0))[1])};
        EXPECT_TRUE(builder.encrypt_with_external_tool("ignored", element.get(), work, 0, nullptr));
        if (c.forced) tst_set_regtest_mode(false);
        EXPECT_EQ(element->get_fixed_iv_switch(), c.expected);
        ASSERT_EQ(work.size(), 1u);
        const BYTES sealed = bytes_of(*work[0]);
        ASSERT_GE(sealed.size(), 60u);
        EXPECT_EQ(BYTES(sealed.begin() + 44, sealed.begin() + 60) == BYTES(16, 0x5A), *c.expected != '\0');
        for (PGMIO_BIT_VECTOR* v : work) delete v;
    }
    expect_no_temporaries();
}

// Split mode (HPS IOCSR file, core from block type B = 37): two runs, the
// second locked to the first output unless the setting disables it; two
// vectors, the second of type B; list 0 edits reach the tool and are
// undone exactly afterwards; the lock file is copied (17867) or its
// failure reported (210006, false).
TEST_F(HcryptEncryption, SplitModeRunsTwiceAndRestoresListZero) {
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH((dir / "out.pof").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    setup.set_create_hps_iocsr_file(true);
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled);
        recorder.clear();
        fs::remove(log());
        cfg_test_set_value("PGMIO_DISABLE_LOCK_TO_OPTION", disabled ? "on" : "off");
        auto element = element_of("CALDRITH4ES");
        element->set_gen_hcrypt_lockto(true);
        element->set_gen_hcrypt_hlk_path(FIO_PATH((dir / "design.hlk").string()));
        BV_LIST& list0 = *element->get_bv_list(0);
        PGMIO_F2P builder(element->get_device(), "top");
        // Option 107 set, so clearing and restoring it shows.
        const unsigned char one = 1;
        uint32_t n_bits = 0;
        ASSERT_TRUE(builder.modify_option_frame(list0[0], PGMIO_PCF_OPTIONS_ENUM(107), &one, 1, &n_bits));
        const std::vector<BYTES> before = snapshot(list0);
        BYTES periphery, core;
        for (size_t i = 0; i < list0.size(); ++i) {
            BYTES b = bytes_of(*list0[i]);
            if (i == 2) b[12] = static_cast<uint8_t>(b[12] & ~0x02);
            if (i == 3) b[12] = static_cast<uint8_t>((disabled ? b[12] : (b[12] | 0x20)) & ~0x01);
            if (i == 4) b[0] = 0;
            (i < 5 ? periphery : core).insert((i < 5 ? periphery : core).end(), b.begin(), b.end());
        }
        BV_LIST work;
        ASSERT_TRUE(builder.encrypt_with_external_tool("hcrypt", element.get(), work, 0, &setup));
        ASSERT_EQ(ids(), std::vector<unsigned>{17867});
        EXPECT_EQ(posted()[0].text, "Created HLK file " + (dir / "design.hlk").string());
        EXPECT_EQ(test_support::read_bytes(dir / "design.hlk").size(), 32u);

        const std::vector<RUN> runs = runs_of(log());
        ASSERT_EQ(runs.size(), 2u);
        const std::string rbfe = runs[0].argv.back();
        std::vector<std::string> expected_lock = disabled ? std::vector<std::string>{}
                                                                : std::vector<std::string>{"--lockto=" + rbfe};
        expected_lock.push_back("--keystore=battery");  // the element's volatile-key default
        EXPECT_EQ(std::vector<std::string>(runs[1].argv.begin() + 4, runs[1].argv.end() - 4), expected_lock);
        EXPECT_EQ(fs::path(runs[1].argv[runs[1].argv.size() - 3]).extension(), ".rbfc");
        EXPECT_EQ(fs::path(runs[1].argv.back()).extension(), ".rbfi");

        ASSERT_EQ(work.size(), 2u);
        EXPECT_EQ(work[1]->get_fbgen_block_type(), 37u);
        // The periphery as the tool saw it: option frame with 107 cleared.
        const BYTES seen = decrypted(*work[0], key_text(*element));
        ASSERT_EQ(seen.size(), periphery.size());
        EXPECT_EQ(builder.get_option_data(list0[0], PGMIO_PCF_OPTIONS_ENUM(107)), 1u);
        EXPECT_EQ(BYTES(seen.begin() + 18, seen.end()), BYTES(periphery.begin() + 18, periphery.end()));
        EXPECT_EQ(decrypted(*work[1], key_text(*element)), core);
        // List 0 as before, but for the kept size fields of the option frame.
        const std::vector<BYTES> after = snapshot(list0);
        EXPECT_EQ(std::vector<BYTES>(after.begin() + 1, after.end()), std::vector<BYTES>(before.begin() + 1, before.end()));
        for (PGMIO_BIT_VECTOR* v : work) delete v;
        fs::remove(dir / "design.hlk");
    }

    // The lock file cannot be copied: 210006 naming it, false, no second
    // run, lists unchanged.
    recorder.clear();
    fs::remove(log());
    auto element = element_of("CALDRITH4ES");
    element->set_gen_hcrypt_lockto(true);
    const std::string lock = (dir / "no" / "design.hlk").string();
    element->set_gen_hcrypt_hlk_path(FIO_PATH(lock));
    const std::vector<BYTES> before = snapshot(*element->get_bv_list(0));
    PGMIO_F2P builder(element->get_device(), "top");
    BV_LIST work;
    EXPECT_FALSE(builder.encrypt_with_external_tool("hcrypt", element.get(), work, 0, &setup));
    ASSERT_EQ(ids(), std::vector<unsigned>{210006});
    EXPECT_EQ(posted()[0].text, "Can't save or open file " + lock);
    EXPECT_EQ(runs_of(log()).size(), 1u);
    EXPECT_TRUE(work.empty());
    EXPECT_EQ(snapshot(*element->get_bv_list(0)), before);
    expect_no_temporaries();
}

// Inside a request the lock file is one of its outputs: it stands at its
// path, and 17867 is told, only once the request's files are put in place;
// a request that fails leaves no lock file and tells of none.
TEST_F(HcryptEncryption, TheLockFileWaitsForTheRequestsCommit) {
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH((dir / "out.pof").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    setup.set_create_hps_iocsr_file(true);
    const fs::path lock = dir / "design.hlk";
    for (const bool commits : {true, false}) {
        SCOPED_TRACE(commits);
        recorder.clear();
        auto element = element_of("CALDRITH4ES");
        element->set_gen_hcrypt_lockto(true);
        element->set_gen_hcrypt_hlk_path(FIO_PATH(lock.string()));
        PGMIO_F2P builder(element->get_device(), "top");
        BV_LIST work;
        {
            FIO_TEMP_BATCH request;
            ASSERT_TRUE(builder.encrypt_with_external_tool("hcrypt", element.get(), work, 0, &setup));
            EXPECT_TRUE(ids().empty());
            EXPECT_FALSE(fs::exists(lock));
            if (commits) {
                ASSERT_TRUE(request.commit());
            } else {
                request.discard();
            }
        }
        EXPECT_EQ(fs::exists(lock), commits);
        EXPECT_EQ(ids(), commits ? std::vector<unsigned>{17867} : std::vector<unsigned>{});
        for (PGMIO_BIT_VECTOR* v : work) delete v;
        fs::remove(lock);
    }
    expect_no_temporaries();
}

// Whatever fails (the tool's exit, a missing output, a missing tool, a
// killed tool, a missing key), the list and list 0 stay as they were, the
// failure is posted once, and no file of ours is left.
TEST_F(HcryptEncryption, FailuresLeaveBothListsAndNoFiles) {
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH((dir / "out.pof").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    setup.set_create_hps_iocsr_file(true);
    const std::string empty_dir = (dir / "empty").string();
    fs::create_directories(empty_dir);
    struct CASE {
        const char* name;
        const char* device;  // CALDRITH4ES splits
        const char* variable;
        const char* value;
        const char* tool_dir;
        bool key;
        unsigned id;
        std::string text;  // "" for a temporary path
    };
    const CASE cases[] = {
        {"exit 3", "CALDRITH5ES", "HCRYPT_TEST_EXIT", "3", nullptr, true, 20355,
         "The encryption tool hcrypt failed with exit status 3."},
        {"killed", "CALDRITH5ES", "HCRYPT_TEST_SIGNAL", "9", nullptr, true, 20355,
         "The encryption tool hcrypt failed with exit status 137."},
        {"exit 3, split", "CALDRITH4ES", "HCRYPT_TEST_EXIT", "3", nullptr, true, 20355,
         "The encryption tool hcrypt failed with exit status 3."},
        {"missing output", "CALDRITH5ES", "HCRYPT_TEST_NO_OUTPUT", "1", nullptr, true, 210006, ""},
        {"missing tool", "CALDRITH5ES", nullptr, nullptr, "empty", true, 20355,
         "The encryption tool " + empty_dir + "/hcrypt could not be run."},
        {"no key", "CALDRITH5ES", nullptr, nullptr, nullptr, false, 21589,
         "Cannot retrieve encryption key from /keys/design.hek. Make sure the encryption key file (*.hek) is "
         "valid and you enter the correct passphrase."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        thr_test_reset();
        std::unique_ptr<test_support::ScopedEnv> env;
        if (c.variable != nullptr) env = std::make_unique<test_support::ScopedEnv>(c.variable, c.value);
        cfg_test_set_value("pgmio_hcrypt_path", c.tool_dir != nullptr ? empty_dir : k_tool_dir.string());
        auto element = element_of(c.device);
        element->set_hek_path(FIO_PATH("/keys/design.hek"));
        if (!c.key) element->delete_key(PGM_AES_KEY_TYPE(0));
        // A lock file is asked for, except where the missing output must be
        // found by reading it back.
        element->set_gen_hcrypt_lockto(std::string(c.name) != "missing output");
        element->set_gen_hcrypt_hlk_path(FIO_PATH((dir / "design.hlk").string()));
        PGMIO_F2P builder(element->get_device(), "top");
        BV_LIST work{new PGMIO_BIT_VECTOR(*element->get_bv_list(0)->at(1))};
        const PGMIO_BIT_VECTOR* kept = work[0];
        const std::vector<BYTES> before = snapshot(*element->get_bv_list(0));
        const std::vector<BYTES> work_before = snapshot(work);
        EXPECT_FALSE(builder.encrypt_with_external_tool("hcrypt", element.get(), work, 0, &setup));
        ASSERT_EQ(ids(), std::vector<unsigned>{c.id});
        if (!c.text.empty()) {
            EXPECT_EQ(posted()[0].text, c.text);
        } else {
            EXPECT_NE(posted()[0].text.find(".rbfe"), std::string::npos) << posted()[0].text;
        }
        ASSERT_EQ(work.size(), 1u);
        EXPECT_EQ(work[0], kept);
        EXPECT_EQ(snapshot(work), work_before);
        EXPECT_EQ(snapshot(*element->get_bv_list(0)), before);
        if (!c.key) {
            EXPECT_TRUE(thr_test_calls().empty());
        }
        for (PGMIO_BIT_VECTOR* v : work) delete v;
        EXPECT_FALSE(fs::exists(dir / "design.hlk"));
        expect_no_temporaries();
    }
}

// Every file a run makes (the key file, the plain bitstream, the tool's
// output and lock file, in split mode twice) lies in one folder of mode 0700
// that the request made directly under the temporary folder, the tool's
// working folder, and the tool is handed their names there (no path through
// the temporary folder); nothing else appears in the temporary folder while
// the tool runs; the folder is gone after a success and after a failure. In
// a temporary folder that others may write (0777, and sticky 1777) what
// they put there (a link to a file of the request's owner, a file of
// theirs) stays as it was and receives nothing.
TEST_F(HcryptEncryption, SideFilesStayInAPrivateFolderTheRequestMade) {
    // A tool that records its working folder with that folder's mode and
    // owner, the names of the files it is handed, and what the temporary
    // folder holds, then runs the built tool.
    const fs::path tool_dir = dir / "tool";
    fs::create_directories(tool_dir);
    const fs::path seen = dir / "seen.txt";
    test_support::write_text(tool_dir / "hcrypt",
                             "#!/bin/sh\n"
                             "{ echo \"cwd $(pwd -P) $(stat -c '%a %u' .)\"\n"
                             "  for a in \"$@\"; do\n"
                             "    case \"$a\" in --keyfile=*) f=\"${a#--keyfile=}\";; -*) continue;; *) f=\"$a\";; esac\n"
                             "    echo \"name $f\"\n"
                             "  done\n"
                             "  ls -A '" + tmp().string() + "' | sed 's/^/top /'\n"
                             "} >> '" + seen.string() + "'\n"
                             "exec '" + (k_tool_dir / "hcrypt").string() + "' \"$@\"\n");
    fs::permissions(tool_dir / "hcrypt", fs::perms::owner_all);
    cfg_test_set_value("pgmio_hcrypt_path", tool_dir.string());
    const fs::path victim = dir / "victim.bin";
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH((dir / "out.pof").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    setup.set_create_hps_iocsr_file(true);
    struct CASE {
        const char* name;
        const char* device;  // CALDRITH4ES splits: two runs
        bool fails;
        size_t runs;
    };
    const CASE cases[] = {
        {"split, success", "CALDRITH4ES", false, 2},
        {"failure", "CALDRITH5ES", true, 1},
    };
    for (const unsigned shared : {0777u, 01777u}) {
        for (const CASE& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (shared == 0777u ? ", 0777" : ", 1777"));
            ::chmod(tmp().c_str(), shared);
            test_support::write_text(victim, "victim");
            ::chmod(victim.c_str(), 0600);
            fs::create_symlink(victim, tmp() / "planted.rbfe");
            test_support::write_text(tmp() / "planted.key", "theirs");
            fs::remove(seen);
            std::unique_ptr<test_support::ScopedEnv> exit_env;
            if (c.fails) exit_env = std::make_unique<test_support::ScopedEnv>("HCRYPT_TEST_EXIT", "3");
            auto element = element_of(c.device);
            PGMIO_F2P builder(element->get_device(), "top");
            BV_LIST work{new PGMIO_BIT_VECTOR(*element->get_bv_list(0)->at(1))};
            EXPECT_EQ(builder.encrypt_with_external_tool("hcrypt", element.get(), work, 0, &setup), !c.fails);
            for (PGMIO_BIT_VECTOR* v : work) delete v;

            std::vector<std::string> dirs;
            std::vector<std::string> names;
            std::vector<std::string> tops;
            const std::string text = test_support::read_text(seen);
            for (size_t at = 0; at < text.size();) {
                const size_t end = text.find('\n', at);
                const std::string line = text.substr(at, end - at);
                at = end + 1;
                if (line.rfind("cwd ", 0) == 0) dirs.push_back(line.substr(4));
                if (line.rfind("name ", 0) == 0) names.push_back(line.substr(5));
                if (line.rfind("top ", 0) == 0) tops.push_back(line.substr(4));
            }
            // One working folder per run; key file, input and output of
            // each run by their names there.
            ASSERT_EQ(dirs.size(), c.runs);
            const std::string side = dirs[0].substr(0, dirs[0].find(' '));
            for (const std::string& d : dirs) EXPECT_EQ(d, side + " 700 " + std::to_string(::geteuid()));
            EXPECT_EQ(fs::path(side).parent_path(), tmp());
            ASSERT_EQ(names.size(), 3 * c.runs);
            for (const std::string& n : names) EXPECT_EQ(n.find('/'), std::string::npos) << n;
            std::vector<std::string> expected_tops;
            for (size_t run = 0; run < c.runs; ++run)
                expected_tops.insert(expected_tops.end(),
                                     {"planted.key", "planted.rbfe", fs::path(side).filename().string()});
            std::sort(tops.begin(), tops.end());
            std::sort(expected_tops.begin(), expected_tops.end());
            EXPECT_EQ(tops, expected_tops);

            EXPECT_FALSE(fs::exists(fs::symlink_status(side)));
            EXPECT_EQ(test_support::read_text(victim), "victim");
            struct stat info {};
            ASSERT_EQ(::stat(victim.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            EXPECT_EQ(test_support::read_text(tmp() / "planted.key"), "theirs");
            fs::remove(tmp() / "planted.rbfe");
            fs::remove(tmp() / "planted.key");
            expect_no_temporaries();
        }
    }
}

// Another user who may write the temporary folder moves the side folder
// away and puts a link to a folder of theirs at its name (the tool's
// arguments, readable by everyone, tell the name): before the tool starts
// (once the key and the plain bitstream are written), or after its first
// run wrote the encrypted output and the lock file. The key, the plain
// bitstream, the outputs and the lock-to file are still written, read and
// handed over in the folder the request made: the run succeeds with the
// right encrypted frames and the lock file, and the foreign folder
// receives nothing and is read from for nothing (its decoy key would fail
// the run).
TEST_F(HcryptEncryption, AMovedSideFolderStillHoldsEveryFileOfTheRun) {
    ::chmod(tmp().c_str(), 0777);
    const fs::path tool_dir = dir / "tool";
    fs::create_directories(tool_dir);
    const fs::path foreign = dir / "foreign";
    const fs::path moved = tmp() / "moved";
    // Moves the side folder (the one folder "vellum.*" of the temporary
    // folder, not whatever the tool's working folder is) away and links its
    // name to the foreign folder, once: the second run of a split finds the
    // link there.
    const std::string swap = "for d in '" + tmp().string() + "'/vellum.*; do\n"
                             "  if [ -d \"$d\" ] && [ ! -L \"$d\" ] && [ ! -e '" + moved.string() + "' ]; then\n"
                             "    mv \"$d\" '" + moved.string() + "' && ln -s '" + foreign.string() + "' \"$d\"\n"
                             "  fi\n"
                             "done\n";
    const std::string tool = "'" + (k_tool_dir / "hcrypt").string() + "' \"$@\"";
    struct CASE {
        const char* name;
        std::string script;
    };
    const CASE cases[] = {
        {"moved before the tool runs", "#!/bin/sh\n" + swap + "exec " + tool + "\n"},
        {"moved after the tool wrote its output", "#!/bin/sh\n" + tool + "\nstatus=$?\n" + swap + "exit $status\n"},
    };
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH((dir / "out.pof").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    setup.set_create_hps_iocsr_file(true);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        fs::create_directories(foreign);
        // Decoy keys a tool reading through the link would take.
        std::vector<std::string> decoys;
        for (int n = 1; n <= 6; ++n) {
            decoys.push_back("KEY" + std::to_string(n) + ".key");
            test_support::write_text(foreign / decoys.back(), "key1 " + std::string(64, '0') + "\n");
        }
        test_support::write_text(tool_dir / "hcrypt", c.script);
        fs::permissions(tool_dir / "hcrypt", fs::perms::owner_all);
        cfg_test_set_value("pgmio_hcrypt_path", tool_dir.string());

        auto element = element_of("CALDRITH4ES");
        element->set_gen_hcrypt_lockto(true);
        element->set_gen_hcrypt_hlk_path(FIO_PATH((dir / "design.hlk").string()));
        const BYTES core = [&] {
            BYTES b;
            for (size_t i = 5; i < element->get_bv_list(0)->size(); ++i) {
                const BYTES f = bytes_of(*element->get_bv_list(0)->at(i));
                b.insert(b.end(), f.begin(), f.end());
            }
            return b;
        }();
        PGMIO_F2P builder(element->get_device(), "top");
        BV_LIST work;
        EXPECT_TRUE(builder.encrypt_with_external_tool("hcrypt", element.get(), work, 0, &setup));
        EXPECT_EQ(ids(), std::vector<unsigned>{17867});
        EXPECT_EQ(test_support::read_bytes(dir / "design.hlk").size(), 32u);
        ASSERT_EQ(work.size(), 2u);
        EXPECT_EQ(decrypted(*work[1], key_text(*element)), core);
        for (PGMIO_BIT_VECTOR* v : work) delete v;

        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(foreign)) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, decoys);
        EXPECT_TRUE(fs::is_directory(moved));
        EXPECT_TRUE(fs::is_empty(moved)) << "the folder made is emptied where it went";
        fs::remove_all(foreign);
        fs::remove(moved);
        fs::remove(dir / "design.hlk");
        for (const auto& entry : fs::directory_iterator(tmp()))
            if (fs::is_symlink(entry.symlink_status())) fs::remove(entry.path());
        expect_no_temporaries();
    }
}

// Without regression-test mode the tool ignores its test switches: a
// forced exit status changes nothing and no log is written.
TEST_F(HcryptEncryption, ToolIgnoresTestSwitchesOutsideRegressionTestMode) {
    test_support::ScopedEnv off("VELLUM_REGTEST", "0");
    test_support::ScopedEnv forced("HCRYPT_TEST_EXIT", "3");
    auto element = element_of("CALDRITH5ES");
    PGMIO_F2P builder(element->get_device(), "top");
    BV_LIST work;
    EXPECT_TRUE(builder.encrypt_with_external_tool("hcrypt", element.get(), work, 0, nullptr));
    EXPECT_EQ(work.size(), 1u);
    EXPECT_FALSE(fs::exists(log()));
    for (PGMIO_BIT_VECTOR* v : work) delete v;
    expect_no_temporaries();
}

// The script entry names the .hek file and, when given, the passphrase
// file; a ";" in either path is refused before anything runs.
TEST_F(HcryptEncryption, ScriptEntryCarriesTheKeyAndPassphrasePaths) {
    struct CASE {
        const char* name;
        std::string hek;
        std::string passphrase;
        std::vector<std::string> args;  // empty: refused with 210006
        std::string refused;
    };
    const std::string hek = (dir / "k.hek").string();
    const std::string pass = (dir / "pass.txt").string();
    const CASE cases[] = {
        {"with passphrase", hek, pass, {"--key=" + hek, "--passphrase=" + pass}, ""},
        {"without passphrase", hek, "", {"--key=" + hek}, ""},
        {"; in the key path", (dir / "a;b.hek").string(), pass, {}, (dir / "a;b.hek").string()},
        {"; in the passphrase path", hek, (dir / "p;q.txt").string(), {}, (dir / "p;q.txt").string()},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        PYBRIDGE_MGR::test_reset();
        PYBRIDGE_MGR::test_register("enc.py", "external_encrypt_function",
                                    [](const unsigned char* d, size_t n, size_t& out_n, const std::vector<std::string>&) {
                                        auto* out = new unsigned char[n];
                                        for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(d[i] ^ 0xFF);
                                        out_n = n;
                                        return out;
                                    });
        PGM_CHAIN_ELEMENT element(ZOD_AVOICE_INDEX::lookup_device("TESKARD1"));
        element.set_hek_path(FIO_PATH(c.hek));
        element.set_password_path(FIO_PATH(c.passphrase));
        BV_LIST list{frame(0, 16, 0x0F)};
        const bool ok = PGMIO_F2P::encrypt_with_python_script("enc.py", &element, list);
        const std::vector<PYBRIDGE_MGR::CALL> calls = PYBRIDGE_MGR::test_calls();
        if (c.args.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(calls.empty());
            ASSERT_EQ(ids(), std::vector<unsigned>{210006});
            EXPECT_EQ(posted()[0].text, "Can't save or open file " + c.refused);
            EXPECT_EQ(bytes_of(*list[0]), (BYTES{0x0F, 0x14}));
        } else {
            EXPECT_TRUE(ok);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].script, "enc.py");
            EXPECT_EQ(calls[0].function, "external_encrypt_function");
            EXPECT_EQ(calls[0].args, c.args);
            EXPECT_EQ(bytes_of(*list[0]), (BYTES{0xF0, 0xEB}));
            EXPECT_TRUE(ids().empty());
        }
        delete list[0];
    }
}

// The built-in script through the engine's seam: the right passphrase
// encrypts (twice gives the frames back, counter mode); none, a wrong one
// or a .hek with a flipped byte leave the frames and post 20352.
TEST_F(HcryptEncryption, BuiltInScriptRoundTripsOnlyWithTheRightPassphrase) {
    std::vector<unsigned char> key(32, 0x5A);
    const std::string hek = (dir / "k.hek").string();
    ASSERT_TRUE(hekfile::write_file(hek, key.data(), key.size(), "right", hekfile::MIN_ITERATIONS));
    BYTES damaged = test_support::read_bytes(hek);
    damaged[20] ^= 0x04;
    test_support::write_bytes(dir / "damaged.hek", damaged);
    test_support::write_text(dir / "right.txt", "right\n");
    test_support::write_text(dir / "wrong.txt", "wrong\n");
    struct CASE {
        const char* name;
        std::string hek;
        std::string passphrase;
        bool ok;
    };
    const CASE cases[] = {
        {"right passphrase", hek, (dir / "right.txt").string(), true},
        {"no passphrase", hek, "", false},
        {"wrong passphrase", hek, (dir / "wrong.txt").string(), false},
        {"flipped byte", (dir / "damaged.hek").string(), (dir / "right.txt").string(), false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        PGM_CHAIN_ELEMENT element(ZOD_AVOICE_INDEX::lookup_device("TESKARD1"));
        element.set_hek_path(FIO_PATH(c.hek));
        element.set_password_path(FIO_PATH(c.passphrase));
        BV_LIST list{frame(0, 64, 0x21), frame(0, 40, 0x90)};
        const std::vector<BYTES> before = snapshot(list);
        const bool first = pgmio_f2p_seam_dispatch(pgmio_f2p_seam().encrypt_with_python_script,
                                                   pgmio_f2p_seam_production_encrypt_with_python_script,
                                                   std::string("dravon10_encrypt.py"), &element, list);
        EXPECT_EQ(first, c.ok);
        if (c.ok) {
            EXPECT_NE(snapshot(list), before);
            EXPECT_TRUE(PGMIO_F2P::encrypt_with_python_script("dravon10_encrypt.py", &element, list));
            EXPECT_TRUE(ids().empty());
        } else {
            ASSERT_EQ(ids(), std::vector<unsigned>{20352});
            EXPECT_EQ(posted()[0].text,
                      "Failed to encrypt the bitstream through python script dravon10_encrypt.py");
        }
        EXPECT_EQ(snapshot(list), before);
        for (PGMIO_BIT_VECTOR* v : list) delete v;
    }
}

}  // namespace f2p_hcrypt_test
