// End-to-end certificate and key-file roads of the built brenna: an
// attestation root file from "root.cer;int.der" (certificates made by the
// openssl command, the file judged with openssl and cmp), and a key file
// that cannot be used, which stops the output with 20399 and exit 1; the
// element kinds that encrypt (AES-CTR under the option-bit IV, hcrypt),
// judged with openssl, and the refusal of a device that cannot or whose
// file would not keep its IV, in regression-test mode with the fixed IV.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/e2e_device_sof.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "support/test_support.h"

namespace e2e_security_test {

using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;

// What brenna says first in every run in regression-test mode.
const std::string k_regression_test_mode_notice =
    "Warning (291001): Regression-test mode is on (environment variable VELLUM_REGTEST): the test switches of "
    "the settings file and of the environment take effect, among them fixed initialization vectors for "
    "encrypted outputs, and discontinued configuration devices are accepted. Unset VELLUM_REGTEST outside "
    "regression tests.\n";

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

    // The certificate-list form: its 16-bit length word is the file's size,
    // then a zero word, the root's hash and the same DER blocks.
    const RUN list = brenna({"-c", "root.cer;int.der", "out.certs"});
    EXPECT_EQ(list.code, 0) << list.out << list.err;
    EXPECT_THAT(list.out + list.err, HasSubstr("20397"));
    ASSERT_EQ(shell("test \"$(head -c 2 out.certs | od -An -tu2 --endian=little | tr -d ' ')\" = "
                    "\"$(stat -c %s out.certs)\" && "
                    "test \"$(head -c 4 out.certs | tail -c 2 | od -An -tx1 | tr -d ' \\n')\" = 0000 && "
                    "test \"$(head -c 52 out.certs | tail -c 48 | od -An -tx1 | tr -d ' \\n')\" = "
                    "\"$(sha384sum root.der | cut -c1-96)\" && tail -c +53 out.certs | cmp - blocks"),
              0)
        << m_shell_out;
}

TEST_F(E2eSecurity, AKeyFileThatCannotBeUsedExitsOneWith20399) {
    fs::copy_file(brenna_run::sample("synprorm_base.sof"), m_dir.path() / "s.sof");
    test_support::write_text(m_dir.path() / "k.key", "k1 0011223344\n");
    const RUN r = brenna({"-c", "s.sof", "out.rbf", "-o", "encryption=on", "-o", "key_file1=k.key", "-o", "key1=k1"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err,
                HasSubstr("Error (20399): Failed to parse KEY file " +
                          fs::weakly_canonical(m_dir.path()).string() +
                          "/k.key. The key has 10 hexadecimal digits; the device's key takes 64."));
    EXPECT_FALSE(fs::exists(m_dir.path() / "out.rbf"));
}


// ---------------------------------------------------------------- encrypting element kinds

// The fixed IV of regression-test mode (low word 0x22221111, high word
// 0x44443333) and a 256-bit key whose bytes are 00 to 1F in the file's order.
const char* const k_fixed_iv_ini =
    "PGMIO_FIXED_LDWLW_ICV = 0x1111\nPGMIO_FIXED_LDWHW_ICV = 0x2222\n"
    "PGMIO_FIXED_HDWLW_ICV = 0x3333\nPGMIO_FIXED_HDWHW_ICV = 0x4444\n";
const char* const k_key_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

using BYTES = std::vector<uint8_t>;

using e2e_device_sof::write_device_sof;

std::string hex(const BYTES& bytes) {
    static const char k_digits[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : bytes) out += {k_digits[b >> 4], k_digits[b & 15]};
    return out;
}

BYTES slice(const BYTES& bytes, size_t from, size_t to = SIZE_MAX) {
    return BYTES(bytes.begin() + long(from), bytes.begin() + long(std::min(to, bytes.size())));
}

class E2eSecurityRoads : public E2eSecurity {
protected:
    RUN convert(const std::string& sof, const std::string& rbf, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"-c", sof, rbf};
        for (const std::string& o : options) args.insert(args.end(), {"-o", o});
        return brenna_run::run(m_dir.path(), m_scratch, args, k_fixed_iv_ini);
    }

    // `data` through "openssl enc -d <cipher> -nopad -K <key> [-iv <iv>]".
    BYTES openssl_decrypt(const std::string& cipher, const std::string& key, const BYTES& data,
                          const std::string& iv = "") {
        test_support::write_bytes(m_dir.path() / "cipher.bin", data);
        EXPECT_EQ(shell("openssl enc -d " + cipher + " -nopad -K " + key + (iv.empty() ? "" : " -iv " + iv) +
                        " -in cipher.bin -out clear.bin"),
                  0)
            << m_shell_out;
        return test_support::read_bytes(m_dir.path() / "clear.bin");
    }

    test_support::ScopedEnv m_regtest{"VELLUM_REGTEST", "1"};
};

