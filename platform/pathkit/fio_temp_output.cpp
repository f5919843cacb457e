// pathkit: FIO_TEMP_OUTPUT, a temporary file beside the target renamed over
// it only when the writer commits, and FIO_TEMP_BATCH, the files of one
// request renamed together (see fio_temp_output.h).
#include "pathkit/fio_temp_output.h"
#include "pathkit/fio_temp_copy.h"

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
#include "basekit/no_cancel.h"
#include "basekit/side_folder.h"
#include "noticer/noticer_exit_cleanup.h"
#include "pathkit/pathkit.h"

// The output folder, opened once (O_PATH: a folder the process may write
// and search but not list serves too). Every name of an output is created,
// looked at, renamed and removed relative to it, so a folder renamed away
// and replaced (by a link elsewhere) after the output was made changes
// nothing: the file lands in the folder the name had when it was opened.
struct FIO_TEMP_FOLDER {
    int fd = -1;
    std::string path;  // as the writer named it, ending with '/': for hooks
    FIO_TEMP_FOLDER() = default;
    FIO_TEMP_FOLDER(const FIO_TEMP_FOLDER&) = delete;
    FIO_TEMP_FOLDER& operator=(const FIO_TEMP_FOLDER&) = delete;
    ~FIO_TEMP_FOLDER() { bk_close_fd(fd); }
};

// One entry of the table of temporary files: the folder and the name are
// written before the state says "live", and the file is created only after
// that, so a signal handler that reads live entries finds every file that
// may exist. The folder's descriptor stays open while the entry is live.
struct FIO_TEMP_SLOT {
    static constexpr int FREE = 0;
    static constexpr int CLAIMED = 1;  // being written; not read
    static constexpr int LIVE = 2;
    std::atomic<int> state{FREE};
    pid_t owner = 0;  // the process that made the file
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};

