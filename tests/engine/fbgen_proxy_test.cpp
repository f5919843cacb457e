// The frame-generator bridge (PGMIO_FBGEN_PROXY, pgmio_fbgen_proxy.cpp)
// against the bitgen stand-in: the calls of one build in order, the image
// areas handed over, the programmer settings and their mirror, the
// collection of the generated blocks into list 0, the feedback statistics,
// the failures, the element's bit-access record and cached option values;
// and the engine's frame-generator road (create_bitstream, generate_bv_list)
// through the seam's production binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "bitgen/bitgen.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_fbgen_bit_access_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace fbgen_proxy_test {

namespace {

using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

// The generator family with W = 32, a frameless 1,024-byte header, IOCSR,
// CRAM, ERAM and the EMODE blocks; and one with W = 8 and no ERAM.
constexpr const char* k_wide = "WENDRAL10GXD1";
constexpr const char* k_narrow = "CALDRITH5ES";

// Family 15 builds through the legacy frame builders unless the generator
// flow is forced; the device index reads that switch once, when it is made,
// so it is on while this test program makes the index.
class FORCE_GENERATOR_FLOW : public ::testing::Environment {
public:
    void SetUp() override {
        cfg_test_set_value("PGM_FORCE_USE_FBGEN_FLOW", "on");
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(k_wide);
        cfg_test_clear();
        ASSERT_TRUE(device != nullptr && device->get_fbgen_flow());
    }
};
::testing::Environment* const g_flow = test_support::add_file_environment(new FORCE_GENERATOR_FLOW, __FILE__);

const ZOD_AVOICE* device_named(const char* name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return device;
}

// Bytes of a recognisable pattern.
std::vector<unsigned char> pattern(size_t n, unsigned char seed) {
    std::vector<unsigned char> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(seed + i * 13);
    return out;
}

// Area sizes of a test image, in bits; an area of 0 bits is absent.
struct AREAS {
    uint32_t cram = 512;
    uint32_t cff = 128;
    uint32_t mcu = 64;
    uint32_t eram = 256;
    uint32_t option_reg = 128;
};

// A buffer of the image's own allocator holding `bits` bits of a pattern.
unsigned char* area(uint32_t bits, unsigned char seed) {
    unsigned char* bytes = pgmio_bitfield_alloc(bits / 8);
    const std::vector<unsigned char> p = pattern(bits / 8, seed);
    std::memcpy(bytes, p.data(), p.size());
    return bytes;
}

// An image with the given areas, each filled with its own pattern.
PGMIO_BITFIELD* make_image(const AREAS& a) {
    auto* image = new PGMIO_BITFIELD("Test creator", a.cram, false, 0, false, 0, false, a.option_reg, false);
    const std::vector<unsigned char> cram = pattern(a.cram / 8, 0x11);
    std::memcpy(image->get_base_address(), cram.data(), cram.size());
    if (a.cff != 0) {
        image->set_cff_base_address(area(a.cff, 0x22));
        image->set_cff_bit_size(a.cff);
    }
    if (a.mcu != 0) image->set_mcu_data(a.mcu, area(a.mcu, 0x33));
    if (a.eram != 0) image->set_eram_data(a.eram, area(a.eram, 0x44));
    return image;
}

// An element of `device` holding an image with `areas` and an empty list 0.
std::unique_ptr<PGM_CHAIN_ELEMENT> make_element(const char* device, const AREAS& areas = AREAS{}) {
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device_named(device));
    element->set_bitfield(make_image(areas));
    element->init_bv_list(0);
    return element;
}

// The two programmer settings of the engine, as set_programmer_bits_in_fbgen
// hands them over.
void add_programmer_settings(PGMIO_FBGEN_PROXY& bridge, bool compressed, uint32_t user_code) {
    const unsigned char decompression = compressed ? 0 : 1;
    const unsigned char code[4] = {static_cast<unsigned char>(user_code), static_cast<unsigned char>(user_code >> 8),
                                   static_cast<unsigned char>(user_code >> 16),
                                   static_cast<unsigned char>(user_code >> 24)};
    auto& list = bridge.get_bit_access()->get_settings();
    list.push_back(bridge.new_bit_setting("OPTION_BITS", "OPTION_BITS", "DECOMPRESSION", &decompression, 1));
    list.push_back(bridge.new_bit_setting("OPTION_BITS", "JTAG_ID", "JTAG_ID", code, 32));
}

