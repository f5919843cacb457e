// The chain element's option-field rewrite bound to this engine
// (h/pgmio_chain_element_seam.h, f2p_modify_fbgen_option_frame): the HPS
// peripheral file of the shipped HPS-first device SYNHPSFB carries the file
// length and the peripheral flag in its option block, and
// PGM_CHAIN_ELEMENT::modify_option_bit rewrites a field of the first
// option-block frame with the layout's CRC refreshed. The fields are read
// back through the engine's own layout read and the CRC recomputed here.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

constexpr uint32_t k_option_block = 33;
constexpr uint32_t k_core_start = 40;  // SYNHPSFB's die
// The estrintarn layout's area: L = 4 words of W = 32 bits, then 16 bits
// and the CRC-16 of both.
constexpr uint32_t k_block_bits = 4 * 32 + 32;

uint16_t crc16(const unsigned char* data, size_t n_bytes) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n_bytes; ++i) {
        crc = static_cast<uint16_t>(crc ^ data[i]);
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

PGMIO_BIT_VECTOR* frame(uint32_t bits, uint32_t block_type, uint8_t fill) {
    auto* v = new PGMIO_BIT_VECTOR(uint64_t{bits}, false, static_cast<PGMIO_BIT_VECTOR_TYPE>(0));
    v->set_fbgen_block_type(block_type);
    std::memset(v->get_base_address(), fill, bits / 8);
    return v;
}

class OPTION_BINDING : public ::testing::Test {
protected:
    void SetUp() override {
        cfg_test_clear();
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
        m_device = ZOD_AVOICE_INDEX::lookup_device("SYNHPSFB");
        ASSERT_NE(m_device, nullptr);
    }
    void TearDown() override {
        MSG_INTERNAL_ERROR::set_throw_for_tests(false);
        cfg_test_clear();
    }

    const ZOD_AVOICE* m_device = nullptr;
    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
};

TEST_F(OPTION_BINDING, HpsPeripheralFileCarriesTheLengthAndTheFlag) {
    PGM_CHAIN_ELEMENT element(m_device);
    auto* list = new std::deque<PGMIO_BIT_VECTOR*>{frame(64, 6, 0x5A), frame(k_block_bits, k_option_block, 0x00),
                                                   frame(96, 37, 0xC3), frame(128, k_core_start, 0x11)};
    element.set_bv_list(list);
    const fs::path file = m_dir.path() / "design.periph.rbf";
    element.set_hps_iocsr_file(file.string());
    ASSERT_TRUE(element.write_hps_iocsr_file());
    EXPECT_TRUE(m_recorder.records().empty());

    // 8 + 20 + 12 bytes of frames and 2 padding words of ones.
    const BYTES bytes = test_support::read_bytes(file);
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(BYTES(bytes.begin(), bytes.begin() + 8), BYTES(8, 0x5A));
    EXPECT_EQ(BYTES(bytes.begin() + 28, bytes.begin() + 40), BYTES(12, 0xC3));
    EXPECT_EQ(BYTES(bytes.begin() + 40, bytes.end()), BYTES(8, 0xFF));

    PGMIO_BIT_VECTOR block(uint64_t{k_block_bits}, false, static_cast<PGMIO_BIT_VECTOR_TYPE>(0));
    std::memcpy(block.get_base_address(), bytes.data() + 8, k_block_bits / 8);
    const PGMIO_F2P engine(m_device, "SYNHPSFB");
    EXPECT_EQ(engine.get_fbgen_option_data(&block, NPCF_OB_DATA_TYPE(51)), 48u * 8);
    EXPECT_EQ(engine.get_fbgen_option_data(&block, NPCF_OB_DATA_TYPE(128)), 1u);
    const uint16_t crc = crc16(block.get_base_address(), 18);
    EXPECT_EQ(bytes[8 + 18], crc & 0xFF);
    EXPECT_EQ(bytes[8 + 19], crc >> 8);
}

TEST_F(OPTION_BINDING, ModifyOptionBitRewritesTheFirstOptionBlockFrame) {
    PGM_CHAIN_ELEMENT element(m_device);
    auto* list = new std::deque<PGMIO_BIT_VECTOR*>{frame(64, 6, 0x00), frame(k_block_bits, k_option_block, 0x00),
                                                   frame(k_block_bits, k_option_block, 0x00)};
    element.set_bv_list(list);
    uint32_t n_bits = 0;
    const unsigned char divisor = 0x05;
    ASSERT_TRUE(element.modify_option_bit(NPCF_OB_DATA_TYPE(45), &divisor, 1, n_bits));
    EXPECT_EQ(n_bits, 3u);
    ASSERT_EQ(m_recorder.records().size(), 1u);
    EXPECT_EQ(m_recorder.records()[0].id, 16392u);

    const PGMIO_F2P engine(m_device, "SYNHPSFB");
    const PGMIO_BIT_VECTOR* first = (*list)[1];
    EXPECT_EQ(engine.get_fbgen_option_data(first, NPCF_OB_DATA_TYPE(45)), 5u);
    const uint16_t crc = crc16(first->get_base_address(), 18);
    EXPECT_EQ(first->get_base_address()[18], crc & 0xFF);
    EXPECT_EQ(first->get_base_address()[19], crc >> 8);
    // The second option-block frame is left alone.
    EXPECT_EQ(BYTES((*list)[2]->get_base_address(), (*list)[2]->get_base_address() + 20), BYTES(20, 0));

    // A field the layout lacks: false, nothing changed, nothing posted.
    m_recorder.clear();
    const BYTES before(first->get_base_address(), first->get_base_address() + 20);
    EXPECT_FALSE(element.modify_option_bit(NPCF_OB_DATA_TYPE(77), &divisor, 1, n_bits));
    EXPECT_EQ(n_bits, 0u);
    EXPECT_EQ(BYTES(first->get_base_address(), first->get_base_address() + 20), before);
    EXPECT_TRUE(m_recorder.records().empty());
}

}  // namespace
