// The 20nm fault-injection contents: the frame header word (segment flags,
// lengths, data size, trait and type), the bit translation into the
// doubled-segment layout, the frame templates, the segmented instruction
// components, the test contents, and the frame walk over frames whose
// header words are written by hand, with and without a D4 frame.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fif_test_support.h"
#include "pgmio_fif_contents.h"
#include "progassist/progassist.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace {

using fif_test::BYTES;
using BODY = PGMIO_FIF_CONTENTS::PGMIO_FIF_FRAME_BODY;
using C20 = PGMIO_FIF_CONTENTS_20NM;

uint32_t header_word(uint32_t d, uint32_t f, uint32_t e) { return d | f << 4 | e << 18; }

class Fif20nm : public test_support::SettingsFixture {};

TEST_F(Fif20nm, TheHeaderWordGivesSizeTraitAndType) {
    struct CASE {
        uint32_t d, f, e;
        uint64_t bytes;
        int32_t type;
        uint8_t trait;
    };
    const CASE cases[] = {
        {0, 10, 8, 128, FIF_FRAME_TYPE_NORMAL, 0x00},    // 16 E without flags
        {15, 10, 8, 304, FIF_FRAME_TYPE_D4_FRAME, 0x1F},  // every segment doubled: 4 (6F + 2E)
        {5, 10, 8, 224, FIF_FRAME_TYPE_D4_FRAME, 0x0B},   // first and third: 4 (4F + 2E)
        {2, 3, 1, 4 * (3 * 4 + 1), FIF_FRAME_TYPE_D4_FRAME, 0x05},
        {0, 0x3FFF, 0x3FFF, 16ull * 0x3FFF, FIF_FRAME_TYPE_NORMAL, 0x00},  // the widest fields
    };
    for (const CASE& c : cases) {
        const C20::HEADER_WORD h = C20::decode_header_word(header_word(c.d, c.f, c.e));
        EXPECT_EQ(h.d, c.d);
        EXPECT_EQ(h.f, c.f);
        EXPECT_EQ(h.e, c.e);
        EXPECT_EQ(h.data_bytes(), c.bytes) << c.d << " " << c.f << " " << c.e;
    }
}

TEST_F(Fif20nm, BitsAreTranslatedIntoTheDoubledSegmentLayout) {
    struct CASE {
        uint32_t mask, first, regular, frame_size, bit, result;
    };
    const CASE cases[] = {
        {15, 8, 10, 304, 300, 730},  // segment 1, within 44 -> 90, word 20 + 2
        {15, 8, 10, 304, 0, 2},
        {15, 8, 10, 304, 1, 3},
        {15, 8, 10, 304, 2, 6},
        {1, 8, 10, 4 * (10 * 3 + 16), 300, 32 * 10 + 44},  // segment 1 not doubled: plain offset
    };
    for (const CASE& c : cases)
        EXPECT_EQ(C20::translate_d4_bit(c.mask, c.first, c.regular, c.frame_size, c.bit), c.result) << c.bit;

    const std::string src = std::string(" @ ") + PGMIO_FIF_SOURCE_20NM;
    EXPECT_EQ(fif_test::internal_error_of([] { C20::translate_d4_bit(0, 8, 10, 304, 5); }), "found_seg" + src);
    EXPECT_EQ(fif_test::internal_error_of([] { C20::translate_d4_bit(15, 8, 10, 304, 4 * 256); }), "found_seg" + src);
    EXPECT_EQ(fif_test::internal_error_of([] { C20::translate_d4_bit(15, 8, 10, 300, 300); }),
              "frame_size == ((boundary_dword + remaining_dword) * 4)" + src);
}

