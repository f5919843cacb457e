// Whole SVF files of EEPROM CPLD chains through the file driver: the
// samples of a 7k, a 7kae and a configuration device give complete files
// whose sections come in order (the 7k program scans carrying the image's
// bits, the configuration device's verify closed by a status check), and two
// elements whose security words lie in different word lines fail the file
// with nothing left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pgmio_element_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "svf/svf_driver_fixture.h"

namespace svf_eeprom_file_test {

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class SvfEepromFile : public svf_test::SvfDriverFixture {
protected:
    void SetUp() override {
        SvfDriverFixture::SetUp();
        m_samples = fs::path(VELLUM_BINARY_DIR) / "samples";
    }

    // Section titles of a file (banner title lines), header lines left out.
    static std::vector<std::string> sections(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        std::string previous;
        for (std::string line; std::getline(in, line); previous = line)
            if (previous == "!" && line.size() > 1 && line[0] == '!' && line.find(' ') != 1 &&
                line.compare(0, 5, "!NOTE") != 0 && line.compare(0, 7, "!Device") != 0 &&
                line.find("SVF converter") == std::string::npos)
                out.push_back(line.substr(1));
        return out;
    }

    // Gives the element's selected record one security entry of 80 words in
    // word line `column` and the element a security request.
    static void security_in(PGM_CHAIN_ELEMENT* e, uint32_t column) {
        PGMIO_PCF_INFO* info = e->get_pcf_info();
        PGMIO_PCF_MAPPED_DATA* map = (*info->get_mapped_tree())[info->get_device_tree()];
        map->m_list2.clear();
        map->m_list2.emplace_back();
        PGMIO_PCF_NODE& node = map->m_list2.back();
        node.allocate(80, 1);
        node.start = column;
        node.count = 0;
        node.third = 80;
        map->m_n_list2 = 1;
        info->set_obj_security(1);
    }
};

TEST_F(SvfEepromFile, SamplesOfEachClassGiveWholeFiles) {
    struct CASE {
        const char* sample;
        std::vector<std::string> sections;
        const char* program_scan;  // the data scans of the program section; null: the record loads no image bits
    };
    const CASE cases[] = {
        {"olvan7032ad1.pof", {"CHECKING SILICON ID", "BULK ERASE", "PROGRAM", "VERIFY"}, "SDR 160 TDI ("},
        {"olvan7000aed1.pof",
         {"CHECKING SILICON ID", "BULK ERASE", "PROGRAM", "VERIFY LOW", "VERIFY HIGH", "PROGRAMMING DONE BIT"},
         "SDR 1288 TDI ("},
        // A configuration device: one verify pass, closed by a status check.
        {"lcv2.pof", {"CHECKING SILICON ID", "BULK ERASE", "PROGRAM", "VERIFY", "PROGRAMMING DONE BIT"}, nullptr},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        for (const auto& entry : fs::directory_iterator(m_out.path())) fs::remove(entry.path());
        add_sample(k.sample);
        const auto messages = run();
        EXPECT_TRUE(m_result) << k.sample;
        EXPECT_TRUE(messages.empty()) << k.sample << ": " << messages.front();
        ASSERT_THAT(written(), ElementsAre("out.svf"));
        expect_accepted();
        const std::string text = file();
        EXPECT_EQ(sections(text), k.sections) << k.sample;
        if (std::string(k.sample) == "lcv2.pof") {
            // Between the verify and the done bit: its reads, then one status
            // read (instruction 62).
            const size_t verify = text.find("\n!VERIFY\n"), done = text.find("\n!PROGRAMMING DONE BIT\n");
            ASSERT_LT(verify, done);
            const std::string part = text.substr(verify, done - verify);
            EXPECT_EQ(part.find("SIR 10 TDI (03E);"), part.rfind("SIR 10 TDI (03E);"));
            EXPECT_EQ(part.rfind("SIR "), part.rfind("SIR 10 TDI (03E);"));
        }
        // The image reaches the program section: some scan there sets bits.
        if (k.program_scan == nullptr) continue;
        const size_t program = text.find("\n!PROGRAM\n");
        const size_t verify = text.find("\n!VERIFY", program);
        ASSERT_NE(program, std::string::npos);
        bool some_bit = false;
        for (size_t at = text.find(k.program_scan, program); at < verify; at = text.find(k.program_scan, at + 1)) {
            const size_t open = text.find('(', at), close = text.find(')', open);
            some_bit = some_bit || text.substr(open, close - open).find_first_of("123456789ABCDEF") != std::string::npos;
        }
        EXPECT_TRUE(some_bit) << k.sample;
    }
}

TEST_F(SvfEepromFile, SecurityWordsInDifferentWordLinesFailTheFile) {
    for (bool same : {true, false}) {
        TearDown();
        SetUp();
        fs::copy_file(m_samples / "olvan7032ad1.pof", m_in.path() / "a.pof", fs::copy_options::overwrite_existing);
        fs::copy_file(m_samples / "olvan7032ad1.pof", m_in.path() / "b.pof", fs::copy_options::overwrite_existing);
        security_in(add_input("a.pof"), 1);
        security_in(add_input("b.pof"), same ? 1 : 2);
        const std::string output = same ? "same.svf" : "apart.svf";
        const auto messages = run("10.0 MHz", output);
        if (same) {
            EXPECT_TRUE(m_result);
            EXPECT_TRUE(messages.empty());
            expect_accepted(output);
            EXPECT_EQ(sections(file(output)).back(), "PROGRAMMING SECURITY BIT");
        } else {
            EXPECT_FALSE(m_result);
            EXPECT_THAT(messages, ElementsAre("E 210015 Can't create Serial Vector Format File for device OLVAN7032AD1"));
            EXPECT_THAT(written(), ElementsAre("same.svf"));  // nothing of this run
        }
    }
}

}  // namespace

