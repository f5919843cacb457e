// Every road of brenna on every sample of the build writes the bytes that
// tests/kvt/road_outputs.txt records (SHA-256 by sha256sum, exit code and
// the set of files written): the raw binary, tabular text and hexadecimal
// outputs of each SRAM object file (the raw binary with compression=on is
// refused: it keeps the design's own compression), the active-serial
// programmer object, raw programming data and map, the indirect-JTAG file,
// and the raw programming data and hexadecimal output of each programmer
// object file. Changes in how the conversion holds its frames in memory
// must leave every one of them as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/road_table.h"
#include "kvt_cmd_test_access.h"
#include "support/test_support.h"

namespace e2e_road_outputs_test {

namespace {

namespace fs = std::filesystem;

// What one road wrote: its exit code and each file's SHA-256.
struct OUTCOME {
    int code = -1;
    std::map<std::string, std::string> files;
    bool operator==(const OUTCOME&) const = default;
};

std::string describe(const OUTCOME& o) {
    std::ostringstream s;
    s << "exit " << o.code;
    for (const auto& [name, sha] : o.files) s << ", " << name << " " << sha;
    return s.str();
}

// The recorded outcomes by sample and road.
std::map<std::pair<std::string, std::string>, OUTCOME> recorded() {
    std::map<std::pair<std::string, std::string>, OUTCOME> table;
    for (const road_table::LINE& line : road_table::lines()) {
        OUTCOME& o = table[{line.sample, line.road}];
        o.code = line.code;
        if (line.file != "-") o.files[line.file] = line.sha;
    }
    return table;
}

// brenna's command in this process, in the road's own folder (restored
// however the run ends): 124 roads as separate sanitized processes spent
// most of their time starting up.
int run_in_process(const fs::path& dir, const std::vector<std::string>& args) {
    const KVT_IN_PROCESS_RUN run = kvt_run_in_process_in(dir, args);
    EXPECT_EQ(run.internal_error, "");
    return run.code;
}

class RoadOutputs : public testing::Test {
protected:
    OUTCOME run(const std::string& sample, const road_table::ROAD& road) {
        const fs::path dir = m_dir.path() / "w";
        fs::remove_all(dir);
        fs::create_directory(dir);
        OUTCOME o;
        o.code = run_in_process(dir, road_table::args_for(road, brenna_run::sample(sample)));
        for (const auto& e : fs::directory_iterator(dir)) {
            int status = 0;
            const std::string out =
                test_support::command_output("sha256sum < " + brenna_run::quote(e.path().string()), status);
            o.files[e.path().filename().string()] = out.substr(0, 64);
        }
        return o;
    }

    test_support::TempDir m_dir;
};

}  // namespace

TEST_F(RoadOutputs, EveryRoadWritesTheRecordedBytes) {
    const auto table = recorded();
    ASSERT_FALSE(table.empty());
    size_t written = 0;
    for (const auto& [key, expected] : table) {
        const auto& [sample, name] = key;
        const road_table::ROAD* road = road_table::find(sample, name);
        ASSERT_NE(road, nullptr) << sample << " " << name;
        const OUTCOME got = run(sample, *road);
        EXPECT_EQ(got, expected) << sample << " " << name << ": " << describe(got) << "\n  recorded: "
                                 << describe(expected);
        written += got.files.size();
    }
    // The table is not all refusals.
    EXPECT_GE(written, 60u);
}

}  // namespace e2e_road_outputs_test
