// The bitstream signature of a signed raw binary file, checked from the
// written file alone by tools/rbfmac.py (Python's hmac, no code of vellum):
// brenna signs TESKARD1's design with the key chain it carries and a
// private key, and the checker recomputes the keyed hash over the bytes
// docs/pybridge.md names and finds it in its place. A file whose signed
// bytes changed, or a check with another key, fails; a signed file the
// checker cannot read (raw programming data in the other bit order or with
// relative pointers, an upgrade image) is refused with the reason.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/e2e_device_sof.h"
#include "kvt_cmd_test_access.h"
#include "support/test_support.h"

namespace e2e_signature_test {

namespace fs = std::filesystem;

std::string checker(const fs::path& pem, const fs::path& rbf, int& status) {
    return test_support::command_output("/usr/bin/python3 " +
                                            brenna_run::quote(VELLUM_SOURCE_DIR "/tools/rbfmac.py") + " " +
                                            brenna_run::quote(pem.string()) + " " + brenna_run::quote(rbf.string()) +
                                            " 2>&1",
                                        status);
}

// A folder with TESKARD1's design as the image assembler reads it, with the
// signing key chain it carries (signed.sof), and two private keys (s.pem,
// other.pem).
class E2eSignature : public testing::Test {
protected:
    void SetUp() override {
        e2e_device_sof::write_signed_design_sof(dir / "signed.sof");
        int status = 0;
        const std::string made = test_support::command_output(
            "cd " + brenna_run::quote(dir.string()) +
                " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out s.pem 2>&1"
                " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out other.pem 2>&1",
            status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << made;
    }

    test_support::TempDir m_temp;
    const fs::path dir = m_temp.path();
};

TEST_F(E2eSignature, TheSignatureOfASignedRawBinaryIsCheckedFromTheFile) {
    int status = 0;
    const KVT_IN_PROCESS_RUN run =
        kvt_run_in_process_in(dir, {"-c", "signed.sof", "o.rbf", "-o", "signing=SIGNING_ECDSA256", "-o",
                                    "bitstream_signing_pem_file=s.pem"});
    ASSERT_EQ(run.code, 0) << run.internal_error;
    const KVT_IN_PROCESS_RUN plain = kvt_run_in_process_in(dir, {"-c", "signed.sof", "u.rbf", "-o", "sign_later=on"});
    ASSERT_EQ(plain.code, 0) << plain.internal_error;
    const std::vector<uint8_t> signed_bytes = test_support::read_bytes(dir / "o.rbf");
    const std::vector<uint8_t> unsigned_bytes = test_support::read_bytes(dir / "u.rbf");
    ASSERT_EQ(signed_bytes.size(), unsigned_bytes.size());
    ASSERT_NE(signed_bytes, unsigned_bytes);

    std::string out = checker(dir / "s.pem", dir / "o.rbf", status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // The unsigned file, the file with one signed byte changed, and the
    // signed file checked with another key all fail.
    out = checker(dir / "s.pem", dir / "u.rbf", status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    out = checker(dir / "other.pem", dir / "o.rbf", status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    std::vector<uint8_t> changed = signed_bytes;
    changed.back() ^= 0x01;
    test_support::write_bytes(dir / "changed.rbf", changed);
    out = checker(dir / "s.pem", dir / "changed.rbf", status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
}

// What the checker answers for each signed file brenna writes of the
// design: the files it reads hold (or, changed after the signature, do
// not), and for the others it says why it cannot read them (exit 2), as
// tools/rbfmac.py and docs/pybridge.md list them.
TEST_F(E2eSignature, TheCheckerSaysWhichSignedFilesItReadsAndWhyNotTheOthers) {
    int status = 0;
    const std::string bit_order =
        "rbfmac.py: the file starts with a firmware descriptor in the other bit order: raw programming data written "
        "with bitswap off (the default); the check reads them written with -o bitswap=on -o use_relative=off\n";
    const std::string relative =
        "rbfmac.py: the main-image pointers are relative, as in raw programming data written with use_relative on "
        "(the default), which were written after the signature; the check reads them written with -o bitswap=on "
        "-o use_relative=off\n";
    struct CASE {
        const char* file;
        std::vector<std::string> options;
        int exit;
        std::string answer;
    };
    const CASE cases[] = {
        {"o.rbf", {}, 0, "signature holds\n"},
        {"held.rpd", {"bitswap=on", "use_relative=off"}, 0, "signature holds\n"},
        {"puf.rpd", {"bitswap=on", "use_relative=off", "puf_s_addr=0x200000"}, 1, "signature does not hold\n"},
        {"default.rpd", {}, 2, bit_order},
        {"absolute.rpd", {"use_relative=off"}, 2, bit_order},
        {"relative.rpd", {"bitswap=on"}, 2, relative},
        {"upgrade.rpd", {"bitswap=on", "rsu_upgrade=on"}, 2,
         "rbfmac.py: the file starts with a descriptor of size 0, as an upgrade image (-o rsu_upgrade=on) starts with "
         "its remote-update firmware: the check reads no upgrade image\n"},
        {"o.hexout", {}, 2, "rbfmac.py: the file does not start with a firmware descriptor\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"-c", "signed.sof", c.file, "-o", "signing=SIGNING_ECDSA256", "-o",
                                         "bitstream_signing_pem_file=s.pem"};
        for (const std::string& option : c.options) args.insert(args.end(), {"-o", option});
        const KVT_IN_PROCESS_RUN run = kvt_run_in_process_in(dir, args);
        ASSERT_EQ(run.code, 0) << run.internal_error;
        const std::string out = checker(dir / "s.pem", dir / c.file, status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit) << out;
        EXPECT_EQ(out, c.answer);
    }
}

// A key or signed file the checker cannot open is one line naming the file
// and the reason, exit 2 (old code: a Python traceback).
TEST(E2eSignatureChecker, AFileItCannotOpenIsOneLineNamingIt) {
    const test_support::TempDir temp;
    const fs::path pem = temp.path() / "k.pem";
    const fs::path rbf = temp.path() / "o.rbf";
    test_support::write_text(pem, "key");
    test_support::write_bytes(rbf, std::vector<uint8_t>(16, 0));
    const fs::path none = temp.path() / "none";
    const struct {
        const char* name;
        fs::path pem;
        fs::path rbf;
        std::string answer;
    } cases[] = {
        {"no key file", none, rbf, "rbfmac.py: " + none.string() + ": No such file or directory\n"},
        {"no signed file", pem, none, "rbfmac.py: " + none.string() + ": No such file or directory\n"},
        {"a folder for the signed file", pem, temp.path(), "rbfmac.py: " + temp.path().string() + ": Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        EXPECT_EQ(checker(c.pem, c.rbf, status), c.answer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    }
}

}  // namespace e2e_signature_test
