// The fault-injection contents on a 28nm device with a hand-written
// database: the POF id handed to the assistant, the frame walk over a
// hand-built frame list (addresses, unmapped frames, kinds, templates), the
// mask store (shared ids, all-zero masks, first-appearance order), the bit
// maps, an unreached EDCRC frame, the user's sensitivity file, the debug
// dump, and the internal errors of broken invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fif_test_support.h"
#include "pgmio_fif_contents.h"
#include "pgmio_pr_bits.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"
#include "progassist/progassist.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace fif_contents_test {

namespace {

using fif_test::BYTES;
using BODY = PGMIO_FIF_CONTENTS::PGMIO_FIF_FRAME_BODY;
constexpr uint32_t NONE = FIDQ_ASSISTANT::NONE;

// The database: 6 bitstream CRAM frames, 5 image and 5 EDCRC frames of 16
// bits. Bitstream frames 2 and 5 reach no EDCRC frame (2 has no image frame,
// 5's image frame 4 has no EDCRC frame), so EDCRC frame 4 is never reached.
// EDCRC bit k is bit 31 - k of the bitstream frame (bit 7 has none) and bit
// k of the image frame; bit 15 is no CRAM bit, bit 14 is insensitive with
// valid sensitivity data.
FIDQ_DATABASE database() {
    FIDQ_DATABASE db = fif_test::frame_database(5, 16, 6, 32, 5, 16);
    db.bs_to_img_frame = {0, 1, NONE, 2, 3, 4};
    db.img_to_edcrc_frame = {3, 0, 1, 2, NONE};
    for (uint32_t k = 0; k < 16; ++k) {
        db.edcrc_to_bs_bit.push_back(k == 7 ? NONE : 31 - k);
        db.edcrc_to_img_bit.push_back(k);
    }
    db.non_cram = {15};
    db.insensitive = {14};
    return db;
}

// Image frames (16 bits each): 0 and 2 bits 0, 1 (mask A); 1 only the
// non-CRAM bit 15 (no mask); 3 bits 3 and 14 (mask B); 4 bit 2.
BYTES image() { return {0x03, 0x00, 0x00, 0x80, 0x03, 0x00, 0x08, 0x40, 0x04, 0x00}; }

class FifContents : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fidq_test_reset();
        fidq_test_preload("synprorm", fidq_database_bytes(database()));
        m_setup = std::make_unique<fif_test::ONE_DEVICE_SETUP>((m_dir / "out").string(), "SYNPRORM", 80, image());
    }
    void TearDown() override {
        fidq_test_reset();
        SettingsFixture::TearDown();
    }

    // The frame list in walk order (the contents walk it back to front).
    PGMIO_FIF_CONTENTS::BV_LIST frame_list() {
        m_pieces.clear();
        auto add = [&](size_t bytes, PGMIO_BIT_VECTOR_TYPE kind) { m_pieces.push_back(fif_test::piece(bytes, kind)); };
        add(12, PGMIO_GENERAL_BV_FRAME);  // offset 0
        add(20, PGMIO_CORE_FRAME);        // 12: bitstream frame 0 -> EDCRC 3
        add(28, PGMIO_CORE_D4_FRAME);     // 32: 1 -> EDCRC 0
        add(20, PGMIO_CORE_FRAME);        // 60: 2, unmapped
        add(8, PGMIO_POSTAMBLE);          // 80: no CRAM frame
        add(20, PGMIO_CORE_FRAME);        // 88: 3 -> EDCRC 1
        add(28, PGMIO_CORE_D4_FRAME);     // 108: 4 -> EDCRC 2
        add(20, PGMIO_CORE_FRAME);        // 136: 5, unmapped
        PGMIO_FIF_CONTENTS::BV_LIST list;
        for (auto it = m_pieces.rbegin(); it != m_pieces.rend(); ++it) list.push_back(it->get());
        return list;
    }

    std::unique_ptr<PGMIO_FIF_CONTENTS_28NM> contents() {
        return std::make_unique<PGMIO_FIF_CONTENTS_28NM>(FIO_PATH((m_dir / "out").string()), frame_list(),
                                                         m_setup->get(), 0xCAFEF00D, FIF_FID_TYPE_FRAME);
    }

    test_support::TempDir m_dir;
    std::unique_ptr<fif_test::ONE_DEVICE_SETUP> m_setup;
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> m_pieces;
};

