// The device half of the device-database builder (tools/devicedb): family,
// package and family-file sources are checked (every invalid source refused
// with a message naming its place), the parts list carries exactly the
// fields the device index reads, and two runs of the command over the
// shipped sources give byte-identical files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicedb/devicedb_compact.h"
#include "devicedb/devicedb_tables.h"
#include "devicedb_parts.h"
#include "devicedb_source.h"
#include "noticer/noticer.h"
#include "devicedb_test_support.h"
#include "pgmio_f2p_iv_option_map.h"
#include "support/test_support.h"

namespace devicedb_families_test {

namespace fs = std::filesystem;
using devicedb_test::RUN;
using devicedb_test::run_command;
using nlohmann::json;
using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_text;
using namespace vellum_devicedb;

namespace {

// A small valid source set; cases edit it as JSON before it is parsed.
struct FIXTURE {
    json families = json::parse(R"({"families": [
      {"value": 1, "name": "GORRAN1K"},
      {"value": 10, "name": "ASC"},
      {"value": 19, "name": "WENDRALV"},
      {"value": 28, "name": "ORVELTARN", "flow": "fbgen", "traits": [228]},
      {"value": 53, "name": "PGM_DUMMY_FAMILY", "traits": [4]},
      {"value": 74, "name": "GENERIC"}
    ]})");
    json packages = json::parse(R"({"packages": [
      {"value": 1, "name": "P1", "pins": 100}, {"value": 20, "name": "NONE"}
    ]})");
    json family_1 = json::parse(R"({"family": 1,
      "dies": [{"value": 2001, "name": "G1DIE"}, {"value": 2002, "name": "G2DIE"}],
      "devices": [{"name": "G1", "die": 2001}, {"name": "G2", "die": 2002, "pcf": "g2"}],
      "parts": [{"name": "G1"}]
    })");
    json family_10 = json::parse(R"({"family": 10,
      "dies": [{"value": 104, "name": "LCVQ256"}],
      "devices": [{"name": "LCVQ256", "die": 104, "pcf": "lcvq256"}]
    })");
    json family_19 = json::parse(R"({"family": 19,
      "dies": [{"value": 1016, "name": "WV"}],
      "devices": [{"name": "WV1", "die": 1016, "pcf": "wendralv_gx25f"}]
    })");
    json family_28 = json::parse(R"({"family": 28,
      "dies": [{"value": 2028, "name": "OT"}],
      "devices": [{"name": "OT1", "die": 2028, "pcf": "ot7"}]
    })");
    json family_53 = json::parse(R"({"family": 53,
      "dies": [{"value": 2053, "name": "DUMMY"}],
      "devices": [{"name": "PGM_DUMMY_PART", "die": 2053, "ir_length": 1}]
    })");
    std::vector<std::pair<std::string, std::string>> pcf = {
        {"g2", R"({"records": [{"jtag_constants": {"instr_set": {"0": "1111111111"}}}]})"},
        {"lcvq256", R"({"records": [{"asc_info": {"asc_info": "0x00020001"}}]})"},
        {"wendralv_gx25f", R"({"records": [{}]})"},
        {"ot7", R"({"records": [{}]})"},
        {"other", R"({"records": [{}]})"},
    };
    std::vector<json> more_files;  // family files a case adds

    // Adds family `value` named `name` with one device of `pcf` (and its
    // part); the device's die is 5000 + value.
    json& add_family(int value, const std::string& name, const std::string& device, const std::string& pcf_name) {
        families["families"].push_back({{"value", value}, {"name", name}});
        more_files.push_back({{"family", value},
                              {"dies", {{{"value", 5000 + value}, {"name", device + "D"}}}},
                              {"devices", {{{"name", device}, {"die", 5000 + value}, {"pcf", pcf_name}}}},
                              {"parts", {{{"name", device}}}}});
        return more_files.back();
    }

    std::vector<PCF_SOURCE> pcf_sources() const {
        std::vector<PCF_SOURCE> out;
        for (const auto& [name, text] : pcf) out.push_back(parse_source(text, name, name + ".json"));
        return out;
    }

    DEVICE_DB_SOURCE parse() const {
        std::vector<std::string> files = {family_1.dump(), family_10.dump(), family_19.dump(), family_28.dump(),
                                          family_53.dump()};
        for (const json& f : more_files) files.push_back(f.dump());
        return parse_device_db(families.dump(), packages.dump(), files, pcf_sources());
    }
};

// The message of the SOURCE_ERROR that parsing and checking the fixture
// throws; "<accepted>" when it is accepted.
std::string refusal(const FIXTURE& f) {
    try {
        check_device_db(f.parse());
    } catch (const SOURCE_ERROR& e) {
        return e.what();
    }
    return "<accepted>";
}

json& device(FIXTURE& f, size_t i = 0) { return f.family_1["devices"][i]; }

// The parts-list entries (comment lines dropped).
std::vector<std::string> entries(const std::string& parts_list) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < parts_list.size()) {
        size_t end = parts_list.find('\n', pos);
        if (end == std::string::npos) end = parts_list.size();
        const std::string line = parts_list.substr(pos, end - pos);
        if (!line.empty() && line[0] != '#') out.push_back(line);
        pos = end + 1;
    }
    return out;
}

}  // namespace

// The verdict of a table case: accepted when `message` is "", else refused
// with a message that holds `message`.
static void expect_verdict(const FIXTURE& f, const char* what, const char* message) {
    const std::string verdict = refusal(f);
    if (message[0] == '\0') {
        EXPECT_EQ(verdict, "<accepted>") << what;
    } else {
        EXPECT_NE(verdict.find(message), std::string::npos) << what << ": " << verdict;
    }
}

TEST(DevicedbFamilies, FixtureIsAccepted) { EXPECT_EQ(refusal(FIXTURE()), "<accepted>"); }

