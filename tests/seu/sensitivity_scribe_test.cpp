// The scribes on small in-memory definitions: the limits of the frame
// entries (map numbers, 24-bit data positions, data numbers ahead of their
// turn), the tag map of 8-bit tags, the unscaled data offsets of the 6-byte
// entries, compressed writing and the fill of skipped frames. Every
// section written is also accepted by tools/smhcheck.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "pgmio_sensitivity_scribe.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "seu/seu_fixture.h"

namespace sensitivity_scribe_test {

namespace {

using BYTES = std::vector<uint8_t>;

// A grid of `rows` x `cols` bits with column frames: frame f is entry f,
// bit offset k is row k, every frame uses offset map 0 (position k + 1 for
// row k) and its own data number.
std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> columns(uint32_t rows, uint32_t cols) {
    auto* s = new PGMIO_SENSITIVITY_SCHEME;
    s->m_rows = rows;
    s->m_cols = cols;
    auto d = std::make_unique<PGMIO_SENSITIVITY_DEFINITION_PCF>(s);
    d->m_frames = cols;
    d->m_frame_bits = rows;
    std::vector<int32_t> map;
    for (uint32_t k = 0; k < rows; ++k) {
        d->m_bdata_to_boffset.push_back(k);
        map.push_back(int32_t(k + 1));
    }
    d->m_offset_map = {map};
    d->m_offset_map_entries = {rows + 1};
    for (uint32_t f = 0; f < cols; ++f) {
        d->m_badd_to_asd_frame.push_back(f);
        d->m_badd_to_offset_map.push_back(0);
        d->m_badd_to_data_offset.push_back(int32_t(f));
    }
    d->m_sensitivity_data_bytes = cols * ((rows + 1 + 7) / 8);
    return d;
}

// Map data over the grid with `regions` regions numbered 1.., every bit
// sensitive in the regions whose bit is set in `mask_of(row, col)`; the
// combinations are registered in the order given, then finalized.
std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> tagged(uint32_t rows, uint32_t cols, uint32_t regions,
                                                   const std::vector<std::vector<uint32_t>>& mask_of,
                                                   const std::vector<uint32_t>& register_first = {}) {
    auto* asd = new PGMIO_ASD_DATA;
    for (uint32_t r = 0; r < regions; ++r)
        asd->m_asd_masks.push_back(new PGMIO_ASD_MASK(BYTES((rows * cols + 7) / 8, 0xFF), int(r + 1)));
    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> data(pgmio_create_sensitivity_map_data_pcf(asd));
    data->set_dimensions(rows, cols, false);
    EXPECT_EQ(data->allocate_region_maps(cols), regions);
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t col = 0; col < cols; ++col)
            for (uint32_t r = 0; r < regions; ++r)
                if ((mask_of[row][col] >> r) & 1)
                    data->mark_rect_sensitive(r, PGMIO_SENSITIVITY_RECT(int(row), int(col), int(row), int(col)), {},
                                              false);
    for (uint32_t m : register_first) data->register_regions_mask(m);
    EXPECT_TRUE(data->finalize_tags());
    return data;
}

BYTES section(const PGMIO_SENSITIVITY_MAP_DATA& d) {
    return d.get_smh_bytes() ? BYTES(d.get_smh_bytes(), d.get_smh_bytes() + d.get_smh_size()) : BYTES();
}

uint32_t word(const BYTES& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string stop_of(const std::function<void()>& f) { return test_support::internal_error(f); }

// The outside checker accepts the section.
void expect_checked(const BYTES& b) {
    std::string out;
    EXPECT_EQ(seu_fixture::smhcheck(VELLUM_SOURCE_DIR "/tools/smhcheck.py", b, &out), 0) << out;
}

class SensitivityScribe : public test_support::SettingsFixture {};

// 4-byte entries number offset maps up to 254; 6-byte ones up to 65534.
TEST_F(SensitivityScribe, OffsetMapNumbersTheEntriesCanHold) {
    auto data = tagged(1, 1, 1, {{1}});
    struct CASE {
        const char* name;
        bool six;
        int32_t map;
        const char* stop;  // null: written
    };
    const CASE cases[] = {
        {"4-byte, 254", false, 254, nullptr},
        {"4-byte, 255", false, 255, "offset_map < 0xFF"},
        {"6-byte, 65534", true, 65534, nullptr},
        {"6-byte, 65535", true, 65535, "offset_map < 0xFFFF"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = columns(1, 1);
        d->m_offset_map.assign(size_t(c.map) + 1, std::vector<int32_t>{1});
        d->m_offset_map_entries.assign(size_t(c.map) + 1, 2);
        d->m_badd_to_offset_map = {c.map};
        std::unique_ptr<PGMIO_SENSITIVITY_SCRIBE> scribe(
            c.six ? new PGMIO_SENSITIVITY_SCRIBE_2(data.get(), d.get(), 0)
                  : new PGMIO_SENSITIVITY_SCRIBE_1(data.get(), d.get(), 0));
        MSG_RECORDER recorder;
        bool ok = false;
        const std::string stop = stop_of([&] { ok = scribe->write_sensitivity_data(); });
        if (c.stop == nullptr) {
            EXPECT_EQ(stop, "<none>");
            EXPECT_TRUE(ok);
            const BYTES b = section(*data);
            const size_t entry = word(b, 4);
            EXPECT_EQ(c.six ? uint32_t(b[entry] | b[entry + 1] << 8) : uint32_t(b[entry]), uint32_t(c.map));
            expect_checked(b);
        } else {
            EXPECT_EQ(stop, c.stop);
        }
    }
}

// A data block starting at byte 2^24 - 1 of the data section still fits the
// 24-bit position; one at 2^24 posts 18565 (15, regions) and fails.
TEST_F(SensitivityScribe, DataPositionsAbove24BitsAreRefused) {
    auto data = tagged(1, 2, 1, {{1, 1}});
    for (uint32_t first_block : {0xFFFFFFu, 0x1000000u}) {
        SCOPED_TRACE(first_block);
        auto d = columns(1, 2);
        // Frame 0's block is first_block bytes long (its map has 8 x that
        // many entries); frame 1's starts right after it.
        d->m_offset_map = {std::vector<int32_t>{1}, std::vector<int32_t>{1}};
        d->m_offset_map_entries = {8 * first_block, 2};
        d->m_badd_to_offset_map = {0, 1};
        d->m_sensitivity_data_bytes = first_block + 1;
        PGMIO_SENSITIVITY_SCRIBE_1 scribe(data.get(), d.get(), 0);
        MSG_RECORDER recorder;
        const bool fits = first_block < 0x1000000u;
        EXPECT_EQ(scribe.write_sensitivity_data(), fits);
        const std::vector<std::string> lines = test_support::message_lines(recorder);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].substr(0, 8), "I 210109");
        if (fits) {
            const BYTES b = section(*data);
            const size_t entry1 = word(b, 4) + 4;
            EXPECT_EQ(uint32_t(b[entry1 + 1] | b[entry1 + 2] << 8 | b[entry1 + 3] << 16), 0xFFFFFFu);
            expect_checked(b);
        } else {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1], "E 18565 The SEU sensitivity map (.smh) file for the device cannot support more than "
                                "15 groupings for 1 ASD regions in the design. No SMH file will be generated for "
                                "the design.");
        }
    }
}

