// The bitstream signature of a signed raw binary file, checked from the
// written file alone by tools/rbfmac.py (Python's hmac, no code of vellum):
// brenna signs TESKARD1's design with the key chain it carries and a
// private key, and the checker recomputes the keyed hash over the bytes
// docs/pybridge.md names and finds it in its place. A file whose signed
// bytes changed, or a check with another key, fails.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "kvt/brenna_run.h"
#include "kvt/kvt_sweep_files.h"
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

TEST(E2eSignature, TheSignatureOfASignedRawBinaryIsCheckedFromTheFile) {
    test_support::TempDir temp;
    const fs::path dir = temp.path();
    // TESKARD1's design as the image assembler reads it, with the signing
    // key chain it carries.
    BITASM_FEATURES features;
    features.info.bools = {{"cvp_capable", false}, {"hps_present", false}};
    features.info.byte_vectors["device_design_hky"] = kvt_sweep_files::hky_file(48, 7);
    std::vector<uint8_t> sof;
    ASSERT_TRUE(BITASM_MGR::make_sof_file_bytes("TESKARD1", &features, sof));
    test_support::write_bytes(dir / "signed.sof", sof);
    int status = 0;
    const std::string made = test_support::command_output(
        "cd " + brenna_run::quote(dir.string()) +
            " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out s.pem 2>&1"
            " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out other.pem 2>&1",
        status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << made;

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

}  // namespace e2e_signature_test
