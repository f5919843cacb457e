// Tests of FIO_TEMP_OUTPUT: the temporary file beside the target, the mode
// the committed file gets, and that a failure leaves no temporary file and
// the earlier target as it was, also when the process ends without running
// destructors.
#include "pathkit/fio_temp_output.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "basekit/no_cancel.h"
#include "noticer/noticer.h"
#include "streamkit/streamkit.h"
#include "support/child_process.h"
#include "support/failing_new.h"
#include "support/test_support.h"

namespace fio_temp_output_test {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode_of(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFFFFFu;
}

// Sets the file-creation mask for one test and restores it.
class UMASK_GUARD {
public:
    explicit UMASK_GUARD(mode_t mask) : m_old(::umask(mask)) {}
    ~UMASK_GUARD() { ::umask(m_old); }

private:
    mode_t m_old;
};

void write_through(const FIO_TEMP_OUTPUT& temp, const std::string& text) {
    std::ofstream out(temp.write_path(), std::ios_base::out | std::ios_base::trunc);
    out << text;
}

// The rename hook's refusals: a rename over `target` fails as a name of
// another user's in a folder with the sticky bit does (EPERM); with
// `no_swap` every swap fails as on a file system without it (EINVAL).
struct REFUSALS {
    std::string target;
    bool no_swap = false;
};
REFUSALS g_refusals;

int refuse_rename(const std::string&, const std::string& to, bool exchange) {
    if (exchange && g_refusals.no_swap) return EINVAL;
    return to == g_refusals.target ? EPERM : 0;
}

class RENAME_HOOK {
public:
    RENAME_HOOK(std::string target, bool no_swap) {
        g_refusals = {std::move(target), no_swap};
        FIO_TEMP_OUTPUT::set_rename_hook_for_tests(&refuse_rename);
    }
    ~RENAME_HOOK() { FIO_TEMP_OUTPUT::set_rename_hook_for_tests(nullptr); }
    RENAME_HOOK(const RENAME_HOOK&) = delete;
    RENAME_HOOK& operator=(const RENAME_HOOK&) = delete;
};

}  // namespace

TEST(FioTempOutput, TemporaryFileLiesBesideTargetAndIsPrivate) {
    test_support::TempDir dir;
    const fs::path target = dir / "design.pof";
    FIO_TEMP_OUTPUT temp(target.string());
    ASSERT_FALSE(temp.temp_path().empty());
    EXPECT_EQ(temp.error(), 0);
    EXPECT_EQ(temp.target_path(), target.string());
    const fs::path made(temp.temp_path());
    EXPECT_EQ(made.parent_path(), dir.path());
    const std::string name = made.filename().string();
    EXPECT_EQ(name.rfind(".design.pof.", 0), 0u) << name;
    EXPECT_EQ(made.extension(), ".tmp");
    EXPECT_EQ(mode_of(made), 0600u);
    EXPECT_FALSE(fs::exists(target));

    // A second output for the same target gets its own file.
    FIO_TEMP_OUTPUT other(target.string());
    EXPECT_NE(other.temp_path(), temp.temp_path());
}

TEST(FioTempOutput, CommitMovesTheFileWithTheRightMode) {
    const UMASK_GUARD mask(027);
    struct CASE {
        const char* what;
        int old_mode;  // -1: no earlier file
        int mode;
        unsigned expected;
    };
    const CASE cases[] = {
        {"new file, mode from the mask", -1, FIO_TEMP_OUTPUT::KEEP_MODE, 0640},
        {"earlier file keeps its mode", 0604, FIO_TEMP_OUTPUT::KEEP_MODE, 0604},
        {"executable earlier file", 0755, FIO_TEMP_OUTPUT::KEEP_MODE, 0755},
        {"fixed mode over an earlier file", 0644, 0600, 0600},
        {"fixed mode for a new file", -1, 0600, 0600},
        {"fixed mode ignores other bits", -1, 0100644, 0644},
        {"new file's mode over an earlier file", 0604, FIO_TEMP_OUTPUT::NEW_FILE_MODE, 0640},
        {"new file's mode for a new file", -1, FIO_TEMP_OUTPUT::NEW_FILE_MODE, 0640},
    };
    for (const CASE& c : cases) {
        test_support::TempDir dir;
        const fs::path target = dir / "out.hexout";
        if (c.old_mode >= 0) {
            test_support::write_text(target, "earlier");
            fs::permissions(target, static_cast<fs::perms>(c.old_mode));
        }
        {
            FIO_TEMP_OUTPUT temp(target.string(), c.mode);
            write_through(temp, "finished");
            ASSERT_TRUE(temp.commit()) << c.what;
            EXPECT_EQ(temp.error(), 0) << c.what;
            EXPECT_FALSE(temp.commit()) << c.what << ": a second commit";
        }
        EXPECT_EQ(test_support::read_text(target), "finished") << c.what;
        EXPECT_EQ(mode_of(target), c.expected) << c.what;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.hexout"}) << c.what;
    }
}

// What stands at the target passes on at most its permission bits, and only
// a regular file does: never set-user-id, set-group-id or sticky, never the
// mode of what a link points to; the link's target stays as it was.
TEST(FioTempOutput, AReplacedTargetPassesOnOnlyTheBitsOfARegularFile) {
    const UMASK_GUARD mask(027);
    struct CASE {
        const char* what;
        unsigned old_mode;
        const char* link_to;  // null: the file itself stands at the target
        int mode;
        unsigned expected;
    };
    const CASE cases[] = {
        {"set-user-id, world-writable file", 04777, nullptr, FIO_TEMP_OUTPUT::KEEP_MODE, 0777},
        {"set-group-id and sticky file", 03750, nullptr, FIO_TEMP_OUTPUT::KEEP_MODE, 0750},
        {"link to a set-user-id program", 04755, "program", FIO_TEMP_OUTPUT::KEEP_MODE, 0640},
        {"link to a device node", 0, "/dev/null", FIO_TEMP_OUTPUT::KEEP_MODE, 0640},
        {"key output over a set-user-id file", 04777, nullptr, 0600, 0600},
    };
    for (const CASE& c : cases) {
        test_support::TempDir dir;
        const fs::path target = dir / "out.rbf";
        fs::path pointed;
        if (c.link_to == nullptr || std::string(c.link_to) == "program") {
            pointed = c.link_to == nullptr ? target : dir / c.link_to;
            test_support::write_text(pointed, "earlier");
            ASSERT_EQ(::chmod(pointed.c_str(), c.old_mode), 0) << c.what;
        } else {
            pointed = c.link_to;
        }
        struct stat before {};
        ASSERT_EQ(::stat(pointed.c_str(), &before), 0) << c.what;
        if (c.link_to != nullptr) fs::create_symlink(pointed, target);
        {
            FIO_TEMP_OUTPUT temp(target.string(), c.mode);
            write_through(temp, "finished");
            ASSERT_TRUE(temp.commit()) << c.what;
        }
        struct stat after {};
        ASSERT_EQ(::lstat(target.c_str(), &after), 0) << c.what;
        EXPECT_TRUE(S_ISREG(after.st_mode)) << c.what;
        EXPECT_EQ(after.st_mode & 07777, c.expected) << c.what;
        EXPECT_EQ(test_support::read_text(target), "finished") << c.what;
        if (c.link_to == nullptr) continue;
        struct stat kept {};
        ASSERT_EQ(::stat(pointed.c_str(), &kept), 0) << c.what;
        EXPECT_EQ(kept.st_mode, before.st_mode) << c.what;
        EXPECT_EQ(kept.st_rdev, before.st_rdev) << c.what;
        if (S_ISREG(kept.st_mode)) {
            EXPECT_EQ(test_support::read_text(pointed), "earlier") << c.what;
        }
    }
}

TEST(FioTempOutput, NewFileModeFollowsTheMask) {
    for (const mode_t m : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{0777}}) {
        const UMASK_GUARD mask(m);
        EXPECT_EQ(FIO_TEMP_OUTPUT::new_file_mode(), 0666u & ~static_cast<unsigned>(m)) << std::oct << m;
    }
}

