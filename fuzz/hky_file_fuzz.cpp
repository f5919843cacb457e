// Fuzz target of the signing key-chain (.hky) readers: the root key every
// road that takes a .hky reads (PGMIO_PROVISION_BITSTREAM_BUILDER::
// read_hky_root_key: the provisioning image, the JTAG files of key and fuse
// files, the compact certificates) and the engine's CRC of a .hky's fuse
// information (PGMIO_F2P::calculate_hky_crc), over any bytes written as a
// file.
//
// The record is "VHKY", a 32-bit little-endian count, then the key bytes;
// the root key is taken only with a count of 48 and 48 bytes there. The
// harness reads the bytes itself, apart from the library, and the reader
// must agree: the 48 bytes after the count, or null with one error (22100)
// posted. No input may crash, leak or end in an internal error.
//
// Seeds: a well-formed file, a count other than 48, a count past the end, a
// count above the reader's limit, a record cut inside its count, and a file
// of another kind (fuzz/corpus/hky_file/).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_f2p_export.h"
#include "pgmio_prov_bitstream_builder_export.h"

namespace hky_file_fuzz {

namespace {

constexpr size_t k_key_bytes = 48;

const std::filesystem::path& work_dir() {
    static const fuzz_support::WORK_DIR dir("vellum_hky_file_fuzz_");
    return dir.path();
}

// The key bytes a well-formed file holds, or null: read here without the
// library.
const uint8_t* expected_key(const uint8_t* data, size_t size) {
    if (size < 8 + k_key_bytes || std::memcmp(data, "VHKY", 4) != 0) return nullptr;
    const uint32_t count = uint32_t{data[4]} | uint32_t{data[5]} << 8 | uint32_t{data[6]} << 16 |
                           uint32_t{data[7]} << 24;
    return count == k_key_bytes ? data + 8 : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = (work_dir() / "input.hky").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    MSG_RECORDER recorder;
    fuzz_support::without_internal_errors([&] {
        const std::unique_ptr<uint8_t[]> key = PGMIO_PROVISION_BITSTREAM_BUILDER::read_hky_root_key(path);
        const uint8_t* expected = expected_key(data, size);
        if ((key != nullptr) != (expected != nullptr)) std::abort();
        if (key != nullptr && std::memcmp(key.get(), expected, k_key_bytes) != 0) std::abort();
        const auto& posted = recorder.records();
        if (key != nullptr ? !posted.empty() : posted.size() != 1 || posted.back().id != 22100) std::abort();
        (void)PGMIO_F2P::calculate_hky_crc(FIO_PATH(path));
    });
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return 0;
}

}  // namespace hky_file_fuzz
