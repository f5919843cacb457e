// GEN_SIDE_FOLDER, a request's private folder for its side files: one
// folder of mode 0700 per request under the temporary folder, shared by the
// scopes nested in it, files created there exclusively with mode 0600, and
// the whole folder removed when the request's scope goes, whatever way it
// is left, without following a link and without removing what another user
// put at its name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "basekit/side_folder.h"
#include "support/test_support.h"

namespace side_folder_test {

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

class SideFolder : public ::testing::Test {
protected:
    // The request's temporary folder, and beside it a file and a folder of
    // someone else's that links inside the side folder point at.
    test_support::TempDir dir;
    fs::path tmp() const { return dir.path() / "tmp"; }
    fs::path victim() const { return dir.path() / "victim.txt"; }
    fs::path victim_folder() const { return dir.path() / "victims"; }
    void SetUp() override {
        fs::create_directories(tmp());
        fs::create_directories(victim_folder());
        test_support::write_text(victim(), "victim");
        test_support::write_text(victim_folder() / "kept.txt", "kept");
    }
    void expect_victims_intact() const {
        EXPECT_EQ(test_support::read_text(victim()), "victim");
        EXPECT_EQ(test_support::read_text(victim_folder() / "kept.txt"), "kept");
    }
    test_support::ScopedEnv tmpdir{"TMPDIR", (dir.path() / "tmp").string()};
};

}  // namespace

// Every file of the request, in nested scopes too, lands in one folder of
// mode 0700 directly under the temporary folder, each created exclusively
// with exactly 0600 (even under a permissive umask). The folder goes with
// the request's scope, on a normal end and when an exception leaves it,
// with what a program put there (a sub-folder, links to files and folders
// outside); what the links point at stays.
TEST_F(SideFolder, OneFolderPerRequestRemovedOnEveryWayOut) {
    const mode_t old_mask = ::umask(0);
    for (const bool thrown : {false, true}) {
        SCOPED_TRACE(thrown ? "exception" : "normal end");
        fs::path folder;
        try {
            GEN_SIDE_FOLDER request;
            EXPECT_EQ(GEN_SIDE_FOLDER::current(), &request);
            std::string first;
            const int fd = request.create("KEY", "key", first);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "k", 1), 1);
            ::close(fd);
            folder = fs::path(first).parent_path();
            EXPECT_EQ(folder.parent_path(), tmp());
            EXPECT_EQ(mode_of(folder), 0700u);
            EXPECT_EQ(entries_of(tmp()), std::vector<std::string>{folder.filename().string()});
            std::vector<std::string> files{first};
            {
                GEN_SIDE_FOLDER inner;
                EXPECT_EQ(GEN_SIDE_FOLDER::current(), &inner);
                files.push_back(inner.create_file("RBF", "rbf"));
                files.push_back(inner.create_file("RBF", ".rbf"));
                files.push_back(inner.create_file("PGM", ""));
                EXPECT_EQ(inner.path(), folder.string());
            }
            EXPECT_EQ(GEN_SIDE_FOLDER::current(), &request);
            for (const std::string& file : files) {
                EXPECT_EQ(fs::path(file).parent_path(), folder) << file;
                EXPECT_EQ(mode_of(file), 0600u) << file;
            }
            EXPECT_NE(files[1], files[2]);
            // A name for a program: inside, free, nothing made.
            const std::string named = request.new_name("RBF", "rbfe");
            EXPECT_EQ(fs::path(named).parent_path(), folder);
            EXPECT_FALSE(fs::exists(fs::symlink_status(named)));
            fs::create_directories(folder / "sub" / "deeper");
            test_support::write_text(folder / "sub" / "deeper" / "x", "x");
            fs::create_symlink(victim(), folder / "sub" / "to_file");
            fs::create_directory_symlink(victim_folder(), folder / "to_folder");
            if (thrown) throw std::runtime_error("leaves the scope");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(GEN_SIDE_FOLDER::current(), nullptr);
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << folder;
        EXPECT_TRUE(entries_of(tmp()).empty());
        expect_victims_intact();
    }
    ::umask(old_mask);
}

