// Threads of one frame build (pgmio_f2p_serial_threads.h): the crew of a
// build, the process-wide count of threads staging, the items threads
// claim. Callers: the serial builder and stage_columns.
#include "pgmio_f2p_serial_threads.h"

#include <cxxabi.h>
#include <pthread.h>
#include <sched.h>

#include "basekit/no_cancel.h"
#include "noticer/noticer.h"

namespace pgmio_f2p_serial {

namespace {

// Threads staging in the process now: the callers of automatic crews and
// their helpers.
std::atomic<unsigned> g_busy{0};

constexpr int MAX_THREADS = 64;

std::atomic<uint64_t> g_band_bytes{WORK_CUT().band_bytes};
std::atomic<uint64_t> g_chunk_bytes{WORK_CUT().chunk_bytes};

}  // namespace

WORK_CUT work_cut() {
    WORK_CUT cut;
    cut.band_bytes = g_band_bytes.load(std::memory_order_relaxed);
    cut.chunk_bytes = g_chunk_bytes.load(std::memory_order_relaxed);
    return cut;
}

void test_work_cut(const WORK_CUT& cut) {
    g_band_bytes.store(cut.band_bytes);
    g_chunk_bytes.store(cut.chunk_bytes);
}

THREAD_PLAN staging_threads(int setting) {
    THREAD_PLAN plan;
    if (setting >= 1 && setting <= MAX_THREADS) {
        plan.threads = unsigned(setting);
        return plan;
    }
    plan.threads = std::min<unsigned>(usable_processors(), MAX_THREADS);
    plan.automatic = true;
    return plan;
}

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned staging_threads_busy() { return g_busy.load(std::memory_order_relaxed); }

CREW::CREW(const THREAD_PLAN& plan) {
    const unsigned wanted = std::max(1u, plan.threads);
    m_helpers = wanted - 1;
    if (!plan.automatic) return;
    // The caller's thread counts while the crew lives; helpers only while
    // their job runs (start).
    m_limit = wanted;
    g_busy.fetch_add(1, std::memory_order_relaxed);
}

CREW::~CREW() {
    finish_on_the_way_out();
    if (m_limit != 0) g_busy.fetch_sub(1, std::memory_order_relaxed);
}

void CREW::start(unsigned threads, const std::function<void(unsigned)>& job) {
    unsigned n = std::min(threads, size());
    if (n <= 1) return;
    if (m_limit == 0) {
        start_threads(n, job, false);
        return;
    }
    // Helpers as far as the count stays within the processors (other
    // builds' threads may hold them now); each gives its place back as its
    // job ends, one the system did not start at once.
    unsigned busy = g_busy.load(std::memory_order_relaxed);
    unsigned take = 0;
    do {
        take = std::min(n - 1, m_limit > busy ? m_limit - busy : 0);
    } while (take != 0 && !g_busy.compare_exchange_weak(busy, busy + take, std::memory_order_relaxed));
    if (take == 0) return;
    const unsigned started = start_threads(1 + take, job, true);
    g_busy.fetch_sub(take - started, std::memory_order_relaxed);
}

namespace {
// A helper's thread: the job, then its place in the count given back (a
// counted helper of an automatic crew). What the job posts counts as
// posted by the thread that started it, whose request the job is part of.
void run_started(const std::function<void(unsigned)>& job, unsigned t, bool counted, MSG_POSTED* owner) {
    {
        const MSG_POSTS_COUNT_FOR posts(owner);
        job(t);
    }
    if (counted) g_busy.fetch_sub(1, std::memory_order_relaxed);
}
}  // namespace

unsigned CREW::start_threads(unsigned n, const std::function<void(unsigned)>& job, bool counted) {
    unsigned started = 0;
    MSG_POSTED* const owner = msg_posted_here();
    try {
        m_running.reserve(m_running.size() + n - 1);
        for (unsigned t = 1; t < n; ++t) {
            m_running.emplace_back(run_started, job, t, counted, owner);
            ++started;
        }
    } catch (const abi::__forced_unwind&) {
        throw;  // cancellation goes on (nothing here is a cancellation point)
    } catch (...) {
        // No more threads now (the system starts no more, or the thread's
        // state or its copy of the job could not be allocated): the ones
        // started and the caller do the job. An allocation that fails
        // leaves the list and the threads as they were.
    }
    return started;
}

void CREW::finish() {
    // Each thread leaves the list once joined: a join cut short by
    // cancellation leaves its thread (still joinable) for the next finish.
    while (!m_running.empty()) {
        m_running.back().join();
        m_running.pop_back();
    }
}

void CREW::finish_on_the_way_out() {
    const BK_NO_CANCEL held;
    finish();
}

ITEMS::ITEMS(uint64_t n) : m_n(n), m_state(new std::atomic<uint8_t>[n == 0 ? 1 : n]) {
    for (uint64_t i = 0; i < n; ++i) m_state[i].store(FREE, std::memory_order_relaxed);
}

uint64_t ITEMS::claim() {
    const uint64_t item = m_next.fetch_add(1, std::memory_order_relaxed);
    if (item >= m_n) return m_n;
    m_state[item].store(CLAIMED, std::memory_order_relaxed);
    return item;
}

void ITEMS::done(uint64_t item) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state[item].store(DONE, std::memory_order_release);
    }
    m_changed.notify_all();
}

void ITEMS::give_back(uint64_t item) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state[item].store(GIVEN_BACK, std::memory_order_release);
    }
    m_changed.notify_all();
}

void ITEMS::close() { m_next.store(m_n, std::memory_order_relaxed); }

bool ITEMS::wait_done(uint64_t item) {
    if (m_state[item].load(std::memory_order_acquire) == DONE) return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const uint8_t state = m_state[item].load(std::memory_order_acquire);
        if (state == DONE) return true;
        // Given back, or claimed by nobody: the caller's.
        if (state == GIVEN_BACK || item >= std::min(m_next.load(std::memory_order_relaxed), m_n)) return false;
        // Claimed: the state moves to CLAIMED just after the count, so an
        // item below the count still FREE is a claim a moment old.
        m_changed.wait(lock);
    }
}

}  // namespace pgmio_f2p_serial
