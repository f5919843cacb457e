// The CPLD and configuration-device steps that no shipped sample reaches
// (the OLVAN7000 and LCV security bit, the OLVAN7000 verify run's done bits,
// the flash-CPLD ISP clamp, the configuration flash on die 1),
// played against the SVF run of the same chain: chains built here, whose
// elements are given what a design may ask for (the security bit) or what a
// device record may hold (a done-bit entry), are written by both writers;
// the independent player (tools/staplplay.py) plays one action of the STAPL
// file and reads the SVF run that matches it, and the instruction and data
// scans must be the same, in order and bit for bit, expected bits and masks
// included (waits are not compared: microseconds against clock counts).
// One wrong captured bit must fail the action with its exit code.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/test_support.h"

namespace e2e_stapl_play_cpld_steps_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;

// The selected mapped-data record of an element (the one both writers read).
PGMIO_PCF_MAPPED_DATA& mapped(PGM_CHAIN_ELEMENT* element) {
    PGMIO_PCF_INFO* info = element->get_pcf_info();
    return *(*info->get_mapped_tree())[info->get_device_tree()];
}

// Adds to an element's record a list entry of `rows` words at `column`
// (first word `first`), its data words `value`: a done-bit entry (list 3)
// or a security entry (list 2), as a record field of that kind gives one.
void add_entry(PGM_CHAIN_ELEMENT* element, bool done, uint32_t column, uint32_t first, uint32_t rows,
               uint32_t value) {
    PGMIO_PCF_NODE node;
    node.start = column;
    node.count = first;
    node.third = rows;
    node.allocate(rows, value);
    std::fill(node.c(), node.c() + rows, value);
    PGMIO_PCF_MAPPED_DATA& map = mapped(element);
    (done ? map.m_list3 : map.m_list2).push_back(node);
    ++(done ? map.m_n_list3 : map.m_n_list2);
}

void ask_for_security(PGM_CHAIN_ELEMENT* element) { element->get_pcf_info()->set_obj_security(1); }

// Holds the pins of a BSROLVV element under the ISP clamp: a pin-state file
// (written in `dir`) drives one of its three boundary-scan cells low and
// leaves one tri-stated.
void clamp_pins(PGM_CHAIN_ELEMENT* element, const fs::path& dir) {
    const fs::path ips = dir / "pins.ips";
    test_support::write_text(ips, "<ips version=\"1\"><bsr_cell pin_name=\"P1\" value=\"0\"/>"
                                  "<bsr_cell pin_name=\"P3\" value=\"Z\"/></ips>\n");
    ASSERT_TRUE(element->read_ips_file(FIO_PATH(ips.string())));
}

// Writes a programmer object file of the device `name` of the built
// database: its flash bits (and a flash CPLD's user-flash bits) in a fixed
// pattern.
void write_object_file(const std::string& name, const fs::path& path) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    ASSERT_NE(device, nullptr) << name;
    const PGMIO_PCF_FILE_INFO* first =
        const_cast<ZOD_AVOICE*>(device)->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front();
    const PGMIO_RENDLE_CONSTANTS* rdl = first->get_rendle_constants();
    const uint32_t ufm_bits = rdl != nullptr ? rdl->m_total_unvm_size : 0;
    PGMIO_BITFIELD image("Programmer", first->get_device_bit_count(), false, 0, false, ufm_bits, false,
                         first->get_n_options_bits(), false);
    for (uint64_t i = 0; i < image.get_byte_size(); ++i) image.get_base_address()[i] = static_cast<uint8_t>(i * 37u + 5u);
    for (uint32_t i = 0; i < ufm_bits / 8; ++i) image.get_unvm_base_address()[i] = static_cast<uint8_t>(i * 53u + 11u);
    PGMIO_POFIO writer(device, "pof");
    ASSERT_TRUE(writer.write_file(FIO_PATH(path.string()), &image, name, nullptr, nullptr, nullptr, nullptr, 0, false,
                                  false, 0))
        << name;
}

