// heapkit: the chunk allocator that the persistence registry hands objects
// from when a reader passes one (MEM_UTILS_CHUNK_ALLOC).
//
// Every block it hands out is zero-filled and stays alive until the allocator
// itself is destroyed; blocks are never freed one by one, so objects placed in
// them must be destroyed (not deleted) by their users. Allocation can be
// switched off per allocator: callers ask chunk_allocation_is_enabled() and
// take the heap instead when it answers false. The allocator also records
// every request (size, alignment) so tests can see what was asked for.
//
// Used by the persistence framework (persistdb) and the registry operations
// of vellum's persistent classes.
#pragma once

#include <cstdint>
#include <vector>

class __attribute__((visibility("default"))) MEM_UTILS_CHUNK_ALLOC {
public:
    explicit MEM_UTILS_CHUNK_ALLOC(bool enabled = true);
    ~MEM_UTILS_CHUNK_ALLOC();
    MEM_UTILS_CHUNK_ALLOC(const MEM_UTILS_CHUNK_ALLOC&) = delete;
    MEM_UTILS_CHUNK_ALLOC& operator=(const MEM_UTILS_CHUNK_ALLOC&) = delete;

    bool chunk_allocation_is_enabled() const { return m_enabled; }
    void set_chunk_allocation_enabled(bool on) { m_enabled = on; }

    // A zero-filled block of `size` bytes at a multiple of `alignment`
    // (0 counts as 1; other values are rounded up to a power of two and never
    // below the heap's own alignment). Answers whether or not allocation is
    // enabled: the flag is advice to callers. Throws std::bad_alloc when the
    // heap is exhausted.
    void* chunk_malloc(uint64_t size, uint64_t alignment);

    struct REQUEST {
        uint64_t size;
        uint64_t alignment;
        void* block;
    };
    // Every chunk_malloc call so far, in order.
    const std::vector<REQUEST>& requests() const { return m_requests; }
    // Sum of the sizes requested so far.
    uint64_t bytes_requested() const { return m_bytes; }

private:
    struct BLOCK {
        void* p;
        uint64_t alignment;
    };
    bool m_enabled;
    uint64_t m_bytes = 0;
    std::vector<BLOCK> m_blocks;
    std::vector<REQUEST> m_requests;
};
