// Fuzz target: the STAPL-to-byte-code compiler of the bytecoder stand-in
// and the device-file reader's STAPL road. The input is written as a ".jam"
// text and compiled plain and compressed; whenever the compiler writes byte
// code (also on a CRC report) the library's lookups must find it intact.
// Then the text is read through read_file (quiet and not), which must leave
// no temporary file behind. Internal errors throw and count as findings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bytecoder/bytecoder.h"
#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_jbc_export.h"

namespace stapl_compile_fuzz {

namespace {

const fuzz_support::WORK_DIR& work_dir() {
    static const fuzz_support::WORK_DIR dir("vellum_stapl_fuzz_");
    return dir;
}

std::vector<uint8_t> read_all(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void check_byte_code(const std::vector<uint8_t>& b) {
    PGMIO_JBI_JTAG j;
    const auto n = static_cast<long>(b.size());
    if (j.jbi_check_crc(b.data(), n, nullptr, nullptr) != 0) std::abort();
    char key[65], value[65];
    for (long index = 0; index < 64;) {
        const long before = index;
        if (PGMIO_JBI_JTAG::jbi_get_note(b.data(), n, &index, key, value, 64) != 0 || index == before) break;
    }
    for (long index = 0; index < 64;) {
        const long before = index;
        if (j.jbi_get_action(b.data(), n, &index, key, 64) != 0 || index == before) break;
    }
    for (const char* name : {"A21", "key_data", "DO_PROGRAM", "A12"}) {
        uint32_t* words = nullptr;
        const int code = j.jbi_get_data(b.data(), n, nullptr, 0, name, nullptr, nullptr, &words);
        if (code != 0 && code != 5) std::abort();  // what the compiler wrote must decode
        delete[] words;
    }
}

void read_once(const std::string& file, bool quiet) {
    int64_t mtime = 0;
    PGMIO_BITFIELD* image = nullptr;
    const ZOD_AVOICE* device = nullptr;
    std::string name;
    const bool ok = PGMIO_DEVICE_FILE_READER::read_file(file, &mtime, &image, &device, FIO_PATH(), &name, false,
                                                        nullptr, quiet, nullptr, false, nullptr, nullptr, false, "");
    if (ok != (image != nullptr)) std::abort();
    delete image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER recorder;
    const std::filesystem::path& dir = work_dir().path();
    const std::filesystem::path tmp = dir / "tmp";
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string source = (dir / "input.jam").string();
    const std::string output = (dir / "output.jbc").string();
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    fuzz_support::without_internal_errors([&] {
        for (int compress : {0, 1}) {
            std::error_code ec;
            std::filesystem::remove(output, ec);
            std::string message;
            const int code = jbc2_compile(source.c_str(), output.c_str(), nullptr, compress, nullptr, &message);
            if ((code == 0) != message.empty()) std::abort();
            if (code == 0 || code == 3 || code == 4) check_byte_code(read_all(output));
        }
        read_once(source, true);
        read_once(source, false);
    });
    if (!std::filesystem::is_empty(tmp)) std::abort();  // a temporary file was left behind
    return 0;
}

}  // namespace stapl_compile_fuzz
