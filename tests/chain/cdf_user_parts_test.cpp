// The user parts file: round trip of user-defined devices, the grammar's
// refusals with their roll-back (only what the read defined), server
// errors, the writer's layout and its temporary-file replacement, the
// single-device definition and the chain identity text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "device/device_tables_fixture.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "scanclient/scanclient.h"
#include "support/test_support.h"
#include "testmode/testmode.h"

struct PGMIO_CDF_TEST_ACCESS {
    static bool add_user_device(std::string name, uint32_t ir, uint32_t idcode) {
        return PGMIO_CDF::add_user_device(std::move(name), ir, idcode);
    }
};

namespace cdf_user_parts_test {

namespace {

using device_tables::DB_ROOT;
using device_tables::device_line;

const char* const HEADER = "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(6E);\n\n";
const char* const CLOSING = "\nChainEnd;\n\nBriskoBegin;\n\tChainType(User_part_list);\nBriskoEnd;\n";

std::string part(const std::string& name, const std::string& rest) {
    return "\tP ActionCode(Ign)\n\t\tDevice PartName(" + name + ") " + rest + "\n";
}

class UserParts : public device_tables::INDEX_TEST {
protected:
    void SetUp() override {
        INDEX_TEST::SetUp();
        tst_set_regtest_mode(true);
        device_tables::TABLES tables;
        tables.families = {{8, "ORMANDV", {}}};
        tables.dies = {{2008, 8}};
        m_root = std::make_unique<DB_ROOT>(device_line("EX1", 2008, 8, "NONE", {{"0x0000F00F", "0xFFFFFFFF"}}),
                                           tables);
    }
    void TearDown() override {
        tst_set_regtest_mode(false);
        INDEX_TEST::TearDown();
    }
    std::string file(const std::string& text) {
        const auto path = m_dir / ("u" + std::to_string(m_n++) + ".txt");
        test_support::write_text(path, text);
        return path.string();
    }
    static const ZOD_AVOICE* find(const std::string& name) { return ZOD_AVOICE_INDEX::lookup_device(name); }
    std::vector<MSG_RECORD> errors() const {
        std::vector<MSG_RECORD> out;
        for (const MSG_RECORD& r : m_recorder.records())
            if (r.severity == MSG_SEVERITY::ERROR) out.push_back(r);
        return out;
    }

    std::unique_ptr<DB_ROOT> m_root;
    test_support::TempDir m_dir;
    int m_n = 0;
};

TEST_F(UserParts, WrittenPartsReadBackAndTheLayoutIsExact) {
    ASSERT_TRUE(PGMIO_CDF::read_usr_parts(file(std::string(HEADER) +
                                               part("mydev", "InstructionReg(10) MfrSpec(n_idcodes(2)"
                                                             "JTAGId(0120A0AB)mask(FFFFFFFF)"
                                                             "JTAGId(0220a0ab)mask(0fffffff));") +
                                               CLOSING)));
    const ZOD_AVOICE* d = find("MYDEV");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_name(), "MYDEV");
    EXPECT_EQ(d->ir_length(), 10u);
    ASSERT_EQ(d->jtag_info()->n_idcodes(), 2u);
    EXPECT_EQ(d->jtag_info()->idcode(1).value, 0x0220A0ABu);
    EXPECT_EQ(d->jtag_info()->idcode(1).mask, 0x0FFFFFFFu);
    // Defined in the server with inverted masks.
    const auto defined = bji_test_defined_devices();
    ASSERT_EQ(defined.size(), 2u);
    EXPECT_EQ(defined[1].mask, 0xF0000000u);

    const auto out = m_dir / "written.txt";
    ASSERT_TRUE(PGMIO_CDF::write_usr_parts(out.string()));
    const std::string expected =
        std::string(HEADER) +
        "\tP ActionCode(Ign)\n\t\tDevice PartName(MYDEV) InstructionReg(10) "
        "MfrSpec(n_idcodes(2)JTAGId(0120a0ab)mask(ffffffff)JTAGId(0220a0ab)mask(0fffffff));\n" +
        CLOSING;
    EXPECT_EQ(test_support::read_text(out), expected);  // the maker's EX1 is not written

    // Read back into a fresh index and server: the same device.
    ZOD_AVOICE_INDEX::unload();
    bji_test_reset();
    ASSERT_TRUE(PGMIO_CDF::read_usr_parts(out.string()));
    d = find("MYDEV");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ir_length(), 10u);
    EXPECT_EQ(d->jtag_info()->idcode(0).value, 0x0120A0ABu);
    EXPECT_EQ(d->jtag_info()->idcode(0).mask, 0xFFFFFFFFu);
    EXPECT_EQ(bji_test_defined_devices().size(), 2u);
}

