// End-to-end SVF files, each run as a new user would: the built brenna in a
// fresh folder holding a copy of a sample file. Every file written is
// accepted by OpenOCD's SVF player, ends with "STATE IDLE;" and keeps its
// statement lines within the 256-column wrap; its data, read back by
// tools/svfbits.py (which shares no code with vellum), are the design's raw
// binary or raw programming data; a device the writer does not serve fails
// with a catalog message and leaves no file; every command run twice
// writes the same bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "support/openocd_svf.h"
#include "support/test_support.h"

namespace e2e_svf_test {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;
using BYTES = std::vector<uint8_t>;

std::string messages(const RUN& r) { return r.out + r.err; }

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

BYTES filled(size_t n, uint8_t value) { return BYTES(n, value); }
BYTES operator+(BYTES a, const BYTES& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class E2eSvf : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(m_scratch); }

    RUN brenna(const std::vector<std::string>& args) { return brenna_run::run(m_dir.path(), m_scratch, args); }

    // Copies sample `name` into the test folder.
    void take_sample(const std::string& name) {
        fs::copy_file(brenna_run::sample(name), m_dir / name, fs::copy_options::overwrite_existing);
    }

    std::string full(const std::string& name) const {
        return fs::weakly_canonical(m_dir.path()).string() + "/" + name;
    }

