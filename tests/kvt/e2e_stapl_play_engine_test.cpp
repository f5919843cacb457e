// STAPL files of the unified JTAG engine's devices played against the SVF
// file of the same chain: brenna writes the ".jam" of a sample, the SVF runs
// are written through the library (the program run, the verify run and the
// program run with a blank check first), and the independent player
// (tools/staplplay.py, sharing no code with vellum) plays one action of the
// text and reads the SVF file. The algorithm library writes each operation
// of a device in both forms from one description, so the instruction and
// data scans of the action must equal those of the SVF run's sections for
// that operation, in order and bit for bit, expected bits and masks
// included. Each section of the SVF file lies between "! <operation>" and
// "! END <operation>"; the sections the action does not run are left out of
// the reference. Waits are not compared (microseconds and cycles against
// clock counts). An action that compares must fail when one captured bit is
// wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_svf_export.h"
#include "support/test_support.h"

namespace e2e_stapl_play_engine_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;

// The SVF run an action is compared with.
using stapl_play::RUN_KIND;
using stapl_play::PROGRAM_RUN;
using stapl_play::VERIFY_RUN;
using stapl_play::BLANK_CHECK_FIRST_RUN;

// One sample and one action: the SVF run and the sections of it the action
// runs (none: the sample has no SVF file, the action is played alone), and the exit code one wrong captured bit gives at
// the first compare.
struct CASE {
    const char* sample;
    const char* action;
    RUN_KIND run;
    const char* sections;
    int flipped_code;
};

const CASE k_cases[] = {
    {"orveltarnd1.sof", "CONFIGURE", PROGRAM_RUN, "CONFIGURE", 10},
    {"teskard1.jic", "CONFIGURE", PROGRAM_RUN, "CONFIGURE", 10},
    {"teskard1.jic", "PROGRAM", PROGRAM_RUN, "PROGRAM VERIFY", 11},
    {"teskard1.jic", "VERIFY", VERIFY_RUN, "VERIFY", 11},
    {"teskard1.jic", "BLANKCHECK", BLANK_CHECK_FIRST_RUN, "BLANK_CHECK", 9},
    {"teskard1.rbf", "CONFIGURE", PROGRAM_RUN, "", 10},
};

class E2eStaplPlayEngine : public testing::TestWithParam<CASE> {
protected:
    void SetUp() override {
        fs::create_directory(m_scratch);
        const CASE& c = GetParam();
        fs::copy_file(brenna_run::sample(c.sample), m_dir / c.sample, fs::copy_options::overwrite_existing);
        const brenna_run::RUN r = brenna_run::run(m_dir.path(), m_scratch, {"-c", c.sample, "out.jam"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }

    // The SVF run of the case, written through the library, with the
    // sections the action does not run left out.
    std::string reference_svf() {
        const CASE& c = GetParam();
        const fs::path whole = m_dir / "whole.svf";
        stapl_play::write_file_svf_run(m_dir / c.sample, c.run, whole);
        const fs::path kept = m_dir / "kept.svf";
        test_support::write_text(kept, stapl_play::keep_engine_sections(test_support::read_text(whole), c.sections));
        return brenna_run::quote(kept.string());
    }

    std::string jam() const { return brenna_run::quote((m_dir / "out.jam").string()); }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

TEST_P(E2eStaplPlayEngine, ScansEqualTheSvfRunsSections) {
    const CASE& c = GetParam();
    const PLAYED played = play(jam() + " " + c.action);
    EXPECT_EQ(played.code, 0) << played.text;
    ASSERT_FALSE(played.lines.empty());
    if (*c.sections == '\0') return;
    const PLAYED reference = play("--svf " + reference_svf());
    ASSERT_EQ(reference.code, 0) << reference.text;
    ASSERT_GT(reference.lines.size(), 1u) << reference.text;
    EXPECT_EQ(played.lines, reference.lines);
}

// The first scan that compares gets one wrong bit: the action ends there
// with its own failure code.
TEST_P(E2eStaplPlayEngine, OneWrongCapturedBitFailsTheAction) {
    const CASE& c = GetParam();
    const PLAYED played = play(jam() + " " + c.action);
    const size_t scan = stapl_play::comparing_scan(played);
    ASSERT_NE(scan, 0u) << "the action compares nothing:\n" << played.text;
    const PLAYED flipped = play(jam() + " " + c.action + " --flip " + std::to_string(scan));
    EXPECT_EQ(flipped.code, c.flipped_code) << flipped.text;
    EXPECT_EQ(flipped.lines.size(), scan) << flipped.text;
}

INSTANTIATE_TEST_SUITE_P(Samples, E2eStaplPlayEngine, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) {
                             std::string name = std::string(info.param.sample) + "_" + info.param.action;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The engine's flash procedures copy a 512-bit block digest through the
// scratch array A29 (J39-J42: "J35[j..0] = A29[j..0]" with j = 511); the
// file declares A29 with at least those bits.
TEST(E2eStaplPlayEngineData, ScratchArrayHoldsTheDigestTheFlashProceduresCopy) {
    test_support::TempDir dir;
    const fs::path scratch = dir / "run";
    fs::create_directory(scratch);
    fs::copy_file(brenna_run::sample("teskard1.jic"), dir / "teskard1.jic");
    const brenna_run::RUN r = brenna_run::run(dir.path(), scratch, {"-c", "teskard1.jic", "out.jam"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string text = test_support::read_text(dir / "out.jam");
    ASSERT_NE(text.find("j = 512 - 1;\nm = V1 - V439;\nJ35[j..0] = A29[j..0];"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("BOOLEAN A29\\[([0-9]+)\\];")));
    EXPECT_GE(std::stoul(m[1]), 512u);
}

// Two signing-key files for ORVELTARND1 (48 key bytes each, "VHKY" form):
// PROGRAM loads the key-programming instruction and shifts the 96 key bytes
// in file order (byte 0 first, least significant bit first), then leaves
// the device in BYPASS.
TEST(E2eStaplPlayEngineData, KeyFilesProgramShiftsTheKeysInFileOrder) {
    test_support::TempDir dir;
    const fs::path scratch = dir / "run";
    fs::create_directory(scratch);
    std::vector<uint8_t> keys;
    for (const char* name : {"a.hky", "b.hky"}) {
        std::vector<uint8_t> bytes = {'V', 'H', 'K', 'Y', 48, 0, 0, 0};
        for (uint8_t i = 0; i < 48; ++i) bytes.push_back(static_cast<uint8_t>(name[0] * 7 + i * 13));
        keys.insert(keys.end(), bytes.begin() + 8, bytes.end());
        test_support::write_bytes(dir / name, bytes);
    }
    const brenna_run::RUN r =
        brenna_run::run(dir.path(), scratch, {"-c", "a.hky;b.hky", "out.jam", "-o", "device=ORVELTARND1"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::string hex;
    for (auto b = keys.rbegin(); b != keys.rend(); ++b) {
        static const char* digits = "0123456789ABCDEF";
        hex += digits[*b >> 4];
        hex += digits[*b & 15];
    }
    const PLAYED played = play(brenna_run::quote((dir / "out.jam").string()) + " PROGRAM");
    EXPECT_EQ(played.code, 0) << played.text;
    EXPECT_EQ(played.lines, (std::vector<std::string>{"SIR 10 TDI (010)", "SDR 768 TDI (" + hex + ")",
                                                      "SIR 10 TDI (3FF)"}));
}

}  // namespace e2e_stapl_play_engine_test
