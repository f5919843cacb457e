// heapkit zeroed areas (see heapkit_zeroed.h): large areas are anonymous
// mappings recorded in a table, so release can tell them from heap blocks.
#include "heapkit/heapkit_zeroed.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// A mapping as release and size queries need it: an anonymous area starts
// at its mapping; a file mapping's area starts inside its first page.
struct MAPPING {
    void* base;
    size_t length;    // mapped bytes, from base
    size_t capacity;  // bytes that belong to the area, from its start
    size_t file_length = 0;  // bytes from base that map the file (whole pages)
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
    remember(start, {base, length, room, file_length});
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

size_t mem_zeroed_drop_file_pages(const void* p) {
    if (p == nullptr) return 0;
    const MAPPING m = mapping_of(p, false);
    if (m.file_length == 0) return 0;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t n_pages = m.file_length / page;
    const uintptr_t first = reinterpret_cast<uintptr_t>(m.base) / page;
    // One 64-bit entry per page: bit 63 present, bit 62 swapped, bit 61 a
    // page of the file (or shared). A page the process wrote is its own
    // anonymous copy (present without bit 61, or swapped) and must stay:
    // dropping it would bring the file's bytes back in its place. Without
    // the page map nothing is dropped.
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    constexpr uint64_t PRESENT = uint64_t{1} << 63;
    constexpr uint64_t SWAPPED = uint64_t{1} << 62;
    constexpr uint64_t FILE_PAGE = uint64_t{1} << 61;
    constexpr size_t CHUNK = 4096;  // entries read at once
    std::vector<uint64_t> entries(CHUNK);
    size_t dropped = 0;
    size_t run_start = 0;  // first page of the run of pages that may go
    size_t run_present = 0;
    bool failed = false;
    const auto drop_run = [&](size_t end) {
        if (run_present != 0 &&
            ::madvise(static_cast<unsigned char*>(m.base) + run_start * page, (end - run_start) * page,
                      MADV_DONTNEED) == 0)
            dropped += run_present * page;
        run_present = 0;
    };
    for (size_t at = 0; at < n_pages && !failed; at += CHUNK) {
        const size_t count = std::min(CHUNK, n_pages - at);
        const ssize_t want = static_cast<ssize_t>(count * sizeof(uint64_t));
        if (::pread(fd, entries.data(), static_cast<size_t>(want), static_cast<off_t>((first + at) * 8)) != want) {
            failed = true;
            break;
        }
        for (size_t i = 0; i < count; ++i) {
            const uint64_t e = entries[i];
            const bool own_copy = (e & SWAPPED) != 0 || ((e & PRESENT) != 0 && (e & FILE_PAGE) == 0);
            if (own_copy) {
                drop_run(at + i);
                run_start = at + i + 1;
            } else if ((e & PRESENT) != 0) {
                ++run_present;
            }
        }
    }
    if (!failed) drop_run(n_pages);
    ::close(fd);
    return dropped;
}

size_t mem_zeroed_mapped_count() { return areas().count.load(std::memory_order_acquire); }
