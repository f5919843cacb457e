// The BSDL reader: entity, instruction length and IDCODE register in their
// written forms, the result codes, and what reaches the JTAG server and the
// device index.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/device_tables_fixture.h"
#include "pgmio_bsdl_export.h"
#include "pgmio_device_export.h"
#include "scanclient/scanclient.h"
#include "support/test_support.h"

namespace bsdl_test {

namespace {

using device_tables::DB_ROOT;
using device_tables::device_line;

// The register of the worked example: 0001 0010000010100000 00001010101 1.
const char* const REGISTER_LINES =
    "attribute IDCODE_REGISTER of ABC : entity is\n"
    "  \"0001\" &        -- version\n"
    "  \"0010000010100000\" &\n"
    "-- a comment line between the pieces\n"
    "  \"00001010101\" &\n"
    "  \"1\";\n";

std::string bsdl(const std::string& name, const std::string& ir, const std::string& idcode) {
    return "-- generated fixture\n"
           "entity " + name + " is\n"
           "  generic (PHYSICAL_PIN_MAP : string := \"PKG\");\n"
           "attribute INSTRUCTION_LENGTH of " + name + " : entity is " + ir + ";\n" + idcode +
           "end " + name + ";\n";
}

class Bsdl : public device_tables::INDEX_TEST {
protected:
    void SetUp() override {
        INDEX_TEST::SetUp();
        device_tables::TABLES tables;
        tables.families = {{8, "ORMANDV", {}}};
        tables.dies = {{2008, 8}};
        m_root = std::make_unique<DB_ROOT>(device_line("EX1", 2008, 8, "NONE", {{"0x0000F00F", "0xFFFFFFFF"}}),
                                           tables);
    }
    std::string file(const std::string& text) {
        const auto path = m_dir / ("d" + std::to_string(m_n++) + ".bsd");
        test_support::write_text(path, text);
        return path.string();
    }

