// heapkit zeroed areas (see heapkit_zeroed.h): large areas are anonymous
// mappings recorded in a table, so release can tell them from heap blocks.
#include "heapkit/heapkit_zeroed.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "basekit/no_cancel.h"

namespace {

// A mapping as release and size queries need it: an anonymous area starts
// at its mapping; a file mapping's area starts inside its first page.
struct MAPPING {
    void* base;
    size_t length;    // mapped bytes, from base
    size_t capacity;  // bytes that belong to the area, from its start
    size_t file_length = 0;  // bytes from base that map the file (whole pages)
    int fd = -1;               // the mapped file, kept open to read its bytes past the mapping
    uint64_t file_offset = 0;  // the file offset at base
    int guard = -1;            // the fault guard of the file's pages (FILE_GUARD), or none
};

// The file pages of a file mapping, as the fault handler sees them. A file
// cut short while it is mapped makes a read of a page past its new end a
// fault (SIGBUS): the handler (mem_zeroed_take_file_fault, called from the
// program's fatal-signal handler) finds the guard whose pages hold the
// address, puts zero-filled memory in place of the rest of them and marks
// the area, so the read goes on and whoever checks the area learns that
// its bytes are no longer the file's (mem_zeroed_file_fell_short). The
// handler takes no lock: each guard is a few atomics in a fixed table, and
// a file mapping is made only where a guard is free.
//
// A guard covers the file pages of one area. When an area is split, each
// part with file pages gets a guard of its own, so releasing any part (the
// middle one too) leaves no guard over addresses that are no longer the
// file's, and a fault fills only the faulting part. The parts share one
// mark: that of the first guard of the mapping (its `origin`), kept until
// the last part that uses it goes (`parts`).
//
// A guard's range and origin change only under the areas' lock, and are
// read by the handler between two equal even values of `seq` (odd while
// they change): a range being released or taken by another mapping is
// never half-read, so the handler can never put zeros over addresses that
// were not the file's when it looked.
struct FILE_GUARD {
    std::atomic<uint64_t> seq{0};
    std::atomic<uintptr_t> lo{0};  // the pages guarded: [lo, hi); empty when lo == hi
    std::atomic<uintptr_t> hi{0};
    std::atomic<int> origin{-1};   // the guard whose mark this one's area shares
    std::atomic<bool> fell_short{false};  // the mark, on an origin guard
    bool ranged = false;  // holds a range (under the lock)
    unsigned parts = 0;   // on an origin guard: the guards that share its mark (under the lock)
};
constexpr size_t FILE_GUARDS = 64;
FILE_GUARD g_guards[FILE_GUARDS];
// The page size as the fault handler reads it (sysconf is not safe there).
std::atomic<size_t> g_page_size{0};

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

// Sets a guard's range and origin for the fault handler (under the areas'
// lock).
void set_guard(FILE_GUARD& g, uintptr_t lo, uintptr_t hi, int origin) {
    const uint64_t seq = g.seq.load(std::memory_order_relaxed);
    g.seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    g.lo.store(lo, std::memory_order_relaxed);
    g.hi.store(hi, std::memory_order_relaxed);
    g.origin.store(origin, std::memory_order_relaxed);
    g.seq.store(seq + 2, std::memory_order_release);
}

// A free guard set on the pages [lo, hi), sharing the mark of `origin` (-1:
// a mapping's first guard, its own origin), or -1 when all are taken. Under
// the areas' lock.
int claim_guard_locked(uintptr_t lo, uintptr_t hi, int origin) {
    for (size_t i = 0; i < FILE_GUARDS; ++i) {
        FILE_GUARD& g = g_guards[i];
        if (g.ranged || g.parts != 0) continue;
        const int index = static_cast<int>(i);
        if (origin < 0) {
            origin = index;
            g.fell_short.store(false, std::memory_order_relaxed);
        }
        ++g_guards[origin].parts;
        g.ranged = true;
        set_guard(g, lo, hi, origin);
        return index;
    }
    return -1;
}

// Called with the areas' lock held, before the guard's pages are unmapped:
// the guard stops covering them (another mapping may take the addresses)
// and is free again, and so is its origin's mark once no part uses it.
void release_guard_locked(int index) {
    if (index < 0) return;
    FILE_GUARD& g = g_guards[index];
    const int origin = g.origin.load(std::memory_order_relaxed);
    set_guard(g, 0, 0, -1);
    g.ranged = false;
    if (origin >= 0) --g_guards[origin].parts;
}

void mark_fell_short(int index) {
    if (index < 0) return;
    const int origin = g_guards[index].origin.load(std::memory_order_acquire);
    if (origin >= 0) g_guards[origin].fell_short.store(true, std::memory_order_release);
}

// The guard's range and origin as one consistent read, for the fault
// handler: false when none could be had (another thread kept changing it).
bool read_guard(const FILE_GUARD& g, uintptr_t& lo, uintptr_t& hi, int& origin) {
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const uint64_t seq = g.seq.load(std::memory_order_acquire);
        if ((seq & 1) != 0) {
            // A change under the lock in another thread: a few stores.
            if (attempt > 64) ::sched_yield();
            continue;
        }
        lo = g.lo.load(std::memory_order_relaxed);
        hi = g.hi.load(std::memory_order_relaxed);
        origin = g.origin.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (g.seq.load(std::memory_order_relaxed) == seq) return true;
    }
    return false;
}

}  // namespace