// The recorded calls of generator `n` (1 = the first made), as "op(args)"
// prefixed by the block's name for block calls.
std::vector<std::string> calls_of(unsigned n) {
    std::vector<std::string> out;
    for (const FBGEN_TEST_CALL& c : fbgen_test_call_log()) {
        if (c.generator != n) continue;
        out.push_back(c.block.empty() ? c.text : c.block + "." + c.text);
    }
    return out;
}

struct VECTOR_SHAPE {
    uint64_t bits;
    PGMIO_BIT_VECTOR_TYPE kind;
    uint32_t block_type;
    bool operator==(const VECTOR_SHAPE&) const = default;
};

std::ostream& operator<<(std::ostream& out, const VECTOR_SHAPE& s) {
    return out << "{" << s.bits << ", kind " << s.kind << ", block " << s.block_type << "}";
}

std::vector<VECTOR_SHAPE> shapes_of(const BV_LIST& list) {
    std::vector<VECTOR_SHAPE> out;
    for (const PGMIO_BIT_VECTOR* v : list) out.push_back({v->get_bit_size(), v->get_type(), v->get_fbgen_block_type()});
    return out;
}

std::vector<unsigned char> bytes_of(const PGMIO_BIT_VECTOR& v) {
    return {v.get_base_address(), v.get_base_address() + (v.get_bit_size() + 7) / 8};
}

// Settings, messages, thrown internal errors and a fresh stand-in around
// every test.
class FBGEN_PROXY_TEST : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fbgen_test_reset();
    }
    void TearDown() override {
        SettingsFixture::TearDown();
        fbgen_test_reset();
    }
    std::vector<unsigned> ids() const { return test_support::message_ids(m_recorder); }

    MSG_RECORDER m_recorder;
};

}  // namespace

// ------------------------------------------------------------ one build

// One build with both programmer settings: the main generator is named,
// set up and initialised, receives the option register (and its shadow) and
// the four image areas with selectors 3, 2, 0, 1, runs, then takes the
// settings; the mirror is initialised with its own flags, receives only the
// option register, and registers the settings' one group once.
TEST_F(FBGEN_PROXY_TEST, OneBuildCallsTheGeneratorsInOrder) {
    auto element = make_element(k_wide);
    PGMIO_BITFIELD* image = element->get_mutable_bitfield();
    image->set_option_reg_shadow_base_address(pgmio_bitfield_alloc(16));
    const ZOD_AVOICE* device = element->get_device();
    const std::string family = device->get_family_pcf();
    const std::string name = device->get_pcf();
    {
        PGMIO_FBGEN_PROXY bridge(element.get());
        bridge.init_bit_access();
        add_programmer_settings(bridge, false, 0x12345678);
        ASSERT_TRUE(bridge.initialize_generator());
    }
    EXPECT_TRUE(ids().empty());

    const std::vector<std::string> wanted_ops = {"set_family_name", "set_device_name", "initialize", "write_data",
                                                 "write_shadow",    "load_image_data", "generate",   "register_block",
                                                 "set_field",       "commit"};
    std::vector<std::string> calls;
    for (const FBGEN_TEST_CALL& c : fbgen_test_call_log()) {
        if (c.generator == 0 || std::find(wanted_ops.begin(), wanted_ops.end(), c.op) == wanted_ops.end()) continue;
        calls.push_back(std::to_string(c.generator) + " " + (c.block.empty() ? "" : c.block + ".") + c.text);
    }
    const std::vector<std::string> expected = {
        "1 set_family_name(" + family + ")",
        "1 set_device_name(" + name + ")",
        "1 initialize(true,false,true,null,78)",
        "1 OPTION_BITS.write_data(OPTION_BITS,data,0,128,0)",
        "1 OPTION_BITS.write_shadow(OPTION_BITS,data,128)",
        "1 IOCSR.load_image_data(3,data,128,0)",
        "1 IOCSR.load_image_data(2,data,64,0)",
        "1 CRAM.load_image_data(0,data,512,0)",
        "1 ERAM.load_image_data(1,data,256,0)",
        "2 set_family_name(" + family + ")",
        "2 set_device_name(" + name + ")",
        "2 initialize(true,true,true,null,78)",
        "2 OPTION_BITS.write_data(OPTION_BITS,data,0,128,0)",
        "1 generate()",
        "1 OPTION_BITS.set_field(DECOMPRESSION,OPTION_BITS,data,1,0)",
        "1 OPTION_BITS.commit()",
        "2 register_block(OPTION_BITS)",
        "2 OPTION_BITS.set_field(DECOMPRESSION,OPTION_BITS,data,1,0)",
        "2 OPTION_BITS.commit()",
        "1 OPTION_BITS.set_field(JTAG_ID,JTAG_ID,data,32,0)",
        "1 OPTION_BITS.commit()",
        "2 OPTION_BITS.set_field(JTAG_ID,JTAG_ID,data,32,0)",
        "2 OPTION_BITS.commit()",
    };
    EXPECT_EQ(calls, expected);
    // The factory made exactly the two generators, and both are gone: the
    // main one with the bridge, the mirror with nothing yet (the element's).
    EXPECT_EQ(fbgen_test_live_generators(), 1u);
    element.reset();
    EXPECT_EQ(fbgen_test_live_generators(), 0u);
}

