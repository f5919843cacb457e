// basekit: a request's private folder for its side files.
//
// Side files are the files a request makes for itself and removes again: a
// key file handed to a program, a plain bitstream an encryption tool reads,
// a compiled key program, a key chain a signing script reads. They live in
// one private folder per request, never loose in the temporary folder: that
// folder (the default /tmp, or a TMPDIR that others may write) lets other
// users put a link or a file of their own at a name the request will use
// next. Inside a folder that the request made with mode 0700 nobody else can
// name anything, so a file created there exclusively stays the request's
// from its creation to its removal, and a program handed a name inside it
// (the encryption tool, a script) writes only there.
//
// A GEN_SIDE_FOLDER is a scope of its thread. The first one opened in a
// thread is the request's: it makes the folder (mkdtemp under
// gen_get_temp_path(), "vellum.XXXXXX", mode 0700) when the first side file
// is asked for, and removes the folder with everything in it when it goes,
// whatever way the scope is left. One opened while another is open in the
// thread joins it: all side files of a request share one folder. The
// removal walks the folder through its descriptor (openat/unlinkat, links
// never followed) and removes the folder's own name only while that name
// still holds the folder made. An end of the process that runs no destructor
// (a signal, an internal error, std::exit) removes the folders too: pathkit's
// FIO_TEMP_OUTPUT::remove_all_signal_safe calls remove_all_signal_safe().
//
// Functions that hand a side file's name to their caller (the HKY key chain
// of the frame-generator bridge, the byte code of a compiled STAPL input, a
// container image written for a reader) make it in the folder of the scope
// their caller holds (current()); without one open they fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

class GEN_SIDE_FOLDER {
public:
    GEN_SIDE_FOLDER();
    // A folder of its own, neither joining the thread's open scope nor
    // joined by later ones: for an object whose lifetime is not a scope of
    // its thread (one held on the heap and replaced).
    struct OWN {};
    explicit GEN_SIDE_FOLDER(OWN);
    // An own folder made inside `parent` (not the temporary folder) as
    // "<prefix>XXXXXX": for files that must end on the file system of
    // `parent`, moved from the folder into place by rename.
    GEN_SIDE_FOLDER(OWN, std::string parent, std::string prefix);
    ~GEN_SIDE_FOLDER();
    GEN_SIDE_FOLDER(const GEN_SIDE_FOLDER&) = delete;
    GEN_SIDE_FOLDER& operator=(const GEN_SIDE_FOLDER&) = delete;

    // The innermost scope open in the calling thread; null when none is.
    static GEN_SIDE_FOLDER* current();

    // The folder's full path, made at the first call; "" (errno set) when
    // it cannot be made.
    const std::string& path();

    // The folder's descriptor (O_DIRECTORY), -1 until path() has made it;
    // for the caller's own *at calls. The folder keeps it.
    int fd() const { return m_root->m_fd; }

    // True while the folder's name still holds the folder made (another
    // user who may write its parent can move it and put something else
    // there): for a caller that hands the name to code that opens by name.
    bool name_holds_folder() const;

    // The folder to name in a message: path(), or the temporary folder when
    // the folder cannot be made.
    std::string where();

    // Creates the new file "<prefix><n>.<extension>" (n counts up; no
    // extension: "<prefix><n>") in the folder: O_CREAT|O_EXCL|O_NOFOLLOW,
    // mode exactly `mode`. Returns its descriptor (open for writing and
    // reading, close-on-exec; the caller closes it) and sets `file` to its
    // full path; -1 (errno set, `file` empty) when it cannot be made.
    int create(const std::string& prefix, const std::string& extension, std::string& file, mode_t mode = 0600);
    // As create, the descriptor closed: the file's full path, "" on failure.
    std::string create_file(const std::string& prefix, const std::string& extension);
    // A full path in the folder that holds nothing yet, nothing created:
    // for a program that creates the file itself. "" on failure.
    std::string new_name(const std::string& prefix, const std::string& extension);

    // Removes the entry `file` (a full path this folder gave) as the entry
    // it is (a link as a link); false for a path outside the folder.
    bool remove(const std::string& file);

    // The name of `file` (a full path this folder gave) inside the folder:
    // for a program run in the folder (its working folder set through
    // fd()), which then reaches the file without looking up the folder's
    // path. "" for a path outside the folder.
    std::string entry(const std::string& file) const;
    // `file` (a full path this folder gave) named below the folder's
    // descriptor, "/proc/self/fd/<fd>/<entry>": the name is looked up from
    // the folder the descriptor holds, never through the folder's path, in
    // this process and in a child that inherits the descriptor. Needs /proc.
    // "" for a path outside the folder.
    std::string below_fd(const std::string& file) const;
    // Opens `file` (a full path this folder gave) relative to the folder's
    // descriptor, a link never followed (O_NOFOLLOW and O_CLOEXEC added to
    // `flags`): the folder's path may have been redirected by another user
    // since. -1 (errno set; EINVAL for a path outside the folder).
    int open_file(const std::string& file, int flags) const;

    // Removes every side folder of this process that is still there, with
    // async-signal-safe calls only and no lock taken.
    static void remove_all_signal_safe();

private:
    GEN_SIDE_FOLDER* m_outer;  // the scope this one joined; null for the request's own
    GEN_SIDE_FOLDER* m_root;   // the request's scope, which owns the folder
    std::string m_path;
    std::string m_parent;  // where to make the folder; "" for the temporary folder
    std::string m_prefix = "vellum.";
    int m_fd = -1;        // the folder, O_DIRECTORY
    int m_slot = -1;      // its entry in the process's table of folders
    bool m_own = false;   // not on the thread's stack of scopes
    unsigned m_next = 1;  // the next file number
};

// Writes `size` bytes through `fd` (short writes and EINTR retried) and
// closes it, on every way out (a cancellation acted on in a write too);
// true when every byte was written and the close succeeded. False for
// fd < 0.
bool gen_write_all_and_close(int fd, const void* data, size_t size);