TEST(FioTempOutput, UncommittedOutputLeavesTheEarlierFile) {
    for (const bool earlier : {false, true}) {
        test_support::TempDir dir;
        const fs::path target = dir / "pins.txt";
        if (earlier) test_support::write_text(target, "earlier");
        std::string made;
        {
            FIO_TEMP_OUTPUT temp(target.string());
            made = temp.temp_path();
            write_through(temp, "half of it");
            ASSERT_TRUE(fs::exists(made));
        }
        EXPECT_FALSE(fs::exists(made));
        EXPECT_EQ(fs::exists(target), earlier);
        if (earlier) {
            EXPECT_EQ(test_support::read_text(target), "earlier");
        }
        EXPECT_EQ(names_in(dir.path()).size(), earlier ? 1u : 0u);
    }
}

TEST(FioTempOutput, FailedCommitRemovesTheTemporaryFile) {
    test_support::TempDir dir;
    // A non-empty folder where the file should go: the rename fails.
    const fs::path target = dir / "busy";
    fs::create_directory(target);
    test_support::write_text(target / "inside", "kept");
    FIO_TEMP_OUTPUT temp(target.string());
    ASSERT_FALSE(temp.temp_path().empty());
    const std::string made = temp.temp_path();
    EXPECT_FALSE(temp.commit());
    EXPECT_NE(temp.error(), 0);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_FALSE(temp.commit());
    EXPECT_EQ(test_support::read_text(target / "inside"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});
}

TEST(FioTempOutput, UnusableTargetsCreateNothing) {
    test_support::TempDir dir;
    struct CASE {
        std::string target;
        int error;
    };
    const CASE cases[] = {
        {(dir / "missing" / "a.pof").string(), ENOENT},
        {"", EINVAL},
        {"/", EINVAL},
    };
    for (const CASE& c : cases) {
        FIO_TEMP_OUTPUT temp(c.target);
        EXPECT_TRUE(temp.temp_path().empty()) << c.target;
        EXPECT_EQ(temp.error(), c.error) << c.target;
        EXPECT_FALSE(temp.commit()) << c.target;
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(FioTempOutput, WriteWholeReplacesTheTargetOrLeavesItAsItWas) {
    test_support::TempDir dir;
    const fs::path target = dir / "pins.ips";
    test_support::write_text(target, "earlier");
    fs::permissions(target, static_cast<fs::perms>(0604));
    // Bytes with a NUL and more than one write's worth of data.
    std::string text(1 << 20, 'x');
    text[7] = '\0';
    ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(target.string(), text.data(), text.size()));
    EXPECT_EQ(test_support::read_text(target), text);
    EXPECT_EQ(mode_of(target), 0604u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pins.ips"});

    // An empty content is a file too.
    ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(target.string(), nullptr, 0, 0600));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(mode_of(target), 0600u);

    // A target that is a non-empty folder cannot be replaced; a missing
    // folder cannot hold the temporary file. Nothing is left behind.
    const fs::path busy = dir / "busy";
    fs::create_directory(busy);
    test_support::write_text(busy / "inside", "kept");
    EXPECT_FALSE(FIO_TEMP_OUTPUT::write_whole(busy.string(), "new", 3));
    EXPECT_FALSE(FIO_TEMP_OUTPUT::write_whole((dir / "missing" / "a.ips").string(), "new", 3));
    EXPECT_EQ(test_support::read_text(busy / "inside"), "kept");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"busy", "pins.ips"}));
}

TEST(FioTempOutput, AProcessEndingWithoutDestructorsRemovesItsOpenOutputs) {
    struct CASE {
        const char* what;
        void (*end)();
        int code;
    };
    const CASE cases[] = {
        {"internal error", [] { MSG_INTERNAL_ERROR::report("a broken invariant", "PATHKIT", "test", 1); }, 2},
        {"exit", [] { std::exit(3); }, 3},
    };
    for (const CASE& c : cases) {
        test_support::TempDir dir;
        test_support::write_text(dir / "kept.bin", "earlier");
        // The parent's own output stays open across the child's end.
        FIO_TEMP_OUTPUT parent((dir / "parent.bin").string());
        ASSERT_FALSE(parent.temp_path().empty());
        const int code = test_support::exit_code_in_child([&] {
            FIO_TEMP_OUTPUT done((dir / "done.bin").string());
            write_through(done, "finished");
            if (!done.commit()) std::_Exit(10);
            FIO_TEMP_OUTPUT open((dir / "kept.bin").string());
            write_through(open, "half of it");
            FIO_TEMP_OUTPUT other((dir / "other.bin").string());
            c.end();
        });
        EXPECT_EQ(code, c.code) << c.what;
        const std::string parent_name = fs::path(parent.temp_path()).filename().string();
        std::vector<std::string> expected{"done.bin", "kept.bin", parent_name};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir.path()), expected) << c.what;
        EXPECT_EQ(test_support::read_text(dir / "kept.bin"), "earlier") << c.what;
        EXPECT_EQ(test_support::read_text(dir / "done.bin"), "finished") << c.what;
    }
}

// A batch holds what its writers commit: the targets change only when the
// batch is committed (an inner batch commits into the outer one), all
// together; otherwise every held file is removed and the targets stay.
TEST(FioTempOutput, ABatchReplacesItsTargetsTogetherOrNotAtAll) {
    struct CASE {
        const char* what;
        bool inner;         // written inside an inner batch, committed into the outer one
        bool commit;        // the outer batch is committed
        bool folder_later;  // a folder takes b.bin's place before the commit
        bool replaced;      // the targets hold the new files afterwards
    };
    const CASE cases[] = {
        {"committed", false, true, false, true},
        {"left uncommitted", false, false, false, false},
        {"committed inside, not outside", true, false, false, false},
        {"committed inside and outside", true, true, false, true},
        {"a folder in one target's place at the commit", false, true, true, false},
    };
    for (const CASE& c : cases) {
        test_support::TempDir dir;
        const fs::path a = dir / "a.bin";
        const fs::path b = dir / "b.bin";
        test_support::write_text(a, "earlier a");
        bool committed = false;
        std::string told;
        {
            FIO_TEMP_BATCH batch;
            EXPECT_EQ(FIO_TEMP_BATCH::current(), &batch) << c.what;
            {
                std::optional<FIO_TEMP_BATCH> inner;
                if (c.inner) inner.emplace();
                ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(a.string(), "first a", 7)) << c.what;
                ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(b.string(), "new b", 5)) << c.what;
                // A later file for the same target replaces the one held.
                ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(a.string(), "new a", 5)) << c.what;
                FIO_TEMP_BATCH& holder = c.inner ? *inner : batch;
                EXPECT_EQ(holder.targets(), (std::vector<std::string>{a.string(), b.string()})) << c.what;
                // What waits for the files runs once they are in place, in
                // its order, and only then.
                holder.after_commit([&] { told += fs::exists(b) ? "1" : "-"; });
                holder.after_commit([&] { told += "2"; });
                EXPECT_EQ(test_support::read_text(a), "earlier a") << c.what;
                EXPECT_FALSE(fs::exists(b)) << c.what;
                if (c.inner) {
                    EXPECT_TRUE(inner->commit()) << c.what;
                    EXPECT_EQ(told, "") << c.what;
                }
            }
            EXPECT_EQ(FIO_TEMP_BATCH::current(), &batch) << c.what;
            EXPECT_TRUE(batch.holds(a.string())) << c.what;
            if (c.folder_later) fs::create_directory(b);
            if (c.commit) {
                committed = batch.commit();
                EXPECT_EQ(batch.failed_target(), c.folder_later ? b.string() : std::string()) << c.what;
            }
        }
        EXPECT_EQ(FIO_TEMP_BATCH::current(), nullptr) << c.what;
        EXPECT_EQ(committed, c.replaced) << c.what;
        EXPECT_EQ(told, c.replaced ? "12" : "") << c.what;
        EXPECT_EQ(test_support::read_text(a), c.replaced ? "new a" : "earlier a") << c.what;
        if (c.replaced) {
            EXPECT_EQ(test_support::read_text(b), "new b") << c.what;
        }
        std::vector<std::string> expected{"a.bin"};
        if (c.replaced || c.folder_later) expected.push_back("b.bin");
        EXPECT_EQ(names_in(dir.path()), expected) << c.what;
    }
}

