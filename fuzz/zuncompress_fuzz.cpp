// Fuzz target: zlib_uncompress over arbitrary bytes into destinations of
// several sizes, each followed by a guard area that must stay untouched;
// and a zlib_compress / zlib_uncompress round trip of the input that must
// give the input back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "deflater/deflater.h"

namespace zuncompress_fuzz {

namespace {

constexpr unsigned char CANARY = 0xA5;
constexpr size_t GUARD = 32;

void uncompress_into(const uint8_t* data, size_t size, size_t room) {
    std::vector<unsigned char> out(room + GUARD, CANARY);
    size_t len = room;
    int rc = zlib_uncompress(out.data(), &len, data, size);
    if (rc == 0 && len > room) std::abort();
    if (rc != 0 && len != 0) std::abort();
    for (size_t i = room; i < out.size(); ++i)
        if (out[i] != CANARY) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uncompress_into(data, size, 0);
    uncompress_into(data, size, 1);
    uncompress_into(data, size, 64);
    uncompress_into(data, size, 4 * size + 256);

    std::vector<unsigned char> packed(zlib_compress_bound(size));
    size_t packed_len = packed.size();
    if (zlib_compress(packed.data(), &packed_len, data, size) != 0) std::abort();
    std::vector<unsigned char> back(size + 1);
    size_t back_len = back.size();
    if (zlib_uncompress(back.data(), &back_len, packed.data(), packed_len) != 0) std::abort();
    if (back_len != size || (size != 0 && std::memcmp(back.data(), data, size) != 0)) std::abort();
    return 0;
}

}  // namespace zuncompress_fuzz
