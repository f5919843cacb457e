// The OLVAN7000 STAPL procedures played against the SVF runs of the same
// chain (olvan7032ad1.pof): brenna writes the ".jam" and the programming
// run's ".svf"; the verify run and the programming run with a blank check
// are written through the library, since brenna writes only the first. The
// independent player (tools/staplplay.py) plays one action and reads the
// SVF file, and the instruction and data scans must be the same, in order
// and bit for bit, expected bits and masks included. ERASE and BLANKCHECK
// have no run of their own: they are held against the programming run with
// the blank check, cut to its ISP entry, silicon-id check, erase and blank
// check (ERASE reads its erase back) or blank check alone, and ISP exit. Waits are not compared (the STAPL text waits in microseconds, the
// SVF file in clock cycles). One wrong captured bit must fail the action
// with its own exit code. READ_IDCODE, which no SVF run gives alone, is
// played for every sample's ".jam": the id codes read must be the devices'.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "support/test_support.h"

namespace e2e_stapl_play_olvan7k_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;

// The SVF files the cases read: brenna's programming run, the library's
// verify run and programming run with a blank check first.
using stapl_play::RUN_KIND;
using stapl_play::PROGRAM_RUN;
using stapl_play::VERIFY_RUN;
using stapl_play::BLANK_CHECK_FIRST_RUN;

// One action, the SVF run and sections it equals (all of the run when
// none are named), and the exit code when the `nth` comparing scan reads
// one wrong bit.
struct CASE {
    const char* action;
    RUN_KIND run;
    std::vector<std::string> sections;
    size_t nth;
    int failure;
};

void PrintTo(const CASE& c, std::ostream* os) { *os << c.action; }

// The first ten compares are the silicon-id read of word line 0 (exit code
// 6); the eleventh is the first read of word line 0's data.
const CASE k_cases[] = {
    {"PROGRAM", PROGRAM_RUN, {}, 1, 6},
    {"VERIFY", VERIFY_RUN, {}, 11, 11},
    {"ERASE", BLANK_CHECK_FIRST_RUN, {"CHECKING SILICON ID", "BULK ERASE", "BLANK CHECK"}, 11, 9},
    {"BLANKCHECK", BLANK_CHECK_FIRST_RUN, {"CHECKING SILICON ID", "BLANK CHECK"}, 11, 9},
};