// A target the process may not replace fails the batch's commit by name:
// the targets replaced before it get their earlier files back, a new one
// goes, and nothing is left beside them, whether the earlier files waited
// under the swapped temporary names or under second links (a file system
// without the swap); what waited for the commit does not run. A lone
// output refused the same way leaves its target as it was.
TEST(FioTempOutput, ARenameRefusedAtTheCommitLeavesEveryTargetAsItWas) {
    struct CASE {
        const char* what;
        const char* refused;  // "": none
        bool no_swap;
    };
    const CASE cases[] = {
        {"the first target, an earlier file", "a.bin", false},
        {"the second target, a new file", "b.bin", false},
        {"the last target, after a replaced and a new one", "c.bin", false},
        {"the last target, without the swap", "c.bin", true},
        {"none refused", "", false},
        {"none refused, without the swap", "", true},
    };
    for (const CASE& c : cases) {
        test_support::TempDir dir;
        const fs::path a = dir / "a.bin";
        const fs::path b = dir / "b.bin";
        const fs::path c_file = dir / "c.bin";
        test_support::write_text(a, "earlier a");
        fs::permissions(a, static_cast<fs::perms>(0604));
        test_support::write_text(c_file, "earlier c");
        const std::string refused = *c.refused ? (dir / c.refused).string() : std::string();
        const RENAME_HOOK hook(refused, c.no_swap);
        bool committed = false;
        bool told = false;
        {
            FIO_TEMP_BATCH batch;
            for (const fs::path& target : {a, b, c_file})
                ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(target.string(), "new", 3)) << c.what;
            batch.after_commit([&] { told = true; });
            committed = batch.commit();
            EXPECT_EQ(batch.failed_target(), refused) << c.what;
            EXPECT_EQ(batch.error(), refused.empty() ? 0 : EPERM) << c.what;
        }
        EXPECT_EQ(committed, refused.empty()) << c.what;
        EXPECT_EQ(told, committed) << c.what;
        EXPECT_EQ(test_support::read_text(a), committed ? "new" : "earlier a") << c.what;
        EXPECT_EQ(test_support::read_text(c_file), committed ? "new" : "earlier c") << c.what;
        EXPECT_EQ(mode_of(a), 0604u) << c.what;
        EXPECT_EQ(fs::hard_link_count(a), 1u) << c.what;
        std::vector<std::string> expected{"a.bin", "c.bin"};
        if (committed) expected.insert(expected.begin() + 1, "b.bin");
        EXPECT_EQ(names_in(dir.path()), expected) << c.what;

        // The same refusal of a lone output.
        if (refused.empty()) continue;
        FIO_TEMP_OUTPUT lone(refused);
        write_through(lone, "lone");
        EXPECT_FALSE(lone.commit()) << c.what;
        EXPECT_EQ(lone.error(), EPERM) << c.what;
        EXPECT_EQ(names_in(dir.path()), expected) << c.what;
    }
}

// The refusal itself: in a folder with the sticky bit an ordinary user may
// not replace a name that belongs to another user. Run as root (as CI
// runs), the test makes such a name and commits as the user nobody in a
// child process, with the swap and without it (then no second link to the
// other user's file is made, which that user could not remove again).
TEST(FioTempOutput, AnotherUsersNameInAStickyFolderFailsTheBatchWithNothingLeft) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    constexpr uid_t k_nobody = 65534;
    constexpr uid_t k_other = 4242;
    for (const bool no_swap : {false, true}) {
        test_support::TempDir dir;
        fs::permissions(dir.path(), static_cast<fs::perms>(0755));
        const fs::path shared = dir / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const fs::path theirs = shared / "r.rbf";
        test_support::write_text(theirs, "theirs");
        ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
        ASSERT_EQ(::chown(theirs.c_str(), k_other, k_other), 0);
        const int code = test_support::exit_code_in_child([&] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(k_nobody, k_nobody, k_nobody) != 0 ||
                ::setresuid(k_nobody, k_nobody, k_nobody) != 0)
                ::_exit(20);
            if (::access(shared.c_str(), W_OK | X_OK) != 0) ::_exit(21);
            const RENAME_HOOK hook("", no_swap);
            FIO_TEMP_BATCH batch;
            if (!FIO_TEMP_OUTPUT::write_whole((shared / "mine.rbf").string(), "mine", 4) ||
                !FIO_TEMP_OUTPUT::write_whole(theirs.string(), "mine", 4))
                ::_exit(22);
            if (batch.commit()) ::_exit(23);
            ::_exit(batch.failed_target() == theirs.string() && batch.error() == EPERM ? 0 : 24);
        });
        if (code == 21) GTEST_SKIP() << "the user nobody cannot reach " << shared;
        EXPECT_EQ(code, 0) << "without the swap: " << no_swap;
        EXPECT_EQ(names_in(shared), std::vector<std::string>{"r.rbf"}) << "without the swap: " << no_swap;
        EXPECT_EQ(test_support::read_text(theirs), "theirs");
        EXPECT_EQ(fs::hard_link_count(theirs), 1u);
    }
}

// On a file system without the swap, an earlier file is kept by a second
// link; the kernel (protected_hardlinks) refuses that link to a file of
// another user's that the process may not write. Such a file could not come
// back if a rename after it failed: it is replaced last, once every other
// file is in place, and with two of them the batch is refused before
// anything moves. Either way a batch that fails leaves every file as it
// was, nothing beside them. Run as root, committing as the user nobody in a
// child, in a folder open to everyone (no sticky bit).
TEST(FioTempOutput, AnEarlierFileThatCouldNotComeBackIsReplacedLastOrTheBatchIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    std::string protected_hardlinks;
    std::getline(std::ifstream("/proc/sys/fs/protected_hardlinks"), protected_hardlinks);
    if (protected_hardlinks != "1") GTEST_SKIP() << "the kernel links any file here";
    constexpr uid_t k_nobody = 65534;
    constexpr uid_t k_other = 4242;
    struct CASE {
        const char* what;
        std::vector<std::string> theirs;  // earlier files of the other user's; the rest are new
        const char* refused;              // the rename the hook refuses; "": none
        const char* failed;               // the batch's failed target; "": it commits
    };
    const CASE cases[] = {
        {"one of theirs first, a rename after it refused", {"a.pof"}, "c.map", "c.map"},
        {"one of theirs, nothing refused", {"a.pof"}, "", ""},
        {"two of theirs, the last rename refused", {"a.pof", "b.rpd"}, "c.map", "a.pof"},
        {"two of theirs, nothing refused", {"a.pof", "b.rpd"}, "", "a.pof"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        fs::permissions(dir.path(), static_cast<fs::perms>(0755));
        const fs::path shared = dir / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
        for (const std::string& name : c.theirs) {
            const fs::path file = shared / name;
            test_support::write_text(file, "theirs");
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
            ASSERT_EQ(::chown(file.c_str(), k_other, k_other), 0);
        }
        const std::string refused = *c.refused ? (shared / c.refused).string() : std::string();
        const std::string failed = *c.failed ? (shared / c.failed).string() : std::string();
        const int code = test_support::exit_code_in_child([&] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(k_nobody, k_nobody, k_nobody) != 0 ||
                ::setresuid(k_nobody, k_nobody, k_nobody) != 0)
                ::_exit(20);
            if (::access(shared.c_str(), W_OK | X_OK) != 0) ::_exit(21);
            const RENAME_HOOK hook(refused, true);
            FIO_TEMP_BATCH batch;
            for (const char* name : {"a.pof", "b.rpd", "c.map"})
                if (!FIO_TEMP_OUTPUT::write_whole((shared / name).string(), "mine", 4)) ::_exit(22);
            const bool committed = batch.commit();
            if (committed != failed.empty()) ::_exit(23);
            if (batch.failed_target() != failed) ::_exit(24);
            ::_exit(committed || batch.error() == EPERM ? 0 : 25);
        });
        if (code == 21) GTEST_SKIP() << "the user nobody cannot reach " << shared;
        EXPECT_EQ(code, 0);
        if (failed.empty()) {
            EXPECT_EQ(names_in(shared), (std::vector<std::string>{"a.pof", "b.rpd", "c.map"}));
            for (const char* name : {"a.pof", "b.rpd", "c.map"}) EXPECT_EQ(test_support::read_text(shared / name), "mine");
            continue;
        }
        EXPECT_EQ(names_in(shared), c.theirs);
        for (const std::string& name : c.theirs) {
            EXPECT_EQ(test_support::read_text(shared / name), "theirs") << name;
            EXPECT_EQ(fs::hard_link_count(shared / name), 1u) << name;
        }
    }
}