TEST(DevicedbFamilies, RefusesEveryInvalidSourceWithItsReason) {
    struct CASE {
        const char* what;
        std::function<void(FIXTURE&)> edit;
        const char* message;  // a part of the expected message
    };
    const CASE cases[] = {
        {"duplicate device name ignoring case", [](FIXTURE& f) { device(f, 1)["name"] = "g1"; },
         "\"g1\" appears twice"},
        {"die declared twice",
         [](FIXTURE& f) { f.family_10["dies"].push_back({{"value", 2001}, {"name", "X"}}); },
         "die 2001 is declared twice"},
        {"die without record", [](FIXTURE& f) { device(f)["die"] = 3000; }, "die 3000 has no device-information record"},
        {"die 1176", [](FIXTURE& f) { f.family_1["dies"][0]["value"] = 1176; }, "die 1176"},
        {"run-time name bitstream", [](FIXTURE& f) { device(f)["name"] = "Bitstream"; }, "run time"},
        {"run-time name MULTIPLE", [](FIXTURE& f) { device(f)["name"] = "MULTIPLE"; }, "run time"},
        {"run-time name UNKNOWN_", [](FIXTURE& f) { device(f)["name"] = "UNKNOWN_1234"; }, "run time"},
        {"dummy part outside its family", [](FIXTURE& f) { device(f)["name"] = "PGM_DUMMY_PART"; },
         "run time"},
        {"name with a path separator", [](FIXTURE& f) { device(f)["name"] = "A/B"; }, "path separator"},
        {"name with a backslash", [](FIXTURE& f) { device(f)["name"] = "A\\B"; }, "path separator"},
        {"name with a blank", [](FIXTURE& f) { device(f)["name"] = "A B"; }, "blank"},
        {"name with '#'", [](FIXTURE& f) { device(f)["name"] = "#A"; }, "'#'"},
        {"empty name", [](FIXTURE& f) { device(f)["name"] = ""; }, "is empty"},
        {"PCF name with a path separator", [](FIXTURE& f) { device(f)["pcf"] = "../g2"; }, "path separator"},
        {"PCF name with a blank", [](FIXTURE& f) { device(f)["pcf"] = "g 2"; }, "blank"},
        {"PCF name with '#'", [](FIXTURE& f) { device(f)["pcf"] = "g#2"; }, "'#'"},
        {"PCF name with ':'", [](FIXTURE& f) { device(f)["pcf"] = "g2:x"; }, "':'"},
        {"id code with bit 0 clear", [](FIXTURE& f) { device(f)["idcodes"] = {{{"code", "0x0100A0AA"}}}; },
         "bit 0 clear"},
        {"IR length 0", [](FIXTURE& f) { device(f)["ir_length"] = 0; }, "IR length 0 is not 1 to 32"},
        {"IR length 33", [](FIXTURE& f) { device(f)["ir_length"] = 33; }, "IR length 33 is not 1 to 32"},
        {"IR length against the PCF codes", [](FIXTURE& f) { device(f, 1)["ir_length"] = 8; },
         "differs from the 10-bit instruction codes"},
        {"PCF without source", [](FIXTURE& f) { device(f)["pcf"] = "missing_one"; }, "has no source"},
        {"WENDRALV device with another PCF", [](FIXTURE& f) { f.family_19["devices"][0]["pcf"] = "other"; },
         "WENDRALV"},
        {"ASC device without asc_info",
         [](FIXTURE& f) { f.family_10["devices"][0]["pcf"] = "other"; }, "asc_info"},
        {"ASC device without PCF", [](FIXTURE& f) { f.family_10["devices"][0]["pcf"] = "NONE"; }, "asc_info"},
        {"serial flash of die count 0",
         [](FIXTURE& f) { f.pcf[1].second = R"({"records": [{"asc_info": {"asc_info": "0x00020000"}}]})"; },
         "die count (low four bits of \"asc_info\") is 1, 2 or 4, not 0"},
        {"serial flash of die count 3",
         [](FIXTURE& f) { f.pcf[1].second = R"({"records": [{"asc_info": {"asc_info": "0x00002003"}}]})"; },
         "not 3 in \"lcvq256\""},
        {"uncached part trait", [](FIXTURE& f) { device(f)["part_traits"] = {7}; }, "part trait 7 is not cached"},
        {"uncached device trait", [](FIXTURE& f) { device(f)["device_traits"] = {19}; },
         "device trait 19 is not cached"},
        {"bad IR capture", [](FIXTURE& f) { device(f)["ir_capture"] = "0x1F/3"; }, "IR capture"},
        {"unknown device key", [](FIXTURE& f) { device(f)["colour"] = 1; }, "unknown key \"colour\""},
        {"die of the wrong kind", [](FIXTURE& f) { device(f)["die"] = "2001"; }, "devices[0].die"},
        {"unknown package", [](FIXTURE& f) { device(f)["package"] = 7; }, "package 7 is not in packages.json"},
        {"unknown user family", [](FIXTURE& f) { device(f)["user_family"] = 8; }, "user family 8"},
        {"family file of an unknown family", [](FIXTURE& f) { f.family_1["family"] = 2; }, "family 2 is not in"},
        {"no GENERIC family", [](FIXTURE& f) { f.families["families"].erase(5); }, "no family 74"},
        {"family value without a name", [](FIXTURE& f) { f.families["families"][0]["value"] = 41; },
         "not a named family"},
        {"family flow", [](FIXTURE& f) { f.families["families"][0]["flow"] = "fast"; }, "neither"},
        {"family trait out of range", [](FIXTURE& f) { f.families["families"][0]["traits"] = {242}; },
         "not a trait key"},
        {"unknown devinfo field", [](FIXTURE& f) { f.family_1["dies"][0]["devinfo"] = {{"use_ssd", true}}; },
         "unknown key \"use_ssd\""},
        {"devinfo field of the wrong kind", [](FIXTURE& f) { f.families["families"][0]["devinfo"] = {{"use_sdm", 1}}; },
         "devinfo.use_sdm"},
        {"long configuration-device name",
         [](FIXTURE& f) { f.families["families"][0]["devinfo"] = {{"cfg_dev", "ABCDEFGHIJKLMNOPQ"}}; },
         "more than 16 characters"},
        {"part of no device", [](FIXTURE& f) { f.family_1["parts"].push_back({{"name", "X"}, {"device", "NOPE"}}); },
         "no device \"NOPE\""},
        {"duplicate part name", [](FIXTURE& f) { f.family_1["parts"].push_back({{"name", "g1"}}); },
         "part name \"g1\" appears twice"},
        {"package twice", [](FIXTURE& f) { f.packages["packages"].push_back({{"value", 1}, {"name", "Q"}}); },
         "package 1 appears twice"},
        {"OPN enumeration of none", [](FIXTURE& f) { f.family_1["parts"][0]["opn_enum"] = "0xFFFFFFFF"; },
         "0xFFFFFFFF means none"},
        {"OPN hash of none", [](FIXTURE& f) { f.family_1["parts"][0]["opn_hash"] = "0xFFFFFFFFFFFFFFFF"; },
         "all ones means none"},
        {"OPN enumeration and hash",
         [](FIXTURE& f) {
             f.family_1["parts"][0]["opn_enum"] = 16;
             f.family_1["parts"][0]["opn_hash"] = 5;
         },
         "not both"},
        {"OPN enumeration past 32 bits", [](FIXTURE& f) { f.family_1["parts"][0]["opn_enum"] = "0x100000000"; },
         "does not fit"},
        {"subdevice id code past 32 bits",
         [](FIXTURE& f) { f.family_1["parts"][0]["subdevice_id_code"] = "0x100000000"; }, "does not fit"},
        {"engine pad bits not whole bytes",
         [](FIXTURE& f) { f.family_1["dies"][0]["devinfo"] = {{"uni_engine_pad_bits", 12}}; },
         "12 is not a multiple of 8"},
        {"engine pad bits not whole bytes on a family",
         [](FIXTURE& f) { f.families["families"][0]["devinfo"] = {{"uni_engine_pad_bits", "0x1"}}; },
         "1 is not a multiple of 8"},
    };
    for (const CASE& c : cases) {
        FIXTURE f;
        c.edit(f);
        const std::string message = refusal(f);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
}

// The loaders walk a serial flash in whole pages of 16-bit words: a first
// record whose size leaves a part word or a part page is refused; a record
// without a data field (no size) is left to the writers.
TEST(DevicedbFamilies, SerialFlashSizesAreWholePagesOfWholeWords) {
    const auto record = [](const char* page_size, const char* field) {
        return std::string(R"({"records": [{"asc_info": {"asc_info": "0x00000001", "page_size": )") + page_size +
               "}" + field + "}]}";
    };
    const char* const refused = "is not a whole number of 16-bit words and of";
    const struct {
        const char* what;
        std::string pcf;
        const char* message;
    } cases[] = {
        {"no data field", record("256", ""), ""},
        {"16 pages of 256 bytes", record("256", R"(, "data_fields": [{"n_cols": 32768, "n_rows": 0, "mask": "0xFFFFFFFF"}])"), ""},
        {"16-byte pages of a 2^32-bit flash",
         record("16", R"(, "data_fields": [{"n_cols": 1, "n_rows": 0, "flags": 4096, "mask": "0xFFFFFFFF"}])"), ""},
        {"a part word", record("1", R"(, "data_fields": [{"n_cols": 2056, "n_rows": 0, "mask": "0xFFFFFFFF"}])"),
         "a serial flash of 2056 bits is not a whole number of 16-bit words and of 1-byte pages in \"lcvq256\""},
        {"a part page", record("256", R"(, "data_fields": [{"n_cols": 4112, "n_rows": 0, "mask": "0xFFFFFFFF"}])"),
         refused},
        {"no page size", record("0", R"(, "data_fields": [{"n_cols": 4096, "n_rows": 0, "mask": "0xFFFFFFFF"}])"),
         refused},
    };
    for (const auto& c : cases) {
        FIXTURE f;
        f.pcf[1].second = c.pcf;
        expect_verdict(f, c.what, c.message);
    }
}

// What the conversion setup's checks read from a device's first
// programming-control record, and would stop on, is refused when the set is
// built; the same record on a device it suits passes. So is an on-die flash
// device whose flash word (the last DONE_BITS block of a flash table) is
// not 64 or 128 bits.
TEST(DevicedbFamilies, RecordsTheSetupChecksRelyOnAreRefusedWhereTheyWouldStop) {
    // Each case adds family `family` with one device "X1" (and its part) of
    // the record `pcf` ("" for none), then edits the new family file.
    struct CASE {
        const char* what;
        int family;
        const char* family_name;
        std::string pcf;
        std::function<void(FIXTURE&, json&)> edit;
        const char* message;  // a part of the expected message; "" when accepted
    };
    const char* const ap_mask = R"({"records": [{"prog_mode_mask": "0x00000141"}]})";
    // A record pair whose second record has an on-chip flash table.
    const auto flash_words = [](const char* enums, const char* sizes) {
        return std::string(R"({"records": [{}, {"internal_flash_constant": {"block_enums": )") + enums +
               R"(, "block_sizes": )" + sizes + R"(, "block_addresses": ["0x00000080", "0x00000100"]}}]})";
    };
    const auto package = [](const char* name) {
        return [name](FIXTURE&, json& file) { file["parts"][0]["package_name"] = name; };
    };
    // A record whose sensitivity definition is built for family 12.
    const char* const seu_12 =
        R"({"records": [{}], "sensitivity": {"kind": "NPCF", "family": 12, "rows": 1, "columns": 1,
            "npcf_device": {"address_width": 1, "data_width": 1, "frames": [0], "offsets": [0]}}})";
    const CASE cases[] = {
        {"sensitivity definition of the device's family", 12, "OVANTH", seu_12, nullptr, ""},
        {"sensitivity definition of another family", 23, "YSSELTARN", seu_12, nullptr,
         "the \"sensitivity\" section of \"x1\" is built for family 12, not the device's 23"},
        {"active-parallel bit outside 14, 16, 18", 23, "YSSELTARN", ap_mask, nullptr, "active-parallel mode bit (8)"},
        {"active-parallel bit in the virtual mask", 23, "YSSELTARN",
         R"({"records": [{"virtual_prog_mode_mask": "0x00000100"}]})", nullptr, "active-parallel mode bit (8)"},
        {"active-parallel bit in family 16", 16, "WENDRAL10LP", ap_mask, nullptr, ""},
        {"active-parallel bit by user family 18", 23, "YSSELTARN", ap_mask,
         [](FIXTURE& f, json& file) {
             f.families["families"].push_back({{"value", 18}, {"name", "WENDRALIVE"}});
             file["devices"][0]["user_family"] = 18;
         },
         ""},
        {"CFI flash above 0x400000000 bits", 40, "KOVAR_CFI",
         R"({"records": [{"data_fields": [{"n_cols": 5, "flags": "0x1000"}]}]})", nullptr, "at most 0x400000000"},
        {"CFI flash of 0x400000000 bits", 40, "KOVAR_CFI",
         R"({"records": [{"data_fields": [{"n_cols": 4, "flags": "0x1000"}]}]})", nullptr, ""},
        {"enhanced device without galloch constants", 70, "GALLOCH", R"({"records": [{}]})", nullptr,
         "galloch_constants"},
        {"enhanced device without a record", 70, "GALLOCH", "", nullptr, "galloch_constants"},
        {"enhanced device with galloch constants", 70, "GALLOCH",
         R"({"records": [{"galloch_constants": [{"option_bits_addr": 4, "top_address": 11}]}]})", nullptr, ""},
        {"on-die flash device whose package is its own name", 73, "MARROWICK", R"({"records": [{}]})", nullptr, ""},
        {"on-die flash device packaged as another device", 73, "MARROWICK", R"({"records": [{}]})", package("G1"), ""},
        {"on-die flash device packaged as an active-serial device", 73, "MARROWICK", R"({"records": [{}]})",
         package("LCVQ256"), "does not name a device the look-up gives out"},
        {"on-die flash words of 64 bits", 73, "MARROWICK", flash_words("[3, 8]", "[512, 64]"), nullptr, ""},
        {"on-die flash words of 128 bits", 73, "MARROWICK", flash_words("[3, 8]", "[512, 128]"), nullptr, ""},
        {"on-die flash words of 96 bits", 73, "MARROWICK", flash_words("[3, 8]", "[512, 96]"), nullptr,
         "DONE_BITS block (its flash word) is 64 or 128 bits, not 96 in \"x1\""},
        {"on-die flash without its word", 73, "MARROWICK", flash_words("[3, 4]", "[512, 64]"), nullptr, "not 0"},
        {"the last flash-word row counts", 73, "MARROWICK", flash_words("[8, 8]", "[64, 256]"), nullptr, "not 256"},
        {"another family's flash table", 12, "OVANTH", flash_words("[3, 8]", "[512, 96]"), nullptr, ""},
    };
    for (const CASE& c : cases) {
        FIXTURE f;
        if (!c.pcf.empty()) f.pcf.emplace_back("x1", c.pcf);
        json& file = f.add_family(c.family, c.family_name, "X1", !c.pcf.empty() ? "x1" : "NONE");
        if (c.edit) c.edit(f, file);
        expect_verdict(f, c.what, c.message);
    }
}

// Frame constants the frame builder would stop on are refused, naming the
// device: frames that do not cover the image, phantom bits that do not fill
// the parallel frame (the families whose counts check them, with the EDCRC
// bits where the family has them), an option mask that is neither one bit
// nor 0xFF (frame-based and generator families). Records without a frame
// geometry are not judged.
TEST(DevicedbFamilies, FrameConstantsTheFrameBuilderWouldStopOnAreRefused) {
    const auto record = [](const char* f2p, const char* extra = "") {
        return std::string(R"({"records": [{"data_fields": [{"n_cols": 120}], "f2p_constants": )") + f2p + extra +
               "}]}";
    };
    const char* const dunmirel = R"({"frame_bits": 40, "n_frames": 3, "parallel_frame_size": 6,
                                     "parallel_padding_bits": [1, 1, 1, 1, 1, 1, 1, 1]})";
    struct CASE {
        const char* what;
        int family;
        const char* family_name;
        std::string pcf;
        const char* message;  // a part of the expected message; "" when accepted
    };
    const CASE cases[] = {
        {"frames that fill the image and the parallel frame", 6, "DUNMIREL", record(dunmirel), ""},
        {"frames that miss the image", 6, "DUNMIREL",
         record(R"({"frame_bits": 40, "n_frames": 4, "parallel_frame_size": 6,
                    "parallel_padding_bits": [1, 1, 1, 1, 1, 1, 1, 1]})"),
         "devices[0]: the frame constants of \"x1\" give 4 frames of 40 bits, not the image's 120 bits"},
        {"phantom bits short of the parallel frame", 6, "DUNMIREL",
         record(R"({"frame_bits": 40, "n_frames": 3, "parallel_frame_size": 6,
                    "parallel_padding_bits": [1, 1, 1, 1, 1, 1, 1, 0]})"),
         "the parallel padding bits of \"x1\" sum to 7; the family needs P x W - F = 8"},
        {"an EDCRC family counts its EDCRC bits", 7, "ORMANDIIGZ",
         record(R"({"frame_bits": 40, "n_frames": 3, "parallel_frame_size": 6,
                    "parallel_padding_bits": [3, 3, 3, 3, 3, 3, 3, 3]})"),
         ""},
        {"an EDCRC family without them", 7, "ORMANDIIGZ", record(dunmirel), "P x W - F + 16 = 24"},
        {"a start-bit family has no phantom check", 31, "TRENN10K",
         record(R"({"frame_bits": 40, "n_frames": 3, "parallel_frame_size": 6})"), ""},
        {"an option mask of two bits", 6, "DUNMIREL",
         record(dunmirel, R"(, "options": [{"option": 52, "addr": 4, "size": 8, "default_data": [0], "mask": 3}])"),
         "option 52 of \"x1\" has the mask 0x00000003; a frame field takes one bit or 0xFF"},
        {"one-bit and whole masks", 6, "DUNMIREL",
         record(dunmirel, R"(, "options": [{"option": 52, "addr": 4, "size": 4, "default_data": [0], "mask": 4},
                                           {"option": 53, "addr": 9, "size": 4, "default_data": [0]}])"),
         ""},
        {"a family outside the engine keeps its masks", 12, "OVANTH",
         R"({"records": [{"options": [{"option": 62, "size": 8, "default_data": [0], "mask": 5}]}]})", ""},
        {"a record without frame geometry", 6, "DUNMIREL", R"({"records": [{"f2p_constants": {"device_id": 3}}]})",
         ""},
    };
    for (const CASE& c : cases) {
        FIXTURE f;
        f.pcf.emplace_back("x1", c.pcf);
        f.add_family(c.family, c.family_name, "X1", "x1");
        expect_verdict(f, c.what, c.message);
    }
    // The generator family's device (OT1 of "ot7") is judged by its masks too.
    FIXTURE f;
    for (auto& [name, text] : f.pcf)
        if (name == "ot7") text = R"({"records": [{"options": [{"option": 62, "size": 8, "default_data": [0], "mask": 5}]}]})";
    EXPECT_NE(refusal(f).find("option 62 of \"ot7\" has the mask 0x00000005"), std::string::npos) << refusal(f);
}

