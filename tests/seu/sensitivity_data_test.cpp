// The sensitivity map data's working parts on in-memory regions: which
// regions get sensitivity maps, tags of region combinations and their width,
// the tag of a bit and the regions of a tag, the rectangle walks and the
// word-wise tags of whole frames against bit-by-bit references, the
// statistics messages and the random check points.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_frame_tags.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace sensitivity_data_test {

namespace {

using BYTES = std::vector<uint8_t>;

// A region of the design: its number and its use map.
struct REGION {
    int number;
    BYTES use;
};

std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> map_data(const std::vector<REGION>& regions, uint32_t rows,
                                                     uint32_t cols) {
    auto* asd = new PGMIO_ASD_DATA;
    for (const REGION& r : regions) asd->m_asd_masks.push_back(new PGMIO_ASD_MASK(r.use, r.number));
    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> data(pgmio_create_sensitivity_map_data_pcf(asd));
    data->set_dimensions(rows, cols, false);
    return data;
}

std::vector<REGION> numbered(std::vector<int> numbers, size_t bytes = 4) {
    std::vector<REGION> out;
    for (int n : numbers) out.push_back({n, BYTES(bytes, 0)});
    return out;
}

bool map_bit(const PGMIO_SENSITIVITY_MAP_DATA& d, uint32_t region, uint64_t k) {
    return (d.get_region_map(region)[k / 64] >> (k % 64)) & 1;
}

class SensitivityData : public test_support::SettingsFixture {};

// Regions numbered 1 to 16 get maps (number 0 none); a seventeenth
// numbered region, or a number outside 1..16, refuses them all with 18909.
TEST_F(SensitivityData, RegionsThatGetSensitivityMaps) {
    std::vector<int> sixteen;
    for (int n = 1; n <= 16; ++n) sixteen.push_back(n);
    std::vector<int> seventeen = sixteen;
    seventeen.push_back(1);
    struct CASE {
        const char* name;
        std::vector<int> numbers;
        uint32_t maps;
    };
    const CASE cases[] = {
        {"sixteen numbered", sixteen, 16},
        {"region 0 is not expanded", {0, 3, 0, 5}, 2},
        {"a seventeenth region", seventeen, 0},
        {"region 17", {1, 17}, 0},
        {"region -1", {-1, 2}, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = map_data(numbered(c.numbers), 4, 8);
        MSG_RECORDER recorder;
        EXPECT_EQ(data->allocate_region_maps(4), c.maps);
        EXPECT_EQ(data->get_expand_regions(), c.maps);
        if (c.maps == 0) {
            EXPECT_EQ(test_support::message_lines(recorder),
                      std::vector<std::string>{"E 18909 The SEU sensitivity map (.smh) file for the device cannot "
                                               "support more than 16 ASD regions. No SMH file will be generated "
                                               "for the design."});
            EXPECT_TRUE(data->get_mask_tags().empty());
        } else {
            EXPECT_TRUE(recorder.records().empty());
            EXPECT_EQ(data->get_mask_tags().size(), size_t{1} << c.maps);
        }
    }
    // The expanded regions keep the index of their ASD region.
    auto data = map_data(numbered({0, 3, 0, 5}), 4, 8);
    ASSERT_EQ(data->allocate_region_maps(0), 2u);
    EXPECT_EQ(data->get_region_index(0), 1u);
    EXPECT_EQ(data->get_region_index(1), 3u);
}

// The tag width follows the highest tag: 1 -> 1, 2 and 3 -> 2, 4 -> 4,
// 16 and 255 -> 8; a 256th tag fails with 18565 (255, regions).
TEST_F(SensitivityData, TagWidthFollowsTheHighestTag) {
    struct CASE {
        uint32_t highest;
        uint32_t width;
        bool ok;
    };
    const CASE cases[] = {{1, 1, true}, {2, 2, true}, {3, 2, true}, {4, 4, true},
                          {5, 4, true}, {16, 8, true}, {255, 8, true}, {256, 16, false}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.highest);
        auto data = map_data(numbered({1, 2, 3, 4, 5, 6, 7, 8, 9}), 4, 8);
        ASSERT_EQ(data->allocate_region_maps(0), 9u);
        // Masks 1.. highest-1 take tags 1.. highest-1; the all-regions mask
        // (511) takes the highest.
        for (uint32_t m = 1; m < c.highest; ++m) data->register_regions_mask(m);
        MSG_RECORDER recorder;
        EXPECT_EQ(data->finalize_tags(), c.ok);
        EXPECT_EQ(data->get_max_tag(), c.highest);
        EXPECT_EQ(data->get_bit_tag_size(), c.width);
        if (c.ok) {
            EXPECT_TRUE(recorder.records().empty());
        } else {
            EXPECT_EQ(test_support::message_lines(recorder),
                      std::vector<std::string>{"E 18565 The SEU sensitivity map (.smh) file for the device cannot "
                                               "support more than 255 groupings for 9 ASD regions in the design. "
                                               "No SMH file will be generated for the design."});
        }
    }
}

// Tags of bits and regions of tags, over regions numbered 1, 2 and 3.
TEST_F(SensitivityData, TagsOfBitsAndRegionsOfTags) {
    auto data = map_data(numbered({1, 2, 3}), 4, 8);
    ASSERT_EQ(data->allocate_region_maps(0), 3u);
    const std::vector<uint32_t> no_skips;
    // Bit (0,0) in regions 1 and 3; bit (1,1) in region 2 only; bit (2,2) in all.
    data->mark_rect_sensitive(0, PGMIO_SENSITIVITY_RECT(0, 0, 0, 0), no_skips, false);
    data->mark_rect_sensitive(2, PGMIO_SENSITIVITY_RECT(0, 0, 0, 0), no_skips, false);
    data->mark_rect_sensitive(1, PGMIO_SENSITIVITY_RECT(1, 1, 1, 1), no_skips, false);
    for (uint32_t r = 0; r < 3; ++r) data->mark_rect_sensitive(r, PGMIO_SENSITIVITY_RECT(2, 2, 2, 2), no_skips, false);
    data->register_regions_mask(0b101);
    ASSERT_TRUE(data->finalize_tags());
    struct CASE {
        uint32_t row, col, tag;
    };
    const CASE bits[] = {{0, 0, 1}, {1, 1, 0}, {2, 2, 2}, {3, 7, 0}};
    for (const CASE& c : bits) EXPECT_EQ(data->get_bit_tag(c.row, c.col), c.tag) << c.row << "," << c.col;
    EXPECT_EQ(data->get_regions_of_tag(1), 0x0005u);
    EXPECT_EQ(data->get_regions_of_tag(2), 0x0007u);
    EXPECT_EQ(data->get_regions_of_tag(9), 0u);

    // Region numbers, not indexes, make the set.
    auto sparse = map_data(numbered({0, 16, 4}), 4, 8);
    ASSERT_EQ(sparse->allocate_region_maps(0), 2u);
    ASSERT_TRUE(sparse->finalize_tags());
    EXPECT_EQ(sparse->get_regions_of_tag(1), 0x8008u);
}

// The rectangle walk against a bit-by-bit reference on a grid whose rows
// straddle 64-bit words: skipped frames stay clear, bits set twice count
// once, and only frames that gained a bit are marked.
TEST_F(SensitivityData, MarkedRectanglesMatchTheBitByBitReference) {
    const uint32_t rows = 5;
    const uint32_t cols = 70;
    auto data = map_data(numbered({1}, (rows * cols + 7) / 8), rows, cols);
    ASSERT_EQ(data->allocate_region_maps(cols), 1u);
    std::vector<uint32_t> frames(cols);
    for (uint32_t c = 0; c < cols; ++c) frames[c] = c;
    frames[3] = 0xFFFFFFFF;
    frames[64] = 0xFFFFFFFF;
    std::vector<PGMIO_SENSITIVITY_RECT> rects = {
        {0, 0, 1, 69}, {1, 60, 4, 66}, {2, 2, 2, 2}, {3, 10, 3, 20}, {0, 5, 0, 9}};
    std::vector<bool> want(rows * cols, false);
    std::vector<bool> frames_wanted(cols, false);
    uint64_t count = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
        const PGMIO_SENSITIVITY_RECT& r = rects[i];
        const bool mark = i != 2;  // the third rectangle does not mark frames
        for (int row = r.m_start_row; row <= r.m_end_row; ++row)
            for (int col = r.m_start_col; col <= r.m_end_col; ++col) {
                if (frames[col] == 0xFFFFFFFF || want[col + row * cols]) continue;
                want[col + row * cols] = true;
                ++count;
                if (mark) frames_wanted[col] = true;
            }
        data->mark_rect_sensitive(0, r, frames, mark);
    }
    for (uint64_t k = 0; k < rows * cols; ++k) EXPECT_EQ(map_bit(*data, 0, k), want[k]) << "bit " << k;
    EXPECT_EQ(data->get_region_bit_count(0), count);
    EXPECT_EQ(data->get_marked_frames(), frames_wanted);
}