// A pause puts what is committed inside it in place at once, then gives the
// batch back: a later commit is held by the batch again, and a batch opened
// inside the pause is its own.
TEST(FioTempOutput, APausedBatchLetsAnIntermediateFileLandAtOnce) {
    test_support::TempDir dir;
    const fs::path middle = dir / "middle.rbf";
    const fs::path out = dir / "out.rbf";
    FIO_TEMP_BATCH batch;
    {
        FIO_TEMP_BATCH_PAUSE pause;
        EXPECT_EQ(FIO_TEMP_BATCH::current(), nullptr);
        ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(middle.string(), "plain", 5));
        EXPECT_EQ(test_support::read_text(middle), "plain");
        {
            FIO_TEMP_BATCH inner;
            EXPECT_EQ(FIO_TEMP_BATCH::current(), &inner);
        }
        EXPECT_EQ(FIO_TEMP_BATCH::current(), nullptr);
    }
    EXPECT_EQ(FIO_TEMP_BATCH::current(), &batch);
    ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(out.string(), "sealed", 6));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(batch.holds(middle.string()));
    EXPECT_TRUE(batch.commit());
    EXPECT_EQ(test_support::read_text(out), "sealed");
}

// With a batch open, a target that cannot be replaced is refused at the
// writer's commit, which can still name its file.
TEST(FioTempOutput, ABatchRefusesAFolderInTheTargetsPlaceAtOnce) {
    test_support::TempDir dir;
    fs::create_directory(dir / "taken.pof");
    FIO_TEMP_BATCH batch;
    FIO_TEMP_OUTPUT temp((dir / "taken.pof").string());
    ASSERT_FALSE(temp.temp_path().empty());
    EXPECT_FALSE(temp.commit());
    EXPECT_EQ(temp.error(), EISDIR);
    EXPECT_TRUE(batch.targets().empty());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken.pof"});
}

// A commit check is told the request that commits, and only it: a batch's
// id (an inner batch has its outer one's), outside a batch the thread's own
// (another thread has another), a new batch a new id even where an earlier
// one stood; run_commit_check asks for the calling thread's request. A
// refusal fails the commit with ESTALE and leaves the target as it was.
TEST(FioTempOutput, ACommitCheckIsToldTheRequestThatCommits) {
    static std::vector<uint64_t> told;
    static uint64_t refused = 0;
    told.clear();
    FIO_TEMP_OUTPUT::set_commit_check([](uint64_t request, const FIO_TEMP_SOURCES&) {
        told.push_back(request);
        return request != refused;
    });
    test_support::TempDir dir;
    const std::string out = (dir / "out.rbf").string();
    const uint64_t thread = FIO_TEMP_OUTPUT::request_id();
    EXPECT_EQ(FIO_TEMP_OUTPUT::request_id(), thread);
    EXPECT_TRUE(FIO_TEMP_OUTPUT::write_whole(out, "lone", 4));
    uint64_t first = 0;
    {
        FIO_TEMP_BATCH batch;
        first = FIO_TEMP_OUTPUT::request_id();
        {
            FIO_TEMP_BATCH inner;
            EXPECT_EQ(FIO_TEMP_OUTPUT::request_id(), first);
            ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(out, "inner", 5));
            EXPECT_TRUE(inner.commit());
        }
        {
            FIO_TEMP_BATCH_PAUSE pause;
            EXPECT_EQ(FIO_TEMP_OUTPUT::request_id(), thread);
        }
        EXPECT_TRUE(FIO_TEMP_OUTPUT::run_commit_check());
        EXPECT_TRUE(batch.commit());
    }
    uint64_t second = 0;
    {
        FIO_TEMP_BATCH batch;
        second = FIO_TEMP_OUTPUT::request_id();
        refused = second;
        ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(out, "refused", 7));
        EXPECT_FALSE(batch.commit());
        EXPECT_EQ(batch.error(), ESTALE);
        EXPECT_EQ(batch.failed_target(), "");
    }
    uint64_t other_thread = 0;
    std::thread([&other_thread] { other_thread = FIO_TEMP_OUTPUT::request_id(); }).join();
    FIO_TEMP_OUTPUT::set_commit_check(nullptr);
    refused = 0;
    // The lone commit, the check run alone and the batch's commit, then the
    // refused batch's commit; the inner batch's commit checks nothing.
    EXPECT_EQ(told, (std::vector<uint64_t>{thread, first, first, second}));
    std::vector<uint64_t> ids = {thread, first, second, other_thread};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an id was given twice";
    EXPECT_EQ(test_support::read_text(dir / "out.rbf"), "inner");
}

// A source goes with every file written while a FIO_TEMP_BUILT_FROM naming
// it is open, to the file's own commit or to the batch that holds the
// file, whatever thread commits that; a batch also takes what its request
// reads (add_source), an inner batch hands all of it to the outer one, and
// a pause hides the sources from a step's intermediate file. A
// FIO_TEMP_BUILT_FROM opened without a batch is the request.
TEST(FioTempOutput, AFileCarriesWhatItWasBuiltFromToItsCommit) {
    struct NAMED : FIO_TEMP_SOURCE {
        explicit NAMED(std::string n) : name(std::move(n)) {}
        std::string name;
    };
    static std::vector<std::pair<uint64_t, std::string>> told;
    told.clear();
    FIO_TEMP_OUTPUT::set_commit_check([](uint64_t request, const FIO_TEMP_SOURCES& sources) {
        std::string names;
        for (const auto& source : sources) names += static_cast<const NAMED&>(*source).name;
        told.emplace_back(request, names);
        return names.find('x') == std::string::npos;
    });
    const auto a = std::make_shared<NAMED>("a");
    const auto b = std::make_shared<NAMED>("b");
    const auto x = std::make_shared<NAMED>("x");
    test_support::TempDir dir;
    const std::string out = (dir / "out.rbf").string();
    const uint64_t thread = FIO_TEMP_OUTPUT::request_id();
    EXPECT_FALSE(FIO_TEMP_OUTPUT::add_source(b)) << "nothing open takes it";

    // Built from a, committed alone: the scope is the request.
    uint64_t lone = 0;
    {
        const FIO_TEMP_BUILT_FROM built({a});
        lone = FIO_TEMP_OUTPUT::request_id();
        {
            const FIO_TEMP_BUILT_FROM inner({a, b});
            EXPECT_EQ(FIO_TEMP_OUTPUT::request_id(), lone);
            EXPECT_TRUE(FIO_TEMP_OUTPUT::write_whole(out, "ab", 2));
        }
        {
            // A step's own file during a pause carries nothing.
            const FIO_TEMP_BATCH_PAUSE pause;
            EXPECT_EQ(FIO_TEMP_OUTPUT::request_id(), thread);
            EXPECT_TRUE(FIO_TEMP_OUTPUT::write_whole(out, "-", 1));
        }
    }
    EXPECT_NE(lone, thread);

    // A batch: a file built from b on another thread is not its; one built
    // from a in an inner batch is, and so is x, read by the request.
    std::optional<FIO_TEMP_BATCH> batch(std::in_place);
    const uint64_t request = FIO_TEMP_OUTPUT::request_id();
    {
        FIO_TEMP_BATCH inner;
        const FIO_TEMP_BUILT_FROM built({a});
        EXPECT_TRUE(FIO_TEMP_OUTPUT::write_whole(out, "a", 1));
        EXPECT_TRUE(inner.commit());
    }
    std::thread([&] {
        const FIO_TEMP_BUILT_FROM built({b});
        EXPECT_TRUE(FIO_TEMP_OUTPUT::write_whole((dir / "other.rbf").string(), "b", 1));
    }).join();
    EXPECT_TRUE(FIO_TEMP_OUTPUT::run_commit_check());
    EXPECT_TRUE(FIO_TEMP_OUTPUT::add_source(x));
    EXPECT_FALSE(FIO_TEMP_OUTPUT::run_commit_check());
    EXPECT_FALSE(batch->commit());
    EXPECT_EQ(batch->error(), ESTALE);
    batch.reset();
    FIO_TEMP_OUTPUT::set_commit_check(nullptr);

    ASSERT_EQ(told.size(), 6u);
    EXPECT_EQ(told[0], std::make_pair(lone, std::string("ab")));
    EXPECT_EQ(told[1], std::make_pair(thread, std::string()));
    EXPECT_NE(told[2].first, request) << "the other thread's file is its own request's";
    EXPECT_EQ(told[2].second, "b");
    EXPECT_EQ(told[3], std::make_pair(request, std::string("a")));
    EXPECT_EQ(told[4], std::make_pair(request, std::string("ax")));
    EXPECT_EQ(told[5], std::make_pair(request, std::string("ax")));
    EXPECT_EQ(test_support::read_text(dir / "out.rbf"), "-");
}