    // The names in the test folder (the run's scratch folder left out).
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir.path()))
            if (e.path() != m_scratch) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // tools/svfbits.py on `file` with `args`: exit status and what it said.
    std::pair<int, std::string> svfbits(const std::string& args, const std::string& file) {
        int status = 0;
        const std::string said = test_support::command_output(
            "/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/svfbits.py") + " " + args + " " +
                brenna_run::quote((m_dir / file).string()) + " 2>&1",
            status);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
    }

    // The lines of svfbits' answer, which must be a success.
    std::vector<std::string> lines(const std::pair<int, std::string>& said) {
        EXPECT_EQ(said.first, 0) << said.second;
        std::vector<std::string> out;
        size_t at = 0;
        for (size_t nl; (nl = said.second.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(said.second.substr(at, nl - at));
        return out;
    }

    // `brenna -c <input> <output>` succeeds with 20397 naming the output,
    // OpenOCD accepts the file, it ends with "STATE IDLE;" and svfbits reads
    // every statement; run again, the command writes the same bytes.
    void expect_written(const std::string& input, const std::string& output) {
        SCOPED_TRACE(input + " -> " + output);
        const RUN r = brenna({"-c", input, output});
        ASSERT_EQ(r.code, 0) << messages(r);
        EXPECT_THAT(messages(r), HasSubstr("Info (20397): Created "));
        EXPECT_THAT(messages(r), HasSubstr(" file " + full(output)));
        EXPECT_THAT(messages(r), Not(HasSubstr("Error (")));
        const BYTES first = test_support::read_bytes(m_dir / output);
        const std::string text(first.begin(), first.end());
        EXPECT_THAT(text, EndsWith("\nSTATE IDLE;\n"));
        // Statements wrap at 256 columns; a line may pass it by the one
        // group of digits that caused the break.
        size_t longest = 0;
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            if (text[at] != '!') longest = std::max(longest, nl - at);
        EXPECT_LE(longest, 258u);
        const test_support::OpenocdResult played = test_support::openocd_check_svf((m_dir / output).string());
        EXPECT_EQ(played.exit_code, 0) << played.output;
        const auto listed = svfbits("--list", output);
        EXPECT_EQ(listed.first, 0) << listed.second;

        const RUN again = brenna({"-c", input, output});
        ASSERT_EQ(again.code, 0) << messages(again);
        EXPECT_TRUE(test_support::read_bytes(m_dir / output) == first) << output << " differs when written again";
    }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

// The bundled SRAM samples: the longest SDR of the file is the device's
// lead-in of ones (176 bits, 32 for the GORRAN1K class), the bytes of the
// raw binary that brenna writes of the same file, and the 32 zero bits
// after it; the same bytes with one bit changed do not match, so the
// comparison can fail.
TEST_F(E2eSvf, SramSampleCarriesItsRawBinaryInTheConfigurationScan) {
    struct CASE {
        const char* sample;
        size_t lead_bytes;
    };
    for (const CASE& c : {CASE{"synroad.sof", 22}, CASE{"gorran1kd1.sof", 4}}) {
        SCOPED_TRACE(c.sample);
        take_sample(c.sample);
        expect_written(c.sample, "out.svf");
        if (HasFatalFailure()) return;
        const RUN raw = brenna({"-c", c.sample, "x.rbf"});
        ASSERT_EQ(raw.code, 0) << messages(raw);
        const BYTES rbf = test_support::read_bytes(m_dir / "x.rbf");
        ASSERT_GT(rbf.size(), 16u);

        const auto said = svfbits("--longest -o " + brenna_run::quote((m_dir / "cfg.bin").string()), "out.svf");
        ASSERT_EQ(said.first, 0) << said.second;
        BYTES expected = filled(c.lead_bytes, 0xFF) + rbf + filled(4, 0x00);
        const BYTES scan = test_support::read_bytes(m_dir / "cfg.bin");
        EXPECT_EQ(scan.size(), expected.size());
        EXPECT_TRUE(scan == expected) << "the configuration scan is not the raw binary";
        expected[c.lead_bytes + rbf.size() / 2] ^= 0x08;
        EXPECT_FALSE(scan == expected);
        EXPECT_EQ(listing(), sorted({"cfg.bin", c.sample, "out.svf", "x.rbf"}));
        for (const char* name : {"cfg.bin", "out.svf", "x.rbf", c.sample}) fs::remove(m_dir / name);
    }
}

// The EEPROM CPLD (OLVAN7000 and OLVAN7000AE classes) and configuration-
// device sample object files: programmed, each section under its banner,
// in a file OpenOCD accepts.
TEST_F(E2eSvf, ProgrammingSampleObjectFiles) {
    struct CASE {
        const char* sample;
        std::vector<std::string> banners;
    };
    const std::vector<CASE> cases = {
        {"olvan7032ad1.pof", {"CHECKING SILICON ID", "BULK ERASE", "PROGRAM", "VERIFY"}},
        {"olvan7000aed1.pof", {"CHECKING SILICON ID", "BULK ERASE", "PROGRAM", "VERIFY LOW", "VERIFY HIGH"}},
        {"lcv2.pof", {"CHECKING SILICON ID", "BULK ERASE", "PROGRAM", "VERIFY"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.sample);
        take_sample(c.sample);
        expect_written(c.sample, "out.svf");
        if (HasFatalFailure()) return;
        const std::string text = test_support::read_text(m_dir / "out.svf");
        size_t at = 0;
        for (const std::string& banner : c.banners) {
            const size_t found = text.find("!\n!\n!\n!" + banner + "\n!\n!\n!\n", at);
            EXPECT_NE(found, std::string::npos) << banner << " missing or out of order";
            if (found != std::string::npos) at = found;
        }
        EXPECT_EQ(listing(), sorted({"out.svf", c.sample}));
        fs::remove(m_dir / "out.svf");
        fs::remove(m_dir / c.sample);
    }
}

// The LCV2 sample's data, read back by svfbits: its 32-bit write scans (TDI
// alone) begin with the words of the raw programming data brenna writes of
// the same file, in order, and the verify reads expect the same words in a
// row.
TEST_F(E2eSvf, ConfigurationDeviceWordsAreWrittenAndVerified) {
    take_sample("lcv2.pof");
    const RUN svf = brenna({"-c", "lcv2.pof", "out.svf"});
    ASSERT_EQ(svf.code, 0) << messages(svf);
    const RUN raw = brenna({"-c", "lcv2.pof", "x.rpd"});
    ASSERT_EQ(raw.code, 0) << messages(raw);
    const BYTES rpd = test_support::read_bytes(m_dir / "x.rpd");
    ASSERT_EQ(rpd.size() % 4, 0u);
    ASSERT_GE(rpd.size(), 64u);

    const std::vector<std::string> scans = lines(svfbits("--list", "out.svf"));
    const std::vector<std::string> tdi = lines(svfbits("--all", "out.svf"));
    const std::vector<std::string> tdo = lines(svfbits("--all --tdo", "out.svf"));
    ASSERT_EQ(tdi.size(), scans.size());
    ASSERT_EQ(tdo.size(), scans.size());
    std::string written;
    std::string read;
    for (size_t i = 0; i < scans.size(); ++i) {
        if (scans[i] == std::to_string(i + 1) + " 32 TDI") written += tdi[i];
        if (tdo[i] != "-") read += tdo[i];
    }
    std::string words;
    for (uint8_t b : rpd) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        words += h;
    }
    EXPECT_EQ(written.substr(0, words.size()), words);
    EXPECT_NE(read.find(words), std::string::npos) << "the verify reads do not expect the data";
}

// The internal-flash sample: its flash run, from the IDCODE check to the
// done bits, in a file OpenOCD accepts.
TEST_F(E2eSvf, InternalFlashSample) {
    take_sample("synmrw.pof");
    expect_written("synmrw.pof", "out.svf");
    if (HasFatalFailure()) return;
    const std::string text = test_support::read_text(m_dir / "out.svf");
    size_t at = 0;
    for (const char* title : {"IDCODE", "DSM Clear", "Program CFM2", "Verify CFM2", "Program Done Bit"}) {
        at = text.find(std::string("!\n!Olvan 10 ") + title + "\n!\n", at);
        EXPECT_NE(at, std::string::npos) << title << " missing or out of order";
        if (at == std::string::npos) break;
    }
    EXPECT_EQ(listing(), sorted({"out.svf", "synmrw.pof"}));
}

// A device the SVF writer does not serve (the synthetic image family, which
// has no SVF class): 210015 naming the device, exit 1, no file, the same
// answer twice.
TEST_F(E2eSvf, UnservedDeviceFailsWithoutAFile) {
    take_sample("synimg16.sof");
    for (int run = 0; run < 2; ++run) {
        const RUN r = brenna({"-c", "synimg16.sof", "out.svf"});
        EXPECT_EQ(r.code, 1) << messages(r);
        EXPECT_THAT(messages(r), HasSubstr("Error (210015): Can't create Serial Vector Format File for device SYNIMG16"));
        EXPECT_THAT(messages(r), Not(HasSubstr("Internal error")));
        EXPECT_EQ(listing(), std::vector<std::string>{"synimg16.sof"});
    }
}

// The syntax check can fail: OpenOCD refuses a planted scan whose hex field
// is longer than the scan, and the same file with the field cut to length
// passes; svfbits refuses it too.
TEST_F(E2eSvf, OpenocdRefusesAPlantedOverlongScan) {
    const std::string head = "TRST ABSENT;\nENDDR IDLE;\nENDIR IRPAUSE;\nSTATE IDLE;\n";
    test_support::write_text(m_dir / "bad.svf", head + "SDR 12 TDI (FA34);\nSTATE IDLE;\n");
    test_support::write_text(m_dir / "good.svf", head + "SDR 12 TDI (A34);\nSTATE IDLE;\n");
    const test_support::OpenocdResult bad = test_support::openocd_check_svf((m_dir / "bad.svf").string());
    EXPECT_EQ(bad.exit_code, 1) << bad.output;
    const test_support::OpenocdResult good = test_support::openocd_check_svf((m_dir / "good.svf").string());
    EXPECT_EQ(good.exit_code, 0) << good.output;
    EXPECT_EQ(svfbits("", "bad.svf").first, 1);
    EXPECT_EQ(svfbits("", "good.svf"), std::make_pair(0, std::string("340a\n")));
}

}  // namespace

}  // namespace e2e_svf_test