// A programmable configuration-device record (families 25, 26, class 16)
// that the SVF writer's routines would stop on is refused, naming the
// device: a register longer than its scan length (n_adsr_bits), a silicon-id
// register under 32 bits, a silicon-id field other than one column 1656 of
// four values from row 0, a done-bit field outside column 0, an array
// column of fewer words than the data register, no usable parameter set. A
// record that is not programmable or not of class 16 is not judged.
TEST(DevicedbFamilies, ConfigurationDeviceRecordsTheSvfWriterWouldStopOnAreRefused) {
    const auto record = [](const std::string& constants, const std::string& fields,
                           const std::string& parameters = R"("parameters": [{"flags": "0x00020000"}],
                               "sid_values": [["0x12", "0x34", "0x56", "0x00"]],)") {
        return R"({"records": [{)" + parameters + R"("device_constants": {"mode": 16, )" + constants +
               R"(}, "data_fields": [{"n_cols": 2048}, {"n_cols": 4, "n_rows": 32, "mask": "0xFFFF"}, )" + fields +
               "]}]}";
    };
    const std::string registers =
        R"("n_adsr_bits": 32, "n_mcsc_bits": 32, "n_wlsr_bits": 32, "n_msrwl_bits": 32, "n_status_bits": 32)";
    const std::string sid = R"({"start_col": 1656, "n_cols": 1, "n_rows": 4, "mask": "0xFF", "flags": 16})";
    const std::string done = R"({"start_col": 0, "start_row": 1, "n_cols": 1, "n_rows": 1, "mask": "0x1", "flags": 2048})";
    struct CASE {
        const char* what;
        std::string pcf;
        const char* message;
    };
    const CASE cases[] = {
        {"the shipped shape", record(registers, sid + ", " + done), ""},
        {"data register past the scan length",
         record(R"("n_adsr_bits": 16, "n_mcsc_bits": 32, "n_msrwl_bits": 16)", sid), "n_mcsc_bits 32 passes"},
        {"status register past the scan length",
         record(R"("n_adsr_bits": 32, "n_mcsc_bits": 32, "n_msrwl_bits": 32, "n_status_bits": 40)", sid),
         "n_status_bits 40 passes"},
        {"silicon-id register of 24 bits",
         record(R"("n_adsr_bits": 32, "n_mcsc_bits": 32, "n_msrwl_bits": 24)", sid), "n_msrwl_bits 24"},
        {"silicon-id field in another column",
         record(registers, R"({"start_col": 1655, "n_cols": 1, "n_rows": 4, "mask": "0xFF", "flags": 16})"),
         "column (1656)"},
        {"silicon-id field from row 1",
         record(registers, R"({"start_col": 1656, "start_row": 1, "n_cols": 1, "n_rows": 4, "flags": 16})"),
         "column (1656)"},
        {"two silicon-id fields", record(registers, sid + ", " + sid), "exactly one silicon-id field"},
        {"no silicon-id field", record(registers, done), "exactly one silicon-id field"},
        {"done bit outside column 0",
         record(registers, sid + R"(, {"start_col": 2, "n_cols": 1, "n_rows": 1, "flags": 2048})"), "column 0"},
        {"row of fewer words than the data register",
         record(R"("n_adsr_bits": 40, "n_mcsc_bits": 40, "n_msrwl_bits": 32)", sid), "fewer than n_mcsc_bits 40"},
        {"no usable parameter set", record(registers, sid, R"("parameters": [{"flags": "0x00000080"}],
                                                              "sid_values": [["0x12", "0x34", "0x56", "0x00"]],)"),
         "flag 0x20000"},
        {"not programmable", record(registers + R"(, "programmable": false)", ""), ""},
    };
    for (const CASE& c : cases) {
        FIXTURE f;
        std::string pcf = c.pcf;
        // An empty last field list entry leaves a dangling comma.
        if (const size_t at = pcf.find(", ]"); at != std::string::npos) pcf.erase(at, 1);
        f.pcf.emplace_back("x1", pcf);
        f.add_family(26, "LCV2", "X1", "x1");
        expect_verdict(f, c.what, c.message);
    }
    // Another family with the same class-16 record is not judged.
    FIXTURE other;
    other.pcf.emplace_back("x1", record(R"("n_adsr_bits": 8, "n_mcsc_bits": 32)", ""));
    std::string& text = other.pcf.back().second;
    text.erase(text.find(", ]"), 1);
    other.add_family(70, "GALLOCH", "X1", "x1");
    const std::string verdict = refusal(other);
    EXPECT_EQ(verdict.find("n_adsr_bits"), std::string::npos) << verdict;
}

// A programmable configuration-flash record (family 70, class 32) that the
// SVF writer's routines would stop on is refused, naming the device: a data
// slice under 16 bits, a silicon-id field other than one column 0 of four
// values from row 0, two of them, no usable parameter set, a done-bit field
// outside column 16 or with a buffer shorter than a column; and a device
// whose record carries the silicon-id data on a die without a sector table
// (other than 1111 to 1113). A record without silicon-id data is judged by
// its slice only; one that is not programmable is not judged.
TEST(DevicedbFamilies, ConfigurationFlashRecordsTheSvfWriterWouldStopOnAreRefused) {
    const auto record = [](const std::string& constants, const std::string& fields,
                           const std::string& parameters = R"("parameters": [{"flags": "0x00020000"}],
                               "sid_values": [["0x12", "0x34", "0x00", "0x00"]],)") {
        return R"({"records": [{)" + parameters +
               R"("galloch_constants": [{"option_bits_addr": 4, "top_address": 11}], "device_constants": {"mode": 32, )" +
               constants + R"(}, "data_fields": [{"n_cols": 32768}, {"n_cols": 17, "n_rows": 1024, "mask": "0xFFFFFFFF"})" +
               fields + "]}]}";
    };
    const std::string registers =
        R"("n_adsr_bits": 1024, "n_mcsc_bits": 16, "n_wlsr_bits": 18, "n_msrwl_bits": 24, "n_status_bits": 8)";
    const std::string sid = R"(, {"start_col": 0, "n_cols": 1, "n_rows": 4, "mask": "0xFF", "flags": 16})";
    struct CASE {
        const char* what;
        std::string pcf;
        int die;
        const char* message;  // a part of the expected message; "" when accepted
    };
    const CASE cases[] = {
        {"the shipped shape on die 1112", record(registers, sid), 1112, ""},
        {"the shipped shape on die 1111", record(registers, sid), 1111, ""},
        {"the shipped shape on die 1113", record(registers, sid), 1113, ""},
        {"silicon-id data on another die", record(registers, sid), 1114,
         "configuration-flash device of die 1114 with the SVF data of \"x1\""},
        {"silicon-id data on die 1110", record(registers, sid), 1110, "only dies 1111, 1112 and 1113"},
        {"no silicon-id data on another die", record(registers, ""), 5070, ""},
        {"scan length short of the sector address",
         record(R"("n_adsr_bits": 1024, "n_mcsc_bits": 16, "n_msrwl_bits": 22)", sid), 1112,
         "the sector address (23 bits) passes the SVF scan length n_msrwl_bits 22"},
        {"scan length short of a read slice",
         record(R"("n_adsr_bits": 1024, "n_mcsc_bits": 24, "n_msrwl_bits": 25)", sid), 1112,
         "n_mcsc_bits + 2 (26 bits) passes"},
        {"scan length short of the word-line select",
         record(R"("n_adsr_bits": 1024, "n_mcsc_bits": 16, "n_wlsr_bits": 30, "n_msrwl_bits": 24)", sid), 1112,
         "n_wlsr_bits (30 bits) passes"},
        {"scan length short of the status register",
         record(R"("n_adsr_bits": 1024, "n_mcsc_bits": 16, "n_status_bits": 32, "n_msrwl_bits": 24)", sid), 1112,
         "n_status_bits (32 bits) passes"},
        {"data slice of 15 bits", record(R"("n_adsr_bits": 1024, "n_mcsc_bits": 15)", sid), 1112,
         "n_mcsc_bits 15: a configuration-flash data slice takes at least 16 bits"},
        {"data slice of 15 bits without silicon-id data", record(R"("n_mcsc_bits": 15)", ""), 5070,
         "n_mcsc_bits 15"},
        {"silicon-id field in column 1",
         record(registers, R"(, {"start_col": 1, "n_cols": 1, "n_rows": 4, "mask": "0xFF", "flags": 16})"), 1112,
         "one column (0) of four values"},
        {"silicon-id field of three values",
         record(registers, R"(, {"start_col": 0, "n_cols": 1, "n_rows": 3, "mask": "0xFF", "flags": 16})"), 1112,
         "one column (0) of four values"},
        {"silicon-id field from row 1",
         record(registers, R"(, {"start_col": 0, "start_row": 1, "n_cols": 1, "n_rows": 4, "flags": 17})"), 1112,
         "one column (0) of four values"},
        {"two silicon-id fields", record(registers, sid + sid), 1112, "exactly one silicon-id field"},
        {"no usable parameter set",
         record(registers, sid, R"("parameters": [{"flags": "0x00000080"}], "sid_values": [["0x12", "0x34", "0x00", "0x00"]],)"),
         1112, "flag 0x20000 and four silicon-id values"},
        {"parameter set of two values",
         record(registers, sid, R"("parameters": [{"flags": "0x00020000"}], "sid_values": [["0x12", "0x34"]],)"), 1112,
         "flag 0x20000 and four silicon-id values"},
        {"done bit in column 16", record(registers, sid + R"(, {"start_col": 16, "n_cols": 1, "n_rows": 1, "flags": 2048})"),
         1112, ""},
        {"done bit in column 0", record(registers, sid + R"(, {"start_col": 0, "n_cols": 1, "n_rows": 1, "flags": 2048})"),
         1112, "done-bit field lies in column 16"},
        {"done bit with a buffer shorter than a column",
         record(R"("n_adsr_bits": 1023, "n_mcsc_bits": 16, "n_msrwl_bits": 24)", sid + R"(, {"start_col": 16, "n_cols": 1, "n_rows": 1, "flags": 2048})"),
         1112, "n_adsr_bits 1023: the done-bit step takes a column of 1024 words"},
        {"not programmable", record(R"("n_mcsc_bits": 8, "programmable": false)", sid), 1114, ""},
    };
    for (const CASE& c : cases) {
        FIXTURE f;
        f.pcf.emplace_back("x1", c.pcf);
        json& file = f.add_family(70, "GALLOCH", "X1", "x1");
        file["dies"][0]["value"] = c.die;
        file["devices"][0]["die"] = c.die;
        expect_verdict(f, c.what, c.message);
    }
}

// The compressed block is padded to a multiple of cmp_end_padding_alignement
// bits: in the families the engine compresses, a value of 0 or below, given
// on the family or on a die, is refused; other families are not judged.
TEST(DevicedbFamilies, CompressionPaddingBelowOneIsRefusedInTheCompressedFamilies) {
    struct CASE {
        const char* what;
        std::function<void(FIXTURE&)> edit;
        const char* message;  // a part of the expected message; "" when accepted
    };
    const auto family_19 = [](json value) {
        return [value](FIXTURE& f) { f.families["families"][2]["devinfo"] = {{"cmp_end_padding_alignement", value}}; };
    };
    const auto die_19 = [](json value) {
        return [value](FIXTURE& f) { f.family_19["dies"][0]["devinfo"] = {{"cmp_end_padding_alignement", value}}; };
    };
    const CASE cases[] = {
        {"positive on the family", family_19(32), ""},
        {"positive on the die", die_19(1), ""},
        {"zero on the family", family_19(0), "families[2]: cmp_end_padding_alignement 0 in family 19"},
        {"negative on the die", die_19(-8), "dies[0]: cmp_end_padding_alignement -8 in family 19"},
        {"a positive die over a zero family", [&](FIXTURE& f) { family_19(0)(f), die_19(16)(f); },
         "cmp_end_padding_alignement 0 in family 19"},
        {"zero in a family the engine does not compress",
         [](FIXTURE& f) { f.families["families"][0]["devinfo"] = {{"cmp_end_padding_alignement", 0}}; }, ""},
        {"a generator family the engine compresses",
         [](FIXTURE& f) {
             f.add_family(51, "CALDRITH", "C1", "NONE");
             f.more_files.back()["dies"][0]["devinfo"] = {{"cmp_end_padding_alignement", -1}};
         },
         "cmp_end_padding_alignement -1 in family 51"},
    };
    for (const CASE& c : cases) {
        FIXTURE f;
        c.edit(f);
        expect_verdict(f, c.what, c.message);
    }
}