TEST_F(SensitivityScribe, ADataNumberAheadOfItsTurnStops) {
    auto data = tagged(1, 2, 1, {{1, 1}});
    auto d = columns(1, 2);
    d->m_badd_to_data_offset = {0, 2};
    PGMIO_SENSITIVITY_SCRIBE_1 scribe(data.get(), d.get(), 0);
    EXPECT_EQ(stop_of([&] { scribe.write_sensitivity_data(); }),
              "sensitivity_data_num <= max_sensitivity_data_num_seen");
}

// 16 tags make 8-bit tags and a 512-byte tag map with entries for tags 1 to
// 255 (the unused ones 0) and its last two bytes 0.
TEST_F(SensitivityScribe, EightBitTagsGetA512ByteTagMap) {
    std::vector<uint32_t> first;
    for (uint32_t m = 1; m < 16; ++m) first.push_back(m);
    auto data = tagged(1, 1, 9, {{511}}, first);
    ASSERT_EQ(data->get_bit_tag_size(), 8u);
    auto d = columns(1, 1);
    PGMIO_SENSITIVITY_SCRIBE_1 scribe(data.get(), d.get(), 0);
    ASSERT_TRUE(scribe.write_sensitivity_data());
    const BYTES b = section(*data);
    const size_t tag_map = word(b, 24);
    ASSERT_EQ(b.size(), tag_map + 512);
    for (uint32_t t = 1; t <= 16; ++t)
        EXPECT_EQ(uint32_t(b[tag_map + 2 * (t - 1)] | b[tag_map + 2 * (t - 1) + 1] << 8), data->get_regions_of_tag(t))
            << t;
    EXPECT_EQ(uint32_t(b[tag_map + 30] | b[tag_map + 31] << 8), 0x1FFu);  // tag 16: all nine regions
    EXPECT_EQ(BYTES(b.end() - 2, b.end()), BYTES(2, 0));
    // The one sensitive bit carries tag 16 at position 1 of its block.
    EXPECT_EQ(b[word(b, 12) + 1], 16);
    expect_checked(b);
}

