// pathkit: FIO_TEMP_OUTPUT, the finished-or-nothing output file.
//
// The bytes go to a new file with a random name beside the target (same
// folder, so the final rename stays on one file system), created
// exclusively; only commit() moves it over the target. The file is written
// through the descriptor of its creation (or through write_path(), which
// opens that same file), never by its name, and only the file written is
// moved: the output folder may be one that other users write too. The
// output folder is opened once, when the output is made (the outputs of one
// batch in a folder of one name share it), and every name is made, looked
// at, moved and removed relative to it: a folder renamed away and replaced
// by a link meanwhile still gets the file. A writer that fails,
// or returns before commit(), leaves neither a partial file nor a damaged
// earlier file: the destructor removes the temporary file. A process that
// ends with the file still open (std::exit, an internal error) removes it
// on its way out too. A cancel (deferred) or a failed allocation at any
// point of making, writing or committing leaves no file and no descriptor.
//
// The committed file gets, by default, the permission bits (0777) of the
// regular file it replaces (never set-user-id, set-group-id or sticky; a
// symbolic link at the target is replaced by a file of a new file's mode;
// a folder, a FIFO, a device or a socket is not replaced at all), or the
// mode a newly created file would get (0666 less the process's file-creation mask); a writer may ask for a
// new file's mode always, or for a fixed mode (the registry store's 0600).
//
// A program may register a commit check (set_commit_check): it runs before
// a lone output is renamed into place and before a batch moves its files,
// and a false answer fails the commit (error ESTALE) with every target as
// it was. It is told what the files were built from (their sources: opaque
// records of the program's, vellum's of the input files its images read)
// and the request the commit belongs to (request_id), so that a program
// judges only what the committing files depend on, whatever other requests
// of the process (threads, or a host's earlier requests) read. A source
// goes with each file built while a FIO_TEMP_BUILT_FROM naming it is open
// in the writing thread, and with the batch (the request) open when the
// source was read, from thread to thread; vellum's check refuses a commit
// whose inputs no longer hold the bytes checked when they were read.
//
// A request that writes several files makes them finished-or-nothing
// together with a FIO_TEMP_BATCH: while one is open in the thread, commit()
// checks that the target can be replaced, gives the file its mode and hands
// it to the batch, which moves every file it holds over its target only
// when the request's owner commits it, and removes them all otherwise. A
// target the process may not replace (another user's name in a folder with
// the sticky bit) fails that commit with every target as it was and
// nothing left beside them. What must wait for the files to be in place
// (the messages telling that they were written) waits in the batch too.
//
// The names of the temporary files of the process, with their folders'
// descriptors, live in a table that a signal handler reads without a lock:
// each is written there before its file is created. install_interrupt_cleanup() makes SIGINT and SIGTERM
// remove them before the process ends.
//
// Used by every writer that replaces a file whole: the programming-file,
// hexadecimal-record, pin-state, IOCSR, difference and chain-description
// writers of vellum, and the platform's settings, archive and registry
// stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct FIO_TEMP_SLOT;
struct FIO_TEMP_FOLDER;
class FIO_TEMP_BATCH;
class FIO_TEMP_BUILT_FROM;

// What a file is built from, as the program's commit check knows it (vellum:
// an input file that an image reads from its pages). pathkit only keeps it
// with the files and batches built from it and hands it to the check, which
// tells its own kind apart.
class FIO_TEMP_SOURCE {
public:
    virtual ~FIO_TEMP_SOURCE() = default;
};
using FIO_TEMP_SOURCES = std::vector<std::shared_ptr<FIO_TEMP_SOURCE>>;

// Which file a temporary name was created for (st_dev, st_ino).
struct FIO_TEMP_FILE_ID {
    uint64_t dev = 0;
    uint64_t ino = 0;
};

class FIO_TEMP_OUTPUT {
public:
    // Mode arguments: keep the replaced file's mode (a new file's mode when
    // there is none), or always give a new file's mode.
    static constexpr int KEEP_MODE = -1;
    static constexpr int NEW_FILE_MODE = -2;