// Key-programming fields: the key width follows the user family's key
// geometry (256 bits in family 19, 128 in family 1), the fuse bit lies
// inside the fuse data, and key family 73 writes 64- or 128-bit words;
// the die's values count over its family's.
TEST(DevicedbFamilies, KeyFieldsOutsideTheirGeometryAreRefused) {
    struct CASE {
        const char* what;
        std::function<void(FIXTURE&)> edit;
        const char* message;  // a part of the expected message; "" when accepted
    };
    const auto die_19 = [](json info) { return [info](FIXTURE& f) { f.family_19["dies"][0]["devinfo"] = info; }; };
    const auto die_1 = [](json info) { return [info](FIXTURE& f) { f.family_1["dies"][0]["devinfo"] = info; }; };
    const CASE cases[] = {
        {"256 bits in family 19", die_19({{"key_bit_count", 256}, {"key_family", 19}}), ""},
        {"no key at all", die_19({{"aes_supported", true}, {"key_bit_count", 0}}), ""},
        {"128 bits in family 19", die_19({{"key_bit_count", 128}}), "dies[0]: key_bit_count 128 in family 19"},
        {"256 bits in family 1", die_1({{"key_bit_count", 256}}), "dies[0]: key_bit_count 256 in family 1"},
        {"128 bits in family 1", die_1({{"key_bit_count", 128}}), ""},
        {"last fuse bit", die_1({{"fuse_bit_count", 8}, {"fuse_bit_position", 7}}), ""},
        {"fuse bit at the count", die_1({{"fuse_bit_count", 8}, {"fuse_bit_position", 8}}),
         "fuse_bit_position 8 lies outside the 8 fuse bits"},
        {"fuse bit without fuse data", die_1({{"fuse_bit_position", 1}}), "fuse_bit_position 1 lies outside the 0"},
        {"width 64", die_1({{"key_family", 73}, {"flash_word_width", 64}}), ""},
        {"width 128", die_1({{"key_family", 73}, {"flash_word_width", 128}}), ""},
        {"width 32", die_1({{"key_family", 73}, {"flash_word_width", 32}}), "flash_word_width 32 in key family 73"},
        {"no width", die_1({{"key_family", 73}}), "flash_word_width 0 in key family 73"},
        {"a width outside key family 73 is not judged", die_1({{"key_family", 6}, {"flash_word_width", 32}}), ""},
        {"a family's key width under a die's fuse data",
         [&](FIXTURE& f) {
             f.families["families"][2]["devinfo"] = {{"key_bit_count", 128}};
             die_19({{"fuse_bit_count", 8}})(f);
         },
         "key_bit_count 128 in family 19"},
    };
    for (const CASE& c : cases) {
        FIXTURE f;
        c.edit(f);
        expect_verdict(f, c.what, c.message);
    }
}

// A device of a family whose IV takes option bits, with AES support and a
// key width, must give every option the IV option map reads with the bit it
// reads (an option's fields count together); other devices are not judged.
TEST(DevicedbFamilies, AesDevicesOfTheIvOptionFamiliesNeedEveryOptionTheIvReads) {
    // Per option the bits the map reads; `short_option` gets one bit fewer,
    // `split` is given as two fields of 3 bits and the rest.
    const auto options = [](uint32_t short_option, uint32_t split = 0) {
        std::map<uint32_t, uint32_t> bits;
        for (const PGMIO_F2P_IV_OPTION_ROW& row : PGMIO_F2P_IV_OPTION_MAP)
            bits[row.option] = std::max(bits[row.option], row.option_bit + 1);
        bits[11] = 3;  // a fixed width
        json list = json::array();
        uint32_t addr = 0;
        const auto add = [&](uint32_t option, uint32_t size) {
            if (size == 0) return;
            list.push_back({{"option", option}, {"addr", addr}, {"size", size},
                            {"default_data", std::vector<int>((size + 7) / 8, 0)}});
            addr += size;
        };
        for (const auto& [option, n] : bits) {
            const uint32_t size = option == short_option ? n - 1 : n;
            if (option == split && size > 3) {
                add(option, 3);
                add(option, size - 3);
            } else {
                add(option, size);
            }
        }
        add(200, (8 - addr % 8) % 8);
        return json{{"records", {{{"options", list}}}}}.dump();
    };
    const json aes = {{"aes_supported", true}, {"key_bit_count", 256}};
    struct CASE {
        const char* what;
        std::string pcf;
        json die_info;
        const char* message;  // a part of the expected message; "" when accepted
    };
    const CASE cases[] = {
        {"every option", options(0), aes, ""},
        {"an option given in two fields", options(0, 66), aes, ""},
        {"option 141 a bit short", options(141), aes, "devices[0]: \"wendralv_gx25f\" gives option 141 3 bits"},
        {"option 73 a bit short", options(73), aes, "gives option 73 61 bits; the IV of an AES device of user "
                                                    "family 19 reads its bit 61"},
        {"option 66 a bit short in two fields", options(66, 66), aes, "gives option 66 7 bits"},
        {"no options without AES support", R"({"records": [{}]})", {{"key_bit_count", 256}}, ""},
        {"no options without a key width", R"({"records": [{}]})", {{"aes_supported", true}}, ""},
        {"no options at all", R"({"records": [{}]})", aes, "gives option 73 0 bits"},
    };
    for (const CASE& c : cases) {
        FIXTURE f;
        for (auto& [name, text] : f.pcf)
            if (name == "wendralv_gx25f") text = c.pcf;
        f.family_19["dies"][0]["devinfo"] = c.die_info;
        expect_verdict(f, c.what, c.message);
    }
    // The family's AES flag counts under the die's key width; a family
    // outside the IV option families is not judged.
    FIXTURE f;
    f.families["families"][2]["devinfo"] = {{"aes_supported", true}};
    f.family_19["dies"][0]["devinfo"] = {{"key_bit_count", 256}};
    EXPECT_NE(refusal(f).find("gives option 73 0 bits"), std::string::npos) << refusal(f);
    FIXTURE other;
    other.family_1["dies"][1]["devinfo"] = {{"aes_supported", true}, {"key_bit_count", 128}};
    EXPECT_EQ(refusal(other), "<accepted>");
}

// Family control files of the frame-generator families: strict sources,
// layouts that stay inside their option area, and rows of the compiled table
// that the control-file stand-in reads back.
TEST(DevicedbFamilies, FrameGeneratorControlFilesAreCheckedAndMerged) {
    const std::string good = R"({"description": "d", "cb_width": 32, "blocks": [
        {"type": 6, "length": 4},
        {"type": 33, "length": 2, "add_one_word": true, "dyn_data": [
          {"kind": 10, "xflip": true, "total_bits": 64,
           "ob_datas": [{"type": 51, "bit_index": 3, "n_bits": 32}, {"type": 41, "bit_index": 40, "bit_offset": 2, "n_bits": 1}]}]}]})";
    const auto refusal_of = [](const std::string& text) {
        try {
            parse_npcf(text, "fx_family", "fx_family.json");
        } catch (const SOURCE_ERROR& e) {
            return std::string(e.what());
        }
        return std::string("<accepted>");
    };
    EXPECT_EQ(refusal_of(good), "<accepted>");
    struct CASE {
        const char* what;
        std::string text;
        const char* message;
    };
    const auto edit = [&](const char* from, const char* to) {
        std::string text = good;
        text.replace(text.find(from), std::string(from).size(), to);
        return text;
    };
    const CASE cases[] = {
        {"unknown key", edit("\"length\": 4", "\"length\": 4, \"size\": 1"), "blocks[0]: unknown key \"size\""},
        {"no width", edit("\"cb_width\": 32,", ""), "no \"cb_width\""},
        {"block type", edit("\"type\": 6", "\"type\": 107"), "block type 107 is not below 107"},
        {"option-bit type", edit("\"type\": 51", "\"type\": 454"), "option-bit type 454 is not below 454"},
        {"dynamic-data kind", edit("\"kind\": 10", "\"kind\": 36"), "dynamic-data kind 36 is not below 36"},
        {"an entry past the total", edit("\"bit_offset\": 2", "\"bit_offset\": 24"),
         "blocks[1].dyn_data[0].ob_datas[1]: the entry's bits end beyond total_bits 64"},
        {"a release flag of two bits", edit("\"type\": 41", "\"type\": 128, \"n_bits\": 1}, {\"type\": 128"),
         "blocks[1].dyn_data[0].ob_datas: option-bit type 128 is 2 bits wide, not 1"},
        {"a CvP flag of two bits", edit("\"type\": 41, \"bit_index\": 40, \"bit_offset\": 2, \"n_bits\": 1",
                                        "\"type\": 78, \"bit_index\": 40, \"n_bits\": 2"),
         "blocks[1].dyn_data[0].ob_datas: option-bit type 78 is 2 bits wide, not 1"},
    };
    for (const CASE& c : cases) EXPECT_NE(refusal_of(c.text).find(c.message), std::string::npos) << c.what << ": " << refusal_of(c.text);

    FIXTURE f;
    DEVICE_DB_SOURCE db = f.parse();
    EXPECT_EQ(tables_text(db).find("\"npcf\""), std::string::npos);
    db.npcf.push_back(parse_npcf(good, "fx_family", "fx_family.json"));
    const DEVICEDB_TABLES tables = devicedb_parse_tables(tables_text(db));
    ASSERT_EQ(tables.npcf.count("fx_family"), 1u);
    const DEVICEDB_NPCF_ROW& row = tables.npcf.at("fx_family");
    EXPECT_EQ(row.cb_width, 32u);
    ASSERT_EQ(row.blocks.size(), 2u);
    EXPECT_EQ(row.blocks[1].type, 33u);
    EXPECT_EQ(row.blocks[1].length, 2u);
    EXPECT_TRUE(row.blocks[1].add_one_word);
    ASSERT_EQ(row.blocks[1].dyn_data.size(), 1u);
    const DEVICEDB_NPCF_DYN_DATA& layout = row.blocks[1].dyn_data[0];
    EXPECT_TRUE(layout.xflip);
    EXPECT_EQ(layout.total_bits, 64u);
    ASSERT_EQ(layout.ob_datas.size(), 2u);
    EXPECT_EQ(layout.ob_datas[1].type, 41u);
    EXPECT_EQ(layout.ob_datas[1].bit_index, 40u);
    EXPECT_EQ(layout.ob_datas[1].bit_offset, 2u);
    EXPECT_EQ(layout.ob_datas[1].n_bits, 1u);
}