namespace {

// The table: a first chunk in static storage, more chunks linked on when it
// is full. Chunks are never freed, so a handler can walk them at any time.
// `used` is one past the highest slot ever claimed: the walk stops there,
// so the exit of a run that made one file reads one slot, not every
// never-touched slot of the chunk.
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

FIO_TEMP_SLOT* claim_slot(int folder, const std::string& name) {
    if (name.size() > NAME_MAX) return nullptr;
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
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.folder = folder;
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

// A new name ".<name>.<random>.tmp" in `folder`, entered in the table, and
// the file `make` puts there (make answers 0 or an errno; EEXIST tries
// another name). 0 with `slot`, `made_name` (and `made_path`, the folder's
// path and the name, when not null) set, or the errno when none could be
// made. Everything is allocated before the file is made: a failed
// allocation, or a cancel at the creation, leaves no file and no entry.
int make_beside(const FIO_TEMP_FOLDER& folder, const std::string& name, FIO_TEMP_SLOT*& slot,
                int (*make)(int folder, const char* name, void* arg), void* arg, std::string& made_name,
                std::string* made_path) {
    slot = nullptr;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        std::string random;
        random_name_part(random, 16);
        std::string candidate = "." + name + "." + random + ".tmp";
        std::string path = made_path != nullptr ? folder.path + candidate : std::string();
        FIO_TEMP_SLOT* claimed = claim_slot(folder.fd, candidate);
        if (claimed == nullptr) return ENAMETOOLONG;
        try {
            error = make(folder.fd, candidate.c_str(), arg);
        } catch (...) {  // a cancel at the creation: no file was made
            release_slot(claimed);
            throw;
        }
        if (error == 0) {
            slot = claimed;
            made_name.swap(candidate);
            if (made_path != nullptr) made_path->swap(path);
            return 0;
        }
        release_slot(claimed);
    }
    return error;
}

// Creates the file exclusively (never through a link); `kept`, when not
// null, receives its descriptor, else it is closed.
int create_private_file(int folder, const char* name, void* kept) {
    int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno != 0 ? errno : EIO;
    // The creation mask may have taken bits of 0600 off.
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    if (kept != nullptr)
        *static_cast<int*>(kept) = fd;
    else
        bk_close_fd(fd);
    return 0;
}

// A second name, in the same folder, of the file named `existing` there.
int link_to(int folder, const char* name, void* existing) {
    return ::linkat(folder, static_cast<const char*>(existing), folder, name, 0) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

bool stat_name(const FIO_TEMP_FOLDER& folder, const std::string& name, struct stat& info) {
    return ::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Why nothing may replace what stands at `name`: 0 for nothing there, a
// regular file or a symbolic link (the link itself is replaced); EISDIR
// for a folder; EINVAL for a FIFO, a device or a socket, which a program
// writing to them expects to stay what they are.
int target_kind_error(const FIO_TEMP_FOLDER& folder, const std::string& name) {
    struct stat info {};
    if (!stat_name(folder, name, info) || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return 0;
    return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
}

bool same_id(const struct stat& info, const FIO_TEMP_FILE_ID& file) {
    return static_cast<uint64_t>(info.st_dev) == file.dev && static_cast<uint64_t>(info.st_ino) == file.ino;
}

FIO_TEMP_FILE_ID id_of(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Whether `name` names `file` (device and inode) itself, of whatever kind.
bool is_file(const FIO_TEMP_FOLDER& folder, const std::string& name, const FIO_TEMP_FILE_ID& file) {
    struct stat info {};
    return stat_name(folder, name, info) && same_id(info, file);
}

// Whether `name` names the regular file `file`: the file this process
// created and wrote, not whatever another user of the folder may have put
// under its name since.
bool holds_file(const FIO_TEMP_FOLDER& folder, const std::string& name, const FIO_TEMP_FILE_ID& file) {
    struct stat info {};
    return stat_name(folder, name, info) && S_ISREG(info.st_mode) && same_id(info, file);
}

// Removes `name` when it still names `file`; another thing under the name
// is not this process's to remove.
void remove_own(const FIO_TEMP_FOLDER& folder, const std::string& name, const FIO_TEMP_FILE_ID& file) {
    if (holds_file(folder, name, file)) ::unlinkat(folder.fd, name.c_str(), 0);
}

std::string folder_of(const FIO_PATH& target) {
    std::string folder = target.full_directory();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Whether this process may remove a name of the file `file` describes from
// `folder`: in a folder with the sticky bit only the file's owner or the
// folder's may (a privileged process may too, which is not counted on).
bool may_remove_name(const FIO_TEMP_FOLDER& folder, const struct stat& file) {
    struct stat info {};
    if (::fstat(folder.fd, &info) != 0) return false;
    if ((info.st_mode & S_ISVTX) == 0) return true;
    const uid_t me = ::geteuid();
    return file.st_uid == me || info.st_uid == me;
}

void (*g_created_hook)(const std::string&) = nullptr;
int (*g_rename_hook)(const std::string&, const std::string&, bool) = nullptr;

// Renames `from` over `to` in `folder`, or with `exchange` swaps the two
// names' files in one step (both must exist). 0, or the errno of the
// failure.
int move_name(const FIO_TEMP_FOLDER& folder, const std::string& from, const std::string& to, bool exchange) {
    if (g_rename_hook != nullptr) {
        const int refused = g_rename_hook(folder.path + from, folder.path + to, exchange);
        if (refused != 0) return refused;
    }
    errno = 0;
    const int result = ::renameat2(folder.fd, from.c_str(), folder.fd, to.c_str(), exchange ? RENAME_EXCHANGE : 0);
    return result == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// A rename that is not a commit's own move (a move taken back), untouched
// by the test hook.
void rename_back(const FIO_TEMP_FOLDER& folder, const std::string& from, const std::string& to) {
    (void)::renameat(folder.fd, from.c_str(), folder.fd, to.c_str());
}

// Whether the file system of `folder` swaps two names in one step: asked
// of `own` (a file of this process's there) and a new file beside it,
// swapped and swapped back, so no name but the new one's is touched. A
// probe that cannot be made counts as a yes: the swap itself then tells.
bool swaps_names(const FIO_TEMP_FOLDER& folder, const std::string& own) {
    FIO_TEMP_SLOT* slot = nullptr;
    std::string probe;
    if (make_beside(folder, "swap", slot, &create_private_file, nullptr, probe, nullptr) != 0) return true;
    const int error = move_name(folder, probe, own, true);
    // Swapped back; should that fail, the file's bytes (now under the
    // probe's name) take their own name again.
    if (error == 0 && move_name(folder, probe, own, true) != 0) rename_back(folder, probe, own);
    ::unlinkat(folder.fd, probe.c_str(), 0);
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
    m_name = m_target.empty() ? std::string() : target.filename();
    if (m_name.empty() || m_name.find('\0') != std::string::npos) {
        m_error = EINVAL;
        return;
    }
    // Everything the output needs memory for is had before its file is
    // made: a failed allocation leaves nothing behind.
    collect_open_sources(m_sources);
    char proc_name[40];
    m_write_path.reserve(sizeof proc_name);
    m_folder = folder_for(folder_of(target), m_error);
    if (!m_folder) return;
    std::string temp_name;
    std::string temp_path;
    m_error = make_beside(*m_folder, m_name, m_slot, &create_private_file, &m_fd, temp_name, &temp_path);
    if (m_error != 0) return;
    // From here on nothing allocates.
    m_temp_name.swap(temp_name);
    m_temp.swap(temp_path);
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        const int error = errno != 0 ? errno : EIO;
        ::unlinkat(m_folder->fd, m_temp_name.c_str(), 0);  // made exclusively just now
        remove_file();
        m_error = error;
        return;
    }
    m_file = id_of(info);
    // The name a writer that takes names opens, when this process has one
    // for its descriptors (/proc mounted) that leads to the file.
    std::snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", m_fd);
    struct stat via {};
    if (::stat(proc_name, &via) == 0 && same_id(via, m_file)) m_write_path.assign(proc_name);
    if (g_created_hook != nullptr) {
        try {
            g_created_hook(m_temp);
        } catch (...) {
            remove_file();
            throw;
        }
    }
}

FIO_TEMP_OUTPUT::~FIO_TEMP_OUTPUT() {
    if (!m_done) remove_file();
}

void FIO_TEMP_OUTPUT::remove_file() {
    // A cancel held off: a destructor must not end at a cancellation point.
    const BK_NO_CANCEL hold;
    bk_close_fd(m_fd);
    m_write_path.clear();
    if (m_slot == nullptr) return;
    remove_own(*m_folder, m_temp_name, m_file);
    release_slot(m_slot);
    m_slot = nullptr;
    m_temp.clear();
}

std::FILE* FIO_TEMP_OUTPUT::open_stream() const {
    if (m_fd < 0) {
        errno = EBADF;
        return nullptr;
    }
    int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    std::FILE* file = ::fdopen(copy, "wb");
    if (file == nullptr) {
        const int error = errno;
        bk_close_fd(copy);
        errno = error;
    }
    return file;
}

std::string FIO_TEMP_OUTPUT::write_path_missing() const {
    if (m_fd < 0 || !m_write_path.empty()) return {};
    return "The process has no name that opens the file it is writing: /proc is not mounted.";
}

std::shared_ptr<FIO_TEMP_FOLDER> FIO_TEMP_OUTPUT::folder_for(const std::string& path, int& error) {
    FIO_TEMP_BATCH* batch = outermost_batch();
    if (batch != nullptr) {
        for (const auto& folder : batch->m_folders)
            if (folder->path == path) return folder;
        batch->m_folders.reserve(batch->m_folders.size() + 1);
    }
    auto folder = std::make_shared<FIO_TEMP_FOLDER>();
    folder->path = path;
    folder->fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder->fd < 0) {
        error = errno != 0 ? errno : EIO;
        return nullptr;
    }
    if (batch != nullptr) batch->m_folders.push_back(folder);
    return folder;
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

// Moves the file `file`, written under `temp`, over `target` (names in
// `folder`): 0, or the errno of the failure with `target` as it was. The
// name is checked to hold the file just before the move, and the target
// just after it: a link, a folder or another file put under the temporary
// name by another user of the folder is never placed (ENOENT). An earlier
// target swaps names with the file in one step, so a wrong move can be
// swapped back; where the file system cannot swap, the file is renamed
// over it.
int place(const FIO_TEMP_FOLDER& folder, const std::string& temp, const std::string& target,
          const FIO_TEMP_FILE_ID& file) {
    if (!holds_file(folder, temp, file)) return ENOENT;
    struct stat earlier {};
    if (stat_name(folder, target, earlier)) {
        int error = move_name(folder, temp, target, true);
        if (error == 0) {
            const int kind = target_kind_error(folder, temp);
            if (kind != 0 || !holds_file(folder, target, file)) {
                (void)move_name(folder, temp, target, true);
                return kind != 0 ? kind : ENOENT;
            }
            ::unlinkat(folder.fd, temp.c_str(), 0);  // the earlier file, now under the temporary name
            return 0;
        }
        if (error != ENOENT && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
    }
    const int error = move_name(folder, temp, target, false);
    if (error != 0) return error;
    if (holds_file(folder, target, file)) return 0;
    // What came under the temporary name between the check and the rename
    // leaves the target's name again.
    if (::renameat(folder.fd, target.c_str(), folder.fd, temp.c_str()) != 0)
        ::unlinkat(folder.fd, target.c_str(), 0);
    return ENOENT;
}

}  // namespace

// Every step that can fail, allocate or be cancelled comes before the
// output lets go of its file: until the end the destructor (which a cancel
// or a throw runs) finds the file and removes it. The close, the rename and
// the state change after it run with a cancel held off.
bool FIO_TEMP_OUTPUT::commit() {
    if (m_temp.empty() || m_done) return false;
    const FIO_TEMP_FOLDER& folder = *m_folder;
    mode_t mode = 0;
    struct stat old_info {};
    // Only a regular file standing at the target passes its permission bits
    // on, never set-user-id, set-group-id or sticky: the output is a new
    // file, and a link or a device node is not what it replaces in kind.
    // Anything else gives a new file's mode.
    if (m_mode >= 0)
        mode = static_cast<mode_t>(m_mode);
    else if (m_mode == KEEP_MODE && stat_name(folder, m_name, old_info) && S_ISREG(old_info.st_mode))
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
        error = target_kind_error(folder, m_name);
        if (error == 0) error = give_mode();
        if (error == 0 && !holds_file(folder, m_temp_name, m_file)) error = ENOENT;
        if (error == 0) {
            FIO_TEMP_BATCH::ENTRY entry{m_target, m_name, m_temp_name, m_slot, m_file, m_folder};
            batch->make_room(m_sources);
            const BK_NO_CANCEL hold;
            bk_close_fd(m_fd);
            m_write_path.clear();
            batch->take(std::move(entry));
            m_slot = nullptr;
            m_done = true;
            return true;
        }
    } else if (!commit_check_passes(request_id(), m_sources)) {
        error = ESTALE;
    } else {
        error = target_kind_error(folder, m_name);
        if (error == 0) error = give_mode();
        // The names of what a step placed, copied before the file moves.
        std::vector<std::string> placed;
        if (error == 0) {
            for (FIO_TEMP_BUILT_FROM* open = t_current_built_from; open != nullptr; open = open->m_outer) {
                open->m_placed.reserve(open->m_placed.size() + 1);
                placed.push_back(m_target);
            }
        }
        const BK_NO_CANCEL hold;
        bk_close_fd(m_fd);
        m_write_path.clear();
        if (error == 0) error = place(folder, m_temp_name, m_name, m_file);
        if (error == 0) {
            size_t i = 0;
            for (FIO_TEMP_BUILT_FROM* open = t_current_built_from; open != nullptr; open = open->m_outer)
                open->m_placed.push_back(std::move(placed[i++]));
        }
    }
    const BK_NO_CANCEL hold;
    bk_close_fd(m_fd);
    m_write_path.clear();
    if (error != 0) {
        m_error = error;
        remove_own(folder, m_temp_name, m_file);
    }
    release_slot(m_slot);
    m_slot = nullptr;
    m_done = true;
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

namespace {

// Writes all of `size` bytes to `fd`; false on the first failure.
bool write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool FIO_TEMP_OUTPUT::write_whole(const std::string& target_full_path, const void* data, size_t size, int mode) {
    FIO_TEMP_OUTPUT output(target_full_path, mode);
    if (output.temp_path().empty()) return false;
    const bool ok = write_all(output.m_fd, data, size);
    return ::fsync(output.m_fd) == 0 && ok && output.commit();
}

bool fio_temp_copy_from(const FIO_TEMP_OUTPUT& output, const std::string& source) {
    if (output.fd() < 0) return false;
    const BK_FD in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    return fio_temp_copy_from(output, in.get());
}

bool fio_temp_copy_from(const FIO_TEMP_OUTPUT& output, int source_fd) {
    if (output.fd() < 0 || source_fd < 0) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(source_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_all(output.fd(), buffer, static_cast<size_t>(n))) return false;
    }
}

void FIO_TEMP_OUTPUT::remove_all_signal_safe() {
    // The requests' side folders go with the temporary outputs.
    GEN_SIDE_FOLDER::remove_all_signal_safe();
    const pid_t me = ::getpid();
    const int saved_errno = errno;
    for (SLOT_CHUNK* chunk = &g_first_chunk; chunk != nullptr; chunk = chunk->next.load(std::memory_order_acquire)) {
        const size_t used = chunk->used.load(std::memory_order_acquire);
        for (size_t i = 0; i < used && i < std::size(chunk->slots); ++i) {
            const FIO_TEMP_SLOT& slot = chunk->slots[i];
            if (slot.state.load(std::memory_order_acquire) == FIO_TEMP_SLOT::LIVE && slot.owner == me)
                ::unlinkat(slot.folder, slot.name, 0);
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
    // A destructor must not end at a cancellation point.
    const BK_NO_CANCEL hold;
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

void FIO_TEMP_BATCH::make_room(const FIO_TEMP_SOURCES& sources) {
    for (const auto& source : sources) add_unique(m_sources, source);
    m_entries.reserve(m_entries.size() + 1);
}

void FIO_TEMP_BATCH::take(ENTRY&& entry) noexcept {
    for (ENTRY& held : m_entries) {
        if (held.target != entry.target) continue;
        // A later file for the same target replaces the earlier one, as a
        // second rename would.
        remove_own(*held.folder, held.temp_name, held.file);
        release_slot(held.slot);
        held = std::move(entry);
        return;
    }
    m_entries.push_back(std::move(entry));
}

void FIO_TEMP_BATCH::discard() {
    for (ENTRY& entry : m_entries) {
        remove_own(*entry.folder, entry.temp_name, entry.file);
        release_slot(entry.slot);
        entry.slot = nullptr;
    }
    m_entries.clear();
    m_after_commit.clear();
}

void FIO_TEMP_BATCH::after_commit(std::function<void()> action) { m_after_commit.push_back(std::move(action)); }

bool FIO_TEMP_BATCH::commit() {
    m_failed_target.clear();
    m_error = 0;
    if (m_outer != nullptr) {
        // Room first, so the files change hands whole or not at all.
        for (const auto& source : m_sources) add_unique(m_outer->m_sources, source);
        m_outer->m_entries.reserve(m_outer->m_entries.size() + m_entries.size());
        m_outer->m_after_commit.reserve(m_outer->m_after_commit.size() + m_after_commit.size());
        for (ENTRY& entry : m_entries) m_outer->take(std::move(entry));
        m_entries.clear();
        m_sources.clear();
        for (std::function<void()>& action : m_after_commit) m_outer->m_after_commit.push_back(std::move(action));
        m_after_commit.clear();
        return true;
    }
    // `target` is a copy: the entries it may come from go first.
    auto fail = [this](std::string target, int error) {
        discard();
        m_error = error != 0 ? error : EIO;
        m_failed_target.swap(target);
        return false;
    };
    // The request's inputs are checked before any file moves; the check
    // posts its own messages, so no target is named.
    if (!m_entries.empty() && !commit_check_passes(m_request, m_sources)) return fail({}, ESTALE);
    // A folder (or a FIFO, a device) that came into a target's place, or a
    // temporary name that no longer holds the file written there, stops
    // the batch before any file moves.
    for (const ENTRY& entry : m_entries) {
        if (const int kind = target_kind_error(*entry.folder, entry.name)) return fail(entry.target, kind);
        if (!holds_file(*entry.folder, entry.temp_name, entry.file)) return fail(entry.target, ENOENT);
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
        std::string link;  // the second name's, in the entry's folder
        FIO_TEMP_SLOT* link_slot;
        int link_error;  // why an earlier file could get no second name
        FIO_TEMP_FILE_ID earlier{};  // the earlier file at the target, when it was kept
    };
    std::vector<MOVED> plan;
    const auto drop_link = [this](MOVED& step) {
        if (step.link_slot == nullptr) return;
        ::unlinkat(m_entries[step.index].folder->fd, step.link.c_str(), 0);
        release_slot(step.link_slot);
        step.link_slot = nullptr;
        step.kept = KEPT::LOST;
    };
    const auto keep_by_link = [](MOVED& step, const ENTRY& entry, const struct stat& earlier) {
        step.kept = KEPT::LOST;
        step.link_error = EPERM;
        if (!may_remove_name(*entry.folder, earlier)) return;
        step.link_error = make_beside(*entry.folder, entry.name, step.link_slot, &link_to,
                                      const_cast<char*>(entry.name.c_str()), step.link, nullptr);
        if (step.link_slot != nullptr) step.kept = KEPT::LINKED;
    };
    // Gives every target replaced before the step `failing` its earlier
    // file back, drops the second links, and leaves in the batch the files
    // not moved. Allocates nothing: it also serves a commit that throws.
    const auto roll_back = [&](size_t failing) {
        for (size_t k = failing; k-- > 0;) {
            MOVED& done = plan[k];
            ENTRY& moved = m_entries[done.index];
            const FIO_TEMP_FOLDER& folder = *moved.folder;
            // Only the earlier file itself comes back, and only the file
            // written goes: what another user put under a name meanwhile
            // is not moved to the target.
            if (done.kept == KEPT::SWAPPED) {
                if (is_file(folder, moved.temp_name, done.earlier)) rename_back(folder, moved.temp_name, moved.name);
            } else if (done.kept == KEPT::LINKED) {
                if (is_file(folder, done.link, done.earlier)) rename_back(folder, done.link, moved.name);
                release_slot(done.link_slot);
                done.link_slot = nullptr;
            } else if (done.kept == KEPT::NEW) {
                remove_own(folder, moved.name, moved.file);
            }
            // Gone from its temporary name.
            release_slot(moved.slot);
            moved.slot = nullptr;
            moved.moved = true;
        }
        for (size_t k = failing; k < plan.size(); ++k) drop_link(plan[k]);
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const ENTRY& e) { return e.moved; }),
                        m_entries.end());
    };
    plan.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) plan.push_back({i, KEPT::NEW, {}, nullptr, 0});
    size_t n_moved = 0;
    std::string failed_target;
    int failed_error = 0;
    try {
        if (m_entries.size() > 1) {
            // Found before the first rename: which earlier files only a
            // second link could keep, and whether they can have one.
            std::vector<std::pair<const FIO_TEMP_FOLDER*, bool>> swaps;  // folder, whether its file system swaps
            for (MOVED& step : plan) {
                const ENTRY& entry = m_entries[step.index];
                struct stat earlier {};
                if (!stat_name(*entry.folder, entry.name, earlier)) continue;
                step.kept = KEPT::SWAPPED;
                const FIO_TEMP_FOLDER* folder = entry.folder.get();
                auto known = std::find_if(swaps.begin(), swaps.end(), [&](const auto& f) { return f.first == folder; });
                if (known == swaps.end())
                    known = swaps.insert(swaps.end(), {folder, swaps_names(*folder, entry.temp_name)});
                if (!known->second) keep_by_link(step, entry, earlier);
            }
            const auto lost = [](const MOVED& step) { return step.kept == KEPT::LOST; };
            if (std::count_if(plan.begin(), plan.end(), lost) > 1) {
                const MOVED& first = *std::find_if(plan.begin(), plan.end(), lost);
                failed_target = m_entries[first.index].target;
                failed_error = first.link_error != 0 ? first.link_error : EPERM;
                roll_back(0);
            } else {
                std::stable_partition(plan.begin(), plan.end(), [&](const MOVED& step) { return !lost(step); });
            }
        }

        // The moves are all or nothing: a cancel waits for their end.
        const BK_NO_CANCEL hold;
        for (; failed_error == 0 && n_moved < plan.size(); ++n_moved) {
            MOVED& step = plan[n_moved];
            const ENTRY& entry = m_entries[step.index];
            const FIO_TEMP_FOLDER& folder = *entry.folder;
            const bool last = n_moved + 1 == plan.size();
            struct stat earlier {};
            int error = 0;
            // Each move is of the file written only (checked again just
            // before and just after it): what another user of the folder put
            // under a temporary name is never placed.
            bool renamed = false;  // a plain rename that may have moved what is not the file
            if (!holds_file(folder, entry.temp_name, entry.file)) {
                error = ENOENT;
            } else if (!stat_name(folder, entry.name, earlier)) {
                drop_link(step);
                step.kept = KEPT::NEW;
                error = move_name(folder, entry.temp_name, entry.name, false);
                renamed = error == 0;
            } else if (step.kept == KEPT::LINKED) {
                step.earlier = id_of(earlier);
                error = move_name(folder, entry.temp_name, entry.name, false);
                renamed = error == 0;
            } else {
                step.kept = KEPT::SWAPPED;
                step.earlier = id_of(earlier);
                error = move_name(folder, entry.temp_name, entry.name, true);
                const int kind = error == 0 ? target_kind_error(folder, entry.temp_name) : 0;
                if (error == 0 && (kind != 0 || !holds_file(folder, entry.name, entry.file))) {
                    // A folder took the target's place since the check, or
                    // something else the temporary name's: it goes back, and
                    // the batch stops as it would have there.
                    (void)move_name(folder, entry.temp_name, entry.name, true);
                    error = kind != 0 ? kind : ENOENT;
                } else if (error == ENOENT) {
                    // The earlier file went meanwhile: the target is new.
                    step.kept = KEPT::NEW;
                    error = move_name(folder, entry.temp_name, entry.name, false);
                    renamed = error == 0;
                } else if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
                    keep_by_link(step, entry, earlier);
                    // An earlier file that could not come back is replaced
                    // only where nothing can fail after it.
                    if (step.kept == KEPT::LOST && !last) {
                        error = step.link_error != 0 ? step.link_error : EPERM;
                    } else {
                        error = move_name(folder, entry.temp_name, entry.name, false);
                        renamed = error == 0;
                    }
                }
            }
            if (renamed && !holds_file(folder, entry.name, entry.file)) {
                // Something came under the temporary name between the check
                // and the rename: it leaves the target's name, and the
                // earlier file (when a second link kept it) takes it back.
                if (::renameat(folder.fd, entry.name.c_str(), folder.fd, entry.temp_name.c_str()) != 0)
                    ::unlinkat(folder.fd, entry.name.c_str(), 0);
                if (step.kept == KEPT::LINKED) {
                    rename_back(folder, step.link, entry.name);
                    release_slot(step.link_slot);
                    step.link_slot = nullptr;
                }
                step.kept = KEPT::LOST;
                error = ENOENT;
            }
            if (error != 0) {
                // Copied first: the entries are rearranged by the roll-back.
                failed_target = entry.target;
                failed_error = error;
                roll_back(n_moved);
                break;
            }
        }
    } catch (...) {
        // A failed allocation (or a cancel while the plan was made): every
        // target as it was, the batch's files removed.
        roll_back(n_moved);
        discard();
        throw;
    }
    if (failed_error != 0) return fail(std::move(failed_target), failed_error);
    for (MOVED& step : plan) {
        ENTRY& entry = m_entries[step.index];
        if (step.kept == KEPT::SWAPPED) ::unlinkat(entry.folder->fd, entry.temp_name.c_str(), 0);
        release_slot(entry.slot);
        entry.slot = nullptr;
        if (step.kept == KEPT::LINKED) drop_link(step);
    }
    m_entries.clear();
    // What waited for the files to be in place (the request's receipts).
    std::vector<std::function<void()>> actions;
    actions.swap(m_after_commit);
    for (const std::function<void()>& action : actions) action();
    return true;
}
