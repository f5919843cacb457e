// The sensitivity scheme and definition operations: rectangle and block
// comparisons, the block definitions' registry, the skip-columns map, the
// rectangle lists, widths, the expansion of a design's regions, and loading
// a device's definition from its archive, with the checks that refuse a
// damaged one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "noticer/noticer.h"
#include "persistdb/persistdb.h"
#include "pgmio_device_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "seu/seu_fixture.h"

namespace sensitivity_scheme_test {

namespace {

using RECT = PGMIO_SENSITIVITY_RECT;
using BYTES = std::vector<uint8_t>;

using seu_fixture::rect;
using seu_fixture::worked_scheme;

// The worked scheme's tables as an 8-bit control block with one data word
// per line gives them: frames in reverse column order, bit offset k for row k, two offset
// maps (the always rectangle alone; it with the block's three rows).
PGMIO_SENSITIVITY_DEFINITION_PCF* worked_definition() {
    auto* d = new PGMIO_SENSITIVITY_DEFINITION_PCF(worked_scheme());
    d->m_frames = 4;
    d->m_frame_bits = 24;
    d->m_bdata_to_boffset = {0, 1, 2, 3, 4, 5, 6, 7};
    d->m_badd_to_asd_frame = {3, 2, 1, 0};
    d->m_badd_to_offset_map = {0, 1, 1, 0};
    d->m_badd_to_data_offset = {0, 1, 2, 0};
    std::vector<int32_t> map0(24, 0);
    map0[0] = map0[1] = 1;
    std::vector<int32_t> map1 = map0;
    map1[4] = map1[5] = 2;
    map1[7] = 3;
    d->m_offset_map = {map0, map1};
    d->m_offset_map_entries = {2, 4};
    d->m_sensitivity_data_bytes = 3;
    d->m_sensitivity_data_bits = 24;
    d->m_header_bits = 256;
    d->m_frame_info_bits = 128;
    d->m_offset_map_bits = 768;
    d->m_total_asd_data_size = 1216;
    return d;
}

std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> map_data(std::vector<std::pair<int, BYTES>> regions, uint32_t rows,
                                                     uint32_t cols) {
    auto* asd = new PGMIO_ASD_DATA;
    for (auto& [n, use] : regions) asd->m_asd_masks.push_back(new PGMIO_ASD_MASK(use, n));
    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> data(pgmio_create_sensitivity_map_data_pcf(asd));
    data->set_dimensions(rows, cols, false);
    return data;
}

std::vector<bool> map_bits(const PGMIO_SENSITIVITY_MAP_DATA& d, uint32_t region, uint32_t n) {
    std::vector<bool> out;
    for (uint32_t k = 0; k < n; ++k) out.push_back((d.get_region_map(region)[k / 64] >> (k % 64)) & 1);
    return out;
}

TEST(SensitivityRect, OverlapAndOrders) {
    struct CASE {
        const char* name;
        RECT a, b;
        bool overlap;
    };
    const CASE cases[] = {
        {"identical", rect(1, 1, 4, 4), rect(1, 1, 4, 4), false},
        {"containing the other", rect(0, 0, 10, 10), rect(2, 2, 3, 3), false},
        {"contained in the other", rect(2, 2, 3, 3), rect(0, 0, 10, 10), true},
        {"partial", rect(0, 0, 3, 3), rect(2, 2, 5, 5), true},
        {"disjoint", rect(0, 0, 1, 1), rect(2, 2, 3, 3), false},
        {"rows only", rect(0, 0, 3, 1), rect(2, 2, 5, 5), false},
    };
    for (const CASE& c : cases) EXPECT_EQ(c.a.overlap(c.b), c.overlap) << c.name;

    EXPECT_TRUE(rect(1, 9, 2, 9).sort_by_row(rect(2, 0, 2, 0)));
    EXPECT_TRUE(rect(1, 9, 2, 9).sort_by_row(rect(1, 0, 3, 0)));
    EXPECT_FALSE(rect(1, 0, 3, 0).sort_by_row(rect(1, 0, 3, 9)));
    EXPECT_TRUE(rect(9, 1, 9, 2).sort_by_col(rect(0, 1, 0, 3)));
    EXPECT_FALSE(rect(0, 2, 0, 2).sort_by_col(rect(9, 1, 9, 5)));

    // A block is "less" when any of its fields is smaller: both ways here.
    const PGMIO_SENSITIVITY_BLOCK a("x", 0, 5, 0, 5);
    const PGMIO_SENSITIVITY_BLOCK b("x", 1, 0, 1, 0);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < a);
    EXPECT_FALSE(a < a);
}

TEST(SensitivityRect, AddRectKeepsTheFirstOfEqualBounds) {
    PGMIO_SENSITIVITY_BLOCK_DEFINITION d("B", 4, 4);
    EXPECT_EQ(d.add_rect(rect(0, 0, 1, 1, {1})), 0u);
    EXPECT_EQ(d.add_rect(rect(2, 2, 3, 3)), 1u);
    EXPECT_EQ(d.add_rect(rect(0, 0, 1, 1, {0, 5})), 0u);
    ASSERT_EQ(d.get_rects().size(), 2u);
    EXPECT_EQ(d.get_rect(0).get_links(), std::vector<uint32_t>{1});
}

TEST(SensitivityScheme, SkipColumnsMapCountsCoveredColumns) {
    PGMIO_SENSITIVITY_SCHEME none;
    none.m_rows = 4;
    none.m_cols = 6;
    EXPECT_EQ(none.create_skip_columns_map(), 0u);
    EXPECT_EQ(none.get_skip_columns_map(), std::vector<bool>(6, false));

    PGMIO_SENSITIVITY_SCHEME s;
    s.m_rows = 4;
    s.m_cols = 6;
    s.m_skip_columns = {rect(0, 2, 3, 3), rect(0, 3, 0, 3)};
    EXPECT_EQ(s.create_skip_columns_map(), 3u);  // columns 2 and 3, 3 twice
    EXPECT_EQ(s.get_skip_columns_map(), (std::vector<bool>{false, false, true, true, false, false}));
    // Built once: a later change of the rectangles is not seen.
    s.m_skip_columns.push_back(rect(0, 5, 0, 5));
    EXPECT_EQ(s.create_skip_columns_map(), 3u);
    EXPECT_FALSE(s.get_skip_columns_map()[5]);
}

TEST(SensitivityScheme, RectangleListsHoldAlwaysThenBlockRectangles) {
    std::unique_ptr<PGMIO_SENSITIVITY_SCHEME> s(worked_scheme());
    s->m_skip_columns = {rect(0, 3, 7, 3)};
    std::vector<std::vector<RECT*>> cols(4);
    s->build_column_rects_list(cols);
    std::vector<std::vector<RECT*>> again(4);
    s->build_column_rects_list(again);
    EXPECT_EQ(cols, again);  // translated once, the same rectangles listed
    ASSERT_EQ(s->get_translated_rects().size(), 4u);
    const std::vector<RECT*>& t = s->get_translated_rects();
    EXPECT_EQ(*t[0], rect(4, 1, 5, 1));
    EXPECT_EQ(*t[1], rect(7, 1, 7, 1));
    EXPECT_TRUE(t[0]->get_links().empty());
    const std::vector<std::vector<RECT*>> want = {{&s->m_always_rects[0]},
                                                  {&s->m_always_rects[0], t[0], t[1]},
                                                  {&s->m_always_rects[0], t[2], t[3]},
                                                  {&s->m_always_rects[0]}};
    EXPECT_EQ(cols, want);
    std::vector<std::vector<RECT*>> rows(8);
    s->build_row_rects_list(rows);
    EXPECT_EQ(rows[0], std::vector<RECT*>{&s->m_always_rects[0]});
    EXPECT_EQ(rows[4], (std::vector<RECT*>{t[0], t[2]}));
    EXPECT_TRUE(rows[6].empty());  // the never rectangle takes no part
}

TEST(SensitivityDefinition, WidthsAndSkippedFrames) {
    auto* scheme = new PGMIO_SENSITIVITY_SCHEME;
    scheme->m_rows = 10;
    scheme->m_cols = 100;
    PGMIO_SENSITIVITY_DEFINITION_NPCF d(scheme);
    EXPECT_EQ(d.get_badd_width(), 100u);
    EXPECT_EQ(d.get_bdata_width(), 10u);
    EXPECT_EQ(d.get_frame_for_skipped_badd(0), 0xFFFFFFFFu);
    d.m_num_skip_frames = 2;
    EXPECT_EQ(d.get_frame_for_skipped_badd(0), 99u);
    const RECT r = rect(1, 2, 3, 4);
    EXPECT_EQ(d.get_start_bdata(r), 1);
    EXPECT_EQ(d.get_end_bdata(r), 3);
    d.m_horisontal_frames = true;
    EXPECT_EQ(d.get_badd_width(), 10u);
    EXPECT_EQ(d.get_bdata_width(), 100u);
    EXPECT_EQ(d.get_start_bdata(r), 2);
    EXPECT_EQ(d.get_end_bdata(r), 4);
}

class SensitivityExpansion : public test_support::SettingsFixture {};

// The worked scheme over two regions: region 1 uses nothing of the blocks,
// region 2 uses bit (4,1) of the first block.
TEST_F(SensitivityExpansion, BlocksTouchedByARegionMarkItWithTheirLinks) {
    std::unique_ptr<PGMIO_SENSITIVITY_SCHEME> s(worked_scheme());
    const std::vector<uint32_t> frames = {3, 2, 1, 0};
    BYTES used(4, 0);
    used[(1 + 4 * 4) / 8] |= uint8_t(1u << ((1 + 4 * 4) % 8));
    struct CASE {
        const char* name;
        bool ignore_always;
        std::vector<bool> region1, region2;
    };
    std::vector<bool> always(32, false);
    for (int k = 0; k < 8; ++k) always[k] = true;
    std::vector<bool> block = always;
    for (int k : {17, 21, 29}) block[k] = true;
    std::vector<bool> block_only(32, false);
    for (int k : {17, 21, 29}) block_only[k] = true;
    const CASE cases[] = {
        {"always rectangles for every region", false, always, block},
        {"always rectangles ignored", true, std::vector<bool>(32, false), block_only},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_set_value("pgmio_asd_ignore_always_regions", c.ignore_always ? "on" : "off");
        auto data = map_data({{1, BYTES(4, 0)}, {2, used}}, 8, 4);
        ASSERT_TRUE(s->expand_set_array(data.get(), frames));
        EXPECT_EQ(map_bits(*data, 0, 32), c.region1);
        EXPECT_EQ(map_bits(*data, 1, 32), c.region2);
        // Region 2's combination (0b10) was registered, then all regions.
        EXPECT_EQ(data->get_mask_tags(), (std::vector<uint32_t>{0, 0, 1, 2}));
        EXPECT_TRUE(data->get_marked_frames().empty());
    }
    // With compression the block's frames are marked.
    cfg_test_set_value("pgmio_asd_ignore_always_regions", "off");
    cfg_test_set_value("pgmio_asd_compress_smh_data", "on");
    auto data = map_data({{1, BYTES(4, 0)}, {2, used}}, 8, 4);
    ASSERT_TRUE(s->expand_set_array(data.get(), frames));
    EXPECT_EQ(data->get_marked_frames(), (std::vector<bool>{false, true, false, false}));
}

TEST_F(SensitivityExpansion, NoNumberedRegionOrABadLink) {
    std::unique_ptr<PGMIO_SENSITIVITY_SCHEME> s(worked_scheme());
    auto data = map_data({{0, BYTES(4, 0xFF)}}, 8, 4);
    EXPECT_FALSE(s->expand_set_array(data.get(), {3, 2, 1, 0}));
    EXPECT_EQ(data->get_expand_regions(), 0u);

    s->m_block_definitions[0].m_rects[0].m_links = {7};
    auto used = map_data({{1, BYTES(4, 0xFF)}}, 8, 4);
    EXPECT_THROW(s->expand_set_array(used.get(), {3, 2, 1, 0}), std::out_of_range);

    // A placed block naming no definition: files never get here (the
    // builder and the loader refuse it), an in-memory scheme stops.
    std::unique_ptr<PGMIO_SENSITIVITY_SCHEME> unnamed(worked_scheme());
    unnamed->m_blocks[0] = PGMIO_SENSITIVITY_BLOCK("NONE", 4, 1, 7, 1);
    auto again = map_data({{1, BYTES(4, 0xFF)}}, 8, 4);
    EXPECT_EQ(test_support::internal_error([&] { unnamed->expand_set_array(again.get(), {3, 2, 1, 0}); }),
              "block_definition != NULL");
}

// ---- loading ----------------------------------------------------------------

template <class KIND>
void write_seu(const std::filesystem::path& archive_path, KIND* definition, const char* root_type_name) {
    PDB_ARCHIVE archive;
    archive.open(archive_path.string());
    auto root = [root_type_name](PDB_SEGMENT& s, KIND** p) {
        s.set_root_type_name(root_type_name);
        s.set_field("ptr", 248);
        s.transfer_object_ptr(p, KIND::pdb_thunk());
    };
    pdb_write_ptr(archive, ".seu", PDB_DDB_SEG_BASE::extension, root, definition, 0, 7, 0);
    archive.close();
}

class SensitivityLoading : public test_support::SettingsFixture {
protected:
    static std::string parts() {
        const std::pair<const char*, const char*> devices[] = {
            {"SLPCF", "slpcf"}, {"SLNPCF", "slnpcf"}, {"SLNONE", "slnone"},
            {"SLBAD", "slbad"}, {"SLDOTS", "../slroot"}, {"SLSLASH", "sub/slpcf"}};
        std::string text;
        int code = 10;
        for (const auto& [name, pcf] : devices) {
            device_fixture::PARTS_ENTRY e;
            e.name = name;
            e.pcf = pcf;
            e.idcodes = {{"0x0800" + std::to_string(code++) + "AB", "0x0FFFFFFF"}};
            text += device_fixture::parts_line(e);
        }
        return text;
    }
    const ZOD_AVOICE* device(const char* name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    device_fixture::ROOT m_root{parts()};
};

TEST_F(SensitivityLoading, EachKindLoadsOnlyItsOwnSegment) {
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> pcf(worked_definition());
    write_seu(m_root.programmer() / "slpcf", pcf.get(), "PGMIO_SENSITIVITY_DEFINITION_PCF");
    auto* npcf = new PGMIO_SENSITIVITY_DEFINITION_NPCF(new PGMIO_SENSITIVITY_SCHEME(*pcf->m_sensitivity_scheme));
    static_cast<PGMIO_SENSITIVITY_DEFINITION&>(*npcf) = *pcf;
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> npcf_owned(npcf);
    write_seu(m_root.programmer() / "slnpcf", npcf, "PGMIO_SENSITIVITY_DEFINITION_NPCF");

    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> loaded(
        PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device("SLPCF")));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->m_device, device("SLPCF"));
    EXPECT_EQ(loaded->m_offset_map, pcf->m_offset_map);
    EXPECT_EQ(loaded->m_badd_to_asd_frame, pcf->m_badd_to_asd_frame);
    EXPECT_EQ(loaded->m_sensitivity_scheme->m_blocks.size(), 2u);
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> loaded_n(
        PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(device("SLNPCF")));
    ASSERT_NE(loaded_n, nullptr);
    EXPECT_EQ(loaded_n->m_total_asd_data_size, 1216u);