// One chain (its files: a sample's name, or a device name whose file the
// database writes; the first nearest TDI), what is done to its elements
// before both writers run, the action and the SVF run it equals, a text the
// SVF run must hold (the step is reached), and the exit code when the
// `nth` comparing scan reads one wrong bit.
struct CASE {
    const char* name;
    std::vector<const char*> files;
    std::function<void(std::vector<PGM_CHAIN_ELEMENT*>&, const fs::path&)> prepare;
    const char* action;
    stapl_play::RUN_KIND run;
    const char* svf_holds;
    size_t nth;
    int failure;
    // The settings (name, value) both writers run with.
    std::vector<std::pair<const char*, const char*>> settings = {};
};

void PrintTo(const CASE& c, std::ostream* os) { *os << c.name; }

const CASE k_cases[] = {
    // OLVAN7128AD1 (part type 685) asks for the security bit: the programming
    // run ends with its word line 1 programmed with zeros. The first ten
    // compares are the silicon-id read, the eleventh the first verify read.
    {"Olvan7kSecurity",
     {"OLVAN7128AD1"},
     [](std::vector<PGM_CHAIN_ELEMENT*>& chain, const fs::path&) { ask_for_security(chain[0]); },
     "PROGRAM", stapl_play::PROGRAM_RUN, "!PROGRAMMING SECURITY BIT", 11, 11},
    // Beside a device of the class that does not ask for it (nearest TDO):
    // that device takes instruction 62 and one bit in the security scans.
    {"Olvan7kSecurityOfOneOfTwo",
     {"OLVAN7128AD1", "olvan7032ad1.pof"},
     [](std::vector<PGM_CHAIN_ELEMENT*>& chain, const fs::path&) { ask_for_security(chain[0]); },
     "PROGRAM", stapl_play::PROGRAM_RUN, "!PROGRAMMING SECURITY BIT", 11, 11},
    // A done-bit entry in word line 0 of a part type 685 device: the verify
    // run leaves its bits (0x3 of word 1) uncompared...
    {"Olvan7kVerifyRunSkipsDoneBits",
     {"OLVAN7128AD1"},
     [](std::vector<PGM_CHAIN_ELEMENT*>& chain, const fs::path&) { add_entry(chain[0], true, 0, 1, 1, 0x3); },
     "VERIFY", stapl_play::VERIFY_RUN, "!VERIFY", 11, 11},
    // ... and the programming run's verify compares them.
    {"Olvan7kProgramRunComparesDoneBits",
     {"OLVAN7128AD1"},
     [](std::vector<PGM_CHAIN_ELEMENT*>& chain, const fs::path&) { add_entry(chain[0], true, 0, 1, 1, 0x3); },
     "PROGRAM", stapl_play::PROGRAM_RUN, "!VERIFY", 11, 11},
    // LCV2 asking for the security bit, its security entry in row 2, 1 or
    // 0 (32 words, the data register's): after the read-back, which leaves
    // the device at row 0, row 2 is selected by its address, row 1 by the
    // device's own step, row 0 by its instruction; then the row is
    // programmed with zeros before the done bits. The compares: the silicon
    // id, the erase's and the program's status, then the first slice read
    // back.
    {"LcvSecurityRow2",
     {"lcv2.pof"},
     [](std::vector<PGM_CHAIN_ELEMENT*>& chain, const fs::path&) {
         add_entry(chain[0], false, 2, 0, 32, 0);
         ask_for_security(chain[0]);
     },
     "PROGRAM", stapl_play::PROGRAM_RUN, "!PROGRAMMING SECURITY BIT", 4, 11},
    {"LcvSecurityRow1",
     {"lcv2.pof"},
     [](std::vector<PGM_CHAIN_ELEMENT*>& chain, const fs::path&) {
         add_entry(chain[0], false, 1, 0, 32, 0);
         ask_for_security(chain[0]);
     },
     "PROGRAM", stapl_play::PROGRAM_RUN, "!PROGRAMMING SECURITY BIT", 4, 11},
    {"LcvSecurityRow0",
     {"lcv2.pof"},
     [](std::vector<PGM_CHAIN_ELEMENT*>& chain, const fs::path&) {
         add_entry(chain[0], false, 0, 0, 32, 0);
         ask_for_security(chain[0]);
     },
     "PROGRAM", stapl_play::PROGRAM_RUN, "!PROGRAMMING SECURITY BIT", 4, 11},
    // Two LCV2 devices, the one nearest TDI asking: the other takes BYPASS
    // and one bit in the security scans.
    {"LcvSecurityOfOneOfTwo",
     {"lcv2.pof", "LCV2"},
     [](std::vector<PGM_CHAIN_ELEMENT*>& chain, const fs::path&) {
         add_entry(chain[0], false, 2, 0, 32, 0);
         ask_for_security(chain[0]);
     },
     "PROGRAM", stapl_play::PROGRAM_RUN, "!PROGRAMMING SECURITY BIT", 4, 11},
    // A flash CPLD (BSROLVV) whose pins the ISP clamp holds: the preload
    // instruction and the clamp scan of its cells, then its own ISP entry
    // code. The first compare is the silicon-id read.
    {"OlvaniiClamp",
     {"BSROLVV"},
     [](std::vector<PGM_CHAIN_ELEMENT*>& chain, const fs::path& dir) { clamp_pins(chain[0], dir); },
     "PROGRAM", stapl_play::PROGRAM_RUN, "SIR 10 TDI (233);", 1, 6},
    // Beside an unclamped one nearest TDO, which keeps the IO-sag preload
    // and the common entry code.
    {"OlvaniiClampOfOneOfTwo",
     {"BSROLVV", "BSROLVV"},
     [](std::vector<PGM_CHAIN_ELEMENT*>& chain, const fs::path& dir) { clamp_pins(chain[0], dir); },
     "VERIFY", stapl_play::VERIFY_RUN, "SIR 20 TDI (017FF);", 1, 6},
    // LCV8 addressed through USER1/USER0 (die 1: the setting names its
    // chain position): every flash instruction travels as 11 data bits
    // between USER1 and USER0, the erase goes sector by sector with its
    // unlock and setup, the program starts with the sectors unlocked and
    // the reads are bracketed by 68 and 74. The compares: the ISP entry's
    // handshake, the flash id of two word lines, the status after the erase
    // and the program, then the first slice read back.
    {"GallochDie1Program",
     {"lcv8.pof"},
     [](std::vector<PGM_CHAIN_ELEMENT*>&, const fs::path&) {},
     "PROGRAM", stapl_play::PROGRAM_RUN, "!GALLOCH 1", 6, 11, {{"pgm_rdl_galloch_position", "1"}}},
    // The flash id of two word lines, then the first slice read back.
    {"GallochDie1Verify",
     {"lcv8.pof"},
     [](std::vector<PGM_CHAIN_ELEMENT*>&, const fs::path&) {},
     "VERIFY", stapl_play::VERIFY_RUN, "!GALLOCH 1", 3, 11, {{"pgm_rdl_galloch_position", "1"}}},
};

