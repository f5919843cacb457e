// The chain-wide instruction load: which devices take the instruction,
// what the others shift, the per-device code changes, the delay block of
// the EEPROM CPLD class and the settle wait. Every shipped device used
// here has a 10-bit instruction register (PGM_DUMMY_PART 1 bit); position 0
// is the last chain element, whose bits come first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jtag_info_export.h"
#include "svf_writer_fixture.h"

namespace svf_load_ir_test {

namespace {

using svf_test::SvfWriterFixture;

class SvfLoadIr : public SvfWriterFixture {
protected:
    void TearDown() override {
        m_chain.clear();
        m_elements.clear();
        SvfWriterFixture::TearDown();
    }

    // The chain, first name nearest TDI, set up in the writer in the given
    // mode as the file driver does.
    void chain(const std::vector<std::string>& names, uint32_t mode) {
        uint32_t ir_bits = 0;
        for (const std::string& name : names) {
            const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
            ASSERT_NE(d, nullptr) << name;
            auto e = std::make_unique<PGM_CHAIN_ELEMENT>(d);
            ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, false)) << name;
            e->set_position(static_cast<int>(m_chain.size()));
            ir_bits += d->jtag_info()->ir_length();
            m_chain.push_back(e.get());
            m_elements.push_back(std::move(e));
        }
        m_infos.clear();
        for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it) m_infos.push_back((*it)->get_pcf_info());
        scan_buffers(static_cast<unsigned>(m_chain.size()), 64, ir_bits);
        svf().m_device_chain = &m_chain;
        svf().tree_info_pp = m_infos.data();
        svf().svf_mode = mode;
        svf().column_address = 0xFFFFFFFFu;
    }
    // The element at writer position p.
    PGM_CHAIN_ELEMENT* at(unsigned p) { return m_chain[m_chain.size() - 1 - p]; }

    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_elements;
    std::vector<PGMIO_PCF_INFO*> m_infos;
};

// Positions: 0 = PGM_DUMMY_PART (1 bit), 1 = RILKD1, 2 = GORRAN1KD1; 21
// bits in a 60-bit image; nobody takes part in the final BYPASS mode.
TEST_F(SvfLoadIr, BypassModeShiftsAllOnesOverTheChainLength) {
    chain({"GORRAN1KD1", "RILKD1", "PGM_DUMMY_PART"}, PGMIO_SVF::SVF_BYPASS_MODE);
    EXPECT_EQ(svf().m_ir_size, 60u);
    svf().load_ir(0, 0);
    EXPECT_EQ(text(), "SIR 21 TDI (1FFFFF);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\n");
    EXPECT_EQ(svf().last_instruction, 0u);
}

TEST_F(SvfLoadIr, InstructionGoesToItsPositionAndOthersShiftBypassOr62) {
    struct CASE {
        std::vector<std::string> chain;
        uint32_t mode;
        unsigned instruction, position;
        bool preload;
        const char* sir;
    };
    const CASE cases[] = {
        // An EEPROM CPLD of class 1 that takes no part shifts 62 (0x03E).
        {{"OLVAN7000AD1", "GORRAN1KD1"}, 1, 713, 0, true, "SIR 20 TDI (0FAC9);\n"},
        {{"GORRAN1KD1", "OLVAN7000AD1"}, 1, 713, 1, true, "SIR 20 TDI (B243E);\n"},
        // 85 with the preload becomes BYPASS, except on an OLVAN7000B.
        {{"LXR5316VWB300", "OLVAN7000AED1"}, 8, 85, 0, true, "SIR 20 TDI (FFFFF);\n"},
        {{"LXR5316VWB300", "OLVAN7000AED1"}, 8, 85, 1, true, "SIR 20 TDI (157FF);\n"},
        {{"LXR5316VWB300", "OLVAN7000AED1"}, 8, 85, 0, false, "SIR 20 TDI (FFC55);\n"},
        // Bits above the register length are dropped.
        {{"GORRAN1KD1", "GORRAN1KD1"}, 4, 0xFFFFF801u, 0, true, "SIR 20 TDI (FFC01);\n"},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        chain(k.chain, k.mode);
        svf().skip_settle = true;
        svf().load_ir(k.instruction, 0, nullptr, k.position, k.preload);
        EXPECT_EQ(text(), k.sir) << k.chain[0] << " " << k.instruction << " at " << k.position;
        EXPECT_EQ(svf().last_instruction, k.instruction);
    }
}

