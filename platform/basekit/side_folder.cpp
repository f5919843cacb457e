// basekit: a request's private folder for its side files (side_folder.h).
#include "basekit/side_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <string_view>

#include "basekit/basekit.h"
#include "basekit/no_cancel.h"

namespace {

// ---- The process's table of folders, for ends that run no destructor ------

struct SIDE_SLOT {
    static constexpr int FREE = 0;
    static constexpr int CLAIMED = 1;  // being filled or emptied; not read
    static constexpr int LIVE = 2;
    std::atomic<int> state{FREE};
    pid_t owner = 0;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    char path[PATH_MAX] = {};
};

// A request holds one folder at a time per thread: 64 cover every thread a
// conversion runs. A folder that finds no slot works all the same; only an
// end without destructors leaves it.
constinit SIDE_SLOT g_side_slots[64];

int claim_slot(const std::string& path, int fd, const struct stat& info) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < static_cast<int>(std::size(g_side_slots)); ++i) {
        SIDE_SLOT& slot = g_side_slots[i];
        int expected = SIDE_SLOT::FREE;
        if (!slot.state.compare_exchange_strong(expected, SIDE_SLOT::CLAIMED, std::memory_order_acq_rel)) continue;
        slot.owner = ::getpid();
        slot.fd = fd;
        slot.dev = info.st_dev;
        slot.ino = info.st_ino;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(SIDE_SLOT::LIVE, std::memory_order_release);
        return i;
    }
    return -1;
}

// ---- Removal through descriptors (async-signal-safe) ----------------------

struct DIRENT64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

bool is_dot(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// Empties the folder open as `dir`: files and links removed as the entries
// they are, sub-folders (up to `depth` levels) emptied through their own
// descriptors and removed. Walks again from the start until a walk finds
// nothing left or removes nothing. Only open, getdents64, lseek, unlinkat
// and close: safe in a signal handler.
void empty_folder_at(int dir, int depth) {
    alignas(8) char buffer[2048];
    for (int pass = 0; pass < 1024; ++pass) {
        if (::lseek(dir, 0, SEEK_SET) != 0) return;
        bool found = false;
        bool removed = false;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const DIRENT64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (is_dot(name)) continue;
                found = true;
                if (::unlinkat(dir, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (errno != EISDIR || depth <= 0) continue;
                const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    empty_folder_at(sub, depth - 1);
                    ::close(sub);
                }
                if (::unlinkat(dir, name, AT_REMOVEDIR) == 0) removed = true;
            }
        }
        if (!found || !removed) return;
    }
}

// Empties the folder `fd` and removes its name `path` while that name still
// holds it (another user of a shared temporary folder may have moved it and
// put something else there).
void remove_folder(int fd, const char* path, dev_t dev, ino_t ino) {
    empty_folder_at(fd, 16);
    struct stat there {};
    if (::fstatat(AT_FDCWD, path, &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode) &&
        there.st_dev == dev && there.st_ino == ino)
        ::rmdir(path);
}

thread_local GEN_SIDE_FOLDER* t_current_side_folder = nullptr;

// The name of a folder's entry of a full path this folder gave (a view
// into `file`); empty when the path is not directly inside the folder. No
// allocation: the removal of a side file runs in destructors.
std::string_view entry_name(const std::string& folder, const std::string& file) {
    if (folder.empty() || file.size() <= folder.size() + 1 || file.compare(0, folder.size(), folder) != 0 ||
        file[folder.size()] != '/')
        return {};
    const std::string_view name = std::string_view(file).substr(folder.size() + 1);
    return name.find('/') == std::string_view::npos && name != "." && name != ".." ? name : std::string_view();
}

bool bad_part(const std::string& text) {
    return text.find('/') != std::string::npos || text.find('\0') != std::string::npos;
}

}  // namespace

GEN_SIDE_FOLDER::GEN_SIDE_FOLDER() : m_outer(t_current_side_folder) {
    m_root = m_outer != nullptr ? m_outer->m_root : this;
    t_current_side_folder = this;
}

