// basekit key memory: locked, dump-excluded anonymous sections for key
// material, scrubbed with OS random bytes on release; and the OS random
// source (see keymem.h).
#include "basekit/keymem.h"

#include "basekit/no_cancel.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <openssl/rand.h>

namespace {

std::atomic<int> g_live{0};
std::atomic<bool> g_fail_next{false};
std::mutex g_observer_mutex;
std::function<void(const unsigned char*, size_t)> g_observer;

}  // namespace

bool gen_os_random_bytes(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(out + done, size - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (done == size) return true;
    // Fallback for kernels without getrandom: OpenSSL's generator, in blocks
    // its int-sized count can hold.
    while (done < size) {
        const size_t chunk = std::min<size_t>(size - done, static_cast<size_t>(INT_MAX));
        if (RAND_bytes(out + done, static_cast<int>(chunk)) != 1) return false;
        done += chunk;
    }
    return true;
}

unsigned char* gen_key_section_create() {
    if (g_fail_next.exchange(false)) return nullptr;
    void* p = mmap(nullptr, GEN_KEY_SECTION_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Best effort: a low memory-lock limit leaves the section swappable but
    // still usable; dumps never include it.
    (void)mlock(p, GEN_KEY_SECTION_SIZE);
    (void)madvise(p, GEN_KEY_SECTION_SIZE, MADV_DONTDUMP);
    ++g_live;
    return static_cast<unsigned char*>(p);  // anonymous mappings start zero-filled
}

void gen_key_section_flush(unsigned char* section) {
    if (section == nullptr) return;
    (void)msync(section, GEN_KEY_SECTION_SIZE, MS_SYNC);
}

void gen_key_section_release(unsigned char* section) {
    if (section == nullptr) return;
    // A release runs in destructors (a chain element's keys): getrandom and
    // msync are cancellation points, so a cancel pending as the keys go
    // acts at the thread's next point past the release, never inside it.
    const BK_NO_CANCEL hold;
    if (!gen_os_random_bytes(section, GEN_KEY_SECTION_SIZE)) {
        // No random source at all: still never leave the key behind.
        std::memset(section, 0, GEN_KEY_SECTION_SIZE);
    }
    gen_key_section_flush(section);
    {
        std::lock_guard<std::mutex> lock(g_observer_mutex);
        if (g_observer) g_observer(section, GEN_KEY_SECTION_SIZE);
    }
    (void)munlock(section, GEN_KEY_SECTION_SIZE);
    (void)munmap(section, GEN_KEY_SECTION_SIZE);
    --g_live;
}

void gen_key_section_fail_next_creation() { g_fail_next = true; }

void gen_key_section_set_release_observer(std::function<void(const unsigned char*, size_t)> observer) {
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    g_observer = std::move(observer);
}

int gen_key_section_live_count() { return g_live.load(); }
