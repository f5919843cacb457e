// pathkit: FIO_TEMP_OUTPUT, the finished-or-nothing output file.
//
// The bytes go to a new file with a random name beside the target (same
// folder, so the final rename stays on one file system), created
// exclusively; only commit() moves it over the target. A writer that fails,
// or returns before commit(), leaves neither a partial file nor a damaged
// earlier file: the destructor removes the temporary file. A process that
// ends with the file still open (std::exit, an internal error) removes it
// on its way out too.
//
// The committed file gets, by default, the mode of the file it replaces, or
// the mode a newly created file would get (0666 less the process's
// file-creation mask); a writer may ask for a new file's mode always, or for
// a fixed mode (the registry store's 0600).
//
// Used by every writer that replaces a file whole: the programming-file,
// hexadecimal-record, pin-state, IOCSR, difference and chain-description
// writers of vellum, and the platform's settings, archive and registry
// stores.
#pragma once

#include <cstddef>
#include <string>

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

    const std::string& temp_path() const { return m_temp; }
    const std::string& target_path() const { return m_target; }

    // Gives the temporary file its mode and renames it over the target. True
    // when the target now holds it; on false the temporary file is removed
    // and the target is as it was. A second call returns false.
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

private:
    std::string m_target;
    std::string m_temp;
    int m_mode = KEEP_MODE;
    int m_error = 0;
    bool m_done = false;  // committed, or removed after a failed commit
};