// An element of the family whose IV takes option bits: the clear frames, then
// one encrypted frame that AES-256-CTR under the element's IV turns into the
// plain file's core followed by 256 filler ones. The IV's own bytes (8 to 15:
// the parallel frame size + 8, then zeros) and the bits the option map leaves
// (6 and 7 of bytes 0 to 7) are the fixed IV's.
TEST_F(E2eSecurityRoads, OrmandvElementDecryptsUnderItsIvWithTheFiller) {
    write_device_sof(m_dir.path() / "o.sof", "ORMANDVD1");
    test_support::write_text(m_dir.path() / "k.key", std::string("k1 ") + k_key_hex + "\n");
    const RUN plain = convert("o.sof", "plain.rbf");
    ASSERT_EQ(plain.code, 0) << plain.out << plain.err;
    const RUN encrypted = convert("o.sof", "enc.rbf", {"encryption=on", "key_file1=k.key", "key1=k1"});
    ASSERT_EQ(encrypted.code, 0) << encrypted.out << encrypted.err;
    const BYTES p = test_support::read_bytes(m_dir.path() / "plain.rbf");
    const BYTES e = test_support::read_bytes(m_dir.path() / "enc.rbf");
    // The header and option frame of ORMANDVD1's file stay in the clear.
    constexpr size_t k_clear = 148;
    ASSERT_EQ(e.size(), p.size() + 32);
    ASSERT_GT(p.size(), k_clear + 16);

    // The first counter block is the IV itself: cipher XOR plain of the first
    // 16 bytes is its encryption.
    BYTES first(16);
    for (size_t i = 0; i < 16; ++i) first[i] = e[k_clear + i] ^ p[k_clear + i];
    const BYTES iv = openssl_decrypt("-aes-256-ecb", k_key_hex, first);
    ASSERT_EQ(iv.size(), 16u);
    EXPECT_EQ(slice(iv, 8), (BYTES{10, 0, 0, 0, 0, 0, 0, 0}));
    const uint8_t fixed[8] = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(iv[i] & 0xC0, fixed[i] & 0xC0) << "IV byte " << i;

    BYTES expected = slice(p, k_clear);
    expected.insert(expected.end(), 32, 0xFF);
    EXPECT_EQ(openssl_decrypt("-aes-256-ctr", k_key_hex, slice(e, k_clear), hex(iv)), expected);
}