    // Creates the temporary file for `target_full_path`. temp_path() is
    // empty when it could not be created (error() tells why). `mode` is
    // KEEP_MODE, NEW_FILE_MODE or the permission bits (07777) the committed
    // file gets.
    explicit FIO_TEMP_OUTPUT(const std::string& target_full_path, int mode = KEEP_MODE);
    ~FIO_TEMP_OUTPUT();
    FIO_TEMP_OUTPUT(const FIO_TEMP_OUTPUT&) = delete;
    FIO_TEMP_OUTPUT& operator=(const FIO_TEMP_OUTPUT&) = delete;

    // The temporary file's name in the target's folder. For naming it
    // only: never open it by this name (see write_path()).
    const std::string& temp_path() const { return m_temp; }
    const std::string& target_path() const { return m_target; }

    // The descriptor of the exclusive creation, open for writing until
    // commit() or destruction; -1 when there is no file. Writers write
    // through it (write(), HTL_ZOFSTREAM::open(fd, ...), open_stream()).
    int fd() const { return m_fd; }
    // A C stream ("wb") over a copy of the descriptor, for writers built on
    // stdio; null when there is no file or no stream could be made (errno
    // tells). Its user closes it (bk_close_file) before commit().
    std::FILE* open_stream() const;
    // A name that opens the file the descriptor holds, whatever the
    // temporary name holds by then ("/proc/self/fd/<fd>": valid in this
    // process only, never to hand to another program, until commit() or
    // destruction), for writers that can only take a name (C++ file
    // streams, copies). "" when there is no file, and also when the process
    // has no such name for it (no /proc mounted): a writer that needs the
    // name then fails, saying why (write_path_missing()). A name in the
    // output folder is never opened: another user who may write the folder
    // can swap the temporary name for a link to a file elsewhere, or for a
    // folder, at any moment, and a writer that followed the name would
    // write there. A program that must write an output by name writes a
    // file of its own in the temporary folder, copied in.
    const std::string& write_path() const { return m_write_path; }
    // Why write_path() is empty while the file exists: a sentence for a
    // message ("" when it is not empty, or when there is no file).
    std::string write_path_missing() const;

    // Gives the file its mode (through the descriptor) and renames it over
    // the target. True when the target now holds it; on false the temporary
    // file is removed and the target is as it was. A second call returns
    // false. With a batch open in the thread, true means the batch holds the
    // file (the target as it was); false that the target cannot be replaced
    // or the mode not given. The target must be a regular file, a link or
    // nothing (a folder: EISDIR; a FIFO, a device, a socket: EINVAL). Only
    // the file written is moved: a temporary name that no longer holds it
    // (put there by another user of the folder, also between the check just
    // before the rename and the rename: the rename hook below) fails with
    // ENOENT, also at the batch's commit, the target left as it was.
    bool commit();

    // Writes `size` bytes as the whole new content of `target_full_path`
    // (written, flushed to disk, then committed). False, with the target as
    // it was, when any step fails.
    static bool write_whole(const std::string& target_full_path, const void* data, size_t size,
                            int mode = KEEP_MODE);

    // The errno of the failed creation or commit; 0 when nothing failed.
    int error() const { return m_error; }

    // 0666 less the process's file-creation mask, read without changing the
    // mask (changing it would race with other threads creating files).
    static unsigned new_file_mode();

    // The check every commit outside a batch and every outermost batch
    // commit runs first (null: none), given the commit's request (see
    // request_id) and the sources of what it commits: a lone file's, or
    // those of a batch's files and what its request read. It posts its own
    // messages; a false answer fails the commit with ESTALE.
    static void set_commit_check(bool (*check)(uint64_t request, const FIO_TEMP_SOURCES& sources));
    // Runs the commit check alone for the calling thread's request and the
    // sources open in the thread (its batch's and those of every open
    // FIO_TEMP_BUILT_FROM); true when none is registered: for a request
    // that failed before its commit, so an input that changed under it is
    // named.
    static bool run_commit_check();
    // The request the calling thread works for: the id of its outermost
    // open batch (an inner batch has its outer one's); with no batch open
    // (or one paused), the id of its outermost open FIO_TEMP_BUILT_FROM;
    // with neither, an id of the thread's own. Ids are never reused, so a
    // record kept under one cannot pass to a later request.
    static uint64_t request_id();
    // Hands `source` to what the calling thread's request is made of: the
    // outermost open batch (every commit of it checks the source) and every
    // open FIO_TEMP_BUILT_FROM (the files written inside carry it). False
    // when neither is open (or the batch is paused): then nothing holds it.
    static bool add_source(const std::shared_ptr<FIO_TEMP_SOURCE>& source);