void expect_body(const BODY& b, const BODY& e, const char* what) {
    EXPECT_EQ(b.index, e.index) << what;
    EXPECT_EQ(b.address, e.address) << what;
    EXPECT_EQ(b.bs_id, e.bs_id) << what;
    EXPECT_EQ(b.mask_id, e.mask_id) << what;
    EXPECT_EQ(b.trait, e.trait) << what;
    EXPECT_EQ(b.type, e.type) << what;
}

TEST_F(FifContents, TheFrameWalkFillsOneRecordPerReachedEdcrcFrame) {
    auto c = contents();
    ASSERT_TRUE(c->build_frame_bodies());
    const BODY* bodies = c->get_cram_frame_body();
    ASSERT_EQ(c->get_total_frame_count(), 5u);
    // index, address = offset + 4, bitstream frame (unmapped ones counted),
    // mask id, trait and type 1 for the D4 pieces.
    expect_body(bodies[3], {3, 16, 0, 0, 0, FIF_FRAME_TYPE_NORMAL}, "EDCRC 3");
    expect_body(bodies[0], {0, 36, 1, FIF_NO_MASK, 1, FIF_FRAME_TYPE_D4_FRAME}, "EDCRC 0, only a non-CRAM bit");
    expect_body(bodies[1], {1, 92, 3, 0, 0, FIF_FRAME_TYPE_NORMAL}, "EDCRC 1, the same bits as EDCRC 3");
    expect_body(bodies[2], {2, 112, 4, 1, 1, FIF_FRAME_TYPE_D4_FRAME}, "EDCRC 2");
    expect_body(c->frame_body_or_zero(4), {0, 0, 0, 0, 0, FIF_FRAME_TYPE_NORMAL}, "EDCRC 4, never reached: zeroed");

    // One template per type: the piece's bytes - 8.
    const auto& templates = c->get_frame_templates();
    ASSERT_EQ(templates.size(), 2u);
    EXPECT_EQ(templates.at(FIF_FRAME_TYPE_NORMAL).size, 12u);
    EXPECT_EQ(templates.at(FIF_FRAME_TYPE_D4_FRAME).size, 20u);
    EXPECT_EQ(templates.at(FIF_FRAME_TYPE_D4_FRAME).segment, 1u);

    // Two masks in first-appearance order; the non-CRAM bit is left out.
    ASSERT_EQ(c->get_frame_masks().size(), 2u);
    EXPECT_EQ(fif_test::bytes_of(*c->get_frame_masks()[0]), (BYTES{0x03, 0x00}));
    EXPECT_EQ(fif_test::bytes_of(*c->get_frame_masks()[1]), (BYTES{0x08, 0x40}));
    EXPECT_EQ(c->get_frame_masks()[0]->get_type(), PGMIO_FIF_FRAME_MASK_BS);

    // The bit maps: one EDCRC frame's worth, filled once.
    ASSERT_EQ(c->get_edcrc_to_bs_bit().size(), 16u);
    EXPECT_EQ(c->get_edcrc_to_bs_bit()[0], 31u);
    EXPECT_EQ(c->get_edcrc_to_bs_bit()[7], NONE);
    ASSERT_EQ(c->get_edcrc_to_img_bit().size(), 16u);
    EXPECT_EQ(c->get_edcrc_to_img_bit()[9], 9u);
}

