// JAM byte-code lookups over a file holding one 8 MiB compressed Boolean
// array: the CRC check of the whole file and the symbol lookup that
// decompresses the array into words.
// Run by hand: ./dev bench --benchmark_filter=Jbc
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_jbc_export.h"

namespace {

void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

// Bits least significant first: the stream order of compressed arrays.
struct BITS {
    std::vector<uint8_t> bytes;
    unsigned used = 8;
    void put(uint32_t value, int n) {
        for (int k = 0; k < n; ++k) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> k) & 1u) bytes.back() |= static_cast<uint8_t>(1u << used);
            ++used;
        }
    }
};

// A version-0 file: one compressed array "BIG" of 8 MiB (literal groups and
// copies), CRC left 0 (the CRC check still walks every byte).
const std::vector<uint8_t>& big_file() {
    static const std::vector<uint8_t> file = [] {
        constexpr uint32_t L = 8u << 20;
        BITS s;
        s.put(L, 32);
        uint32_t i = 0;
        while (i < L) {
            if (i >= 3 && (i / 3) % 2 == 1) {
                s.put(1, 1);
                s.put(3, PGMIO_JBI_JTAG::jbi_bits_required(static_cast<int16_t>(std::min<uint32_t>(i, 8192))));
                s.put(200, 8);
                i += 200;
            } else {
                s.put(0, 1);
                for (int k = 0; k < 3; ++k) s.put((i + static_cast<uint32_t>(k)) * 37u, 8);
                i += 3;
            }
        }
        const std::string name = "BIG";
        std::vector<uint8_t> b(52, 0);
        const uint32_t strings = 52, notes = strings + 4, symbols = notes, data = symbols + 11;
        put_be32(b, 0, 0x4A414D00);
        put_be32(b, 4, strings);
        put_be32(b, 8, notes);
        put_be32(b, 12, notes);
        put_be32(b, 16, symbols);
        put_be32(b, 20, data);
        put_be32(b, 48, 1);
        // Byte by byte: GCC 12 at -O3 takes an insert into this fresh
        // 52-byte vector for a write past its end (-Warray-bounds).
        for (const char c : name) b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
        b.push_back(0x0E);
        b.push_back(0);
        b.push_back(0);
        b.resize(b.size() + 8, 0);
        put_be32(b, b.size() - 8, 0);
        put_be32(b, b.size() - 4, static_cast<uint32_t>(s.bytes.size()));
        b.insert(b.end(), s.bytes.begin(), s.bytes.end());
        put_be32(b, 32, static_cast<uint32_t>(b.size()));
        b.push_back(0);
        b.push_back(0);
        return b;
    }();
    return file;
}

void BM_JbcCheckCrc(benchmark::State& state) {
    const std::vector<uint8_t>& f = big_file();
    PGMIO_JBI_JTAG j;
    for (auto _ : state) {
        unsigned short stored = 0, computed = 0;
        benchmark::DoNotOptimize(j.jbi_check_crc(f.data(), static_cast<long>(f.size()), &stored, &computed));
        benchmark::DoNotOptimize(computed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
}
BENCHMARK(BM_JbcCheckCrc);

void BM_JbcGetCompressedData(benchmark::State& state) {
    const std::vector<uint8_t>& f = big_file();
    PGMIO_JBI_JTAG j;
    for (auto _ : state) {
        uint32_t* words = nullptr;
        long size = 0;
        if (j.jbi_get_data(f.data(), static_cast<long>(f.size()), nullptr, 0, "BIG", nullptr, &size, &words) != 0)
            state.SkipWithError("lookup failed");
        benchmark::DoNotOptimize(words);
        delete[] words;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (8 << 20));
}
BENCHMARK(BM_JbcGetCompressedData);

}  // namespace
