// Heavy paths of the chain element's flash and bitstream data: copying a
// 256 MiB bit-vector list, merging the mapping of a 256 MiB flash image,
// rebuilding a 256 MiB parallel-flash-loader mapping from its page table,
// and reversing 64 Mbit of IOCSR data. Run by hand (./dev bench); reports
// bytes per second and the process's peak resident size.
//
// The flash device is CFI_512MB of the synthetic device database.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"

namespace {

constexpr uint64_t k_flash_bytes = uint64_t{256} << 20;
constexpr uint32_t k_vector_bits = 8u << 20;  // 1 MiB per vector
constexpr uint32_t k_vectors = 256;

void report_peak(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

PGMIO_BITFIELD* image_with_flash(PGMIO_SEC_BITFIELD* sec) {
    auto* image = new PGMIO_BITFIELD("Bench", 64, false, 0, false, 0, false, 0, false);
    image->set_sec_bitfield(sec);
    image->set_number_of_flash(1);
    return image;
}

void BM_CopyBvList(benchmark::State& state) {
    PGM_CHAIN_ELEMENT element;
    element.init_bv_list(0);
    for (uint32_t i = 0; i < k_vectors; ++i)
        element.get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(k_vector_bits, true, PGMIO_BIT_VECTOR_TYPE(3)));
    for (auto _ : state) {
        std::deque<PGMIO_BIT_VECTOR*> out;
        element.copy_bv_list(out, false, false, 0);
        benchmark::DoNotOptimize(out.size());
        for (PGMIO_BIT_VECTOR* v : out) delete v;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * uint64_t{k_vectors} * (k_vector_bits / 8)));
    report_peak(state);
}
BENCHMARK(BM_CopyBvList)->Unit(benchmark::kMillisecond);

void BM_MergeFlashMapping(benchmark::State& state) {
    // The element's mapping holds two 128 MiB pages; the other image's one
    // small page.
    auto* mapping = new PGMIO_FLASH_MAPPING();
    for (int k = 0; k < 2; ++k) {
        auto* page = new PGMIO_LOGICAL_ADDR_DATA();
        page->set_name("Page_" + std::to_string(k));
        page->set_requested_start_address(k * (k_flash_bytes / 2));
        page->set_size(k_flash_bytes / 2 * 8);
        std::memset(page->get_data(), 0x5A, k_flash_bytes / 2);
        mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, page);
    }
    auto* sec = new PGMIO_SEC_BITFIELD(64, false);
    sec->set_device_name("CFI_512MB");
    sec->set_flash_mapping(mapping);
    PGM_CHAIN_ELEMENT element;
    element.set_bitfield(image_with_flash(sec));

    auto* other_mapping = new PGMIO_FLASH_MAPPING();
    auto* small = new PGMIO_LOGICAL_ADDR_DATA();
    small->set_name("USER");
    small->set_size(64);
    other_mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, small);
    auto* other_sec = new PGMIO_SEC_BITFIELD(64, false);
    other_sec->set_flash_mapping(other_mapping);
    std::unique_ptr<PGMIO_BITFIELD> other(image_with_flash(other_sec));

    for (auto _ : state) element.merge_flash_mapping(other.get(), 0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_flash_bytes));
    report_peak(state);
}
BENCHMARK(BM_MergeFlashMapping)->Unit(benchmark::kMillisecond);

void BM_MergeCfiBitfield(benchmark::State& state) {
    // Version-2 page table at the end of the data: pages of 128 MiB each.
    auto* sec = new PGMIO_SEC_BITFIELD(k_flash_bytes * 8, false);
    unsigned char* data = sec->get_base_address();
    for (uint64_t i = 0; i < k_flash_bytes; i += 4096) std::memset(data + i, static_cast<int>(i >> 12), 4096);
    const uint64_t area = k_flash_bytes - 4096;
    const uint32_t half = static_cast<uint32_t>(k_flash_bytes / 2 / 0x2000);
    const uint32_t entries[8] = {(0u << 1) | (half << 17), (half << 1) | ((2 * half - 1) << 17), 1, 1, 1, 1, 1, 1};
    for (int j = 0; j < 8; ++j)
        for (int b = 0; b < 4; ++b) data[area + 4 * j + b] = static_cast<unsigned char>(entries[j] >> (8 * b));
    data[area + 128] = 2;
    sec->set_device_name("CFI_512MB");
    PGM_CHAIN_ELEMENT element;
    element.set_bitfield(image_with_flash(sec));
    element.set_child_option_address(0, static_cast<uint32_t>(area), false, 0);
    for (auto _ : state) {
        if (!element.merge_cfi_bitfield()) state.SkipWithError("merge_cfi_bitfield failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_flash_bytes));
    report_peak(state);
}
BENCHMARK(BM_MergeCfiBitfield)->Unit(benchmark::kMillisecond);

void BM_FlippedIocsrData(benchmark::State& state) {
    constexpr uint32_t bits = (64u << 20) - 3;  // a partial last byte: the shift-merge road
    auto* image = new PGMIO_BITFIELD("Bench", 64, false, bits, true, 0, false, 0, false);
    PGM_CHAIN_ELEMENT element;
    element.set_bitfield(image);
    element.init_bv_list(0);
    for (auto _ : state) {
        unsigned char* flipped = element.get_flipped_iocsr_data();
        benchmark::DoNotOptimize(flipped);
        delete[] flipped;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (bits / 8)));
    report_peak(state);
}
BENCHMARK(BM_FlippedIocsrData)->Unit(benchmark::kMillisecond);

}  // namespace
