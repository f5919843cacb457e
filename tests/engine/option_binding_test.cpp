// The chain element's option-field rewrite bound to this engine
// (h/pgmio_chain_element_seam.h, f2p_modify_fbgen_option_frame): the HPS
// peripheral file of the shipped HPS-first device SYNHPSFB carries the file
// length and the peripheral flag in its option block, and
// PGM_CHAIN_ELEMENT::modify_option_bit rewrites a field of the first
// option-block frame with the layout's CRC refreshed; both on hand-made
// frames and on the frames the generator bridge builds through the bitgen
// stand-in (the family control file's bitgen section). The fields are read
// back through the engine's own layout read and the CRC recomputed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bitgen/bitgen.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace option_binding_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

constexpr uint32_t k_option_block = 33;
constexpr uint32_t k_core_start = 40;  // SYNHPSFB's die
// The estrintarn layout's area: L = 4 words of W = 32 bits, then 16 bits
// and the CRC-16 of both.
constexpr uint32_t k_block_bits = 4 * 32 + 32;
// The generator's option-bit frame: that area, then the JTAG_ID area.
constexpr size_t k_option_frame_bytes = 24;
constexpr size_t k_option_area_bytes = k_block_bits / 8;
using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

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

BYTES bytes_of(const PGMIO_BIT_VECTOR& v) {
    return {v.get_base_address(), v.get_base_address() + (v.get_bit_size() + 7) / 8};
}

// An image of SYNHPSFB: 512 CRAM bits, 256 IOCSR (CFF) bits and the 128-bit
// option register with `release` in HPS_IO_RELEASE_EN (option bit 107).
PGMIO_BITFIELD* make_image(bool release) {
    auto* image = new PGMIO_BITFIELD("Test creator", 512, false, 0, false, 0, false, 128, false);
    for (uint32_t i = 0; i < 64; ++i) image->get_base_address()[i] = static_cast<unsigned char>(0x11 + i * 13);
    unsigned char* cff = pgmio_bitfield_alloc(32);
    for (uint32_t i = 0; i < 32; ++i) cff[i] = static_cast<unsigned char>(0x22 + i * 7);
    image->set_cff_base_address(cff);
    image->set_cff_bit_size(256);
    unsigned char* reg = image->get_option_reg_base_address();
    std::memset(reg, 0, 16);
    if (release) reg[107 / 8] = static_cast<unsigned char>(1u << (107 % 8));
    return image;
}

class OPTION_BINDING : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_device = ZOD_AVOICE_INDEX::lookup_device("SYNHPSFB");
        ASSERT_NE(m_device, nullptr);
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


// SYNHPSFB elements whose list 0 the generator bridge built (bitgen).
class GENERATED_OPTION_BINDING : public OPTION_BINDING {
protected:
    void SetUp() override {
        OPTION_BINDING::SetUp();
        fbgen_test_reset();
        ASSERT_TRUE(m_device->get_fbgen_flow());
    }
    void TearDown() override {
        fbgen_test_reset();
        OPTION_BINDING::TearDown();
    }

    std::unique_ptr<PGM_CHAIN_ELEMENT> built(bool release = false) {
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(m_device);
        element->set_bitfield(make_image(release));
        element->init_bv_list(0);
        EXPECT_TRUE(element->generate_bv_list(true));
        EXPECT_TRUE(m_recorder.records().empty());
        return element;
    }

    static const PGMIO_BIT_VECTOR* option_frame(PGM_CHAIN_ELEMENT& element) {
        const BV_LIST& list = *element.get_bv_list(0);
        const auto it = std::find_if(list.begin(), list.end(), [](const PGMIO_BIT_VECTOR* v) {
            return v->get_fbgen_block_type() == k_option_block;
        });
        return it == list.end() ? nullptr : *it;
    }
};

// The generated list: the header, the option-bit frame, the IOCSR frames, the
// core-start block and the CRAM frames, in the control file's order; the
// option-bit frame carries the image's option register (HPS_IO_RELEASE_EN
// as the image sets it) and the programmer's DECOMPRESSION.
TEST_F(GENERATED_OPTION_BINDING, BridgeBuildsTheHpsDevicesFrames) {
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "release set" : "release clear");
        fbgen_test_reset();
        auto element = built(release);
        std::vector<uint32_t> types;
        for (const PGMIO_BIT_VECTOR* v : *element->get_bv_list(0)) types.push_back(v->get_fbgen_block_type());
        EXPECT_EQ(types, (std::vector<uint32_t>{6, 33, 34, 34, k_core_start, 37, 37}));
        const PGMIO_BIT_VECTOR* frame = option_frame(*element);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->get_bit_size(), k_option_frame_bytes * 8);
        const PGMIO_F2P builder(m_device, "SYNHPSFB");
        EXPECT_EQ(builder.get_fbgen_option_data(frame, NPCF_OB_DATA_TYPE(128)), release ? 1u : 0u);
        EXPECT_EQ(builder.get_fbgen_option_data(frame, NPCF_OB_DATA_TYPE(46)), 1u);  // DECOMPRESSION
        uint32_t n_bits = 0;
        char value[4] = {};
        ASSERT_TRUE(element->get_bitstream_fbgen_option_data(NPCF_OB_DATA_TYPE(128), value, sizeof value, &n_bits));
        EXPECT_EQ(n_bits, 1u);
        EXPECT_EQ(value[0] & 1, release ? 1 : 0);
    }
}