    // Removes every temporary file this process made and has neither
    // committed nor removed, the files batches hold among them. Uses only
    // async-signal-safe calls and takes no lock: for signal handlers and
    // exits that run no destructor.
    static void remove_all_signal_safe();

    // Installs, for SIGINT and SIGTERM (each unless ignored), a handler that
    // removes the temporary files and ends the process with 128 + the
    // signal's number. For programs, not for the library.
    static void install_interrupt_cleanup();

    // Test hook: called with the temporary path each time a temporary file
    // has been created (null: none).
    static void set_created_hook_for_tests(void (*hook)(const std::string& temp_path));
    // Test hook: asked before each rename of a commit, `exchange` when the
    // finished file and an earlier one are to swap names; a non-zero answer
    // fails that rename with it as the errno, as a target the process may
    // not replace does (EPERM), or a file system without the swap (EINVAL).
    // Null: none.
    static void set_rename_hook_for_tests(int (*hook)(const std::string& from, const std::string& to,
                                                      bool exchange));

private:
    // Adds the sources of every FIO_TEMP_BUILT_FROM open in the thread.
    static void collect_open_sources(FIO_TEMP_SOURCES& to);
    // The outermost batch open in the thread (the request's), or null.
    static FIO_TEMP_BATCH* outermost_batch();
    // The output folder's descriptor, shared with the outputs of the
    // calling thread's request made for the same folder name.
    static std::shared_ptr<FIO_TEMP_FOLDER> folder_for(const std::string& folder, int& error);
    // Closes the descriptor and removes the temporary file (when it still
    // holds the file written): for the destructor and a constructor that
    // cannot finish.
    void remove_file();

    std::string m_target;
    std::string m_temp;       // the temporary file's path, for naming it
    std::string m_name;       // the target's name in the output folder
    std::string m_temp_name;  // the temporary file's name there
    std::string m_write_path;
    std::shared_ptr<FIO_TEMP_FOLDER> m_folder;  // the output folder, opened once
    int m_fd = -1;
    FIO_TEMP_FILE_ID m_file;  // what m_temp was created as
    int m_mode = KEEP_MODE;
    int m_error = 0;
    bool m_done = false;  // committed, or removed after a failed commit
    FIO_TEMP_SLOT* m_slot = nullptr;  // where the signal-safe table has m_temp
    FIO_TEMP_SOURCES m_sources;  // of the FIO_TEMP_BUILT_FROMs open at its creation and commit
};

// The files of one request, committed together. Opening one makes it the
// calling thread's batch until it is destroyed (batches nest: the inner one
// commits into the outer one). A batch belongs to the thread that opened
// it: only the writers of that thread hand it their files, and it is
// committed and destroyed there. The destructor removes whatever was not
// committed. Nothing in a request may read a file it handed to its batch
// before the batch is committed: the target still holds the earlier file.
class FIO_TEMP_BATCH {
public:
    FIO_TEMP_BATCH();
    ~FIO_TEMP_BATCH();
    FIO_TEMP_BATCH(const FIO_TEMP_BATCH&) = delete;
    FIO_TEMP_BATCH& operator=(const FIO_TEMP_BATCH&) = delete;

    // The batch open in the calling thread, or null.
    static FIO_TEMP_BATCH* current();

    // Whether a committed output for `target_full_path` waits in this batch.
    bool holds(const std::string& target_full_path) const;
    // The targets waiting, in the order they were first handed over.
    std::vector<std::string> targets() const;

    // Moves every file over its target (an inner batch: into the outer one,
    // with what waits for the commit). True when all are in place; then what
    // waits for the commit runs, in the order it was given. On false no
    // target has changed (those already replaced get their earlier file
    // back), every file is removed, nothing else is left beside the targets,
    // what waited is dropped, and failed_target() and error() tell which
    // target and why; an empty failed_target() with ESTALE: the commit check
    // refused (and said why).
    bool commit();
    // Removes every file the batch holds, and drops what waits for the
    // commit; the targets stay as they were.
    void discard();
    // Runs `action` once the files of the request are in place: at the
    // commit of this batch when it is the outermost, else at the commit of
    // the batch it is handed to; never when they are discarded. For the
    // messages that tell a file was written.
    void after_commit(std::function<void()> action);