// The fault-injection flag and the databases hold each other: a device with
// the flag needs its source's section naming it and the reverse; the
// database's image frames lie in the device's image; on a frame-header
// device of the frame generator its bitstream frames are the CRAM frames,
// its bits lie in the plain frame and EDCRC frame 0 comes from bitstream
// frame 0.
TEST(DevicedbFamilies, FaultInjectionDatabasesMatchTheirDevices) {
    const json section = json::parse(R"({"device": "G2", "algo_type": 2,
      "img_frame_size": 2, "img_bit_size": 128, "bs_frame_size": 2, "bs_bit_size": 256,
      "edcrc_frame_size": 2, "edcrc_bit_size": 128,
      "bs_to_img_frame": [0, 1], "img_to_edcrc_frame": [0, 1],
      "edcrc_to_bs_bit": [{"from": 0, "count": 128}], "edcrc_to_img_bit": [{"from": 0, "count": 128}]})");
    struct CASE {
        const char* what;
        bool flag;
        json edit;         // merged over the section; null: no section
        bool generator;    // G2 gets a frame-header entry (E = 1, two CRAM frames)
        uint32_t image_bits;
        const char* message;
    };
    const CASE cases[] = {
        {"flag and section", true, json::object(), false, 256, ""},
        {"flag without a section", true, nullptr, false, 256, "device G2 has support_fault_injection set, but \"g2\" has no \"fault_injection\" section naming it"},
        {"section without the flag", false, json::object(), false, 256, "device G2 has a fault-injection database in \"g2\" but support_fault_injection is not set"},
        {"section naming another device", false, {{"device", "G1"}}, false, 256, "fault_injection: device G1 is no device of \"g2\""},
        {"image frames past the image", true, json::object(), false, 255, "device G2: the fault-injection database has 2 image frames of 128 bits; the image has 255"},
        {"generator: frames and bits as the generator makes them", true, json::object(), true, 256, "<npcf>"},
        {"generator: other frame count", true, {{"bs_frame_size", 3}, {"bs_to_img_frame", {0, 1, "none"}}}, true, 256,
         "has 3 bitstream frames; the generator makes 2 CRAM frames"},
        {"generator: bit past the plain frame", true, {{"edcrc_to_bs_bit", {128, {{"from", 1}, {"count", 127}}}}}, true, 256,
         "maps EDCRC bit 0 to bitstream bit 128, beyond the plain frame of 128 bits"},
        {"generator: EDCRC frame 0 from bitstream frame 1", true, {{"bs_to_img_frame", {1, 0}}}, true, 256,
         "does not make EDCRC frame 0 of bitstream CRAM frame 0"},
    };
    for (const CASE& c : cases) {
        FIXTURE f;
        if (c.flag) f.family_1["dies"][1]["devinfo"] = {{"support_fault_injection", true}};
        json source = {{"records", {{{"data_fields", {{{"n_cols", c.image_bits}}}}}}}};
        if (!c.edit.is_null()) {
            json s = section;
            s.update(c.edit);
            source["fault_injection"] = s;
        }
        for (auto& [name, text] : f.pcf)
            if (name == "g2") text = source.dump();
        DEVICE_DB_SOURCE db = f.parse();
        if (c.generator) {
            NPCF_SRC npcf;
            npcf.name = "fx_family";
            NPCF_BITGEN_DEVICE_SRC entry;
            entry.pcf = "g2";
            entry.has_header = true;
            entry.header.e = 1;
            entry.header.f = 1;
            entry.header.d = {0, 0};
            npcf.bitgen_devices.push_back(entry);
            db.npcf.push_back(npcf);
        }
        std::string verdict = "<accepted>";
        try {
            check_device_db(db);
        } catch (const SOURCE_ERROR& e) {
            verdict = e.what();
        }
        if (c.message[0] == '\0') {
            EXPECT_EQ(verdict, "<accepted>") << c.what;
        } else if (std::string(c.message) == "<npcf>") {
            // Past the fault-injection checks: the entry itself, which has
            // no blocks, is what is refused.
            EXPECT_EQ(verdict.find("fault-injection"), std::string::npos) << c.what << ": " << verdict;
        } else {
            EXPECT_NE(verdict.find(c.message), std::string::npos) << c.what << ": " << verdict;
        }
    }
}

// The role fields the configuration-device checks read: a die's values reach
// the library's record through the built table, a die that gives none reads
// 0 and false, and the 8-bit divisor refuses what would not fit.
TEST(DevicedbFamilies, ConfigurationDeviceRoleFieldsReachTheRecord) {
    FIXTURE f;
    f.family_1["dies"][0]["devinfo"] = {{"support_multi_page_update", true}, {"required_asc_density_mbit", 512},
                                        {"no_lcv2_configuration", true},     {"need_partial_frame", true},
                                        {"no_galloch_configuration", true},  {"galloch_pad_column", true},
                                        {"galloch_fpp_number", 255}};
    const DEVICEDB_TABLES t = devicedb_parse_tables(tables_text(f.parse()));
    ASSERT_NE(t.die(2001), nullptr);
    ASSERT_NE(t.die(2002), nullptr);
    const ZODAVO_DEVICE_INFO& given = t.die(2001)->info;
    EXPECT_TRUE(given.support_multi_page_update);
    EXPECT_EQ(given.required_asc_density_mbit, 512u);
    EXPECT_TRUE(given.no_lcv2_configuration);
    EXPECT_TRUE(given.need_partial_frame);
    EXPECT_TRUE(given.no_galloch_configuration);
    EXPECT_TRUE(given.galloch_pad_column);
    EXPECT_EQ(given.galloch_fpp_number, 255);
    const ZODAVO_DEVICE_INFO& plain = t.die(2002)->info;
    EXPECT_FALSE(plain.support_multi_page_update || plain.no_lcv2_configuration || plain.need_partial_frame ||
                 plain.no_galloch_configuration || plain.galloch_pad_column);
    EXPECT_EQ(plain.required_asc_density_mbit, 0u);
    EXPECT_EQ(plain.galloch_fpp_number, 0);

    f.family_1["dies"][0]["devinfo"] = {{"galloch_fpp_number", 256}};
    EXPECT_NE(refusal(f).find("devinfo.galloch_fpp_number: 256 does not fit the field (unsigned 8-bit)"),
              std::string::npos)
        << refusal(f);
}

TEST(DevicedbFamilies, RepeatedKeyIsRefused) {
    EXPECT_THROW(parse_family_file(R"({"family": 1, "family": 2})", "x.json"), SOURCE_ERROR);
    try {
        parse_family_file(R"({"family": 1, "devices": [{"name": "A", "name": "B", "die": 1}]})", "x.json");
        FAIL() << "accepted";
    } catch (const SOURCE_ERROR& e) {
        EXPECT_NE(std::string(e.what()).find("x.json"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("\"name\" appears twice"), std::string::npos) << e.what();
    }
}

TEST(DevicedbFamilies, NoneInAnyCaseNeedsNoSourceAndTheDummyPartItsFamily) {
    for (const char* none : {"NONE", "None", "none"}) {
        FIXTURE f;
        device(f)["pcf"] = none;
        EXPECT_EQ(refusal(f), "<accepted>") << none;
        // Written as given: the index compares it ignoring case.
        EXPECT_NE(parts_list_text(f.parse()).find("G1 2001 1 1 20 0 " + std::string(none) + " "), std::string::npos);
    }
    FIXTURE f;  // PGM_DUMMY_PART in family 53 is the fixture's own
    EXPECT_EQ(refusal(f), "<accepted>");
}

TEST(DevicedbFamilies, PartsListEntryCarriesEveryField) {
    FIXTURE f;
    json& d = device(f);
    d["user_family"] = 28;
    d["package"] = 1;
    d["microprocessor"] = true;
    d["hidden"] = true;
    d["no_pof"] = true;
    d["ir_length"] = 8;
    d["allow_none"] = true;
    d["idcodes"] = {{{"code", "0x0AB1C0DD"}, {"mask", "0x0FFFFFFF"}}, {{"code", 0x123}}};
    d["jtag_server_flags"] = 5;
    d["ir_capture"] = "1f/3ff";
    d["swids"] = {7, 4294967295u};
    d["pof_id"] = "0x0201";
    d["part_traits"] = {14};
    d["device_traits"] = {22, 20};
    d["family_variant"] = "0x0A09";
    f.family_28["devices"][0]["part_traits"] = {14};

    const DEVICE_DB_SOURCE db = f.parse();
    check_device_db(db);
    const std::vector<std::string> lines = entries(parts_list_text(db));
    ASSERT_EQ(lines.size(), 6u);
    // G1 of family 1 (an f2p family: no family name); extra information:
    // POF id 0x0201, part traits 0x01, device traits 0x000005, family traits
    // 0x0000 (family 1 has no 228), family variant 0x0A09; byte 0 first.
    EXPECT_EQ(lines[0],
              "G1 2001 1 28 1 100 NONE 1 3 8 1 2 0x0AB1C0DD 0x0FFFFFFF 0x00000123 0xFFFFFFFF 5 1F/3FF 2 7 4294967295 "
              "0x0102010500000000090A");
    // G2: the defaults (package 20 without pins, the k-th default id code and
    // POF id, capture 1/3).
    EXPECT_EQ(lines[1], "G2 2002 1 1 20 0 g2 0 0 10 0 1 0x001020AB 0x0FFFFFFF 0 1/3 0 0x02010000000000000000");
    // OT1 of the fbgen family 28 with family trait 228 (bit 0 of the family
    // traits).
    EXPECT_EQ(lines[2].substr(0, 8), "LCVQ256 ");
    EXPECT_EQ(lines[4],
              "OT1 2028 28 28 20 0 ot7:orveltarn_family 0 0 10 0 1 0x01C010AB 0x0FFFFFFF 0 1/3 0 0x011C0100000001000000");
    EXPECT_EQ(lines[5].substr(0, 36), "PGM_DUMMY_PART 2053 53 53 20 0 NONE ");
}

TEST(DevicedbFamilies, TableHoldsMergedRecordsPartsAndDefaults) {
    FIXTURE f;
    f.families["families"][0]["devinfo"] = {{"advanced_family", true}, {"cmp_fbgen_end_block", -2}};
    f.family_1["dies"][0]["devinfo"] = {{"use_sdm", true}};
    f.family_1["dies"][0]["debug_name"] = "G1DIE_A";
    f.family_1["parts"].push_back({{"name", "G1X"}, {"device", "g1"}, {"package_name", "G1-P"}, {"speed_grade", "7"},
                                   {"traits", {17, 4}}});
    const json t = json::parse(tables_text(f.parse()));
    ASSERT_EQ(t["families"].size(), 6u);
    EXPECT_EQ(t["families"][0]["devinfo"]["advanced_family"], true);
    EXPECT_EQ(t["families"][0]["devinfo"].size(), t["families"][1]["devinfo"].size());  // every field written
    // Dies in value order: 104, 1016, 2001, ...
    const json& die = t["dies"][2];
    EXPECT_EQ(die["value"], 2001);
    EXPECT_EQ(die["debug_name"], "G1DIE_A");
    EXPECT_EQ(die["devinfo"]["use_sdm"], true);
    EXPECT_EQ(die["devinfo"]["advanced_family"], true);
    EXPECT_EQ(die["devinfo"]["cmp_fbgen_end_block"], -2);
    EXPECT_EQ(t["dies"][3]["debug_name"], "G2DIE");
    ASSERT_EQ(t["parts"].size(), 2u);
    EXPECT_EQ(t["parts"][0], json::parse(R"({"value": 1, "name": "G1", "device": "G1", "package_name": "G1",
        "speed_grade": "", "family": 1, "die": 2001, "package": 20, "pins": 0, "traits": []})"));
    EXPECT_EQ(t["parts"][1]["value"], 2);
    EXPECT_EQ(t["parts"][1]["device"], "G1");
    EXPECT_EQ(t["parts"][1]["package_name"], "G1-P");
    EXPECT_EQ(t["parts"][1]["traits"], json::parse("[4, 17]"));
}

// OPN data reach the table only where a part has them, and come back in full
// 64 bits.
// The subdevice fields reach the table only where a part gives them.
TEST(DevicedbFamilies, PartSubdeviceIdCodeReachesTheTable) {
    FIXTURE f;
    f.family_1["parts"].push_back(
        {{"name", "G1S"}, {"device", "g1"}, {"subdevice_id_code", "0x0362E0DD"}, {"subdevice_id_mask", "0x0FFFFFFF"}});
    const json t = json::parse(tables_text(f.parse()));
    ASSERT_EQ(t["parts"].size(), 2u);
    EXPECT_FALSE(t["parts"][0].contains("subdevice_id_code"));
    EXPECT_FALSE(t["parts"][0].contains("subdevice_id_mask"));
    const DEVICEDB_TABLES parsed = devicedb_parse_tables(t.dump());
    EXPECT_EQ(parsed.parts[0].subdevice_id_code, 0u);
    EXPECT_EQ(parsed.parts[0].subdevice_id_mask, 0u);
    EXPECT_EQ(parsed.parts[1].subdevice_id_code, 0x0362E0DDu);
    EXPECT_EQ(parsed.parts[1].subdevice_id_mask, 0x0FFFFFFFu);
}

TEST(DevicedbFamilies, PartOpnDataReachTheTable) {
    FIXTURE f;
    f.family_1["parts"][0]["opn_hash"] = "0xFEDCBA9876543210";
    f.family_1["parts"].push_back({{"name", "G1X"}, {"device", "g1"}, {"opn_enum", 16}});
    const json t = json::parse(tables_text(f.parse()));
    ASSERT_EQ(t["parts"].size(), 2u);
    EXPECT_EQ(t["parts"][0]["opn_hash"].get<uint64_t>(), 0xFEDCBA9876543210u);
    EXPECT_FALSE(t["parts"][0].contains("opn_enum"));
    EXPECT_EQ(t["parts"][1]["opn_enum"], 16);
    EXPECT_FALSE(t["parts"][1].contains("opn_hash"));
    const DEVICEDB_TABLES parsed = devicedb_parse_tables(t.dump());
    EXPECT_EQ(parsed.parts[0].opn_hash, 0xFEDCBA9876543210u);
    EXPECT_EQ(parsed.parts[0].opn_enum, 0xFFFFFFFFu);
    EXPECT_EQ(parsed.parts[1].opn_enum, 16u);
    EXPECT_EQ(parsed.parts[1].opn_hash, ~uint64_t(0));
}

TEST(DevicedbFamilies, FixtureRootHoldsTheTablesAndTheProgrammingControlFiles) {
    TempDir dir;
    FIXTURE f;
    write_device_db_root(f.parse(), f.pcf_sources(), dir.path().string());
    EXPECT_TRUE(fs::is_regular_file(dir / "programmer/pgm_parts.txt"));
    EXPECT_TRUE(fs::is_regular_file(dir / "platform/devicedb.json"));
    EXPECT_TRUE(fs::is_regular_file(dir / "platform/devicedb.bin"));
    EXPECT_TRUE(fs::is_regular_file(dir / "programmer/g2.pcf"));
    EXPECT_TRUE(fs::is_regular_file(dir / "programmer/lcvq256_pcf.ddb"));

    FIXTURE bad;
    device(bad)["ir_length"] = 0;
    TempDir other;
    EXPECT_THROW(write_device_db_root(bad.parse(), bad.pcf_sources(), other.path().string()), SOURCE_ERROR);
    EXPECT_TRUE(fs::is_empty(other.path()));
}

TEST(DevicedbFamilies, ShippedSetHoldsEveryNamedFamilyUnderItsName) {
    DEVICE_DB_SOURCE db = read_device_db(VELLUM_DEVICEDB_DATA);
    EXPECT_NO_THROW(check_complete_family_set(db));
    EXPECT_NO_THROW(check_device_db(db));

    DEVICE_DB_SOURCE renamed = db;
    renamed.families[3].name = "OTHER";
    EXPECT_THROW(check_complete_family_set(renamed), SOURCE_ERROR);
    DEVICE_DB_SOURCE missing = db;
    missing.families.erase(missing.families.begin() + 3);
    EXPECT_THROW(check_complete_family_set(missing), SOURCE_ERROR);
}

TEST(DevicedbFamilies, FamilyFileNamesFollowTheirFamily) {
    TempDir dir;
    fs::copy(VELLUM_DEVICEDB_DATA, dir.path(), fs::copy_options::recursive);
    fs::rename(dir / "families/01_gorran1k.json", dir / "families/01_gorran.json");
    try {
        read_device_db(dir.path().string());
        FAIL() << "accepted";
    } catch (const SOURCE_ERROR& e) {
        EXPECT_NE(std::string(e.what()).find("01_gorran.json: a family file is named"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("01_gorran1k.json"), std::string::npos) << e.what();
    }
}

TEST(DevicedbFamilies, CommandWritesByteIdenticalOutputsAndNothingForABadSet) {
    TempDir dir;
    const RUN first = run_command({"--out", (dir / "a").string(), "--tables", VELLUM_DEVICEDB_DATA}, dir / "log1.txt");
    const RUN second = run_command({"--out", (dir / "b").string(), "--tables", VELLUM_DEVICEDB_DATA}, dir / "log2.txt");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(second.exit_code, 0) << second.err;
    for (const char* file : {"programmer/pgm_parts.txt", "platform/devicedb.json", "platform/devicedb.bin"}) {
        const std::vector<uint8_t> a = read_bytes(dir / "a" / file);
        EXPECT_FALSE(a.empty()) << file;
        EXPECT_EQ(a, read_bytes(dir / "b" / file)) << file;
    }

    // A bad set: message, exit code 1, and the earlier outputs are gone.
    fs::copy(VELLUM_DEVICEDB_DATA, dir / "data", fs::copy_options::recursive);
    write_text(dir / "data/families/01_gorran1k.json",
               R"({"family": 1, "dies": [{"value": 2001, "name": "D"}], "devices": [{"name": "G", "die": 2001,
               "ir_length": 40}]})");
    const RUN bad = run_command({"--out", (dir / "a").string(), "--tables", (dir / "data").string()}, dir / "log3.txt");
    EXPECT_EQ(bad.exit_code, 1) << bad.err;
    EXPECT_NE(bad.err.find("vellum_devicedb_build: error: "), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("01_gorran1k.json: devices[0]: IR length 40 is not 1 to 32"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(dir / "a/programmer/pgm_parts.txt"));
    EXPECT_FALSE(fs::exists(dir / "a/platform/devicedb.json"));
    EXPECT_FALSE(fs::exists(dir / "a/platform/devicedb.bin"));
}

