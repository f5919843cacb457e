// Tests of the sensitivity records: their transfer sequences row by row,
// round trips of both definition kinds through a ".seu" archive segment,
// and the constructors, copies and destructors.
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "noticer/noticer.h"
#include "records/pdb_test_support.h"
#include "persistdb/persistdb.h"
#include "pgmio_sensitivity_export.h"
#include "support/test_support.h"

namespace sensitivity_records_test {

namespace {

using pdb_test::id;
using pdb_test::texts;

const std::string SEU = ".seu";
const auto NPCF_ROOT = pdb_test::root_of<PGMIO_SENSITIVITY_DEFINITION_NPCF>("PGMIO_SENSITIVITY_DEFINITION_NPCF");
const auto PCF_ROOT = pdb_test::root_of<PGMIO_SENSITIVITY_DEFINITION_PCF>("PGMIO_SENSITIVITY_DEFINITION_PCF");

PGMIO_SENSITIVITY_RECT rect(int r0, int c0, int r1, int c1, std::vector<uint32_t> links = {}) {
    PGMIO_SENSITIVITY_RECT r(r0, c0, r1, c1);
    r.m_links = std::move(links);
    return r;
}

// A scheme and definition that use every field, nested vectors included.
PGMIO_SENSITIVITY_SCHEME* full_scheme() {
    auto* s = new PGMIO_SENSITIVITY_SCHEME;
    s->m_rows = 16;
    s->m_cols = 32;
    s->m_never_rects = {rect(0, 0, 1, 1)};
    s->m_always_rects = {rect(2, 2, 3, 3), rect(-1, 4, 5, 6, {0})};
    s->m_skip_columns = {rect(0, 30, 15, 31)};
    PGMIO_SENSITIVITY_BLOCK_DEFINITION ram("ram", 4, 4);
    ram.m_rects = {rect(0, 0, 1, 1, {1}), rect(2, 2, 3, 3, {0, 1})};
    s->m_block_definitions = {ram, PGMIO_SENSITIVITY_BLOCK_DEFINITION("dsp", 2, 2)};
    s->m_blocks = {PGMIO_SENSITIVITY_BLOCK("ram", 4, 4, 7, 7), PGMIO_SENSITIVITY_BLOCK("ram", 8, 8, 11, 11)};
    return s;
}

template <class D>
D* full_definition() {
    D* d = new D(full_scheme());
    d->m_horisontal_frames = true;
    d->m_frames = 2;
    d->m_frame_bits = 3;
    d->m_bdata_to_boffset = {0, 1, 0xFFFFFFFF};
    d->m_badd_to_asd_frame = {1, 0xFFFFFFFF, 0};
    d->m_badd_to_offset_map = {0, -1, 1};
    d->m_badd_to_data_offset = {0, -1, 2};
    d->m_offset_map = {{0, 1, 2}, {}, {2, 0, 1}};
    d->m_offset_map_entries = {3, 1, 3};
    d->m_sensitivity_data_bytes = 12;
    d->m_sensitivity_data_bits = 96;
    d->m_total_asd_data_size = 1000;
    d->m_header_bits = 160;
    d->m_frame_info_bits = 96;
    d->m_offset_map_bits = 96;
    d->m_num_skip_frames = 1;
    return d;
}

void expect_same(const std::vector<PGMIO_SENSITIVITY_RECT>& a, const std::vector<PGMIO_SENSITIVITY_RECT>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].m_start_row, b[i].m_start_row);
        EXPECT_EQ(a[i].m_start_col, b[i].m_start_col);
        EXPECT_EQ(a[i].m_end_row, b[i].m_end_row);
        EXPECT_EQ(a[i].m_end_col, b[i].m_end_col);
        EXPECT_EQ(a[i].m_links, b[i].m_links);
    }
}

