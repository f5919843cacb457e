// The configuration-block emulator files (PGMIO_F2P::generate_cb_emulator_files)
// and the LUT-RAM mode mask (PGMIO_F2P::generate_mlab_mode_mask_for_pr): the
// three files' names, folder and contents for hand-built frame lists, a file
// that cannot be made, the files of a bitstream built through the engine with
// the settings switch on; the mask's bits for a DRAVONV device with a LUT-RAM
// and an embedded-RAM location, rows past the mask's end, and a device
// without LUT RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace f2p_emulator_test {

namespace {

namespace fs = std::filesystem;
using test_support::internal_error;
using test_support::read_text;

// Runs the test in a fresh working folder and puts the previous one back.
class WORKING_FOLDER {
public:
    WORKING_FOLDER() : m_saved(fs::current_path()) { fs::current_path(m_dir.path()); }
    ~WORKING_FOLDER() { fs::current_path(m_saved); }
    const fs::path& path() const { return m_dir.path(); }
    std::vector<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.path())) names.insert(entry.path().filename().string());
        return {names.begin(), names.end()};
    }

private:
    test_support::TempDir m_dir;
    fs::path m_saved;
};

struct VECTOR {
    PGMIO_BIT_VECTOR_TYPE type;
    std::vector<unsigned char> bytes;
    uint64_t bits;  // 0: 8 per byte
};

// An element of SYNROAD at `position` whose list 0 holds the vectors.
std::unique_ptr<PGM_CHAIN_ELEMENT> element_with(const std::vector<VECTOR>& vectors, int32_t position = 0,
                                                const std::string& path = "/projects/top/design.sof") {
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(ZOD_AVOICE_INDEX::lookup_device("SYNROAD"));
    element->set_position(position);
    element->set_path(FIO_PATH(path));
    element->init_bv_list(0);
    for (const VECTOR& v : vectors) {
        const uint64_t bits = v.bits != 0 ? v.bits : 8 * v.bytes.size();
        auto* vector = new PGMIO_BIT_VECTOR(bits, false, v.type);
        std::copy(v.bytes.begin(), v.bytes.end(), vector->get_base_address());
        element->get_bv_list(0)->push_back(vector);
    }
    return element;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::string k_header =
    "ABS FRAME NUMBER:SECTION FRAME NUMBER:BEGIN BIT NUMBER:END BIT NUMBER:FRAME BITS:FRAME TYPE";

std::vector<std::string> summary(int option, int cbi, int cff, int core, int d4, int postamble, int padding,
                                 int general) {
    return {"Option Bits Size: " + std::to_string(option),
            "CBI Option  Size: " + std::to_string(cbi),
            "CFF Bits Size: " + std::to_string(cff),
            "Core Bits Size: " + std::to_string(core + d4),
            "Non-D4 Bits Size: " + std::to_string(core),
            "D4 Bits Size: " + std::to_string(d4),
            "Postamble Bits Size: " + std::to_string(postamble),
            "Padding Bits Size: " + std::to_string(padding),
            "General Bits Size: " + std::to_string(general)};
}

// ------------------------------------------------------------ emulator files

TEST(CbEmulatorFiles, NamesFolderMessageAndContents) {
    WORKING_FOLDER folder;
    auto element = element_with({{PGMIO_OPTION_FRAME, {0x01, 0x02}, 0}, {PGMIO_CORE_FRAME, {0x03, 0x04, 0x05}, 0}});
    MSG_RECORDER recorder;
    EXPECT_TRUE(PGMIO_F2P::generate_cb_emulator_files(element.get()));

    const std::string dir = fs::current_path().string() + "/";
    EXPECT_EQ(folder.files(),
              (std::vector<std::string>{"cb_location_1_design_SYNROAD.dat", "cb_output_1_design_SYNROAD.dat",
                                        "cb_summary_1_design_SYNROAD.dat"}));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::INFO);
    EXPECT_EQ(recorder.records()[0].id, 210102u);
    EXPECT_EQ(recorder.records()[0].text, "Generating CB Emulator files: " + dir +
                                              "cb_output_1_design_SYNROAD.dat and " + dir +
                                              "cb_summary_1_design_SYNROAD.dat");

    EXPECT_EQ(read_text(folder.path() / "cb_output_1_design_SYNROAD.dat"), "0201\n0403\n");
    EXPECT_EQ(lines_of(folder.path() / "cb_location_1_design_SYNROAD.dat"),
              (std::vector<std::string>{k_header, "0:0:0:0:16:OPTION", "1:0:1:1:24:CORE"}));
    EXPECT_EQ(lines_of(folder.path() / "cb_summary_1_design_SYNROAD.dat"), summary(16, 0, 0, 24, 0, 0, 0, 0));
}