// remove() takes only entries of the folder it gave: a path outside it, the
// folder itself or a path through a sub-folder is refused, and a link in the
// folder goes as the link.
TEST_F(SideFolder, RemoveTakesOnlyItsOwnEntries) {
    GEN_SIDE_FOLDER request;
    const std::string folder = request.path();
    ASSERT_FALSE(folder.empty());
    fs::create_directories(fs::path(folder) / "sub");
    test_support::write_text(fs::path(folder) / "sub" / "x", "x");
    const struct {
        const char* name;
        std::string path;
    } refused[] = {
        {"outside", victim().string()},
        {"the folder", folder},
        {"folder with slash", folder + "/"},
        {"dot dot", folder + "/../victim.txt"},
        {"through a sub-folder", folder + "/sub/x"},
        {"a sibling's name", folder + "x/a"},
    };
    for (const auto& c : refused) EXPECT_FALSE(request.remove(c.path)) << c.name;
    expect_victims_intact();
    EXPECT_TRUE(fs::exists(fs::path(folder) / "sub" / "x"));
    fs::create_symlink(victim(), fs::path(folder) / "link");
    EXPECT_TRUE(request.remove(folder + "/link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(folder) / "link")));
    expect_victims_intact();
}

// In a temporary folder that others may write (0777, and sticky 1777), the
// side folder can be moved away by another user and its name given to a
// folder or link of theirs: the removal empties and removes only the folder
// it made, wherever it went, and leaves what now holds the name as it is.
TEST_F(SideFolder, WhatTakesTheFoldersNameIsLeftAlone) {
    for (const unsigned shared_mode : {0777u, 01777u}) {
        for (const bool link : {false, true}) {
            SCOPED_TRACE(std::to_string(shared_mode) + (link ? " link" : " folder"));
            ::chmod(tmp().c_str(), shared_mode);
            fs::path moved;
            fs::path folder;
            {
                GEN_SIDE_FOLDER request;
                const std::string file = request.create_file("HKY", "hky");
                ASSERT_FALSE(file.empty());
                folder = fs::path(file).parent_path();
                moved = tmp() / "moved";
                fs::rename(folder, moved);
                if (link)
                    fs::create_directory_symlink(victim_folder(), folder);
                else
                    fs::create_directories(folder / "theirs");
            }
            EXPECT_TRUE(fs::is_empty(moved)) << "the folder made is emptied where it went";
            fs::remove(moved);
            EXPECT_EQ(fs::is_symlink(folder), link);
            if (!link) {
                EXPECT_TRUE(fs::exists(folder / "theirs"));
            }
            fs::remove_all(folder);
            expect_victims_intact();
        }
    }
}

// Right after the folder is made, another user who may write the temporary
// folder moves it away and puts a link to a folder of theirs (or a folder
// of theirs) at its name: every later file of the request is still
// created, opened, named for a program run in the folder (entry()) and
// removed in the folder made, through its descriptor, and nothing lands in
// or is read from what holds the name now.
TEST_F(SideFolder, FilesOfAMovedFolderAreReachedThroughItsDescriptor) {
    ::chmod(tmp().c_str(), 0777);
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "folder");
        const fs::path moved = tmp() / "moved";
        fs::path folder;
        {
            GEN_SIDE_FOLDER request;
            folder = request.path();
            ASSERT_FALSE(folder.empty());
            fs::rename(folder, moved);
            if (link)
                fs::create_directory_symlink(victim_folder(), folder);
            else
                fs::create_directory(folder);
            test_support::write_text(folder / "KEY1.key", "theirs");

            std::string file;
            const int fd = request.create("KEY", "key", file);
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(gen_write_all_and_close(fd, "mine", 4));
            EXPECT_EQ(fs::path(file).parent_path(), folder);
            EXPECT_EQ(request.entry(file), fs::path(file).filename().string());
            EXPECT_EQ(request.entry(victim().string()), "");
            EXPECT_EQ(test_support::read_text(moved / request.entry(file)), "mine");

            const int in = request.open_file(file, O_RDONLY);
            ASSERT_GE(in, 0);
            char bytes[8] = {};
            EXPECT_EQ(::read(in, bytes, sizeof bytes), 4);
            ::close(in);
            EXPECT_EQ(std::string(bytes), "mine");
            // Opened for writing, emptied: the folder made's file.
            const int out = request.open_file(file, O_WRONLY | O_TRUNC);
            ASSERT_GE(out, 0);
            EXPECT_TRUE(gen_write_all_and_close(out, "again", 5));
            EXPECT_EQ(test_support::read_text(moved / request.entry(file)), "again");
            EXPECT_EQ(request.open_file(victim().string(), O_RDONLY), -1);

            EXPECT_TRUE(request.remove(file));
            EXPECT_FALSE(fs::exists(moved / request.entry(file)));
            EXPECT_EQ(test_support::read_text(folder / "KEY1.key"), "theirs");
        }
        std::vector<std::string> theirs = entries_of(folder);
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(theirs, (link ? std::vector<std::string>{"KEY1.key", "kept.txt"}
                                : std::vector<std::string>{"KEY1.key"}));
        fs::remove(folder / "KEY1.key");
        fs::remove(folder);
        EXPECT_TRUE(fs::is_empty(moved));
        fs::remove(moved);
        expect_victims_intact();
    }
}

