// The device-database builder's fuse databases: every refused source as one
// table, the shipped sources accepted and written in the layout the fuse
// database reader takes, and a family whose devices' sources differ
// refused with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "devicedb_fuse.h"
#include "devicedb_source.h"
#include "support/test_support.h"

namespace devicedb_fuse_test {

namespace fs = std::filesystem;
using namespace vellum_devicedb;

namespace {

std::string fuse(const std::string& fields) { return "{" + fields + "}"; }

// One bank 0 of rows 0-3 holding `fuses` (JSON objects).
std::string source(const std::string& fuses, const std::string& more_banks = "") {
    return R"({"description": "x", "banks": [{"bank": 0, "start_row": 0, "row_count": 4, "fuses": [)" + fuses +
           "]}" + more_banks + "]}";
}

std::string entry(int row, int bit, int size, int kind, const std::string& name, const std::string& extra = "") {
    return fuse("\"row\": " + std::to_string(row) + ", \"bit\": " + std::to_string(bit) + ", \"bit_size\": " +
                std::to_string(size) + ", \"kind\": " + std::to_string(kind) + ", \"user_name\": \"" + name + "\"" +
                extra);
}

// The first refusal the reader and the per-source checks give, or "".
std::string refusal(const std::string& text) {
    try {
        check_fuse_source(parse_fuse_source(text, "fx", "fx.json"));
    } catch (const SOURCE_ERROR& e) {
        return e.what();
    }
    return "";
}

void copy_tables(const fs::path& to) {
    const fs::path data(VELLUM_DEVICEDB_DATA);
    fs::create_directories(to / "fuse");
    fs::copy_file(data / "families.json", to / "families.json");
    fs::copy(data / "families", to / "families", fs::copy_options::recursive);
}

}  // namespace

TEST(DevicedbFuse, RefusedSources) {
    const struct {
        const char* label;
        std::string text;
        std::string message;  // part of the error text
    } cases[] = {
        {"kind below", source(entry(0, 0, 4, 338, "a")), "kind 338 is no fuse kind (339 to 366)"},
        {"kind above", source(entry(0, 0, 4, 367, "a")), "kind 367 is no fuse kind"},
        {"quad of 3 bits", source(entry(0, 0, 3, 345, "a")), "kind 345 cannot be 3 bits wide (4 to 32 bits)"},
        {"security option of 33 bits", source(entry(0, 0, 33, 352, "a")), "cannot be 33 bits wide"},
        {"cancel of 96", source(entry(0, 0, 96, 342, "a")), "kind 342 cannot be 96 bits wide (128 or 256 bits)"},
        {"beta of 32", source(entry(0, 0, 32, 366, "a")), "kind 366 cannot be 32 bits wide (64 bits)"},
        {"svn of 32", source(entry(0, 0, 32, 350, "a")), "(more than 32 bits)"},
        {"user fuses off rows", source(entry(0, 0, 48, 364, "a")), "(whole rows, more than 32 bits)"},
        {"pubkey of 6", source(entry(0, 0, 6, 344, "a")), "(4 bits or 8 to 32 bits)"},
        {"rma of 28", source(entry(0, 0, 28, 346, "a")), "(32 bits)"},
        {"pts base of 9", source(entry(0, 0, 9, 349, "a")), "(8 bits)"},
        {"hex of 0", source(entry(0, 0, 0, 340, "a")), "cannot be 0 bits wide"},
        {"row below bank",
         R"({"banks": [{"bank": 1, "start_row": 8, "row_count": 2, "fuses": [)" + entry(7, 0, 8, 340, "a") + "]}]}",
         "banks[0].fuses[0]: row 7 is outside its bank (rows 8 to 9)"},
        {"row past bank", source(entry(4, 0, 8, 340, "a")), "row 4 is outside its bank (rows 0 to 3)"},
        {"bit 32", source(entry(0, 32, 1, 339, "a")), "bit 32 is not within a row"},
        {"across the end", source(entry(3, 28, 8, 340, "a")), "the fuse's bits run across the end of its bank"},
        {"wide across the end", source(entry(2, 0, 96, 340, "a")), "run across the end"},
        {"wide off a row boundary", source(entry(0, 0, 8, 340, "a") + "," + entry(1, 8, 64, 340, "b")),
         "a fuse wider than 32 bits starts on a row boundary"},
        {"wide after a partial row", source(entry(0, 0, 8, 340, "a") + "," + entry(1, 0, 64, 340, "b")),
         "a fuse wider than 32 bits starts on a row boundary, after whole rows"},
        {"pts without base",
         R"({"banks": [{"bank": 0, "start_row": 0, "row_count": 8, "fuses": [)" + entry(0, 0, 240, 348, "p") + "]}]}",
         "a PTS counter is followed by its 8-bit base in the same bank"},
        {"pts base elsewhere",
         R"({"banks": [{"bank": 0, "start_row": 0, "row_count": 8, "fuses": [)" + entry(0, 0, 240, 348, "p") + "," +
             entry(7, 24, 8, 349, "b") + "]}]}",
         "a PTS counter is followed by its 8-bit base"},
        {"duplicate user name in another bank",
         source(entry(0, 0, 8, 340, "a"), R"(, {"bank": 1, "start_row": 8, "row_count": 1, "fuses": [)" +
                                              entry(8, 0, 8, 340, "a") + "]}"),
         "user name \"a\" is given twice (first at banks[0].fuses[0])"},
        {"empty user name", source(entry(0, 0, 8, 340, "")), "cannot name a fuse-file parameter"},
        {"user name with a blank", source(entry(0, 0, 8, 340, "a b")), "cannot name a fuse-file parameter"},
        {"user name of a comment", source(entry(0, 0, 8, 340, "#a")), "cannot name a fuse-file parameter"},
        {"duplicate bank",
         source(entry(0, 0, 8, 340, "a"), R"(, {"bank": 0, "start_row": 8, "row_count": 1})"),
         "bank 0 is given twice"},
        {"bank without rows", R"({"banks": [{"bank": 0, "start_row": 0, "row_count": 0}]})",
         "a bank has at least one row"},
        {"unknown key", source(entry(0, 0, 8, 340, "a", ", \"colour\": 1")), "unknown key \"colour\""},
        {"negative row", source(entry(-1, 0, 8, 340, "a")), "is negative"},
        {"flag as text", source(entry(0, 0, 8, 340, "a", ", \"hidden\": \"yes\"")), "expected true or false"},
        {"missing width", source(fuse("\"row\": 0, \"kind\": 340, \"user_name\": \"a\"")), "a fuse needs"},
        {"no banks", "{}", "no \"banks\""},
    };
    for (const auto& c : cases) {
        const std::string got = refusal(c.text);
        EXPECT_NE(got.find(c.message), std::string::npos) << c.label << ": " << got;
        EXPECT_EQ(got.rfind("fx.json: ", 0), 0u) << c.label << ": " << got;
    }
    // A good source of every width rule's edge passes.
    EXPECT_EQ(refusal(source(entry(0, 0, 4, 344, "k4") + "," + entry(0, 4, 8, 344, "k8") + "," +
                             entry(0, 12, 20, 341, "d") + "," + entry(1, 0, 64, 366, "beta") + "," +
                             entry(3, 0, 32, 346, "rma"))),
              "");
}

TEST(DevicedbFuse, FamilyNamesShareOneDatabase) {
    const FUSE_SOURCE a = parse_fuse_source(source(entry(0, 0, 8, 340, "a")), "ot7", "ot7.json");
    FUSE_SOURCE b = parse_fuse_source(source(entry(0, 0, 8, 340, "a")), "ot6", "ot6.json");
    const std::map<std::string, std::string> families = {{"ot7", "orveltarn_family"}, {"ot6", "orveltarn_family"}};
    EXPECT_NO_THROW(check_fuse_families({a, b}, families));
    b.banks[0].fuses[0].hex_allowed = true;
    try {
        check_fuse_families({a, b}, families);
        ADD_FAILURE() << "differing sources accepted";
    } catch (const SOURCE_ERROR& e) {
        EXPECT_NE(std::string(e.what()).find("ot6.json: (top level): differs from ot7.json"), std::string::npos)
            << e.what();
    }
    try {
        check_fuse_families({a}, {});
        ADD_FAILURE() << "a source of no device accepted";
    } catch (const SOURCE_ERROR& e) {
        EXPECT_NE(std::string(e.what()).find("no device has the programming-control name \"ot7\""), std::string::npos);
    }
}

TEST(DevicedbFuse, ShippedSourcesBuildAndADifferingDeviceOfTheSameFamilyNameWritesNothing) {
    test_support::TempDir db;
    std::ostringstream err;
    ASSERT_EQ(run_fuse_builder(VELLUM_DEVICEDB_DATA, db.path().string(), err), 0) << err.str();
    for (const char* name : {"ot7", "ot6", "tk7", "teskard2"})
        EXPECT_TRUE(fs::exists(db.path() / "programmer" / "fuse" / (std::string(name) + ".json"))) << name;
    EXPECT_FALSE(fs::exists(db.path() / "programmer" / "fuse" / "ysseltarnd1.json"));
    // The written database is the checked source in the reader's layout.
    const std::string written = test_support::read_text(db.path() / "programmer" / "fuse" / "ot7.json");
    const FUSE_SOURCE reread = parse_fuse_source(written, "ot7", "written");
    const FUSE_SOURCE shipped =
        parse_fuse_source(read_source_text(std::string(VELLUM_DEVICEDB_DATA) + "/fuse/ot7.json"), "ot7", "shipped");
    EXPECT_EQ(fuse_database_text(reread), written);
    EXPECT_EQ(fuse_database_text(shipped), written);

    // ORVELTARND2's source differing from ORVELTARND1's: refused, no file.
    test_support::TempDir data;
    copy_tables(data.path());
    const fs::path shipped_fuse = fs::path(VELLUM_DEVICEDB_DATA) / "fuse";
    fs::copy_file(shipped_fuse / "ot7.json", data.path() / "fuse" / "ot7.json");
    std::string ot6 = test_support::read_text(shipped_fuse / "ot6.json");
    const size_t at = ot6.find("\"user_name\": \"board_id\"");
    ASSERT_NE(at, std::string::npos);
    ot6.insert(at, "\"hex_allowed\": true, ");
    test_support::write_text(data.path() / "fuse" / "ot6.json", ot6);
    test_support::TempDir out;
    std::ostringstream refused;
    EXPECT_EQ(run_fuse_builder(data.path().string(), out.path().string(), refused), 1);
    // Sources are taken in name order, so ot7 is the one found differing.
    EXPECT_NE(refused.str().find("ot7.json: (top level): differs from " + (data.path() / "fuse" / "ot6.json").string()),
              std::string::npos)
        << refused.str();
    EXPECT_NE(refused.str().find("orveltarn_family"), std::string::npos) << refused.str();
    EXPECT_FALSE(fs::exists(out.path() / "programmer" / "fuse"));
}

}  // namespace devicedb_fuse_test