// A CALDRITH element goes to hcrypt (beside brenna): its file, then the
// flags of the battery key store (the element's key is volatile), no lock-to
// hash, the IV, and AES-256-CTR of the element's frames under the key as the
// tool's key file gives it (last byte first). Past the generator option block
// (its first 18 bytes, whose counts the library sets for the tool) they are
// the plain file's bytes.
TEST_F(E2eSecurityRoads, CaldrithElementIsEncryptedByHcrypt) {
    write_device_sof(m_dir.path() / "c.sof", "CALDRITH5ES");
    test_support::write_text(m_dir.path() / "k.key", std::string("k1 ") + k_key_hex + "\n");
    const RUN plain = convert("c.sof", "plain.rbf");
    ASSERT_EQ(plain.code, 0) << plain.out << plain.err;
    const RUN encrypted = convert("c.sof", "enc.rbf", {"encryption=on", "key_file1=k.key", "key1=k1"});
    ASSERT_EQ(encrypted.code, 0) << encrypted.out << encrypted.err;
    const BYTES p = test_support::read_bytes(m_dir.path() / "plain.rbf");
    const BYTES e = test_support::read_bytes(m_dir.path() / "enc.rbf");
    ASSERT_GT(e.size(), 60u);
    EXPECT_EQ(std::string(e.begin(), e.begin() + 8), "HCRYPT01");
    EXPECT_EQ(slice(e, 8, 12), (BYTES{1, 0, 0, 0}));
    EXPECT_EQ(slice(e, 12, 44), BYTES(32, 0));

    std::string reversed_key;
    for (size_t i = 64; i > 0; i -= 2) reversed_key += std::string(k_key_hex + i - 2, 2);
    const BYTES clear = openssl_decrypt("-aes-256-ctr", reversed_key, slice(e, 60), hex(slice(e, 44, 60)));
    constexpr size_t k_option_block = 18;
    ASSERT_EQ(clear.size(), p.size());
    ASSERT_GT(p.size(), k_option_block);
    EXPECT_EQ(slice(clear, k_option_block), slice(p, k_option_block));
}

// The warnings of a run, as the console shows them: "Warning (<id>): ..."
// lines of the given id.
std::vector<std::string> warnings_of(const RUN& r, unsigned id) {
    std::vector<std::string> lines;
    const std::string head = "Warning (" + std::to_string(id) + "): ";
    std::istringstream in(r.out + r.err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0) lines.push_back(line.substr(head.size()));
    return lines;
}

const char* const k_settings_switch =
    "the settings PGMIO_FIXED_LDWLW_ICV, PGMIO_FIXED_LDWHW_ICV, PGMIO_FIXED_HDWLW_ICV and PGMIO_FIXED_HDWHW_ICV";
const char* const k_tool_switch = "HCRYPT_TEST_FIXED_IV=1";

