// The engine's own bitstream encryption on a 256 MiB frame list:
// PGMIO_F2P::encrypt through modes 1 (AES-CTR, 136 filler bits) and 3
// (AES-CTR, 256 filler bits), with a 256-bit key, beside a reference case
// that runs OpenSSL's AES-256-CTR (EVP) in place over a buffer of the same
// size in the same process: the list cases' bytes per second against the
// reference's are the ratio to watch (goal >= 0.5); `openssl speed -evp
// aes-256-ctr` gives the machine's figure for small blocks, for a second
// look. Run by hand (./dev bench); reports input bytes per second and the
// peak resident size since the case began against the input list (goal:
// <= 3x).
//
// hcrypt_tool runs the tool hcrypt of this build (beside brenna, found
// through the setting "pgmio_hcrypt_path") on a file of the same size, as
// the external encryption road starts it: argument vector, temporary 0600
// key file, AES-256-CTR in the child; its figure includes the start of the
// process and the file reads and writes (the peak memory is the child's
// and is not measured here).
//
// VELLUM_AES_BENCH_MIB sets another list size in MiB (a quick look).
// Each iteration encrypts a fresh list (the encryption replaces its frames),
// filled while the timer is paused.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_peak.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_f2p_export.h"
#include "prefstore/prefstore.h"

namespace {

using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

constexpr uint64_t k_frame_bytes = uint64_t{1} << 16;
constexpr unsigned char k_key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                     0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                     0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
constexpr unsigned char k_iv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                                    0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

uint64_t input_bytes() {
    const char* mib = std::getenv("VELLUM_AES_BENCH_MIB");
    const uint64_t n = mib != nullptr ? std::strtoull(mib, nullptr, 10) : 0;
    return (n != 0 ? n : 256) << 20;
}

void fill(unsigned char* p, uint64_t n, uint64_t& s) {
    for (uint64_t i = 0; i < n; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        p[i] = static_cast<unsigned char>(s >> 56);
    }
}

// An option frame, then core frames up to the input size.
BV_LIST make_list(uint64_t bytes) {
    BV_LIST list;
    uint64_t s = 0x9E3779B97F4A7C15ull;
    list.push_back(new PGMIO_BIT_VECTOR(8 * 64, false, PGMIO_OPTION_FRAME));
    for (uint64_t made = 0; made < bytes; made += k_frame_bytes) {
        auto* v = new PGMIO_BIT_VECTOR(8 * k_frame_bytes, false, PGMIO_CORE_FRAME);
        fill(v->get_base_address(), k_frame_bytes, s);
        list.push_back(v);
    }
    return list;
}

void free_list(BV_LIST& list) {
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();
}

void encrypt_list(benchmark::State& state) {
    const auto mode = static_cast<PGMIO_AES_MODE>(state.range(0));
    const uint64_t bytes = input_bytes();
    for (auto _ : state) {
        state.PauseTiming();
        BV_LIST list = make_list(bytes);
        bench_peak::reset_peak();
        state.ResumeTiming();
        if (!PGMIO_F2P::encrypt(mode, k_key, 256, k_iv, 128, list, false)) state.SkipWithError("encryption failed");
        state.PauseTiming();
        bench_peak::report_peak(state, bytes);
        free_list(list);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The reference: OpenSSL AES-256-CTR over one buffer of the same size, in
// place, in 1 MiB pieces.
void openssl_aes_256_ctr(benchmark::State& state) {
    const uint64_t bytes = input_bytes();
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes]);
    uint64_t s = 1;
    fill(buffer.get(), bytes, s);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        EVP_EncryptInit_ex2(ctx, EVP_aes_256_ctr(), k_key, k_iv, nullptr);
        for (uint64_t at = 0; at < bytes; at += uint64_t{1} << 20) {
            int n = 0;
            const int piece = int(std::min<uint64_t>(uint64_t{1} << 20, bytes - at));
            EVP_EncryptUpdate(ctx, buffer.get() + at, &n, buffer.get() + at, piece);
        }
        benchmark::DoNotOptimize(buffer[0]);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void hcrypt_tool(benchmark::State& state) {
    namespace fs = std::filesystem;
    const uint64_t bytes = input_bytes();
    const fs::path dir = fs::temp_directory_path() / ("aes_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string input = (dir / "in.rbf").string();
    const std::string output = (dir / "out.rbf").string();
    {
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes]);
        uint64_t s = 7;
        fill(buffer.get(), bytes, s);
        std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(buffer.get()), std::streamsize(bytes));
    }
    cfg_set_value("pgmio_hcrypt_path", VELLUM_HCRYPT_DIR);
    const std::string key = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
    for (auto _ : state)
        if (!PGMIO_F2P::run_encryption_tool("hcrypt", input, output, std::string(), key, false, false))
            state.SkipWithError("hcrypt failed");
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

BENCHMARK(openssl_aes_256_ctr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encrypt_list)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hcrypt_tool)->Unit(benchmark::kMillisecond)->UseRealTime();
