// The 14nm (sector-based) fault-injection contents on TESKARD1 with a
// hand-written database: a 3 x 2 grid with one hole and two sector types.
// Without valid user sensitivity data the stored masks of the types are
// numbered; with it every grid sector's masks come from the image's design
// bits. The sector map's records (the hole repeats the record before it but
// for its type), and the file those maps make.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fif_test_support.h"
#include "pgmio_fif_contents.h"
#include "pgmio_sensitivity_map_export.h"
#include "progassist/progassist.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace fif_contents_14nm_test {

namespace {

using fif_test::BYTES;
constexpr uint32_t NONE = FIDQ_ASSISTANT::NONE;

FIDQ_SECTOR_TYPE sector_type(uint32_t type, const char* name, uint32_t frames, uint32_t bits, const BYTES& data) {
    FIDQ_SECTOR_TYPE t;
    t.record.index = type;
    t.record.name = name;
    t.record.infos = {type + 1};
    t.record.frame_size = frames;
    t.record.bit_size = bits;
    t.record.bit_size_in_byte = (bits + 7) / 8;
    t.record.frame_data = data;
    return t;
}

// Columns 0-2 by rows 0-1: sectors 0, 1 | 2, hole | 3, 4. Type 0 "alpha":
// 4 frames of 12 bits, stored masks A B A C, bit 11 no CRAM bit, bit 10 in
// flag list 1, bit 9 in flag list 2. Type 1 "beta": 3 frames of 8 bits, all
// 0x5A.
FIDQ_DATABASE database() {
    FIDQ_DATABASE db;
    db.algo_type = 3;
    db.columns = 3;
    db.rows = 2;
    db.cells = {0, 1, 2, NONE, 3, 4};
    FIDQ_SECTOR_TYPE alpha = sector_type(0, "alpha", 4, 12, {0x01, 0x00, 0x02, 0x08, 0x01, 0x00, 0x00, 0x04});
    alpha.non_cram = {11};
    alpha.flag1 = {10};
    alpha.flag2 = {9};
    db.types = {alpha, sector_type(1, "beta", 3, 8, {0x5A, 0x5A, 0x5A})};
    db.sectors = {{0, 1, 0}, {1, 2, 48}, {0, 3, 72}, {1, 4, 120}, {0, 5, 144}};
    return db;
}

// Design bits of sector 0 (base 0, 12 bits a frame): frame 0 bits 0 and 10
// (flag 1), frame 1 bit 0, frame 2 bits 3 and 11 (no CRAM bit), frame 3 bit
// 9 (flag 2); sector 1 (base 48, 8 bits): bit 1 of each frame.
BYTES image() {
    BYTES bytes(24, 0);
    for (uint32_t bit : {0u, 10u, 12u, 27u, 35u, 45u, 49u, 57u, 65u})
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | 1u << (bit % 8));
    return bytes;
}

struct RECORD {
    uint32_t index, type, frames, bits, first_frame, first_bit;
};

BYTES sector_map(const std::vector<RECORD>& records) {
    BYTES map = {2, 3};
    for (const RECORD& r : records) {
        fif_test::le16(map, r.index);
        map.push_back(static_cast<uint8_t>(r.type));
        fif_test::le16(map, r.frames);
        fif_test::le16(map, r.bits);
        fif_test::le32(map, r.first_frame);
        fif_test::le32(map, r.first_bit);
    }
    return map;
}

BYTES u16s(const std::vector<uint32_t>& values) {
    BYTES out;
    for (uint32_t v : values) fif_test::le16(out, v);
    return out;
}

class Fif14nm : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fidq_test_reset();
        fidq_test_preload("tk7", fidq_database_bytes(database()));
        m_setup = std::make_unique<fif_test::ONE_DEVICE_SETUP>((m_dir / "out").string(), "TESKARD1", 192, image());
    }
    void TearDown() override {
        fidq_test_reset();
        SettingsFixture::TearDown();
    }
    std::unique_ptr<PGMIO_FIF_CONTENTS_14NM> contents() {
        return std::make_unique<PGMIO_FIF_CONTENTS_14NM>(FIO_PATH((m_dir / "out").string()),
                                                         PGMIO_FIF_CONTENTS::BV_LIST{}, m_setup->get(), 0x01020304,
                                                         FIF_FID_TYPE_SECTOR);
    }
    static BYTES map_bytes(const PGMIO_FIF_CONTENTS::BV_MAP& map) {
        EXPECT_EQ(map.size(), 1u);
        return map.empty() ? BYTES{} : fif_test::bytes_of(*map.begin()->second);
    }

    test_support::TempDir m_dir;
    std::unique_ptr<fif_test::ONE_DEVICE_SETUP> m_setup;
};

