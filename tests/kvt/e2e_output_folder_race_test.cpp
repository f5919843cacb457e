// brenna's request, in this process, in an output folder that another user
// may write too (not sticky): that user watches the folder (inotify) and
// swaps every temporary name brenna makes there for a link to a file of
// ours outside the folder, or for a folder. Whatever the timing, the file
// outside keeps its bytes and mode, and each run either ends with exit 0
// and the right files (regular files, the bytes of an undisturbed run) or
// with exit 1 and one message, 210006 naming an output, no output in place.
// Every kind of writer is on the roads: the streams of the raw binary and
// of the programmer object file, the memory map, the raw programming data,
// the key-programming file, the STAPL file and the saved settings file.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "support/test_support.h"

namespace e2e_output_folder_race_test {

namespace fs = std::filesystem;

enum class SWAP { LINK, FOLDER };

// The other user: from its start to its end, each temporary name that
// appears in `dir` (".<name>.<random>.tmp") is swapped for a link to
// `outside`, or for a folder, as fast as the events come.
class SWAPPER {
public:
    SWAPPER(const fs::path& dir, SWAP kind, const fs::path& outside) : m_dir(dir), m_kind(kind), m_outside(outside) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        m_thread = std::thread([this] { run(); });
    }
    ~SWAPPER() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    SWAPPER(const SWAPPER&) = delete;
    SWAPPER& operator=(const SWAPPER&) = delete;

    // How many temporary names it saw (and tried to swap).
    int seen() const { return m_seen; }

private:
    void run() {
        alignas(inotify_event) char buffer[16384];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len != 0 ? event->name : "";
                if (name.size() < 5 || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
                ++m_seen;
                swap(m_dir / name);
            }
        }
    }
    void swap(const fs::path& path) const {
        // Any step may fail: brenna may have moved or removed the name.
        if (m_kind == SWAP::LINK) {
            const fs::path link = path.string() + ".link";
            if (::symlink(m_outside.c_str(), link.c_str()) == 0 && ::rename(link.c_str(), path.c_str()) != 0)
                ::unlink(link.c_str());
        } else if (::unlink(path.c_str()) == 0) {
            (void)::mkdir(path.c_str(), 0777);
        }
    }

    fs::path m_dir;
    SWAP m_kind;
    fs::path m_outside;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_seen{0};
    std::thread m_thread;
};

struct RESULT {
    KVT_IN_PROCESS_RUN run;
    std::vector<std::string> errors;
};

RESULT brenna(const std::vector<std::string>& args, const fs::path& dir, const fs::path& keys) {
    std::vector<std::string> with = args;
    for (std::string& a : with) {
        if (const size_t at = a.find('%'); at != std::string::npos) a.replace(at, 1, dir.string());
        if (const size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, keys.string());
    }
    MSG_RECORDER recorder;
    RESULT r;
    r.run = kvt_run_in_process(with);
    for (const MSG_RECORD& m : recorder.records())
        if (m.severity == MSG_SEVERITY::ERROR) r.errors.push_back(std::to_string(m.id) + ": " + m.text);
    return r;
}

unsigned mode_of(const fs::path& p) {
    struct stat info {};
    return ::lstat(p.c_str(), &info) == 0 ? (info.st_mode & 07777u) : 0u;
}