void expect_same(const PGMIO_SENSITIVITY_SCHEME& a, const PGMIO_SENSITIVITY_SCHEME& b) {
    EXPECT_EQ(a.m_rows, b.m_rows);
    EXPECT_EQ(a.m_cols, b.m_cols);
    expect_same(a.m_never_rects, b.m_never_rects);
    expect_same(a.m_always_rects, b.m_always_rects);
    expect_same(a.m_skip_columns, b.m_skip_columns);
    ASSERT_EQ(a.m_block_definitions.size(), b.m_block_definitions.size());
    for (size_t i = 0; i < a.m_block_definitions.size(); ++i) {
        EXPECT_EQ(a.m_block_definitions[i].m_name, b.m_block_definitions[i].m_name);
        EXPECT_EQ(a.m_block_definitions[i].m_size_row, b.m_block_definitions[i].m_size_row);
        EXPECT_EQ(a.m_block_definitions[i].m_size_col, b.m_block_definitions[i].m_size_col);
        expect_same(a.m_block_definitions[i].m_rects, b.m_block_definitions[i].m_rects);
    }
    ASSERT_EQ(a.m_blocks.size(), b.m_blocks.size());
    for (size_t i = 0; i < a.m_blocks.size(); ++i) {
        EXPECT_EQ(a.m_blocks[i].m_name, b.m_blocks[i].m_name);
        EXPECT_EQ(a.m_blocks[i].m_start_row, b.m_blocks[i].m_start_row);
        EXPECT_EQ(a.m_blocks[i].m_start_col, b.m_blocks[i].m_start_col);
        EXPECT_EQ(a.m_blocks[i].m_end_row, b.m_blocks[i].m_end_row);
        EXPECT_EQ(a.m_blocks[i].m_end_col, b.m_blocks[i].m_end_col);
    }
}

void expect_same(const PGMIO_SENSITIVITY_DEFINITION& a, const PGMIO_SENSITIVITY_DEFINITION& b) {
    ASSERT_EQ(a.m_sensitivity_scheme == nullptr, b.m_sensitivity_scheme == nullptr);
    if (a.m_sensitivity_scheme) expect_same(*a.m_sensitivity_scheme, *b.m_sensitivity_scheme);
    EXPECT_EQ(a.m_horisontal_frames, b.m_horisontal_frames);
    EXPECT_EQ(a.m_frames, b.m_frames);
    EXPECT_EQ(a.m_frame_bits, b.m_frame_bits);
    EXPECT_EQ(a.m_bdata_to_boffset, b.m_bdata_to_boffset);
    EXPECT_EQ(a.m_badd_to_asd_frame, b.m_badd_to_asd_frame);
    EXPECT_EQ(a.m_badd_to_offset_map, b.m_badd_to_offset_map);
    EXPECT_EQ(a.m_badd_to_data_offset, b.m_badd_to_data_offset);
    EXPECT_EQ(a.m_offset_map, b.m_offset_map);
    EXPECT_EQ(a.m_offset_map_entries, b.m_offset_map_entries);
    EXPECT_EQ(a.m_sensitivity_data_bytes, b.m_sensitivity_data_bytes);
    EXPECT_EQ(a.m_sensitivity_data_bits, b.m_sensitivity_data_bits);
    EXPECT_EQ(a.m_total_asd_data_size, b.m_total_asd_data_size);
    EXPECT_EQ(a.m_header_bits, b.m_header_bits);
    EXPECT_EQ(a.m_frame_info_bits, b.m_frame_info_bits);
    EXPECT_EQ(a.m_offset_map_bits, b.m_offset_map_bits);
    EXPECT_EQ(a.m_num_skip_frames, b.m_num_skip_frames);
}

class SensitivityRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }
};

// ---- transfer sequences ---------------------------------------------------------------

