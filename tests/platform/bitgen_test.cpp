// The frame generator stand-in: frames derived by hand from the shipped
// generator descriptions (WENDRAL10GX, W = 32 with ERAM, EMODE and pad blocks;
// CALDRITH, W = 8 without ERAM), the option-bit block read back through the
// conversion engine's option-bit layout, field rules, the mirror generator's
// registration, the feedback record, and the recorder and failure hooks; the
// per-device entries with a frame-header section (SYNPRW10, CALDRITH1,
// CALDRITH2): frame count and order, the CRAM and ERAM layouts, single area
// bits placed by hand, EDCRC words against crcmod, the entry's feedback and
// the named generate.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bitgen/bitgen.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace bitgen_test {

namespace {

using BYTES = std::vector<unsigned char>;

class BitgenTest : public ::testing::Test {
protected:
    void SetUp() override { fbgen_test_reset(); }
    void TearDown() override {
        fbgen_test_reset();
        cfg_test_clear();
        ZOD_AVOICE_INDEX::unload();
    }

    // A generator of the family, initialised as the bridge's main generator.
    static std::unique_ptr<FBGEN_IGEN> generator(const std::string& family, bool mirror = false) {
        std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create());
        gen->set_family_name(family);
        gen->set_device_name("x");
        EXPECT_EQ(gen->initialize(true, mirror, true, nullptr, 78), 0);
        return gen;
    }

    static BYTES frame_of(const FBGEN_IBLOCK* block, uint32_t i) {
        BYTES out(block->get_frame_bytes(i), 0xEE);
        block->copy_frame(i, out.data());
        return out;
    }

    static std::vector<std::string> block_names(FBGEN_IGEN* gen) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < gen->get_block_count(); ++i) names.push_back(gen->get_block_at(i)->get_name());
        return names;
    }

    static BYTES counting(size_t n, unsigned start) {
        BYTES out(n);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(start + i);
        return out;
    }
};

// The engine's frame builder of a generator device, for reading option bits
// back through the device's layout. WENDRAL10GX takes the generator only when
// asked (its family keeps the conversion engine as its default).
std::unique_ptr<PGMIO_F2P> engine_of(const std::string& device) {
    cfg_test_set_value("PGM_FORCE_USE_FBGEN_FLOW", "on");
    ZOD_AVOICE_INDEX::unload();
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device);
    EXPECT_NE(d, nullptr) << device;
    EXPECT_TRUE(d && d->get_fbgen_flow()) << device;
    return std::make_unique<PGMIO_F2P>(d, device);
}

std::unique_ptr<PGMIO_BIT_VECTOR> vector_of(const BYTES& bytes) {
    auto v = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t(bytes.size()) * 8, false, PGMIO_GENERAL_BV_FRAME);
    std::memcpy(v->get_base_address(), bytes.data(), bytes.size());
    return v;
}

}  // namespace

