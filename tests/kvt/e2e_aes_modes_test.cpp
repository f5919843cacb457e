// Every AES mode the library encrypts in: brenna writes a design's raw
// binary plain and encrypted (a fresh random IV, no test mode), the
// counter or chaining block is read from the encrypted file's own IV place
// by tools/ivblock.py (docs/aesengine.md), and `openssl enc -d` with the
// key file's text decrypts the sealed frame into the plain file's bytes
// after the clear frames and the mode's filler of ones. A block one bit off
// does not. Each announces its encryption in option 72 of its option frame. The internal-flash family's mode has no IV place: its request
// is refused and nothing is written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_device_sweep.h"
#include "support/test_support.h"

namespace e2e_aes_modes_test {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

const char* const k_key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::string shell(const std::string& command, int& code) {
    int status = 0;
    const std::string out = test_support::command_output(command + " 2>&1", status);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

struct MODE_CASE {
    const char* name;
    std::string device;
    std::string sample;  // a shipped sample, or "" for a design of the device
    uint64_t zero_tail;  // the design's zero bytes at its end
    size_t clear;        // the clear frames' bytes at the start of the file
    const char* cipher;  // openssl's name of the mode
    size_t filler;       // bytes of ones sealed behind the plain frames
    size_t option72;     // the first bit of option 72 in the option frame
};

// The 8 bits of option 72 from `bit` of the raw binary's option frame
// (bit b is bit b mod 8 of byte b div 8).
unsigned option72(const BYTES& file, size_t bit) {
    unsigned value = 0;
    for (size_t i = 0; i < 8; ++i) value |= unsigned(file.at((bit + i) / 8) >> ((bit + i) % 8) & 1u) << i;
    return value;
}

TEST(E2eAesModes, EachModeDecryptsWithTheBlockOfItsIvPlace) {
    const std::vector<MODE_CASE> cases = {
        // OSPEL (AES mode 1): its last frame's error-detection patch line
        // must be free, so the design's end is zero.
        {"mode 1, CTR", "OSPELD1", "", 32, 93, "-aes-256-ctr", 17, 178},
        {"mode 2, CBC", "DRUVAND1", "", 0, 40, "-aes-256-cbc", 17, 160},
        // The IV option map folds option bits into the counter block.
        {"mode 3, CTR", "SYNPRORM", "synprorm_base.sof", 0, 156, "-aes-256-ctr", 32, 292},
    };
    for (const MODE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const fs::path key = dir.path() / "k.key";
        test_support::write_text(key, std::string("k1 ") + k_key + "\n");
        const fs::path design = c.sample.empty() ? dir.path() / "d.sof" : fs::path(brenna_run::sample(c.sample));
        if (c.sample.empty()) {
            ASSERT_EQ(kvt_device_sweep::write_container(ZOD_AVOICE_INDEX::lookup_device(c.device), design, "sof",
                                                        c.zero_tail),
                      "");
        }
        const fs::path plain = dir.path() / "plain.rbf";
        const fs::path sealed = dir.path() / "sealed.rbf";
        ASSERT_EQ(kvt_run_in_process({"-c", design.string(), plain.string()}).code, 0);
        ASSERT_EQ(kvt_run_in_process({"-c", design.string(), sealed.string(), "-o", "encryption=on", "-o",
                                      "key_file1=" + key.string(), "-o", "key1=k1"})
                      .code,
                  0);
        const BYTES p = test_support::read_bytes(plain);
        const BYTES e = test_support::read_bytes(sealed);
        ASSERT_EQ(e.size(), p.size() + c.filler);
        ASSERT_GT(p.size(), c.clear + 16);
        // Option 72 announces the encryption in the option frame: 0 in the
        // sealed file, all ones in the plain one.
        EXPECT_EQ(option72(e, c.option72), 0u);
        EXPECT_EQ(option72(p, c.option72), 0xFFu);

        int code = 0;
        std::string block = shell("/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/ivblock.py") + " " +
                                      c.device + " " + brenna_run::quote(sealed.string()),
                                  code);
        ASSERT_EQ(code, 0) << block;
        block = block.substr(0, block.find('\n'));
        ASSERT_EQ(block.size(), 32u) << block;

        // The sealed frame's whole blocks: the plain frames, then ones.
        const size_t n = (e.size() - c.clear) / 16 * 16;
        test_support::write_bytes(dir.path() / "cipher.bin", BYTES(e.begin() + long(c.clear), e.begin() + long(c.clear + n)));
        BYTES expected(p.begin() + long(c.clear), p.end());
        expected.resize(n, 0xFF);
        auto open = [&](const std::string& iv) {
            int status = 0;
            const std::string out = shell("cd " + brenna_run::quote(dir.path().string()) + " && openssl enc -d " +
                                              c.cipher + " -nopad -K " + k_key + " -iv " + iv +
                                              " -in cipher.bin -out opened.bin",
                                          status);
            EXPECT_EQ(status, 0) << out;
            return test_support::read_bytes(dir.path() / "opened.bin");
        };
        EXPECT_EQ(open(block), expected) << "block " << block;
        // A block one bit off opens the frame into other bytes.
        std::string off = block;
        off[1] = off[1] == '0' ? '1' : '0';
        EXPECT_NE(open(off), expected);
    }
}

// The internal-flash family (AES mode 4) has no frame builder in the
// conversion, so no option frame to keep its IV: an encrypted raw binary is
// refused by the check, by that fact of the device, before anything is
// written.
TEST(E2eAesModes, InternalFlashFamilyIsRefusedWithoutAnIvPlace) {
    test_support::TempDir dir;
    const fs::path key = dir.path() / "k.key";
    test_support::write_text(key, "k1 000102030405060708090a0b0c0d0e0f\n");
    const fs::path design = dir.path() / "d.sof";
    ASSERT_EQ(kvt_device_sweep::write_container(ZOD_AVOICE_INDEX::lookup_device("SYNMRW"), design, "sof"), "");
    const fs::path out = dir.path() / "sealed.rbf";
    MSG_RECORDER recorder;
    const KVT_IN_PROCESS_RUN run = kvt_run_in_process(
        {"-c", design.string(), out.string(), "-o", "encryption=on", "-o", "key_file1=" + key.string(), "-o", "key1=k1"});
    EXPECT_EQ(run.code, 1);
    ASSERT_FALSE(recorder.records().empty());
    EXPECT_EQ(recorder.records().front().severity, MSG_SEVERITY::ERROR);
    EXPECT_EQ(recorder.records().front().id, 19516u);
    EXPECT_EQ(recorder.records().front().text,
              "Detected Velthar settings error: Option \"encryption\" of output file \"sealed.rbf\" is not carried "
              "out for device SYNMRW: the device keeps no initialisation vector in its bitstream, so an encrypted "
              "bitstream could not be decrypted.");
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace e2e_aes_modes_test