namespace {

// A control file with a generator description: header, option-bit block,
// CRAM and EMODE1.
const std::string k_bitgen_good = R"({"cb_width": 32, "blocks": [
    {"type": 6, "length": 4},
    {"type": 33, "length": 2, "dyn_data": [{"kind": 10, "xflip": true, "total_bits": 64,
      "ob_datas": [{"type": 51, "bit_index": 0, "n_bits": 32}, {"type": 70, "bit_index": 40, "n_bits": 1},
                   {"type": 51, "bit_index": 41, "n_bits": 4}]}]},
    {"type": 37, "length": 8},
    {"type": 20, "length": 2}],
  "bitgen": {"blocks": [
    {"type": 6, "kind": 1},
    {"type": 33, "kind": 2, "areas": [{"name": "JTAG_ID", "bits": 32}]},
    {"type": 37, "kind": 5, "frame_bytes": 12},
    {"type": 20, "kind": 1, "areas": [{"name": "EMODE_BITS_6_31", "bits": 26}, {"name": "OPTION_BITS", "bits": 38}]}]}})";

std::string bitgen_refusal(const std::string& text) {
    try {
        parse_npcf(text, "fx_family", "fx_family.json");
    } catch (const SOURCE_ERROR& e) {
        return e.what();
    }
    return "<accepted>";
}

std::string bitgen_edit(const char* from, const char* to) {
    std::string text = k_bitgen_good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, std::string(from).size(), to);
    return text;
}

}  // namespace

// The "bitgen" section of a family control file: the generator description
// the frame-generator stand-in reads (docs/bitgen.md).
TEST(DevicedbFamilies, GeneratorDescriptionIsChecked) {
    EXPECT_EQ(bitgen_refusal(k_bitgen_good), "<accepted>");
    struct CASE {
        const char* what;
        std::string text;
        const char* message;
    };
    const CASE cases[] = {
        {"width", bitgen_edit("\"cb_width\": 32", "\"cb_width\": 16"), "a control-block width of 8 or 32, not 16"},
        {"unknown key", bitgen_edit("{\"type\": 6, \"kind\": 1}", "{\"type\": 6, \"kind\": 1, \"size\": 2}"),
         "unknown key \"size\""},
        {"no kind", bitgen_edit("{\"type\": 6, \"kind\": 1}", "{\"type\": 6}"), "no \"kind\""},
        {"block not in the file", bitgen_edit("{\"type\": 6, \"kind\": 1}", "{\"type\": 5, \"kind\": 1}"),
         "block type 5 must appear once in \"blocks\""},
        {"described twice", bitgen_edit("{\"type\": 6, \"kind\": 1}", "{\"type\": 37, \"kind\": 5, \"frame_bytes\": 4}"),
         "block type 37 is described twice"},
        {"framed kind without a size", bitgen_edit(", \"frame_bytes\": 12", ""), "a block of kind 5 needs frame_bytes"},
        {"size on a frameless block", bitgen_edit("{\"type\": 6, \"kind\": 1}", "{\"type\": 6, \"kind\": 1, \"frame_bytes\": 4}"),
         "only blocks of kinds 4, 5 and 8 have frame_bytes"},
        {"CRAM of another kind", bitgen_edit("\"kind\": 5", "\"kind\": 8"), "block type 37 and kind 8 do not belong together"},
        {"framed kind on another block", bitgen_edit("{\"type\": 6, \"kind\": 1}", "{\"type\": 6, \"kind\": 4, \"frame_bytes\": 4}"),
         "block type 6 and kind 4 do not belong together"},
        {"areas of a framed block", bitgen_edit("\"frame_bytes\": 12", "\"frame_bytes\": 12, \"areas\": [{\"name\": \"IOCSR\", \"bits\": 8}]"),
         "a block cut into frames has no data areas"},
        {"area name", bitgen_edit("\"JTAG_ID\"", "\"JTAG\""), "the area name \"JTAG\" is not a dynamic-data kind's name"},
        {"empty area", bitgen_edit("\"bits\": 26", "\"bits\": 0"), "an area holds at least one bit"},
        {"area twice", bitgen_edit("\"name\": \"OPTION_BITS\", \"bits\": 38", "\"name\": \"EMODE_BITS_6_31\", \"bits\": 38"),
         "the area \"EMODE_BITS_6_31\" appears twice"},
        {"areas past the block", bitgen_edit("\"bits\": 38", "\"bits\": 39"), "the areas hold 65 bits, the block 64"},
        {"option block's own area", bitgen_edit("\"JTAG_ID\", \"bits\": 32", "\"OPTION_BITS\", \"bits\": 32"),
         "the area \"OPTION_BITS\" is the block's layout"},
        {"option block without layout", bitgen_edit("\"kind\": 10", "\"kind\": 9"),
         "the option-bit block needs a kind-10 layout"},
    };
    for (const CASE& c : cases) {
        const std::string message = bitgen_refusal(c.text);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
    // add_one_word gives the frameless block one word more.
    EXPECT_EQ(bitgen_refusal(bitgen_edit("{\"type\": 20, \"length\": 2}", "{\"type\": 20, \"length\": 1, \"add_one_word\": true}")),
              "<accepted>");
}

// Its compiled row names each block from the block-name table and gives the
// option-bit block its fields.
TEST(DevicedbFamilies, GeneratorDescriptionRowNamesBlocksAndFields) {
    nlohmann::ordered_json top{{"families", nlohmann::ordered_json::array()},
                               {"dies", nlohmann::ordered_json::array()},
                               {"packages", nlohmann::ordered_json::array()},
                               {"parts", nlohmann::ordered_json::array()}};
    top["npcf"] = npcf_rows({parse_npcf(k_bitgen_good, "fx_family", "fx_family.json"),
                             parse_npcf(R"({"cb_width": 8, "blocks": []})", "plain_family", "plain_family.json")});
    const DEVICEDB_TABLES tables = devicedb_parse_tables(top.dump());
    EXPECT_FALSE(tables.npcf.at("plain_family").has_bitgen);
    const DEVICEDB_NPCF_ROW& row = tables.npcf.at("fx_family");
    ASSERT_TRUE(row.has_bitgen);
    ASSERT_EQ(row.bitgen.size(), 4u);
    EXPECT_EQ(row.bitgen[0].name, "CB_HEADER2");
    EXPECT_EQ(row.bitgen[1].name, "OPTION_BITS");
    EXPECT_EQ(row.bitgen[2].name, "CRAM");
    EXPECT_EQ(row.bitgen[2].kind, 5u);
    EXPECT_EQ(row.bitgen[2].frame_bytes, 12u);
    EXPECT_EQ(row.bitgen[3].name, "EMODE1");
    ASSERT_EQ(row.bitgen[3].areas.size(), 2u);
    EXPECT_EQ(row.bitgen[3].areas[1].name, "OPTION_BITS");
    EXPECT_EQ(row.bitgen[3].areas[1].bits, 38u);
    // The layout's types once each, in layout order.
    ASSERT_EQ(row.bitgen[1].fields.size(), 2u);
    EXPECT_EQ(row.bitgen[1].fields[0].name, "POF_LENGTH");
    EXPECT_EQ(row.bitgen[1].fields[0].type, 51u);
    EXPECT_EQ(row.bitgen[1].fields[1].name, "DISABLE_COL_BITS_UPDATED");
    EXPECT_TRUE(row.bitgen[2].fields.empty());
}

namespace {

// A control file with a per-device entry of a frame-header device (CRAM of
// 4 frames of E = 2, an ERAM block) and MLAB blocks for two devices.
const std::string k_entries_good = R"({"cb_width": 32, "blocks": [
    {"type": 33, "length": 2, "dyn_data": [{"kind": 10, "total_bits": 64,
      "ob_datas": [{"type": 51, "bit_index": 0, "n_bits": 32}]}]},
    {"type": 37, "length": 8},
    {"type": 38, "length": 2}],
  "bitgen": {"blocks": [{"type": 37, "kind": 5, "frame_bytes": 12}],
    "devices": [{"pcf": "fx1", "blocks": [{"type": 33, "kind": 2}, {"type": 37, "kind": 5, "frame_bytes": 32},
                                          {"type": 38, "kind": 8, "frame_bytes": 8}],
                 "frame_header": {"e": 2, "f": 3, "d": [0, 1, 14, 0], "d4_mode": true, "calculate_edcrc": true,
                                  "min_d4_segments": 2},
                 "pr_read_count": 3, "pr_write_count": 4, "pr_fail_to_write_last_frame": true},
                {"pcf": "fx2", "blocks": [{"type": 37, "kind": 5, "frame_bytes": 20}]}]},
  "ctrlbuild": {"devices": [{"pcf": "fx1", "mlab_blocks": [{"control_bit": 7, "first_bit": 256, "n_bits": 256}]},
                            {"pcf": "fx2", "mlab_blocks": []}]}})";

