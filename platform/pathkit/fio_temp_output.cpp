// pathkit: FIO_TEMP_OUTPUT, a temporary file beside the target renamed over
// it only when the writer commits, and FIO_TEMP_BATCH, the files of one
// request renamed together (see fio_temp_output.h).
#include "pathkit/fio_temp_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include "basekit/basekit.h"
#include "noticer/noticer_exit_cleanup.h"
#include "pathkit/pathkit.h"

// One entry of the table of temporary files: the path is written before the
// state says "live", and the file is created only after that, so a signal
// handler that reads live entries finds every file that may exist.
struct FIO_TEMP_SLOT {
    static constexpr int FREE = 0;
    static constexpr int CLAIMED = 1;  // being written; not read
    static constexpr int LIVE = 2;
    std::atomic<int> state{FREE};
    pid_t owner = 0;  // the process that made the file
    char path[PATH_MAX] = {};
};

namespace {

// The table: a first chunk in static storage, more chunks linked on when it
// is full. Chunks are never freed, so a handler can walk them at any time.
// `used` is one past the highest slot ever claimed: the walk stops there,
// so the exit of a run that made one file reads one slot, not 64 pages of
// never-touched slots (each slot holds a whole path).
struct SLOT_CHUNK {
    FIO_TEMP_SLOT slots[64];
    std::atomic<size_t> used{0};
    std::atomic<SLOT_CHUNK*> next{nullptr};
};

constinit SLOT_CHUNK g_first_chunk;

void remove_all() { FIO_TEMP_OUTPUT::remove_all_signal_safe(); }

// An end of the process that runs no destructor (std::exit, an internal
// error) removes the files of the table.
void register_exit_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(&remove_all);
        msg_add_internal_error_cleanup(&remove_all);
    });
}

FIO_TEMP_SLOT* claim_slot(const std::string& path) {
    if (path.size() >= PATH_MAX) return nullptr;
    register_exit_cleanup();
    SLOT_CHUNK* chunk = &g_first_chunk;
    for (;;) {
        for (size_t i = 0; i < std::size(chunk->slots); ++i) {
            FIO_TEMP_SLOT& slot = chunk->slots[i];
            int expected = FIO_TEMP_SLOT::FREE;
            if (!slot.state.compare_exchange_strong(expected, FIO_TEMP_SLOT::CLAIMED, std::memory_order_acquire))
                continue;
            // Raised before the slot can turn live, so a walk that sees the
            // slot live has it inside its bound.
            size_t used = chunk->used.load(std::memory_order_relaxed);
            while (used < i + 1 &&
                   !chunk->used.compare_exchange_weak(used, i + 1, std::memory_order_release, std::memory_order_relaxed)) {
            }
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.owner = ::getpid();
            slot.state.store(FIO_TEMP_SLOT::LIVE, std::memory_order_release);
            return &slot;
        }
        SLOT_CHUNK* next = chunk->next.load(std::memory_order_acquire);
        if (next == nullptr) {
            auto* made = new SLOT_CHUNK();
            if (chunk->next.compare_exchange_strong(next, made, std::memory_order_acq_rel))
                next = made;
            else
                delete made;  // another thread linked one first: `next` is it
        }
        chunk = next;
    }
}

void release_slot(FIO_TEMP_SLOT* slot) {
    if (slot != nullptr) slot->state.store(FIO_TEMP_SLOT::FREE, std::memory_order_release);
}

// A new name ".<name>.<random>.tmp" in `folder` (which ends with '/'),
// entered in the table, and the file `make` puts there (make answers 0 or
// an errno; EEXIST tries another name). Empty, with `error` set, when none
// could be made.
std::string make_beside(const std::string& folder, const std::string& name, FIO_TEMP_SLOT*& slot, int& error,
                        int (*make)(const char* path, void* arg), void* arg) {
    slot = nullptr;
    error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        std::string random;
        random_name_part(random, 16);
        const std::string path = folder + "." + name + "." + random + ".tmp";
        FIO_TEMP_SLOT* claimed = claim_slot(path);
        if (claimed == nullptr) {
            error = ENAMETOOLONG;
            break;
        }
        error = make(path.c_str(), arg);
        if (error == 0) {
            slot = claimed;
            return path;
        }
        release_slot(claimed);
    }
    return {};
}