// ---- Another user of the output folder ------------------------------------

namespace {

// What another user who may write the output folder puts under a temporary
// name: a link to a file elsewhere, or a folder.
enum class SWAP { LINK, FOLDER };

struct SWAPPER {
    SWAP kind = SWAP::LINK;
    fs::path outside;  // what the link points to
    int swaps = 0;     // how many swaps to make; each hook call makes one
};
SWAPPER g_swapper;

void swap_name(const std::string& path) {
    if (g_swapper.swaps == 0) return;
    --g_swapper.swaps;
    if (g_swapper.kind == SWAP::LINK) {
        const std::string link = path + ".link";
        ASSERT_EQ(::symlink(g_swapper.outside.c_str(), link.c_str()), 0);
        ASSERT_EQ(::rename(link.c_str(), path.c_str()), 0);
    } else {
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    }
}

void swap_at_creation(const std::string& temp) { swap_name(temp); }

int swap_before_rename(const std::string& from, const std::string&, bool) {
    swap_name(from);
    return 0;
}

}  // namespace

// Another user who may write the output folder (not sticky) swaps the
// temporary name for a link to a file of ours elsewhere, or for a folder:
// as soon as the file is made (its writer then writes on), or in the last
// moment before the rename, after the commit's own check. The file
// elsewhere keeps its bytes and mode, the target keeps its earlier file
// (or stays absent), the commit fails with ENOENT, and nothing of the
// output is left: for a lone output and for a batch, written whole or by a
// stream on write_path().
TEST(FioTempOutput, ANameSwappedByAnotherUserOfTheFolderIsNeverWrittenNorPlaced) {
    struct CASE {
        const char* what;
        SWAP kind;
        bool at_creation;  // else just before the rename
        bool earlier;      // an earlier file at the target
        bool batch;
        bool whole;        // write_whole, else a stream on write_path()
    };
    const CASE cases[] = {
        {"link at creation, stream, new target", SWAP::LINK, true, false, false, false},
        {"link at creation, whole, earlier file", SWAP::LINK, true, true, false, true},
        {"link at creation, stream, batch", SWAP::LINK, true, true, true, false},
        {"folder at creation, whole, new target", SWAP::FOLDER, true, false, false, true},
        {"folder at creation, stream, batch", SWAP::FOLDER, true, false, true, false},
        {"link before the rename, new target", SWAP::LINK, false, false, false, false},
        {"link before the rename, earlier file", SWAP::LINK, false, true, false, true},
        {"link before the rename, batch, new target", SWAP::LINK, false, false, true, true},
        {"link before the rename, batch, earlier file", SWAP::LINK, false, true, true, false},
        {"folder before the rename, earlier file", SWAP::FOLDER, false, true, false, false},
        {"folder before the rename, batch, new target", SWAP::FOLDER, false, false, true, true},
    };
    for (const CASE& c : cases) {
        test_support::TempDir dir;
        test_support::TempDir elsewhere;
        const fs::path outside = elsewhere / "secret";
        test_support::write_text(outside, "ours alone");
        fs::permissions(outside, static_cast<fs::perms>(0600));
        const fs::path target = dir / "out.rbf";
        if (c.earlier) test_support::write_text(target, "earlier");
        const unsigned earlier_mode = c.earlier ? mode_of(target) : 0;
        g_swapper = {c.kind, outside, 1};
        if (c.at_creation)
            FIO_TEMP_OUTPUT::set_created_hook_for_tests(&swap_at_creation);
        else
            FIO_TEMP_OUTPUT::set_rename_hook_for_tests(&swap_before_rename);
        bool committed = false;
        int error = 0;
        {
            std::optional<FIO_TEMP_BATCH> batch;
            if (c.batch) batch.emplace();
            if (c.whole) {
                committed = FIO_TEMP_OUTPUT::write_whole(target.string(), "finished", 8, 0644);
            } else {
                FIO_TEMP_OUTPUT output(target.string(), 0644);
                write_through(output, "finished");
                committed = output.commit();
                error = output.error();
            }
            // A name swapped before the output's commit fails it; one swapped
            // later fails the batch's.
            if (batch && committed) {
                committed = batch->commit();
                error = batch->error();
                EXPECT_EQ(batch->failed_target(), committed ? "" : target.string()) << c.what;
            }
        }
        FIO_TEMP_OUTPUT::set_created_hook_for_tests(nullptr);
        FIO_TEMP_OUTPUT::set_rename_hook_for_tests(nullptr);
        EXPECT_EQ(g_swapper.swaps, 0) << c.what;
        EXPECT_FALSE(committed) << c.what;
        if (!c.whole) {
            EXPECT_EQ(error, ENOENT) << c.what;
        }
        EXPECT_EQ(test_support::read_text(outside), "ours alone") << c.what;
        EXPECT_EQ(mode_of(outside), 0600u) << c.what;
        if (c.earlier) {
            EXPECT_FALSE(fs::is_symlink(target)) << c.what;
            EXPECT_EQ(test_support::read_text(target), "earlier") << c.what;
            EXPECT_EQ(mode_of(target), earlier_mode) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.what;
        }
        // Only the earlier file and what the other user put there are left.
        for (const std::string& name : names_in(dir.path())) {
            if (name == "out.rbf") continue;
            const fs::file_status status = fs::symlink_status(dir / name);
            EXPECT_TRUE(fs::is_symlink(status) || fs::is_directory(status)) << c.what << ": " << name;
        }
    }
}

namespace {
// The first rename of a batch goes through and its temporary name (now the
// earlier file's) is noted; the second is refused, after that name was
// swapped for a link to the file outside.
// The batch's own probe of the file system's swap renames other names.
std::string g_first_target;
std::string g_second_target;
std::string g_first_temp;
int swap_then_refuse(const std::string& from, const std::string& to, bool) {
    if (to == g_first_target && g_first_temp.empty()) g_first_temp = from;
    if (to != g_second_target || g_swapper.swaps == 0) return 0;
    swap_name(g_first_temp);
    return EPERM;
}
}  // namespace

// A batch that fails half-way gives a replaced target its earlier file back
// only when the name that kept it still holds that file: a link another user
// put there meanwhile is not moved into the target.
TEST(FioTempOutput, ARollBackNeverPlacesWhatAnotherUserPutUnderAName) {
    test_support::TempDir dir;
    test_support::TempDir elsewhere;
    const fs::path outside = elsewhere / "secret";
    test_support::write_text(outside, "ours alone");
    const fs::path a = dir / "a.bin";
    const fs::path b = dir / "b.bin";
    test_support::write_text(a, "earlier a");
    test_support::write_text(b, "earlier b");
    g_swapper = {SWAP::LINK, outside, 1};
    g_first_target = a.string();
    g_second_target = b.string();
    g_first_temp.clear();
    bool committed = true;
    {
        FIO_TEMP_BATCH batch;
        ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(a.string(), "new a", 5));
        ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(b.string(), "new b", 5));
        FIO_TEMP_OUTPUT::set_rename_hook_for_tests(&swap_then_refuse);
        committed = batch.commit();
        FIO_TEMP_OUTPUT::set_rename_hook_for_tests(nullptr);
        EXPECT_EQ(batch.error(), EPERM);
    }
    EXPECT_FALSE(committed);
    EXPECT_EQ(g_swapper.swaps, 0);
    EXPECT_FALSE(fs::is_symlink(a));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(a)));
    EXPECT_EQ(test_support::read_text(b), "earlier b");
    EXPECT_EQ(test_support::read_text(outside), "ours alone");
}

