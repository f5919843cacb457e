// progshared: the one whole-file reader behind `read_pgm_parts` and
// `pgm_open_input_bin_file` (progshared.cpp, progshared_text.cpp). Internal
// to the stand-in.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "basekit/no_cancel.h"

namespace progshared_detail {

// The bytes of the file at `path` in a new[] buffer of BYTE, followed by a
// NUL that `size` does not count; null and size 0 when the file cannot be
// opened or read. A regular file is read in one call of its size; a file
// whose size the system cannot tell (or that grows meanwhile) goes on in
// doubling blocks.
template <class BYTE>
BYTE* read_whole_file(const std::string& path, size_t& size) {
    size = 0;
    const BK_FILE file(std::fopen(path.c_str(), "rb"));
    if (!file) return nullptr;
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
    size_t capacity = size_t{1} << 16;
    if (S_ISREG(info.st_mode) && static_cast<unsigned long long>(info.st_size) >= capacity) {
        // One byte more than the size, so reaching the end is seen at once.
        if (static_cast<unsigned long long>(info.st_size) >= SIZE_MAX / 2) return nullptr;
        capacity = static_cast<size_t>(info.st_size) + 1;
    }
    size_t used = 0;
    std::unique_ptr<BYTE[]> buffer(new BYTE[capacity + 1]);
    for (;;) {
        const size_t n = std::fread(buffer.get() + used, 1, capacity - used, file.get());
        used += n;
        if (used < capacity) {
            if (std::ferror(file.get())) return nullptr;
            break;
        }
        if (capacity >= SIZE_MAX / 4) return nullptr;
        std::unique_ptr<BYTE[]> bigger(new BYTE[capacity * 2 + 1]);
        std::memcpy(bigger.get(), buffer.get(), used);
        buffer = std::move(bigger);
        capacity *= 2;
    }
    buffer[used] = BYTE{0};
    size = used;
    return buffer.release();
}

}  // namespace progshared_detail
