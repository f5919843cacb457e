// Threads of one frame build: the serial builder stages an image's bands
// and fills its frames on the processors the process may run on, beside
// the caller's thread (pgmio_f2p_serial.cpp, stage_columns).
//
// A CREW belongs to one build. Its helper threads are started for a job and
// joined before the job's owner goes on (no thread outlives the build), and
// each build has its own (two requests on two threads share nothing but the
// count below). How many a build may have follows the developer setting
// "PGMIO_F2P_STAGING_THREADS" (staging_threads) and, without one, the
// machine: a process-wide count of the threads staging now keeps the builds
// of a host that converts on several threads of its own from asking for
// more threads than there are processors. An automatic crew counts its
// caller's thread while it lives and its helpers only while a job runs: a
// job takes the helpers the count has room for when it starts (none, and
// the caller does the job alone), and each helper gives its place back as
// it ends, so the processors go to whichever build is staging at the
// moment.
//
// The work is cut into items (bands, chunks of frames) that the threads
// claim in order (ITEMS). A helper that cannot finish an item (an
// allocation that fails, any exception) gives it back and stops, and the
// caller's thread does the item; a helper that cannot be started (the
// system starts no more threads, its state cannot be allocated) is not
// waited for: a helper never ends the process, and a job always ends with
// every item done or with the caller's own exception, its helpers joined
// before the job's items go. What a helper posts counts as posted by the
// thread that started it (noticer's counts, MSG_POSTS_COUNT_FOR): the
// caller's request, not another one of the process.
//
// A caller's thread cancelled (pthread_cancel) while its helpers work ends
// as cancellation ends a thread: the forced unwind goes through, the items
// not claimed yet are left, and the helpers are joined on the way (each
// once: a join the cancellation cut short is made again). The joins of the
// way out (destructors, the handler that lets the unwind on) take no
// cancellation: a destructor must not throw.
//
// Callers: the serial builder and stage_columns (pgmio_f2p_serial_kernels.h),
// and their tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pgmio_f2p_serial {

// Threads (the caller's among them) a build stages on, from the value of
// "PGMIO_F2P_STAGING_THREADS": 1, the caller's thread only; n from 2 to
// 64, n threads whatever the machine; anything else (0, absent, negative,
// more than 64), one per processor the process may run on, `automatic`:
// within the process-wide count.
struct THREAD_PLAN {
    unsigned threads = 1;
    bool automatic = false;
};
THREAD_PLAN staging_threads(int setting);

// Processors the process may run on (its affinity mask), at least 1.
unsigned usable_processors();

// How a build cuts its work: bands of about band_bytes image bytes
// (stage_columns), chunks of about chunk_bytes frame bytes (the frames
// filled ahead of the builder).
struct WORK_CUT {
    uint64_t band_bytes = uint64_t{4} << 20;
    uint64_t chunk_bytes = uint64_t{1} << 20;
};
WORK_CUT work_cut();
// Test hook: every build cuts its work so (WORK_CUT() for the defaults): a
// small image in many bands and chunks, as a large one is.
void test_work_cut(const WORK_CUT& cut);

// Threads staging now in the process, callers and helpers (for tests).
unsigned staging_threads_busy();

class CREW {
public:
    // Room for up to plan.threads threads, the caller's counted. An
    // automatic plan counts the caller's thread in the process-wide count
    // while the crew lives; its jobs take helpers only as far as the count
    // stays within plan.threads (the processors).
    explicit CREW(const THREAD_PLAN& plan);
    // Joins any helper still running and gives the count back.
    ~CREW();
    CREW(const CREW&) = delete;
    CREW& operator=(const CREW&) = delete;

    // Threads the crew may run, the caller's counted (an automatic crew's
    // jobs may get fewer).
    unsigned size() const { return 1 + m_helpers; }
    // Helpers of the job running now.
    unsigned running() const { return unsigned(m_running.size()); }

    // Starts job(t) for t = 1 .. min(size(), threads) - 1 on threads of
    // their own (fewer when the system starts no more, an allocation for a
    // thread fails, or an automatic crew's count has no room); finish()
    // joins them. start throws nothing; a job must not throw. finish() is
    // a cancellation point (a thread's join is): cancelled, the threads it
    // has not joined yet stay to be joined. finish_on_the_way_out() joins
    // them with cancellation held off, for destructors and handlers of an
    // unwind.
    void start(unsigned threads, const std::function<void(unsigned)>& job);
    void finish();
    void finish_on_the_way_out();

private:
    // Starts job(t) for t = 1 .. n - 1, each `counted` helper giving its
    // place in the process-wide count back as it ends; answers how many
    // started. Throws nothing: a thread the system does not start, or
    // whose state cannot be allocated, ends the starting there.
    unsigned start_threads(unsigned n, const std::function<void(unsigned)>& job, bool counted);

    unsigned m_helpers = 0;
    unsigned m_limit = 0;  // automatic: the count's bound; 0 for a fixed plan
    std::vector<std::thread> m_running;
};

// Items 0 .. n - 1 of one job, each claimed by one thread, then done or
// given back to the caller's thread.
class ITEMS {
public:
    explicit ITEMS(uint64_t n);