GEN_SIDE_FOLDER::GEN_SIDE_FOLDER(OWN) : m_outer(nullptr), m_root(this), m_own(true) {}

GEN_SIDE_FOLDER::GEN_SIDE_FOLDER(OWN, std::string parent, std::string prefix)
    : m_outer(nullptr), m_root(this), m_parent(std::move(parent)), m_prefix(std::move(prefix)), m_own(true) {}

GEN_SIDE_FOLDER::~GEN_SIDE_FOLDER() {
    if (!m_own) t_current_side_folder = m_outer;
    if (m_root != this || m_fd < 0) return;
    // The removal opens sub-folders (cancellation points): a cancel pending
    // as the scope ends acts after the folder is gone.
    const BK_NO_CANCEL hold;
    const int saved_errno = errno;
    if (m_slot >= 0) g_side_slots[m_slot].state.store(SIDE_SLOT::CLAIMED, std::memory_order_release);
    struct stat info {};
    if (::fstat(m_fd, &info) == 0) remove_folder(m_fd, m_path.c_str(), info.st_dev, info.st_ino);
    bk_close_fd(m_fd);
    if (m_slot >= 0) g_side_slots[m_slot].state.store(SIDE_SLOT::FREE, std::memory_order_release);
    errno = saved_errno;
}

GEN_SIDE_FOLDER* GEN_SIDE_FOLDER::current() { return t_current_side_folder; }

const std::string& GEN_SIDE_FOLDER::path() {
    GEN_SIDE_FOLDER& root = *m_root;
    if (root.m_fd >= 0) return root.m_path;
    std::string base = root.m_parent.empty() ? gen_get_temp_path() : root.m_parent;
    if (base.empty() || base[0] != '/') {
        std::error_code ec;
        base = std::filesystem::absolute(base.empty() ? std::string(".") : base, ec).lexically_normal().string();
        while (base.size() > 1 && base.back() == '/') base.pop_back();
    }
    std::string name = base + (base.back() == '/' ? "" : "/") + root.m_prefix + "XXXXXX";
    // mkdtemp creates the folder exclusively with 0700; the folder is then
    // opened without following a link and must be a folder of this user (in
    // a temporary folder that others may write, the new name can be swapped
    // before the open). The folder is owned from the moment it exists: the
    // memory of its record is taken before mkdtemp (the name is made in the
    // string that becomes m_path), and cancellation is held off from mkdtemp
    // until the folder is recorded, so neither a cancel nor a failed
    // allocation in between leaves a folder that no scope removes.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string made = name;
        const BK_NO_CANCEL hold;
        if (::mkdtemp(made.data()) == nullptr) return root.m_path;
        int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
            ::fchmod(fd, S_IRWXU) == 0) {
            root.m_fd = fd;
            root.m_path.swap(made);
            root.m_slot = claim_slot(root.m_path, fd, info);
            return root.m_path;
        }
        // The folder made could not be opened (no descriptor left): it is
        // empty and still this user's, so it goes (a name swapped by someone
        // else is a link, or a folder of theirs, which rmdir leaves).
        if (fd < 0 && errno != ELOOP && errno != ENOTDIR) ::rmdir(made.c_str());
        bk_close_fd(fd);
        errno = EEXIST;
    }
    return root.m_path;
}

bool GEN_SIDE_FOLDER::name_holds_folder() const {
    const GEN_SIDE_FOLDER& root = *m_root;
    struct stat mine {};
    struct stat there {};
    return root.m_fd >= 0 && ::fstat(root.m_fd, &mine) == 0 &&
           ::fstatat(AT_FDCWD, root.m_path.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode) &&
           there.st_dev == mine.st_dev && there.st_ino == mine.st_ino;
}

std::string GEN_SIDE_FOLDER::where() {
    const std::string& folder = path();
    return folder.empty() ? gen_get_temp_path() : folder;
}