class E2eStaplPlayCpldSteps : public testing::TestWithParam<CASE> {};

TEST_P(E2eStaplPlayCpldSteps, ScansEqualTheSvfRunAndOneWrongBitFails) {
    const CASE& c = GetParam();
    test_support::TempDir dir;
    std::vector<fs::path> files;
    for (const char* file : c.files) {
        const std::string name(file);
        const fs::path path = dir / (std::to_string(files.size()) + "_" +
                                     (name.find('.') == std::string::npos ? name + ".pof" : name));
        if (name.find('.') == std::string::npos)
            ASSERT_NO_FATAL_FAILURE(write_object_file(name, path));
        else
            fs::copy_file(brenna_run::sample(name), path);
        files.push_back(path);
    }
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain(files, owned, chain));
    ASSERT_NO_FATAL_FAILURE(c.prepare(chain, dir.path()));
    for (const auto& [name, value] : c.settings) cfg_test_set_value(name, value);
    // The STAPL file first: a verify run leaves its mask changes in the
    // records it read.
    const fs::path jam_path = dir / "chain.jam";
    const fs::path svf_path = dir / "chain.svf";
    bool written = false;
    {
        std::vector<PGM_CHAIN_ELEMENT*> copy = chain;
        PGMIO_JAM jam;
        written = jam.create_output_file(&copy, FIO_PATH(jam_path.string()), false);
    }
    if (written) stapl_play::write_svf_run(chain, c.run, svf_path);
    for (const auto& [name, value] : c.settings) cfg_test_set_value(name, "");
    ASSERT_TRUE(written);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(test_support::read_text(svf_path).find(std::string("\n") + c.svf_holds + "\n"), std::string::npos)
        << "the SVF run does not reach the step";
    const PLAYED reference = play("--svf " + brenna_run::quote(svf_path.string()));
    ASSERT_EQ(reference.code, 0) << reference.text;
    stapl_play::expect_plays_as(brenna_run::quote(jam_path.string()), c.action, reference.lines, c.nth, c.failure);
}

