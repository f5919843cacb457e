// Older flash (".fcf") and JTAG (".jcf") chain files through PGMIO_CDF::read:
// ordering by device number and the gaps in it, the syntax errors with
// their lines, maker devices with and without files, devices the index does
// not know (defined with the JTAG server), user devices whose identity
// differs from the index's and the caller's decision about them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/cdf_chain_fixture.h"
#include "pgmio_jtag_info_export.h"

namespace cdf_old_test {

namespace {

using cdf_fixture::CDF_TEST;
using cdf_fixture::name_of;

// The decision functions record what they were asked.
std::vector<std::string> g_asked;
PGM_UPDATE_DEVICE_CODE g_answer = PGM_UPDATE_DEVICE_KEEP;
PGM_UPDATE_DEVICE_CODE decide(std::string* name, std::string* file_value, std::string* index_value) {
    g_asked = {*name, *file_value, *index_value};
    return g_answer;
}

class CdfOld : public CDF_TEST {
protected:
    void SetUp() override {
        CDF_TEST::SetUp();
        g_asked.clear();
        g_answer = PGM_UPDATE_DEVICE_KEEP;
        m_a = write_sof("A.sof");
        m_b = write_sof("B.sof");
    }

    // A user device defined with the JTAG server before the reading (all
    // id-code bits significant); the reading merges it into the index.
    static void define(const std::string& name, uint8_t ir_length, uint32_t idcode) {
        BJI_TEST_DEVICE d;
        d.idcode = idcode;
        d.mask = 0;
        d.ir_length = ir_length;
        d.name = name;
        bji_test_preload({d});
    }
    static std::vector<std::pair<uint32_t, uint32_t>> server() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const BJI_TEST_DEVICE& d : bji_test_defined_devices()) out.emplace_back(d.idcode, d.mask);
        return out;
    }
    static std::string q(const std::string& text) { return "\"" + text + "\""; }

    std::string m_a;
    std::string m_b;
};

TEST_F(CdfOld, FlashChainFileOrdersTheEntriesByNumber) {
    const std::string text = "FCF002 TRENN_CHAIN\nDEVICE_2 SYNIMG16 " + q(m_b) + "\n/* a comment */ device_1 synimg16 " +
                             q(m_a) + "\n";
    m_mode = PGM_PROGRAMMING_MODE_JTAG;
    ASSERT_TRUE(read(chain_file(text, "chain.FCF")));
    EXPECT_EQ(m_mode, PGM_PROGRAMMING_MODE_DOWNLOAD);
    EXPECT_TRUE(ids().empty()) << ::testing::PrintToString(texts());
    ASSERT_EQ(m_chain.size(), 2u);
    EXPECT_EQ(m_chain[0]->get_path().fullpath(), m_a);
    EXPECT_EQ(m_chain[0]->get_position(), 0);
    EXPECT_EQ(m_chain[1]->get_path().fullpath(), m_b);
    EXPECT_EQ(m_chain[1]->get_position(), 1);
    EXPECT_EQ(name_of(m_chain[0]), "SYNIMG16");
    EXPECT_NE(m_chain[0]->get_bitfield(), nullptr);
}

TEST_F(CdfOld, GapsInTheNumbersFailWithTheFirstMissingNumber) {
    struct CASE {
        std::string entries;
        int missing;
    };
    for (const CASE& c : {CASE{"DEVICE_1 X " + q(m_a) + " DEVICE_3 X " + q(m_b), 2},
                          CASE{"DEVICE_1 X " + q(m_a) + " DEVICE_1 X " + q(m_b), 2},
                          CASE{"DEVICE_0 X " + q(m_a), 1},
                          CASE{"DEVICE_-2147483648 X " + q(m_a), 1}}) {
        SCOPED_TRACE(c.entries);
        m_messages.clear();
        EXPECT_FALSE(read(chain_file("FCF002 TRENN_CHAIN " + c.entries, "chain.fcf")));
        EXPECT_EQ(texts(), std::vector<std::string>{"Device number " + std::to_string(c.missing) +
                                                    " is missing in the JCF or FCF file"});
        EXPECT_EQ(m_chain.size(), 0u);
    }
}