TEST_F(Fif20nm, TemplatesComeFromTheFirstFrameOfEachType) {
    C20 c(FIO_PATH("x.fif"), {}, nullptr, 0, FIF_FID_TYPE_FRAME, 4);
    const BODY normal{0, 0, 0, 0, 0, FIF_FRAME_TYPE_NORMAL};
    const BODY d4{1, 0, 0, 0, 0x1F, FIF_FRAME_TYPE_D4_FRAME};
    c.add_frame_template(&normal, 128, 8, 10);
    c.add_frame_template(&d4, 304, 8, 10);
    c.add_frame_template(&d4, 224, 6, 12);  // another D4 frame leaves the template
    c.add_frame_template(&normal, 128, 8, 10);
    const auto& t = c.get_frame_templates();
    ASSERT_EQ(t.size(), 2u);
    const PGMIO_FIF_FRAME_TEMPLATE& n = t.at(FIF_FRAME_TYPE_NORMAL);
    const PGMIO_FIF_FRAME_TEMPLATE& d = t.at(FIF_FRAME_TYPE_D4_FRAME);
    EXPECT_EQ((std::vector<uint32_t>{n.type, n.size, n.segment, n.first_segment_size, n.regular_segment_size}),
              (std::vector<uint32_t>{0, 128, 1, 32, 40}));
    EXPECT_EQ((std::vector<uint32_t>{d.type, d.size, d.segment, d.first_segment_size, d.regular_segment_size}),
              (std::vector<uint32_t>{1, 0, 4, 32, 40}));
    const BODY other{3, 0, 0, 0, 0, FIF_FRAME_TYPE_NORMAL};
    EXPECT_EQ(fif_test::internal_error_of([&] { c.add_frame_template(&other, 144, 9, 10); }),
              std::string("Frame 3 type (0) size in frame template mismatched: current_value=128, new_value=144 @ ") +
                  PGMIO_FIF_SOURCE_20NM);
}

TEST_F(Fif20nm, SegmentedInstructionsCarryThreeWordsBeforeTheirData) {
    const auto components = C20::create_segmented_data_components();
    ASSERT_EQ(components.size(), 12u);
    uint32_t before_data = 0;
    size_t i = 0;
    for (; i < components.size() && components[i].kind != FIF_PR_INST_COMPONENT_DATA; ++i)
        before_data += components[i].size;
    EXPECT_EQ(before_data, 96u);
    ASSERT_LT(i, components.size());
    EXPECT_EQ(components[i].size, FIF_COMPONENT_SIZE_DATA);
    EXPECT_EQ(components.back().kind, FIF_PR_INST_COMPONENT_CRC_16);
}

