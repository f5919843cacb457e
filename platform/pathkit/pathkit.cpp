// pathkit stand-in: lexical POSIX paths over std::filesystem (see pathkit.h).
#include "pathkit/pathkit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "basekit/no_cancel.h"

namespace fs = std::filesystem;

namespace {

// Turns path text into an absolute, lexically normalised form and runs file-system calls on that
// form. The path class keeps the text it was given, and its queries and the operations go through
// full_form each time they run, so a relative path follows the current folder of the moment. Empty
// text stays empty, and the operations test for that before calling the system, so an empty path
// fails instead of naming the current folder. A folder walk keeps its open DIR in a heap handle
// that findfirst creates, findnext advances and findclose frees.
std::string full_form(const std::string& text) {
    if (text.empty()) return "";
    fs::path p(text);
    if (p.is_relative()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        // If the current folder cannot be read, the path stays relative and is only normalised.
        if (!ec) p = cwd / p;
    }
    // Normalising can leave a trailing slash: "/a/b/.." gives "/a/", which the loop below cuts to
    // "/a". Its size test keeps the root "/" whole.
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string fio_get_unc_full_path(const char* path) {
    return path != nullptr ? full_form(path) : std::string();
}

FIO_PATH::FIO_PATH(const char* text) : m_text(text != nullptr ? text : "") {}

FIO_PATH::FIO_PATH(const std::string& text) : m_text(text) {}

std::string FIO_PATH::fullpath() const { return full_form(m_text); }

std::string FIO_PATH::extension() const {
    std::string ext = fs::path(fullpath()).extension().string();
    // std::filesystem returns the dot with the extension, so ".gz" becomes "gz" and the "." of
    // "name." becomes "", the same as no extension.
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return ext;
}

FIO_PATH& FIO_PATH::extension(const std::string& ext) {
    // A '/' would turn part of the extension into a folder name and move the path elsewhere.
    if (ext.find('/') != std::string::npos) return *this;
    fs::path p(fullpath());
    if (p.empty() || p.filename().empty()) return *this;
    std::string e = ext;
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    // An empty replacement removes the extension, whereas passing "." would leave a name ending in
    // a dot.
    p.replace_extension(e.empty() ? fs::path() : fs::path("." + e));
    m_text = full_form(p.string());
    return *this;
}

FIO_PATH& FIO_PATH::extension(const std::string& ext, const std::string& qualifier) {
    // The joined text counts as one extension here, so only the last extension of the old name
    // goes, and a '/' in either part leaves the path unchanged.
    return extension(qualifier + "." + ext);
}

std::string FIO_PATH::base() const { return fs::path(fullpath()).stem().string(); }

std::string FIO_PATH::filename() const { return fs::path(fullpath()).filename().string(); }

FIO_PATH& FIO_PATH::filename(const std::string& name) {
    // On an empty path the name is stored as given and is not made absolute.
    if (m_text.empty()) {
        m_text = name;
        return *this;
    }
    fs::path p(fullpath());
    if (p.filename().empty()) {
        p /= name;  // the root: the name goes below it
    } else {
        p.replace_filename(name);
    }
    // Normalising again resolves dots inside the name: "/a/b" with the name "../x" becomes
    // "/a/../x" and then "/x".
    m_text = full_form(p.string());
    return *this;
}

std::string FIO_PATH::full_directory() const {
    std::string full = fullpath();
    if (full.empty()) return "";
    std::string dir = fs::path(full).parent_path().string();
    // The parent of "/a/b" is "/a" and needs the slash; the parent of "/a" is "/" and already ends
    // in one.
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    return dir;
}

// The comparison is lexical, so two names that reach one file through a link are still different
// paths.
bool FIO_PATH::operator==(const FIO_PATH& other) const { return fullpath() == other.fullpath(); }

std::ostream& operator<<(std::ostream& os, const FIO_PATH& path) { return os << path.text(); }

bool FIO_FILE_SYSTEM::exists(const FIO_PATH& path) {
    std::string full = path.fullpath();
    if (full.empty()) return false;
    std::error_code ec;
    // The error_code form does not throw on a failed query, so a path that cannot be examined
    // counts as absent.
    return fs::exists(fs::path(full), ec);
}

bool FIO_FILE_SYSTEM::is_regular_file(const FIO_PATH& path) {
    const std::string full = path.fullpath();
    struct stat st {};
    return !full.empty() && ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FIO_FILE_SYSTEM::is_symbolic_link(const FIO_PATH& path) {
    const std::string full = path.fullpath();
    struct stat st {};
    return !full.empty() && ::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FIO_FILE_SYSTEM::status(const FIO_PATH& path, FIO_STAT* info) {
    if (info == nullptr) return false;
    std::string full = path.fullpath();
    if (full.empty()) return false;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) return false;
    // A negative size counts as 0, so the cast cannot turn it into a huge unsigned one.
    uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    info->size64 = size;
    info->st_size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    info->mode = static_cast<uint32_t>(st.st_mode);
    info->access_time = static_cast<int64_t>(st.st_atim.tv_sec);
    info->modify_time = static_cast<int64_t>(st.st_mtim.tv_sec);
    info->change_time = static_cast<int64_t>(st.st_ctim.tv_sec);
    return true;
}

bool FIO_FILE_SYSTEM::remove(const FIO_PATH& path) {
    std::string full = path.fullpath();
    return !full.empty() && std::remove(full.c_str()) == 0;
}

bool FIO_FILE_SYSTEM::rename(const FIO_PATH& from, const FIO_PATH& to) {
    std::string f = from.fullpath();
    std::string t = to.fullpath();
    return !f.empty() && !t.empty() && std::rename(f.c_str(), t.c_str()) == 0;
}

bool FIO_FILE_SYSTEM::copy(const FIO_PATH& from, const FIO_PATH& to, bool overwrite, bool keep_times) {
    std::string f = from.fullpath();
    std::string t = to.fullpath();
    if (f.empty() || t.empty()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(f, ec)) return false;
    // fs::equivalent compares the files and not their names, so a link to the source counts as the
    // source. It needs an existing target, hence the test before it.
    if (fs::exists(t, ec) && fs::equivalent(f, t, ec)) return false;
    auto options = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
    if (!fs::copy_file(f, t, options, ec) || ec) return false;
    if (keep_times) {
        auto when = fs::last_write_time(f, ec);
        // Keeping the time is best effort: the copy has succeeded even when the time cannot be
        // read or set.
        if (!ec) fs::last_write_time(t, when, ec);
    }
    return true;
}

std::string FIO_FILE_SYSTEM::get_current_directory() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

int FIO_FILE_SYSTEM::mkdir(const FIO_PATH& path) {
    const std::string full = path.fullpath();
    // The && binds tighter than the ?:, so an empty path and a failed call both give -1.
    return !full.empty() && ::mkdir(full.c_str(), 0777) == 0 ? 0 : -1;
}

int FIO_FILE_SYSTEM::rmdir(const FIO_PATH& path) {
    const std::string full = path.fullpath();
    return !full.empty() && ::rmdir(full.c_str()) == 0 ? 0 : -1;
}

int FIO_FILE_SYSTEM::_chmod(const FIO_PATH& path, unsigned mode) {
    const std::string full = path.fullpath();
    if (full.empty()) return -1;
    // AT_SYMLINK_NOFOLLOW: a link is refused rather than followed, so a link
    // planted in a folder being cleared cannot change a file outside it.
    return ::fchmodat(AT_FDCWD, full.c_str(), static_cast<mode_t>(mode & 07777), AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

// Owns the DIR from findfirst until findclose, so each handle returned has to be closed once.
struct FIO_FIND_HANDLE {
    DIR* dir = nullptr;
};

namespace {

// The next entry of the walk; its kind from lstat relative to the open
// folder, so a link is reported as a link.
bool read_entry(FIO_FIND_HANDLE* handle, FIO_FIND_DATA* data) {
    if (handle == nullptr || handle->dir == nullptr) return false;
    const dirent* entry = ::readdir(handle->dir);
    // Null means the end of the folder or a read error; both end the walk.
    if (entry == nullptr) return false;
    struct stat st {};
    // The entry can vanish between readdir and this call; it is then still reported, with both
    // flags false.
    const bool known = ::fstatat(::dirfd(handle->dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (data != nullptr) {
        data->name = entry->d_name;
        data->is_link = known && S_ISLNK(st.st_mode);
        data->is_folder = known && S_ISDIR(st.st_mode);
    }
    return true;
}

}  // namespace

FIO_FIND_HANDLE* FIO_FILE_SYSTEM::findfirst(const FIO_PATH& folder, FIO_FIND_DATA* data) {
    const std::string full = folder.fullpath();
    if (full.empty()) return nullptr;
    DIR* dir = ::opendir(full.c_str());
    if (dir == nullptr) return nullptr;
    auto* handle = new FIO_FIND_HANDLE{dir};
    // The handle is freed here, so a null result leaves the caller nothing to close.
    if (!read_entry(handle, data)) {
        findclose(handle);
        return nullptr;
    }
    return handle;
}

bool FIO_FILE_SYSTEM::findnext(FIO_FIND_HANDLE* handle, FIO_FIND_DATA* data) { return read_entry(handle, data); }

void FIO_FILE_SYSTEM::findclose(FIO_FIND_HANDLE* handle) {
    if (handle == nullptr) return;
    // The pointer is copied out because the handle is deleted before closedir runs.
    DIR* dir = handle->dir;
    handle->dir = nullptr;
    delete handle;
    if (dir != nullptr) {
        const BK_NO_CANCEL hold;
        ::closedir(dir);
    }
}