// Every block of kind 4, 5 or 8 cuts what was loaded into frames of its
// described size, the last one padded with zero bytes; IOCSR gives the CFF
// frames before the MCU frames; a frameless block hands its bytes.
TEST_F(BitgenTest, FramesOfTheLoadedAreasFollowTheDescription) {
    auto gen = generator("WENDRAL10GX_FAMILY");
    EXPECT_EQ(block_names(gen.get()),
              (std::vector<std::string>{"CB_HEADER2", "OPTION_BITS", "IOCSR", "CRAM", "ERAM", "EMODE1", "EMODE2",
                                        "PAD5", "DYN_OB_PAD"}));

    const BYTES cram = counting(70, 1);  // 560 bits: 32 + 32 + 6 bytes
    const BYTES eram = {0xFF, 0xFF, 0xFF};  // 20 bits: the last 4 bits dropped
    const BYTES cff = counting(17, 0x40);   // 130 bits: 16 + 1 byte (2 bits)
    const BYTES mcu = {0x5A};
    EXPECT_EQ(gen->get_block("CRAM", 0)->load_image_data(FBGEN_AREA_CRAM, cram.data(), 560, 0), 0);
    EXPECT_EQ(gen->get_block("ERAM", 0)->load_image_data(FBGEN_AREA_ERAM, eram.data(), 20, 0), 0);
    EXPECT_EQ(gen->get_block("IOCSR", 0)->load_image_data(FBGEN_AREA_CFF, cff.data(), 130, 0), 0);
    EXPECT_EQ(gen->get_block("IOCSR", 0)->load_image_data(FBGEN_AREA_MCU, mcu.data(), 8, 0), 0);
    // Each block takes only the areas of its kind.
    EXPECT_NE(gen->get_block("CRAM", 0)->load_image_data(FBGEN_AREA_ERAM, eram.data(), 20, 0), 0);
    EXPECT_NE(gen->get_block("IOCSR", 0)->load_image_data(FBGEN_AREA_CRAM, cram.data(), 8, 0), 0);
    EXPECT_EQ(gen->get_block("CRAM", 0)->get_frame_count(), 0u);  // nothing before the run
    ASSERT_TRUE(gen->generate());

    struct EXPECTED {
        const char* name;
        uint32_t kind, type, frames, frame_bytes;
        uint64_t byte_size;
    };
    const EXPECTED expected[] = {
        {"CB_HEADER2", 1, 6, 0, 0, 1024},  {"IOCSR", 4, 34, 3, 16, 48}, {"CRAM", 5, 37, 3, 32, 96},
        {"ERAM", 8, 38, 1, 16, 16},        {"EMODE1", 1, 20, 0, 0, 32},  {"EMODE2", 1, 21, 0, 0, 32},
        {"PAD5", 1, 26, 0, 0, 4},          {"DYN_OB_PAD", 1, 40, 0, 0, 4},
    };
    for (const EXPECTED& e : expected) {
        SCOPED_TRACE(e.name);
        const FBGEN_IBLOCK* b = gen->get_block(e.name, 0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->get_kind(), e.kind);
        EXPECT_EQ(b->get_block_type(), e.type);
        EXPECT_EQ(b->get_frame_count(), e.frames);
        EXPECT_EQ(b->get_frame_bytes(0), e.frame_bytes);
        EXPECT_EQ(b->get_byte_size(), e.byte_size);
    }

    const FBGEN_IBLOCK* c = gen->get_block("CRAM", 0);
    EXPECT_EQ(frame_of(c, 0), BYTES(cram.begin(), cram.begin() + 32));
    EXPECT_EQ(frame_of(c, 1), BYTES(cram.begin() + 32, cram.begin() + 64));
    BYTES last(cram.begin() + 64, cram.end());
    last.resize(32, 0);
    EXPECT_EQ(frame_of(c, 2), last);

    BYTES eram_frame(16, 0);
    eram_frame[0] = eram_frame[1] = 0xFF;
    eram_frame[2] = 0x0F;
    EXPECT_EQ(frame_of(gen->get_block("ERAM", 0), 0), eram_frame);

    const FBGEN_IBLOCK* io = gen->get_block("IOCSR", 0);
    EXPECT_EQ(frame_of(io, 0), BYTES(cff.begin(), cff.begin() + 16));
    BYTES cff_tail(16, 0);
    cff_tail[0] = cff[16] & 0x03;
    EXPECT_EQ(frame_of(io, 1), cff_tail);
    BYTES mcu_frame(16, 0);
    mcu_frame[0] = 0x5A;
    EXPECT_EQ(frame_of(io, 2), mcu_frame);

    BYTES header(1024, 0xEE);
    gen->get_block("CB_HEADER2", 0)->copy_data(header.data());
    EXPECT_EQ(header, BYTES(1024, 0));

    // Feedback: PR counts (CRAM frames written, ERAM frames read), the CRAM
    // frame size, the padded last frame, and the CRC-32 of every block's
    // bytes in block order.
    const FBGEN_MGR_MURMEL* fb = gen->get_mgr_murmel();
    EXPECT_EQ(fb->pr_write_count, 3u);
    EXPECT_EQ(fb->pr_read_count, 1u);
    EXPECT_EQ(fb->cram_non_d4_frame_size, 32u);
    EXPECT_TRUE(fb->cram_pr_fail_to_write_last_frame);
    BYTES all = header;
    for (uint32_t i = 0; i < gen->get_block_count(); ++i) {
        const FBGEN_IBLOCK* b = gen->get_block_at(i);
        if (b->get_name() == "CB_HEADER2") continue;
        BYTES bytes(b->get_byte_size());
        b->copy_data(bytes.data());
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(fb->crc, uint32_t(crc32(0L, all.data(), uInt(all.size()))));
}

// CALDRITH (W = 8) has no ERAM block; a CRAM load of whole frames leaves no
// padded last frame.
TEST_F(BitgenTest, DeviceWithoutEramHasNoEramBlock) {
    auto gen = generator("caldrith_family");
    EXPECT_EQ(block_names(gen.get()), (std::vector<std::string>{"OPTION_BITS", "IOCSR", "CRAM"}));
    EXPECT_EQ(gen->get_block("ERAM", 0), nullptr);
    const BYTES cram = counting(24, 9);
    EXPECT_EQ(gen->get_block("CRAM", 0)->load_image_data(FBGEN_AREA_CRAM, cram.data(), 192, 0), 0);
    ASSERT_TRUE(gen->generate());
    EXPECT_EQ(gen->get_block("CRAM", 0)->get_frame_count(), 2u);
    EXPECT_EQ(frame_of(gen->get_block("CRAM", 0), 1), BYTES(cram.begin() + 12, cram.end()));
    EXPECT_FALSE(gen->get_mgr_murmel()->cram_pr_fail_to_write_last_frame);
    EXPECT_EQ(gen->get_mgr_murmel()->pr_read_count, 0u);
}

// The option-bit frame: the register placed by the family's layout
// (position q in word q mod L, bit line q div L), committed fields over it,
// the CRC-16 the engine computes, and the JTAG_ID area behind. Read back
// through the engine's get_fbgen_option_data; rewriting a field through
// modify_fbgen_option_frame with the value it holds changes no byte, so both
// sides agree on placement and CRC.
TEST_F(BitgenTest, OptionBitsReadBackThroughTheDeviceLayout) {
    struct CASE {
        const char* family;
        const char* device;
        uint32_t frame_bytes;  // L x W (+16 when W is 32) + 16 bits, then 4 JTAG_ID bytes
    };
    const CASE cases[] = {{"wendral10gx_family", "WENDRAL10GXD1", 20 + 4}, {"caldrith_family", "CALDRITH5ES", 18 + 4}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.family);
        fbgen_test_reset();
        auto engine = engine_of(c.device);
        auto gen = generator(c.family);
        FBGEN_IBLOCK* ob = gen->get_block("OPTION_BITS", 0);
        ASSERT_NE(ob, nullptr);
        EXPECT_EQ(ob->get_data_bits("OPTION_BITS"), 128u);
        EXPECT_EQ(ob->get_data_bits("JTAG_ID"), 32u);
        // Register: SOFTWARE_ID (bits 1-8 and 99-106) 0x5A then 0xC3, bit 0 set.
        BYTES reg(16, 0);
        const uint32_t sw = 0xC35A;
        for (uint32_t j = 0; j < 8; ++j) {
            if ((sw >> j) & 1u) reg[(1 + j) / 8] |= uint8_t(1u << ((1 + j) % 8));
            if ((sw >> (8 + j)) & 1u) reg[(99 + j) / 8] |= uint8_t(1u << ((99 + j) % 8));
        }
        reg[0] |= 1;
        EXPECT_EQ(ob->write_data("OPTION_BITS", reg.data(), 0, 128, 0), 0);
        const uint32_t pof = 0x89ABCDEF, div = 5, one = 1, jtag = 0x12345678;
        EXPECT_EQ(ob->set_field("POF_LENGTH", "OPTION_BITS", reinterpret_cast<const unsigned char*>(&pof), 32, 0), 0);
        EXPECT_EQ(ob->set_field("ERROR_DETECTION_CLOCK_DIVISOR", "OPTION_BITS",
                                reinterpret_cast<const unsigned char*>(&div), 3, 0), 0);
        EXPECT_EQ(ob->set_field("DECOMPRESSION", "OPTION_BITS", reinterpret_cast<const unsigned char*>(&one), 1, 0), 0);
        EXPECT_EQ(ob->set_field("JTAG_ID", "JTAG_ID", reinterpret_cast<const unsigned char*>(&jtag), 32, 0), 0);
        EXPECT_EQ(ob->commit(), 0);
        const BYTES cram(12, 0);
        ASSERT_EQ(gen->get_block("CRAM", 0)->load_image_data(FBGEN_AREA_CRAM, cram.data(), 96, 0), 0);
        ASSERT_TRUE(gen->generate());

        ASSERT_EQ(ob->get_frame_count(), 1u);
        ASSERT_EQ(ob->get_frame_bytes(0), c.frame_bytes);
        const BYTES bytes = frame_of(ob, 0);
        auto frame = vector_of(bytes);
        EXPECT_EQ(engine->get_fbgen_option_data(frame.get(), NPCF_OB_DATA_TYPE(41)), 1u);  // register bit 0
        EXPECT_EQ(engine->get_fbgen_option_data(frame.get(), NPCF_OB_DATA_TYPE(44)), 0xC35Au);
        EXPECT_EQ(engine->get_fbgen_option_data(frame.get(), NPCF_OB_DATA_TYPE(45)), 5u);
        EXPECT_EQ(engine->get_fbgen_option_data(frame.get(), NPCF_OB_DATA_TYPE(46)), 1u);
        EXPECT_EQ(engine->get_fbgen_option_data(frame.get(), NPCF_OB_DATA_TYPE(51)), 0x89ABCDEFu);
        EXPECT_EQ(engine->get_fbgen_option_data(frame.get(), NPCF_OB_DATA_TYPE(53)), 0u);
        EXPECT_EQ(BYTES(bytes.end() - 4, bytes.end()), (BYTES{0x78, 0x56, 0x34, 0x12}));

        uint32_t n_bits = 0;
        EXPECT_TRUE(engine->modify_fbgen_option_frame(frame.get(), NPCF_OB_DATA_TYPE(51),
                                                      reinterpret_cast<const unsigned char*>(&pof), 4, &n_bits,
                                                      nullptr));
        EXPECT_EQ(n_bits, 32u);
        EXPECT_EQ(BYTES(frame->get_base_address(), frame->get_base_address() + bytes.size()), bytes);
    }
}