TEST_F(Fif20nm, TheTestContentsCarryTheirTwoTestBitstreams) {
    cfg_test_set_value("pgmio_test_skip_pof_creator_id", "on");
    C20 c(FIO_PATH("x.fif"), {}, nullptr, 0, FIF_FID_TYPE_FRAME, 8);
    ASSERT_TRUE(c.build_test_contents());
    ASSERT_EQ(c.get_pr_inst_bitstreams().size(), 2u);
    EXPECT_EQ(fif_test::bytes_of(*c.get_pr_inst_bitstreams()[0]), BYTES(13, 0xA4));
    EXPECT_EQ(fif_test::bytes_of(*c.get_pr_inst_bitstreams()[1]), BYTES(26, 0x7A));
    EXPECT_EQ(c.get_pr_inst_bitstreams()[0]->get_type(), PGMIO_FIF_PR_INST_BS);
    EXPECT_EQ(c.get_variant(), 1);
    // PR_INST_FORMAT: 2 static records of 3 bytes, SKIP_RIGHT of 7 + 15,
    // three segmented ones of 7 + 36, the closing byte.
    PGMIO_FIF_BITS writer(&c);
    ASSERT_TRUE(writer.run());
    const size_t format = 13 + 5 + 4;  // after HEADER and DEVICE "TEST"
    EXPECT_EQ(writer.bytes().at(format), FIF_SECTION_PR_INST_FORMAT);
    EXPECT_EQ(fif_test::u32_at(writer.bytes(), format + 1), (6u + 22 + 3 * 43 + 1) * 8);

    // The builders' list (7 fixed instructions, SKIP_RIGHT, three segmented
    // ones) makes a 173-byte section.
    c.pr_insts().clear();
    int32_t id = 0;
    for (int32_t type : {FIF_PR_INST_HEADER_DATA, FIF_PR_INST_HEADER_MODE_SCRUB_DATA, FIF_PR_INST_HEADER_MODE_PR_SETUP,
                         FIF_PR_INST_HEADER_MODE_PR_DATA, FIF_PR_INST_HEADER_BOTTOM_DATA, FIF_PR_INST_SKIP_RIGHT,
                         FIF_PR_INST_LOAD_FIRST_FRAME, FIF_PR_INST_FIRST_DATA, FIF_PR_INST_REGULAR_DATA,
                         FIF_PR_INST_LAST_DATA, FIF_PR_INST_TAIL_DATA}) {
        PGMIO_FIF_PR_INST inst;
        inst.type = type;
        const bool described = type == FIF_PR_INST_SKIP_RIGHT || type == FIF_PR_INST_FIRST_DATA ||
                               type == FIF_PR_INST_REGULAR_DATA || type == FIF_PR_INST_LAST_DATA;
        inst.trait = described ? 0 : 1;
        inst.bitstream_id = described ? -1 : id++;
        if (described) inst.components = c.create_pr_inst_components(type);
        c.pr_insts().push_back(inst);
    }
    c.sections() = {FIF_SECTION_PR_INST_FORMAT};
    PGMIO_FIF_BITS real(&c);
    ASSERT_TRUE(real.run());
    EXPECT_EQ(real.get_byte_count(), 5u + 173);
    PGMIO_FIF_CONTENTS_20NM eight(FIO_PATH("x.fif"), {}, nullptr, 0, FIF_FID_TYPE_FRAME, 7);
    EXPECT_EQ(fif_test::internal_error_of([&] { eight.build_test_contents(); }),
              std::string("get_total_frame_count() == total_frame_count @ ") + PGMIO_FIF_SOURCE_20NM);
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame walk on CALDRITH1, whose generator entry gives E = 8, F = 10 and
// D = 0, 5, 15, 0, 5, 0 for its six CRAM frames.
// ---------------------------------------------------------------------------
#include "bitgen/bitgen.h"
#include "pgmio_pr_bits.h"

namespace fif_contents_20nm_test {

namespace {

constexpr uint32_t k_cram_bits = 6144;
constexpr uint32_t k_frames = 6;
constexpr uint32_t k_frame_bits = 1024;  // the plain frame: 4 x 32 x E

class Fif20nmWalk : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fidq_test_reset();
        m_image.assign(k_cram_bits / 8, 0);
        // Two bits in the first byte of each frame.
        for (uint32_t f = 0; f < k_frames; ++f) m_image[f * k_frame_bits / 8] = static_cast<uint8_t>(0x80 | 1u << f);
        m_setup = std::make_unique<fif_test::ONE_DEVICE_SETUP>((m_dir / "out").string(), "CALDRITH1", k_cram_bits,
                                                               m_image);
        // What the generator's feedback gives the element on a conversion.
        PGM_CHAIN_ELEMENT* element = m_setup->get()->get_device_chain(0, 0).front();
        element->set_pr_read_count(3);
        element->set_pr_write_count(4);
        element->set_cram_non_d4_frame_size(148);
        make_frames();
    }
    void TearDown() override {
        fidq_test_reset();
        SettingsFixture::TearDown();
    }

    // The CRAM frames as the generator makes them, behind a 16-byte lead piece.
    void make_frames() {
        const ZOD_AVOICE* device = fif_test::device("CALDRITH1");
        std::unique_ptr<FBGEN_IGEN> generator(fbgen_get_factory()->create());
        generator->set_family_name(device->get_family_pcf());
        generator->set_device_name(device->get_pcf());
        ASSERT_EQ(generator->initialize(true, false, true, nullptr, 78), 0);
        FBGEN_IBLOCK* block = generator->get_block("CRAM", 0);
        ASSERT_NE(block, nullptr);
        block->load_image_data(0, m_image.data(), k_cram_bits, 0);
        ASSERT_TRUE(generator->generate("CRAM"));
        ASSERT_EQ(block->get_frame_count(), k_frames);
        m_pieces.push_back(fif_test::piece(16, PGMIO_GENERAL_BV_FRAME));
        for (uint32_t i = 0; i < k_frames; ++i) {
            auto frame = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{block->get_frame_bytes(i)} * 8, false,
                                                            PGMIO_CORE_FRAME);
            block->copy_frame(i, frame->get_base_address());
            frame->set_fbgen_block_type(block->get_block_type());
            m_offsets.push_back(m_total);
            m_total += block->get_frame_bytes(i);
            m_pieces.push_back(std::move(frame));
        }
    }
    PGMIO_FIF_CONTENTS::BV_LIST list() const {
        PGMIO_FIF_CONTENTS::BV_LIST l;
        for (auto it = m_pieces.rbegin(); it != m_pieces.rend(); ++it) l.push_back(it->get());
        return l;
    }
    // Identity maps over six frames; EDCRC bit 5 is bitstream bit 300, bit 6
    // has none.
    void preload(const std::vector<uint32_t>& img_to_edcrc) {
        FIDQ_DATABASE db = fif_test::frame_database(k_frames, k_frame_bits, k_frames, k_frame_bits, k_frames, 16);
        for (uint32_t f = 0; f < k_frames; ++f) db.bs_to_img_frame.push_back(f);
        db.img_to_edcrc_frame = img_to_edcrc;
        for (uint32_t k = 0; k < 16; ++k) {
            db.edcrc_to_bs_bit.push_back(k == 5 ? 300 : k == 6 ? FIDQ_ASSISTANT::NONE : k);
            db.edcrc_to_img_bit.push_back(k);
        }
        fidq_test_preload("caldrith1", fidq_database_bytes(db));
    }
    std::unique_ptr<C20> contents() {
        return std::make_unique<C20>(FIO_PATH((m_dir / "out").string()), list(), m_setup->get(), 0,
                                     FIF_FID_TYPE_FRAME);
    }

    test_support::TempDir m_dir;
    BYTES m_image;
    std::unique_ptr<fif_test::ONE_DEVICE_SETUP> m_setup;
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> m_pieces;
    std::vector<uint64_t> m_offsets;  // of each CRAM frame, from the lead piece's end
    uint64_t m_total = 16;
};

