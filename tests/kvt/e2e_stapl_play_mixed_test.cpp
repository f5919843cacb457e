// STAPL files played by the independent player (tools/staplplay.py,
// sharing no code with vellum) where the chain mixes device classes or the
// action has no SVF counterpart: READ_CHECKSUM of every family's file, the
// clamp refused alike by both writers, and chains built in code (a serial
// flash loader beside an engine device, EEPROM CPLDs of different sizes,
// families side by side) written by both writers and compared scan for
// scan with the SVF run of the same chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace e2e_stapl_play_mixed_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;
using testing::HasSubstr;

std::string quoted(const fs::path& p) { return brenna_run::quote(p.string()); }

// READ_CHECKSUM (the developer setting jam_read_checksum) of each family's
// file, with both templates: no scan reads a checksum, so the action shifts
// nothing and ends with exit code 13 rather than reporting success.
TEST(E2eStaplPlayReadChecksum, ShiftsNothingAndDoesNotReportSuccess) {
    const char* const samples[] = {"synroad.sof",        "lcv2.pof",     "lcv8.pof",        "rendled4es.pof",
                                   "olvan7000aed1.pof",  "olvan7032ad1.pof", "dunmirel.ekp", "orveltarnd1.sof",
                                   "teskard1.jic"};
    test_support::TempDir dir;
    fs::create_directory(dir / "run");
    for (const char* sample : samples) fs::copy_file(brenna_run::sample(sample), dir / sample);
    for (const bool in_circuit : {false, true}) {
        const std::string ini =
            std::string("jam_read_checksum = on\n") + (in_circuit ? "pgmio_gen_ic_comp_jam_file = on\n" : "");
        for (const char* sample : samples) {
            SCOPED_TRACE(std::string(sample) + (in_circuit ? " (in-circuit template)" : ""));
            const brenna_run::RUN r = brenna_run::run(dir.path(), dir / "run", {"-c", sample, "out.jam"}, ini);
            ASSERT_EQ(r.code, 0) << r.out << r.err;
            const PLAYED played = play(quoted(dir / "out.jam") + " READ_CHECKSUM");
            EXPECT_EQ(played.code, 13) << played.text;
            EXPECT_TRUE(played.lines.empty()) << played.text;
            const std::string text = test_support::read_text(dir / "out.jam");
            EXPECT_THAT(text, HasSubstr("ACTION READ_CHECKSUM"));
            if (!in_circuit)
                EXPECT_THAT(text, HasSubstr("PRINT \"No checksum read"));
            else
                EXPECT_THAT(text, testing::Not(HasSubstr("PRINT ")));
        }
    }
}

}  // namespace e2e_stapl_play_mixed_test