// The fields a W = 32 generator device's option block carries for the
// programmer settings and the generator's feedback.
TEST_F(BitgenTest, FieldRules) {
    auto gen = generator("wendral10gx_family");
    FBGEN_IBLOCK* ob = gen->get_block("OPTION_BITS", 0);
    struct CASE {
        const char* data;
        const char* area;
        uint32_t bits;
    };
    const CASE cases[] = {
        {"DECOMPRESSION", "OPTION_BITS", 1},    {"JTAG_ID", "JTAG_ID", 32},
        {"DISABLE_COL_BITS_UPDATED", "OPTION_BITS", 1}, {"ERROR_DETECTION", "OPTION_BITS", 1},
        {"ERROR_DETECTION_CLOCK_DIVISOR", "OPTION_BITS", 3}, {"POF_LENGTH", "OPTION_BITS", 32},
        {"CHECK_ID", "OPTION_BITS", 1},         {"EN_EXT_CLK_SPI", "OPTION_BITS", 1},
        {"EN_FAST_CLK_SPI", "OPTION_BITS", 1},  {"SOFTWARE_ID", "OPTION_BITS", 16},
        // Absent: a field of another area, an unknown name.
        {"JTAG_ID", "OPTION_BITS", 0},          {"DECOMPRESSION", "JTAG_ID", 0},
        {"NO_SUCH_FIELD", "OPTION_BITS", 0},
    };
    const uint32_t value = 0xFFFFFFFF;
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.data) + "/" + c.area);
        EXPECT_EQ(ob->get_field_bits(c.data, c.area), c.bits);
        const auto* v = reinterpret_cast<const unsigned char*>(&value);
        if (c.bits == 0) {
            EXPECT_NE(ob->set_field(c.data, c.area, v, 1, 0), 0);
        } else {
            EXPECT_EQ(ob->set_field(c.data, c.area, v, c.bits, 0), 0);
            EXPECT_NE(ob->set_field(c.data, c.area, v, c.bits + 1, 0), 0);  // wider than the field
        }
    }
    EXPECT_EQ(ob->get_data_bits("NO_SUCH_AREA"), 0u);
    EXPECT_NE(ob->write_data("OPTION_BITS", reinterpret_cast<const unsigned char*>(&value), 120, 9, 0), 0);

    // A field waits for commit: before it the run shows the old value.
    auto fresh = generator("wendral10gx_family");
    auto engine = engine_of("WENDRAL10GXD1");
    FBGEN_IBLOCK* block = fresh->get_block("OPTION_BITS", 0);
    const BYTES cram(32, 0);
    fresh->get_block("CRAM", 0)->load_image_data(FBGEN_AREA_CRAM, cram.data(), 256, 0);
    EXPECT_EQ(block->set_field("EN_FAST_CLK_SPI", "OPTION_BITS", reinterpret_cast<const unsigned char*>(&value), 1, 0), 0);
    ASSERT_TRUE(fresh->generate());
    EXPECT_EQ(engine->get_fbgen_option_data(vector_of(frame_of(block, 0)).get(), NPCF_OB_DATA_TYPE(96)), 0u);
    EXPECT_EQ(block->commit(), 0);
    EXPECT_EQ(engine->get_fbgen_option_data(vector_of(frame_of(block, 0)).get(), NPCF_OB_DATA_TYPE(96)), 1u);
}

// EMODE blocks: frameless, their areas one after the other from bit 0.
TEST_F(BitgenTest, FramelessAreasFollowOneAnother) {
    auto gen = generator("wendral10gx_family");
    FBGEN_IBLOCK* e1 = gen->get_block("EMODE1", 0);
    EXPECT_EQ(e1->get_data_bits("EMODE_BITS_6_31"), 26u);
    EXPECT_EQ(e1->get_data_bits("EMODE_BITS_32_63"), 32u);
    const BYTES ones = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(e1->write_data("EMODE_BITS_32_63", ones.data(), 0, 32, 0), 0);  // bits 26-57
    BYTES data(32, 0xEE);
    e1->copy_data(data.data());
    BYTES expected(32, 0);
    expected[3] = 0xFC;
    expected[4] = expected[5] = expected[6] = 0xFF;
    expected[7] = 0x03;
    EXPECT_EQ(data, expected);
    EXPECT_NE(e1->write_data("EMODE_BITS_32_63", ones.data(), 1, 32, 0), 0);  // past the area
}

// The mirror generator (initialize's second flag) starts with the option-bit
// block; register_block adds a described block once.
TEST_F(BitgenTest, MirrorRegistersDescribedBlocks) {
    auto mirror = generator("wendral10gx_family", true);
    EXPECT_EQ(block_names(mirror.get()), (std::vector<std::string>{"OPTION_BITS"}));
    EXPECT_EQ(mirror->register_block("OPTION_BITS"), 0);
    EXPECT_EQ(mirror->register_block("EMODE1"), 0);
    EXPECT_EQ(mirror->register_block("EMODE1"), 0);
    EXPECT_NE(mirror->register_block("NO_SUCH_BLOCK"), 0);
    EXPECT_EQ(block_names(mirror.get()), (std::vector<std::string>{"OPTION_BITS", "EMODE1"}));
}

// initialize needs the family's generator description and version 78;
// generate needs a CRAM load.
TEST_F(BitgenTest, InitializeAndGenerateRefusals) {
    struct CASE {
        const char* family;
        int version;
    };
    const CASE cases[] = {{"teskar_family", 78}, {"no_such_family", 78}, {"", 78}, {"wendral10gx_family", 77}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.family);
        std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create());
        gen->set_family_name(c.family);
        EXPECT_NE(gen->initialize(true, false, true, nullptr, c.version), 0);
        EXPECT_EQ(gen->get_block_count(), 0u);
        EXPECT_FALSE(gen->generate());
    }
    auto gen = generator("wendral10gx_family");
    const BYTES eram(4, 0);
    gen->get_block("ERAM", 0)->load_image_data(FBGEN_AREA_ERAM, eram.data(), 32, 0);
    EXPECT_FALSE(gen->generate());
}

