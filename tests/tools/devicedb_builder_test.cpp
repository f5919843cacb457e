// Tests of the device-database builder (tools/devicedb): bad sources end
// with a message, exit code 1 and no output; good ones give the same bytes on
// every run; the ".pcf" writer lays out records as the file format says; a
// fault-injection section becomes the database the assistant reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include "devicedb_build.h"
#include "devicedb_pcf_writer.h"
#include "devicedb_source.h"
#include "devicedb_test_support.h"
#include "noticer/noticer.h"
#include "pgmio_pcf_data_server_export.h"
#include "progassist/progassist.h"
#include "support/test_support.h"

namespace devicedb_builder_test {

namespace fs = std::filesystem;
using devicedb_test::files_in;
using devicedb_test::RUN;
using devicedb_test::run_command;
using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_text;

namespace {

fs::path data_source(const std::string& name) {
    return fs::path(VELLUM_SOURCE_DIR) / "data" / "devicedb" / "pcf" / (name + ".json");
}

// A record body (without braces) wrapped into a one-record source.
std::string one_record(const std::string& body) {
    return R"({ "records": [ { "data_fields": [ { "n_cols": 8 } ])" + std::string(body.empty() ? "" : ", ") + body +
           " } ] }";
}

// One record of 32 bits (two 16-bit flash words).
std::string flash_record(const std::string& body) {
    return R"({ "records": [ { "data_fields": [ { "n_cols": 32 } ], )" + body + " } ] }";
}

std::string ascending_blocks(int n) {
    std::string text = "[";
    for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(i * 16);
    return text + "]";
}

// A one-record source with a frame-based fault-injection section of two
// 16-bit frames whose keys `edit` replaces (a JSON object text merged over
// the section's keys).
std::string fault_injection_source(const std::string& edit) {
    nlohmann::json section = nlohmann::json::parse(R"({"device": "SYNFI", "algo_type": 1,
      "img_frame_size": 2, "img_bit_size": 16, "bs_frame_size": 2, "bs_bit_size": 16,
      "edcrc_frame_size": 2, "edcrc_bit_size": 8,
      "bs_to_img_frame": [1, "none"], "img_to_edcrc_frame": [{"from": 1, "count": 2, "step": -1}],
      "edcrc_to_bs_bit": ["none", {"from": 9, "count": 7}], "edcrc_to_img_bit": [{"from": 0, "count": 8}],
      "non_cram": [3], "insensitive": [4]})");
    section.update(nlohmann::json::parse(edit));
    for (auto it = section.begin(); it != section.end();)
        it = it->is_null() ? section.erase(it) : std::next(it);
    return R"({ "records": [ { "data_fields": [ { "n_cols": 32 } ] } ], "fault_injection": )" + section.dump() + " }";
}

// The same with a sector-based section: 2 columns x 1 row, one type of two
// 4-bit frames.
std::string sector_source(const std::string& edit) {
    nlohmann::json section = nlohmann::json::parse(R"({"device": "SYNFI", "algo_type": 3, "columns": 2, "rows": 1,
      "grid": [[0], ["none"]],
      "types": [{"type": 5, "name": "T", "infos": [1], "frames": 2, "bits": 4, "frame_data": [[1], [2]]}],
      "sectors": [{"type": 5, "region": 16}]})");
    section.update(nlohmann::json::parse(edit));
    return R"({ "records": [ { "data_fields": [ { "n_cols": 32 } ] } ], "fault_injection": )" + section.dump() + " }";
}

struct BAD_SOURCE {
    const char* label;
    std::string text;
    std::string message;  // part of the error text
};

// Test names show the case's label, not its bytes.
void PrintTo(const BAD_SOURCE& bad, std::ostream* os) { *os << bad.label; }

