// STAPL files of the flash roads played against the SVF file of the same
// chain: the serial flash behind synroad.sof's loader (the indirect-JTAG
// file brenna lays out for SYNASC4K). brenna writes the ".jam"; the SVF run
// of each action is written through the library (brenna writes only the
// programming run); the independent player (tools/staplplay.py) plays the
// action and reads the SVF file, and the instruction and data scans must be
// the same, in order and bit for bit, expected bits and masks included.
// Reads that compare must fail the action when one captured bit is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_svf_export.h"
#include "support/test_support.h"

namespace e2e_stapl_play_flash_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;

// One action of the loader's ".jam" and the SVF run it matches
// (operation 0: program, 3: verify); `failure` is the exit code of the
// action when the `nth` comparing scan reads one wrong bit.
struct CASE {
    const char* action;
    int operation;
    size_t nth;
    int failure;
};

const CASE k_cases[] = {
    // The identification read, the block-protect poll (SYNASC4K has no
    // protection bits: nothing compared), then the first page read back.
    {"PROGRAM", 0, 3, 11},
    // The identification read: a wrong silicon id.
    {"VERIFY", 3, 1, 6},
};

class E2eStaplPlayFlash : public testing::TestWithParam<CASE> {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test_support::TempDir>();
        const fs::path dir = s_dir->path();
        fs::create_directory(dir / "run");
        fs::copy_file(brenna_run::sample("synroad.sof"), dir / "synroad.sof");
        const brenna_run::RUN jic = brenna_run::run(
            dir, dir / "run", {"-c", "synroad.sof", "out.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"});
        ASSERT_EQ(jic.code, 0) << jic.out << jic.err;
        const brenna_run::RUN jam = brenna_run::run(dir, dir / "run", {"-c", "out.jic", "out.jam"});
        ASSERT_EQ(jam.code, 0) << jam.out << jam.err;
        for (int operation : {0, 3}) {
            PGM_CHAIN_ELEMENT element;
            element.set_path(FIO_PATH((dir / "out.jic").string()));
            ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
            std::vector<PGM_CHAIN_ELEMENT*> chain{&element};
            std::string maximum;
            PGMIO_SVF::get_max_tck_frequency(&chain, &maximum);
            PGMIO_SVF svf(operation, false, 0, 4, false);
            ASSERT_TRUE(svf.create_output_file(&chain, maximum, FIO_PATH(svf_path(operation).string())));
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static fs::path svf_path(int operation) { return s_dir->path() / ("op" + std::to_string(operation) + ".svf"); }
    static std::string jam() { return brenna_run::quote((s_dir->path() / "out.jam").string()); }

    static std::unique_ptr<test_support::TempDir> s_dir;
};

std::unique_ptr<test_support::TempDir> E2eStaplPlayFlash::s_dir;

TEST_P(E2eStaplPlayFlash, ScansEqualTheSvfRunAndOneWrongBitFails) {
    const CASE& c = GetParam();
    const PLAYED played = play(jam() + " " + c.action);
    EXPECT_EQ(played.code, 0) << played.text;
    const PLAYED reference = play("--svf " + brenna_run::quote(svf_path(c.operation).string()));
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

INSTANTIATE_TEST_SUITE_P(SynroadJicClassicLoader, E2eStaplPlayFlash, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) {
                             return std::string(info.param.action);
                         });

// A fresh folder holding `sample`, with brenna's scratch folder "run".
fs::path fresh_folder(const test_support::TempDir& temp, const char* sample) {
    const fs::path dir = temp.path();
    fs::create_directory(dir / "run");
    fs::copy_file(brenna_run::sample(sample), dir / sample);
    return dir;
}

// With the enhanced loader (user setting 79) every JTAG output of the
// indirect-JTAG file finds the loader's enhanced helper image in the
// database. SYNASC4K's 16-byte pages are not the enhanced page streams'
// 256 bytes: each output is refused with the device named, exit code 1 and
// no file left.
TEST(E2eStaplPlayFlashEnhanced, TheHelperImageIsFoundAndSmallPagesAreRefused) {
    test_support::TempDir temp;
    const fs::path dir = fresh_folder(temp, "synroad.sof");
    const brenna_run::RUN jic = brenna_run::run(
        dir, dir / "run", {"-c", "synroad.sof", "out.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"});
    ASSERT_EQ(jic.code, 0) << jic.out << jic.err;
    for (const char* out : {"enh.svf", "enh.jam", "enh.jbc"}) {
        const brenna_run::RUN r = brenna_run::run(dir, dir / "run", {"-c", "out.jic", out}, "pgm_user_ini_79 = on\n");
        const std::string said = r.out + r.err;
        EXPECT_EQ(r.code, 1) << out << ": " << said;
        EXPECT_THAT(said, testing::Not(testing::HasSubstr("(14550)"))) << out;
        EXPECT_THAT(said, testing::HasSubstr("SYNASC4K")) << out;
        EXPECT_FALSE(fs::exists(dir / out)) << out;
    }
}

// SYNMRW's internal-flash blocks are whole 16-Kbit sectors that add up to
// its data field: with the speed-mode image off, the text and byte-code
// roads write their file, and no temporary text is left behind.
TEST(E2eStaplPlayFlashMarrowick, TheInternalFlashRoadsWriteTheirFiles) {
    test_support::TempDir temp;
    const fs::path dir = fresh_folder(temp, "synmrw.pof");
    fs::create_directory(dir / "tmp");
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_tmpdir = saved != nullptr ? saved : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    for (const char* out : {"out.jam", "out.jbc"}) {
        const brenna_run::RUN r =
            brenna_run::run(dir, dir / "run", {"-c", "synmrw.pof", out}, "PGM_OLVAN10_POF_SPEEDMODE = off\n");
        EXPECT_EQ(r.code, 0) << out << ": " << r.out << r.err;
        EXPECT_TRUE(fs::exists(dir / out) && fs::file_size(dir / out) > 0) << out;
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << out;
    }
    if (saved != nullptr)
        setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// A parallel flash of a kind the flash-memory checks do not know (CFI_16KB)
// behind synroad.sof: the programmer object file is refused with the flash
// named, not with the bare failure of the conversion.
TEST(E2eStaplPlayFlashParallel, AFlashOfNoKnownKindIsNamed) {
    test_support::TempDir temp;
    const fs::path dir = fresh_folder(temp, "synroad.sof");
    const brenna_run::RUN r = brenna_run::run(
        dir, dir / "run", {"-c", "synroad.sof", "p.pof", "-o", "device=CFI_16KB", "-o", "mode=PASSIVE_SERIAL"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, testing::HasSubstr("Error (210009): Device CFI_16KB is not supported"));
    EXPECT_FALSE(fs::exists(dir / "p.pof"));
}

}  // namespace e2e_stapl_play_flash_test