void* mem_zeroed_alloc(size_t n) {
    if (n == 0) return nullptr;
    if (n < MEM_ZEROED_MAP_THRESHOLD) return std::calloc(n, 1);
    const size_t length = page_rounded(n);
    if (length == 0) return nullptr;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    try {
        remember(p, {p, length, length});
    } catch (...) {
        (void)munmap(p, length);
        throw;
    }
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
    // A descriptor of the area's own, so its readers can take the file's
    // bytes from the page cache without mapping them (mem_zeroed_view).
    BK_FD own_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    // Guarded before any page is touched: the file may already be shorter.
    g_page_size.store(page, std::memory_order_relaxed);
    const uintptr_t file_lo = reinterpret_cast<uintptr_t>(base);
    int guard = -1;
    if (own_fd.get() >= 0) {
        std::lock_guard<std::mutex> lock(areas().mutex);
        guard = claim_guard_locked(file_lo, file_lo + file_length, -1);
    }
    if (guard < 0) {
        (void)munmap(base, length);
        return nullptr;
    }
    unsigned char* start = static_cast<unsigned char*>(base) + lead;
    // The bytes past n in the last file page belong to the file, not to the
    // area: they are cleared, so the area reads as n file bytes and zeros.
    const size_t tail = file_length - lead - n;
    if (tail != 0 && room > n) std::memset(start + n, 0, std::min(tail, room - n));
    // The pages are mapped as they are read, not all at once: a reader that
    // takes the bytes through mem_zeroed_view (the frame builders, in bands)
    // never maps them, and mapping a page costs more than reading it.
    try {
        remember(start, {base, length, room, file_length, own_fd.get(), offset - lead, guard});
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(areas().mutex);
            release_guard_locked(guard);
        }
        (void)munmap(base, length);
        throw;
    }
    own_fd.release();  // the area's now: closed by mem_zeroed_free
    return start;
}