    // The other kind, no archive, no segment: null, nothing posted.
    test_support::write_bytes(m_root.programmer() / "slbad.ddb", {});
    MSG_RECORDER recorder;
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device("SLNPCF")), nullptr);
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(device("SLPCF")), nullptr);
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device("SLNONE")), nullptr);
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(nullptr), nullptr);
    EXPECT_TRUE(recorder.records().empty());
}

// Every rule a stored definition must keep: a definition breaking one is
// deleted and reported as a damaged archive naming the rule.
TEST_F(SensitivityLoading, DamagedDefinitionsAreRefusedWithTheRuleTheyBreak) {
    struct CASE {
        const char* rule;
        std::function<void(PGMIO_SENSITIVITY_DEFINITION&)> damage;
    };
    using D = PGMIO_SENSITIVITY_DEFINITION;
    const CASE cases[] = {
        {"every rectangle lies inside the grid", [](D& d) { d.m_sensitivity_scheme->m_always_rects[0].m_end_col = 4; }},
        {"every rectangle lies inside the grid", [](D& d) { d.m_sensitivity_scheme->m_never_rects[0] = rect(3, 0, 2, 0); }},
        {"every block names a block definition", [](D& d) { d.m_sensitivity_scheme->m_blocks[1].m_name = "C"; }},
        {"every link names a rectangle of its block definition",
         [](D& d) { d.m_sensitivity_scheme->m_block_definitions[0].m_rects[0].m_links = {2}; }},
        {"every translated rectangle lies inside the grid",
         [](D& d) { d.m_sensitivity_scheme->m_blocks[1].m_start_row = 5; }},
        {"one frame, offset-map and data entry per address", [](D& d) { d.m_badd_to_asd_frame.pop_back(); }},
        {"one bit offset per data bit", [](D& d) { d.m_bdata_to_boffset.push_back(0); }},
        {"more frames than skipped frames", [](D& d) { d.m_num_skip_frames = 4; }},
        {"no section is empty", [](D& d) { d.m_header_bits = 0; }},
        {"every offset map has one entry per frame bit", [](D& d) { d.m_offset_map[1].pop_back(); }},
        {"offset-map values below their entry count", [](D& d) { d.m_offset_map[0][3] = 2; }},
        {"bit offsets below the frame bits", [](D& d) { d.m_bdata_to_boffset[7] = 24; }},
        {"frame numbers below the frame count", [](D& d) { d.m_badd_to_asd_frame[0] = 4; }},
        {"offset-map numbers name an offset map", [](D& d) { d.m_badd_to_offset_map[3] = 2; }},
        {"data numbers are first used in order", [](D& d) { d.m_badd_to_data_offset = {0, 2, 1, 0}; }},
        {"the data blocks add up to the data size", [](D& d) { d.m_sensitivity_data_bytes = 4; }},
        {"a skipped address has neither offset map nor data", [](D& d) { d.m_badd_to_offset_map[0] = -1; }},
        // A frame without offset map and data, and a skipped address that
        // hands out the first data number: the scribes would stop on both.
        {"an address has an offset map exactly when it has a frame",
         [](D& d) {
             d.m_badd_to_offset_map[3] = -1;
             d.m_badd_to_data_offset[3] = -1;
         }},
        {"an address has an offset map exactly when it has a frame",
         [](D& d) { d.m_badd_to_asd_frame[0] = 0xFFFFFFFFu; }},
        // Every address skipped: neither offset maps nor data blocks.
        {"no section is empty",
         [](D& d) {
             d.m_badd_to_asd_frame.assign(4, 0xFFFFFFFFu);
             d.m_badd_to_offset_map.assign(4, -1);
             d.m_badd_to_data_offset.assign(4, -1);
             d.m_offset_map.clear();
             d.m_offset_map_entries.clear();
             d.m_sensitivity_data_bytes = 0;
             d.m_sensitivity_data_bits = 0;
         }},
        {"the sensitivity data fits 32-bit offsets", [](D& d) { d.m_frames = 0x40000000; }},
        {"no more offset maps than the entries can number",
         [](D& d) {
             d.m_offset_map.assign(255, std::vector<int32_t>(24, 0));
             d.m_offset_map_entries.assign(255, 1);
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.rule);
        std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> d(worked_definition());
        c.damage(*d);
        write_seu(m_root.programmer() / "slbad", d.get(), "PGMIO_SENSITIVITY_DEFINITION_PCF");
        std::string condition = "<none>";
        try {
            delete PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device("SLBAD"));
        } catch (const TESSALY_EXCEPTION& e) {
            if (const PDB_ERRC* errc = e.error_as<PDB_ERRC>()) condition = errc->condition();
        }
        EXPECT_EQ(condition, c.rule);
    }
    // The map asking for the damaged definition posts the archive's message
    // once and keeps its device without definition.
    MSG_RECORDER recorder;
    PGMIO_SENSITIVITY_MAP map(BYTES(4, 0), "SLBAD");
    EXPECT_EQ(map.get_device(), device("SLBAD"));
    EXPECT_EQ(map.get_definition(), nullptr);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::ERROR);
    EXPECT_EQ(recorder.records()[0].id, PDB_ERRC::MESSAGE_ID);
    EXPECT_NE(recorder.records()[0].text.find("no more offset maps than the entries can number"), std::string::npos)
        << recorder.records()[0].text;
}