TEST_F(SensitivityRecordsTest, RectBlockAndBlockDefinitionTransferTheirRowsInOrder) {
    PDB_RECORDING_SEGMENT rec;
    PGMIO_SENSITIVITY_RECT r = rect(-1, 2, 3, 4, {7, 9});
    r << rec;
    EXPECT_EQ(texts(rec.rows()), (std::vector<std::string>{
                                     " 0 [-1] begin object " + id(0xEF68C35B),
                                     "m_start_row 682 [-1] 32-bit 4294967295",
                                     "m_start_col 683 [-1] 32-bit 2",
                                     "m_end_row 684 [-1] 32-bit 3",
                                     "m_end_col 685 [-1] 32-bit 4",
                                     "m_links 686 [-1] count 2",
                                     "m_links 686 [-1] begin collection 0",
                                     "Val 686 [0] byte block 8",
                                     "Val 686 [-1] end collection 0",
                                     "Val 686 [-1] end object 0",
                                 }));

    PDB_RECORDING_SEGMENT rec2;
    PGMIO_SENSITIVITY_BLOCK block("blk", 10, 20, 30, 40);
    block << rec2;
    EXPECT_EQ(texts(rec2.rows()), (std::vector<std::string>{
                                      " 0 [-1] begin object " + id(0x2726C5C6),
                                      "m_start_row 666 [-1] 32-bit 10",
                                      "m_start_col 667 [-1] 32-bit 20",
                                      "m_end_row 668 [-1] 32-bit 30",
                                      "m_end_col 669 [-1] 32-bit 40",
                                      "m_name 670 [-1] count 3",
                                      "m_name 670 [-1] string characters 3",
                                      "m_name 670 [-1] end object 0",
                                  }));

    // Rectangles of a block definition are opened in place under "val" 80.
    PDB_RECORDING_SEGMENT rec3;
    PGMIO_SENSITIVITY_BLOCK_DEFINITION def("bd", 5, 6);
    def.m_rects = {rect(0, 0, 1, 1)};
    def << rec3;
    EXPECT_EQ(texts(rec3.rows()), (std::vector<std::string>{
                                      " 0 [-1] begin object " + id(0x58BE5433),
                                      "m_size_row 698 [-1] 32-bit 5",
                                      "m_size_col 699 [-1] 32-bit 6",
                                      "m_name 700 [-1] count 2",
                                      "m_name 700 [-1] string characters 2",
                                      "m_rects 701 [-1] count 1",
                                      "m_rects 701 [-1] begin collection 0",
                                      "val 80 [0] begin object " + id(0xEF68C35B),
                                      "m_start_row 682 [0] 32-bit 0",
                                      "m_start_col 683 [0] 32-bit 0",
                                      "m_end_row 684 [0] 32-bit 1",
                                      "m_end_col 685 [0] 32-bit 1",
                                      "m_links 686 [0] count 0",
                                      "m_links 686 [0] begin collection 0",
                                      "Val 686 [0] byte block 0",
                                      "Val 686 [-1] end collection 0",
                                      "Val 686 [-1] end object 0",
                                      "Val 686 [-1] end collection 0",
                                      "Val 686 [-1] end object 0",
                                  }));
}

TEST_F(SensitivityRecordsTest, SchemeWithoutRectanglesOrBlocksTransfersFiveEmptyCollections) {
    PGMIO_SENSITIVITY_SCHEME scheme;
    scheme.m_rows = 4;
    scheme.m_cols = 8;
    PDB_RECORDING_SEGMENT rec;
    scheme << rec;
    std::vector<std::string> expected = {
        " 0 [-1] begin object " + id(0x08E3BAF4),
        "m_rows 713 [-1] 32-bit 4",
        "m_cols 714 [-1] 32-bit 8",
    };
    const std::pair<const char*, int> vectors[] = {{"m_never_rects", 715},
                                                   {"m_always_rects", 716},
                                                   {"m_skip_columns", 717},
                                                   {"m_block_definitions", 718},
                                                   {"m_blocks", 719}};
    for (auto [name, number] : vectors) {
        const std::string n = std::to_string(number);
        expected.push_back(std::string(name) + " " + n + " [-1] count 0");
        expected.push_back(std::string(name) + " " + n + " [-1] begin collection 0");
        expected.push_back("Val " + n + " [-1] end collection 0");
    }
    expected.push_back("Val 719 [-1] end object 0");
    EXPECT_EQ(texts(rec.rows()), expected);
}

