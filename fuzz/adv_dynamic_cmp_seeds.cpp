// Seed maker of fuzz/adv_dynamic_cmp_fuzz.cpp, run at build time: writes
// into the folder it is given the compressor's streams (both variants) of
// small inputs that between them use every packet type, long and short
// forms, groups and nibble chunks, plus cut and wrongly headed copies.
// CTest replays them beside the committed corpus; ./dev fuzz adds them to
// its seeds.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pgmio_adv_dynamic_cmp_export.h"

namespace {

using BYTES = std::vector<uint8_t>;

bool write(const std::filesystem::path& file, const BYTES& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

BYTES inputs_mix(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    BYTES b;
    while (b.size() < n) {
        switch (rng() % 6) {
            case 0: b.insert(b.end(), 1 + rng() % 5000, 0x00); break;
            case 1: b.insert(b.end(), 1 + rng() % 40, 0xFF); break;
            case 2: b.insert(b.end(), 2 + rng() % 6, static_cast<uint8_t>(rng())); break;
            case 3:  // nibble-sparse stretch
                for (unsigned i = rng() % 80; i > 0; --i) b.push_back(static_cast<uint8_t>((rng() % 16) << (4 * (i % 2))));
                break;
            case 4:  // literal stretch
                for (unsigned i = rng() % 60; i > 0; --i) b.push_back(static_cast<uint8_t>(rng()));
                break;
            default:  // a group of equal-length runs
                for (unsigned v = 1 + rng() % 70, len = 1 + rng() % 6; v > 0; --v)
                    b.insert(b.end(), len, static_cast<uint8_t>(0x10 + v));
        }
    }
    b.resize(n);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    std::vector<std::pair<std::string, BYTES>> inputs = {
        {"zeros_x_zeros", {0, 0, 0, 0, 0, 0, 0, 0, 0x5C, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"groups", {0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x44}},
        {"ff_runs", BYTES(4101, 0xFF)},
    };
    for (uint32_t seed = 1; seed <= 6; ++seed)
        inputs.push_back({"mix" + std::to_string(seed), inputs_mix(seed, 200u << seed)});
    int failures = 0;
    for (const auto& [name, input] : inputs) {
        for (bool four_bytes : {false, true}) {
            PGMIO_ADV_DYNAMIC_CMP cmp(input.data(), static_cast<uint32_t>(input.size()), four_bytes);
            if (!cmp.compress_data()) {
                ++failures;
                continue;
            }
            BYTES stream(cmp.get_output_data(), cmp.get_output_data() + cmp.get_output_data_size());
            const std::string base = name + (four_bytes ? "_fb" : "");
            failures += !write(folder / (base + ".adc"), stream);
            BYTES cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() * 2 / 3));
            failures += !write(folder / (base + "_cut.adc"), cut);
            stream[1] = 0x03;
            failures += !write(folder / (base + "_header.adc"), stream);
        }
    }
    return failures == 0 ? 0 : 1;
}