// Every output encrypted under a fixed IV says so, naming the file and the
// switch, once per file: SYNPRORM's IV fixed by the settings and
// CALDRITH5ES's fixed by the tool's switch, in each output kind an encrypted
// .sof reaches (a programmer object file of either is refused: no
// configuration device of the database configures them in a mode they
// take). Without regression-test mode neither switch acts and nothing is
// said; in it without a switch the IV is random and nothing is said either.
// brenna says once per run that the mode is on.
TEST_F(E2eSecurityRoads, EveryOutputEncryptedUnderAFixedIvSaysSo) {
    struct CASE {
        const char* name;
        const char* sof;
        std::vector<std::string> outputs;  // the main output, then secondary files
        bool settings;  // the fixed-IV settings in the settings file
        bool tool;      // HCRYPT_TEST_FIXED_IV=1
        bool regtest;
        std::vector<std::string> named;
        const char* fixed_by;
    };
    const CASE cases[] = {
        {"settings_rbf", "p.sof", {"e.rbf"}, true, false, true, {"e.rbf"}, k_settings_switch},
        {"settings_ttf", "p.sof", {"e.ttf"}, true, false, true, {"e.ttf"}, k_settings_switch},
        {"settings_hexout", "p.sof", {"e.hexout"}, true, false, true, {"e.hexout"}, k_settings_switch},
        {"settings_rpd", "p.sof", {"e.rpd"}, true, false, true, {"e.rpd"}, k_settings_switch},
        {"settings_rbf_and_its_rpd", "p.sof", {"e.rbf", "e.rpd"}, true, false, true, {"e.rbf", "e.rpd"},
         k_settings_switch},
        {"tool_rbf", "c.sof", {"e.rbf"}, false, true, true, {"e.rbf"}, k_tool_switch},
        {"tool_hexout", "c.sof", {"e.hexout"}, false, true, true, {"e.hexout"}, k_tool_switch},
        {"tool_rbf_and_its_rpd", "c.sof", {"e.rbf", "e.rpd"}, false, true, true, {"e.rbf", "e.rpd"},
         k_tool_switch},
        {"settings_random_without_them", "p.sof", {"e.rbf"}, false, false, true, {}, ""},
        {"tool_random_without_it", "c.sof", {"e.rbf"}, false, false, true, {}, ""},
        {"settings_outside_regression_tests", "p.sof", {"e.rbf"}, true, false, false, {}, ""},
        {"tool_outside_regression_tests", "c.sof", {"e.rbf"}, false, true, false, {}, ""},
    };
    fs::copy_file(brenna_run::sample("synprorm_base.sof"), m_dir.path() / "p.sof");
    write_device_sof(m_dir.path() / "c.sof", "CALDRITH5ES");
    test_support::write_text(m_dir.path() / "k.key", std::string("k1 ") + k_key_hex + "\n");
    const std::string folder = fs::weakly_canonical(m_dir.path()).string() + "/";
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ScopedEnv regtest("VELLUM_REGTEST", c.regtest ? "1" : "0");
        std::unique_ptr<test_support::ScopedEnv> tool;
        if (c.tool) tool = std::make_unique<test_support::ScopedEnv>("HCRYPT_TEST_FIXED_IV", "1");
        std::vector<std::string> args = {"-c", c.sof};
        args.insert(args.end(), c.outputs.begin(), c.outputs.end());
        for (const char* o : {"encryption=on", "key_file1=k.key", "key1=k1"}) args.insert(args.end(), {"-o", o});
        const RUN r = brenna_run::run(m_dir.path(), m_scratch, args, c.settings ? k_fixed_iv_ini : "");
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        std::vector<std::string> expected;
        for (const std::string& file : c.named)
            expected.push_back("Output file " + folder + file +
                               " is encrypted under a fixed initialization vector, set by " + c.fixed_by +
                               " in regression-test mode: files encrypted so under one key share their key "
                               "stream. Use it for tests only.");
        EXPECT_EQ(warnings_of(r, 290002), expected) << r.out << r.err;
        EXPECT_EQ(warnings_of(r, 291001).size(), c.regtest ? 1u : 0u) << r.out << r.err;
        for (const std::string& file : c.outputs) fs::remove(m_dir.path() / file);
    }
}

// brenna says once per run, before anything else, that regression-test mode
// is on, whatever the run does: a conversion, a refused request, the option
// list, a file's description. Outside the mode it says nothing of it.
TEST_F(E2eSecurity, RegressionTestModeIsSaidOncePerRun) {
    fs::copy_file(brenna_run::sample("synroad.sof"), m_dir.path() / "s.sof");
    const std::vector<std::vector<std::string>> runs = {
        {"-c", "s.sof", "o.rbf"},
        {"-c", "missing.sof", "o.rbf"},
        {"-l"},
        {"-i", "s.sof"},
    };
    for (const char* mode : {"1", "0", ""}) {
        test_support::ScopedEnv regtest("VELLUM_REGTEST", mode);
        for (const std::vector<std::string>& args : runs) {
            std::string command = std::string("VELLUM_REGTEST=") + mode;
            for (const std::string& a : args) command += " " + a;
            SCOPED_TRACE(command);
            const RUN r = brenna(args);
            if (*mode == '1') {
                const std::string& notice = k_regression_test_mode_notice;
                EXPECT_EQ(r.err.substr(0, notice.size()), notice);
                EXPECT_EQ(warnings_of(r, 291001).size(), 1u) << r.err;
            } else {
                EXPECT_EQ(warnings_of(r, 291001).size(), 0u) << r.err;
            }
        }
    }
}

