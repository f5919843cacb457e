// Hands the allocator's free pages back to the system once a large list of
// small blocks (a bitstream's frames) has been freed: both allocators keep
// such pages resident for the rest of the run otherwise, beside the buffers
// the road allocates next. tcmalloc's call where the program links it (the
// release brenna), else the C library's.
//
// Callers: the programming-image writer (a page's frames once placed) and
// the bitstream compression (the frame list it consumed).
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Present when the program links tcmalloc.
extern "C" void MallocExtension_ReleaseFreeMemory(void) __attribute__((weak));

inline void pgmio_return_free_memory() {
    if (MallocExtension_ReleaseFreeMemory != nullptr) {
        MallocExtension_ReleaseFreeMemory();
        return;
    }
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}