// modify_option_bit rewrites a field of the generated option-bit frame and
// refreshes its CRC; the other frames stay as generated.
TEST_F(GENERATED_OPTION_BINDING, ModifyOptionBitActsOnTheGeneratedFrame) {
    auto element = built();
    std::vector<BYTES> before;
    for (const PGMIO_BIT_VECTOR* v : *element->get_bv_list(0)) before.push_back(bytes_of(*v));

    struct CASE {
        const char* name;
        uint32_t option;
        BYTES value;
        uint32_t n_bits;
        uint32_t read_back;
    };
    const std::vector<CASE> cases = {
        {"POF_LENGTH", 51, {0x78, 0x56, 0x34, 0x12}, 32, 0x12345678},
        {"HPS_IO_RELEASE_EN", 128, {0x01}, 1, 1},
    };
    const PGMIO_F2P builder(m_device, "SYNHPSFB");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t n_bits = 0;
        ASSERT_TRUE(element->modify_option_bit(NPCF_OB_DATA_TYPE(c.option), c.value.data(),
                                               static_cast<uint32_t>(c.value.size()), n_bits));
        EXPECT_EQ(n_bits, c.n_bits);
        const PGMIO_BIT_VECTOR* frame = option_frame(*element);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(builder.get_fbgen_option_data(frame, NPCF_OB_DATA_TYPE(c.option)), c.read_back);
        const uint16_t crc = crc16(frame->get_base_address(), 18);
        EXPECT_EQ(frame->get_base_address()[18], crc & 0xFF);
        EXPECT_EQ(frame->get_base_address()[19], crc >> 8);
    }
    const BV_LIST& list = *element->get_bv_list(0);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->get_fbgen_block_type() == k_option_block) continue;
        EXPECT_EQ(bytes_of(*list[i]), before[i]) << i;
    }
}

// The HPS peripheral file of the generated list: the frames in front of the
// core-start block, two padding words of ones, and in its option block the
// file length in bits (option 51) and the peripheral flag (option 128).
TEST_F(GENERATED_OPTION_BINDING, HpsPeripheralFileComesFromTheGeneratedFrames) {
    auto element = built();
    const BV_LIST& list = *element->get_bv_list(0);
    BYTES expected;
    for (const PGMIO_BIT_VECTOR* v : list) {
        if (v->get_fbgen_block_type() == k_core_start) break;
        const BYTES b = bytes_of(*v);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    const size_t option_at = bytes_of(*list[0]).size();
    expected.insert(expected.end(), 8, 0xFF);

    const fs::path file = m_dir.path() / "design.periph.rbf";
    element->set_hps_iocsr_file(file.string());
    ASSERT_TRUE(element->write_hps_iocsr_file());
    EXPECT_TRUE(m_recorder.records().empty());
    const BYTES bytes = test_support::read_bytes(file);
    ASSERT_EQ(bytes.size(), expected.size());

    PGMIO_BIT_VECTOR block(uint64_t{k_option_area_bytes * 8}, false, static_cast<PGMIO_BIT_VECTOR_TYPE>(0));
    std::memcpy(block.get_base_address(), bytes.data() + option_at, k_option_area_bytes);
    const PGMIO_F2P builder(m_device, "SYNHPSFB");
    EXPECT_EQ(builder.get_fbgen_option_data(&block, NPCF_OB_DATA_TYPE(51)), uint32_t(bytes.size() * 8));
    EXPECT_EQ(builder.get_fbgen_option_data(&block, NPCF_OB_DATA_TYPE(128)), 1u);
    const uint16_t crc = crc16(block.get_base_address(), 18);
    EXPECT_EQ(bytes[option_at + 18], crc & 0xFF);
    EXPECT_EQ(bytes[option_at + 19], crc >> 8);
    // Everything but the option block's two fields and CRC is the frames'.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i >= option_at && i < option_at + k_option_area_bytes) continue;
        EXPECT_EQ(bytes[i], expected[i]) << i;
    }
}

}  // namespace

}  // namespace option_binding_test