// Which image areas reach the generator: each present area whose block the
// generator has; no ERAM data, or a generator without an ERAM block, leaves
// the option bits, IOCSR and CRAM.
TEST_F(FBGEN_PROXY_TEST, ImageAreasGoToTheBlocksThatExist) {
    struct CASE {
        const char* name;
        const char* device;
        AREAS areas;
        std::vector<std::string> loads;
    };
    const std::vector<CASE> cases = {
        {"image without MCU and ERAM", k_wide, AREAS{512, 128, 0, 0, 128},
         {"OPTION_BITS.write_data(OPTION_BITS,data,0,128,0)", "IOCSR.load_image_data(3,data,128,0)",
          "CRAM.load_image_data(0,data,512,0)"}},
        {"generator without ERAM", k_narrow, AREAS{512, 128, 0, 256, 128},
         {"OPTION_BITS.write_data(OPTION_BITS,data,0,128,0)", "IOCSR.load_image_data(3,data,128,0)",
          "CRAM.load_image_data(0,data,512,0)"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fbgen_test_reset();
        auto element = make_element(c.device, c.areas);
        PGMIO_FBGEN_PROXY bridge(element.get());
        ASSERT_TRUE(bridge.initialize_generator());
        std::vector<std::string> loads;
        for (const std::string& call : calls_of(1))
            if (call.find("write_data(") != std::string::npos || call.find("load_image_data(") != std::string::npos)
                loads.push_back(call);
        EXPECT_EQ(loads, c.loads);
        // Without a bit-access record there is no mirror.
        EXPECT_TRUE(calls_of(2).empty());
    }
}

// ------------------------------------------------------------ collection

// The generated blocks land at the back of list 0 in block order: IOCSR
// frames (generator kind 4) as CFF frames, CRAM and ERAM frames (kinds 5 and
// 8) as core frames, everything else as general frames; a block without
// frames, such as the 1,024-byte header, as one vector of its bytes. The
// frames carry the image's bytes, cut as the generator cuts them.
TEST_F(FBGEN_PROXY_TEST, GeneratedBlocksBecomeFramesOfList0) {
    auto element = make_element(k_wide);
    PGMIO_BIT_VECTOR* earlier = new PGMIO_BIT_VECTOR(8, true, PGMIO_PADDING_FRAME);
    element->get_bv_list(0)->push_back(earlier);
    const PGMIO_BITFIELD* image = element->get_bitfield();
    {
        PGMIO_FBGEN_PROXY bridge(element.get());
        ASSERT_TRUE(bridge.initialize_generator());
    }
    const BV_LIST& list = *element->get_bv_list(0);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), earlier);

    std::vector<VECTOR_SHAPE> shapes = shapes_of(list);
    shapes.erase(shapes.begin());
    // The option-bit frame: 4 words of 32 bits, the CRC-16, 16 spare bits and
    // the 32-bit JTAG_ID area; the EMODE blocks: 8 words each, frameless.
    constexpr uint64_t OPTION_FRAME_BITS = 4 * 32 + 16 + 16 + 32;
    constexpr uint64_t EMODE_BITS = 8 * 32;
    const std::vector<VECTOR_SHAPE> expected = {
        {8192, PGMIO_GENERAL_BV_FRAME, 6},                                  // frameless header
        {OPTION_FRAME_BITS, PGMIO_GENERAL_BV_FRAME, NPCF_BLOCK_OPTION_BITS},  // generator kind 2
        {128, PGMIO_CFF_FRAME, 34},                                         // CFF area
        {128, PGMIO_CFF_FRAME, 34},                                         // MCU area, padded
        {256, PGMIO_CORE_FRAME, 37},
        {256, PGMIO_CORE_FRAME, 37},
        {128, PGMIO_CORE_FRAME, 38},
        {128, PGMIO_CORE_FRAME, 38},
        {EMODE_BITS, PGMIO_GENERAL_BV_FRAME, 20},
        {EMODE_BITS, PGMIO_GENERAL_BV_FRAME, 21},
        {32, PGMIO_GENERAL_BV_FRAME, 26},  // one-word pad blocks, frameless
        {32, PGMIO_GENERAL_BV_FRAME, 40},
    };
    EXPECT_EQ(shapes, expected);

    // CRAM and ERAM frames are the image's areas cut into 32- and 16-byte
    // frames; the IOCSR frame the CFF area.
    const unsigned char* cram = image->get_base_address();
    EXPECT_EQ(bytes_of(*list[5]), std::vector<unsigned char>(cram, cram + 32));
    EXPECT_EQ(bytes_of(*list[6]), std::vector<unsigned char>(cram + 32, cram + 64));
    const unsigned char* eram = image->get_eram_base_address();
    EXPECT_EQ(bytes_of(*list[7]), std::vector<unsigned char>(eram, eram + 16));
    EXPECT_EQ(bytes_of(*list[8]), std::vector<unsigned char>(eram + 16, eram + 32));
    const unsigned char* cff = image->get_cff_base_address();
    EXPECT_EQ(bytes_of(*list[3]), std::vector<unsigned char>(cff, cff + 16));
}

