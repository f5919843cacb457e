// STAPL files of the configuration devices (LCV2 in lcv2.pof) and the
// configuration flash (LCV8, a GALLOCH device, in lcv8.pof) played
// against the SVF file of the same chain: brenna writes the ".jam", the SVF
// runs are written through the library (the program run, the verify run and
// the program run with a blank check first), and the independent player
// (tools/staplplay.py, sharing no code with vellum) plays one action of the
// text and reads the SVF file. The instruction and data scans of the action
// must equal those of the SVF run, in order and bit for bit, expected bits
// and masks included: PROGRAM and VERIFY the whole run, ERASE and BLANKCHECK
// the run's ISP entry, "CHECKING SILICON ID", "BULK ERASE" or "BLANK CHECK"
// (LCV2's ERASE both: it reads the erase back) and the closing from the ISP
// exit on. Waits are not compared: the STAPL
// file waits in microseconds, the SVF file in clock counts. An action that
// compares must fail when one captured bit is wrong.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_svf_export.h"
#include "support/test_support.h"

namespace e2e_stapl_play_lcv_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;

// The SVF run an action is compared with.
using stapl_play::RUN_KIND;
using stapl_play::PROGRAM_RUN;
using stapl_play::VERIFY_RUN;
using stapl_play::BLANK_CHECK_FIRST_RUN;

// One sample and one action: the SVF run, the banner sections of it the
// action runs ("" for the whole run), the line that opens the run's closing
// (the ISP exit), and the exit code of the action when its `nth` comparing
// scan reads one wrong bit.
struct CASE {
    const char* sample;
    const char* action;
    RUN_KIND run;
    const char* sections;
    const char* closing;
    size_t nth;
    int failure;
};

const CASE k_cases[] = {
    // The silicon id, the erase's status, the program's status, then the
    // first slice read back.
    {"lcv2.pof", "PROGRAM", PROGRAM_RUN, "", "", 4, 11},
    // The silicon id, then the first slice read back.
    {"lcv2.pof", "VERIFY", VERIFY_RUN, "", "", 2, 11},
    // The silicon id, the status after the erase, then the first slice of
    // the blank check that reads the erase back.
    {"lcv2.pof", "ERASE", BLANK_CHECK_FIRST_RUN, "CHECKING SILICON ID|BULK ERASE|BLANK CHECK", "SIR 10 TDI (04A);", 3,
     9},
    // The first blank slice.
    {"lcv2.pof", "BLANKCHECK", BLANK_CHECK_FIRST_RUN, "CHECKING SILICON ID|BLANK CHECK", "SIR 10 TDI (04A);", 2, 9},
    // LCV8, a GALLOCH flash on die 0: the ISP entry's handshake, the flash
    // id of two word lines, a handshake after each erased sector, the
    // status reads after the erase and the program, then the first slice
    // read back.
    {"lcv8.pof", "PROGRAM", PROGRAM_RUN, "", "", 29, 11},
    // The flash id of two word lines, then the first slice read back.
    {"lcv8.pof", "VERIFY", VERIFY_RUN, "", "", 3, 11},
    // The handshake after the third sector (the first two are not compared).
    {"lcv8.pof", "ERASE", PROGRAM_RUN, "CHECKING SILICON ID|BULK ERASE", "SIR 10 TDI (04A);", 6, 8},
    // The first slice of column 0 read blank.
    {"lcv8.pof", "BLANKCHECK", BLANK_CHECK_FIRST_RUN, "CHECKING SILICON ID|BLANK CHECK", "SIR 10 TDI (04A);", 4, 9},
};

std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Which scans of the SVF text (its "SIR" and "SDR" statements, in order)
// lie in the header (before the first banner), in the banner sections
// named in `keep` ("A|B") or from the last `closing` line on; all when
// `keep` is empty (stapl_play::scan_places says where each lies).
std::vector<bool> kept_scans(const std::string& text, const std::string& keep, const std::string& closing) {
    std::set<std::string> names;
    std::istringstream parts(keep);
    for (std::string name; std::getline(parts, name, '|');) names.insert(name);
    const std::vector<std::string> lines = lines_of(text);
    size_t close = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == closing) close = i;
    std::vector<bool> kept;
    for (const stapl_play::SCAN_PLACE& scan : stapl_play::scan_places(text))
        kept.push_back(keep.empty() || scan.section.empty() || names.count(scan.section) != 0 || scan.line >= close);
    return kept;
}