// A target that is neither a regular file nor a link (a FIFO: a program may
// be reading it) is not replaced: the commit fails with EINVAL, lone or in
// a batch, and the FIFO stays.
TEST(FioTempOutput, AFifoAtTheTargetIsNotReplaced) {
    for (const bool batch : {false, true}) {
        test_support::TempDir dir;
        const fs::path target = dir / "out.rbf";
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        std::optional<FIO_TEMP_BATCH> open;
        if (batch) open.emplace();
        FIO_TEMP_OUTPUT output(target.string());
        write_through(output, "finished");
        EXPECT_FALSE(output.commit()) << batch;
        EXPECT_EQ(output.error(), EINVAL) << batch;
        EXPECT_TRUE(fs::is_fifo(target)) << batch;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.rbf"}) << batch;
    }
}

namespace {

// What another user of the folder puts under the temporary name in the
// moment between the last check that it holds the file written and the
// rename: a link to a file elsewhere, or a regular file of their own.
enum class IN_THE_WINDOW { LINK, OTHER_FILE };

struct WINDOW_SWAP {
    IN_THE_WINDOW kind = IN_THE_WINDOW::LINK;
    fs::path outside;       // the link's file, or the other user's file (moved in)
    std::string at_target;  // the move whose temporary name is swapped
    int swaps = 0;
};
WINDOW_SWAP g_window;

void swap_in_the_window(const std::string& temp, const std::string& target) {
    if (g_window.swaps == 0 || target != g_window.at_target) return;
    --g_window.swaps;
    const std::string staged = temp + ".theirs";
    if (g_window.kind == IN_THE_WINDOW::LINK) {
        ASSERT_EQ(::symlink(g_window.outside.c_str(), staged.c_str()), 0);
    } else {
        // A file of theirs, made in the folder (a hard link keeps the one
        // outside to compare with).
        ASSERT_EQ(::link(g_window.outside.c_str(), staged.c_str()), 0);
    }
    ASSERT_EQ(::rename(staged.c_str(), temp.c_str()), 0);
}

// The swap is made from FIO_TEMP_OUTPUT's rename hook, which runs after the
// last check that the temporary name holds the file and just before the
// rename: the moment only the check after the rename can catch.
struct IN_THE_WINDOW_HOOK {
    IN_THE_WINDOW_HOOK() {
        FIO_TEMP_OUTPUT::set_rename_hook_for_tests([](const std::string& from, const std::string& to, bool) {
            swap_in_the_window(from, to);
            return 0;
        });
    }
    ~IN_THE_WINDOW_HOOK() { FIO_TEMP_OUTPUT::set_rename_hook_for_tests(nullptr); }
};

}  // namespace

// A swap of the temporary name made after the commit's last look at it and
// before the rename is caught by the look at the target after the rename,
// and taken back: the file outside keeps its bytes and mode and is not at
// the target, the target keeps its earlier file (or stays absent), nothing
// of the output is left, and the commit fails with ENOENT naming the
// output: for a lone output (new target, earlier file) and for a batch
// (its only file, or its second after the first was placed, which gets its
// earlier file back).
TEST(FioTempOutput, ASwapBetweenTheLastCheckAndTheRenameIsCaughtAfterTheRename) {
    struct CASE {
        const char* what;
        IN_THE_WINDOW kind;
        bool earlier;  // an earlier file at the target
        bool batch;
        bool second;  // a batch of two, the swap at the second move
    };
    const CASE cases[] = {
        {"link, lone, new target", IN_THE_WINDOW::LINK, false, false, false},
        {"link, lone, earlier file", IN_THE_WINDOW::LINK, true, false, false},
        {"other file, lone, new target", IN_THE_WINDOW::OTHER_FILE, false, false, false},
        {"other file, lone, earlier file", IN_THE_WINDOW::OTHER_FILE, true, false, false},
        {"link, batch, new target", IN_THE_WINDOW::LINK, false, true, false},
        {"other file, batch, earlier file", IN_THE_WINDOW::OTHER_FILE, true, true, false},
        {"link, batch, second of two, earlier files", IN_THE_WINDOW::LINK, true, true, true},
        {"other file, batch, second of two, new target", IN_THE_WINDOW::OTHER_FILE, false, true, true},
    };
    for (const CASE& c : cases) {
        test_support::TempDir dir;
        test_support::TempDir elsewhere;
        const fs::path outside = elsewhere / "theirs";
        test_support::write_text(outside, "not the output");
        fs::permissions(outside, static_cast<fs::perms>(0600));
        const fs::path first = dir / "first.rbf";
        const fs::path target = dir / "out.rbf";
        if (c.second) test_support::write_text(first, "earlier first");
        if (c.earlier) test_support::write_text(target, "earlier");
        const unsigned earlier_mode = c.earlier ? mode_of(target) : 0;
        g_window = {c.kind, outside, target.string(), 1};
        bool committed = false;
        int error = 0;
        std::string failed;
        {
            const IN_THE_WINDOW_HOOK seam;
            std::optional<FIO_TEMP_BATCH> batch;
            if (c.batch) batch.emplace();
            if (c.second) {
                ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(first.string(), "new first", 9)) << c.what;
            }
            FIO_TEMP_OUTPUT output(target.string(), 0644);
            write_through(output, "finished");
            committed = output.commit();
            error = output.error();
            if (batch) {
                EXPECT_TRUE(committed) << c.what << ": the batch holds the file";
                committed = batch->commit();
                error = batch->error();
                failed = batch->failed_target();
            }
        }
        EXPECT_EQ(g_window.swaps, 0) << c.what;
        EXPECT_FALSE(committed) << c.what;
        EXPECT_EQ(error, ENOENT) << c.what;
        if (c.batch) {
            EXPECT_EQ(failed, target.string()) << c.what;
        }
        EXPECT_EQ(test_support::read_text(outside), "not the output") << c.what;
        EXPECT_EQ(mode_of(outside), 0600u) << c.what;
        if (c.earlier) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << c.what;
            EXPECT_EQ(test_support::read_text(target), "earlier") << c.what;
            EXPECT_EQ(mode_of(target), earlier_mode) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.what;
        }
        if (c.second) {
            EXPECT_EQ(test_support::read_text(first), "earlier first") << c.what;
        }
        // Beside the targets only what the other user put there is left:
        // under the temporary name, their link or their file.
        std::vector<std::string> left;
        for (const std::string& name : names_in(dir.path()))
            if (name != "out.rbf" && name != "first.rbf") left.push_back(name);
        ASSERT_EQ(left.size(), 1u) << c.what;
        const fs::path theirs = dir / left[0];
        if (c.kind == IN_THE_WINDOW::LINK) {
            EXPECT_TRUE(fs::is_symlink(theirs)) << c.what;
        } else {
            EXPECT_TRUE(fs::equivalent(theirs, outside)) << c.what;
        }
    }
}

// ---- The output folder, opened once ---------------------------------------

namespace {

// Another user of the folder D (0777) that holds the output folder D/sub
// renames D/sub away and puts a link to a folder of ours in its place.
struct FOLDER_SWAP {
    fs::path sub;    // the output folder's name
    fs::path moved;  // where the folder goes
    fs::path link_to;
    void operator()() const {
        fs::rename(sub, moved);
        fs::create_directory_symlink(link_to, sub);
    }
};

}  // namespace