// The generator's feedback after the run is stored in the element, also when
// a programmer setting fails and no frame is collected. The stand-in counts
// the CRAM frames as PR writes and the ERAM frames as PR reads, gives the
// CRAM frame size, flags a CRAM area that ends inside its last frame, and
// computes the CRC-32 of the frames in block order.
TEST_F(FBGEN_PROXY_TEST, FeedbackStatisticsReachTheElement) {
    const AREAS areas{640, 128, 64, 256, 128};  // CRAM: 2.5 frames of 32 bytes
    uint32_t crc_of_frames = 0;
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "a setting refused" : "no settings");
        fbgen_test_reset();
        auto element = make_element(k_wide, areas);
        PGMIO_FBGEN_PROXY bridge(element.get());
        if (refuse) {
            fbgen_test_fail_call("set_field", 1);
            bridge.init_bit_access();
            add_programmer_settings(bridge, true, 0);
        }
        EXPECT_EQ(bridge.initialize_generator(), !refuse);
        EXPECT_EQ(element->get_pr_write_count(), 3u);
        EXPECT_EQ(element->get_pr_read_count(), 2u);
        EXPECT_EQ(element->get_cram_non_d4_frame_size(), 32u);
        EXPECT_TRUE(element->get_cram_pr_fail_to_write_last_frame());
        EXPECT_EQ(element->get_bv_list(0)->empty(), refuse);
        if (!refuse) {
            // Without settings list 0 holds the frames exactly as generated.
            uLong crc = crc32(0L, Z_NULL, 0);
            for (const PGMIO_BIT_VECTOR* v : *element->get_bv_list(0))
                crc = crc32(crc, v->get_base_address(), uInt(v->get_bit_size() / 8));
            crc_of_frames = uint32_t(crc);
        }
        EXPECT_EQ(element->get_bv_list_crc_value(), crc_of_frames);
    }
}