TEST_F(Fif20nmWalk, HeaderWordsGiveTheRecordsTemplatesAndTranslatedBitMaps) {
    preload({0, 1, 2, 3, 4, 5});
    auto c = contents();
    ASSERT_TRUE(c->build_frame_bodies());
    const BODY* b = c->get_cram_frame_body();
    const uint8_t traits[k_frames] = {0x00, 0x0B, 0x1F, 0x00, 0x0B, 0x00};
    for (uint32_t e = 0; e < k_frames; ++e) {
        EXPECT_EQ(b[e].index, e);
        EXPECT_EQ(b[e].bs_id, e);
        EXPECT_EQ(b[e].trait, traits[e]) << e;
        EXPECT_EQ(b[e].type, traits[e] == 0 ? FIF_FRAME_TYPE_NORMAL : FIF_FRAME_TYPE_D4_FRAME) << e;
        // Frame 0's header word lies behind the three block-start words.
        EXPECT_EQ(b[e].address, 16 + m_offsets[e] - 16 + (e == 0 ? 24 : 12)) << e;
        EXPECT_NE(b[e].mask_id, FIF_NO_MASK) << e;
    }
    const auto& t = c->get_frame_templates();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t.at(FIF_FRAME_TYPE_NORMAL).size, 128u);
    EXPECT_EQ(t.at(FIF_FRAME_TYPE_D4_FRAME).size, 0u);
    EXPECT_EQ(t.at(FIF_FRAME_TYPE_D4_FRAME).segment, 4u);
    EXPECT_EQ(t.at(FIF_FRAME_TYPE_D4_FRAME).first_segment_size, 32u);
    EXPECT_EQ(t.at(FIF_FRAME_TYPE_D4_FRAME).regular_segment_size, 40u);
    ASSERT_EQ(c->get_edcrc_to_bs_bit().size(), 16u);
    EXPECT_EQ(c->get_edcrc_to_bs_bit()[0], 2u);
    EXPECT_EQ(c->get_edcrc_to_bs_bit()[5], 730u);
    EXPECT_EQ(c->get_edcrc_to_bs_bit()[6], FIDQ_ASSISTANT::NONE);
    EXPECT_EQ(c->get_edcrc_to_img_bit()[6], 6u);
}