// The output folder is the folder its name held when the output was made:
// renamed away and replaced by a link after the file was made (before its
// commit, or between a batch file's commit and the batch's), or between
// two outputs of one batch, the files land in the folder renamed away,
// with the mode of the earlier file there, and the link's folder (where
// another file of the same name waits) is not touched.
TEST(FioTempOutput, FilesLandInTheFolderTheirNameHeldWhenTheOutputWasMade) {
    enum class WHEN { BEFORE_COMMIT, BEFORE_BATCH_COMMIT, BETWEEN_OUTPUTS };
    struct CASE {
        const char* what;
        WHEN when;
        bool batch;
        bool whole;  // write_whole, else a stream on the descriptor's name
    };
    const CASE cases[] = {
        {"lone output, stream", WHEN::BEFORE_COMMIT, false, false},
        {"batch, before the file's commit", WHEN::BEFORE_COMMIT, true, false},
        {"batch, before the batch's commit", WHEN::BEFORE_BATCH_COMMIT, true, true},
        {"batch, between its two outputs", WHEN::BETWEEN_OUTPUTS, true, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        test_support::TempDir elsewhere;
        const fs::path sub = dir / "sub";
        fs::create_directory(sub);
        test_support::write_text(sub / "o.rbf", "earlier");
        fs::permissions(sub / "o.rbf", static_cast<fs::perms>(0640));
        test_support::write_text(elsewhere / "o.rbf", "root's");
        const FOLDER_SWAP swap{sub, dir / "moved", elsewhere.path()};
        const std::string target = (sub / "o.rbf").string();
        const std::string second = (sub / "p.rbf").string();
        bool committed = false;
        {
            std::optional<FIO_TEMP_BATCH> batch;
            if (c.batch) batch.emplace();
            if (c.whole) {
                ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(target, "finished", 8));
                if (c.when == WHEN::BETWEEN_OUTPUTS) {
                    swap();
                    ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole(second, "second", 6));
                }
                if (c.when == WHEN::BEFORE_BATCH_COMMIT) swap();
                committed = true;
            } else {
                FIO_TEMP_OUTPUT output(target);
                write_through(output, "finished");
                swap();
                committed = output.commit();
            }
            if (batch) committed = committed && batch->commit();
        }
        EXPECT_TRUE(committed);
        EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{"o.rbf"});
        EXPECT_EQ(test_support::read_text(elsewhere / "o.rbf"), "root's");
        EXPECT_EQ(test_support::read_text(swap.moved / "o.rbf"), "finished");
        EXPECT_EQ(mode_of(swap.moved / "o.rbf"), 0640u);
        if (c.when == WHEN::BETWEEN_OUTPUTS) {
            EXPECT_EQ(names_in(swap.moved), (std::vector<std::string>{"o.rbf", "p.rbf"}));
        } else {
            EXPECT_EQ(names_in(swap.moved), std::vector<std::string>{"o.rbf"});
        }
    }
}

// ---- Failed allocations and cancels ---------------------------------------

}  // namespace fio_temp_output_test

// This program's operator new, made to fail at a chosen call
// (support/failing_new.h; the platform library's calls come here too).
TEST_SUPPORT_FAILING_OPERATOR_NEW