INSTANTIATE_TEST_SUITE_P(Chains, E2eStaplPlayCpldSteps, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) { return std::string(info.param.name); });

// A device asking for the security bit that the STAPL procedures cannot
// program as the SVF writer would (its record gives no one security entry
// covering the word line or row, or two devices' entries lie in different
// word lines): the STAPL writer refuses it by name before writing.
TEST(E2eStaplPlayCpldStepsRefused, SecurityWithoutAUsableEntryRefusesTheDevice) {
    struct REFUSAL {
        const char* name;
        std::vector<const char*> samples;
        std::function<void(std::vector<PGM_CHAIN_ELEMENT*>&)> prepare;
        const char* device;
    };
    const REFUSAL refusals[] = {
        {"OLVAN7032AD1 has no security entry",
         {"olvan7032ad1.pof"},
         [](std::vector<PGM_CHAIN_ELEMENT*>& chain) { ask_for_security(chain[0]); },
         "OLVAN7032AD1"},
        {"an LCV2 entry shorter than the data register",
         {"lcv2.pof"},
         [](std::vector<PGM_CHAIN_ELEMENT*>& chain) {
             add_entry(chain[0], false, 2, 0, 16, 0);
             ask_for_security(chain[0]);
         },
         "LCV2"},
        {"two LCV2 entries in different rows",
         {"lcv2.pof", "lcv2.pof"},
         [](std::vector<PGM_CHAIN_ELEMENT*>& chain) {
             add_entry(chain[0], false, 2, 0, 32, 0);
             add_entry(chain[1], false, 3, 0, 32, 0);
             ask_for_security(chain[0]);
             ask_for_security(chain[1]);
         },
         "LCV2"},
    };
    for (const REFUSAL& r : refusals) {
        SCOPED_TRACE(r.name);
        test_support::TempDir dir;
        std::vector<fs::path> files;
        for (const char* sample : r.samples) {
            files.push_back(dir / (std::to_string(files.size()) + "_" + sample));
            fs::copy_file(brenna_run::sample(sample), files.back());
        }
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        std::vector<PGM_CHAIN_ELEMENT*> chain;
        ASSERT_NO_FATAL_FAILURE(stapl_play::read_chain(files, owned, chain));
        r.prepare(chain);
        MSG_RECORDER recorder;
        PGMIO_JAM jam;
        const fs::path out = dir / "out.jam";
        EXPECT_FALSE(jam.create_output_file(&chain, FIO_PATH(out.string()), false));
        const std::vector<std::string> lines = test_support::message_lines(recorder);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("E 210066 ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(r.device), std::string::npos) << lines[0];
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace e2e_stapl_play_cpld_steps_test