// Creates the file exclusively (never through a link); `kept`, when not
// null, receives its descriptor, else it is closed.
int create_private_file(const char* path, void* kept) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno != 0 ? errno : EIO;
    // The creation mask may have taken bits of 0600 off.
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    if (kept != nullptr)
        *static_cast<int*>(kept) = fd;
    else
        ::close(fd);
    return 0;
}

int link_to(const char* path, void* existing) {
    return ::link(static_cast<const char*>(existing), path) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// Why nothing may replace what stands at `target`: 0 for nothing there, a
// regular file or a symbolic link (the link itself is replaced); EISDIR
// for a folder; EINVAL for a FIFO, a device or a socket, which a program
// writing to them expects to stay what they are.
int target_kind_error(const std::string& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return 0;
    return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
}

bool same_id(const struct stat& info, const FIO_TEMP_FILE_ID& file) {
    return static_cast<uint64_t>(info.st_dev) == file.dev && static_cast<uint64_t>(info.st_ino) == file.ino;
}

// Whether `path` names `file` (device and inode) itself, of whatever kind.
bool is_file(const std::string& path, const FIO_TEMP_FILE_ID& file) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && same_id(info, file);
}

// Whether `path` names the regular file `file`: the file this process
// created and wrote, not whatever another user of the folder may have put
// under its name since.
bool holds_file(const std::string& path, const FIO_TEMP_FILE_ID& file) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && same_id(info, file);
}

// Removes `path` when it still names `file`; another thing under the name
// is not this process's to remove.
void remove_own(const std::string& path, const FIO_TEMP_FILE_ID& file) {
    if (holds_file(path, file)) ::unlink(path.c_str());
}

std::string folder_of(const FIO_PATH& target) {
    std::string folder = target.full_directory();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Whether this process may remove a name of the file `file` describes from
// `folder`: in a folder with the sticky bit only the file's owner or the
// folder's may (a privileged process may too, which is not counted on).
bool may_remove_name(const std::string& folder, const struct stat& file) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    if ((info.st_mode & S_ISVTX) == 0) return true;
    const uid_t me = ::geteuid();
    return file.st_uid == me || info.st_uid == me;
}

void (*g_created_hook)(const std::string&) = nullptr;
int (*g_rename_hook)(const std::string&, const std::string&, bool) = nullptr;

// Renames `from` over `to`, or with `exchange` swaps the two names' files in
// one step (both must exist). 0, or the errno of the failure.
int move_name(const std::string& from, const std::string& to, bool exchange) {
    if (g_rename_hook != nullptr) {
        const int refused = g_rename_hook(from, to, exchange);
        if (refused != 0) return refused;
    }
    errno = 0;
    const int result = exchange ? ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE)
                                : ::rename(from.c_str(), to.c_str());
    return result == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// Whether the file system of `folder` swaps two names in one step: asked
// of `own` (a file of this process's there) and a new file beside it,
// swapped and swapped back, so no name but the new one's is touched. A
// probe that cannot be made counts as a yes: the swap itself then tells.
bool swaps_names(const std::string& folder, const std::string& own) {
    FIO_TEMP_SLOT* slot = nullptr;
    int error = 0;
    const std::string probe = make_beside(folder, "swap", slot, error, &create_private_file, nullptr);
    if (slot == nullptr) return true;
    error = move_name(probe, own, true);
    // Swapped back; should that fail, the file's bytes (now under the
    // probe's name) take their own name again.
    if (error == 0 && move_name(probe, own, true) != 0) (void)::rename(probe.c_str(), own.c_str());
    ::unlink(probe.c_str());
    release_slot(slot);
    return error != EINVAL && error != ENOSYS && error != EOPNOTSUPP;
}

thread_local FIO_TEMP_BATCH* t_current_batch = nullptr;
thread_local FIO_TEMP_BUILT_FROM* t_current_built_from = nullptr;

void add_unique(FIO_TEMP_SOURCES& to, const std::shared_ptr<FIO_TEMP_SOURCE>& source) {
    if (source && std::find(to.begin(), to.end(), source) == to.end()) to.push_back(source);
}

void interrupt_handler(int signal_number) {
    FIO_TEMP_OUTPUT::remove_all_signal_safe();
    ::_exit(128 + signal_number);
}

}  // namespace