// A map of a device with a definition of the map's kind holds it; one of an
// unknown device has neither device nor definition.
TEST_F(SensitivityLoading, MapsLoadTheirDevicesDefinition) {
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> pcf(worked_definition());
    write_seu(m_root.programmer() / "slpcf", pcf.get(), "PGMIO_SENSITIVITY_DEFINITION_PCF");
    PGMIO_SENSITIVITY_MAP map(BYTES(4, 0), "SLPCF");
    ASSERT_NE(map.get_definition(), nullptr);
    EXPECT_NE(dynamic_cast<PGMIO_SENSITIVITY_DEFINITION_PCF*>(map.get_definition()), nullptr);
    EXPECT_EQ(map.get_definition()->m_device, device("SLPCF"));
    map.set_device_name("NOSUCHDEVICE");
    EXPECT_EQ(map.get_device(), nullptr);
    EXPECT_EQ(map.get_definition(), nullptr);

    PGMIO_SENSITIVITY_MAP bare(BYTES(4, 0));
    EXPECT_EQ(bare.get_device(), nullptr);
    EXPECT_NE(bare.get_data(), nullptr);
    PGMIO_SENSITIVITY_MAP none(static_cast<PGMIO_ASD_DATA*>(nullptr));
    EXPECT_EQ(none.get_data(), nullptr);
    PGMIO_SENSITIVITY_MAP held(new PGMIO_ASD_DATA(BYTES(4, 1)));
    ASSERT_NE(held.get_data(), nullptr);
    EXPECT_EQ(held.get_data()->get_num_regions(), 1u);
}

// A control-file name that is not a plain name never reaches the file
// system, even where it would name an archive.
TEST_F(SensitivityLoading, OnlyPlainControlFileNamesMakeAPath) {
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> pcf(worked_definition());
    std::filesystem::create_directories(m_root.programmer() / "sub");
    write_seu(m_root.programmer() / ".." / "slroot", pcf.get(), "PGMIO_SENSITIVITY_DEFINITION_PCF");
    write_seu(m_root.programmer() / "sub" / "slpcf", pcf.get(), "PGMIO_SENSITIVITY_DEFINITION_PCF");
    for (const char* name : {"SLDOTS", "SLSLASH"}) EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device(name)), nullptr) << name;
    std::filesystem::remove(m_root.programmer() / ".." / "slroot.ddb");
}

}  // namespace

}  // namespace sensitivity_scheme_test
