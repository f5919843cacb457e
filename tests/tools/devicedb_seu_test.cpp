// The builder's sensitivity step: a source's "sensitivity" section becomes
// <name>.ddb with the ".seu" segment; sections the library could not build
// or a loader would refuse end with a message, exit code 1 and no file of
// the source's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "devicedb_test_support.h"
#include "persistdb/persistdb.h"
#include "support/test_support.h"

namespace devicedb_seu_test {

namespace fs = std::filesystem;
using devicedb_test::files_in;
using devicedb_test::RUN;
using devicedb_test::run_command;
using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_text;

namespace {

// The compiled table of a database folder with three families: 11 and 51
// with trait 45, 6 without.
void write_family_table(const fs::path& db) {
    fs::create_directories(db / "platform");
    fs::create_directories(db / "programmer");
    write_text(db / "platform" / "devicedb.json",
               R"({"families": [{"value": 11, "name": "SELTROVE", "traits": [45], "devinfo": {}},
                                {"value": 51, "name": "CALDRITH", "traits": [45], "devinfo": {}},
                                {"value": 6, "name": "DUNMIREL", "traits": [], "devinfo": {}}],
                   "dies": [], "packages": [], "parts": []})");
}

// One record with frame constants of an 8-bit bus, `p` words per line and
// the given padding on every line.
std::string pcf_record(int p = 1, int pad = 0) {
    std::string pads;
    for (int j = 0; j < 8; ++j) pads += (j ? ", " : "") + std::to_string(pad);
    return R"({ "data_fields": [ { "n_cols": 32 } ], "f2p_constants": { "frame_bits": 8, "n_frames": 4,
               "cb_data_width": 8, "parallel_frame_size": )" +
           std::to_string(p) + R"(, "parallel_padding_bits": [)" + pads + "] } }";
}

// A source with one record and the section's body (without braces).
std::string source(const std::string& section, const std::string& record = pcf_record()) {
    return R"({ "records": [ )" + record + R"( ], "sensitivity": { )" + section + " } }";
}

// The worked 8 x 4 grid of a control-record device, with `extra` keys.
std::string pcf_section(const std::string& extra = "", const std::string& family = "11") {
    return R"("kind": "PCF", "family": )" + family + R"(, "rows": 8, "columns": 4,
              "always": [ { "start": [0, 0], "end": [1, 3] } ])" +
           (extra.empty() ? "" : ", " + extra);
}

// An 8 x 16 grid of a control-file device with horizontal frames.
std::string npcf_section(const std::string& device, const std::string& family = "51") {
    return R"("kind": "NPCF", "family": )" + family + R"(, "rows": 8, "columns": 16,
              "always": [ { "start": [0, 0], "end": [0, 15] } ], "npcf_device": { )" +
           device + " }";
}

const std::string k_npcf_device =
    R"("address_width": 8, "data_width": 16, "frames": [0, 1, 2, 3, 4, 5, 6, 7],
       "offsets": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15])";

// 256 columns, each with its own one-row rectangle: 256 distinct offset
// maps, more than the 4-byte frame entries can number.
std::string many_maps_source() {
    std::string rects;
    for (int c = 0; c < 256; ++c)
        rects += (c ? ", " : "") + std::string(R"({ "start": [)") + std::to_string(c) + ", " + std::to_string(c) +
                 R"(], "end": [)" + std::to_string(c) + ", " + std::to_string(c) + "] }";
    return source(R"("kind": "PCF", "family": 11, "rows": 256, "columns": 256, "always": [ )" + rects + " ]",
                  pcf_record(32));
}

struct BAD_SECTION {
    const char* label;
    std::string text;
    std::string message;  // part of the error text
};

void PrintTo(const BAD_SECTION& bad, std::ostream* os) { *os << bad.label; }

