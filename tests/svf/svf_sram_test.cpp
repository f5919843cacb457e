// SRAM-FPGA configuration, start-up, oscillator bypass and IOCSR reload on
// chains of shipped devices (10-bit instruction registers) whose bitstream
// sizes are set here; the bitstream builder is replaced by a known pattern
// except where the engine's own bitstream of a sample is the point. At
// 10 MHz, 1 us is 10 TCK; the settle is never below 5 us (50 TCK).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_f2p_export.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/test_support.h"
#include "svf_lcvsram_fixture.h"

namespace svf_sram_test {

namespace {

using svf_test::BYTES;

// The bitstreams the test builder makes: GORRAN1KD1 0xA5 0xC (12 bits),
// YLVER20KD1 0x3C 0x2 (10 bits), any other device byte j = 7j + 1.
BYTES pattern_for(const std::string& device, uint64_t n_bits) {
    BYTES b((n_bits + 7) / 8);
    if (device == "GORRAN1KD1") b = {0xA5, 0x0C};
    else if (device == "YLVER20KD1") b = {0x3C, 0x02};
    else
        for (size_t j = 0; j < b.size(); ++j) b[j] = static_cast<uint8_t>(7 * j + 1);
    b.resize((n_bits + 7) / 8);
    return b;
}

PGMIO_BIT_VECTOR* pattern_builder(PGM_CHAIN_ELEMENT* element, bool* ok) {
    const uint64_t n = element->get_bitstream_size(true, 0);
    auto* v = new PGMIO_BIT_VECTOR(n, false, PGMIO_BIT_VECTOR_TYPE{});
    const BYTES b = pattern_for(element->get_device()->get_name(), n);
    std::copy(b.begin(), b.end(), v->get_base_address());
    *ok = true;
    return v;
}
PGMIO_BIT_VECTOR* refusing_builder(PGM_CHAIN_ELEMENT*, bool* ok) {
    *ok = false;
    return nullptr;
}
PGMIO_BIT_VECTOR* failing_builder_with_vector(PGM_CHAIN_ELEMENT* element, bool* ok) {
    *ok = false;
    return new PGMIO_BIT_VECTOR(element->get_bitstream_size(true, 0), false, PGMIO_BIT_VECTOR_TYPE{});
}
PGMIO_BIT_VECTOR* silent_null_builder(PGM_CHAIN_ELEMENT*, bool*) { return nullptr; }

class SvfSram : public svf_test::SvfChainFixture {
protected:
    PGMIO_SVF& sram_setup() {
        PGMIO_SVF& w = setup(PGMIO_SVF::SVF_TRENN_MODE);
        w.m_bitstream_hook = pattern_builder;
        return w;
    }
};

// Two SRAM FPGAs in a chain of three (YLVER20KD1 nearest TDI, RILKD1
// without a bitstream, GORRAN1KD1 nearest TDO): GORRAN1KD1 (position 0)
// first with 32 leading ones, then YLVER20KD1 (position 2) with 176 and its
// pre-configuration wait. Each scan: the bypass zeros of the positions
// nearer TDO, the ones, the bitstream, the 32-bit postamble, the remaining
// bypass zeros. CONF_DONE (GORRAN1KD1 bit 9 of 12, YLVER20KD1 bit 5 of 8)
// is the only compared bit of the status read.
TEST_F(SvfSram, TwoDevicesInAChainOfThreeAreConfiguredNearerTdoFirst) {
    add_sram("YLVER20KD1", 10);
    add_device("RILKD1");
    add_sram("GORRAN1KD1", 12);
    PGMIO_SVF& w = sram_setup();
    w.generate_trenn_data();
    EXPECT_EQ(text(),
              "SIR 30 TDI (3FFFFC02);\nRUNTEST IDLE 100 TCK ENDSTATE IDLE;\n"
              "SDR 78 TDI (000000000CA5FFFFFFFF);\n"
              "SIR 30 TDI (3FFFFC04);\nRUNTEST 50 TCK;\n"
              "SDR 14 TDI (0000) TDO (0200) MASK (0200);\n"
              "RUNTEST 200 TCK;\n"
              "SIR 30 TDI (281FFFFF);\nRUNTEST 10000000 TCK;\n"
              "SIR 30 TDI (002FFFFF);\nRUNTEST 200 TCK;\n"
              "SDR 220 TDI (000000008F3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC);\n"
              "SIR 30 TDI (004FFFFF);\nRUNTEST 50 TCK;\n"
              "SDR 10 TDI (000) TDO (080) MASK (080);\n");
    EXPECT_FALSE(w.m_sram_failed);
}

// CONFIG_IO (DUNMIRELD1: 100 TCK before it) only when the element asks for
// it too; the configuration instruction settles 3 x 10 us.
TEST_F(SvfSram, ConfigIoFollowsTheElementAndTheDevice) {
    for (const bool use : {true, false}) {
        TearDown();
        SetUp();
        add_sram("DUNMIRELD1", 8)->set_use_config_io_instruction(use);
        sram_setup().generate_trenn_data();
        const std::string t = text();
        const std::string expected = use ? "RUNTEST IDLE 100 TCK ENDSTATE IDLE;\n"
                                           "SIR 10 TDI (00D);\nRUNTEST 10000 TCK;\n"
                                           "SIR 10 TDI (002);\nRUNTEST 300 TCK;\nSDR 216 TDI ("
                                         : "SIR 10 TDI (002);\nRUNTEST IDLE 300 TCK ENDSTATE IDLE;\nSDR 216 TDI (";
        EXPECT_EQ(t.substr(0, expected.size()), expected) << use;
    }
}

// The engine's own bitstream of a sample (SYNROAD, 176 ones ahead) lies in
// the configuration scan at the device's position plus the lead.
TEST_F(SvfSram, ConfigurationScanCarriesTheEngineBitstream) {
    PGM_CHAIN_ELEMENT* road = add_sample(std::string(VELLUM_BINARY_DIR) + "/samples/synroad.sof");
    add_device("RILKD1");
    const uint64_t b = road->get_bitstream_size(true, 0);
    ASSERT_GT(b, 1u);
    bool ok = true;
    std::unique_ptr<PGMIO_BIT_VECTOR> engine(
        PGMIO_F2P::create_concatenated_bitstream(road, &ok, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
    ASSERT_TRUE(ok && engine != nullptr);
    const BYTES bits(engine->get_base_address(), engine->get_base_address() + (engine->get_bit_size() + 7) / 8);
    ASSERT_EQ(engine->get_bit_size(), b);

    PGMIO_SVF& w = setup(PGMIO_SVF::SVF_TRENN_MODE);
    w.generate_trenn_data();
    ASSERT_FALSE(w.m_sram_failed);
    uint64_t n_bits = 0;
    const BYTES tdi = svf_test::scan_tdi(text(), 0, "SDR ", &n_bits);
    ASSERT_EQ(n_bits, 2 + 32 + 176 + b - 1);
    EXPECT_FALSE(svf_test::bit_of(tdi, 0));
    for (uint64_t k = 1; k < 177; ++k) ASSERT_TRUE(svf_test::bit_of(tdi, k)) << k;
    for (uint64_t k = 0; k < b; ++k) ASSERT_EQ(svf_test::bit_of(tdi, 177 + k), svf_test::bit_of(bits, k)) << k;
    for (uint64_t k = 177 + b; k < n_bits; ++k) ASSERT_FALSE(svf_test::bit_of(tdi, k)) << k;
}

// A bitstream the builder cannot make fails the file: 210015 naming the
// device, nothing written for it, the failure flag set.
TEST_F(SvfSram, BitstreamTheBuilderCannotMakeFailsTheFile) {
    PGMIO_BIT_VECTOR* (*const builders[])(PGM_CHAIN_ELEMENT*, bool*) = {refusing_builder, failing_builder_with_vector,
                                                                        silent_null_builder};
    for (auto* builder : builders) {
        TearDown();
        SetUp();
        add_sram("GORRAN1KD1", 12);
        PGMIO_SVF& w = sram_setup();
        w.m_bitstream_hook = builder;
        MSG_RECORDER recorder;
        w.generate_trenn_data();
        EXPECT_EQ(text(), "");
        EXPECT_TRUE(w.m_sram_failed);
        EXPECT_EQ(test_support::message_lines(recorder),
                  std::vector<std::string>{"E 210015 Can't create Serial Vector Format File for device GORRAN1KD1"});
    }
}

// Start-up: every device with a bitstream takes the instruction; the
// settle is the largest start-up wait (at least 5 us), then 512 TCK. No
// device with a bitstream: nothing.
TEST_F(SvfSram, StartUpTakesTheLargestWait) {
    struct CASE {
        std::vector<std::string> srams;
        const char* text;
    };
    const CASE cases[] = {
        {{"YLVER20KD1", "", "GORRAN1KD1"},
         "SIR 30 TDI (003FFC03);\nRUNTEST IDLE 200 TCK ENDSTATE IDLE;\nRUNTEST 512 TCK;\n"},
        {{"GORRAN1KD1", "DUNMIRELD1"}, "SIR 20 TDI (00C03);\nRUNTEST IDLE 300 TCK ENDSTATE IDLE;\nRUNTEST 512 TCK;\n"},
        {{"", ""}, ""},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        for (const std::string& name : k.srams) {
            if (name.empty()) add_device("RILKD1");
            else add_sram(name, 16);
        }
        PGMIO_SVF& w = sram_setup();
        w.svf_mode = PGMIO_SVF::SVF_BYPASS_MODE;
        w.generate_trenn_startup_data();
        EXPECT_EQ(text(), k.text);
        EXPECT_EQ(w.svf_mode, k.text[0] != 0 ? PGMIO_SVF::SVF_TRENN_MODE : PGMIO_SVF::SVF_BYPASS_MODE);
    }
}

// The oscillator bypass of the ORMANDV dies 35-37 (when the clock halt is
// not switched off): at the end one STATE RESET and one 8192-TCK wait, then
// SIR 0x1EE per qualifying die; before configuration SIR 0x2EE each.
TEST_F(SvfSram, OscillatorBypassOfTheQualifyingDies) {
    struct CASE {
        bool on, at_end;
        const char* text;
    };
    const CASE cases[] = {
        {true, true,
         "STATE RESET;\nRUNTEST IDLE 8192 TCK ENDSTATE IDLE;\n"
         "SIR 40 TDI (FFFFFFFDEE);\nRUNTEST 50 TCK;\nSIR 40 TDI (7BBFFFFFFF);\nRUNTEST 50 TCK;\n"},
        {true, false, "SIR 40 TDI (FFFFFFFEEE);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\n"
                      "SIR 40 TDI (BBBFFFFFFF);\nRUNTEST 50 TCK;\n"},
        {false, true, ""},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        cfg_test_set_value("PGM_O5ES_NO_HALT_EDCRC_CLK", k.on ? "off" : "on");
        add_sram("ORMANDVD1", 16);
        add_sram("ORMANDVD4", 16);
        add_sram("GORRAN1KD1", 12);
        add_sram("ORMANDVD3", 16);
        sram_setup().intosc_bypass(k.at_end);
        EXPECT_EQ(text(), k.text) << k.on << k.at_end;
    }
}

// IOCSR reload (DUNMIRELD1 at position 1 behind RILKD1): the CFF bits after
// the one bypass zero, then SIR 6 and 33 zeros; with skip-SRAM or the
// reload setting. A device without CFF data fails the file (210015).
TEST_F(SvfSram, IocsrReloadCarriesTheCffBits) {
    const char* reload = "STATE RESET;\nRUNTEST IDLE 8192 TCK ENDSTATE IDLE;\n"
                         "SIR 20 TDI (037FF);\nRUNTEST 10000 TCK;\nSDR 13 TDI (0B6E);\n"
                         "SIR 20 TDI (01BFF);\nRUNTEST 10000 TCK;\nSDR 33 TDI (000000000);\n";
    struct CASE {
        bool skip, setting;
        const char* text;
    };
    const CASE cases[] = {{true, false, reload}, {false, true, reload}, {false, false, ""}};
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        if (k.setting) cfg_test_set_value("PGM_ENABLE_IOCSR_RECONFIG", "on");
        add_sram("DUNMIRELD1", 16, {0xB7, 0x05}, 12);
        add_device("RILKD1");
        PGMIO_SVF& w = sram_setup();
        w.skip_sram_configuration = k.skip;
        MSG_RECORDER recorder;
        w.reconfigure_iocsr();
        EXPECT_EQ(text(), k.text) << k.skip << k.setting;
        EXPECT_FALSE(w.m_sram_failed);
        EXPECT_TRUE(recorder.records().empty());
    }

    TearDown();
    SetUp();
    add_sram("GORRAN1KD1", 12);
    PGMIO_SVF& w = sram_setup();
    w.skip_sram_configuration = true;
    MSG_RECORDER recorder;
    w.reconfigure_iocsr();
    EXPECT_EQ(text(), "");
    EXPECT_TRUE(w.m_sram_failed);
    EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210015});
}

// A CONF_DONE bit outside the status register (GORRAN1KD1's record given
// a 9-bit register for the test, its CONF_DONE at bit 9) cannot be read:
// the file fails instead of writing past the read's buffers.
TEST_F(SvfSram, ConfDoneOutsideTheStatusRegisterFailsTheFile) {
    add_sram("GORRAN1KD1", 12);
    PGMIO_SVF& w = sram_setup();
    auto* jtag = const_cast<PGMIO_JTAG_CONSTANTS*>((*m_infos[0]->get_tree())[0]->get_jtag_constants());
    ASSERT_NE(jtag, nullptr);
    ASSERT_EQ(jtag->m_condone_index, 9u);
    const svf_test::SCOPED_VALUE<uint32_t> restore(jtag->m_dr_length);
    jtag->m_dr_length = 9;
    MSG_RECORDER recorder;
    w.generate_trenn_data();
    EXPECT_EQ(text(), "");
    EXPECT_TRUE(w.m_sram_failed);
    EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210015});
}

}  // namespace

}  // namespace svf_sram_test
