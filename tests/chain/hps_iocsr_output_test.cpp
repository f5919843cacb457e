// Tests of the chain element's HPS IOCSR output and reader
// (write_hps_iocsr_file, read_hps_iocsr_file): the segments cut from the
// image's IOCSR area for both control-block widths, the peripheral bitstream
// of an HPS-first device with the option writes through a fake conversion
// engine bound to the chain-element seam and through the production engine,
// path checks, and images or frames that cannot make an output.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chain/iocsr_fixture.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_hps_iocsr_export.h"
#include "pgmio_name_tables.h"
#include "support/file_environment.h"

namespace hps_iocsr_output_test {

namespace {

namespace fs = std::filesystem;
using iocsr_fixture::IOCSR_TEST;
using BYTES = std::vector<uint8_t>;

::testing::Environment* const g_root = test_support::add_file_environment(new iocsr_fixture::ROOT_ENVIRONMENT, __FILE__);

const BYTES CFF = {0xA5, 0x3C, 0xF0, 0x0F, 0x96, 0x5A};

bool bit(const BYTES& b, unsigned i) { return (b[i / 8] >> (i % 8)) & 1; }

// Bits of `ranges` (inclusive pairs) of CFF, packed from bit 0.
BYTES expected_bits(const std::vector<std::pair<unsigned, unsigned>>& ranges) {
    BYTES out;
    unsigned at = 0;
    for (const auto& [first, last] : ranges)
        for (unsigned i = first; i <= last; ++i, ++at) {
            if (at % 8 == 0) out.push_back(0);
            if (bit(CFF, i)) out[at / 8] |= uint8_t(1u << (at % 8));
        }
    return out;
}

PGMIO_BITFIELD* image_with_cff(uint32_t cff_bits) {
    auto* image = new PGMIO_BITFIELD("t", 64, false, cff_bits, false, 0, false, 0, false);
    if (cff_bits > 0) std::memcpy(image->get_cff_base_address(), CFF.data(), (cff_bits + 7) / 8);
    return image;
}

using LIST = std::unique_ptr<std::vector<HPS_IOCSR_INFO*>, void (*)(std::vector<HPS_IOCSR_INFO*>*)>;

PGMIO_BIT_VECTOR* frame(uint32_t bits, uint32_t type, uint8_t seed) {
    auto* v = new PGMIO_BIT_VECTOR(bits, false, static_cast<PGMIO_BIT_VECTOR_TYPE>(0));
    v->set_fbgen_block_type(type);
    for (uint32_t i = 0; i < (bits + 7) / 8; ++i) v->get_base_address()[i] = uint8_t(seed + i);
    return v;
}

void set_frames(PGM_CHAIN_ELEMENT& element, const std::vector<std::pair<uint32_t, uint32_t>>& frames) {
    auto* list = new std::deque<PGMIO_BIT_VECTOR*>();
    uint8_t seed = 1;
    for (const auto& [bits, type] : frames) {
        list->push_back(frame(bits, type, seed));
        seed = uint8_t(seed + 0x20);
    }
    element.set_bv_list(list);
}

TEST_F(IOCSR_TEST, SegmentsFollowTheRangesForBothWidths) {
    struct CASE {
        const char* device;
        uint32_t bytes0, bytes1, header;
    };
    for (const CASE& c : {CASE{"HPS32", 4, 4, 8292}, CASE{"HPS8", 2, 1, 1 | 6 << 4 | 2 << 12}}) {
        m_messages.clear();
        PGM_CHAIN_ELEMENT element(device(c.device));
        element.set_bitfield(image_with_cff(40));
        set_frames(element, {});
        const fs::path file = m_dir.path() / (std::string(c.device) + ".hiof");
        element.set_hps_iocsr_file(file.string());
        ASSERT_TRUE(element.write_hps_iocsr_file()) << c.device;

        const BYTES bytes = test_support::read_bytes(file);
        const size_t header_at = 10 + 6 + std::strlen(c.device) + 1 + 6;
        EXPECT_EQ(uint32_t(bytes[header_at] | bytes[header_at + 1] << 8 | bytes[header_at + 2] << 16), c.header);

        LIST list(new std::vector<HPS_IOCSR_INFO*>(), pgmio_delete_hps_iocsr_list);
        std::vector<HPS_IOCSR_INFO*>* holder = list.get();
        ASSERT_TRUE(element.read_hps_iocsr_file(FIO_PATH(file.string()), &holder, nullptr, nullptr));
        ASSERT_EQ(list->size(), 2u);
        const HPS_IOCSR_INFO& a = *(*list)[0];
        const HPS_IOCSR_INFO& b = *(*list)[1];
        EXPECT_EQ(std::vector<uint32_t>({a.index, a.size_bits, a.size_bytes, a.block, a.start_index}),
                  std::vector<uint32_t>({0, 16, c.bytes0, 2, 0}));
        EXPECT_EQ(std::vector<uint32_t>({b.index, b.size_bits, b.size_bytes, b.block, b.start_index}),
                  std::vector<uint32_t>({2, 4, c.bytes1, 1, 30}));
        EXPECT_EQ(BYTES(a.data, a.data + 2), expected_bits({{0, 9}, {20, 25}}));
        EXPECT_EQ(BYTES(b.data, b.data + 1), expected_bits({{30, 33}}));
        EXPECT_TRUE(m_messages.records().empty());
    }
}

TEST_F(IOCSR_TEST, DebugTraceOfTheSegments) {
    cfg_test_set_value("PGMIO_PRINT_HPS_IOCSR_INFO", "on");
    PGM_CHAIN_ELEMENT element(device("HPS32"));
    element.set_bitfield(image_with_cff(40));
    set_frames(element, {});
    element.set_hps_iocsr_file((m_dir.path() / "trace.hiof").string());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(element.write_hps_iocsr_file());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Debug HPS IOCSR - Segment 0 : size is 10, appending size 16, indexing (0 - 9), "
              "index-appending (20 - 25), block size 2\n"
              "Debug HPS IOCSR - Segment 2 : size is 4, indexing (30 - 33), block size 1\n");
}

TEST_F(IOCSR_TEST, ImagesThatCannotMakeTheFileAreRefusedOnce) {
    for (const uint32_t cff_bits : {0u, 20u, 33u}) {
        m_messages.clear();
        PGM_CHAIN_ELEMENT element(device("HPS32"));
        element.set_bitfield(image_with_cff(cff_bits));
        set_frames(element, {});
        const fs::path file = m_dir.path() / "short.hiof";
        element.set_hps_iocsr_file(file.string());
        EXPECT_FALSE(element.write_hps_iocsr_file()) << cff_bits;
        EXPECT_EQ(ids(), std::vector<unsigned>{11714}) << cff_bits;
        EXPECT_FALSE(fs::exists(file));
    }
    // No frame list: false without a message.
    m_messages.clear();
    PGM_CHAIN_ELEMENT element(device("HPS32"));
    element.set_bitfield(image_with_cff(40));
    element.set_hps_iocsr_file((m_dir.path() / "noframes.hiof").string());
    EXPECT_FALSE(element.write_hps_iocsr_file());
    EXPECT_TRUE(m_messages.records().empty());
}

struct OPTION_CALL {
    uint32_t option;
    uint32_t n_bytes;
    uint32_t value;
    std::string name;
    bool frame_null;
};

// A conversion engine that writes option 51 (32 bits) at byte 0 of the
// option block and option 128 (1 bit) at bit 0 of byte 4, least significant
// bit first.
PGMIO_CHAIN_ELEMENT_SEAM fake_engine(std::vector<OPTION_CALL>& calls) {
    PGMIO_CHAIN_ELEMENT_SEAM seam;
    seam.f2p_modify_fbgen_option_frame = [&calls](const ZOD_AVOICE*, const std::string& name, PGMIO_BIT_VECTOR* frame,
                                                  NPCF_OB_DATA_TYPE option, const unsigned char* data,
                                                  uint32_t n_bytes, uint32_t* n_bits, unsigned char* buffer) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < n_bytes && i < 4; ++i) value |= uint32_t(data[i]) << (8 * i);
        calls.push_back({uint32_t(option), n_bytes, value, name, frame == nullptr});
        if (option == 51) {
            std::memcpy(buffer, data, 4);
            *n_bits = 32;
        } else if (option == 128) {
            buffer[4] = uint8_t((buffer[4] & 0xFE) | (data[0] & 1));
            *n_bits = 1;
        } else {
            return false;
        }
        return true;
    };
    return seam;
}