FIO_TEMP_OUTPUT::FIO_TEMP_OUTPUT(const std::string& target_full_path, int mode)
    : m_target(target_full_path), m_mode(mode == KEEP_MODE || mode == NEW_FILE_MODE ? mode : (mode & 07777)) {
    const FIO_PATH target(m_target);
    const std::string name = m_target.empty() ? std::string() : target.filename();
    if (name.empty() || name.find('\0') != std::string::npos) {
        m_error = EINVAL;
        return;
    }
    m_temp = make_beside(folder_of(target), name, m_slot, m_error, &create_private_file, &m_fd);
    if (m_temp.empty()) return;
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        m_error = errno != 0 ? errno : EIO;
        ::close(m_fd);
        m_fd = -1;
        ::unlink(m_temp.c_str());
        release_slot(m_slot);
        m_slot = nullptr;
        m_temp.clear();
        return;
    }
    m_file = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    m_write_path = "/proc/self/fd/" + std::to_string(m_fd);
    collect_open_sources(m_sources);
    if (g_created_hook != nullptr) g_created_hook(m_temp);
}

FIO_TEMP_OUTPUT::~FIO_TEMP_OUTPUT() {
    close_descriptor();
    if (m_done || m_temp.empty()) return;
    remove_own(m_temp, m_file);
    release_slot(m_slot);
}

void FIO_TEMP_OUTPUT::close_descriptor() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_write_path.clear();
}

namespace {
using COMMIT_CHECK = bool (*)(uint64_t, const FIO_TEMP_SOURCES&);
std::atomic<COMMIT_CHECK> g_commit_check{nullptr};

bool commit_check_passes(uint64_t request, const FIO_TEMP_SOURCES& sources) {
    COMMIT_CHECK check = g_commit_check.load();
    return check == nullptr || check(request, sources);
}

// Request ids, for batches, sources opened without a batch and batch-less
// threads alike: 0 is none.
std::atomic<uint64_t> g_last_request{0};
uint64_t new_request_id() { return g_last_request.fetch_add(1, std::memory_order_relaxed) + 1; }
thread_local uint64_t t_thread_request = 0;
}  // namespace

FIO_TEMP_BATCH* FIO_TEMP_OUTPUT::outermost_batch() {
    FIO_TEMP_BATCH* batch = FIO_TEMP_BATCH::current();
    while (batch != nullptr && batch->m_outer != nullptr) batch = batch->m_outer;
    return batch;
}

void FIO_TEMP_OUTPUT::collect_open_sources(FIO_TEMP_SOURCES& to) {
    for (const FIO_TEMP_BUILT_FROM* open = t_current_built_from; open != nullptr; open = open->m_outer)
        for (const auto& source : open->m_sources) add_unique(to, source);
}

void FIO_TEMP_OUTPUT::set_commit_check(bool (*check)(uint64_t, const FIO_TEMP_SOURCES&)) {
    g_commit_check.store(check);
}

bool FIO_TEMP_OUTPUT::run_commit_check() {
    FIO_TEMP_SOURCES sources;
    if (const FIO_TEMP_BATCH* batch = outermost_batch()) sources = batch->m_sources;
    collect_open_sources(sources);
    return commit_check_passes(request_id(), sources);
}

uint64_t FIO_TEMP_OUTPUT::request_id() {
    if (const FIO_TEMP_BATCH* batch = FIO_TEMP_BATCH::current()) return batch->m_request;
    if (const FIO_TEMP_BUILT_FROM* open = t_current_built_from) return open->m_request;
    if (t_thread_request == 0) t_thread_request = new_request_id();
    return t_thread_request;
}

bool FIO_TEMP_OUTPUT::add_source(const std::shared_ptr<FIO_TEMP_SOURCE>& source) {
    bool held = false;
    if (FIO_TEMP_BATCH* batch = outermost_batch()) {
        add_unique(batch->m_sources, source);
        held = true;
    }
    for (FIO_TEMP_BUILT_FROM* open = t_current_built_from; open != nullptr; open = open->m_outer) {
        add_unique(open->m_sources, source);
        held = true;
    }
    return held;
}

