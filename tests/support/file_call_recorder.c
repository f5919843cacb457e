// A recorder of file calls, loaded with LD_PRELOAD into a program under test
// and every child it starts (the environment passes on): each call that
// opens, makes, re-modes, renames, links or removes a file by name is
// written to the file VELLUM_FILE_CALL_LOG names, one line per call,
//
//   pid <TAB> call <TAB> result <TAB> flags <TAB> mode <TAB> path <TAB> path2
//       <TAB> from <TAB> from2
//
// flags in hexadecimal (fopen: its mode string), mode in octal, result the
// call's return value (a descriptor, 0 or -1; mkdtemp/mkstemp: 0 or -1 and
// the name made as path). Paths are absolute: a relative one is joined to
// the current folder or to its descriptor's folder (read from
// /proc/self/fd/<dirfd>); a /proc/self/fd/<n> or /dev/fd/<n> name is
// replaced by the file it opens and the call's name gets "@fd", so a
// reopen through a descriptor's name is seen for what it opens; a name
// below one ("/proc/self/fd/<n>/<name>") is joined to the descriptor's
// folder and counts as looked up from it. path2 is
// empty for a call of one name. `from` (`from2` for path2) says how the
// name was reached: the folder a relative name was looked up in (the
// current folder, or the descriptor's folder of an *at call or of a name
// below /proc/self/fd/<n>), empty for a
// name given whole (looked up from the root, through every folder on its
// way) and for a descriptor's name. Each process writes one "exec" line
// with its program and its parent first.
//
// Built plain (no sanitizer) and run after an ASan runtime that is linked
// into the program (ASAN_OPTIONS=verify_asan_link_order=0): it defines no
// allocation function, so the runtime's interceptors still serve the
// program. The log is opened, appended to with one write(2) and closed for
// each line through raw system calls: the program may close or reuse any
// descriptor, and nothing here calls back into the functions it wraps.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define PATH_BYTES 4096

static __thread int busy __attribute__((tls_model("initial-exec")));

static void* next_fn(const char* name) { return dlsym(RTLD_NEXT, name); }

static size_t add(char* buf, size_t at, size_t cap, const char* s) {
    while (*s && at + 1 < cap) buf[at++] = *s++;
    buf[at] = 0;
    return at;
}

static size_t add_number(char* buf, size_t at, size_t cap, long long v, unsigned base) {
    char digits[32];
    int n = 0;
    unsigned long long u = v < 0 && base == 10 ? (unsigned long long)(-v) : (unsigned long long)v;
    if (v < 0 && base == 10) at = add(buf, at, cap, "-");
    do {
        digits[n++] = "0123456789abcdef"[u % base];
        u /= base;
    } while (u && n < 31);
    while (n && at + 1 < cap) buf[at++] = digits[--n];
    buf[at] = 0;
    return at;
}

// The target of the link `link` (a /proc entry) into out, or "".
static void read_link(const char* link, char* out) {
    long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, PATH_BYTES - 1);
    out[n > 0 ? n : 0] = 0;
}