TEST_F(UserParts, NamesWithBlanksAreWrittenQuotedAndReadBack) {
    ASSERT_TRUE(PGMIO_CDF::read_usr_parts(file(std::string(HEADER) +
                                               part("\"Two words\"", "MfrSpec(n_idcodes(1)JTAGId(1)mask(1));") +
                                               CLOSING)));
    ASSERT_NE(find("TWO WORDS"), nullptr);
    const auto out = m_dir / "q.txt";
    ASSERT_TRUE(PGMIO_CDF::write_usr_parts(out.string()));
    EXPECT_NE(test_support::read_text(out).find("PartName(\"TWO WORDS\") InstructionReg(0) "), std::string::npos);
    ZOD_AVOICE_INDEX::unload();
    bji_test_reset();
    ASSERT_TRUE(PGMIO_CDF::read_usr_parts(out.string()));
    EXPECT_NE(find("TWO WORDS"), nullptr);
}

TEST_F(UserParts, SyntaxErrorsRollBackOnlyWhatTheReadDefined) {
    // An earlier device of the same name stays.
    ASSERT_TRUE(PGMIO_CDF_TEST_ACCESS::add_user_device("keep", 8, 0x11));
    const std::string good = part("KEEP", "InstructionReg(8) MfrSpec(n_idcodes(1)JTAGId(11)mask(ffffffff));") +
                             part("NEW1", "InstructionReg(8) MfrSpec(n_idcodes(1)JTAGId(22)mask(ffffffff));");
    struct CASE {
        const char* what;
        std::string text;
        int line;
    };
    const CASE cases[] = {
        {"closing section missing", std::string(HEADER) + good + "\nChainEnd;\n", 11},
        {"action code Cfg", std::string(HEADER) + good + "\tP ActionCode(Cfg)\n\t\tDevice PartName(X)\n" + CLOSING,
         9},
        {"IR 256", std::string(HEADER) + good + part("X", "InstructionReg(256) MfrSpec(n_idcodes(0));") + CLOSING,
         10},
        {"fewer pairs than counted",
         std::string(HEADER) + good + part("X", "InstructionReg(8) MfrSpec(n_idcodes(2000000000)JTAGId(1)mask(1)"),
         11},
        {"manufacturer not 6E", std::string(HEADER) + "\tP ActionCode(Ign) Device MfrCode(6F) PartName(X)\n", 5},
        {"bad header", "JedecChain; FileRevision(X);", 1},
    };
    for (const CASE& c : cases) {
        m_recorder.clear();
        EXPECT_FALSE(PGMIO_CDF::read_usr_parts(file(c.text))) << c.what;
        const auto e = errors();
        ASSERT_EQ(e.size(), 1u) << c.what;
        EXPECT_EQ(e[0].id, 210008u) << c.what;
        EXPECT_NE(e[0].text.find("Line " + std::to_string(c.line) + " of"), std::string::npos)
            << c.what << ": " << e[0].text;
        EXPECT_EQ(find("NEW1"), nullptr) << c.what;
        EXPECT_NE(find("KEEP"), nullptr) << c.what;
    }
    // The server holds only KEEP's definition.
    const auto defined = bji_test_defined_devices();
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].name, "KEEP");
}

TEST_F(UserParts, IdCodesAndMasksMustBe32BitHexNumbers) {
    struct CASE {
        const char* spec;  // the MfrSpec pairs of one part
        bool ok;
        uint32_t idcode;
        uint32_t mask;
    };
    const CASE cases[] = {
        {"JTAGId(0120a0ab)mask(ffffffff)", true, 0x0120A0ABu, 0xFFFFFFFFu},
        {"JTAGId(0x0120A0AB)mask(000000000FFFFFFF)", true, 0x0120A0ABu, 0x0FFFFFFFu},
        // Never the low 32 bits of a longer number, a negative one or a prefix.
        {"JTAGId(FFFFFFFFFF)mask(ffffffff)", false, 0, 0},
        {"JTAGId(100000001)mask(ffffffff)", false, 0, 0},
        {"JTAGId(-1)mask(ffffffff)", false, 0, 0},
        {"JTAGId(12zz)mask(ffffffff)", false, 0, 0},
        {"JTAGId(\"\")mask(ffffffff)", false, 0, 0},
        {"JTAGId(0120a0ab)mask(1ffffffff)", false, 0, 0},
        {"JTAGId(0120a0ab)mask(-1)", false, 0, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.spec);
        m_recorder.clear();
        const std::string text = std::string(HEADER) +
                                 part("IDDEV", std::string("InstructionReg(10) MfrSpec(n_idcodes(1)") + c.spec + ");") +
                                 CLOSING;
        EXPECT_EQ(PGMIO_CDF::read_usr_parts(file(text)), c.ok);
        const ZOD_AVOICE* d = find("IDDEV");
        if (c.ok) {
            EXPECT_TRUE(errors().empty());
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(d->jtag_info()->n_idcodes(), 1u);
            EXPECT_EQ(d->jtag_info()->idcode(0), (PGM_IDCODE{c.idcode, c.mask}));
            ZOD_AVOICE_INDEX::remove_user_device(d);
        } else {
            const auto e = errors();
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0].id, 210008u);
            EXPECT_NE(e[0].text.find("Line 6 of"), std::string::npos) << e[0].text;
            EXPECT_EQ(d, nullptr);
        }
        bji_test_reset();
    }
}

