// STAPL files played by the independent player (tools/staplplay.py,
// sharing no code with vellum) where the chain mixes device classes or the
// action has no SVF counterpart: READ_CHECKSUM of every family's file, the
// clamp refused alike by both writers, and chains built in code (a serial
// flash loader beside an engine device, EEPROM CPLDs of different sizes,
// families side by side) written by both writers and compared scan for
// scan with the SVF run of the same chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "noticer/noticer.h"
#include "prefstore/prefstore.h"
#include "support/database_object_file.h"
#include "support/message_ids.h"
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

// A clamp cell set to sample and sustain (the pin keeps the value it
// holds) cannot be a fixed clamp scan: the STAPL writer refuses the chain
// with the SVF writer's message, once each, and neither writes a file.
TEST(E2eStaplPlayClamp, SampleAndSustainCellIsRefusedByBothWriters) {
    test_support::TempDir dir;
    test_support::write_database_object_file("BSROLB", dir / "a.pof", "pof");
    test_support::write_text(dir / "a.ips", "<ips version=\"1\"><bsr_cell pin_name=\"B1\" value=\"S\"/>"
                                            "<bsr_cell pin_name=\"B2\" value=\"0\"/></ips>\n");
    fs::copy_file(brenna_run::sample("olvan7000aed1.pof"), dir / "olvan7000aed1.pof");
    const std::string refusal = "E 210079 Serial Vector Format Files do not support Sample and Sustain clamp option";
    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "alone" : "beside olvan7000aed1.pof");
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        std::vector<PGM_CHAIN_ELEMENT*> chain;
        std::vector<fs::path> files{dir / "a.pof"};
        if (!alone) files.push_back(dir / "olvan7000aed1.pof");
        ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain(files, owned, chain));
        ASSERT_TRUE(chain.front()->read_ips_file(FIO_PATH((dir / "a.ips").string())));
        for (const char* name : {"out.jam", "out.jbc", "out.svf"}) {
            SCOPED_TRACE(name);
            MSG_RECORDER recorder;
            std::vector<PGM_CHAIN_ELEMENT*> c = chain;
            const FIO_PATH out((dir / name).string());
            bool written = false;
            if (std::string(name) == "out.svf") {
                std::string maximum;
                PGMIO_SVF::get_max_tck_frequency(&c, &maximum);
                PGMIO_SVF svf(0, false, 0, 4, false);
                written = svf.create_output_file(&c, maximum, out);
            } else {
                PGMIO_JAM jam;
                written = jam.create_output_file(&c, out, false);
            }
            EXPECT_FALSE(written);
            EXPECT_EQ(test_support::message_lines(recorder), std::vector<std::string>{refusal});
            EXPECT_FALSE(fs::exists(dir / name));
        }
    }
}

// A programmer object file `name` of `device_name` in `dir`: its bits in a
// pattern of `seed`, or (`mostly_blank`) erased (ones) after the first
// 4 KiB, so that the device has data in fewer pages than a full one.
fs::path patterned_pof(const fs::path& dir, const std::string& device_name, const std::string& name, uint8_t seed, bool mostly_blank = false) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device_name);
    EXPECT_NE(d, nullptr) << device_name;
    if (d == nullptr) return {};
    const PGMIO_PCF_FILE_INFO* first =
        const_cast<ZOD_AVOICE*>(d)->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front();
    PGMIO_BITFIELD image("Programmer", first->get_device_bit_count(), false, 0, false, 0, false, 0, false);
    for (uint64_t i = 0; i < image.get_byte_size(); ++i)
        image.get_base_address()[i] = mostly_blank && i >= 4096 ? 0xFF : static_cast<uint8_t>(i * 37u + seed * 11u + 5u);
    PGMIO_POFIO writer(d, "pof");
    const fs::path path = dir / name;
    EXPECT_TRUE(writer.write_file(FIO_PATH(path.string()), &image, device_name, nullptr, nullptr, nullptr, nullptr, 0,
                                  false, false, 0))
        << device_name;
    return path;
}

// The SVF run a chain's action is compared with.
using stapl_play::RUN_KIND;
using stapl_play::PROGRAM_RUN;
using stapl_play::VERIFY_RUN;