std::vector<BAD_SOURCE> bad_sources() {
    return {
        {"option_sizes_not_whole_bytes",
         one_record(R"("options": [ { "size": 3, "default_data": [0] }, { "size": 4, "default_data": [0] } ])"),
         "records[0].options: the option sizes sum to 7 bits, not a multiple of 8"},
        {"configuration_device_name_of_15",
         one_record(R"("f2p_constants": { "default_cfg_dev": "ABCDEFGHIJKLMNO" })"),
         "records[0].f2p_constants.default_cfg_dev: \"ABCDEFGHIJKLMNO\" has 15 characters; at most 14 fit"},
        {"cfi_name_of_64",
         one_record(R"("cfi_constants": [ { "device_name": ")" + std::string(64, 'N') + R"(" } ])"),
         "records[0].cfi_constants[0].device_name: \"" + std::string(64, 'N') + "\" has 64 characters; at most 63 fit"},
        {"five_spare_rows",
         one_record(R"("redundancy_info": { "spare_rows": [1, 2, 3, 4, 5] })"),
         "records[0].redundancy_info.spare_rows: 5 spare rows; the redundancy map holds at most 4"},
        {"block_count_negative_as_i16",
         one_record(R"("galloch_constants": [ { "block_address": )" + ascending_blocks(32768) + " } ]"),
         "32768 blocks; the block count is signed 16-bit and would be negative"},
        {"block_addresses_not_ascending",
         one_record(R"("galloch_constants": [ { "block_address": [0, 32768, 32768] } ])"),
         "records[0].galloch_constants[0].block_address[2]: block addresses must be strictly ascending"},
        {"gia_bounds_not_ascending",
         one_record(R"("device_constants": { "gia_mask_list": [ { "index": 20 }, { "index": 10 } ] })"),
         "records[0].device_constants.gia_mask_list[1]: GIA index bounds must be strictly ascending: 10 follows 20"},
        {"unknown_key", one_record(R"("n_fields": 1)"), "records[0]: unknown key \"n_fields\""},
        {"repeated_key", one_record(R"("flags": 1, "flags": 2)"), "the key \"flags\" appears twice in one object"},
        {"value_beyond_width", one_record(R"("flags": 65536)"),
         "records[0].flags: 65536 does not fit the field (unsigned 16-bit)"},
        {"negative_unsigned", one_record(R"("jtag_idcode": -1)"), "records[0].jtag_idcode: -1 is negative"},
        {"fraction", one_record(R"("flags": 1.5)"), "records[0].flags: expected a number (unsigned 16-bit), found a fraction"},
        {"option_default_of_wrong_length", one_record(R"("options": [ { "size": 12, "default_data": [1] } ])"),
         "records[0].options[0].default_data: 1 bytes; size 12 needs 2"},
        {"option_without_default", one_record(R"("options": [ { "size": 8 } ])"),
         "records[0].options[0]: size 8 needs a default_data of 1 bytes"},
        {"sid_groups_without_sets", one_record(R"("sid_values": [ [1] ])"),
         "records[0].sid_values: 1 groups for 0 parameter sets"},
        {"archive_only_key_without_archive",
         R"({ "archive": false, "records": [ { "jtag_idcode": 1 } ] })",
         "records[0]: \"archive\" is false, but the record has keys that only the archive carries"},
        {"option_kind_10_not_32_bits", one_record(R"("options": [ { "option": 10, "size": 16, "default_data": [0, 0] } ])"),
         "records[0].options[0]: an option of kind 10 has a fixed size of 32 bits, not 16"},
        {"option_kind_11_not_3_bits",
         one_record(R"("options": [ { "option": 11, "size": 4, "default_data": [0] }, { "size": 4, "default_data": [0] } ])"),
         "records[0].options[0]: an option of kind 11 has a fixed size of 3 bits, not 4"},
        {"option_kind_30_not_8_bits", one_record(R"("options": [ { "option": 30, "size": 16, "default_data": [0, 0] } ])"),
         "records[0].options[0]: an option of kind 30 has a fixed size of 8 bits, not 16"},
        {"option_kind_171_not_1_bit",
         one_record(R"("options": [ { "size": 6, "default_data": [0] }, { "option": 171, "size": 2, "default_data": [0] } ])"),
         "records[0].options[1]: an option of kind 171 has a fixed size of 1 bits, not 2"},
        {"option_kind_31_above_32_bits",
         one_record(R"("options": [ { "option": 31, "size": 40, "default_data": [0, 0, 0, 0, 0] } ])"),
         "records[0].options[0]: an option of kind 31 has at most 32 bits, not 40"},
        {"option_kind_24_above_32_bits",
         one_record(R"("options": [ { "option": 24, "size": 40, "default_data": [0, 0, 0, 0, 0] } ])"),
         "records[0].options[0]: an option of kind 24 has at most 32 bits, not 40"},
        {"option_kind_35_off_a_byte", one_record(R"("options": [ { "option": 35, "addr": 12, "size": 0 } ])"),
         "records[0].options[0]: the offset 12 of an option of kind 35 is not a multiple of 8"},
        {"flash_word_without_data_bit",
         flash_record(R"("rdl_constants": { "n_cols": 2, "n_rows": 1, "n_bits_per_shift": 3, "n_error_verify_bits": 2 })"),
         "records[0].rdl_constants: n_bits_per_shift 3 leaves no data bit after 2 error-verify bits"},
        {"flash_bit_count_not_whole_words",
         one_record(R"("rdl_constants": { "n_cols": 2, "n_rows": 1, "n_bits_per_shift": 16, "n_error_verify_bits": 2 })"),
         "records[0].rdl_constants: the bit count 8 is not a multiple of n_bits_per_shift"},
        {"flash_row_past_bit_count",
         flash_record(R"("rdl_constants": { "n_cols": 2, "n_rows": 14, "n_long_cols": 1, "n_words_per_short_col": 1, "n_words_per_long_col": 1, "n_bits_per_shift": 16, "n_error_verify_bits": 2 })"),
         "records[0].rdl_constants: row 13 of column 0 maps to bit 35, past the bit count 32"},
        {"flash_cff_past_bit_count",
         flash_record(R"("rdl_constants": { "n_cols": 2, "n_rows": 13, "n_long_cols": 1, "n_words_per_short_col": 1, "n_words_per_long_col": 1, "n_bits_per_shift": 16, "n_error_verify_bits": 2, "n_cff_bits": 1 })"),
         "records[0].rdl_constants: CFF bit 0 lies outside the bit count 32"},
        {"flash_user_code_past_bit_count",
         flash_record(R"("options": [ { "option": 67, "addr": 30, "size": 8, "default_data": [0] } ], "rdl_constants": { "n_cols": 2, "n_rows": 13, "n_long_cols": 1, "n_words_per_short_col": 1, "n_words_per_long_col": 1, "n_bits_per_shift": 16, "n_error_verify_bits": 2 })"),
         "records[0].rdl_constants: an option of kind 67 at 30 lies outside the bit count 32"},
        {"flash_ids_not_whole_entries",
         one_record(R"("size_of_shift_register": 16, "rdl_constants": { "n_siid_bits": 40, "siid": [0, 0, 0, 0, 0] })"),
         "records[0].rdl_constants: n_siid_bits 40 is not a multiple of 80"},
        {"flash_ids_not_whole_shift_words",
         one_record(R"("size_of_shift_register": 32, "rdl_constants": { "n_siid_bits": 80, "siid": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] })"),
         "records[0].rdl_constants: n_siid_bits 80 is not a multiple of the shift register size 32"},
        {"no_records", R"({ "records": [] })", "records: at least one record is needed"},
        {"fid_list_shorter_than_its_size", fault_injection_source(R"({"edcrc_to_img_bit": [{"from": 0, "count": 7}]})"),
         "fault_injection.edcrc_to_img_bit: device SYNFI: 7 entries disagree with edcrc_bit_size 8"},
        {"fid_bits_not_whole_bytes",
         fault_injection_source(R"({"edcrc_bit_size": 12, "edcrc_to_bs_bit": [{"from": 0, "count": 12}], "edcrc_to_img_bit": [{"from": 0, "count": 12}]})"),
         "device SYNFI: edcrc_bit_size 12 is not a non-zero multiple of 8"},
        {"fid_no_edcrc_frames", fault_injection_source(R"({"edcrc_frame_size": 0, "img_to_edcrc_frame": ["none", "none"]})"),
         "device SYNFI: edcrc_frame_size is 0"},
        {"fid_frame_beyond_its_count", fault_injection_source(R"({"bs_to_img_frame": [2, 0]})"),
         "fault_injection.bs_to_img_frame[0]: device SYNFI: image frame 2 lies beyond the count 2"},
        {"fid_bit_beyond_its_count", fault_injection_source(R"({"edcrc_to_bs_bit": [{"from": 9, "count": 8}]})"),
         "fault_injection.edcrc_to_bs_bit[7]: device SYNFI: bitstream bit 16 lies beyond the count 16"},
        {"fid_image_bit_none", fault_injection_source(R"({"edcrc_to_img_bit": ["none", {"from": 1, "count": 7}]})"),
         "device SYNFI: image bit none lies beyond the count 16"},
        {"fid_edcrc_frame_reached_twice", fault_injection_source(R"({"img_to_edcrc_frame": [1, 1]})"),
         "fault_injection.img_to_edcrc_frame[1]: device SYNFI: EDCRC frame 1 is reached by a second image frame"},
        {"fid_run_below_zero", fault_injection_source(R"({"bs_to_img_frame": [{"from": 0, "count": 2, "step": -1}]})"),
         "fault_injection.bs_to_img_frame[0]: device SYNFI: the run leaves 0 to 0xFFFFFFFE"},
        {"fid_sector_keys_on_a_frame_table", fault_injection_source(R"({"columns": 1})"),
         "fault_injection: unknown key \"columns\""},
        {"fid_no_device", fault_injection_source(R"({"device": null})"), "fault_injection.device: the section names no device"},
        {"fid_empty_infos", sector_source(R"({"types": [{"type": 5, "name": "T", "infos": [], "frames": 2, "bits": 4, "frame_data": [[1], [2]]}]})"),
         "fault_injection.types[0].infos: device SYNFI: infos is empty"},
        {"fid_frame_data_of_other_frames", sector_source(R"({"types": [{"type": 5, "name": "T", "infos": [1], "frames": 3, "bits": 4, "frame_data": [[1], [2]]}]})"),
         "fault_injection.types[0].frame_data: device SYNFI: 2 frame masks disagree with frames 3"},
        {"fid_mask_of_other_bytes", sector_source(R"({"types": [{"type": 5, "name": "T", "infos": [1], "frames": 2, "bits": 4, "frame_data": [[1], [2, 0]]}]})"),
         "fault_injection.types[0].frame_data[1]: device SYNFI: 2 mask bytes; a frame of 4 bits has 1"},
        {"fid_cell_names_a_missing_sector", sector_source(R"({"grid": [[0], [1]]})"),
         "fault_injection.grid[1][0]: device SYNFI: sector 1 lies beyond the count 1"},
        {"fid_sector_of_a_missing_type", sector_source(R"({"sectors": [{"type": 4, "region": 1}]})"),
         "fault_injection.sectors[0].type: device SYNFI: no sector type 4"},
        {"fid_region_17", sector_source(R"({"sectors": [{"type": 5, "region": 17}]})"),
         "fault_injection.sectors[0].region: device SYNFI: region 17 is not 1 to 16"},
        {"fid_type_16", sector_source(R"({"types": [{"type": 16, "name": "T", "infos": [1], "frames": 2, "bits": 4, "frame_data": [[1], [2]]}]})"),
         "fault_injection.types[0].type: device SYNFI: type 16 is not 0 to 15"},
        {"not_json", R"({ "records": [ )", "(top level): not valid JSON"},
    };
}