namespace {

// Moves the file `file`, written under `temp`, over `target`: 0, or the
// errno of the failure with `target` as it was. The name is checked to
// hold the file just before the move, and the target just after it: a
// link, a folder or another file put under the temporary name by another
// user of the folder is never placed (ENOENT). An earlier target swaps
// names with the file in one step, so a wrong move can be swapped back;
// where the file system cannot swap, the file is renamed over it.
int place(const std::string& temp, const std::string& target, const FIO_TEMP_FILE_ID& file) {
    if (!holds_file(temp, file)) return ENOENT;
    struct stat earlier {};
    if (::lstat(target.c_str(), &earlier) == 0) {
        int error = move_name(temp, target, true);
        if (error == 0) {
            const int kind = target_kind_error(temp);
            if (kind != 0 || !holds_file(target, file)) {
                (void)move_name(temp, target, true);
                return kind != 0 ? kind : ENOENT;
            }
            ::unlink(temp.c_str());  // the earlier file, now under the temporary name
            return 0;
        }
        if (error != ENOENT && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
    }
    const int error = move_name(temp, target, false);
    if (error != 0) return error;
    if (holds_file(target, file)) return 0;
    // What came under the temporary name between the check and the rename
    // leaves the target's name again.
    if (::rename(target.c_str(), temp.c_str()) != 0) ::unlink(target.c_str());
    return ENOENT;
}

}  // namespace

bool FIO_TEMP_OUTPUT::commit() {
    if (m_temp.empty() || m_done) return false;
    m_done = true;
    mode_t mode = 0;
    struct stat old_info {};
    // Only a regular file standing at the target passes its permission bits
    // on, never set-user-id, set-group-id or sticky: the output is a new
    // file, and a link or a device node is not what it replaces in kind.
    // Anything else gives a new file's mode.
    if (m_mode >= 0)
        mode = static_cast<mode_t>(m_mode);
    else if (m_mode == KEEP_MODE && ::lstat(m_target.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode))
        mode = old_info.st_mode & 0777;
    else
        mode = static_cast<mode_t>(new_file_mode());
    FIO_TEMP_BATCH* batch = FIO_TEMP_BATCH::current();
    collect_open_sources(m_sources);
    // The mode goes to the file through its descriptor, never by name.
    const auto give_mode = [&] { return ::fchmod(m_fd, mode) == 0 ? 0 : (errno != 0 ? errno : EIO); };
    int error = 0;
    if (batch != nullptr) {
        // What would make the moves fail is found now, while the writer can
        // still name its file.
        error = target_kind_error(m_target);
        if (error == 0) error = give_mode();
        if (error == 0 && !holds_file(m_temp, m_file)) error = ENOENT;
        close_descriptor();
        if (error == 0) {
            batch->take({m_target, m_temp, m_slot, m_file}, m_sources);
            m_slot = nullptr;
            return true;
        }
    } else if (!commit_check_passes(request_id(), m_sources)) {
        error = ESTALE;
    } else {
        error = target_kind_error(m_target);
        if (error == 0) error = give_mode();
        close_descriptor();
        if (error == 0) error = place(m_temp, m_target, m_file);
        if (error == 0)
            for (FIO_TEMP_BUILT_FROM* open = t_current_built_from; open != nullptr; open = open->m_outer)
                open->m_placed.push_back(m_target);
    }
    close_descriptor();
    if (error != 0) {
        m_error = error;
        remove_own(m_temp, m_file);
    }
    release_slot(m_slot);
    m_slot = nullptr;
    return error == 0;
}

unsigned FIO_TEMP_OUTPUT::new_file_mode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        unsigned mask = 0;
        for (const char c : line.substr(6)) {
            if (c >= '0' && c <= '7') mask = ((mask << 3) | static_cast<unsigned>(c - '0')) & 07777;
        }
        return 0666u & ~mask;
    }
    return 0644;
}

bool FIO_TEMP_OUTPUT::write_whole(const std::string& target_full_path, const void* data, size_t size, int mode) {
    FIO_TEMP_OUTPUT output(target_full_path, mode);
    if (output.temp_path().empty()) return false;
    const int fd = output.m_fd;
    const auto* bytes = static_cast<const unsigned char*>(data);
    bool ok = true;
    size_t done = 0;
    while (ok && done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    return ok && output.commit();
}

void FIO_TEMP_OUTPUT::remove_all_signal_safe() {
    const pid_t me = ::getpid();
    const int saved_errno = errno;
    for (SLOT_CHUNK* chunk = &g_first_chunk; chunk != nullptr; chunk = chunk->next.load(std::memory_order_acquire)) {
        const size_t used = chunk->used.load(std::memory_order_acquire);
        for (size_t i = 0; i < used && i < std::size(chunk->slots); ++i) {
            const FIO_TEMP_SLOT& slot = chunk->slots[i];
            if (slot.state.load(std::memory_order_acquire) == FIO_TEMP_SLOT::LIVE && slot.owner == me)
                ::unlink(slot.path);
        }
    }
    errno = saved_errno;
}

void FIO_TEMP_OUTPUT::install_interrupt_cleanup() {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        // A signal the program was started with ignored stays ignored.
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = interrupt_handler;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        ::sigaction(signal_number, &action, nullptr);
    }
}

