// Device index: loading a generated parts list of 20,000 devices, and
// 100,000 look-ups by plain name, synthesised flash name and id code.
// Run by hand: ./dev bench --benchmark_filter=DeviceIndex
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devicedb/devicedb_tables.h"
#include "pgmio_device_export.h"

namespace {

// Every case starts with root(), which on its first call writes the generated database, points
// VELLUM_DEVICEDB at it and reloads the tables; later calls just return the stored path. The load
// case unloads the index and asks for the list again inside the timed loop. The look-up cases ask
// for the list before timing, then count the non-null results, so the found counter shows how many
// look-ups hit. All cases share one process-wide index.
constexpr int kDevices = 20000;
constexpr int kLookups = 100000;

// A device-database root in the temporary folder: the parts list of
// kDevices devices (ten dies of family 8, several names per die, two
// CFI_<n>MB flash devices so the QSPI names synthesise) and the compiled
// table with the dies and the GENERIC family.
const std::string& root() {
    static const std::string path = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vellum_device_index_bench";
        std::filesystem::create_directories(dir / "programmer");
        std::filesystem::create_directories(dir / "platform");
        std::ofstream parts(dir / "programmer" / "pgm_parts.txt");
        parts << "# generated\n";
        for (int i = 0; i < kDevices; ++i) {
            const int die = 5000 + i % 10;
            // The shift leaves the low 12 bits to the constant, so each device gets its own code:
            // device 12 has die 5002 and code 0x0000C0AB. The largest index, 19999, stays below
            // bit 27 and so inside the mask 0x0FFFFFFF in the same row.
            const uint32_t idcode = (uint32_t(i) << 12) | 0x0ABu;
            char line[256];
            std::snprintf(line, sizeof line,
                          "BENCH%05d %d 8 8 20 0 NONE 0 0 10 0 1 0x%08X 0x0FFFFFFF 0 1/3 0 "
                          "0x%04X0000000000000000\n",
                          i, die, idcode, i & 0xFFFF);
            parts << line;
        }
        // Both CFI codes end in 0xFFF where the BENCH rows end in 0x0AB, so they never equal a
        // generated device's code.
        parts << "CFI_512MB 5000 40 40 20 0 NONE 0 0 10 0 1 0x00000FFF 0xFFFFFFFF 0 1/3 0 0x00000000000000000000\n";
        parts << "CFI_1GB 5000 40 40 20 0 NONE 0 0 10 0 1 0x00001FFF 0xFFFFFFFF 0 1/3 0 0x00000000000000000000\n";
        std::ofstream json(dir / "platform" / "devicedb.json");
        json << "{\"families\": [{\"value\": 74, \"name\": \"GENERIC\", \"devinfo\": {}}], \"dies\": [";
        // The values 5000 to 5009 must cover the die numbers that the parts loop forms with i %
        // 10.
        for (int d = 0; d < 10; ++d)
            json << (d ? "," : "") << "{\"value\": " << 5000 + d << ", \"family\": 8, \"name\": \"D" << d
                 << "\", \"devinfo\": {}}";
        json << "], \"packages\": [], \"parts\": []}\n";
        ::setenv("VELLUM_DEVICEDB", dir.c_str(), 1);
        devicedb_tables_reload();
        return dir.string();
    }();
    return path;
}

void BM_DeviceIndexLoad(benchmark::State& state) {
    root();
    for (auto _ : state) {
        // Without the unload, later iterations could return a list already in memory; its own cost
        // is part of the reported time.
        ZOD_AVOICE_INDEX::unload();
        benchmark::DoNotOptimize(ZOD_AVOICE_INDEX::get_device_list().size());
    }
}
BENCHMARK(BM_DeviceIndexLoad)->Unit(benchmark::kMillisecond);

std::vector<std::string> plain_names() {
    std::vector<std::string> names;
    for (int i = 0; i < kLookups; ++i) {
        char name[32];
        // 7919 shares no factor with 20000, so each run of 20,000 steps visits every device once,
        // in scattered order: i = 1 gives bench07919, i = 3 gives bench03757. Odd steps use lower
        // case, which also exercises look-ups whose case differs from the parts list.
        std::snprintf(name, sizeof name, (i & 1) ? "bench%05d" : "BENCH%05d", (i * 7919) % kDevices);
        names.emplace_back(name);
    }
    return names;
}

void BM_DeviceIndexLookupByName(benchmark::State& state) {
    root();
    ZOD_AVOICE_INDEX::get_device_list();
    // The names are formatted before the loop so that only look-ups are timed.
    const std::vector<std::string> names = plain_names();
    for (auto _ : state) {
        size_t found = 0;
        for (const std::string& name : names) found += ZOD_AVOICE_INDEX::lookup_device(name) != nullptr;
        benchmark::DoNotOptimize(found);
        // Assigned, not added, so the counter holds the last iteration's hits and not a total.
        state.counters["found"] = double(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}
BENCHMARK(BM_DeviceIndexLookupByName)->Unit(benchmark::kMillisecond);

void BM_DeviceIndexLookupBySynthesisedName(benchmark::State& state) {
    root();
    ZOD_AVOICE_INDEX::get_device_list();
    const char* names[] = {"QSPI_512MB", "QSPI_256MB*2", "2*CFI_512MB", "qspi_1024mb", "QSPI_512MB*2"};
    for (auto _ : state) {
        size_t found = 0;
        for (int i = 0; i < kLookups; ++i) found += ZOD_AVOICE_INDEX::lookup_device(names[i % 5]) != nullptr;
        benchmark::DoNotOptimize(found);
        state.counters["found"] = double(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}
BENCHMARK(BM_DeviceIndexLookupBySynthesisedName)->Unit(benchmark::kMillisecond);

void BM_DeviceIndexLookupByIdCode(benchmark::State& state) {
    root();
    ZOD_AVOICE_INDEX::get_device_list();
    for (auto _ : state) {
        size_t found = 0;
        for (int i = 0; i < kLookups; ++i) {
            // Indices 20000 to 20099 belong to no generated device, so a small share of the codes
            // are misses. The top four bits are set although the rows' mask 0x0FFFFFFF leaves them
            // out, so a hit depends on the mask being applied.
            const uint32_t idcode = (uint32_t((i * 7919) % (kDevices + 100)) << 12) | 0xF00000ABu;
            found += ZOD_AVOICE_INDEX::lookup_device(int(idcode)) != nullptr;
        }
        benchmark::DoNotOptimize(found);
        state.counters["found"] = double(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}
BENCHMARK(BM_DeviceIndexLookupByIdCode)->Unit(benchmark::kMillisecond);

}  // namespace
