// Outputs that carry key or fuse bits are readable by their owner only, on
// every road brenna writes them: the STAPL text, byte code and SVF of a
// key-programming chain, the STAPL text of key and fuse files, the
// key-programming file, an AES root-key certificate, a service root key's
// certificate that carries entropy and a provisioning image. Each is written over an earlier world-readable file of its name
// under the creation mask 022, which must not leave the new file readable
// by others; an output without secrets keeps the earlier file's mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hekfile/hekfile.h"
#include "kvt/brenna_run.h"
#include "kvt/kvt_sweep_files.h"
#include "support/test_support.h"

namespace e2e_owner_only_test {

namespace fs = std::filesystem;
using brenna_run::RUN;
using testing::HasSubstr;

using kvt_sweep_files::hky_file;

// The service root key's 32 entropy bytes.
const char* const k_entropy = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

unsigned mode_of(const fs::path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0 ? (info.st_mode & 07777u) : 0u;
}

class E2eOwnerOnly : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_scratch);
        m_mask = ::umask(022);
        test_support::write_text(m_dir.path() / "k.key", "k1 00112233445566778899aabbccddeef1\n");
        test_support::write_bytes(m_dir.path() / "a.hky", hky_file(48, 0x21));
        test_support::write_bytes(m_dir.path() / "b.hky", hky_file(48, 0x47));
        test_support::write_text(m_dir.path() / "f.fuse", "board_id = 0xA5\n");
        const std::vector<uint8_t> key(32, 0x5C);
        ASSERT_TRUE(hekfile::write_file((m_dir.path() / "root.hek").string(), key.data(), key.size(), "secret", 1000));
        for (const char* sample : {"mk.ekp", "synmrw.pof", "synroad.sof"})
            fs::copy_file(brenna_run::sample(sample), m_dir.path() / sample);
    }
    void TearDown() override { ::umask(m_mask); }

    RUN brenna(const std::vector<std::string>& args) { return brenna_run::run(m_dir.path(), m_scratch, args); }

    // An earlier file at `name` that everybody may read.
    void earlier(const std::string& name) {
        test_support::write_text(m_dir.path() / name, "earlier");
        fs::permissions(m_dir.path() / name, fs::perms(0644));
        ASSERT_EQ(mode_of(m_dir.path() / name), 0644u);
    }

    test_support::TempDir m_dir;
    test_support::TempDir m_scratch_owner;
    fs::path m_scratch = m_scratch_owner.path() / "scratch";
    mode_t m_mask = 022;
};

TEST_F(E2eOwnerOnly, KeyAndFuseOutputsReplaceAReadableFileWithAnOwnerOnlyOne) {
    struct CASE {
        const char* name;
        std::vector<std::string> args;
        const char* output;
    };
    const std::vector<CASE> cases = {
        {"STAPL text of a key-programming file", {"-c", "mk.ekp", "k.jam"}, "k.jam"},
        {"byte code of a key-programming file", {"-c", "mk.ekp", "k.jbc"}, "k.jbc"},
        {"SVF of a key-programming file", {"-c", "mk.ekp", "k.svf"}, "k.svf"},
        {"STAPL text of signing-key files", {"-c", "a.hky;b.hky", "h.jam", "-o", "device=ORVELTARND1"}, "h.jam"},
        {"byte code of signing-key files", {"-c", "a.hky;b.hky", "h.jbc", "-o", "device=ORVELTARND1"}, "h.jbc"},
        {"STAPL text of a fuse file", {"-c", "f.fuse", "f.jam", "-o", "device=ORVELTARND1"}, "f.jam"},
        {"key-programming file", {"-c", "synmrw.pof", "m.ekp", "-o", "key_file1=k.key", "-o", "key1=k1"}, "m.ekp"},
        {"AES root-key certificate",
         {"--ccert", "a.ccert", "-o", "ccert_type=BBRAM_AES_KEY", "-o", "hek_file=root.hek", "-o", "password=secret"},
         "a.ccert"},
        {"provisioning image",
         {"--provision_image", "p.rbf", "-o", "device=ORVELTARND1", "-o", "provision_fuse_file=f.fuse", "-o",
          "provision_hky_file=a.hky;b.hky"},
         "p.rbf"},
        {"service root key certificate with entropy",
         {"--ccert", "s.ccert", "-o", "ccert_type=PROV_SERVICE_ROOT_KEY", "-o", std::string("entropy=") + k_entropy},
         "s.ccert"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        earlier(c.output);
        const RUN r = brenna(c.args);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        // The receipt: 20397, or 210118 where the key-programming road posts its own.
        EXPECT_THAT(r.out + r.err, testing::ContainsRegex("\\((20397|210118)\\): Created "));
        EXPECT_NE(test_support::read_text(m_dir.path() / c.output), "earlier");
        EXPECT_EQ(mode_of(m_dir.path() / c.output), 0600u);
    }
}

// The entropy of the service root key is left out of a saved settings file
// (warning 22745), as the passphrases are: the file is world-readable.
TEST_F(E2eOwnerOnly, SavedSettingsFilesHoldNoEntropy) {
    struct CASE {
        const char* name;
        std::vector<std::string> args;
        const char* option;
    };
    const std::vector<CASE> cases = {
        {"compact certificate",
         {"--ccert", "s.ccert", "-o", "ccert_type=PROV_SERVICE_ROOT_KEY", "-o", std::string("entropy=") + k_entropy},
         "entropy"},
        {"provisioning image",
         {"--provision_image", "p.rbf", "-o", "device=ORVELTARND1", "-o", "provision_fuse_file=f.fuse", "-o",
          "provision_service_root_key=on", "-o", std::string("provision_entropy=") + k_entropy},
         "provision_entropy"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--save", "s.kvt"});
        const RUN r = brenna(args);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_THAT(r.out + r.err, HasSubstr("Warning (22745): The value of option \"" + std::string(c.option) +
                                             "\" is a secret and was left out of settings file " +
                                             fs::weakly_canonical(m_dir.path() / "s.kvt").string()));
        const std::string saved = test_support::read_text(m_dir.path() / "s.kvt");
        EXPECT_FALSE(saved.empty());
        EXPECT_THAT(saved, testing::Not(HasSubstr(k_entropy)));
        fs::remove(m_dir.path() / "s.kvt");
    }
}

// The configuration bitstream of an SRAM device carries no key: its files
// keep the mode of the file they replace.
TEST_F(E2eOwnerOnly, OutputsWithoutSecretsKeepTheReplacedFilesMode) {
    for (const char* output : {"s.jam", "s.svf", "s.rbf"}) {
        SCOPED_TRACE(output);
        earlier(output);
        const RUN r = brenna({"-c", "synroad.sof", output});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(test_support::read_text(m_dir.path() / output), "earlier");
        EXPECT_EQ(mode_of(m_dir.path() / output), 0644u);
    }
}

}  // namespace e2e_owner_only_test
