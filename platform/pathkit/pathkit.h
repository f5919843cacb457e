// pathkit: file paths and file-system operations.
//
// A path here is a POSIX path; the UNC and wide-character forms of the
// original platform are dropped (docs/architecture.md): the "full UNC path"
// is the plain absolute path. Full paths are made absolute against the
// current folder at the time of the call and normalised lexically ("." and
// ".." resolved, repeated '/' folded, no trailing '/' except the root "/");
// symbolic links are not followed. '\' is an ordinary character.
//
// Added by the components that first need them: the binary file streams
// FIO_BIN_IFILE (with persistence) and FIO_BIN_OFILE, the extension-type
// table (FIO_EXTENSION_TYPE_INFO) with FIO_PATH::extension(FIO_EXTENSION_TYPE),
// and the finished-or-nothing output file FIO_TEMP_OUTPUT
// ("pathkit/fio_temp_output.h").
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// File kinds by extension. The values (85 SRAM object file ".sof", 86
// programmer object file ".pof", ...) and their texts are added by the
// components that first use them, with the one extension-type table.
enum FIO_EXTENSION_TYPE : int {
};

// The absolute, lexically normalised form of `path` (see above); "" for null
// or "". Used to open the library's full-path file streams.
std::string fio_get_unc_full_path(const char* path);

class FIO_PATH {
public:
    FIO_PATH() = default;
    // From a text, kept as given (null reads as ""). Implicit, so a text can
    // stand where a path is expected.
    FIO_PATH(const char* text);         // NOLINT(google-explicit-constructor)
    FIO_PATH(const std::string& text);  // NOLINT(google-explicit-constructor)
    FIO_PATH(const FIO_PATH&) = default;
    FIO_PATH(FIO_PATH&&) noexcept = default;
    FIO_PATH& operator=(const FIO_PATH&) = default;
    FIO_PATH& operator=(FIO_PATH&&) noexcept = default;
    ~FIO_PATH() = default;

    // True when the path text is empty.
    bool empty() const { return m_text.empty(); }

    // The text as given or as last set.
    const std::string& text() const { return m_text; }
    const char* c_str() const { return m_text.c_str(); }
    operator std::string() const { return m_text; }  // NOLINT(google-explicit-constructor)

    // The absolute, normalised path (fio_get_unc_full_path); "" when empty.
    std::string fullpath() const;

    // The parts below are those of fullpath(). For "/a/b/design.sof.gz":
    // full_directory "/a/b/", filename "design.sof.gz", base "design.sof",
    // extension "gz". A name that starts with '.' and has no other '.'
    // (".bashrc") has no extension; "name." has the extension "".
    // full_directory() + filename() == fullpath() for every non-empty path.

    // The last extension, without its '.'; "" when there is none.
    std::string extension() const;
    // Replaces the last extension (or adds one) with `ext`, given with or
    // without its leading '.'; "" removes it. Does nothing on an empty path,
    // on a path without a file name (the root), or when `ext` holds '/'.
    // The path keeps its full form afterwards (text() == fullpath()).
    FIO_PATH& extension(const std::string& ext);
    // Replaces the last extension (or adds one) with the text of `type` in the
    // extension-type table (fio_extension.h), as extension(text) does. A value
    // the table does not hold has no text: the path is left as it is rather
    // than losing its extension.
    FIO_PATH& extension(FIO_EXTENSION_TYPE type);
    // The two-argument form (rule of ours): replaces the last extension (or
    // adds one) with `qualifier` + "." + `ext`, so "out.rbf" with ("md5",
    // "sign") becomes "out.sign.md5". The new name is the old one's base
    // followed by two extensions, so it never names the file it came from.
    // Used for the signature report beside a raw binary file.
    FIO_PATH& extension(const std::string& ext, const std::string& qualifier);

    // The file name without its folder and without its last extension.
    std::string base() const;

    // The file name with its extension, without the folder; "" for "/".
    std::string filename() const;
    // Replaces the file name (the folder is kept); on an empty path the path
    // becomes `name`. The path keeps its full form afterwards.
    FIO_PATH& filename(const std::string& name);