TEST_F(SensitivityRecordsTest, DefinitionRowsFollowTheBaseTableUnderTheKindsNumber) {
    auto make = [](auto* d) {
        d->m_horisontal_frames = true;
        d->m_frames = 3;
        d->m_frame_bits = 2;
        d->m_bdata_to_boffset = {1, 0};
        d->m_badd_to_asd_frame = {0xFFFFFFFF};
        d->m_badd_to_offset_map = {-1};
        d->m_offset_map = {{5, 6}, {}};
        d->m_offset_map_entries = {3, 1};
        d->m_sensitivity_data_bytes = 7;
        d->m_sensitivity_data_bits = 56;
        d->m_total_asd_data_size = 9;
        d->m_header_bits = 256;
        d->m_frame_info_bits = 48;
        d->m_offset_map_bits = 32;
        d->m_num_skip_frames = 5;
        return d;
    };
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> npcf(make(new PGMIO_SENSITIVITY_DEFINITION_NPCF));
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> pcf(make(new PGMIO_SENSITIVITY_DEFINITION_PCF));

    PDB_RECORDING_SEGMENT rec;
    rec.record_root(NPCF_ROOT, npcf.get());
    EXPECT_EQ(rec.root_type_name(), "PGMIO_SENSITIVITY_DEFINITION_NPCF");
    const std::vector<std::string> expected = {
        "ptr 248 [-1] object pointer " + id(0x5DA6A33D),
        "PGMIO_SENSITIVITY_DEFINITION 771 [-1] begin object " + id(0xC6A95FA1),
        "m_sensitivity_scheme 733 [-1] object pointer 0",
        "m_horisontal_frames 734 [-1] Boolean 1",
        "m_frames 735 [-1] 32-bit 3",
        "m_frame_bits 736 [-1] 32-bit 2",
        "m_bdata_to_boffset 737 [-1] count 2",
        "m_bdata_to_boffset 737 [-1] begin collection 0",
        "Val 737 [0] byte block 8",
        "Val 737 [-1] end collection 0",
        "m_badd_to_asd_frame 738 [-1] count 1",
        "m_badd_to_asd_frame 738 [-1] begin collection 0",
        "Val 738 [0] byte block 4",
        "Val 738 [-1] end collection 0",
        "m_badd_to_offset_map 739 [-1] count 1",
        "m_badd_to_offset_map 739 [-1] begin collection 0",
        "Val 739 [0] byte block 4",
        "Val 739 [-1] end collection 0",
        "m_badd_to_data_offset 740 [-1] count 0",
        "m_badd_to_data_offset 740 [-1] begin collection 0",
        "Val 740 [0] byte block 0",
        "Val 740 [-1] end collection 0",
        // Each inner vector has its own count and block; the empty one
        // transfers count 0 and the next one follows.
        "m_offset_map 741 [-1] count 2",
        "m_offset_map 741 [-1] begin collection 0",
        "val 80 [0] count 2",
        "val 80 [0] begin collection 0",
        "Val 80 [0] byte block 8",
        "Val 80 [-1] end collection 0",
        "val 80 [0] count 0",
        "val 80 [0] begin collection 0",
        "Val 80 [0] byte block 0",
        "Val 80 [-1] end collection 0",
        "Val 80 [-1] end collection 0",
        "m_offset_map_entries 742 [-1] count 2",
        "m_offset_map_entries 742 [-1] begin collection 0",
        "Val 742 [0] byte block 8",
        "Val 742 [-1] end collection 0",
        "m_sensitivity_data_bytes 743 [-1] 32-bit 7",
        "m_sensitivity_data_bits 744 [-1] 32-bit 56",
        "m_total_asd_data_size 745 [-1] 32-bit 9",
        "m_header_bits 746 [-1] 32-bit 256",
        "m_frame_info_bits 747 [-1] 32-bit 48",
        "m_offset_map_bits 748 [-1] 32-bit 32",
        "m_num_skip_frames 749 [-1] 32-bit 5",
        "m_num_skip_frames 749 [-1] end object 0",
    };
    EXPECT_EQ(texts(rec.rows()), expected);
    EXPECT_EQ(rec.index(), -1);

    // The other kind: the same rows, 761 before the base's begin object.
    PDB_RECORDING_SEGMENT rec2;
    rec2.record_root(PCF_ROOT, pcf.get());
    std::vector<std::string> expected_pcf = expected;
    expected_pcf[1] = "PGMIO_SENSITIVITY_DEFINITION 761 [-1] begin object " + id(0xC6A95FA1);
    EXPECT_EQ(texts(rec2.rows()), expected_pcf);
    EXPECT_EQ(rec2.root_type_name(), "PGMIO_SENSITIVITY_DEFINITION_PCF");
}

