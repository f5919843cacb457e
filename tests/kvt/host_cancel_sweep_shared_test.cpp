// A host's converting thread cancelled at each cancellation point it reaches,
// and failing each allocation it makes, in turn: brenna's command run in a
// thread of this program (linked as a host is, against the shared libvellum),
// on a small conversion of each kind of output and input, each run reading
// the settings file named by VELLUM_INI again. Every run ends cancelled,
// with std::bad_alloc, or returns; the process lives; no file, descriptor or
// thread is left; and a conversion afterwards writes the same bytes as
// before the sweep.
//
// The cancellation points are counted by this program's own definitions of
// the C library's calls that are cancellation points (the loader binds the
// library's calls, and zlib's and the C++ library's, to them), which pass
// each call on to the next definition; the allocations by its own operator
// new in every form (the nothrow forms fail by giving null) and its own
// malloc, calloc, realloc and strdup, counted when the project's code called
// them. Only the swept thread counts.
//
// Which allocations are failed: every one, in turn. A by-hand setting
// narrows this to the allocations whose state differs from that of every
// allocation failed before (in this kind of conversion or an earlier one);
// the suite once ran only those, and failing every allocation found two
// faults they missed (a template line read inside a conditional block, a
// list copied by the same container code: the failing allocation differed
// from one failed before in data alone). The state is the innermost six frames of the project's code from
// the allocation's caller on (their return addresses) with what the process
// holds at that moment: its descriptors by number, its threads, and the
// entries of the work folder and of the temporary folder (the inputs' and
// outputs' names as they are, any other name by its length, as temporary
// names are random). An allocation skipped has the state of one failed: the
// failure unwinds through the same clean-ups (each frame's landing pads,
// which its return address picks) of the six frames nearest to it, and a
// nothrow form's or the C library's null goes back to the same call site,
// over the same holdings; the frames further out are callers the two share
// or callers that release only what they hold, which the holdings compare.
// What the two can still differ in is data alone (a loop's count, sizes).
// The figures (allocations, and how many were failed) are printed for each
// kind.
//
// Every allocation of the six kinds is some 31,900 runs (some 440 s of
// processor time), so each kind's sweep runs in k_shards processes of
// this program at once (VELLUM_SWEEP_SHARD, below), each taking every
// k_shards-th run; the test waits for them and reports what each found.
//
// Memory a run failing an allocation leaves is found by the leak checker at
// the program's end (with the call stack that allocated it); a cancelled
// run's is not judged.
//
// Settings for a sweep run by hand (none is set in CI):
//   VELLUM_SWEEP_EVERY_ALLOCATION=0  fail only the allocations of a state
//                                    no earlier one had;
//   VELLUM_SWEEP_FRAMES=N            the frames of an allocation's state
//                                    (6 unless set; 0: the whole call stack);
//   VELLUM_SWEEP_SHARD=I/M           only the runs whose place in the sweep's
//                                    list is I modulo M (I from 0), so that M
//                                    processes share the sweep; each run's
//                                    place is printed before it starts (a run
//                                    that ends the process is the last one
//                                    printed); the test itself then runs
//                                    that shard in this process;
//   VELLUM_SWEEP_LEAK_CHECK_EACH=1   the leak checker run after each run
//                                    failing an allocation, which names the
//                                    first that leaves memory (later ones
//                                    would name the same memory again).
// e.g. `VELLUM_SWEEP_EVERY_ALLOCATION=0 VELLUM_SWEEP_FRAMES=0 ctest -R
// HostCancelSweep`.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unwind.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

#include "kvt/brenna_run.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "prefstore/prefstore.h"
#include "support/failing_new.h"
#include "support/process_threads.h"
#include "support/test_support.h"

