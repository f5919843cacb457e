// Input files whose bytes an image still reads from the file (see
// h/pgmio_mapped_inputs.h).
#include "pgmio_mapped_inputs.h"

#include <sys/stat.h>
#include <unistd.h>
#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t, to keep the state without allocating
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "heapkit/heapkit_zeroed.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_msg.h"

namespace {

struct INPUT {
    const void* area;
    std::string path;
    int fd;
    PGMIO_FILE_IDENTITY opened;
    uint64_t offset;
    uint64_t n;
    uint64_t hash;
    uint64_t request;
    bool told = false;  // found changed and named: refused from then on, named once
};

// An input found changed when its image was released, kept for the commit
// of the request that read it.
struct CHANGED {
    uint64_t request;
    std::string path;
    bool told;  // named already, while its image was held
};

struct INPUTS {
    std::mutex mutex;
    std::vector<INPUT> list;
    std::vector<CHANGED> changed;
    std::atomic<size_t> count{0};  // entries and changed inputs, read without the lock
};

// Never destroyed: images may be released after this library's statics.
INPUTS& inputs() {
    static INPUTS* i = new INPUTS;
    return *i;
}

void update_count(INPUTS& i) { i.count.store(i.list.size() + i.changed.size(), std::memory_order_release); }

std::atomic<void (*)(const std::string&, PGMIO_READ_POINT)> g_read_hook{nullptr};

// Whether the file is still the one opened, unchanged since (its identity),
// no read of the mapping fell short, and the packet's bytes read from it
// now hash as they did when the reader read them.
bool holds_checked_bytes(const INPUT& in) {
    if (in.fd < 0 || mem_zeroed_file_fell_short(in.area)) return false;
    PGMIO_FILE_IDENTITY now;
    if (!pgmio_file_identity(in.fd, now) || !now.unchanged_since(in.opened)) return false;
    constexpr size_t BLOCK = size_t{1} << 20;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[BLOCK]);
    if (!buffer) return false;
    PGMIO_INPUT_HASHER hasher;
    for (uint64_t done = 0; done < in.n;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(BLOCK, in.n - done));
        const ssize_t got = ::pread(in.fd, buffer.get(), want, static_cast<off_t>(in.offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        hasher.update(buffer.get(), static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
    }
    return hasher.digest() == in.hash;
}

}  // namespace

bool pgmio_file_identity(int fd, PGMIO_FILE_IDENTITY& identity) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    identity.size = static_cast<uint64_t>(st.st_size);
    identity.modified_s = static_cast<int64_t>(st.st_mtim.tv_sec);
    identity.modified_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
    identity.changed_s = static_cast<int64_t>(st.st_ctim.tv_sec);
    identity.changed_ns = static_cast<int64_t>(st.st_ctim.tv_nsec);
    identity.links = static_cast<uint64_t>(st.st_nlink);
    return true;
}

bool PGMIO_FILE_IDENTITY::unchanged_since(const PGMIO_FILE_IDENTITY& opened) const {
    const bool same_change_time = changed_s == opened.changed_s && changed_ns == opened.changed_ns;
    return device == opened.device && inode == opened.inode && size == opened.size &&
           modified_s == opened.modified_s && modified_ns == opened.modified_ns &&
           (same_change_time || links != opened.links);
}

namespace {
template <class BYTES>
auto* xxh3_state(BYTES* storage) {
    using STATE = std::conditional_t<std::is_const_v<BYTES>, const XXH3_state_t, XXH3_state_t>;
    return std::launder(reinterpret_cast<STATE*>(storage));
}
}  // namespace

PGMIO_INPUT_HASHER::PGMIO_INPUT_HASHER() {
    static_assert(sizeof(XXH3_state_t) <= sizeof m_state && alignof(XXH3_state_t) <= 64);
    auto* state = new (m_state) XXH3_state_t;
    XXH3_INITSTATE(state);
    XXH3_64bits_reset(state);
}

void PGMIO_INPUT_HASHER::update(const void* data, uint64_t n) {
    XXH3_64bits_update(xxh3_state(m_state), data, static_cast<size_t>(n));
}

uint64_t PGMIO_INPUT_HASHER::digest() const { return XXH3_64bits_digest(xxh3_state(m_state)); }

void pgmio_mapped_input_add(const void* area, const std::string& path, int own_fd, const PGMIO_FILE_IDENTITY& opened,
                            uint64_t offset, uint64_t n, uint64_t hash) {
    const uint64_t request = FIO_TEMP_OUTPUT::request_id();
    INPUTS& i = inputs();
    {
        std::lock_guard<std::mutex> lock(i.mutex);
        i.list.push_back({area, path, own_fd, opened, offset, n, hash, request, false});
        update_count(i);
    }
    FIO_TEMP_OUTPUT::set_commit_check(&pgmio_mapped_inputs_unchanged);
}

void pgmio_mapped_input_forget(const void* area) {
    INPUTS& i = inputs();
    if (area == nullptr || i.count.load(std::memory_order_acquire) == 0) return;
    INPUT gone;
    {
        std::lock_guard<std::mutex> lock(i.mutex);
        const auto it = std::find_if(i.list.begin(), i.list.end(), [&](const INPUT& in) { return in.area == area; });
        if (it == i.list.end()) return;
        gone = std::move(*it);
        i.list.erase(it);
        update_count(i);
    }
    // Checked now, while the mapping is still there (a request's image may
    // go before its outputs are committed), and outside the lock: the
    // packet may be hundreds of MiB, and other requests add and check
    // their own inputs meanwhile.
    const bool unchanged = !gone.told && holds_checked_bytes(gone);
    if (gone.fd >= 0) ::close(gone.fd);
    if (unchanged) return;
    std::lock_guard<std::mutex> lock(i.mutex);
    i.changed.push_back({gone.request, std::move(gone.path), gone.told});
    update_count(i);
}

bool pgmio_mapped_inputs_unchanged(uint64_t request) {
    INPUTS& i = inputs();
    if (i.count.load(std::memory_order_acquire) == 0) return true;
    std::vector<std::string> changed;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(i.mutex);
        // Those found at their release refuse the request's next check, and
        // are named there unless they were named before.
        const auto mine = std::stable_partition(i.changed.begin(), i.changed.end(),
                                                [&](const CHANGED& c) { return c.request != request; });
        for (auto it = mine; it != i.changed.end(); ++it) {
            refused = true;
            if (!it->told) changed.push_back(std::move(it->path));
        }
        i.changed.erase(mine, i.changed.end());
        update_count(i);
        // The lock is held over the reads: an entry's descriptor lives only
        // as long as it is listed.
        for (INPUT& in : i.list) {
            if (in.request != request || (!in.told && holds_checked_bytes(in))) continue;
            // Its image is still held: every later commit of the request is
            // refused too, without naming it again.
            refused = true;
            if (!in.told) changed.push_back(in.path);
            in.told = true;
        }
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (const std::string& path : changed) {
        std::unique_ptr<MSG_E> message(pgmio_msg_e_crc_error(path));
        message->post();
    }
    return !refused;
}

void pgmio_set_read_hook_for_tests(void (*hook)(const std::string& path, PGMIO_READ_POINT point)) {
    g_read_hook.store(hook);
}

void pgmio_call_read_hook(const std::string& path, PGMIO_READ_POINT point) {
    if (auto hook = g_read_hook.load()) hook(path, point);
}