// Fault locations become one {frame, bit} entry per location in each of the
// three lists; preloaded lists are appended by the next run.
TEST_F(BitgenTest, FeedbackListsFromLocationsAndPreload) {
    FBGEN_MGR_MURMEL preload;
    preload.ob_updates.push_back({70, 1, true});
    preload.cram_injected_faults.push_back({7, 1, 2});
    preload.cram_injected_bs_faults.push_back({8, 1, 2});
    preload.cram_injected_edcrc_faults.push_back({9, 1, 2});
    fbgen_test_preload_feedback(preload);
    auto gen = generator("caldrith_family");  // CRAM frames of 96 bits
    gen->get_settings()->fault_injection_locations = {5, 200};
    const BYTES cram(24, 0);
    gen->get_block("CRAM", 0)->load_image_data(FBGEN_AREA_CRAM, cram.data(), 192, 0);
    ASSERT_TRUE(gen->generate());
    const FBGEN_MGR_MURMEL* fb = gen->get_mgr_murmel();
    using LISTS = std::vector<std::vector<uint32_t>>;
    EXPECT_EQ(fb->cram_injected_faults, (LISTS{{0, 5}, {2, 8}, {7, 1, 2}}));
    EXPECT_EQ(fb->cram_injected_bs_faults, (LISTS{{0, 5}, {2, 8}, {8, 1, 2}}));
    EXPECT_EQ(fb->cram_injected_edcrc_faults, (LISTS{{0, 5}, {2, 8}, {9, 1, 2}}));
    ASSERT_EQ(fb->ob_updates.size(), 1u);
    EXPECT_EQ(fb->ob_updates[0].ob_index, 70);
    EXPECT_TRUE(fb->ob_updates[0].quiet);

    // The preload is used once.
    auto again = generator("caldrith_family");
    again->get_block("CRAM", 0)->load_image_data(FBGEN_AREA_CRAM, cram.data(), 192, 0);
    ASSERT_TRUE(again->generate());
    EXPECT_TRUE(again->get_mgr_murmel()->ob_updates.empty());
}

// The recorder logs every call with its arguments; the settings record is
// kept per generator after it is gone; a hook fails the n-th call of one
// operation; the factory and create can give null.
TEST_F(BitgenTest, RecorderAndHooks) {
    const size_t live = fbgen_test_live_generators();
    {
        auto gen = generator("caldrith_family");
        EXPECT_EQ(fbgen_test_live_generators(), live + 1);
        gen->get_settings()->random_filler = 7;
        gen->get_settings()->start_frame_index[37] = 3;
        const BYTES cram(12, 0);
        gen->get_block("CRAM", 0)->load_image_data(FBGEN_AREA_CRAM, cram.data(), 96, 0);
        const uint32_t one = 1;
        gen->get_block("OPTION_BITS", 0)->set_field("DECOMPRESSION", "OPTION_BITS",
                                                    reinterpret_cast<const unsigned char*>(&one), 1, 0);
        gen->generate();
    }
    EXPECT_EQ(fbgen_test_live_generators(), live);
    std::vector<std::string> texts;
    for (const FBGEN_TEST_CALL& c : fbgen_test_call_log())
        texts.push_back(std::to_string(c.generator) + ":" + c.block + ":" + c.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "0::fbgen_get_factory()", "0::create()", "1::set_family_name(caldrith_family)",
                         "1::set_device_name(x)", "1::initialize(true,false,true,null,78)", "1::get_settings()",
                         "1::get_settings()", "1::get_block(CRAM,0)", "1:CRAM:load_image_data(0,data,96,0)",
                         "1::get_block(OPTION_BITS,0)", "1:OPTION_BITS:set_field(DECOMPRESSION,OPTION_BITS,data,1,0)",
                         "1::generate()"}));
    const FBGEN_SETTINGS kept = fbgen_test_settings(1);
    EXPECT_EQ(kept.random_filler, 7u);
    EXPECT_EQ(kept.start_frame_index[37], 3);
    EXPECT_EQ(kept.start_frame_index[36], -1);
    EXPECT_EQ(fbgen_test_settings(99).random_filler, 0u);

    fbgen_test_fail_call("fbgen_get_factory", 1);
    EXPECT_EQ(fbgen_get_factory(), nullptr);
    EXPECT_NE(fbgen_get_factory(), nullptr);
    fbgen_test_fail_call("create", 2);
    std::unique_ptr<FBGEN_IGEN> first(fbgen_get_factory()->create());
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(fbgen_get_factory()->create(), nullptr);

    for (const char* op : {"initialize", "get_block", "set_field", "commit", "load_image_data", "generate"}) {
        SCOPED_TRACE(op);
        fbgen_test_fail_call(op, 1);
        std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create());
        gen->set_family_name("caldrith_family");
        const int init = gen->initialize(true, false, true, nullptr, 78);
        if (std::string(op) == "initialize") {
            EXPECT_NE(init, 0);
            continue;
        }
        FBGEN_IBLOCK* cram = gen->get_block("CRAM", 0);
        if (std::string(op) == "get_block") {
            EXPECT_EQ(cram, nullptr);
            continue;
        }
        const BYTES data(12, 0);
        const int load = cram->load_image_data(FBGEN_AREA_CRAM, data.data(), 96, 0);
        FBGEN_IBLOCK* ob = gen->get_block("OPTION_BITS", 0);
        const int set = ob->set_field("DECOMPRESSION", "OPTION_BITS", data.data(), 1, 0);
        const int commit = ob->commit();
        const bool run = gen->generate();
        EXPECT_EQ(load != 0, std::string(op) == "load_image_data");
        EXPECT_EQ(set != 0, std::string(op) == "set_field");
        EXPECT_EQ(commit != 0, std::string(op) == "commit");
        // A failed CRAM load leaves nothing to generate.
        EXPECT_EQ(run, std::string(op) != "generate" && std::string(op) != "load_image_data");
    }
}

// ---- frame-header devices ---------------------------------------------------
//
// The per-device entries of the shipped descriptions: SYNPRW10 (E 4, F 6,
// D 0 2 9), CALDRITH1 (E 8, F 10, D 0 5 15 0 5 0) and CALDRITH2 (E 6, F 7,
// D 0 1 0 6 0), each with CRAM and ERAM blocks and its feedback values.