TEST_F(IOCSR_TEST, PeripheralBitstreamOfAnHpsFirstDevice) {
    std::vector<OPTION_CALL> calls;
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(fake_engine(calls));
    PGM_CHAIN_ELEMENT element(device("HPSFB"));
    bool first = false;
    ASSERT_TRUE(element.support_hps_iocsr(true, &first, false));
    EXPECT_TRUE(first);
    set_frames(element, {{64, 5}, {32, 33}, {96, 7}, {128, iocsr_fixture::HPSFB_CORE_START}, {64, 9}});

    // The HPS IOCSR file kind is refused on this road, without a message.
    element.set_hps_iocsr_file((m_dir.path() / "x.hiof").string());
    EXPECT_FALSE(element.write_hps_iocsr_file());
    // Only the full ".periph.rbf" ending is accepted.
    element.set_hps_iocsr_file((m_dir.path() / "periph.rbf").string());
    EXPECT_FALSE(element.write_hps_iocsr_file());
    EXPECT_TRUE(m_messages.records().empty());
    EXPECT_TRUE(calls.empty());

    const fs::path file = m_dir.path() / "design.PERIPH.RBF";
    element.set_hps_iocsr_file(file.string());
    ASSERT_TRUE(element.write_hps_iocsr_file());
    const BYTES bytes = test_support::read_bytes(file);
    ASSERT_EQ(bytes.size(), 32u);
    BYTES expected;
    const std::deque<PGMIO_BIT_VECTOR*>& frames = *element.get_bv_list(0);
    for (size_t i = 0; i < 3; ++i)
        expected.insert(expected.end(), frames[i]->get_base_address(),
                        frames[i]->get_base_address() + frames[i]->get_bit_size() / 8);
    expected.resize(32, 0xFF);
    // Option 51 = 256 at the option block (byte 8), option 128 at bit 0 of byte 12.
    expected[8] = 0x00;
    expected[9] = 0x01;
    expected[10] = 0x00;
    expected[11] = 0x00;
    expected[12] = uint8_t(expected[12] | 1);
    EXPECT_EQ(bytes, expected);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].option, 51u);
    EXPECT_EQ(calls[0].value, 256u);
    EXPECT_EQ(calls[0].n_bytes, 4u);
    EXPECT_EQ(calls[1].option, 128u);
    EXPECT_EQ(calls[1].value, 1u);
    EXPECT_EQ(calls[0].name, "HPSFB");
    EXPECT_TRUE(calls[0].frame_null);
    EXPECT_TRUE(m_messages.records().empty());

    // The padding setting overrides the device's.
    cfg_test_set_value("CVP_POST_IOCSR_IOCSR_PADDING_CBWS", "0");
    calls.clear();
    ASSERT_TRUE(element.write_hps_iocsr_file());
    EXPECT_EQ(test_support::read_bytes(file).size(), 24u);
    EXPECT_EQ(calls[0].value, 192u);

    // A target that cannot be replaced.
    const fs::path folder = m_dir.path() / "taken.periph.rbf";
    fs::create_directory(folder);
    element.set_hps_iocsr_file(folder.string());
    EXPECT_FALSE(element.write_hps_iocsr_file());
    EXPECT_EQ(ids(), std::vector<unsigned>{210006});
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(IOCSR_TEST, PeripheralRoadRefusals) {
    struct CASE {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> frames;
    };
    const uint32_t core = iocsr_fixture::HPSFB_CORE_START;
    const std::vector<CASE> cases = {
        {"no core frame", {{64, 5}, {32, 33}, {96, 7}}},
        {"core first", {{128, core}, {64, 5}}},
        {"frame not whole bytes", {{64, 5}, {32, 33}, {12, 7}, {128, core}}},
        {"option block first", {{32, 33}, {64, 5}, {128, core}}},
    };
    std::vector<OPTION_CALL> calls;
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(fake_engine(calls));
    for (const CASE& c : cases) {
        m_messages.clear();
        PGM_CHAIN_ELEMENT element(device("HPSFB"));
        set_frames(element, c.frames);
        const fs::path file = m_dir.path() / "r.periph.rbf";
        element.set_hps_iocsr_file(file.string());
        EXPECT_FALSE(element.write_hps_iocsr_file()) << c.what;
        EXPECT_EQ(ids(), std::vector<unsigned>{11714}) << c.what;
        EXPECT_FALSE(fs::exists(file)) << c.what;
    }
    EXPECT_TRUE(calls.empty());
}