TEST_F(Fif20nmWalk, WithoutAD4FrameTheBitMapsStayPlain) {
    preload({0, FIDQ_ASSISTANT::NONE, FIDQ_ASSISTANT::NONE, 1, FIDQ_ASSISTANT::NONE, 2});
    auto c = contents();
    ASSERT_TRUE(c->build_frame_bodies());
    EXPECT_EQ(c->get_frame_templates().size(), 1u);
    EXPECT_EQ(c->get_cram_frame_body()[1].bs_id, 3u);
    EXPECT_EQ(c->get_cram_frame_body()[1].address, m_offsets[3] + 12);
    ASSERT_EQ(c->get_edcrc_to_bs_bit().size(), 16u);
    EXPECT_EQ(c->get_edcrc_to_bs_bit()[5], 300u);
    EXPECT_EQ(c->get_edcrc_to_bs_bit()[0], 0u);
}

TEST_F(Fif20nmWalk, APieceOfAnotherSizeThanTheGeneratorsFrameIsAnInternalError) {
    preload({0, 1, 2, 3, 4, 5});
    auto shorter = fif_test::piece(m_pieces[3]->get_bit_size() / 8 - 4, PGMIO_CORE_FRAME);
    shorter->set_fbgen_block_type(FIF_FBGEN_CRAM_BLOCK_TYPE);
    m_pieces[3] = std::move(shorter);
    auto c = contents();
    EXPECT_EQ(fif_test::internal_error_of([&] { c->build_frame_bodies(); }),
              std::string("bytes == fbgen_cram_block->get_frame_size(bs_frame) @ ") + PGMIO_FIF_SOURCE_20NM);
}

TEST_F(Fif20nmWalk, TheFixedInstructionsAreTheGeneratorFlowsBitstreams) {
    preload({0, 1, 2, 3, 4, 5});
    auto c = contents();
    ASSERT_TRUE(c->build_contents());
    PGMIO_PR_BITS generator(m_setup->get());
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> expected;
    expected.emplace_back(generator.create_header_bitstream_with_fbgen());
    expected.emplace_back(generator.create_header_mode_bitstream_with_fbgen(true, false));
    expected.emplace_back(generator.create_header_mode_bitstream_with_fbgen(false, false));
    expected.emplace_back(generator.create_header_mode_bitstream_with_fbgen(false, true));
    expected.emplace_back(generator.create_header_bottom_bitstream_with_fbgen());
    expected.emplace_back(generator.create_load_first_frame_bitstream());
    expected.emplace_back(generator.create_tail_bitstream());
    fif_test::expect_bitstreams(*c, expected);
    // The instruction records point at them in order.
    EXPECT_EQ(fif_test::bitstream_ids(*c), (std::vector<int32_t>{0, 1, 2, 3, 4, -1, 5, -1, -1, -1, 6}));
}

}  // namespace

}  // namespace fif_contents_20nm_test