std::string entries_edit(const char* from, const char* to) {
    std::string text = k_entries_good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, std::string(from).size(), to);
    return text;
}

// What check_npcf_devices says of a source with the given CRAM areas.
std::string area_refusal(const std::string& text, const std::map<std::string, uint64_t>& cram_bits) {
    try {
        check_npcf_devices(parse_npcf(text, "fx_family", "fx_family.json"), cram_bits);
    } catch (const SOURCE_ERROR& e) {
        return e.what();
    }
    return "<accepted>";
}

}  // namespace

// The per-device entries of a generator description are checked as the
// family's blocks are, and their frame-header sections and the "ctrlbuild"
// section on their own (docs/bitgen.md, docs/ctrlbuild.md).
TEST(DevicedbFamilies, GeneratorDeviceEntriesAreChecked) {
    EXPECT_EQ(bitgen_refusal(k_entries_good), "<accepted>");
    struct CASE {
        const char* what;
        std::string text;
        const char* message;
    };
    const CASE cases[] = {
        {"entry block not in the file", entries_edit("{\"type\": 33, \"kind\": 2}", "{\"type\": 6, \"kind\": 1}"),
         "block type 6 must appear once in \"blocks\""},
        {"entry block of another kind", entries_edit("\"kind\": 8", "\"kind\": 5"),
         "block type 38 and kind 5 do not belong together"},
        {"entry without blocks", entries_edit("\"pcf\": \"fx2\", \"blocks\"", "\"pcf\": \"fx2\", \"block\""),
         "no \"blocks\""},
        {"upper-case name", entries_edit("\"pcf\": \"fx2\", \"blocks\"", "\"pcf\": \"FX2\", \"blocks\""),
         "\"FX2\" is not a lower-case control-file name"},
        {"two entries of one device", entries_edit("\"pcf\": \"fx2\", \"blocks\"", "\"pcf\": \"fx1\", \"blocks\""),
         "the device \"fx1\" has two entries"},
        {"E of 0", entries_edit("\"e\": 2", "\"e\": 0"), "E is 1 to 16383 words, not 0"},
        {"E past its field", entries_edit("\"e\": 2", "\"e\": 16384"), "E is 1 to 16383 words, not 16384"},
        {"F below E", entries_edit("\"f\": 3", "\"f\": 1"), "F is E (2) to 16383 words, not 1"},
        {"D past four flags", entries_edit("14, 0]", "16, 0]"), "D is four segment flags (0 to 15), not 16"},
        {"more segments than a frame has", entries_edit("\"min_d4_segments\": 2", "\"min_d4_segments\": 5"),
         "a frame has four segments, not 5"},
        {"unknown header key", entries_edit("\"d4_mode\": true", "\"d5_mode\": true"), "unknown key \"d5_mode\""},
        {"header without CRAM", entries_edit("{\"type\": 37, \"kind\": 5, \"frame_bytes\": 32},", ""),
         "a frame-header section needs a CRAM block (37)"},
        {"CRAM frame other than 16 E", entries_edit("\"frame_bytes\": 32", "\"frame_bytes\": 36"),
         "with E = 2 the CRAM block's frame_bytes is 32, not 36"},
        {"ERAM frame of part of a word", entries_edit("\"frame_bytes\": 8}", "\"frame_bytes\": 6}"),
         "holds whole words, not 6 bytes"},
        {"empty MLAB block", entries_edit("\"n_bits\": 256", "\"n_bits\": 0"), "an MLAB block holds at least one bit"},
        {"MLAB block without a control bit", entries_edit("\"control_bit\": 7, ", ""), "no \"control_bit\""},
        {"device twice in ctrlbuild", entries_edit("{\"pcf\": \"fx2\", \"mlab_blocks\"", "{\"pcf\": \"fx1\", \"mlab_blocks\""),
         "the device \"fx1\" appears twice"},
    };
    for (const CASE& c : cases) {
        const std::string message = bitgen_refusal(c.text);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
}

// Against the devices' CRAM areas: a frame-header device's area is a whole
// number of frames of 128 E bits with one D each; MLAB blocks and their
// control bits lie inside the area; every named device has a source.
TEST(DevicedbFamilies, GeneratorDeviceEntriesMeetTheirDevicesAreas) {
    const std::map<std::string, uint64_t> areas{{"fx1", 1024}, {"fx2", 600}};
    EXPECT_EQ(area_refusal(k_entries_good, areas), "<accepted>");
    struct CASE {
        const char* what;
        std::string text;
        std::map<std::string, uint64_t> areas;
        const char* message;
    };
    const CASE cases[] = {
        {"D list of another length", entries_edit("14, 0]", "14]"), areas, "gives 3 D values for 4 CRAM frames"},
        {"area of part of a frame", k_entries_good, {{"fx1", 1000}, {"fx2", 600}},
         "(1000 bits) is no whole number of frames of 256 bits"},
        {"no source for the entry", k_entries_good, {{"fx2", 600}}, "no programming-control source \"fx1\""},
        {"MLAB block past the area", entries_edit("\"first_bit\": 256, \"n_bits\": 256", "\"first_bit\": 769, \"n_bits\": 256"),
         areas, "the block lies outside the CRAM area of \"fx1\" (1024 bits)"},
        {"control bit past the area", entries_edit("\"control_bit\": 7", "\"control_bit\": 1024"), areas,
         "the block lies outside the CRAM area of \"fx1\""},
    };
    for (const CASE& c : cases) {
        const std::string message = area_refusal(c.text, c.areas);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
}

// The compiled row carries the entries and the MLAB blocks, through the
// JSON table and through its compact form alike.
TEST(DevicedbFamilies, GeneratorDeviceEntriesReachTheCompiledRow) {
    nlohmann::ordered_json top{{"families", nlohmann::ordered_json::array()},
                               {"dies", nlohmann::ordered_json::array()},
                               {"packages", nlohmann::ordered_json::array()},
                               {"parts", nlohmann::ordered_json::array()}};
    top["npcf"] = npcf_rows({parse_npcf(k_entries_good, "fx_family", "fx_family.json")});
    const std::string text = top.dump();
    const DEVICEDB_TABLES parsed = devicedb_parse_tables(text);
    DEVICEDB_TABLES decoded;
    ASSERT_TRUE(devicedb_compact_decode(devicedb_compact_encode(parsed, text), text, decoded));
    for (const DEVICEDB_TABLES* tables : {&parsed, static_cast<const DEVICEDB_TABLES*>(&decoded)}) {
        const DEVICEDB_NPCF_ROW& row = tables->npcf.at("fx_family");
        ASSERT_EQ(row.bitgen_devices.size(), 2u);
        const DEVICEDB_BITGEN_DEVICE& fx1 = row.bitgen_devices[0];
        EXPECT_EQ(fx1.pcf, "fx1");
        ASSERT_EQ(fx1.blocks.size(), 3u);
        EXPECT_EQ(fx1.blocks[2].name, "ERAM");
        EXPECT_EQ(fx1.blocks[2].frame_bytes, 8u);
        ASSERT_TRUE(fx1.has_header);
        EXPECT_EQ(fx1.header.e, 2u);
        EXPECT_EQ(fx1.header.f, 3u);
        EXPECT_EQ(fx1.header.d, (std::vector<uint8_t>{0, 1, 14, 0}));
        EXPECT_TRUE(fx1.header.d4_mode);
        EXPECT_TRUE(fx1.header.calculate_edcrc);
        EXPECT_EQ(fx1.header.min_d4_segments, 2u);
        EXPECT_EQ(fx1.pr_read_count, 3u);
        EXPECT_EQ(fx1.pr_write_count, 4u);
        EXPECT_TRUE(fx1.pr_fail_to_write_last_frame);
        const DEVICEDB_BITGEN_DEVICE& fx2 = row.bitgen_devices[1];
        EXPECT_FALSE(fx2.has_header);
        EXPECT_EQ(fx2.pr_read_count, 0u);
        ASSERT_EQ(row.ctrlbuild.size(), 2u);
        ASSERT_EQ(row.ctrlbuild[0].mlab_blocks.size(), 1u);
        EXPECT_EQ(row.ctrlbuild[0].mlab_blocks[0].control_bit, 7u);
        EXPECT_EQ(row.ctrlbuild[0].mlab_blocks[0].first_bit, 256u);
        EXPECT_EQ(row.ctrlbuild[0].mlab_blocks[0].n_bits, 256u);
        EXPECT_TRUE(row.ctrlbuild[1].mlab_blocks.empty());
    }
}

// The engineering samples of die 1116 are built with the frame constants of
// "lx3v85": a set with such a device needs that device, eight lines and
// twelve frames of P bytes that reach the CFF lane end 2995.
TEST(DevicedbFamilies, EngineeringSampleDieNeedsTheProductionDevice) {
    const auto record = [](int p) {
        const int f = 8 * p;
        return R"({"records": [{"data_fields": [{"n_cols": )" + std::to_string(2 * f) +
               R"(}], "f2p_constants": {"frame_bits": )" + std::to_string(f) +
               R"(, "n_frames": 2, "cb_data_width": 8, "parallel_frame_size": )" + std::to_string(p) + "}}]}";
    };
    struct CASE {
        const char* what;
        bool with_production;
        int p;
        const char* message;  // a part of the expected message; "" when accepted
    };
    const CASE cases[] = {
        {"production device of P = 250", true, 250, ""},
        {"no production device", false, 250,
         "a die-1116 device is built with the production device \"lx3v85\", which is missing"},
        {"twelve frames short of the lane end", true, 249, "needs a control-block width of 8 and 12 x P"},
    };
    for (const CASE& c : cases) {
        FIXTURE f;
        f.pcf.emplace_back("es1", record(180));
        f.families["families"].push_back({{"value", 72}, {"name", "USTREL"}});
        json family = {{"family", 72},
                       {"dies", {{{"value", 1116}, {"name", "ESD"}}}},
                       {"devices", {{{"name", "ES1"}, {"die", 1116}, {"pcf", "es1"}}}}};
        if (c.with_production) {
            f.pcf.emplace_back("lx3v85", record(c.p));
            family["dies"].push_back({{"value", 2072}, {"name", "PRODD"}});
            family["devices"].push_back({{"name", "LX3V85"}, {"die", 2072}, {"pcf", "lx3v85"}});
        }
        f.more_files.push_back(family);
        expect_verdict(f, c.what, c.message);
    }
}

// The EEPROM CPLD classes the SVF writer programs: class 1 for the part types
// (dies) its mask adjustments know, class 8 always. Register shapes the
// routines place bits by, and registers no longer than the scan the device
// gets (the address register; for part types 696 and 697 the word-line
// select register), are checked; other class-1 dies and records that are
// not programmable are not judged.
TEST(DevicedbFamilies, EepromCpldGeometryTheSvfWriterReliesOn) {
    struct CASE {
        const char* what;
        int family, die;
        json constants;
        const char* message;
    };
    const auto seven_k = [](int labs, int wlsr, int adsr, int mcsc) {
        return json{{"mode", 1}, {"n_labs_in_device", labs}, {"n_wlsr_bits", wlsr}, {"n_adsr_bits", adsr},
                    {"n_mcsc_bits", mcsc}};
    };
    const auto seven_kae = [](int labs, int gia, int mcsc, int adsr, int wlsr, int last_index) {
        return json{{"mode", 8},           {"n_labs_in_device", labs}, {"n_gia_bits", gia},
                    {"n_mcsc_bits", mcsc}, {"n_adsr_bits", adsr},      {"n_wlsr_bits", wlsr},
                    {"gia_mask_list", {{{"index", 2}, {"gia_mask", 1}}, {{"index", last_index}, {"gia_mask", 2}}}}};
    };
    const CASE cases[] = {
        {"685 of eight LABs per half", 43, 685, seven_k(16, 200, 640, 128), ""},
        {"696 scanned by its select register", 43, 696, seven_k(4, 200, 160, 32), ""},
        {"701 with four LABs per half", 46, 701, seven_k(8, 200, 320, 64), "part type 701 places LABs in 8 slots"},
        {"select register below 108", 43, 697, seven_k(2, 100, 80, 16), "n_wlsr_bits 100 is below 108"},
        {"address register past the select register", 43, 696, seven_k(4, 150, 160, 32),
         "n_adsr_bits 160 is longer than the device's scan length 150"},
        {"select register past the address register", 43, 698, seven_k(2, 200, 80, 16),
         "n_wlsr_bits 200 is longer than the device's scan length 80"},
        {"macrocell register of another shape", 46, 699, seven_k(2, 120, 80, 30), "n_mcsc_bits 30 is not 16 x 1"},
        {"address register past the preloads", 43, 700, seven_k(24, 960, 960, 192), "800-bit preload patterns"},
        {"a die the scan refuses is not judged", 43, 2043, seven_k(2, 0, 160, 160), ""},
        {"7kae", 44, 682, seven_kae(2, 4, 164, 164, 40, 4), ""},
        {"7kae of another register", 44, 682, seven_kae(2, 4, 170, 170, 40, 4), "is not n_gia_bits + 80 x 2"},
        {"7kae address register too short", 42, 682, seven_kae(2, 4, 164, 100, 40, 4),
         "n_adsr_bits 100 is below n_mcsc_bits 164"},
        {"7kae GIA masks too short", 45, 682, seven_kae(2, 4, 164, 164, 40, 3), "does not reach GIA bit 3"},
        {"7kae select register past the scan", 44, 682, seven_kae(2, 4, 164, 164, 200, 4),
         "n_wlsr_bits 200 is longer than the device's scan length 164"},
        {"7kae of odd LABs", 44, 682, seven_kae(3, 4, 244, 244, 40, 4), "is not an even count"},
    };
    for (const CASE& c : cases) {
        FIXTURE f;
        f.families["families"].push_back({{"value", c.family}, {"name", c.family == 42   ? "OLVAN3000A"
                                                                       : c.family == 43 ? "OLVAN7000A"
                                                                       : c.family == 44 ? "OLVAN7000AE"
                                                                       : c.family == 45 ? "OLVAN7000B"
                                                                                        : "OLVAN7000S"}});
        f.more_files.push_back({{"family", c.family},
                                {"dies", {{{"value", c.die}, {"name", "CPLDDIE"}}}},
                                {"devices", {{{"name", "CPLD1"}, {"die", c.die}, {"pcf", "cpld1"}}}}});
        f.pcf.emplace_back("cpld1", json{{"records", {{{"device_constants", c.constants}}}}}.dump());
        expect_verdict(f, c.what, c.message);
        if (c.message[0] == '\0') continue;
        // A record that is not programmable carries no data to write.
        json off = c.constants;
        off["programmable"] = false;
        f.pcf.back().second = json{{"records", {{{"device_constants", off}}}}}.dump();
        expect_verdict(f, c.what, "");
    }
}

// A record whose JTAG writers program its array through its JEDEC map must
// load every image bit into a data bit of the array, whatever its column
// class (an EEPROM CPLD's, 8, or a configuration device's, 16 and 32): the
// planted maps leave bits past the JEDEC bit count, bits sent to a bit
// without data and bits a later entry overwrites, each refused with the
// bits it misses. A record that is not programmable, or that has no JEDEC
// entries (its device's designs are refused by the writers), is not judged.
TEST(DevicedbFamilies, JedecMapsLoadEveryImageBitADesignCanSet) {
    // 64 image bits; an array of word lines 2-5, rows 0-15 of 16-bit words.
    const auto entry = [](int col, int rows, const char* mask) {
        return json{{"col", col}, {"n_rows", rows}, {"mask", mask}};
    };
    const json whole = {entry(2, 16, "0x1"), entry(3, 16, "0x1"), entry(4, 16, "0x1"), entry(5, 16, "0x1")};
    struct CASE {
        const char* what;
        json jedec;  // null: no "jedec" key
        bool programmable;
        const char* message;
    };
    const CASE cases[] = {
        {"every bit into its own cell bit", whole, true, ""},
        {"a map of 48 bits", {entry(2, 16, "0x1"), entry(3, 16, "0x1"), entry(4, 16, "0x1")}, true,
         "its JEDEC map (48 bits) loads 48 of the image's 64 bits into its array; image bits 48, 49, 50, 51, 52, 53, "
         "54, 55 and 8 more reach no data bit"},
        {"an entry into bits without data",
         {entry(2, 16, "0x10000"), entry(3, 16, "0x1"), entry(4, 16, "0x1"), entry(5, 16, "0x1")}, true,
         "loads 48 of the image's 64 bits into its array; image bits 0, 1, 2, 3, 4, 5, 6, 7 and 8 more"},
        {"a later entry overwriting an earlier one",
         {entry(2, 16, "0x1"), entry(3, 16, "0x1"), entry(3, 16, "0x1"), entry(5, 16, "0x1")}, true,
         "loads 48 of the image's 64 bits into its array; image bits 16, 17, 18, 19, 20, 21, 22, 23 and 8 more"},
        {"two half entries sharing cells in different bits",
         {entry(2, 16, "0x1"), entry(3, 16, "0x1"), entry(4, 16, "0x1"), entry(5, 8, "0x1"), entry(5, 8, "0x2")},
         true, ""},
        {"no map: the writers refuse its designs", nullptr, true, ""},
        {"not programmable", {entry(2, 16, "0x1")}, false, ""},
    };
    // Every case on class 8; the whole map, the short one and none on the
    // configuration-device classes too.
    for (const int mode : {8, 16, 32}) {
        for (const CASE& c : cases) {
            const bool every_class = &c == &cases[0] || &c == &cases[1] || c.jedec.is_null();
            if (mode != 8 && !every_class) continue;
            FIXTURE f;
            f.add_family(45, "OLVAN7000B", "CPLD1", "cpld1");
            json record = {{"data_fields",
                            {{{"n_cols", 64}, {"n_rows", 0}, {"mask", "0xFFFFFFFF"}},
                             {{"start_col", 2}, {"n_cols", 4}, {"n_rows", 16}, {"mask", "0x0000FFFF"}}}},
                           {"device_constants", {{"mode", mode}, {"programmable", c.programmable}}}};
            if (!c.jedec.is_null()) record["jedec"] = c.jedec;
            f.pcf.emplace_back("cpld1", json{{"records", {record}}}.dump());
            expect_verdict(f, (std::string(c.what) + " (class " + std::to_string(mode) + ")").c_str(), c.message);
        }
    }
}

// A device of user family 48 or 69 reads its JTAG user code from its first
// record's option-67 bits: 32 entries of one bit inside the image, or the
// library's own check stops every read of its user code. The build refuses
// any other list with that check's text, naming the device.
TEST(DevicedbFamilies, UserCodeBitsTheLibraryWouldStopOnAreRefused) {
    // One user-code bit: byte `addr`, mask `mask`, `size` bits.
    const auto bit = [](int addr, int mask, int size = 1) {
        return json{{"option", 67},  {"addr", addr},         {"size", size}, {"default_data", {"0x00"}},
                    {"position", 0}, {"n_default_data_bits", size}, {"mask", mask}};
    };
    const auto bits = [&](int n) {
        json list = json::array();
        for (int i = 0; i < n; ++i) list.push_back(bit(4 + i / 8, 1 << (i % 8)));
        return list;
    };
    json two_wide = bits(32);
    two_wide[5] = bit(4, 0x20, 2);
    json thirty_three = bits(32);
    thirty_three.push_back(bit(5, 0x01));
    json past_the_image = bits(32);
    past_the_image[31] = bit(8, 0x80);
    struct CASE {
        const char* what;
        json options;
        const char* message;
    };
    const CASE cases[] = {
        {"32 one-bit entries in the image", bits(32), ""},
        {"31 entries", bits(31), "its user-code bits (option 67) stop the library's user-code read: jtag_uc_bit_count == 32"},
        {"33 entries", thirty_three, "jtag_uc_bit_count == 32"},
        {"an entry two bits wide", two_wide, "(*list_iter)->m_size == 1"},
        {"an entry past the image's 8 bytes", past_the_image, "m_addr < n_bytes"},
    };
    // The builder runs the library's check with internal errors thrown, as
    // vellum_devicedb_build does.
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    for (const int family : {48, 69}) {
        for (const CASE& c : cases) {
            FIXTURE f;
            f.add_family(family, family == 48 ? "OLVANV" : "RENDLE", "UC1", "uc1");
            // The option register is whole bytes: an option 68 pads it.
            json options = c.options;
            int n_bits = 0;
            for (const json& o : options) n_bits += o["size"].get<int>();
            if (n_bits % 8 != 0)
                options.push_back({{"option", 68}, {"addr", 0}, {"size", 8 - n_bits % 8}, {"default_data", {"0x00"}},
                                   {"position", 0}, {"n_default_data_bits", 8 - n_bits % 8}});
            const json record = {{"data_fields", {{{"n_cols", 64}, {"n_rows", 0}, {"mask", "0xFFFFFFFF"}}}},
                                 {"options", options}};
            f.pcf.emplace_back("uc1", json{{"records", {record}}}.dump());
            const std::string what = std::string(c.what) + " (family " + std::to_string(family) + ")";
            expect_verdict(f, what.c_str(), c.message);
        }
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
}

// The map OLVAN7128AD1 had before, five kind-0 entries of 272 bits in all
// over a 16384-bit image, planted in the shipped set: the database build
// fails and writes nothing.
TEST(DevicedbFamilies, AShortMapFailsTheDatabaseBuild) {
    TempDir dir;
    fs::copy(VELLUM_DEVICEDB_DATA, dir / "data", fs::copy_options::recursive);
    const fs::path source = dir / "data/pcf/olvan7128ad1.json";
    json text = json::parse(test_support::read_text(source));
    text["records"][0]["jedec"] = json::parse(R"([
        {"n_rows": 80, "mask": "0x00000001"}, {"n_rows": 80, "mask": "0x00000002"},
        {"col": 2, "n_rows": 80, "mask": "0x00000001"}, {"col": 89, "n_rows": 16, "mask": "0x00000001"},
        {"col": 146, "n_rows": 16, "mask": "0x00000002"}])");
    write_text(source, text.dump());
    const RUN bad = run_command({"--out", (dir / "db").string(), "--tables", (dir / "data").string()}, dir / "log.txt");
    EXPECT_EQ(bad.exit_code, 1) << bad.err;
    EXPECT_NE(bad.err.find("OLVAN7128AD1 (olvan7128ad1): its JEDEC map (272 bits) loads 272 of the image's 16384 "
                           "bits into its array; image bits 272, 273, 274, 275, 276, 277, 278, 279 and 16104 more "
                           "reach no data bit"),
              std::string::npos)
        << bad.err;
    EXPECT_FALSE(fs::exists(dir / "db/platform/devicedb.json"));
}

}  // namespace devicedb_families_test
