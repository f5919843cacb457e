// Whole SVF files of configuration-device and SRAM-FPGA chains written by
// the file driver from the build's samples: OpenOCD accepts them, and the
// scans that carry the devices' data hold it (the engine's bitstreams in
// chain position order, the LCV2 silicon id). A bitstream the builder
// cannot make, or an IOCSR reload of a device without IOCSR data, fails the
// file and leaves nothing.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_f2p_export.h"
#include "svf_driver_fixture.h"
#include "svf_lcvsram_fixture.h"

namespace svf_lcvsram_file_test {

namespace {

using svf_test::BYTES;

BYTES engine_bits(PGM_CHAIN_ELEMENT* element, uint64_t* n_bits) {
    bool ok = true;
    std::unique_ptr<PGMIO_BIT_VECTOR> v(
        PGMIO_F2P::create_concatenated_bitstream(element, &ok, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
    EXPECT_TRUE(ok && v != nullptr);
    if (v == nullptr) return {};
    *n_bits = v->get_bit_size();
    return BYTES(v->get_base_address(), v->get_base_address() + (v->get_bit_size() + 7) / 8);
}

PGMIO_BIT_VECTOR* refusing_builder(PGM_CHAIN_ELEMENT*, bool* ok) {
    *ok = false;
    return nullptr;
}

class SvfLcvSramFile : public svf_test::SvfDriverFixture {
protected:
    SvfLcvSramFile() { m_samples = std::filesystem::path(VELLUM_BINARY_DIR) / "samples"; }

    // The index of the SDR of `n_bits` bits in the file's text (SDRs counted
    // from 0); -1 when there is none.
    static int sdr_of_length(const std::string& text, uint64_t n_bits) {
        const std::string head = "\nSDR " + std::to_string(n_bits) + " ";
        const size_t at = text.find(head);
        if (at == std::string::npos) return -1;
        int k = 0;
        for (size_t p = text.find("\nSDR "); p < at; p = text.find("\nSDR ", p + 1)) ++k;
        return k;
    }
};

// SYNROAD (176 ones ahead) nearest TDI and GORRAN1KD1 (32) nearest TDO:
// GORRAN1KD1 is configured first; each configuration scan holds the
// engine's bitstream after its bypass bits and the ones.
TEST_F(SvfLcvSramFile, SramChainCarriesTheEngineBitstreamsInPositionOrder) {
    PGM_CHAIN_ELEMENT* road = add_sample("synroad.sof");
    PGM_CHAIN_ELEMENT* gorran = add_sample("gorran1kd1.sof");
    uint64_t road_n = 0, gorran_n = 0;
    const BYTES road_bits = engine_bits(road, &road_n);
    const BYTES gorran_bits = engine_bits(gorran, &gorran_n);
    ASSERT_GT(road_n, 1u);
    ASSERT_GT(gorran_n, 1u);
    EXPECT_EQ(run(), std::vector<std::string>{});
    ASSERT_TRUE(m_result);
    expect_accepted();
    const std::string text = file();

    struct DEVICE {
        unsigned position;
        uint64_t lead, b;
        const BYTES* bits;
    };
    const DEVICE devices[] = {{0, 32, gorran_n, &gorran_bits}, {1, 176, road_n, &road_bits}};
    int previous = -1;
    for (const DEVICE& d : devices) {
        const uint64_t n_bits = 2 + 32 + d.lead + d.b - 1;
        const int index = sdr_of_length("\n" + text, n_bits);
        ASSERT_GE(index, 0) << d.position;
        EXPECT_GT(index, previous);
        previous = index;
        const BYTES tdi = svf_test::scan_tdi("\n" + text, static_cast<size_t>(index), "SDR ");
        for (uint64_t k = 0; k < d.position; ++k) EXPECT_FALSE(svf_test::bit_of(tdi, k));
        for (uint64_t k = 0; k < d.lead; ++k) ASSERT_TRUE(svf_test::bit_of(tdi, d.position + k)) << k;
        for (uint64_t k = 0; k < d.b; ++k)
            ASSERT_EQ(svf_test::bit_of(tdi, d.position + d.lead + k), svf_test::bit_of(*d.bits, k)) << k;
        for (uint64_t k = d.position + d.lead + d.b; k < n_bits; ++k) ASSERT_FALSE(svf_test::bit_of(tdi, k)) << k;
    }
    // Start-up of both, with the larger start-up wait (25 us).
    EXPECT_NE(text.find("SIR 20 TDI (00C03);\nRUNTEST 250 TCK;\nRUNTEST 512 TCK;\n"), std::string::npos) << text;
}

// The LCV2 sample: the whole programming run is accepted; its silicon-id
// read compares 0x12 0x34 0x56 in the upper three bytes.
TEST_F(SvfLcvSramFile, Lcv2ProgrammerFileIsWritten) {
    add_sample("lcv2.pof");
    EXPECT_EQ(run(), std::vector<std::string>{});
    ASSERT_TRUE(m_result);
    expect_accepted();
    const std::string text = file();
    EXPECT_NE(text.find("SDR 32 TDI (FFFFFFFF) TDO (12345600) MASK (FFFFFF00);\n"), std::string::npos) << text;
    EXPECT_NE(text.find("!PROGRAM\n"), std::string::npos);
}

// A bitstream the builder cannot make: 210015 naming the device, no file.
TEST_F(SvfLcvSramFile, BitstreamTheBuilderCannotMakeLeavesNoFile) {
    add_sample("gorran1kd1.sof");
    const std::vector<std::string> messages = run("10.0 MHz", "out.svf", [] {
        auto w = std::make_unique<PGMIO_SVF>(0, false, 0, 4, false);
        w->m_bitstream_hook = refusing_builder;
        return w;
    });
    EXPECT_FALSE(m_result);
    EXPECT_EQ(messages, std::vector<std::string>{"E 210015 Can't create Serial Vector Format File for device GORRAN1KD1"});
    EXPECT_EQ(written(), std::vector<std::string>{});
}

// Skip-SRAM with a device without IOCSR data: 210015, no file.
TEST_F(SvfLcvSramFile, SkippedConfigurationOfADeviceWithoutIocsrDataLeavesNoFile) {
    add_sample("gorran1kd1.sof");
    const std::vector<std::string> messages =
        run("10.0 MHz", "out.svf", [] { return std::make_unique<PGMIO_SVF>(0, false, 0, 4, true); });
    EXPECT_FALSE(m_result);
    EXPECT_EQ(messages, std::vector<std::string>{"E 210015 Can't create Serial Vector Format File for device GORRAN1KD1"});
    EXPECT_EQ(written(), std::vector<std::string>{});
}

// Skip-SRAM on a DUNMIRELD1 whose image carries 12 IOCSR (CFF) bits: no
// configuration and no start-up, only the reload, whose payload is the CFF
// bits (one position: no bypass bits).
TEST_F(SvfLcvSramFile, SkippedConfigurationLeavesOnlyTheIocsrReload) {
    std::ofstream(in("d.sof")) << "image";
    PGM_CHAIN_ELEMENT* e = add({"DUNMIRELD1", "d.sof"});
    ASSERT_NE(e, nullptr);
    auto* image = new PGMIO_BITFIELD("test", 64, false, 0, false, 0, false, 0, false);
    unsigned char* cff = pgmio_bitfield_alloc(2);
    cff[0] = 0xB7;
    cff[1] = 0x05;
    image->set_cff_base_address(cff);
    image->set_cff_bit_size(12);
    e->set_bitfield(image);
    e->set_bv_list(new std::deque<PGMIO_BIT_VECTOR*>{new PGMIO_BIT_VECTOR(uint64_t{64}, true, PGMIO_BIT_VECTOR_TYPE{})});
    ASSERT_GT(e->get_bitstream_size(true, 0), 1u);

    EXPECT_EQ(run("10.0 MHz", "out.svf", [] { return std::make_unique<PGMIO_SVF>(0, false, 0, 4, true); }),
              std::vector<std::string>{});
    ASSERT_TRUE(m_result);
    expect_accepted();
    const std::string text = file();
    EXPECT_EQ(text.find("SIR 10 TDI (002);"), std::string::npos);
    EXPECT_EQ(text.find("SIR 10 TDI (003);"), std::string::npos);
    const std::string reload = "STATE RESET;\nRUNTEST IDLE 8192 TCK ENDSTATE IDLE;\n"
                               "SIR 10 TDI (00D);\nRUNTEST 10000 TCK;\nSDR 12 TDI (5B7);\n"
                               "SIR 10 TDI (006);\nRUNTEST 10000 TCK;\nSDR 32 TDI (00000000);\n";
    EXPECT_NE(text.find(reload), std::string::npos) << text;
}

}  // namespace

}  // namespace svf_lcvsram_file_test
