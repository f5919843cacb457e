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
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_cmd_test_access.h"
#include "support/test_support.h"

namespace e2e_road_outputs_test {

namespace {

namespace fs = std::filesystem;

// A road: brenna's arguments, "@" standing for the sample's path.
struct ROAD {
    std::string name;
    std::vector<std::string> args;
};

const std::vector<ROAD>& sof_roads() {
    static const std::vector<ROAD> roads = {
        {"rbf", {"-c", "@", "out.rbf"}},
        {"ttf", {"-c", "@", "out.ttf"}},
        {"rbf-cmp", {"-c", "@", "out.rbf", "-o", "compression=on"}},
        {"hexout", {"-c", "@", "out.hexout"}},
        {"pof-rpd-map",
         {"-c", "@", "out.pof", "out.rpd", "out.map", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"}},
        {"jic", {"-c", "@", "out.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"}},
    };
    return roads;
}

const std::vector<ROAD>& pof_roads() {
    static const std::vector<ROAD> roads = {
        {"rpd", {"-c", "@", "x.rpd"}},
        {"hexout", {"-c", "@", "x.hexout"}},
    };
    return roads;
}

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
    std::ifstream in(VELLUM_SOURCE_DIR "/tests/kvt/road_outputs.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string sample, road, file, sha;
        int code = -1;
        fields >> sample >> road >> code >> file >> sha;
        OUTCOME& o = table[{sample, road}];
        o.code = code;
        if (file != "-") o.files[file] = sha;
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
    OUTCOME run(const std::string& sample, const ROAD& road) {
        const fs::path dir = m_dir.path() / "w";
        fs::remove_all(dir);
        fs::create_directory(dir);
        std::vector<std::string> args = road.args;
        for (std::string& a : args)
            if (a == "@") a = brenna_run::sample(sample);
        OUTCOME o;
        o.code = run_in_process(dir, args);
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
        const bool sof = sample.ends_with(".sof");
        const std::vector<ROAD>& roads = sof ? sof_roads() : pof_roads();
        const ROAD* road = nullptr;
        for (const ROAD& r : roads)
            if (r.name == name) road = &r;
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
