// STAPL files played against the SVF file of the same chain: brenna writes
// the ".jam" and the ".svf" of a sample, the independent player
// (tools/staplplay.py, sharing no code with vellum) plays one action of the
// text and reads the SVF file, and the instruction and data scans of the two
// must be the same, in order and bit for bit, expected bits and masks
// included. Waits are not compared: the STAPL text waits in microseconds,
// the SVF file in clock cycles at its frequency (docs/stapl-templates.md).
// An action that compares what it captures must fail when one captured bit
// is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "support/test_support.h"

namespace e2e_stapl_play_test {

namespace fs = std::filesystem;

// One sample, one road and one action: `ini` is the settings file of both
// brenna runs (the in-circuit tester template, for example).
struct CASE {
    const char* sample;
    const char* action;
    const char* ini;
};

const CASE k_cases[] = {
    {"synroad.sof", "CONFIGURE", ""},
    {"synroad.sof", "CONFIGURE", "pgmio_gen_ic_comp_jam_file = on\n"},
    {"dunmirel.ekp", "PROGRAM", ""},
    {"dunmirel.ekp", "PROGRAM", "pgmio_gen_ic_comp_jam_file = on\n"},
    {"mk.ekp", "PROGRAM", ""},
    {"mk.ekp", "PROGRAM", "pgmio_gen_ic_comp_jam_file = on\n"},
};

using stapl_play::PLAYED;
using stapl_play::play;

class E2eStaplPlay : public testing::TestWithParam<CASE> {
protected:
    void SetUp() override {
        fs::create_directory(m_scratch);
        const CASE& c = GetParam();
        fs::copy_file(brenna_run::sample(c.sample), m_dir / c.sample, fs::copy_options::overwrite_existing);
        for (const char* out : {"out.jam", "out.svf"}) {
            const brenna_run::RUN r = brenna_run::run(m_dir.path(), m_scratch, {"-c", c.sample, out}, c.ini);
            ASSERT_EQ(r.code, 0) << out << ": " << r.out << r.err;
        }
    }
    std::string jam() const { return brenna_run::quote((m_dir / "out.jam").string()); }
    std::string svf() const { return brenna_run::quote((m_dir / "out.svf").string()); }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

TEST_P(E2eStaplPlay, ScansEqualTheSvfFile) {
    const PLAYED played = play(jam() + " " + GetParam().action);
    EXPECT_EQ(played.code, 0) << played.text;
    const PLAYED reference = play("--svf " + svf());
    ASSERT_EQ(reference.code, 0) << reference.text;
    ASSERT_FALSE(reference.lines.empty());
    EXPECT_EQ(played.lines, reference.lines);
}

// The first scan that compares gets one wrong bit: the action must end with
// a failure code of its own (1-99; 100 would be a refused file).
TEST_P(E2eStaplPlay, OneWrongCapturedBitFailsTheAction) {
    const PLAYED played = play(jam() + " " + GetParam().action);
    const size_t scan = stapl_play::comparing_scan(played);
    ASSERT_NE(scan, 0u) << "the action compares nothing:\n" << played.text;
    const PLAYED flipped = play(jam() + " " + GetParam().action + " --flip " + std::to_string(scan));
    EXPECT_GT(flipped.code, 0) << flipped.text;
    EXPECT_LT(flipped.code, 100) << flipped.text;
    // The scans stop at the failing compare.
    EXPECT_EQ(flipped.lines.size(), scan) << flipped.text;
}

INSTANTIATE_TEST_SUITE_P(Samples, E2eStaplPlay, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) {
                             std::string name = std::string(info.param.sample) + "_" + info.param.action +
                                                (info.param.ini[0] != '\0' ? "_InCircuit" : "");
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// A chain of two SRAM devices of different lead-in lengths (176 and 32
// bits), built here and written by both writers: each device is configured
// alone, the device nearest TDO first, with a bypass bit for the other in
// every data scan and BYPASS in its instruction register; then both start
// up together. A wrong CONF_DONE of the second device fails the action.
TEST(E2eStaplPlayChain, TwoSramDevicesConfigureAsTheSvfFile) {
    test_support::TempDir dir;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    for (const char* name : {"synroad.sof", "gorran1kd1.sof"}) fs::copy_file(brenna_run::sample(name), dir / name);
    ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain({dir / "synroad.sof", dir / "gorran1kd1.sof"}, owned, chain));
    const fs::path jam_path = dir / "two.jam";
    const fs::path svf_path = dir / "two.svf";
    ASSERT_NO_FATAL_FAILURE(stapl_play::write_both(chain, jam_path, svf_path));
    const std::string jam = brenna_run::quote(jam_path.string());
    const PLAYED played = play(jam + " CONFIGURE");
    EXPECT_EQ(played.code, 0) << played.text;
    const PLAYED svf = play("--svf " + brenna_run::quote(svf_path.string()));
    ASSERT_EQ(svf.code, 0) << svf.text;
    EXPECT_EQ(played.lines, svf.lines);

    // The second status read (the device nearer TDI, configured second).
    const size_t second = stapl_play::comparing_scan(played, 2);
    ASSERT_NE(second, 0u) << played.text;
    const PLAYED flipped = play(jam + " CONFIGURE --flip " + std::to_string(second));
    EXPECT_EQ(flipped.code, 10) << flipped.text;
}

}  // namespace e2e_stapl_play_test
