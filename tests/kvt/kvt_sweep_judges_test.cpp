// The device sweep's judges (kvt_sweep_judges.h) on files brenna writes
// here: each judge passes the work of a design and fails on one planted
// fault (the reference's bytes one bit off, a byte of the file changed, an
// action that checks nothing or fails on the expected chain), so a judge
// that cannot fail does not pass its test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/kvt_sweep_judges.h"
#include "kvt_cmd_test_access.h"
#include "kvt_device_sweep.h"
#include "noticer/noticer.h"
#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"
#include "support/test_support.h"

namespace kvt_sweep_judges_test {

namespace fs = std::filesystem;
using kvt_sweep_judges::BYTES;

const char* const k_key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

class SweepJudges : public testing::Test {
protected:
    SweepJudges() {
        cfg_test_set_value("pgmio_hcrypt_path", fs::path(VELLUM_BRENNA).parent_path().string());
        test_support::write_text(key_file(), std::string("k1 ") + k_key + "\n");
    }
    ~SweepJudges() override { cfg_test_clear(); }

    fs::path key_file() const { return m_dir.path() / "k.key"; }
    fs::path path(const std::string& name) const { return m_dir.path() / name; }

    // Runs brenna on `input` into `output` (in the test's folder) with the
    // options `options`; the arguments, after the run wrote its file.
    std::vector<std::string> write(const std::string& input, const std::string& output,
                                   const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"-c", input, path(output).string()};
        args.insert(args.end(), options.begin(), options.end());
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN run = kvt_run_in_process(args);
        EXPECT_EQ(run.code, 0) << input << " -> " << output;
        return args;
    }

    // The raw binary of `sof`, one bit changed in its last quarter (past
    // the external encryption tool's option block in the smallest).
    BYTES one_bit_off(const std::string& sof) {
        write(sof, "reference.rbf");
        BYTES rbf = test_support::read_bytes(path("reference.rbf"));
        EXPECT_GT(rbf.size(), 32u);
        rbf[rbf.size() * 3 / 4] ^= 0x08;
        return rbf;
    }

    test_support::TempDir m_dir;
};

// An SRAM object file's tabular text, hexadecimal output, raw programming
// data and SVF file, and the raw programming data and hexadecimal output of
// its active-serial programmer object file: each passes against the
// design's raw binary, and fails against it one bit off.
TEST_F(SweepJudges, FilesOfADesignHoldItsRawBinaryAndFailOnOneBitOff) {
    const std::string sof = brenna_run::sample("synroad.sof");
    const std::vector<std::string> pof = write(sof, "o.pof", {"-o", "device=SYNASC4K", "-o", "mode=ACTIVE_SERIAL_X4"});
    kvt_sweep_judges::JUDGES judges;
    EXPECT_EQ(judges.judge("SYNROAD: .sof -> .pof", pof, path("o.pof")), "");
    struct CASE {
        std::string request;
        std::string input;
        std::string output;
    };
    const std::vector<CASE> cases = {
        {"SYNROAD: .sof -> .ttf", sof, "o.ttf"},
        {"SYNROAD: .sof -> .hexout", sof, "o.hexout"},
        {"SYNROAD: .sof -> .rpd", sof, "o.rpd"},
        {"SYNROAD: .sof -> .svf", sof, "o.svf"},
        {"SYNROAD: .sof -> .pof -> .rpd", path("o.pof").string(), "p.rpd"},
        {"SYNROAD: .sof -> .pof -> .hexout", path("o.pof").string(), "p.hexout"},
    };
    const BYTES off = one_bit_off(sof);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.request);
        const std::vector<std::string> args = write(c.input, c.output);
        EXPECT_EQ(judges.judge(c.request, args, path(c.output)), "");
        const fs::path file = path(c.output);
        const std::string kind = file.extension().string();
        const bool programming = c.input.find("o.pof") != std::string::npos;
        std::string why;
        if (kind == ".ttf") why = kvt_sweep_judges::judge_ttf(file, off);
        if (kind == ".hexout") why = kvt_sweep_judges::judge_hexout(file, m_dir.path(), off, programming);
        if (kind == ".rpd") why = kvt_sweep_judges::judge_rpd(file, off, programming);
        if (kind == ".svf") why = kvt_sweep_judges::judge_svf(file, off);
        EXPECT_NE(why, "") << "the judge passes a reference one bit off";
    }
}

