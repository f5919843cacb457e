// heapkit zeroed areas (see heapkit_zeroed.h): large areas are anonymous
// mappings recorded in a table, so release can tell them from heap blocks.
#include "heapkit/heapkit_zeroed.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

// A mapping as release and size queries need it: an anonymous area starts
// at its mapping; a file mapping's area starts inside its first page.
struct MAPPING {
    void* base;
    size_t length;    // mapped bytes, from base
    size_t capacity;  // bytes that belong to the area, from its start
};

struct MAPPED_AREAS {
    std::mutex mutex;
    std::unordered_map<const void*, MAPPING> length_of;  // area start -> mapping
    std::atomic<size_t> count{0};                       // read without the lock
};

// Never destroyed: images of other libraries' statics may be released after
// this library's statics at process exit.
MAPPED_AREAS& areas() {
    static MAPPED_AREAS* a = new MAPPED_AREAS;
    return *a;
}

size_t page_rounded(size_t n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return n > SIZE_MAX - (page - 1) ? 0 : (n + page - 1) / page * page;
}

// The mapping of p, or none (length 0) when p is no mapped area; with
// `forget` the area leaves the table.
MAPPING mapping_of(const void* p, bool forget) {
    MAPPED_AREAS& a = areas();
    if (a.count.load(std::memory_order_acquire) == 0) return {nullptr, 0, 0};
    std::lock_guard<std::mutex> lock(a.mutex);
    const auto it = a.length_of.find(p);
    if (it == a.length_of.end()) return {nullptr, 0, 0};
    const MAPPING m = it->second;
    if (forget) {
        a.length_of.erase(it);
        a.count.store(a.length_of.size(), std::memory_order_release);
    }
    return m;
}

void remember(const void* start, const MAPPING& m) {
    MAPPED_AREAS& a = areas();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.length_of[start] = m;
    a.count.store(a.length_of.size(), std::memory_order_release);
}

}  // namespace

void* mem_zeroed_alloc(size_t n) {
    if (n == 0) return nullptr;
    if (n < MEM_ZEROED_MAP_THRESHOLD) return std::calloc(n, 1);
    const size_t length = page_rounded(n);
    if (length == 0) return nullptr;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    remember(p, {p, length, length});
    return p;  // anonymous mappings start zero-filled
}

void* mem_zeroed_map_file(int fd, uint64_t offset, size_t n, size_t room) {
    if (n == 0 || n > room) return nullptr;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t lead = static_cast<size_t>(offset % page);
    if (room > SIZE_MAX - lead) return nullptr;
    const size_t length = page_rounded(lead + room);
    const size_t file_length = page_rounded(lead + n);
    if (length == 0 || file_length == 0) return nullptr;
    // The whole room first, anonymous, so the file's pages can be placed at
    // its start and the rest is zero-filled memory of the same area.
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    void* file = mmap(base, file_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                      static_cast<off_t>(offset - lead));
    if (file == MAP_FAILED) {
        (void)munmap(base, length);
        return nullptr;
    }
    unsigned char* start = static_cast<unsigned char*>(base) + lead;
    // The bytes past n in the last file page belong to the file, not to the
    // area: they are cleared, so the area reads as n file bytes and zeros.
    const size_t tail = file_length - lead - n;
    if (tail != 0 && room > n) std::memset(start + n, 0, std::min(tail, room - n));
#ifdef MADV_POPULATE_READ
    // All pages mapped in one call instead of a fault per few pages; a
    // kernel without it maps them as they are read.
    (void)madvise(base, file_length, MADV_POPULATE_READ);
#endif
    remember(start, {base, length, room});
    return start;
}

void mem_zeroed_free(void* p) {
    if (p == nullptr) return;
    if (const MAPPING m = mapping_of(p, true); m.length != 0) {
        (void)munmap(m.base, m.length);
        return;
    }
    std::free(p);
}

void* mem_zeroed_split(void* p, size_t at) {
    if (p == nullptr || at == 0) return nullptr;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (at % page != 0) return nullptr;
    MAPPED_AREAS& a = areas();
    std::lock_guard<std::mutex> lock(a.mutex);
    const auto it = a.length_of.find(p);
    if (it == a.length_of.end()) return nullptr;
    const MAPPING m = it->second;
    // Only an area whose mapping starts at the area and whose bytes are the
    // whole mapping: each part is then a mapping munmap can release alone.
    if (m.base != p || m.capacity != m.length || at >= m.length) return nullptr;
    unsigned char* rest = static_cast<unsigned char*>(p) + at;
    it->second = {p, at, at};
    a.length_of[rest] = {rest, m.length - at, m.length - at};
    a.count.store(a.length_of.size(), std::memory_order_release);
    return rest;
}

size_t mem_zeroed_capacity(const void* p) {
    if (p == nullptr) return 0;
    if (const MAPPING m = mapping_of(p, false); m.length != 0) return m.capacity;
    return malloc_usable_size(const_cast<void*>(p));
}

size_t mem_zeroed_mapped_count() { return areas().count.load(std::memory_order_acquire); }
