// STAPL files of chains that hold the unified JTAG engine's devices beside
// other devices, played against the SVF file of the same chain. brenna
// writes one-device chains only, so each chain is built here and written
// by both writers (`PGMIO_JAM::create_output_file`,
// `PGMIO_SVF::create_output_file`); the independent player
// (tools/staplplay.py, sharing no code with vellum) plays one action of the
// text and reads the SVF file into the same whole-chain scan lines. The
// engine's operation sections of the SVF run that the action does not run
// ("! <operation>" to "! END <operation>") are left out of the reference;
// waits are not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace e2e_stapl_play_chain_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;

// The SVF run an action is compared with.
using stapl_play::RUN_KIND;
using stapl_play::PROGRAM_RUN;
using stapl_play::VERIFY_RUN;

// A chain element: a sample file, or (`flash` set) an ORVELTARND1 element
// made here whose flash image of `flash_bytes` bytes (a pattern) is behind
// it on the flash device `flash`.
struct MEMBER {
    const char* sample;
    const char* flash = nullptr;
    size_t flash_bytes = 0;
};

// One chain (first element nearest TDI) and one action: the SVF run, the
// engine sections of it the action runs, and the exit code one wrong
// captured bit at the `flip`-th comparing scan gives (0: not flipped).
struct CASE {
    const char* name;
    std::vector<MEMBER> chain;
    const char* action;
    RUN_KIND run;
    const char* sections;
    size_t flip;
    int flipped_code;
    // A setting on while the files are written ("" none).
    const char* setting = "";
};

const CASE k_cases[] = {
    // An SRAM device beside an engine device: each is configured, then the
    // SRAM device starts up, and the chain goes to BYPASS once.
    {"SramAndEngineDevice", {{"synroad.sof"}, {"orveltarnd1.sof"}}, "CONFIGURE", PROGRAM_RUN, "CONFIGURE", 2, 10},
    {"EngineAndSramDevice", {{"orveltarnd1.sof"}, {"synroad.sof"}}, "CONFIGURE", PROGRAM_RUN, "CONFIGURE", 1, 10},
    // The same with the in-circuit testers' template.
    {"SramAndEngineDeviceInCircuit",
     {{"synroad.sof"}, {"orveltarnd1.sof"}},
     "CONFIGURE",
     PROGRAM_RUN,
     "CONFIGURE",
     2,
     10,
     "pgmio_gen_ic_comp_jam_file"},
    {"TwoSramDevicesAndEngineDevice",
     {{"synroad.sof"}, {"gorran1kd1.sof"}, {"orveltarnd1.sof"}},
     "CONFIGURE",
     PROGRAM_RUN,
     "CONFIGURE",
     3,
     10},
    // Two devices with flashes of different sizes and address steps (a
    // QSPI flash, 1 byte a step, and an SD/MMC card, 512 bytes a step,
    // whose 70000 bytes take two chunks of the engine's 64-KiB cache): each
    // device's chunks are cut by its own address step. Both devices are
    // configured first (two status reads); the fourth compare is the SD/MMC
    // card's first chunk.
    {"QspiAndSdmmcFlashes",
     {{"teskard1.jic"}, {nullptr, "SDMMCD1", 70000}},
     "PROGRAM",
     PROGRAM_RUN,
     "CONFIGURE PROGRAM VERIFY",
     4,
     11},
    {"QspiAndSdmmcFlashes",
     {{"teskard1.jic"}, {nullptr, "SDMMCD1", 70000}},
     "VERIFY",
     VERIFY_RUN,
     "CONFIGURE VERIFY",
     4,
     11},
};

// The SVF text with every engine configuration section ("! CONFIGURE" to
// "! END CONFIGURE") moved, in its order, to the first engine section: the
// STAPL file's main statements run type by type, so its flash actions
// configure every engine device before any flash work, where the SVF run
// serves the devices one after the other.
std::string configurations_first(const std::string& text) {
    std::vector<std::string> lines, configurations, rest;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    size_t first_engine = lines.size();
    bool inside = false;
    for (const std::string& line : lines) {
        if (line == "! CONFIGURE") inside = true;
        if (line.rfind("! UNI ", 0) == 0 && first_engine == lines.size()) first_engine = rest.size();
        (inside ? configurations : rest).push_back(line);
        if (line == "! END CONFIGURE") inside = false;
    }
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(std::min(first_engine, rest.size())),
                configurations.begin(), configurations.end());
    std::string out;
    for (const std::string& line : rest) out += line + "\n";
    return out;
}

