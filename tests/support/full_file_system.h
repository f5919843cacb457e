// A file system that fills up under one output file, for the tests of the
// writers and of brenna's requests: while a FULL_FILE_SYSTEM_UNDER is open,
// pathkit's creation hook puts, behind the descriptor of the temporary file
// made for its target (the writers write through it, never through the
// file's name), a device node of the full device (1:7), which refuses every
// write with ENOSPC as a full file system does. A node of the test's own,
// so that a mode given to it changes nothing else; its name is gone once
// it is open. Made for a folder
// (FULL_FILE_SYSTEM_UNDER::folder), it does so for every file made in the
// folder, as a disk that is full from the first file on. Making it needs
// root: a test checks made() and skips otherwise. Header only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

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
        const int fd = descriptor_of(temp);
        const std::string node = temp + ".full";
        if (fd < 0 || ::mknod(node.c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0) return;
        const int full = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
        ::unlink(node.c_str());
        if (full < 0) return;
        if (::dup3(full, fd, O_CLOEXEC) == fd) made_() = true;
        ::close(full);
    }
    // The descriptor of this process's open on `path`, or -1.
    static int descriptor_of(const std::string& path) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(entry.path(), link_ec) == path && !link_ec)
                return std::stoi(entry.path().filename().string());
        }
        return -1;
    }
};

}  // namespace test_support