namespace {

// What the swept thread's calls do.
enum class SWEEP { OFF, COUNT_POINTS, CANCEL_AT, COUNT_ALLOCATIONS, FAIL_ALLOCATION };

std::atomic<SWEEP> g_sweep{SWEEP::OFF};
long g_seen = 0;  // points (or allocations) the swept thread reached so far
long g_at = 0;    // the one to cancel at (or fail), from 1
bool g_cancel_asked = false;
thread_local bool t_swept = false;

template <class FN>
FN next_definition(const char* name) {
    void* fn = ::dlsym(RTLD_NEXT, name);
    if (fn == nullptr) std::abort();
    return reinterpret_cast<FN>(fn);
}

// The address sanitizer's runtime, as an unwind goes on past a frame's
// clean-up, checks a variable of its own below the frame, where the frames
// a cancellation's unwind left lie with their guard bytes still marked: it
// then stops the process on a check of its own. The thread's stack is
// cleared of those marks before each cancellation is acted on.
void clear_stack_marks() {
#if defined(__SANITIZE_ADDRESS__)
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    void* stack = nullptr;
    size_t size = 0;
    ::pthread_attr_getstack(&attr, &stack, &size);
    ::pthread_attr_destroy(&attr);
    __asan_unpoison_memory_region(stack, size);
#endif
}

// The swept thread reached a cancellation point: the one the sweep cancels
// at asks for the thread's cancellation and acts on it (when cancellation
// is held off, it stays pending, acted on at the thread's next point).
void reached_point() {
    if (!t_swept) return;
    const SWEEP sweep = g_sweep.load(std::memory_order_relaxed);
    if (sweep != SWEEP::COUNT_POINTS && sweep != SWEEP::CANCEL_AT) return;
    if (++g_seen == g_at && sweep == SWEEP::CANCEL_AT) {
        g_cancel_asked = true;
        ::pthread_cancel(::pthread_self());
    }
    if (!g_cancel_asked) return;
    static const auto testcancel = next_definition<void (*)()>("pthread_testcancel");
    clear_stack_marks();
    testcancel();
}

// The state of the swept thread as an allocation is made: every return
// address of its call stack, and what it holds then (the process's open
// descriptors by number, its threads, the entries of the work folder and of
// the temporary folder, with the names of the inputs and of the outputs as
// they are and any other name by its length only, as a temporary file's or
// side folder's name is random). A failed allocation unwinds through the
// clean-ups the call stack's return addresses pick (each frame's landing
// pads are those of its call site), so two allocations of equal states run
// the same clean-ups over the same kinds of holdings: failing one tells
// what failing the other would, and only the first of each state is failed.
// Taken with system calls alone (no allocation, no cancellation point).

// Where the project's code lies (this program, holding brenna's code, and
// the libraries): the C library's allocations called from there are swept,
// those of the C and C++ libraries themselves and zlib are not.
struct CODE_RANGE {
    uintptr_t low = 0, high = 0;
};
CODE_RANGE g_project_code[16];
size_t g_project_ranges = 0;

int add_project_code(dl_phdr_info* info, size_t, void*) {
    const bool project = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0' ||
                         std::strstr(info->dlpi_name, "libvellum") != nullptr;
    for (int i = 0; project && i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0 || g_project_ranges == 16) continue;
        const uintptr_t low = info->dlpi_addr + segment.p_vaddr;
        g_project_code[g_project_ranges++] = {low, low + segment.p_memsz};
    }
    return 0;
}

bool project_code(const void* at) {
    const auto address = reinterpret_cast<uintptr_t>(at);
    for (size_t i = 0; i < g_project_ranges; ++i)
        if (address >= g_project_code[i].low && address < g_project_code[i].high) return true;
    return false;
}

uint64_t mixed(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL;
    h *= 0xbf58476d1ce4e5b9ULL;
    return h ^ (h >> 31);
}

uint64_t text_hash(const char* text, size_t n) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ULL;
    return h;
}

struct STACK {
    uintptr_t at[256];
    size_t n = 0;
};

_Unwind_Reason_Code add_frame(_Unwind_Context* context, void* arg) {
    auto& stack = *static_cast<STACK*>(arg);
    stack.at[stack.n++] = _Unwind_GetIP(context);
    return stack.n == 256 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// Names an entry keeps in the state (the inputs', the outputs').
std::vector<std::string> g_known_names;
// The folders whose entries count, as "/"-less paths.
char g_work_folder[4096];
char g_temp_folder[4096];

// Calls `each(name, type)` for each entry of the folder `fd` leads to.
template <class EACH>
void for_each_entry(int fd, EACH&& each) {
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) return;
        for (long at = 0; at < got;) {
            struct ENTRY {
                uint64_t inode;
                int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const ENTRY*>(buffer + at);
            at += entry->length;
            if (std::strcmp(entry->name, ".") != 0 && std::strcmp(entry->name, "..") != 0)
                each(fd, entry->name, entry->type);
        }
    }
}