TEST_F(FifContents, TheFixedInstructionsAreTheDirectFlowsBitstreams) {
    auto c = contents();
    ASSERT_TRUE(c->build_contents());
    PGMIO_PR_BITS generator(m_setup->get());
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> expected;
    expected.emplace_back(generator.create_header_bitstream());
    expected.emplace_back(generator.create_load_first_frame_bitstream());
    expected.emplace_back(generator.create_tail_bitstream());
    fif_test::expect_bitstreams(*c, expected);
    EXPECT_EQ(fif_test::bitstream_ids(*c), (std::vector<int32_t>{0, -1, 1, -1, 2}));
    EXPECT_EQ(c->get_pr_insts()[3].components.size(), 4u);
    EXPECT_EQ(c->get_sections().front(), FIF_SECTION_RELEASE);
    EXPECT_EQ(c->get_sections().back(), FIF_SECTION_END);
}

// With a PR id in the image the direct flow's header announces it; the
// contents carry the same three bitstreams as the direct flow's builders
// on that setup, and the header differs from the one without the id.
TEST_F(FifContents, WithAPrIdTheFixedInstructionsAreStillTheDirectFlowsBitstreams) {
    constexpr uint32_t k_id = 0x5EC0DE17;
    fif_test::ONE_DEVICE_SETUP with_id((m_dir / "out").string(), "SYNPRORM", 80, image(), 1, k_id);
    PGMIO_FIF_CONTENTS_28NM c(FIO_PATH((m_dir / "out").string()), frame_list(), with_id.get(), 0xCAFEF00D,
                              FIF_FID_TYPE_FRAME);
    ASSERT_TRUE(c.build_contents());
    PGMIO_PR_BITS generator(with_id.get());
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> expected;
    expected.emplace_back(generator.create_header_bitstream());
    expected.emplace_back(generator.create_load_first_frame_bitstream());
    expected.emplace_back(generator.create_tail_bitstream());
    fif_test::expect_bitstreams(c, expected);

    auto plain = contents();
    ASSERT_TRUE(plain->build_contents());
    const BYTES header = fif_test::bytes_of(*c.get_pr_inst_bitstreams()[0]);
    EXPECT_NE(header, fif_test::bytes_of(*plain->get_pr_inst_bitstreams()[0]));
    // The id word is in the header (little-endian).
    const BYTES id = {0x17, 0xDE, 0xC0, 0x5E};
    EXPECT_NE(std::search(header.begin(), header.end(), id.begin(), id.end()), header.end());
    // The other two do not depend on the id.
    EXPECT_EQ(fif_test::bytes_of(*c.get_pr_inst_bitstreams()[1]),
              fif_test::bytes_of(*plain->get_pr_inst_bitstreams()[1]));
    EXPECT_EQ(fif_test::bytes_of(*c.get_pr_inst_bitstreams()[2]),
              fif_test::bytes_of(*plain->get_pr_inst_bitstreams()[2]));
}

TEST_F(FifContents, AFrameSizeClashIsAnInternalError) {
    auto db = database();
    db.img_to_edcrc_frame = {3, 0, 1, 2, 4};  // bitstream frame 5 now reaches EDCRC 4
    fidq_test_preload("synprorm", fidq_database_bytes(db));
    PGMIO_FIF_CONTENTS::BV_LIST list = frame_list();
    m_pieces.back() = fif_test::piece(24, PGMIO_CORE_FRAME);
    list.front() = m_pieces.back().get();
    PGMIO_FIF_CONTENTS_28NM c(FIO_PATH((m_dir / "out").string()), list, m_setup->get(), 0, FIF_FID_TYPE_FRAME);
    EXPECT_EQ(fif_test::internal_error_of([&] { c.build_frame_bodies(); }),
              std::string("Frame size in frame template mismatched: current_value=12, new_value=16 @ ") +
                  PGMIO_FIF_SOURCE_28NM);
}

// The body of the first section `id` of a file (heads walked from the start).
BYTES section_body(const BYTES& file, uint8_t id) {
    for (size_t at = 0; at + 5 <= file.size();) {
        const size_t length = fif_test::u32_at(file, at + 1) / 8;
        if (file[at] == id) return BYTES(file.begin() + long(at + 5), file.begin() + long(at + 5 + length));
        at += 5 + length;
    }
    ADD_FAILURE() << "no section " << int(id);
    return {};
}

