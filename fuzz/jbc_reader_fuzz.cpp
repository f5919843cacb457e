// Fuzz target: the JAM byte-code lookups and reader over arbitrary bytes.
// Every lookup runs over the input (notes by key and by index, actions,
// symbols of the names the reader asks for, the CRC check, the raw device
// list), the decompressor runs with small capacities, and the input is
// loaded as a byte-code file into an image and prechecked. Internal errors
// throw and count as findings; the sanitizers catch any read outside the
// bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jbc_export.h"

namespace jbc_reader_fuzz {

namespace {

const char* const SYMBOLS[] = {"DO_ERASE", "A21",       "A99",          "A12",         "A13",
                               "key_data", "fuse_data", "init_iv_data", "swizzled_iv_data", "A110"};

void run_lookups(const std::vector<uint8_t>& bytes) {
    PGMIO_JBI_JTAG j;
    const auto n = static_cast<long>(bytes.size());
    const unsigned char* p = bytes.data();
    unsigned short stored = 0, computed = 0;
    (void)j.jbi_check_crc(p, n, &stored, &computed);

    char key[65], value[65];
    (void)PGMIO_JBI_JTAG::jbi_get_note(p, n, nullptr, const_cast<char*>("DEVICE"), value, 64);
    for (long index = 0; index < 64;) {
        const long before = index;
        if (PGMIO_JBI_JTAG::jbi_get_note(p, n, &index, key, value, 64) != 0 || index == before) break;
    }
    char name[65];
    (void)j.jbi_get_action(p, n, nullptr, const_cast<char*>("PROGRAM"), 64);
    for (long index = 0; index < 64;) {
        const long before = index;
        if (j.jbi_get_action(p, n, &index, name, 64) != 0 || index == before) break;
    }
    for (const char* s : SYMBOLS) {
        uint32_t* words = nullptr;
        int type = 0;
        long size = 0;
        (void)j.jbi_get_data(p, n, nullptr, 0, s, &type, &size, &words);
        delete[] words;
        const unsigned char* in_place = nullptr;
        (void)j.jbi_get_data(p, n, &in_place, 0, s, &type, &size, nullptr);
    }
    std::string devices;
    (void)PGMIO_JBI_DATA::get_device_list(reinterpret_cast<const char*>(p), n, &devices);

    for (long capacity : {0L, 1L, 7L, 64L}) {
        std::vector<unsigned char> out(static_cast<size_t>(capacity) + 1, 0xA5);
        const uint32_t got = j.jbi_uncompress(p, n, capacity ? out.data() : nullptr, capacity, bytes.empty() ? 0 : p[0] & 1);
        if (got != 0xFFFFFFFFu && got > static_cast<uint32_t>(capacity)) std::abort();
        if (out[static_cast<size_t>(capacity)] != 0xA5) std::abort();
    }
    (void)j.jbi_read_packed(nullptr, 0, 0);
    for (int k = 0; k < 8; ++k) (void)j.jbi_read_packed(p, n, 1 + (k * 5) % 16);
}

void run_reader(const std::vector<uint8_t>& bytes) {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/jbc_reader_fuzz_" + std::to_string(getpid()) + ".jbc";
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    PGMIO_JBI_DATA reader;
    PGMIO_BITFIELD* image = nullptr;
    long long mtime = 0;
    if (reader.load_jam_file(path, &mtime, &image)) {
        std::string device;
        (void)reader.precheck_jam_file(&device);
    }
    delete image;
    std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER quiet;  // messages are recorded, not printed
    const std::vector<uint8_t> bytes(data, data + size);
    run_lookups(bytes);
    run_reader(bytes);
    return 0;
}

}  // namespace jbc_reader_fuzz