class DevicedbBadSource : public ::testing::TestWithParam<BAD_SOURCE> {};

TEST_P(DevicedbBadSource, FailsWithItsMessageExitOneAndNoOutput) {
    const BAD_SOURCE& bad = GetParam();
    TempDir dir;
    const fs::path db = dir / "db";
    const fs::path source = dir / "synth_bad.json";
    write_text(source, bad.text);
    // Files of the same name from an earlier, good build are removed too.
    fs::create_directories(db / "programmer");
    write_text(db / "programmer" / "synth_bad.pcf", "old");
    write_text(db / "programmer" / "synth_bad_pcf.ddb", "old");
    write_text(db / "programmer" / "synth_bad.fid", "old");

    const RUN run = run_command({"--out", db.string(), source.string()}, dir / "log.txt");

    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("vellum_devicedb_build: error: " + source.string() + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
    EXPECT_EQ(files_in(db / "programmer"), std::vector<std::string>{});
    EXPECT_EQ(files_in(db), std::vector<std::string>{"programmer"}) << "no staging folder is left";
}

INSTANTIATE_TEST_SUITE_P(Sources, DevicedbBadSource, ::testing::ValuesIn(bad_sources()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DevicedbBuilder, BuildsBothFilesAndGivesTheSameBytesOnEveryRun) {
    TempDir dir;
    for (const char* name : {"synth_fcpld", "synth_sram"}) {
        SCOPED_TRACE(name);
        const RUN first = run_command({"--out", (dir / "a").string(), data_source(name).string()}, dir / "log1.txt");
        const RUN second = run_command({"--out", (dir / "b").string(), data_source(name).string()}, dir / "log2.txt");
        ASSERT_EQ(first.exit_code, 0) << first.err;
        ASSERT_EQ(second.exit_code, 0) << second.err;
        EXPECT_EQ(first.err, "");
        for (const std::string& file : {std::string(name) + ".pcf", std::string(name) + "_pcf.ddb"}) {
            const auto a = read_bytes(dir / "a" / "programmer" / file);
            EXPECT_FALSE(a.empty()) << file;
            EXPECT_EQ(a, read_bytes(dir / "b" / "programmer" / file)) << file;
            // The build step made the same bytes.
            EXPECT_EQ(a, read_bytes(fs::path(VELLUM_BINARY_DIR) / "devicedb" / "programmer" / file)) << file;
        }
    }
    EXPECT_EQ(files_in(dir / "a"), std::vector<std::string>{"programmer"}) << "no staging folder is left";
}

// A source with a fault-injection section also gives its database, which
// the assistant reads back with the source's tables (runs expanded, "none"
// kept); the same source without the section drops the database again.
TEST(DevicedbBuilder, FaultInjectionSectionBecomesTheDatabaseTheAssistantReads) {
    TempDir dir;
    const fs::path db = dir / "db";
    write_text(dir / "synth_fi.json", fault_injection_source("{}"));
    const RUN run = run_command({"--out", db.string(), (dir / "synth_fi.json").string()}, dir / "log.txt");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(files_in(db / "programmer"),
              (std::vector<std::string>{"synth_fi.fid", "synth_fi.pcf", "synth_fi_pcf.ddb"}));
    {
        const test_support::ScopedEnv env("VELLUM_DEVICEDB", db.string());
        const std::vector<uint8_t> image = {0x00, 0x00, 0xFF, 0xFF};
        const FIDQ_ASSISTANT fidq("SYNTH_FI.pcf", image.data(), 32, false, 0);
        ASSERT_NE(fidq.get_fid(), nullptr);
        ASSERT_NE(fidq.get_fid()->type1, nullptr);
        EXPECT_EQ(fidq.get_fid()->type1->edcrc_bit_size, 8u);
        EXPECT_EQ(fidq.convert_bs_to_img_frame(0), 1u);
        EXPECT_FALSE(fidq.valid_bs_to_img_frame(1));
        EXPECT_EQ(fidq.convert_img_to_edcrc_frame(0, false), 1u);
        EXPECT_EQ(fidq.convert_img_to_edcrc_frame(1, false), 0u);
        EXPECT_EQ(fidq.convert_edcrc_to_bs_bit(0, true), FIDQ_ASSISTANT::NONE);
        EXPECT_EQ(fidq.convert_edcrc_to_bs_bit(7, true), 15u);
        EXPECT_TRUE(fidq.is_cram_bit(0, 2, true));    // EDCRC frame 0 is image frame 1 (all ones)
        EXPECT_FALSE(fidq.is_cram_bit(0, 3, false));  // no CRAM bit
        EXPECT_FALSE(fidq.is_cram_bit(0, 4, true));   // insensitive
        EXPECT_FALSE(fidq.is_cram_bit(1, 2, false));  // image frame 0 is zero
    }
    write_text(dir / "synth_fi.json", R"({ "records": [ { "data_fields": [ { "n_cols": 32 } ] } ] })");
    const RUN again = run_command({"--out", db.string(), (dir / "synth_fi.json").string()}, dir / "log.txt");
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(files_in(db / "programmer"), (std::vector<std::string>{"synth_fi.pcf", "synth_fi_pcf.ddb"}));
}

TEST(DevicedbBuilder, PcfOnlySourceWritesNoArchiveAndDropsAnOldOne) {
    TempDir dir;
    fs::create_directories(dir / "programmer");
    write_text(dir / "programmer" / "synth_pcfonly_pcf.ddb", "stale");
    const RUN run = run_command({"--out", dir.path().string(), data_source("synth_pcfonly").string()}, dir / "log.txt");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(files_in(dir / "programmer"), std::vector<std::string>{"synth_pcfonly.pcf"});
}

TEST(DevicedbBuilder, OneBadSourceAmongSeveralWritesNothing) {
    TempDir dir;
    write_text(dir / "synth_bad.json", one_record(R"("flags": "0x10000")"));
    const RUN run = run_command({"--out", (dir / "db").string(), data_source("synth_sram").string(),
                                 (dir / "synth_bad.json").string()},
                                dir / "log.txt");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("records[0].flags: 65536 does not fit"), std::string::npos) << run.err;
    EXPECT_EQ(files_in(dir / "db" / "programmer"), std::vector<std::string>{});
}

// Another user who may write the database folder cannot make the build
// write into a folder of theirs: a folder or a link planted at the staging
// name a build of this process could use receives nothing and stays as it
// was, and the build still gives its files.
TEST(DevicedbBuilder, StagingNamePlantedInTheDatabaseReceivesNothing) {
    struct PLANT {
        const char* label;
        bool link;  // a link to a folder elsewhere; otherwise a folder
    };
    const vellum_devicedb::PCF_SOURCE source = vellum_devicedb::read_source_file(data_source("synth_pcfonly").string());
    for (const PLANT& plant : {PLANT{"link", true}, PLANT{"folder", false}}) {
        SCOPED_TRACE(plant.label);
        TempDir dir;
        const fs::path db = dir / "db";
        const fs::path victim = dir / "victim";
        const std::string planted = ".staging.synth_pcfonly." + std::to_string(::getpid());
        fs::create_directories(db);
        fs::create_directories(victim);
        if (plant.link) {
            fs::create_directory_symlink(victim, db / planted);
        } else {
            fs::create_directory(db / planted);
        }
        vellum_devicedb::build_source(source, db.string());
        EXPECT_EQ(read_bytes(db / "programmer" / "synth_pcfonly.pcf"),
                  read_bytes(fs::path(VELLUM_BINARY_DIR) / "devicedb" / "programmer" / "synth_pcfonly.pcf"));
        EXPECT_EQ(files_in(db), (std::vector<std::string>{planted, "programmer"})) << "no staging folder is left";
        EXPECT_EQ(fs::is_symlink(db / planted), plant.link);
        EXPECT_EQ(files_in(victim), std::vector<std::string>{});
        EXPECT_EQ(files_in(db / planted), std::vector<std::string>{});
    }
}

TEST(DevicedbBuilder, RefusesNamesThatLookupsCannotFind) {
    TempDir dir;
    for (const char* file : {"Synth_upper.json", "synth.pcf.json", "synth_sram.txt"}) {
        SCOPED_TRACE(file);
        write_text(dir / file, one_record(""));
        const RUN run = run_command({"--out", (dir / "db").string(), (dir / file).string()}, dir / "log.txt");
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find("error: "), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "db" / "programmer"));
}