// The frame records are held only up to the last EDCRC frame an image frame
// reaches: a database stating a count near 2^32 is refused (the frame-body
// section cannot carry it) before anything is allocated per stated frame,
// and a large count the section carries keeps the frames reached, the file
// writing the rest as zeroed records.
TEST_F(FifContents, AStatedFrameCountCostsOnlyTheFramesReached) {
    cfg_test_set_value("pgmio_test_skip_pof_creator_id", "on");
    struct CASE {
        const char* name;
        uint32_t stated;
        std::vector<uint32_t> img_to_edcrc;
        bool refused;
        uint32_t kept;  // records held
    } cases[] = {
        {"2^32 - 1 stated, EDCRC 0-3 reached", 0xFFFFFFFFu, {3, 0, 1, 2, NONE}, true, 0},
        {"2^32 - 16 stated, the last but one reached", 0xFFFFFFF0u, {3, 0, 1, 2, 0xFFFFFFEEu}, true, 0},
        {"one more than the section carries", FIF_MAX_FRAME_BODIES + 1, {3, 0, 1, 2, NONE}, true, 0},
        {"the most the section carries", FIF_MAX_FRAME_BODIES, {3, 0, 1, 2, NONE}, false, 4},
        {"1000 stated", 1000, {3, 0, 1, 2, NONE}, false, 4},
        {"5 stated, EDCRC 4 unreached", 5, {3, 0, 1, 2, NONE}, false, 4},
    };
    for (const CASE& k : cases) {
        SCOPED_TRACE(k.name);
        FIDQ_DATABASE db = database();
        db.sizes.edcrc_frame_size = k.stated;
        db.img_to_edcrc_frame = k.img_to_edcrc;
        fidq_test_reset();
        fidq_test_preload("synprorm", fidq_database_bytes(db));
        auto c = contents();
        EXPECT_EQ(c->get_total_frame_count(), k.stated);
        EXPECT_EQ(c->get_cram_frame_body_count(), k.kept);
        MSG_RECORDER recorder;
        if (k.refused) {
            EXPECT_FALSE(c->build_contents());
            fif_test::expect_single(recorder, MSG_SEVERITY::ERROR, 20398,
                                    "Failed to create FIF file " + (m_dir / "out.fif").string() +
                                        ". The device's fault-injection database states " +
                                        std::to_string(k.stated) + " EDCRC frames; the file holds at most 59652323.");
            EXPECT_TRUE(fif_test::files_in(m_dir.path()).empty());
            continue;
        }
        ASSERT_TRUE(c->build_frame_bodies());
        EXPECT_TRUE(recorder.records().empty());
        expect_body(c->frame_body_or_zero(2), {2, 112, 4, 1, 1, FIF_FRAME_TYPE_D4_FRAME}, "EDCRC 2");
        expect_body(c->frame_body_or_zero(k.stated - 1), {0, 0, 0, 0, 0, FIF_FRAME_TYPE_NORMAL}, "the last, zeroed");
        if (k.stated > 1000) continue;  // the file itself would be half a gigabyte
        // Written: one 9-byte record per stated frame, the unreached zeroed.
        auto w = contents();
        ASSERT_TRUE(w->build_contents());
        ASSERT_TRUE(w->write_fif_and_dump());
        const BYTES body = section_body(test_support::read_bytes(m_dir / "out.fif"), FIF_SECTION_CRAM_FRAME_BODY);
        ASSERT_EQ(body.size(), 9u * k.stated);
        // EDCRC 2: trait 1, address 112, mask 1, bitstream frame 4.
        EXPECT_EQ(BYTES(body.begin() + 18, body.begin() + 27), (BYTES{1, 112, 0, 0, 0, 1, 0, 4, 0}));
        EXPECT_EQ(BYTES(body.begin() + 36, body.end()), BYTES(body.size() - 36, 0));
        std::filesystem::remove(m_dir / "out.fif");
    }
}