TEST_F(CdfOld, SyntaxErrorsOfBothFormsPostTheirLine) {
    struct CASE {
        std::string what;
        std::string file;
        std::string text;
        int line;
    };
    const std::vector<CASE> cases = {
        {"flash header", "c.fcf", "FCF002\nJTAG_CHAIN\n", 2},
        {"number word without device_", "c.fcf", "FCF002 TRENN_CHAIN\nENTRY_1 X " + q(m_a) + "\n", 1},
        {"empty device number", "c.fcf", "FCF002 TRENN_CHAIN\nDEVICE_ X " + q(m_a) + "\n", 1},
        {"file word of five characters", "c.fcf", "FCF002 TRENN_CHAIN\nDEVICE_1 X\na.sof\n", 3},
        {"missing file before the next entry", "c.fcf",
         "FCF002 TRENN_CHAIN\nDEVICE_1 SYNIMG16\nDEVICE_2 SYNIMG16 " + q(m_a) + "\n", 1},
        {"JTAG header", "c.jcf", "JCF002 TRENN_CHAIN\n", 1},
        {"name word that is a number word", "c.jcf", "JCF002 JTAG_CHAIN\nDEVICE_1\nDEVICE_2 SYNIMG16\n", 1},
        {"unreadable id code", "c.jcf", "JCF002 JTAG_CHAIN\nDEVICE_1 NEWDEV 10 0\nzz\n", 3},
        {"user device cut short by the next entry", "c.jcf", "JCF002 JTAG_CHAIN\nDEVICE_1 NEWDEV 10\nDEVICE_2\n", 3},
        {"instruction length above 8 bits", "c.jcf", "JCF002 JTAG_CHAIN\nDEVICE_1 NEWDEV 256 0 1234\n", 2},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        m_messages.clear();
        EXPECT_FALSE(read(chain_file(c.text, c.file)));
        EXPECT_EQ(texts(), std::vector<std::string>{"Syntax error is found on line number " + std::to_string(c.line) +
                                                    " in JCF or FCF file"});
        EXPECT_EQ(m_chain.size(), 0u);
    }
    // None of them defined a device.
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("NEWDEV"), nullptr);
    EXPECT_TRUE(server().empty());

    // Six characters pass the length test; the file itself is then missing.
    m_messages.clear();
    EXPECT_FALSE(read(chain_file("FCF002 TRENN_CHAIN\nDEVICE_1 X ab.sof\n", "c.fcf")));
    EXPECT_FALSE(ids().empty());
    for (unsigned id : ids()) EXPECT_NE(id, 210085u);
}

TEST_F(CdfOld, UserDeviceIdCodeMustBeA32BitHexNumber) {
    struct CASE {
        const char* word;
        bool ok;
        uint32_t idcode;
        int line;  // of the syntax error: a bare word ends with the line feed after it
    };
    const CASE cases[] = {
        {"120a00ab", true, 0x120A00ABu, 0},
        {"0x120A00AB", true, 0x120A00ABu, 0},
        {"00000000FFFFFFFF", true, 0xFFFFFFFFu, 0},
        // Never the low 32 bits of a longer number, a negative one or a prefix.
        {"FFFFFFFFFF", false, 0, 3},
        {"100000001", false, 0, 3},
        {"-1", false, 0, 3},
        {"12zz", false, 0, 3},
        {"0x", false, 0, 3},
        {"\"\"", false, 0, 2},  // empty; a quoted word ends at its closing quote
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.word);
        m_messages.clear();
        const std::string text = std::string("JCF002 JTAG_CHAIN\nDEVICE_1 NEWDEV 10 0\n") + c.word + "\n";
        EXPECT_EQ(read(chain_file(text, "c.jcf")), c.ok);
        if (c.ok) {
            EXPECT_TRUE(ids().empty()) << ::testing::PrintToString(texts());
            EXPECT_EQ(server(), (std::vector<std::pair<uint32_t, uint32_t>>{{c.idcode, 0u}}));
        } else {
            EXPECT_EQ(texts(), std::vector<std::string>{"Syntax error is found on line number " +
                                                        std::to_string(c.line) + " in JCF or FCF file"});
            EXPECT_TRUE(server().empty());
        }
        EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("NEWDEV") != nullptr, c.ok);
        // The next row starts from a clean server and index.
        m_chain.clear();
        bji_test_reset();
        ZOD_AVOICE_INDEX::unload();
    }
}