// An own folder made in a given parent (not the temporary folder) under the
// caller's prefix, mode 0700; name_holds_folder() tells whether its name
// still holds it, and turns false once the name holds another folder or a
// link; put back, the folder is removed with its scope.
TEST_F(SideFolder, OwnFolderInAParentKnowsWhetherItsNameStillHoldsIt) {
    const fs::path parent = dir.path() / "db";
    fs::create_directories(parent);
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "folder");
        fs::path folder;
        {
            GEN_SIDE_FOLDER staging(GEN_SIDE_FOLDER::OWN{}, parent.string(), ".staging.x.");
            EXPECT_FALSE(staging.name_holds_folder()) << "nothing made yet";
            folder = staging.path();
            ASSERT_FALSE(folder.empty());
            EXPECT_EQ(folder.parent_path(), parent);
            EXPECT_EQ(folder.filename().string().rfind(".staging.x.", 0), 0u);
            EXPECT_EQ(folder.filename().string().size(), std::string(".staging.x.XXXXXX").size());
            EXPECT_EQ(mode_of(folder), 0700u);
            EXPECT_GE(staging.fd(), 0);
            EXPECT_TRUE(staging.name_holds_folder());
            fs::rename(folder, parent / "moved");
            if (link)
                fs::create_directory_symlink(victim_folder(), folder);
            else
                fs::create_directory(folder);
            EXPECT_FALSE(staging.name_holds_folder());
            fs::remove(folder);
            fs::rename(parent / "moved", folder);
            EXPECT_TRUE(staging.name_holds_folder());
        }
        EXPECT_FALSE(fs::exists(folder));
    }
    EXPECT_TRUE(fs::is_empty(parent));
    expect_victims_intact();
}

// An end that runs no destructor removes the folders of this process (not
// those a parent made: a forked child leaves them).
TEST_F(SideFolder, SignalSafeRemovalTakesOnlyThisProcesssFolders) {
    GEN_SIDE_FOLDER request;
    const std::string file = request.create_file("KEY", "key");
    ASSERT_FALSE(file.empty());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        GEN_SIDE_FOLDER::remove_all_signal_safe();
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(fs::exists(file));
    GEN_SIDE_FOLDER::remove_all_signal_safe();
    EXPECT_TRUE(entries_of(tmp()).empty());
}

// A temporary folder where nothing can be made: every request fails, and
// says which folder.
TEST_F(SideFolder, UnusableTemporaryFolderFailsEveryRequest) {
    test_support::ScopedEnv missing("TMPDIR", (dir.path() / "missing").string());
    GEN_SIDE_FOLDER request;
    std::string file = "x";
    EXPECT_LT(request.create("KEY", "key", file), 0);
    EXPECT_EQ(file, "");
    EXPECT_EQ(request.create_file("RBF", "rbf"), "");
    EXPECT_EQ(request.new_name("RBF", "rbfe"), "");
    EXPECT_EQ(request.where(), (dir.path() / "missing").string());
    EXPECT_EQ(request.create_file("../KEY", "key"), "");
}

// A process out of descriptors: the folder mkdtemp made cannot be opened,
// so the request fails and the folder does not stay behind (in a child,
// whose descriptors are all taken).
TEST_F(SideFolder, FolderThatCannotBeOpenedIsNotLeft) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            // Once with descriptors free: the sanitizers' runtime checks the
            // calls' objects here once (it reads the process's maps then).
            GEN_SIDE_FOLDER warm;
            if (warm.path().empty()) ::_exit(2);
        }
        const struct rlimit limit {64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
        int last = -1;
        for (int fd; (fd = ::dup(0)) >= 0;) last = fd;
        int code = 0;
        {
            GEN_SIDE_FOLDER request;
            if (!request.path().empty()) code = 3;
        }
        ::close(last);  // one for the listing
        if (!entries_of(tmp()).empty()) code = 4;
        ::_exit(code);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the request got a folder; 4: a folder was left";
    EXPECT_TRUE(entries_of(tmp()).empty());
}

}  // namespace side_folder_test