namespace fio_temp_output_test {
namespace {

using test_support::g_allocations_before_failure;

size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Writes `text` through the descriptor.
bool write_fd(const FIO_TEMP_OUTPUT& output, const std::string& text) {
    return ::write(output.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The requests the failure and cancel tests run, each over the earlier
// files "a.bin" (and "b.bin") of `dir`.
enum class REQUEST { LONE_STREAM, LONE_FD_NEW_FILE, WHOLE, BATCH_OF_TWO, INNER_BATCH, ZLIB_STREAM };

// Called where a writer's stream goes out of scope (ZLIB_STREAM); the
// cancel tests ask for a cancel there.
void (*g_stream_end)() = nullptr;

bool run_request(REQUEST request, const fs::path& dir) {
    const std::string a = (dir / "a.bin").string();
    const std::string b = (dir / "b.bin").string();
    switch (request) {
        case REQUEST::LONE_STREAM: {
            FIO_TEMP_OUTPUT output(a);
            write_through(output, "new a");
            return output.commit();
        }
        case REQUEST::LONE_FD_NEW_FILE: {
            FIO_TEMP_OUTPUT output((dir / "c.bin").string());
            return write_fd(output, "new c") && output.commit();
        }
        case REQUEST::WHOLE:
            return FIO_TEMP_OUTPUT::write_whole(a, "new a", 5);
        case REQUEST::BATCH_OF_TWO: {
            FIO_TEMP_BATCH batch;
            FIO_TEMP_OUTPUT output(a);
            const bool ok = write_fd(output, "new a") && output.commit() &&
                            FIO_TEMP_OUTPUT::write_whole(b, "new b", 5);
            return ok && batch.commit();
        }
        case REQUEST::ZLIB_STREAM: {
            // A zlib stream over the descriptor, left to its destructor to
            // close.
            FIO_TEMP_OUTPUT output(a);
            {
                HTL_ZOFSTREAM stream;
                stream.open(output.fd(), false);
                stream << "new a";
                if (g_stream_end != nullptr) g_stream_end();
            }
            return output.commit();
        }
        case REQUEST::INNER_BATCH: {
            FIO_TEMP_BATCH outer;
            bool ok = FIO_TEMP_OUTPUT::write_whole(a, "new a", 5);
            {
                FIO_TEMP_BATCH inner;
                ok = ok && FIO_TEMP_OUTPUT::write_whole(b, "new b", 5) && inner.commit();
            }
            return ok && outer.commit();
        }
    }
    return false;
}

// What the folder may hold after `request`, finished or not: the earlier
// files or the new ones (a batch's all of one or the other), nothing else.
void expect_whole_or_nothing(REQUEST request, const fs::path& dir, bool committed) {
    const bool batch = request == REQUEST::BATCH_OF_TWO || request == REQUEST::INNER_BATCH;
    if (request == REQUEST::LONE_FD_NEW_FILE) {
        EXPECT_EQ(names_in(dir), committed ? (std::vector<std::string>{"a.bin", "b.bin", "c.bin"})
                                           : (std::vector<std::string>{"a.bin", "b.bin"}));
        if (committed) {
            EXPECT_EQ(test_support::read_text(dir / "c.bin"), "new c");
        }
        return;
    }
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.bin", "b.bin"}));
    const std::string a = test_support::read_text(dir / "a.bin");
    const std::string b = test_support::read_text(dir / "b.bin");
    EXPECT_EQ(a, committed ? "new a" : "earlier a");
    EXPECT_EQ(b, committed && batch ? "new b" : "earlier b");
}

void make_earlier_files(const fs::path& dir) {
    test_support::write_text(dir / "a.bin", "earlier a");
    test_support::write_text(dir / "b.bin", "earlier b");
}

struct NAMED_REQUEST {
    const char* what;
    REQUEST request;
};
constexpr NAMED_REQUEST k_requests[] = {
    {"lone output, stream on its name", REQUEST::LONE_STREAM},
    {"lone output, descriptor, new file", REQUEST::LONE_FD_NEW_FILE},
    {"write_whole", REQUEST::WHOLE},
    {"batch of two", REQUEST::BATCH_OF_TWO},
    {"inner batch into the outer", REQUEST::INNER_BATCH},
    {"zlib stream on the descriptor", REQUEST::ZLIB_STREAM},
};

}  // namespace

// Each allocation of a request (making, writing and committing its files)
// fails in turn: the request throws std::bad_alloc, or finishes, with every
// target whole (the earlier file, or the new one; a batch's all together),
// no temporary file left and no descriptor left open.
TEST(FioTempOutput, AFailedAllocationAnywhereLeavesNoFileAndNoDescriptor) {
    for (const NAMED_REQUEST& r : k_requests) {
        SCOPED_TRACE(r.what);
        long failures = 0;
        for (long n = 1;; ++n) {
            test_support::TempDir dir;
            make_earlier_files(dir.path());
            const size_t descriptors = open_descriptors();
            bool committed = false;
            bool failed = false;
            g_allocations_before_failure.store(n);
            try {
                committed = run_request(r.request, dir.path());
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            const bool reached = g_allocations_before_failure.exchange(0) == 0;
            SCOPED_TRACE(n);
            expect_whole_or_nothing(r.request, dir.path(), committed);
            EXPECT_EQ(open_descriptors(), descriptors);
            if (!reached) {
                EXPECT_TRUE(committed) << "with no allocation failing";
                break;
            }
            failures += failed ? 1 : 0;
            ASSERT_LT(n, 2000) << "the request never ran out of allocations to fail";
        }
        EXPECT_GT(failures, 5);
    }
}

namespace {

// Where a thread running a request has itself cancelled (deferred): the
// cancel acts at the next cancellation point it reaches (within the
// request, or the thread's own pthread_testcancel after it).
enum class CANCEL_AT {
    CREATION,           // the created hook: acted on at the first write, or the commit's first point
    COMMIT_CHECK_NOW,   // the commit check, which then reaches a point (as a check reading inputs does)
    COMMIT_CHECK_NEXT,  // the commit check; acted on at the next point of the commit, or after it
    RENAME,             // before the (last) rename of the commit
    STREAM_END,         // as the writer's stream closes in its destructor
};

struct CANCELLED {
    REQUEST request;
    CANCEL_AT at;
    fs::path dir;
    std::atomic<bool> went_on{false};
    std::atomic<bool> committed{false};
};
thread_local CANCELLED* t_cancelled = nullptr;

void cancel_self() { ::pthread_cancel(::pthread_self()); }

// A cancellation point of the test's own, where a pending cancel acts. The
// address sanitizer is told first, as before a throw: the forced unwind
// leaves the unwound frames' guard bytes marked, and the destructors it
// runs below them would be reported.
void test_cancel_point() {
#if defined(__SANITIZE_ADDRESS__)
    __asan_handle_no_return();
#endif
    ::pthread_testcancel();
}

void* run_cancelled(void* arg) {
    auto* state = static_cast<CANCELLED*>(arg);
    t_cancelled = state;
    FIO_TEMP_OUTPUT::set_created_hook_for_tests([](const std::string&) {
        if (t_cancelled != nullptr && t_cancelled->at == CANCEL_AT::CREATION) cancel_self();
    });
    FIO_TEMP_OUTPUT::set_commit_check([](uint64_t, const FIO_TEMP_SOURCES&) {
        if (t_cancelled == nullptr) return true;
        if (t_cancelled->at == CANCEL_AT::COMMIT_CHECK_NOW || t_cancelled->at == CANCEL_AT::COMMIT_CHECK_NEXT)
            cancel_self();
        if (t_cancelled->at == CANCEL_AT::COMMIT_CHECK_NOW) test_cancel_point();
        return true;
    });
    g_stream_end = [] {
        if (t_cancelled != nullptr && t_cancelled->at == CANCEL_AT::STREAM_END) cancel_self();
    };
    FIO_TEMP_OUTPUT::set_rename_hook_for_tests([](const std::string&, const std::string& to, bool) {
        // The last move of each request: a.bin's for a lone output, b.bin's
        // for a batch (its second).
        if (t_cancelled == nullptr) return 0;
        const bool batch = t_cancelled->request == REQUEST::BATCH_OF_TWO || t_cancelled->request == REQUEST::INNER_BATCH;
        const bool last = to.ends_with(batch ? "/b.bin" : "/a.bin") || to.ends_with("/c.bin");
        if (t_cancelled->at == CANCEL_AT::RENAME && last) cancel_self();
        return 0;
    });
    const bool committed = run_request(state->request, state->dir);
    state->committed.store(committed);
    test_cancel_point();
    state->went_on.store(true);
    return nullptr;
}

}  // namespace

// A thread cancelled while it makes, writes or commits its request's files
// ends (no std::terminate, no hang), every target whole, no temporary file
// and no descriptor left; a cancel that comes while the files move, or
// while a stream closes, waits for that to end.
TEST(FioTempOutput, ACancelledRequestLeavesNoFileAndNoDescriptor) {
    struct CASE {
        const char* what;
        REQUEST request;
        CANCEL_AT at;
        bool committed;  // the files are in place when the thread ends
    };
    const CASE cases[] = {
        {"new file by descriptor, at the creation", REQUEST::LONE_FD_NEW_FILE, CANCEL_AT::CREATION, false},
        {"write_whole, at the creation", REQUEST::WHOLE, CANCEL_AT::CREATION, false},
        {"lone stream, in the commit check", REQUEST::LONE_STREAM, CANCEL_AT::COMMIT_CHECK_NOW, false},
        {"write_whole, after the commit check", REQUEST::WHOLE, CANCEL_AT::COMMIT_CHECK_NEXT, true},
        {"new file, after the commit check", REQUEST::LONE_FD_NEW_FILE, CANCEL_AT::COMMIT_CHECK_NEXT, true},
        {"lone stream, at the rename", REQUEST::LONE_STREAM, CANCEL_AT::RENAME, true},
        {"batch, at a file's creation", REQUEST::BATCH_OF_TWO, CANCEL_AT::CREATION, false},
        {"batch, in its commit check", REQUEST::BATCH_OF_TWO, CANCEL_AT::COMMIT_CHECK_NOW, false},
        {"batch, after its commit check", REQUEST::BATCH_OF_TWO, CANCEL_AT::COMMIT_CHECK_NEXT, false},
        {"batch, at its last move", REQUEST::BATCH_OF_TWO, CANCEL_AT::RENAME, true},
        {"inner batch, after the commit check", REQUEST::INNER_BATCH, CANCEL_AT::COMMIT_CHECK_NEXT, false},
        {"inner batch, at the last move", REQUEST::INNER_BATCH, CANCEL_AT::RENAME, true},
        {"zlib stream, as it closes", REQUEST::ZLIB_STREAM, CANCEL_AT::STREAM_END, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        make_earlier_files(dir.path());
        const size_t descriptors = open_descriptors();
        CANCELLED state;
        state.request = c.request;
        state.at = c.at;
        state.dir = dir.path();
        pthread_t thread;
        ASSERT_EQ(::pthread_create(&thread, nullptr, run_cancelled, &state), 0);
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 60;
        void* result = nullptr;
        ASSERT_EQ(::pthread_timedjoin_np(thread, &result, &deadline), 0) << "the cancelled thread did not end";
        FIO_TEMP_OUTPUT::set_created_hook_for_tests(nullptr);
        FIO_TEMP_OUTPUT::set_commit_check(nullptr);
        FIO_TEMP_OUTPUT::set_rename_hook_for_tests(nullptr);
        g_stream_end = nullptr;
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_FALSE(state.went_on.load());
        expect_whole_or_nothing(c.request, dir.path(), c.committed);
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

// ---- Without /proc ---------------------------------------------------------

// A process that has no /proc (a container, a chroot) still writes and
// commits its outputs through their descriptors: write_path() is empty
// (no name opens the file) and write_path_missing() says why; write(),
// a C stream and a zlib stream over the descriptor write, write_whole and
// batches commit, and nothing is left beside the targets.
TEST(FioTempOutput, OutputsNeedNoProcThroughTheirDescriptors) {
    test_support::TempDir dir;
    make_earlier_files(dir.path());
    const int code = test_support::exit_code_in_child([&] {
        // A mount namespace of the child's own, /proc hidden under an empty
        // file system.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            std::_Exit(77);
        if (::access("/proc/self", F_OK) == 0) std::_Exit(78);
        {
            // A writer that needs the name is told why there is none.
            FIO_TEMP_OUTPUT output((dir / "a.bin").string());
            if (output.fd() < 0 || !output.write_path().empty()) std::_Exit(10);
            if (output.write_path_missing().find("/proc") == std::string::npos) std::_Exit(11);
            if (!write_fd(output, "new a") || !output.commit()) std::_Exit(12);
        }
        {
            // A C stream and a zlib stream over the descriptor.
            FIO_TEMP_BATCH batch;
            FIO_TEMP_OUTPUT b((dir / "b.bin").string());
            std::FILE* file = b.open_stream();
            if (file == nullptr || std::fputs("new b", file) < 0 || bk_close_file(file) != 0) std::_Exit(13);
            FIO_TEMP_OUTPUT c((dir / "c.bin").string());
            HTL_ZOFSTREAM stream;
            stream.open(c.fd(), false);
            stream << "new c";
            stream.close();
            if (stream.fail() || !b.commit() || !c.commit() || !batch.commit()) std::_Exit(14);
        }
        if (!FIO_TEMP_OUTPUT::write_whole((dir / "d.bin").string(), "new d", 5)) std::_Exit(15);
        std::_Exit(0);
    });
    if (code == 77) GTEST_SKIP() << "no mount namespace for this process";
    ASSERT_EQ(code, 0);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.bin", "b.bin", "c.bin", "d.bin"}));
    EXPECT_EQ(test_support::read_text(dir / "a.bin"), "new a");
    EXPECT_EQ(test_support::read_text(dir / "d.bin"), "new d");
    EXPECT_EQ(test_support::read_text(dir / "b.bin"), "new b");
    EXPECT_EQ(test_support::read_text(dir / "c.bin"), "new c");
}

}  // namespace fio_temp_output_test