TEST_F(SensitivityRecordsTest, SchemeIsReachedThroughItsPointerAndOpensItsOwnObject) {
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> d(new PGMIO_SENSITIVITY_DEFINITION_PCF(new PGMIO_SENSITIVITY_SCHEME));
    PDB_RECORDING_SEGMENT rec;
    rec.record_root(PCF_ROOT, d.get());
    const std::vector<std::string> rows = texts(rec.rows());
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[2], "m_sensitivity_scheme 733 [-1] object pointer " + id(0x08E3BAF4));
    EXPECT_EQ(rows[3], "m_sensitivity_scheme 733 [-1] begin object " + id(0x08E3BAF4));
    EXPECT_EQ(rows[4], "m_rows 713 [-1] 32-bit 0");
}

// ---- round trips ----------------------------------------------------------------------

TEST_F(SensitivityRecordsTest, BothKindsRoundTripThroughTheSeuSegmentOfAnArchiveFile) {
    test_support::TempDir dir;
    const std::string path = (dir / "dev_pcf").string();
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> npcf(full_definition<PGMIO_SENSITIVITY_DEFINITION_NPCF>());
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> pcf(full_definition<PGMIO_SENSITIVITY_DEFINITION_PCF>());
    pcf->m_offset_map = {};
    pcf->m_horisontal_frames = false;
    {
        PDB_ARCHIVE archive;
        archive.open(path);
        pdb_write_ptr(archive, SEU, PDB_DDB_SEG_BASE::extension, NPCF_ROOT, npcf.get(), 0, 7, 0);
        archive.close();
    }
    PDB_ARCHIVE archive;
    archive.open(path);
    PGMIO_SENSITIVITY_DEFINITION_NPCF* back = nullptr;
    pdb_read_ptr(archive, SEU, PDB_DDB_SEG_BASE::extension, NPCF_ROOT, &back, nullptr, __FILE__, __LINE__, "PGMIO");
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> owned(back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(typeid(*back), typeid(PGMIO_SENSITIVITY_DEFINITION_NPCF));
    EXPECT_NE(back->m_sensitivity_scheme, npcf->m_sensitivity_scheme);
    expect_same(*back, *npcf);
    EXPECT_EQ(back->m_device, nullptr);

    const std::vector<uint8_t> bytes = pdb_test::write_bytes(SEU, PCF_ROOT, pcf.get());
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> pcf_back(
        pdb_test::read_bytes<PGMIO_SENSITIVITY_DEFINITION_PCF>(bytes, SEU, PCF_ROOT));
    ASSERT_NE(pcf_back, nullptr);
    EXPECT_EQ(typeid(*pcf_back), typeid(PGMIO_SENSITIVITY_DEFINITION_PCF));
    expect_same(*pcf_back, *pcf);

    // A definition without scheme, and a null root, come back as written.
    PGMIO_SENSITIVITY_DEFINITION_NPCF bare;
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> bare_back(
        pdb_test::read_bytes<PGMIO_SENSITIVITY_DEFINITION_NPCF>(pdb_test::write_bytes(SEU, NPCF_ROOT, &bare), SEU,
                                                                NPCF_ROOT));
    ASSERT_NE(bare_back, nullptr);
    expect_same(*bare_back, bare);
    PGMIO_SENSITIVITY_DEFINITION_NPCF* none = nullptr;
    EXPECT_EQ(pdb_test::read_bytes<PGMIO_SENSITIVITY_DEFINITION_NPCF>(pdb_test::write_bytes(SEU, NPCF_ROOT, none),
                                                                      SEU, NPCF_ROOT),
              nullptr);
}

TEST_F(SensitivityRecordsTest, ADefinitionReadsBackOnlyAsTheKindItsSegmentNames) {
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> pcf(full_definition<PGMIO_SENSITIVITY_DEFINITION_PCF>());
    const std::vector<uint8_t> bytes = pdb_test::write_bytes(SEU, PCF_ROOT, pcf.get());
    try {
        delete pdb_test::read_bytes<PGMIO_SENSITIVITY_DEFINITION_NPCF>(bytes, SEU, NPCF_ROOT);
        FAIL() << "an _NPCF reader accepted a _PCF segment";
    } catch (const TESSALY_EXCEPTION& e) {
        EXPECT_TRUE(e.is<PDB_ERRC>());
        EXPECT_FALSE(e.is<PDB_INVALID_PATH_ERRC>());
    }
    // The definition lives in ".seu": the root segment is missing.
    try {
        delete pdb_test::read_bytes<PGMIO_SENSITIVITY_DEFINITION_PCF>(bytes, "", PCF_ROOT);
        FAIL() << "read a segment that was never written";
    } catch (const TESSALY_EXCEPTION& e) {
        EXPECT_TRUE(e.is<PDB_INVALID_PATH_ERRC>());
    }
}

// ---- constructors, copies, destructors ----------------------------------------------

TEST_F(SensitivityRecordsTest, TranslatedRectMovesByTheBlockOriginWithoutLinks) {
    const PGMIO_SENSITIVITY_BLOCK block("ram", 10, 20, 13, 24);
    const PGMIO_SENSITIVITY_RECT moved(rect(1, 2, 3, 4, {5}), block);
    EXPECT_EQ(moved.m_start_row, 11);
    EXPECT_EQ(moved.m_start_col, 22);
    EXPECT_EQ(moved.m_end_row, 13);
    EXPECT_EQ(moved.m_end_col, 24);
    EXPECT_TRUE(moved.m_links.empty());
}

TEST_F(SensitivityRecordsTest, DefinitionNeedsASchemeAndStartsEmpty) {
    EXPECT_EQ(test_support::internal_error([] { PGMIO_SENSITIVITY_DEFINITION_PCF d(nullptr); }),
              "sensitivity_scheme != NULL");
    const PGMIO_SENSITIVITY_DEFINITION_NPCF d;
    EXPECT_EQ(d.m_sensitivity_scheme, nullptr);
    EXPECT_FALSE(d.m_horisontal_frames);
    EXPECT_EQ(d.m_frames, 0u);
    EXPECT_TRUE(d.m_offset_map.empty());
    EXPECT_EQ(d.m_device, nullptr);
}

TEST_F(SensitivityRecordsTest, CopiesOwnTheirSchemeAndTranslatedRects) {
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> d(full_definition<PGMIO_SENSITIVITY_DEFINITION_PCF>());
    d->m_sensitivity_scheme->m_translated_rects.push_back(new PGMIO_SENSITIVITY_RECT(1, 1, 2, 2));
    auto copy = std::make_unique<PGMIO_SENSITIVITY_DEFINITION_PCF>(*d);
    ASSERT_NE(copy->m_sensitivity_scheme, nullptr);
    EXPECT_NE(copy->m_sensitivity_scheme, d->m_sensitivity_scheme);
    expect_same(*copy, *d);
    ASSERT_EQ(copy->m_sensitivity_scheme->m_translated_rects.size(), 1u);
    EXPECT_NE(copy->m_sensitivity_scheme->m_translated_rects[0], d->m_sensitivity_scheme->m_translated_rects[0]);

    // Assignment replaces the scheme with a copy; self-assignment keeps it.
    PGMIO_SENSITIVITY_DEFINITION_PCF other(new PGMIO_SENSITIVITY_SCHEME);
    other = *d;
    EXPECT_NE(other.m_sensitivity_scheme, d->m_sensitivity_scheme);
    expect_same(other, *d);
    PGMIO_SENSITIVITY_SCHEME* kept = other.m_sensitivity_scheme;
    const PGMIO_SENSITIVITY_DEFINITION_PCF& alias = other;
    other = alias;
    EXPECT_EQ(other.m_sensitivity_scheme, kept);

    PGMIO_SENSITIVITY_SCHEME scheme_copy;
    scheme_copy = *d->m_sensitivity_scheme;
    expect_same(scheme_copy, *d->m_sensitivity_scheme);
    EXPECT_EQ(scheme_copy.m_translated_rects.size(), 1u);
    // Destroying originals and copies frees each scheme and rectangle once.
}

}  // namespace

}  // namespace sensitivity_records_test