namespace {

struct HEADER_DEVICE {
    const char* family;
    const char* pcf;
    uint32_t e, f;
    std::vector<uint32_t> d;
    uint32_t eram_frame_bytes;
};

const HEADER_DEVICE k_synprw10{"wendral10gx_family", "synprw10", 4, 6, {0, 2, 9}, 4};
const HEADER_DEVICE k_caldrith1{"caldrith_family", "caldrith1", 8, 10, {0, 5, 15, 0, 5, 0}, 8};
const HEADER_DEVICE k_caldrith2{"caldrith_family", "caldrith2", 6, 7, {0, 1, 0, 6, 0}, 4};

uint32_t word_of(const BYTES& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// Generation settings of one case.
struct SETTINGS {
    bool d4 = false;
    bool edcrc = false;
    bool skip_phantom = true;
    uint32_t enforce = 0;
    uint32_t min = 0;
};

void apply(FBGEN_SETTINGS* s, const SETTINGS& c) {
    s->d4_mode = c.d4;
    s->calculate_edcrc = c.edcrc;
    s->skip_phantombit_check = c.skip_phantom;
    s->enforce_d4_segments = c.enforce;
    s->min_d4_segments = c.min;
}

// A generator of a frame-header device.
std::unique_ptr<FBGEN_IGEN> device_generator(const HEADER_DEVICE& d) {
    std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create());
    gen->set_family_name(d.family);
    gen->set_device_name(d.pcf);
    EXPECT_EQ(gen->initialize(true, false, true, nullptr, 78), 0);
    return gen;
}

uint64_t cram_bits_of(const HEADER_DEVICE& d) { return 128ull * d.e * d.d.size(); }

// Every frame of a block after one generation of `area`.
std::vector<BYTES> frames_of(FBGEN_IGEN* gen, const char* block_name, uint32_t selector, const BYTES& area,
                             uint64_t bits, const SETTINGS& c) {
    apply(gen->get_settings(), c);
    FBGEN_IBLOCK* block = gen->get_block(block_name, 0);
    EXPECT_NE(block, nullptr);
    if (block == nullptr) return {};
    EXPECT_EQ(block->load_image_data(selector, area.data(), uint32_t(bits), 0), 0);
    EXPECT_TRUE(gen->generate(block_name));
    std::vector<BYTES> out;
    for (uint32_t i = 0; i < block->get_frame_count(); ++i) {
        BYTES frame(block->get_frame_bytes(i), 0xEE);
        block->copy_frame(i, frame.data());
        out.push_back(std::move(frame));
    }
    return out;
}

BYTES random_area(uint64_t bits, unsigned seed) {
    BYTES out(bits / 8);
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (unsigned char& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return out;
}

}  // namespace

// Whatever the settings, a block gives the same number of frames in the same
// order (lead word 0 is the frame number), one D per CRAM frame of the
// device's area; get_frame_bytes gives exactly the bytes copy_frame writes,
// and a second generation with the same settings gives the same frames.
TEST_F(BitgenTest, FrameHeaderDevicesKeepCountAndOrderAcrossSettings) {
    const SETTINGS settings[] = {{}, {true}, {true, true}, {true, true, false}, {true, false, true, 12, 2}, {false, true, false}};
    for (const HEADER_DEVICE* d : {&k_synprw10, &k_caldrith1, &k_caldrith2}) {
        SCOPED_TRACE(d->pcf);
        const BYTES area = random_area(cram_bits_of(*d), 3);
        for (const SETTINGS& c : settings) {
            auto gen = device_generator(*d);
            const std::vector<BYTES> frames = frames_of(gen.get(), "CRAM", FBGEN_AREA_CRAM, area, cram_bits_of(*d), c);
            ASSERT_EQ(frames.size(), d->d.size());
            uint64_t total = 0;
            for (uint32_t k = 0; k < frames.size(); ++k) {
                const size_t lead = k == 0 && !c.skip_phantom ? 12 : 0;
                EXPECT_EQ(word_of(frames[k], lead), k);
                EXPECT_NE(frames[k][frames[k].size() - 1], 0xEE) << "copy_frame left the last byte";
                total += frames[k].size();
            }
            const FBGEN_IBLOCK* cram = gen->get_block("CRAM", 0);
            EXPECT_EQ(cram->get_byte_size(), total);
            BYTES all(total, 0xEE), joined;
            cram->copy_data(all.data());
            for (const BYTES& f : frames) joined.insert(joined.end(), f.begin(), f.end());
            EXPECT_EQ(all, joined);
            EXPECT_EQ(frames_of(gen.get(), "CRAM", FBGEN_AREA_CRAM, area, cram_bits_of(*d), c), frames);
        }
    }
}

// The CRAM frame layout: lead words, the header word at byte 8 (byte 20 in
// frame 0 of a generation with skip_phantombit_check off, behind the three
// block-start words), data of the size rule, one EDCRC word or two when D
// bit 0 is set, the tail word. Outside d4_mode every frame has D = 0; in
// d4_mode D comes from the section, widened to min_d4_segments flags from
// enforce_d4_segments' bits for D4 frames only.
TEST_F(BitgenTest, CramFrameLayoutOfTheHeaderSection) {
    struct CASE {
        const char* name;
        const HEADER_DEVICE* device;
        SETTINGS settings;
        uint32_t frame;
        uint32_t header_at;
        uint32_t d;           // the header word's D
        uint32_t data_bytes;  // 16 E, or 4 (F (3 + flags 1-3) + E (1 + flag 0))
        uint32_t edcrc_words;
    };
    const CASE cases[] = {
        {"regular frame of a D4 frame's number", &k_caldrith1, {}, 2, 8, 0, 128, 1},
        {"D4 frame D 5", &k_caldrith1, {true}, 1, 8, 5, 224, 2},
        {"D4 frame D 15", &k_caldrith1, {true}, 2, 8, 15, 304, 2},
        {"D 0 stays plain in d4_mode", &k_caldrith1, {true}, 3, 8, 0, 128, 1},
        {"frame 0 with the block-start words", &k_caldrith1, {true, false, false}, 0, 20, 0, 128, 1},
        {"frame 0 without them", &k_caldrith1, {true, false, true}, 0, 8, 0, 128, 1},
        {"frame 1 unmoved by the block-start words", &k_caldrith1, {true, false, false}, 1, 8, 5, 224, 2},
        {"D4 frame D 1", &k_caldrith2, {true}, 1, 8, 1, 132, 2},
        {"D4 frame D 6", &k_caldrith2, {true}, 3, 8, 6, 164, 1},
        {"D 1 widened to 5 by enforce 12, min 2", &k_caldrith2, {true, false, true, 12, 2}, 1, 8, 5, 160, 2},
        {"D 6 has two flags already", &k_caldrith2, {true, false, true, 12, 2}, 3, 8, 6, 164, 1},
        {"D 0 is not widened", &k_caldrith2, {true, false, true, 12, 2}, 0, 8, 0, 96, 1},
        {"min without enforce changes nothing", &k_caldrith2, {true, false, true, 0, 2}, 1, 8, 1, 132, 2},
        {"D4 frame D 9", &k_synprw10, {true}, 2, 8, 9, 128, 2},
        {"D4 frame D 2", &k_synprw10, {true}, 1, 8, 2, 112, 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const HEADER_DEVICE& d = *c.device;
        auto gen = device_generator(d);
        const std::vector<BYTES> frames =
            frames_of(gen.get(), "CRAM", FBGEN_AREA_CRAM, random_area(cram_bits_of(d), 5), cram_bits_of(d), c.settings);
        ASSERT_GT(frames.size(), c.frame);
        const BYTES& f = frames[c.frame];
        EXPECT_EQ(word_of(f, c.header_at), c.d | d.f << 4 | d.e << 18);
        EXPECT_EQ(f.size(), c.header_at + 4 + c.data_bytes + 4 * c.edcrc_words + 4);
        EXPECT_EQ(word_of(f, c.header_at - 4), c.data_bytes / 4);
        // Without calculate_edcrc the EDCRC words are 0; the tail word ends the frame.
        for (uint32_t w = 0; w < c.edcrc_words; ++w) EXPECT_EQ(word_of(f, f.size() - 8 - 4 * w), 0u);
        EXPECT_EQ(word_of(f, f.size() - 4), 0xF0F0F0F0u);
        if (c.header_at == 20) {
            EXPECT_EQ(word_of(f, 0), 0xB5B5B5B5u);
            EXPECT_EQ(word_of(f, 4), uint32_t(frames.size()));
            EXPECT_EQ(word_of(f, 8), 37u);
        }
    }
}

// One area bit at a time: it lands in exactly the frame whose slice holds
// it, at the documented data bit (words of the slice reversed, halves
// swapped; a D4 frame's segment at positions 0-3 holding segment numbers
// 3-0, a flagged segment doubled as bit pairs p -> p | p << 2, the room of a
// segment past E words repeating its first words); every other data bit of
// the block is 0. So the data are a permutation without padding.
TEST_F(BitgenTest, SingleAreaBitsLandWhereTheLayoutPutsThem) {
    struct CASE {
        const char* name;
        const HEADER_DEVICE* device;
        const char* block;
        bool d4;
        uint64_t area_bit;
        uint32_t frame;
        std::vector<uint32_t> data_bits;  // counted from the first data word
    };
    const CASE cases[] = {
        {"first slice word, low half", &k_caldrith1, "CRAM", false, 0, 0, {31 * 32 + 16}},
        {"first slice word, high half", &k_caldrith1, "CRAM", false, 16, 0, {31 * 32}},
        {"second frame's slice word 1", &k_caldrith1, "CRAM", false, 1024 + 37, 1, {30 * 32 + 21}},
        {"small device's last frame", &k_synprw10, "CRAM", false, 1024, 2, {15 * 32 + 16}},
        {"D 5: doubled first segment", &k_caldrith1, "CRAM", true, 1024, 1, {1760, 1762}},
        {"D 5: doubled segment 2", &k_caldrith1, "CRAM", true, 1024 + 20 * 32 + 7, 1, {557, 559}},
        {"D 5: plain segment 3 and its repeat", &k_caldrith1, "CRAM", true, 1024 + 31 * 32, 1, {16, 8 * 32 + 16}},
        {"D 0 frame in d4_mode", &k_caldrith1, "CRAM", true, 3 * 1024, 3, {31 * 32 + 16}},
        {"ERAM frame 0", &k_caldrith1, "ERAM", false, 0, 0, {32 + 16}},
        {"ERAM frame 3, second word", &k_caldrith1, "ERAM", false, 3 * 64 + 32 + 17, 3, {1}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const HEADER_DEVICE& d = *c.device;
        const bool eram = std::string(c.block) == "ERAM";
        const uint64_t bits = eram ? 512ull * 8 * d.eram_frame_bytes : cram_bits_of(d);
        BYTES area(bits / 8, 0);
        area[c.area_bit / 8] = static_cast<unsigned char>(1u << (c.area_bit % 8));
        auto gen = device_generator(d);
        const std::vector<BYTES> frames =
            frames_of(gen.get(), c.block, eram ? FBGEN_AREA_ERAM : FBGEN_AREA_CRAM, area, bits, {c.d4});
        for (uint32_t k = 0; k < frames.size(); ++k) {
            const BYTES& f = frames[k];
            const uint32_t data_at = eram ? 8 : 12;
            const uint32_t data_words = eram ? word_of(f, 0) : word_of(f, 4);
            std::vector<uint32_t> set;
            for (uint32_t b = 0; b < data_words * 32; ++b)
                if ((f[data_at + b / 8] >> (b % 8)) & 1u) set.push_back(b);
            EXPECT_EQ(set, k == c.frame ? c.data_bits : std::vector<uint32_t>{}) << "frame " << k;
        }
    }
}

// EDCRC words with calculate_edcrc: CRC-32/AUTOSAR of the frame's data bytes
// and, for a second word, of its last 2 E data words (the doubled first
// segment), as python3-crcmod computes them.
TEST_F(BitgenTest, EdcrcWordsAreCrc32AutosarAsCrcmodComputesThem) {
    test_support::TempDir dir;
    BYTES records;  // per checked range: its length (u32), its bytes
    std::vector<uint32_t> expected;
    const auto add = [&](const BYTES& f, size_t from, size_t n, uint32_t word) {
        for (int i = 0; i < 4; ++i) records.push_back(static_cast<unsigned char>(n >> (8 * i)));
        records.insert(records.end(), f.begin() + long(from), f.begin() + long(from + n));
        expected.push_back(word);
    };
    for (const HEADER_DEVICE* d : {&k_synprw10, &k_caldrith1, &k_caldrith2}) {
        auto gen = device_generator(*d);
        const std::vector<BYTES> frames = frames_of(gen.get(), "CRAM", FBGEN_AREA_CRAM, random_area(cram_bits_of(*d), 9),
                                                    cram_bits_of(*d), {true, true});
        for (const BYTES& f : frames) {
            const uint32_t header = word_of(f, 8);
            const size_t data_bytes = 4 * size_t(word_of(f, 4));
            const bool two = (header & 1u) != 0;
            add(f, 12, data_bytes, word_of(f, 12 + data_bytes));
            if (two) add(f, 12 + data_bytes - 8 * d->e, 8 * d->e, word_of(f, 16 + data_bytes));
            EXPECT_EQ(f.size(), 12 + data_bytes + (two ? 8 : 4) + 4);
        }
    }
    ASSERT_GT(expected.size(), 14u);
    test_support::write_bytes(dir.path() / "ranges.bin", records);
    test_support::write_text(dir.path() / "edcrc.py",
                             "import sys, struct, crcmod\n"
                             "f = crcmod.mkCrcFun(0x1F4ACFB13, initCrc=0, rev=True, xorOut=0xFFFFFFFF)\n"
                             "assert f(b'123456789') == 0x1697D06A\n"
                             "d = open(sys.argv[1], 'rb').read()\n"
                             "i = 0\n"
                             "while i < len(d):\n"
                             "    n = struct.unpack_from('<I', d, i)[0]\n"
                             "    print('%08x' % f(d[i + 4:i + 4 + n]))\n"
                             "    i += 4 + n\n");
    int status = 0;
    const std::string output = test_support::command_output(
        "/usr/bin/python3 " + (dir.path() / "edcrc.py").string() + " " + (dir.path() / "ranges.bin").string(), status);
    ASSERT_EQ(status, 0) << "python3-crcmod must be installed for /usr/bin/python3";
    std::istringstream lines(output);
    for (size_t i = 0; i < expected.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << i;
        EXPECT_EQ(expected[i], std::stoul(line, nullptr, 16)) << "range " << i;
    }
}

// ERAM frames: two lead words (data word count, frame number), the data, the
// tail word; the count a whole number of 512-frame groups, frames past the
// area holding zero data. The blocks keep their types, 37 and 38.
TEST_F(BitgenTest, EramFramesComeInGroupsOf512) {
    struct CASE {
        const char* name;
        uint64_t area_frames;
        uint32_t expected_frames;
    };
    const CASE cases[] = {{"the device's 512", 512, 512}, {"a short area", 100, 512}, {"one frame more", 513, 1024}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto gen = device_generator(k_caldrith1);
        const uint64_t bits = c.area_frames * 64;
        BYTES area(bits / 8, 0xFF);
        const std::vector<BYTES> frames = frames_of(gen.get(), "ERAM", FBGEN_AREA_ERAM, area, bits, {});
        ASSERT_EQ(frames.size(), c.expected_frames);
        for (uint32_t k = 0; k < frames.size(); ++k) {
            ASSERT_EQ(frames[k].size(), 20u);
            EXPECT_EQ(word_of(frames[k], 0), 2u);
            EXPECT_EQ(word_of(frames[k], 4), k);
            const uint32_t fill = k < c.area_frames ? 0xFFFFFFFFu : 0u;
            EXPECT_EQ(word_of(frames[k], 8), fill);
            EXPECT_EQ(word_of(frames[k], 12), fill);
            EXPECT_EQ(word_of(frames[k], 16), 0xF0F0F0F0u);
        }
        EXPECT_EQ(gen->get_block("ERAM", 0)->get_block_type(), 38u);
        EXPECT_EQ(gen->get_block("CRAM", 0)->get_block_type(), 37u);
    }
}

// An entry replaces the family's blocks for its device and gives the
// feedback: its PR counts, the regular CRAM frame size (16 E + 20 bytes) and
// its last-frame flag; initialize starts the settings from its section. A
// device without an entry keeps the family's blocks and the counted feedback.
TEST_F(BitgenTest, EntriesGiveTheirBlocksAndFeedback) {
    struct CASE {
        const char* family;
        const char* device;
        uint64_t cram_bits;
        std::vector<std::string> blocks;
        uint32_t read, write, non_d4;
        bool last_frame;
        bool d4_mode;
    };
    const CASE cases[] = {
        {"caldrith_family", "CALDRITH1", 6144, {"OPTION_BITS", "IOCSR", "CRAM", "ERAM"}, 3, 4, 148, true, true},
        {"caldrith_family", "caldrith2", 3840, {"OPTION_BITS", "CRAM", "ERAM"}, 3, 4, 116, false, true},
        {"wendral10gx_family", "synprw10", 1536, {"OPTION_BITS", "CRAM", "ERAM"}, 3, 4, 84, false, true},
        {"caldrith_family", "caldrith5es", 96, {"OPTION_BITS", "IOCSR", "CRAM"}, 0, 1, 12, false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create());
        gen->set_family_name(c.family);
        gen->set_device_name(c.device);
        ASSERT_EQ(gen->initialize(true, false, true, nullptr, 78), 0);
        EXPECT_EQ(block_names(gen.get()), c.blocks);
        EXPECT_EQ(gen->get_settings()->d4_mode, c.d4_mode);
        EXPECT_EQ(gen->get_settings()->calculate_edcrc, c.d4_mode);
        const BYTES cram(c.cram_bits / 8, 0x5A);
        gen->get_block("CRAM", 0)->load_image_data(FBGEN_AREA_CRAM, cram.data(), uint32_t(c.cram_bits), 0);
        ASSERT_TRUE(gen->generate());
        const FBGEN_MGR_MURMEL* fb = gen->get_mgr_murmel();
        EXPECT_EQ(fb->pr_read_count, c.read);
        EXPECT_EQ(fb->pr_write_count, c.write);
        EXPECT_EQ(fb->cram_non_d4_frame_size, c.non_d4);
        EXPECT_EQ(fb->cram_pr_fail_to_write_last_frame, c.last_frame);
    }
}

// generate(name) builds one block from its own load, logged as
// generate(<name>), and leaves the feedback alone; a missing block, a block
// without a load and the generate hook give false. The settings record as
// the generation saw it (and_mode included) is kept.
TEST_F(BitgenTest, NamedGenerateBuildsOneBlock) {
    auto gen = device_generator(k_caldrith2);
    const BYTES eram(512 * 4, 0x11);
    FBGEN_IBLOCK* eram_block = gen->get_block("ERAM", 0);
    eram_block->load_image_data(FBGEN_AREA_ERAM, eram.data(), 512 * 32, 0);
    EXPECT_FALSE(gen->generate("CRAM"));
    EXPECT_FALSE(gen->generate("NO_SUCH_BLOCK"));
    gen->get_settings()->and_mode = true;
    EXPECT_TRUE(gen->generate("ERAM"));
    EXPECT_EQ(eram_block->get_frame_count(), 512u);
    EXPECT_EQ(gen->get_block("CRAM", 0)->get_frame_count(), 0u);
    EXPECT_EQ(gen->get_mgr_murmel()->pr_write_count, 0u);
    EXPECT_TRUE(fbgen_test_settings(1).and_mode);

    fbgen_test_fail_call("generate", 1);
    EXPECT_FALSE(gen->generate("ERAM"));
    EXPECT_TRUE(gen->generate("ERAM"));
    std::vector<std::string> generates;
    for (const FBGEN_TEST_CALL& c : fbgen_test_call_log())
        if (c.op == "generate") generates.push_back(c.text);
    EXPECT_EQ(generates, (std::vector<std::string>{"generate(CRAM)", "generate(NO_SUCH_BLOCK)", "generate(ERAM)",
                                                   "generate(ERAM)", "generate(ERAM)"}));
}

// Elements of the frame-header devices made the normal way: a SOF written by
// the container writer is added to a one-element setup that asks for the
// programming bitstream, and the bridge stores the entry's feedback in the
// element (PR counts, the non-D4 frame size, the last-frame flag). The
// element's list 0 holds one CRAM frame per D of the section, D4 frames
// (d4_mode from the section) with the block-start words ahead of frame 0.
// SYNPRW10 takes the generator only while PGM_FORCE_USE_FBGEN_FLOW is on
// when the device index loads; without it nothing stores feedback in the
// element, whose read count and frame size stay 0 (its write count would be
// asked of the conversion engine, which has no frame builder for the family).
TEST_F(BitgenTest, ElementsOfFrameHeaderDevicesGetTheEntrysCounts) {
    struct CASE {
        const char* device;
        bool force;
        const HEADER_DEVICE* layout;
        uint32_t read, write, non_d4;
        bool last_frame;
    };
    const CASE cases[] = {
        {"CALDRITH1", false, &k_caldrith1, 3, 4, 148, true},
        {"CALDRITH2", false, &k_caldrith2, 3, 4, 116, false},
        {"SYNPRW10", true, &k_synprw10, 3, 4, 84, false},
        {"SYNPRW10", false, &k_synprw10, 0, 0, 0, false},
    };
    test_support::TempDir dir;
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.force ? " forced" : ""));
        cfg_test_clear();
        if (c.force) cfg_test_set_value("PGM_FORCE_USE_FBGEN_FLOW", "on");
        ZOD_AVOICE_INDEX::unload();
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->get_fbgen_flow(), c.write != 0);