std::vector<BAD_SECTION> bad_sections() {
    return {
        {"unknown_kind", source(R"("kind": "XPCF", "family": 11, "rows": 1, "columns": 1)"),
         "sensitivity.kind: expected \"PCF\" or \"NPCF\", found \"XPCF\""},
        {"rectangle_outside_the_grid", source(pcf_section(R"("never": [ { "start": [7, 3], "end": [8, 3] } ])")),
         "sensitivity.never[0]: rows 7-8 x columns 3-3 are reversed or outside the grid of 8 x 4"},
        {"reversed_rectangle", source(pcf_section(R"("skip": [ { "start": [0, 2], "end": [7, 1] } ])")),
         "sensitivity.skip[0]: rows 0-7 x columns 2-1 are reversed"},
        {"unknown_block_name",
         source(pcf_section(R"("blocks": [ { "name": "Z", "origin": [4, 1], "end": [7, 1] } ])")),
         "sensitivity.blocks[0]: no block definition is named \"Z\""},
        {"link_to_no_rectangle",
         source(pcf_section(R"("block_definitions": [ { "name": "B", "rows": 1, "columns": 1,
                                  "rectangles": [ { "start": [0, 0], "end": [0, 0], "links": [1] } ] } ])")),
         "sensitivity.block_definitions[0].rectangles[0]: link 1 names no rectangle of \"B\" (it has 1)"},
        {"block_rectangle_past_the_grid",
         source(pcf_section(R"("block_definitions": [ { "name": "B", "rows": 2, "columns": 1,
                                  "rectangles": [ { "start": [0, 0], "end": [1, 0] } ] } ],
                               "blocks": [ { "name": "B", "origin": [7, 1], "end": [7, 1] } ])")),
         "sensitivity.blocks[0]: rectangle 0 of \"B\": rows 7-8"},
        {"last_column_skipped", source(pcf_section(R"("skip": [ { "start": [0, 3], "end": [7, 3] } ])")),
         "sensitivity.skip: the last column is skipped"},
        {"column_skipped_twice",
         source(pcf_section(R"("skip": [ { "start": [0, 0], "end": [7, 1] }, { "start": [0, 1], "end": [7, 2] } ])")),
         "sensitivity.skip[1]: column 1 is skipped twice"},
        {"padding_not_below_the_words_per_line", source(pcf_section(), pcf_record(1, 1)),
         "sensitivity: padding 1 of bus line 0 is not below the 1 words per line"},
        {"rows_beyond_the_bus",
         source(R"("kind": "PCF", "family": 11, "rows": 25, "columns": 4)"),
         "sensitivity: 25 rows; the 8-bit bus carries 8 data and 16 header rows"},
        {"no_frame_constants", source(pcf_section(), R"({ "data_fields": [ { "n_cols": 32 } ] })"),
         "the PCF kind needs frame constants"},
        {"more_maps_than_entries_number", many_maps_source(),
         "the built definition breaks a loader's rule: no more offset maps than the entries can number"},
        {"family_not_in_the_tables", source(pcf_section("", "12")),
         "sensitivity.family: family 12 is not in the device tables"},
        {"control_file_device_on_the_pcf_kind", source(pcf_section(R"("npcf_device": {})")),
         "sensitivity.npcf_device: only the NPCF kind has a control-file device"},
        {"control_file_kind_without_device",
         source(R"("kind": "NPCF", "family": 51, "rows": 8, "columns": 16)"),
         "sensitivity: the NPCF kind needs \"npcf_device\""},
        {"address_width_not_the_rows",
         source(npcf_section(R"("address_width": 16, "data_width": 16)")),
         "sensitivity.npcf_device: address_width 16 differs from the 8 rows that carry the frames"},
        {"vertical_register_swaps_the_sides",
         source(npcf_section(R"("vertical_address_register": true, )" + k_npcf_device)),
         "sensitivity.npcf_device: address_width 8 differs from the 16 columns that carry the frames"},
        {"frame_list_of_another_length",
         source(npcf_section(R"("address_width": 8, "data_width": 16, "frames": [0, 1],
                                "offsets": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15])")),
         "sensitivity.npcf_device.frames: 2 entries; address_width is 8"},
        {"offset_too_large_for_a_frame",
         source(npcf_section(R"("address_width": 8, "data_width": 16, "frames": [0, 1, 2, 3, 4, 5, 6, 7],
                                "offsets": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 4294967294])")),
         "sensitivity.npcf_device.offsets[15]: 4294967294 is not below 2^24"},
        {"control_file_family_without_trait_45", source(npcf_section(k_npcf_device, "6")),
         "sensitivity.family: family 6 has no trait 45; the NPCF kind needs it"},
    };
}

