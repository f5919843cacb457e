// Large pages for a fresh buffer that is about to be filled whole: its pages
// are all touched first by that fill, and a fault per 2 MiB instead of per
// 4 KiB is most of the cost of filling a large image or bitstream.
//
// Callers: the container reader (image areas it reads into), the advanced
// dynamic compressor (its stream and decompressed output), the EPROM slicer
// (its working buffers), the active-serial mapping (the flash image), bit
// vectors (their bytes) and the bitstream compression (the stitched image
// and the zero-packet compressor's result).
#pragma once

#include <sys/mman.h>

#include <cstdint>

// Only whole large pages inside the area are advised; a refusal changes
// nothing.
inline void pgmio_prefer_large_pages(unsigned char* p, uint64_t n) {
    constexpr uintptr_t LARGE_PAGE = uintptr_t{2} << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(LARGE_PAGE - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