TEST(E2eOutputFolderRace, AnotherWriterOfTheOutputFolderRedirectsNothing) {
    const std::string sof = brenna_run::sample("synroad.sof");
    struct CASE {
        const char* what;
        std::vector<std::string> args;  // '%' stands for the output folder, '@' for the key folder
        std::vector<std::string> outputs;
    };
    const CASE cases[] = {
        {"raw binary", {"-c", sof, "%/o.rbf"}, {"o.rbf"}},
        {"programmer object file, raw programming data and map",
         {"-c", sof, "%/o.pof", "%/o.rpd", "%/o.map", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"},
         {"o.pof", "o.rpd", "o.map"}},
        {"key-programming file", {"-c", sof, "%/o.ekp", "-o", "key_file1=@/k.key", "-o", "key1=k1"}, {"o.ekp"}},
        {"STAPL file and saved settings", {"--save", "%/s.kvt", "-c", sof, "%/o.jam"}, {"o.jam", "s.kvt"}},
    };
    constexpr int k_rounds = 2;
    test_support::TempDir keys;
    test_support::write_text(keys / "k.key", "k1 00112233445566778899aabbccddeef1\n");
    const fs::path outside = keys / "ours";
    int seen = 0;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes of an undisturbed run, twice: a file that differs from
        // run to run (a date in it) is only checked to be a regular file.
        std::map<std::string, std::string> reference;
        std::map<std::string, bool> stable;
        for (int i = 0; i < 2; ++i) {
            test_support::TempDir dir;
            const RESULT r = brenna(c.args, dir.path(), keys.path());
            ASSERT_EQ(r.run.code, 0) << (r.errors.empty() ? "" : r.errors.front());
            for (const std::string& name : c.outputs) {
                const std::string bytes = test_support::read_text(dir / name);
                if (i == 0) reference[name] = bytes;
                stable[name] = i == 0 || reference[name] == bytes;
            }
        }
        for (const SWAP kind : {SWAP::LINK, SWAP::FOLDER}) {
            for (int round = 0; round < k_rounds; ++round) {
                SCOPED_TRACE(kind == SWAP::LINK ? "links" : "folders");
                test_support::write_text(outside, "ours alone");
                fs::permissions(outside, fs::perms(0600));
                test_support::TempDir dir;
                fs::permissions(dir.path(), fs::perms(0777));
                RESULT r;
                {
                    const SWAPPER other(dir.path(), kind, outside);
                    r = brenna(c.args, dir.path(), keys.path());
                    seen += other.seen();
                }
                EXPECT_TRUE(test_support::read_text(outside) == "ours alone") << "the file outside was written";
                EXPECT_EQ(mode_of(outside), 0600u);
                EXPECT_EQ(r.run.internal_error, "");
                if (r.run.code == 0) {
                    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
                    for (const std::string& name : c.outputs) {
                        const fs::file_status status = fs::symlink_status(dir / name);
                        ASSERT_TRUE(fs::is_regular_file(status)) << name;
                        if (stable[name]) {
                            EXPECT_EQ(test_support::read_text(dir / name), reference[name]) << name;
                        }
                    }
                    continue;
                }
                EXPECT_EQ(r.run.code, 1);
                ASSERT_EQ(r.errors.size(), 1u) << r.errors.front();
                EXPECT_EQ(r.errors.front().rfind("210006: Can't save or open file " + dir.path().string() + "/", 0), 0u)
                    << r.errors.front();
                for (const std::string& name : c.outputs)
                    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
            }
        }
    }
    // The other user was there: it saw the temporary names.
    EXPECT_GT(seen, 0);
}

// An output or the settings file --save writes, where a FIFO stands (a
// program may be reading it): refused with one message naming it, exit 1,
// the FIFO left as it was.
TEST(E2eOutputFolderRace, AFifoAtAnOutputOrSaveTargetIsRefused) {
    const std::string sof = brenna_run::sample("synroad.sof");
    struct CASE {
        const char* what;
        std::vector<std::string> args;
        const char* fifo;
    };
    const CASE cases[] = {
        {"raw binary", {"-c", sof, "%/o.rbf"}, "o.rbf"},
        {"saved settings", {"--save", "%/s.kvt", "-c", sof, "%/o.rbf"}, "s.kvt"},
    };
    test_support::TempDir keys;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        ASSERT_EQ(::mkfifo((dir / c.fifo).c_str(), 0600), 0);
        const RESULT r = brenna(c.args, dir.path(), keys.path());
        EXPECT_EQ(r.run.code, 1);
        // Refused by the request's target check, before anything is written.
        const std::string kind = std::string(c.fifo) == "o.rbf" ? "Output file" : "Settings file";
        EXPECT_EQ(r.errors, std::vector<std::string>{"19516: Detected Velthar settings error: " + kind + " \"" +
                                                     (dir / c.fifo).string() +
                                                     "\" is a pipe, not a regular file: a file is written only in "
                                                     "place of a regular file or at a free name."});
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / c.fifo)));
        // The request's other file goes with it.
        if (std::string(c.fifo) != "o.rbf") {
            EXPECT_FALSE(fs::exists(dir / "o.rbf"));
        }
    }
}

// --save at a link to the file brenna's standard output goes to (as
// "/dev/stdout" is with the output sent to a file): refused like a pipe,
// with the link, the stream's file and the output folder left as they were.
TEST(E2eOutputFolderRace, ASaveTargetLinkedToTheRequestsOwnStdoutIsRefused) {
    test_support::TempDir dir;
    test_support::TempDir scratch;
    const fs::path link = dir / "s.kvt";
    fs::create_symlink(scratch / "out.txt", link);
    const brenna_run::RUN r =
        brenna_run::run(dir.path(), scratch.path(), {"--save", link.string(), "-c", brenna_run::sample("synroad.sof"), "o.rbf"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Error (19516): Detected Velthar settings error: Settings file \"" + link.string() +
                         "\" is a link to the request's standard output, not a regular file: a file is written only "
                         "in place of a regular file or at a free name.\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(dir / "o.rbf"));
}

}  // namespace e2e_output_folder_race_test
