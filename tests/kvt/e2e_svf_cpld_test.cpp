// End-to-end SVF files of a flash CPLD and a configuration flash, run as a
// new user would: the built brenna in a fresh folder holding a copy of the
// sample programmer object file. `brenna -c <sample> out.svf` exits with 0,
// reports the created file (20397), and the file ends in "STATE IDLE;",
// passes OpenOCD's SVF check and comes out the same when written again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "support/openocd_svf.h"
#include "support/test_support.h"

namespace e2e_svf_cpld_test {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;

TEST(E2eSvfCpld, FlashCpldAndConfigurationFlashSamples) {
    struct CASE {
        const char* sample;
        std::vector<const char*> texts;  // lines the file holds
        const char* ini;                 // the settings file
    };
    const CASE cases[] = {
        // The flash-CPLD pass: address shift, program and read instructions.
        {"rendled4es.pof", {"!PROGRAM", "!VERIFY", "SIR 10 TDI (203);", "SIR 10 TDI (2F4);", "SIR 10 TDI (205);"}, ""},
        // The configuration-flash pass on die 0: its flash id, program and
        // read access. Its 23 sector erases last 107 s, which OpenOCD's
        // dummy adapter clocks one TCK at a time: the settings file slows
        // the clock to keep the check short (information 210063).
        {"lcv8.pof", {"!GALLOCH 0", "!VERIFY", "SIR 10 TDI (03B);", "SIR 10 TDI (196);", "SIR 10 TDI (1A6);"},
         "pgm_svf_tck = 10 KHz\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.sample);
        test_support::TempDir dir;
        const fs::path scratch = dir / "run";
        fs::create_directory(scratch);
        fs::copy_file(brenna_run::sample(c.sample), dir / c.sample);
        const brenna_run::RUN r = brenna_run::run(dir.path(), scratch, {"-c", c.sample, "out.svf"}, c.ini);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::string said = r.out + r.err;
        EXPECT_THAT(said, HasSubstr("Info (20397): Created "));
        EXPECT_THAT(said, HasSubstr(" file " + fs::weakly_canonical(dir.path()).string() + "/out.svf"));
        EXPECT_THAT(said, Not(HasSubstr("Error (")));
        const std::string text = test_support::read_text(dir / "out.svf");
        EXPECT_THAT(text, EndsWith("\nSTATE IDLE;\n"));
        for (const char* line : c.texts) EXPECT_THAT(text, HasSubstr("\n" + std::string(line) + "\n")) << line;
        const test_support::OpenocdResult played = test_support::openocd_check_svf((dir / "out.svf").string());
        EXPECT_EQ(played.exit_code, 0) << played.output;
        const brenna_run::RUN again = brenna_run::run(dir.path(), scratch, {"-c", c.sample, "out.svf"}, c.ini);
        ASSERT_EQ(again.code, 0) << again.out << again.err;
        EXPECT_EQ(test_support::read_text(dir / "out.svf"), text);
    }
}

}  // namespace

}  // namespace e2e_svf_cpld_test