// The SVF text cut to the named sections (each from its banner of seven
// comment lines to the next banner), after the text before the first
// banner (header and ISP entry) and before the file's last two instruction
// scans and what follows them (ISP exit, final BYPASS).
std::string cut_to_sections(const std::string& svf, const std::vector<std::string>& titles) {
    std::vector<std::string> lines;
    std::istringstream in(svf);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    struct BANNER {
        size_t first;
        std::string title;
    };
    std::vector<BANNER> banners;
    for (size_t i = 3; i + 3 < lines.size(); ++i) {
        if (lines[i].size() < 2 || lines[i][0] != '!') continue;
        bool framed = true;
        for (size_t j : {i - 3, i - 2, i - 1, i + 1, i + 2, i + 3}) framed = framed && lines[j] == "!";
        if (framed) banners.push_back({i - 3, lines[i].substr(1)});
    }
    size_t tail = lines.size();
    for (int seen = 0; tail > 0 && seen < 2;)
        if (lines[--tail].rfind("SIR ", 0) == 0) ++seen;
    std::string out;
    const size_t head = banners.empty() ? lines.size() : banners.front().first;
    for (size_t i = 0; i < head; ++i) out += lines[i] + "\n";
    for (const std::string& title : titles) {
        size_t b = 0;
        while (b < banners.size() && banners[b].title != title) ++b;
        EXPECT_LT(b, banners.size()) << "no section " << title;
        if (b == banners.size()) continue;
        const size_t end = b + 1 < banners.size() ? banners[b + 1].first : tail;
        for (size_t i = banners[b].first; i < end; ++i) out += lines[i] + "\n";
    }
    for (size_t i = tail; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

class E2eStaplPlayOlvan7k : public testing::TestWithParam<CASE> {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test_support::TempDir>();
        const fs::path dir = s_dir->path();
        fs::create_directory(dir / "run");
        fs::copy_file(brenna_run::sample("olvan7032ad1.pof"), dir / "olvan7032ad1.pof");
        for (const char* out : {"out.jam", "out.svf"}) {
            const brenna_run::RUN r = brenna_run::run(dir, dir / "run", {"-c", "olvan7032ad1.pof", out});
            ASSERT_EQ(r.code, 0) << out << ": " << r.out << r.err;
        }
        for (const RUN_KIND run : {VERIFY_RUN, BLANK_CHECK_FIRST_RUN})
            ASSERT_NO_FATAL_FAILURE(stapl_play::write_file_svf_run(dir / "olvan7032ad1.pof", run, svf_path(run)));
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static fs::path svf_path(RUN_KIND run) {
        return s_dir->path() / (run == PROGRAM_RUN ? "out.svf" : run == VERIFY_RUN ? "verify.svf" : "blank.svf");
    }
    static std::string jam() { return brenna_run::quote((s_dir->path() / "out.jam").string()); }
    // The SVF file a case compares with: the run, or its cut.
    static std::string reference_path(const CASE& c) {
        if (c.sections.empty()) return svf_path(c.run).string();
        const fs::path cut = s_dir->path() / (std::string(c.action) + ".svf");
        test_support::write_text(cut, cut_to_sections(test_support::read_text(svf_path(c.run)), c.sections));
        return cut.string();
    }

    static std::unique_ptr<test_support::TempDir> s_dir;
};

std::unique_ptr<test_support::TempDir> E2eStaplPlayOlvan7k::s_dir;

TEST_P(E2eStaplPlayOlvan7k, ScansEqualTheSvfRunAndOneWrongBitFails) {
    const CASE& c = GetParam();
    const PLAYED reference = play("--svf " + brenna_run::quote(reference_path(c)));
    ASSERT_EQ(reference.code, 0) << reference.text;
    stapl_play::expect_plays_as(jam(), c.action, reference.lines, c.nth, c.failure);
}

INSTANTIATE_TEST_SUITE_P(Olvan7032ad1, E2eStaplPlayOlvan7k, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) { return std::string(info.param.action); });

// READ_IDCODE of every sample's ".jam" (all offer it; the in-circuit
// tester template for one): a reset selects every device's id-code
// register and one scan reads 32 bits per device; with the chain returning
// the device's id code the action succeeds, with one bit of it wrong it
// ends with exit code 6.
struct ID_CASE {
    const char* sample;
    std::vector<std::string> to_jic;  // brenna's arguments making "out.jic" first, when given
    const char* ini;
    const char* expected;  // the expected id code's scan line
};

void PrintTo(const ID_CASE& c, std::ostream* os) { *os << c.sample; }

const ID_CASE k_id_cases[] = {
    {"olvan7032ad1.pof", {}, "", "SDR 32 TDI (00000000) TDO (02B050AB) MASK (FFFFFFFF)"},
    {"olvan7032ad1.pof", {}, "pgmio_gen_ic_comp_jam_file = on\n", "SDR 32 TDI (00000000) TDO (02B050AB) MASK (FFFFFFFF)"},
    {"olvan7000aed1.pof", {}, "", "SDR 32 TDI (00000000) TDO (02C010AB) MASK (FFFFFFFF)"},
    {"synroad.sof", {}, "", "SDR 32 TDI (00000000) TDO (006020AB) MASK (FFFFFFFF)"},
    {"synroad.sof",
     {"-c", "synroad.sof", "out.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"},
     "",
     "SDR 32 TDI (00000000) TDO (006020AB) MASK (FFFFFFFF)"},
    {"lcv2.pof", {}, "", "SDR 32 TDI (00000000) TDO (01A010AB) MASK (FFFFFFFF)"},
    {"lcv8.pof", {}, "", "SDR 32 TDI (00000000) TDO (046020AB) MASK (FFFFFFFF)"},
    {"rendled4es.pof", {}, "", "SDR 32 TDI (00000000) TDO (045060AB) MASK (FFFFFFFF)"},
    {"dunmirel.ekp", {}, "", "SDR 32 TDI (00000000) TDO (006010AB) MASK (FFFFFFFF)"},
    {"mk.ekp", {}, "", "SDR 32 TDI (00000000) TDO (049070AB) MASK (FFFFFFFF)"},
    {"orveltarnd1.sof", {}, "", "SDR 32 TDI (00000000) TDO (01C010AB) MASK (FFFFFFFF)"},
    {"teskard1.jic", {}, "", "SDR 32 TDI (00000000) TDO (031010AB) MASK (FFFFFFFF)"},
    {"teskard1.rbf", {}, "", "SDR 32 TDI (00000000) TDO (031010AB) MASK (FFFFFFFF)"},
};

class E2eStaplPlayReadIdcode : public testing::TestWithParam<ID_CASE> {};

TEST_P(E2eStaplPlayReadIdcode, EveryDeviceIdIsReadAndAWrongBitFails) {
    const ID_CASE& c = GetParam();
    test_support::TempDir temp;
    const fs::path dir = temp.path();
    fs::create_directory(dir / "run");
    fs::copy_file(brenna_run::sample(c.sample), dir / c.sample);
    std::string input = c.sample;
    if (!c.to_jic.empty()) {
        const brenna_run::RUN r = brenna_run::run(dir, dir / "run", c.to_jic, c.ini);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        input = "out.jic";
    }
    const brenna_run::RUN r = brenna_run::run(dir, dir / "run", {"-c", input, "out.jam"}, c.ini);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string jam = brenna_run::quote((dir / "out.jam").string());

    const PLAYED played = play(jam + " READ_IDCODE");
    EXPECT_EQ(played.code, 0) << played.text;
    EXPECT_EQ(played.lines, std::vector<std::string>{c.expected});
    const size_t scan = stapl_play::comparing_scan(played);
    ASSERT_NE(scan, 0u) << played.text;
    for (const char* bit : {"", ":31"}) {
        const PLAYED flipped = play(jam + " READ_IDCODE --flip " + std::to_string(scan) + bit);
        EXPECT_EQ(flipped.code, 6) << bit << ": " << flipped.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, E2eStaplPlayReadIdcode, testing::ValuesIn(k_id_cases),
                         [](const testing::TestParamInfo<ID_CASE>& info) {
                             std::string name = info.param.sample;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             if (!info.param.to_jic.empty()) name += "_jic";
                             if (*info.param.ini != '\0') name += "_ic";
                             return name;
                         });

// A chain built in code, the CPLD nearest TDI and an SRAM device nearest
// TDO: PROGRAM shifts the SRAM device's one bypass bit ahead of the CPLD's
// bits in every data scan and BYPASS into its instruction register, as the
// SVF programming run of the same chain does in its CPLD pass. The SVF run
// then configures and starts the SRAM device, which PROGRAM does not do:
// the scans are compared up to the CPLD's ISP exit, and the final BYPASS.
TEST(E2eStaplPlayOlvan7kChain, TheOtherDeviceStaysInBypassAsInTheSvfRun) {
    test_support::TempDir dir;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    for (const char* name : {"olvan7032ad1.pof", "synroad.sof"}) fs::copy_file(brenna_run::sample(name), dir / name);
    ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain({dir / "olvan7032ad1.pof", dir / "synroad.sof"}, owned, chain));
    const fs::path jam_path = dir / "two.jam";
    const fs::path svf_path = dir / "two.svf";
    ASSERT_NO_FATAL_FAILURE(stapl_play::write_both(chain, jam_path, svf_path));
    const std::string jam = brenna_run::quote(jam_path.string());
    const PLAYED played = play(jam + " PROGRAM");
    EXPECT_EQ(played.code, 0) << played.text;
    const PLAYED reference = play("--svf " + brenna_run::quote(svf_path.string()));
    ASSERT_EQ(reference.code, 0) << reference.text;
    ASSERT_GT(played.lines.size(), 2u) << played.text;
    ASSERT_GT(reference.lines.size(), played.lines.size());
    const size_t cpld = played.lines.size() - 2;
    EXPECT_TRUE(std::equal(played.lines.begin(), played.lines.begin() + cpld, reference.lines.begin()))
        << "the CPLD pass differs from the SVF run's";
    EXPECT_EQ(played.lines.back(), reference.lines.back());
    // The SRAM device's one bypass bit, then the CPLD's 200 WLSR bits.
    EXPECT_THAT(played.lines, testing::Contains(testing::StartsWith("SDR 201 TDI ")));
}

// A chain of an OLVAN7000 CPLD and an OLVAN7000AE-class CPLD: each class's
// section declares its procedures' data over the devices of its own class
// only, so both writers write the chain and PROGRAM plays to the end.
TEST(E2eStaplPlayOlvan7kChain, BesideAnOlvan7000aeCpldBothClassesAreWritten) {
    test_support::TempDir dir;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    for (const char* name : {"olvan7032ad1.pof", "olvan7000aed1.pof"})
        fs::copy_file(brenna_run::sample(name), dir / name);
    ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain(
        {dir / "olvan7032ad1.pof", dir / "olvan7000aed1.pof"}, owned, chain));
    const fs::path jam_path = dir / "two.jam";
    const fs::path svf_path = dir / "two.svf";
    ASSERT_NO_FATAL_FAILURE(stapl_play::write_both(chain, jam_path, svf_path));
    const PLAYED played = play(brenna_run::quote(jam_path.string()) + " PROGRAM");
    EXPECT_EQ(played.code, 0) << played.text;
}

}  // namespace e2e_stapl_play_olvan7k_test