// An encrypted raw binary of each way the library encrypts: AES-CTR (mode
// 1), AES-CBC (mode 2), and the external encryption tool's file. Each opens
// into the plain raw binary; against a plain file one bit off it does not.
TEST_F(SweepJudges, EncryptedRawBinariesOpenFromTheirIvPlace) {
    struct CASE {
        const char* device;
        uint64_t zero_tail;  // the design's last frame must be free on OSPEL
    };
    for (const CASE& c : {CASE{"OSPELD1", 32}, CASE{"DRUVAND1", 0}, CASE{"CALDRITH5ES", 0}}) {
        SCOPED_TRACE(c.device);
        const fs::path sof = path(std::string(c.device) + ".sof");
        ASSERT_EQ(kvt_device_sweep::write_container(ZOD_AVOICE_INDEX::lookup_device(c.device), sof, "sof", c.zero_tail),
                  "");
        const std::vector<std::string> args = write(
            sof.string(), "sealed.rbf", {"-o", "encryption=on", "-o", "key_file1=" + key_file().string(), "-o", "key1=k1"});
        kvt_sweep_judges::JUDGES judges;
        const std::string request = std::string(c.device) + ": .sof -> .rbf (encrypted)";
        EXPECT_EQ(judges.judge(request, args, path("sealed.rbf")), "");
        EXPECT_NE(kvt_sweep_judges::judge_encrypted_rbf(path("sealed.rbf"), c.device, k_key, one_bit_off(sof.string()),
                                                        m_dir.path()),
                  "");
    }
}

// A byte-code file reads back beside the STAPL text of the same request;
// with one byte changed, or beside another text, it does not.
TEST_F(SweepJudges, ByteCodeReadsBackBesideItsText) {
    const std::string sof = brenna_run::sample("synroad.sof");
    kvt_sweep_judges::JUDGES judges;
    EXPECT_EQ(judges.judge("SYNROAD: .sof -> .jam", write(sof, "o.jam"), path("o.jam")), "");
    EXPECT_EQ(judges.judge("SYNROAD: .sof -> .jbc", write(sof, "o.jbc"), path("o.jbc")), "");
    EXPECT_EQ(kvt_sweep_judges::judge_jbc(path("o.jbc"), path("o.jam")), "");
    BYTES bytes = test_support::read_bytes(path("o.jbc"));
    bytes[bytes.size() / 2] ^= 0x01;
    test_support::write_bytes(path("changed.jbc"), bytes);
    EXPECT_NE(kvt_sweep_judges::judge_jbc(path("changed.jbc"), path("o.jam")), "");
    test_support::write_text(path("other.jam"), "NOTE \"DEVICE\" \"NOT_THIS_ONE\";\nACTION ELSEWHERE = P;\n");
    EXPECT_NE(kvt_sweep_judges::judge_jbc(path("o.jbc"), path("other.jam")), "");
}

// The STAPL text `body` closed by its CRC statement.
std::string with_crc(const std::string& body) {
    const uint16_t crc = uint16_t(pgmio_crc16_x25().compute(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    char line[16];
    std::snprintf(line, sizeof line, "CRC %04X;\n", unsigned(crc));
    return body + line;
}

// Every action of brenna's STAPL file plays and fails on a chain held at
// zeros; of three small files, the one whose action checks its scan passes,
// the one that checks nothing and the one that fails on the expected chain
// are named.
TEST_F(SweepJudges, StaplActionsPlayAndFailOnAChainHeldAtZeros) {
    write(brenna_run::sample("synroad.sof"), "o.jam");
    const std::string checks = "ACTION VERIFY = P;\nPROCEDURE P;\n    BOOLEAN R;\n    IRSCAN 10, $005;\n"
                               "    DRSCAN 8, $00, COMPARE $A5, $FF, R;\n    IF !R THEN EXIT 1;\nENDPROC;\n";
    const std::string checks_nothing = "ACTION PROGRAM = P;\nPROCEDURE P;\n    IRSCAN 10, $002;\n"
                                       "    DRSCAN 8, $A5;\nENDPROC;\n";
    const std::string fails = "ACTION PROGRAM = P;\nPROCEDURE P;\n    IRSCAN 10, $002;\n    EXIT 3;\nENDPROC;\n";
    test_support::write_text(path("checks.jam"), with_crc(checks));
    test_support::write_text(path("checks_nothing.jam"), with_crc(checks_nothing));
    test_support::write_text(path("fails.jam"), with_crc(fails));
    kvt_sweep_judges::JAM_PLAYS plays;
    for (const char* name : {"o", "checks", "checks_nothing", "fails"}) plays.keep(name, path(std::string(name) + ".jam"));
    const std::vector<std::string> wrong = plays.play();
    ASSERT_EQ(wrong.size(), 2u) << testing::PrintToString(wrong);
    EXPECT_EQ(wrong[0], "checks_nothing: PROGRAM passes a chain held at zeros (exit 0)");
    EXPECT_EQ(wrong[1].rfind("fails: PROGRAM ends with exit 3 on the chain that answers the expected bits", 0), 0u)
        << wrong[1];
}

}  // namespace kvt_sweep_judges_test