TEST(CbEmulatorFiles, SectionNumbersWordsAndTypeNames) {
    struct CASE {
        const char* name;
        std::vector<VECTOR> vectors;
        std::vector<std::string> locations;  // after the header
        std::vector<std::string> output;
        std::vector<std::string> summary;
    };
    const std::vector<CASE> cases = {
        {"core and D4 frames count on; a new type starts at 0",
         {{PGMIO_OPTION_FRAME, {1, 2}, 0},
          {PGMIO_CORE_FRAME, {3, 4}, 0},
          {PGMIO_CORE_D4_FRAME, {5, 6}, 0},
          {PGMIO_CORE_FRAME, {7, 8}, 0},
          {PGMIO_POSTAMBLE, {9, 10}, 0}},
         {"0:0:0:0:16:OPTION", "1:0:1:1:16:CORE", "2:1:2:2:16:D4", "3:2:3:3:16:CORE", "4:0:4:4:16:POSTAMBLE"},
         {"0201", "0403", "0605", "0807", "0A09"},
         summary(16, 0, 0, 32, 16, 16, 0, 0)},
        {"a first general vector keeps 0 and the next one counts on",
         {{PGMIO_GENERAL_BV_FRAME, {0xAB, 0xCD}, 0}, {PGMIO_GENERAL_BV_FRAME, {0xEF, 0x10}, 0}},
         {"0:0:0:0:16:GENERAL BV", "1:1:1:1:16:GENERAL BV"},
         {"CDAB", "10EF"},
         summary(0, 0, 0, 0, 0, 0, 0, 32)},
        {"three bytes: one line, the third byte dropped; begin 0, end 0",
         {{PGMIO_CFF_FRAME, {0x0F, 0xA0, 0x77}, 0}},
         {"0:0:0:0:24:IOCSR"},
         {"A00F"},
         summary(0, 0, 24, 0, 0, 0, 0, 0)},
        {"one byte: end 4294967295; the pairing runs on into the next vector",
         {{PGMIO_CBI_OPTION_FRAME, {0x11}, 7}, {PGMIO_PADDING_FRAME, {0x22, 0x33, 0x44}, 0}},
         {"0:0:0:4294967295:7:CBI OPTION", "1:0:0:0:24:PADDING"},
         {"2211", "4433"},
         summary(0, 7, 0, 0, 0, 0, 24, 0)},
        {"type 15 is UNKNOWN and counted in no line",
         {{PGMIO_BIT_VECTOR_TYPE(15), {0x01, 0x80}, 0}, {PGMIO_OPTION_FRAME, {0x02, 0x00}, 0}},
         {"0:0:0:0:16:UNKNOWN", "1:0:1:1:16:OPTION"},
         {"8001", "0002"},
         summary(16, 0, 0, 0, 0, 0, 0, 0)},
        {"an empty list: the header and nine zero lines", {}, {}, {}, summary(0, 0, 0, 0, 0, 0, 0, 0)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        WORKING_FOLDER folder;
        auto element = element_with(c.vectors, 4, "design_b.rbf");
        MSG_RECORDER recorder;
        PGMIO_F2P::generate_cb_emulator_files(element.get());
        std::vector<std::string> locations = {k_header};
        locations.insert(locations.end(), c.locations.begin(), c.locations.end());
        EXPECT_EQ(lines_of(folder.path() / "cb_location_5_design_b_SYNROAD.dat"), locations);
        EXPECT_EQ(lines_of(folder.path() / "cb_output_5_design_b_SYNROAD.dat"), c.output);
        EXPECT_EQ(lines_of(folder.path() / "cb_summary_5_design_b_SYNROAD.dat"), c.summary);
    }
}

// A file that cannot be made (its name is longer than the file system
// allows) is reported with its path, and none of the three is written.
TEST(CbEmulatorFiles, FileThatCannotBeMadeIsReportedAndNothingIsWritten) {
    WORKING_FOLDER folder;
    const std::string base(300, 'n');
    auto element = element_with({{PGMIO_OPTION_FRAME, {1, 2}, 0}}, 0, "/projects/" + base + ".sof");
    MSG_RECORDER recorder;
    EXPECT_FALSE(PGMIO_F2P::generate_cb_emulator_files(element.get()));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::ERROR);
    EXPECT_EQ(recorder.records()[0].id, 210006u);
    EXPECT_EQ(recorder.records()[0].text,
              "Can't save or open file " + fs::current_path().string() + "/cb_output_1_" + base + "_SYNROAD.dat");
    EXPECT_TRUE(folder.files().empty());
}

