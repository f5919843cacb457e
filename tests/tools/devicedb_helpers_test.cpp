// The helper-image mode of the device-database builder (--helpers): images
// written with the container writer for devices of a database just built,
// byte-identical on every run; bad entries end with a message, exit code 1
// and none of the listed images.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devicedb_test_support.h"
#include "support/test_support.h"

namespace devicedb_helpers_test {

namespace fs = std::filesystem;
using devicedb_test::RUN;
using devicedb_test::run_command;
using test_support::TempDir;

namespace {

// A database holding the shipped parts list and table and the records of
// the flash-loader hosts.
fs::path build_database(const TempDir& dir) {
    const fs::path db = dir.path() / "db";
    const fs::path data = VELLUM_DEVICEDB_DATA;
    EXPECT_EQ(run_command({"--out", db.string(), "--tables", data.string()}, dir.path() / "tables.txt").exit_code, 0);
    EXPECT_EQ(run_command({"--out", db.string(), (data / "pcf" / "synhelphost.json").string()}, dir.path() / "pcf.txt")
                  .exit_code,
              0);
    return db;
}

fs::path source(const TempDir& dir, const std::string& name, const std::string& helpers) {
    const fs::path path = dir.path() / name;
    test_support::write_text(path, "{\"helpers\": [" + helpers + "]}");
    return path;
}

TEST(DevicedbHelpers, WritesTheListedImagesReproducibly) {
    TempDir dir;
    const fs::path db = build_database(dir);
    const fs::path good = source(dir, "good.json",
                                 R"({"file": "sfl_a.sof", "device": "SYNHELPHOST", "seed": 5, "zeroed": {"first": 3, "count": 3}},
                                    {"file": "pfl_a.sof", "device": "synhelpbare", "seed": 250,
                                     "zeroed": {"first": 3, "count": 3}, "option_reg": 1})");
    const RUN first = run_command({"--out", db.string(), "--helpers", good.string()}, dir.path() / "log1.txt");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const fs::path folder = db / "programmer" / "helper_sofs";
    const auto sfl = test_support::read_bytes(folder / "sfl_a.sof");
    ASSERT_FALSE(sfl.empty());
    EXPECT_FALSE(test_support::read_bytes(folder / "pfl_a.sof").empty());
    ASSERT_EQ(run_command({"--out", db.string(), "--helpers", good.string()}, dir.path() / "log2.txt").exit_code, 0);
    EXPECT_EQ(test_support::read_bytes(folder / "sfl_a.sof"), sfl);
}

TEST(DevicedbHelpers, BadEntriesLeaveNoImage) {
    TempDir dir;
    const fs::path db = build_database(dir);
    struct CASE {
        std::string helpers;
        std::string message;
    };
    const std::vector<CASE> cases = {
        {R"({"file": "ok.sof", "device": "SYNHELPHOST", "seed": 1, "zeroed": {"first": 3, "count": 3}},
            {"file": "x.sof", "device": "NO_SUCH", "seed": 1})",
         "device \"NO_SUCH\" is not in the parts list"},
        {R"({"file": "../x.sof", "device": "SYNHELPHOST", "seed": 1})", "is not a plain .sof name"},
        {R"({"file": "x.rbf", "device": "SYNHELPHOST", "seed": 1})", "is not a plain .sof name"},
        {R"({"file": "x.sof", "device": "SYNHELPHOST"})", "needs \"file\", \"device\" and \"seed\""},
        {R"({"file": "x.sof", "device": "SYNHELPHOST", "seed": 256})", "needs \"file\", \"device\" and \"seed\""},
        // The host's one OSPEL frame puts image bits 28-43 under the last-frame
        // EDCRC patch: unless those bytes are zeroed the engine refuses the image.
        {R"({"file": "ok.sof", "device": "SYNHELPHOST", "seed": 1, "zeroed": {"first": 3, "count": 3}},
            {"file": "x.sof", "device": "SYNHELPHOST", "seed": 1})",
         "the conversion engine refuses the image of seed 1"},
        {R"({"file": "x.sof", "device": "SYNHELPHOST", "seed": 1, "zeroed": {"first": 10, "count": 3}})",
         "\"zeroed\" reaches beyond the image of 12 bytes"},
        {R"({"file": "x.sof", "device": "SYNHELPHOST", "seed": 1, "zeroed": {"first": 3}})",
         "\"zeroed\" needs \"first\" and \"count\""},
        {R"({"file": "x.sof", "device": "SYNHELPHOST", "seed": 1, "option_reg": -1})",
         "\"option_reg\" must be a number"},
    };
    for (const CASE& c : cases) {
        const fs::path bad = source(dir, "bad.json", c.helpers);
        const RUN run = run_command({"--out", db.string(), "--helpers", bad.string()}, dir.path() / "log.txt");
        EXPECT_EQ(run.exit_code, 1) << c.helpers;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(db / "programmer" / "helper_sofs" / "ok.sof"));
        EXPECT_FALSE(fs::exists(db / "programmer" / "helper_sofs" / "x.sof"));
    }
    test_support::write_text(dir.path() / "broken.json", "{\"helpers\": ");
    EXPECT_EQ(run_command({"--out", db.string(), "--helpers", (dir.path() / "broken.json").string()},
                          dir.path() / "log.txt")
                  .exit_code,
              1);
    // One mode per run.
    EXPECT_EQ(run_command({"--out", db.string(), "--tables", VELLUM_DEVICEDB_DATA, "--helpers",
                           (dir.path() / "broken.json").string()},
                          dir.path() / "log.txt")
                  .exit_code,
              2);
}

}  // namespace

}  // namespace devicedb_helpers_test
