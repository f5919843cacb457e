// heapkit chunk allocator: one aligned, zero-filled heap block per request,
// all released together when the allocator is destroyed.
#include "heapkit/heapkit_chunk.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {
uint64_t effective_alignment(uint64_t requested) {
    uint64_t a = alignof(std::max_align_t);
    // Round up to a power of two; absurd requests end as bad_alloc below.
    while (a < requested && a < (uint64_t(1) << 62)) a <<= 1;
    return a;
}
}  // namespace

MEM_UTILS_CHUNK_ALLOC::MEM_UTILS_CHUNK_ALLOC(bool enabled) : m_enabled(enabled) {}

MEM_UTILS_CHUNK_ALLOC::~MEM_UTILS_CHUNK_ALLOC() {
    for (const BLOCK& b : m_blocks) ::operator delete(b.p, std::align_val_t(b.alignment));
}

void* MEM_UTILS_CHUNK_ALLOC::chunk_malloc(uint64_t size, uint64_t alignment) {
    const uint64_t a = effective_alignment(alignment);
    if (size > uint64_t(PTRDIFF_MAX) || a > uint64_t(PTRDIFF_MAX)) throw std::bad_alloc();
    // Reserve room in the bookkeeping first so a push_back cannot fail after
    // the block exists (which would leak it).
    m_blocks.reserve(m_blocks.size() + 1);
    m_requests.reserve(m_requests.size() + 1);
    const size_t n = size ? size_t(size) : 1;
    void* p = ::operator new(n, std::align_val_t(a));
    std::memset(p, 0, n);
    m_blocks.push_back(BLOCK{p, a});
    m_requests.push_back(REQUEST{size, alignment, p});
    m_bytes += size;
    return p;
}