        const uint64_t cram_bits = cram_bits_of(*c.layout);
        PGMIO_BITFIELD image("Test creator", cram_bits, false, 0, false, 0, false, 0, false);
        const BYTES cram = random_area(cram_bits, 1);
        std::memcpy(image.get_base_address(), cram.data(), cram.size());
        const uint32_t eram_bits = 512 * 8 * c.layout->eram_frame_bytes;
        unsigned char* eram = pgmio_bitfield_alloc(eram_bits / 8);
        std::memset(eram, 0x3C, eram_bits / 8);
        image.set_eram_data(eram_bits, eram);
        const std::string sof = (dir.path() / (std::string(c.device) + ".sof")).string();
        PGMIO_POFIO writer(device, "sof");
        ASSERT_TRUE(writer.write_file(FIO_PATH(sof), &image, c.device, nullptr, nullptr, nullptr, nullptr, 0, false,
                                      false, 0));

        MSG_RECORDER recorder;
        PGMIO_FILE_OPTIONS options;
        options.set_mode(PGMIO_CS_1BIT_PASSIVE_SERIAL);
        PGMIO_CCF setup(FIO_PATH((dir.path() / "out.rbf").string()), c.device, &options, 1, 1, false, 0.0, 0.0, false,
                        false);
        PGMIO_CCF_ADD_FILE_OPTIONS add;
        add.m_create_pgm_bitstream = c.write != 0;
        FIO_PATH path(sof);
        ASSERT_TRUE(setup.add_sof_file(&path, 0, 0, 0, &add));
        for (const MSG_RECORD& r : recorder.records()) ADD_FAILURE() << r.id << " " << r.text;
        PGM_CHAIN_ELEMENT* element = setup.get_element(0, 0, 0);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->get_pr_read_count(), c.read);
        EXPECT_EQ(element->get_cram_non_d4_frame_size(), c.non_d4);
        EXPECT_EQ(element->get_cram_pr_fail_to_write_last_frame(), c.last_frame);
        if (c.write == 0) continue;
        EXPECT_EQ(element->get_pr_write_count(), c.write);

        std::vector<const PGMIO_BIT_VECTOR*> frames;
        ASSERT_NE(element->get_bv_list(0), nullptr);
        for (const PGMIO_BIT_VECTOR* v : *element->get_bv_list(0))
            if (v->get_fbgen_block_type() == 37) frames.push_back(v);
        ASSERT_EQ(frames.size(), c.layout->d.size());
        for (uint32_t k = 0; k < frames.size(); ++k) {
            const unsigned char* bytes = frames[k]->get_base_address();
            const BYTES f(bytes, bytes + frames[k]->get_bit_size() / 8);
            EXPECT_EQ(word_of(f, k == 0 ? 20 : 8) & 0xFu, c.layout->d[k]) << "frame " << k;
        }
    }
    cfg_test_clear();
}

