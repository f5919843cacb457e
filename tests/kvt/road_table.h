// The end-to-end road table: brenna's roads over the build's samples and
// what each wrote when recorded (tests/kvt/road_outputs.txt), for the tests
// that run every road.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace road_table {

// A road: brenna's arguments, "@" standing for the sample's path.
struct ROAD {
    std::string name;
    std::vector<std::string> args;
};

inline const std::vector<ROAD>& sof_roads() {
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

inline const std::vector<ROAD>& pof_roads() {
    static const std::vector<ROAD> roads = {
        {"rpd", {"-c", "@", "x.rpd"}},
        {"hexout", {"-c", "@", "x.hexout"}},
    };
    return roads;
}

// The road `name` of the sample's kind (SRAM or programmer object file), or
// nullptr.
inline const ROAD* find(const std::string& sample, const std::string& name) {
    for (const ROAD& r : sample.ends_with(".sof") ? sof_roads() : pof_roads())
        if (r.name == name) return &r;
    return nullptr;
}

// The road's arguments with `sample_path` in place of "@".
inline std::vector<std::string> args_for(const ROAD& road, const std::string& sample_path) {
    std::vector<std::string> args = road.args;
    for (std::string& a : args)
        if (a == "@") a = sample_path;
    return args;
}

// One line of the table: a file the road wrote ("-": none) and its SHA-256.
struct LINE {
    std::string sample, road, file, sha;
    int code = -1;
};

inline std::vector<LINE> lines() {
    std::vector<LINE> table;
    std::ifstream in(VELLUM_SOURCE_DIR "/tests/kvt/road_outputs.txt");
    EXPECT_TRUE(in.good());
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        LINE line;
        fields >> line.sample >> line.road >> line.code >> line.file >> line.sha;
        table.push_back(line);
    }
    return table;
}

}  // namespace road_table