class DevicedbBadSensitivity : public ::testing::TestWithParam<BAD_SECTION> {};

TEST_P(DevicedbBadSensitivity, FailsWithItsMessageExitOneAndNoOutput) {
    const BAD_SECTION& bad = GetParam();
    TempDir dir;
    const fs::path db = dir / "db";
    write_family_table(db);
    const fs::path path = dir / "synth_seu.json";
    write_text(path, bad.text);
    // Files of an earlier, good build go too.
    for (const char* old : {"synth_seu.pcf", "synth_seu_pcf.ddb", "synth_seu.ddb"})
        write_text(db / "programmer" / old, "old");

    const RUN run = run_command({"--out", db.string(), path.string()}, dir / "log.txt");

    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("vellum_devicedb_build: error: " + path.string() + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
    EXPECT_EQ(files_in(db / "programmer"), std::vector<std::string>{});
    EXPECT_EQ(files_in(db), (std::vector<std::string>{"platform", "programmer"})) << "no staging folder is left";
}

INSTANTIATE_TEST_SUITE_P(Sections, DevicedbBadSensitivity, ::testing::ValuesIn(bad_sections()),
                         [](const auto& info) { return std::string(info.param.label); });

// Both kinds: the archive holds the segment of its kind, the bytes are those
// of the build step, the report goes to standard output; a later build of
// the name without a section drops the old archive.
TEST(DevicedbSensitivity, BuildsTheSegmentOfEachKindAndDropsItWithTheSection) {
    TempDir dir;
    const fs::path db = dir / "db";
    write_family_table(db);
    const struct {
        const char* name;
        const char* root;
        const char* report_line;
    } cases[] = {{"synseu1", "PGMIO_SENSITIVITY_DEFINITION_PCF", "   Total ASD data size:   1216 bits\n"},
                 {"synseun", "PGMIO_SENSITIVITY_DEFINITION_NPCF", "        built 4 offset maps\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = fs::path(VELLUM_DEVICEDB_DATA) / "pcf" / (std::string(c.name) + ".json");
        const RUN run = run_command({"--out", db.string(), src.string()}, dir / "log.txt");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find(c.report_line), std::string::npos) << run.err;
        const fs::path ddb = db / "programmer" / (std::string(c.name) + ".ddb");
        EXPECT_EQ(read_bytes(ddb), read_bytes(fs::path(VELLUM_BINARY_DIR) / "devicedb" / "programmer" /
                                              (std::string(c.name) + ".ddb")));
        PDB_ARCHIVE archive;
        ASSERT_TRUE(archive.open((db / "programmer" / c.name).string()));
        EXPECT_EQ(archive.segment_root_type_name(".seu", PDB_DDB_SEG_BASE::extension), c.root);
        archive.close();

        // The same name without the section.
        test_support::TempDir plain;
        std::string text = test_support::read_text(src);
        text = text.substr(0, text.find(",\n  \"sensitivity\"")) + "\n}\n";
        const fs::path bare = plain / (std::string(c.name) + ".json");
        write_text(bare, text);
        const RUN again = run_command({"--out", db.string(), bare.string()}, dir / "log.txt");
        ASSERT_EQ(again.exit_code, 0) << again.err;
        EXPECT_FALSE(fs::exists(ddb));
    }
}

}  // namespace

}  // namespace devicedb_seu_test
