// STAPL files of the flash CPLDs (families RENDLE and OLVANV) played against
// the SVF file of the same chain: brenna writes rendled4es.pof's ".jam", the
// library writes the SVF runs the actions match (brenna writes only the
// programming run), and the independent player (tools/staplplay.py) plays
// the action and reads the SVF file. The instruction and data scans must be
// the same, in order and bit for bit, expected bits and masks included.
// The waits are not compared: the STAPL file waits in microseconds, the SVF
// file in clock counts.
//
// ERASE and BLANKCHECK have no SVF run of their own: they are compared with
// the header (ISP entry) of the programming run with the blank check, its
// "CHECKING SILICON ID" section and its "BULK ERASE" and "BLANK CHECK"
// sections (ERASE reads its erase back) or "BLANK CHECK" alone, then the
// run's last two instruction scans (the ISP exit and the closing BYPASS).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_svf_export.h"
#include "support/test_support.h"

namespace e2e_stapl_play_olvanii_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;

using stapl_play::RUN_KIND;
using stapl_play::PROGRAM_RUN;
using stapl_play::VERIFY_RUN;
using stapl_play::BLANK_CHECK_FIRST_RUN;

// One action of the ".jam" and the SVF it matches: the whole run, or the
// named sections of it (`sections` empty: the whole run). `failure` is the
// exit code when the `nth` comparing scan reads one wrong bit (0: the
// action compares nothing).
struct CASE {
    const char* action;
    RUN_KIND run;
    std::set<std::string> sections;
    size_t nth;
    int failure;
};

void PrintTo(const CASE& c, std::ostream* os) { *os << c.action; }

// rendled4es: five silicon-id words, then (programming run) the read-back
// of the programmed flash.
const CASE k_cases[] = {
    {"PROGRAM", PROGRAM_RUN, {}, 6, 11},
    {"VERIFY", VERIFY_RUN, {}, 6, 11},
    {"ERASE", BLANK_CHECK_FIRST_RUN, {"CHECKING SILICON ID", "BULK ERASE", "BLANK CHECK"}, 6, 9},
    {"BLANKCHECK", BLANK_CHECK_FIRST_RUN, {"CHECKING SILICON ID", "BLANK CHECK"}, 6, 9},
};

class E2eStaplPlayOlvanii : public testing::TestWithParam<CASE> {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test_support::TempDir>();
        const fs::path dir = s_dir->path();
        fs::create_directory(dir / "run");
        fs::copy_file(brenna_run::sample("rendled4es.pof"), dir / "rendled4es.pof");
        const brenna_run::RUN jam = brenna_run::run(dir, dir / "run", {"-c", "rendled4es.pof", "out.jam"});
        ASSERT_EQ(jam.code, 0) << jam.out << jam.err;
        for (RUN_KIND kind : {PROGRAM_RUN, VERIFY_RUN, BLANK_CHECK_FIRST_RUN})
            ASSERT_NO_FATAL_FAILURE(stapl_play::write_file_svf_run(dir / "rendled4es.pof", kind, svf_path(kind)));
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static fs::path svf_path(RUN_KIND kind) { return s_dir->path() / ("run" + std::to_string(kind) + ".svf"); }
    static std::string jam() { return brenna_run::quote((s_dir->path() / "out.jam").string()); }

    // The scans the action must make.
    static std::vector<std::string> expected_scans(const CASE& c) {
        return stapl_play::svf_run_scans(svf_path(c.run), c.sections,
                                         s_dir->path() / (std::string(c.action) + ".svf"), 2);
    }

    static std::unique_ptr<test_support::TempDir> s_dir;
};

std::unique_ptr<test_support::TempDir> E2eStaplPlayOlvanii::s_dir;

TEST_P(E2eStaplPlayOlvanii, ScansEqualTheSvfRunAndOneWrongBitFails) {
    const CASE& c = GetParam();
    stapl_play::expect_plays_as(jam(), c.action, expected_scans(c), c.nth, c.failure);
}

INSTANTIATE_TEST_SUITE_P(Rendled4es, E2eStaplPlayOlvanii, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) { return std::string(info.param.action); });

// Two flash CPLDs in one chain, built here and written by both writers:
// every instruction scan carries both instruction registers, every data
// scan a shift word of each device (the device nearest TDO first), and the
// reads compare both; one of them asks for its security bit. A wrong bit of the second device's first verify word
// fails the action.
TEST(E2eStaplPlayOlvaniiChain, TwoFlashCpldsProgramAsTheSvfFile) {
    test_support::TempDir dir;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    for (const char* name : {"a.pof", "b.pof"}) fs::copy_file(brenna_run::sample("rendled4es.pof"), dir / name);
    ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain({dir / "a.pof", dir / "b.pof"}, owned, chain));
    // The device nearer TDO asks for its security bit (RENDLED4ES: step 1,
    // bit 3 from the word's end, data bit 19), which its data set: the
    // done-bit pass programs it as 0 in that device's word alone.
    owned[1]->get_mutable_bitfield()->set_security(1);
    owned[1]->get_mutable_bitfield()->get_base_address()[2] |= 0x08;
    const fs::path jam_path = dir / "two.jam";
    const fs::path svf_path = dir / "two.svf";
    ASSERT_NO_FATAL_FAILURE(stapl_play::write_both(chain, jam_path, svf_path));
    const std::string jam = brenna_run::quote(jam_path.string());
    const PLAYED played = play(jam + " PROGRAM");
    EXPECT_EQ(played.code, 0) << played.text;
    const PLAYED svf = play("--svf " + brenna_run::quote(svf_path.string()));
    ASSERT_EQ(svf.code, 0) << svf.text;
    EXPECT_EQ(played.lines, svf.lines);

    // After five silicon-id reads, the first verify read; its bit 16 is the
    // first bit of the device nearer TDI.
    const size_t verify = stapl_play::comparing_scan(played, 6);
    ASSERT_NE(verify, 0u) << played.text;
    const PLAYED flipped = play(jam + " PROGRAM --flip " + std::to_string(verify) + ":16");
    EXPECT_EQ(flipped.code, 11) << flipped.text;
    // The chain's identification (the template's common procedure) plays.
    const PLAYED idcode = play(jam + " READ_IDCODE");
    EXPECT_EQ(idcode.code, 0) << idcode.text;
}