// `path` relative to `dirfd`, made absolute into out; *through_fd set when
// the name opens a descriptor's file; `from` the folder a relative name is
// looked up in, "" for any other.
static void resolve(int dirfd, const char* path, char* out, int* through_fd, char* from) {
    *through_fd = 0;
    out[0] = 0;
    from[0] = 0;
    if (!path) return;
    const char* fd_name = NULL;
    if (strncmp(path, "/proc/self/fd/", 14) == 0) fd_name = path + 14;
    if (strncmp(path, "/dev/fd/", 8) == 0) fd_name = path + 8;
    const size_t digits = fd_name ? strspn(fd_name, "0123456789") : 0;
    if (digits > 0 && digits < 20 && fd_name[digits] == 0) {
        char link[64];
        size_t at = add(link, 0, sizeof link, "/proc/self/fd/");
        add(link, at, sizeof link, fd_name);
        read_link(link, out);
        *through_fd = 1;
        return;
    }
    // A name below a descriptor's folder ("/proc/self/fd/<n>/<name>") is
    // looked up from the folder the descriptor holds, as an *at call on it.
    if (digits > 0 && digits < 20 && fd_name[digits] == '/') {
        char link[64];
        size_t at = add(link, 0, sizeof link, "/proc/self/fd/");
        memcpy(link + at, fd_name, digits);
        link[at + digits] = 0;
        read_link(link, out);
        add(from, 0, PATH_BYTES, out);
        add(out, strlen(out), PATH_BYTES, fd_name + digits);
        return;
    }
    if (path[0] == '/') {
        add(out, 0, PATH_BYTES, path);
        return;
    }
    if (dirfd == AT_FDCWD) {
        if (syscall(SYS_getcwd, out, PATH_BYTES) < 0) out[0] = 0;
    } else {
        char link[64];
        size_t at = add(link, 0, sizeof link, "/proc/self/fd/");
        add_number(link, at, sizeof link, dirfd, 10);
        read_link(link, out);
    }
    add(from, 0, PATH_BYTES, out);
    size_t at = strlen(out);
    at = add(out, at, PATH_BYTES, "/");
    add(out, at, PATH_BYTES, path);
}

static void write_line(const char* call, int through_fd, long long result, const char* flags_text, long long flags,
                       long long mode, const char* path, const char* path2, const char* from, const char* from2) {
    const char* log = getenv("VELLUM_FILE_CALL_LOG");
    if (!log || !*log) return;
    char line[4 * PATH_BYTES + 256];
    const size_t cap = sizeof line;
    size_t at = add_number(line, 0, cap, (long long)syscall(SYS_getpid), 10);
    at = add(line, at, cap, "\t");
    at = add(line, at, cap, call);
    if (through_fd) at = add(line, at, cap, "@fd");
    at = add(line, at, cap, "\t");
    at = add_number(line, at, cap, result, 10);
    at = add(line, at, cap, "\t");
    at = flags_text ? add(line, at, cap, flags_text) : add_number(line, at, cap, flags, 16);
    at = add(line, at, cap, "\t");
    at = add_number(line, at, cap, mode, 8);
    at = add(line, at, cap, "\t");
    at = add(line, at, cap, path ? path : "");
    at = add(line, at, cap, "\t");
    at = add(line, at, cap, path2 ? path2 : "");
    at = add(line, at, cap, "\t");
    at = add(line, at, cap, from ? from : "");
    at = add(line, at, cap, "\t");
    at = add(line, at, cap, from2 ? from2 : "");
    at = add(line, at, cap, "\n");
    const long fd = syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)syscall(SYS_write, fd, line, at);
    (void)syscall(SYS_close, fd);
}

__attribute__((constructor)) static void record_start(void) {
    char exe[PATH_BYTES];
    read_link("/proc/self/exe", exe);
    write_line("exec", 0, (long long)syscall(SYS_getppid), NULL, 0, 0, exe, NULL, NULL, NULL);
}

// One path call: the path resolved before the call (a removal leaves
// nothing to read after it), the line written after it with its result.
#define PATH_CALL(NAME, DIRFD, PATH, FLAGS_TEXT, FLAGS, MODE, CALL_EXPR)            \
    do {                                                                             \
        if (busy) return CALL_EXPR;                                                  \
        busy = 1;                                                                    \
        char resolved[PATH_BYTES], looked_up_in[PATH_BYTES];                         \
        int through_fd = 0;                                                          \
        resolve(DIRFD, PATH, resolved, &through_fd, looked_up_in);                   \
        __typeof__(CALL_EXPR) r = CALL_EXPR;                                         \
        const int saved = errno;                                                     \
        write_line(NAME, through_fd, (long long)(r), FLAGS_TEXT, FLAGS, MODE, resolved, NULL, looked_up_in, NULL); \
        errno = saved;                                                               \
        busy = 0;                                                                    \
        return r;                                                                    \
    } while (0)