// A verify-only run checks the silicon id and verifies; the third operation
// checks the silicon id alone; a blank check joins a programming run after
// the erase. Every class, alone and in one chain.
TEST_F(SvfEepromFile, VerifyOnlyAndThirdOperationRuns) {
    struct CASE {
        std::vector<const char*> samples;
        int operation;
        bool blank_check;
        std::vector<std::string> sections;
    };
    const std::vector<std::string> id = {"CHECKING SILICON ID"};
    const std::vector<std::string> verify = {"CHECKING SILICON ID", "VERIFY"};
    const CASE cases[] = {
        {{"olvan7032ad1.pof"}, 3, false, verify},
        {{"olvan7000aed1.pof"}, 3, false, verify},
        {{"lcv2.pof"}, 3, false, verify},
        {{"olvan7032ad1.pof"}, 4, false, id},
        {{"olvan7000aed1.pof"}, 4, false, id},
        {{"lcv2.pof"}, 4, false, id},
        // Passes in table order: 7k, then 7000AE, then the configuration device.
        {{"olvan7032ad1.pof", "olvan7000aed1.pof", "lcv2.pof"}, 3, false,
         {"CHECKING SILICON ID", "VERIFY", "CHECKING SILICON ID", "VERIFY", "CHECKING SILICON ID", "VERIFY"}},
        {{"olvan7032ad1.pof"}, 0, true, {"CHECKING SILICON ID", "BULK ERASE", "BLANK CHECK", "PROGRAM", "VERIFY"}},
    };
    for (const CASE& k : cases) {
        SCOPED_TRACE(std::string(k.samples.front()) + " operation " + std::to_string(k.operation));
        TearDown();
        SetUp();
        for (const auto& entry : fs::directory_iterator(m_out.path())) fs::remove(entry.path());
        for (const char* sample : k.samples) add_sample(sample);
        const auto messages = run("10.0 MHz", "out.svf", [&] {
            return std::make_unique<PGMIO_SVF>(k.operation, k.blank_check, 0, 4, false);
        });
        EXPECT_TRUE(m_result);
        EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front());
        ASSERT_THAT(written(), ElementsAre("out.svf"));
        expect_accepted();
        EXPECT_EQ(sections(file()), k.sections);
    }
}

}  // namespace svf_eeprom_file_test
