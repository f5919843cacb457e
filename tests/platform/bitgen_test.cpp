// The frame generator stand-in: frames derived by hand from the shipped
// generator descriptions (WENDRAL10GX, W = 32 with ERAM, EMODE and pad blocks;
// CALDRITH, W = 8 without ERAM), the option-bit block read back through the
// conversion engine's option-bit layout, field rules, the mirror generator's
// registration, the feedback record, and the recorder and failure hooks.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitgen/bitgen.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "prefstore/prefstore.h"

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