TEST_F(FifContents, TheMaskStoreKeepsEachDistinctMaskOnce) {
    PGMIO_FIF_CONTENTS store(FIO_PATH("x.fif"), {}, nullptr, 0, FIF_FID_TYPE_FRAME, 0);
    const BYTES a = {0x01, 0x80}, b = {0x02, 0x00}, c = {0x04, 0x00};
    std::vector<int32_t> ids;
    for (const BYTES& m : {a, b, a, c}) ids.push_back(store.store_frame_mask(fif_test::vector_of(m)));
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 0, 2}));
    // Equal bytes under another bit count are another mask.
    EXPECT_EQ(store.store_frame_mask(fif_test::vector_of({0x01, 0x80, 0x00})), 3);
    EXPECT_EQ(store.find_mask(fif_test::vector_of({0x01, 0x80, 0x00}).get()), 3);
    EXPECT_EQ(store.find_mask(fif_test::vector_of({0x01, 0x81}).get()), -1);
    // An all-zero mask is no mask and is not stored.
    EXPECT_EQ(store.store_frame_mask(fif_test::vector_of({0x00, 0x00})), FIF_NO_MASK);
    EXPECT_EQ(store.get_frame_masks().size(), 4u);
}

TEST_F(FifContents, TheAssistantGetsThePofIdOfTheFamilyRule) {
    auto c = contents();
    const auto constructions = fidq_test_constructions();
    ASSERT_EQ(constructions.size(), 1u);
    EXPECT_EQ(constructions[0].first, "synprorm");
    EXPECT_EQ(constructions[0].second, fif_test::device("SYNPRORM")->get_pof_id());

    struct CASE {
        const char* device;
        uint16_t pof_id;  // 0xFFFF: the device's own
    };
    for (const CASE& k : {CASE{"SYNPRORM", 0xFFFF}, CASE{"SYNPRORMGZ", 0xFFFF}, CASE{"SYNPRWDV", 0xFFFF},
                          CASE{"SYNPRDRV", 0xFFFF}, CASE{"SYNPRW10", 0xFFFF}, CASE{"CALDRITH5ES", 0xFFFF},
                          CASE{"CALDRITH5ES2", 0xFFFF}, CASE{"CALDRITH1", 5}, CASE{"TESKARD1", 0}}) {
        const ZOD_AVOICE* d = fif_test::device(k.device);
        ASSERT_NE(d, nullptr) << k.device;
        uint16_t id = 0xABCD;
        ASSERT_TRUE(PGMIO_FIF_CONTENTS::pof_id_for(d, id)) << k.device;
        EXPECT_EQ(id, k.pof_id == 0xFFFF ? d->get_pof_id() : k.pof_id) << k.device;
    }
    uint16_t id = 0;
    EXPECT_FALSE(PGMIO_FIF_CONTENTS::pof_id_for(fif_test::device("ORMANDIIGZD1"), id));
}

// The CRC of the image, computed by an independent implementation.
uint32_t python_crc(const BYTES& image) {
    std::string hex;
    for (uint8_t b : image) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    int status = 0;
    const std::string out = test_support::command_output(
        "/usr/bin/python3 -c \"import crcmod; f = crcmod.mkCrcFun(0x1F4ACFB13, initCrc=0, rev=True, xorOut=0); "
        "print(f(bytes.fromhex('" + hex + "')))\"",
        status);
    EXPECT_EQ(status, 0);
    return static_cast<uint32_t>(std::stoul(out));
}