TEST_F(Fif14nm, WithoutSensitivityDataTheTypesStoredMasksAreNumbered) {
    auto c = contents();
    ASSERT_TRUE(c->build_contents());
    EXPECT_EQ(c->get_variant(), 1);
    EXPECT_EQ(c->get_sections(), (std::vector<int32_t>{0, 1, 2, 11, 12, 13}));
    EXPECT_EQ(map_bytes(c->get_frame_mask_map()), u16s({0, 1, 0, 2, 0, 0, 0}));
    EXPECT_EQ(map_bytes(c->get_bit_mask_map()), (BYTES{0x01, 0x00, 0x02, 0x08, 0x00, 0x04, 0x5A}));
    EXPECT_EQ(c->count_unique_frames(0), 3u);
    EXPECT_EQ(c->count_unique_frames(1), 1u);
    EXPECT_EQ(c->count_unique_frames(7), 0u);
    EXPECT_EQ(c->count_frames_by_type(), 7u);
    EXPECT_EQ(c->count_frames_by_grid(), 18u);
    // 2 + 6 x 15 bytes; offsets count from the map's first byte with the two
    // following heads: frames at 92 + 5, masks at 92 + 14 + 10.
    const BYTES map = map_bytes(c->get_sector_mask_map());
    ASSERT_EQ(map.size(), 92u);
    EXPECT_EQ(map, sector_map({{0, 0, 4, 12, 97, 116},
                               {1, 1, 3, 8, 105, 122},
                               {2, 0, 4, 12, 97, 116},
                               {2, 255, 4, 12, 97, 116},  // the hole repeats the record before it
                               {3, 1, 3, 8, 105, 122},
                               {4, 0, 4, 12, 97, 116}}));
}

TEST_F(Fif14nm, ValidSensitivityDataWalksTheGridByDesignBits) {
    BYTES smh(32, 0);
    for (int i = 0; i < 4; ++i) smh[i] = static_cast<uint8_t>(0x12445341u >> (8 * i));
    smh[28] = 0x77;  // the 14nm image CRC handed over is 0: any CRC passes
    ASSERT_TRUE(pgmio_write_smh_hex_file(FIO_PATH((m_dir / "user.smh").string()), smh.data(), 32));
    cfg_test_set_value("user_defined_fif_smh_file", (m_dir / "user.smh").string());
    auto c = contents();
    ASSERT_TRUE(c->get_fidq_assistant()->is_valid_smh());
    ASSERT_TRUE(c->build_contents());
    // Sector 0: frames 0 and 1 share bit 0 (bit 10 has flag 1), frame 2 has
    // bit 3 (bit 11 is no CRAM bit), frame 3 nothing (bit 9 has flag 2).
    EXPECT_EQ(map_bytes(c->get_frame_mask_map()), u16s({0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(map_bytes(c->get_bit_mask_map()),
              (BYTES{0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(c->is_design_bit(0, 0, 0));
    EXPECT_FALSE(c->is_design_bit(0, 0, 10));
    EXPECT_FALSE(c->is_design_bit(0, 2, 11));
    EXPECT_FALSE(c->is_design_bit(0, 3, 9));
    EXPECT_FALSE(c->is_design_bit(0, 0, 1));
    EXPECT_EQ(map_bytes(c->get_sector_mask_map()), sector_map({{0, 0, 4, 12, 97, 138},
                                                               {1, 1, 3, 8, 105, 144},
                                                               {2, 0, 4, 12, 111, 145},
                                                               {2, 255, 4, 12, 111, 145},
                                                               {3, 1, 3, 8, 119, 147},
                                                               {4, 0, 4, 12, 125, 148}}));
}

TEST_F(Fif14nm, TheFileCarriesFileOffsetsAndNoEndByte) {
    cfg_test_set_value("pgmio_test_skip_pof_creator_id", "on");
    auto c = contents();
    ASSERT_TRUE(c->build_contents());
    ASSERT_TRUE(c->write_fif_and_dump());
    const BYTES file = test_support::read_bytes(m_dir / "out.fif");
    const uint32_t data = 13 + 5 + 8 + 5;  // HEADER, DEVICE "TESKARD1", the sector map's head
    EXPECT_EQ(file[5], 10) << "sector based";
    ASSERT_EQ(file.size(), data + 92 + 5 + 14 + 5 + 7);
    EXPECT_EQ(file.back(), 0x5A) << "no end byte";
    EXPECT_EQ(fif_test::u32_at(file, data + 2 + 7), data + 97);
    EXPECT_EQ(file.at(data + 92), FIF_SECTION_FRAME_MASK_MAP);
    EXPECT_EQ(fif_test::u32_at(file, data + 2 + 11), data + 116);
    EXPECT_EQ(file.at(data + 92 + 5 + 14), FIF_SECTION_BIT_MASK_MAP);
}

TEST_F(Fif14nm, FrameCountsPastTheSixteenBitFieldAreInternalErrors) {
    FIDQ_DATABASE db = database();
    db.types[1] = sector_type(1, "wide", 0x10000, 8, BYTES(0x10000, 0));
    fidq_test_preload("tk7", fidq_database_bytes(db));
    auto c = contents();
    EXPECT_EQ(fif_test::internal_error_of([&] { c->build_contents(); }),
              std::string("frame_size <= 0xFFFF @ ") + PGMIO_FIF_SOURCE_14NM);
}

}  // namespace

}  // namespace fif_contents_14nm_test
