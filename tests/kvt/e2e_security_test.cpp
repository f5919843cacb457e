// End-to-end certificate and key-file roads of the built brenna: an
// attestation root file from "root.cer;int.der" (certificates made by the
// openssl command, the file judged with openssl and cmp), and a key file
// that cannot be used, which stops the output with 20399 and exit 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "support/test_support.h"

using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;

class E2eSecurity : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(m_scratch); }

    RUN brenna(const std::vector<std::string>& args) { return brenna_run::run(m_dir.path(), m_scratch, args); }

    int shell(const std::string& command) {
        int status = 0;
        m_shell_out = test_support::command_output(
            "cd " + brenna_run::quote(m_dir.path().string()) + " && " + command + " 2>&1", status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test_support::TempDir m_dir;
    test_support::TempDir m_scratch_owner;
    fs::path m_scratch = m_scratch_owner.path() / "scratch";
    std::string m_shell_out;
};

TEST_F(E2eSecurity, CertificateListBecomesAnAttestationRootFile) {
    ASSERT_EQ(shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem && "
                    "openssl req -x509 -new -key k.pem -subj /CN=Root -days 2 -out root.cer && "
                    "openssl req -x509 -new -key k.pem -subj /CN=Kovar:X:PU:Y -days 2 -outform DER -out int.der && "
                    "openssl x509 -in root.cer -outform DER -out root.der"),
              0)
        << m_shell_out;
    const RUN r = brenna({"-c", "root.cer;int.der", "out.bin"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("20397"));
    // Header (flag set: the intermediate carries a device key), the root's
    // hash, then the two DER blocks as openssl writes them.
    ASSERT_EQ(shell("head -c 2 out.bin | od -An -tx1 | tr -d ' \\n'"), 0);
    EXPECT_EQ(m_shell_out, "0000");
    ASSERT_EQ(shell("head -c 4 out.bin | tail -c 2 | od -An -tx1 | tr -d ' \\n'"), 0);
    EXPECT_EQ(m_shell_out, "0100");
    ASSERT_EQ(shell("test \"$(head -c 64 out.bin | tail -c 48 | od -An -tx1 | tr -d ' \\n')\" = "
                    "\"$(sha384sum root.der | cut -c1-96)\""),
              0);
    ASSERT_EQ(shell("cat root.der int.der > blocks && tail -c +65 out.bin | cmp - blocks"), 0) << m_shell_out;
}

TEST_F(E2eSecurity, AKeyFileThatCannotBeUsedExitsOneWith20399) {
    fs::copy_file(brenna_run::sample("synroad.sof"), m_dir.path() / "s.sof");
    test_support::write_text(m_dir.path() / "k.key", "k1 0011223344\n");
    const RUN r = brenna({"-c", "s.sof", "out.rbf", "-o", "encryption=on", "-o", "key_file1=k.key", "-o", "key1=k1"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err,
                HasSubstr("Error (20399): Failed to parse KEY file " +
                          fs::weakly_canonical(m_dir.path()).string() +
                          "/k.key. The key has 10 hexadecimal digits; the device's key takes 32."));
    EXPECT_FALSE(fs::exists(m_dir.path() / "out.rbf"));
}

}  // namespace