#define TWO_PATH_CALL(NAME, DIRFD1, PATH1, DIRFD2, PATH2, FLAGS, CALL_EXPR)         \
    do {                                                                             \
        if (busy) return CALL_EXPR;                                                  \
        busy = 1;                                                                    \
        char first[PATH_BYTES], second[PATH_BYTES];                                  \
        char looked_up_in[PATH_BYTES], looked_up_in2[PATH_BYTES];                    \
        int through_fd = 0, through_fd2 = 0;                                         \
        resolve(DIRFD1, PATH1, first, &through_fd, looked_up_in);                    \
        resolve(DIRFD2, PATH2, second, &through_fd2, looked_up_in2);                 \
        int r = CALL_EXPR;                                                           \
        const int saved = errno;                                                     \
        write_line(NAME, through_fd || through_fd2, r, NULL, FLAGS, 0, first, second, looked_up_in, looked_up_in2); \
        errno = saved;                                                               \
        busy = 0;                                                                    \
        return r;                                                                    \
    } while (0)

#define NEXT(TYPE, NAME) static TYPE next_##NAME; if (!next_##NAME) next_##NAME = (TYPE)next_fn(#NAME)

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*open2_fn)(const char*, int);
typedef int (*openat2_fn)(int, const char*, int);

static mode_t mode_arg(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    NEXT(open_fn, open);
    PATH_CALL("open", AT_FDCWD, path, NULL, flags, mode, next_open(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    NEXT(open_fn, open64);
    PATH_CALL("open", AT_FDCWD, path, NULL, flags, mode, next_open64(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    NEXT(openat_fn, openat);
    PATH_CALL("openat", dirfd, path, NULL, flags, mode, next_openat(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    NEXT(openat_fn, openat64);
    PATH_CALL("openat", dirfd, path, NULL, flags, mode, next_openat64(dirfd, path, flags, mode));
}

int __open_2(const char* path, int flags) {
    NEXT(open2_fn, __open_2);
    PATH_CALL("open", AT_FDCWD, path, NULL, flags, 0, next___open_2(path, flags));
}

int __open64_2(const char* path, int flags) {
    NEXT(open2_fn, __open64_2);
    PATH_CALL("open", AT_FDCWD, path, NULL, flags, 0, next___open64_2(path, flags));
}

int __openat_2(int dirfd, const char* path, int flags) {
    NEXT(openat2_fn, __openat_2);
    PATH_CALL("openat", dirfd, path, NULL, flags, 0, next___openat_2(dirfd, path, flags));
}

int __openat64_2(int dirfd, const char* path, int flags) {
    NEXT(openat2_fn, __openat64_2);
    PATH_CALL("openat", dirfd, path, NULL, flags, 0, next___openat64_2(dirfd, path, flags));
}

typedef int (*creat_fn)(const char*, mode_t);
int creat(const char* path, mode_t mode) {
    NEXT(creat_fn, creat);
    PATH_CALL("creat", AT_FDCWD, path, NULL, O_CREAT | O_WRONLY | O_TRUNC, mode, next_creat(path, mode));
}
int creat64(const char* path, mode_t mode) {
    NEXT(creat_fn, creat64);
    PATH_CALL("creat", AT_FDCWD, path, NULL, O_CREAT | O_WRONLY | O_TRUNC, mode, next_creat64(path, mode));
}

typedef FILE* (*fopen_fn)(const char*, const char*);
FILE* fopen(const char* path, const char* how) {
    NEXT(fopen_fn, fopen);
    PATH_CALL("fopen", AT_FDCWD, path, how, 0, 0, next_fopen(path, how));
}
FILE* fopen64(const char* path, const char* how) {
    NEXT(fopen_fn, fopen64);
    PATH_CALL("fopen", AT_FDCWD, path, how, 0, 0, next_fopen64(path, how));
}
typedef FILE* (*freopen_fn)(const char*, const char*, FILE*);
FILE* freopen(const char* path, const char* how, FILE* stream) {
    NEXT(freopen_fn, freopen);
    PATH_CALL("fopen", AT_FDCWD, path, how, 0, 0, next_freopen(path, how, stream));
}
FILE* freopen64(const char* path, const char* how, FILE* stream) {
    NEXT(freopen_fn, freopen64);
    PATH_CALL("fopen", AT_FDCWD, path, how, 0, 0, next_freopen64(path, how, stream));
}

typedef int (*rename_fn)(const char*, const char*);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned);
int rename(const char* from, const char* to) {
    NEXT(rename_fn, rename);
    TWO_PATH_CALL("rename", AT_FDCWD, from, AT_FDCWD, to, 0, next_rename(from, to));
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
    NEXT(renameat_fn, renameat);
    TWO_PATH_CALL("rename", fromfd, from, tofd, to, 0, next_renameat(fromfd, from, tofd, to));
}
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
    NEXT(renameat2_fn, renameat2);
    TWO_PATH_CALL("rename", fromfd, from, tofd, to, flags, next_renameat2(fromfd, from, tofd, to, flags));
}

typedef int (*link_fn)(const char*, const char*);
typedef int (*linkat_fn)(int, const char*, int, const char*, int);
typedef int (*symlinkat_fn)(const char*, int, const char*);
int link(const char* from, const char* to) {
    NEXT(link_fn, link);
    TWO_PATH_CALL("link", AT_FDCWD, from, AT_FDCWD, to, 0, next_link(from, to));
}
int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
    NEXT(linkat_fn, linkat);
    TWO_PATH_CALL("link", fromfd, from, tofd, to, flags, next_linkat(fromfd, from, tofd, to, flags));
}
// A link made: the path is the link's own name, the flags field its contents.
int symlink(const char* target, const char* name) {
    NEXT(link_fn, symlink);
    PATH_CALL("symlink", AT_FDCWD, name, target, 0, 0, next_symlink(target, name));
}
int symlinkat(const char* target, int dirfd, const char* name) {
    NEXT(symlinkat_fn, symlinkat);
    PATH_CALL("symlink", dirfd, name, target, 0, 0, next_symlinkat(target, dirfd, name));
}

typedef int (*unlink_fn)(const char*);
typedef int (*unlinkat_fn)(int, const char*, int);
int unlink(const char* path) {
    NEXT(unlink_fn, unlink);
    PATH_CALL("unlink", AT_FDCWD, path, NULL, 0, 0, next_unlink(path));
}
int unlinkat(int dirfd, const char* path, int flags) {
    NEXT(unlinkat_fn, unlinkat);
    PATH_CALL((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dirfd, path, NULL, flags, 0,
              next_unlinkat(dirfd, path, flags));
}
int remove(const char* path) {
    NEXT(unlink_fn, remove);
    PATH_CALL("remove", AT_FDCWD, path, NULL, 0, 0, next_remove(path));
}
int rmdir(const char* path) {
    NEXT(unlink_fn, rmdir);
    PATH_CALL("rmdir", AT_FDCWD, path, NULL, 0, 0, next_rmdir(path));
}

typedef int (*chmod_fn)(const char*, mode_t);
typedef int (*fchmodat_fn)(int, const char*, mode_t, int);
typedef int (*mkdirat_fn)(int, const char*, mode_t);
int chmod(const char* path, mode_t mode) {
    NEXT(chmod_fn, chmod);
    PATH_CALL("chmod", AT_FDCWD, path, NULL, 0, mode, next_chmod(path, mode));
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
    NEXT(fchmodat_fn, fchmodat);
    PATH_CALL("chmod", dirfd, path, NULL, flags, mode, next_fchmodat(dirfd, path, mode, flags));
}
int mkdir(const char* path, mode_t mode) {
    NEXT(chmod_fn, mkdir);
    PATH_CALL("mkdir", AT_FDCWD, path, NULL, 0, mode, next_mkdir(path, mode));
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    NEXT(mkdirat_fn, mkdirat);
    PATH_CALL("mkdir", dirfd, path, NULL, 0, mode, next_mkdirat(dirfd, path, mode));
}

typedef int (*truncate_fn)(const char*, off_t);
int truncate(const char* path, off_t length) {
    NEXT(truncate_fn, truncate);
    PATH_CALL("truncate", AT_FDCWD, path, NULL, length, 0, next_truncate(path, length));
}
int truncate64(const char* path, off_t length) {
    NEXT(truncate_fn, truncate64);
    PATH_CALL("truncate", AT_FDCWD, path, NULL, length, 0, next_truncate64(path, length));
}

// The template calls: the name made is read after the call, so the line is
// written here rather than through PATH_CALL.
static void made(const char* call, long long result, int flags, mode_t mode, const char* name) {
    char resolved[PATH_BYTES], from[PATH_BYTES];
    int through_fd = 0;
    resolve(AT_FDCWD, name, resolved, &through_fd, from);
    write_line(call, 0, result, NULL, flags, mode, resolved, NULL, from, NULL);
}

typedef char* (*mkdtemp_fn)(char*);
char* mkdtemp(char* name) {
    NEXT(mkdtemp_fn, mkdtemp);
    if (busy) return next_mkdtemp(name);
    busy = 1;
    char* r = next_mkdtemp(name);
    const int saved = errno;
    made("mkdtemp", r ? 0 : -1, 0, 0700, name);
    errno = saved;
    busy = 0;
    return r;
}

#define TEMPLATE_FILE(NAME, FLAGS, CALL_EXPR)                \
    do {                                                      \
        if (busy) return CALL_EXPR;                           \
        busy = 1;                                             \
        int r = CALL_EXPR;                                    \
        const int saved = errno;                              \
        made(NAME, r, O_CREAT | O_EXCL | O_RDWR | (FLAGS), 0600, name); \
        errno = saved;                                        \
        busy = 0;                                             \
        return r;                                             \
    } while (0)

typedef int (*mkstemp_fn)(char*);
typedef int (*mkstemps_fn)(char*, int);
typedef int (*mkostemp_fn)(char*, int);
typedef int (*mkostemps_fn)(char*, int, int);
int mkstemp(char* name) {
    NEXT(mkstemp_fn, mkstemp);
    TEMPLATE_FILE("mkstemp", 0, next_mkstemp(name));
}
int mkstemp64(char* name) {
    NEXT(mkstemp_fn, mkstemp64);
    TEMPLATE_FILE("mkstemp", 0, next_mkstemp64(name));
}
int mkstemps(char* name, int suffix) {
    NEXT(mkstemps_fn, mkstemps);
    TEMPLATE_FILE("mkstemp", 0, next_mkstemps(name, suffix));
}
int mkostemp(char* name, int flags) {
    NEXT(mkostemp_fn, mkostemp);
    TEMPLATE_FILE("mkstemp", flags, next_mkostemp(name, flags));
}
int mkostemps(char* name, int suffix, int flags) {
    NEXT(mkostemps_fn, mkostemps);
    TEMPLATE_FILE("mkstemp", flags, next_mkostemps(name, suffix, flags));
}

// A change of the working folder by name: every later relative name of the
// process is looked up through it.
int chdir(const char* path) {
    NEXT(unlink_fn, chdir);
    PATH_CALL("chdir", AT_FDCWD, path, NULL, 0, 0, next_chdir(path));
}

// A file a spawned child opens, or a folder it changes to by name, before
// its program starts (posix_spawn's file actions run inside the C library,
// out of this recorder's reach): recorded when the action is added, by the
// parent, against the parent's current folder (an action's relative name
// is looked up in the child's current folder at that point).
typedef int (*addopen_fn)(posix_spawn_file_actions_t*, int, const char*, int, mode_t);
int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd, const char* path, int flags,
                                     mode_t mode) {
    NEXT(addopen_fn, posix_spawn_file_actions_addopen);
    PATH_CALL("spawn_open", AT_FDCWD, path, NULL, flags, mode,
              next_posix_spawn_file_actions_addopen(actions, fd, path, flags, mode));
}

typedef int (*addchdir_fn)(posix_spawn_file_actions_t*, const char*);
int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* actions, const char* path) {
    NEXT(addchdir_fn, posix_spawn_file_actions_addchdir_np);
    PATH_CALL("spawn_chdir", AT_FDCWD, path, NULL, 0, 0, next_posix_spawn_file_actions_addchdir_np(actions, path));
}
