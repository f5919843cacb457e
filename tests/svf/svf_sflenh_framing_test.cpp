// The enhanced loader's node framing, identity check and access request,
// chip selects and the loader version each element's image gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "svf_sflenh_fixture.h"

namespace svf_sflenh {
namespace svf_sflenh_framing_test {
namespace {

using test_support::internal_error;

class SvfSflEnhFraming : public SvfSflEnhFixture {};

struct FRAMING_CASE {
    const char* name;
    int total, address, ir_length;  // settings; 0: not set
    unsigned code;
    const char* instruction;  // the instruction scan of `code`
    size_t identity_skips;    // data scans before the identity nibbles
    const char* access;       // the access-request scan
};

void set_node_settings(const FRAMING_CASE& c) {
    if (c.total != 0) cfg_test_set_value("pgm_svf_total_sld_node", std::to_string(c.total));
    if (c.address != 0) cfg_test_set_value("pgm_svf_sfl_active_sld_node", std::to_string(c.address));
    if (c.ir_length != 0) cfg_test_set_value("pgm_svf_sld_node_ir_length", std::to_string(c.ir_length));
}

TEST_F(SvfSflEnhFraming, NodeSettingsShapeInstructionIdentityAndAccessScans) {
    const FRAMING_CASE cases[] = {
        {"none", 0, 0, 0, 4095, "SDR 13 TDI (1FFF);", 8, "SDR 13 TDI (1FFF) TDO (0800) MASK (0800);"},
        {"T3 A2 L16", 3, 2, 16, 65, "SDR 18 TDI (20041);", 16, "SDR 18 TDI (20FFF) TDO (00800) MASK (00800);"},
        {"T1 L20", 1, 1, 20, 4095, "SDR 13 TDI (1FFF);", 8, "SDR 13 TDI (1FFF) TDO (0800) MASK (0800);"},
        // An instruction width past the 32-bit field: default framing.
        {"T3 A2 L40", 3, 2, 40, 4095, "SDR 13 TDI (1FFF);", 8, "SDR 13 TDI (1FFF) TDO (0800) MASK (0800);"},
    };
    for (const FRAMING_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        set_node_settings(c);
        m_svf.reset();
        m_chain.clear();
        m_elements.clear();
        add_loader("LCVQ64")->set_operation_mask(1);
        PGMIO_SVF& w = ready();
        text();
        w.sfl_enhanced_load_asc_instruction(c.code);
        std::vector<std::string> all = lines_of(text());
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[0].rfind("SIR ", 0), 0u) << all[0];
        EXPECT_EQ(starting(all, "SDR "), std::vector<std::string>{c.instruction});

        w.m_sfl_file_ip_version.assign(1, 2);
        w.m_sfl_version_tables = true;
        w.sfl_checking_ip_version();
        const std::vector<std::string> sdr = starting(lines_of(text()), "SDR ");
        ASSERT_EQ(sdr.size(), 2 + c.identity_skips + 8);
        for (size_t k = 2; k < 2 + c.identity_skips; ++k) EXPECT_EQ(sdr[k], "SDR 4 TDI (0);") << k;
        // The identity word 0x10206E00, nibble by nibble from the low end.
        const char* nibbles = "00E60201";
        for (size_t k = 0; k < 8; ++k)
            EXPECT_EQ(field_of(sdr[2 + c.identity_skips + k], "TDO"), std::string(1, nibbles[k])) << k;
        // A MASK equal to the last one written is left out.
        EXPECT_EQ(field_of(sdr[2 + c.identity_skips], "MASK"), "F");

        w.sfl_checking_asmi_granted();
        const std::vector<std::string> access = starting(lines_of(text()), "SDR ");
        ASSERT_EQ(access.size(), 2u);  // the request instruction, the grant read
        EXPECT_EQ(access[1], c.access);
    }
}

// The framing belongs to the writer: a second writer in the same process
// reads the settings afresh, while one writer keeps what it first read.
TEST_F(SvfSflEnhFraming, FramingIsFixedPerWriter) {
    add_loader("LCVQ64")->set_operation_mask(1);
    cfg_test_set_value("pgm_svf_total_sld_node", "3");
    cfg_test_set_value("pgm_svf_sfl_active_sld_node", "2");
    cfg_test_set_value("pgm_svf_sld_node_ir_length", "16");
    PGMIO_SVF& first = ready();
    text();
    first.sfl_enhanced_load_asc_instruction(65);
    EXPECT_EQ(starting(lines_of(text()), "SDR "), std::vector<std::string>{"SDR 18 TDI (20041);"});
    cfg_test_clear();
    first.sfl_enhanced_load_asc_instruction(65);
    EXPECT_EQ(starting(lines_of(text()), "SDR "), std::vector<std::string>{"SDR 18 TDI (20041);"});

    m_svf.reset();
    PGMIO_SVF& second = ready();
    text();
    second.sfl_enhanced_load_asc_instruction(65);
    EXPECT_EQ(starting(lines_of(text()), "SDR "), std::vector<std::string>{"SDR 13 TDI (1041);"});
}

// Bypassed elements shift one 0 bit; the loader's bits come after them
// in the stream when it is nearer TDI.
TEST_F(SvfSflEnhFraming, ChipSelectAddressesOneLoaderAndRestoresMarks) {
    add_device("SYNROAD");
    add_loader("LCVQ64");
    add_loader("LCVQ64");
    PGMIO_SVF& w = ready();
    const std::vector<uint32_t> before{0, 128, 0};
    set_marks(before);
    text();
    w.generate_sfl_ncs(1, 2);
    std::vector<std::string> all = lines_of(text());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], "!Set device 1 ncs 2");
    std::vector<std::string> sdr = starting(all, "SDR ");
    ASSERT_EQ(sdr.size(), 2u);
    // Element 2 (nearest TDO) one bit, element 1 13 bits of instruction 2560
    // (0xA00 | 1 << 12), element 0 one bit.
    EXPECT_EQ(sdr[0], "SDR 15 TDI (" + std::string("3400") + ");");
    // Element 2 one bit, element 1 the byte 0x04, element 0 one bit.
    EXPECT_EQ(sdr[1], "SDR 10 TDI (008);");
    EXPECT_EQ(marks(), before);

