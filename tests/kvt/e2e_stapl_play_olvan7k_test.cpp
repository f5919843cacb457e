// The OLVAN7000 STAPL procedures played against the SVF runs of the same
// chain (olvan7032ad1.pof): brenna writes the ".jam" and the programming
// run's ".svf"; the verify run and the programming run with a blank check
// are written through the library, since brenna writes only the first. The
// independent player (tools/staplplay.py) plays one action and reads the
// SVF file, and the instruction and data scans must be the same, in order
// and bit for bit, expected bits and masks included. ERASE and BLANKCHECK
// have no run of their own: they are held against the programming run cut
// to its ISP entry, silicon-id check, erase or blank-check section and ISP
// exit. Waits are not compared (the STAPL text waits in microseconds, the
// SVF file in clock cycles). One wrong captured bit must fail the action
// with its own exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
#include "pgmio_svf_export.h"
#include "support/test_support.h"

namespace e2e_stapl_play_olvan7k_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;

// The SVF files the cases read: brenna's programming run, the library's
// verify run and programming run with a blank check first.
enum class RUN { PROGRAM, VERIFY, PROGRAM_BLANK_CHECK };

// One action, the SVF run and sections it equals (all of the run when
// none are named), and the exit code when the `nth` comparing scan reads
// one wrong bit.
struct CASE {
    const char* action;
    RUN run;
    std::vector<std::string> sections;
    size_t nth;
    int failure;
};

void PrintTo(const CASE& c, std::ostream* os) { *os << c.action; }

// The first ten compares are the silicon-id read of word line 0 (exit code
// 6); the eleventh is the first read of word line 0's data.
const CASE k_cases[] = {
    {"PROGRAM", RUN::PROGRAM, {}, 1, 6},
    {"VERIFY", RUN::VERIFY, {}, 11, 11},
    {"ERASE", RUN::PROGRAM, {"CHECKING SILICON ID", "BULK ERASE"}, 1, 6},
    {"BLANKCHECK", RUN::PROGRAM_BLANK_CHECK, {"CHECKING SILICON ID", "BLANK CHECK"}, 11, 9},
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
        for (const RUN run : {RUN::VERIFY, RUN::PROGRAM_BLANK_CHECK}) {
            PGM_CHAIN_ELEMENT element;
            element.set_path(FIO_PATH((dir / "olvan7032ad1.pof").string()));
            ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
            std::vector<PGM_CHAIN_ELEMENT*> chain{&element};
            std::string maximum;
            PGMIO_SVF::get_max_tck_frequency(&chain, &maximum);
            PGMIO_SVF svf(run == RUN::VERIFY ? 3 : 0, run == RUN::PROGRAM_BLANK_CHECK, 0, 4, false);
            ASSERT_TRUE(svf.create_output_file(&chain, maximum, FIO_PATH(svf_path(run).string())));
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static fs::path svf_path(RUN run) {
        return s_dir->path() / (run == RUN::PROGRAM ? "out.svf" : run == RUN::VERIFY ? "verify.svf" : "blank.svf");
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
    const PLAYED played = play(jam() + " " + c.action);
    EXPECT_EQ(played.code, 0) << played.text;
    const PLAYED reference = play("--svf " + brenna_run::quote(reference_path(c)));
    ASSERT_EQ(reference.code, 0) << reference.text;
    ASSERT_FALSE(reference.lines.empty());
    EXPECT_TRUE(played.lines == reference.lines) << "the scans differ from the SVF run's";

    const size_t scan = stapl_play::comparing_scan(played, c.nth);
    ASSERT_NE(scan, 0u) << played.text;
    const PLAYED flipped = play(jam() + " " + c.action + " --flip " + std::to_string(scan));
    EXPECT_EQ(flipped.code, c.failure) << flipped.text;
    // The scans stop at the failing compare.
    EXPECT_EQ(flipped.lines.size(), scan) << flipped.text;
}

INSTANTIATE_TEST_SUITE_P(Olvan7032ad1, E2eStaplPlayOlvan7k, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) { return std::string(info.param.action); });

}  // namespace e2e_stapl_play_olvan7k_test