// The tags of whole frames, combined word by word, equal get_bit_tag bit by
// bit on random grids: column frames (control-record map data) and row
// frames (control-file map data), grids that do and do not fill whole
// words, 1, 2, 4 and 16 regions, with and without skipped frames, and
// combinations left unregistered (tag 0).
TEST_F(SensitivityData, FrameTagsMatchTheBitByBitTags) {
    struct SIZE {
        uint32_t rows, cols;
    };
    const SIZE sizes[] = {{1, 1}, {3, 5}, {64, 64}, {65, 130}, {130, 65}, {9, 200}, {5, 1100}};
    std::mt19937 random(20261215);
    for (const bool rows_are_frames : {false, true})
        for (const SIZE& size : sizes)
            for (const uint32_t n_regions : {1u, 2u, 4u, 16u})
                for (const bool skips : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << (rows_are_frames ? "row" : "column") << " frames, "
                                                      << size.rows << " x " << size.cols << ", " << n_regions
                                                      << " regions" << (skips ? ", skipped frames" : ""));
                    const uint32_t rows = size.rows;
                    const uint32_t cols = size.cols;
                    const uint32_t frames = rows_are_frames ? rows : cols;
                    const uint32_t frame_size = rows_are_frames ? cols : rows;
                    const BYTES full((uint64_t{rows} * cols + 7) / 8, 0xFF);
                    PGMIO_POF2_SENSITIVITY_DATA records(static_cast<int>(n_regions));
                    std::vector<BYTES> record_bytes(n_regions, full);
                    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> data;
                    if (rows_are_frames) {
                        for (uint32_t r = 0; r < n_regions; ++r)
                            records.add_mask_2D(PGMIO_IPOF2_BITSREF::CRAM, cols, rows, r + 1,
                                                record_bytes[r].data());
                        data.reset(pgmio_create_sensitivity_map_data_npcf(&records));
                        data->set_dimensions(rows, cols, true);
                    } else {
                        std::vector<REGION> regions;
                        for (uint32_t r = 0; r < n_regions; ++r) regions.push_back({int(r + 1), full});
                        data = map_data(regions, rows, cols);
                    }
                    ASSERT_EQ(data->allocate_region_maps(frames), n_regions);
                    std::vector<uint32_t> frame_map(frames);
                    for (uint32_t f = 0; f < frames; ++f) frame_map[f] = f;
                    if (skips)
                        for (uint32_t f = 1; f < frames; f += 3) frame_map[f] = 0xFFFFFFFF;
                    auto pick = [&random](uint32_t n) { return int(random() % n); };
                    // Bit 0 (frame 0, never skipped) in every region, then
                    // random rectangles.
                    for (uint32_t r = 0; r < n_regions; ++r)
                        data->mark_rect_sensitive(r, PGMIO_SENSITIVITY_RECT(0, 0, 0, 0), frame_map, false);
                    for (uint32_t r = 0; r < n_regions; ++r)
                        for (int k = 0; k < 3; ++k) {
                            const int r0 = pick(rows), c0 = pick(cols);
                            const int r1 = r0 + pick(rows - uint32_t(r0)), c1 = c0 + pick(cols - uint32_t(c0));
                            data->mark_rect_sensitive(r, PGMIO_SENSITIVITY_RECT(r0, c0, r1, c1), frame_map, false);
                        }
                    // The combinations of some marked bits, then random ones.
                    for (int k = 0; k < 20; ++k) {
                        const uint64_t bit = random() % (uint64_t{rows} * cols);
                        uint32_t mask = 0;
                        for (uint32_t r = 0; r < n_regions; ++r)
                            if (map_bit(*data, r, bit)) mask |= 1u << r;
                        if (mask != 0) data->register_regions_mask(mask);
                    }
                    const uint32_t masks = (1u << n_regions) - 1;
                    for (int k = 0; k < 40; ++k) data->register_regions_mask(1 + random() % masks);
                    ASSERT_TRUE(data->finalize_tags());

                    PGMIO_SENSITIVITY_FRAME_TAGS frame_tags(*data, frame_size);
                    uint64_t tagged = 0;
                    for (uint32_t f = 0; f < frames; ++f) {
                        std::vector<uint16_t> want(frame_size);
                        bool any = false;
                        for (uint32_t b = 0; b < frame_size; ++b) {
                            want[b] = uint16_t(data->get_bit_tag(b, f));
                            any = any || want[b] != 0;
                            tagged += want[b] != 0;
                        }
                        const uint16_t* got = frame_tags.tags_of(f);
                        ASSERT_EQ(got != nullptr, any) << "frame " << f;
                        if (any) {
                            EXPECT_EQ(std::vector<uint16_t>(got, got + frame_size), want) << "frame " << f;
                        }
                    }
                    EXPECT_GT(tagged, 0u);
                    EXPECT_EQ(frame_tags.tags_of(frames), nullptr);

                    // Only the frames wanted are worked out; the others read
                    // as untagged.
                    std::vector<bool> wanted(frames, false);
                    for (uint32_t f = 0; f < frames; f += 3) wanted[f] = true;
                    PGMIO_SENSITIVITY_FRAME_TAGS some(*data, frame_size, wanted);
                    for (uint32_t f = 0; f < frames; ++f) {
                        const uint16_t* got = some.tags_of(f);
                        const uint16_t* all = frame_tags.tags_of(f);
                        if (!wanted[f] || all == nullptr) {
                            EXPECT_EQ(got, nullptr) << "frame " << f;
                            continue;
                        }
                        ASSERT_NE(got, nullptr) << "frame " << f;
                        EXPECT_EQ(std::vector<uint16_t>(got, got + frame_size),
                                  std::vector<uint16_t>(all, all + frame_size))
                            << "frame " << f;
                    }
                }
}