// The per-element bitstream step with "debug_pgm_f2p_output_cb_files" on
// writes the files of the list it built and answers true.
TEST(CbEmulatorFiles, BitstreamStepWritesTheFilesOfItsList) {
    WORKING_FOLDER folder;
    cfg_test_clear();
    cfg_test_set_value("debug_pgm_f2p_output_cb_files", "on");
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNROAD");
    ASSERT_NE(device, nullptr);
    auto* image = new PGMIO_BITFIELD("Test creator", 96, false, 0, false, 0, false, 16, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i)
        image->get_base_address()[i] = static_cast<unsigned char>(9 + 7 * i);
    PGM_CHAIN_ELEMENT element(device);
    element.set_path(FIO_PATH("/projects/road.sof"));
    element.set_bitfield(image);
    element.init_bv_list(0);
    PGMIO_F2P builder(device, device->get_name());
    builder.set_pgm_mode(PGMIO_CS_ACTIVE_SERIAL);
    MSG_RECORDER recorder;
    const bool built = builder.create_bitstream(&element);
    cfg_test_clear();
    ASSERT_TRUE(built);
    std::vector<unsigned> ids;
    for (const MSG_RECORD& r : recorder.records()) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<unsigned>{210101, 210102}));

    // The output file holds the list's bytes as little-endian words.
    std::vector<unsigned char> stream;
    int64_t sums[8] = {};
    for (const PGMIO_BIT_VECTOR* v : *element.get_bv_list(0)) {
        stream.insert(stream.end(), v->get_base_address(), v->get_base_address() + (v->get_bit_size() + 7) / 8);
        if (v->get_type() < 8) sums[v->get_type()] += int64_t(v->get_bit_size());
    }
    ASSERT_FALSE(stream.empty());
    std::vector<std::string> words;
    for (size_t k = 0; k + 1 < stream.size(); k += 2) {
        char text[5];
        std::snprintf(text, sizeof text, "%02X%02X", stream[k + 1], stream[k]);
        words.push_back(text);
    }
    EXPECT_EQ(lines_of(folder.path() / "cb_output_1_road_SYNROAD.dat"), words);
    EXPECT_EQ(lines_of(folder.path() / "cb_summary_1_road_SYNROAD.dat"),
              summary(int(sums[0]), int(sums[1]), int(sums[2]), int(sums[3]), int(sums[4]), int(sums[5]), int(sums[6]),
                      int(sums[7])));
    EXPECT_EQ(lines_of(folder.path() / "cb_location_1_road_SYNROAD.dat").size(), element.get_bv_list(0)->size() + 1);
}

// ------------------------------------------------------------ LUT-RAM mask

std::vector<uint64_t> set_bits(const std::vector<unsigned char>& mask) {
    std::vector<uint64_t> bits;
    for (uint64_t i = 0; i < mask.size() * 8; ++i)
        if ((mask[i / 8] >> (i % 8)) & 1u) bits.push_back(i);
    return bits;
}

// SYNDRVLR: 64-bit frames, EDCRC constants 41 and 2; a LUT-RAM location on
// column 1 every 8 rows from row 0 (control column 3, rows 41, 49, 57, ...)
// and an embedded-RAM location on column 3, which is skipped. The mask has
// 64 rows of N columns; rows from 64 on lie past its end and are not set.
TEST(MlabModeMask, LutRamRowsWithinTheMask) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNDRVLR");
    ASSERT_NE(device, nullptr);
    const PGMIO_F2P builder(device, device->get_name());
    struct CASE {
        const char* name;
        size_t bytes;
        std::vector<uint64_t> bits;
    };
    const std::vector<CASE> cases = {
        {"N 8: rows 41, 49, 57; row 65 would be byte 65", 64, {41 * 8 + 3, 49 * 8 + 3, 57 * 8 + 3}},
        {"N 10", 80, {41 * 10 + 3, 49 * 10 + 3, 57 * 10 + 3}},
        {"N 1: the column runs into later rows", 8, {41 + 3, 49 + 3, 57 + 3}},
        {"N 0: every row would hit bit 3", 4, {3}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> mask(c.bytes, 0);
        builder.generate_mlab_mode_mask_for_pr(&mask);
        EXPECT_EQ(mask.size(), c.bytes);
        EXPECT_EQ(set_bits(mask), c.bits);
    }
    // Bits already set stay set.
    std::vector<unsigned char> mask(64, 0);
    mask[0] = 0x81;
    builder.generate_mlab_mode_mask_for_pr(&mask);
    EXPECT_EQ(set_bits(mask), (std::vector<uint64_t>{0, 7, 41 * 8 + 3, 49 * 8 + 3, 57 * 8 + 3}));
}

TEST(MlabModeMask, NoLutRamLeavesTheMaskAndNoMaskStops) {
    // SYNDRV has one embedded-RAM location only.
    const ZOD_AVOICE* plain = ZOD_AVOICE_INDEX::lookup_device("SYNDRV");
    ASSERT_NE(plain, nullptr);
    const PGMIO_F2P builder(plain, plain->get_name());
    std::vector<unsigned char> mask(64, 0x5A);
    builder.generate_mlab_mode_mask_for_pr(&mask);
    EXPECT_EQ(mask, std::vector<unsigned char>(64, 0x5A));
    EXPECT_EQ(internal_error([&] { builder.generate_mlab_mode_mask_for_pr(nullptr); }), "mask_array != NULL");
}

}  // namespace

}  // namespace f2p_emulator_test