// Encryption on an element whose device cannot encrypt (SYNORM: no AES flag;
// TESKARD1: neither the flag nor key bits) is refused by the check, by that
// fact of the device, before any key or encryption-key file is read and
// before anything is written: 19516 naming the option and the device, exit
// 1, never an internal error.
TEST_F(E2eSecurityRoads, EncryptionOnADeviceWithoutAesIsRefusedBeforeAnything) {
    struct CASE {
        const char* sample;
        const char* device;
        std::vector<std::string> options;
    };
    const CASE cases[] = {
        {"synorm.sof", "SYNORM", {"encryption=on", "key_file1=k.key", "key1=k1"}},
        // A key file that cannot be used is never read.
        {"synorm.sof", "SYNORM", {"encryption=on", "key_file1=missing.key"}},
        {"teskard1.sof", "TESKARD1", {"encryption=on", "bitstream_hek_file=missing.hek"}},
    };
    test_support::write_text(m_dir.path() / "k.key", std::string("k1 ") + k_key_hex + "\n");
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.options.back());
        fs::copy_file(brenna_run::sample(c.sample), m_dir.path() / "in.sof", fs::copy_options::overwrite_existing);
        const RUN r = convert("in.sof", "out.rbf", c.options);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_THAT(r.out + r.err,
                    HasSubstr(std::string("Error (19516): Detected Velthar settings error: Option \"encryption\" of "
                                          "output file \"out.rbf\" is not carried out for device ") +
                              c.device + ": the device has no AES key, so its bitstream cannot be encrypted.\n"));
        EXPECT_THAT(r.out + r.err, testing::Not(HasSubstr("20398")));
        EXPECT_THAT(r.out + r.err, testing::Not(HasSubstr("20399")));
        EXPECT_THAT(r.out + r.err, testing::Not(HasSubstr("nternal")));
        EXPECT_FALSE(fs::exists(m_dir.path() / "out.rbf"));
    }
}

// A device whose records give the IV no place in its bitstream (SYNROAD:
// no IV option) would keep its random IV nowhere: each output that would
// carry its encrypted bitstream is refused by the check, by that fact of
// the device, before anything is written, in regression-test mode with the
// fixed IV too.
TEST_F(E2eSecurityRoads, EncryptionWhoseIvTheFileWouldNotKeepIsRefused) {
    const std::vector<std::string> active_serial = {"mode=ACTIVE_SERIAL_X4", "device=SYNASC4K"};
    struct CASE {
        const char* output;
        const char* kind;
        std::vector<std::string> options;
    };
    const CASE cases[] = {
        {"out.rbf", "Raw Binary File", {}},
        {"out.ttf", "Tabular Text File", {}},
        {"out.hexout", "Hexadecimal (Kovar-format) File", {}},
        {"out.pof", "Programmer Object File", active_serial},
        {"out.jic", "JTAG Indirect Configuration File", active_serial},
    };
    fs::copy_file(brenna_run::sample("synroad.sof"), m_dir.path() / "s.sof");
    test_support::write_text(m_dir.path() / "k.key", "k1 000102030405060708090a0b0c0d0e0f\n");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> options = {"encryption=on", "key_file1=k.key", "key1=k1"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const RUN r = convert("s.sof", c.output, options);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, k_regression_test_mode_notice +
                                     std::string("Error (19516): Detected Velthar settings error: Option "
                                                 "\"encryption\" of output file \"") +
                                     c.output +
                                     "\" is not carried out for device SYNROAD: the device keeps no initialisation "
                                     "vector in its bitstream, so an encrypted bitstream could not be decrypted.\n");
        EXPECT_FALSE(fs::exists(m_dir.path() / c.output));
    }
}

}  // namespace

}  // namespace e2e_security_test