TEST_F(CdfOld, JtagChainFileMakerDevicesWithAndWithoutFiles) {
    const std::string text = "JCF002 JTAG_CHAIN\nDEVICE_2 SYNIMG32\nDEVICE_1 SYNIMG16 " + q(m_a) + "\n";
    m_mode = PGM_PROGRAMMING_MODE_DOWNLOAD;
    ASSERT_TRUE(read(chain_file(text, "chain.jcf")));
    EXPECT_EQ(m_mode, PGM_PROGRAMMING_MODE_JTAG);
    ASSERT_EQ(m_chain.size(), 2u);
    EXPECT_EQ(m_chain[0]->get_path().fullpath(), m_a);
    EXPECT_NE(m_chain[0]->get_bitfield(), nullptr);
    EXPECT_EQ(name_of(m_chain[1]), "SYNIMG32");
    EXPECT_EQ(m_chain[1]->get_position(), 1);
    EXPECT_EQ(m_chain[1]->get_bitfield(), nullptr);

    // A failing control-data tree ends the reading.
    m_tree_ok = false;
    EXPECT_FALSE(read(chain_file(text, "chain.jcf")));
    EXPECT_EQ(m_chain.size(), 0u);
}

TEST_F(CdfOld, UnknownDevicesAreDefinedBeforeTheirElementAndStayAfterAFailure) {
    const std::string text = "JCF002 JTAG_CHAIN\nDEVICE_1 NewDev 10 7 120a00ab\nDEVICE_3 SYNIMG32\n";
    EXPECT_FALSE(read(chain_file(text, "chain.jcf")));
    EXPECT_EQ(ids(), std::vector<unsigned>{210086});
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("NEWDEV");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->get_name(), "NEWDEV");
    EXPECT_EQ(device->ir_length(), 10u);
    ASSERT_NE(device->jtag_info(), nullptr);
    ASSERT_EQ(device->jtag_info()->n_idcodes(), 1u);
    EXPECT_EQ(device->jtag_info()->idcode(0).value, 0x120A00ABu);
    EXPECT_EQ(device->jtag_info()->idcode(0).mask, 0xFFFFFFFFu);
    EXPECT_EQ(server(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x120A00ABu, 0u}}));

    // Read again, the device is known and agrees: the element is built.
    m_messages.clear();
    ASSERT_TRUE(read(chain_file("JCF002 JTAG_CHAIN\nDEVICE_1 newdev 10 0 120A00AB\n", "chain.jcf")));
    ASSERT_EQ(m_chain.size(), 1u);
    EXPECT_EQ(name_of(m_chain[0]), "NEWDEV");
    EXPECT_TRUE(ids().empty());

    // A JTAG server error fails the definition and the reading.
    bji_test_inject_error(BJI_CALL::DEFINE, 1, 5);
    m_messages.clear();
    EXPECT_FALSE(read(chain_file("JCF002 JTAG_CHAIN\nDEVICE_1 OTHERDEV 8 0 1\n", "chain.jcf")));
    EXPECT_EQ(ids(), std::vector<unsigned>{210071});
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("OTHERDEV"), nullptr);
    EXPECT_EQ(m_chain.size(), 0u);
}

