// basekit: closing descriptors and streams with thread cancellation held off.
//
// A library host may cancel (deferred) a thread that reads, converts or
// commits. close(), fclose() and gzclose() are cancellation points: a thread
// cancelled inside one unwinds with the descriptor already released (Linux
// releases it whatever close() then reports) while its owner still holds the
// number, so the owner's destructor closes it again: another thread's
// descriptor, or a freed stream (a double free). Every descriptor and stream
// the library owns is closed through these helpers: cancellation is held off
// for the call, and the owner's handle is cleared before the call, so its
// state is true at every point. A cancel that arrived meanwhile acts at the
// thread's next cancellation point.
//
// Used by the platform's file helpers (pathkit, prefstore, streamkit, ...) and
// by vellum's readers and writers.
#pragma once

#include <cstdio>
#include <memory>

// Holds cancellation off for its scope and restores the state it found.
class BK_NO_CANCEL {
public:
    BK_NO_CANCEL();
    ~BK_NO_CANCEL();
    BK_NO_CANCEL(const BK_NO_CANCEL&) = delete;
    BK_NO_CANCEL& operator=(const BK_NO_CANCEL&) = delete;

private:
    int m_old_state;
};

// Closes `fd` when it is >= 0, with cancellation held off, after setting
// `fd` to -1. Returns 0, or the errno close() gave (the descriptor is
// released all the same: never closed twice). -1 does nothing and returns 0.
int bk_close_fd(int& fd);

// fclose() of `file` when it is not null, with cancellation held off, after
// setting `file` to null. Returns 0, or the errno of the failed flush/close
// (the stream is gone all the same).
int bk_close_file(std::FILE*& file);

// Deleter of a std::unique_ptr that owns a stream: closes it through
// bk_close_file.
struct BK_FILE_CLOSER {
    void operator()(std::FILE* file) const { bk_close_file(file); }
};
using BK_FILE = std::unique_ptr<std::FILE, BK_FILE_CLOSER>;

// Owns a descriptor and closes it through bk_close_fd when it goes, so no
// way out of its scope (a return, an exception, a cancellation's unwind)
// leaves it open.
class BK_FD {
public:
    explicit BK_FD(int fd = -1) : m_fd(fd) {}
    ~BK_FD() { bk_close_fd(m_fd); }
    BK_FD(const BK_FD&) = delete;
    BK_FD& operator=(const BK_FD&) = delete;

    int get() const { return m_fd; }
    // The descriptor, no longer owned.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // bk_close_fd of the descriptor now.
    int close() { return bk_close_fd(m_fd); }

private:
    int m_fd;
};