// The production binding: the conversion engine built for HPSFB writes the
// file length (option 51, 32 bits) and the peripheral flag (option 128, one
// bit) into the option block by the family's layout (option-bit position q
// in word q mod 4, bit line q div 4) and refreshes the layout's CRC.
TEST_F(IOCSR_TEST, ProductionEngineWritesTheLengthAndFlagIntoTheOptionBlock) {
    PGM_CHAIN_ELEMENT element(device("HPSFB"));
    set_frames(element, {{64, 5}, {160, 33}, {96, 7}, {128, iocsr_fixture::HPSFB_CORE_START}});
    // An option block of zeros: the area's 4 words of 32 bits and its CRC.
    PGMIO_BIT_VECTOR* block = element.get_bv_list(0)->at(1);
    std::memset(block->get_base_address(), 0, 20);
    const fs::path file = m_dir.path() / "p.periph.rbf";
    element.set_hps_iocsr_file(file.string());
    ASSERT_TRUE(element.write_hps_iocsr_file());
    EXPECT_TRUE(m_messages.records().empty());

    BYTES expected;
    for (size_t i = 0; i < 3; ++i) {
        const PGMIO_BIT_VECTOR* f = element.get_bv_list(0)->at(i);
        expected.insert(expected.end(), f->get_base_address(), f->get_base_address() + f->get_bit_size() / 8);
    }
    expected.resize(48, 0xFF);  // 40 bytes of frames, 2 words of padding
    // 384 = bits 7 and 8 of option 51: q = 22 and 23, frame bits 69 and 101;
    // option 128: q = 107, frame bit 122; CRC-16 (0xFFFF, 0xA001) of the
    // first 144 bits, 0x2F36, at bits 144-159.
    expected[8 + 8] = 0x20;
    expected[8 + 12] = 0x20;
    expected[8 + 15] = 0x04;
    expected[8 + 18] = 0x36;
    expected[8 + 19] = 0x2F;
    EXPECT_EQ(test_support::read_bytes(file), expected);
}

