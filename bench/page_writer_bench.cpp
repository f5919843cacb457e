// The programming-image writer on a 256 MiB bitstream (less 64 KiB, so that
// the page with its read padding, rounded to its sector, fills the flash):
// one page of 4 KiB frames placed on a 2-Gbit serial flash, the largest one
// CRAM_DATA packet holds, and written as a programmer object
// file with its automatic raw programming data and memory-map report,
// against copying the written files (the goal: at most twice the copy's
// time, printed as `vs_copy`). Peak resident memory is reported as a counter
// with its ratio to the bitstream (goal: at most 3). Run by hand:
// ./dev bench --benchmark_filter=PageWriter
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_page_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kStreamBytes = (256u << 20) - (64u << 10);
constexpr uint32_t kFrameBytes = 4096;

// One column of 4 KiB frames, kStreamBytes in all, back to front.
PGMIO_LOGICAL_PAGE* make_page() {
    auto* page = new PGMIO_LOGICAL_PAGE(1);
    std::deque<PGMIO_BIT_VECTOR*> frames;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t done = 0; done < kStreamBytes; done += kFrameBytes) {
        auto* frame = new PGMIO_BIT_VECTOR(uint64_t{kFrameBytes} * 8, false, PGMIO_CORE_FRAME);
        unsigned char* p = frame->get_base_address();
        for (uint32_t i = 0; i < kFrameBytes; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(p + i, &x, 8);
        }
        frames.push_front(frame);
    }
    page->set_column(std::move(frames), 0);
    return page;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PageWriterSerialFlash256MiB(benchmark::State& state) {
    char pattern[] = "/tmp/page_writer_bench.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path dir(made);
    std::vector<PGMIO_LOGICAL_PAGE*> pr_pages;
    double writer_seconds = 0;
    double copy_seconds = 0;
    for (auto _ : state) {
        // A fresh page each time: the writer releases a page's frames once
        // they are placed.
        state.PauseTiming();
        std::unique_ptr<PGMIO_LOGICAL_PAGE> page(make_page());
        std::vector<PGMIO_LOGICAL_PAGE*> pages{page.get()};
        state.ResumeTiming();
        PGMIO_FILE_OPTIONS options;
        options.set_mode(PGMIO_CS_ACTIVE_SERIAL);
        options.set_configuration_eprom("SYNASC2G");
        options.set_create_pof_file(true);
        PGMIO_CCF setup(FIO_PATH((dir / "out.pof").string()), "SYNASC2G", &options, 1, 1, false, 0.0, 0.0, false,
                        false);
        setup.set_mem_map_file(true);
        setup.set_auto_create_rpd(true);
        auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device("SYNROAD"));
        element->set_bitfield(new PGMIO_BITFIELD("Bench", 96, false, 0, false, 0, false, 16, false));
        setup.add_chain_element(element, 0, 0, 0);

        const auto start = std::chrono::steady_clock::now();
        const bool ok = pgmio_write_bitstream(pages, pr_pages, &setup, nullptr, 0);
        writer_seconds += seconds_since(start);
        if (!ok) {
            state.SkipWithError("the writer failed");
            break;
        }
        state.PauseTiming();
        const auto copy_start = std::chrono::steady_clock::now();
        for (const char* name : {"out.pof", "out_auto.rpd", "out.map"}) {
            const std::string cmd = "cp '" + (dir / name).string() + "' '" + (dir / (std::string(name) + ".copy")).string() + "'";
            if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
        }
        copy_seconds += seconds_since(copy_start);
        for (const char* name : {"out.pof.copy", "out_auto.rpd.copy", "out.map.copy"}) fs::remove(dir / name);
        state.ResumeTiming();
    }
    fs::remove_all(dir);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStreamBytes));
    if (copy_seconds > 0) state.counters["vs_copy"] = writer_seconds / copy_seconds;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["peak_vs_stream"] = static_cast<double>(usage.ru_maxrss) * 1024.0 / double(kStreamBytes);
}
BENCHMARK(BM_PageWriterSerialFlash256MiB)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