    std::unique_ptr<DB_ROOT> m_root;
    test_support::TempDir m_dir;
    int m_n = 0;
};

TEST_F(Bsdl, WorkedExampleDefinesTheDeviceInServerAndIndex) {
    PGMIO_BSDL reader;
    EXPECT_EQ(reader.parsing_bsdl(file(bsdl("abc", "10", REGISTER_LINES))), 0u);
    EXPECT_EQ(reader.get_device_name(), "ABC");
    EXPECT_EQ(reader.get_IR_length(), 10u);
    EXPECT_EQ(reader.get_JTAG_ID(), 0x120A00ABu);
    EXPECT_EQ(reader.get_Mask(), 0xFFFFFFFFu);
    EXPECT_FALSE(reader.get_allow_none());

    const auto defined = bji_test_defined_devices();
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].idcode, 0x120A00ABu);
    EXPECT_EQ(defined[0].mask, 0u);
    EXPECT_EQ(defined[0].ir_length, 10);
    EXPECT_EQ(defined[0].name, "ABC");

    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(std::string("ABC"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->get_family_type(), DEV_FAMILY_GENERIC);
    EXPECT_EQ(device->ir_length(), 10u);
    EXPECT_TRUE(device->jtag_info()->compare_idcode(0x120A00ABu));
    EXPECT_FALSE(device->jtag_info()->allow_none());

    // Same name again: refused without asking the server.
    PGMIO_BSDL again;
    EXPECT_EQ(again.parsing_bsdl(file(bsdl("ABC", "10", REGISTER_LINES))), 1u);
    EXPECT_EQ(bji_test_call_count(BJI_CALL::DEFINE), 1u);
}

TEST_F(Bsdl, RegisterForms) {
    struct CASE {
        const char* what;
        std::string name;
        std::string reg;
        uint32_t id;
        uint32_t mask;
        bool allow_none;
    };
    std::string dont_care = REGISTER_LINES;
    dont_care.replace(dont_care.find("\"0001\""), 6, "\"XXXX\"");
    const CASE cases[] = {
        {"pieces with comments", "P1", REGISTER_LINES, 0x120A00ABu, 0xFFFFFFFFu, false},
        {"don't-care bits", "P2", dont_care, 0x020A00ABu, 0x0FFFFFFFu, false},
        {"one line", "P3",
         "attribute IDCODE_REGISTER of P3 : entity is \"00010010000010100000000010101011\";\n", 0x120A00ABu,
         0xFFFFFFFFu, false},
        {"31 bits are ignored", "P4",
         "attribute IDCODE_REGISTER of P4 : entity is \"0001001000001010000000001010101\";\n", 0, 0xFFFFFFFFu, true},
        {"no register", "P5", "", 0, 0xFFFFFFFFu, true},
    };
    for (const CASE& c : cases) {
        std::string reg = c.reg;
        for (size_t at; (at = reg.find(" of ABC ")) != std::string::npos;) reg.replace(at, 8, " of " + c.name + " ");
        PGMIO_BSDL reader;
        EXPECT_EQ(reader.parsing_bsdl(file(bsdl(c.name, "8", reg))), 0u) << c.what;
        EXPECT_EQ(reader.get_JTAG_ID(), c.id) << c.what;
        EXPECT_EQ(reader.get_Mask(), c.mask) << c.what;
        EXPECT_EQ(reader.get_allow_none(), c.allow_none) << c.what;
    }
    // The don't-care mask reaches the server complemented.
    EXPECT_EQ(bji_test_defined_devices()[1].mask, 0xF0000000u);
}

TEST_F(Bsdl, ResultCodes) {
    struct CASE {
        const char* what;
        std::string text;
        uint32_t result;
    };
    const std::string long_line = "-- " + std::string(5000, 'z') + "\n";
    const CASE cases[] = {
        {"IR 1", bsdl("Q1", "1", ""), 2},
        {"IR 256", bsdl("Q2", "256", ""), 2},
        {"IR not a number", bsdl("Q3", "ten", ""), 2},
        {"IR 2^32 + 8", bsdl("Q7", "4294967304", ""), 2},
        {"IR negative beyond 32 bits", bsdl("Q8", "-4294967288", ""), 2},
        {"UFM", bsdl("UFM", "8", ""), 1},
        {"CFM", bsdl("CFM", "8", ""), 1},
        {"maker device", bsdl("ex1", "8", ""), 1},
        {"entity without IS", "entity Q4\nattribute INSTRUCTION_LENGTH of Q4 : entity is 8;\n", 3},
        {"no instruction length", "entity Q5 is\n", 3},
        {"lines of any length", long_line + bsdl("Q6", "8", ""), 0},
    };
    for (const CASE& c : cases) {
        PGMIO_BSDL reader;
        EXPECT_EQ(reader.parsing_bsdl(file(c.text)), c.result) << c.what;
    }
    PGMIO_BSDL reader;
    EXPECT_EQ(reader.parsing_bsdl((m_dir / "absent.bsd").string()), 3u);
    // Refused names never reached the server.
    EXPECT_EQ(bji_test_call_count(BJI_CALL::DEFINE), 1u);
}

TEST_F(Bsdl, FailedConversionDoesNotKeepAnEarlierLength) {
    PGMIO_BSDL reader;
    EXPECT_EQ(reader.parsing_bsdl(file(bsdl("R1", "12", ""))), 0u);
    EXPECT_EQ(reader.parsing_bsdl(file(bsdl("R2", "x", ""))), 2u);
    EXPECT_EQ(reader.get_IR_length(), 0u);
}

TEST_F(Bsdl, ServerRefusalIsResultFourAndAddsNothing) {
    bji_test_inject_error(BJI_CALL::DEFINE, 1, 5);
    PGMIO_BSDL reader;
    EXPECT_EQ(reader.parsing_bsdl(file(bsdl("S1", "8", REGISTER_LINES))), 4u);
    EXPECT_EQ(reader.get_bji_error(), 5u);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(std::string("S1")), nullptr);
    // The copy keeps every member.
    const PGMIO_BSDL copy(reader);
    EXPECT_EQ(copy.get_bji_error(), 5u);
    EXPECT_EQ(copy.get_device_name(), "S1");
}

}  // namespace

}  // namespace bsdl_test