// Use-map queries: a set bit inside the rectangle, one just outside it, and
// a mask shorter than the grid (its missing bytes read as clear).
TEST_F(SensitivityData, UsedBitsInRectangles) {
    BYTES use((5 * 70 + 7) / 8, 0);
    auto set = [&use](uint64_t k) { use[k / 8] |= uint8_t(1u << (k % 8)); };
    set(2 * 70 + 65);
    auto data = map_data({{1, use}, {2, BYTES(2, 0xFF)}}, 5, 70);
    ASSERT_EQ(data->allocate_region_maps(0), 2u);
    struct CASE {
        const char* name;
        uint32_t region;
        PGMIO_SENSITIVITY_RECT rect;
        bool used;
    };
    const CASE cases[] = {
        {"covers the bit", 0, {1, 60, 3, 69}, true},
        {"the bit alone", 0, {2, 65, 2, 65}, true},
        {"column before it", 0, {0, 0, 4, 64}, false},
        {"row after it", 0, {3, 0, 4, 69}, false},
        {"short mask, inside", 1, {0, 0, 0, 15}, true},
        {"short mask, past its end", 1, {1, 0, 4, 69}, false},
    };
    for (const CASE& c : cases) EXPECT_EQ(data->has_used_bit_in_rect(c.region, c.rect), c.used) << c.name;
}