    // The folder of the full path with a trailing '/'; "" when empty.
    std::string full_directory() const;

    // True for the folder entries "." and ".." (a folder walk passes them
    // over).
    static bool is_dot_directory(const std::string& name) { return name == "." || name == ".."; }

    // Equal when the full paths are equal (two empty paths are equal), so
    // "dir/../a.sof" equals "a.sof". A text compares as FIO_PATH(text).
    bool operator==(const FIO_PATH& other) const;

private:
    std::string m_text;
};

std::ostream& operator<<(std::ostream& os, const FIO_PATH& path);

// The file-status record filled by FIO_FILE_SYSTEM::status. Times are seconds
// since 1970-01-01 UTC. st_size saturates at 0xFFFFFFFF; size64 is exact.
struct FIO_STAT {
    uint32_t st_size = 0;
    uint64_t size64 = 0;
    uint32_t mode = 0;  // the st_mode bits of stat(2)
    int64_t access_time = 0;
    int64_t modify_time = 0;
    int64_t change_time = 0;
};

// One entry of a folder walk (FIO_FILE_SYSTEM::findfirst / findnext):
// its name inside the folder, whether it is a folder, and whether it is a
// symbolic link. A link is never followed: a link to a folder is a link,
// not a folder.
struct FIO_FIND_DATA {
    std::string name;
    bool is_folder = false;
    bool is_link = false;
};

// An open folder walk (opaque).
struct FIO_FIND_HANDLE;

// File-system operations on full paths (FIO_PATH::fullpath of the argument).
// None throws; failures give false (or "").
class FIO_FILE_SYSTEM {
public:
    // mkdir(2) with mode 0777 (less the file-creation mask): 0 on success,
    // -1 otherwise (an existing path included).
    static int mkdir(const FIO_PATH& path);
    // rmdir(2): 0 when the empty folder was removed, -1 otherwise.
    static int rmdir(const FIO_PATH& path);
    // Sets the permission bits (07777) of the path itself: a symbolic link is
    // never followed (its target keeps its mode) and is refused. 0 on
    // success, -1 otherwise.
    static int _chmod(const FIO_PATH& path, unsigned mode);
    // Starts a walk over the entries of `folder` (not recursive; "." and ".."
    // included, in no particular order) and fills `data` with the first.
    // Null when the folder cannot be read (a readable folder always has "."
    // and ".."); the handle is given back with findclose.
    static FIO_FIND_HANDLE* findfirst(const FIO_PATH& folder, FIO_FIND_DATA* data);
    // The next entry; false at the end of the folder (data untouched).
    static bool findnext(FIO_FIND_HANDLE* handle, FIO_FIND_DATA* data);
    // Ends a walk; null is ignored.
    static void findclose(FIO_FIND_HANDLE* handle);
    // True when something (file, folder, ...) exists at the path; a dangling
    // symbolic link does not. An empty path does not exist.
    static bool exists(const FIO_PATH& path);
    // True when the path names a regular file (a link is followed). Readers
    // of input files ask this before opening: a FIFO would block the open
    // until a writer comes, and a device, socket or folder holds no file.
    static bool is_regular_file(const FIO_PATH& path);
    // True when the path itself is a symbolic link (dangling or not).
    static bool is_symbolic_link(const FIO_PATH& path);
    // stat(2) of the path into `info`; false (info untouched) when it fails.
    static bool status(const FIO_PATH& path, FIO_STAT* info);
    // Removes a file or an empty folder.
    static bool remove(const FIO_PATH& path);
    // Renames `from` to `to`, replacing an existing file `to` (rename(2)).
    static bool rename(const FIO_PATH& from, const FIO_PATH& to);
    // Copies the regular file `from` to `to`. An existing `to` is replaced
    // only with `overwrite`, otherwise the copy fails. With `keep_times` the
    // copy gets the source's modification time. Copying a file onto itself
    // fails.
    static bool copy(const FIO_PATH& from, const FIO_PATH& to, bool overwrite, bool keep_times);
    // The current folder, absolute, without a trailing '/' (except "/").
    static std::string get_current_directory();
};

// The binary input file (FIO_BIN_IFILE).
#include "pathkit/fio_bin_file.h"