    w.generate_sfl_ncs(2, 8);
    sdr = starting(lines_of(text()), "SDR ");
    ASSERT_EQ(sdr.size(), 2u);
    EXPECT_EQ(sdr[1], "SDR 10 TDI (0A5);");
    EXPECT_EQ(marks(), before);
}

struct VERSION_CASE {
    const char* name;
    const char* fpga;
    uint64_t flash_bits;
    int image_version;
    bool result;
    unsigned reg_size;
    int file_version;
    bool four_byte;
};

TEST_F(SvfSflEnhFraming, FileVersionFollowsFlashSizeLoaderVersionAndFamily) {
    const VERSION_CASE cases[] = {
        {"256 Mbit, version 3", "SYNROAD", 0x10000000, 3, true, 2108, 3, true},
        {"256 Mbit, version 2, family 51", "CALDRITH5ES", 0x10000000, 2, true, 2108, 3, true},
        {"256 Mbit, version 2, other family", "SYNROAD", 0x10000000, 2, false, 0, 2, false},
        {"16 Mbit", "SYNROAD", 0x1000000, 0, true, 2100, 2, false},
    };
    for (const VERSION_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_svf.reset();
        m_chain.clear();
        m_elements.clear();
        FLASH_RECORD_CHANGE flash("LCVQ64", c.flash_bits, 1);
        add_device("SYNROAD")->set_operation_mask(3);
        add_loader("LCVQ64", c.image_version, 0, c.fpga)->set_operation_mask(3);
        PGMIO_SVF& w = ready();
        MSG_RECORDER recorder;
        EXPECT_EQ(w.determine_sfl_file_version(), c.result);
        EXPECT_EQ(w.m_sfl_reg_size, (std::vector<unsigned>{0, c.reg_size}));
        EXPECT_EQ(w.m_sfl_file_ip_version, (std::vector<int>{0, c.file_version}));
        EXPECT_EQ(w.m_sfl_EN4B, (std::vector<unsigned char>{0, static_cast<unsigned char>(c.four_byte)}));
        if (c.result) {
            EXPECT_TRUE(recorder.records().empty());
        } else {
            EXPECT_EQ(test_support::message_lines(recorder),
                      std::vector<std::string>{
                          "E 210116 Current version of the Serial FlashLoader does not support LCVS256 "
                          "configuration device"});
        }
        if (c.result) {
            // The identity word the check expects, and the 4-byte sequence.
            text();
            w.sfl_checking_ip_version();
            const std::vector<std::string> sdr = starting(lines_of(text()), "SDR ");
            ASSERT_EQ(sdr.size(), 18u);
            // Nibbles 6 and 7: 0x18 or 0x10; the FPGA before the loader one bit.
            EXPECT_EQ(field_of(sdr[16], "TDO"), c.file_version == 3 ? "08" : "00") << sdr[16];
            EXPECT_EQ(field_of(sdr[17], "TDO"), "01") << sdr[17];
            w.sfl_enable_4byte_addressing(true, false, -1);
            const std::string out = text();
            EXPECT_EQ(out.find("!Enable 4 Byte Addressing for device 0") != std::string::npos, c.four_byte);
            EXPECT_EQ(out.empty(), !c.four_byte);
        }
    }
}

}  // namespace
}  // namespace svf_sflenh_framing_test
}  // namespace svf_sflenh