// Every shipped flash CPLD (families 48 and 69) that has programmer object
// files: a file of its whole configuration flash and user flash, written
// here, gives both a STAPL file and an SVF file, and PROGRAM makes the SVF
// file's scans. Each device's own records drive the sequence: flash and
// user-flash sizes, the silicon id chosen (an OLVANV device's software id,
// an engineering-sample die's id), the done and security bits.
TEST(E2eStaplPlayOlvaniiDevices, EveryShippedFlashCpldProgramsAsTheSvfFile) {
    test_support::TempDir dir;
    std::set<std::string> played_devices;
    for (const ZOD_AVOICE* device : ZOD_AVOICE_INDEX::get_device_list()) {
        const int family = static_cast<int>(device->get_family_type());
        if (family != DEV_FAMILY_OLVANV && family != DEV_FAMILY_RENDLE) continue;
        if (device->is_dev_no_pof() || PGMIO_POFIO(device, "pof").get_tag_list().empty()) continue;
        const std::string name = device->get_name();
        SCOPED_TRACE(name);
        const std::vector<PGMIO_PCF_FILE_INFO*>* records =
            const_cast<ZOD_AVOICE*>(device)->get_pcf_info()->get_pcf_file_info(device->get_pcf());
        ASSERT_TRUE(records != nullptr && !records->empty());
        const PGMIO_PCF_FILE_INFO* first = records->front();
        const PGMIO_RENDLE_CONSTANTS* rdl = first->get_rendle_constants();
        const uint32_t ufm_bits = rdl != nullptr ? rdl->m_total_unvm_size : 0;
        PGMIO_BITFIELD image("Programmer", first->get_device_bit_count(), false, 0, false, ufm_bits, false,
                             first->get_n_options_bits(), false);
        for (uint64_t i = 0; i < image.get_byte_size(); ++i)
            image.get_base_address()[i] = static_cast<uint8_t>(i * 37u + 5u);
        for (uint32_t i = 0; i < ufm_bits / 8; ++i)
            image.get_unvm_base_address()[i] = static_cast<uint8_t>(i * 53u + 11u);
        const fs::path pof = dir / (name + ".pof");
        PGMIO_POFIO writer(device, "pof");
        ASSERT_TRUE(writer.write_file(FIO_PATH(pof.string()), &image, name, nullptr, nullptr, nullptr, nullptr, 0,
                                      false, false, 0));
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH(pof.string()));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
        const fs::path jam_path = dir / (name + ".jam"), svf_path = dir / (name + ".svf");
        ASSERT_NO_FATAL_FAILURE(stapl_play::write_both({&element}, jam_path, svf_path));
        const PLAYED played = play(brenna_run::quote(jam_path.string()) + " PROGRAM");
        EXPECT_EQ(played.code, 0) << played.text;
        const PLAYED svf = play("--svf " + brenna_run::quote(svf_path.string()));
        ASSERT_EQ(svf.code, 0) << svf.text;
        EXPECT_EQ(played.lines, svf.lines);
        played_devices.insert(name);
    }
    // The records completed so that both writers serve them.
    for (const char* name : {"RENDLED1", "RENDLED2", "OLVANVD1", "RENDLED3ES", "BSROLVV"})
        EXPECT_EQ(played_devices.count(name), 1u) << name;
}

// Every shipped flash CPLD with records holds what both writers read: the
// flash-CPLD constants with silicon ids in whole 16-bit words, and at
// least the four configuration-flash words the done-bit pass programs
// again.
TEST(E2eStaplPlayOlvaniiDevices, EveryFlashCpldRecordServesBothWriters) {
    int checked = 0;
    for (const ZOD_AVOICE* device : ZOD_AVOICE_INDEX::get_device_list()) {
        const int family = static_cast<int>(device->get_family_type());
        if (family != DEV_FAMILY_OLVANV && family != DEV_FAMILY_RENDLE) continue;
        const std::vector<PGMIO_PCF_FILE_INFO*>* records =
            const_cast<ZOD_AVOICE*>(device)->get_pcf_info()->get_pcf_file_info(device->get_pcf());
        if (records == nullptr || records->empty() || records->front()->get_data_fields() == nullptr) continue;
        SCOPED_TRACE(device->get_name());
        const PGMIO_PCF_FILE_INFO* first = records->front();
        const PGMIO_RENDLE_CONSTANTS* rdl = first->get_rendle_constants();
        ASSERT_NE(rdl, nullptr);
        EXPECT_EQ(first->get_size_of_shift_register(), 16);
        EXPECT_GE(first->get_device_bit_count(), 4u * 16);
        ASSERT_NE(rdl->m_n_siid, 0);
        EXPECT_NE(rdl->m_siid, nullptr);
        EXPECT_EQ((rdl->m_n_siid_bits / rdl->m_n_siid) % 16, 0u);
        ++checked;
    }
    EXPECT_GE(checked, 8);
}

}  // namespace e2e_stapl_play_olvanii_test