TEST(DevicedbBuilder, WrongUsageExitsWithTwo) {
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--out", dir.path().string()}, {data_source("synth_pcfonly").string()},
          {"--out", dir.path().string(), "--bogus", data_source("synth_pcfonly").string()}}) {
        const RUN run = run_command(args, dir / "log.txt");
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find("usage: vellum_devicedb_build --out"), std::string::npos) << run.err;
    }
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"log.txt"});
}

TEST(DevicedbBuilder, EmptyListsAndZeroCountsSurviveTheArchive) {
    TempDir dir;
    write_text(dir / "synth_edge.json", R"({ "records": [ {
      "data_fields": [], "exceptions": [], "jedec": [], "sequence": [],
      "parameters": [ {}, {} ], "sid_values": [ [], [] ],
      "options": [], "data_position_table": [], "usercode_list": [], "galloch_constants": [ {} ],
      "cfi_constants": [ {} ], "redundancy_info": {}, "rdl_constants": {}, "strict_preservation_info": {},
      "f2p_constants": { "cb_data_width": 0 }, "spare_row_constants": {}, "jtag_constants": {},
      "device_constants": { "gia_mask_list": [] } } ] })");
    const RUN run = run_command({"--out", (dir / "db").string(), (dir / "synth_edge.json").string()}, dir / "log.txt");
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const char* old = std::getenv("VELLUM_DEVICEDB");
    const std::string saved = old ? old : "";
    ::setenv("VELLUM_DEVICEDB", (dir / "db").c_str(), 1);
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    PGMIO_PCF_ENTRY* entry = nullptr;
    PGMIO_PCF_FILE_INFO_LIST* list = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("synth_edge", &entry, true);
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    if (old) {
        ::setenv("VELLUM_DEVICEDB", saved.c_str(), 1);
    } else {
        ::unsetenv("VELLUM_DEVICEDB");
    }
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    const PGMIO_PCF_FILE_INFO& r = *list->at(0);
    // Empty lists stay lists; empty arrays have no storage.
    for (const void* l : {(const void*)r.get_data_fields(), (const void*)r.get_exception_list(),
                          (const void*)r.get_jedec_list(), (const void*)r.get_options_list(),
                          (const void*)r.get_usercode_list()}) {
        EXPECT_NE(l, nullptr);
    }
    EXPECT_TRUE(r.get_data_fields()->empty());
    EXPECT_TRUE(r.get_options_list()->empty());
    EXPECT_EQ(r.get_n_sid_values(), 2);
    EXPECT_EQ(r.get_sid_length(), 0);
    EXPECT_EQ(r.get_sid_values(), nullptr);
    EXPECT_EQ(r.get_sequence_length(), 0);
    EXPECT_EQ(r.get_data_position(1, 1), -100);
    ASSERT_EQ(r.get_galloch_constants_list()->size(), 1u);
    EXPECT_EQ(r.get_galloch_constants_list()->at(0)->m_n_blocks, 0);
    EXPECT_STREQ(r.get_cfi_constants_list()->at(0)->m_device_name, "");
    EXPECT_TRUE(r.get_redundancy_info()->get_cram_addr_map()->empty());
    EXPECT_EQ(r.get_redundancy_info()->getn_spare_rows(), 0);
    EXPECT_EQ(r.get_rendle_constants()->m_siid, nullptr);
    EXPECT_TRUE(r.get_preservation_info()->m_option_reg_mask.empty());
    EXPECT_EQ(r.get_f2p_constants()->m_cb_data_width, 0u);
    EXPECT_TRUE(r.get_spare_row_constants()->get_spare_rows().empty());
    ASSERT_NE(r.get_device_constants()->m_gia_mask_list, nullptr);
    EXPECT_TRUE(r.get_device_constants()->m_gia_mask_list->empty());
    // Without codes, the table holds 67 two-bit all-ones codes.
    ASSERT_NE(r.get_jtag_constants()->m_instr_set, nullptr);
    EXPECT_EQ(r.get_jtag_constants()->m_instr_set[66]->n_bits(), 2u);
    EXPECT_EQ(r.get_jtag_constants()->m_instr_set[66]->data()[0] & 3, 3);
    delete entry;
}