// Option 102 gives the element's fast SPI clock as a signed byte, option 101
// at 0 switches the external SPI clock on; both read from the image's option
// register through the device's option-bit layout.
TEST_F(FBGEN_PROXY_TEST, SpiClockOptionsReachTheElement) {
    struct CASE {
        const char* name;
        bool ext_bit;
        bool fast_bit;
        bool ext_clock;
        uint32_t fast_clock;
    };
    const std::vector<CASE> cases = {
        {"ext 0, fast 1", false, true, true, 1},
        {"ext 1, fast 0", true, false, false, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto element = make_element(k_wide);
        element->set_fast_spi_clk(77);
        unsigned char* reg = element->get_mutable_bitfield()->get_option_reg_base_address();
        std::memset(reg, 0, 16);
        reg[108 / 8] = static_cast<unsigned char>((c.ext_bit ? 1u << (108 % 8) : 0u) |
                                                  (c.fast_bit ? 1u << (109 % 8) : 0u));
        PGMIO_FBGEN_PROXY bridge(element.get());
        ASSERT_TRUE(bridge.initialize_generator());
        EXPECT_EQ(element->get_ext_spi_clk(), c.ext_clock);
        EXPECT_EQ(element->get_fast_spi_clk(), c.fast_clock);
    }
}

// ------------------------------------------------------------ failures

// A failing step ends the build with false and one message naming the
// device (the generator has no description of it) or the element's file and
// the step; no frame reaches list 0.
TEST_F(FBGEN_PROXY_TEST, FailingStepsAnswerFalseWithAMessage) {
    const std::string path = "/designs/top.sof";
    const std::string prefix = "E 19192 File " + path + " is invalid - ";
    struct CASE {
        const char* name;
        const char* op;
        unsigned nth;
        std::string message;
    };
    const std::vector<CASE> cases = {
        {"main initialize", "initialize", 1, "E 210009 Device WENDRAL10GXD1 is not supported"},
        {"mirror initialize", "initialize", 2, prefix + "the frame generator could not initialize its mirror"},
        {"generate", "generate", 1, prefix + "the frame generator could not generate the bitstream"},
        {"main setting", "set_field", 1, prefix + "the frame generator refused the programmer setting DECOMPRESSION"},
        {"mirror setting", "set_field", 4, prefix + "the frame generator refused the programmer setting JTAG_ID"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fbgen_test_reset();
        m_recorder.clear();
        fbgen_test_fail_call(c.op, c.nth);
        auto element = make_element(k_wide);
        element->set_path(FIO_PATH(path));
        {
            PGMIO_FBGEN_PROXY bridge(element.get());
            bridge.init_bit_access();
            add_programmer_settings(bridge, false, 1);
            EXPECT_FALSE(bridge.initialize_generator());
        }
        EXPECT_EQ(test_support::message_lines(m_recorder), std::vector<std::string>{c.message});
        EXPECT_TRUE(element->get_bv_list(0)->empty());
    }
}

// A device whose family has no generator description (every shipped
// generator family has one: a family of the frame builders) is refused by
// name.
TEST_F(FBGEN_PROXY_TEST, DeviceWithoutGeneratorDescriptionIsRefused) {
    auto element = make_element("WENDRAL10LPD1");
    PGMIO_FBGEN_PROXY bridge(element.get());
    EXPECT_FALSE(bridge.initialize_generator());
    EXPECT_EQ(test_support::message_lines(m_recorder),
              std::vector<std::string>{"E 210009 Device WENDRAL10LPD1 is not supported"});
}

// ------------------------------------------------------------ records

// A setting record holds the three names and ceil(width / 8) bytes of the
// value.
TEST_F(FBGEN_PROXY_TEST, SettingRecordsCopyTheValueBytes) {
    auto element = make_element(k_wide);
    PGMIO_FBGEN_PROXY bridge(element.get());
    const unsigned char value[3] = {0xAB, 0xCD, 0xEF};
    std::unique_ptr<PGMIO_FBGEN_BIT_SETTING> s(bridge.new_bit_setting("G", "B", "D", value, 9));
    EXPECT_EQ(s->group_name, "G");
    EXPECT_EQ(s->block_name, "B");
    EXPECT_EQ(s->data_name, "D");
    EXPECT_EQ(s->value, (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(s->width, 9u);
    std::unique_ptr<PGMIO_FBGEN_BIT_SETTING> empty(bridge.new_bit_setting("G", "B", "D", nullptr, 0));
    EXPECT_TRUE(empty->value.empty());
}

// Each bridge makes one record for the element; a new bridge's record
// replaces the one an earlier build left (which is released with its mirror),
// and the element releases the last one.
TEST_F(FBGEN_PROXY_TEST, NewBridgeRecordReplacesTheElementsRecord) {
    auto element = make_element(k_wide);
    PGMIO_FBGEN_BIT_ACCESS* first = nullptr;
    {
        PGMIO_FBGEN_PROXY bridge(element.get());
        bridge.init_bit_access();
        first = bridge.get_bit_access();
        bridge.init_bit_access();
        EXPECT_EQ(bridge.get_bit_access(), first);
        ASSERT_TRUE(bridge.initialize_generator());
    }
    EXPECT_EQ(element->bit_access(), first);
    EXPECT_NE(first->get_mirror_generator(), nullptr);
    EXPECT_EQ(fbgen_test_live_generators(), 1u);

    PGMIO_FBGEN_PROXY bridge(element.get());
    bridge.init_bit_access();
    EXPECT_NE(bridge.get_bit_access(), nullptr);
    EXPECT_EQ(element->bit_access(), bridge.get_bit_access());
    EXPECT_TRUE(element->bit_access()->get_settings().empty());
    EXPECT_EQ(fbgen_test_live_generators(), 0u);
}

// Values the element cached from list 0 are read again after a new build
// replaced the frames: the PR load count follows the generator's CRAM
// frames, not the frames before.
TEST_F(FBGEN_PROXY_TEST, NewRecordForgetsValuesCachedFromTheOldFrames) {
    auto element = make_element(k_wide);
    element->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(64, false, PGMIO_CORE_FRAME));
    EXPECT_EQ(element->get_pr_load_count(), 2u);

    element->clear_bv_list(0, false);
    PGMIO_FBGEN_PROXY bridge(element.get());
    bridge.init_bit_access();
    ASSERT_TRUE(bridge.initialize_generator());
    EXPECT_EQ(element->get_pr_load_count(), 256u / 32u);
}

// ------------------------------------------------------------ the engine's road

// The element's own bitstream of a frame-generator device comes from the
// bridge through create_bitstream's production binding: list 0 holds the
// generated frames, the option-bit frame carries the programmer settings
// (DECOMPRESSION 1 without compression) and, as a frame of the engine's
// option-bit layout, answers the element's option-bit rewrites.
TEST_F(FBGEN_PROXY_TEST, GeneratorDeviceBitstreamComesFromTheBridge) {
    auto element = make_element(k_wide);
    ASSERT_TRUE(element->generate_bv_list(true));
    EXPECT_TRUE(ids().empty());
    ASSERT_NE(element->bit_access(), nullptr);
    EXPECT_EQ(element->bit_access()->get_settings().size(), 2u);

    // The same frames as the bridge alone makes (the option-bit frame apart,
    // which the engine completes).
    auto twin = make_element(k_wide);
    {
        PGMIO_FBGEN_PROXY bridge(twin.get());
        ASSERT_TRUE(bridge.initialize_generator());
    }
    const BV_LIST& made = *element->get_bv_list(0);
    const BV_LIST& direct = *twin->get_bv_list(0);
    ASSERT_EQ(shapes_of(made), shapes_of(direct));
    for (size_t i = 0; i < made.size(); ++i) {
        if (made[i]->get_fbgen_block_type() == NPCF_BLOCK_OPTION_BITS) continue;
        EXPECT_EQ(bytes_of(*made[i]), bytes_of(*direct[i])) << i;
    }

    const auto option_frame = std::find_if(made.begin(), made.end(), [](const PGMIO_BIT_VECTOR* v) {
        return v->get_fbgen_block_type() == NPCF_BLOCK_OPTION_BITS;
    });
    ASSERT_NE(option_frame, made.end());
    const PGMIO_F2P builder(element->get_device(), element->get_user_display_name());
    EXPECT_EQ(builder.get_fbgen_option_data(*option_frame, NPCF_OB_DATA_TYPE(46)), 1u);  // DECOMPRESSION
    EXPECT_EQ(builder.get_fbgen_option_data(*option_frame, NPCF_OB_DATA_TYPE(51)), 0u);

    const unsigned char value[4] = {0x78, 0x56, 0x34, 0x12};
    uint32_t n_bits = 0;
    ASSERT_TRUE(element->modify_option_bit(NPCF_OB_DATA_TYPE(51), value, 4, n_bits));
    EXPECT_EQ(n_bits, 32u);
    EXPECT_EQ(builder.get_fbgen_option_data(*option_frame, NPCF_OB_DATA_TYPE(51)), 0x12345678u);
}

// An element that asks for SEU recovery or is a remote-update boot image
// gets the assembler's special bitstream of that type instead of a build
// (SEU recovery first).
TEST_F(FBGEN_PROXY_TEST, RoadTakesTheSpecialBitstreamTheElementAsksFor) {
    struct CASE {
        const char* name;
        bool seu;
        bool rsu_boot;
        const char* type;
    };
    const std::vector<CASE> cases = {
        {"SEU recovery", true, false, "seu"},
        {"remote-update boot", false, true, "ru"},
        {"both", true, true, "seu"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        BITASM_MGR::test_clear_calls();
        auto element = make_element("TESKARD1");
        element->set_seu_recovery_enabled_flag(c.seu);
        element->set_rsu_boot(c.rsu_boot);
        ASSERT_TRUE(element->generate_bv_list(true));
        EXPECT_FALSE(element->get_bv_list(0)->empty());
        std::vector<std::string> specials;
        for (const BITASM_CALL& call : BITASM_MGR::test_calls()) {
            EXPECT_NE(call.name, "create_bitstream");
            if (call.name == "create_special_bitstream")
                specials.push_back(std::count(call.args.begin(), call.args.end(), c.type) == 1 ? c.type : "other");
        }
        EXPECT_EQ(specials, std::vector<std::string>{c.type});
    }
}

// The helper image of a secure-device-manager host comes from the image
// assembler through the element seam's production bridge: the temporary
// element's list 0 holds the assembler's blocks, and the helper builder
// hands out the image made from them.
TEST_F(FBGEN_PROXY_TEST, SdmHelperImageComesFromTheAssembler) {
    const ZOD_AVOICE* sdm = device_named("TESKARD1");
    const FIO_PATH helper("/helpers/sdm_lcvq_generic.sof");

    PGM_CHAIN_ELEMENT element(sdm);
    element.set_helper_path(helper);
    ASSERT_TRUE(pgmio_seam_production_fbgen_initialize_generator(&element));
    ASSERT_NE(element.get_bv_list(0), nullptr);
    EXPECT_FALSE(element.get_bv_list(0)->empty());
    EXPECT_TRUE(element.get_prevent_bitstream_recreation());

    PGMIO_BITFIELD* image = nullptr;
    ASSERT_TRUE(pgmio_seam_production_generate_sdm_helper_bitfield(sdm, helper, &image));
    const std::unique_ptr<PGMIO_BITFIELD> owned(image);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_creator(), "Programmer helper image");
    EXPECT_TRUE(ids().empty());
}

}  // namespace fbgen_proxy_test