TEST_F(FifContents, AUserSensitivityFileNarrowsTheMasks) {
    // A valid file: magic, the image's CRC at byte 28.
    BYTES smh(40, 0);
    const uint32_t crc = python_crc(image());
    for (int i = 0; i < 4; ++i) {
        smh[i] = static_cast<uint8_t>(0x12445341u >> (8 * i));
        smh[28 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    ASSERT_TRUE(pgmio_write_smh_hex_file(FIO_PATH((m_dir / "user.smh").string()), smh.data(), 40));
    cfg_test_set_value("user_defined_fif_smh_file", (m_dir / "user.smh").string());
    auto c = contents();
    ASSERT_TRUE(c->get_fidq_assistant()->is_valid_smh());
    ASSERT_TRUE(c->build_frame_bodies());
    ASSERT_EQ(c->get_frame_masks().size(), 2u);
    EXPECT_EQ(fif_test::bytes_of(*c->get_frame_masks()[1]), (BYTES{0x08, 0x00})) << "bit 14 is insensitive";

    // A file whose CRC is another image's is traced, and the masks stay.
    smh[28] ^= 1;
    ASSERT_TRUE(pgmio_write_smh_hex_file(FIO_PATH((m_dir / "user.smh").string()), smh.data(), 40));
    MSG_RECORDER recorder;
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(2));
    auto other = contents();
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(0));
    EXPECT_FALSE(other->get_fidq_assistant()->is_valid_smh());
    bool traced = false;
    for (const MSG_DEBUG_RECORD& r : recorder.debug_records())
        traced = traced || r.text == "FIF_DEBUG: smh returns error              = 3";
    EXPECT_TRUE(traced);
    EXPECT_TRUE(recorder.records().empty());
}

TEST_F(FifContents, TheDumpShowsTheNineBlocks) {
    cfg_test_set_value("pgmio_fif_dump", "on");
    cfg_test_set_value("pgmio_test_skip_pof_creator_id", "on");
    PGMIO_FIF_CONTENTS_28NM c(FIO_PATH((m_dir / "d.rbf").string()), {}, nullptr, 0, FIF_FID_TYPE_FRAME, 5);
    ASSERT_TRUE(c.build_test_contents());
    c.pr_insts()[1].components.push_back({FIF_PR_INST_COMPONENT_END, 0});
    c.general_info_types().push_back(FIF_GENERAL_INFO_END);
    c.edcrc_to_bs_bit().resize(3);
    c.edcrc_to_img_bit().resize(2);  // the third bit has no image entry
    c.pgmio_fif_dump_contents();
    const std::string stars = "**************************************\n";
    auto block = [&](const std::string& heading) { return stars + heading + "\n" + stars; };
    const std::string golden =
        block(";; General") + "File path      : " + (m_dir / "d.rbf").string() + "\nDevice         : \n\n" +
        block(";; FIF sections") +
        "\tHEADER\n\tDEVICE\n\tPR_INST_FORMAT\n\tPR_INST_BITSTREAM_MAP\n\tCRAM_FRAME_MASK_MAP\n"
        "\tCRAM_FRAME_GENERAL_INFO\n\tCRAM_FRAME_INDEX_MAP\n\tCRAM_FRAME_BODY\n\tPR_INST_BITSTREAM\n"
        "\tCRAM_FRAME_MASK\n\tEND\n\n" +
        block(";; FIF PR instructions") +
        "\tTEST\n\t\ttrait        => 0x01\n\t\tbitstream_id => 0\n\t\topcode       => 0x00000aa4\n"
        "\t\tComponents   => \n"
        "\tSKIP_RIGHT\n\t\ttrait        => 0x00\n\t\tbitstream_id => -\n\t\topcode       => 0x0000ad34\n"
        "\t\tComponents   => OPCODE(32) FRAME_COUNT(32) FILLER_0(16) CRC_16(16) FILLER_0(32768) END\n"
        "\tTEST\n\t\ttrait        => 0x01\n\t\tbitstream_id => 1\n\t\topcode       => 0x00000b63\n"
        "\t\tComponents   => \n"
        "\tDATA\n\t\ttrait        => 0x00\n\t\tbitstream_id => -\n\t\topcode       => 0x0001a1c6\n"
        "\t\tComponents   => OPCODE(32) DATA(16384) FILLER_0(16) CRC_16(16) \n"
        "\tTEST\n\t\ttrait        => 0x01\n\t\tbitstream_id => 2\n\t\topcode       => 0x00001c7a\n"
        "\t\tComponents   => \n\n" +
        block(";; FIF PR instruction bitstreams") +
        "\tbitstream[0] : bit_size(80)\n\tbitstream[1] : bit_size(88)\n\tbitstream[2] : bit_size(224)\n\n" +
        block(";; FIF cram frame general info types") + "\tSIZE \n\tEND\n\n" +
        block(";; FIF cram frame templates") +
        "\tframe_type[NORMAL] : size(24)\tsegment(1)\tfirst_segment_size(0)\tregular_segment_size(0)\n"
        "\tframe_type[D4_FRAME] : size(36)\tsegment(1)\tfirst_segment_size(0)\tregular_segment_size(0)\n\n" +
        block(";; FIF cram frame body") +
        "\tTotal Frame Count : 5\n"
        "\tframe[0    ] : type(NORMAL) \ttrait(0x00) \taddress(0x00000104) \tbs_id(0) \tmask_id(0) \n"
        "\tframe[1    ] : type(D4_FRAME) \ttrait(0x01) \taddress(0x00000124) \tbs_id(1) \tmask_id(1) \n"
        "\tframe[2    ] : type(NORMAL) \ttrait(0x00) \taddress(0x00000150) \tbs_id(2) \tmask_id(-) \n"
        "\tframe[3    ] : type(NORMAL) \ttrait(0x00) \taddress(0x00000170) \tbs_id(4) \tmask_id(2) \n"
        "\tframe[4    ] : type(D4_FRAME) \ttrait(0x01) \taddress(0x00000190) \tbs_id(5) \tmask_id(0) \n\n" +
        block(";; FIF cram frame mask") +
        "\tTotal Mask Count : 3\n\tmask[0    ] : bit_size(192)\n\tmask[1    ] : bit_size(192)\n"
        "\tmask[2    ] : bit_size(192)\n\n" +
        block(";; FIF edcrc to bs bit index mapping (internal use only)") +
        "\tEDCRC : BS    : IMG\n\t0     : 191   : 0    \n\t1     : 190   : 1    \n\t2     : 189   : -\n\n";
    EXPECT_EQ(test_support::read_text(m_dir / "d.fif.dump.txt"), golden);
}