    const std::string& failed_target() const { return m_failed_target; }
    int error() const { return m_error; }

private:
    friend class FIO_TEMP_OUTPUT;
    struct ENTRY {
        std::string target;     // as the writer named it
        std::string name;       // the target's name in the folder
        std::string temp_name;  // the file's temporary name there
        FIO_TEMP_SLOT* slot = nullptr;
        FIO_TEMP_FILE_ID file;  // the file written under `temp_name`
        std::shared_ptr<FIO_TEMP_FOLDER> folder;
        bool moved = false;  // placed by a commit that then failed
    };
    // Adds `sources` and makes room for one more file: what take() would
    // need memory for, had before the writer lets go of its file.
    void make_room(const FIO_TEMP_SOURCES& sources);
    // Takes the file (room made first); allocates nothing.
    void take(ENTRY&& entry) noexcept;

    FIO_TEMP_BATCH* m_outer = nullptr;
    uint64_t m_request = 0;  // request_id() while the batch is open
    std::vector<ENTRY> m_entries;
    // The output folders opened for the request's files (the outermost
    // batch's), each once: every file of the request in a folder of one
    // name lands in the folder that name had at the first.
    std::vector<std::shared_ptr<FIO_TEMP_FOLDER>> m_folders;
    // What its files were built from and what the request read while it
    // was open (an inner batch's pass to the outer one at its commit).
    FIO_TEMP_SOURCES m_sources;
    std::vector<std::function<void()>> m_after_commit;
    std::string m_failed_target;
    int m_error = 0;
};

// While one is open the calling thread has no batch and no open
// FIO_TEMP_BUILT_FROM: commit() puts a file in place at once. For a step's
// own intermediate files, which another program reads before the request
// ends (a partial bitstream handed to the encryption tool), never for the
// request's outputs, which the request's own commit checks. The batch and
// the sources come back when it goes.
class FIO_TEMP_BATCH_PAUSE {
public:
    FIO_TEMP_BATCH_PAUSE();
    ~FIO_TEMP_BATCH_PAUSE();
    FIO_TEMP_BATCH_PAUSE(const FIO_TEMP_BATCH_PAUSE&) = delete;
    FIO_TEMP_BATCH_PAUSE& operator=(const FIO_TEMP_BATCH_PAUSE&) = delete;

private:
    FIO_TEMP_BATCH* m_paused;
    FIO_TEMP_BUILT_FROM* m_paused_sources;
};

// While one is open in a thread, every file written there is built from its
// sources (and from those of every FIO_TEMP_BUILT_FROM open around it, and
// from what is read while it is open, add_source): they go with the file to
// its commit, or to the batch that holds it, whatever thread commits that.
// Opened by a step that builds files from data read before it (the
// conversion engine from the images of its setup), so the verdict on those
// data goes with the files, not with the thread that read them. Nests; the
// outermost, with no batch open, is the request (request_id).
class FIO_TEMP_BUILT_FROM {
public:
    explicit FIO_TEMP_BUILT_FROM(FIO_TEMP_SOURCES sources = {});
    ~FIO_TEMP_BUILT_FROM();
    FIO_TEMP_BUILT_FROM(const FIO_TEMP_BUILT_FROM&) = delete;
    FIO_TEMP_BUILT_FROM& operator=(const FIO_TEMP_BUILT_FROM&) = delete;

    // The targets of the files put in place at once (no batch open) while
    // it was open in the thread, in the order they were committed: what a
    // step wrote, for a step that must name its files.
    const std::vector<std::string>& placed() const { return m_placed; }

private:
    friend class FIO_TEMP_OUTPUT;
    friend class FIO_TEMP_BATCH_PAUSE;
    FIO_TEMP_BUILT_FROM* m_outer;
    uint64_t m_request;
    FIO_TEMP_SOURCES m_sources;
    std::vector<std::string> m_placed;
};