// The statistics: one region reports its counter (210110), several the
// union (11715) with one 11626 per region in order, none 0 %; a silenced
// 210110 posts nothing.
TEST_F(SensitivityData, StatisticsMessages) {
    const std::vector<uint32_t> no_skips;
    {
        auto data = map_data(numbered({1}), 4, 8);
        ASSERT_EQ(data->allocate_region_maps(0), 1u);
        data->mark_rect_sensitive(0, PGMIO_SENSITIVITY_RECT(0, 0, 1, 4), no_skips, false);  // 10 bits
        MSG_RECORDER recorder;
        data->report_statistics(32);
        EXPECT_EQ(test_support::message_lines(recorder),
                  std::vector<std::string>{"I 210110 Device has 31% critical bits"});
        MSG_INDEX::get_default_index().set_suppressed(210110, true);
        recorder.clear();
        data->report_statistics(32);
        MSG_INDEX::get_default_index().set_suppressed(210110, false);
        EXPECT_TRUE(recorder.records().empty());
    }
    {
        auto data = map_data(numbered({2, 0, 5}), 4, 8);
        ASSERT_EQ(data->allocate_region_maps(0), 2u);
        data->mark_rect_sensitive(0, PGMIO_SENSITIVITY_RECT(0, 0, 0, 7), no_skips, false);  // 8 bits
        data->mark_rect_sensitive(1, PGMIO_SENSITIVITY_RECT(0, 4, 1, 7), no_skips, false);  // 8, 4 shared
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
        MSG_RECORDER recorder;
        data->report_statistics(32);
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        ASSERT_EQ(recorder.records().size(), 1u);
        const MSG_RECORD& m = recorder.records()[0];
        EXPECT_EQ(m.id, 11715u);
        EXPECT_EQ(m.text, "37% of device bits are design critical bits, with some bits shared across the 2 ASD regions.");
        ASSERT_EQ(m.children.size(), 2u);
        EXPECT_EQ(m.children[0].id, 11626u);
        EXPECT_EQ(m.children[0].text, "25% of device bits are critical for ASD region 2");
        EXPECT_EQ(m.children[1].text, "25% of device bits are critical for ASD region 5");
        std::vector<std::string> traces;
        for (const MSG_DEBUG_RECORD& d : recorder.debug_records()) traces.push_back(d.text);
        EXPECT_EQ(traces, (std::vector<std::string>{
                              "ASD: The design has 12 sensitive bits out of 32 device CRAM bits, with some bits "
                              "shared across the 2 ASD regions:",
                              "ASD:    8 bits are sensitive for ASD region 2",
                              "ASD:    8 bits are sensitive for ASD region 5"}));
    }
    {
        // Nothing sensitive, and a grid without bits: 0 %.
        auto data = map_data(numbered({1}), 4, 8);
        ASSERT_EQ(data->allocate_region_maps(0), 1u);
        MSG_RECORDER recorder;
        data->report_statistics(32);
        data->report_statistics(0);
        EXPECT_EQ(test_support::message_lines(recorder),
                  (std::vector<std::string>{"I 210110 Device has 0% critical bits",
                                            "I 210110 Device has 0% critical bits"}));
    }
}

