// pathkit: FIO_TEMP_OUTPUT, a temporary file beside the target renamed over
// it only when the writer commits (see fio_temp_output.h).
#include "pathkit/fio_temp_output.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "basekit/basekit.h"
#include "noticer/noticer_exit_cleanup.h"
#include "pathkit/pathkit.h"

namespace {

// The temporary files of this process that are neither committed nor
// removed yet. An end of the process that runs no destructor (std::exit, an
// internal error) removes them here. A child made by fork() inherits the
// list but removes only the files it made itself.
class LIVE_TEMP_FILES {
public:
    // Never destroyed: the exit handlers and late static destructors still
    // use it.
    static LIVE_TEMP_FILES& get() {
        static LIVE_TEMP_FILES* const files = new LIVE_TEMP_FILES();
        return *files;
    }

    void add(const std::string& path) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files[path] = ::getpid();
    }

    void remove(const std::string& path) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files.erase(path);
    }

private:
    LIVE_TEMP_FILES() {
        std::atexit(&remove_all);
        msg_add_internal_error_cleanup(&remove_all);
    }

    // Allocates nothing. The lock is held only for a map insert or erase,
    // so a short wait gets it; a lock that stays taken (a thread stopped in
    // the middle, or a fork while another thread held it) is given up on
    // rather than hanging the exit.
    static void remove_all() {
        LIVE_TEMP_FILES& self = get();
        bool locked = self.m_mutex.try_lock();
        for (int i = 0; !locked && i < 1000; ++i) {
            ::sched_yield();
            locked = self.m_mutex.try_lock();
        }
        if (!locked) return;
        const pid_t me = ::getpid();
        for (const auto& [path, owner] : self.m_files) {
            if (owner == me) ::unlink(path.c_str());
        }
        self.m_mutex.unlock();
    }

    std::mutex m_mutex;
    std::map<std::string, pid_t> m_files;  // path -> the process that made it
};

}  // namespace

FIO_TEMP_OUTPUT::FIO_TEMP_OUTPUT(const std::string& target_full_path, int mode)
    : m_target(target_full_path), m_mode(mode == KEEP_MODE || mode == NEW_FILE_MODE ? mode : (mode & 07777)) {
    const FIO_PATH target(m_target);
    const std::string name = m_target.empty() ? std::string() : target.filename();
    if (name.empty()) {
        m_error = EINVAL;
        return;
    }
    const std::string folder = target.full_directory();
    errno = 0;
    m_temp = gen_create_temp_file_with_extension(folder, "." + name + ".", "tmp");
    if (m_temp.empty()) {
        m_error = errno != 0 ? errno : EINVAL;
        return;
    }
    LIVE_TEMP_FILES::get().add(m_temp);
}

FIO_TEMP_OUTPUT::~FIO_TEMP_OUTPUT() {
    if (m_done || m_temp.empty()) return;
    ::unlink(m_temp.c_str());
    LIVE_TEMP_FILES::get().remove(m_temp);
}

bool FIO_TEMP_OUTPUT::commit() {
    if (m_temp.empty() || m_done) return false;
    m_done = true;
    mode_t mode = 0;
    struct stat old_info {};
    if (m_mode >= 0)
        mode = static_cast<mode_t>(m_mode);
    else if (m_mode == KEEP_MODE && ::stat(m_target.c_str(), &old_info) == 0)
        mode = old_info.st_mode & 07777;
    else
        mode = static_cast<mode_t>(new_file_mode());
    const bool moved = ::chmod(m_temp.c_str(), mode) == 0 && ::rename(m_temp.c_str(), m_target.c_str()) == 0;
    if (!moved) {
        m_error = errno != 0 ? errno : EIO;
        ::unlink(m_temp.c_str());
    }
    LIVE_TEMP_FILES::get().remove(m_temp);
    return moved;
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
    const int fd = ::open(output.temp_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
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
    ok = ::close(fd) == 0 && ok;
    return ok && output.commit();
}