// ---- the ".pcf" writer, byte by byte ------------------------------------------------

uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) { return uint32_t(u16_at(b, at) | u16_at(b, at + 2) << 16); }

TEST(DevicedbPcfWriter, LaysOutRecordsSectionsAndContinuation) {
    const vellum_devicedb::PCF_SOURCE src = vellum_devicedb::parse_source(R"({
      "records": [
        { "flags": 7,
          "data_fields": [ { "start_col": 1, "start_row": 2, "n_cols": 3, "n_rows": 4, "mask": "0x11223344",
                             "flags": 5, "start_offset": "0x55667788" } ],
          "parameters": [ { "flags": "0xA0B0C0D0", "vcc": 9, "bulk_erase_abort_on_fail": 10 },
                          { "vpd": 11 } ],
          "sid_values": [ [ 21, 22 ], [ 23, 24 ] ],
          "exceptions": [ { "col": 31, "row": 32, "mask": 33, "array_addr": 34 } ],
          "jedec": [ { "col": 41, "row": 42, "n_cols": 5, "n_rows": 9, "mask": 43, "flags": 44 } ],
          "sequence": [ 51, 52, 53 ] },
        { }
      ] })",
                                                                          "synth_layout", "layout.json");
    const std::vector<uint8_t> b = vellum_devicedb::write_pcf_bytes(src);

    // Record 0 at 8: 48 header + 20 field + 2 x 236 sets + 12 exception + 16
    // JEDEC + 6 sequence + 8 silicon-id bytes.
    const uint32_t len0 = 48 + 20 + 472 + 12 + 16 + 6 + 8;
    ASSERT_EQ(b.size(), 8u + len0 + 48u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 6), std::string("pcf\0\0\0", 6));
    EXPECT_EQ(u16_at(b, 6), 16);

    const size_t s = 8;
    EXPECT_EQ(u32_at(b, s + 0), len0);
    EXPECT_EQ(u16_at(b, s + 4), 1);   // data fields
    EXPECT_EQ(u16_at(b, s + 6), 2);   // parameter sets
    EXPECT_EQ(u16_at(b, s + 8), 1);   // exception cells
    EXPECT_EQ(u16_at(b, s + 10), 0);  // format: every section
    EXPECT_EQ(u16_at(b, s + 12), 1);  // JEDEC entries
    EXPECT_EQ(u16_at(b, s + 14), 2);  // silicon-id words per set
    EXPECT_EQ(u16_at(b, s + 16), 3);  // sequence words
    EXPECT_EQ(u16_at(b, s + 18), 7);  // flags
    const uint32_t fields = u32_at(b, s + 20), sid = u32_at(b, s + 24), params = u32_at(b, s + 28),
                   excep = u32_at(b, s + 32), jedec = u32_at(b, s + 36), seq = u32_at(b, s + 40);
    EXPECT_EQ(u32_at(b, s + 44), 1u);  // another record follows

    EXPECT_EQ(u16_at(b, s + fields + 0), 1);
    EXPECT_EQ(u16_at(b, s + fields + 2), 2);
    EXPECT_EQ(u16_at(b, s + fields + 4), 3);
    EXPECT_EQ(u16_at(b, s + fields + 6), 4);
    EXPECT_EQ(u32_at(b, s + fields + 8), 0x11223344u);
    EXPECT_EQ(u16_at(b, s + fields + 12), 5);
    EXPECT_EQ(u32_at(b, s + fields + 14), 0x55667788u);

    EXPECT_EQ(u32_at(b, s + params), 0xA0B0C0D0u);
    EXPECT_EQ(u16_at(b, s + params + 4), 9);             // vcc, the first word
    EXPECT_EQ(u16_at(b, s + params + 4 + 114 * 2), 10);  // bulk_erase_abort_on_fail, the last
    EXPECT_EQ(u16_at(b, s + params + 236 + 4 + 2), 11);  // vpd of set 1

    EXPECT_EQ(u16_at(b, s + excep), 31);
    EXPECT_EQ(u16_at(b, s + excep + 2), 32);
    EXPECT_EQ(u32_at(b, s + excep + 4), 33u);
    EXPECT_EQ(u32_at(b, s + excep + 8), 34u);

    EXPECT_EQ(u16_at(b, s + jedec + 4), 5);
    EXPECT_EQ(u16_at(b, s + jedec + 6), 9);  // the row word keeps n_rows
    EXPECT_EQ(u32_at(b, s + jedec + 8), 43u);
    EXPECT_EQ(u32_at(b, s + jedec + 12), 44u);

    EXPECT_EQ(u16_at(b, s + seq + 4), 53);
    EXPECT_EQ(u16_at(b, s + sid), 21);
    EXPECT_EQ(u16_at(b, s + sid + 6), 24);
    EXPECT_EQ(sid + 8, len0) << "the silicon ids close the record";

    // Record 1: empty, the last one.
    const size_t s1 = s + len0;
    EXPECT_EQ(u32_at(b, s1), 48u);
    EXPECT_EQ(u32_at(b, s1 + 44), 0u);
    for (size_t at = s1 + 4; at < s1 + 20; at += 2) EXPECT_EQ(u16_at(b, at), 0) << at;
}