// A second allocation starts over: tags, counts and maps of the first are
// gone.
TEST_F(SensitivityData, SecondAllocationStartsOver) {
    auto data = map_data(numbered({1, 2}), 4, 8);
    ASSERT_EQ(data->allocate_region_maps(0), 2u);
    data->mark_rect_sensitive(0, PGMIO_SENSITIVITY_RECT(0, 0, 3, 7), {}, false);
    data->register_regions_mask(1);
    ASSERT_TRUE(data->finalize_tags());
    ASSERT_EQ(data->allocate_region_maps(0), 2u);
    EXPECT_EQ(data->get_max_tag(), 0u);
    EXPECT_EQ(data->get_region_bit_count(0), 0u);
    EXPECT_FALSE(map_bit(*data, 0, 0));
    ASSERT_TRUE(data->finalize_tags());
    EXPECT_EQ(data->get_mask_tags()[3], 1u);
}

// Check points in a temporary current folder.
class CheckPoints : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_old = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
    }
    void TearDown() override {
        std::filesystem::current_path(m_old);
        SettingsFixture::TearDown();
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::ifstream in(m_dir / "asd_check_points.txt");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    test_support::TempDir m_dir;
    std::filesystem::path m_old;
};

// Every line names a set bit of exactly its region, in (row, col) or
// (col, row) order; shared bits are never written; a region without set
// bits ends; N = 0 writes an empty file; a count that is not a number
// writes nothing.
TEST_F(CheckPoints, EveryPointIsABitOfExactlyItsRegion) {
    const uint32_t rows = 6;
    const uint32_t cols = 11;
    BYTES a((rows * cols + 7) / 8, 0);
    BYTES b = a;
    auto set = [](BYTES& m, uint32_t row, uint32_t col) { m[(col + row * cols) / 8] |= uint8_t(1u << ((col + row * cols) % 8)); };
    set(a, 1, 2);
    set(a, 4, 9);
    set(a, 5, 10);  // shared with b
    set(b, 5, 10);
    set(b, 0, 3);
    auto data = map_data({{7, a}, {3, b}, {4, BYTES(a.size(), 0)}}, rows, cols);
    for (bool horizontal : {true, false}) {
        SCOPED_TRACE(horizontal);
        cfg_test_set_value("pgmio_asd_generate_test_data", "40");
        data->generate_test_data(horizontal);
        const std::vector<std::string> got = lines();
        std::set<std::string> allowed;
        auto point = [&](uint32_t row, uint32_t col, int region) {
            return horizontal ? "(" + std::to_string(row) + "," + std::to_string(col) + ") " + std::to_string(region)
                              : "(" + std::to_string(col) + "," + std::to_string(row) + ") " + std::to_string(region);
        };
        allowed = {point(1, 2, 7), point(4, 9, 7), point(0, 3, 3)};
        int region7 = 0;
        for (const std::string& line : got) {
            EXPECT_TRUE(allowed.count(line)) << line;
            region7 += line.back() == '7';
        }
        // Region 7 draws until 40 points or 100 shared hits; region 3's
        // only private bit lies before its shared one.
        EXPECT_GT(region7, 0);
    }
    struct CASE {
        const char* value;
        bool file;
    };
    const CASE counts[] = {{"0", true}, {"x", false}, {"-3", false}, {"12abc", false}};
    for (const CASE& c : counts) {
        SCOPED_TRACE(c.value);
        std::filesystem::remove(m_dir / "asd_check_points.txt");
        cfg_test_set_value("pgmio_asd_generate_test_data", c.value);
        data->generate_test_data(true);
        EXPECT_EQ(std::filesystem::exists(m_dir / "asd_check_points.txt"), c.file);
        if (c.file) {
            EXPECT_TRUE(lines().empty());
        }
    }
    std::filesystem::remove(m_dir / "asd_check_points.txt");
}

}  // namespace

}  // namespace sensitivity_data_test