TEST_F(IOCSR_TEST, PathsAndSupportQuestions) {
    // Empty path: false, nothing asked, nothing posted.
    PGM_CHAIN_ELEMENT element(device("HPS32"));
    element.set_bitfield(image_with_cff(40));
    set_frames(element, {});
    EXPECT_FALSE(element.write_hps_iocsr_file());
    EXPECT_TRUE(m_messages.records().empty());

    // The assembler road without HPS.
    PGM_CHAIN_ELEMENT asm_element(device("HPS32"));
    asm_element.get_bitasm_device_info()->basic_info.support_bitasm = true;
    asm_element.get_bitasm_device_info()->named_bools["hps_present"] = false;
    EXPECT_FALSE(asm_element.support_hps_iocsr(true, nullptr, false));
    ASSERT_EQ(ids(), std::vector<unsigned>{19921});
    EXPECT_EQ(m_messages.records()[0].text,
              "Current design from device HPS32 does not support HPS bitstream - HPS is not present");

    // Reading: ".HIOF" in capitals is taken; another extension is refused.
    m_messages.clear();
    const fs::path file = m_dir.path() / "caps.HIOF";
    element.set_hps_iocsr_file(file.string());
    ASSERT_TRUE(element.write_hps_iocsr_file());
    LIST list(new std::vector<HPS_IOCSR_INFO*>(), pgmio_delete_hps_iocsr_list);
    std::vector<HPS_IOCSR_INFO*>* holder = list.get();
    EXPECT_TRUE(element.read_hps_iocsr_file(FIO_PATH(file.string()), &holder, nullptr, nullptr));
    EXPECT_EQ(list->size(), 2u);
    const fs::path other = m_dir.path() / "caps.rbf";
    fs::copy_file(file, other);
    EXPECT_FALSE(element.read_hps_iocsr_file(FIO_PATH(other.string()), &holder, nullptr, nullptr));
    EXPECT_EQ(ids(), std::vector<unsigned>{210006});
    EXPECT_EQ(list->size(), 2u);
}

}  // namespace

}  // namespace hps_iocsr_output_test