TEST(DevicedbSource, MissingKeysTakeTheRecordDefaults) {
    const auto src = vellum_devicedb::parse_source(
        R"({ "records": [ { "options": [ { } ], "device_constants": { }, "f2p_constants": { },
                           "jtag_constants": { "instr_set": { "0": "111", "2": "010" } } } ] })",
        "synth_defaults", "defaults.json");
    ASSERT_TRUE(src.archive);
    const auto& rec = src.records.at(0);
    EXPECT_FALSE(rec.data_fields.has_value());
    EXPECT_TRUE(rec.enable_f2p);
    const auto& opt = rec.options->at(0);
    EXPECT_EQ(opt.mask, 0xFF);
    EXPECT_EQ(opt.n_default_data_bits, 1u);
    EXPECT_FALSE(opt.default_data.has_value());
    EXPECT_TRUE(rec.device_constants->programmable);
    EXPECT_EQ(rec.f2p_constants->cb_data_width, 8u);
    EXPECT_EQ(rec.f2p_constants->parallel_padding_bits, std::vector<uint32_t>(8, 0));
    // Codes are written most significant bit first; unnamed slots hold BYPASS.
    const auto& codes = *rec.jtag_constants->instr_set;
    EXPECT_EQ(codes[2], (std::vector<bool>{false, true, false}));
    EXPECT_EQ(codes[1], (std::vector<bool>{true, true, true}));
    EXPECT_EQ(codes[66], codes[0]);
}

}  // namespace

}  // namespace devicedb_builder_test
