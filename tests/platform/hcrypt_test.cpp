// hcrypt, the bitstream encryption tool, run as the library runs it: its
// output layout against openssl, its exit statuses, and its test switches,
// which only regression-test mode honours.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "taskrun/taskrun.h"

namespace hcrypt_test {

namespace {

const std::string k_key256 = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string k_key128 = "2b7e151628aed2a6abf7158809cf4f3c";

std::string hcrypt() { return (std::filesystem::path(VELLUM_BRENNA).parent_path() / "hcrypt").string(); }

std::string hex_of(const uint8_t* p, size_t n) {
    std::string hex;
    for (size_t i = 0; i < n; ++i) hex += "0123456789abcdef"[p[i] >> 4], hex += "0123456789abcdef"[p[i] & 15];
    return hex;
}

std::vector<uint8_t> sha256(const std::filesystem::path& file) {
    int status = -1;
    const std::string out = test_support::command_output("sha256sum '" + file.string() + "'", status);
    EXPECT_EQ(status, 0);
    std::vector<uint8_t> digest;
    for (size_t i = 0; i + 1 < 64 && i + 1 < out.size(); i += 2)
        digest.push_back(static_cast<uint8_t>(std::stoul(out.substr(i, 2), nullptr, 16)));
    return digest;
}

class HcryptTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> input(70000);
        for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
        test_support::write_bytes(in(), input);
        test_support::write_text(dir / "k.key", "key1 " + k_key256 + "\n");
    }
    std::string in() const { return (dir / "in.rbf").string(); }
    std::string out() const { return (dir / "out.rbfe").string(); }
    std::vector<std::string> argv(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> a{hcrypt(), "-e", "--keyfile=" + (dir / "k.key").string(), "--keyname=key1"};
        a.insert(a.end(), extra.begin(), extra.end());
        a.insert(a.end(), {"-b", in(), "-b", out()});
        return a;
    }
    // Decrypts the output's body with openssl under `key` from its IV.
    std::vector<uint8_t> decrypted(const std::string& key) const {
        const std::vector<uint8_t> sealed = test_support::read_bytes(out());
        EXPECT_GE(sealed.size(), 60u);
        test_support::write_bytes(dir / "body.bin", std::vector<uint8_t>(sealed.begin() + 60, sealed.end()));
        int status = -1;
        test_support::command_output("openssl enc -d -aes-" + std::to_string(key.size() * 4) + "-ctr -K " + key +
                                         " -iv " + hex_of(sealed.data() + 44, 16) + " -in '" +
                                         (dir / "body.bin").string() + "' -out '" + (dir / "plain.bin").string() +
                                         "'",
                                     status);
        EXPECT_EQ(status, 0);
        return test_support::read_bytes(dir / "plain.bin");
    }
    test_support::TempDir dir;
};

}  // namespace

// The output is the magic, the flags word, the lock file's SHA-256 (zeros
// without one), the IV and the input in AES-CTR; <base>.hlk holds the
// output's SHA-256. Keys of 128 and 256 bits.
TEST_F(HcryptTool, OutputDecryptsToTheInputAndTheLockFileHashesIt) {
    test_support::write_bytes(dir / "lock.rbfe", {1, 2, 3});
    struct CASE {
        const char* name;
        std::string key;
        std::vector<std::string> extra;
        uint32_t flags;
        bool locked;
    };
    const CASE cases[] = {
        {"plain", k_key256, {}, 0, false},
        {"battery, lockto, options", k_key128,
         {"--lockto=" + (dir / "lock.rbfe").string(), "--keystore=battery", "--no-pr=1", "--lock-battery-key=3",
          "--secure=3"},
         1u | 2u | (1u << 2) | (3u << 20) | (1u << 22), true},
    };
    const std::vector<uint8_t> input = test_support::read_bytes(in());
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_text(dir / "k.key", "key1 " + c.key + "\n");
        std::filesystem::remove(out());
        std::filesystem::remove(dir / "out.hlk");
        ASSERT_EQ(thr_run_argv(argv(c.extra), ""), 0);
        const std::vector<uint8_t> sealed = test_support::read_bytes(out());
        ASSERT_EQ(sealed.size(), 60 + input.size());
        EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 8), "HCRYPT01");
        EXPECT_EQ(uint32_t(sealed[8]) | uint32_t(sealed[9]) << 8 | uint32_t(sealed[10]) << 16 |
                      uint32_t(sealed[11]) << 24,
                  c.flags);
        const std::vector<uint8_t> lock_hash(sealed.begin() + 12, sealed.begin() + 44);
        EXPECT_EQ(lock_hash, c.locked ? sha256(dir / "lock.rbfe") : std::vector<uint8_t>(32, 0));
        EXPECT_EQ(decrypted(c.key), input);
        EXPECT_EQ(test_support::read_bytes(dir / "out.hlk"), sha256(out()));
    }
}