TEST_F(CdfOld, DifferingUserDevicesFollowTheCallersDecision) {
    const std::string other_id = "JCF002 JTAG_CHAIN\nDEVICE_1 MYDEV 10 0 22222222\n";
    struct CASE {
        std::string what;
        std::string text;
        PGM_UPDATE_DEVICE_CODE answer;
        bool result;
        std::vector<std::string> asked;
        uint32_t index_id;  // the index's id code afterwards
        uint32_t ir_length;
    };
    const std::vector<CASE> cases = {
        {"keep", other_id, PGM_UPDATE_DEVICE_KEEP, true, {"mydev", "JTAG ID 0x22222222", "JTAG ID 0x11111111"},
         0x11111111, 10},
        {"any other answer keeps", other_id, static_cast<PGM_UPDATE_DEVICE_CODE>(7), true,
         {"mydev", "JTAG ID 0x22222222", "JTAG ID 0x11111111"}, 0x11111111, 10},
        {"redefine", other_id, PGM_UPDATE_DEVICE_REDEFINE, true,
         {"mydev", "JTAG ID 0x22222222", "JTAG ID 0x11111111"}, 0x22222222, 10},
        {"fail", other_id, PGM_UPDATE_DEVICE_FAIL, false, {"mydev", "JTAG ID 0x22222222", "JTAG ID 0x11111111"},
         0x11111111, 10},
        {"length differs", "JCF002 JTAG_CHAIN\nDEVICE_1 MYDEV 12 0 11111111\n", PGM_UPDATE_DEVICE_REDEFINE, true,
         {"mydev", "instruction length 12", "instruction length 10"}, 0x11111111, 12},
        {"agrees", "JCF002 JTAG_CHAIN\nDEVICE_1 MYDEV 10 0 11111111\n", PGM_UPDATE_DEVICE_FAIL, true, {},
         0x11111111, 10},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        bji_test_reset();
        ZOD_AVOICE_INDEX::unload();
        define("MYDEV", 10, 0x11111111);
        m_messages.clear();
        g_asked.clear();
        g_answer = c.answer;
        EXPECT_EQ(read(chain_file(c.text, "chain.jcf"), decide), c.result);
        EXPECT_EQ(g_asked, c.asked);
        EXPECT_TRUE(ids().empty()) << ::testing::PrintToString(texts());
        EXPECT_EQ(m_chain.size(), c.result ? 1u : 0u);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("MYDEV");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->jtag_info()->idcode(0).value, c.index_id);
        EXPECT_EQ(device->ir_length(), c.ir_length);
        EXPECT_EQ(server(), (std::vector<std::pair<uint32_t, uint32_t>>{{c.index_id, 0u}}));
        if (c.result) {
            EXPECT_EQ(name_of(m_chain[0]), "MYDEV");
        }
    }

    // Without a decision function the difference is posted.
    bji_test_reset();
    ZOD_AVOICE_INDEX::unload();
    define("MYDEV", 10, 0x11111111);
    m_messages.clear();
    EXPECT_FALSE(read(chain_file(other_id, "chain.jcf")));
    EXPECT_EQ(texts(), std::vector<std::string>{
                           "Device mydev specified in JCF file is already defined in the Tessaly Zenit database. "
                           "However, the JTAG ID 0x22222222 specified in the JCF file is different from the JTAG ID "
                           "0x11111111 specified in the Tessaly Zenit database."});
    EXPECT_EQ(m_chain.size(), 0u);
}

TEST_F(CdfOld, FailedUndefinitionKeepsTheDeviceAndReadingGoesOn) {
    define("MYDEV", 10, 0x11111111);
    bji_test_inject_error(BJI_CALL::UNDEFINE, 1, 2);
    g_answer = PGM_UPDATE_DEVICE_REDEFINE;
    ASSERT_TRUE(read(chain_file("JCF002 JTAG_CHAIN\nDEVICE_1 MYDEV 10 0 22222222\n", "chain.jcf"), decide));
    ASSERT_EQ(m_chain.size(), 1u);
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("MYDEV");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->jtag_info()->idcode(0).value, 0x11111111u);
    EXPECT_EQ(server(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x11111111u, 0u}}));
    EXPECT_EQ(bji_test_call_count(BJI_CALL::DEFINE), 0u);
}

}  // namespace

}  // namespace cdf_old_test
