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

#include "basekit/no_cancel.h"
#include "heapkit/heapkit_zeroed.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_msg.h"

namespace {

// One mapped packet of an input file: the source its image's files carry.
struct INPUT final : FIO_TEMP_SOURCE {
    INPUT(const void* a, std::string p, int f, const PGMIO_FILE_IDENTITY& o, uint64_t off, uint64_t count, uint64_t h)
        : area(a), path(std::move(p)), fd(f), opened(o), offset(off), n(count), hash(h) {}
    ~INPUT() override {
        // The last holder may be a destructor (a batch's, an output's):
        // close is a cancellation point.
        bk_close_fd(fd);
    }
    INPUT(const INPUT&) = delete;
    INPUT& operator=(const INPUT&) = delete;

    std::mutex mutex;  // guards what follows; held over a check's reads
    const void* area;  // the image's area; null once the image released it
    const std::string path;
    int fd;
    const PGMIO_FILE_IDENTITY opened;
    const uint64_t offset;
    const uint64_t n;
    const uint64_t hash;
    bool changed = false;        // found changed: refused from then on
    std::vector<uint64_t> told;  // the requests it was named to, once each
};

struct INPUTS {
    std::mutex mutex;
    std::vector<std::shared_ptr<INPUT>> live;  // whose images still hold them
    // The thread each input read outside any request answers for it to
    // (pathkit's request_id of the thread), until a conversion takes it:
    // live ones, and those found changed at their release, kept for that
    // thread's next check.
    struct CLAIM {
        uint64_t thread;
        std::shared_ptr<INPUT> input;
        bool released;  // its image released it, and it had changed
    };
    std::vector<CLAIM> claims;
    // Areas that hold bytes copied from a mapped packet (a copy of its
    // image, or a copy of such a copy): each carries the packet's input as
    // the packet's own area does, until it is released. An area may carry
    // several.
    struct COPY {
        const void* area;
        std::shared_ptr<INPUT> input;
    };
    std::vector<COPY> copies;
    std::atomic<size_t> count{0};  // live entries, claims and copies, read without the lock
};

// Never destroyed: images may be released after this library's statics.
INPUTS& inputs() {
    static INPUTS* i = new INPUTS;
    return *i;
}

void update_count(INPUTS& i) {
    i.count.store(i.live.size() + i.claims.size() + i.copies.size(), std::memory_order_release);
}

// Adds to `to` the inputs whose bytes `area` holds: its own mapped packet's
// and those it was copied from, each once. Called with the list's lock held.
void inputs_of(const INPUTS& i, const void* area, std::vector<std::shared_ptr<INPUT>>& to) {
    const auto add = [&to](const std::shared_ptr<INPUT>& in) {
        if (std::find(to.begin(), to.end(), in) == to.end()) to.push_back(in);
    };
    for (const std::shared_ptr<INPUT>& in : i.live)
        if (in->area == area) add(in);
    for (const INPUTS::COPY& copy : i.copies)
        if (copy.area == area) add(copy.input);
}

std::atomic<void (*)(const std::string&, PGMIO_READ_POINT)> g_read_hook{nullptr};

// Whether the file is still the one opened, unchanged since (its identity),
// no read of the mapping fell short, and the packet's bytes read from it
// now hash as they did when the reader read them. Called with the entry's
// lock held, while its image still holds the area.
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

// Whether the input changed, checking it again while its image holds it.
// Called with its lock held.
bool found_changed(INPUT& in) {
    if (!in.changed && in.area != nullptr && !holds_checked_bytes(in)) in.changed = true;
    return in.changed;
}

// The input changed while it was read: a write, a cut, a change of its
// times or permissions, or a name given or taken with one left.
void post_changed_input(const std::string& path) {
    pgmio_post(pgmio_msg_e_corrupted_file(path, "changed",
                                          "it changed while it was read; run again once nothing changes it"));
}

// Whether `request` is told of the changed input for the first time (it is
// named to each request once), and records that it now is. Called with the
// entry's lock held.
bool first_told(INPUT& in, uint64_t request) {
    if (std::find(in.told.begin(), in.told.end(), request) != in.told.end()) return false;
    in.told.push_back(request);
    return true;
}

// The live entry whose image's area is `area` (null: none).
std::shared_ptr<INPUT> live_entry(const void* area) {
    INPUTS& i = inputs();
    if (area == nullptr || i.count.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::mutex> lock(i.mutex);
    const auto it =
        std::find_if(i.live.begin(), i.live.end(), [&](const std::shared_ptr<INPUT>& in) { return in->area == area; });
    return it == i.live.end() ? nullptr : *it;
}

// No thread answers for `in` any more: a step builds files from its image
// (which carry it), or no image of it reaches the thread.
void drop_claims(const std::shared_ptr<INPUT>& in) {
    INPUTS& i = inputs();
    std::lock_guard<std::mutex> lock(i.mutex);
    std::erase_if(i.claims, [&](const INPUTS::CLAIM& claim) { return claim.input == in; });
    update_count(i);
}

// Calls `f` with each area `image` holds (null: none): its own and its
// secondary images'.
template <class F>
void for_each_area(const PGMIO_BITFIELD* image, F f) {
    if (image == nullptr) return;
    f(static_cast<const void*>(image->get_base_address()));
    if (const PGMIO_SEC_BITFIELD* secondary = image->get_sec_bitfield()) f(secondary->get_base_address());
    if (const std::vector<PGMIO_SEC_BITFIELD*>* list = image->get_sec_bitfield_list())
        for (const PGMIO_SEC_BITFIELD* secondary : *list)
            if (secondary != nullptr) f(secondary->get_base_address());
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
           (same_change_time || links == 0);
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
    std::shared_ptr<INPUT> in;
    try {
        in = std::make_shared<INPUT>(area, path, own_fd, opened, offset, n, hash);
    } catch (...) {
        bk_close_fd(own_fd);
        throw;
    }
    FIO_TEMP_OUTPUT::set_commit_check(&pgmio_mapped_inputs_unchanged);
    const bool held = FIO_TEMP_OUTPUT::add_source(in);
    INPUTS& i = inputs();
    std::lock_guard<std::mutex> lock(i.mutex);
    i.live.push_back(in);
    if (!held) i.claims.push_back({FIO_TEMP_OUTPUT::request_id(), in, false});
    update_count(i);
}

void pgmio_mapped_input_forget(const void* area) {
    INPUTS& i = inputs();
    if (area == nullptr || i.count.load(std::memory_order_acquire) == 0) return;
    // Called as the image is released, from its destructor too: the
    // check's reads and the close are cancellation points, and an entry
    // left half forgotten would keep the released area's address.
    const BK_NO_CANCEL held;
    std::shared_ptr<INPUT> gone;
    {
        std::lock_guard<std::mutex> lock(i.mutex);
        // A copy's bytes are its own: it only stops carrying its inputs.
        std::erase_if(i.copies, [&](const INPUTS::COPY& copy) { return copy.area == area; });
        const auto it = std::find_if(i.live.begin(), i.live.end(),
                                     [&](const std::shared_ptr<INPUT>& in) { return in->area == area; });
        if (it != i.live.end()) {
            gone = std::move(*it);
            i.live.erase(it);
        }
        update_count(i);
        if (!gone) return;
    }
    // Checked now, while the mapping is still there (a request's image may
    // go before its outputs are committed), and outside the list's lock:
    // the packet may be hundreds of MiB, and other requests add and check
    // their own inputs meanwhile.
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(gone->mutex);
        changed = found_changed(*gone);
        gone->area = nullptr;
        bk_close_fd(gone->fd);
    }
    // A thread that answers for it checks a changed one once more, at its
    // next check; an unchanged one needs no check any more.
    std::lock_guard<std::mutex> lock(i.mutex);
    if (changed) {
        for (INPUTS::CLAIM& claim : i.claims)
            if (claim.input == gone) claim.released = true;
    } else {
        std::erase_if(i.claims, [&](const INPUTS::CLAIM& claim) { return claim.input == gone; });
    }
    update_count(i);
}

void pgmio_mapped_input_copied(const void* from, const void* to) {
    INPUTS& i = inputs();
    if (from == nullptr || to == nullptr || from == to || i.count.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> lock(i.mutex);
    std::vector<std::shared_ptr<INPUT>> carried;
    inputs_of(i, from, carried);
    // The copies it held are overwritten (its own mapped packet, if any,
    // stays: the area still maps that file).
    std::erase_if(i.copies, [&](const INPUTS::COPY& copy) { return copy.area == to; });
    for (std::shared_ptr<INPUT>& in : carried) i.copies.push_back({to, std::move(in)});
    update_count(i);
}

void pgmio_mapped_input_take(const void* area, FIO_TEMP_SOURCES& to) {
    INPUTS& i = inputs();
    if (area == nullptr || i.count.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> lock(i.mutex);
    std::vector<std::shared_ptr<INPUT>> taken;
    inputs_of(i, area, taken);
    for (std::shared_ptr<INPUT>& in : taken) {
        std::erase_if(i.claims, [&](const INPUTS::CLAIM& claim) { return claim.input == in; });
        if (std::find(to.begin(), to.end(), in) == to.end()) to.push_back(std::move(in));
    }
    update_count(i);
}

void pgmio_image_sources(const PGMIO_BITFIELD* image, FIO_TEMP_SOURCES& to) {
    if (inputs().count.load(std::memory_order_acquire) == 0) return;
    for_each_area(image, [&to](const void* area) { pgmio_mapped_input_take(area, to); });
}

bool pgmio_mapped_inputs_unchanged(uint64_t request, const FIO_TEMP_SOURCES& sources) {
    std::vector<std::shared_ptr<INPUT>> mine;
    for (const auto& source : sources)
        if (auto in = std::dynamic_pointer_cast<INPUT>(source)) mine.push_back(std::move(in));
    INPUTS& i = inputs();
    if (i.count.load(std::memory_order_acquire) != 0) {
        // The inputs the request's thread answers for; those found changed
        // at their release are checked once, at the thread's next check.
        std::lock_guard<std::mutex> lock(i.mutex);
        for (const INPUTS::CLAIM& claim : i.claims)
            if (claim.thread == request) mine.push_back(claim.input);
        std::erase_if(i.claims,
                      [&](const INPUTS::CLAIM& claim) { return claim.thread == request && claim.released; });
        update_count(i);
    }
    bool refused = false;
    std::vector<std::string> changed;
    for (const std::shared_ptr<INPUT>& in : mine) {
        std::lock_guard<std::mutex> lock(in->mutex);
        if (!found_changed(*in)) continue;
        // Refused at every commit that holds it, named once to each request.
        refused = true;
        if (first_told(*in, request)) changed.push_back(in->path);
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (const std::string& path : changed) post_changed_input(path);
    return !refused;
}

bool pgmio_input_changed_while_read(const std::string& path, int fd, const PGMIO_FILE_IDENTITY& opened,
                                    const void* area) {
    PGMIO_FILE_IDENTITY now;
    const bool moved = fd >= 0 && pgmio_file_identity(fd, now) && !now.unchanged_since(opened);
    bool changed = moved;
    bool tell = moved;
    if (const std::shared_ptr<INPUT> in = live_entry(area)) {
        {
            std::lock_guard<std::mutex> lock(in->mutex);
            if (moved) in->changed = true;
            changed = found_changed(*in);
            // Named now, or by the reader's own refusal when unchanged: to
            // this request once either way.
            const bool first = first_told(*in, FIO_TEMP_OUTPUT::request_id());
            tell = changed && first;
        }
        // The read fails, so no image of it reaches the thread: the thread
        // answers for it no longer.
        drop_claims(in);
    }
    if (tell) post_changed_input(path);
    return changed;
}

bool pgmio_image_input_changed(const PGMIO_BITFIELD* image, bool refusing) {
    if (inputs().count.load(std::memory_order_acquire) == 0) return false;
    bool changed = false;
    // The inputs its areas carry: mapped packets and the inputs a copy's
    // bytes came from alike.
    std::vector<std::shared_ptr<INPUT>> carried;
    {
        INPUTS& i = inputs();
        std::lock_guard<std::mutex> lock(i.mutex);
        for_each_area(image, [&](const void* area) {
            if (area != nullptr) inputs_of(i, area, carried);
        });
    }
    std::vector<std::string> to_tell;
    for (const std::shared_ptr<INPUT>& in : carried) {
        std::lock_guard<std::mutex> lock(in->mutex);
        if (!found_changed(*in)) continue;
        changed = true;
        if (first_told(*in, FIO_TEMP_OUTPUT::request_id())) to_tell.push_back(in->path);
    }
    for (const std::string& path : to_tell) post_changed_input(path);
    // The step names the image's file as corrupted itself: that is the
    // request's one message of these inputs.
    if (!changed && refusing)
        for (const std::shared_ptr<INPUT>& in : carried) {
            std::lock_guard<std::mutex> lock(in->mutex);
            (void)first_told(*in, FIO_TEMP_OUTPUT::request_id());
        }
    return changed;
}

bool pgmio_image_input_unchanged(const PGMIO_BITFIELD* image) { return !pgmio_image_input_changed(image); }

void pgmio_set_read_hook_for_tests(void (*hook)(const std::string& path, PGMIO_READ_POINT point)) {
    g_read_hook.store(hook);
}

void pgmio_call_read_hook(const std::string& path, PGMIO_READ_POINT point) {
    if (auto hook = g_read_hook.load()) hook(path, point);
}
