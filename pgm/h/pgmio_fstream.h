// The library's full-path file streams.
//
// std::brisko_ofstream and std::brisko_ifstream are the standard character
// file streams with one difference: open() turns the caller's path into the
// full path (pathkit's fio_get_unc_full_path: absolute and lexically
// normalised; POSIX has no UNC form) and opens the file under that path.
//
// They sit in namespace std because every caller names them so. Adding
// declarations to namespace std is formally undefined behaviour; GCC
// accepts it, and docs/architecture.md records the choice.
//
// Modes are the standard std::ios_base::openmode flags (the numbers that the
// original callers pass, 2, 8, 33 and 34, are host-runtime values of the same
// flags): out, out|binary, app, out|trunc for output; in, in|binary,
// in|binary|ate for input. open() adds `out` or `in` itself, so `app` alone writes.
// The share argument is the host runtime's share mode (callers pass 64,
// "deny nothing"); POSIX has none, so it is accepted and ignored.
#pragma once

#include <fstream>
#include <ios>

#include "pgmio_export.h"

// The share value that every caller passes (the host's "deny nothing").
inline constexpr int PGMIO_SHARE_DENY_NONE = 0x40;

namespace std {

class PGMIO_EXPORT brisko_ofstream : public basic_ofstream<char> {
public:
    brisko_ofstream() = default;
    // Opens at once, as open(path, mode, share).
    explicit brisko_ofstream(const char* path, ios_base::openmode mode = ios_base::out,
                             int share = PGMIO_SHARE_DENY_NONE);

    // Opens the file at the full path of `path` for output with mode | out.
    //  - When the stream already has an open file: returns at once; neither
    //    the file nor the stream state changes.
    //  - On success the stream state is cleared.
    //  - On failure (null or empty path, a folder, a missing folder, a path
    //    through a regular file, no permission) failbit is set and the
    //    stream stays closed; nothing is thrown (unless the caller enabled
    //    exceptions for failbit) and nothing is posted.
    void open(const char* path, ios_base::openmode mode = ios_base::out, int share = PGMIO_SHARE_DENY_NONE);

    // A stream still open when it goes writes what it holds with
    // cancellation held off: the write is a cancellation point, and a
    // cancellation acted on in a destructor ends the process.
    ~brisko_ofstream() override;
};

class PGMIO_EXPORT brisko_ifstream : public basic_ifstream<char> {
public:
    brisko_ifstream() = default;
    explicit brisko_ifstream(const char* path, ios_base::openmode mode = ios_base::in,
                             int share = PGMIO_SHARE_DENY_NONE);

    // Opens the file at the full path of `path` for input with mode | in.
    // Same rules as brisko_ofstream::open; a missing file or a folder fails.
    void open(const char* path, ios_base::openmode mode = ios_base::in, int share = PGMIO_SHARE_DENY_NONE);
};

}  // namespace std