// 6-byte entries keep the data offset unscaled: with 4-bit tags, data
// offset 10 is stored as 10 while the block begins at byte 40.
TEST_F(SensitivityScribe, SixByteEntriesStoreUnscaledOffsets) {
    auto data = tagged(1, 2, 3, {{0, 7}}, {1, 2, 3});
    ASSERT_EQ(data->get_bit_tag_size(), 4u);
    auto d = columns(1, 2);
    d->m_offset_map = {std::vector<int32_t>{1}, std::vector<int32_t>{0}};
    d->m_offset_map_entries = {80, 1};
    d->m_badd_to_offset_map = {0, 1};
    d->m_sensitivity_data_bytes = 11;
    PGMIO_SENSITIVITY_SCRIBE_2 scribe(data.get(), d.get(), 0);
    ASSERT_TRUE(scribe.write_sensitivity_data());
    const BYTES b = section(*data);
    EXPECT_EQ(word(b, 0), 0x16445341u);
    const size_t entry1 = word(b, 4) + 6;
    EXPECT_EQ(uint32_t(b[entry1] | b[entry1 + 1] << 8), 1u);
    EXPECT_EQ(word(b, entry1 + 2), 10u);
    EXPECT_EQ(b[word(b, 12) + 40], 0x04);  // tag 4 at position 0 of frame 1's block
    expect_checked(b);
}

// Compressed writing: unmarked frames with equal blocks share one block
// even under other data numbers; marked frames never share by content.
TEST_F(SensitivityScribe, CompressionSharesEqualUnmarkedBlocks) {
    // Four column frames of two rows, every bit sensitive in region 1;
    // frames 2 and 3 marked.
    auto* asd = new PGMIO_ASD_DATA;
    asd->m_asd_masks.push_back(new PGMIO_ASD_MASK(BYTES(1, 0xFF), 1));
    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> data(pgmio_create_sensitivity_map_data_pcf(asd));
    data->set_dimensions(2, 4, false);
    ASSERT_EQ(data->allocate_region_maps(4), 1u);
    const std::vector<uint32_t> frames = {0, 1, 2, 3};
    data->mark_rect_sensitive(0, PGMIO_SENSITIVITY_RECT(0, 0, 1, 1), frames, false);
    data->mark_rect_sensitive(0, PGMIO_SENSITIVITY_RECT(0, 2, 1, 3), frames, true);
    ASSERT_TRUE(data->finalize_tags());
    auto d = columns(2, 4);
    cfg_test_set_value("pgmio_asd_compress_smh_data", "on");
    PGMIO_SENSITIVITY_SCRIBE_1 scribe(data.get(), d.get(), 0);
    MSG_RECORDER recorder;
    ASSERT_TRUE(scribe.write_sensitivity_data());
    // Blocks of one byte each: frames 0 and 1 share offset 0, frames 2 and
    // 3 get 1 and 2; the data section shrinks from 4 to 4 bytes rounded,
    // the tag map follows it.
    const BYTES b = section(*data);
    const size_t info = word(b, 4);
    std::vector<uint32_t> positions;
    for (size_t f = 0; f < 4; ++f) positions.push_back(uint32_t(b[info + 4 * f + 1]));
    EXPECT_EQ(positions, (std::vector<uint32_t>{0, 0, 1, 2}));
    EXPECT_EQ(word(b, 24), word(b, 12) + 4);
    EXPECT_EQ(b.size(), word(b, 24) + 4u);
    expect_checked(b);
    const std::vector<std::string> lines = test_support::message_lines(recorder);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "I 210109 Advanced SEU Detection data size is " + std::to_string(b.size()) + " bytes");
    EXPECT_EQ(lines[1], "I 11681 Advanced SEU Detection data for the current design is compressed to " +
                            std::to_string(b.size()) + " bytes.");
}

// A skipped frame of a definition that skips frames fills four bytes with
// FF at 4 x (columns - 1 - f); not with row frames.
TEST_F(SensitivityScribe, SkippedFramesFillTheirEntry) {
    auto data = tagged(1, 3, 1, {{1, 1, 1}});
    for (bool rows : {false, true}) {
        SCOPED_TRACE(rows);
        auto d = columns(1, 3);
        d->m_badd_to_asd_frame = {2, 0xFFFFFFFF, 0};
        d->m_badd_to_offset_map = {0, -1, 0};
        d->m_badd_to_data_offset = {0, -1, 1};
        d->m_num_skip_frames = 1;
        d->m_horisontal_frames = rows;
        if (rows) {
            // The same walk over one-row frames: the grid turned.
            d->m_sensitivity_scheme->m_rows = 3;
            d->m_sensitivity_scheme->m_cols = 1;
        }
        PGMIO_SENSITIVITY_SCRIBE_1 scribe(data.get(), d.get(), 0);
        ASSERT_TRUE(scribe.write_sensitivity_data());
        const BYTES b = section(*data);
        const size_t info = word(b, 4);
        EXPECT_EQ(BYTES(b.begin() + long(info) + 4, b.begin() + long(info) + 8),
                  rows ? BYTES(4, 0) : BYTES(4, 0xFF));
        expect_checked(b);
    }
}

}  // namespace

}  // namespace sensitivity_scribe_test