    uint64_t size() const { return m_n; }
    // The next item nobody has claimed, or size() when none is left.
    uint64_t claim();
    // The item claim() would answer now (others may claim it first).
    uint64_t next() const { return std::min(m_next.load(std::memory_order_relaxed), m_n); }
    // The item is done: whoever then finds it done sees its results.
    void done(uint64_t item);
    // A helper could not do the item: the caller's thread will.
    void give_back(uint64_t item);
    // Every claim from now on answers none left.
    void close();
    // For the caller's thread: true once the item is done; while a helper
    // holds it, waits. False when the caller must do it: given back, or not
    // claimed by anyone (it is the caller's then).
    bool wait_done(uint64_t item);
    // A helper holds the item now (claimed, not done or given back).
    bool held(uint64_t item) const {
        const uint8_t state = m_state[item].load(std::memory_order_acquire);
        return state == CLAIMED || (state == FREE && item < next());
    }

private:
    enum : uint8_t { FREE, CLAIMED, DONE, GIVEN_BACK };
    uint64_t m_n;
    std::atomic<uint64_t> m_next{0};
    std::unique_ptr<std::atomic<uint8_t>[]> m_state;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// A helper's loop: its state, then items until none is left; an exception
// gives the item it was doing back and ends the helper.
template <class MAKE, class DO>
void run_helper(ITEMS& items, unsigned thread, MAKE& make_state, DO& do_item) {
    uint64_t item = items.size();
    try {
        auto state = make_state(thread);
        while ((item = items.claim()) < items.size()) {
            do_item(state, item);
            items.done(item);
        }
    } catch (...) {
        if (item < items.size()) items.give_back(item);
    }
}

// Does every item of 0 .. n - 1 on the crew's threads and the caller's
// (thread 0), at most max_threads of them, and returns when all are done:
// do_item(state, item), each thread's state made first by
// make_state(thread). The caller's exception goes to the caller once the
// helpers are joined.
template <class MAKE, class DO>
void run_items(CREW& crew, uint64_t n, MAKE make_state, DO do_item, unsigned max_threads = ~0u) {
    ITEMS items(n);
    try {
        // Inside the try: whatever leaves from here on, the helpers started
        // are joined before `items` goes.
        crew.start(unsigned(std::min<uint64_t>(std::min(crew.size(), max_threads), n)),
                   [&](unsigned t) { run_helper(items, t, make_state, do_item); });
        auto state = make_state(0u);
        for (uint64_t item; (item = items.claim()) < n;) {
            do_item(state, item);
            items.done(item);
        }
        crew.finish();
        for (uint64_t item = 0; item < n; ++item)
            if (!items.wait_done(item)) do_item(state, item);
    } catch (...) {
        // Any exception, a cancellation's forced unwind among them, goes
        // on once the helpers are joined.
        items.close();
        crew.finish_on_the_way_out();
        throw;
    }
}

// Items done ahead of a caller that takes them in order: the helpers start
// at once and claim items as they go; need(item) returns when the item is
// done, the caller doing it (and any item before it nobody claimed) itself
// where no helper is at it, and while a helper is at it, doing the next
// items nobody has claimed instead of waiting (a caller whose own work is
// lighter than the items' would otherwise leave its processor idle half
// the time). Destroying it ends the job: items not claimed yet are left,
// the helpers are joined.
template <class STATE, class MAKE, class DO>
class AHEAD {
public:
    AHEAD(CREW& crew, uint64_t n, MAKE make_state, DO do_item)
        : m_crew(crew), m_items(n), m_make(std::move(make_state)), m_do(std::move(do_item)) {
        try {
            m_crew.start(unsigned(std::min<uint64_t>(crew.size(), n + 1)),
                         [this](unsigned t) { run_helper(m_items, t, m_make, m_do); });
        } catch (...) {
            // No destructor runs for a constructor that throws: the helpers
            // started are joined here, before the members they use go.
            m_items.close();
            m_crew.finish_on_the_way_out();
            throw;
        }
    }
    ~AHEAD() {
        m_items.close();
        m_crew.finish_on_the_way_out();
    }
    AHEAD(const AHEAD&) = delete;
    AHEAD& operator=(const AHEAD&) = delete;

    void need(uint64_t item) {
        if (!m_state) m_state = std::make_unique<STATE>(m_make(0u));
        // Unclaimed items up to this one are the caller's (one claimed
        // past it, when a helper was quicker, too).
        while (m_items.next() <= item && do_next()) {
        }
        while (m_items.held(item) && do_next()) {
        }
        if (!m_items.wait_done(item)) {
            m_do(*m_state, item);
            m_items.done(item);
        }
    }

private:
    // Claims the next item and does it on the caller's thread; false when
    // none is left.
    bool do_next() {
        const uint64_t next = m_items.claim();
        if (next >= m_items.size()) return false;
        m_do(*m_state, next);
        m_items.done(next);
        return true;
    }

    CREW& m_crew;
    ITEMS m_items;
    MAKE m_make;
    DO m_do;
    std::unique_ptr<STATE> m_state;
};

}  // namespace pgmio_f2p_serial