TEST_F(SvfLoadIr, IspClampChangesTheInstructionOfAClampedDevice) {
    struct CASE {
        uint32_t mode;
        unsigned instruction;
        bool clamp;
        const char* sir;
    };
    const CASE cases[] = {
        {8, 818, true, "SIR 10 TDI (0CE);\n"},      // 206
        {8, 818, false, "SIR 10 TDI (332);\n"},
        {64, 716, true, "SIR 10 TDI (233);\n"},     // 563
        {1024, 716, true, "SIR 10 TDI (233);\n"},
        {64, 716, false, "SIR 10 TDI (2CC);\n"},
        {8, 716, true, "SIR 10 TDI (2CC);\n"},      // other modes keep it
        {64, 818, true, "SIR 10 TDI (332);\n"},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        chain({"BSROLB"}, k.mode);
        PGM_JTAG_BSR* bsr = at(0)->get_jtag_bsr();
        ASSERT_NE(bsr, nullptr);
        for (unsigned i = 0; i < bsr->n_bsr_cells(); ++i) bsr->set_bsr_setting(i, 'Z');
        if (k.clamp) bsr->set_bsr_setting(0, '1');
        ASSERT_EQ(bsr->use_isp_clamp(), k.clamp);
        at(0)->set_operation_mask(1);
        svf().skip_settle = true;
        svf().load_ir(k.instruction, 0, nullptr, 0);
        EXPECT_EQ(text(), k.sir) << k.mode << " " << k.instruction;
    }
}

// In the operation-mask modes the driver's marks choose the devices; with
// nothing marked every device shifts BYPASS.
TEST_F(SvfLoadIr, MarkedDevicesTakePartInTheMaskModes) {
    chain({"RENDLED1", "RENDLED1"}, PGMIO_SVF::SVF_RENDLE_MODE);
    svf().skip_settle = true;
    svf().load_ir(0x2AA, 0);
    at(1)->set_operation_mask(1);
    svf().load_ir(0x2AA, 0);
    EXPECT_EQ(text(), "SIR 20 TDI (FFFFF);\nSIR 20 TDI (AABFF);\n");
}

TEST_F(SvfLoadIr, DieOneGallochDevicesAreLeftToTheirOwnLoad) {
    chain({"GORRAN1KD1", "GORRAN1KD1"}, PGMIO_SVF::SVF_GALLOCH_MODE);
    svf().skip_settle = true;
    svf().galloch_1_positions = {false, true};  // chain position 1 = writer position 0
    svf().load_ir(5, 0, nullptr, 0);
    svf().load_ir(5, 0, nullptr, 1);
    EXPECT_EQ(text(), "SIR 20 TDI (FFFFF);\nSIR 20 TDI (017FF);\n");
}

// The ISP-exit delay of the class-1 devices: instruction 18 after 10 in a
// chain shorter than the 60-bit image parks the data registers in DRPAUSE
// first; during a bulk erase the instruction is released from IRPAUSE.
TEST_F(SvfLoadIr, DelayBlockForInstruction18After10) {
    chain({"OLVAN7000AD1", "OLVAN7000AD1"}, PGMIO_SVF::SVF_OLVAN7000_MODE);
    char comment[] = "exit";
    svf().last_instruction = 10;
    svf().m_phase_bulk_erase = true;
    svf().load_ir(18, 0, comment, 0);
    EXPECT_EQ(text(),
              "ENDDR DRPAUSE;\n"
              "SDR 2 TDI (3);\n"
              "RUNTEST DRPAUSE 50 TCK ENDSTATE DRPAUSE;\n"
              "ENDDR IDLE;\n"
              "SIR 20 TDI (0F812); !exit\n"
              "RUNTEST IRPAUSE 50 TCK ENDSTATE IDLE;\n"
              "RUNTEST IDLE 53 TCK;\n");
    // Not after 10, or in another mode: no delay block.
    svf().m_phase_bulk_erase = false;
    svf().load_ir(18, 0, nullptr, 0);
    svf().last_instruction = 10;
    svf().svf_mode = PGMIO_SVF::SVF_OLVAN7000_EXIT_MODE;
    svf().load_ir(18, 0, nullptr, 0);
    EXPECT_EQ(text(), "SIR 20 TDI (0F812);\nRUNTEST 53 TCK;\nSIR 20 TDI (0F812);\nRUNTEST 53 TCK;\n");
}