void mem_zeroed_free(void* p) {
    if (p == nullptr) return;
    if (const MAPPING m = mapping_of(p, true); m.length != 0) {
        if (m.guard >= 0) {
            std::lock_guard<std::mutex> lock(areas().mutex);
            release_guard_locked(m.guard);
        }
        (void)munmap(m.base, m.length);
        int fd = m.fd;
        (void)bk_close_fd(fd);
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
    // The second part's entry first: an allocation that fails here leaves
    // the area as it was (no guard moved, no descriptor taken).
    a.length_of.try_emplace(rest);
    // A file mapping's pages stay the file's on either side of the cut; the
    // rest takes a descriptor of its own when it holds file pages.
    MAPPING first{p, at, at, std::min(m.file_length, at), m.fd, m.file_offset, m.guard};
    MAPPING second{rest, m.length - at, m.length - at};
    if (m.file_length > at && m.guard >= 0) {
        // Both parts hold file pages: the second gets a guard of its own
        // (none free: no split, the caller copies), the first keeps its
        // pages. Both share the first's mark.
        const auto cut = reinterpret_cast<uintptr_t>(rest);
        FILE_GUARD& g = g_guards[m.guard];
        const int origin = g.origin.load(std::memory_order_relaxed);
        second.guard = claim_guard_locked(cut, g.hi.load(std::memory_order_relaxed), origin);
        if (second.guard < 0) {
            a.length_of.erase(rest);
            return nullptr;
        }
        set_guard(g, g.lo.load(std::memory_order_relaxed), cut, origin);
        second.fd = ::fcntl(m.fd, F_DUPFD_CLOEXEC, 0);
        if (second.fd >= 0) {
            second.file_length = m.file_length - at;
            second.file_offset = m.file_offset + at;
        }
    }
    a.length_of.find(p)->second = first;
    a.length_of.find(rest)->second = second;
    a.count.store(a.length_of.size(), std::memory_order_release);
    return rest;
}

size_t mem_zeroed_capacity(const void* p) {
    if (p == nullptr) return 0;
    if (const MAPPING m = mapping_of(p, false); m.length != 0) return m.capacity;
    return malloc_usable_size(const_cast<void*>(p));
}

namespace {

// One 64-bit entry per page of the system's page map: bit 63 present, bit 62
// swapped, bit 61 a page of the file (or shared). A page the process wrote
// is its own anonymous copy (present without bit 61, or swapped): its bytes
// are no longer the file's.
constexpr uint64_t PAGE_PRESENT = uint64_t{1} << 63;
constexpr uint64_t PAGE_SWAPPED = uint64_t{1} << 62;
constexpr uint64_t PAGE_OF_FILE = uint64_t{1} << 61;

bool own_copy(uint64_t entry) {
    return (entry & PAGE_SWAPPED) != 0 || ((entry & PAGE_PRESENT) != 0 && (entry & PAGE_OF_FILE) == 0);
}

// Whether the page map tells a page the process wrote from a page of a file.
// Some hosts answer every entry without its flags (all zero): a written page
// would then pass for the file's, and its bytes would be read from the file.
// Asked once, of an anonymous page written here, which must read as present
// and not of a file.
bool page_map_tells_pages_apart() {
    static const bool tells = [] {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        *static_cast<volatile unsigned char*>(p) = 1;
        bool ok = false;
        const BK_FD fd(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
        if (fd.get() >= 0) {
            uint64_t entry = 0;
            const auto at = static_cast<off_t>(reinterpret_cast<uintptr_t>(p) / page * sizeof entry);
            ok = ::pread(fd.get(), &entry, sizeof entry, at) == static_cast<ssize_t>(sizeof entry) &&
                 own_copy(entry) && (entry & PAGE_PRESENT) != 0;
        }
        (void)munmap(p, page);
        return ok;
    }();
    return tells;
}

// Reads the page map entries of `count` pages from virtual page `first`
// into `entries`, a chunk at a time through `visit(at, count)`; false when
// the page map cannot be read (nothing more is visited).
template <class VISIT>
bool walk_page_map(uintptr_t first, size_t count, VISIT visit) {
    if (!page_map_tells_pages_apart()) return false;
    const BK_FD fd(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    constexpr size_t CHUNK = 4096;  // entries read at once
    std::vector<uint64_t> entries(std::min(CHUNK, std::max<size_t>(count, 1)));
    bool ok = true;
    for (size_t at = 0; at < count && ok; at += CHUNK) {
        const size_t n = std::min(CHUNK, count - at);
        const auto want = static_cast<ssize_t>(n * sizeof(uint64_t));
        ok = ::pread(fd.get(), entries.data(), static_cast<size_t>(want), static_cast<off_t>((first + at) * 8)) == want;
        if (ok) visit(at, n, entries.data());
    }
    return ok;
}

}  // namespace

size_t mem_zeroed_drop_file_pages(const void* p) {
    if (p == nullptr) return 0;
    const MAPPING m = mapping_of(p, false);
    if (m.file_length == 0) return 0;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t n_pages = m.file_length / page;
    // Pages the process wrote must stay: dropping one would bring the file's
    // bytes back in its place. Without the page map nothing is dropped.
    size_t dropped = 0;
    size_t run_start = 0;  // first page of the run of pages that may go
    size_t run_present = 0;
    const auto drop_run = [&](size_t end) {
        if (run_present != 0 &&
            ::madvise(static_cast<unsigned char*>(m.base) + run_start * page, (end - run_start) * page,
                      MADV_DONTNEED) == 0)
            dropped += run_present * page;
        run_present = 0;
    };
    const bool read = walk_page_map(reinterpret_cast<uintptr_t>(m.base) / page, n_pages,
                                    [&](size_t at, size_t n, const uint64_t* entries) {
        for (size_t i = 0; i < n; ++i) {
            if (own_copy(entries[i])) {
                drop_run(at + i);
                run_start = at + i + 1;
            } else if ((entries[i] & PAGE_PRESENT) != 0) {
                ++run_present;
            }
        }
    });
    if (read) drop_run(n_pages);
    return dropped;
}

const void* mem_zeroed_view(const void* p, size_t from, size_t n, void* buffer) {
    const auto* at = static_cast<const unsigned char*>(p) + from;
    if (p == nullptr || n == 0) return at;
    const MAPPING m = mapping_of(p, false);
    if (m.file_length == 0 || m.fd < 0) return at;
    auto* out = static_cast<unsigned char*>(buffer);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t lead = static_cast<size_t>(static_cast<const unsigned char*>(p) - static_cast<unsigned char*>(m.base));
    // Offsets from base: [lo, hi) wanted, of which [lo, file_hi) maps the file.
    const size_t lo = lead + from;
    const size_t hi = lo + n;
    const size_t file_hi = std::min(hi, m.file_length);
    const auto* base = static_cast<const unsigned char*>(m.base);
    // Bytes [a, b) from memory, or from the file where `file`. A file that
    // gives fewer bytes than mapped was cut short under the mapping: its
    // pages past the end would fault, so they are not read; the rest reads
    // as zeros and the area is marked (mem_zeroed_file_fell_short).
    const auto take = [&](size_t a, size_t b, bool file) {
        size_t done = 0;
        while (file && a + done < b) {
            const ssize_t got = ::pread(m.fd, out + (a + done - lo), b - a - done,
                                        static_cast<off_t>(m.file_offset + a + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                std::memset(out + (a + done - lo), 0, b - a - done);
                mark_fell_short(m.guard);
                return;
            }
            done += static_cast<size_t>(got);
        }
        if (a + done < b) std::memcpy(out + (a + done - lo), base + a + done, b - a - done);
    };
    if (lo < file_hi) {
        const size_t first_page = lo / page;
        const size_t count = (file_hi - 1) / page - first_page + 1;
        size_t run = lo;        // start of the run of bytes of one kind
        bool run_file = true;   // the run's kind
        const bool read = walk_page_map(reinterpret_cast<uintptr_t>(base) / page + first_page, count,
                                        [&](size_t at, size_t k, const uint64_t* entries) {
            for (size_t i = 0; i < k; ++i) {
                const bool file = !own_copy(entries[i]);
                const size_t page_start = std::max(lo, (first_page + at + i) * page);
                if (file != run_file && page_start > run) {
                    take(run, page_start, run_file);
                    run = page_start;
                }
                run_file = file;
            }
        });
        // Without the page map every byte comes from memory.
        if (!read) run_file = false;
        take(run, file_hi, run_file);
    }
    if (file_hi < hi) std::memcpy(out + (std::max(lo, file_hi) - lo), base + std::max(lo, file_hi), hi - std::max(lo, file_hi));
    return buffer;
}

bool mem_zeroed_file_fell_short(const void* p) {
    const MAPPING m = mapping_of(p, false);
    if (m.guard < 0) return false;
    const int origin = g_guards[m.guard].origin.load(std::memory_order_acquire);
    return origin >= 0 && g_guards[origin].fell_short.load(std::memory_order_acquire);
}

bool mem_zeroed_take_file_fault(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    const size_t page = g_page_size.load(std::memory_order_relaxed);
    if (page == 0) return false;
    for (const FILE_GUARD& g : g_guards) {
        uintptr_t lo = 0, hi = 0;
        int origin = -1;
        if (!read_guard(g, lo, hi, origin) || at < lo || at >= hi || origin < 0) continue;
        // Zero-filled memory from the faulting page to the end of the
        // area's file pages: one call however many pages are past the
        // file's new end. By its system call: an allocator linked into the
        // program (tcmalloc) may put its own mmap, not safe in a signal
        // handler, in front of the C library's.
        const uintptr_t from = at / page * page;
        const long p = ::syscall(SYS_mmap, from, hi - from, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (p == -1) return false;
        g_guards[origin].fell_short.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

size_t mem_zeroed_mapped_count() { return areas().count.load(std::memory_order_acquire); }
