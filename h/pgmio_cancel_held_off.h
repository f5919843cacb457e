// Holds the calling thread's cancellation (pthread_cancel) off for a scope.
//
// A host may cancel a thread that converts: the cancellation is acted on at
// the next cancellation point the thread reaches (a join, a wait, a read, a
// close), as a forced unwind. Reached inside a destructor, which is
// noexcept, that unwind ends the process in std::terminate; reached half
// way through a release, it leaves the thing released half released. So the
// release paths whose destructors reach a cancellation point (the crew's
// joins, an image's areas: the check of a mapped input's bytes, the close of
// its descriptors) run under this guard. A cancellation asked for meanwhile
// stays pending and is acted on at the thread's next cancellation point past
// the scope. Guards nest: each puts back the state it found.
//
// Callers: the crew's joins on the way out (pgmio_f2p_serial_threads.cpp),
// the image's area release (pgmio_bitfield.cpp) and the mapped inputs'
// release and check (pgmio_mapped_inputs.cpp).
#pragma once

#include <pthread.h>

class PGMIO_CANCEL_HELD_OFF {
public:
    PGMIO_CANCEL_HELD_OFF() { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_old); }
    ~PGMIO_CANCEL_HELD_OFF() { ::pthread_setcancelstate(m_old, nullptr); }
    PGMIO_CANCEL_HELD_OFF(const PGMIO_CANCEL_HELD_OFF&) = delete;
    PGMIO_CANCEL_HELD_OFF& operator=(const PGMIO_CANCEL_HELD_OFF&) = delete;

private:
    int m_old = PTHREAD_CANCEL_ENABLE;
};