TEST_F(SvfLoadIr, SixTenBitDevicesFillTheImageAndNeedNoDelayBlock) {
    chain({"OLVAN7000AD1", "OLVAN7000AD1", "OLVAN7000AD1", "OLVAN7000AD1", "OLVAN7000AD1", "OLVAN7000AD1"},
          PGMIO_SVF::SVF_OLVAN7000_MODE);
    svf().skip_settle = true;
    svf().last_instruction = 10;
    svf().load_ir(18, 0, nullptr, 0);
    // 18 at position 0, 62 at the five others.
    EXPECT_EQ(text(), "SIR 60 TDI (0F83E0F83E0F812);\n");
}

// SRAM FPGAs take part when they have a bitstream: the element read from
// the sample SOF, not the bare device.
TEST_F(SvfLoadIr, SramModeLoadsTheDevicesWithABitstream) {
    chain({"GORRAN1KD1"}, PGMIO_SVF::SVF_TRENN_MODE);
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
    e->set_path(FIO_PATH(std::string(VELLUM_BINARY_DIR) + "/samples/gorran1kd1.sof"));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, true));
    ASSERT_NE(e->get_bitstream_size(true, 0), 0u);
    m_chain.insert(m_chain.begin(), e.get());
    m_elements.push_back(std::move(e));
    m_infos.clear();
    for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it) m_infos.push_back((*it)->get_pcf_info());
    scan_buffers(2, 64, 20);
    svf().tree_info_pp = m_infos.data();
    svf().skip_settle = true;
    svf().load_ir(2, 0);
    EXPECT_EQ(text(), "SIR 20 TDI (00BFF);\n");
}

// The settle wait is the larger of the request and the minimum wait, plus
// 3 clocks except in the modes of SRAM FPGAs, 7000AE, LCV, Galloch and key
// programming and the final BYPASS.
TEST_F(SvfLoadIr, SettleWaitAddsThreeClocksPerMode) {
    const std::pair<uint32_t, int> modes[] = {{0, 0},  {1, 3},   {3, 3},   {4, 0},    {8, 0},   {16, 0},  {32, 0},
                                              {48, 0}, {64, 3},  {128, 3}, {256, 0},  {1024, 3}, {2048, 3}};
    for (auto [mode, extra] : modes) {
        TearDown();
        SetUp();
        chain({"GORRAN1KD1"}, mode);
        svf().load_ir(0x3FF, 0);
        svf().load_ir(0x3FF, 100);
        EXPECT_EQ(text(), "SIR 10 TDI (3FF);\nRUNTEST IDLE " + std::to_string(50 + extra) +
                              " TCK ENDSTATE IDLE;\nSIR 10 TDI (3FF);\nRUNTEST " + std::to_string(1000 + extra) +
                              " TCK;\n")
            << mode;
    }
}

TEST_F(SvfLoadIr, ChainLongerThanTheImageOrWithoutJtagInformationIsAnInternalError) {
    chain({"GORRAN1KD1", "GORRAN1KD1"}, PGMIO_SVF::SVF_BYPASS_MODE);
    svf().m_ir_total = 15;  // less than the devices' 20 bits
    EXPECT_THAT(test_support::internal_error([&] { svf().load_ir(0, 0); }), ::testing::HasSubstr("n_ir_bits"));
    // An element without a device has no instruction length to place.
    svf().m_ir_total = 20;
    PGM_CHAIN_ELEMENT bare;
    m_chain[0] = &bare;
    EXPECT_THAT(test_support::internal_error([&] { svf().load_ir(0, 0); }), ::testing::HasSubstr("jtag_info"));
    EXPECT_EQ(text(), "");
}

}  // namespace

}  // namespace svf_load_ir_test
