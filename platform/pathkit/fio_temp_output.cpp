// pathkit: FIO_TEMP_OUTPUT, a temporary file beside the target renamed over
// it only when the writer commits (see fio_temp_output.h).
#include "pathkit/fio_temp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "basekit/basekit.h"
#include "pathkit/pathkit.h"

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
    if (m_temp.empty()) m_error = errno != 0 ? errno : EINVAL;
}

FIO_TEMP_OUTPUT::~FIO_TEMP_OUTPUT() {
    if (!m_done && !m_temp.empty()) ::unlink(m_temp.c_str());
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
    if (::chmod(m_temp.c_str(), mode) == 0 && ::rename(m_temp.c_str(), m_target.c_str()) == 0) return true;
    m_error = errno != 0 ? errno : EIO;
    ::unlink(m_temp.c_str());
    return false;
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
