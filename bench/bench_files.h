// Input files of the benchmarks that read from disk: pseudo-random bytes
// (xorshift, the same bytes on every run) written once in 1 MiB chunks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace bench_files {

// Fills the whole 8-byte words of the first n bytes of p with xorshift
// values from `seed` (the same bytes on every run).
inline void fill_pseudo_random(unsigned char* p, uint64_t n, uint64_t seed) {
    uint64_t s = seed | 1;
    for (uint64_t i = 0; i + 8 <= n; i += 8) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        std::memcpy(p + i, &s, 8);
    }
}

// Writes `bytes` pseudo-random bytes (a multiple of 1 MiB) to `path`; a
// file that cannot be written ends the run.
inline void write_pseudo_random_file(const std::filesystem::path& path, uint64_t bytes) {
    std::vector<char> chunk(size_t{1} << 20);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    std::ofstream out(path, std::ios::binary);
    for (uint64_t written = 0; written < bytes; written += chunk.size()) {
        for (char& b : chunk) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<char>(x);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    if (!out) std::abort();
}

}  // namespace bench_files