// 2 for a command line outside the tool's switches, 4 for a bad key file,
// 3 for files that cannot be read or written (no output is left).
TEST_F(HcryptTool, ExitStatusNamesTheFailure) {
    const std::string key = "--keyfile=" + (dir / "k.key").string();
    const std::string missing_dir_out = (dir / "no" / "out.rbfe").string();
    struct CASE {
        const char* name;
        std::vector<std::string> argv;
        const char* key_text;
        int status;
    };
    const CASE cases[] = {
        {"unknown switch", argv({"--fast"}), nullptr, 2},
        {"no -e", {hcrypt(), key, "--keyname=key1", "-b", in(), "-b", out()}, nullptr, 2},
        {"one -b", {hcrypt(), "-e", key, "--keyname=key1", "-b", in()}, nullptr, 2},
        {"no key name", {hcrypt(), "-e", key, "-b", in(), "-b", out()}, nullptr, 2},
        {"option 4", argv({"--no-jtag=4"}), nullptr, 2},
        {"secure 1", argv({"--secure=1"}), nullptr, 2},
        {"other key name", argv(), "key2 00112233445566778899aabbccddeeff\n", 4},
        {"31 digits", argv(), "key1 00112233445566778899aabbccddeef\n", 4},
        {"48 digits", argv(), "key1 00112233445566778899aabbccddeeff0011223344556677\n", 4},
        {"not hex", argv(), "key1 0011223344556677889XaabbccddeefF\n", 4},
        {"two lines", argv(), "key1 00112233445566778899aabbccddeeff\nkey2 x\n", 4},
        {"missing key file", {hcrypt(), "-e", "--keyfile=" + (dir / "none.key").string(), "--keyname=key1", "-b",
                              in(), "-b", out()}, nullptr, 4},
        {"missing input", {hcrypt(), "-e", key, "--keyname=key1", "-b", (dir / "none.rbf").string(), "-b", out()},
         nullptr, 3},
        {"output folder missing", {hcrypt(), "-e", key, "--keyname=key1", "-b", in(), "-b", missing_dir_out},
         nullptr, 3},
        {"missing lock file", argv({"--lockto=" + (dir / "none.rbfe").string()}), nullptr, 3},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_text(dir / "k.key", c.key_text != nullptr ? c.key_text : "key1 " + k_key128 + "\n");
        EXPECT_EQ(thr_run_argv(c.argv, ""), c.status);
        EXPECT_FALSE(std::filesystem::exists(out()));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.hlk"));
    }
}

// The tool creates its output and its lock file exclusively, without
// following a link: a name that holds anything already (a link to another
// file, a file of someone else's) is refused with 3, the thing there and
// what a link points at stay as they were, and no output is left.
TEST_F(HcryptTool, RefusesOutputNamesThatHoldAnything) {
    const std::filesystem::path victim = dir / "victim.bin";
    const std::filesystem::path hlk = dir / "out.hlk";
    struct CASE {
        const char* name;
        std::filesystem::path planted;
        bool link;
    };
    const CASE cases[] = {
        {"link at the output", out(), true},
        {"file at the output", out(), false},
        {"link at the lock file", hlk, true},
        {"file at the lock file", hlk, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_text(victim, "victim");
        ::chmod(victim.c_str(), 0600);
        if (c.link)
            std::filesystem::create_symlink(victim, c.planted);
        else
            test_support::write_text(c.planted, "planted");
        EXPECT_EQ(thr_run_argv(argv(), ""), 3);
        EXPECT_EQ(test_support::read_text(victim), "victim");
        struct stat info {};
        ASSERT_EQ(::stat(victim.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(std::filesystem::is_symlink(c.planted), c.link);
        if (!c.link) {
            EXPECT_EQ(test_support::read_text(c.planted), "planted");
        }
        // The other name of the pair is not left behind either.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(c.planted == hlk ? std::filesystem::path(out()) : hlk)));
        std::filesystem::remove(c.planted);
    }
}

// In regression-test mode the tool logs its arguments and the key file's
// mode and obeys a forced exit status, signal or missing output; outside
// it the same environment changes nothing.
TEST_F(HcryptTool, TestSwitchesOnlyInRegressionTestMode) {
    const std::string log = (dir / "log.txt").string();
    test_support::ScopedEnv log_env("HCRYPT_TEST_LOG", log);
    {
        test_support::ScopedEnv off("VELLUM_REGTEST", "0");
        test_support::ScopedEnv exit_env("HCRYPT_TEST_EXIT", "5");
        test_support::ScopedEnv signal_env("HCRYPT_TEST_SIGNAL", "9");
        EXPECT_EQ(thr_run_argv(argv(), ""), 0);
        EXPECT_TRUE(std::filesystem::exists(out()));
        EXPECT_FALSE(std::filesystem::exists(log));
        std::filesystem::remove(out());
    }
    test_support::ScopedEnv on("VELLUM_REGTEST", "1");
    ::chmod((dir / "k.key").c_str(), 0640);
    struct CASE {
        const char* name;
        const char* variable;
        const char* value;
        int status;
    };
    const CASE cases[] = {
        {"exit", "HCRYPT_TEST_EXIT", "3", 3},
        {"signal", "HCRYPT_TEST_SIGNAL", "9", 128 + 9},
        {"no output", "HCRYPT_TEST_NO_OUTPUT", "1", 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log);
        test_support::ScopedEnv env(c.variable, c.value);
        EXPECT_EQ(thr_run_argv(argv({"--no-config=2"}), ""), c.status);
        EXPECT_FALSE(std::filesystem::exists(out()));
        std::string expected;
        for (const std::string& a : argv({"--no-config=2"})) expected += "arg " + a + "\n";
        EXPECT_EQ(test_support::read_text(log), expected + "keyfile-mode 0640\nend\n");
    }
}

}  // namespace hcrypt_test
