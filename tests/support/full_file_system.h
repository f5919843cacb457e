// A file system that fills up under one output file, for the tests of the
// writers and of brenna's requests: while a FULL_FILE_SYSTEM_UNDER is open,
// pathkit's creation hook puts, in place of the temporary file made for
// its target, a device node of the full device (1:7), which refuses every
// write with ENOSPC as a full file system does. A node of the test's own,
// so that a mode given to it changes nothing else. Made for a folder
// (FULL_FILE_SYSTEM_UNDER::folder), it does so for every file made in the
// folder, as a disk that is full from the first file on. Making it needs
// root: a test checks made() and skips otherwise. Header only.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pathkit/fio_temp_output.h"

namespace test_support {

class FULL_FILE_SYSTEM_UNDER {
public:
    explicit FULL_FILE_SYSTEM_UNDER(const std::filesystem::path& target) {
        target_() = target;
        whole_folder_() = false;
        made_() = false;
        FIO_TEMP_OUTPUT::set_created_hook_for_tests(&make_full);
    }
    // Every file made in `folder` is refused.
    struct FOLDER {};
    FULL_FILE_SYSTEM_UNDER(const std::filesystem::path& folder, FOLDER) {
        target_() = folder / "any";
        whole_folder_() = true;
        made_() = false;
        FIO_TEMP_OUTPUT::set_created_hook_for_tests(&make_full);
    }
    ~FULL_FILE_SYSTEM_UNDER() { FIO_TEMP_OUTPUT::set_created_hook_for_tests(nullptr); }
    FULL_FILE_SYSTEM_UNDER(const FULL_FILE_SYSTEM_UNDER&) = delete;
    FULL_FILE_SYSTEM_UNDER& operator=(const FULL_FILE_SYSTEM_UNDER&) = delete;

    // Whether the target's temporary file was made and replaced.
    bool made() const { return made_(); }

private:
    static std::filesystem::path& target_() {
        static std::filesystem::path target;
        return target;
    }
    static bool& made_() {
        static bool made = false;
        return made;
    }
    static bool& whole_folder_() {
        static bool whole = false;
        return whole;
    }
    // Temporary files are named ".<target's name>.<suffix>" beside it.
    static void make_full(const std::string& temp) {
        const std::filesystem::path made(temp);
        const std::filesystem::path& target = target_();
        if (made.parent_path() != target.parent_path() ||
            (!whole_folder_() && made.filename().string().rfind("." + target.filename().string() + ".", 0) != 0))
            return;
        if (::unlink(temp.c_str()) != 0 || ::mknod(temp.c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0) return;
        made_() = true;
    }
};

}  // namespace test_support
