// End-to-end certificate and key-file roads of the built brenna: an
// attestation root file from "root.cer;int.der" (certificates made by the
// openssl command, the file judged with openssl and cmp), and a key file
// that cannot be used, which stops the output with 20399 and exit 1; an
// encrypted raw binary that openssl decrypts to the plain one.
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

// SYNROAD encrypts in AES-CTR mode 1: the encrypted raw binary holds the
// plain one's clear frames, then one frame that openssl decrypts (under the
// key file's key and the fixed IV of regression-test mode, zero-padded to a
// counter block) to the rest of the plain raw binary and the 136-bit filler
// of one bits. The IV is built on the raw road as on the page writer's.
TEST_F(E2eSecurity, EncryptedRawBinaryDecryptsToThePlainOne) {
    test_support::ScopedEnv regtest("VELLUM_REGTEST", "1");
    const std::string fixed_iv =
        "PGMIO_FIXED_LDWLW_ICV = 4660\nPGMIO_FIXED_LDWHW_ICV = 22136\n"
        "PGMIO_FIXED_HDWLW_ICV = 39612\nPGMIO_FIXED_HDWHW_ICV = 57072\n";
    fs::copy_file(brenna_run::sample("synroad.sof"), m_dir.path() / "s.sof");
    test_support::write_text(m_dir.path() / "k.key", "# design key\nk1 000102030405060708090a0b0c0d0e0f\n");
    const RUN plain = brenna_run::run(m_dir.path(), m_scratch, {"-c", "s.sof", "plain.rbf"}, fixed_iv);
    ASSERT_EQ(plain.code, 0) << plain.out << plain.err;
    const RUN r = brenna_run::run(m_dir.path(), m_scratch,
                                  {"-c", "s.sof", "out.rbf", "-o", "encryption=on", "-o", "key_file1=k.key", "-o",
                                   "key1=k1"},
                                  fixed_iv);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("Info (20397): Created Raw Binary File file"));

    const std::vector<uint8_t> clear = test_support::read_bytes(m_dir.path() / "plain.rbf");
    const std::vector<uint8_t> sealed = test_support::read_bytes(m_dir.path() / "out.rbf");
    constexpr size_t k_filler = 136 / 8;
    ASSERT_EQ(sealed.size(), clear.size() + k_filler);
    size_t n_clear = 0;
    while (n_clear < clear.size() && clear[n_clear] == sealed[n_clear]) ++n_clear;
    ASSERT_GT(n_clear, 0u);
    ASSERT_LT(n_clear, clear.size());
    test_support::write_bytes(m_dir.path() / "sealed.bin",
                              std::vector<uint8_t>(sealed.begin() + std::ptrdiff_t(n_clear), sealed.end()));
    std::vector<uint8_t> expected(clear.begin() + std::ptrdiff_t(n_clear), clear.end());
    expected.insert(expected.end(), k_filler, 0xFF);
    test_support::write_bytes(m_dir.path() / "expected.bin", expected);
    // IV words 0x56781234, 0xDEF09ABC, least significant byte first.
    ASSERT_EQ(shell("openssl enc -d -aes-128-ctr -nopad -K 000102030405060708090a0b0c0d0e0f "
                    "-iv 34127856BC9AF0DE0000000000000000 -in sealed.bin -out opened.bin && "
                    "cmp opened.bin expected.bin"),
              0)
        << m_shell_out;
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
