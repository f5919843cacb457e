// basekit: closing descriptors and streams with thread cancellation held off
// (no_cancel.h says why).
#include "basekit/no_cancel.h"

#include <cerrno>
#include <pthread.h>
#include <unistd.h>

BK_NO_CANCEL::BK_NO_CANCEL() : m_old_state(PTHREAD_CANCEL_ENABLE)
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_old_state);
}

BK_NO_CANCEL::~BK_NO_CANCEL()
{
    int ignored = 0;
    pthread_setcancelstate(m_old_state, &ignored);
}

int bk_close_fd(int& fd)
{
    if (fd < 0) {
        return 0;
    }
    const int held = fd;
    fd = -1;
    BK_NO_CANCEL hold;
    // Never retried on EINTR: Linux has released the descriptor by then, and
    // a second close could close one another thread was just given.
    return ::close(held) == 0 ? 0 : errno;
}

int bk_close_file(std::FILE*& file)
{
    if (file == nullptr) {
        return 0;
    }
    std::FILE* held = file;
    file = nullptr;
    BK_NO_CANCEL hold;
    return std::fclose(held) == 0 ? 0 : errno;
}
