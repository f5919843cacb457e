// Full-path file streams (see pgm/h/pgmio_fstream.h).
#include "pgmio_fstream.h"

#include <sys/stat.h>

#include <string>

#include "basekit/no_cancel.h"
#include "pathkit/pathkit.h"

namespace {

// The full path under which the file is opened; "" when there is none.
std::string full_path_of(const char* path) {
    if (path == nullptr || *path == '\0') return std::string();
    return fio_get_unc_full_path(path);
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace std {

brisko_ofstream::brisko_ofstream(const char* path, ios_base::openmode mode, int share) { open(path, mode, share); }

brisko_ofstream::~brisko_ofstream() {
    if (!rdbuf()->is_open()) return;
    const BK_NO_CANCEL hold;
    rdbuf()->close();
}

void brisko_ofstream::open(const char* path, ios_base::openmode mode, int share) {
    (void)share;  // no share modes on POSIX
    // 1. An open stream stays as it is.
    if (rdbuf()->is_open()) return;
    // 2. The full path.
    const std::string full = full_path_of(path);
    // 3. Open the file buffer with the output flag added. (Opening a folder
    //    for output fails in the C library already.)
    if (full.empty() || rdbuf()->open(full.c_str(), mode | ios_base::out) == nullptr) {
        // 4. Failure: fail bit, closed.
        setstate(ios_base::failbit);
        return;
    }
    // 4. Success: a clean state.
    clear();
}

brisko_ifstream::brisko_ifstream(const char* path, ios_base::openmode mode, int share) { open(path, mode, share); }

void brisko_ifstream::open(const char* path, ios_base::openmode mode, int share) {
    (void)share;  // no share modes on POSIX
    if (rdbuf()->is_open()) return;
    const std::string full = full_path_of(path);
    // The C library opens a folder for reading; it is no file, so refuse it
    // (before opening, and again after, in case it changed in between).
    if (full.empty() || is_folder(full) || rdbuf()->open(full.c_str(), mode | ios_base::in) == nullptr) {
        setstate(ios_base::failbit);
        return;
    }
    if (is_folder(full)) {
        rdbuf()->close();
        setstate(ios_base::failbit);
        return;
    }
    clear();
}

}  // namespace std