int GEN_SIDE_FOLDER::create(const std::string& prefix, const std::string& extension, std::string& file,
                            mode_t mode) {
    file.clear();
    GEN_SIDE_FOLDER& root = *m_root;
    if (bad_part(prefix) || bad_part(extension)) {
        errno = EINVAL;
        return -1;
    }
    if (path().empty()) return -1;
    const std::string suffix = extension.empty() || extension[0] == '.' ? extension : "." + extension;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = prefix + std::to_string(root.m_next++) + suffix;
        // The full name's memory is had before the file exists: nothing
        // after the creation can throw with the descriptor unowned.
        std::string made = root.m_path + "/" + name;
        int fd = ::openat(root.m_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        // The creation's mode is less the process's mask: exactly `mode`.
        if (::fchmod(fd, mode & 07777) != 0) {
            const int error = errno;
            bk_close_fd(fd);
            ::unlinkat(root.m_fd, name.c_str(), 0);
            errno = error;
            return -1;
        }
        file = std::move(made);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string GEN_SIDE_FOLDER::create_file(const std::string& prefix, const std::string& extension) {
    std::string file;
    int fd = create(prefix, extension, file);
    if (fd < 0) return std::string();
    if (bk_close_fd(fd) != 0) {
        remove(file);
        return std::string();
    }
    return file;
}

std::string GEN_SIDE_FOLDER::new_name(const std::string& prefix, const std::string& extension) {
    GEN_SIDE_FOLDER& root = *m_root;
    if (bad_part(prefix) || bad_part(extension)) {
        errno = EINVAL;
        return std::string();
    }
    if (path().empty()) return std::string();
    const std::string suffix = extension.empty() || extension[0] == '.' ? extension : "." + extension;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = prefix + std::to_string(root.m_next++) + suffix;
        struct stat info {};
        if (::fstatat(root.m_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return root.m_path + "/" + name;
    }
    errno = EEXIST;
    return std::string();
}

bool GEN_SIDE_FOLDER::remove(const std::string& file) {
    const GEN_SIDE_FOLDER& root = *m_root;
    if (root.m_fd < 0) return false;
    const std::string_view name = entry_name(root.m_path, file);
    // `name` ends where `file` ends: its bytes are terminated.
    return !name.empty() && ::unlinkat(root.m_fd, name.data(), 0) == 0;
}

std::string GEN_SIDE_FOLDER::entry(const std::string& file) const {
    const GEN_SIDE_FOLDER& root = *m_root;
    if (root.m_fd < 0) return std::string();
    return std::string(entry_name(root.m_path, file));
}

std::string GEN_SIDE_FOLDER::below_fd(const std::string& file) const {
    const std::string name = entry(file);
    if (name.empty()) return name;
    return "/proc/self/fd/" + std::to_string(m_root->m_fd) + "/" + name;
}

int GEN_SIDE_FOLDER::open_file(const std::string& file, int flags) const {
    const std::string name = entry(file);
    if (name.empty()) {
        errno = EINVAL;
        return -1;
    }
    return ::openat(m_root->m_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void GEN_SIDE_FOLDER::remove_all_signal_safe() {
    const int saved_errno = errno;
    const pid_t me = ::getpid();
    for (SIDE_SLOT& slot : g_side_slots) {
        int expected = SIDE_SLOT::LIVE;
        if (slot.owner != me ||
            !slot.state.compare_exchange_strong(expected, SIDE_SLOT::CLAIMED, std::memory_order_acq_rel))
            continue;
        remove_folder(slot.fd, slot.path, slot.dev, slot.ino);
        // Left claimed: the folder is gone, and its scope's destructor, if
        // one still runs, finds nothing to remove.
    }
    errno = saved_errno;
}

bool gen_write_all_and_close(int fd, const void* data, size_t size) {
    // Owned from the call on: a cancellation acted on in write() closes it.
    BK_FD file(fd);
    if (file.get() < 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    bool ok = true;
    while (ok && size > 0) {
        const ssize_t done = ::write(file.get(), bytes, size);
        if (done < 0 && errno == EINTR) continue;
        ok = done > 0;
        if (ok) {
            bytes += done;
            size -= static_cast<size_t>(done);
        }
    }
    return file.close() == 0 && ok;
}