void FIO_TEMP_OUTPUT::set_created_hook_for_tests(void (*hook)(const std::string&)) { g_created_hook = hook; }

void FIO_TEMP_OUTPUT::set_rename_hook_for_tests(int (*hook)(const std::string& from, const std::string& to,
                                                            bool exchange)) {
    g_rename_hook = hook;
}

// ---- FIO_TEMP_BATCH ---------------------------------------------------------

FIO_TEMP_BATCH::FIO_TEMP_BATCH()
    : m_outer(t_current_batch), m_request(m_outer != nullptr ? m_outer->m_request : new_request_id()) {
    t_current_batch = this;
}

FIO_TEMP_BATCH::~FIO_TEMP_BATCH() {
    discard();
    t_current_batch = m_outer;
}

FIO_TEMP_BATCH* FIO_TEMP_BATCH::current() { return t_current_batch; }

FIO_TEMP_BATCH_PAUSE::FIO_TEMP_BATCH_PAUSE() : m_paused(t_current_batch), m_paused_sources(t_current_built_from) {
    t_current_batch = nullptr;
    t_current_built_from = nullptr;
}

FIO_TEMP_BATCH_PAUSE::~FIO_TEMP_BATCH_PAUSE() {
    t_current_batch = m_paused;
    t_current_built_from = m_paused_sources;
}

FIO_TEMP_BUILT_FROM::FIO_TEMP_BUILT_FROM(FIO_TEMP_SOURCES sources)
    : m_outer(t_current_built_from), m_request(m_outer != nullptr ? m_outer->m_request : new_request_id()) {
    for (const auto& source : sources) add_unique(m_sources, source);
    t_current_built_from = this;
}

FIO_TEMP_BUILT_FROM::~FIO_TEMP_BUILT_FROM() { t_current_built_from = m_outer; }

bool FIO_TEMP_BATCH::holds(const std::string& target_full_path) const {
    for (const ENTRY& entry : m_entries)
        if (entry.target == target_full_path) return true;
    return false;
}

std::vector<std::string> FIO_TEMP_BATCH::targets() const {
    std::vector<std::string> list;
    for (const ENTRY& entry : m_entries) list.push_back(entry.target);
    return list;
}

void FIO_TEMP_BATCH::take(ENTRY entry, const FIO_TEMP_SOURCES& sources) {
    for (const auto& source : sources) add_unique(m_sources, source);
    for (ENTRY& held : m_entries) {
        if (held.target != entry.target) continue;
        // A later file for the same target replaces the earlier one, as a
        // second rename would.
        remove_own(held.temp, held.file);
        release_slot(held.slot);
        held.temp = std::move(entry.temp);
        held.slot = entry.slot;
        held.file = entry.file;
        return;
    }
    m_entries.push_back(std::move(entry));
}

void FIO_TEMP_BATCH::discard() {
    for (ENTRY& entry : m_entries) {
        remove_own(entry.temp, entry.file);
        release_slot(entry.slot);
    }
    m_entries.clear();
    m_after_commit.clear();
}

void FIO_TEMP_BATCH::after_commit(std::function<void()> action) { m_after_commit.push_back(std::move(action)); }