int open_folder(int at, const char* path) {
    return static_cast<int>(::syscall(SYS_openat, at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The entries below the folder `fd` leads to, as an order-free sum.
uint64_t entries_state(int fd, int depth) {
    uint64_t sum = 0;
    for_each_entry(fd, [&](int folder, const char* name, unsigned char type) {
        const size_t length = std::strlen(name);
        bool known = false;
        for (const std::string& k : g_known_names) known = known || k == name;
        uint64_t h = mixed(mixed(depth, type), known ? text_hash(name, length) : length);
        if (type == DT_DIR && depth < 4) {
            const int inner = open_folder(folder, name);
            if (inner >= 0) {
                h = mixed(h, entries_state(inner, depth + 1));
                ::syscall(SYS_close, inner);
            }
        }
        sum += h;
    });
    return sum;
}

uint64_t folder_state(const char* path) {
    const int fd = open_folder(AT_FDCWD, path);
    if (fd < 0) return 0;
    const uint64_t state = entries_state(fd, 0);
    ::syscall(SYS_close, fd);
    return state;
}

// What the process holds: its descriptors by number, its threads, the
// work and temporary folders' entries.
uint64_t holdings() {
    uint64_t h = 0;
    const int fds = open_folder(AT_FDCWD, "/proc/self/fd");
    if (fds >= 0) {
        uint64_t sum = 0;
        for_each_entry(fds, [&](int, const char* name, unsigned char) {
            sum += mixed(1, std::strtoul(name, nullptr, 10));
        });
        ::syscall(SYS_close, fds);
        h = mixed(h, sum);
    }
    const int tasks = open_folder(AT_FDCWD, "/proc/self/task");
    if (tasks >= 0) {
        uint64_t n = 0;
        for_each_entry(tasks, [&](int, const char*, unsigned char) { ++n; });
        ::syscall(SYS_close, tasks);
        h = mixed(h, n);
    }
    h = mixed(h, folder_state(g_work_folder));
    return mixed(h, folder_state(g_temp_folder));
}

// The state of an allocation called from `caller`: the return addresses of
// the innermost g_state_frames frames of the project's code from the caller
// on, with what the process holds then.
int g_state_frames = 6;

uint64_t state_here(const void* caller) {
    STACK stack;
    _Unwind_Backtrace(add_frame, &stack);
    uint64_t state = holdings();
    int frames = 0;
    bool past_caller = false;
    for (size_t i = 0; i < stack.n && frames < g_state_frames; ++i) {
        past_caller = past_caller || stack.at[i] == reinterpret_cast<uintptr_t>(caller);
        if (past_caller && project_code(reinterpret_cast<void*>(stack.at[i] - 1))) {
            state = mixed(state, stack.at[i]);
            ++frames;
        }
    }
    return state;
}

// The state at each allocation of a counting run, in order.
constexpr size_t k_states = 1 << 16;
uint64_t g_states[k_states];

// The states whose allocation has failed in a run of this program: the
// kinds of conversion share many of them (brenna's start, the settings,
// the device tables), and each is failed once.
std::set<uint64_t> g_states_failed;

// Allocations of the C library's called from the project's code, of the
// counting run.
long g_c_allocations = 0;

thread_local bool t_in_hook = false;

bool reached_allocation(const void* caller, bool c_library) {
    if (!t_swept || t_in_hook) return false;
    const SWEEP sweep = g_sweep.load(std::memory_order_relaxed);
    if (sweep != SWEEP::COUNT_ALLOCATIONS && sweep != SWEEP::FAIL_ALLOCATION) return false;
    if (c_library && !project_code(caller)) return false;
    const long n = ++g_seen;
    if (sweep == SWEEP::FAIL_ALLOCATION) return n == g_at;
    if (c_library) ++g_c_allocations;
    if (static_cast<size_t>(n) <= k_states) {
        t_in_hook = true;
        g_states[n - 1] = state_here(caller);
        t_in_hook = false;
    }
    return false;
}
}  // namespace

// ---- the cancellation points, counted ---------------------------------------
//
// Each is acted on as the C library acts on a pending cancellation: before
// the call does anything. close() is acted on after the call, which is how a
// cancellation in close() ends on Linux: the descriptor released, the caller
// unwound without knowing it. (zlib's gzclose() reaches close().)

#define VELLUM_SWEPT_CALL(ret, name, params, args)                                 \
    extern "C" ret name params {                                                  \
        static const auto next = next_definition<ret(*) params>(#name);            \
        reached_point();                                                          \
        return next args;                                                         \
    }

VELLUM_SWEPT_CALL(ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
VELLUM_SWEPT_CALL(ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
VELLUM_SWEPT_CALL(ssize_t, pread, (int fd, void* b, size_t n, off_t at), (fd, b, n, at))
VELLUM_SWEPT_CALL(ssize_t, pread64, (int fd, void* b, size_t n, off_t at), (fd, b, n, at))
VELLUM_SWEPT_CALL(ssize_t, pwrite, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
VELLUM_SWEPT_CALL(ssize_t, pwrite64, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
VELLUM_SWEPT_CALL(ssize_t, readv, (int fd, const struct iovec* v, int n), (fd, v, n))
VELLUM_SWEPT_CALL(ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))
VELLUM_SWEPT_CALL(int, fsync, (int fd), (fd))
VELLUM_SWEPT_CALL(int, fdatasync, (int fd), (fd))
VELLUM_SWEPT_CALL(std::FILE*, fopen, (const char* p, const char* m), (p, m))
VELLUM_SWEPT_CALL(std::FILE*, fopen64, (const char* p, const char* m), (p, m))
VELLUM_SWEPT_CALL(size_t, fread, (void* b, size_t s, size_t n, std::FILE* f), (b, s, n, f))
VELLUM_SWEPT_CALL(size_t, fwrite, (const void* b, size_t s, size_t n, std::FILE* f), (b, s, n, f))
VELLUM_SWEPT_CALL(char*, fgets, (char* b, int n, std::FILE* f), (b, n, f))
VELLUM_SWEPT_CALL(int, nanosleep, (const struct timespec* t, struct timespec* r), (t, r))
VELLUM_SWEPT_CALL(int, clock_nanosleep, (clockid_t c, int f, const struct timespec* t, struct timespec* r),
                  (c, f, t, r))
VELLUM_SWEPT_CALL(int, usleep, (useconds_t u), (u))
VELLUM_SWEPT_CALL(int, poll, (struct pollfd * p, nfds_t n, int t), (p, n, t))
VELLUM_SWEPT_CALL(pid_t, waitpid, (pid_t p, int* s, int o), (p, s, o))
VELLUM_SWEPT_CALL(int, system, (const char* c), (c))
VELLUM_SWEPT_CALL(int, pthread_join, (pthread_t t, void** r), (t, r))
VELLUM_SWEPT_CALL(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
VELLUM_SWEPT_CALL(int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t),
                  (c, m, t))
VELLUM_SWEPT_CALL(int, pthread_cond_clockwait,
                  (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const struct timespec* t), (c, m, k, t))
VELLUM_SWEPT_CALL(int, sem_wait, (sem_t * s), (s))
VELLUM_SWEPT_CALL(int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
VELLUM_SWEPT_CALL(ssize_t, getrandom, (void* b, size_t n, unsigned f), (b, n, f))
VELLUM_SWEPT_CALL(int, msync, (void* a, size_t n, int f), (a, n, f))

extern "C" void pthread_testcancel() {
    static const auto next = next_definition<void (*)()>("pthread_testcancel");
    reached_point();
    next();
}

// open() and its kin take the mode only with O_CREAT or O_TMPFILE.
#define VELLUM_SWEPT_OPEN(name, params, args)                                     \
    extern "C" int name params {                                                  \
        static const auto next = next_definition<int(*) params>(#name);            \
        mode_t mode = 0;                                                          \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {         \
            va_list list;                                                         \
            va_start(list, flags);                                                \
            mode = static_cast<mode_t>(va_arg(list, int));                        \
            va_end(list);                                                         \
        }                                                                         \
        reached_point();                                                          \
        return next args;                                                         \
    }

VELLUM_SWEPT_OPEN(open, (const char* p, int flags, ...), (p, flags, mode))
VELLUM_SWEPT_OPEN(open64, (const char* p, int flags, ...), (p, flags, mode))
VELLUM_SWEPT_OPEN(openat, (int d, const char* p, int flags, ...), (d, p, flags, mode))
VELLUM_SWEPT_OPEN(openat64, (int d, const char* p, int flags, ...), (d, p, flags, mode))

// fflush() and fclose() are cancellation points in the write of what the
// stream holds (fclose() before it frees the stream), and only there: the
// C library closes the descriptor without one.
extern "C" int fflush(std::FILE* f) {
    static const auto next = next_definition<int (*)(std::FILE*)>("fflush");
    if (f != nullptr && ::__fpending(f) > 0) reached_point();
    return next(f);
}

extern "C" int fclose(std::FILE* f) {
    static const auto next = next_definition<int (*)(std::FILE*)>("fclose");
    if (::__fpending(f) > 0) reached_point();
    return next(f);
}

extern "C" int close(int fd) {
    static const auto next = next_definition<int (*)(int)>("close");
    const int result = next(fd);
    reached_point();
    return result;
}


// ---- the allocations, counted -----------------------------------------------
//
// The program's operator new in all its forms (the nothrow ones fail by
// giving null) and the C library's malloc, calloc, realloc and strdup (the
// library's calls come here too, and go on to the definitions this program
// replaces, the sanitizer's, so its checks of new and delete stay);
// reached_allocation() is their observer, and counts the C library's only
// when the project's code called them.

TEST_SUPPORT_FAILING_OPERATOR_NEW
TEST_SUPPORT_FAILING_OPERATOR_NEW_ARRAY
TEST_SUPPORT_FAILING_OPERATOR_NEW_OTHER_FORMS
TEST_SUPPORT_OBSERVED_C_ALLOCATION

namespace host_cancel_sweep_shared_test {

namespace {

namespace fs = std::filesystem;

size_t entries_in(const fs::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
}

using test_support::threads_settled_at;

// A file's size and a hash of its bytes.
struct FILE_SUM {
    uintmax_t size = 0;
    uint64_t hash = 0;
    bool operator==(const FILE_SUM&) const = default;
};

using FILE_SUMS = std::map<std::string, FILE_SUM>;

FILE_SUM sum_of(const fs::path& file) {
    const std::vector<uint8_t> bytes = test_support::read_bytes(file);
    return {bytes.size(), text_hash(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

// Files of `folder` and below (but those named in `apart` at its top), by
// path relative to it, with their sizes and hashes.
FILE_SUMS files_under(const fs::path& folder, const std::set<std::string>& apart) {
    FILE_SUMS files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it.depth() == 0 && apart.count(name) != 0) continue;
        files[name] = it->is_regular_file() ? sum_of(it->path()) : FILE_SUM{};
    }
    return files;
}

// The settings of a sweep run by hand (the file's head names them).
struct BY_HAND {
    bool every_allocation = true;
    int frames = 6;
    long shard = 0, shards = 1;
    bool sharded = false;  // VELLUM_SWEEP_SHARD given: this process runs one shard
    bool leak_check_each = false;
};

// The processes a kind's sweep runs in at once when no shard is given.
constexpr long k_shards = 4;

BY_HAND by_hand() {
    BY_HAND settings;
    const char* every = std::getenv("VELLUM_SWEEP_EVERY_ALLOCATION");
    settings.every_allocation = every == nullptr || std::strcmp(every, "0") != 0;
    const char* leaks = std::getenv("VELLUM_SWEEP_LEAK_CHECK_EACH");
    settings.leak_check_each = leaks != nullptr && std::strcmp(leaks, "1") == 0;
    if (const char* frames = std::getenv("VELLUM_SWEEP_FRAMES"); frames != nullptr)
        settings.frames = std::atoi(frames);
    if (const char* shard = std::getenv("VELLUM_SWEEP_SHARD");
        shard != nullptr && std::sscanf(shard, "%ld/%ld", &settings.shard, &settings.shards) != 2)
        ADD_FAILURE() << "VELLUM_SWEEP_SHARD is I/M, not " << shard;
    settings.sharded = std::getenv("VELLUM_SWEEP_SHARD") != nullptr;
    if (settings.shards < 1 || settings.shard < 0 || settings.shard >= settings.shards) {
        ADD_FAILURE() << "VELLUM_SWEEP_SHARD: I from 0 to M - 1";
        settings.shard = 0;
        settings.shards = 1;
    }
    return settings;
}

// A conversion of one kind: brenna's arguments in a folder holding `inputs`.
struct FAMILY {
    const char* name;
    std::vector<std::string> args;
    // A module whose debug trace is on for the family's runs (its trace
    // lines are written from a destructor of the road too); null: none.
    const char* traced = nullptr;
};

// A module's debug trace on for the scope.
struct TRACE_ON {
    explicit TRACE_ON(const char* module) : m_module(module) {
        if (m_module != nullptr) msg_set_debug_level(m_module, MSG_D_LEVEL_2);
    }
    ~TRACE_ON() {
        if (m_module != nullptr) msg_set_debug_level(m_module, MSG_D_LEVEL_OFF);
    }
    TRACE_ON(const TRACE_ON&) = delete;
    TRACE_ON& operator=(const TRACE_ON&) = delete;
    const char* m_module;
};

// How the swept thread's run ended.
enum class END { RETURNED, CANCELLED, BAD_ALLOC };

struct HOST {
    fs::path dir;
    std::vector<std::string> args;
    bool swept = false;       // cancelled or failing an allocation on purpose
    bool cancelling = false;  // cancelled on purpose
    END end = END::CANCELLED;
    int code = -1;
    std::string internal_error;
};

void* host_main(void* arg) {
    auto& host = *static_cast<HOST*>(arg);
#if defined(__SANITIZE_ADDRESS__)
    // Memory a cancelled run leaves is not judged here (the leak checker
    // would count it at the program's end): what is is that no file,
    // descriptor or thread stays, and the next run. A run failing an
    // allocation must leave none: the leak checker counts its memory.
    if (host.cancelling) __lsan_disable();
#endif
    t_swept = true;
    try {
        const KVT_IN_PROCESS_RUN run = kvt_run_in_process_in(host.dir, host.args);
        host.code = run.code;
        host.internal_error = run.internal_error;
        host.end = END::RETURNED;
    } catch (const std::bad_alloc&) {
        host.end = END::BAD_ALLOC;
    }
    t_swept = false;
    return nullptr;
}

class HostCancelSweep : public testing::Test {
protected:
    void SetUp() override {
        // A temporary folder of the sweep's own: what a run leaves there is
        // the run's, whatever tests CTest runs beside this one in the
        // shared one.
        fs::create_directory(m_tmp);
        m_tmpdir.emplace("TMPDIR", m_tmp.string());
        test_support::write_text(m_settings, "pgmio_trace_level = 0\n");
        m_ini.emplace("VELLUM_INI", m_settings.string());
        fs::create_directory(m_work);
        for (const char* sample : {"synroad.sof", "lcv2.pof", "synmrw.pof"})
            fs::copy_file(brenna_run::sample(sample), m_work / sample);
        test_support::write_text(m_work / "k.key", "k1 00112233445566778899aabbccddeef1\n");
        // The programmer object file compressed as gzip: read through the
        // decompressing stream.
        int status = -1;
        test_support::command_output("gzip -9 -c " + brenna_run::quote((m_work / "lcv2.pof").string()) + " > " +
                                         brenna_run::quote((m_work / "z.pof").string()),
                                     status);
        ASSERT_EQ(status, 0);
        // The inputs, each changed last at the same time (the JAM and SVF
        // files name their input's time), stay in the work folder for all
        // runs: a run changes only what it writes, which goes after it.
        for (const auto& entry : fs::directory_iterator(m_work)) {
            fs::last_write_time(entry.path(), m_inputs_time);
            m_inputs.insert(entry.path().filename().string());
        }
        m_input_sums = inputs();
        std::snprintf(g_work_folder, sizeof g_work_folder, "%s", m_work.c_str());
        std::snprintf(g_temp_folder, sizeof g_temp_folder, "%s", m_tmp.c_str());
        if (g_project_ranges == 0) ::dl_iterate_phdr(add_project_code, nullptr);
        g_state_frames = m_by_hand.frames > 0 ? m_by_hand.frames : static_cast<int>(std::size(STACK{}.at));
    }

    // The work folder as before any run: what a run wrote removed.
    void clear_work() {
        for (const auto& entry : fs::directory_iterator(m_work))
            if (m_inputs.count(entry.path().filename().string()) == 0) fs::remove_all(entry.path());
    }

    // Runs `family` in a thread of its own under `sweep`, at `at`; the
    // settings file is read again in the run.
    HOST run(const FAMILY& family, SWEEP sweep, long at) {
        HOST host;
        clear_work();
        host.dir = m_work;
        host.args = family.args;
        host.swept = sweep == SWEEP::CANCEL_AT || sweep == SWEEP::FAIL_ALLOCATION;
        host.cancelling = sweep == SWEEP::CANCEL_AT;
        cfg_close_ini_file();
        g_seen = 0;
        g_at = at;
        g_cancel_asked = false;
        g_sweep = sweep;
        test_support::g_allocation_observer = reached_allocation;
        pthread_t thread;
        EXPECT_EQ(::pthread_create(&thread, nullptr, host_main, &host), 0);
        void* result = nullptr;
        EXPECT_EQ(::pthread_join(thread, &result), 0);
        g_sweep = SWEEP::OFF;
        if (result == PTHREAD_CANCELED) host.end = END::CANCELLED;
        MSG_INTERNAL_ERROR::set_throw_for_tests(false);
        return host;
    }

    // The files a run leaves in the work folder, the inputs set apart.
    FILE_SUMS outputs() { return files_under(m_work, m_inputs); }

    // The inputs as they are now.
    FILE_SUMS inputs() {
        FILE_SUMS sums;
        for (const std::string& name : m_inputs) sums[name] = sum_of(m_work / name);
        return sums;
    }

    // Runs this test in k_shards processes of this program at once, shard i
    // of them taking every k_shards-th run of the sweep (VELLUM_SWEEP_SHARD),
    // and fails with what each shard that did not pass printed. Each
    // process checks what it holds on its own, and its leak checker judges
    // its runs at its end.
    void sweep_in_shards(const FAMILY& family) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
        const std::string program = fs::read_symlink("/proc/self/exe").string();
        std::string command;
        for (long i = 0; i < k_shards; ++i) {
            const std::string n = std::to_string(i);
            command += "(VELLUM_SWEEP_SHARD=" + n + "/" + std::to_string(k_shards) + " " +
                       brenna_run::quote(program) + " --gtest_filter=" + brenna_run::quote(filter) + " >" +
                       brenna_run::quote((m_dir.path() / ("shard" + n + ".log")).string()) + " 2>&1; echo $? >" +
                       brenna_run::quote((m_dir.path() / ("shard" + n + ".status")).string()) + ") & ";
        }
        command += "wait";
        int status = -1;
        test_support::command_output(command, status);
        ASSERT_EQ(status, 0) << command;
        for (long i = 0; i < k_shards; ++i) {
            const std::string n = std::to_string(i);
            std::string code = test_support::read_text(m_dir.path() / ("shard" + n + ".status"));
            if (code == "0\n") continue;
            // The lines of the shard's failures and sanitizer reports, or the
            // end of what it printed (a process that ended early names its
            // last run there).
            const std::string log = test_support::read_text(m_dir.path() / ("shard" + n + ".log"));
            std::string failures;
            std::istringstream lines(log);
            int report_lines = 0;  // lines still to take of a sanitizer's report (its call stack)
            for (std::string line; std::getline(lines, line) && failures.size() < 8000;) {
                if (line.find("ERROR: ") != std::string::npos) report_lines = 40;
                if (report_lines > 0 || line.find("Failure") != std::string::npos ||
                    line.find(": allocation failing: ") != std::string::npos ||
                    line.find(", cancelled at point ") != std::string::npos)
                    failures += "\n" + line;
                if (report_lines > 0) --report_lines;
            }
            if (failures.empty()) failures = "\n" + log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
            ADD_FAILURE() << family.name << ": shard " << n << "/" << k_shards << " exited with " << code
                          << failures;
        }
    }

    // Sweeps `family` over every cancellation point of its conversion, then
    // over every allocation whose state no earlier one had.
    void sweep(const FAMILY& family) {
        if (!m_by_hand.sharded) return sweep_in_shards(family);
        SCOPED_TRACE(family.name);
        const TRACE_ON trace(family.traced);
        // The reference, from a run whose one-time set-up is behind it.
        run(family, SWEEP::OFF, 0);
        const HOST clean = run(family, SWEEP::COUNT_POINTS, 0);
        ASSERT_EQ(clean.end, END::RETURNED);
        ASSERT_EQ(clean.code, 0) << family.name;
        const FILE_SUMS reference = outputs();
        ASSERT_FALSE(reference.empty());
        const long points = g_seen;
        g_known_names.assign(m_inputs.begin(), m_inputs.end());
        for (const auto& [name, sum] : reference) g_known_names.push_back(name);
        g_c_allocations = 0;
        run(family, SWEEP::COUNT_ALLOCATIONS, 0);
        const long allocations = g_seen;

        // Every cancellation point in turn; each allocation whose state no
        // earlier allocation had (in this kind of conversion or an earlier
        // one) in turn.
        std::vector<long> allocation_points;
        for (long n = 1; n <= allocations; ++n)
            if (m_by_hand.every_allocation || static_cast<size_t>(n) > k_states ||
                g_states_failed.insert(g_states[n - 1]).second)
                allocation_points.push_back(n);
        std::printf("%s: %ld cancellation points; %ld allocations (%ld of the C library's), %zu of them failed "
                    "(the others in a state an earlier one had)\n",
                    family.name, points, allocations, g_c_allocations, allocation_points.size());

        size_t descriptors = entries_in("/proc/self/fd");
        size_t threads = entries_in("/proc/self/task");
        size_t temporaries = entries_in(fs::temp_directory_path());
        int failures = 0;
        [[maybe_unused]] bool leaked = false;
        for (const SWEEP sweep : {SWEEP::CANCEL_AT, SWEEP::FAIL_ALLOCATION}) {
            const bool cancel = sweep == SWEEP::CANCEL_AT;
            // Past the last point the run returns as the clean one did (the
            // count varies a little with the crew's waits).
            for (size_t i = 0; cancel || i < allocation_points.size(); ++i) {
                if (static_cast<long>(i % m_by_hand.shards) != m_by_hand.shard) continue;
                const long at = cancel ? static_cast<long>(i + 1) : allocation_points[i];
                if (m_by_hand.shards > 1)
                    std::fprintf(stderr, "%s: %s %ld\n", family.name, cancel ? "cancel at" : "fail", at);
                const HOST host = run(family, sweep, at);
                const bool reached = g_seen >= at;
                std::string problems;
                if (!host.internal_error.empty()) problems += " internal error: " + host.internal_error + ";";
                const FILE_SUMS left = outputs();
                if (host.end == END::RETURNED && host.code == 0) {
                    if (left != reference) problems += " a conversion that succeeded wrote other files or bytes;";
                } else {
                    if (host.end == (cancel ? END::BAD_ALLOC : END::CANCELLED)) problems += " ended the wrong way;";
                    // Only whole outputs are left, each as the reference.
                    for (const auto& [name, sum] : left) {
                        const auto it = reference.find(name);
                        if (it == reference.end() || !(it->second == sum)) problems += " " + name + " left behind;";
                    }
                }
                const size_t descriptors_now = entries_in("/proc/self/fd");
                const size_t threads_now = threads_settled_at(threads);
                const size_t temporaries_now = entries_in(fs::temp_directory_path());
                if (descriptors_now != descriptors) {
                    // What the descriptors lead to, for the message.
                    std::string open_now;
                    std::error_code ec;
                    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
                        std::error_code e2;
                        open_now += " [" + fs::read_symlink(e.path(), e2).string() + "]";
                    }
                    problems += " a descriptor left open:" + open_now + ";";
                }
                if (threads_now != threads) problems += " a thread left;";
                if (temporaries_now != temporaries) problems += " a temporary file left;";
                if (inputs() != m_input_sums) problems += " an input changed;";
#if defined(__SANITIZE_ADDRESS__)
                if (!cancel && m_by_hand.leak_check_each && !leaked && __lsan_do_recoverable_leak_check() != 0) {
                    leaked = true;
                    problems += " memory left;";
                }
#endif
                if (!problems.empty()) {
                    if (++failures <= 40)
                        ADD_FAILURE() << family.name << (cancel ? ", cancelled at point " : ", allocation failing: ")
                                      << at << ":" << problems;
                    descriptors = descriptors_now;
                    threads = threads_now;
                    temporaries = temporaries_now;
                }
                if (cancel && !reached) break;
            }
        }
        ASSERT_FALSE(testing::Test::HasFailure());
        // The next conversion is right.
        const HOST next = run(family, SWEEP::OFF, 0);
        EXPECT_EQ(next.code, 0);
        EXPECT_TRUE(outputs() == reference);
    }

    test_support::TempDir m_dir;
    const fs::path m_settings = m_dir.path() / "settings.ini";
    const fs::path m_work = m_dir.path() / "work";
    std::set<std::string> m_inputs;  // the names of the inputs in m_work
    FILE_SUMS m_input_sums;
    const fs::file_time_type m_inputs_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const fs::path m_tmp = m_dir.path() / "tmp";
    std::optional<test_support::ScopedEnv> m_tmpdir;
    std::optional<test_support::ScopedEnv> m_ini;
    const BY_HAND m_by_hand = by_hand();
};

}  // namespace

TEST_F(HostCancelSweep, RawBinaryFromAnSramObjectFile) {
    sweep({"rbf", {"-c", "synroad.sof", "out.rbf"}});
}

TEST_F(HostCancelSweep, ProgrammerObjectRawDataAndMapFromAnSramObjectFile) {
    sweep({"pof-rpd-map",
           {"-c", "synroad.sof", "out.pof", "out.rpd", "out.map", "-o", "mode=ACTIVE_SERIAL_X4", "-o",
            "device=SYNASC4K"}});
}

TEST_F(HostCancelSweep, JamFromAnSramObjectFile) {
    // The short-name registry's trace is written as the driver finishes.
    sweep({"jam", {"-c", "synroad.sof", "out.jam"}, "PGMALGO"});
}

TEST_F(HostCancelSweep, SerialVectorsFromAProgrammerObjectFile) { sweep({"svf", {"-c", "lcv2.pof", "out.svf"}}); }

TEST_F(HostCancelSweep, KeyProgrammingFileFromAProgrammerObjectFile) {
    sweep({"ekp", {"-c", "synmrw.pof", "out.ekp", "-o", "key_file1=k.key", "-o", "key1=k1"}});
}

TEST_F(HostCancelSweep, RawDataFromACompressedProgrammerObjectFile) { sweep({"gz", {"-c", "z.pof", "x.rpd"}}); }

}  // namespace host_cancel_sweep_shared_test