TEST_F(FifContents, BrokenInvariantsAreInternalErrorsOfTheirSource) {
    const std::string contents_src = std::string(" @ ") + PGMIO_FIF_SOURCE_CONTENTS;
    // A setup of two devices reaching the contents (the entry refuses it first).
    fif_test::ONE_DEVICE_SETUP two((m_dir / "out").string(), "SYNPRORM", 80, image(), 2);
    EXPECT_EQ(fif_test::internal_error_of([&] {
                  PGMIO_FIF_CONTENTS_28NM c(FIO_PATH("x"), {}, two.get(), 0, FIF_FID_TYPE_FRAME);
              }),
              "chain.size() == 1" + contents_src);
    EXPECT_EQ(fif_test::internal_error_of([&] {
                  PGMIO_FIF_CONTENTS_28NM c(FIO_PATH("x"), {}, static_cast<PGMIO_CCF*>(nullptr), 0,
                                            FIF_FID_TYPE_FRAME);
              }),
              "ccf_options != NULL" + contents_src);
    // The test contents need their frame count.
    PGMIO_FIF_CONTENTS_28NM four(FIO_PATH("x"), {}, nullptr, 0, FIF_FID_TYPE_FRAME, 4);
    EXPECT_EQ(fif_test::internal_error_of([&] { four.build_test_contents(); }),
              std::string("get_total_frame_count() == total_frame_count @ ") + PGMIO_FIF_SOURCE_28NM);
    // A database refused by the assistant.
    fidq_test_fail_call("load", 1);
    EXPECT_EQ(fif_test::internal_error_of([&] { contents(); }), "fid != NULL" + contents_src);
}

}  // namespace

}  // namespace fif_contents_test