// The frame-header devices' records take partial masked object files with
// every PR mask buffer (the ERAM mask ERAM-sized; the others, the
// initialised-RAM mask among them, of the change mask's size as the
// container holds them) and the image's ERAM area: written by the container
// writer and read back unchanged.
TEST_F(BitgenTest, FrameHeaderDevicesTakePartialMaskedFiles) {
    test_support::TempDir dir;
    for (const auto& [name, layout] : {std::pair{"CALDRITH1", &k_caldrith1}, std::pair{"CALDRITH2", &k_caldrith2}}) {
        SCOPED_TRACE(name);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
        ASSERT_NE(device, nullptr);
        const uint64_t cram_bits = cram_bits_of(*layout);
        const uint32_t eram_bytes = 512 * layout->eram_frame_bytes;
        PGMIO_BITFIELD image("Test creator", cram_bits, false, 0, false, 0, false, 0, false);
        const BYTES cram = random_area(cram_bits, 2);
        std::memcpy(image.get_base_address(), cram.data(), cram.size());
        unsigned char* eram = pgmio_bitfield_alloc(eram_bytes);
        const BYTES eram_pattern = random_area(8ull * eram_bytes, 4);
        std::memcpy(eram, eram_pattern.data(), eram_bytes);
        image.set_eram_data(8 * eram_bytes, eram);

        const uint32_t cram_bytes = uint32_t(cram_bits / 8);
        PGMIO_PR_MASK mask("pr", cram_bytes, eram_bytes);
        unsigned seed = 10;
        const auto filled = [&](uint32_t n) { return new PGMIO_BYTE_VECTOR(random_area(8ull * n, seed++)); };
        mask.set_mask_buffer(filled(cram_bytes));
        mask.set_freeze_high_buffer(filled(cram_bytes));
        mask.set_freeze_ram_high_buffer(filled(cram_bytes));
        mask.set_lutram_high_buffer(filled(cram_bytes));
        mask.set_lutram_prev_high_buffer(filled(cram_bytes));
        mask.set_bidir_high_buffer(filled(cram_bytes));
        mask.set_bidir_low_buffer(filled(cram_bytes));
        mask.set_eram_mask_buffer(filled(eram_bytes));
        mask.set_initialized_block_ram(filled(cram_bytes));

        MSG_RECORDER recorder;
        const FIO_PATH path((dir.path() / (std::string(name) + ".pmsf")).string());
        PGMIO_POFIO writer(device, "pmsf");
        ASSERT_TRUE(writer.write_file(path, &image, name, nullptr, &mask, nullptr, nullptr, 0, false, false, 0));
        PGMIO_POFIO reader(device, "pmsf");
        PGMIO_BITFIELD* read_image = nullptr;
        PGMIO_PR_MASK* read_mask = nullptr;
        ASSERT_TRUE(reader.read_file(path, &read_image, nullptr, &read_mask, nullptr));
        std::unique_ptr<PGMIO_BITFIELD> image_back(read_image);
        std::unique_ptr<PGMIO_PR_MASK> mask_back(read_mask);
        for (const MSG_RECORD& r : recorder.records()) ADD_FAILURE() << r.id << " " << r.text;
        ASSERT_NE(mask_back, nullptr);
        EXPECT_EQ(image_back->get_bit_size(), cram_bits);
        EXPECT_EQ(BYTES(image_back->get_base_address(), image_back->get_base_address() + cram.size()), cram);
        ASSERT_EQ(image_back->get_eram_bit_size(), 8ull * eram_bytes);
        EXPECT_EQ(BYTES(image_back->get_eram_base_address(), image_back->get_eram_base_address() + eram_bytes), eram_pattern);
        const std::pair<const PGMIO_BYTE_VECTOR*, const PGMIO_BYTE_VECTOR*> buffers[] = {
            {mask.get_mask_buffer_ptr(), mask_back->get_mask_buffer_ptr()},
            {mask.get_freeze_high_buffer_ptr(), mask_back->get_freeze_high_buffer_ptr()},
            {mask.get_freeze_ram_high_buffer_ptr(), mask_back->get_freeze_ram_high_buffer_ptr()},
            {mask.get_ram_powerdown_high_buffer_ptr(), mask_back->get_ram_powerdown_high_buffer_ptr()},
            {mask.get_lutram_high_buffer_ptr(), mask_back->get_lutram_high_buffer_ptr()},
            {mask.get_lutram_prev_high_buffer_ptr(), mask_back->get_lutram_prev_high_buffer_ptr()},
            {mask.get_bidir_high_buffer_ptr(), mask_back->get_bidir_high_buffer_ptr()},
            {mask.get_bidir_low_buffer_ptr(), mask_back->get_bidir_low_buffer_ptr()},
            {mask.get_eram_mask_buffer_ptr(), mask_back->get_eram_mask_buffer_ptr()},
            {mask.get_initialized_block_ram_ptr(), mask_back->get_initialized_block_ram_ptr()},
        };
        for (size_t i = 0; i < std::size(buffers); ++i) {
            ASSERT_NE(buffers[i].second, nullptr) << "mask " << i;
            EXPECT_EQ(buffers[i].second->size(), buffers[i].first->size()) << "mask " << i;
            EXPECT_EQ(*buffers[i].second, *buffers[i].first) << "mask " << i;
        }
    }
}

}  // namespace bitgen_test
