// tools/svfbits.py, the reader of SVF scans that shares no code with vellum
// (the end-to-end tests and `./dev run` take the configuration data of
// brenna's SVF files with it): run by /usr/bin/python3 on small SVF texts
// written here by hand, and on copies with one mistake each.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace svfbits_test {

namespace {

namespace fs = std::filesystem;

struct RESULT {
    int code = -1;
    std::string out;  // stdout and stderr
};

class Svfbits : public testing::Test {
protected:
    // Runs the reader on `text` (written to a file of the test) with `args`.
    RESULT run(const std::string& text, const std::string& args) {
        test_support::write_text(m_dir / "in.svf", text);
        return run_on(m_dir / "in.svf", args);
    }
    RESULT run_on(const fs::path& file, const std::string& args) {
        const std::string command = "/usr/bin/python3 '" +
                                    (fs::path(VELLUM_SOURCE_DIR) / "tools" / "svfbits.py").string() + "' " + args +
                                    " '" + file.string() + "' 2>&1";
        int status = 0;
        RESULT r;
        r.out = test_support::command_output(command, status);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    test_support::TempDir m_dir;
};

// A file in the shape of the writer's: header comments, the state
// statements, a wrapped SIR, scans with comments after the ";" and a
// RUNTEST between them.
const char* const k_file =
    "!legal text\n"
    "!NOTE \"USERCODE\" \"FFFFFFFF\";\n"
    "FREQUENCY 1.00E+07 HZ;\n"
    "TRST ABSENT;\nENDDR IDLE;\nENDIR IRPAUSE;\nSTATE IDLE;\n"
    "SIR 10 TDI (332);\n"
    "RUNTEST IDLE 13 TCK ENDSTATE IDLE;\n"
    "SDR 12 TDI (A34);\n"                                   // 1
    "SDR 13 TDI (1F34) TDO (0A01)\n\tMASK (1FFF); !read\n" // 2
    "SDR 13 TDI (0001) TDO (0002); // kept mask\n"          // 3
    "SDR 24 TDI (12\n\t34\n\t56);\n"                        // 4: wrapped with tabs
    "SDR 16 TDI (5) SMASK (F0F0);\n"                        // 5: fewer digits
    "SDR 16 TDO (FFFF);\n"                                  // 6: TDI of 5 kept
    "SDR 0 TDI ();\n"                                       // 7
    "SIR 10 TDI (3FF);\n"
    "STATE IDLE;\n";

// Field bytes: byte i holds scan bits 8i..8i+7, bit 0 the least significant
// bit of the last digit; the top group is masked to the count; TDI, MASK
// and SMASK carry over to a scan of the same length, MASK and SMASK are all
// ones after a length change, TDO is only what a scan gives.
TEST_F(Svfbits, PrintsTheBytesOfTheChosenScanAndField) {
    test_support::write_text(m_dir / "in.svf", k_file);
    struct CASE {
        const char* args;
        const char* out;
    } const cases[] = {
        {"", "340a\n"},
        {"-n 1", "340a\n"},
        {"-n 2", "341f\n"},
        {"-n 2 --tdo", "010a\n"},
        {"-n 2 --mask", "ff1f\n"},
        {"-n 3 --mask", "ff1f\n"},  // kept from 2
        {"-n 3 --tdo", "0200\n"},
        {"-n 3 --smask", "ff1f\n"},
        {"-n 4", "563412\n"},
        {"-n 4 --mask", "ffffff\n"},  // length changed
        {"-n 5", "0500\n"},
        {"-n 5 --smask", "f0f0\n"},
        {"-n 6", "0500\n"},
        {"-n 6 --tdo", "ffff\n"},
        {"-n 6 --smask", "f0f0\n"},
        {"-n 7", "\n"},
        {"-n -1", "\n"},
        {"-n -2", "0500\n"},
        {"-n -7", "340a\n"},
        {"--longest", "563412\n"},
        {"--sir", "3203\n"},
        {"--sir -n 2", "ff03\n"},
        {"--list", "1 12 TDI\n2 13 TDI TDO MASK\n3 13 TDI TDO\n4 24 TDI\n5 16 TDI SMASK\n6 16 TDO\n7 0 TDI\n"},
        {"--list --sir", "1 10 TDI\n2 10 TDI\n"},
        {"--all", "340a\n341f\n0100\n563412\n0500\n0500\n\n"},
        {"--all --tdo", "-\n010a\n0200\n-\n-\nffff\n-\n"},
        {"--all --sir", "3203\nff03\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.args);
        const RESULT r = run_on(m_dir / "in.svf", c.args);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out, c.out);
    }
}

// A long scan wrapped as the writer wraps it (64 digits a line after the
// first, a tab before each continuation, lower and upper case mixed) gives
// back every byte in order; -o writes them raw.
TEST_F(Svfbits, LongWrappedScanGivesItsBytesRaw) {
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 151u + 7u);
    std::string hex;
    for (size_t i = bytes.size(); i-- > 0;) {
        char b[3];
        std::snprintf(b, sizeof b, i % 2 ? "%02X" : "%02x", bytes[i]);
        hex += b;
    }
    std::string wrapped;
    for (size_t i = 0; i < hex.size(); i += 64) wrapped += (i ? "\n\t" : "") + hex.substr(i, 64);
    const std::string text = "SDR 8 TDI (00);\nSDR 2400 TDI (" + wrapped + ")\n\t;\nSDR 8 TDI (01);\n";
    const RESULT r = run(text, "--longest -o '" + (m_dir / "out.bin").string() + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test_support::read_bytes(m_dir / "out.bin"), bytes);
}

// A malformed file, or a scan or field it does not have: exit 1 and one
// line naming the file, the line where it is seen and the problem; nothing
// on stdout.
TEST_F(Svfbits, RefusesMalformedFilesAndMissingScans) {
    struct CASE {
        const char* text;
        const char* args;
        const char* said;
    } const cases[] = {
        {"SDR 12 TDI (FA34);\n", "", ":1: TDI field has 4 digits, more than a 12-bit scan needs"},
        {"SDR 13 TDI (2F34);\n", "", ":1: TDI field sets bits above the scan's 13"},
        {"STATE IDLE;\n\nSDR 8 TDI (0G);\n", "", ":3: TDI field holds 'G', not a hexadecimal digit"},
        {"SDR 8 TDI (00);\nSDR 8 TDI (00)\n", "", ":2: statement without a closing ';'"},
        {"SDR 8 TDI (00);\nSTATE IDLE", "", ":2: statement without a closing ';'"},
        {"TRST ABSENT;\nSCAN 8 TDI (00);\n", "", ":2: unknown statement 'SCAN'"},
        {"SDR 8 TDI (00) TDI (01);\n", "", ":1: SDR gives TDI twice"},
        {"SDR TDI (00);\n", "", ":1: SDR without a decimal bit count"},
        {"SDR 8 TDI (00) TDX (00);\n", "", ":1: SDR: unreadable text 'TDX (00)'"},
        {"SDR 8 TDI (00;\n", "", ":1: SDR: unreadable text"},
        {"SDR 0 TDI (0);\n", "", ":1: TDI field of a 0-bit scan holds digits"},
        {"SDR 8 TDI (00);\n;\n", "", ":2: empty statement"},
        {"SDR 8 TDI (00);\nSDR 9 TDO (000);\n", "", ":2: SDR 9 gives no TDI and cannot keep the last one"},
        {"SDR 8 TDI (00);\n", "--tdo", ":1: SDR number 1 has no TDO"},
        {"SDR 8 TDI (00);\n", "-n 2", ": no SDR number 2 (the file has 1)"},
        {"SDR 8 TDI (00);\n", "-n -2", ": no SDR number -2 (the file has 1)"},
        {"SDR 8 TDI (00);\n", "-n 0", ": no SDR number 0 (the file has 1)"},
        {"SDR 8 TDI (00);\n", "--sir", ": no SIR statement"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        const RESULT r = run(c.text, c.args);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out.rfind("svfbits: " + (m_dir / "in.svf").string(), 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    }
    const RESULT missing = run_on(m_dir / "none.svf", "");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.out.find("none.svf: cannot read"), std::string::npos) << missing.out;
    for (const char* wrong : {"--tdo --mask", "--all -n 2", "--all -o x.bin"}) {
        const RESULT usage = run("SDR 8 TDI (00);\n", wrong);
        EXPECT_EQ(usage.code, 2) << wrong << ": " << usage.out;
    }
}

}  // namespace

}  // namespace svfbits_test