// A chain (first file nearest TDI) and one action: the SVF run, the engine
// sections of it the action runs, and the exit code one wrong captured bit
// at the `flip`-th comparing scan gives.
struct CHAIN_CASE {
    const char* name;
    std::vector<const char*> files;
    const char* action;
    RUN_KIND run;
    const char* sections;
    size_t flip;
    int flipped_code;
};

const CHAIN_CASE k_chain_cases[] = {
    // A serial flash loader (synroad.sof's loader and SYNASC4K) beside an
    // engine device: the loader image configured and started up first, then
    // the flash work; the loader's host starts up and the chain goes to
    // BYPASS once more, after the engine's devices, in either order.
    {"SflAndEngine", {"sfl.jic", "orveltarnd1.sof"}, "PROGRAM", PROGRAM_RUN, "", 3, 11},
    {"EngineAndSfl", {"orveltarnd1.sof", "sfl.jic"}, "PROGRAM", PROGRAM_RUN, "", 3, 11},
    {"SflAndEngine", {"sfl.jic", "orveltarnd1.sof"}, "VERIFY", VERIFY_RUN, "", 1, 6},
    // GALLOCH devices whose data end in different pages (lcv8.pof, and an
    // LCV16 file erased after its first 4 KiB): each device takes part in
    // the pages it has data in, as in the SVF run.
    // (The 29th comparing scan of PROGRAM is a sector erase's handshake.)
    {"GallochFullAndMostlyBlank", {"lcv8.pof", "lcv16_blank.pof"}, "PROGRAM", PROGRAM_RUN, "", 29, 8},
    {"GallochMostlyBlankAndFull", {"lcv16_blank.pof", "lcv8.pof"}, "PROGRAM", PROGRAM_RUN, "", 29, 8},
    {"GallochFullAndMostlyBlank", {"lcv8.pof", "lcv16_blank.pof"}, "VERIFY", VERIFY_RUN, "", 3, 11},
};

class E2eStaplPlayMixedChain : public testing::TestWithParam<CHAIN_CASE> {
protected:
    // The files every chain draws from: samples, and the loader's file.
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test_support::TempDir>();
        const fs::path dir = s_dir->path();
        fs::create_directory(dir / "run");
        for (const char* sample : {"synroad.sof", "orveltarnd1.sof", "lcv8.pof"})
            fs::copy_file(brenna_run::sample(sample), dir / sample);
        ASSERT_FALSE(patterned_pof(dir, "LCV16", "lcv16_blank.pof", 4, true).empty());
        const brenna_run::RUN jic = brenna_run::run(
            dir, dir / "run", {"-c", "synroad.sof", "sfl.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"});
        ASSERT_EQ(jic.code, 0) << jic.out << jic.err;
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static std::unique_ptr<test_support::TempDir> s_dir;
};

std::unique_ptr<test_support::TempDir> E2eStaplPlayMixedChain::s_dir;