bool FIO_TEMP_BATCH::commit() {
    m_failed_target.clear();
    m_error = 0;
    if (m_outer != nullptr) {
        for (ENTRY& entry : m_entries) m_outer->take(std::move(entry), {});
        m_entries.clear();
        for (const auto& source : m_sources) add_unique(m_outer->m_sources, source);
        m_sources.clear();
        for (std::function<void()>& action : m_after_commit) m_outer->m_after_commit.push_back(std::move(action));
        m_after_commit.clear();
        return true;
    }
    auto fail = [this](std::string target, int error) {
        m_failed_target = std::move(target);
        m_error = error != 0 ? error : EIO;
        discard();
        return false;
    };
    // The request's inputs are checked before any file moves; the check
    // posts its own messages, so no target is named.
    if (!m_entries.empty() && !commit_check_passes(m_request, m_sources)) return fail({}, ESTALE);
    // A folder (or a FIFO, a device) that came into a target's place, or a
    // temporary name that no longer holds the file written there, stops
    // the batch before any file moves.
    for (const ENTRY& entry : m_entries) {
        if (const int kind = target_kind_error(entry.target)) return fail(entry.target, kind);
        if (!holds_file(entry.temp, entry.file)) return fail(entry.target, ENOENT);
    }

    // Each earlier file keeps a name until every file is in place, so that a
    // rename failing half-way can give the replaced targets their earlier
    // files back. The finished file and the earlier one swap names in one
    // step, which leaves the earlier file under the temporary name: nothing
    // new is made, and a target the process may not replace (another user's
    // name in a folder with the sticky bit) refuses the swap with both names
    // as they were. A file system without the swap gets a second (hard)
    // link to the earlier file instead, made only where the process may
    // remove it again. An earlier file that can have neither (the link
    // refused, as the kernel's protected_hardlinks does to a file of
    // another user's that the process may not write) could not come back:
    // such a file is replaced last, after every other file is in place, so
    // no failure can come after it; a second such file refuses the batch
    // before anything moves.
    enum class KEPT { NEW, SWAPPED, LINKED, LOST };
    struct MOVED {
        size_t index;
        KEPT kept;
        std::string link;
        FIO_TEMP_SLOT* link_slot;
        int link_error;  // why an earlier file could get no second name
        FIO_TEMP_FILE_ID earlier{};  // the earlier file at the target, when it was kept
    };
    const auto drop_link = [](MOVED& step) {
        if (step.link_slot == nullptr) return;
        ::unlink(step.link.c_str());
        release_slot(step.link_slot);
        step.link_slot = nullptr;
        step.kept = KEPT::LOST;
    };
    const auto keep_by_link = [](MOVED& step, const std::string& target, const struct stat& earlier) {
        const FIO_PATH path(target);
        step.kept = KEPT::LOST;
        step.link_error = EPERM;
        if (!may_remove_name(folder_of(path), earlier)) return;
        step.link = make_beside(folder_of(path), path.filename(), step.link_slot, step.link_error, &link_to,
                                const_cast<char*>(target.c_str()));
        if (step.link_slot != nullptr) step.kept = KEPT::LINKED;
    };
    std::vector<MOVED> plan;
    plan.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) plan.push_back({i, KEPT::NEW, {}, nullptr, 0});
    if (m_entries.size() > 1) {
        // Found before the first rename: which earlier files only a second
        // link could keep, and whether they can have one.
        std::vector<std::pair<std::string, bool>> swaps;  // folder, whether its file system swaps
        for (MOVED& step : plan) {
            const ENTRY& entry = m_entries[step.index];
            struct stat earlier {};
            if (::lstat(entry.target.c_str(), &earlier) != 0) continue;
            step.kept = KEPT::SWAPPED;
            const std::string folder = folder_of(FIO_PATH(entry.target));
            auto known = std::find_if(swaps.begin(), swaps.end(), [&](const auto& f) { return f.first == folder; });
            if (known == swaps.end()) known = swaps.insert(swaps.end(), {folder, swaps_names(folder, entry.temp)});
            if (!known->second) keep_by_link(step, entry.target, earlier);
        }
        const auto lost = [](const MOVED& step) { return step.kept == KEPT::LOST; };
        if (std::count_if(plan.begin(), plan.end(), lost) > 1) {
            const MOVED& first = *std::find_if(plan.begin(), plan.end(), lost);
            std::string failed = m_entries[first.index].target;
            const int error = first.link_error;
            for (MOVED& step : plan) drop_link(step);
            return fail(std::move(failed), error);
        }
        std::stable_partition(plan.begin(), plan.end(), [&](const MOVED& step) { return !lost(step); });
    }

    size_t n_moved = 0;
    for (; n_moved < plan.size(); ++n_moved) {
        MOVED& step = plan[n_moved];
        const ENTRY& entry = m_entries[step.index];
        const bool last = n_moved + 1 == plan.size();
        struct stat earlier {};
        int error = 0;
        // Each move is of the file written only (checked again just before
        // and just after it): what another user of the folder put under a
        // temporary name is never placed.
        bool renamed = false;  // a plain rename that may have moved what is not the file
        if (!holds_file(entry.temp, entry.file)) {
            error = ENOENT;
        } else if (::lstat(entry.target.c_str(), &earlier) != 0) {
            drop_link(step);
            step.kept = KEPT::NEW;
            error = move_name(entry.temp, entry.target, false);
            renamed = error == 0;
        } else if (step.kept == KEPT::LINKED) {
            step.earlier = {static_cast<uint64_t>(earlier.st_dev), static_cast<uint64_t>(earlier.st_ino)};
            error = move_name(entry.temp, entry.target, false);
            renamed = error == 0;
        } else {
            step.kept = KEPT::SWAPPED;
            step.earlier = {static_cast<uint64_t>(earlier.st_dev), static_cast<uint64_t>(earlier.st_ino)};
            error = move_name(entry.temp, entry.target, true);
            const int kind = error == 0 ? target_kind_error(entry.temp) : 0;
            if (error == 0 && (kind != 0 || !holds_file(entry.target, entry.file))) {
                // A folder took the target's place since the check, or
                // something else the temporary name's: it goes back, and
                // the batch stops as it would have there.
                (void)move_name(entry.temp, entry.target, true);
                error = kind != 0 ? kind : ENOENT;
            } else if (error == ENOENT) {
                // The earlier file went meanwhile: the target is new.
                step.kept = KEPT::NEW;
                error = move_name(entry.temp, entry.target, false);
                renamed = error == 0;
            } else if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
                keep_by_link(step, entry.target, earlier);
                // An earlier file that could not come back is replaced only
                // where nothing can fail after it.
                if (step.kept == KEPT::LOST && !last) {
                    error = step.link_error != 0 ? step.link_error : EPERM;
                } else {
                    error = move_name(entry.temp, entry.target, false);
                    renamed = error == 0;
                }
            }
        }
        if (renamed && !holds_file(entry.target, entry.file)) {
            // Something came under the temporary name between the check and
            // the rename: it leaves the target's name, and the earlier file
            // (when a second link kept it) takes it back.
            if (::rename(entry.target.c_str(), entry.temp.c_str()) != 0) ::unlink(entry.target.c_str());
            if (step.kept == KEPT::LINKED) {
                ::rename(step.link.c_str(), entry.target.c_str());
                release_slot(step.link_slot);
                step.link_slot = nullptr;
            }
            step.kept = KEPT::LOST;
            error = ENOENT;
        }
        if (error != 0) {
            // Copied first: the entries are rearranged below.
            std::string failed = entry.target;
            if (step.kept == KEPT::LINKED) drop_link(step);
            for (size_t k = n_moved; k-- > 0;) {
                MOVED& done = plan[k];
                const ENTRY& moved = m_entries[done.index];
                // Only the earlier file itself comes back, and only the file
                // written goes: what another user put under a name meanwhile
                // is not moved to the target.
                if (done.kept == KEPT::SWAPPED) {
                    if (is_file(moved.temp, done.earlier)) ::rename(moved.temp.c_str(), moved.target.c_str());
                } else if (done.kept == KEPT::LINKED) {
                    if (is_file(done.link, done.earlier)) ::rename(done.link.c_str(), moved.target.c_str());
                    release_slot(done.link_slot);
                } else if (done.kept == KEPT::NEW) {
                    remove_own(moved.target, moved.file);
                }
            }
            for (size_t k = n_moved + 1; k < plan.size(); ++k) drop_link(plan[k]);
            // The files moved are gone from their temporary names; the rest
            // are removed by fail().
            std::vector<bool> gone(m_entries.size(), false);
            for (size_t k = 0; k < n_moved; ++k) gone[plan[k].index] = true;
            std::vector<ENTRY> left;
            for (size_t k = 0; k < m_entries.size(); ++k) {
                if (gone[k])
                    release_slot(m_entries[k].slot);
                else
                    left.push_back(std::move(m_entries[k]));
            }
            m_entries = std::move(left);
            return fail(std::move(failed), error);
        }
    }
    for (MOVED& step : plan) {
        ENTRY& entry = m_entries[step.index];
        if (step.kept == KEPT::SWAPPED) ::unlink(entry.temp.c_str());
        release_slot(entry.slot);
        if (step.kept == KEPT::LINKED) drop_link(step);
    }
    m_entries.clear();
    // What waited for the files to be in place (the request's receipts).
    std::vector<std::function<void()>> actions;
    actions.swap(m_after_commit);
    for (const std::function<void()>& action : actions) action();
    return true;
}