class E2eStaplPlayChain : public testing::TestWithParam<CASE> {
protected:
    void SetUp() override {
        const CASE& c = GetParam();
        cfg_test_clear();
        if (*c.setting != '\0') cfg_test_set_value(c.setting, "on");
        for (size_t i = 0; i < c.chain.size(); ++i) {
            ASSERT_NO_FATAL_FAILURE(add(c.chain[i], i));
        }
        {
            PGMIO_JAM jam;
            ASSERT_TRUE(jam.create_output_file(&m_chain, FIO_PATH(jam_path().string()), false));
        }
        {
            // The same text compiles to byte code.
            PGMIO_JAM jbc;
            ASSERT_TRUE(jbc.create_output_file(&m_chain, FIO_PATH((m_dir / "chain.jbc").string()), false));
        }
        const fs::path whole = m_dir / "whole.svf";
        ASSERT_NO_FATAL_FAILURE(stapl_play::write_svf_run(m_chain, c.run, whole));
        test_support::write_text(m_dir / "kept.svf", configurations_first(stapl_play::keep_engine_sections(
                                                         test_support::read_text(whole), c.sections)));
    }

    void TearDown() override { cfg_test_clear(); }

    void add(const MEMBER& member, size_t index) {
        m_owned.push_back(std::make_unique<PGM_CHAIN_ELEMENT>());
        PGM_CHAIN_ELEMENT* e = m_owned.back().get();
        if (member.flash == nullptr) {
            const fs::path path = m_dir / (std::to_string(index) + "_" + member.sample);
            fs::copy_file(brenna_run::sample(member.sample), path);
            e->set_path(FIO_PATH(path.string()));
            ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true)) << member.sample;
        } else {
            const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("ORVELTARND1");
            ASSERT_NE(device, nullptr);
            std::vector<unsigned char> data(member.flash_bytes);
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + i / 256 + 5);
            PGMIO_BITFIELD image("test", 64, false, 0, false, 0, false, 0, false);
            ASSERT_TRUE(image.init_sec_bitfield(uint64_t{data.size()} * 8, member.flash, data.data()));
            PGM_CHAIN_ELEMENT::create_chain_element(e, device, &image, false);
            e->set_path(FIO_PATH((m_dir / (std::to_string(index) + "_flash.jic")).string()));
            // The file the element's image stands for, as reading one sets it.
            e->get_pcf_info()->set_pof_filename(e->get_path());
            ASSERT_EQ(e->get_n_children(8), 1u);
        }
        m_chain.push_back(e);
    }

    fs::path jam_path() const { return m_dir / "chain.jam"; }
    std::string jam() const { return brenna_run::quote(jam_path().string()); }
    std::string svf() const { return brenna_run::quote((m_dir / "kept.svf").string()); }

    test_support::TempDir m_dir;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_owned;
    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
};

TEST_P(E2eStaplPlayChain, ScansEqualTheSvfFileOfTheChain) {
    const CASE& c = GetParam();
    const PLAYED played = play(jam() + " " + c.action);
    EXPECT_EQ(played.code, 0) << played.text;
    const PLAYED reference = play("--svf " + svf());
    ASSERT_EQ(reference.code, 0) << reference.text;
    ASSERT_GT(reference.lines.size(), 1u) << reference.text;
    EXPECT_EQ(played.lines, reference.lines);

    // A wrong captured bit of the device the case names fails the action
    // there.
    const size_t scan = stapl_play::comparing_scan(played, c.flip);
    ASSERT_NE(scan, 0u) << played.text;
    const PLAYED flipped = play(jam() + " " + c.action + " --flip " + std::to_string(scan));
    EXPECT_EQ(flipped.code, c.flipped_code) << flipped.text;
    EXPECT_EQ(flipped.lines.size(), scan) << flipped.text;
}

INSTANTIATE_TEST_SUITE_P(Chains, E2eStaplPlayChain, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) {
                             return std::string(info.param.name) + "_" + info.param.action;
                         });

}  // namespace e2e_stapl_play_chain_test
