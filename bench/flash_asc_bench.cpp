// The active-serial build of a 768 MiB cascade (three flashes of 2 Gbit, a
// 64 MiB page in each, headers, the split into one programmer image per
// flash) beside two references: a plain copy of the same 768 MiB into a
// touched buffer, the floor the build is held to (within three times its
// time), and the fill of one fresh 768 MiB image (allocated as the images
// are, advised for large pages, written whole), the least a build that must
// hand out 768 MiB of new image costs on this machine. Runs against a copy
// of the built device database whose SYNIMG32 allows a cascade of three.
// Run by hand.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "basekit/basekit.h"
#include "devicedb/devicedb_tables.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mappings_export.h"
#include "pgmio_large_pages.h"
#include "pgmio_pcf_info_export.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t k_flash_bits = uint64_t{1} << 31;  // 2 Gbit
constexpr uint64_t k_flash_bytes = k_flash_bits / 8;
constexpr uint32_t k_page_bytes = 64u << 20;
constexpr int k_flashes = 3;

// A copy of the device database in which SYNIMG32 allows three flashes.
class CASCADE_ROOT {
public:
    CASCADE_ROOT() {
        m_dir = fs::temp_directory_path() / ("flash_asc_bench_" + std::to_string(::getpid()));
        fs::copy(gen_get_device_db_fullpath(), m_dir, fs::copy_options::recursive);
        const fs::path table = m_dir / "platform" / "devicedb.json";
        std::stringstream text;
        text << std::ifstream(table).rdbuf();
        nlohmann::json json = nlohmann::json::parse(text.str());
        for (nlohmann::json& die : json["dies"])
            if (die["name"] == "SYNIMG32") die["devinfo"]["supported_max_cascaded_asc_count"] = 3;
        std::ofstream(table) << json.dump(1);
        ::setenv("VELLUM_DEVICEDB", m_dir.c_str(), 1);
        devicedb_tables_reload();
        ZOD_AVOICE_INDEX::unload();
    }
    ~CASCADE_ROOT() { fs::remove_all(m_dir); }

private:
    fs::path m_dir;
};

std::unique_ptr<PGMIO_PCF_FILE_INFO> flash_record() {
    auto info = std::make_unique<PGMIO_PCF_FILE_INFO>();
    const auto bits = static_cast<uint32_t>(k_flash_bits);
    info->set_n_fields(1);
    info->set_pcf_field_list(new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(
        0, 0, static_cast<uint16_t>(bits & 0xFFFF), static_cast<uint16_t>(bits >> 16), 0, 0, 0)});
    return info;
}

void BM_AscCascadeBuild768MiB(benchmark::State& state) {
    CASCADE_ROOT root;
    const fs::path out = fs::temp_directory_path() / "flash_asc_bench.pof";
    PGMIO_FILE_OPTIONS options;
    options.set_mode(PGMIO_CONFIG_SCHEME(7));
    options.set_configuration_eprom("LCVQ256");
    options.set_create_pof_file(true);
    PGMIO_CCF setup(FIO_PATH(out.string()), "LCVQ256", &options, 1, k_flashes, false, 10.0, 1.0, false, true);
    setup.set_file_options(&options);
    for (unsigned page = 0; page < k_flashes; ++page) {
        auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device("SYNIMG32"));
        element->set_bitfield(new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 32, false));
        setup.add_chain_element(element, 0, 0, page);
        setup.set_addr_scheme(page, PGMIO_PAGE_ADDRESS_MODE(1));
        setup.set_start_address(static_cast<unsigned>(page * k_flash_bytes + 0x100), page);
        setup.set_end_address(static_cast<unsigned>((page + 1) * k_flash_bytes - 1), page);
    }
    if (setup.get_cascaded_asc_count() != k_flashes) {
        state.SkipWithError("the cascade count is not 3");
        return;
    }
    std::vector<uint8_t> data(k_page_bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const auto info = flash_record();
    for (auto _ : state) {
        state.PauseTiming();
        PGMIO_ASC_MAPPING mapping(info.get());
        for (unsigned page = 0; page < k_flashes; ++page)
            mapping.add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN,
                             new PGMIO_LOGICAL_ADDR_DATA(static_cast<uint32_t>(page * k_flash_bytes + 0x100),
                                                         0xFFFFFFFFu, data.data(), k_page_bytes * 8, k_page_bytes * 8,
                                                         "Page_" + std::to_string(page), 0, 0, false, false, false));
        std::deque<PGMIO_BITFIELD*> images;
        bool does_not_fit = false;
        state.ResumeTiming();
        const bool ok = mapping.build_mapping(images, &setup, does_not_fit, nullptr, false, false, nullptr, nullptr);
        state.PauseTiming();
        if (!ok || images.size() != k_flashes) state.SkipWithError("the build failed");
        for (PGMIO_BITFIELD* image : images) delete image;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(k_flashes * k_flash_bytes));
}

// The reference: one copy of 768 MiB into a buffer allocated and touched
// before the clock starts, so the floor pays no first touch of fresh pages
// (which costs this machine more than the copy itself).
void BM_Copy768MiB(benchmark::State& state) {
    const size_t n = k_flashes * k_flash_bytes;
    std::unique_ptr<uint8_t[]> source(new uint8_t[n]);
    std::memset(source.get(), 0x5A, n);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
    std::memcpy(copy.get(), source.get(), n);
    for (auto _ : state) {
        std::memcpy(copy.get(), source.get(), n);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// The second reference: one fresh image area of 768 MiB filled with ones and
// released, as the build's cascade image is (its kernel zero fill and page
// faults included).
void BM_FreshImageFill768MiB(benchmark::State& state) {
    const size_t n = k_flashes * k_flash_bytes;
    for (auto _ : state) {
        unsigned char* area = pgmio_bitfield_alloc(n);
        pgmio_prefer_large_pages(area, n);
        std::memset(area, 0xFF, n);
        benchmark::DoNotOptimize(area);
        state.PauseTiming();
        pgmio_bitfield_free(area);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

BENCHMARK(BM_AscCascadeBuild768MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Copy768MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FreshImageFill768MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