class E2eStaplPlayLcv : public testing::TestWithParam<CASE> {
protected:
    void SetUp() override {
        fs::create_directory(m_scratch);
        const CASE& c = GetParam();
        fs::copy_file(brenna_run::sample(c.sample), m_dir / c.sample, fs::copy_options::overwrite_existing);
        const brenna_run::RUN r = brenna_run::run(m_dir.path(), m_scratch, {"-c", c.sample, "out.jam"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }

    // The scan lines of the case's SVF run, written through the library,
    // without the sections the action does not run.
    std::vector<std::string> reference_scans() {
        const CASE& c = GetParam();
        const fs::path whole = m_dir / "whole.svf";
        stapl_play::write_file_svf_run(m_dir / c.sample, c.run, whole);
        const PLAYED all = play("--svf " + brenna_run::quote(whole.string()));
        EXPECT_EQ(all.code, 0) << all.text;
        const std::vector<bool> kept = kept_scans(test_support::read_text(whole), c.sections, c.closing);
        EXPECT_EQ(kept.size(), all.lines.size()) << all.text;
        std::vector<std::string> scans;
        for (size_t i = 0; i < kept.size() && i < all.lines.size(); ++i)
            if (kept[i]) scans.push_back(all.lines[i]);
        return scans;
    }

    std::string jam() const { return brenna_run::quote((m_dir / "out.jam").string()); }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

TEST_P(E2eStaplPlayLcv, ScansEqualTheSvfRunAndOneWrongBitFails) {
    const CASE& c = GetParam();
    const std::vector<std::string> reference = reference_scans();
    ASSERT_GT(reference.size(), 1u);
    stapl_play::expect_plays_as(jam(), c.action, reference, c.nth, c.failure);
}

INSTANTIATE_TEST_SUITE_P(Samples, E2eStaplPlayLcv, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) {
                             std::string name = std::string(info.param.sample) + "_" + info.param.action;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// READ_IDCODE, the chain's own identification action, plays to the end with
// exit code 0 in the files of both samples.
TEST(E2eStaplPlayLcvIdcode, ReadIdcodePlaysInBothSamples) {
    for (const char* sample : {"lcv2.pof", "lcv8.pof"}) {
        SCOPED_TRACE(sample);
        test_support::TempDir dir;
        fs::create_directory(dir / "run");
        fs::copy_file(brenna_run::sample(sample), dir / sample);
        const brenna_run::RUN r = brenna_run::run(dir.path(), dir / "run", {"-c", sample, "out.jam"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const PLAYED played = play(brenna_run::quote((dir / "out.jam").string()) + " READ_IDCODE");
        EXPECT_EQ(played.code, 0) << played.text;
    }
}

// A programmer object file `name` of `device_name` in `dir`, its flash bits
// in a pattern of `seed`.
fs::path patterned_pof(const fs::path& dir, const std::string& device_name, const std::string& name, uint8_t seed) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device_name);
    EXPECT_NE(d, nullptr) << device_name;
    if (d == nullptr) return {};
    const PGMIO_PCF_FILE_INFO* first =
        const_cast<ZOD_AVOICE*>(d)->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front();
    PGMIO_BITFIELD image("Programmer", first->get_device_bit_count(), false, 0, false, 0, false, 0, false);
    for (uint64_t i = 0; i < image.get_byte_size(); ++i)
        image.get_base_address()[i] = static_cast<uint8_t>(i * 37u + seed * 11u + 5u);
    PGMIO_POFIO writer(d, "pof");
    const fs::path path = dir / name;
    EXPECT_TRUE(writer.write_file(FIO_PATH(path.string()), &image, device_name, nullptr, nullptr, nullptr, nullptr, 0,
                                  false, false, 0))
        << device_name;
    return path;
}

// Chains of two like devices, the sample nearest TDI and a patterned file of
// the same device nearest TDO, built here and written by both writers:
// PROGRAM shifts every scan as the SVF file does (each device's bits in
// position order, the device nearest TDO first), and one wrong bit read
// back fails it.
TEST(E2eStaplPlayLcvChain, TwoLikeDevicesProgramAsTheSvfFile) {
    struct PAIR {
        const char* sample;
        const char* device;
        size_t nth;  // the first slice read back
    };
    for (const PAIR& pair : {PAIR{"lcv2.pof", "LCV2", 4}, PAIR{"lcv8.pof", "LCV8", 29}}) {
        SCOPED_TRACE(pair.sample);
        test_support::TempDir dir;
        fs::copy_file(brenna_run::sample(pair.sample), dir / pair.sample);
        const fs::path other = patterned_pof(dir.path(), pair.device, "other.pof", 3);
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        std::vector<PGM_CHAIN_ELEMENT*> chain;
        ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain({dir / pair.sample, other}, owned, chain));
        const fs::path jam_path = dir / "two.jam";
        const fs::path svf_path = dir / "two.svf";
        ASSERT_NO_FATAL_FAILURE(stapl_play::write_both(chain, jam_path, svf_path));
        const std::string jam = brenna_run::quote(jam_path.string());
        const PLAYED played = play(jam + " PROGRAM");
        EXPECT_EQ(played.code, 0) << played.text;
        const PLAYED svf = play("--svf " + brenna_run::quote(svf_path.string()));
        ASSERT_EQ(svf.code, 0) << svf.text;
        ASSERT_GT(svf.lines.size(), 1u);
        // Both devices' 10-bit instruction registers in every instruction scan.
        EXPECT_EQ(svf.lines.front().rfind("SIR 20 ", 0), 0u) << svf.lines.front();
        EXPECT_EQ(played.lines, svf.lines);

        const size_t scan = stapl_play::comparing_scan(played, pair.nth);
        ASSERT_NE(scan, 0u) << played.text;
        const PLAYED flipped = play(jam + " PROGRAM --flip " + std::to_string(scan));
        EXPECT_EQ(flipped.code, 11) << flipped.text;
    }
}

}  // namespace e2e_stapl_play_lcv_test