TEST_F(UserParts, ServerErrorShowsItsPromptAndRollsBack) {
    bji_test_inject_error(BJI_CALL::DEFINE, 2, 9);
    const std::string text =
        std::string(HEADER) + part("A1", "InstructionReg(8) MfrSpec(n_idcodes(1)JTAGId(1)mask(ffffffff));") +
        part("A2", "InstructionReg(8) MfrSpec(n_idcodes(1)JTAGId(2)mask(ffffffff));") + CLOSING;
    EXPECT_FALSE(PGMIO_CDF::read_usr_parts(file(text)));
    EXPECT_EQ(prompts(), std::vector<std::string>{
                             "Can't add user-defined device to JTAG server -- internal error code 9 occurred"});
    EXPECT_EQ(find("A1"), nullptr);
    EXPECT_TRUE(bji_test_defined_devices().empty());
}

TEST_F(UserParts, MissingFileAndUnwritableTarget) {
    EXPECT_FALSE(PGMIO_CDF::read_usr_parts((m_dir / "absent.txt").string()));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].id, 210006u);

    // A folder that does not exist: 210006 with the real path.
    m_recorder.clear();
    const std::string target = (m_dir / "no" / "parts.txt").string();
    EXPECT_FALSE(PGMIO_CDF::write_usr_parts(target));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].text, "Can't save or open file " + target);

    // A read-only folder keeps its earlier file, and no temporary is left.
    const auto folder = m_dir / "ro";
    std::filesystem::create_directory(folder);
    test_support::write_text(folder / "parts.txt", "earlier");
    ::chmod(folder.c_str(), 0500);
    if (::access(folder.c_str(), W_OK) != 0) {  // root ignores the mode
        EXPECT_FALSE(PGMIO_CDF::write_usr_parts((folder / "parts.txt").string()));
        EXPECT_EQ(test_support::read_text(folder / "parts.txt"), "earlier");
    }
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(UserParts, HeaderLineOutsideRegressionMode) {
    tst_set_regtest_mode(false);
    const auto out = m_dir / "h.txt";
    ASSERT_TRUE(PGMIO_CDF::write_usr_parts(out.string()));
    const std::string text = test_support::read_text(out);
    EXPECT_EQ(text.rfind("/* ", 0), 0u);
    EXPECT_NE(text.find(" */\nJedecChain;\n"), std::string::npos);
}

TEST_F(UserParts, AddUserDeviceUpperCasesAndPassesTheLowByte) {
    EXPECT_TRUE(PGMIO_CDF_TEST_ACCESS::add_user_device("low", 0x10A, 0xABCD));
    const ZOD_AVOICE* d = find("LOW");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ir_length(), 0x0Au);
    const auto defined = bji_test_defined_devices();
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].mask, 0u);
    EXPECT_EQ(defined[0].name, "LOW");
}

TEST_F(UserParts, IdentityTextOfAChainAndFreeing) {
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    for (const char* path : {"/d/one.sof", "/d/two.pof"}) {
        auto* element = new PGM_CHAIN_ELEMENT(find("EX1"));
        element->get_path() = FIO_PATH(path);
        chain.push_back(element);
    }
    char* text = PGMIO_CDF::build_jtag_info_str(chain);
    EXPECT_STREQ(text, "EX1,/d/one.sof,10;EX1,/d/two.pof,10;");
    EXPECT_TRUE(chain.empty());
    PGMIO_CDF::free_cdf_jtag_info_str(&text);
    EXPECT_EQ(text, nullptr);
    PGMIO_CDF::free_cdf_jtag_info_str(&text);
    PGMIO_CDF::free_cdf_jtag_info_str(nullptr);

    char* empty = PGMIO_CDF::build_jtag_info_str(chain);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    PGMIO_CDF::free_cdf_jtag_info_str(&empty);
}

TEST_F(UserParts, IdentityTextOfAChainFile) {
    const auto cdf = m_dir / "chain.cdf";
    test_support::write_text(cdf, "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(6E);\n\n"
                                  "\tP ActionCode(Ign)\n\t\tDevice PartName(EX1) MfrSpec(OpMask(0));\n"
                                  "\tP ActionCode(Ign)\n\t\tDevice PartName(EX1) MfrSpec(OpMask(0));\n"
                                  "\nChainEnd;\n");
    char* text = PGMIO_CDF::get_cdf_jtag_info_str(cdf.string());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "EX1,,10;EX1,,10;");
    PGMIO_CDF::free_cdf_jtag_info_str(&text);

    // A missing chain file reads as an empty chain: "" (not null).
    text = PGMIO_CDF::get_cdf_jtag_info_str((m_dir / "absent.cdf").string());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    PGMIO_CDF::free_cdf_jtag_info_str(&text);

    // A file that cannot be read: null.
    EXPECT_EQ(PGMIO_CDF::get_cdf_jtag_info_str(file("JedecChain;")), nullptr);
}

}  // namespace

}  // namespace cdf_user_parts_test
