// heapkit zeroed areas (see heapkit_zeroed.h): large areas are anonymous
// mappings recorded in a table, so release can tell them from heap blocks.
#include "heapkit/heapkit_zeroed.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

struct MAPPED_AREAS {
    std::mutex mutex;
    std::unordered_map<const void*, size_t> length_of;  // start -> mapped bytes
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

// The mapped length of p, or 0 when p is no mapped area; with `forget` the
// area leaves the table.
size_t mapped_length(const void* p, bool forget) {
    MAPPED_AREAS& a = areas();
    if (a.count.load(std::memory_order_acquire) == 0) return 0;
    std::lock_guard<std::mutex> lock(a.mutex);
    const auto it = a.length_of.find(p);
    if (it == a.length_of.end()) return 0;
    const size_t length = it->second;
    if (forget) {
        a.length_of.erase(it);
        a.count.store(a.length_of.size(), std::memory_order_release);
    }
    return length;
}

}  // namespace

void* mem_zeroed_alloc(size_t n) {
    if (n == 0) return nullptr;
    if (n < MEM_ZEROED_MAP_THRESHOLD) return std::calloc(n, 1);
    const size_t length = page_rounded(n);
    if (length == 0) return nullptr;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    MAPPED_AREAS& a = areas();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.length_of[p] = length;
    a.count.store(a.length_of.size(), std::memory_order_release);
    return p;  // anonymous mappings start zero-filled
}

void mem_zeroed_free(void* p) {
    if (p == nullptr) return;
    if (const size_t length = mapped_length(p, true)) {
        (void)munmap(p, length);
        return;
    }
    std::free(p);
}

size_t mem_zeroed_capacity(const void* p) {
    if (p == nullptr) return 0;
    if (const size_t length = mapped_length(p, false)) return length;
    return malloc_usable_size(const_cast<void*>(p));
}

size_t mem_zeroed_mapped_count() { return areas().count.load(std::memory_order_acquire); }
