// End-to-end runs of the built brenna program on the samples the build
// writes (<build>/samples): file information (-i, with and without the
// developer switch), the integrity check of container and byte-code files
// and their one-byte-flipped copies, and the input errors of a conversion.
// Each run has a fresh working folder and its own settings file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_files_fixture.h"
#include "support/test_support.h"

namespace kvt_files_brenna_test {

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

using brenna_run::RUN;

class KvtFilesBrenna : public testing::Test {
protected:
    static std::string sample(const std::string& name) { return brenna_run::sample(name); }

    // Runs brenna with `args` in the test folder; `ini` is the settings
    // file's text.
    RUN run(const std::vector<std::string>& args, const std::string& ini = "") {
        return brenna_run::run(m_dir.path(), m_dir.path(), args, ini);
    }

    test_support::TempDir m_dir;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

TEST_F(KvtFilesBrenna, InfoDescribesTheSamples) {
    const RUN sof = run({"-i", sample("synimg16.sof")});
    EXPECT_EQ(sof.code, 0) << sof.err;
    EXPECT_THAT(lines(sof.out),
                ElementsAre("                File: " + sample("synimg16.sof"), "           File type: SRAM Object File",
                            "       Target device: SYNIMG16", testing::StartsWith("             Creator: "),
                            "          Image bits: 96", testing::StartsWith("          Stored CRC: 0x")));
    EXPECT_EQ(sof.err, "");

    for (const char* name : {"synimg16.pof", "synimg16.jic", "synimg16.pmsf", "synimg16.rpd", "teskard1.rbf"}) {
        const RUN r = run({"--info", sample(name)});
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr("                File: " + sample(name) + "\n")) << name;
    }
}

TEST_F(KvtFilesBrenna, InfoRefusals) {
    const RUN txt = run({"-i", "notes.txt"});
    EXPECT_EQ(txt.code, 1);
    EXPECT_EQ(txt.out, "");
    EXPECT_EQ(txt.err,
              "Error (20819): Unsupported input file type (txt). Use \"--help=i\" option to display "
              "supported input file type(s).\n");

    const RUN flipped = run({"-i", sample("synimg16_flipped.sof")});
    EXPECT_EQ(flipped.code, 1);
    EXPECT_EQ(flipped.out, "");
    // The reader's refusal is the only message about the file.
    EXPECT_EQ(flipped.err, "Error (210026): File " + sample("synimg16_flipped.sof") + " is corrupted\n");

    // A device the library does not know: its own message, nothing more.
    const RUN unknown = run({"-i", sample("unknown_device.rbf")});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(lines(unknown.err).size(), 1u) << unknown.err;
    EXPECT_THAT(unknown.err, testing::Not(HasSubstr("Error (23118)")));
    // No device at all: the front end says the family is not supported.
    const RUN none = run({"-i", sample("no_device.rbf")});
    EXPECT_EQ(none.code, 1);
    EXPECT_THAT(lines(none.err), ElementsAre(testing::StartsWith("Error (23118)")));
}

TEST_F(KvtFilesBrenna, InfoOnAFifoFailsAtOnce) {
    // No writer ever opens the FIFO: a reader that opened it would wait for
    // ever. Refused before any read, with the open-failure message.
    const fs::path fifo = m_dir.path() / "pipe.sof";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* mode : {"-i", "--check_integrity"}) {
        const RUN r = run({mode, fifo.string()});
        EXPECT_EQ(r.code, 1) << mode;
        EXPECT_EQ(r.out, "") << mode;
        EXPECT_EQ(r.err, "Error (210006): Can't save or open file " + fifo.string() + "\n") << mode;
    }
}

// With the developer switch a programmer object file still gets only the
// description; an SRAM object file gets the five rows after it, labels
// right-aligned in 20 columns, ids as eight upper-case hexadecimal digits.
TEST_F(KvtFilesBrenna, InfoUnderTheDeveloperSwitch) {
    const std::string ini = "KVT_EXTRA_INFO = on\n";
    const RUN plain = run({"-i", sample("synimg16.pof")});
    const RUN pof = run({"-i", sample("synimg16.pof")}, ini);
    EXPECT_EQ(pof.code, 0);
    EXPECT_EQ(pof.out, plain.out);

    struct CASE {
        const char* device;
        const char* id;
        const char* mask;
    };
    const CASE cases[] = {{"SYNIDONE", "0x00000001", "0xFFFFFFFF"}, {"SYNNOJTAG", "0x00000000", "0x00000000"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        const std::string sof = kvt_files::write_sof(m_dir / "design.sof", c.device, 3);
        const RUN described = run({"-i", sof});
        const RUN r = run({"-i", sof}, ini);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, described.out + "              Device: " + c.device +
                             "\n          Device PCF: synimg16\n          Family PCF: NONE\n              JTAGID: " +
                             c.id + "\n            JTAGMASK: " + c.mask + "\n");
    }
}

TEST_F(KvtFilesBrenna, IntegrityCheckOfSamplesAndFlippedCopies) {
    for (const char* name : {"synimg16.pof", "synimg16.sof", "synimg16.jbc"}) {
        const RUN r = run({"--check_integrity", sample(name)});
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
        EXPECT_THAT(r.err, testing::Not(HasSubstr("Error"))) << name;
    }
    for (const char* name : {"synimg16_flipped.pof", "synimg16_flipped.sof", "synimg16_flipped.jbc"}) {
        const RUN r = run({"--check_integrity", sample(name)});
        EXPECT_EQ(r.code, 1) << name;
        EXPECT_THAT(r.err, HasSubstr("Error (210026): File " + sample(name) + " is corrupted")) << name;
    }
}

TEST_F(KvtFilesBrenna, ConversionInputErrors) {
    // A descriptor naming a device the library does not know: the
    // precheck's refusal alone, once, on every road (the file is sound).
    for (const char* output : {"out.rbf", "out.jam", "out.svf"}) {
        const RUN rbf = run({"-c", sample("unknown_device.rbf"), output});
        EXPECT_EQ(rbf.code, 1) << output;
        EXPECT_EQ(rbf.err, "Error (210009): Device NOSUCHDEVICE is not supported\n") << output;
        EXPECT_FALSE(fs::exists(m_dir / output)) << output;
    }

    const RUN missing = run({"-c", "missing.sof"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "Error (19509): Cannot locate file " + (m_dir / "missing.sof").string() + ".\n");
    EXPECT_FALSE(fs::exists(m_dir / "out.rbf"));
}

}  // namespace kvt_files_brenna_test