TEST_P(E2eStaplPlayMixedChain, ScansEqualTheSvfRunOfTheChain) {
    const CHAIN_CASE& c = GetParam();
    test_support::TempDir dir;
    std::vector<fs::path> files;
    for (const char* f : c.files) files.push_back(s_dir->path() / f);
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain(files, owned, chain));
    const fs::path jam_path = dir / "chain.jam";
    {
        PGMIO_JAM jam;
        ASSERT_TRUE(jam.create_output_file(&chain, FIO_PATH(jam_path.string()), false));
    }
    const fs::path whole = dir / "whole.svf";
    ASSERT_NO_FATAL_FAILURE(stapl_play::write_svf_run(chain, c.run, whole));
    test_support::write_text(dir / "kept.svf",
                             stapl_play::keep_engine_sections(test_support::read_text(whole), c.sections));
    const std::string jam = quoted(jam_path);
    const PLAYED played = play(jam + " " + c.action);
    EXPECT_EQ(played.code, 0) << played.text;
    const PLAYED reference = play("--svf " + quoted(dir / "kept.svf"));
    ASSERT_EQ(reference.code, 0) << reference.text;
    ASSERT_GT(reference.lines.size(), 1u) << reference.text;
    // A loader's image is configured first: the SVF run of the chain with
    // the helper image in the loader's place, its engine sections left out
    // (the configuration and the start-up of the loader's device).
    std::vector<std::string> configuration;
    if (std::find(c.files.begin(), c.files.end(), std::string("sfl.jic")) != c.files.end()) {
        std::vector<fs::path> helpers;
        for (const char* f : c.files)
            helpers.push_back(std::string(f) == "sfl.jic" ? stapl_play::helper_path("sfl_synroad.sof") : s_dir->path() / f);
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> helper_owned;
        std::vector<PGM_CHAIN_ELEMENT*> helper_chain;
        ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain(helpers, helper_owned, helper_chain));
        ASSERT_NO_FATAL_FAILURE(stapl_play::write_svf_run(helper_chain, PROGRAM_RUN, dir / "helper.svf"));
        test_support::write_text(dir / "configuration.svf",
                                 stapl_play::keep_engine_sections(test_support::read_text(dir / "helper.svf"), ""));
        const PLAYED configured = play("--svf " + quoted(dir / "configuration.svf"));
        ASSERT_EQ(configured.code, 0) << configured.text;
        configuration = configured.lines;
    }
    const std::vector<std::string> expected = stapl_play::joined(configuration, reference.lines);
    EXPECT_EQ(played.lines.size(), expected.size());
    EXPECT_TRUE(played.lines == expected) << "the scans differ from the SVF run's";

    const size_t scan = stapl_play::comparing_scan(played, stapl_play::compares(configuration) + c.flip);
    ASSERT_NE(scan, 0u) << played.text;
    const PLAYED flipped = play(jam + " " + c.action + " --flip " + std::to_string(scan));
    EXPECT_EQ(flipped.code, c.flipped_code) << flipped.text;
}

INSTANTIATE_TEST_SUITE_P(Chains, E2eStaplPlayMixedChain, testing::ValuesIn(k_chain_cases),
                         [](const testing::TestParamInfo<CHAIN_CASE>& info) {
                             return std::string(info.param.name) + "_" + info.param.action;
                         });

// An OLVAN7000AE-class device (olvan7000aed1.pof, nearest TDI) beside an
// OLVAN7000 device (olvan7032ad1.pof): the STAPL file runs the regions in
// the SVF run's order: both ISP entries, the OLVAN7000 pass, the
// OLVAN7000AE pass, both exits, then one closing scan, the OLVAN7000 device
// holding 62 where it takes no part. The played scans equal the SVF run's
// in order, bit for bit.
TEST(E2eStaplPlayMixedFamilies, Olvan7000aeBesideOlvan7000ShiftsEachPassAsTheSvfRun) {
    test_support::TempDir dir;
    for (const char* sample : {"olvan7000aed1.pof", "olvan7032ad1.pof"})
        fs::copy_file(brenna_run::sample(sample), dir / sample);
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    ASSERT_NO_FATAL_FAILURE(
        stapl_play::read_chain({dir / "olvan7000aed1.pof", dir / "olvan7032ad1.pof"}, owned, chain));
    ASSERT_NO_FATAL_FAILURE(stapl_play::write_both(chain, dir / "two.jam", dir / "two.svf"));
    const std::string jam = quoted(dir / "two.jam");
    const PLAYED played = play(jam + " PROGRAM");
    EXPECT_EQ(played.code, 0) << played.text;
    const PLAYED svf = play("--svf " + quoted(dir / "two.svf"));
    ASSERT_EQ(svf.code, 0) << svf.text;
    const std::vector<std::string>& s = svf.lines;
    ASSERT_GT(s.size(), 5u);
    // The SVF run: both entries (the OLVAN7000AE entry with 62 in the
    // OLVAN7000 device), the OLVAN7000 pass, the OLVAN7000AE pass, both
    // exits, the closing (62 in the OLVAN7000 device, BYPASS elsewhere).
    EXPECT_EQ(s[0], "SIR 20 TDI (FFC71)");
    EXPECT_EQ(s[1], "SIR 20 TDI (CC83E)");
    EXPECT_EQ(s[s.size() - 3], "SIR 20 TDI (FFC79)");
    EXPECT_EQ(s[s.size() - 2], "SIR 20 TDI (0183E)");
    EXPECT_EQ(s.back(), "SIR 20 TDI (FFC3E)");
    EXPECT_EQ(played.lines.size(), s.size());
    EXPECT_TRUE(played.lines == s) << "the scans differ from the SVF run's";
}

}  // namespace e2e_stapl_play_mixed_test
